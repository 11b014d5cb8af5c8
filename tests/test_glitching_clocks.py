"""The construction warning about clock, reset and load nets that logic drives and that the cell
order lets change more than once in a pass, so that flip-flops on them see edges that the design
does not make.

Each case is a small netlist and a cell order given in evaluation order (the reverse of the
torder list)."""

import pytest

from conftest import cell, design_in_order, example_script, glitch_warning, module, torder_text, warnings_of

flip_flops_first = example_script("flip_flops_first").flip_flops_first


def gate(type_, y, **inputs):
    return cell(type_, {**{pin: [net] for pin, net in inputs.items()}, "Y": [y]})


def dff(d, q, c):
    return cell("$_DFF_P_", {"C": [c], "D": [d], "Q": [q]})


# Nets: 2 a (an input), 3 x, 4 y, 5 gclk, 6 q, 7 qn, 8 b (an input), 9 to 13 more clocks.
PORTS = {"a": ("input", [2]), "b": ("input", [8]), "q": ("output", [6])}
NAMES = {"x": {"bits": [3]}, "y": {"bits": [4]}, "gclk": {"bits": [5]}}
# gclk = !a & a: never 1 in the hardware. q toggles at each of its edges.
NEVER = {"not": gate("$_NOT_", 3, A=2), "buf": gate("$_BUF_", 4, A=2), "and": gate("$_AND_", 5, A=3, B=4),
         "t": dff(7, 6, c=5), "tn": gate("$_NOT_", 7, A=6)}


@pytest.mark.parametrize("cells, order, netnames, expected", [
    (NEVER, ["not", "buf", "and", "tn", "t"], NAMES, None),
    (NEVER, ["buf", "and", "not", "tn", "t"], NAMES, glitch_warning("gclk")),
    # A clock net without a name is given by its number.
    (NEVER, ["buf", "and", "not", "tn", "t"], {}, glitch_warning("net 5")),
    # A cell that reads its own output (a latch's multiplexer) is not its own driver.
    ({"latch": cell("$_MUX_", {"A": [3], "B": [8], "S": [2], "Y": [3]}), "and": gate("$_AND_", 5, A=2, B=3),
      "t": dff(7, 6, c=5), "tn": gate("$_NOT_", 7, A=6)}, ["latch", "and", "tn", "t"], NAMES, None),
    # A loop through two cells (an SR latch of two NANDs) feeding a clock: one of them runs first.
    ({"n1": gate("$_NAND_", 3, A=2, B=4), "n2": gate("$_NAND_", 4, A=8, B=3), "t": dff(7, 6, c=3),
      "tn": gate("$_NOT_", 7, A=6)}, ["n1", "n2", "tn", "t"], NAMES, glitch_warning("x")),
    # Flip-flop outputs, not logic, drive the clock: nothing to order.
    ({"t": dff(7, 6, c=4), "u": dff(2, 4, c=8), "tn": gate("$_NOT_", 7, A=6)}, ["tn", "u", "t"], NAMES, None),
    # Logic that feeds only data nets may run in any order.
    ({"and": gate("$_AND_", 5, A=3, B=4), "not": gate("$_NOT_", 3, A=2), "buf": gate("$_BUF_", 4, A=2),
      "t": dff(5, 6, c=8)}, ["and", "not", "buf", "t"], NAMES, None),
], ids=["drivers first", "a reader first", "an unnamed net", "a latch's multiplexer", "an SR latch",
        "flip-flops make the clock", "data logic"])
def test_warning(files, cells, order, netnames, expected):
    top = module(ports=PORTS, cells=cells, netnames=netnames)
    _, messages = design_in_order(files, top, order)
    assert messages == ([] if expected is None else [expected])


def test_asynchronous_reset_and_load(files):
    # An $adffe's reset and an $aldff's load, each made by a gate that runs before its driver.
    cells = {"or": gate("$_OR_", 5, A=3, B=8), "not": gate("$_NOT_", 3, A=2),
             "r": cell("$adffe", {"CLK": [8], "ARST": [5], "EN": ["1"], "D": [2], "Q": [6]},
                       {"ARST_VALUE": 0, "WIDTH": 1, "CLK_POLARITY": 1, "EN_POLARITY": 1, "ARST_POLARITY": 1}),
             "and": gate("$_AND_", 4, A=3, B=8),
             "l": cell("$aldff", {"CLK": [8], "ALOAD": [4], "AD": [2], "D": [2], "Q": [7]},
                       {"CLK_POLARITY": 1, "ALOAD_POLARITY": 1, "WIDTH": 1})}
    top = module(ports={**PORTS, "ql": ("output", [7])}, cells=cells, netnames={"rst": {"bits": [5]}, "load": {"bits": [4]}})
    order = ["or", "and", "not", "l", "r"]
    _, messages = design_in_order(files, top, order)
    # Named in the order of their flip-flops.
    assert messages == [glitch_warning("load", "rst")]


def test_count_and_more(files):
    # Five clocks, each the and of a and its own inverted copy, the and first.
    cells = {}
    order = []
    for k in range(5):
        inv, clock = 20 + k, 30 + k
        cells[f"and{k}"] = gate("$_AND_", clock, A=2, B=inv)
        cells[f"not{k}"] = gate("$_NOT_", inv, A=2)
        cells[f"t{k}"] = dff(2, 40 + k, c=clock)
        order += [f"and{k}", f"not{k}", f"t{k}"]
    names = {f"c{k}": {"bits": [30 + k]} for k in range(5)}
    top = module(ports=PORTS, cells=cells, netnames=names)
    _, messages = design_in_order(files, top, order)
    assert messages == [glitch_warning("c0", "c1", "c2", more=2)]


def test_the_extra_edge_and_the_order_that_avoids_it(files):
    # In the order that warns, gclk pulses when a rises and q toggles; in the order that
    # flip_flops_first writes, neither happens.
    top = module(ports=PORTS, cells=NEVER, netnames=NAMES)
    torder = torder_text({"top": ["buf", "and", "not", "tn", "t"][::-1]})
    fixed, rings = flip_flops_first({"modules": {"top": top}}, torder)
    assert rings == []
    for order, warned, q in ((torder, 1, 1), (fixed, 0, 0)):
        design, messages = warnings_of(lambda: files.design(top, torder=order))
        assert len(messages) == warned
        design.eval()
        design.ports.a = 1
        design.eval()
        assert int(design.ports.q[0]) == q
        assert design.toggle_count()[""]["gclk"] == 2 * q
