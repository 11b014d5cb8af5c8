// Clocks made from clk: one gated by the latch-based clock gate that real designs use (the latch
// is open while clk is low, so the gate's enable cannot change while clk is high), one divided
// by a flip-flop. The registers on both read registers of clk, straight from their outputs and
// through logic. The gate is open during the reset, so that the gated registers are reset too.
module gated_clocks (
    input            clk,
    input            rst,
    input            en,
    input      [7:0] din,
    output reg [7:0] a,       // on clk
    output reg [7:0] g_copy,  // on the gated clock: a copy of a
    output reg [7:0] g_sum,   // on the gated clock: adds a
    output reg       div,     // on clk: the divided clock
    output reg [7:0] d_copy,  // on the divided clock: a copy of a
    output reg [7:0] d_sum    // on the divided clock: d_copy + a
);
    always @(posedge clk) begin
        if (rst) begin
            a <= 8'd0;
            div <= 1'b0;
        end else begin
            a <= a + din;
            div <= ~div;
        end
    end

    reg en_l;
    always @(clk or en or rst)
        if (!clk)
            en_l <= en | rst;
    wire gclk = clk & en_l;

    always @(posedge gclk) begin
        g_copy <= a;
        if (rst)
            g_sum <= 8'd0;
        else
            g_sum <= g_sum + a;
    end

    always @(posedge div) begin
        d_copy <= a;
        d_sum <= d_copy + a;
    end
endmodule
