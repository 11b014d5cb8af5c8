// A three-level module hierarchy: the top holds two channels, each channel two leaf filters.
// A leaf is a saturating accumulator with a programmable step; a channel combines its leaves
// into a registered maximum; the top adds the two channels.
module leaf #(parameter STEP_SHIFT = 0) (
    input            clk,
    input            rst,
    input      [7:0] x,
    output reg [9:0] acc
);
    wire [10:0] next = {1'b0, acc} + ({3'd0, x} >> STEP_SHIFT);
    always @(posedge clk) begin
        if (rst)
            acc <= 10'd0;
        else
            acc <= next[10] ? 10'h3FF : next[9:0];
    end
endmodule

module channel #(parameter SHIFT_A = 0, parameter SHIFT_B = 1) (
    input            clk,
    input            rst,
    input      [7:0] x,
    input      [7:0] y,
    output reg [9:0] peak,
    output           a_wins
);
    wire [9:0] acc_a, acc_b;
    leaf #(.STEP_SHIFT(SHIFT_A)) leaf_a (.clk(clk), .rst(rst), .x(x), .acc(acc_a));
    leaf #(.STEP_SHIFT(SHIFT_B)) leaf_b (.clk(clk), .rst(rst), .x(y), .acc(acc_b));
    assign a_wins = acc_a >= acc_b;
    always @(posedge clk) begin
        if (rst)
            peak <= 10'd0;
        else
            peak <= a_wins ? acc_a : acc_b;
    end
endmodule

module hierarchy (
    input             clk,
    input             rst,
    input      [7:0]  x0,
    input      [7:0]  y0,
    input      [7:0]  x1,
    input      [7:0]  y1,
    output     [10:0] total,
    output     [1:0]  winners,
    output     [9:0]  peak0,
    output     [9:0]  peak1
);
    wire a0, a1;
    channel #(.SHIFT_A(0), .SHIFT_B(1)) ch0 (.clk(clk), .rst(rst), .x(x0), .y(y0), .peak(peak0), .a_wins(a0));
    channel #(.SHIFT_A(2), .SHIFT_B(3)) ch1 (.clk(clk), .rst(rst), .x(x1), .y(y1), .peak(peak1), .a_wins(a1));
    assign total = peak0 + peak1;
    assign winners = {a1, a0};
endmodule
