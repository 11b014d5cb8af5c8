"""Cost of the construction's cell-order checks with many clock nets.

One generated gate-level design of `--rows` rows, 10 cells each: four flip-flops, a clock gate
(clk and the row's enable flip-flop) and five gates of logic between the rows' flip-flops. The
same cells are built three ways, their flip-flops

- on one clock, clk (the clock gates' outputs go unused);
- on the rows' gated clocks, one clock net per row made from clk;
- on separate clock inputs, one port bit per row;

in one cell order that spreads every row's cells over the whole list (seeded shuffle). Prints
the construction time of each (the best of `--repeat` builds) and its ratio to the one-clock
build: the checks walk only what each clock's changes reach, so the ratios stay near 1 however
many clock nets there are.

    python3 benchmarks/bench_order_checks.py [--rows 10000] [--repeat 3] [--keep DIR]
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time
import warnings

import kestrin

WAYS = ("one clock", "gated clocks", "separate clocks")


def design(rows, way):
    """The netlist (as a dict) for one way of clocking the rows."""
    nets = iter(range(2, 1 << 31))
    clk, din = next(nets), next(nets)
    clocks = [next(nets) for _ in range(rows)]
    q = [{name: next(nets) for name in ("e", "f0", "f1", "f2")} for _ in range(rows)]
    cells = {}
    netnames = {}

    def gate(name, type_, y, **inputs):
        cells[name] = {"type": type_, "port_directions": {**{p: "input" for p in inputs}, "Y": "output"},
                       "connections": {**{p: [n] for p, n in inputs.items()}, "Y": [y]}}
        netnames[name + "_y"] = {"hide_name": 0, "bits": [y]}

    def flip_flop(name, c, d, q_net):
        cells[name] = {"type": "$_DFF_P_", "port_directions": {"C": "input", "D": "input", "Q": "output"},
                       "connections": {"C": [c], "D": [d], "Q": [q_net]}}
        netnames[name + "_q"] = {"hide_name": 0, "bits": [q_net]}

    for r in range(rows):
        row, before, after = q[r], q[r - 1], q[(r + 1) % rows]
        gated = next(nets)
        gate(f"r{r}_gate", "$_AND_", gated, A=clk, B=row["e"])
        clock = {"one clock": clk, "gated clocks": gated, "separate clocks": clocks[r]}[way]
        n1, n2, n3, n4, n5 = (next(nets) for _ in range(5))
        gate(f"r{r}_n1", "$_XOR_", n1, A=row["f0"], B=before["f2"])
        gate(f"r{r}_n2", "$_XOR_", n2, A=row["f1"], B=row["e"])
        gate(f"r{r}_n3", "$_AND_", n3, A=n1, B=row["f2"])
        gate(f"r{r}_n4", "$_XOR_", n4, A=n3, B=din)
        gate(f"r{r}_n5", "$_XOR_", n5, A=row["f2"], B=after["e"])
        enable_clock = clocks[r] if way == "separate clocks" else clk
        flip_flop(f"r{r}_e", enable_clock, n5, row["e"])
        flip_flop(f"r{r}_f0", clock, n4, row["f0"])
        flip_flop(f"r{r}_f1", clock, n1, row["f1"])
        flip_flop(f"r{r}_f2", clock, n2, row["f2"])
    ports = {"clk": {"direction": "input", "bits": [clk]}, "din": {"direction": "input", "bits": [din]},
             "clks": {"direction": "input", "bits": clocks},
             "out": {"direction": "output", "bits": [q[-1]["f2"]]}}
    for name, port in ports.items():
        netnames[name] = {"hide_name": 0, "bits": port["bits"]}
    top = {"attributes": {"top": 1}, "ports": ports, "cells": cells, "netnames": netnames}
    return {"creator": "bench_order_checks", "modules": {"top": top}}


def build_seconds(netlist_path, torder_path, repeat):
    best = None
    for _ in range(repeat):
        with warnings.catch_warnings():
            # The shuffled order lets flip-flops race; the warnings' texts are not what is timed.
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            kestrin.HardwareDesign(netlist_path, torder_path, {})
            seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10000, help="rows of 10 cells, one clock net each")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep", metavar="DIR", help="keep the generated files in DIR")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="kestrin-order-checks-")
    os.makedirs(folder, exist_ok=True)
    try:
        times = {}
        for way in WAYS:
            netlist = design(args.rows, way)
            names = list(netlist["modules"]["top"]["cells"])
            random.Random(1).shuffle(names)
            netlist_path = os.path.join(folder, way.replace(" ", "_") + ".json")
            torder_path = os.path.join(folder, way.replace(" ", "_") + ".torder")
            with open(netlist_path, "w") as f:
                json.dump(netlist, f)
            with open(torder_path, "w") as f:
                f.write("module top\n" + "".join(f"  cell {n}\n" for n in names))
            times[way] = build_seconds(netlist_path, torder_path, args.repeat)
        cells = 10 * args.rows
        print(f"{cells} cells, flip-flops spread over the list (kestrin {kestrin.__file__})")
        for way in WAYS:
            clock_nets = 1 if way == "one clock" else args.rows
            print(f"  {way:16} {clock_nets:6} clock nets: build {times[way]:7.3f} s, "
                  f"{times[way] / times['one clock']:5.2f}x the one-clock build")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
