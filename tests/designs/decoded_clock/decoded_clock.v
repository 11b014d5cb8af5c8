// A clock decoded from a counter: dclk is high while the 3-bit counter on clk stands at 3 or 6,
// so it rises twice in every eight cycles of clk, and the register on it adds 1 at each rise.
// `clear` loads 0 into that register at a rise of dclk, since the reset of the counter holds
// dclk low.
module decoded_clock (
    input            clk,
    input            rst,
    input            clear,
    output reg [2:0] cnt,
    output           dclk,
    output reg [3:0] q
);
    always @(posedge clk)
        if (rst)
            cnt <= 3'd0;
        else
            cnt <= cnt + 3'd1;

    assign dclk = (cnt == 3'd3) | (cnt == 3'd6);

    always @(posedge dclk)
        if (clear)
            q <= 4'd0;
        else
            q <= q + 4'd1;
endmodule
