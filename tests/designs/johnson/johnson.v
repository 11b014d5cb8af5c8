// An 8-stage Johnson (twisted-ring) counter, the phase generator of a clock divider, with a
// decoder that flags the all-zero and the all-one states.
module johnson (
    input            clk,
    input            rst,
    output reg [7:0] ring,
    output           phase0,
    output           phase8
);
    always @(posedge clk) begin
        if (rst)
            ring <= 8'd0;
        else
            ring <= {ring[6:0], ~ring[7]};
    end

    assign phase0 = (ring == 8'h00);
    assign phase8 = (ring == 8'hFF);
endmodule
