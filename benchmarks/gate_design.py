"""Generates a large gate-level benchmark design as a Yosys-style JSON netlist and cell order.

The design is `blocks` copies of one block wired in a chain: a 16-bit counter (half-adder
carry chain), a 16-bit XNOR LFSR, a 16-bit ripple-carry adder of the two whose sum is
registered, and one XOR that folds the block's top sum bit into a chain that ends in the output
port `out`. About 180 cells per block. The cell order lists drivers before the cells they feed,
as Yosys's `torder -noautostop` does (flip-flops first, then the logic in topological order).
"""

import json


class Builder:
    def __init__(self):
        self.next_net = 2
        self.cells = {}
        self.order = []
        self.netnames = {}

    def net(self):
        n = self.next_net
        self.next_net += 1
        return n

    def cell(self, name, type_, **pins):
        conns = {pin: [bits] for pin, bits in pins.items()}
        self.cells[name] = {"type": type_, "connections": conns}
        return name

    def name(self, scope, name, bits):
        self.netnames[f"{scope}.{name}"] = {"bits": list(bits), "attributes": {"hdlname": f"{scope} {name}"}}


def generate(blocks, width=16):
    b = Builder()
    clk, en = b.net(), b.net()
    chain = 0  # constant 0 starts the output chain
    ffs, logic = [], []
    for k in range(blocks):
        scope = f"blk{k}"
        # Counter: q + en.
        q = [b.net() for _ in range(width)]
        carry = en
        for i in range(width):
            s, c = b.net(), b.net()
            logic.append(b.cell(f"{scope}.cnt_x{i}", "$_XOR_", A=q[i], B=carry, Y=s))
            logic.append(b.cell(f"{scope}.cnt_a{i}", "$_AND_", A=q[i], B=carry, Y=c))
            ffs.append(b.cell(f"{scope}.cnt_q{i}", "$_DFF_P_", C=clk, D=s, Q=q[i]))
            b.name(scope, f"cnt_s{i}", [s])
            b.name(scope, f"cnt_c{i}", [c])
            carry = c
        b.name(scope, "cnt", q)
        # LFSR with XNOR feedback from taps 15, 13, 12, 10.
        lf = [b.net() for _ in range(width)]
        t1, t2, fb = b.net(), b.net(), b.net()
        logic.append(b.cell(f"{scope}.lfsr_t1", "$_XNOR_", A=lf[15], B=lf[13], Y=t1))
        logic.append(b.cell(f"{scope}.lfsr_t2", "$_XNOR_", A=t1, B=lf[12], Y=t2))
        logic.append(b.cell(f"{scope}.lfsr_fb", "$_XNOR_", A=t2, B=lf[10], Y=fb))
        for i in range(width):
            ffs.append(b.cell(f"{scope}.lfsr_q{i}", "$_DFF_P_", C=clk, D=fb if i == 0 else lf[i - 1], Q=lf[i]))
        b.name(scope, "lfsr", lf)
        b.name(scope, "lfsr_fb", [t1, t2, fb])
        # Ripple-carry adder of counter and LFSR, registered.
        r = [b.net() for _ in range(width)]
        carry = 0
        for i in range(width):
            x, s, g, p, c = (b.net() for _ in range(5))
            logic.append(b.cell(f"{scope}.add_x{i}", "$_XOR_", A=q[i], B=lf[i], Y=x))
            logic.append(b.cell(f"{scope}.add_s{i}", "$_XOR_", A=x, B=carry, Y=s))
            logic.append(b.cell(f"{scope}.add_g{i}", "$_AND_", A=q[i], B=lf[i], Y=g))
            logic.append(b.cell(f"{scope}.add_p{i}", "$_AND_", A=x, B=carry, Y=p))
            logic.append(b.cell(f"{scope}.add_c{i}", "$_OR_", A=g, B=p, Y=c))
            ffs.append(b.cell(f"{scope}.sum_q{i}", "$_DFF_P_", C=clk, D=s, Q=r[i]))
            b.name(scope, f"add{i}", [x, s, g, p, c])
            carry = c
        b.name(scope, "sum", r)
        link = b.net()
        logic.append(b.cell(f"{scope}.chain", "$_XOR_", A=chain, B=r[width - 1], Y=link))
        b.name(scope, "chain", [link])
        chain = link
    # The flip-flops of one LFSR must stand in shift order (driver first), as -noautostop lists them.
    order = ffs + logic
    top = {
        "attributes": {"top": 1},
        "ports": {
            "clk": {"direction": "input", "bits": [clk]},
            "en": {"direction": "input", "bits": [en]},
            "out": {"direction": "output", "bits": [chain]},
        },
        "cells": b.cells,
        "netnames": {"clk": {"bits": [clk]}, "en": {"bits": [en]}, "out": {"bits": [chain]}, **b.netnames},
    }
    netlist = {"creator": "kestrin benchmark generator", "modules": {"bench": top}}
    torder = "module bench\n" + "".join(f"  cell {name}\n" for name in order)
    return netlist, torder, len(b.cells)


def write(folder, blocks):
    import os

    netlist, torder, cells = generate(blocks)
    netlist_path = os.path.join(folder, "bench.json")
    torder_path = os.path.join(folder, "bench.torder")
    with open(netlist_path, "w") as f:
        json.dump(netlist, f)
    with open(torder_path, "w") as f:
        f.write(torder)
    return netlist_path, torder_path, cells
