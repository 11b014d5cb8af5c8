"""Random gate-level designs with clocks made by logic, for tests of cell orders.

Two kinds: design() makes clocks from one clock and keeps the edges of its two clocks apart;
several_clocks() (at the end) makes them from three clocks whose edges may come in one pass.

Each design of design() has the inputs `clk` (the clock that eval_clocked drives), `clk2` (a second clock,
unrelated to the first, that the tests toggle by port writes), `din` (4 bits), `en` (3 bits) and
`srst`, and these clock nets:

- `g1` = clk AND e1 (or clk AND NOT e1), `g2` = g1 AND e2, `g3` = a multiplexer between g2 and
  clk selected by e3, or g2 OR (clk AND e3): a gated clock of several levels, whose enables come
  from `en` or from flip-flops on clk or clk2; those on clk change at the edge of clk itself, so
  the gated clock may rise in the settle's next round;
- `tq`, a toggle flip-flop on clk or g1, whose output clocks other flip-flops directly;
- `dclk` = (cnt == a) OR (cnt == b), decoded from a 3-bit counter `cnt` on clk.

Every clock net has flip-flops of both kinds ($_DFF_P_, $_SDFF_PP0_) on it; random gates (no
loops) read inputs, constants, every flip-flop's output and earlier gates, and the flip-flops'
D and R pins read gates, inputs, their own output or another flip-flop's output directly. A
flip-flop reads another's output directly (on D, R or C) only if that one was made before it, so
no flip-flops are linked in a ring without logic between them, which no cell order can get
right; the exception is a pair of flip-flops on clk and clk2 that sample each other's output,
which the two clocks' edges never reach in one pass.

Every net is a named net, and every named net is a port (inputs as inputs, the rest as outputs,
so the tests can read every value): each gate output and flip-flop output under its own name,
`cnt` (the counter's three bits) and `y`, a bus of gate outputs that are named on their own too.
"""

import random

from conftest import cell

DATA_INPUTS = {"din": 4, "en": 3, "srst": 1}
LOGIC = ("$_BUF_", "$_NOT_", "$_AND_", "$_NAND_", "$_OR_", "$_NOR_", "$_XOR_", "$_XNOR_", "$_ANDNOT_",
         "$_ORNOT_", "$_AOI3_", "$_OAI3_", "$_MUX_", "$_NMUX_")
LOGIC_INPUTS = {"$_BUF_": "A", "$_NOT_": "A", "$_AOI3_": "ABC", "$_OAI3_": "ABC", "$_MUX_": "ABS",
                "$_NMUX_": "ABS"}  # the others: A and B


class Builder:
    """Nets from 2 upwards, each named; cells in creation order."""

    def __init__(self, rng):
        self.rng = rng
        self.next_net = 2
        self.cells = {}
        self.netnames = {}
        self.inputs = {}  # port name -> nets
        self.flip_flops = []  # [name, type, q net, clock net], in creation order

    def nets(self, name, width=1):
        nets = list(range(self.next_net, self.next_net + width))
        self.next_net += width
        self.netnames[name] = nets
        return nets

    def input(self, name, width=1):
        self.inputs[name] = self.nets(name, width)
        return self.inputs[name]

    def gate(self, type_, name=None, **pins):
        y = self.nets(name or f"n{len(self.cells)}")[0]
        self.cells[f"c{len(self.cells)}"] = cell(type_, {pin: [bit] for pin, bit in pins.items()} | {"Y": [y]})
        return y

    def flip_flop(self, clock, type_=None, q=None):
        """A flip-flop on `clock` (of a random kind unless `type_` is given) whose D (and R)
        `connect` sets later; its output is `q`, else a new net named after it. Returns its index."""
        index = len(self.flip_flops)
        type_ = type_ or self.rng.choice(("$_DFF_P_", "$_SDFF_PP0_"))
        self.flip_flops.append([f"ff{index}", type_, self.nets(f"q{index}")[0] if q is None else q, clock])
        return index

    def q(self, index):
        return self.flip_flops[index][2]

    def module(self):
        """The top-module record: every input and named net a port (the named nets outputs)."""
        ports = {name: {"direction": "input" if name in self.inputs else "output", "bits": nets}
                 for name, nets in self.netnames.items()}
        return {"attributes": {"top": 1}, "ports": ports, "cells": self.cells,
                "netnames": {name: {"bits": nets} for name, nets in self.netnames.items()}}

    def connect(self, index, d, r=None):
        name, type_, q, clock = self.flip_flops[index]
        pins = {"C": [clock], "D": [d], "Q": [q]}
        if type_ == "$_SDFF_PP0_":
            pins["R"] = [self.rng.choice(self.inputs["srst"]) if r is None else r]
        self.cells[name] = cell(type_, pins)


def design(seed):
    """The top-module record of the design made from `seed`."""
    rng = random.Random(seed)
    b = Builder(rng)
    clk = b.input("clk")[0]
    clk2 = b.input("clk2")[0]
    din = b.input("din", DATA_INPUTS["din"])
    en = b.input("en", DATA_INPUTS["en"])
    b.input("srst")

    # Enables: flip-flops on clk (they change at clk's own edge) and on clk2.
    on_clk = [b.flip_flop(clk) for _ in range(2)]
    on_clk2 = b.flip_flop(clk2)

    # The counter and its decoded clock.
    count, dclk = decoded_clock(b, clk)

    # The gated clock, three levels.
    e1 = rng.choice((en[0], b.q(on_clk[0])))
    g1 = b.gate(rng.choice(("$_AND_", "$_AND_", "$_ANDNOT_")), "g1", A=clk, B=e1)
    e2 = rng.choice((en[1], b.q(on_clk[1]), b.q(on_clk2)))
    g2 = b.gate("$_AND_", "g2", A=g1, B=e2)
    e3 = rng.choice((en[2], b.q(on_clk[0]), b.q(on_clk[1]), b.q(on_clk2)))
    if rng.random() < 0.5:
        g3 = b.gate("$_MUX_", "g3", A=g2, B=clk, S=e3)
    else:
        g3 = b.gate("$_OR_", "g3", A=g2, B=b.gate("$_AND_", A=clk, B=e3))

    # The divider.
    tq = b.nets("tq")[0]
    toggle = b.flip_flop(rng.choice((clk, g1)), "$_DFF_P_", tq)
    b.connect(toggle, b.gate("$_NOT_", A=tq))

    # Flip-flops on every clock; then the logic between them.
    domains = [clk, clk2, g1, g2, g3, tq, dclk]
    placed = len(b.flip_flops)
    logic = flip_flops_and_logic(b, domains, din + en, 2)

    # Now and then a flip-flop on clk and one on clk2 that sample each other's output directly:
    # a ring only in the netlist, since the two clocks never rise in one pass.
    swapped = []
    if rng.random() < 0.5:
        swapped = [rng.choice([i for i, record in enumerate(b.flip_flops) if record[3] == clock and i >= placed])
                   for clock in (clk, clk2)]

    def source(index):
        """A D or R input for flip-flop `index`: a gate, an input, its own output or an older
        flip-flop's output (not one of the swapped pair's, so that no other ring passes through them)."""
        r = rng.random()
        if r < 0.03:
            return b.q(index)
        older = [i for i in range(index) if i not in swapped]
        if r < 0.2 and older:
            return b.q(rng.choice(older))
        if r < 0.25:
            return rng.choice(din + en)
        return rng.choice(logic)

    for index in range(len(b.flip_flops)):
        if index in count or index == toggle:
            continue
        type_ = b.flip_flops[index][1]
        if index in swapped:
            d = b.q(swapped[1 - swapped.index(index)])
        else:
            d = source(index)
        b.connect(index, d, source(index) if type_ == "$_SDFF_PP0_" and rng.random() < 0.5 else None)
    b.netnames["y"] = rng.sample(logic, 4)

    return b.module()


def decoded_clock(b, clock):
    """A 3-bit counter of flip-flops on `clock` and `dclk`, which decodes two of its values chosen
    at random: the counter's flip-flop indices and the dclk net."""
    cnt = b.nets("cnt", 3)
    count = [b.flip_flop(clock, q=net) for net in cnt]
    carry = b.gate("$_AND_", A=cnt[0], B=cnt[1])
    increment = [b.gate("$_NOT_", A=cnt[0]), b.gate("$_XOR_", A=cnt[1], B=cnt[0]),
                 b.gate("$_XOR_", A=cnt[2], B=carry)]
    for index, d in zip(count, increment):
        b.connect(index, d)
    matches = []
    for value in b.rng.sample(range(8), 2):
        literals = [cnt[i] if value >> i & 1 else b.gate("$_NOT_", A=cnt[i]) for i in range(3)]
        matches.append(b.gate("$_AND_", A=b.gate("$_AND_", A=literals[0], B=literals[1]), B=literals[2]))
    return count, b.gate("$_OR_", "dclk", A=matches[0], B=matches[1])


def flip_flops_and_logic(b, domains, inputs, extra):
    """Flip-flops on every clock of `domains` (one of each kind and up to `extra` more, made in a
    random order; `connect` sets their inputs later), then random gates reading `inputs`, the
    flip-flops' outputs and each other: the gates' nets."""
    rng = b.rng
    kinds = [(clock, type_) for clock in domains
             for type_ in ("$_DFF_P_", "$_SDFF_PP0_") + (None,) * rng.randint(0, extra)]
    rng.shuffle(kinds)
    for clock, type_ in kinds:
        b.flip_flop(clock, type_)
    pool = inputs + [record[2] for record in b.flip_flops]
    logic = []
    for _ in range(rng.randint(25, 60)):
        type_ = rng.choice(LOGIC)
        # Mostly recent gates, so that the logic is deep.
        candidates = logic[-6:] if logic and rng.random() < 0.6 else pool + logic
        logic.append(b.gate(type_, **{p: pick(rng, candidates) for p in LOGIC_INPUTS.get(type_, "AB")}))
    return logic


def pick(rng, candidates):
    if rng.random() < 0.03:
        return rng.choice(("0", "1"))
    return rng.choice(candidates)


CLOCK_INPUTS = ("clk", "clk2", "clk3")


def several_clocks(seed, rings=False):
    """The top-module record of a design made from `seed` whose clocks come from the three inputs
    of CLOCK_INPUTS, which the tests may write together before one eval(), so that edges of
    unrelated clocks come in one pass. The inputs are those of design() with `clk3` added.

    Its clock nets: the three inputs; one or two of them inverted; gated clocks (an input AND an
    enable, AND NOT an enable, or a gated clock gated again), their enables from `en` or from
    flip-flops on any of the inputs; a clock of two inputs (a multiplexer between them, their
    AND, OR or XOR); dividers: two toggle flip-flops on one input, which rise in one pass, one on
    a made clock and one on another divider's output; and `dclk`, decoded from a 3-bit counter
    on one of the inputs. Every clock net has flip-flops of both kinds on it, with random logic
    between them as in design(); D and R read gates, inputs, their own output or, more often
    than in design(), an older flip-flop's output directly, mostly one of another clock. Crossed
    pairs of flip-flops on two clock nets (always one on the two dividers of one input) read
    each other, the newer one the older one's output directly, the older one the newer one's
    through an inverter, as a pair that swaps values would. No flip-flops are linked in a ring
    without logic between them, across clocks neither: every direct link, clock pins included,
    goes from an older flip-flop to a newer one. There are no latches (the two-phase model takes
    no combinational loops).

    With `rings`, the design has rings of direct links across clocks as well, which no cell
    order gets right where their edges come in one pass: two to four rings of two or three
    flip-flops made last, each on clock nets that come from no common net through logic (not
    the same input, enable or divider), each one sampling the previous one's output on D or R
    (the first on R, its D from logic, so that ones go round too); and one of two on the two
    dividers of one input. Without `rings`, the designs are those made before they were added."""
    rng = random.Random(seed)
    b = Builder(rng)
    roots = [b.input(name)[0] for name in CLOCK_INPUTS]
    din = b.input("din", DATA_INPUTS["din"])
    en = b.input("en", DATA_INPUTS["en"])
    b.input("srst")

    enables = [b.flip_flop(rng.choice(roots)) for _ in range(3)]
    enable_nets = en + [b.q(i) for i in enables]
    domains = list(roots)
    # Per clock net, the nets that it comes from through logic: inputs, flip-flop outputs.
    made_from = {root: {root} for root in roots}
    for k, root in enumerate(rng.sample(roots, rng.randint(1, 2))):
        domains.append(b.gate("$_NOT_", f"inv{k}", A=root))
        made_from[domains[-1]] = {root}
    gated = []
    for k in range(rng.randint(1, 3)):
        source = rng.choice(roots + gated) if gated and rng.random() < 0.3 else rng.choice(roots)
        type_ = rng.choice(("$_AND_", "$_AND_", "$_ANDNOT_"))
        enable = rng.choice(enable_nets)
        gated.append(b.gate(type_, f"gated{k}", A=source, B=enable))
        made_from[gated[-1]] = made_from[source] | {enable}
    domains += gated
    first, second = rng.sample(roots, 2)
    kind = rng.choice(("$_MUX_", "$_AND_", "$_OR_", "$_XOR_"))
    pins = {"A": first, "B": second} | ({"S": rng.choice(enable_nets)} if kind == "$_MUX_" else {})
    domains.append(b.gate(kind, "pair", **pins))
    made_from[domains[-1]] = set(pins.values())

    # The dividers: tq0 and tq1 on one input, tq2 on a made clock, tq3 on another divider.
    toggles = []

    def divider(clock):
        tq = b.nets(f"tq{len(toggles)}")[0]
        toggles.append(b.flip_flop(clock, "$_DFF_P_", tq))
        b.connect(toggles[-1], b.gate("$_NOT_", A=tq))
        return tq

    twin = rng.choice(roots)
    dividers = [divider(twin), divider(twin)]
    dividers.append(divider(rng.choice(domains[len(roots):])))
    dividers.append(divider(rng.choice(dividers)))
    domains += dividers
    made_from |= {tq: {tq} for tq in dividers}

    # The counter and its decoded clock.
    count, dclk = decoded_clock(b, rng.choice(roots))
    domains.append(dclk)
    made_from[dclk] = set(b.netnames["cnt"])

    logic = flip_flops_and_logic(b, domains, din + en, 1)

    # Crossed pairs, each of two flip-flops on different clock nets (one pair on the two dividers
    # of one input, whose edges always come together): the newer one samples the older one's
    # output directly, the older one the newer one's inverted, so that torder breaks the loop
    # through the two on either side.
    crossed = {}
    pairs = [dividers[:2]] + [rng.sample(domains, 2) for _ in range(rng.randint(3, 5))]
    for clocks in pairs:
        older, newer = b.flip_flop(clocks[0]), b.flip_flop(clocks[1])
        crossed[newer] = b.q(older)
        crossed[older] = b.gate("$_NOT_", A=b.q(newer))

    # The rings: each member samples the previous member's output on D or R, the first on R (its
    # D reads logic), so that values other than 0 go round.
    reset_from = {}
    if rings:
        groups = [dividers[:2]]
        wanted = 1 + rng.randint(2, 4)
        while len(groups) < wanted:
            clocks = rng.sample(domains, rng.choice((2, 2, 3)))
            if all(not made_from[a] & made_from[c] for k, a in enumerate(clocks) for c in clocks[k + 1:]):
                groups.append(clocks)
        for clocks in groups:
            pins = ["R"] + [rng.choice("DR") for _ in clocks[1:]]
            members = [b.flip_flop(clock, "$_SDFF_PP0_" if pin == "R" else None) for clock, pin in zip(clocks, pins)]
            for k, (member, pin) in enumerate(zip(members, pins)):
                (reset_from if pin == "R" else crossed)[member] = b.q(members[k - 1])

    def source(index):
        """A D or R input for flip-flop `index`: a gate, an input, its own output or an older
        flip-flop's output."""
        r = rng.random()
        if r < 0.03:
            return b.q(index)
        if r < 0.4 and index:
            return b.q(rng.randrange(index))
        if r < 0.45:
            return rng.choice(din + en)
        return rng.choice(logic)

    for index, (_, type_, _, _) in enumerate(b.flip_flops):
        if index in count or index in toggles:
            continue
        d = crossed[index] if index in crossed else source(index)
        if index in reset_from:
            r = reset_from[index]
        else:
            r = source(index) if type_ == "$_SDFF_PP0_" and rng.random() < 0.5 else None
        b.connect(index, d, r)
    b.netnames["y"] = rng.sample(logic, 4)

    return b.module()
