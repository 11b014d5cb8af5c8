// Registers of every kind that the recipes map, none of them a port: each is read by logic alone,
// so that a mapping which folds a flip-flop's output into that logic leaves the register's net
// without a driver. A counter with a synchronous reset and an enable, a shift register with an
// asynchronous reset to a value of ones and zeros, a register with an initial value and no
// reset, a register with neither, and a memory of four words; the outputs fold them together.
module register_nets (
    input            clk,
    input            rst,     // synchronous
    input            arst_n,  // asynchronous, active low
    input            en,
    input      [3:0] din,
    input            we,
    input      [1:0] waddr,
    input      [1:0] raddr,
    output     [3:0] mix,
    output           odd
);
    reg [3:0] count;
    reg [3:0] shift;
    reg [3:0] seeded = 4'b0110;
    reg [3:0] sampled;
    reg [3:0] mem [0:3];

    always @(posedge clk)
        if (rst)
            count <= 4'd0;
        else if (en)
            count <= count + 4'd1;

    always @(posedge clk or negedge arst_n)
        if (!arst_n)
            shift <= 4'b1001;
        else
            shift <= {shift[2:0], shift[3] ^ din[0]};

    always @(posedge clk) begin
        seeded <= seeded + din;
        sampled <= din;
        if (we)
            mem[waddr] <= din ^ count;
    end

    assign mix = (count & shift) ^ (seeded | sampled) ^ mem[raddr];
    assign odd = ^{count, shift, seeded, sampled};
endmodule
