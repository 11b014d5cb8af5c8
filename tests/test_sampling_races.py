"""The construction warning about flip-flops that the cell order lets sample, in the pass of their
clock edge, a value written earlier in that pass.

Each case is a small netlist, a cell order (given here in evaluation order, the reverse of the
torder list) and the warning it must give, or none. Where every flip-flop of a case is on the
configured clock, the reference model (tests/reference_model.py) runs the same netlist in the
same order and reports which flip-flops it saw take such a value: exactly the ones named.
"""

import os
import subprocess
import sys
import warnings

import pytest

import reference_model as rm
from conftest import RACE_ADVICE as HOW
from conftest import EXAMPLES, cell, design_in_order, example_script, module, race_warning, torder_text, warnings_of
from kestrin import PortConfig

CLOCK = {"clk": PortConfig(clock=True, polarity=1)}
DFFHQN = "DFFHQNx1" + rm.ASAP7_SUFFIX
warning = race_warning


def dff(d, q, c=2):
    return cell("$_DFF_P_", {"C": [c], "D": [d], "Q": [q]})


def word_dff(d, q, polarity=1):
    return cell("$dff", {"CLK": [2], "D": d, "Q": q}, {"CLK_POLARITY": polarity, "WIDTH": len(q)})


def adffe(q, d, en, arst, clk=2):
    return cell("$adffe", {"CLK": [clk], "ARST": [arst], "EN": [en], "D": [d], "Q": [q]},
                {"ARST_VALUE": 1, "WIDTH": 1, "CLK_POLARITY": 1, "EN_POLARITY": 1, "ARST_POLARITY": 1})


# Nets: 2 clk, 3 d (an input), 4 and 5 flip-flop outputs, 6 a gate's output, 7 a second clock,
# 8 and 9 more outputs, 10 to 13 two words.
PORTS = {"clk": ("input", [2]), "d": ("input", [3]), "qa": ("output", [4]), "qb": ("output", [5]),
         "n": ("output", [6]), "clk2": ("input", [7]), "x": ("output", [8]), "y": ("output", [9])}
WORDS = {"w0": {"bits": [10, 11]}, "w1": {"bits": [12, 13]}, "t": {"bits": [12]}}
SHIFT = {"a": dff(3, 4), "b": dff(4, 5)}
THROUGH_NOT = {"a": dff(3, 4), "inv": cell("$_NOT_", {"A": [4], "Y": [6]}), "b": dff(6, 5)}
A_TO_B = warning((("b", "qb"), ("a", "qa")))

CASES = [
    # (id, cells, evaluation order, the warning or None)
    ("direct, reader first", SHIFT, ["b", "a"], None),
    ("direct, driver first", SHIFT, ["a", "b"], A_TO_B),
    ("through a gate, driver first", THROUGH_NOT, ["a", "inv", "b"], A_TO_B),
    ("through a gate, gate last", THROUGH_NOT, ["a", "b", "inv"], None),
    ("through a gate, gate first", THROUGH_NOT, ["inv", "a", "b"], None),
    ("two clocks", {"a": dff(3, 4), "b": dff(4, 5, c=7)}, ["a", "b"], None),
    ("both edges of one clock", {"a": word_dff([3], [4]), "b": word_dff([4], [5], polarity=0)}, ["a", "b"], None),
    # A named net whose bits are the whole q names it (t, shorter, holds only w1's first bit).
    ("word level", {"w0": word_dff([3, 3], [10, 11]), "w1": word_dff([10, 11], [12, 13])}, ["w0", "w1"],
     warning((("w1", "w1"), ("w0", "w0")))),
    ("an enable", {"a": dff(3, 4), "b": adffe(5, 3, en=4, arst=0)}, ["a", "b"], A_TO_B),
    ("a synchronous reset", {"a": dff(3, 4), "b": cell("$_SDFF_PP0_", {"C": [2], "R": [4], "D": [3], "Q": [5]})},
     ["a", "b"], A_TO_B),
    # An asynchronous reset acts at once, as in the hardware: not a race by itself ...
    ("an asynchronous reset", {"a": dff(3, 4), "b": adffe(5, 3, en=1, arst=4)}, ["a", "b"], None),
    # ... but the flip-flop it resets, on another clock, passes the new value on.
    ("through an asynchronous reset of another clock",
     {"a": dff(3, 4), "c": adffe(6, 3, en=1, arst=4, clk=7), "b": dff(6, 5)}, ["a", "c", "b"], A_TO_B),
    # The asynchronous load copies ad, as the hardware's q follows it while the load is on.
    ("an asynchronous load's data",
     {"a": dff(3, 4), "b": cell("$aldff", {"CLK": [2], "ALOAD": [3], "AD": [4], "D": [3], "Q": [5]},
                                {"CLK_POLARITY": 1, "ALOAD_POLARITY": 1})},
     ["a", "b"], None),
    # Names are given whole, a NUL and what follows it included.
    ("names holding a NUL", {"drv\0y": dff(3, 4), "rd\0x": dff(4, 5)}, ["drv\0y", "rd\0x"],
     warning((("rd\0x", "qb"), ("drv\0y", "qa")))),
    ("ASAP7", {"a": cell(DFFHQN, {"CLK": [2], "D": [3], "QN": [4]}),
               "b": cell(DFFHQN, {"CLK": [2], "D": [4], "QN": [5]})}, ["a", "b"], A_TO_B),
    # Two flip-flops that feed each other directly (d sets a at once): one of them always races.
    ("a ring", {"a": adffe(4, 5, en=1, arst=3), "b": dff(4, 5)}, ["b", "a"], warning((("a", "qa"), ("b", "qb")))),
    ("several", {"a": dff(3, 4), "b": dff(4, 5), "c": dff(5, 6), "e": dff(6, 8), "f": dff(8, 9)},
     ["a", "b", "c", "e", "f"],
     warning((("b", "qb"), ("a", "qa")), (("c", "n"), ("b", "qb")), (("e", "x"), ("c", "n")), more=1)),
]


def netlist(cells, netnames=WORDS):
    return module(ports=PORTS, cells=cells, netnames=netnames)


def build(files, cells, order):
    """The design and the warnings its construction gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        design = files.design(netlist(cells), torder=torder_text({"top": order[::-1]}), config=CLOCK)
    return design, [w for w in caught]


@pytest.mark.parametrize("cells, order, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_warning(files, cells, order, expected):
    _, caught = build(files, cells, order)
    assert [(w.category, str(w.message)) for w in caught] == ([] if expected is None else
                                                              [(RuntimeWarning, expected)])
    if caught:
        # The warning points at the line that builds the design.
        assert caught[0].filename == files.design.__code__.co_filename


def readers(expected):
    """The reader cells that a warning text names."""
    if expected is None:
        return set()
    return {part.split("`")[1] for part in expected.split(": ", 1)[1].split(HOW)[0].split(", `")}


# Every case but the one whose warning leaves a flip-flop unnamed.
MODEL_CASES = [c for c in CASES if c[0] != "several"]


@pytest.mark.parametrize("cells, order, expected", [c[1:] for c in MODEL_CASES], ids=[c[0] for c in MODEL_CASES])
def test_reference_model_sees_the_named_flip_flops_race(cells, order, expected):
    model = rm.Design(netlist(cells), order[::-1], clock=("clk", 1))
    model.races_seen = set()
    # Values of d, settles and clock cycles; the first settle lets d set the ring's a alone.
    for step in (1, "eval", 0, "cycle", 1, "cycle", 0, "cycle", "cycle", 1, "cycle", "cycle"):
        if step == "eval":
            model.eval()
        elif step == "cycle":
            model.eval_clocked(1)
        else:
            model.write_port("d", [step])
    assert model.races_seen == readers(expected)


# A clock made by a gate: its flip-flops see the edge where the gate writes it, those after the
# gate in that pass and those before it in the next pass, after all the rest.
DERIVED = {"w": dff(3, 4, c=7), "buf": cell("$_BUF_", {"A": [2], "Y": [7]}), "r": dff(4, 5, c=7)}


@pytest.mark.parametrize("order, expected, r_after_one_cycle", [
    (["w", "buf", "r"], None, 0),  # r, right after the gate, samples before w
    (["r", "buf", "w"], warning((("r", "qb"), ("w", "qa"))), 1),  # r samples in the next pass
], ids=["reader after the gate", "reader before the gate"])
def test_clock_made_by_a_gate(files, order, expected, r_after_one_cycle):
    ports = {"clk": ("input", [2]), "d": ("input", [3]), "qa": ("output", [4]), "qb": ("output", [5]),
             "gclk": ("output", [7])}
    design, messages = design_in_order(files, module(ports=ports, cells=DERIVED), order, CLOCK)
    assert messages == ([] if expected is None else [expected])
    design.ports.d = 1
    design.eval_clocked(1)
    assert int(design.ports.qa[0]) == 1
    assert int(design.ports.qb[0]) == r_after_one_cycle


def test_a_name_without_dollar_is_preferred(files):
    # "$1" comes first in byte order and is as short as "qa".
    top = netlist(SHIFT, netnames={"$1": {"bits": [4]}})
    with pytest.warns(RuntimeWarning) as caught:
        files.design(top, torder=torder_text({"top": ["b", "a"]}), config=CLOCK)
    assert str(caught[0].message) == A_TO_B


def test_warning_as_error_ends_the_construction(files):
    top = netlist(SHIFT)
    torder = torder_text({"top": ["b", "a"]})
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning) as raised:
            files.design(top, torder=torder, config=CLOCK)
    assert str(raised.value) == A_TO_B
    # Nothing is left half-built: the same files build again, with the warning shown once.
    with pytest.warns(RuntimeWarning):
        design = files.design(top, torder=torder, config=CLOCK)
    design.eval_clocked(1)


def test_no_clock_configured_still_warns(files):
    # The check looks at the netlist's clock nets, not at the configured clock.
    with pytest.warns(RuntimeWarning, match="^1 flip-flop can sample"):
        files.design(netlist(SHIFT), torder=torder_text({"top": ["b", "a"]}))


def test_design_without_flip_flops(files):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        files.design(netlist({"inv": cell("$_NOT_", {"A": [3], "Y": [6]})}))
        files.design(module(ports={"a": ("input", [2])}))


def test_flip_flops_first_leaves_only_rings(files):
    # A ring without logic (a, b), a flip-flop fed through a gate (c -> inv -> e) and one fed
    # directly (f -> g), listed so that every reader follows its driver.
    cells = {"a": dff(5, 4), "b": dff(4, 5), "c": dff(3, 6), "inv": cell("$_NOT_", {"A": [6], "Y": [8]}),
             "e": dff(8, 9), "f": dff(3, 10), "g": dff(10, 11)}
    order = ["b", "a", "c", "inv", "e", "f", "g"]
    top = netlist(cells)
    torder = torder_text({"top": order[::-1]})
    _, before = warnings_of(lambda: files.design(top, torder=torder, config=CLOCK))
    assert before == [warning((("a", "qa"), ("b", "qb")), (("e", "y"), ("c", "n")), (("g", "w0[1]"), ("f", "w0[0]")))]

    text, rings = example_script("flip_flops_first").flip_flops_first({"modules": {"top": top}}, torder)
    # In the file (evaluated from its end): the flip-flops, each driver before what it feeds, then
    # the gate; the ring is cut at a, which torder lists first of the two.
    assert text == torder_text({"top": ["f", "g", "e", "c", "a", "b", "inv"]})
    assert rings == [("one edge", ["a", "b"])]
    _, after = warnings_of(lambda: files.design(top, torder=text, config=CLOCK))
    assert after == [warning((("a", "qa"), ("b", "qb")))]


def test_flip_flops_first_as_a_command(files, tmp_path):
    top = netlist({"a": dff(5, 4), "b": dff(4, 5)})
    netlist_path = files.netlist({"modules": {"top": top}})
    torder_path = files.write(torder_text({"top": ["a", "b"]}))
    output = str(tmp_path / "race_free.torder")
    script = os.path.join(EXAMPLES, "flip_flops_first.py")
    run = subprocess.run([sys.executable, script, netlist_path, torder_path, output], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ("a ring of 2 flip-flops without logic between them: `a` -> `b` -> `a`; no order is right: "
                          "`a` takes the new value of `b`\n")
    with open(output) as f:
        assert f.read() == torder_text({"top": ["a", "b"]})


# Clocks that logic makes from a clock. Nets: 2 clk, 3 d, 4 qa, 5 qb, 6 en (an input), 7 gclk,
# 8 x, 9 y.
GATED_PORTS = {"clk": ("input", [2]), "d": ("input", [3]), "qa": ("output", [4]), "qb": ("output", [5]),
               "en": ("input", [6]), "gclk": ("output", [7]), "x": ("output", [8]), "y": ("output", [9])}
AND_GATE = cell("$_AND_", {"A": [2], "B": [6], "Y": [7]})
# fb on the gated clock samples d; fa on clk samples fb's output.
FA_READS_FB = {"and": AND_GATE, "fb": dff(3, 5, c=7), "fa": dff(5, 4)}
# fa on clk samples d; fb on the gated clock samples fa's output.
FB_READS_FA = {"and": AND_GATE, "fa": dff(3, 4), "fb": dff(4, 5, c=7)}
# The enable comes from a flip-flop on clk: e (x) samples d, the gate reads x.
FF_ENABLE = {"e": dff(3, 8), "and": cell("$_AND_", {"A": [2], "B": [8], "Y": [7]}), "g": dff(3, 5, c=7)}
FA, FB, E, G = ("fa", "qa"), ("fb", "qb"), ("e", "x"), ("g", "qb")
# An inverted clock: n (on ~clk) and p (on clk) read each other; so do n and m, both on ~clk.
INVERTED = {"inv": cell("$_NOT_", {"A": [2], "Y": [7]}), "n": dff(4, 5, c=7), "p": dff(5, 4), "m": dff(5, 8, c=7)}


@pytest.mark.parametrize("cells, order, expected, values", [
    # The issue's three cells: fa must keep fb's old value at the first edge.
    (FA_READS_FB, ["and", "fb", "fa"], warning((FA, FB)), {"qa": 1, "qb": 1}),
    (FA_READS_FB, ["and", "fa", "fb"], None, {"qa": 0, "qb": 1}),
    # The other direction: fb, on the made clock, must see fa's old value, wherever its edge comes.
    (FB_READS_FA, ["and", "fa", "fb"], warning((FB, FA)), {"qa": 1, "qb": 1}),
    (FB_READS_FA, ["fb", "and", "fa"], warning((FB, FA)), {"qa": 1, "qb": 1}),
    (FB_READS_FA, ["and", "fb", "fa"], None, {"qa": 1, "qb": 0}),
    # Opposite edges never race; two flip-flops of the inverted clock do, driver first.
    (INVERTED, ["inv", "p", "n", "m"], warning((("m", "x"), ("n", "qb"))), None),
    (INVERTED, ["inv", "m", "n", "p"], None, None),
], ids=["fa after fb", "fa before fb", "fb after fa", "fb's edge a pass later", "fb before fa",
        "inverted clock, driver first", "inverted clock, reader first"])
def test_clock_made_by_logic(files, cells, order, expected, values):
    design, messages = design_in_order(files, module(ports=GATED_PORTS, cells=cells), order, CLOCK)
    assert messages == ([] if expected is None else [expected])
    if values is None:
        return
    # The enable stands at 1 for the gate's source; d rises before the first edge.
    design.ports.en = 1
    design.ports.d = 1
    design.eval()
    design.eval_clocked(1)
    assert {port: int(getattr(design.ports, port)[0]) for port in values} == values


# A clock that a flip-flop makes: t toggles on clk (through the inverter) and clocks x, which
# samples d; z, on clk, samples x's output.
DIVIDED = {"t": dff(6, 4), "inv": cell("$_NOT_", {"A": [4], "Y": [6]}), "x": dff(3, 8, c=4), "z": dff(8, 9)}


@pytest.mark.parametrize("order, expected, y", [
    (["inv", "x", "t", "z"], None, 0),
    # x, after its clock's flip-flop, takes its edge in clk's pass: z then sees its new value.
    (["inv", "t", "x", "z"], warning((("z", "y"), ("t", "qa"))), 1),
], ids=["made clock first", "made clock after its flip-flop"])
def test_clock_made_by_a_flip_flop(files, order, expected, y):
    ports = {"clk": ("input", [2]), "d": ("input", [3]), "qa": ("output", [4]), "x": ("output", [8]),
             "y": ("output", [9])}
    design, messages = design_in_order(files, module(ports=ports, cells=DIVIDED), order, CLOCK)
    assert messages == ([] if expected is None else [expected])
    design.ports.d = 1
    design.eval_clocked(1)
    # x took its edge after t rose; z, at the same edge as t, must have sampled x's old value.
    assert (int(design.ports.x[0]), int(design.ports.y[0])) == (1, y)


@pytest.mark.parametrize("order, expected, qb", [
    # The edge comes from the enable that stood before clk rose: g samples d = 0.
    (["and", "e", "g"], None, 0),
    # A gate evaluated after its enable's flip-flop computes the edge from the new enable, 0:
    # g misses the edge.
    (["e", "and", "g"], warning((G, E)), 1),
], ids=["gate before its enable", "gate after its enable"])
def test_clock_gated_by_a_flip_flop(files, order, expected, qb):
    design, messages = design_in_order(files, module(ports=GATED_PORTS, cells=FF_ENABLE), order, CLOCK)
    assert messages == ([] if expected is None else [expected])
    design.ports.d = 1
    design.eval_clocked(2)  # the enable rises at the first edge, which the gate then lets through
    assert (int(design.ports.x[0]), int(design.ports.qb[0])) == (1, 1)
    design.ports.d = 0
    design.eval_clocked(1)  # the enable falls at this edge, after the gate let it through
    assert (int(design.ports.x[0]), int(design.ports.qb[0])) == (0, qb)
