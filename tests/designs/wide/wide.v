// 100-bit arithmetic: a sum, unsigned and signed comparisons, an equality, a logical right shift
// by a variable amount, and an accumulator that holds, adds, subtracts (through the same adder)
// or mixes in the shifted operand every cycle.
module wide (
    input             clk,
    input             rst,
    input      [99:0] a,
    input      [99:0] b,
    input      [6:0]  sh,
    input      [1:0]  op,
    output     [99:0] sum,
    output            lt_u,
    output            lt_s,
    output            eq,
    output     [99:0] shr,
    output reg [99:0] acc,
    output            acc_neg
);
    localparam HOLD = 2'd0, ADD = 2'd1, SUB = 2'd2, MIX = 2'd3;

    assign sum  = a + b;
    assign lt_u = a < b;
    assign lt_s = $signed(a) < $signed(b);
    assign eq   = a == b;
    assign shr  = a >> sh;

    wire [99:0] addend = (op == SUB) ? ~b : (op == ADD) ? a : 100'd0;
    wire [99:0] acc_next = (op == MIX) ? (acc ^ shr) : acc + addend + (op == SUB);

    always @(posedge clk) begin
        if (rst)
            acc <= 100'd0;
        else
            acc <= acc_next;
    end

    assign acc_neg = acc[99];
endmodule
