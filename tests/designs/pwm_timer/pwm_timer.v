// A PWM timer as peripheral blocks hold one: registers with an asynchronous active-low reset
// (one of them to all ones), a counter with an enable and a synchronous clear, a duty value
// scaled by a signed arithmetic shift, a parity flag, an equality mask and a nibble picked by a
// variable part-select.
module pwm_timer (
    input               clk,
    input               rst_n,   // asynchronous, active low
    input               en,
    input               clear,   // synchronous
    input         [7:0] period,
    input  signed [7:0] duty,
    input         [2:0] scale,
    input         [1:0] pick,
    output reg    [7:0] count,
    output reg    [7:0] mask,    // all ones after the reset
    output reg          pwm,
    output reg    [7:0] held,    // no asynchronous reset
    output        [7:0] scaled,
    output              parity,
    output        [3:0] nibble
);
    wire signed [7:0] shifted = duty >>> scale;
    wire [15:0] twice = {count, count};

    always @(posedge clk or negedge rst_n) begin
        if (!rst_n) begin
            count <= 8'd0;
            pwm <= 1'b0;
        end else if (clear) begin
            count <= 8'd0;
        end else if (en) begin
            count <= (count == period) ? 8'd0 : count + 8'd1;
            pwm <= $signed({1'b0, count}) < shifted;
        end
    end

    always @(posedge clk or negedge rst_n) begin
        if (!rst_n)
            mask <= 8'hFF;
        else if (en)
            mask <= mask ~^ count;
    end

    always @(posedge clk) begin
        if (clear)
            held <= 8'd0;
        else if (en)
            held <= duty;
    end

    assign scaled = shifted;
    assign parity = ^count;
    assign nibble = twice[pick * 4 +: 4];
endmodule
