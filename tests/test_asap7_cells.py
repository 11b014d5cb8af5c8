"""The ASAP7 standard cells (NAND2xp33_ASAP7_75t_R, AOI321xp33_ASAP7_75t_R, DFFHQNx1_ASAP7_75t_R,
...): the 172 registered names, what each kind computes, how its pins are looked up, the
parsing trace and the flip-flop's edge rule."""

import itertools

import pytest

import kestrin
from conftest import cell, module, race_warning, warnings_of

ENDING = "_ASAP7_75t_R"


def inv(x):
    return 0 if x else 1


def majority(*xs):
    return 1 if sum(xs) >= 2 else 0


def parity(*xs):
    return sum(xs) % 2


def AND(*xs):
    return 1 if all(xs) else 0


def OR(*xs):
    return 1 if any(xs) else 0


# Every kind: its stems with their drive suffixes, its input pins, its output pins and its
# function (inputs by pin name -> the outputs, an int for one output, a tuple for two), stated
# independently of the simulator. The flip-flop has no function here (tests further down).
KINDS = [
    ({"BUF": "x10 x12 x12f x16f x24 x2 x3 x4 x4f x5 x6f x8", "HB1": "xp67", "HB2": "xp67",
      "HB3": "xp67", "HB4": "xp67"}, "A", "Y", lambda A: A),
    ({"CKINVDC": "x10 x11 x12 x14 x16 x20 x5p33 x6p67 x8 x9p33",
      "INV": "x11 x13 x1 x2 x3 x4 x5 x6 x8 xp33 xp67"}, "A", "Y", lambda A: inv(A)),
    ({"AND2": "x2 x4 x6"}, "A B", "Y", lambda A, B: AND(A, B)),
    ({"AND3": "x1 x2 x4"}, "A B C", "Y", lambda A, B, C: AND(A, B, C)),
    ({"AND4": "x1 x2"}, "A B C D", "Y", lambda A, B, C, D: AND(A, B, C, D)),
    ({"AND5": "x1 x2"}, "A B C D E", "Y", lambda A, B, C, D, E: AND(A, B, C, D, E)),
    # The adders drive the inverted sum and the inverted carry.
    ({"FA": "x1"}, "A B CI", "SN CON",
     lambda A, B, CI: (inv(parity(A, B, CI)), inv(majority(A, B, CI)))),
    ({"HA": "xp5"}, "A B", "SN CON", lambda A, B: (inv(parity(A, B)), inv(AND(A, B)))),
    ({"MAJI": "xp5"}, "A B C", "Y", lambda A, B, C: inv(majority(A, B, C))),
    ({"MAJ": "x2 x3"}, "A B C", "Y", lambda A, B, C: majority(A, B, C)),
    ({"NAND2": "x1 x1p5 x2 xp33 xp5 xp67"}, "A B", "Y", lambda A, B: inv(AND(A, B))),
    ({"NAND3": "x1 x2 xp33"}, "A B C", "Y", lambda A, B, C: inv(AND(A, B, C))),
    ({"NAND4": "xp25 xp75"}, "A B C D", "Y", lambda A, B, C, D: inv(AND(A, B, C, D))),
    ({"NAND5": "xp2"}, "A B C D E", "Y", lambda A, B, C, D, E: inv(AND(A, B, C, D, E))),
    ({"NOR2": "x1 x1p5 x2 xp33 xp67"}, "A B", "Y", lambda A, B: inv(OR(A, B))),
    ({"NOR3": "x1 x2 xp33"}, "A B C", "Y", lambda A, B, C: inv(OR(A, B, C))),
    ({"NOR4": "xp25 xp75"}, "A B C D", "Y", lambda A, B, C, D: inv(OR(A, B, C, D))),
    ({"NOR5": "xp2"}, "A B C D E", "Y", lambda A, B, C, D, E: inv(OR(A, B, C, D, E))),
    ({"OR2": "x2 x4 x6"}, "A B", "Y", lambda A, B: OR(A, B)),
    ({"OR3": "x1 x2 x4"}, "A B C", "Y", lambda A, B, C: OR(A, B, C)),
    ({"OR4": "x1 x2"}, "A B C D", "Y", lambda A, B, C, D: OR(A, B, C, D)),
    ({"OR5": "x1 x2"}, "A B C D E", "Y", lambda A, B, C, D, E: OR(A, B, C, D, E)),
    ({"TIEHI": "x1"}, "", "H", lambda: 1),
    ({"TIELO": "x1"}, "", "L", lambda: 0),
    ({"XNOR2": "x1 x2 xp5"}, "A B", "Y", lambda A, B: 1 if A == B else 0),
    ({"XOR2": "x1 x2 xp5"}, "A B", "Y", lambda A, B: 1 if A != B else 0),
    ({"O2A1O1I": "xp33 xp5"}, "A1 A2 B C", "Y", lambda A1, A2, B, C: inv(OR(AND(OR(A1, A2), B), C))),
    ({"OA211": "x2"}, "A1 A2 B C", "Y", lambda A1, A2, B, C: AND(OR(A1, A2), B, C)),
    ({"OA21": "x2"}, "A1 A2 B", "Y", lambda A1, A2, B: AND(OR(A1, A2), B)),
    ({"OA221": "x2"}, "A1 A2 B1 B2 C", "Y",
     lambda A1, A2, B1, B2, C: AND(OR(A1, A2), OR(B1, B2), C)),
    ({"OA222": "x2"}, "A1 A2 B1 B2 C1 C2", "Y",
     lambda A1, A2, B1, B2, C1, C2: AND(OR(A1, A2), OR(B1, B2), OR(C1, C2))),
    ({"OA22": "x2"}, "A1 A2 B1 B2", "Y", lambda A1, A2, B1, B2: AND(OR(A1, A2), OR(B1, B2))),
    ({"OA31": "x2"}, "A1 A2 A3 B1", "Y", lambda A1, A2, A3, B1: AND(OR(A1, A2, A3), B1)),
    ({"OA331": "x1 x2"}, "A1 A2 A3 B1 B2 B3 C1", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1: AND(OR(A1, A2, A3), OR(B1, B2, B3), C1)),
    ({"OA332": "x1 x2"}, "A1 A2 A3 B1 B2 B3 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2: AND(OR(A1, A2, A3), OR(B1, B2, B3), OR(C1, C2))),
    ({"OA333": "x1 x2"}, "A1 A2 A3 B1 B2 B3 C1 C2 C3", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2, C3: AND(OR(A1, A2, A3), OR(B1, B2, B3), OR(C1, C2, C3))),
    ({"OA33": "x2"}, "A1 A2 A3 B1 B2 B3", "Y",
     lambda A1, A2, A3, B1, B2, B3: AND(OR(A1, A2, A3), OR(B1, B2, B3))),
    ({"OAI211": "xp5"}, "A1 A2 B C", "Y", lambda A1, A2, B, C: inv(AND(OR(A1, A2), B, C))),
    ({"OAI21": "x1 xp33 xp5"}, "A1 A2 B", "Y", lambda A1, A2, B: inv(AND(OR(A1, A2), B))),
    ({"OAI221": "xp5"}, "A1 A2 B1 B2 C", "Y",
     lambda A1, A2, B1, B2, C: inv(AND(OR(A1, A2), OR(B1, B2), C))),
    ({"OAI222": "xp33"}, "A1 A2 B1 B2 C1 C2", "Y",
     lambda A1, A2, B1, B2, C1, C2: inv(AND(OR(A1, A2), OR(B1, B2), OR(C1, C2)))),
    ({"OAI22": "x1 xp33 xp5"}, "A1 A2 B1 B2", "Y",
     lambda A1, A2, B1, B2: inv(AND(OR(A1, A2), OR(B1, B2)))),
    ({"OAI311": "xp33"}, "A1 A2 A3 B1 C1", "Y",
     lambda A1, A2, A3, B1, C1: inv(AND(OR(A1, A2, A3), B1, C1))),
    ({"OAI31": "xp33 xp67"}, "A1 A2 A3 B", "Y", lambda A1, A2, A3, B: inv(AND(OR(A1, A2, A3), B))),
    ({"OAI321": "xp33"}, "A1 A2 A3 B1 B2 C", "Y",
     lambda A1, A2, A3, B1, B2, C: inv(AND(OR(A1, A2, A3), OR(B1, B2), C))),
    ({"OAI322": "xp33"}, "A1 A2 A3 B1 B2 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, C1, C2: inv(AND(OR(A1, A2, A3), OR(B1, B2), OR(C1, C2)))),
    ({"OAI32": "xp33"}, "A1 A2 A3 B1 B2", "Y",
     lambda A1, A2, A3, B1, B2: inv(AND(OR(A1, A2, A3), OR(B1, B2)))),
    ({"OAI331": "xp33"}, "A1 A2 A3 B1 B2 B3 C1", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1: inv(AND(OR(A1, A2, A3), OR(B1, B2, B3), C1))),
    ({"OAI332": "xp33"}, "A1 A2 A3 B1 B2 B3 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2: inv(AND(OR(A1, A2, A3), OR(B1, B2, B3), OR(C1, C2)))),
    ({"OAI333": "xp33"}, "A1 A2 A3 B1 B2 B3 C1 C2 C3", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2, C3:
         inv(AND(OR(A1, A2, A3), OR(B1, B2, B3), OR(C1, C2, C3)))),
    ({"OAI33": "xp33"}, "A1 A2 A3 B1 B2 B3", "Y",
     lambda A1, A2, A3, B1, B2, B3: inv(AND(OR(A1, A2, A3), OR(B1, B2, B3)))),
    ({"A2O1A1I": "xp33"}, "A1 A2 B C", "Y", lambda A1, A2, B, C: inv(AND(OR(AND(A1, A2), B), C))),
    ({"A2O1A1O1I": "xp25"}, "A1 A2 B C D", "Y",
     lambda A1, A2, B, C, D: inv(OR(AND(OR(AND(A1, A2), B), C), D))),
    ({"AO211": "x2"}, "A1 A2 B C", "Y", lambda A1, A2, B, C: OR(AND(A1, A2), B, C)),
    ({"AO21": "x1 x2"}, "A1 A2 B", "Y", lambda A1, A2, B: OR(AND(A1, A2), B)),
    ({"AO221": "x1 x2"}, "A1 A2 B1 B2 C", "Y",
     lambda A1, A2, B1, B2, C: OR(AND(A1, A2), AND(B1, B2), C)),
    ({"AO222": "x2"}, "A1 A2 B1 B2 C1 C2", "Y",
     lambda A1, A2, B1, B2, C1, C2: OR(AND(A1, A2), AND(B1, B2), AND(C1, C2))),
    ({"AO22": "x1 x2"}, "A1 A2 B1 B2", "Y", lambda A1, A2, B1, B2: OR(AND(A1, A2), AND(B1, B2))),
    ({"AO31": "x2"}, "A1 A2 A3 B", "Y", lambda A1, A2, A3, B: OR(AND(A1, A2, A3), B)),
    ({"AO322": "x2"}, "A1 A2 A3 B1 B2 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, C1, C2: OR(AND(A1, A2, A3), AND(B1, B2), AND(C1, C2))),
    ({"AO32": "x1 x2"}, "A1 A2 A3 B1 B2", "Y",
     lambda A1, A2, A3, B1, B2: OR(AND(A1, A2, A3), AND(B1, B2))),
    ({"AO331": "x1 x2"}, "A1 A2 A3 B1 B2 B3 C", "Y",
     lambda A1, A2, A3, B1, B2, B3, C: OR(AND(A1, A2, A3), AND(B1, B2, B3), C)),
    ({"AO332": "x1 x2"}, "A1 A2 A3 B1 B2 B3 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2: OR(AND(A1, A2, A3), AND(B1, B2, B3), AND(C1, C2))),
    ({"AO333": "x1 x2"}, "A1 A2 A3 B1 B2 B3 C1 C2 C3", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2, C3:
         OR(AND(A1, A2, A3), AND(B1, B2, B3), AND(C1, C2, C3))),
    ({"AO33": "x2"}, "A1 A2 A3 B1 B2 B3", "Y",
     lambda A1, A2, A3, B1, B2, B3: OR(AND(A1, A2, A3), AND(B1, B2, B3))),
    ({"AOI211": "x1 xp5"}, "A1 A2 B C", "Y", lambda A1, A2, B, C: inv(OR(AND(A1, A2), B, C))),
    ({"AOI21": "x1 xp33 xp5"}, "A1 A2 B", "Y", lambda A1, A2, B: inv(OR(AND(A1, A2), B))),
    ({"AOI221": "x1 xp5"}, "A1 A2 B1 B2 C", "Y",
     lambda A1, A2, B1, B2, C: inv(OR(AND(A1, A2), AND(B1, B2), C))),
    ({"AOI222": "xp33"}, "A1 A2 B1 B2 C1 C2", "Y",
     lambda A1, A2, B1, B2, C1, C2: inv(OR(AND(A1, A2), AND(B1, B2), AND(C1, C2)))),
    ({"AOI22": "x1 xp33 xp5"}, "A1 A2 B1 B2", "Y",
     lambda A1, A2, B1, B2: inv(OR(AND(A1, A2), AND(B1, B2)))),
    ({"AOI311": "xp33"}, "A1 A2 A3 B C", "Y",
     lambda A1, A2, A3, B, C: inv(OR(AND(A1, A2, A3), B, C))),
    ({"AOI31": "xp33 xp67"}, "A1 A2 A3 B", "Y", lambda A1, A2, A3, B: inv(OR(AND(A1, A2, A3), B))),
    ({"AOI321": "xp33"}, "A1 A2 A3 B1 B2 C", "Y",
     lambda A1, A2, A3, B1, B2, C: inv(OR(AND(A1, A2, A3), AND(B1, B2), C))),
    ({"AOI322": "xp5"}, "A1 A2 A3 B1 B2 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, C1, C2: inv(OR(AND(A1, A2, A3), AND(B1, B2), AND(C1, C2)))),
    ({"AOI32": "xp33"}, "A1 A2 A3 B1 B2", "Y",
     lambda A1, A2, A3, B1, B2: inv(OR(AND(A1, A2, A3), AND(B1, B2)))),
    ({"AOI331": "xp33"}, "A1 A2 A3 B1 B2 B3 C1", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1: inv(OR(AND(A1, A2, A3), AND(B1, B2, B3), C1))),
    ({"AOI332": "xp33"}, "A1 A2 A3 B1 B2 B3 C1 C2", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2: inv(OR(AND(A1, A2, A3), AND(B1, B2, B3), AND(C1, C2)))),
    ({"AOI333": "xp33"}, "A1 A2 A3 B1 B2 B3 C1 C2 C3", "Y",
     lambda A1, A2, A3, B1, B2, B3, C1, C2, C3:
         inv(OR(AND(A1, A2, A3), AND(B1, B2, B3), AND(C1, C2, C3)))),
    ({"AOI33": "xp33"}, "A1 A2 A3 B1 B2 B3", "Y",
     lambda A1, A2, A3, B1, B2, B3: inv(OR(AND(A1, A2, A3), AND(B1, B2, B3)))),
    ({"DFFHQN": "x1 x2 x3"}, "CLK D", "QN", None),
]


def names_of(stems):
    return [stem + drive + ENDING for stem, drives in stems.items() for drive in drives.split()]


ALL_NAMES = [name for stems, _, _, _ in KINDS for name in names_of(stems)]
COMBINATIONAL = [(stems, ins.split(), outs.split(), f) for stems, ins, outs, f in KINDS if f is not None]
DRIVES = sorted({drive for stems, _, _, _ in KINDS for drives in stems.values() for drive in drives.split()})
STEMS = [stem for stems, _, _, _ in KINDS for stem in stems]


def broken_expectation(excinfo):
    """The message of a broken internal expectation, which must not be an Exception."""
    assert not isinstance(excinfo.value, Exception)
    return str(excinfo.value)


def test_the_table_holds_172_names_in_80_kinds():
    assert len(KINDS) == 80
    assert len(ALL_NAMES) == 172
    assert len(set(ALL_NAMES)) == 172


def kind_design(files, stems, ins, outs):
    """Every name of one kind side by side: the inputs on port i (bit k = input pin k, shared by
    all cells), the outputs of cell j on port o, bits j * len(outs) onwards."""
    names = names_of(stems)
    in_nets = list(range(2, 2 + len(ins)))
    first_out = 2 + len(ins)
    out_nets = list(range(first_out, first_out + len(names) * len(outs)))
    cells = {}
    for j, name in enumerate(names):
        connections = dict(zip(ins, ([n] for n in in_nets)))
        connections.update(zip(outs, ([n] for n in out_nets[j * len(outs):(j + 1) * len(outs)])))
        cells[f"c{j}"] = cell(name, connections)
    ports = {"o": ("output", out_nets)}
    if ins:
        ports["i"] = ("input", in_nets)
    return files.design(module(ports=ports, cells=cells)), len(names)


@pytest.mark.parametrize("stems, ins, outs, function", COMBINATIONAL, ids=[next(iter(k[0])) for k in COMBINATIONAL])
def test_truth_table_of_every_name(files, stems, ins, outs, function):
    d, count = kind_design(files, stems, ins, outs)
    for values in itertools.product((0, 1), repeat=len(ins)):
        if ins:
            d.ports.i = sum(v << k for k, v in enumerate(values))
        d.eval()
        expected = function(**dict(zip(ins, values)))
        expected = expected if isinstance(expected, tuple) else (expected,)
        got = int(d.ports.o[0])
        for j in range(count):
            bits = tuple((got >> (j * len(outs) + k)) & 1 for k in range(len(outs)))
            assert bits == expected, (names_of(stems)[j], dict(zip(ins, values)))


def one_cell(files, type_, pins, values):
    """One cell with the given input pins driven from ports named after them (nets 2, 3, ...)
    and the outputs on output ports named after them; returns the outputs after eval()."""
    ins, outs = pins
    ports = {}
    connections = {}
    for n, pin in enumerate(ins + outs):
        ports[pin.lower()] = ("input" if pin in ins else "output", [2 + n])
        connections[pin] = [2 + n]
    d = files.design(module(ports=ports, cells={"u": cell(type_, connections)}))
    for pin, value in zip(ins, values):
        setattr(d.ports, pin.lower(), value)
    d.eval()
    return tuple(int(getattr(d.ports, pin.lower())[0]) for pin in outs)


# The cases a reader checks first.
@pytest.mark.parametrize(
    "type_, pins, values, expected",
    [
        ("FAx1", ("A B CI", "SN CON"), (1, 1, 1), (0, 0)),
        ("FAx1", ("A B CI", "SN CON"), (1, 0, 0), (0, 1)),
        ("FAx1", ("A B CI", "SN CON"), (0, 0, 0), (1, 1)),
        ("FAx1", ("A B CI", "SN CON"), (0, 1, 1), (1, 0)),
        ("HAxp5", ("A B", "SN CON"), (1, 1), (1, 0)),
        ("HAxp5", ("A B", "SN CON"), (1, 0), (0, 1)),
        ("HAxp5", ("A B", "SN CON"), (0, 0), (1, 1)),
        ("MAJx2", ("A B C", "Y"), (1, 0, 1), (1,)),
        ("MAJx3", ("A B C", "Y"), (1, 0, 0), (0,)),
        ("MAJIxp5", ("A B C", "Y"), (0, 1, 1), (0,)),
        ("MAJIxp5", ("A B C", "Y"), (0, 0, 1), (1,)),
        ("AOI321xp33", ("A1 A2 A3 B1 B2 C", "Y"), (0, 0, 0, 0, 0, 0), (1,)),
        ("AOI321xp33", ("A1 A2 A3 B1 B2 C", "Y"), (0, 0, 0, 0, 0, 1), (0,)),
        ("AOI321xp33", ("A1 A2 A3 B1 B2 C", "Y"), (1, 1, 0, 0, 0, 0), (1,)),
        ("AOI321xp33", ("A1 A2 A3 B1 B2 C", "Y"), (1, 1, 1, 0, 0, 0), (0,)),
        ("A2O1A1O1Ixp25", ("A1 A2 B C D", "Y"), (1, 1, 0, 1, 0), (0,)),
        ("A2O1A1O1Ixp25", ("A1 A2 B C D", "Y"), (1, 1, 0, 0, 0), (1,)),
        ("O2A1O1Ixp33", ("A1 A2 B C", "Y"), (0, 1, 1, 0), (0,)),
        ("O2A1O1Ixp33", ("A1 A2 B C", "Y"), (0, 0, 1, 0), (1,)),
    ],
)
def test_named_cases(files, type_, pins, values, expected):
    ins, outs = (p.split() for p in pins)
    assert one_cell(files, type_ + ENDING, (ins, outs), values) == expected


# Similar stems name their pins differently; each cell reads exactly its own pins, and a
# function is read from the pins its own row names.
@pytest.mark.parametrize(
    "stem, ins, values, expected",
    [
        ("OA31x2", "A1 A2 A3 B1", (0, 0, 1, 1), 1),
        ("OAI31xp33", "A1 A2 A3 B", (0, 0, 1, 1), 0),
        ("AO31x2", "A1 A2 A3 B", (0, 0, 0, 1), 1),
        ("AOI31xp33", "A1 A2 A3 B", (0, 0, 0, 1), 0),
        ("OAI311xp33", "A1 A2 A3 B1 C1", (1, 0, 0, 1, 1), 0),
        ("AOI311xp33", "A1 A2 A3 B C", (0, 0, 0, 0, 1), 0),
        ("AO331x1", "A1 A2 A3 B1 B2 B3 C", (0, 0, 0, 0, 0, 0, 1), 1),
        ("AOI331xp33", "A1 A2 A3 B1 B2 B3 C1", (0, 0, 0, 0, 0, 0, 1), 0),
        ("OA331x2", "A1 A2 A3 B1 B2 B3 C1", (1, 0, 0, 0, 1, 0, 1), 1),
        ("OAI331xp33", "A1 A2 A3 B1 B2 B3 C1", (1, 0, 0, 0, 1, 0, 1), 0),
    ],
)
def test_pin_names_of_similar_stems(files, stem, ins, values, expected):
    assert one_cell(files, stem + ENDING, (ins.split(), ["Y"]), values) == (expected,)


@pytest.mark.parametrize(
    "stem, pins",
    [
        ("OA31x2", "A1 A2 A3 B Y"),          # reads B1
        ("AO31x2", "A1 A2 A3 B1 Y"),         # reads B
        ("AOI31xp33", "A1 A2 A3 B1 Y"),
        ("OAI31xp33", "A1 A2 A3 B1 Y"),
        ("OAI311xp33", "A1 A2 A3 B C Y"),    # reads B1 and C1
        ("OAI311xp33", "A1 A2 A3 B1 C Y"),
        ("AOI311xp33", "A1 A2 A3 B1 C1 Y"),  # reads B and C
        ("AO331x1", "A1 A2 A3 B1 B2 B3 C1 Y"),  # reads C
        ("AO331x2", "A1 A2 A3 B1 B2 B3 C1 Y"),
        ("AOI331xp33", "A1 A2 A3 B1 B2 B3 C Y"),  # reads C1
        ("OA331x1", "A1 A2 A3 B1 B2 B3 C Y"),
        ("OAI331xp33", "A1 A2 A3 B1 B2 B3 C Y"),
        ("AO21x1", "A B Y"),                 # numbered group pins
        ("NAND2xp33", "A1 B Y"),             # plain pins
        ("FAx1", "A B C SN CON"),            # carry in is CI
        ("DFFHQNx1", "C D QN"),              # clock is CLK
        ("DFFHQNx1", "CLK D Q"),             # output is QN
    ],
)
def test_neighbour_pin_names_are_missing_keys(files, stem, pins):
    connections = {pin: [2 + n] for n, pin in enumerate(pins.split())}
    m = module(netnames={"n": {"bits": list(range(2, 12))}}, cells={"u": cell(stem + ENDING, connections)})
    with pytest.raises(BaseException) as excinfo:
        files.design(m)
    assert broken_expectation(excinfo) == "no entry found for key"


MISSING_KEY = "no entry found for key"
EMPTY_LIST = "index out of bounds: the len is 0 but the index is 0"


@pytest.mark.parametrize(
    "type_, connections, message",
    [
        # "Y" is read first: an empty Y fails before the missing A is noticed.
        ("AND2x2", {"Y": [], "B": [3]}, EMPTY_LIST),
        ("AND2x2", {"Y": [4], "B": [3]}, MISSING_KEY),
        ("AND2x2", {"A": [2], "B": []}, EMPTY_LIST),
        ("AND2x2", {"A": [], "Y": [4]}, EMPTY_LIST),
        ("AND2x2", {}, MISSING_KEY),
        ("NAND2xp33", {"a": [2], "b": [3], "y": [4]}, MISSING_KEY),
        ("FAx1", {"A": [2], "B": [3], "CI": [4], "CON": [5]}, MISSING_KEY),
        ("FAx1", {"A": [2], "B": [3], "CI": [4], "SN": [], "CON": [5]}, EMPTY_LIST),
        # inputs first: A empty is found before SN missing
        ("FAx1", {"A": [], "B": [3], "CI": [4]}, EMPTY_LIST),
        ("HAxp5", {"A": [2], "B": [3], "SN": [4]}, MISSING_KEY),
        ("HAxp5", {"A": [2], "B": [3], "SN": [4], "CON": []}, EMPTY_LIST),
        ("TIEHIx1", {}, MISSING_KEY),
        ("TIEHIx1", {"L": [2]}, MISSING_KEY),
        ("TIEHIx1", {"H": []}, EMPTY_LIST),
        ("TIELOx1", {"H": [2]}, MISSING_KEY),
        ("DFFHQNx2", {"CLK": [2], "D": [3]}, MISSING_KEY),
        ("DFFHQNx2", {"CLK": [2], "D": [3], "QN": []}, EMPTY_LIST),
        # CLK is read first
        ("DFFHQNx2", {"CLK": [], "QN": [4]}, EMPTY_LIST),
        ("DFFHQNx3", {}, MISSING_KEY),
    ],
)
def test_pin_lookup_failures(files, type_, connections, message):
    m = module(netnames={"n": {"bits": [2, 3, 4, 5]}}, cells={"u": cell(type_ + ENDING, connections)})
    with pytest.raises(BaseException) as excinfo:
        files.design(m)
    assert broken_expectation(excinfo) == message


def test_missing_y_drives_constant_net_0(files):
    # Port z shows net 0; the AND2 without Y writes there once net 0 is released.
    m = module(ports={"a": ("input", [2]), "b": ("input", [3]), "z": ("output", ["0"])},
               cells={"u": cell("AND2x2" + ENDING, {"A": [2], "B": [3]})})
    d = files.design(m)
    d.ports.a = 1
    d.ports.b = 1
    d.eval()
    assert int(d.ports.z[0]) == 0  # net 0 is stuck at 0
    d.unstick_signal(0)
    d.eval()
    assert int(d.ports.z[0]) == 1
    d.ports.b = 0
    d.eval()
    assert int(d.ports.z[0]) == 0


def test_multi_bit_pins_keep_their_first_bit_and_extras_are_ignored(files):
    m = module(ports={"a": ("input", [2, 3]), "b": ("input", [4]), "y": ("output", [5, 6])},
               cells={"u": cell("XOR2x1" + ENDING, {"A": [2, 3], "B": [4], "Y": [5, 6], "C": [3]},
                                parameters={"WIDTH": 7, "X": "1x"})})
    d = files.design(m)
    for a, b in itertools.product(range(4), range(2)):
        d.ports.a = a
        d.ports.b = b
        d.eval()
        assert int(d.ports.y[0]) == ((a & 1) ^ b), (a, b)


@pytest.mark.parametrize("stem, value", [("TIEHIx1", 1), ("TIELOx1", 0)])
def test_tie_cells_drive_their_constant_every_pass(files, stem, value):
    pin = "H" if value else "L"
    m = module(ports={"t": ("output", [2])},
               cells={"u": cell(stem + ENDING, {pin: [2], "A": [3]})},
               netnames={"spare": {"bits": [3]}})
    d = files.design(m)
    d.eval()
    assert int(d.ports.t[0]) == value
    # Forced to the other value, the net keeps it; released, the next pass restores it.
    d.stick_signal(2, 1 - value)
    d.eval()
    assert int(d.ports.t[0]) == 1 - value
    d.unstick_signal(2)
    d.eval()
    assert int(d.ports.t[0]) == value
    # TIEHI: 0 -> 1 twice; TIELO: only the release from the forced 1 changes the net.
    assert d.toggle_count()[""]["t"] == (2 if value else 1)


def test_stuck_output_keeps_its_value_and_counts_nothing(files):
    m = module(ports={"a": ("input", [2]), "y": ("output", [3])},
               cells={"u": cell("INVx1" + ENDING, {"A": [2], "Y": [3]})})
    d = files.design(m)
    d.stick_signal(3, 0)
    d.eval()
    assert int(d.ports.y[0]) == 0
    assert d.toggle_count()[""]["y"] == 0
    d.unstick_signal(3)
    d.eval()
    assert int(d.ports.y[0]) == 1
    assert d.toggle_count("rising")[""]["y"] == 1


# The registry: every name of the table builds (the truth tables above), and nothing else that
# ends like an ASAP7 name does.
@pytest.mark.parametrize(
    "type_",
    [
        "NAND2x3_ASAP7_75t_R",      # a drive suffix not in NAND2's row
        "nand2xp33_ASAP7_75t_R",    # letter case
        "NAND2XP33_ASAP7_75t_R",
        "NAND2xp33_asap7_75t_r",
        "NAND2xp33",                # without the ending
        "NAND2xp33_ASAP7_75t",
        "NAND2xp33_ASAP7_75t_L",    # another threshold flavour
        "NAND2xp33_ASAP7_75t_SL",
        "NAND2xp33_ASAP7_75t_RR",
        " NAND2xp33_ASAP7_75t_R",
        "NAND2xp33_ASAP7_75t_R ",
        "NAND2_ASAP7_75t_R",        # the stem alone
        "_ASAP7_75t_R",
        "BUFx1_ASAP7_75t_R",
        "HB1x1_ASAP7_75t_R",
        "HB5xp67_ASAP7_75t_R",
        "INVx12_ASAP7_75t_R",
        "CKINVDCx1_ASAP7_75t_R",
        "DFFHQNx4_ASAP7_75t_R",
        "DFFHQNxp5_ASAP7_75t_R",
        "DFFLQNx1_ASAP7_75t_R",     # library cells without a kind
        "DHLx1_ASAP7_75t_R",
        "SDFHx1_ASAP7_75t_R",
        "ICGx1_ASAP7_75t_R",
        "FAx2_ASAP7_75t_R",
        "HAx1_ASAP7_75t_R",
        "AND6x1_ASAP7_75t_R",
        "AOI333xp5_ASAP7_75t_R",
        "XOR3x1_ASAP7_75t_R",
    ],
)
def test_unregistered_names(files, type_):
    m = module(netnames={"n": {"bits": [2, 3, 4]}}, cells={"u": cell(type_, {"A": [2], "B": [3], "Y": [4]})})
    with pytest.raises(RuntimeError) as excinfo:
        files.design(m)
    assert str(excinfo.value) == f"Unsupported cell `{type_}`"


def test_no_other_stem_and_drive_pair_is_registered(files):
    # Every stem with every drive suffix that any row uses: exactly the table's names exist.
    # One netlist, the type chosen through cell_mapping.
    netlist = files.netlist({"creator": "t", "modules": {"top": module(
        netnames={"n": {"bits": [2, 3]}}, cells={"u": cell("X", {"CLK": [2], "D": [3]})})}})
    torder = files.write("module top\n")
    registered = set(ALL_NAMES)
    tried = 0
    for stem in STEMS:
        for drive in DRIVES:
            name = stem + drive + ENDING
            if name in registered:
                continue
            tried += 1
            with pytest.raises(RuntimeError) as excinfo:
                kestrin.HardwareDesign(netlist, torder, {}, cell_mapping={"X": (name, None)})
            assert str(excinfo.value) == f"Unsupported cell `{name}`"
    assert tried == len(STEMS) * len(DRIVES) - 172


# The parsing trace: every combinational kind writes one, the flip-flop none.
def test_trace_of_a_combinational_cell(files, monkeypatch, capfd):
    m = module(ports={"a": ("input", [2, 3]), "y": ("output", [4])},
               cells={"u": cell("AOI21xp5" + ENDING, {"A1": [2, 3], "A2": [], "B": [3], "Y": [4]})})
    monkeypatch.setenv("KESTRIN_DEBUG", "")
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        files.design(m)
    assert broken_expectation(excinfo) == EMPTY_LIST  # A2, after the trace
    assert capfd.readouterr().out == (
        "Parsing cell `AOI21xp5_ASAP7_75t_R`\n"
        "Parsing connections: {\n"
        '    "A1": [\n'
        "        2,\n"
        "        3,\n"
        "    ],\n"
        '    "A2": [],\n'
        '    "B": [\n'
        "        3,\n"
        "    ],\n"
        '    "Y": [\n'
        "        4,\n"
        "    ],\n"
        "}\n"
    )


@pytest.mark.parametrize("name", [names_of(k[0])[0] for k in KINDS], ids=[next(iter(k[0])) for k in KINDS])
def test_every_kind_traces_except_the_flip_flop(files, monkeypatch, capfd, name):
    m = module(netnames={"n": {"bits": [2]}}, cells={"u": cell(name, {})})
    monkeypatch.setenv("KESTRIN_DEBUG", "1")
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        files.design(m)
    assert broken_expectation(excinfo) == MISSING_KEY
    trace = "" if name.startswith("DFFHQN") else "Parsing connections: {}\n"
    assert capfd.readouterr().out == f"Parsing cell `{name}`\n" + trace


def test_no_trace_without_kestrin_debug(files, monkeypatch, capfd):
    m = module(ports={"a": ("input", [2]), "y": ("output", [3])},
               cells={"u": cell("BUFx2" + ENDING, {"A": [2], "Y": [3]})})
    monkeypatch.delenv("KESTRIN_DEBUG", raising=False)
    capfd.readouterr()
    files.design(m)
    assert capfd.readouterr().out == ""


# DFFHQN: clk on 2, d on 3, qn on 4.
def dff_design(files, name="DFFHQNx1", **kwargs):
    m = module(ports={"clk": ("input", [2]), "d": ("input", [3]), "qn": ("output", [4])},
               cells={"ff": cell(name + ENDING, {"CLK": [2], "D": [3], "QN": [4]})})
    return files.design(m, **kwargs)


def qn(d):
    return int(d.ports.qn[0])


@pytest.mark.parametrize("name", ["DFFHQNx1", "DFFHQNx2", "DFFHQNx3"])
def test_dff_samples_the_inverse_of_d_on_rising_edges_only(files, name):
    d = dff_design(files, name)
    d.ports.d = 0
    d.eval()
    assert qn(d) == 0  # no edge yet
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 1
    d.ports.d = 1
    d.eval()
    assert qn(d) == 1  # clock stays high: no further edge
    d.ports.clk = 0
    d.eval()
    assert qn(d) == 1  # falling edge
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 0
    d.ports.d = 0
    d.ports.clk = 0
    d.eval()
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 1
    assert d.toggle_count("rising")[""]["qn"] == 2
    assert d.toggle_count("falling")[""]["qn"] == 1


def test_dff_clock_high_at_first_evaluation_is_an_edge(files):
    d = dff_design(files)
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 1  # d = 0 sampled: last_clk started at 0


def test_dff_with_stuck_output_consumes_the_edge(files):
    d = dff_design(files)
    d.stick_signal(4, 0)
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 0
    d.unstick_signal(4)
    d.eval()
    assert qn(d) == 0  # the edge was taken while qn was forced
    d.ports.clk = 0
    d.eval()
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 1
    assert d.toggle_count()[""]["qn"] == 1


def test_reset_clears_last_clk(files):
    d = dff_design(files)
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 1
    d.reset()
    assert qn(d) == 0
    # After reset the clock net is 0 and last_clk is 0 again: driving the clock to 1 is an edge
    # (with last_clk left at 1 it would not be, and qn would stay 0).
    d.ports.clk = 1
    d.eval()
    assert qn(d) == 1


def test_dff_under_clocked_evaluation(files):
    d = dff_design(files, config={"clk": kestrin.PortConfig(clock=True, polarity=1)})
    expected = 0
    for value in [0, 0, 1, 1, 0, 1, 0]:
        d.ports.d = value
        d.eval_clocked()
        expected = 1 - value
        assert qn(d) == expected
    counts = d.toggle_count()[""]
    assert counts["clk"] == 14
    assert counts["qn"] == 5


# ff_a samples d, ff_b samples ff_a's qn (net mid). Cells are evaluated from the last listed
# name to the first: when ff_a goes first, ff_b sees the value ff_a has just written in the same
# pass; when ff_b goes first, it sees the value from the cycle before.
@pytest.mark.parametrize(
    "torder, q_after, warned",
    [
        # ff_a first: q = d, and construction warns of it
        ("module top\n  cell ff_b\n  cell ff_a\n", [0, 1, 0], [race_warning((("ff_b", "q"), ("ff_a", "mid")))]),
        ("module top\n  cell ff_a\n  cell ff_b\n", [1, 0, 1], []),  # ff_b first: q = previous d
    ],
)
def test_dff_chain_follows_the_cell_list(files, torder, q_after, warned):
    m = module(ports={"clk": ("input", [2]), "d": ("input", [3]), "q": ("output", [5])},
               netnames={"mid": {"bits": [4]}},
               cells={"ff_a": cell("DFFHQNx1" + ENDING, {"CLK": [2], "D": [3], "QN": [4]}),
                      "ff_b": cell("DFFHQNx1" + ENDING, {"CLK": [2], "D": [4], "QN": [5]})})
    d, messages = warnings_of(
        lambda: files.design(m, torder=torder, config={"clk": kestrin.PortConfig(clock=True, polarity=1)}))
    assert messages == warned
    got = []
    for value in [0, 1, 0]:
        d.ports.d = value
        d.eval_clocked()
        got.append(int(d.ports.q[0]))
    assert got == q_after
