"""Gate-level benchmark: builds a generated design of about `--blocks` x 180 cells, runs clock
cycles with Python writing an input and reading an output every cycle, and prints cycles per
second, construction time, peak memory and the time of netlist_graph(). With --core it also
builds the core benchmark tools (CMake, in build-bench/) and prints, for the engine as built and
for full passes, passes per settle, cell evaluations per cycle and per second, and the speed-up.

    python3 benchmarks/bench_gate.py [--blocks 620] [--cycles 200] [--core] [--asap7 | --word | --toggle]
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

import kestrin

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gate_design  # noqa: E402
import other_designs  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def peak_memory_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def core_figures(netlist, torder, cycles):
    """Both strategies of the core on the same design, side by side."""
    build = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DKESTRIN_BUILD_BENCHMARKS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "kestrin_bench", "kestrin_bench_full"], check=True,
                   stdout=subprocess.DEVNULL)
    rates, evaluations = {}, {}
    for tool in ("kestrin_bench", "kestrin_bench_full"):
        out = subprocess.run([os.path.join(build, tool), netlist, torder, "clk", str(cycles)],
                             check=True, capture_output=True, text=True).stdout
        print(out, end="")
        for line in out.splitlines():
            if line.startswith("cycles per second"):
                rates[tool] = float(line.split()[-1])
            if line.startswith("cell evaluations per second"):
                evaluations[tool] = float(line.split()[-1])
    print(f"speed-up of changed-cells-only over full passes: "
          f"{rates['kestrin_bench'] / rates['kestrin_bench_full']:.1f}x")
    # A visit of the change-tracking engine against one evaluation of a streaming full pass.
    print(f"cost of a cell visit over a full-pass evaluation: "
          f"{evaluations['kestrin_bench_full'] / evaluations['kestrin_bench']:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocks", type=int, default=620)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--core", action="store_true", help="also run the core benchmark tool")
    parser.add_argument("--asap7", action="store_true", help="the same design mapped to ASAP7 cells")
    parser.add_argument("--word", action="store_true", help="a word-level design of --blocks blocks instead")
    parser.add_argument("--toggle", action="store_true",
                        help="--blocks x 180 toggle flip-flops instead: every net changes every cycle")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        before = peak_memory_mb()
        if args.word:
            netlist, torder, cells = other_designs.word(args.blocks)
            netlist, torder = other_designs.write(folder, netlist, torder)
        elif args.toggle:
            netlist, torder, cells = other_designs.toggle(args.blocks * 90)
            netlist, torder = other_designs.write(folder, netlist, torder)
        else:
            netlist, torder, cells = gate_design.write(folder, args.blocks, asap7=args.asap7)
        start = time.perf_counter()
        design = kestrin.HardwareDesign(netlist, torder, {"clk": kestrin.PortConfig(clock=True, polarity=1)})
        built = time.perf_counter() - start
        after_build = peak_memory_mb()

        design.ports.en = 1
        design.eval()
        start = time.perf_counter()
        for cycle in range(args.cycles):
            design.ports.en = 1 if cycle % 8 else 0
            design.eval_clocked(1)
            design.ports.out
        seconds = time.perf_counter() - start

        print(f"cells                      {cells}")
        print(f"construction time          {built:.3f} s")
        print(f"peak memory                {peak_memory_mb():.0f} MB (after building: {after_build:.0f} MB,"
              f" before: {before:.0f} MB)")
        print(f"cycles per second          {args.cycles / seconds:.1f}")
        start = time.perf_counter()
        graph = design.netlist_graph()
        graph_seconds = time.perf_counter() - start
        print(f"netlist_graph()            {graph_seconds:.3f} s for {graph.number_of_nodes()} nodes and "
              f"{graph.number_of_edges()} edges ({graph_seconds * 100000 / cells:.3f} s per 100k cells)")
        if args.core:
            core_figures(netlist, torder, args.cycles)


if __name__ == "__main__":
    main()
