// A multiplier and a divider, unsigned and signed, with guarded zero divisors: a zero divisor
// gives an all-ones quotient and returns the dividend as the remainder (as RISC-V does). The
// signed product feeds a multiply-accumulate register.
module muldiv (
    input             clk,
    input             rst,
    input             acc_en,
    input      [9:0]  a,
    input      [5:0]  b,
    output     [15:0] prod_u,
    output     [15:0] prod_s,
    output     [9:0]  quot_u,
    output     [5:0]  rem_u,
    output     [9:0]  quot_s,
    output     [5:0]  rem_s,
    output            div_by_zero,
    output reg [19:0] mac
);
    wire              b_zero = (b == 6'd0);
    wire signed [9:0] sa = a;
    wire signed [5:0] sb = b;
    wire signed [9:0] sb_wide = sb;
    wire signed [9:0] q_s = sa / sb_wide;
    wire signed [9:0] r_s = sa % sb_wide;

    assign prod_u = a * b;
    assign prod_s = sa * sb;
    assign quot_u = b_zero ? 10'h3FF : a / b;
    assign rem_u  = b_zero ? a[5:0] : a % b;
    assign quot_s = b_zero ? 10'h3FF : q_s;
    assign rem_s  = b_zero ? a[5:0] : r_s[5:0];
    assign div_by_zero = b_zero;

    always @(posedge clk) begin
        if (rst)
            mac <= 20'd0;
        else if (acc_en)
            mac <= mac + {{4{prod_s[15]}}, prod_s};
    end
endmodule
