// Registers with an asynchronous reset on a clock that a latch-based clock gate closes while the
// reset is on: the enable comes from a register that the reset clears, and the gate's enable is
// low during the reset. In the netlists async2sync makes the reset act at a clock edge, so the
// gated registers are not reset and keep the value they started with.
module gated_reset (
    input            clk,
    input            rst_n,   // asynchronous, active low
    input            en,
    input      [7:0] din,
    output reg       en_q,    // on clk
    output reg [7:0] acc,     // on the gated clock
    output reg       valid    // on the gated clock: set by the first rise after the reset
);
    always @(posedge clk or negedge rst_n)
        if (!rst_n)
            en_q <= 1'b0;
        else
            en_q <= en;

    reg en_l;
    always @(clk or en_q or rst_n)
        if (!clk)
            en_l <= en_q & rst_n;
    wire gclk = clk & en_l;

    always @(posedge gclk or negedge rst_n)
        if (!rst_n) begin
            acc <= 8'd0;
            valid <= 1'b0;
        end else begin
            acc <= acc + din;
            valid <= 1'b1;
        end
endmodule
