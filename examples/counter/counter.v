// An 8-bit counter with a synchronous reset and an enable.
module counter (
    input clk,
    input rst,
    input en,
    output reg [7:0] count
);
    always @(posedge clk) begin
        if (rst)
            count <= 8'd0;
        else if (en)
            count <= count + 8'd1;
    end
endmodule
