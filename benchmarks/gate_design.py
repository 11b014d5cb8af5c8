"""Generates a large gate-level benchmark design as a Yosys JSON netlist and cell order.

The design is `blocks` copies of one block wired in a chain: a 16-bit counter (half-adder
carry chain), a 16-bit XNOR LFSR, a 16-bit ripple-carry adder of the two whose sum is
registered, and one XOR that folds the block's top sum bit into a chain that ends in the output
port `out`. 164 cells per block. The cell order lists drivers before the cells they feed,
as Yosys's `torder -noautostop` does (flip-flops first, then the logic in topological order).
With asap7=True the same logic is mapped to ASAP7 cells (a flip-flop becomes DFFHQN followed by an
inverter).

The file reads as `write_json` writes a design that `synth -flatten` and `abc` mapped, each
block being an instance u_blk<k> of a module in blk.v:

- cells under the names those passes give: flip-flops `$auto$ff.cc:266:slice$<n>`, mapped logic
  `$abc$<run>$auto$blifparse.cc:396:parse_blif$<n>` (hide_name 1), and the one instantiated gate
  of each block `u_blk<k>.chain_xor` (hide_name 0, with "hdlname" and "keep"); every cell with
  the "src" of the Verilog it came from (`blk.v:14.16-14.24`);
- netnames for the block's wires `u_blk<k>.cnt` (hide_name 0, "hdlname" and "src", "keep" on
  the registered sum), the flattened operator results `$flatten\\u_blk<k>.$add$blk.v:14$3_Y`
  (hide_name 1, "src") and the nets that abc made `$abc$<run>$new_n<n>_` (hide_name 1, no
  attributes);
- integer attributes as Yosys writes them, 32-digit binary texts; a module "src" and "hdlname".
"""

import itertools
import json

OUTPUT_PINS = {"Y", "Q", "QN"}
ABC_RUN = 4812
KEEP = format(1, "032b")

# Where each part of blk.v stands: (line, first column, last column).
SRC = {
    "cnt_add": (14, 16, 24), "cnt_ff": (12, 5, 16), "lfsr_fb": (18, 17, 52), "lfsr_ff": (16, 5, 34),
    "sum_add": (22, 18, 26), "sum_ff": (20, 5, 18), "chain": (26, 7, 48),
    "cnt": (5, 16, 19), "lfsr": (6, 16, 20), "feedback": (7, 10, 18), "sum_d": (8, 10, 15), "sum": (9, 16, 19),
    "chain_out": (10, 10, 19), "cnt_next": (14, 16, 24), "sum_x": (22, 18, 22),
}


def src(part):
    line, first, last = SRC[part]
    return f"blk.v:{line}.{first}-{line}.{last}"


def directions(connections):
    return {pin: "output" if pin in OUTPUT_PINS else "input" for pin in connections}


class Builder:
    ASAP7 = {"$_XOR_": "XOR2xp5_ASAP7_75t_R", "$_XNOR_": "XNOR2xp5_ASAP7_75t_R",
             "$_AND_": "AND2x2_ASAP7_75t_R", "$_OR_": "OR2x2_ASAP7_75t_R"}

    def __init__(self, asap7):
        self.asap7 = asap7
        self.next_net = 2
        self.ids = itertools.count(2980)  # the $<n> suffixes of Yosys's generated names
        self.cells = {}
        self.netnames = {}
        self.inverter_of = {}  # ASAP7: a flip-flop's name to the name of the inverter on its QN

    def net(self):
        n = self.next_net
        self.next_net += 1
        return n

    def add(self, name, type_, pins, attributes, hide_name=1):
        conns = {pin: [bits] for pin, bits in pins.items()}
        self.cells[name] = {"hide_name": hide_name, "type": type_, "parameters": {}, "attributes": attributes,
                            "port_directions": directions(conns), "connections": conns}
        return name

    def gate(self, type_, part, **pins):
        name = f"$abc${ABC_RUN}$auto$blifparse.cc:396:parse_blif${next(self.ids)}"
        return self.add(name, self.ASAP7[type_] if self.asap7 else type_, pins, {"src": src(part)})

    def flip_flop(self, part, C, D, Q):
        name = f"$auto$ff.cc:266:slice${next(self.ids)}"
        if not self.asap7:
            return self.add(name, "$_DFF_P_", {"C": C, "D": D, "Q": Q}, {"src": src(part)})
        # A flip-flop becomes DFFHQN and an inverter on QN, named as abc names its cells.
        qn = self.net()
        self.add(name, "DFFHQNx1_ASAP7_75t_R", {"CLK": C, "D": D, "QN": qn}, {"src": src(part)})
        inverter = f"$abc${ABC_RUN}$auto$blifparse.cc:396:parse_blif${next(self.ids)}"
        self.add(inverter, "INVx1_ASAP7_75t_R", {"A": qn, "Y": Q}, {})
        self.inverter_of[name] = inverter
        self.abc_net(qn)
        return name

    def wire(self, scope, name, bits, part, keep=False):
        attributes = {"hdlname": f"{scope} {name}", "src": src(part)}
        if keep:
            attributes["keep"] = KEEP
        self.netnames[f"{scope}.{name}"] = {"hide_name": 0, "bits": list(bits), "attributes": attributes}

    def operator_result(self, scope, operator, part, bits):
        line = SRC[part][0]
        name = f"$flatten\\{scope}.${operator}$blk.v:{line}${next(self.ids)}_Y"
        self.netnames[name] = {"hide_name": 1, "bits": list(bits), "attributes": {"src": src(part)}}

    def abc_net(self, bit):
        self.netnames[f"$abc${ABC_RUN}$new_n{next(self.ids)}_"] = {"hide_name": 1, "bits": [bit], "attributes": {}}


def generate(blocks, width=16, asap7=False):
    b = Builder(asap7)
    clk, en = b.net(), b.net()
    chain = 0  # constant 0 starts the output chain
    ffs, logic = [], []
    for k in range(blocks):
        scope = f"u_blk{k}"
        # Counter: q + en.
        q = [b.net() for _ in range(width)]
        sums = []
        carry = en
        for i in range(width):
            s, c = b.net(), b.net()
            logic.append(b.gate("$_XOR_", "cnt_add", A=q[i], B=carry, Y=s))
            logic.append(b.gate("$_AND_", "cnt_add", A=q[i], B=carry, Y=c))
            ffs.append(b.flip_flop("cnt_ff", C=clk, D=s, Q=q[i]))
            sums.append(s)
            b.abc_net(c)
            carry = c
        b.operator_result(scope, "add", "cnt_next", sums)
        b.wire(scope, "cnt", q, "cnt")
        # LFSR with XNOR feedback from taps 15, 13, 12, 10.
        lf = [b.net() for _ in range(width)]
        t1, t2, fb = b.net(), b.net(), b.net()
        logic.append(b.gate("$_XNOR_", "lfsr_fb", A=lf[15], B=lf[13], Y=t1))
        logic.append(b.gate("$_XNOR_", "lfsr_fb", A=t1, B=lf[12], Y=t2))
        logic.append(b.gate("$_XNOR_", "lfsr_fb", A=t2, B=lf[10], Y=fb))
        for i in range(width):
            ffs.append(b.flip_flop("lfsr_ff", C=clk, D=fb if i == 0 else lf[i - 1], Q=lf[i]))
        b.wire(scope, "lfsr", lf, "lfsr")
        b.abc_net(t1)
        b.abc_net(t2)
        b.wire(scope, "feedback", [fb], "feedback")
        # Ripple-carry adder of counter and LFSR, registered.
        r = [b.net() for _ in range(width)]
        xs, ss = [], []
        carry = 0
        for i in range(width):
            x, s, g, p, c = (b.net() for _ in range(5))
            logic.append(b.gate("$_XOR_", "sum_add", A=q[i], B=lf[i], Y=x))
            logic.append(b.gate("$_XOR_", "sum_add", A=x, B=carry, Y=s))
            logic.append(b.gate("$_AND_", "sum_add", A=q[i], B=lf[i], Y=g))
            logic.append(b.gate("$_AND_", "sum_add", A=x, B=carry, Y=p))
            logic.append(b.gate("$_OR_", "sum_add", A=g, B=p, Y=c))
            ffs.append(b.flip_flop("sum_ff", C=clk, D=s, Q=r[i]))
            xs.append(x)
            ss.append(s)
            for n in (g, p, c):
                b.abc_net(n)
            carry = c
        b.operator_result(scope, "xor", "sum_x", xs)
        b.wire(scope, "sum_d", ss, "sum_d")
        b.wire(scope, "sum", r, "sum", keep=True)
        link = b.net()
        chain_attributes = {"hdlname": f"{scope} chain_xor", "keep": KEEP, "src": src("chain")}
        chain_type = b.ASAP7["$_XOR_"] if asap7 else "$_XOR_"
        logic.append(b.add(f"{scope}.chain_xor", chain_type, {"A": chain, "B": r[width - 1], "Y": link},
                           chain_attributes, hide_name=0))
        b.wire(scope, "chain_out", [link], "chain_out")
        chain = link
    # The flip-flops of one LFSR must stand in shift order (driver first), as -noautostop lists them.
    order = ffs + logic
    if asap7:
        # Each flip-flop's inverter stands right after it: driver first.
        order = [n for name in ffs for n in (name, b.inverter_of[name])] + logic

    def port_net(bits, column):
        return {"hide_name": 0, "bits": bits, "attributes": {"src": f"bench.v:2.{column}-2.{column + 3}"}}

    top = {
        "attributes": {"hdlname": "bench", "top": KEEP, "src": "bench.v:1.1-40.10"},
        "ports": {
            "clk": {"direction": "input", "bits": [clk]},
            "en": {"direction": "input", "bits": [en]},
            "out": {"direction": "output", "bits": [chain]},
        },
        "cells": b.cells,
        "netnames": {"clk": port_net([clk], 14), "en": port_net([en], 25), "out": port_net([chain], 37),
                     **b.netnames},
    }
    netlist = {"creator": "Yosys 0.38 (git sha1 543faed9c8c, clang++ 17.0.6 -fPIC -Os)", "modules": {"bench": top}}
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
