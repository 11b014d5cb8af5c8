// A left-shift register: every bit of `sr` takes its lower neighbour's old value at each edge.
module shift_reg(input clk, input din, output reg [15:0] sr);
    always @(posedge clk) sr <= {sr[14:0], din};
endmodule
