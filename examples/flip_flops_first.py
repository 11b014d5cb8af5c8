#!/usr/bin/env python3
"""Writes a cell order in which kestrin evaluates every flip-flop before any combinational cell.

    python3 examples/flip_flops_first.py design.json design.torder race_free.torder

Reads a Yosys JSON netlist and the cell order that `torder -noautostop` wrote for it, and writes
a cell order for the top module: the combinational cells in the order torder gave them (cells
that it does not name after the others, in netlist order), then the flip-flops, a flip-flop that
feeds another directly (its output on the other's d, enable or synchronous reset) before the
one it feeds. kestrin evaluates the cells in the reverse of this list, so in the pass where a
clock rises every flip-flop samples before any combinational cell runs, and a flip-flop that
reads another's output directly samples before that one writes it.

Only flip-flops that feed each other in a ring with no logic between them cannot be ordered so:
the flip-flop of such a ring that torder lists first then samples its neighbour's new value.
The script names every such ring, and kestrin warns of it when it builds the design.

Knows kestrin's flip-flop types: $_DFF_P_, $_SDFF_PP0_, $dff, $adffe, $aldff and the ASAP7
DFFHQN cells. Uses only the Python standard library.
"""

import argparse
import heapq
import json
import re
import sys

# Flip-flop type -> (output pin, the input pins sampled at the clock edge).
FLIP_FLOPS = {
    "$_DFF_P_": ("Q", ("D",)),
    "$_SDFF_PP0_": ("Q", ("R", "D")),
    "$dff": ("Q", ("D",)),
    "$adffe": ("Q", ("D", "EN")),
    "$aldff": ("Q", ("D",)),
}
ASAP7_FLIP_FLOP = re.compile(r"DFFHQNx\d+_ASAP7_75t_R")


def flip_flop_pins(type_):
    if ASAP7_FLIP_FLOP.fullmatch(type_):
        return "QN", ("D",)
    return FLIP_FLOPS.get(type_)


def top_module(netlist, name=None):
    """The module named `name`, else the one marked top, else the only one."""
    modules = netlist["modules"]
    if name is not None:
        return name, modules[name]
    for candidate, module in modules.items():
        top = module.get("attributes", {}).get("top", 0)
        if (int(top, 2) if isinstance(top, str) else top) != 0:
            return candidate, module
    if len(modules) == 1:
        return next(iter(modules.items()))
    sys.exit("no module is marked top; name one with --top")


def torder_cells(text, top):
    """The top module's cell names as kestrin reads them from a torder file."""
    modules = {}
    current = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("module ") and len(line) > 7:
            rest = line[7:]
            current = rest.split("$", 1)[1] if "$" in rest else rest
            modules[current] = []
        elif current is not None and line.startswith("cell ") and len(line) > 5:
            modules[current].append(line[5:])
    return modules.get(top, [])


def flip_flops_first(netlist, torder_text, top=None):
    """The text of the new cell order and the rings it had to cut (lists of cell names)."""
    top, module = top_module(netlist, top)
    cells = {name: c for name, c in module["cells"].items() if c["type"] != "$scopeinfo"}
    position = {}
    for name in torder_cells(torder_text, top):
        if name in cells:
            position.setdefault(name, len(position))
    for name in cells:
        position.setdefault(name, len(position))
    ordered = sorted(cells, key=position.__getitem__)
    flops = [name for name in ordered if flip_flop_pins(cells[name]["type"])]
    logic = [name for name in ordered if not flip_flop_pins(cells[name]["type"])]

    # Direct connections: the flip-flop whose output bit a flip-flop samples.
    driver_of = {}
    for name in flops:
        output, _ = flip_flop_pins(cells[name]["type"])
        for bit in cells[name]["connections"].get(output, []):
            if isinstance(bit, int):
                driver_of[bit] = name
    feeds = {name: set() for name in flops}
    fed_by = {}
    for name in flops:
        _, sampled = flip_flop_pins(cells[name]["type"])
        fed_by[name] = {driver_of[bit] for pin in sampled for bit in cells[name]["connections"].get(pin, [])
                        if isinstance(bit, int) and bit in driver_of}
        fed_by[name].discard(name)  # a flip-flop that holds its own value races with nothing
        for driver in fed_by[name]:
            feeds[driver].add(name)

    # Drivers before the flip-flops they feed, otherwise in torder's order. When every flip-flop
    # left waits for another, some of them form a ring: it is cut before its member that comes
    # first in that order, which then follows its driver in the evaluation.
    waiting = {name: len(fed_by[name]) for name in flops}
    ready = [(position[name], name) for name in flops if waiting[name] == 0]
    heapq.heapify(ready)
    done = set()
    result = []
    rings = []
    while len(result) < len(flops):
        if not ready:
            ring = ring_of_waiting(next(n for n in flops if n not in done), fed_by, done, position)
            rings.append(ring)
            heapq.heappush(ready, (position[ring[0]], ring[0]))
        _, name = heapq.heappop(ready)
        done.add(name)
        result.append(name)
        for reader in feeds[name]:
            if reader not in done:
                waiting[reader] -= 1
                if waiting[reader] == 0:
                    heapq.heappush(ready, (position[reader], reader))

    lines = [f"module {top}"] + [f"  cell {name}" for name in logic + result]
    return "\n".join(lines) + "\n", rings


def ring_of_waiting(start, fed_by, done, position):
    """A ring among the flip-flops not yet placed, found by following drivers back from `start`
    (each of which waits for one), in the direction of the signal, from its member that comes
    first in `position`."""
    path = [start]
    seen = {start: 0}
    while True:
        driver = min((d for d in fed_by[path[-1]] if d not in done), key=position.__getitem__)
        if driver in seen:
            ring = path[seen[driver]:][::-1]
            first = min(range(len(ring)), key=lambda i: position[ring[i]])
            return ring[first:] + ring[:first]
        seen[driver] = len(path)
        path.append(driver)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("netlist", help="the Yosys JSON netlist")
    parser.add_argument("torder", help="the output of Yosys's torder -noautostop for it")
    parser.add_argument("output", help="the cell order to write")
    parser.add_argument("--top", help="the top module (default: the one marked top)")
    args = parser.parse_args(argv)
    with open(args.netlist) as f:
        netlist = json.load(f)
    with open(args.torder) as f:
        text, rings = flip_flops_first(netlist, f.read(), args.top)
    with open(args.output, "w") as f:
        f.write(text)
    for ring in rings:
        print(f"a ring of flip-flops without logic between them: {' -> '.join(ring + ring[:1])}; "
              f"{ring[0]} takes the new value of {ring[-1]}", file=sys.stderr)


if __name__ == "__main__":
    main()
