"""Time of examples/flip_flops_first.py on many rings of flip-flops that hang off one chain.

Each of `--rings` rows holds two flip-flops that sample each other directly (a ring, which the
script cuts and names) and a flip-flop of a chain that samples the previous one of the chain
and the row's ring. The cell order lists the chain from its end, so that every search for the
next ring to cut starts at the far end of the chain of flip-flops that wait for the rings. The
script keeps its search from one ring to the next, and its time grows with the number of rings,
not with its square. Prints the time of the order (the best of `--repeat`) for `--rings` rows
and for four times as many, and their ratio (4 where the time grows linearly).

    python3 benchmarks/bench_order_rings.py [--rings 1000] [--repeat 3]
"""

import argparse
import importlib.util
import os
import sys
import time

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "flip_flops_first.py")


def load_script():
    spec = importlib.util.spec_from_file_location("flip_flops_first", SCRIPT)
    script = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(script)
    return script


def design(rings):
    """The netlist (as a dict) and the text of its cell order as torder would list it."""
    clk, din = 2, 3
    nets = iter(range(4, 1 << 31))
    cells = {}
    previous = din
    for r in range(rings):
        a, b, c = next(nets), next(nets), next(nets)
        cells[f"a{r}"] = {"type": "$_DFF_P_", "connections": {"C": [clk], "D": [b], "Q": [a]}}
        cells[f"b{r}"] = {"type": "$_DFF_P_", "connections": {"C": [clk], "D": [a], "Q": [b]}}
        cells[f"c{r}"] = {"type": "$_SDFF_PP0_", "connections": {"C": [clk], "D": [previous], "R": [a], "Q": [c]}}
        previous = c
    ports = {"clk": {"direction": "input", "bits": [clk]}, "din": {"direction": "input", "bits": [din]},
             "out": {"direction": "output", "bits": [previous]}}
    netlist = {"modules": {"top": {"attributes": {"top": 1}, "ports": ports, "cells": cells}}}
    listed = [f"c{r}" for r in reversed(range(rings))] + [f"{x}{r}" for r in range(rings) for x in "ab"]
    return netlist, "module top\n" + "".join(f"  cell {name}\n" for name in listed)


def order_seconds(script, rings, repeat):
    netlist, torder = design(rings)
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        _, cut = script.flip_flops_first(netlist, torder)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    assert len(cut) == rings
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rings", type=int, default=1000, help="rows of one ring and one chain flip-flop")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    script = load_script()
    few = order_seconds(script, args.rings, args.repeat)
    many = order_seconds(script, 4 * args.rings, args.repeat)
    print(f"{args.rings} rings: {few:.3f} s; {4 * args.rings} rings: {many:.3f} s; ratio {many / few:.2f} (4 is linear)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
