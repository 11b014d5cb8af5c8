// A 12-bit up/down counter with a synchronous reset, a parallel load, an enable and a
// terminal-count flag that is high when the next enabled step wraps around.
module counter (
    input             clk,
    input             rst,
    input             en,
    input             up,
    input             load,
    input      [11:0] din,
    output reg [11:0] count,
    output            tc
);
    always @(posedge clk) begin
        if (rst)
            count <= 12'd0;
        else if (load)
            count <= din;
        else if (en)
            count <= up ? count + 12'd1 : count - 12'd1;
    end

    assign tc = en && (up ? &count : ~|count);
endmodule
