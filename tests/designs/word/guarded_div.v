// A divider whose divisor may be 0: the multiplexer never selects the quotient then, but the
// divider cells are evaluated with the zero divisor all the same.
module guarded_div(input signed [15:0] a, input signed [7:0] b, input [15:0] ua, input [7:0] ub,
                   output signed [15:0] q, output signed [15:0] r, output [15:0] uq, output [7:0] ur);
    assign q = (b != 0) ? a / b : 16'sd0;
    assign r = (b != 0) ? a % b : 16'sd0;
    assign uq = (ub != 0) ? ua / ub : 16'd0;
    assign ur = (ub != 0) ? ua % ub : 8'd0;
endmodule
