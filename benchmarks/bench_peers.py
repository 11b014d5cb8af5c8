"""Peer benchmark: kestrin against Icarus Verilog (gate level and RTL) and Verilator (gate level)
on one design and one workload: the multi-cycle RV32I core of peers/cpu.v running the program of
peers/program.py, with the memory outside the core and answered by the driver every cycle.

    python3 benchmarks/bench_peers.py [--rounds 3] [--scale 1.0]

kestrin reads the committed peers/cpu.json and the cell order that examples/flip_flops_first.py
makes from the committed peers/cpu.torder, as the README's recipes end (peers/generate.sh makes
both files).
The gate-level Verilog for Icarus and Verilator is written from that same cpu.json by Yosys
(`write_verilog -noattr`) into a temporary folder, so all gate-level runs simulate one netlist;
Icarus also runs the RTL (cpu.v). A peer whose tool is not installed is skipped.

Every simulator models the memory the same way (see peers/testbench.v) and prints, every
1000 cycles, a hash of all memory accesses so far, and a hash of the whole memory after the
cycle count of the shortest run. The simulators run for different numbers of cycles (gate-level
Icarus is slow), so the rates are cycles per second of each run, and the script requires every
two runs to agree at every checkpoint that they share, all memory hashes to agree, and the
checksum that the program stored to equal the one that peers/program.py computes for the number
of passes that the program finished.

Timing: kestrin with time.perf_counter around the cycle loop in this process (the Python
memory model included, construction excluded); Verilator by the harness's own clock around its
cycle loop; Icarus by the wall time of `vvp` minus the wall time of the same run with 0 cycles
(start-up, elaboration and the reset cycle). The rounds run the simulators interleaved; the
best round of each counts.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import kestrin

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
sys.path.insert(0, PEERS)
import program  # noqa: E402

# The gate cells that kestrin supports and that the flow of peers/generate.sh may produce.
GATE_CELLS = {"$_BUF_", "$_NOT_", "$_AND_", "$_ANDNOT_", "$_NAND_", "$_NOR_", "$_OR_", "$_ORNOT_",
              "$_XNOR_", "$_XOR_", "$_AOI3_", "$_MUX_", "$_NMUX_", "$_OAI3_", "$_DFF_P_",
              "$_SDFF_PP0_"}

# Cycles per round of each simulator at --scale 1: about one to two seconds each on a current
# x86 core. Multiples of CHECK_EVERY, so that every run ends on a checkpoint; gate-level Icarus
# still gets more than one pass of the program (about 3300 cycles).
CYCLES = {"kestrin": 30000, "icarus-gate": 4000, "icarus-rtl": 200000, "verilator-gate": 1000000}
CHECK_EVERY = 1000
# The fewest cycles of a run: one pass of the program and a little more, so that every run
# stores a checksum that can be checked.
MIN_CYCLES = 4000

FNV_BASIS = 0x811C9DC5
FNV_PRIME = 16777619
MASK = 0xFFFFFFFF


def cpu_description():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs"


def netlist_cells(netlist):
    """Cell count by type of the JSON netlist; refuses cells outside GATE_CELLS."""
    with open(netlist) as file:
        cells = json.load(file)["modules"]["cpu"]["cells"]
    counts = {}
    for cell in cells.values():
        counts[cell["type"]] = counts.get(cell["type"], 0) + 1
    foreign = sorted(set(counts) - GATE_CELLS)
    if foreign:
        sys.exit(f"error: {netlist} holds cells other than gate cells: {', '.join(foreign)}")
    return counts


def memory_hash(memory):
    h = FNV_BASIS
    for word in memory:
        h = ((h ^ word) * FNV_PRIME) & MASK
    return h


def run_kestrin(netlist, torder, cycles, snapshot):
    """One run on kestrin; the memory is a Python list answered through design.ports each cycle.
    Returns (seconds, output lines in the format of the peers)."""
    design = kestrin.HardwareDesign(netlist, torder, {"clk": kestrin.PortConfig(clock=True, polarity=1),
                                                      "rst": kestrin.PortConfig(reset=True, polarity=1)})
    ports = design.ports
    memory = program.memory_image()
    ports.mem_rdata = 0
    design.eval_reset_clocked(1)
    lines = []
    trace = FNV_BASIS
    start = time.perf_counter()
    for cycle in range(cycles):
        # The core's outputs come from flip-flops: settled since the last clock edge.
        address = int(ports.mem_addr[0])
        index = (address >> 2) & 1023
        ports.mem_rdata = memory[index]
        trace = ((trace ^ address) * FNV_PRIME) & MASK
        write = int(ports.mem_we[0])
        if write:
            data = int(ports.mem_wdata[0])
            trace = ((trace ^ data) * FNV_PRIME) & MASK
        design.eval_clocked(1)
        if write:
            memory[index] = data
        if (cycle + 1) % CHECK_EVERY == 0:
            lines.append(f"check {cycle + 1} {trace:08x}")
        if cycle + 1 == snapshot:
            lines.append(f"memory {cycle + 1} {memory_hash(memory):08x}")
    seconds = time.perf_counter() - start
    lines.append(f"final {cycles} {trace:08x} {memory_hash(memory):08x} "
                 f"{memory[program.PASSES >> 2]} {memory[program.RESULT >> 2]:08x}")
    return seconds, lines


def run_icarus(vvp, hexfile, cycles, snapshot):
    """One run of a compiled Icarus simulation: wall time minus that of a run of 0 cycles."""
    def wall(n):
        start = time.perf_counter()
        out = subprocess.run(["vvp", "-n", vvp, f"+hex={hexfile}", f"+cycles={n}",
                              f"+snapshot={snapshot}"], check=True,
                             capture_output=True, text=True).stdout
        return time.perf_counter() - start, out

    idle, _ = wall(0)
    seconds, out = wall(cycles)
    return max(seconds - idle, 1e-9), out.splitlines()


def run_verilator(binary, hexfile, cycles, snapshot):
    out = subprocess.run([binary, hexfile, str(cycles), str(snapshot)], check=True, capture_output=True,
                         text=True).stdout
    lines = out.splitlines()
    seconds = float(next(line for line in lines if line.startswith("seconds")).split()[1])
    return seconds, [line for line in lines if not line.startswith("seconds")]


def prepare_peers(folder, netlist, hexfile):
    """Builds every peer whose tools are installed; returns {name: run(cycles, snapshot)} and
    prints a line for each one that is skipped."""
    runs = {}
    have = {tool: shutil.which(tool) is not None for tool in ("yosys", "iverilog", "vvp", "verilator")}
    gate = None
    if have["yosys"]:
        # The netlist that kestrin reads, as Verilog: Yosys writes its gate cells as assign
        # expressions and its flip-flops as always blocks, so no cell library is needed.
        gate = os.path.join(folder, "gate.v")
        subprocess.run(["yosys", "-q", "-p", f"read_json {netlist}; write_verilog -noattr {gate}"],
                       check=True)
    testbench = os.path.join(PEERS, "testbench.v")
    icarus = have["iverilog"] and have["vvp"]

    if not icarus:
        print("skipped: icarus-gate and icarus-rtl (iverilog/vvp not installed)")
    else:
        sources = {"icarus-gate": gate, "icarus-rtl": os.path.join(PEERS, "cpu.v")}
        for name, source in sources.items():
            if source is None:
                print(f"skipped: {name} (yosys not installed: no gate-level Verilog)")
                continue
            vvp = os.path.join(folder, name + ".vvp")
            subprocess.run(["iverilog", "-g2005", "-o", vvp, testbench, source], check=True)
            runs[name] = lambda cycles, snapshot, vvp=vvp: run_icarus(vvp, hexfile, cycles, snapshot)

    if not have["verilator"]:
        print("skipped: verilator-gate (verilator not installed)")
    elif gate is None:
        print("skipped: verilator-gate (yosys not installed: no gate-level Verilog)")
    else:
        build = os.path.join(folder, "verilator")
        start = time.perf_counter()
        # --x-assign/--x-initial fast: the netlist has no x (setundef -zero) and every flip-flop
        # is reset, so these change nothing but let Verilator skip x handling.
        result = subprocess.run(
            ["verilator", "--cc", "--exe", "--build", "-O3", "--x-assign", "fast", "--x-initial", "fast",
             "--noassert", "-Wno-fatal", "-Wno-lint", "-Wno-style", "-CFLAGS", "-O2",
             "-j", str(os.cpu_count() or 1), "--top-module", "cpu", "-Mdir", build, "-o", "harness",
             gate, os.path.join(PEERS, "harness.cpp")],
            capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"error: the Verilator build failed:\n{result.stdout}{result.stderr}")
        print(f"verilator build            {time.perf_counter() - start:.1f} s")
        binary = os.path.join(build, "harness")
        runs["verilator-gate"] = lambda cycles, snapshot: run_verilator(binary, hexfile, cycles, snapshot)
    return runs


def parse(lines):
    """{cycle: trace hash}, (cycle, memory hash) and the final (cycles, passes, result) of a run."""
    checks, memory, final = {}, None, None
    for line in lines:
        words = line.split()
        if words and words[0] == "check":
            checks[int(words[1])] = words[2]
        elif words and words[0] == "memory":
            memory = (int(words[1]), words[2])
        elif words and words[0] == "final":
            final = (int(words[1]), int(words[4]), int(words[5], 16))
            checks[int(words[1])] = words[2]
    if final is None:
        raise RuntimeError("no final line in:\n" + "\n".join(lines))
    return checks, memory, final


def verify(results, snapshot):
    """Fails unless every run agrees with every other at their common checkpoints and on the
    memory hash, and stored the checksum that the program must have stored. Returns, for every
    pair of runs, the last cycle at which they were compared, and the final state of each run."""
    parsed = {name: parse(lines) for name, lines in results.items()}
    failures = []
    expected = {}
    for name, (checks, memory, (cycles, passes, result)) in parsed.items():
        if passes not in expected:
            expected[passes] = program.expected(passes)
        if passes < 1:
            failures.append(f"{name}: the program finished no pass in {cycles} cycles")
        elif result != expected[passes]:
            failures.append(f"{name}: checksum {result:08x} after {passes} passes, "
                            f"expected {expected[passes]:08x}")
        if sorted(checks) != list(range(CHECK_EVERY, cycles + 1, CHECK_EVERY)):
            failures.append(f"{name}: checkpoints missing")
        if memory is None or memory[0] != snapshot:
            failures.append(f"{name}: no memory hash after cycle {snapshot}")
    names = list(parsed)
    compared = {}
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            common = sorted(set(parsed[a][0]) & set(parsed[b][0]))
            if not common:
                failures.append(f"{a} and {b}: no common checkpoint")
                continue
            compared[a, b] = common[-1]
            for cycle in common:
                if parsed[a][0][cycle] != parsed[b][0][cycle]:
                    failures.append(f"{a} and {b}: trace hashes differ at cycle {cycle}: "
                                    f"{parsed[a][0][cycle]} against {parsed[b][0][cycle]}")
                    break
            if parsed[a][1] != parsed[b][1]:
                failures.append(f"{a} and {b}: memory hashes differ: {parsed[a][1]} against {parsed[b][1]}")
    if failures:
        sys.exit("RESULTS DIFFER:\n  " + "\n  ".join(failures))
    return compared, {name: final for name, (_, _, final) in parsed.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies the cycles of every simulator (rounded to whole checkpoints)")
    args = parser.parse_args()
    cycles = {name: max(MIN_CYCLES, round(n * args.scale / CHECK_EVERY) * CHECK_EVERY)
              for name, n in CYCLES.items()}

    netlist = os.path.join(PEERS, "cpu.json")
    counts = netlist_cells(netlist)
    flip_flops = counts.get("$_DFF_P_", 0) + counts.get("$_SDFF_PP0_", 0)
    print(f"machine                    {cpu_description()}")
    print(f"design                     peers/cpu.v, multi-cycle RV32I core: {sum(counts.values())} "
          f"gate cells ({flip_flops} flip-flops)")
    print("cell types                 " + ", ".join(f"{t} {n}" for t, n in sorted(counts.items())))
    print(f"workload                   peers/program.py: fill, sort and checksum a {program.N}-word array, "
          f"for ever")

    with tempfile.TemporaryDirectory() as folder:
        hexfile = os.path.join(folder, "memory.hex")
        program.write_hex(hexfile)
        torder = os.path.join(folder, "cpu.ff.torder")
        subprocess.run([sys.executable, os.path.join(HERE, "..", "examples", "flip_flops_first.py"), netlist,
                        os.path.join(PEERS, "cpu.torder"), torder], check=True)
        start = time.perf_counter()
        kestrin.HardwareDesign(netlist, torder, {"clk": kestrin.PortConfig(clock=True, polarity=1)})
        print(f"kestrin construction       {time.perf_counter() - start:.2f} s")
        runs = {"kestrin": lambda n, snapshot: run_kestrin(netlist, torder, n, snapshot)}
        runs.update(prepare_peers(folder, netlist, hexfile))

        # The memory is compared after the cycles of the shortest run, which every run reaches.
        snapshot = min(cycles[name] for name in runs)
        rates = {name: [] for name in runs}
        for number in range(1, args.rounds + 1):
            results = {}
            for name, run in runs.items():
                seconds, lines = run(cycles[name], snapshot)
                results[name] = lines
                rates[name].append(cycles[name] / seconds)
                print(f"round {number}  {name:15}  {cycles[name]:8} cycles  {seconds:7.3f} s  "
                      f"{cycles[name] / seconds:12.0f} cycles/s")
            compared, finals = verify(results, snapshot)
        if compared:
            print(f"results agree: every two runs have the same memory-access trace hash at every "
                  f"common checkpoint (every {CHECK_EVERY} cycles, up to: "
                  + ", ".join(f"{a}/{b} {cycle}" for (a, b), cycle in compared.items())
                  + f"), the same memory hash after cycle {snapshot}, and every run's stored "
                  f"checksum matches the model of the program")
        else:
            print("no peer ran: only kestrin's stored checksum was checked against the model of the program")

    best = {name: max(values) for name, values in rates.items()}
    print()
    print(f"{'simulator':16} {'cycles/run':>10} {'passes done':>11} {'best cycles/s':>14} {'median':>12}")
    for name in runs:
        print(f"{name:16} {cycles[name]:10} {finals[name][1]:11} {best[name]:14.0f} "
              f"{statistics.median(rates[name]):12.0f}")
    print()
    for name in runs:
        if name == "kestrin":
            continue
        ratio = best["kestrin"] / best[name]
        if ratio >= 1:
            print(f"kestrin is {ratio:.2f}x faster than {name}")
        else:
            print(f"kestrin is {1 / ratio:.2f}x slower than {name}")


if __name__ == "__main__":
    main()
