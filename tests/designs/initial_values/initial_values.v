// Registers and a memory with initial values, as FPGA designs have them: each starts with its
// initial value, and a netlist that starts every flip-flop at 0 is wrong from the first cycle.
// No reset: `clear` sets two registers to values other than their initial ones, one at the clock
// edge and one at once. `plain` has no initial value; it is unknown until the first clock edge.
module initial_values (
    input            clk,
    input            en,
    input      [7:0] din,
    input            clear,
    input            we,
    input      [2:0] waddr,
    input      [7:0] wdata,
    input      [2:0] raddr,
    output reg [7:0] mixed = 8'ha5,   // loaded from din while en
    output reg       flag = 1'b1,     // cleared by a din of 0 while en, set by a din of 255
    output reg [7:0] count = 8'd250,  // counts while en, wraps after 6 counts
    output reg [3:0] ring = 4'b1011,  // rotates while en
    output reg [3:0] level = 4'b0110, // adds din while en; clear sets 4'b1001 at the clock edge
    output reg [3:0] held = 4'b0011,  // loaded from din while en; clear sets 4'b0101 at once
    output     [7:0] rdata,           // the memory word at raddr
    output reg [7:0] rdata_q = 8'h3c, // the memory word at raddr, registered
    output reg [7:0] plain            // din of the last cycle
);
    reg [7:0] mem [0:7];
    integer i;
    initial
        for (i = 0; i < 8; i = i + 1)
            mem[i] = 8'h5a + 8'h1f * i;

    always @(posedge clk) begin
        if (en) begin
            mixed <= din;
            count <= count + 8'd1;
            ring <= {ring[2:0], ring[3]};
            if (din == 8'd0)
                flag <= 1'b0;
            else if (din == 8'hff)
                flag <= 1'b1;
        end
        if (clear)
            level <= 4'b1001;
        else if (en)
            level <= level + din[3:0];
        if (we)
            mem[waddr] <= wdata;
        rdata_q <= mem[raddr];
        plain <= din;
    end

    always @(posedge clk or posedge clear)
        if (clear)
            held <= 4'b0101;
        else if (en)
            held <= din[3:0];

    assign rdata = mem[raddr];
endmodule
