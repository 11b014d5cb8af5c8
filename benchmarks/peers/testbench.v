// Icarus Verilog testbench for the RTL (cpu.v) and for the gate-level Verilog that Yosys writes
// from cpu.json: both have the same module `cpu`. It models the memory exactly as the Python
// driver and the Verilator harness do, each cycle:
//   read mem_addr, mem_we, mem_wdata (they come from flip-flops and are settled);
//   answer mem_rdata = mem[(mem_addr >> 2) & 1023]; fold the cycle into the trace hash;
//   rising clock edge (the core samples mem_rdata); if mem_we, mem[...] = mem_wdata.
// The trace hash is 32-bit FNV-1a-like over mem_addr, and over mem_wdata in write cycles: two
// simulators that agree on it agree on every memory access of every cycle. It is printed every
// 1000 cycles ("check"), a hash of the whole memory after cycle S ("memory"), and both at the end
// ("final", with the passes that the program finished and the checksum it stored). The memory is
// hashed only once on the way because a loop over it costs Icarus a few percent of the run.
//     vvp -n sim.vvp +hex=memory.hex +cycles=N +snapshot=S
`timescale 1ns / 1ns
module testbench;
    localparam integer PASSES = 32'h7f4 >> 2, RESULT = 32'h7f0 >> 2;
    localparam [31:0] FNV_BASIS = 32'h811c9dc5, FNV_PRIME = 32'd16777619;

    reg clk = 1'b0, rst = 1'b1;
    reg [31:0] mem_rdata = 32'd0;
    wire [31:0] mem_addr, mem_wdata;
    wire mem_we;
    cpu dut (.clk(clk), .rst(rst), .mem_rdata(mem_rdata), .mem_addr(mem_addr),
             .mem_wdata(mem_wdata), .mem_we(mem_we));

    reg [31:0] mem [0:1023];
    reg [8 * 1024 - 1:0] hex;
    integer cycles, snapshot, cycle, k;
    reg [31:0] trace, memory_hash, wdata;
    reg [9:0] index;
    reg we;

    task hash_memory;
        begin
            memory_hash = FNV_BASIS;
            for (k = 0; k < 1024; k = k + 1) memory_hash = (memory_hash ^ mem[k]) * FNV_PRIME;
        end
    endtask

    initial begin
        if (!$value$plusargs("hex=%s", hex)) begin
            $display("error: no +hex=FILE");
            $finish;
        end
        if (!$value$plusargs("cycles=%d", cycles)) cycles = 1000;
        if (!$value$plusargs("snapshot=%d", snapshot)) snapshot = cycles;
        $readmemh(hex, mem);
        // One reset cycle, as eval_reset_clocked(1): rst high over a rising edge.
        #5 clk = 1'b1;
        #5 clk = 1'b0;
        rst = 1'b0;
        trace = FNV_BASIS;
        for (cycle = 0; cycle < cycles; cycle = cycle + 1) begin
            index = mem_addr[11:2];
            we = mem_we;
            wdata = mem_wdata;
            mem_rdata = mem[index];
            trace = (trace ^ mem_addr) * FNV_PRIME;
            if (we) trace = (trace ^ wdata) * FNV_PRIME;
            #5 clk = 1'b1;
            if (we) mem[index] = wdata;
            #5 clk = 1'b0;
            if ((cycle + 1) % 1000 == 0) $display("check %0d %08x", cycle + 1, trace);
            if (cycle + 1 == snapshot) begin
                hash_memory;
                $display("memory %0d %08x", cycle + 1, memory_hash);
            end
        end
        hash_memory;
        $display("final %0d %08x %08x %0d %08x", cycles, trace, memory_hash, mem[PASSES], mem[RESULT]);
        $finish;
    end
endmodule
