"""A plain Python model of kestrin's evaluation semantics, for differential tests.

The model builds a design from the same top-module record (the Yosys JSON form, as a dict) and
the same torder cell list that the simulator reads, and simulates it the simple way: every pass
evaluates every cell in list order. It knows nothing of which cells the simulator skips, so any
difference between the two is a fault in the simulator's change tracking (or in this model).

What it models:
- the signal store: per net its value, forced flag and rising and falling counts, and the
  changed flag; `set_bit` leaves a forced net alone, counts real changes and raises the flag;
  `stick` and `unstick` count nothing;
- the cell list: the top module's cells sorted by their first position in the torder list
  (unlisted cells after the listed ones, in file order), then reversed;
- the passes, `settle`, the clock cycles, the reset drive, `reset()` with the per-kind state of
  the flip-flops, forcing and releasing, port writes and reads and toggle counts per named net;
- the cell functions: the 16 gate-level kinds, a subset of the ASAP7 kinds (`ASAP7_STEMS`) and
  the word-level kinds (`WORD_KINDS`), with the simulator's order of reads and writes (every
  input read before the first output is written; `$mux` copies pair by pair; the word-level
  flip-flops sample all of `d` before writing `q`), so that a net id beyond the store fails at
  the same point.

Word-level values follow the Yosys cell library, computed on Python integers: operands are
extended by the cell's signedness flag, the operation is exact and the result is cut to |Y|;
`$shr` is a logical shift of A extended to max(|A|, |Y|) bits; a zero divisor gives 0;
`$reduce_and` of an empty A gives 1; `$bmux` and `$pmux` slices past the data leave nets
unwritten.

Failures are raised as `IndexFailure` (the simulator's broken internal expectation, with the
same text) and `DesignFailure` (a `DesignError`, a RuntimeError in Python). A settle ends at
the simulator's pass limit, twice the longest chain of dependencies among the nets that the
cells write (`longest_chain`) and 256 more, with the simulator's error: it names the nets whose toggle counts moved in the second half of the
settle, in the order of the first cell of the list that writes each, then by net id, each by
the simulator's rule for a net's name.

With `races_seen` set to a set, the model also watches the first pass after each clock drive of
the clocked cycles and adds to it the name of every flip-flop of that clock edge that reads,
on an input it samples, a net that the edge's own writes changed earlier in that pass: the
flip-flops of the edge change their outputs, and a cell that read such a change (through any
input for a combinational cell, through its clock or asynchronous input for a flip-flop of
another clock) passes on the changes it makes. It sees only what actually happens in the passes
that run, so every flip-flop in it must be one that the simulator's construction warning counts.
"""

CONSTANT_BITS = {"0": 0, "1": 1}


class IndexFailure(Exception):
    """A net id at or beyond the store's size, or an empty output of a logic or reduction cell."""

    def __init__(self, length, index):
        super().__init__(f"index out of bounds: the len is {length} but the index is {index}")


class DesignFailure(Exception):
    """A design error of a method (raised as RuntimeError by the simulator)."""


class BuildFailure(Exception):
    """A netlist that the model cannot build (a missing pin or parameter, an unknown type)."""


# --- the signal store ---


class Store:
    """Per-net value, forced flag and rising and falling counts, and the changed flag."""

    def __init__(self, size):
        self.size = size
        self.values = [0] * size
        self.stuck = [False] * size
        self.rising = [0] * size
        self.falling = [0] * size
        self.changed = False

    def check(self, net):
        if net >= self.size:
            raise IndexFailure(self.size, net)

    def get_bit(self, net):
        self.check(net)
        return self.values[net]

    def get_bits(self, nets):
        values = self.values
        try:
            return [values[n] for n in nets]
        except IndexError:
            # The first id beyond the store decides the failure, as in reading them in order.
            return [self.get_bit(n) for n in nets]

    def set_bit(self, net, bit):
        self.check(net)
        if self.stuck[net] or self.values[net] == bit:
            return
        if bit:
            self.rising[net] += 1
        else:
            self.falling[net] += 1
        self.changed = True
        self.values[net] = bit

    def set_bits(self, nets, bits):
        """set_bit(nets[i], bits[i]) for i up to the shorter length, in order."""
        for net, bit in zip(nets, bits):
            self.set_bit(net, bit)

    def copy_bits(self, source, destination):
        """Pair by pair: each read follows the previous pair's write."""
        for s, d in zip(source, destination):
            self.set_bit(d, self.get_bit(s))

    def sampled_copy(self, source, destination):
        """Every source bit of the pairs read before the first destination bit is written."""
        n = min(len(source), len(destination))
        self.set_bits(destination[:n], self.get_bits(source[:n]))

    def stick(self, net, bit):
        self.check(net)
        self.stuck[net] = True
        self.values[net] = bit

    def unstick(self, net):
        self.check(net)
        self.stuck[net] = False

    def clear_signals(self):
        self.changed = False
        n = self.size
        self.values = [0] * n
        self.stuck = [False] * n
        self.rising = [0] * n
        self.falling = [0] * n
        self.stick(0, 0)
        self.stick(1, 1)

    def snapshot(self):
        return (list(self.values), list(self.stuck), list(self.rising), list(self.falling), self.changed)

    def restore(self, state):
        values, stuck, rising, falling, self.changed = state
        self.values, self.stuck, self.rising, self.falling = list(values), list(stuck), list(rising), list(falling)


# --- integers and bit lists ---


def uint_of(bits):
    v = 0
    for i, b in enumerate(bits):
        v |= b << i
    return v


def int_of(bits, signed):
    """The value of the bits, two's complement of their own width when `signed`."""
    v = uint_of(bits)
    if signed and bits and bits[-1]:
        v -= 1 << len(bits)
    return v


def bits_of(value, width):
    """The low `width` bits of the (two's complement) value."""
    return [(value >> i) & 1 for i in range(width)]


def parameter(parameters, name):
    """A parameter as the cell factory converts it: an integer as it is, a text as an unsigned
    base-2 number below 2^64 (one leading "+" allowed, "" is 0), None when absent or not such a
    number."""
    if name not in parameters:
        return None
    value = parameters[name]
    if isinstance(value, int):
        return value
    text = value
    if text in ("+", "-"):
        return None
    if text.startswith("+"):
        text = text[1:]
    if any(ch not in "01" for ch in text):
        return None
    v = int(text, 2) if text else 0
    return v if v < 1 << 64 else None


def net_ids(bits):
    """Netlist bits as net ids: numbers unchanged, the constants "0" and "1" as 0 and 1."""
    out = []
    for b in bits:
        if isinstance(b, str):
            if b not in CONSTANT_BITS:
                raise BuildFailure(f"bit {b!r} is not supported by the model")
            out.append(CONSTANT_BITS[b])
        else:
            out.append(b)
    return out


# --- cells ---


class Cell:
    """One simulation cell: its type, its pins (a net id or a list of net ids each), its
    settings and, for flip-flops, its state; `evaluate(cell, store)` is its kind's function."""

    __slots__ = ("name", "type", "kind", "pins", "settings", "state", "evaluate")

    def __init__(self, name, type_, kind, pins, settings, state, evaluate):
        self.name = name
        self.type = type_
        self.kind = kind
        self.pins = pins
        self.settings = settings
        self.state = state
        self.evaluate = evaluate

    def __repr__(self):
        return f"Cell({self.name!r}, {self.type!r}, {self.pins!r}, {self.settings!r}, {self.state!r})"


class Pins:
    """The connections of one netlist cell, as constructors read them."""

    def __init__(self, connections):
        self.connections = {pin: net_ids(bits) for pin, bits in connections.items()}

    def has(self, pin):
        return pin in self.connections

    def list(self, pin):
        if pin not in self.connections:
            raise BuildFailure(f"missing pin {pin}")
        return list(self.connections[pin])

    def net(self, pin):
        nets = self.list(pin)
        if not nets:
            raise BuildFailure(f"empty pin {pin}")
        return nets[0]


def required(parameters, name):
    v = parameter(parameters, name)
    if v is None:
        raise BuildFailure(f"missing parameter {name}")
    return v


def optional_flag(parameters, name):
    v = parameter(parameters, name)
    return v is not None and v != 0


# Gate-level kinds: Yosys type -> (input pins in record order, function of the input values).
GATE_FUNCTIONS = {
    "$_BUF_": (("A",), lambda a: a),
    "$_NOT_": (("A",), lambda a: a ^ 1),
    "$_AND_": (("A", "B"), lambda a, b: a & b),
    "$_ANDNOT_": (("A", "B"), lambda a, b: a & (b ^ 1)),
    "$_NAND_": (("A", "B"), lambda a, b: (a & b) ^ 1),
    "$_NOR_": (("A", "B"), lambda a, b: (a | b) ^ 1),
    "$_OR_": (("A", "B"), lambda a, b: a | b),
    "$_ORNOT_": (("A", "B"), lambda a, b: a | (b ^ 1)),
    "$_XNOR_": (("A", "B"), lambda a, b: a ^ b ^ 1),
    "$_XOR_": (("A", "B"), lambda a, b: a ^ b),
    "$_AOI3_": (("A", "B", "C"), lambda a, b, c: ((a & b) | c) ^ 1),
    "$_MUX_": (("A", "B", "S"), lambda a, b, s: b if s else a),
    "$_NMUX_": (("A", "B", "S"), lambda a, b, s: (b if s else a) ^ 1),
    "$_OAI3_": (("A", "B", "C"), lambda a, b, c: ((a | b) & c) ^ 1),
}
GATE_FLIP_FLOPS = ("$_DFF_P_", "$_SDFF_PP0_")
GATE_TYPES = tuple(GATE_FUNCTIONS) + GATE_FLIP_FLOPS


def _n(x):
    return x ^ 1


def _maj(a, b, c):
    return (a & b) | (a & c) | (b & c)


# ASAP7 stems modelled here: stem -> (drive suffixes, input pins, output pins, function of the
# inputs giving the outputs' values in pin order).
ASAP7_STEMS = {
    "BUF": (("x2", "x4"), ("A",), ("Y",), lambda a: (a,)),
    "HB1": (("xp67",), ("A",), ("Y",), lambda a: (a,)),
    "INV": (("x1", "xp33"), ("A",), ("Y",), lambda a: (_n(a),)),
    "CKINVDC": (("x5p33",), ("A",), ("Y",), lambda a: (_n(a),)),
    "AND2": (("x2",), ("A", "B"), ("Y",), lambda a, b: (a & b,)),
    "AND3": (("x1",), ("A", "B", "C"), ("Y",), lambda a, b, c: (a & b & c,)),
    "AND4": (("x1",), ("A", "B", "C", "D"), ("Y",), lambda a, b, c, d: (a & b & c & d,)),
    "AND5": (("x1",), ("A", "B", "C", "D", "E"), ("Y",), lambda a, b, c, d, e: (a & b & c & d & e,)),
    "FA": (("x1",), ("A", "B", "CI"), ("SN", "CON"), lambda a, b, ci: (_n(a ^ b ^ ci), _n(_maj(a, b, ci)))),
    "HA": (("xp5",), ("A", "B"), ("SN", "CON"), lambda a, b: (_n(a ^ b), _n(a & b))),
    "MAJI": (("xp5",), ("A", "B", "C"), ("Y",), lambda a, b, c: (_n(_maj(a, b, c)),)),
    "MAJ": (("x2",), ("A", "B", "C"), ("Y",), lambda a, b, c: (_maj(a, b, c),)),
    "NAND2": (("xp33", "x1p5"), ("A", "B"), ("Y",), lambda a, b: (_n(a & b),)),
    "NAND3": (("x1",), ("A", "B", "C"), ("Y",), lambda a, b, c: (_n(a & b & c),)),
    "NAND4": (("xp25",), ("A", "B", "C", "D"), ("Y",), lambda a, b, c, d: (_n(a & b & c & d),)),
    "NAND5": (("xp2",), ("A", "B", "C", "D", "E"), ("Y",), lambda a, b, c, d, e: (_n(a & b & c & d & e),)),
    "NOR2": (("x1",), ("A", "B"), ("Y",), lambda a, b: (_n(a | b),)),
    "NOR3": (("x1",), ("A", "B", "C"), ("Y",), lambda a, b, c: (_n(a | b | c),)),
    "OR2": (("x2",), ("A", "B"), ("Y",), lambda a, b: (a | b,)),
    "OR3": (("x1",), ("A", "B", "C"), ("Y",), lambda a, b, c: (a | b | c,)),
    "TIEHI": (("x1",), (), ("H",), lambda: (1,)),
    "TIELO": (("x1",), (), ("L",), lambda: (0,)),
    "XNOR2": (("x1",), ("A", "B"), ("Y",), lambda a, b: (_n(a ^ b),)),
    "XOR2": (("x1", "xp5"), ("A", "B"), ("Y",), lambda a, b: (a ^ b,)),
    "O2A1O1I": (("xp33",), ("A1", "A2", "B", "C"), ("Y",), lambda a1, a2, b, c: (_n(((a1 | a2) & b) | c),)),
    "OA21": (("x2",), ("A1", "A2", "B"), ("Y",), lambda a1, a2, b: ((a1 | a2) & b,)),
    "OA31": (("x2",), ("A1", "A2", "A3", "B1"), ("Y",), lambda a1, a2, a3, b1: ((a1 | a2 | a3) & b1,)),
    "OA331": (
        ("x1",),
        ("A1", "A2", "A3", "B1", "B2", "B3", "C1"),
        ("Y",),
        lambda a1, a2, a3, b1, b2, b3, c1: ((a1 | a2 | a3) & (b1 | b2 | b3) & c1,),
    ),
    "OAI21": (("x1",), ("A1", "A2", "B"), ("Y",), lambda a1, a2, b: (_n((a1 | a2) & b),)),
    "OAI22": (("x1",), ("A1", "A2", "B1", "B2"), ("Y",), lambda a1, a2, b1, b2: (_n((a1 | a2) & (b1 | b2)),)),
    "OAI311": (
        ("xp33",),
        ("A1", "A2", "A3", "B1", "C1"),
        ("Y",),
        lambda a1, a2, a3, b1, c1: (_n((a1 | a2 | a3) & b1 & c1),),
    ),
    "OAI31": (("xp33",), ("A1", "A2", "A3", "B"), ("Y",), lambda a1, a2, a3, b: (_n((a1 | a2 | a3) & b),)),
    "A2O1A1I": (("xp33",), ("A1", "A2", "B", "C"), ("Y",), lambda a1, a2, b, c: (_n(((a1 & a2) | b) & c),)),
    "A2O1A1O1I": (
        ("xp25",),
        ("A1", "A2", "B", "C", "D"),
        ("Y",),
        lambda a1, a2, b, c, d: (_n((((a1 & a2) | b) & c) | d),),
    ),
    "AO21": (("x1",), ("A1", "A2", "B"), ("Y",), lambda a1, a2, b: ((a1 & a2) | b,)),
    "AO331": (
        ("x1",),
        ("A1", "A2", "A3", "B1", "B2", "B3", "C"),
        ("Y",),
        lambda a1, a2, a3, b1, b2, b3, c: ((a1 & a2 & a3) | (b1 & b2 & b3) | c,),
    ),
    "AOI21": (("x1", "xp33"), ("A1", "A2", "B"), ("Y",), lambda a1, a2, b: (_n((a1 & a2) | b),)),
    "AOI22": (("x1",), ("A1", "A2", "B1", "B2"), ("Y",), lambda a1, a2, b1, b2: (_n((a1 & a2) | (b1 & b2)),)),
    "AOI311": (
        ("xp33",),
        ("A1", "A2", "A3", "B", "C"),
        ("Y",),
        lambda a1, a2, a3, b, c: (_n((a1 & a2 & a3) | b | c),),
    ),
    "AOI331": (
        ("xp33",),
        ("A1", "A2", "A3", "B1", "B2", "B3", "C1"),
        ("Y",),
        lambda a1, a2, a3, b1, b2, b3, c1: (_n((a1 & a2 & a3) | (b1 & b2 & b3) | c1),),
    ),
    "AOI333": (
        ("xp33",),
        ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"),
        ("Y",),
        lambda a1, a2, a3, b1, b2, b3, c1, c2, c3: (_n((a1 & a2 & a3) | (b1 & b2 & b3) | (c1 & c2 & c3)),),
    ),
}
ASAP7_FLIP_FLOP = "DFFHQN"
ASAP7_FLIP_FLOP_DRIVES = ("x1", "x2")
ASAP7_SUFFIX = "_ASAP7_75t_R"

# Every ASAP7 type name the model knows -> its stem.
ASAP7_TYPES = {
    f"{stem}{drive}{ASAP7_SUFFIX}": stem
    for stem, (drives, *_rest) in ASAP7_STEMS.items()
    for drive in drives
}
ASAP7_TYPES.update({f"{ASAP7_FLIP_FLOP}{d}{ASAP7_SUFFIX}": ASAP7_FLIP_FLOP for d in ASAP7_FLIP_FLOP_DRIVES})


def _build_gate(name, type_, pins, parameters):
    if type_ in GATE_FUNCTIONS:
        inputs, function = GATE_FUNCTIONS[type_]
        y = pins.net("Y") if pins.has("Y") else 0
        nets = [pins.net(p) for p in inputs]

        def evaluate(cell, store, nets=nets, y=y, function=function):
            store.set_bit(y, function(*store.get_bits(nets)))

        return Cell(name, type_, type_, {"inputs": nets, "Y": y}, {}, {}, evaluate)
    if type_ == "$_DFF_P_":
        p = {"C": pins.net("C"), "D": pins.net("D"), "Q": pins.net("Q")}
        return Cell(name, type_, type_, p, {}, {"last_clk_active": False}, _eval_gate_dff)
    p = {"C": pins.net("C"), "R": pins.net("R"), "D": pins.net("D"), "Q": pins.net("Q")}
    return Cell(name, type_, type_, p, {}, {"last_clk_active": False}, _eval_gate_sdff)


def _eval_gate_dff(cell, store):
    p = cell.pins
    active = store.get_bit(p["C"]) == 1
    if active and not cell.state["last_clk_active"]:
        store.set_bit(p["Q"], store.get_bit(p["D"]))
    cell.state["last_clk_active"] = active


def _eval_gate_sdff(cell, store):
    # Positive clock, synchronous reset active at 1 with priority, reset value 0.
    p = cell.pins
    active = store.get_bit(p["C"]) == 1
    if active and not cell.state["last_clk_active"]:
        if store.get_bit(p["R"]) == 1:
            store.set_bit(p["Q"], 0)
        else:
            store.set_bit(p["Q"], store.get_bit(p["D"]))
    cell.state["last_clk_active"] = active


def _build_asap7(name, type_, pins, parameters):
    stem = ASAP7_TYPES[type_]
    if stem == ASAP7_FLIP_FLOP:
        p = {"CLK": pins.net("CLK"), "D": pins.net("D"), "QN": pins.net("QN")}
        return Cell(name, type_, stem, p, {}, {"last_clk": 0}, _eval_dffhqn)
    _drives, inputs, outputs, function = ASAP7_STEMS[stem]
    if outputs == ("Y",):
        # The output pin is optional (an unconnected Y drives net 0) and is looked up first.
        out_nets = [pins.net("Y") if pins.has("Y") else 0]
        in_nets = [pins.net(p) for p in inputs]
    else:
        in_nets = [pins.net(p) for p in inputs]
        out_nets = [pins.net(p) for p in outputs]

    def evaluate(cell, store, in_nets=in_nets, out_nets=out_nets, function=function):
        store.set_bits(out_nets, function(*store.get_bits(in_nets)))

    return Cell(name, type_, stem, {"inputs": in_nets, "outputs": out_nets}, {}, {}, evaluate)


def _eval_dffhqn(cell, store):
    p = cell.pins
    clk = store.get_bit(p["CLK"])
    if clk == 1 and cell.state["last_clk"] == 0:
        store.set_bit(p["QN"], store.get_bit(p["D"]) ^ 1)
    cell.state["last_clk"] = clk


# --- word-level kinds ---


def _div(a, b):
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def _mod(a, b):
    # The remainder takes the dividend's sign: a = q * b + r.
    if b == 0:
        return 0
    return a - _div(a, b) * b


# Two-operand kinds on the operands' exact values (extended by the one signedness flag).
ARITHMETIC = {
    "$add": lambda a, b: a + b,
    "$sub": lambda a, b: a - b,
    "$mul": lambda a, b: a * b,
    "$div": _div,
    "$mod": _mod,
    "$and": lambda a, b: a & b,
    "$or": lambda a, b: a | b,
    "$xor": lambda a, b: a ^ b,
}
COMPARISONS = {
    "$eq": lambda a, b: a == b,
    "$ne": lambda a, b: a != b,
    "$lt": lambda a, b: a < b,
    "$le": lambda a, b: a <= b,
    "$gt": lambda a, b: a > b,
    "$ge": lambda a, b: a >= b,
}
# Logic and reduction kinds: (reads B, function of "A has a 1", "B has a 1", "all of A is 1").
LOGIC = {
    "$logic_and": (True, lambda a_any, b_any, a_all: a_any and b_any),
    "$logic_or": (True, lambda a_any, b_any, a_all: a_any or b_any),
    "$logic_not": (False, lambda a_any, b_any, a_all: not a_any),
    "$reduce_and": (False, lambda a_any, b_any, a_all: a_all),
    "$reduce_or": (False, lambda a_any, b_any, a_all: a_any),
    "$reduce_bool": (False, lambda a_any, b_any, a_all: a_any),
}
WORD_KINDS = (
    tuple(ARITHMETIC)
    + tuple(COMPARISONS)
    + tuple(LOGIC)
    + ("$neg", "$not", "$pos", "$shl", "$shr", "$mux", "$bmux", "$pmux", "$dff", "$adffe", "$aldff")
)


def _eval_arithmetic(cell, store):
    p = cell.pins
    signed = cell.settings["signed"]
    a = int_of(store.get_bits(p["A"]), signed)
    b = int_of(store.get_bits(p["B"]), signed)
    store.set_bits(p["Y"], bits_of(ARITHMETIC[cell.type](a, b), len(p["Y"])))


def _eval_compare(cell, store):
    p = cell.pins
    signed = cell.settings["signed"]
    a = int_of(store.get_bits(p["A"]), signed)
    b = int_of(store.get_bits(p["B"]), signed)
    r = 1 if COMPARISONS[cell.type](a, b) else 0
    store.set_bits(p["Y"], [r] + [0] * (len(p["Y"]) - 1))


def _eval_neg(cell, store):
    p = cell.pins
    a = int_of(store.get_bits(p["A"]), cell.settings["signed"])
    store.set_bits(p["Y"], bits_of(-a, len(p["Y"])))


def _eval_pos_not(cell, store):
    p = cell.pins
    a = int_of(store.get_bits(p["A"]), cell.settings["signed"])
    store.set_bits(p["Y"], bits_of(~a if cell.type == "$not" else a, len(p["Y"])))


def _eval_shift(cell, store):
    p = cell.pins
    a_bits = store.get_bits(p["A"])
    k = uint_of(store.get_bits(p["B"]))
    a = int_of(a_bits, cell.settings["signed"])
    n = len(p["Y"])
    if cell.type == "$shl":
        r = 0 if k >= n else a << k
    else:
        # Logical: A extended to max(|A|, |Y|) bits, zeros entering above that width.
        width = max(len(a_bits), n)
        r = 0 if k >= width else (a & ((1 << width) - 1)) >> k
    store.set_bits(p["Y"], bits_of(r, n))


def _eval_logic(cell, store):
    p = cell.pins
    reads_b, function = LOGIC[cell.type]
    a = store.get_bits(p["A"])
    b = store.get_bits(p["B"]) if reads_b else []
    value = function(any(a), any(b), all(a))
    if not p["Y"]:
        raise IndexFailure(0, 0)
    store.set_bit(p["Y"][0], 1 if value else 0)


def _eval_mux(cell, store):
    p = cell.pins
    s = store.get_bit(p["S"])
    store.copy_bits(p["B"] if s else p["A"], p["Y"])


def _write_slice(store, data, start, y):
    """y[k] := data[start + k] where that bit exists; the other nets of y are not written."""
    store.set_bits(y, data[start:start + len(y)] if start < len(data) else [])


def _eval_bmux(cell, store):
    p = cell.pins
    s = uint_of(store.get_bits(p["S"]))
    a = store.get_bits(p["A"])
    _write_slice(store, a, s * len(p["Y"]), p["Y"])


def _eval_pmux(cell, store):
    p = cell.pins
    s = store.get_bits(p["S"])
    if not any(s):
        _write_slice(store, store.get_bits(p["A"]), 0, p["Y"])
        return
    highest = max(i for i, b in enumerate(s) if b)
    _write_slice(store, store.get_bits(p["B"]), highest * len(p["Y"]), p["Y"])


def _eval_dff(cell, store):
    p, st = cell.pins, cell.state
    polarity = cell.settings["clk_polarity"]
    c = store.get_bit(p["CLK"])
    if c == polarity and st["last_clk"] != polarity:
        store.sampled_copy(p["D"], p["Q"])
    st["last_clk"] = c


def _eval_adffe(cell, store):
    p, st, s = cell.pins, cell.state, cell.settings
    c = store.get_bit(p["CLK"])
    r = store.get_bit(p["ARST"])
    e = store.get_bit(p["EN"])
    clock_edge = c == s["clk_polarity"] and st["last_clk"] != s["clk_polarity"]
    if r == s["arst_polarity"]:
        if clock_edge or st["last_arst"] != s["arst_polarity"]:
            store.set_bits(p["Q"], s["arst_value"])
    elif clock_edge and e == s["en_polarity"]:
        store.sampled_copy(p["D"], p["Q"])
    st["last_clk"] = c
    st["last_arst"] = r


def _eval_aldff(cell, store):
    p, st, s = cell.pins, cell.state, cell.settings
    c = store.get_bit(p["CLK"])
    load = store.get_bit(p["ALOAD"])
    clock_edge = c == s["clk_polarity"] and st["last_clk"] != s["clk_polarity"]
    if load == s["aload_polarity"]:
        if clock_edge or st["last_aload"] != s["aload_polarity"]:
            store.sampled_copy(p["AD"], p["Q"])
    elif clock_edge:
        store.sampled_copy(p["D"], p["Q"])
    st["last_clk"] = c
    st["last_aload"] = load


def _polarity(parameters, name):
    return 1 if required(parameters, name) != 0 else 0


def _build_word(name, type_, pins, parameters):
    def make(pin_names, settings, evaluate, state=None):
        return Cell(name, type_, type_, {p: pins.list(p) for p in pin_names}, settings, state or {}, evaluate)

    if type_ in ARITHMETIC or type_ in COMPARISONS:
        signed = optional_flag(parameters, "A_SIGNED") or optional_flag(parameters, "B_SIGNED")
        evaluate = _eval_arithmetic if type_ in ARITHMETIC else _eval_compare
        return make(("A", "B", "Y"), {"signed": signed}, evaluate)
    if type_ in LOGIC:
        reads_b = LOGIC[type_][0]
        return make(("A", "B", "Y") if reads_b else ("A", "Y"), {}, _eval_logic)
    if type_ == "$neg":
        return make(("A", "Y"), {"signed": optional_flag(parameters, "A_SIGNED")}, _eval_neg)
    if type_ in ("$shl", "$shr"):
        return make(("A", "B", "Y"), {"signed": optional_flag(parameters, "A_SIGNED")}, _eval_shift)
    if type_ in ("$not", "$pos"):
        return make(("A", "Y"), {"signed": required(parameters, "A_SIGNED") != 0}, _eval_pos_not)
    if type_ == "$mux":
        s = pins.net("S")
        cell = make(("A", "B", "Y"), {}, _eval_mux)
        cell.pins["S"] = s
        return cell
    if type_ == "$bmux":
        return make(("S", "A", "Y"), {}, _eval_bmux)
    if type_ == "$pmux":
        return make(("S", "A", "B", "Y"), {}, _eval_pmux)
    if type_ == "$dff":
        settings = {"clk_polarity": _polarity(parameters, "CLK_POLARITY")}
        p = {"CLK": pins.net("CLK"), "D": pins.list("D"), "Q": pins.list("Q")}
        return Cell(name, type_, type_, p, settings, {"last_clk": 0}, _eval_dff)
    if type_ == "$adffe":
        value = required(parameters, "ARST_VALUE")
        width = required(parameters, "WIDTH")
        settings = {
            "arst_value": [(value >> i) & 1 if i < 64 else 0 for i in range(width)],
            "clk_polarity": _polarity(parameters, "CLK_POLARITY"),
            "en_polarity": _polarity(parameters, "EN_POLARITY"),
            "arst_polarity": _polarity(parameters, "ARST_POLARITY"),
        }
        p = {"CLK": pins.net("CLK"), "ARST": pins.net("ARST"), "EN": pins.net("EN"), "D": pins.list("D"),
             "Q": pins.list("Q")}
        return Cell(name, type_, type_, p, settings, {"last_clk": 0, "last_arst": 0}, _eval_adffe)
    if type_ == "$aldff":
        settings = {
            "clk_polarity": _polarity(parameters, "CLK_POLARITY"),
            "aload_polarity": _polarity(parameters, "ALOAD_POLARITY"),
        }
        p = {"CLK": pins.net("CLK"), "ALOAD": pins.net("ALOAD"), "AD": pins.list("AD"), "D": pins.list("D"),
             "Q": pins.list("Q")}
        return Cell(name, type_, type_, p, settings, {"last_clk": 0, "last_aload": 0}, _eval_aldff)
    raise BuildFailure(f"unsupported type {type_}")


def build_cell(name, record):
    """The model's cell for one netlist cell record."""
    type_ = record["type"]
    pins = Pins(record.get("connections", {}))
    parameters = record.get("parameters", {})
    if type_ in GATE_TYPES:
        return _build_gate(name, type_, pins, parameters)
    if type_ in ASAP7_TYPES:
        return _build_asap7(name, type_, pins, parameters)
    if type_ in WORD_KINDS:
        return _build_word(name, type_, pins, parameters)
    raise BuildFailure(f"unsupported type {type_}")


def reset_state(cell):
    """The flip-flop state that reset() gives each kind; other kinds have none."""
    if cell.kind in GATE_FLIP_FLOPS:
        cell.state["last_clk_active"] = False
    elif cell.kind == ASAP7_FLIP_FLOP:
        cell.state["last_clk"] = 0
    elif cell.kind == "$dff":
        cell.state["last_clk"] = cell.settings["clk_polarity"] ^ 1
    elif cell.kind == "$adffe":
        cell.state["last_clk"] = cell.settings["clk_polarity"] ^ 1
        cell.state["last_arst"] = cell.settings["arst_polarity"] ^ 1
    elif cell.kind == "$aldff":
        cell.state["last_clk"] = cell.settings["clk_polarity"] ^ 1
        cell.state["last_aload"] = cell.settings["aload_polarity"] ^ 1


WRITTEN_PINS = ("Y", "Q", "QN", "outputs")


def written_nets(cell):
    """The nets that the cell writes: its outputs (a missing gate output is net 0)."""
    p = cell.pins
    for pin in WRITTEN_PINS:
        if pin in p:
            return p[pin] if isinstance(p[pin], list) else [p[pin]]
    return []


def moving_nets(cell):
    """The nets whose change can move the cell's outputs: every input of a combinational cell,
    every input of a flip-flop but the ones it samples at its edge."""
    roles = FLIP_FLOP_ROLES.get(cell.kind)
    skipped = set(WRITTEN_PINS) | (set(roles[1]) if roles else set())
    return [net for pin, value in cell.pins.items() if pin not in skipped
            for net in (value if isinstance(value, list) else [value])]


def longest_chain(cells, size):
    """The longest chain of nets, each written by a cell that reads the one before it on a pin of
    `moving_nets`, counting each group of nets that depend on each other as all of its nets;
    nets at or beyond `size` are left out. Strongly connected groups by Tarjan's walk over the
    nets and the cells, without recursion."""
    readers = {}
    written = set()
    for i, cell in enumerate(cells):
        for net in moving_nets(cell):
            if net < size:
                readers.setdefault(net, []).append(("cell", i))
        for net in written_nets(cell):
            if net < size:
                written.add(net)
    successors = {("net", net): list(dict.fromkeys(r)) for net, r in readers.items()}
    for i, cell in enumerate(cells):
        successors[("cell", i)] = [("net", net) for net in written_nets(cell) if net < size]
    order, low, group, chain_from = {}, {}, {}, []
    stack, on_stack = [], set()
    longest = 0
    for root in successors:
        if root in order:
            continue
        order[root] = low[root] = len(order)
        stack.append(root)
        on_stack.add(root)
        frames = [(root, iter(successors[root]))]
        while frames:
            node, pending = frames[-1]
            step = next(pending, None)
            if step is not None:
                if step not in order:
                    order[step] = low[step] = len(order)
                    stack.append(step)
                    on_stack.add(step)
                    frames.append((step, iter(successors.get(step, ()))))
                elif step in on_stack:
                    low[node] = min(low[node], order[step])
                continue
            frames.pop()
            if frames:
                parent = frames[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] != order[node]:
                continue
            members = stack[stack.index(node):]
            del stack[stack.index(node):]
            on_stack.difference_update(members)
            for m in members:
                group[m] = len(chain_from)
            weight = sum(1 for kind, net in members if kind == "net" and net in written)
            onward = max([chain_from[group[s]] for m in members for s in successors.get(m, ())
                          if group[s] != len(chain_from)], default=0)
            chain_from.append(weight + onward)
            longest = max(longest, weight + onward)
    return longest


# --- watching for flip-flops that sample a value written in the same pass ---

# Per flip-flop kind: the clock pin, the pins sampled at an active edge, the asynchronous pins.
FLIP_FLOP_ROLES = {
    "$_DFF_P_": ("C", ("D",), ()),
    "$_SDFF_PP0_": ("C", ("R", "D"), ()),
    ASAP7_FLIP_FLOP: ("CLK", ("D",), ()),
    "$dff": ("CLK", ("D",), ()),
    "$adffe": ("CLK", ("D", "EN"), ("ARST",)),
    "$aldff": ("CLK", ("D",), ("ALOAD",)),
}


def _pin_nets(cell, pins):
    nets = set()
    for pin in pins:
        value = cell.pins[pin]
        nets.update(value if isinstance(value, list) else (value,))
    return nets


class _Recorder:
    """The store as a cell sees it while it is watched: the nets it reads and changes are noted."""

    def __init__(self, store):
        self.store = store
        self.reads = set()
        self.changes = set()

    def get_bit(self, net):
        bit = self.store.get_bit(net)
        self.reads.add(net)
        return bit

    def get_bits(self, nets):
        bits = self.store.get_bits(nets)
        self.reads.update(nets)
        return bits

    def set_bit(self, net, bit):
        before = self.store.get_bit(net)
        self.store.set_bit(net, bit)
        if self.store.values[net] != before:
            self.changes.add(net)

    set_bits = Store.set_bits
    copy_bits = Store.copy_bits
    sampled_copy = Store.sampled_copy


# --- the design ---


def evaluation_order(cell_names, torder_names):
    """The cell list's order: the cells sorted by their first position in the torder list
    (unlisted ones after every listed one, in file order), then reversed."""
    position = {}
    for name in torder_names:
        position.setdefault(name, len(position))
    unlisted = len(position)
    ordered = sorted(cell_names, key=lambda n: position.get(n, unlisted))  # stable
    return ordered[::-1]


def hier_key(name, record):
    """(scope text, leaf name) of a named net: from its "hdlname" (cut at blanks) when that is
    a name, else the top level and the net's own name."""
    hdlname = record.get("attributes", {}).get("hdlname")
    if isinstance(hdlname, str) and hdlname and any(ch not in "01xz" for ch in hdlname):
        if hdlname.endswith(" "):
            hdlname = hdlname[:-1]
        parts = hdlname.split(" ")
        return ".".join(parts[:-1]), parts[-1]
    return "", name.strip()


class Design:
    """The model of one HardwareDesign: built from a top-module record (with "ports", "cells"
    and "netnames"), the torder list of the top module's cells, and the clock and reset
    settings as (port name, polarity) or None."""

    def __init__(self, module, torder_names=(), clock=None, reset=None):
        self.races_seen = None  # a set to watch the clocked cycles (see the module's text)
        self.named = {}  # (scope text, name) -> net ids
        by_text = {}
        for name, record in module.get("netnames", {}).items():
            ids = net_ids(record["bits"])
            key = hier_key(name, record)
            self.named[key] = ids
            by_text[f"{key[0]}.{key[1]}" if key[0] else key[1]] = ids
        size = 1 + max([0] + [i for ids in self.named.values() for i in ids])
        if size < 2:
            raise IndexFailure(size, 1)
        self.store = Store(size)
        self.store.stick(0, 0)
        self.store.stick(1, 1)
        cells = module.get("cells", {})
        self.cells = [build_cell(name, cells[name]) for name in evaluation_order(list(cells), torder_names)]
        self.ports = {}  # name -> (direction, net ids)
        for name, port in module.get("ports", {}).items():
            self.ports[name] = (port["direction"], by_text[name])
        self.clock = self._control(by_text, clock)
        self.reset_signal = self._control(by_text, reset)
        self.longest_chain = longest_chain(self.cells, size)
        self.settle_limit = 2 * self.longest_chain + 256

    @staticmethod
    def _control(by_text, setting):
        if setting is None:
            return None
        name, polarity = setting
        ids = by_text[name]
        if len(ids) != 1:
            raise BuildFailure(">1 clock or reset bits")
        return ids[0], polarity

    # -- evaluation --

    def eval_cells(self):
        store = self.store
        for cell in self.cells:
            cell.evaluate(cell, store)

    def watched_pass(self, clock, level):
        """One pass after the clock net was driven to `level`, watched as the module's text says."""
        recorder = _Recorder(self.store)
        changed = set()  # the nets that the edge's writes changed so far in this pass
        for cell in self.cells:
            recorder.reads.clear()
            recorder.changes.clear()
            cell.evaluate(cell, recorder)
            roles = FLIP_FLOP_ROLES.get(cell.kind)
            if roles is None:
                passes_on = bool(recorder.reads & changed)
            else:
                clock_pin, sampled, asynchronous = roles
                active = cell.settings.get("clk_polarity", 1)
                if cell.pins[clock_pin] == clock and active == level:
                    if recorder.reads & changed & _pin_nets(cell, sampled):
                        self.races_seen.add(cell.name)
                    passes_on = True
                else:
                    passes_on = bool(recorder.reads & changed & _pin_nets(cell, (clock_pin,) + asynchronous))
            if passes_on:
                changed |= recorder.changes

    def settle(self, edge=None):
        passes = 0
        before = None
        while True:
            if passes == self.settle_limit // 2:
                before = self.written_toggles()
            self.store.changed = False
            if passes == 0 and edge is not None and self.races_seen is not None:
                self.watched_pass(*edge)
            else:
                self.eval_cells()
            passes += 1
            if not self.store.changed:
                return
            if passes == self.settle_limit:
                raise DesignFailure(self.unsettled_message(before, passes))

    def written_toggles(self):
        """(cell place, net, toggles so far) of every net that a cell writes and the store holds."""
        store = self.store
        return [(i, net, store.rising[net] + store.falling[net])
                for i, cell in enumerate(self.cells) for net in written_nets(cell) if net < store.size]

    def unsettled_message(self, before, passes):
        store = self.store
        first = {}
        for i, net, toggles in before:
            if store.rising[net] + store.falling[net] != toggles:
                first.setdefault(net, i)
        changing = sorted(first, key=lambda net: (first[net], net))
        named = [self.net_text(net) for net in changing[:3]]
        text = ", ".join(named) + (f", and {len(changing) - 3} more" if len(changing) > 3 else "")
        one = len(changing) == 1
        chain = f"{self.longest_chain} {'net' if self.longest_chain == 1 else 'nets'}"
        return (f"The design does not settle: after {passes} passes, more than its longest chain of logic ({chain}) "
                f"needs, {len(changing)} {'net still changes' if one else 'nets still change'}: {text}; logic that "
                f"feeds back on itself keeps changing {'it' if one else 'them'}, and either never rests (an odd "
                "number of inversions, latches that close on different data) or passes through more states than "
                "that before it rests (a loop that counts); the design keeps the values of the last pass: call "
                "eval() again to go on, write inputs that break the loop, or call reset()")

    def net_text(self, net):
        """A net as the simulator's messages name it: the best named net that holds it (a name
        without a leading "$", then one of that net alone, then the shortest text in bytes, then
        the first in byte order), with the bit's index unless it is the named net's only bit; else
        "net N"."""
        best = None
        for (scope, name), ids in self.named.items():
            text = f"{scope}.{name}" if scope else name
            whole = ids == [net]
            for k, bit in enumerate(ids):
                if bit != net:
                    continue
                shown = text if len(ids) == 1 or whole else f"{text}[{k}]"
                key = (name.startswith("$"), not whole, len(shown.encode()), shown.encode())
                if best is None or key < best:
                    best = key
        return f"`{best[3].decode()}`" if best else f"net {net}"

    def run_clock_cycles(self, cycles):
        if self.clock is None:
            raise DesignFailure("No clock configured")
        net, polarity = self.clock
        for _ in range(1 if cycles is None else cycles):
            self.settle()
            self.store.set_bit(net, polarity)
            self.settle((net, polarity))
            self.store.set_bit(net, polarity ^ 1)
            self.settle((net, polarity ^ 1))

    # -- the methods of HardwareDesign --

    def eval(self):
        self.settle()

    def eval_clocked(self, cycles=None):
        self.run_clock_cycles(cycles)

    def eval_reset_clocked(self, cycles=None):
        if self.reset_signal is None:
            raise DesignFailure("No reset configured")
        net, polarity = self.reset_signal
        self.store.set_bit(net, polarity)
        self.run_clock_cycles(cycles)
        self.store.set_bit(net, polarity ^ 1)
        self.settle()

    def reset(self):
        for cell in self.cells:
            reset_state(cell)
        self.store.clear_signals()

    def stick_signal(self, net, val):
        if val > 1:
            raise DesignFailure(f"Couldn't convert `{val}` to a Bit, must be 0 or 1")
        if net >= self.store.size:
            raise DesignFailure(f"Net `{net}` doesn't exist")
        self.store.stick(net, val)

    def unstick_signal(self, net):
        if net >= self.store.size:
            raise DesignFailure(f"Net `{net}` doesn't exist")
        self.store.unstick(net)

    def write_port(self, name, bits):
        """set_bit of the port's net i with bit i, up to the shorter length."""
        self.store.set_bits(self.ports[name][1], bits)

    def read_port(self, name):
        return self.store.get_bits(self.ports[name][1])

    def toggle_count(self, category="total", by_net=True):
        counts = {"rising": (self.store.rising,), "falling": (self.store.falling,),
                  "total": (self.store.rising, self.store.falling)}
        if category not in counts:
            raise ValueError(f"Invalid toggle category `{category}`")
        tables = counts[category]
        result = {}
        for (scope, name), ids in self.named.items():
            result.setdefault(scope, {})[name] = sum(t[i] for t in tables for i in ids)
        if by_net:
            return result
        return {scope: sum(nets.values()) for scope, nets in result.items()}

    # -- for tests --

    def snapshot(self):
        """Everything an evaluation can change: the store and the cells' state."""
        return self.store.snapshot(), [dict(c.state) for c in self.cells]

    def restore(self, snapshot):
        store, states = snapshot
        self.store.restore(store)
        for cell, state in zip(self.cells, states):
            cell.state = dict(state)
