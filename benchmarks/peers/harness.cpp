// Verilator harness for the gate-level Verilog of cpu.json. It models the memory exactly as
// testbench.v and the Python driver do (see testbench.v for the cycle) and prints the same
// "check", "memory" and "final" lines, then the seconds that the cycle loop took by its own clock, so that
// neither start-up nor reading the memory image is counted.
//     harness memory.hex cycles snapshot
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "Vcpu.h"
#include "verilated.h"

namespace {
constexpr uint32_t kFnvBasis = 0x811c9dc5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kPasses = 0x7f4 >> 2;
constexpr uint32_t kResult = 0x7f0 >> 2;

uint32_t memory_hash(const std::vector<uint32_t>& mem) {
    uint32_t hash = kFnvBasis;
    for (uint32_t word : mem) hash = (hash ^ word) * kFnvPrime;
    return hash;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s memory.hex cycles snapshot\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> mem(1024, 0);
    std::ifstream hex(argv[1]);
    for (uint32_t& word : mem) {
        if (!(hex >> std::hex >> word)) break;
    }
    const long cycles = std::atol(argv[2]);
    const long snapshot = std::atol(argv[3]);

    VerilatedContext context;
    Vcpu top(&context);
    // One reset cycle, as eval_reset_clocked(1).
    top.rst = 1;
    top.mem_rdata = 0;
    top.clk = 0;
    top.eval();
    top.clk = 1;
    top.eval();
    top.clk = 0;
    top.eval();
    top.rst = 0;
    top.eval();

    uint32_t trace = kFnvBasis;
    const auto start = std::chrono::steady_clock::now();
    for (long cycle = 0; cycle < cycles; ++cycle) {
        const uint32_t addr = top.mem_addr;
        const uint32_t index = (addr >> 2) & 1023;
        const bool we = top.mem_we;
        const uint32_t wdata = top.mem_wdata;
        top.mem_rdata = mem[index];
        trace = (trace ^ addr) * kFnvPrime;
        if (we) trace = (trace ^ wdata) * kFnvPrime;
        top.clk = 1;
        top.eval();
        if (we) mem[index] = wdata;
        top.clk = 0;
        top.eval();
        if ((cycle + 1) % 1000 == 0) std::printf("check %ld %08x\n", cycle + 1, trace);
        if (cycle + 1 == snapshot) std::printf("memory %ld %08x\n", cycle + 1, memory_hash(mem));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("final %ld %08x %08x %u %08x\n", cycles, trace, memory_hash(mem), mem[kPasses], mem[kResult]);
    std::printf("seconds %.6f\n", seconds);
    top.final();
    return 0;
}
