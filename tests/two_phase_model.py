"""A two-phase simulator of gate-level designs, written from the cell definitions.

It is the reference for tests of cell orders: it knows no cell order and shares no code with
kestrin or with tests/reference_model.py. A settle (what eval() does after a port write or a
clock write) is, in rounds:

1. the combinational logic settles completely (the designs have no combinational loops; values
   are 0 and 1, every net starts at 0, ports and constants as given);
2. every flip-flop whose clock net stands at 1 in this settled state and stood at 0 in the
   settled state that it saw last (initially 0) samples its inputs from this settled state;
   every flip-flop remembers its clock's value of this settled state;
3. the flip-flops that sampled update their outputs together; if there were any, the next round
   settles their new values (which may give new clock edges: a gated clock whose enable has just
   changed, a divided clock), else the settle ends.

Clocks are inputs like any other: several of them written before one settle give their edges
in its first round together, and so do the clocks that stand at 1 in the first settled state.

Where a cell order cannot keep every flip-flop before those whose outputs it samples (a ring of
direct links), the model can be told the links that the order cut: in a round in which both
sample, the reader of such a link that comes after its driver in a given order takes the
driver's new output, as a pass that evaluates the driver first does. Without them, every
flip-flop samples the state from before the round, as the hardware does.

Toggles are counted per net, rising and falling: the changes between consecutive settled states
and the changes that port writes make. The model counts every assignment that changes a net,
which is the same count: between two settled states each gate's output is assigned once (the
gates run in topological order) and each flip-flop output at most once (one update per round),
and port writes assign only input nets, which nothing else drives.

Cells: $_BUF_ $_NOT_ $_AND_ $_NAND_ $_OR_ $_NOR_ $_XOR_ $_XNOR_ $_ANDNOT_ $_ORNOT_ $_AOI3_ $_OAI3_
$_MUX_ $_NMUX_ (output Y), and the flip-flops $_DFF_P_ (a rising edge of C samples D into Q) and
$_SDFF_PP0_ (a rising edge of C: Q := 0 if R else D).
"""

# Gate type -> (input pins, the output Y as a function of their values).
GATES = {
    "$_BUF_": (("A",), lambda a: a),
    "$_NOT_": (("A",), lambda a: 1 - a),
    "$_AND_": (("A", "B"), lambda a, b: a & b),
    "$_NAND_": (("A", "B"), lambda a, b: 1 - (a & b)),
    "$_OR_": (("A", "B"), lambda a, b: a | b),
    "$_NOR_": (("A", "B"), lambda a, b: 1 - (a | b)),
    "$_XOR_": (("A", "B"), lambda a, b: a ^ b),
    "$_XNOR_": (("A", "B"), lambda a, b: 1 - (a ^ b)),
    "$_ANDNOT_": (("A", "B"), lambda a, b: a & (1 - b)),
    "$_ORNOT_": (("A", "B"), lambda a, b: a | (1 - b)),
    "$_AOI3_": (("A", "B", "C"), lambda a, b, c: 1 - ((a & b) | c)),
    "$_OAI3_": (("A", "B", "C"), lambda a, b, c: 1 - ((a | b) & c)),
    "$_MUX_": (("A", "B", "S"), lambda a, b, s: b if s else a),
    "$_NMUX_": (("A", "B", "S"), lambda a, b, s: 1 - (b if s else a)),
}

# Flip-flop type -> the output at a rising edge of C, from the values of its pins.
FLIP_FLOPS = {
    "$_DFF_P_": lambda pin: pin("D"),
    "$_SDFF_PP0_": lambda pin: 0 if pin("R") else pin("D"),
}

CONSTANTS = {"0": 0, "1": 1}


class CombinationalLoop(Exception):
    """The design's gates form a loop; the model settles only loop-free logic."""


class TwoPhaseModel:
    """One design, from a top-module record in Yosys's JSON form ("ports", "cells", "netnames"),
    with the methods of kestrin's HardwareDesign that the tests use. `clock` is the port that
    eval_clocked drives. `takes_new` holds (reader, driver) pairs of flip-flop names, links of
    direct reads that a cell order cut, and `evaluation` the flip-flops' names in the order's
    evaluation order: in a round, the flip-flops sample in that order, and a reader takes the
    output that a driver of its pairs has just sampled."""

    def __init__(self, module, clock="clk", takes_new=(), evaluation=()):
        self.ports = {name: port["bits"] for name, port in module["ports"].items()}
        self.named = {name: record["bits"] for name, record in module["netnames"].items()}
        self.clock = clock
        self.values = {}  # net id -> 0 or 1; absent is 0
        self.rising = {}
        self.falling = {}
        self.flip_flops = []  # FlipFlop records, in `evaluation` order where it names them
        self.rounds = []  # per round in which flip-flops sampled, since construction: their names
        gates = {}
        for name, record in module["cells"].items():
            pins = record["connections"]
            if record["type"] in GATES:
                inputs, function = GATES[record["type"]]
                gates[name] = (pins["Y"][0], function, [pins[p][0] for p in inputs])
            else:
                self.flip_flops.append(FlipFlop(name, record["type"], {p: bits[0] for p, bits in pins.items()}))
        self.gates = topological(gates)  # (output net, function, input bits), drivers first
        place = {name: k for k, name in enumerate(evaluation)}
        self.flip_flops.sort(key=lambda ff: place.get(ff.name, len(place)))
        output_of = {ff.name: ff.pins["Q"] for ff in self.flip_flops}
        for reader, driver in takes_new:
            next(ff for ff in self.flip_flops if ff.name == reader).takes_new.add(output_of[driver])

    def level(self, bit):
        if isinstance(bit, str):
            return CONSTANTS[bit]
        return self.values.get(bit, 0)

    def assign(self, net, bit):
        old = self.values.get(net, 0)
        if bit == old:
            return
        counts = self.rising if bit else self.falling
        counts[net] = counts.get(net, 0) + 1
        self.values[net] = bit

    # -- the methods of HardwareDesign --

    def write_port(self, name, value):
        for i, net in enumerate(self.ports[name]):
            self.assign(net, (value >> i) & 1)

    def read(self, name):
        """The value of a named net, bit i of the net as bit i of the integer."""
        return sum(self.level(bit) << i for i, bit in enumerate(self.named[name]))

    def eval(self):
        while True:
            for net, function, inputs in self.gates:
                self.assign(net, function(*map(self.level, inputs)))
            triggered = []
            for ff in self.flip_flops:
                clock = self.level(ff.pins["C"])
                if clock and not ff.last_clock:
                    triggered.append(ff)
                ff.last_clock = clock
            if not triggered:
                return
            self.rounds.append([ff.name for ff in triggered])
            outputs = {}
            for ff in triggered:
                outputs[ff.pins["Q"]] = FLIP_FLOPS[ff.type](lambda pin, ff=ff: self.sampled(ff, ff.pins[pin], outputs))
            for net, bit in outputs.items():
                self.assign(net, bit)

    def sampled(self, ff, bit, outputs):
        """The value that flip-flop `ff` samples from net `bit`, given the outputs sampled so far
        in the round: the one from before the round, but for a link of takes_new."""
        if bit in ff.takes_new and bit in outputs:
            return outputs[bit]
        return self.level(bit)

    def eval_clocked(self, cycles=1):
        for _ in range(cycles):
            self.eval()
            self.write_port(self.clock, 1)
            self.eval()
            self.write_port(self.clock, 0)
            self.eval()

    def toggle_count(self):
        """{scope: {named net: rising and falling changes of its bits}}, the scope "" (flat names)."""
        count = lambda bit: 0 if isinstance(bit, str) else self.rising.get(bit, 0) + self.falling.get(bit, 0)
        return {"": {name: sum(map(count, bits)) for name, bits in self.named.items()}}


class FlipFlop:
    """A flip-flop: its type, its pins (one bit each), its clock's value in the last settled
    state that it saw, and the outputs of the drivers whose new values it takes (takes_new)."""

    def __init__(self, name, type_, pins):
        self.name = name
        self.type = type_
        self.pins = pins
        self.last_clock = 0
        self.takes_new = set()


def topological(gates):
    """The gates, each (output net, function, inputs), ordered so that each one comes after the
    gates that drive its inputs."""
    driver = {output: name for name, (output, _, _) in gates.items()}
    placed = {}  # name -> True once placed, False while its drivers are being placed
    order = []
    for root in gates:
        stack = [(root, False)]
        while stack:
            name, expanded = stack.pop()
            if expanded:
                placed[name] = True
                order.append(gates[name])
                continue
            if name in placed:
                if not placed[name]:
                    raise CombinationalLoop(name)
                continue
            placed[name] = False
            stack.append((name, True))
            for bit in gates[name][2]:
                source = driver.get(bit)
                if source is not None and placed.get(source) is not True:
                    if source in placed:
                        raise CombinationalLoop(source)
                    stack.append((source, False))
    return order
