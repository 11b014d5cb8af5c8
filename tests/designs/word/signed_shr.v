// A signed value shifted right with `>>` into a wider result: Verilog extends `a` by its sign to
// the 12-bit context and then shifts in zeros.
module signed_shr(input signed [7:0] a, input [3:0] s, output [11:0] y);
    assign y = a >> s;
endmodule
