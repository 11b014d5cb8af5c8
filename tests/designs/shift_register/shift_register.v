// An 8-bit universal shift register (hold, shift left, shift right, parallel load) with a
// serial output, and a four-stage delay line of bytes with a valid bit per stage.
module shift_register (
    input            clk,
    input            rst,
    input      [1:0] mode,
    input            sin,
    input      [7:0] pin,
    input      [7:0] din,
    input            din_valid,
    output reg [7:0] q,
    output           sout,
    output     [7:0] dout,
    output           dout_valid
);
    localparam HOLD = 2'd0, LEFT = 2'd1, RIGHT = 2'd2, LOAD = 2'd3;

    always @(posedge clk) begin
        if (rst)
            q <= 8'd0;
        else
            case (mode)
                HOLD:  q <= q;
                LEFT:  q <= {q[6:0], sin};
                RIGHT: q <= {sin, q[7:1]};
                LOAD:  q <= pin;
            endcase
    end

    assign sout = (mode == RIGHT) ? q[0] : q[7];

    reg [7:0] stage0, stage1, stage2, stage3;
    reg [3:0] valid;

    always @(posedge clk) begin
        stage0 <= din;
        stage1 <= stage0;
        stage2 <= stage1;
        stage3 <= stage2;
        if (rst)
            valid <= 4'd0;
        else
            valid <= {valid[2:0], din_valid};
    end

    assign dout = valid[3] ? stage3 : 8'd0;
    assign dout_valid = valid[3];
endmodule
