// A 16-bit ALU with signed and unsigned operations and shifts. The result and the flags are
// combinational; `r` holds the result of the previous cycle (cleared by reset) and `acc`
// accumulates signed results scaled by a sign-extended 4-bit factor.
module alu (
    input             clk,
    input             rst,
    input      [3:0]  op,
    input      [15:0] a,
    input      [15:0] b,
    input      [3:0]  k,
    output reg [15:0] y,
    output            zero,
    output            negative,
    output            carry,
    output reg [15:0] r,
    output reg [19:0] acc,
    output     [19:0] ext
);
    wire [3:0]  sh = b[3:0];
    wire [16:0] sum = {1'b0, a} + {1'b0, b};
    wire [16:0] dif = {1'b0, a} - {1'b0, b};
    // Arithmetic right shift written with logical shifts only.
    wire [15:0] sra = a[15] ? ~((~a) >> sh) : (a >> sh);
    wire signed [19:0] scaled = $signed(y) * $signed(k);

    always @(*) begin
        case (op)
            4'd0:  y = sum[15:0];
            4'd1:  y = dif[15:0];
            4'd2:  y = a & b;
            4'd3:  y = a | b;
            4'd4:  y = a ^ b;
            4'd5:  y = ~(a | b);
            4'd6:  y = {15'd0, $signed(a) < $signed(b)};
            4'd7:  y = {15'd0, a < b};
            4'd8:  y = a << sh;
            4'd9:  y = a >> sh;
            4'd10: y = sra;
            4'd11: y = a[7:0] * b[7:0];
            4'd12: y = {15'd0, $signed(a) >= $signed(b)};
            4'd13: y = {15'd0, a == b};
            4'd14: y = -a;
            default: y = {a[7:0], b[15:8]};
        endcase
    end

    assign zero = (y == 16'd0);
    assign negative = y[15];
    assign carry = (op == 4'd0) ? sum[16] : (op == 4'd1) ? dif[16] : 1'b0;

    // A signed 8-bit operand shifted right into a wider result: the sign extension happens
    // before the logical shift, so the vacated top bits are zeros.
    assign ext = $signed(a[7:0]) >> k;

    always @(posedge clk) begin
        if (rst) begin
            r <= 16'd0;
            acc <= 20'd0;
        end else begin
            r <= y;
            acc <= acc + scaled;
        end
    end
endmodule
