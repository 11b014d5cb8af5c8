"""examples/flip_flops_first.py, the cell order that the README's recipes end with: every
combinational cell after its drivers, then the flip-flops, each before the flip-flops it reads
directly, whatever their clocks; combinational loops kept in torder's order; bad input reported
in one line.

Orders are given and checked in evaluation order, the reverse of the file's."""

import json
import os
import random
import subprocess
import sys
import warnings

import pytest

import kestrin
import reference_model as rm
import test_asap7_cells as asap7
from conftest import EXAMPLES, cell, design_in_order, example_script, module, torder_text

script = example_script("flip_flops_first")
SCRIPT = os.path.join(EXAMPLES, "flip_flops_first.py")
ONE_EDGE, ONE_SOURCE, NO_EDGE = script.ONE_EDGE, script.ONE_SOURCE, script.NO_EDGE


def evaluation_order(text):
    """The cell names of an order file, in the order kestrin evaluates them."""
    return [line.strip()[5:] for line in text.splitlines() if line.strip().startswith("cell ")][::-1]


def ordered(top, order):
    """The script's evaluation order and rings for module `top` given torder's evaluation order."""
    text, rings = script.flip_flops_first({"modules": {"top": top}}, torder_text({"top": order[::-1]}))
    return evaluation_order(text), rings


def gate(type_, y, **inputs):
    return cell(type_, {**{pin: [net] for pin, net in inputs.items()}, "Y": [y]})


def dff(d, q, c=2):
    return cell("$_DFF_P_", {"C": [c], "D": [d], "Q": [q]})


PORTS = {"clk": ("input", [2]), "a": ("input", [3]), "b": ("input", [4]), "y": ("output", [9])}


def test_logic_runs_after_its_drivers_and_before_the_flip_flops():
    # A chain a -> n1 -> n2 -> n3, listed readers first as torder's order evaluates them, and a
    # flip-flop that samples its end.
    top = module(ports=PORTS, cells={"n1": gate("$_NOT_", 5, A=3), "n2": gate("$_NOT_", 6, A=5),
                                     "n3": gate("$_NOT_", 7, A=6), "f": dff(7, 9)})
    assert ordered(top, ["f", "n3", "n2", "n1"]) == (["n1", "n2", "n3", "f"], [])


LATCH = {"latch": cell("$_MUX_", {"A": [5], "B": [3], "S": [6], "Y": [5]}), "nclk": gate("$_NOT_", 6, A=2),
         "gate": gate("$_AND_", 7, A=2, B=5), "f": dff(4, 9, c=7), "g": dff(9, 8)}
SR = {"n1": gate("$_NAND_", 5, A=10, B=6), "n2": gate("$_NAND_", 6, A=11, B=5), "i1": gate("$_NOT_", 10, A=3),
      "i2": gate("$_NOT_", 11, A=4), "out": gate("$_BUF_", 9, A=5)}


@pytest.mark.parametrize("cells, order, expected", [
    # A latch whose multiplexer feeds itself makes a gated clock: the inverter, the latch, the
    # gate, then the flip-flops (g reads f's output on its own clock, so g first).
    (LATCH, ["g", "gate", "f", "latch", "nclk"], ["nclk", "latch", "gate", "g", "f"]),
    # An SR latch of two NANDs: its drivers first, then n1 and n2 in torder's order, then its reader.
    (SR, ["out", "n2", "n1", "i2", "i1"], ["i2", "i1", "n2", "n1", "out"]),
    (SR, ["out", "n1", "n2", "i1", "i2"], ["i1", "i2", "n1", "n2", "out"]),
    # The SR latch feeding a clock.
    ({**SR, "out": gate("$_BUF_", 7, A=5), "f": dff(3, 9, c=7)}, ["f", "out", "n1", "n2", "i2", "i1"],
     ["i2", "i1", "n1", "n2", "out", "f"]),
], ids=["latch-based clock gate", "SR latch", "SR latch, the other way", "SR latch making a clock"])
def test_combinational_loops(files, cells, order, expected):
    top = module(ports=PORTS, cells=cells)
    got, rings = ordered(top, order)
    assert (got, rings) == (expected, [])
    # Only a loop through several cells that makes a clock is worth a warning.
    _, messages = design_in_order(files, top, got)
    making_a_clock = "f" in cells and cells["f"]["connections"]["C"] == [7] and "n1" in cells
    assert [m.split(" can ")[0] for m in messages] == (["1 clock, reset or load net"] if making_a_clock else [])


@pytest.mark.parametrize("cells, order, expected, rings", [
    # A divided clock: x, on t's output, before t, so that it takes its edge in the next pass.
    ({"t": dff(5, 6), "inv": gate("$_NOT_", 5, A=6), "x": dff(3, 9, c=6)}, ["t", "x", "inv"],
     ["inv", "x", "t"], []),
    # Flip-flops of unrelated clocks (clk and a) reading each other directly: the ring is cut at
    # the link into q, which torder lists first, and named as one that matters only where the
    # two clocks' edges come together.
    ({"p": dff(6, 5), "q": dff(5, 6, c=3)}, ["p", "q"], ["p", "q"], [(NO_EDGE, ["q", "p"])]),
    # So are those of the two edges of one clock (q's clock is clk inverted).
    ({"inv": gate("$_NOT_", 7, A=2), "p": dff(6, 5), "q": dff(5, 6, c=7)}, ["p", "q", "inv"], ["inv", "p", "q"],
     [(NO_EDGE, ["q", "p"])]),
    # A flip-flop of another clock (q, on a) before the one whose output it reads (p, on clk),
    # for the pass in which both edges come.
    ({"p": dff(4, 5), "q": dff(5, 6, c=3)}, ["p", "q"], ["q", "p"], []),
    # Cycles across clocks are cut one link at a time: q (on a) reads p and r, p reads q, r (on
    # b) reads s, and s (on clk) and t (on a) read each other. The cut into q, which torder lists
    # first, leaves q's link to r, so q still comes before r; the second cycle is cut into s.
    ({"p": dff(6, 5), "q": cell("$_SDFF_PP0_", {"C": [3], "D": [5], "R": [7], "Q": [6]}), "r": dff(8, 7, c=4),
      "s": dff(10, 8), "t": dff(8, 10, c=3)}, ["t", "s", "r", "p", "q"], ["t", "p", "q", "r", "s"],
     [(NO_EDGE, ["q", "p"]), (NO_EDGE, ["s", "t"])]),
    # A ring of one clock is named and cut as ever, and r, of another clock, still comes before
    # the flip-flop that it reads.
    ({"p": dff(6, 5), "q": dff(5, 6), "r": dff(5, 7, c=3)}, ["p", "q", "r"], ["r", "p", "q"], [(ONE_EDGE, ["q", "p"])]),
    # A ring of one clock: cut before the member that torder lists first.
    ({"p": dff(6, 5), "q": dff(5, 6)}, ["p", "q"], ["p", "q"], [(ONE_EDGE, ["q", "p"])]),
    # A ring through clock pins: each flip-flop clocks the other.
    ({"p": dff(3, 5, c=6), "q": dff(4, 6, c=5)}, ["q", "p"], ["q", "p"], [(ONE_EDGE, ["p", "q"])]),
    # The same edge through a clock gate: g, on the gated clock, reads f; f reads g.
    ({"and": gate("$_AND_", 7, A=2, B=3), "f": dff(6, 5), "g": dff(5, 6, c=7)}, ["f", "g", "and"],
     ["and", "f", "g"], [(ONE_EDGE, ["g", "f"])]),
], ids=["divided clock", "unrelated clocks", "both edges", "another clock", "cycles across clocks",
        "ring and another clock", "ring", "ring through clock pins", "ring through a gate"])
def test_flip_flop_order(cells, order, expected, rings):
    assert ordered(module(ports=PORTS, cells=cells), order) == (expected, rings)


def inverter(a, y):
    return gate("$_NOT_", y, A=a)


# Every ring's line names its size, its first members from the one that takes its neighbour's
# new value, escaped, and when that happens. Nets: 2 clk, 3 a, 4 b; qt (20) and qu (24) toggle
# on clk.
DIVIDERS = {"t": dff(21, 20), "it": inverter(20, 21), "u": dff(25, 24), "iu": inverter(24, 25)}
LONG_RING = ["r0", "r\t1", " r2", "r3", "r4", "r5"]
NO_ORDER = "no order is right"
APART = ("the order is right unless their edges come in one pass (clock ports written before one eval(), the "
         "first eval())")
ONE_CLOCK = "the order is right unless their edges come in one pass (dividers of one clock, the first eval())"
RING_LINES = [
    # Six flip-flops of clk, each sampling the one before: cut before r0, which torder lists first.
    ("a long ring", {n: dff(10 + (k - 1) % 6, 10 + k) for k, n in enumerate(LONG_RING)}, LONG_RING,
     "a ring of 6 flip-flops without logic between them: `r0` -> `r\\x091` -> `\\x20r2` -> `r3` -> 2 more -> `r0`; "
     f"{NO_ORDER}: `r0` takes the new value of `r5`"),
    # Three clock inputs.
    ("three clocks", {"p": dff(32, 30), "q": dff(30, 31, c=3), "r": dff(31, 32, c=4)}, ["q", "p", "r"],
     "a ring of 3 flip-flops without logic between them, across clocks that share no edge: `q` -> `r` -> `p` -> `q`; "
     f"{APART}, where `q` takes the new value of `p`"),
    # f on qt and g on clk, qt's source.
    ("a divider and its source", DIVIDERS | {"f": dff(23, 22, c=20), "g": dff(22, 23)}, ["f", "g", "t", "it"],
     "a ring of 2 flip-flops without logic between them, across clocks that come from one clock through flip-flops: "
     f"`g` -> `f` -> `g`; {ONE_CLOCK}, where `g` takes the new value of `f`"),
    # fA on qt, fB on qu, fC on a: of the links fB <- fA (dividers of one clock, whose edges come
    # together at every second edge of clk), fC <- fB and fA <- fC (clocks that share no edge),
    # the one cut is of the last kind, though torder lists fB first.
    ("dividers and another clock", DIVIDERS | {"fA": dff(42, 40, c=20), "fB": dff(40, 41, c=24), "fC": dff(41, 42, c=3)},
     ["fB", "fA", "fC", "t", "u", "it", "iu"],
     "a ring of 3 flip-flops without logic between them, across clocks that share no edge: `fC` -> `fA` -> `fB` -> "
     f"`fC`; {APART}, where `fC` takes the new value of `fB`"),
]


@pytest.mark.parametrize("cells, listed, line", [c[1:] for c in RING_LINES], ids=[c[0] for c in RING_LINES])
def test_the_lines_of_rings(files, tmp_path, cells, listed, line):
    ports = {"clk": ("input", [2]), "a": ("input", [3]), "b": ("input", [4])}
    netlist = files.netlist({"modules": {"top": module(ports=ports, cells=cells)}})
    run = run_script(netlist, files.write(torder_text({"top": listed})), str(tmp_path / "out.torder"))
    assert (run.returncode, run.stderr) == (0, line + "\n")


ADFFE_SET = {"ARST_VALUE": 1, "WIDTH": 1, "CLK_POLARITY": 1, "EN_POLARITY": 1, "ARST_POLARITY": 1}
# Rings across clocks whose edges come in one pass, with the steps after the port `set` has set
# one member to 1 (the other 0), and what kestrin then gives in the script's order: what the line
# says, not what the hardware does, which swaps the two values.
CROSS_CLOCK_RINGS = [
    # Toggle flip-flops t and u make qt and qu from clk1; ffA, on qt and set by `set`, samples
    # ffB's output b, and ffB, on qu, ffA's output a. qt and qu rise in one pass at every second
    # edge of clk1, where the hardware gives (a, b) = (0, 1).
    ("dividers of one clock", {"clk1": ("input", [2]), "set": ("input", [3]), "a": ("output", [8]),
                               "b": ("output", [9])},
     {"t": dff(5, 4), "it": inverter(4, 5), "u": dff(7, 6), "iu": inverter(6, 7),
      "ffA": cell("$adffe", {"CLK": [4], "ARST": [3], "EN": ["1"], "D": [9], "Q": [8]}, ADFFE_SET),
      "ffB": dff(8, 9, c=6)},
     ["ffB", "ffA", "t", "it", "u", "iu"], [{"clk1": 1}], {"a": 1, "b": 1},
     "a ring of 2 flip-flops without logic between them, across clocks that come from one clock through flip-flops: "
     f"`ffA` -> `ffB` -> `ffA`; {ONE_CLOCK}, where `ffA` takes the new value of `ffB`"),
    # ffX on clk1, set by `set`, samples y; ffY on clk2 samples x. Both clocks written before one
    # eval(): the hardware gives (x, y) = (0, 1).
    ("two clock ports written before one eval()", {"clk1": ("input", [2]), "clk2": ("input", [4]),
                                                    "set": ("input", [3]), "x": ("output", [8]), "y": ("output", [9])},
     {"ffX": cell("$adffe", {"CLK": [2], "ARST": [3], "EN": ["1"], "D": [9], "Q": [8]}, ADFFE_SET),
      "ffY": dff(8, 9, c=4)},
     ["ffY", "ffX"], [{"clk1": 1, "clk2": 1}], {"x": 0, "y": 0},
     "a ring of 2 flip-flops without logic between them, across clocks that share no edge: `ffY` -> `ffX` -> `ffY`; "
     f"{APART}, where `ffY` takes the new value of `ffX`"),
]


@pytest.mark.parametrize("ports, cells, listed, writes, values, line", [c[1:] for c in CROSS_CLOCK_RINGS],
                         ids=[c[0] for c in CROSS_CLOCK_RINGS])
def test_rings_across_clocks_are_named(files, tmp_path, ports, cells, listed, writes, values, line):
    netlist = files.netlist({"modules": {"top": module(ports=ports, cells=cells)}})
    out = str(tmp_path / "out.torder")
    run = run_script(netlist, files.write(torder_text({"top": listed})), out)
    assert (run.returncode, run.stderr) == (0, line + "\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # kestrin does not warn of these
        design = kestrin.HardwareDesign(netlist, out, {})
    design.ports.set = 1
    design.eval()
    design.ports.set = 0
    design.eval()
    for step in writes:
        for port, value in step.items():
            setattr(design.ports, port, value)
        design.eval()
    assert {name: int(getattr(design.ports, name)[0]) for name in values} == values


def random_flip_flops(rng):
    """A top module of 2 to 40 flip-flops on clk, a, b, clk inverted, a gated clock and, now and
    then, another flip-flop's output, whose pins read each other's outputs at random, and a torder
    list of its cells in a random order."""
    count = rng.randint(2, 40)
    q = [100 + k for k in range(count)]
    cells = {"inv": gate("$_NOT_", 90, A=2), "and": gate("$_AND_", 91, A=2, B=q[0])}
    for k in range(count):
        clock = rng.choice(q) if rng.random() < 0.1 else rng.choice([2, 3, 4, 90, 91])
        if rng.random() < 0.5:
            cells[f"f{k}"] = dff(rng.choice(q + [5]), q[k], c=clock)
        else:
            cells[f"f{k}"] = cell("$_SDFF_PP0_", {"C": [clock], "D": [rng.choice(q + [5])],
                                                  "R": [rng.choice(q + [6])], "Q": [q[k]]})
    listed = list(cells)
    rng.shuffle(listed)
    return module(ports={"clk": ("input", [2]), "a": ("input", [3]), "b": ("input", [4])}, cells=cells), listed


def test_every_link_that_the_order_breaks_is_named():
    # In random tangles of flip-flops, each flip-flop that kestrin evaluates after one whose output
    # it reads directly (on any pin) is the first member of a ring named, and that one its last;
    # each ring named is a ring of such links.
    rng = random.Random(0x51C1)
    broken = 0
    for _ in range(500):
        top, listed = random_flip_flops(rng)
        text, rings = script.flip_flops_first({"modules": {"top": top}}, torder_text({"top": listed}))
        place = {name: k for k, name in enumerate(evaluation_order(text))}
        flops = {name: record["connections"] for name, record in top["cells"].items() if "Q" in record["connections"]}
        driver = {pins["Q"][0]: name for name, pins in flops.items()}
        reads = {name: {driver[bits[0]] for pin, bits in pins.items() if pin != "Q" and bits[0] in driver} - {name}
                 for name, pins in flops.items()}
        named = {(members[0], members[-1]) for _, members in rings}
        for _, members in rings:
            assert all(members[k - 1] in reads[members[k]] for k in range(len(members)))
        for reader, drivers in reads.items():
            for d in drivers:
                if place[reader] > place[d]:
                    assert (reader, d) in named
                    broken += 1
    assert broken > 100


def feeds(cells, drivers, source, target):
    """Whether a change of cell `source`'s outputs reaches cell `target`'s inputs through logic."""
    readers = {}
    for n, c in cells.items():
        for net in c.inputs:
            readers.setdefault(net, []).append(n)
    seen, todo = {source}, [source]
    while todo:
        for net in cells[todo.pop()].outputs:
            for reader in readers.get(net, []):
                if reader == target:
                    return True
                if reader not in seen:
                    seen.add(reader)
                    todo.append(reader)
    return False


def test_every_reference_design_runs_its_logic_after_its_drivers():
    # In the script's order no combinational cell comes before a combinational driver of its
    # inputs, unless the two are in one loop (the latches of gated_clocks and gated_reset), and
    # every flip-flop comes after all of them.
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "designs")
    checked = loops = 0
    for name in sorted(os.listdir(folder)):
        for flavour in ("word", "gate", "asap7"):
            path = os.path.join(folder, name, f"{flavour}.json")
            if not os.path.isfile(path) or not os.path.isfile(os.path.join(folder, name, f"{name}.v")):
                continue
            with open(path) as f:
                netlist = json.load(f)
            with open(os.path.join(folder, name, f"{flavour}.torder")) as f:
                text, rings = script.flip_flops_first(netlist, f.read())
            _, top = script.top_module(netlist)
            cells = {n: script.Cell(n, c) for n, c in top["cells"].items()}
            logic = {n: c for n, c in cells.items() if not c.flip_flop}
            place = {n: i for i, n in enumerate(evaluation_order(text))}
            drivers = {}
            for n, c in logic.items():
                for net in c.outputs:
                    drivers.setdefault(net, []).append(n)
            first_flop = min(place[n] for n, c in cells.items() if c.flip_flop)
            for n, c in logic.items():
                assert place[n] < first_flop, (name, flavour, n)
                for net in c.inputs:
                    for d in drivers.get(net, []):
                        if d != n and place[d] > place[n]:
                            assert feeds(logic, drivers, n, d), (name, flavour, d, n)
                            loops += 1
            checked += 1
    assert checked >= 30 and loops > 0


def unateness_of(function, inputs):
    """For each input: "+" if no rise of it makes the output fall, "-" if none makes it rise, else "±"."""
    result = []
    for i in range(inputs):
        up = down = False
        for bits in range(1 << inputs):
            if bits >> i & 1:
                continue
            values = [bits >> k & 1 for k in range(inputs)]
            low = function(*values)
            values[i] = 1
            high = function(*values)
            up |= low < high
            down |= low > high
        result.append("±" if up and down else "-" if down else "+")
    return result


GATES = [(t, pins, f) for t, (pins, f) in rm.GATE_FUNCTIONS.items()]
ASAP7 = [(f"{stem}{drives.split()[0]}{asap7.ENDING}", ins.split(), f)
         for stems, ins, outs, f in asap7.KINDS if f is not None and len(outs.split()) == 1
         for stem, drives in stems.items() if ins]


@pytest.mark.parametrize("type_, pins, function", GATES + ASAP7, ids=[g[0] for g in GATES + ASAP7])
def test_unateness_of_the_gates(type_, pins, function):
    # The script's table against each kind's truth table, as the tests state it.
    assert [script.unateness(type_, p) for p in pins] == unateness_of(function, len(pins))


def run_script(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def bad_input_cases(files, tmp_path):
    good_netlist = files.netlist({"modules": {"top": module(ports=PORTS, cells={"f": dff(3, 9)})}})
    good_torder = files.write("module top\n  cell f\n")
    out = str(tmp_path / "out.torder")
    missing = str(tmp_path / "missing.json")
    return [
        ("missing netlist", [missing, good_torder, out], f"cannot read the netlist {missing}: No such file or directory"),
        ("missing torder", [good_netlist, missing, out], f"cannot read the cell order {missing}: No such file or directory"),
        ("invalid JSON", [files.write("{", ".json"), good_torder, out], None),
        ("no modules", [files.netlist({"creator": "yosys"}), good_torder, out], 'the netlist has no "modules"'),
        ("not an object", [files.netlist("[1, 2]"), good_torder, out], 'the netlist has no "modules"'),
        ("unknown top", [good_netlist, good_torder, out, "--top", "cpu"], "the netlist has no module `cpu`"),
        ("no top", [files.netlist({"modules": {"a": {"attributes": {}}, "b": {"attributes": {}}}}), good_torder, out],
         "no module is marked top; name one with --top"),
        ("a cell without a type", [files.netlist({"modules": {"top": module(cells={"c": {"connections": {}}})}}),
                                   good_torder, out], "cell `c` has no type"),
        ("unwritable output", [good_netlist, good_torder, str(tmp_path / "no" / "such" / "dir.torder")],
         f"cannot write {tmp_path / 'no' / 'such' / 'dir.torder'}: No such file or directory"),
        ("torder not UTF-8", [good_netlist, files.write(b"module top\n  cell \xff\n"), out], None),
        ("netlist not UTF-8", [files.write(b'{"modules": {"\xfe": {}}}', ".json"), good_torder, out], None),
    ] + [(what, [good_netlist, files.write(torder), out], f"the cell order names no cell of module `top`; {why}")
         for what, torder, why in ORDERS_OF_NO_CELL] + \
        [(what, [files.netlist({"modules": {top: module(ports=PORTS, cells={"f": dff(3, 9), name: dff(4, 8)})}}),
                 good_torder, out], f"{message}: {why}")
         for what, top, name, message, why in UNWRITABLE_NAMES]


# Cell orders that name no cell of the module `top`, whose one cell is f, and the end of the
# message that says why.
ORDERS_OF_NO_CELL = [
    ("another module's order", "module counter\n  cell f\n", "it lists module `counter`"),
    ("several other modules", "module a\nmodule b\n  cell f\nmodule c\nmodule d\nmodule a\n",
     "it lists modules `a`, `b`, `c`, and 1 more"),
    ("no module line", "  cell f\n", "it lists no module"),
    ("an empty file", "", "it lists no module"),
    ("an empty list", "module top\nmodule other\n  cell f\n", "its list for the module is empty"),
    ("a list restarted empty", "module top\n  cell f\nmodule top\n", "its list for the module is empty"),
    ("other cells", "module top\n  cell g\n  cell h\n  cell g\n",
     "it names 2 cells that the module lacks, the first `g`"),
    # kestrin reads the module after the first "$", and "module" with two blanks names " top".
    ("a module after a $", "module $x$top\n  cell f\n", "it lists module `x$top`"),
    ("two blanks", "module  top\n  cell f\n", "it lists module `\\x20top`"),
    # Lines end at "\n" alone: U+2028 and U+0085 are white space only at either end of a line.
    ("a line separator inside a line", "module top\u2028  cell f\n", "it lists module `top\\u2028  cell f`"),
    ("a next line inside a line", "module top\n\x85cell\x85f\n", "its list for the module is empty"),
    # U+001C is no white space: "module top\x1c" is another module, "\x1ccell f" no cell line.
    ("a file separator after the name", "module top\x1c\n  cell f\n", "it lists module `top\\x1c`"),
    ("a file separator before the keyword", "module top\n\x1ccell f\n", "its list for the module is empty"),
    ("a cell name that ends in a group separator", "module top\n  cell f\x1d\n",
     "it names 1 cell that the module lacks, the first `f\\x1d`"),
]


# Names that no line of a cell order gives kestrin back (it ends a line at "\n" and trims white
# space from both ends of it; the file is UTF-8): (what, the top module's name, the name of a
# cell beside f, the start of the message, the reason it gives).
LINE_FEED = "it holds a line feed, at which kestrin ends a line"
TRIMMED = "it ends in white space, which kestrin trims from a line"
UNWRITABLE_NAMES = [
    ("a space at the end", "top", "g ", "cell `g\\x20` cannot be written in the cell order", TRIMMED),
    ("a carriage return at the end", "top", "g\r", "cell `g\\x0d` cannot be written in the cell order", TRIMMED),
    ("a line separator at the end", "top", "g\u2028", "cell `g\\u2028` cannot be written in the cell order", TRIMMED),
    ("a next line at the end", "top", "g\x85", "cell `g\\x85` cannot be written in the cell order", TRIMMED),
    ("an ideographic space at the end", "top", "g\u3000", "cell `g\\u3000` cannot be written in the cell order",
     TRIMMED),
    ("blanks alone", "top", "  ", "cell `\\x20\\x20` cannot be written in the cell order", TRIMMED),
    ("a line feed inside", "top", "g\nh", "cell `g\\x0ah` cannot be written in the cell order", LINE_FEED),
    ("a line feed at the start", "top", "\ng", "cell `\\x0ag` cannot be written in the cell order", LINE_FEED),
    ("CR LF at the end", "top", "g\r\n", "cell `g\\x0d\\x0a` cannot be written in the cell order", LINE_FEED),
    ("an empty name", "top", "", "cell `` cannot be written in the cell order",
     'it is empty, and kestrin reads "cell" alone as no cell'),
    ("a lone surrogate", "top", "g\ud800", "cell `g\\ud800` cannot be written in the cell order",
     "it holds U+D800, which UTF-8 cannot encode"),
    ("a module that ends in a space", "top ", "g", "module `top\\x20` cannot be written in the cell order", TRIMMED),
    ("a module that ends in a paragraph separator", "top\u2029", "g",
     "module `top\\u2029` cannot be written in the cell order", TRIMMED),
    ("a module after a $ that ends in a tab", "a$top\t", "g",
     "module `a$top\\x09` cannot be written in the cell order", TRIMMED),
    ("a line feed in the module", "to\np", "g", "module `to\\x0ap` cannot be written in the cell order", LINE_FEED),
]


def test_bad_input_gives_one_line(files, tmp_path):
    for what, args, message in bad_input_cases(files, tmp_path):
        run = run_script(*args)
        assert run.returncode == 1, (what, run.stderr)
        assert run.stdout == "", what
        assert run.stderr.count("\n") == 1 and "Traceback" not in run.stderr, (what, run.stderr)
        assert run.stderr.startswith("flip_flops_first.py: error: "), (what, run.stderr)
        if message is not None:
            assert run.stderr == f"flip_flops_first.py: error: {message}\n", what
        assert not os.path.exists(tmp_path / "out.torder"), what


@pytest.mark.parametrize("torder", [c[1] for c in ORDERS_OF_NO_CELL], ids=[c[0] for c in ORDERS_OF_NO_CELL])
def test_kestrin_reads_no_cell_of_the_top_from_them_either(files, torder):
    # Built from such a file, the design has no list for its top module, or keeps the netlist's
    # order (f, were it listed, would come first).
    top = module(ports=PORTS, cells={"e": dff(4, 8), "f": dff(3, 9)})
    try:
        design = files.design(top, torder=torder)
    except RuntimeError as error:
        assert str(error) == "Missing top module"
    else:
        assert list(design.netlist()["modules"]["top"]["cells"]) == ["e", "f"]


@pytest.mark.parametrize("top, name", [c[1:3] for c in UNWRITABLE_NAMES if "U+D800" not in c[4]],
                         ids=[c[0] for c in UNWRITABLE_NAMES if "U+D800" not in c[4]])
def test_kestrin_reads_another_name_from_the_line_of_such_a_name(files, top, name):
    # Written as is, the top module's list goes missing, or the cell, known by its output (8),
    # is not the one listed first. (kestrin reads no netlist with a lone surrogate.)
    netlist = {"modules": {top: module(ports=PORTS, cells={name: dff(4, 8), "e": dff(3, 9)})}}
    try:
        design = files.design(netlist, torder=f"module {top}\n  cell {name}\n  cell e\n")
    except RuntimeError as error:
        assert str(error) == "Missing top module"
    else:
        cells = design.netlist()["modules"][top]["cells"].values()
        assert [c["connections"]["Q"] for c in cells] == [[9], [8]]


# Names with white space at the start, which follows "cell " or "module " on the line and so is
# kept: (the top module's name, the name of a cell beside f).
LEADING_WHITE_SPACE = [("top", " g"), ("top", "\tg"), ("top", "\u2028g"), ("top", "\x85g"), ("top", "\u3000 g\x1c"),
                       (" top", "g"), ("\u3000top", "g"), ("$\u2028top", "g")]


@pytest.mark.parametrize("top, name", LEADING_WHITE_SPACE, ids=[f"{t!r} {n!r}" for t, n in LEADING_WHITE_SPACE])
def test_names_that_start_with_white_space_are_written_as_they_are(files, tmp_path, top, name):
    netlist = files.netlist({"modules": {top: module(ports=PORTS, cells={"f": dff(3, 9), name: dff(4, 8)})}})
    line = script.module_line(top)
    torder = files.write(f"{line}\n  cell {name}\n  cell f\n")
    out = str(tmp_path / "out.torder")
    run = run_script(netlist, torder, out)
    assert (run.returncode, run.stderr) == (0, "")
    with open(out, encoding="utf-8") as f:
        assert f.read() == f"{line}\n  cell {name}\n  cell f\n"
    # kestrin takes the cell (its output 8) where the order lists it.
    cells = kestrin.HardwareDesign(netlist, out, {}).netlist()["modules"][top]["cells"].values()
    assert [c["connections"]["Q"] for c in cells] == [[8], [9]]


@pytest.mark.parametrize("listed, message", [
    (["x", "f"], "the cell order names 1 cell that module `top` lacks; it is left out: `x`"),
    (["x", "f", "y\x1c", "x", "z", "e", "w"],
     "the cell order names 4 cells that module `top` lacks; they are left out: `x`, `y\\x1c`, `z`, and 1 more"),
    (["e", "f"], None),
], ids=["one", "several", "none"])
def test_cells_that_the_module_lacks(files, tmp_path, listed, message):
    # They are reported in one line and left out; the order is written all the same.
    top = module(ports=PORTS, cells={"e": dff(4, 8), "f": dff(3, 9)})
    out = str(tmp_path / "out.torder")
    run = run_script(files.netlist({"modules": {"top": top}}), files.write(torder_text({"top": listed})), out)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "" if message is None else message + "\n")
    # e and f are unrelated: the listed ones in their order, then the other.
    kept = list(dict.fromkeys(n for n in listed if n in top["cells"]))
    with open(out) as f:
        assert f.read() == torder_text({"top": kept + [n for n in top["cells"] if n not in kept]})


# Top modules whose names hold a "$", each with a line that Yosys writes for it (the name whole)
# and one that kestrin reads as it ("$" and the name), and the empty name.
DOLLAR_NAMES = [(name, line) for name in ("a$b", "$a", "a$b$c") for line in (name, "$" + name)] + [("", "$")]


@pytest.mark.parametrize("name, line", DOLLAR_NAMES, ids=[f"module {line}" for _, line in DOLLAR_NAMES])
def test_a_top_module_whose_name_holds_a_dollar(files, tmp_path, name, line):
    # kestrin reads "module X" as the module after the first "$" of X, so the script writes
    # "module $" and the name; what Yosys writes, it reads as another module.
    # The netlist lists inv first, the script f.
    netlist = files.netlist({"modules": {name: module(ports=PORTS, cells={"inv": gate("$_NOT_", 5, A=3),
                                                                          "f": dff(5, 9)})}})
    torder = files.write(f"module {line}\n  cell inv\n  cell f\n")
    out = str(tmp_path / "out.torder")
    run = run_script(netlist, torder, out)
    assert (run.returncode, run.stderr) == (0, "")
    with open(out) as f:
        assert f.read() == f"module ${name}\n  cell f\n  cell inv\n"
    design = kestrin.HardwareDesign(netlist, out, {})
    assert list(design.netlist()["modules"][name]["cells"]) == ["f", "inv"]
    if line == name:
        with pytest.raises(RuntimeError, match="^Missing top module$"):
            kestrin.HardwareDesign(netlist, torder, {})


# Cell names with characters that str.splitlines() breaks lines at or str.strip() trims, inside
# and at the ends of the names, and a cell order that puts such characters around them. kestrin
# splits lines at "\n" alone and trims only Unicode White_Space (U+001C to U+001F are none).
ODD_NAMES = ["plain", "n\x0bo", "p\x0cq", "r\x1c", "\x1ds", "t\x1eu", "v\x85w", "x\u2028y", "z\u2029z"]
ODD_ORDER = ("module top\r\n"
             "\x85  cell plain\u2028\n"
             "  cell n\x0bo\n"
             "\x0c cell p\x0cq \x0b\r\n"
             "  cell r\x1c\n"
             "cell \x1ds\n"
             "  cell t\x1eu\u2029\n"
             "\u3000cell v\x85w\xa0\n"
             "\t cell x\u2028y\u205f\n"
             "  cell z\u2029z"
             # Neither is a cell line: the first starts with U+001C, the second has no blank.
             "\n\x1c cell plain\n"
             "cell\xa0plain\n"
             # Another module, "top" and U+001C: its cells are not the top module's.
             "module top\x1c\n"
             "  cell r\x1c\n")


def test_lines_are_read_as_kestrin_reads_them(files):
    # Each cell an inverter with its own output, by which it is known in netlist(), whose names
    # lose their white space; the netlist lists them in the reverse order.
    cells = {name: gate("$_NOT_", 10 + k, A=3) for k, name in reversed(list(enumerate(ODD_NAMES)))}
    top = module(ports=PORTS, cells=cells, netnames={f"y{k}": {"bits": [10 + k]} for k in range(len(ODD_NAMES))})
    by_output = {10 + k: name for k, name in enumerate(ODD_NAMES)}

    def kestrin_order(torder):
        built = files.design(top, torder=torder).netlist()["modules"]["top"]["cells"]
        return [by_output[c["connections"]["Y"][0]] for c in built.values()]

    assert script.torder_cells(ODD_ORDER, "top") == ODD_NAMES
    assert kestrin_order(ODD_ORDER) == ODD_NAMES
    # The script's order, read back by kestrin: the unrelated inverters in the order listed.
    text, rings = script.flip_flops_first({"modules": {"top": top}}, ODD_ORDER)
    assert rings == []
    assert kestrin_order(text) == ODD_NAMES
