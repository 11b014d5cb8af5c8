"""Port access benchmark: the cost of a port write (`design.ports.a = value`) and of a port read
(`design.ports.y`) for one-element ports of every supported dtype, each set against a bare
`numpy.copyto` of the same value into the same array.

The design has, per dtype, one input port and one output port on the same nets, so that a read
converts real bits. Every measurement alternates two values, so that each write changes the nets.
All timings run in one process and are interleaved (every dtype and operation once per round),
so that a slow phase of the machine spreads over all of them; the table shows medians.

    python3 benchmarks/bench_ports.py [--rounds 41] [--loops 20000]
"""

import argparse
import json
import os
import statistics
import tempfile
import timeit

import numpy

import kestrin

# dtype text, port width in bits, the two values written in turn
ROWS = [
    ("|b1", 1, True, False),
    ("|u1", 8, 0x5A, 0xA5),
    ("<u2", 16, 0x5A5A, 0xA5A5),
    ("<u4", 32, 0x5A5A5A5A, 0xA5A5A5A5),
    ("<u8", 64, 0x5A5A5A5A5A5A5A5A, 0xA5A5A5A5A5A5A5A5),
    ("|i1", 8, 0x5A, -0x5B),
    ("<i2", 16, 0x5A5A, -0x5A5B),
    ("<i4", 32, 0x5A5A5A5A, -0x5A5A5A5B),
    ("<i8", 64, 0x5A5A5A5A5A5A5A5A, -0x5A5A5A5A5A5A5A5B),
    ("|V1", 8, numpy.void(b"\x5a"), numpy.void(b"\xa5")),
    ("<f2", 16, 1.5, -2.25),
    ("<f4", 32, 1.5, -2.25),
]


def port_suffix(text):
    return text[1:]


def build_design(folder):
    """One input a_<t> and one output y_<t> on the same nets for every dtype row <t>."""
    ports, netnames, config = {}, {}, {}
    next_net = 2
    for text, width, _, _ in ROWS:
        bits = list(range(next_net, next_net + width))
        next_net += width
        for prefix, direction in (("a_", "input"), ("y_", "output")):
            name = prefix + port_suffix(text)
            ports[name] = {"direction": direction, "bits": bits}
            netnames[name] = {"bits": bits}
            config[name] = kestrin.PortConfig(dtype=numpy.dtype(text))
    top = {"attributes": {"top": 1}, "ports": ports, "cells": {}, "netnames": netnames}
    netlist = os.path.join(folder, "ports.json")
    with open(netlist, "w") as f:
        json.dump({"creator": "bench_ports", "modules": {"top": top}}, f)
    torder = os.path.join(folder, "ports.txt")
    with open(torder, "w") as f:
        f.write("module top\n")
    return kestrin.HardwareDesign(netlist, torder, config)


def timers(design):
    """Per dtype text, the three timers (write, read, copyto); each statement does two operations."""
    result = {}
    for text, _, first, second in ROWS:
        suffix = port_suffix(text)
        scope = {
            "d": design,
            "numpy": numpy,
            "arr": design.ports.__dict__["a_" + suffix],
            "v0": first,
            "v1": second,
        }
        a, y = "a_" + suffix, "y_" + suffix
        result[text] = {
            "write": timeit.Timer(f"d.ports.{a} = v0; d.ports.{a} = v1", timer=timeit.time.perf_counter_ns,
                                  globals=scope),
            # The output shows the input's nets, so that the read converts the bits just written.
            "read": timeit.Timer(f"d.ports.{y}; d.ports.{y}", timer=timeit.time.perf_counter_ns,
                                 globals=scope),
            "copyto": timeit.Timer("numpy.copyto(arr, v0); numpy.copyto(arr, v1)",
                                   timer=timeit.time.perf_counter_ns, globals=scope),
        }
    return result


def check_values(design):
    """The benchmark measures working ports: each write reaches the output."""
    for text, _, first, second in ROWS:
        suffix = port_suffix(text)
        for value in (first, second):
            setattr(design.ports, "a_" + suffix, value)
            written = design.ports.__dict__["a_" + suffix]
            read = getattr(design.ports, "y_" + suffix)
            assert read.tobytes() == written.tobytes(), (text, read, written)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--loops", type=int, default=20000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        design = build_design(folder)
    check_values(design)
    all_timers = timers(design)
    samples = {text: {op: [] for op in ("write", "read", "copyto")} for text in all_timers}
    for timer_set in all_timers.values():  # warm-up
        for timer in timer_set.values():
            timer.timeit(args.loops // 10)
    for _ in range(args.rounds):
        for text, timer_set in all_timers.items():
            for op, timer in timer_set.items():
                samples[text][op].append(timer.timeit(args.loops) / (2 * args.loops))

    print(f"median of {args.rounds} rounds of {args.loops} x 2 operations, ns per operation")
    print(f"{'dtype':6} {'write':>8} {'read':>8} {'copyto':>8} {'write/copyto':>13} {'read/copyto':>12}")
    worst_write = worst_read = 0.0
    for text, by_op in samples.items():
        write, read, copyto = (statistics.median(by_op[op]) for op in ("write", "read", "copyto"))
        worst_write = max(worst_write, write / copyto)
        worst_read = max(worst_read, read / copyto)
        print(f"{text:6} {write:8.1f} {read:8.1f} {copyto:8.1f} {write / copyto:13.2f} {read / copyto:12.2f}")
    print(f"worst ratios: write/copyto {worst_write:.2f}, read/copyto {worst_read:.2f}")


if __name__ == "__main__":
    main()
