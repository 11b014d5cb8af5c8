"""Generates a large gate-level benchmark design as a Yosys-style JSON netlist and cell order.

The design is `blocks` copies of one block wired in a chain: a 16-bit counter (half-adder
carry chain), a 16-bit XNOR LFSR, a 16-bit ripple-carry adder of the two whose sum is
registered, and one XOR that folds the block's top sum bit into a chain that ends in the output
port `out`. About 180 cells per block. The cell order lists drivers before the cells they feed,
as Yosys's `torder -noautostop` does (flip-flops first, then the logic in topological order).
With asap7=True the same logic is mapped to ASAP7 cells (a flip-flop becomes DFFHQN followed by an
inverter).
"""

import json


OUTPUT_PINS = {"Y", "Q", "QN"}


def directions(connections):
    return {pin: "output" if pin in OUTPUT_PINS else "input" for pin in connections}


class Builder:
    def __init__(self):
        self.next_net = 2
        self.cells = {}
        self.order = []
        self.netnames = {}
        self.names_by_scope_free = []  # nets made by the ASAP7 mapping, named together at the end

    def net(self):
        n = self.next_net
        self.next_net += 1
        return n

    def cell(self, name, type_, **pins):
        if self.asap7:
            return self.asap7_cell(name, type_, pins)
        conns = {pin: [bits] for pin, bits in pins.items()}
        self.cells[name] = {"type": type_, "port_directions": directions(conns), "connections": conns}
        return name

    # The same logic mapped to ASAP7 cells; a flip-flop becomes DFFHQN and an inverter on QN.
    ASAP7 = {"$_XOR_": "XOR2xp5_ASAP7_75t_R", "$_XNOR_": "XNOR2xp5_ASAP7_75t_R",
             "$_AND_": "AND2x2_ASAP7_75t_R", "$_OR_": "OR2x2_ASAP7_75t_R"}
    asap7 = False

    def asap7_cell(self, name, type_, pins):
        if type_ == "$_DFF_P_":
            qn = self.net()
            ff = {"CLK": [pins["C"]], "D": [pins["D"]], "QN": [qn]}
            inv = {"A": [qn], "Y": [pins["Q"]]}
            self.cells[name] = {"type": "DFFHQNx1_ASAP7_75t_R", "port_directions": directions(ff), "connections": ff}
            self.cells[name + "_inv"] = {"type": "INVx1_ASAP7_75t_R", "port_directions": directions(inv),
                                         "connections": inv}
            self.names_by_scope_free.append(qn)
            return name
        conns = {pin: [bits] for pin, bits in pins.items()}
        self.cells[name] = {"type": self.ASAP7[type_], "port_directions": directions(conns), "connections": conns}
        return name

    def name(self, scope, name, bits):
        self.netnames[f"{scope}.{name}"] = {"bits": list(bits), "attributes": {"hdlname": f"{scope} {name}"}}


def generate(blocks, width=16, asap7=False):
    b = Builder()
    b.asap7 = asap7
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
    if asap7:
        # Each flip-flop's inverter stands right after it: driver first.
        order = [n for name in ffs for n in (name, name + "_inv")] + logic
        b.netnames["mapped_qn"] = {"bits": b.names_by_scope_free}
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


def write(folder, blocks, asap7=False):
    import os

    netlist, torder, cells = generate(blocks, asap7=asap7)
    netlist_path = os.path.join(folder, "bench.json")
    torder_path = os.path.join(folder, "bench.torder")
    with open(netlist_path, "w") as f:
        json.dump(netlist, f)
    with open(torder_path, "w") as f:
        f.write(torder)
    return netlist_path, torder_path, cells
