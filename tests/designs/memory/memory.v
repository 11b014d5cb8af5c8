// A 16 x 8 register file: one synchronous write port, two asynchronous read ports and one
// registered read port; a write and a read of the same address in one cycle reads the old data.
module memory (
    input            clk,
    input            we,
    input      [3:0] waddr,
    input      [7:0] wdata,
    input      [3:0] raddr0,
    input      [3:0] raddr1,
    output     [7:0] rdata0,
    output     [7:0] rdata1,
    output reg [7:0] rdata_q
);
    reg [7:0] mem [0:15];

    always @(posedge clk) begin
        if (we)
            mem[waddr] <= wdata;
        rdata_q <= mem[raddr1];
    end

    assign rdata0 = mem[raddr0];
    assign rdata1 = mem[raddr1];
endmodule
