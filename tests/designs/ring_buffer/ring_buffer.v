// A ring of four byte registers without reset, as in a round-robin delay ring: every cycle each
// word moves one place on, and the head takes a new word instead of the tail's while `load` is
// high. Three of the four links go straight from one register's output to the next one's input.
module ring_buffer (
    input            clk,
    input            load,
    input      [7:0] din,
    output reg [7:0] w0,
    output reg [7:0] w1,
    output reg [7:0] w2,
    output reg [7:0] w3,
    output           head_is_tail
);
    always @(posedge clk) begin
        w0 <= load ? din : w3;
        w1 <= w0;
        w2 <= w1;
        w3 <= w2;
    end

    assign head_is_tail = (w0 == w3);
endmodule
