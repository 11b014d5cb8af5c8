// An 8-bit counter with synchronous reset and enable, a few gates on its value and two
// constant outputs (mapped to tie cells).
module counter (
    input        clk,
    input        rst,    // synchronous, active high: the count becomes 0
    input        en,     // the count advances by one on each rising clock edge while set
    output [7:0] count,
    output       parity, // XOR of the count bits
    output       wrap,   // en is set and the count is 255: the next edge wraps to 0
    output       one,
    output       zero
);
    reg [7:0] q;
    always @(posedge clk)
        if (rst)
            q <= 8'd0;
        else if (en)
            q <= q + 8'd1;

    assign count  = q;
    assign parity = ^q;
    assign wrap   = en & (&q);
    assign one    = 1'b1;
    assign zero   = 1'b0;
endmodule
