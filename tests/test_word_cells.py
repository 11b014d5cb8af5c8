"""The Yosys word-level cells ($add ... $shr, $mux, $pmux, $dff, ...): what each computes at every
operand and result width, how its pins and parameters are read, and the flip-flops' edge rules.

The reference for every value is the Yosys cell library: operands are extended (by their sign
when the cell is signed) to the width of the operation and the exact result is cut to Y. Python's
own integers compute it here, independently of the simulator."""

import json
import os
import random

import numpy as np
import pytest

import kestrin
from conftest import cell, module

WIDTHS = [0, 1, 63, 64, 65, 127, 128, 129, 200]
DESIGNS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "designs", "word")


def broken_expectation(excinfo):
    """The message of a broken internal expectation, which must not be an Exception."""
    assert not isinstance(excinfo.value, Exception)
    return str(excinfo.value)


def to_bool_array(value, width):
    raw = np.frombuffer(value.to_bytes((width + 7) // 8, "little"), dtype=np.uint8)
    return np.unpackbits(raw, bitorder="little")[:width].astype(np.bool_)


def from_bool_array(array):
    return int.from_bytes(np.packbits(array.astype(np.uint8), bitorder="little").tobytes(), "little")


class Sim:
    """A built design whose ports are read and written as Python integers of any width."""

    def __init__(self, design, widths):
        self.design = design
        self.widths = widths

    def __setitem__(self, name, value):
        width = self.widths[name]
        setattr(self.design.ports, name, to_bool_array(value, width) if width > 64 else value)

    def __getitem__(self, name):
        array = getattr(self.design.ports, name)
        return from_bool_array(array) if self.widths[name] > 64 else int(array[0])

    def set(self, **values):
        for name, value in values.items():
            self[name] = value

    def eval(self, **values):
        self.set(**values)
        self.design.eval()


class Bench:
    """Cells and ports on consecutive nets from 2 up. A port of width 0 is not made: the pin is
    connected to no bits. Ports wider than 64 bits travel as bool arrays, one bit per element."""

    def __init__(self):
        self.next_net = 2
        self.ports = {}
        self.cells = {}

    def wires(self, width):
        bits = list(range(self.next_net, self.next_net + width))
        self.next_net += width
        return bits

    def port(self, name, direction, width=None, bits=None):
        if bits is None:
            bits = self.wires(width)
        if bits:
            self.ports[name] = (direction, list(bits))
        return bits

    def cell(self, name, type_, connections, parameters=None):
        self.cells[name] = cell(type_, connections, parameters if parameters is not None else {})

    def build(self, files, clock=None):
        config = {
            name: kestrin.PortConfig(shape=(1, len(bits)), dtype=np.bool_)
            for name, (_, bits) in self.ports.items()
            if len(bits) > 64
        }
        if clock is not None:
            config[clock] = kestrin.PortConfig(clock=True, polarity=1)
        # Every net made here is named, so that the store holds all of them.
        netnames = {"all_nets": {"bits": list(range(2, self.next_net))}}
        design = files.design(module(ports=self.ports, cells=self.cells, netnames=netnames), config=config)
        return Sim(design, {name: len(bits) for name, (_, bits) in self.ports.items()})


def signed_value(value, width):
    return value - (1 << width) if width and (value >> (width - 1)) & 1 else value


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def reference(type_, a, wa, b, wb, wy, signed):
    """What the Yosys cell library gives for the cell, from the operands' values and widths."""
    mask = (1 << wy) - 1
    if type_ in ("$shl", "$shr"):
        av = signed_value(a, wa) if signed else a
        if type_ == "$shl":
            return 0 if b >= wy else (av << b) & mask
        width = max(wa, wy)
        return 0 if b >= width else ((av & ((1 << width) - 1)) >> b) & mask
    av = signed_value(a, wa) if signed else a
    bv = signed_value(b, wb) if signed else b
    results = {
        "$add": lambda: av + bv,
        "$sub": lambda: av - bv,
        "$mul": lambda: av * bv,
        "$div": lambda: 0 if bv == 0 else trunc_div(av, bv),
        "$mod": lambda: 0 if bv == 0 else av - bv * trunc_div(av, bv),
        "$eq": lambda: int(av == bv),
        "$ne": lambda: int(av != bv),
        "$lt": lambda: int(av < bv),
        "$le": lambda: int(av <= bv),
        "$gt": lambda: int(av > bv),
        "$ge": lambda: int(av >= bv),
        "$and": lambda: av & bv,
        "$or": lambda: av | bv,
        "$xor": lambda: av ^ bv,
        "$logic_and": lambda: int(a != 0 and b != 0),
        "$logic_or": lambda: int(a != 0 or b != 0),
        "$neg": lambda: -av,
        "$not": lambda: ~av,
        "$pos": lambda: av,
        "$logic_not": lambda: int(a == 0),
        "$reduce_and": lambda: int(a == (1 << wa) - 1),
        "$reduce_or": lambda: int(a != 0),
        "$reduce_bool": lambda: int(a != 0),
    }
    return results[type_]() & mask


def operand(rng, width):
    """A random value of `width` bits, often one at an edge: 0, 1, all ones, the most negative
    or the most positive value, a small number, or a value of fewer significant bits."""
    if width == 0:
        return 0
    mask = (1 << width) - 1
    pick = rng.random()
    if pick < 0.35:
        return rng.choice([0, 1, mask, 1 << (width - 1), mask >> 1, 2 & mask, mask - 1])
    if pick < 0.5:
        return rng.randrange(min(256, mask + 1))
    if pick < 0.6:
        return mask ^ rng.randrange(min(256, mask + 1))
    if pick < 0.75:
        return rng.getrandbits(rng.randint(1, width))
    return rng.getrandbits(width)


def amount(rng, width, reach):
    """A shift amount of `width` bits, mostly below `reach` + 3."""
    if width == 0:
        return 0
    if rng.random() < 0.8:
        return rng.randrange(reach + 3) & ((1 << width) - 1)
    return operand(rng, width)


# ---------------------------------------------------------------------------------------------
# Randomized check of every operator against Python's integers: one design per operator and
# signedness, holding one cell per width combination.

BINARY = ["$add", "$sub", "$mul", "$div", "$mod", "$eq", "$ne", "$lt", "$le", "$gt", "$ge",
          "$and", "$or", "$xor", "$logic_and", "$logic_or"]
UNARY = ["$neg", "$not", "$pos", "$logic_not", "$reduce_and", "$reduce_or", "$reduce_bool"]
UNSIGNED_ONLY = {"$logic_and", "$logic_or", "$logic_not", "$reduce_and", "$reduce_or", "$reduce_bool"}
# Kinds that write only Y[0]; a Y without bits fails at evaluation, tested on its own below.
ONE_BIT_RESULT = UNSIGNED_ONLY

_widths_rng = random.Random(20240611)
BINARY_SHAPES = sorted(
    {(w, w, w) for w in WIDTHS}
    | {(8, 8, 16), (64, 64, 128), (100, 100, 200), (65, 3, 64), (1, 200, 63), (129, 127, 1), (40, 40, 64),
       (40, 40, 100), (64, 64, 65), (63, 1, 200), (200, 64, 129), (16, 8, 16), (8, 16, 8)}
    | {tuple(_widths_rng.choice(WIDTHS) for _ in range(3)) for _ in range(16)}
)
UNARY_SHAPES = [(wa, wy) for wa in WIDTHS for wy in WIDTHS]
SHIFT_SHAPES = sorted(
    {(w, 8, w) for w in WIDTHS}
    | {(8, 4, 12), (8, 3, 8), (4, 3, 8), (12, 4, 8), (64, 7, 64), (65, 7, 65), (63, 7, 130), (130, 8, 63),
       (200, 8, 200), (1, 1, 64), (8, 65, 8), (100, 129, 100), (16, 64, 16), (0, 3, 8)}
    | {(_widths_rng.choice(WIDTHS), _widths_rng.choice([0, 1, 3, 7, 8, 64, 65]), _widths_rng.choice(WIDTHS))
       for _ in range(16)}
)


def signedness_params(type_, signed):
    if type_ in UNSIGNED_ONLY:
        return {}
    if type_ in ("$neg", "$not", "$pos", "$shl", "$shr"):
        return {"A_SIGNED": int(signed)}
    return {"A_SIGNED": int(signed), "B_SIGNED": int(signed)}


def random_cases():
    for type_ in BINARY + UNARY + ["$shl", "$shr"]:
        for signed in (False, True):
            if signed and type_ in UNSIGNED_ONLY:
                continue
            yield pytest.param(type_, signed, id=f"{type_}-{'signed' if signed else 'unsigned'}")


@pytest.mark.parametrize("type_, signed", list(random_cases()))
def test_random_operands_against_python_integers(files, type_, signed):
    rng = random.Random(f"{type_} {signed}")
    bench = Bench()
    shapes = []
    if type_ in UNARY:
        for i, (wa, wy) in enumerate(UNARY_SHAPES):
            if type_ in ONE_BIT_RESULT and wy == 0:
                continue
            a = bench.port(f"a{i}", "input", wa)
            y = bench.port(f"y{i}", "output", wy)
            bench.cell(f"c{i}", type_, {"A": a, "Y": y}, signedness_params(type_, signed))
            shapes.append((i, wa, 0, wy))
    else:
        for i, (wa, wb, wy) in enumerate(SHIFT_SHAPES if type_ in ("$shl", "$shr") else BINARY_SHAPES):
            if type_ in ONE_BIT_RESULT and wy == 0:
                continue
            a = bench.port(f"a{i}", "input", wa)
            b = bench.port(f"b{i}", "input", wb)
            y = bench.port(f"y{i}", "output", wy)
            bench.cell(f"c{i}", type_, {"A": a, "B": b, "Y": y}, signedness_params(type_, signed))
            shapes.append((i, wa, wb, wy))
    sim = bench.build(files)

    failures = []
    for _ in range(40):
        inputs = {}
        for i, wa, wb, wy in shapes:
            a = operand(rng, wa)
            if type_ in ("$shl", "$shr"):
                b = amount(rng, wb, max(wa, wy))
            else:
                b = operand(rng, wb)
                if type_ in ("$div", "$mod") and wa and wb and rng.random() < 0.08:
                    a, b = 1 << (wa - 1), (1 << wb) - 1  # the most negative value by -1
            inputs[i] = (a, b)
            if wa:
                sim[f"a{i}"] = a
            if wb:
                sim[f"b{i}"] = b
        sim.design.eval()
        for i, wa, wb, wy in shapes:
            if not wy:
                continue
            a, b = inputs[i]
            want = reference(type_, a, wa, b, wb, wy, signed)
            got = sim[f"y{i}"]
            if got != want:
                failures.append(f"A[{wa}]={a:#x} B[{wb}]={b:#x} Y[{wy}]: got {got:#x}, want {want:#x}")
    assert not failures, "\n".join(failures[:10])


# ---------------------------------------------------------------------------------------------
# The edge cases a reader checks first, one cell each.


def one_cell(files, type_, widths, parameters=None):
    """A single cell whose pins A, B, S (as given in `widths`) are input ports a, b, s and whose
    output Y is the port y."""
    bench = Bench()
    connections = {}
    for pin, width in widths.items():
        direction = "output" if pin == "Y" else "input"
        connections[pin] = bench.port(pin.lower(), direction, width)
    bench.cell("c", type_, connections, parameters)
    return bench.build(files)


EDGE_CASES = [
    # type, widths, parameters, inputs, expected y
    ("$add", {"A": 8, "B": 8, "Y": 8}, {}, {"a": 200, "b": 100}, 44),
    ("$add", {"A": 8, "B": 8, "Y": 9}, {}, {"a": 200, "b": 100}, 300),
    ("$add", {"A": 4, "B": 4, "Y": 8}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 0b1111, "b": 0b0001}, 0),
    ("$add", {"A": 4, "B": 4, "Y": 8}, {}, {"a": 0b1111, "b": 0b0001}, 0b00010000),
    # One flag for both operands: either parameter makes the cell signed.
    ("$add", {"A": 4, "B": 4, "Y": 8}, {"A_SIGNED": 0, "B_SIGNED": 1}, {"a": 0b1111, "b": 0b0001}, 0),
    ("$add", {"A": 4, "B": 4, "Y": 8}, {"A_SIGNED": 7}, {"a": 0b1111, "b": 0b0001}, 0),
    # Yosys writes parameters as binary texts.
    ("$add", {"A": 4, "B": 4, "Y": 8}, {"A_SIGNED": "00000000000000000000000000000001"},
     {"a": 0b1111, "b": 0b0001}, 0),
    ("$lt", {"A": 4, "B": 4, "Y": 1}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 0b1000, "b": 0b0001}, 1),
    ("$lt", {"A": 4, "B": 4, "Y": 1}, {}, {"a": 0b1000, "b": 0b0001}, 0),
    ("$eq", {"A": 4, "B": 8, "Y": 1}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 0b1111, "b": 0b11111111}, 1),
    ("$eq", {"A": 4, "B": 8, "Y": 1}, {}, {"a": 0b1111, "b": 0b11111111}, 0),
    ("$ge", {"A": 4, "B": 4, "Y": 3}, {}, {"a": 3, "b": 3}, 0b001),
    ("$gt", {"A": 4, "B": 4, "Y": 3}, {}, {"a": 3, "b": 3}, 0b000),
    ("$div", {"A": 8, "B": 8, "Y": 8}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 256 - 7, "b": 2}, 256 - 3),
    ("$mod", {"A": 8, "B": 8, "Y": 8}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 256 - 7, "b": 2}, 256 - 1),
    ("$div", {"A": 8, "B": 8, "Y": 8}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 7, "b": 256 - 2}, 256 - 3),
    ("$mod", {"A": 8, "B": 8, "Y": 8}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 7, "b": 256 - 2}, 1),
    ("$div", {"A": 8, "B": 8, "Y": 8}, {}, {"a": 7, "b": 2}, 3),
    ("$mod", {"A": 8, "B": 8, "Y": 8}, {}, {"a": 7, "b": 2}, 1),
    # A zero divisor is an ordinary value: both results are 0.
    ("$div", {"A": 8, "B": 8, "Y": 8}, {}, {"a": 7, "b": 0}, 0),
    ("$mod", {"A": 8, "B": 8, "Y": 8}, {}, {"a": 7, "b": 0}, 0),
    ("$div", {"A": 8, "B": 8, "Y": 8}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 256 - 7, "b": 0}, 0),
    ("$mod", {"A": 100, "B": 100, "Y": 100}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 5, "b": 0}, 0),
    # The most negative value by -1: the quotient wraps, the remainder is 0.
    ("$div", {"A": 64, "B": 64, "Y": 64}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 1 << 63, "b": (1 << 64) - 1}, 1 << 63),
    ("$mod", {"A": 64, "B": 64, "Y": 64}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 1 << 63, "b": (1 << 64) - 1}, 0),
    # ... and into a wider Y the quotient is the exact +2^63.
    ("$div", {"A": 64, "B": 64, "Y": 65}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 1 << 63, "b": (1 << 64) - 1}, 1 << 63),
    ("$div", {"A": 128, "B": 128, "Y": 128}, {"A_SIGNED": 1, "B_SIGNED": 1},
     {"a": 1 << 127, "b": (1 << 128) - 1}, 1 << 127),
    ("$mod", {"A": 128, "B": 128, "Y": 128}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 1 << 127, "b": (1 << 128) - 1}, 0),
    ("$div", {"A": 130, "B": 70, "Y": 130}, {}, {"a": (1 << 129) + 12345, "b": (1 << 69) + 3},
     ((1 << 129) + 12345) // ((1 << 69) + 3)),
    ("$neg", {"A": 1, "Y": 8}, {}, {"a": 1}, 0b11111111),
    ("$neg", {"A": 8, "Y": 8}, {}, {"a": 0}, 0),
    ("$mul", {"A": 40, "B": 40, "Y": 64}, {}, {"a": (1 << 40) - 1, "b": (1 << 40) - 3},
     (((1 << 40) - 1) * ((1 << 40) - 3)) & ((1 << 64) - 1)),
    ("$mul", {"A": 40, "B": 40, "Y": 100}, {}, {"a": (1 << 40) - 1, "b": (1 << 40) - 3}, ((1 << 40) - 1) * ((1 << 40) - 3)),
    # The product of two 100-bit operands into a 200-bit Y is the exact product.
    ("$mul", {"A": 100, "B": 100, "Y": 200}, {}, {"a": (1 << 100) - 1, "b": (1 << 100) - 1}, ((1 << 100) - 1) ** 2),
    ("$mul", {"A": 100, "B": 100, "Y": 200}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": (1 << 100) - 1, "b": 1 << 99},
     (1 << 99) & ((1 << 200) - 1)),
    # A comparison of 100-bit operands compares all 100 bits.
    ("$eq", {"A": 100, "B": 100, "Y": 1}, {}, {"a": 1 << 80, "b": 0}, 0),
    ("$lt", {"A": 100, "B": 100, "Y": 1}, {}, {"a": 1 << 64, "b": (1 << 64) - 1}, 0),
    ("$lt", {"A": 100, "B": 100, "Y": 1}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 1 << 99, "b": 1}, 1),
    ("$sub", {"A": 8, "B": 8, "Y": 64}, {}, {"a": 0, "b": 1}, (1 << 64) - 1),
    ("$sub", {"A": 8, "B": 8, "Y": 65}, {}, {"a": 0, "b": 1}, (1 << 65) - 1),
    ("$sub", {"A": 8, "B": 8, "Y": 130}, {}, {"a": 0, "b": 1}, (1 << 130) - 1),
    ("$add", {"A": 128, "B": 128, "Y": 130}, {}, {"a": (1 << 128) - 1, "b": (1 << 128) - 1}, (1 << 129) - 2),
    ("$add", {"A": 128, "B": 128, "Y": 130}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 1 << 127, "b": 0},
     (1 << 130) - (1 << 127)),
    ("$xor", {"A": 4, "B": 200, "Y": 200}, {"A_SIGNED": 1, "B_SIGNED": 1}, {"a": 0b1000, "b": 0}, (1 << 200) - 8),
    ("$and", {"A": 4, "B": 2, "Y": 0}, {}, {"a": 0b1111, "b": 0b11}, None),
    # Shifts: B is an unsigned amount; A_SIGNED only decides how A is extended.
    ("$shr", {"A": 8, "B": 1, "Y": 8}, {"A_SIGNED": 1}, {"a": 0b10000000, "b": 1}, 0b01000000),
    ("$shr", {"A": 8, "B": 1, "Y": 8}, {}, {"a": 0b10000000, "b": 1}, 0b01000000),
    ("$shr", {"A": 8, "B": 1, "Y": 12}, {"A_SIGNED": 1}, {"a": 0b10000000, "b": 1}, 0b011111000000),
    ("$shr", {"A": 8, "B": 1, "Y": 12}, {}, {"a": 0b10000000, "b": 1}, 0b000001000000),
    ("$shr", {"A": 4, "B": 3, "Y": 8}, {"A_SIGNED": 1}, {"a": 0b1010, "b": 5}, 0b00000111),
    ("$shr", {"A": 4, "B": 3, "Y": 8}, {}, {"a": 0b1010, "b": 5}, 0),
    ("$shl", {"A": 4, "B": 2, "Y": 8}, {}, {"a": 0b1001, "b": 2}, 0b00100100),
    ("$shl", {"A": 4, "B": 2, "Y": 8}, {"A_SIGNED": 1}, {"a": 0b1001, "b": 2}, 0b11100100),
    ("$shl", {"A": 4, "B": 2, "Y": 8}, {"B_SIGNED": 1}, {"a": 0b1001, "b": 2}, 0b00100100),
    ("$shl", {"A": 8, "B": 7, "Y": 64}, {}, {"a": 1, "b": 64}, 0),
    ("$shl", {"A": 8, "B": 7, "Y": 64}, {}, {"a": 1, "b": 63}, 1 << 63),
    ("$shl", {"A": 8, "B": 8, "Y": 200}, {}, {"a": 3, "b": 198}, 3 << 198),
    ("$shr", {"A": 200, "B": 8, "Y": 200}, {}, {"a": 1 << 199, "b": 199}, 1),
    ("$shr", {"A": 200, "B": 8, "Y": 200}, {"A_SIGNED": 1}, {"a": 1 << 199, "b": 130}, 1 << 69),
    ("$shr", {"A": 100, "B": 8, "Y": 200}, {"A_SIGNED": 1}, {"a": 1 << 99, "b": 130}, (1 << 70) - 1),
    # An amount with a bit above position 63 shifts everything out.
    ("$shl", {"A": 8, "B": 100, "Y": 8}, {}, {"a": 0xFF, "b": 1 << 80}, 0),
    ("$shr", {"A": 8, "B": 100, "Y": 8}, {"A_SIGNED": 1}, {"a": 0xFF, "b": (1 << 80) | 1}, 0),
    # $pos and $not extend A to Y first.
    ("$not", {"A": 2, "Y": 4}, {"A_SIGNED": 0}, {"a": 0b10}, 0b1101),
    ("$not", {"A": 2, "Y": 4}, {"A_SIGNED": 1}, {"a": 0b10}, 0b0001),
    ("$pos", {"A": 2, "Y": 4}, {"A_SIGNED": 0}, {"a": 0b10}, 0b0010),
    ("$pos", {"A": 2, "Y": 4}, {"A_SIGNED": 1}, {"a": 0b10}, 0b1110),
    ("$pos", {"A": 8, "Y": 4}, {"A_SIGNED": 1}, {"a": 0b10110101}, 0b0101),
    ("$pos", {"A": 2, "Y": 130}, {"A_SIGNED": 1}, {"a": 0b10}, (1 << 130) - 2),
    ("$not", {"A": 0, "Y": 70}, {"A_SIGNED": 1}, {}, (1 << 70) - 1),
    # Logic and reduction kinds.
    ("$logic_not", {"A": 0, "Y": 1}, {}, {}, 1),
    ("$reduce_or", {"A": 0, "Y": 1}, {}, {}, 0),
    ("$reduce_bool", {"A": 0, "Y": 1}, {}, {}, 0),
    ("$reduce_and", {"A": 0, "Y": 1}, {}, {}, 1),
    ("$logic_and", {"A": 4, "B": 4, "Y": 1}, {}, {"a": 0b0100, "b": 0b0000}, 0),
    ("$logic_or", {"A": 4, "B": 0, "Y": 1}, {}, {"a": 0b0100}, 1),
    ("$reduce_and", {"A": 4, "Y": 1}, {}, {"a": 0b1111}, 1),
    ("$reduce_and", {"A": 4, "Y": 1}, {}, {"a": 0b1011}, 0),
    ("$reduce_or", {"A": 200, "Y": 1}, {}, {"a": 1 << 199}, 1),
]


@pytest.mark.parametrize("type_, widths, parameters, inputs, expected", EDGE_CASES)
def test_edge_case(files, type_, widths, parameters, inputs, expected):
    sim = one_cell(files, type_, widths, parameters)
    sim.eval(**inputs)
    if expected is not None:
        assert sim["y"] == expected


@pytest.mark.parametrize(
    "type_, widths, expected",
    [
        # Comparisons write 0 to every bit above Y[0].
        ("$eq", {"A": 4, "B": 4}, 0b001),
        ("$lt", {"A": 70, "B": 70}, 0b000),
        # Logic and reduction kinds write only Y[0]; the other nets keep their values.
        ("$logic_and", {"A": 4, "B": 0}, 0b110),
        ("$logic_or", {"A": 4, "B": 4}, 0b111),
        ("$logic_not", {"A": 4}, 0b110),
        ("$reduce_and", {"A": 4}, 0b110),
        ("$reduce_or", {"A": 4}, 0b111),
    ],
)
def test_bits_above_y0(files, type_, widths, expected):
    # A second, input port on Y's nets sets them all to 1 before the cell runs.
    bench = Bench()
    connections = {pin: bench.port(pin.lower(), "input", width) for pin, width in widths.items()}
    y = bench.port("y", "output", 3)
    bench.port("y_preset", "input", bits=y)
    connections["Y"] = y
    bench.cell("c", type_, connections)
    sim = bench.build(files)
    sim["y_preset"] = 0b111
    sim.eval(**{pin.lower(): 0b0011 for pin, width in widths.items() if width})
    assert sim["y"] == expected


@pytest.mark.parametrize("type_", ["$logic_and", "$logic_or", "$logic_not", "$reduce_and", "$reduce_or", "$reduce_bool"])
def test_one_bit_result_without_y_fails(files, type_):
    pins = {"A": 4, "B": 4} if type_ in ("$logic_and", "$logic_or") else {"A": 4}
    sim = one_cell(files, type_, {**pins, "Y": 0})
    with pytest.raises(BaseException) as excinfo:
        sim.design.eval()
    assert broken_expectation(excinfo) == "index out of bounds: the len is 0 but the index is 0"


@pytest.mark.parametrize("type_", ["$div", "$mod"])
def test_zero_divisor_with_empty_b_or_y(files, type_):
    # A divider is evaluated in every pass, also while its divisor is 0: nothing fails.
    sim = one_cell(files, type_, {"A": 8, "B": 0, "Y": 8})
    sim.eval(a=5)
    assert sim["y"] == 0
    one_cell(files, type_, {"A": 8, "B": 8, "Y": 0}).eval(a=5, b=0)


def test_inputs_out_of_range_write_nothing(files):
    # A's last net lies outside the store: the range test fails before Y is written.
    bench = Bench()
    a = bench.port("a", "input", 4)
    b = bench.port("b", "input", 4)
    y = bench.port("y", "output", 8)
    bench.port("y_preset", "input", bits=y)
    bench.cell("c", "$add", {"A": a + [1000], "B": b, "Y": y})
    sim = bench.build(files)
    sim["y_preset"] = 0xA5
    size = bench.next_net
    with pytest.raises(BaseException) as excinfo:
        sim.eval(a=1, b=2)
    assert broken_expectation(excinfo) == f"index out of bounds: the len is {size} but the index is 1000"
    assert sim["y"] == 0xA5


FAR = 5000  # a net id outside every store here


@pytest.mark.parametrize(
    "type_, pins, inputs, fails",
    [
        # Every net of an input that the kind reads is range-tested, also where its value cannot
        # matter; an input that the kind does not read is not.
        ("$bmux", {"S": 1, "A": [0, 0, 0, FAR], "Y": 2}, {"s": 0}, True),
        ("$pmux", {"S": 1, "A": [FAR, FAR], "B": 2, "Y": 2}, {"s": 1}, False),
        ("$pmux", {"S": 1, "A": 2, "B": [FAR, FAR], "Y": 2}, {"s": 0}, False),
        ("$pmux", {"S": 1, "A": [FAR, FAR], "B": 2, "Y": 2}, {"s": 0}, True),
        ("$mux", {"S": 1, "A": [FAR, FAR], "B": 2, "Y": 2}, {"s": 1}, False),
        ("$mux", {"S": 1, "A": 2, "B": [FAR, FAR], "Y": 2}, {"s": 1}, True),
        ("$shl", {"A": [1] * 64 + [FAR], "B": 2, "Y": 8}, {}, True),
        ("$add", {"A": [1] * 70 + [FAR], "B": 2, "Y": 8}, {}, True),
        ("$reduce_or", {"A": [1, FAR], "Y": 1}, {}, True),
        ("$reduce_and", {"A": [0, FAR], "Y": 1}, {}, True),
        ("$logic_or", {"A": [1], "B": [FAR], "Y": 1}, {}, True),
        ("$dff", {"CLK": [0], "D": [FAR], "Q": 1}, {}, False),
    ],
)
def test_range_tests_of_unused_input_bits(files, type_, pins, inputs, fails):
    bench = Bench()
    connections = {}
    for pin, spec in pins.items():
        direction = "output" if pin in ("Y", "Q") else "input"
        connections[pin] = bench.port(pin.lower(), direction, spec) if isinstance(spec, int) else spec
    parameters = {"CLK_POLARITY": 1} if type_ == "$dff" else {}
    bench.cell("c", type_, connections, parameters)
    sim = bench.build(files)
    sim.set(**inputs)
    if fails:
        with pytest.raises(BaseException) as excinfo:
            sim.design.eval()
        assert broken_expectation(excinfo).endswith(f"but the index is {FAR}")
    else:
        sim.design.eval()


def test_a_read_before_b(files):
    # Both operands have a net outside the store; A's is reported.
    bench = Bench()
    y = bench.port("y", "output", 4)
    bench.cell("c", "$mul", {"A": [2000], "B": [1000], "Y": y})
    sim = bench.build(files)
    with pytest.raises(BaseException) as excinfo:
        sim.design.eval()
    assert broken_expectation(excinfo).endswith("but the index is 2000")


# ---------------------------------------------------------------------------------------------
# Multiplexers.


def mux_bench(files, type_, widths, preset=True):
    """A multiplexer on ports; y_preset, a second input port on Y's nets, shows which nets the
    cell leaves alone."""
    bench = Bench()
    connections = {pin: bench.port(pin.lower(), "input", width) for pin, width in widths.items() if pin != "Y"}
    connections["Y"] = bench.port("y", "output", widths["Y"])
    if preset:
        bench.port("y_preset", "input", bits=connections["Y"])
    bench.cell("m", type_, connections)
    return bench.build(files)


@pytest.mark.parametrize(
    "type_, widths, inputs, expected",
    [
        # $mux: the chosen input is copied pair by pair; the other nets of Y keep their values.
        ("$mux", {"S": 1, "A": 8, "B": 4, "Y": 8}, {"s": 1, "a": 0x00, "b": 0b0110}, 0xF6),
        ("$mux", {"S": 1, "A": 8, "B": 4, "Y": 8}, {"s": 0, "a": 0x3C, "b": 0b0110}, 0x3C),
        ("$mux", {"S": 1, "A": 200, "B": 200, "Y": 200}, {"s": 1, "a": 0, "b": 1 << 199}, 1 << 199),
        # $bmux: the slice S · |Y| of A.
        ("$bmux", {"S": 2, "A": 8, "Y": 2}, {"s": 2, "a": 0b11100100}, 0b10),
        ("$bmux", {"S": 2, "A": 8, "Y": 2}, {"s": 3, "a": 0b11100100}, 0b11),
        ("$bmux", {"S": 0, "A": 4, "Y": 4}, {"a": 0b1001}, 0b1001),
        ("$bmux", {"S": 1, "A": 200, "Y": 100}, {"s": 1, "a": (1 << 199) | (1 << 100) | 1}, (1 << 99) | 1),
        # A slice reaching past A leaves the nets without a source bit unwritten.
        ("$bmux", {"S": 1, "A": 6, "Y": 4}, {"s": 1, "a": 0b000000}, 0b1100),
        ("$bmux", {"S": 70, "A": 8, "Y": 4}, {"s": 1 << 65, "a": 0}, 0b1111),
        ("$bmux", {"S": 2, "A": 4, "Y": 2}, {"s": 3, "a": 0}, 0b11),
        # $pmux: the highest set select bit wins; no bit set selects A.
        ("$pmux", {"S": 4, "A": 4, "B": 16, "Y": 4}, {"s": 0b0110, "a": 0b0001, "b": 0xABCD}, 0xB),
        ("$pmux", {"S": 4, "A": 4, "B": 16, "Y": 4}, {"s": 0b0000, "a": 0b0001, "b": 0xABCD}, 0b0001),
        ("$pmux", {"S": 0, "A": 4, "B": 0, "Y": 4}, {"a": 0b0101}, 0b0101),
        ("$pmux", {"S": 3, "A": 4, "B": 10, "Y": 4}, {"s": 0b100, "a": 0, "b": 0b01 << 8}, 0b1101),
        ("$pmux", {"S": 2, "A": 2, "B": 4, "Y": 4}, {"s": 0, "a": 0b00, "b": 0}, 0b1100),
        ("$pmux", {"S": 3, "A": 4, "B": 8, "Y": 4}, {"s": 0b101, "a": 0, "b": 0}, 0b1111),
    ],
)
def test_multiplexer(files, type_, widths, inputs, expected):
    sim = mux_bench(files, type_, widths)
    sim["y_preset"] = (1 << widths["Y"]) - 1
    sim.eval(**inputs)
    assert sim["y"] == expected


def test_pmux_with_80_select_bits(files):
    sim = mux_bench(files, "$pmux", {"S": 80, "A": 2, "B": 160, "Y": 2}, preset=False)
    b = sum(((i % 3) + 1) << (2 * i) for i in range(80))  # slice i holds (i mod 3) + 1
    for select, want in [(0, 0b10), (1 << 70, (70 % 3) + 1), ((1 << 70) | (1 << 3), (70 % 3) + 1),
                         ((1 << 79) | 1, (79 % 3) + 1), (1 << 64, (64 % 3) + 1), (1 << 63, (63 % 3) + 1)]:
        sim.eval(s=select, a=0b10, b=b)
        assert sim["y"] == want, hex(select)


# ---------------------------------------------------------------------------------------------
# Flip-flops. The clock is driven through its port and a settle, so each step is one edge.


def dff_bench(files, width, clk_polarity, d_bits=None):
    bench = Bench()
    clk = bench.port("clk", "input", 1)
    q = bench.port("q", "output", width)
    d = bench.port("d", "input", width) if d_bits is None else d_bits(q, bench)
    bench.cell("ff", "$dff", {"CLK": clk, "D": d, "Q": q}, {"CLK_POLARITY": clk_polarity, "WIDTH": width})
    return bench, bench.build(files)


def test_dff_rising_edge(files):
    _, sim = dff_bench(files, 8, 1)
    sim.eval(clk=0, d=5)
    assert sim["q"] == 0
    sim.eval(clk=1)
    assert sim["q"] == 5
    # The clock stays at 1: a change of d is not copied, in this pass or the next.
    sim.eval(d=7)
    sim.eval()
    assert sim["q"] == 5
    sim.eval(clk=0)
    assert sim["q"] == 5
    sim.eval(clk=1)
    assert sim["q"] == 7


@pytest.mark.parametrize("polarity", [0, 2])
def test_dff_polarity_parameter(files, polarity):
    # 0 samples on the fall of the clock; any non-zero value counts as 1.
    _, sim = dff_bench(files, 4, polarity)
    sim.eval(clk=1, d=9)
    falls = polarity == 0
    assert sim["q"] == (0 if falls else 9)
    sim.eval(clk=0)
    assert sim["q"] == 9


def test_dff_falling_edge_state_after_construction_and_reset(files):
    # After construction last_clk is 0, the active level of a falling-edge flip-flop: a clock
    # standing at 0 takes no edge. reset() sets last_clk to 1, so the same clock level does.
    _, sim = dff_bench(files, 4, 0)
    sim.eval(clk=0, d=9)
    assert sim["q"] == 0
    sim.design.reset()
    sim.eval(clk=0, d=9)
    assert sim["q"] == 9


def test_dff_rising_edge_state_after_reset(files):
    _, sim = dff_bench(files, 4, 1)
    sim.eval(clk=1, d=3)
    assert sim["q"] == 3
    sim.design.reset()
    sim.eval(clk=1, d=6)
    assert sim["q"] == 6


def test_dff_wide(files):
    _, sim = dff_bench(files, 200, 1)
    value = (1 << 199) | (1 << 64) | 0xDEADBEEF
    sim.eval(clk=0, d=value)
    sim.eval(clk=1)
    assert sim["q"] == value


@pytest.mark.parametrize("width", [16, 130])
def test_dff_samples_its_whole_input(files, width):
    # D is Q shifted up by one with din below: every bit takes its neighbour's old value in one
    # edge, which is what Yosys makes of `sr <= {sr[14:0], din}`.
    def shifted(q, bench):
        return bench.port("din", "input", 1) + q[:-1]

    _, sim = dff_bench(files, width, 1, d_bits=shifted)
    sim.eval(clk=0, din=1)
    sim.eval(clk=1)
    assert sim["q"] == 1
    sim.eval(clk=0, din=0)
    sim.eval(clk=1)
    assert sim["q"] == 0b10
    for _ in range(width - 2):
        sim.eval(clk=0)
        sim.eval(clk=1)
    assert sim["q"] == 1 << (width - 1)


def test_dff_with_stuck_q_keeps_the_edge(files):
    bench, sim = dff_bench(files, 1, 1)
    q_net = bench.ports["q"][1][0]
    sim.design.stick_signal(q_net, 0)
    sim.eval(clk=0, d=1)
    sim.eval(clk=1)
    assert sim["q"] == 0
    # Released later, the net does not replay the edge that was seen while it was stuck.
    sim.design.unstick_signal(q_net)
    sim.eval()
    assert sim["q"] == 0


def adffe_bench(files, width, arst_value, arst_width, clk_polarity=1, en_polarity=1, arst_polarity=1):
    bench = Bench()
    pins = {name: bench.port(name.lower(), "input", 1) for name in ("CLK", "ARST", "EN")}
    pins["D"] = bench.port("d", "input", width)
    pins["Q"] = bench.port("q", "output", width)
    bench.port("q_preset", "input", bits=pins["Q"])
    parameters = {"ARST_VALUE": arst_value, "WIDTH": arst_width, "CLK_POLARITY": clk_polarity,
                  "EN_POLARITY": en_polarity, "ARST_POLARITY": arst_polarity}
    bench.cell("ff", "$adffe", pins, parameters)
    return bench.build(files)


def test_adffe_enable_and_reset(files):
    sim = adffe_bench(files, 8, 5, 4)
    sim.eval(clk=0, arst=0, en=1, d=0xFF)
    sim.eval(clk=1)
    assert sim["q"] == 0xFF
    # The reset becomes active while the clock stays: q takes the reset value at once, only in
    # the four bits that arst_value has.
    sim.eval(clk=0)
    sim.eval(arst=1)
    assert sim["q"] == 0xF5
    # While the reset stays active and nothing has an edge, q is not written.
    sim.eval(q_preset=0x11)
    assert sim["q"] == 0x11
    # A clock edge with the reset active loads the reset value, not d.
    sim.eval(clk=1)
    assert sim["q"] == 0x15
    # The clock falls while the reset stays active: no edge, no write.
    sim.eval(q_preset=0x22)
    sim.eval(clk=0)
    assert sim["q"] == 0x22
    # Reset released, enable off: a clock edge changes nothing.
    sim.eval(arst=0, en=0, d=0x42)
    sim.eval(clk=1)
    assert sim["q"] == 0x22
    sim.eval(clk=0, en=1)
    sim.eval(clk=1)
    assert sim["q"] == 0x42


def test_adffe_low_active_polarities(files):
    sim = adffe_bench(files, 4, 0b1010, 4, clk_polarity=0, en_polarity=0, arst_polarity=1)
    sim.eval(clk=1, arst=0, en=0, d=0b0110)
    sim.eval(clk=0)
    assert sim["q"] == 0b0110
    sim.eval(clk=1, en=1, d=0b0001)
    sim.eval(clk=0)
    assert sim["q"] == 0b0110


def test_adffe_reset_polarity_0_after_construction_and_reset(files):
    # All nets start at 0, the active reset level; after construction last_arst is 0 as well, so
    # there is no reset edge. reset() sets last_arst to 1: the first evaluation loads the value.
    sim = adffe_bench(files, 4, 0b1001, 4, arst_polarity=0)
    sim.design.eval()
    assert sim["q"] == 0
    sim.design.reset()
    sim.design.eval()
    assert sim["q"] == 0b1001


def test_adffe_reset_value_wider_than_64_bits(files):
    sim = adffe_bench(files, 70, 5, 70)
    sim.eval(q_preset=(1 << 70) - 1)
    sim.eval(arst=1)
    assert sim["q"] == 5


def test_adffe_wide_data(files):
    sim = adffe_bench(files, 129, 0, 129)
    value = (1 << 128) | 7
    sim.eval(clk=0, en=1, d=value)
    sim.eval(clk=1)
    assert sim["q"] == value


def aldff_bench(files, width, clk_polarity=1, aload_polarity=1):
    bench = Bench()
    pins = {"CLK": bench.port("clk", "input", 1), "ALOAD": bench.port("aload", "input", 1),
            "AD": bench.port("ad", "input", width), "D": bench.port("d", "input", width),
            "Q": bench.port("q", "output", width)}
    bench.cell("ff", "$aldff", pins, {"CLK_POLARITY": clk_polarity, "ALOAD_POLARITY": aload_polarity})
    return bench.build(files)


def test_aldff_load_and_clock(files):
    sim = aldff_bench(files, 8)
    sim.eval(clk=0, aload=0, ad=0x0A, d=0x0D)
    sim.eval(aload=1)
    assert sim["q"] == 0x0A
    # ad changes while the load stays active and the clock does nothing: q keeps its value.
    sim.eval(ad=0x0B)
    assert sim["q"] == 0x0A
    # A clock edge with the load active loads the new ad, never d.
    sim.eval(clk=1)
    assert sim["q"] == 0x0B
    sim.eval(clk=0, aload=0)
    sim.eval(clk=1)
    assert sim["q"] == 0x0D


def test_aldff_load_polarity_0_after_reset(files):
    sim = aldff_bench(files, 4, aload_polarity=0)
    sim.design.eval()
    assert sim["q"] == 0
    sim.design.reset()
    sim.eval(ad=0b0111)
    assert sim["q"] == 0b0111


def test_aldff_clock_of_two_bits_uses_the_first(files):
    bench = Bench()
    clk = bench.port("clk", "input", 2)
    pins = {"CLK": clk, "ALOAD": [0], "AD": bench.port("ad", "input", 4), "D": bench.port("d", "input", 4),
            "Q": bench.port("q", "output", 4)}
    bench.cell("ff", "$aldff", pins, {"CLK_POLARITY": 1, "ALOAD_POLARITY": 1})
    sim = bench.build(files)
    sim.eval(clk=0b10, d=3)
    assert sim["q"] == 0
    sim.eval(clk=0b01)
    assert sim["q"] == 3


# ---------------------------------------------------------------------------------------------
# Constructors: required pins and parameters, tracing.


def build_error(files, type_, connections, parameters=None):
    m = module(ports={"y": ("output", [2, 3])}, cells={"c": cell(type_, connections, parameters)})
    with pytest.raises(BaseException) as excinfo:
        files.design(m)
    return broken_expectation(excinfo)


MISSING_KEY = "no entry found for key"
EMPTY_PIN = "index out of bounds: the len is 0 but the index is 0"


@pytest.mark.parametrize(
    "type_, connections, parameters, message",
    [
        ("$add", {"A": [2], "B": [3]}, {}, MISSING_KEY),
        ("$add", {}, {}, MISSING_KEY),
        ("$neg", {"A": [2]}, {}, MISSING_KEY),
        ("$reduce_bool", {"Y": [2]}, {}, MISSING_KEY),
        ("$shl", {"A": [2], "Y": [3]}, {}, MISSING_KEY),
        ("$not", {"A": [2], "Y": [3]}, {}, MISSING_KEY),
        ("$pos", {"A": [2], "Y": [3]}, {"B_SIGNED": 0}, MISSING_KEY),
        ("$mux", {"S": [], "A": [2], "B": [3], "Y": [2]}, {}, EMPTY_PIN),
        ("$mux", {"A": [2], "B": [3], "Y": [2]}, {}, MISSING_KEY),
        ("$pmux", {"S": [], "A": [2], "Y": [3]}, {}, MISSING_KEY),
        ("$dff", {"CLK": [2], "D": [3], "Q": [2]}, {}, MISSING_KEY),
        ("$dff", {"CLK": [], "D": [3], "Q": [2]}, {"CLK_POLARITY": 1}, EMPTY_PIN),
        ("$dff", {"CLK": [2], "Q": [3]}, {"CLK_POLARITY": 1}, MISSING_KEY),
        ("$adffe", {"CLK": [2], "ARST": [2], "EN": [2], "D": [3], "Q": [3]},
         {"ARST_VALUE": 0, "WIDTH": 1, "CLK_POLARITY": 1, "EN_POLARITY": 1}, MISSING_KEY),
        # The first failing item in table order decides: CLK is empty before EN is looked up.
        ("$adffe", {"CLK": [], "ARST": [2], "D": [3], "Q": [3]},
         {"ARST_VALUE": 0, "WIDTH": 1, "CLK_POLARITY": 1, "EN_POLARITY": 1, "ARST_POLARITY": 1}, EMPTY_PIN),
        ("$aldff", {"CLK": [2], "ALOAD": [], "AD": [2], "D": [3], "Q": [3]},
         {"CLK_POLARITY": 1, "ALOAD_POLARITY": 1}, EMPTY_PIN),
    ],
)
def test_constructor_failures(files, type_, connections, parameters, message):
    assert build_error(files, type_, connections, parameters) == message


def test_neg_without_a_signed_builds(files):
    sim = one_cell(files, "$neg", {"A": 4, "Y": 4})
    sim.eval(a=1)
    assert sim["y"] == 0b1111


def test_adffe_reset_value_text_with_x(files, capfd):
    connections = {"CLK": [2], "ARST": [2], "EN": [2], "D": [3], "Q": [3]}
    parameters = {"ARST_VALUE": "1x01", "WIDTH": 4, "CLK_POLARITY": 1, "EN_POLARITY": 1, "ARST_POLARITY": 1}
    assert build_error(files, "$adffe", connections, parameters) == MISSING_KEY
    assert capfd.readouterr().out == 'Ignoring parameter `ARST_VALUE=S("1x01")`\n'


def test_operator_trace_comes_before_the_failure(files, capfd, monkeypatch):
    monkeypatch.setenv("KESTRIN_DEBUG", "")
    assert build_error(files, "$add", {"A": [5, 6], "Y": [7]}) == MISSING_KEY
    assert capfd.readouterr().out == (
        "Parsing cell `$add`\n"
        "Parsing connections: {\n"
        '    "A": [\n'
        "        5,\n"
        "        6,\n"
        "    ],\n"
        '    "Y": [\n'
        "        7,\n"
        "    ],\n"
        "}\n"
    )


@pytest.mark.parametrize("type_, connections, parameters", [
    ("$dff", {"CLK": [2], "D": [3], "Q": [2]}, {"CLK_POLARITY": 1}),
    ("$mux", {"S": [2], "A": [3], "B": [3], "Y": [2]}, {}),
    ("$not", {"A": [3], "Y": [2]}, {"A_SIGNED": 0}),
])
def test_hand_written_constructors_do_not_trace(files, capfd, monkeypatch, type_, connections, parameters):
    monkeypatch.setenv("KESTRIN_DEBUG", "1")
    files.design(module(ports={"y": ("output", [2, 3])}, cells={"c": cell(type_, connections, parameters)}))
    assert capfd.readouterr().out == f"Parsing cell `{type_}`\n"


def test_width_parameters_are_ignored(files):
    # Yosys gives every cell its widths as parameters; the lists' lengths count instead.
    sim = one_cell(files, "$add", {"A": 8, "B": 8, "Y": 9}, {"A_WIDTH": 3, "B_WIDTH": 3, "Y_WIDTH": 3})
    sim.eval(a=200, b=100)
    assert sim["y"] == 300


def test_reduce_bool_and_reduce_or_agree(files):
    for type_ in ("$reduce_or", "$reduce_bool"):
        sim = one_cell(files, type_, {"A": 70, "Y": 1})
        sim.eval(a=1 << 69)
        assert sim["y"] == 1
        sim.eval(a=0)
        assert sim["y"] == 0


# ---------------------------------------------------------------------------------------------
# Netlists that Yosys makes from a line of Verilog, against Icarus Verilog's values
# (tests/designs/word/generate.py writes them).

with open(os.path.join(DESIGNS, "expected.json")) as _f:
    YOSYS_DESIGNS = json.load(_f)


def yosys_design(name):
    record = YOSYS_DESIGNS[name]
    widths = {**record["inputs"], **record["outputs"]}
    config = {p: kestrin.PortConfig(shape=(1, w), dtype=np.bool_) for p, w in widths.items() if w > 64}
    if record["clocked"]:
        config["clk"] = kestrin.PortConfig(clock=True, polarity=1)
    design = kestrin.HardwareDesign(os.path.join(DESIGNS, f"{name}.json"), os.path.join(DESIGNS, f"{name}.torder"),
                                    config)
    return Sim(design, widths), record


@pytest.mark.parametrize("name", sorted(YOSYS_DESIGNS))
def test_yosys_netlist_against_icarus(name):
    sim, record = yosys_design(name)
    steps = len(next(iter(record["stimulus"].values())))
    compared = 0
    for step in range(steps):
        sim.eval(**{p: values[step] for p, values in record["stimulus"].items()})
        for port, values in record["expected"].items():
            if values[step] is not None:
                assert sim[port] == values[step], (step, port)
                compared += 1
        if record["clocked"]:
            sim.design.eval_clocked()
    assert compared >= steps // 2


def test_yosys_signed_shift_right():
    sim, _ = yosys_design("signed_shr")
    sim.eval(a=0b10000000, s=1)
    assert sim["y"] == 0b011111000000


def test_yosys_100_bit_compare():
    sim, _ = yosys_design("compare100")
    sim.eval(a=1 << 99, b=1)
    assert (sim["lt"], sim["eq"], sim["ge"], sim["slt"], sim["sgt"]) == (0, 0, 1, 1, 0)
    sim.eval(a=1 << 80, b=0)
    assert (sim["lt"], sim["eq"], sim["ge"]) == (0, 0, 1)


def test_yosys_guarded_divider_with_zero_divisor():
    sim, _ = yosys_design("guarded_div")
    sim.eval(a=100, b=0, ua=100, ub=0)
    assert (sim["q"], sim["r"], sim["uq"], sim["ur"]) == (0, 0, 0, 0)
    sim.eval(a=0x8000, b=0xFF, ua=100, ub=7)
    assert (sim["q"], sim["r"], sim["uq"], sim["ur"]) == (0x8000, 0, 14, 2)


def test_yosys_shift_register_moves_one_place_per_edge():
    sim, _ = yosys_design("shift_reg")
    sim.eval(din=1)
    sim.design.eval_clocked()
    assert sim["sr"] == 1
    sim.eval(din=0)
    sim.design.eval_clocked()
    assert sim["sr"] == 0b10
