// Comparisons of two 100-bit operands, unsigned and signed.
module compare100(input [99:0] a, input [99:0] b, output lt, output eq, output ge, output slt, output sgt);
    assign lt = a < b;
    assign eq = a == b;
    assign ge = a >= b;
    assign slt = $signed(a) < $signed(b);
    assign sgt = $signed(a) > $signed(b);
endmodule
