"""The simulator against the reference model (tests/reference_model.py) on random designs.

The simulator evaluates, in each pass, only the cells whose nets changed; the model evaluates
every cell in every pass. Both must agree on every net value, every rising and falling count,
every flip-flop state (seen through the values it drives later) and every failure, after every
call. Each case builds a random netlist: gate-level, ASAP7 and word-level cells of many kinds,
with every net in some port or named net, nets shared between cells and named nets, feedback
through flip-flops, nets with several drivers, constant nets, cells listed against their
signal flow (so that a settle needs several passes) and, in some cases, a cell wired to a net
beyond the store, which fails only when it reads or writes that net. It then runs a random
sequence of port writes, eval, eval_clocked, eval_reset_clocked, stick_signal, unstick_signal
and reset, and compares every port and the per-net toggle counts after each of them. The model
also watches the clocked cycles for flip-flops that sample a value written in the same pass;
every one it sees must be counted by the simulator's construction warning.

A combinational loop or two disagreeing drivers may never settle; both then end the settle at
the same pass limit with the same error, which names the nets still changing, and go on from
the state that its last pass left.

The seed is fixed; KESTRIN_RANDOM_CASES sets the number of cases (default 60). A failure
writes the case (netlist, torder list, settings and steps) as JSON next to the test's netlist
and names the file, so that it can be replayed with `replay(path, folder)`.
"""

import contextlib
import json
import os
import random
import re
import signal
import time
import warnings

import numpy
import pytest

import reference_model as rm
from conftest import Files, cell, module, torder_text
from kestrin import PortConfig

SEED = 0x5EED_8A11
CASES = int(os.environ.get("KESTRIN_RANDOM_CASES", "60"))
STEPS = 40

GATE_COMBINATIONAL = tuple(rm.GATE_FUNCTIONS)
ASAP7_COMBINATIONAL = tuple(name for name, stem in rm.ASAP7_TYPES.items() if stem != rm.ASAP7_FLIP_FLOP)
ASAP7_DFF = "DFFHQNx1" + rm.ASAP7_SUFFIX
WORD_BINARY = ("$add", "$sub", "$mul", "$div", "$mod", "$and", "$or", "$xor",
               "$eq", "$ne", "$lt", "$le", "$gt", "$ge")
WORD_LOGIC = ("$logic_and", "$logic_or", "$logic_not", "$reduce_and", "$reduce_or", "$reduce_bool")
WORD_OTHER = ("$neg", "$not", "$pos", "$shl", "$shr", "$mux", "$bmux", "$pmux")
FLIP_FLOPS = ("$_DFF_P_", "$_SDFF_PP0_", ASAP7_DFF, "$dff", "$adffe", "$aldff")

# Cells that compute what a gate-level kind computes from the same pins, as (type, parameters).
EQUIVALENTS = {
    "$_BUF_": [("BUFx2" + rm.ASAP7_SUFFIX, None), ("$pos", {"A_SIGNED": 0})],
    "$_NOT_": [("INVx1" + rm.ASAP7_SUFFIX, None), ("$not", {"A_SIGNED": 1}), ("$logic_not", None)],
    "$_AND_": [("AND2x2" + rm.ASAP7_SUFFIX, None), ("$and", None), ("$logic_and", None)],
    "$_OR_": [("OR2x2" + rm.ASAP7_SUFFIX, None), ("$or", None), ("$logic_or", None)],
    "$_XOR_": [("XOR2x1" + rm.ASAP7_SUFFIX, None), ("$xor", None), ("$ne", None)],
    "$_XNOR_": [("XNOR2x1" + rm.ASAP7_SUFFIX, None), ("$eq", None)],
    "$_NAND_": [("NAND2xp33" + rm.ASAP7_SUFFIX, None)],
    "$_NOR_": [("NOR2x1" + rm.ASAP7_SUFFIX, None)],
    "$_MUX_": [("$mux", None), ("$pmux", None)],
}

# Output pins per type (every other pin is an input).
OUTPUT_PINS = ("Y", "Q", "QN", "SN", "CON", "H", "L")


def as_bits(nets):
    """Net ids as netlist bits: the constant nets as "0" and "1", others as numbers."""
    return [str(n) if n in (0, 1) else n for n in nets]


class Generator:
    """Builds one random top module. Nets are allocated from 2 upwards; every allocated net ends
    up in a port or a named net, so the store covers them all."""

    def __init__(self, rng):
        self.rng = rng
        self.next_net = 2
        self.ports = {}  # name -> (direction, nets)
        self.netnames = {}  # name -> record
        self.cells = {}  # name -> record, in creation order
        self.pool = []  # nets that a cell may read
        self.driven = []  # nets written by some combinational cell
        self.inputs = []  # (name, "bool" or "uint") of input ports written by the steps
        self.input_nets = []  # the nets of those ports
        self.shared_outputs = rng.choice((0, 0, 0, 1))  # outputs that may land on a driven net
        self.word_share = 0.45  # the share of word-level cells among the combinational ones

    # -- nets --

    def fresh(self, n):
        nets = list(range(self.next_net, self.next_net + n))
        self.next_net += n
        return nets

    def pick(self):
        r = self.rng.random()
        if r < 0.04:
            return self.rng.choice((0, 1))
        return self.rng.choice(self.pool)

    def picks(self, n):
        return [self.pick() for _ in range(n)]

    def width(self, small=False):
        r = self.rng.random()
        if r < 0.04:
            return 0
        if small or r < 0.55:
            return self.rng.randint(1, 4)
        if r < 0.93:
            return self.rng.randint(5, 9)
        if r < 0.98:
            return self.rng.randint(62, 70)
        return self.rng.randint(120, 132)

    def output(self, n):
        """Fresh output nets; now and then one of them is replaced by a net that another cell
        already drives (so that net has two drivers)."""
        nets = self.fresh(n)
        if nets and self.driven and self.shared_outputs and self.rng.random() < 0.05:
            self.shared_outputs -= 1
            nets[self.rng.randrange(len(nets))] = self.rng.choice(self.driven)
        return nets

    # -- cells --

    def add(self, type_, connections, parameters=None):
        name = f"c{len(self.cells)}"
        self.cells[name] = cell(type_, {pin: as_bits(nets) for pin, nets in connections.items()}, parameters)
        for pin, nets in connections.items():
            if pin in OUTPUT_PINS and nets and min(nets) >= 0:  # not the faulty cells' placeholders
                self.ports[f"{name}_{pin}"] = ("output", nets)
        return name

    def signed_parameters(self, *names):
        params = {}
        for n in names:
            r = self.rng.random()
            if r < 0.35:
                params[n] = 1
            elif r < 0.45:
                params[n] = "1"
            elif r < 0.75:
                params[n] = 0
        return params

    def combinational(self):
        """One combinational cell reading the pool; its outputs join the pool."""
        rng = self.rng
        family = rng.random() * (0.55 / (1 - self.word_share))
        outputs = []
        if family < 0.3:
            type_ = rng.choice(GATE_COMBINATIONAL)
            pins = {p: [self.pick()] for p in rm.GATE_FUNCTIONS[type_][0]}
            r = rng.random()
            if r < 0.03:
                pass  # no Y: the gate drives net 0
            elif r < 0.05:
                pins["Y"] = [rng.choice((0, 1))]
            else:
                pins["Y"] = outputs = self.output(1)
            if rng.random() < 0.05:
                pins["A"] = pins["A"] + self.picks(2)  # only the first bit counts
            self.add(type_, pins)
            if outputs and type_ in EQUIVALENTS and len(pins["A"]) == 1 and rng.random() < 0.1:
                # A second driver of the same net that computes the same function: the two
                # agree once their inputs are stable, and disagree in between.
                other, params = rng.choice(EQUIVALENTS[type_])
                self.add(other, pins, params)
        elif family < 0.55:
            type_ = rng.choice(ASAP7_COMBINATIONAL)
            _drives, inputs, outs, _f = rm.ASAP7_STEMS[rm.ASAP7_TYPES[type_]]
            pins = {p: [self.pick()] for p in inputs}
            for p in outs:
                if p == "Y" and rng.random() < 0.03:
                    continue
                pins[p] = self.output(1)
                outputs += pins[p]
            self.add(type_, pins)
        else:
            outputs = self.word_cell()
        self.pool += outputs
        self.driven += [n for n in outputs if n > 1]

    def word_cell(self):
        rng = self.rng
        r = rng.random()
        if r < 0.45:
            type_ = rng.choice(WORD_BINARY)
            small = type_ in ("$div", "$mod", "$mul")
            wa, wb = self.width(small), self.width(small)
            wy = self.width() if type_ not in rm.COMPARISONS else rng.choice((1, 1, 2, 3, 0))
            if type_ in ("$div", "$mod") and rng.random() < 0.3:
                wa, wb, wy = rng.choice(((64, 64, 64), (65, 3, 66), (8, 70, 8)))
            y = self.output(wy)
            self.add(type_, {"A": self.picks(wa), "B": self.picks(wb), "Y": y},
                     self.signed_parameters("A_SIGNED", "B_SIGNED"))
            return y
        if r < 0.6:
            type_ = rng.choice(WORD_LOGIC)
            y = self.output(1)
            if rng.random() < 0.15:
                # Nets beyond Y[0] are never written by these kinds; let them be other cells'.
                y = y + (self.picks(2) if rng.random() < 0.5 else self.fresh(1))
            pins = {"A": self.picks(self.width(small=True)), "Y": y}
            if type_ in ("$logic_and", "$logic_or"):
                pins["B"] = self.picks(self.width(small=True))
            self.add(type_, pins)
            return y[:1]
        type_ = rng.choice(WORD_OTHER)
        if type_ in ("$neg", "$not", "$pos"):
            y = self.output(self.width())
            params = self.signed_parameters("A_SIGNED")
            if type_ != "$neg":
                params.setdefault("A_SIGNED", 0)
            self.add(type_, {"A": self.picks(self.width()), "Y": y}, params)
            return y
        if type_ in ("$shl", "$shr"):
            y = self.output(self.width())
            wb = rng.choice((1, 2, 3, 4, 4, 7)) if rng.random() < 0.9 else rng.randint(62, 70)
            self.add(type_, {"A": self.picks(self.width()), "B": self.picks(wb), "Y": y},
                     self.signed_parameters("A_SIGNED", "B_SIGNED"))
            return y
        if type_ == "$mux":
            wy = self.width()
            wa = wy if rng.random() < 0.7 else self.width()
            wb = wy if rng.random() < 0.7 else self.width()
            y = self.output(wy)
            self.add(type_, {"S": [self.pick()], "A": self.picks(wa), "B": self.picks(wb), "Y": y})
            return y
        if type_ == "$bmux":
            ws = rng.randint(0, 3)
            wy = rng.randint(1, 4)
            wa = wy << ws
            if rng.random() < 0.25:
                wa = rng.randint(0, wa)  # slices past the data leave nets unwritten
            y = self.output(wy)
            self.add(type_, {"S": self.picks(ws), "A": self.picks(wa), "Y": y})
            return y
        ws = rng.randint(0, 4)
        wy = rng.randint(1, 4)
        wb = wy * ws
        if rng.random() < 0.25:
            wb = rng.randint(0, wb)
        wa = wy if rng.random() < 0.8 else rng.randint(0, wy + 2)
        y = self.output(wy)
        self.add("$pmux", {"S": self.picks(ws), "A": self.picks(wa), "B": self.picks(wb), "Y": y})
        return y

    def self_loop(self):
        """A cell that reads its own output and settles: a chain inside one cell that moves one
        bit per pass, or a latch that holds its value while its select is off."""
        rng = self.rng
        kind = rng.choice(("pos", "pmux", "mux", "gate_mux", "ao21", "and"))
        if kind in ("pos", "pmux"):
            y = self.fresh(rng.randint(2, 5))
            chain = [self.pick()] + y[:-1]  # y[i] takes y[i - 1]: one bit further per pass
            if kind == "pos":
                self.add("$pos", {"A": chain, "Y": y}, {"A_SIGNED": 0})
            else:
                self.add("$pmux", {"S": [self.pick()], "A": self.picks(len(y)), "B": chain, "Y": y})
        elif kind == "mux":
            y = self.fresh(rng.randint(1, 4))
            pins = {"S": [self.pick()], "A": y, "B": self.picks(len(y)), "Y": y}
            if rng.random() < 0.5:
                pins["A"], pins["B"] = pins["B"], pins["A"]
            self.add("$mux", pins)
        elif kind == "gate_mux":
            y = self.fresh(1)
            self.add("$_MUX_", {"A": y, "B": [self.pick()], "S": [self.pick()], "Y": y})
        elif kind == "ao21":
            y = self.fresh(1)
            self.add("AO21x1" + rm.ASAP7_SUFFIX, {"A1": [self.pick()], "A2": [self.pick()], "B": y, "Y": y})
        else:
            y = self.fresh(rng.randint(1, 3))
            self.add(rng.choice(("$and", "$or")), {"A": y, "B": self.picks(len(y)), "Y": y})
        self.pool += y
        self.driven += y

    def shorted_cell(self):
        """A cell that drives one net from two of its output bits. When the two bits disagree
        the cell changes the net at every evaluation and the design never settles; when they
        agree (or the cell is stable) it settles like any other."""
        rng = self.rng
        kind = rng.choice(("fa", "ha", "not", "pos", "add", "mux"))
        net = self.fresh(1)
        if kind in ("fa", "ha"):
            type_ = ("FAx1" if kind == "fa" else "HAxp5") + rm.ASAP7_SUFFIX
            pins = {p: [self.pick()] for p in (("A", "B", "CI") if kind == "fa" else ("A", "B"))}
            pins["SN"] = pins["CON"] = net
            self.add(type_, pins)
            y = net
        else:
            width = rng.randint(2, 4)
            y = self.fresh(width - 1) + net
            y[rng.randrange(width - 1)] = net[0]
            if kind == "not":
                self.add("$not", {"A": self.picks(width), "Y": y}, {"A_SIGNED": 0})
            elif kind == "pos":
                self.add("$pos", {"A": self.picks(width), "Y": y}, {"A_SIGNED": 0})
            elif kind == "add":
                self.add("$add", {"A": self.picks(width), "B": self.picks(width), "Y": y})
            else:
                self.add("$mux", {"S": [self.pick()], "A": self.picks(width), "B": self.picks(width), "Y": y})
            y = sorted(set(y))
        self.pool += y
        self.driven += y

    def flip_flop(self, type_, q, clk, rst):
        """A flip-flop writing `q`, clocked mostly by the clock port and reset mostly by the
        reset port; its data come from the whole pool (feedback)."""
        rng = self.rng
        clock = [clk] if rng.random() < 0.85 else [self.pick()]
        control = (lambda: [rst] if rng.random() < 0.6 else [self.pick()])
        polarity = (lambda: rng.choice((0, 1, 1, 2)))
        if type_ == "$_DFF_P_":
            return self.add(type_, {"C": clock, "D": [self.pick()], "Q": q})
        if type_ == "$_SDFF_PP0_":
            return self.add(type_, {"C": clock, "R": control(), "D": [self.pick()], "Q": q})
        if type_ == ASAP7_DFF:
            return self.add(type_, {"CLK": clock, "D": [self.pick()], "QN": q})
        if rng.random() < 0.25 and q:
            d = [self.pick()] + q[:-1]  # a shift register: D is Q moved up by one
        else:
            d = self.picks(len(q) if rng.random() < 0.85 else self.width(small=True))
        if type_ == "$dff":
            return self.add(type_, {"CLK": clock, "D": d, "Q": q}, {"CLK_POLARITY": polarity(), "WIDTH": len(q)})
        if type_ == "$adffe":
            width = len(q) if rng.random() < 0.8 else rng.randint(0, len(q) + 2)
            value = rng.getrandbits(max(1, min(width, 64)))
            params = {"ARST_VALUE": value if rng.random() < 0.7 else format(value, "b"), "WIDTH": width,
                      "CLK_POLARITY": polarity(), "EN_POLARITY": polarity(), "ARST_POLARITY": polarity()}
            en = [self.pick()] if rng.random() < 0.8 else [1]
            return self.add(type_, {"CLK": clock, "ARST": control(), "EN": en, "D": d, "Q": q}, params)
        ad = self.picks(len(q))
        params = {"CLK_POLARITY": polarity(), "ALOAD_POLARITY": polarity()}
        return self.add(type_, {"CLK": clock, "ALOAD": control(), "AD": ad, "D": d, "Q": q}, params)

    def faulty_cell(self):
        """A cell wired to a net id beyond the store (above every named net); most of them touch
        it only under some condition, so they fail in some calls and not in others."""
        rng = self.rng
        # The condition under which the cell touches the net: mostly an input that the steps
        # write directly, so that a call fails and a later one passes.
        condition = (lambda: [rng.choice(self.input_nets)] if rng.random() < 0.6 else [self.pick()])
        kind = rng.choice(("mux", "mux", "dff", "dffhqn", "sdff", "pmux", "pmux", "aldff", "logic", "gate"))
        width = rng.randint(1, 3) if kind in ("mux", "pmux", "aldff") else 1
        y = self.fresh(width) if kind not in ("logic", "gate") else []
        bad = -1 - rng.randrange(3)  # a placeholder until every net is allocated (see build)
        if kind == "mux":
            b = self.picks(width)
            b[rng.randrange(width)] = bad
            self.add("$mux", {"S": condition(), "A": self.picks(width), "B": b, "Y": y})
        elif kind == "dff":
            self.add("$_DFF_P_", {"C": condition(), "D": [bad], "Q": y})
        elif kind == "dffhqn":
            self.add(ASAP7_DFF, {"CLK": condition(), "D": [bad], "QN": y})
        elif kind == "sdff":
            self.add("$_SDFF_PP0_", {"C": condition(), "R": condition(), "D": [bad], "Q": y})
        elif kind == "pmux":
            b = self.picks(2 * width)
            b[rng.randrange(len(b))] = bad
            self.add("$pmux", {"S": condition() + condition(), "A": self.picks(width), "B": b, "Y": y})
        elif kind == "aldff":
            ad = self.picks(width)
            ad[-1] = bad
            self.add("$aldff", {"CLK": condition(), "ALOAD": condition(), "AD": ad, "D": self.picks(width),
                                "Q": y}, {"CLK_POLARITY": 1, "ALOAD_POLARITY": rng.randint(0, 1)})
        elif kind == "logic":
            # An empty Y: the cell fails at every evaluation, after reading its inputs.
            self.add(rng.choice(WORD_LOGIC[:3]), {"A": self.picks(2), "B": self.picks(1), "Y": []})
        else:
            self.add("$_AND_", {"A": [self.pick()], "B": [self.pick()], "Y": [bad]})

    # -- the whole module --

    def build(self):
        rng = self.rng
        clk, rst = self.fresh(2)
        self.ports["clk"] = ("input", [clk])
        self.ports["rst"] = ("input", [rst])
        self.inputs += [("clk", "uint"), ("rst", "uint")]
        self.pool += [clk, rst]
        for i in range(rng.randint(1, 4)):
            nets = self.fresh(rng.choice((1, 1, 2, 3, 5, 8)))
            self.ports[f"in{i}"] = ("input", nets)
            self.inputs.append((f"in{i}", rng.choice(("bool", "uint"))))
            self.pool += nets
            self.input_nets += nets

        # Flip-flop outputs exist before the logic, so that the logic can read them.
        flops = []
        for _ in range(rng.randint(0, 6)):
            type_ = rng.choice(FLIP_FLOPS)
            w = 1 if type_ in FLIP_FLOPS[:3] else self.width(small=rng.random() < 0.7)
            q = self.fresh(w)
            flops.append((type_, q))
            self.pool += q

        driven_inputs = 0
        if rng.random() < 0.85:
            count = rng.randint(3, 28)
        else:
            # Enough cells for several words of the simulator's cell bitsets; mostly single-bit
            # kinds, which the model evaluates quickly.
            count = rng.randint(60, 200)
            self.word_share = 0.1
        for _ in range(count):
            r = rng.random()
            if r < 0.015:
                self.self_loop()
            elif r < 0.025:
                self.shorted_cell()
            elif r < 0.05:
                # An input port whose net a cell drives as well: port writes are overwritten.
                net = self.fresh(1)
                self.add(rng.choice(("$_BUF_", "$_NOT_")), {"A": [self.pick()], "Y": net})
                self.ports[f"drv{driven_inputs}"] = ("input", net)
                self.inputs.append((f"drv{driven_inputs}", "bool"))
                driven_inputs += 1
                self.pool += net
                self.driven += net
            else:
                self.combinational()

        for type_, q in flops:
            if q and self.driven and rng.random() < 0.25:
                q = list(q)
                q[rng.randrange(len(q))] = rng.choice(self.driven)  # shared with a gate
            self.flip_flop(type_, q, clk, rst)
        if flops and rng.random() < 0.15:
            # Two flip-flops writing the same nets.
            type_, q = rng.choice(flops)
            self.flip_flop(type_, q, clk, rst)

        names = list(self.cells)
        if len(names) > 2 and rng.random() < 0.15:
            # A duplicate: two cells with the same type and connections drive the same nets.
            self.cells[f"c{len(self.cells)}"] = json.loads(json.dumps(self.cells[rng.choice(names)]))
        if len(names) > 3 and rng.random() < 0.06:
            # A loop: an early cell reads a late cell's output (may never settle).
            early = self.cells[names[rng.randrange(len(names) // 2)]]
            pin = next((p for p in early["connections"] if p not in OUTPUT_PINS and early["connections"][p]), None)
            if pin is not None and self.driven:
                early["connections"][pin][0] = rng.choice(self.driven)

        # Named nets that are not ports: buses over shared nets and constants, some in a scope.
        for i in range(rng.randint(0, 3)):
            bits = as_bits(self.picks(rng.randint(1, 5)))
            record = {"bits": bits}
            if rng.random() < 0.5:
                record["attributes"] = {"hdlname": f"u{i} bus"}
            self.netnames[f"bus{i}"] = record
        # Input ports over nets that cells drive or read already: a write to them is a change
        # from outside the pass that the cells' next evaluation may take back.
        for i in range(rng.choice((0, 0, 0, 1, 2))):
            self.ports[f"alias{i}"] = ("input", self.picks(rng.randint(1, 3)))
            self.inputs.append((f"alias{i}", rng.choice(("bool", "uint"))))
        # Every input port can be read back through an output port of the same nets.
        for name, (direction, nets) in list(self.ports.items()):
            if direction == "input":
                self.ports[f"o_{name}"] = ("output", nets)

        if rng.random() < 0.3:
            for _ in range(rng.choice((1, 1, 2))):
                self.faulty_cell()
            # Net ids beyond the store: the placeholders become the store's size and just above.
            for record in self.cells.values():
                for bits in record["connections"].values():
                    bits[:] = [self.next_net - 1 - b if isinstance(b, int) and b < 0 else b for b in bits]

        top = module(ports={n: (d, as_bits(nets)) for n, (d, nets) in self.ports.items()},
                     cells=self.cells, netnames=self.netnames)
        return top


def torder_names(rng, names):
    """A torder list: none (file order), the flow order (evaluated against it), its reverse,
    or a shuffled subset with repeats and names of no cell."""
    mode = rng.choice(("none", "flow", "flow", "reverse", "shuffle"))
    if mode == "none":
        return []
    if mode == "flow":
        return list(names)
    if mode == "reverse":
        return names[::-1]
    listed = rng.sample(names, rng.randint(0, len(names)))
    listed += rng.choices(names, k=rng.randint(0, 3)) + ["nothing", names[0] + "x"]
    rng.shuffle(listed)
    return listed


def random_steps(rng, inputs, ports, size):
    """A list of steps; `inputs` are (name, kind) pairs, `ports` maps names to nets."""
    steps = []
    stuck = set()
    for _ in range(STEPS):
        r = rng.random()
        if r < 0.34:
            name, _kind = rng.choice(inputs)
            width = len(ports[name][1])
            value = rng.choice((0, (1 << width) - 1, rng.getrandbits(width)))
            steps.append(["write", name, [(value >> i) & 1 for i in range(width)]])
        elif r < 0.5:
            steps.append(["eval"])
        elif r < 0.64:
            steps.append(["eval_clocked", rng.choice((None, 0, 1, 1, 2, 3))])
        elif r < 0.71:
            steps.append(["eval_reset_clocked", rng.choice((None, 0, 1, 2))])
        elif r < 0.82:
            x = rng.random()
            net = rng.randrange(2, size) if x < 0.8 else (rng.choice((0, 1)) if x < 0.95 else size)
            val = rng.randint(0, 1) if rng.random() < 0.97 else 2
            stuck.add(net)
            steps.append(["stick_signal", net, val])
        elif r < 0.93:
            if stuck and rng.random() < 0.8:
                net = rng.choice(sorted(stuck))
                stuck.discard(net)
            else:
                net = rng.randrange(0, size + 1)
            steps.append(["unstick_signal", net])
        elif r < 0.96:
            steps.append(["reset"])
            stuck = set()
        else:
            steps.append(["toggle_totals"])
    return steps


def random_case(case):
    rng = random.Random(SEED * 7919 + case)
    gen = Generator(rng)
    top = gen.build()
    names = list(top["cells"])
    if rng.random() < 0.3:
        shuffled = names[:]
        rng.shuffle(shuffled)
        top["cells"] = {n: top["cells"][n] for n in shuffled}
    torder = torder_names(rng, names)
    clock = ("clk", rng.randint(0, 1)) if rng.random() < 0.9 else None
    reset = ("rst", rng.randint(0, 1)) if rng.random() < 0.8 else None
    model = rm.Design(top, torder)
    ports = {n: (p["direction"], rm.net_ids(p["bits"])) for n, p in top["ports"].items()}
    steps = random_steps(rng, gen.inputs, ports, model.store.size)
    return {"case": case, "module": top, "torder": torder, "clock": clock, "reset": reset,
            "inputs": gen.inputs, "steps": steps}


# --- running a case on both ---


def build_simulator(files, scenario):
    config = {}
    for name, kind in scenario["inputs"]:
        if kind == "bool":
            width = len(scenario["module"]["ports"][name]["bits"])
            config[name] = PortConfig(shape=(1, width), dtype=numpy.bool_)
    for name, port in scenario["module"]["ports"].items():
        if port["direction"] == "output":
            config[name] = PortConfig(shape=(1, len(port["bits"])), dtype=numpy.bool_)
    for setting, flag in ((scenario["clock"], "clock"), (scenario["reset"], "reset")):
        if setting is not None:
            config[setting[0]] = PortConfig(**{flag: True, "polarity": setting[1]})
    return files.design(scenario["module"], torder=torder_text({"top": scenario["torder"]}), config=config)


WATCHDOG_SECONDS = 20
UNSETTLED_STEPS = 3  # a case ends after this many steps that never settle
UNSETTLED = "The design does not settle: "


class Overran(Exception):
    pass


@contextlib.contextmanager
def watchdog(seconds):
    """Ends a simulator call that runs far longer than any step needs: the model's steps end
    within the same pass limit as the simulator's, and a simulator that loops instead should
    fail the test rather than hang it (the settle loop checks for signals between passes)."""
    if not hasattr(signal, "setitimer"):
        yield
        return

    def expire(signum, frame):
        raise Overran("the simulator did not finish a step that the model ends")

    previous = signal.signal(signal.SIGALRM, expire)
    started = time.monotonic()
    pending, interval = signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if pending:
            # Someone else's timer was running: give it back what is left of it.
            left = pending - (time.monotonic() - started)
            signal.setitimer(signal.ITIMER_REAL, max(left, 0.001), interval)


def run_step(target, step, kinds):
    """Runs one step on the simulator or the model; returns None or the failure as
    (kind, message)."""
    op = step[0]
    try:
        if op == "write":
            name, bits = step[1], step[2]
            if isinstance(target, rm.Design):
                target.write_port(name, bits)
            elif kinds[name] == "bool":
                setattr(target.ports, name, numpy.array(bits, dtype=numpy.bool_))
            else:
                setattr(target.ports, name, rm.uint_of(bits))
        elif op == "toggle_totals":
            pass
        else:
            getattr(target, op)(*step[1:])
    except (rm.DesignFailure, RuntimeError) as e:
        return ("design", str(e))
    except rm.IndexFailure as e:
        return ("index", str(e))
    except BaseException as e:  # the simulator's broken internal expectation
        if type(e).__name__ != "InternalError":
            raise
        return ("index", str(e))
    return None


def observe(target, scenario, written, totals):
    """Every port value and the rising and falling counts of every named net."""
    ports = {}
    for name, port in scenario["module"]["ports"].items():
        if port["direction"] == "output":
            if isinstance(target, rm.Design):
                ports[name] = target.read_port(name)
            else:
                ports[name] = [int(b) for b in getattr(target.ports, name)]
        elif not isinstance(target, rm.Design):
            # An input port's array holds what was last assigned, whatever its nets hold now.
            ports[name] = numpy.asarray(getattr(target.ports, name)).tolist()
        else:
            ports[name] = written[name]
    seen = {"ports": ports, "rising": target.toggle_count("rising"), "falling": target.toggle_count("falling")}
    if totals:
        seen["total"] = target.toggle_count()
        seen["by_scope"] = target.toggle_count("total", False)
    return seen


def first_difference(a, b, path=""):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b), key=str):
            if k not in a or k not in b:
                return f"{path}/{k}: {a.get(k, '<missing>')!r} != {b.get(k, '<missing>')!r}"
            d = first_difference(a[k], b[k], f"{path}/{k}")
            if d:
                return d
        return None
    return None if a == b else f"{path}: {a!r} != {b!r}"


def run_scenario(files, scenario, unsettled_steps=UNSETTLED_STEPS):
    """Runs the scenario on both; returns (steps run, steps that never settled). Fails at the first
    difference, after writing the scenario to a JSON file whose path the message names."""
    module_ = scenario["module"]
    model = rm.Design(module_, scenario["torder"], scenario["clock"] and tuple(scenario["clock"]),
                      scenario["reset"] and tuple(scenario["reset"]))
    model.races_seen = set()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sim = build_simulator(files, scenario)
    kinds = dict(scenario["inputs"])
    written = {}
    for name, kind in scenario["inputs"]:
        width = len(module_["ports"][name]["bits"])
        written[name] = [0] * width if kind == "bool" else [0]
    done = []

    def check(what, expected, got):
        if expected == got:
            return
        path = files.write(json.dumps(dict(scenario, steps=done), indent=1), ".case.json")
        raise AssertionError(f"case {scenario['case']}: {what} differs after step {len(done)} "
                             f"{done[-1] if done else '(construction)'}: "
                             f"{first_difference(expected, got) or (expected, got)}; replay: {path}")

    check("state", observe(model, scenario, written, True), observe(sim, scenario, written, True))
    unsettled = 0
    for step in scenario["steps"]:
        done.append(step)
        expected = run_step(model, step, kinds)
        with watchdog(WATCHDOG_SECONDS):
            got = run_step(sim, step, kinds)
        if step[0] == "write":
            written[step[1]] = step[2] if kinds[step[1]] == "bool" else [rm.uint_of(step[2])]
        check("result", expected, got)
        # A settle that reached the pass limit leaves both where its last pass left them.
        check("state", observe(model, scenario, written, step[0] == "toggle_totals"),
              observe(sim, scenario, written, step[0] == "toggle_totals"))
        if expected is not None and expected[1].startswith(UNSETTLED):
            unsettled += 1
            if unsettled == unsettled_steps:
                break  # the rest would mostly show the same loop again
    check("flip-flops warned of at construction", len(model.races_seen),
          min(len(model.races_seen), warned_races(caught)))
    return len(done), unsettled


RACES = re.compile(r"(\d+) flip-flops? can sample a value written earlier in the same pass: ")
GLITCHES = re.compile(r"\d+ clock, reset or load nets? can change more than once in a pass")


def warned_races(caught):
    """The number of flip-flops that the construction's race warning counts (0 without one); at
    most one warning of each kind per design."""
    assert all(w.category is RuntimeWarning for w in caught)
    texts = [str(w.message) for w in caught]
    races = [RACES.match(t) for t in texts if RACES.match(t)]
    assert len(races) <= 1 and sum(1 for t in texts if GLITCHES.match(t)) <= 1 and len(texts) <= 2, texts
    assert len(texts) == len(races) + sum(1 for t in texts if GLITCHES.match(t)), texts
    return int(races[0].group(1)) if races else 0


def replay(path, folder):
    """Runs a case written by a failing test again (for reducing it by hand)."""
    with open(path) as f:
        scenario = json.load(f)
    return run_scenario(Files(folder), scenario)


# --- tests ---


# --- directed cases ---


def scenario(name, ports, cells, steps, torder=(), clock=None, reset=None, netnames=None, unsettled=0):
    """A hand-written case; the input ports are written as bool arrays, the clock and the reset
    as integers."""
    top = module(ports=ports, cells=cells, netnames=netnames)
    controls = [setting[0] for setting in (clock, reset) if setting]
    inputs = [(n, "uint" if n in controls else "bool") for n, (d, _) in ports.items() if d == "input"]
    return {"case": name, "module": top, "torder": list(torder), "clock": clock, "reset": reset,
            "inputs": inputs, "steps": steps, "unsettled": unsettled}


DIRECTED = [
    # A logic cell with an empty Y fails at every evaluation, not only at the first.
    scenario(
        "empty Y fails in every call",
        {"a": ("input", [2]), "y": ("output", [3])},
        {"bad": cell("$logic_not", {"A": [2], "Y": []}), "inv": cell("$_NOT_", {"A": [2], "Y": [3]})},
        [["eval"], ["eval"], ["write", "a", [1]], ["eval"], ["reset"], ["eval"]],
    ),
    # Evaluation order inv, mux, buf: the inverter's change marks the buffer for the same pass,
    # the mux fails (s = 1 selects a net beyond the store) before the buffer is reached, and the
    # next call, with s = 0 again, must still bring the buffer up to date.
    scenario(
        "a failure keeps the marks of the cells it cut off",
        {"in0": ("input", [2]), "s": ("input", [3]), "n1": ("output", [4]), "out": ("output", [5]),
         "m": ("output", [6])},
        {"buf": cell("$_BUF_", {"A": [4], "Y": [5]}),
         "mux": cell("$mux", {"S": [3], "A": [2], "B": [7], "Y": [6]}),
         "inv": cell("$_NOT_", {"A": [2], "Y": [4]})},
        [["eval"], ["write", "in0", [1]], ["write", "s", [1]], ["eval"], ["write", "s", [0]], ["eval"],
         ["write", "in0", [0]], ["write", "s", [1]], ["eval_clocked", 1], ["write", "s", [0]], ["eval"]],
    ),
    # A flip-flop and a gate drive one net: the gate takes it back after every edge, in the
    # same pass when it stands after the flip-flop and in the next one when it stands before.
    *[
        scenario(
            f"a flip-flop and a gate drive one net ({order})",
            {"clk": ("input", [2]), "d": ("input", [3]), "a": ("input", [4]), "n": ("output", [5])},
            dict(cells if order == "gate last" else reversed(list(cells.items()))),
            [["write", "d", [1]], ["eval_clocked", 1], ["write", "a", [1]], ["eval"], ["write", "d", [0]],
             ["eval_clocked", 2], ["stick_signal", 5, 1], ["eval_clocked", 1], ["unstick_signal", 5],
             ["eval"]],
            clock=("clk", 1),
        )
        for order in ("gate last", "gate first")
        for cells in [{"buf": cell("$_BUF_", {"A": [4], "Y": [5]}),
                       "ff": cell("$_DFF_P_", {"C": [2], "D": [3], "Q": [5]})}]
    ],
    # A cell whose output feeds its own input moves a bit one place per pass.
    scenario(
        "a cell that reads its own output",
        {"x": ("input", [2]), "y": ("output", [3, 4, 5])},
        {"chain": cell("$pos", {"A": [2, 3, 4], "Y": [3, 4, 5]}, {"A_SIGNED": 0})},
        [["write", "x", [1]], ["eval"], ["write", "x", [0]], ["eval"], ["stick_signal", 4, 1], ["eval"],
         ["unstick_signal", 4], ["eval"]],
    ),
    # Flip-flops on a clock that only the steps drive are visited only where the clock rises and
    # sampling can change q: a rise and fall between two passes is no edge, a forced and
    # released q or a second driver of q makes the flip-flop sample again, and after reset a
    # clock standing at 1 rises at the first pass.
    scenario(
        "flip-flops on a port-driven clock",
        {"clk": ("input", [2]), "d": ("input", [3]), "r": ("input", [4]), "a": ("input", [5]),
         "q": ("output", [6]), "s": ("output", [7]), "n": ("output", [8])},
        {"ff": cell("$_DFF_P_", {"C": [2], "D": [3], "Q": [6]}),
         "sff": cell("$_SDFF_PP0_", {"C": [2], "R": [4], "D": [6], "Q": [7]}),
         "dffn": cell("DFFHQNx1" + rm.ASAP7_SUFFIX, {"CLK": [2], "D": [7], "QN": [8]}),
         "drv": cell("$_AND_", {"A": [5], "B": [3], "Y": [6]})},
        [["write", "d", [1]], ["write", "clk", [1]], ["write", "clk", [0]], ["eval"], ["write", "clk", [1]],
         ["eval"], ["write", "clk", [0]], ["eval"], ["stick_signal", 6, 0], ["eval_clocked", 1],
         ["unstick_signal", 6], ["eval_clocked", 1], ["write", "a", [1]], ["eval"], ["write", "d", [0]],
         ["eval_clocked", 2], ["write", "r", [1]], ["eval_clocked", 1], ["write", "d", [1]], ["write", "clk", [1]],
         ["eval"], ["reset"], ["write", "d", [1]], ["write", "clk", [1]], ["eval"], ["write", "clk", [0]],
         ["eval"]],
        torder=("dffn", "drv", "ff", "sff"), clock=("clk", 1),
    ),
    # A cell that drives one net from two output bits: while the two bits disagree every
    # evaluation changes the net, and neither a pass over every cell nor the simulator settles.
    scenario(
        "a word-level Y that repeats a net",
        {"a": ("input", [2]), "b": ("input", [3]), "y": ("output", [4])},
        {"not": cell("$not", {"A": [2, 3], "Y": [4, 4]}, {"A_SIGNED": 0})},
        [["eval"], ["write", "a", [1]], ["eval"], ["write", "b", [1]], ["write", "a", [1]], ["eval"],
         ["eval_clocked", 2]],
        clock=("b", 1), unsettled=2,
    ),
    scenario(
        "a full adder whose SN and CON are one net",
        {"a": ("input", [2]), "b": ("input", [3]), "c": ("input", [4]), "s": ("output", [5])},
        {"fa": cell("FAx1" + rm.ASAP7_SUFFIX, {"A": [2], "B": [3], "CI": [4], "SN": [5], "CON": [5]})},
        [["eval"], ["write", "a", [1]], ["eval"], ["write", "b", [1]], ["eval"], ["write", "c", [1]], ["eval"],
         ["stick_signal", 5, 0], ["write", "a", [0]], ["eval"], ["unstick_signal", 5], ["eval"]],
        unsettled=3,
    ),
    # Releasing the constant net 0 lets the cells without a Y write it, and its readers follow.
    scenario(
        "a released constant net",
        {"a": ("input", [2]), "b": ("input", [3]), "y": ("output", [4]), "zero": ("output", ["0"])},
        {"and": cell("$_AND_", {"A": [2], "B": [3]}), "or": cell("$_OR_", {"A": ["0"], "B": [3], "Y": [4]})},
        [["write", "a", [1]], ["write", "b", [1]], ["eval"], ["unstick_signal", 0], ["eval"],
         ["write", "b", [0]], ["eval"], ["stick_signal", 0, 1], ["eval"], ["reset"], ["eval"]],
    ),
]


@pytest.mark.parametrize("scenario_", DIRECTED, ids=[d["case"] for d in DIRECTED])
def test_directed_case_matches_reference_model(files, scenario_):
    assert run_scenario(files, scenario_, unsettled_steps=None) == (len(scenario_["steps"]), scenario_["unsettled"])


# (steps run, steps that never settled) per case, for the check below.
RESULTS = {}


@pytest.mark.parametrize("case", range(CASES))
def test_random_design_matches_reference_model(files, case):
    RESULTS[case] = run_scenario(files, random_case(case))


def test_random_cases_mostly_settle(files):
    # Steps that never settle end a case after a few of them, which must not hide the
    # comparison: over the cases, nearly every step settles. (Cases not run above, with -k, are run here.)
    sample = range(min(CASES, 30))
    totals = [RESULTS[c] if c in RESULTS else run_scenario(files, random_case(c)) for c in sample]
    run = sum(r for r, _ in totals)
    unsettled = sum(u for _, u in totals)
    assert unsettled * 10 < run
