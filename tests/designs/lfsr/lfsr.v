// A 16-bit maximal-length Fibonacci LFSR (x^16 + x^14 + x^13 + x^11 + 1) that restarts from a
// fixed non-zero seed on reset, next to an 8-bit Galois LFSR (x^8 + x^6 + x^5 + x^4 + 1) that
// steps only when enabled and can be reseeded; a zero seed is replaced by 1 so that it never locks up.
module lfsr (
    input            clk,
    input            rst,
    input            en,
    input            seed_load,
    input      [7:0] seed,
    output reg [15:0] fib,
    output reg [7:0]  gal,
    output            bit_out
);
    wire feedback = fib[15] ^ fib[13] ^ fib[12] ^ fib[10];

    always @(posedge clk) begin
        if (rst)
            fib <= 16'hACE1;
        else
            fib <= {fib[14:0], feedback};
    end

    always @(posedge clk) begin
        if (rst)
            gal <= 8'h01;
        else if (seed_load)
            gal <= (seed == 8'd0) ? 8'h01 : seed;
        else if (en)
            gal <= gal[0] ? ({1'b0, gal[7:1]} ^ 8'hB8) : {1'b0, gal[7:1]};
    end

    assign bit_out = fib[15] ^ gal[0];
endmodule
