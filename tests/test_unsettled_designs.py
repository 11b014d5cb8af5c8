"""Designs that never settle end every call that settles with an error, and stay usable.

A settle runs at most four passes per net that a cell writes, and 64 more; a design that settles
needs at most one pass per such net and one more where it has no loops (in any cell order), and
about twice that with the loops that synthesis makes. The settle that reaches the limit ends
with a RuntimeError that names the nets still changing, and the design goes on from where that
pass left it: writing the inputs that break the loop, or reset(), brings it back.
"""

import pytest

from conftest import cell, design_in_order, glitch_warning, module
from kestrin import PortConfig

ADVICE = ("; logic that feeds back on itself keeps changing {}, as an odd number of inversions or latches that "
          "close on different data do; write inputs that break the loop and settle again, or call reset()")


def unsettled(passes, *nets, more=0):
    """The error's text for a settle that reached `passes`, naming `nets` ("net N" for a net without
    a name) and counting `more` further nets."""
    count = len(nets) + more
    named = ", ".join(n if n.startswith("net ") else f"`{n}`" for n in nets) + (f", and {more} more" if more else "")
    changes = "net still changes" if count == 1 else "nets still change"
    return (f"The design does not settle: after {passes} passes, more than any design that settles needs, "
            f"{count} {changes}: {named}" + ADVICE.format("it" if count == 1 else "them"))


def gate(type_, **pins):
    return cell(type_, {pin: [bit] for pin, bit in pins.items()})


# Each case: a top module, the evaluation order of its cells (the reverse of the torder list),
# the steps that start the oscillation before an eval(), the error's text, and the steps that
# break the loop with the value that the output port `y` then settles to. A step is a port write
# (name, value), "eval", or a forced net ("stick", net, value).
CASES = {
    # y = ~~~y: three inverters in a ring oscillate from the first eval() on.
    "ring of three inverters": (
        module(ports={"y": ("output", [2])},
               cells={"a": gate("$_NOT_", A=2, Y=3), "b": gate("$_NOT_", A=3, Y=4), "c": gate("$_NOT_", A=4, Y=2)},
               netnames={"ring": {"bits": [3, 4]}}),
        ["a", "b", "c"], [], unsettled(76, "ring[0]", "ring[1]", "y"), [("stick", 2, 1)], 1,
    ),
    # y = en & z, z = buf(~y): a loop through an AND while its enable is 1 (z has no name).
    "enabled loop": (
        module(ports={"en": ("input", [2]), "y": ("output", [3])},
               cells={"and": gate("$_AND_", A=2, B=5, Y=3), "not": gate("$_NOT_", A=3, Y=4),
                      "buf": gate("$_BUF_", A=4, Y=5)},
               netnames={"$auto$not": {"bits": [4]}, "spare": {"bits": [6]}}),
        ["and", "not", "buf"], [("en", 1)], unsettled(76, "y", "$auto$not", "net 5"), [("en", 0)], 0,
    ),
    # Two transparent latches in one ring, each a multiplexer that holds its own output while
    # closed: with both open the ring has one inversion. Feeding the first latch d in place of the
    # inverted ring breaks it.
    "two open latches in a ring": (
        module(ports={"en": ("input", [2]), "d": ("input", [7]), "sel": ("input", [8]), "y": ("output", [4])},
               cells={"l1": cell("$_MUX_", {"A": [3], "B": [6], "S": [2], "Y": [3]}),
                      "l2": cell("$_MUX_", {"A": [4], "B": [3], "S": [2], "Y": [4]}),
                      "inv": cell("$_NOT_", {"A": [9], "Y": [5]}),
                      "pick": cell("$_MUX_", {"A": [5], "B": [7], "S": [8], "Y": [6]}),
                      "copy": cell("$_BUF_", {"A": [4], "Y": [9]})},
               netnames={"q1": {"bits": [3]}, "n": {"bits": [5, 6, 9]}}),
        ["l2", "copy", "inv", "pick", "l1"], [("en", 1)], unsettled(84, "y", "n[2]", "n[0]", more=2),
        [("sel", 1), ("d", 1)], 1,
    ),
    # An SR latch of two NOR gates with a buffer in its loop, released from S = R = 1 in one
    # write: both outputs rise together, fall together, and so on.
    "SR latch released from S = R = 1": (
        module(ports={"s": ("input", [2]), "r": ("input", [3]), "y": ("output", [4])},
               cells={"q": gate("$_NOR_", A=3, B=6, Y=4), "qn": gate("$_NOR_", A=2, B=4, Y=5),
                      "buf": gate("$_BUF_", A=5, Y=6)},
               netnames={"qn": {"bits": [5]}, "qn_late": {"bits": [6]}}),
        ["buf", "qn", "q"], [("s", 1), ("r", 1), "eval", ("s", 0), ("r", 0)],
        unsettled(76, "qn_late", "qn", "y"), [("s", 1)], 1,
    ),
}


def run_steps(design, steps):
    for step in steps:
        if step == "eval":
            design.eval()
        elif step[0] == "stick":
            design.stick_signal(step[1], step[2])
        else:
            setattr(design.ports, step[0], step[1])


def build(files, top, order, config=None):
    """The design of `top` with its cells evaluated in `order`; its construction warns of nothing."""
    d, warned = design_in_order(files, top, order, config)
    assert warned == []
    return d


@pytest.mark.parametrize("name", CASES)
def test_a_design_that_never_settles_ends_eval_with_an_error(files, name):
    top, order, start, message, fix, y = CASES[name]
    d = build(files, top, order)
    run_steps(d, start)
    with pytest.raises(RuntimeError) as raised:
        d.eval()
    assert str(raised.value) == message
    # Settling again runs into the same limit from where the last pass left the nets.
    with pytest.raises(RuntimeError, match="^The design does not settle: after"):
        d.eval()
    # Breaking the loop lets it settle.
    run_steps(d, fix)
    d.eval()
    assert d.ports.y.tolist() == [y]
    # reset() releases forced nets and zeroes every net: broken again the same way, the loop
    # settles from there.
    d.reset()
    run_steps(d, fix)
    d.eval()


@pytest.mark.parametrize("call", ["eval_clocked", "eval_reset_clocked"])
def test_clocked_calls_end_with_the_same_error(files, call):
    # The ring's first settle, at the start of the first cycle, reaches the limit: the clock
    # never rises.
    top, order, _, message, _, _ = CASES["ring of three inverters"]
    top = dict(top, ports={**top["ports"], "clk": {"direction": "input", "bits": [6]},
                           "rst": {"direction": "input", "bits": [7]}},
               netnames={**top["netnames"], "clk": {"bits": [6]}, "rst": {"bits": [7]}})
    d = build(files, top, order, {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)})
    with pytest.raises(RuntimeError) as raised:
        getattr(d, call)(3)
    assert str(raised.value) == message
    assert d.toggle_count("rising")[""]["clk"] == 0
    d.stick_signal(2, 0)
    d.eval_clocked(2)
    assert d.toggle_count("rising")[""]["clk"] == 2


def test_the_error_counts_every_net_that_the_loop_drives(files):
    # A ring that clocks a 3-bit ripple counter and drives a wide word-level buffer: every net
    # after the ring keeps changing too; the ring comes first in a list that runs drivers first.
    cells = {"a": gate("$_NOT_", A=2, Y=3), "b": gate("$_NOT_", A=3, Y=4), "c": gate("$_NOT_", A=4, Y=2),
             "wide": cell("$pos", {"A": [2] * 8, "Y": list(range(20, 28))}, {"A_SIGNED": 0})}
    order = ["a", "b", "c", "wide"]
    clock = 2
    for k in range(3):
        q, n = 10 + 2 * k, 11 + 2 * k
        cells[f"ff{k}"] = gate("$_DFF_P_", C=clock, D=n, Q=q)
        cells[f"inv{k}"] = gate("$_NOT_", A=q, Y=n)
        order += [f"inv{k}", f"ff{k}"]
        clock = n
    top = module(ports={"y": ("output", [2])}, cells=cells,
                 netnames={"ring": {"bits": [3, 4]}, "count": {"bits": list(range(10, 16, 2))},
                           "wide": {"bits": list(range(20, 28))}})
    d, warned = design_in_order(files, top, order)
    assert warned == [glitch_warning("y")]  # the ring clocks the first stage
    with pytest.raises(RuntimeError) as raised:
        d.eval()
    # Output bits: 3 + 8 + 6, so the limit is 4 * 17 + 64.
    assert str(raised.value) == unsettled(132, "ring[0]", "ring[1]", "y", more=8 + 6)


def test_a_deep_chain_in_its_worst_order_settles(files):
    # A chain of inverters evaluated against its signal flow moves one cell per pass: it needs one
    # pass per cell and one more, a quarter of the limit (its nets take passing values on the way).
    n = 2000
    cells = {f"i{k}": gate("$_NOT_", A=2 + k, Y=3 + k) for k in range(n)}
    top = module(ports={"a": ("input", [2]), "y": ("output", [2 + n])}, cells=cells)
    d = build(files, top, [f"i{k}" for k in reversed(range(n))])
    for value in (1, 0, 1):
        d.ports.a = value
        d.eval()
        assert d.ports.y.tolist() == [value]


def test_a_ripple_of_divided_clocks_in_its_worst_order_settles(files):
    # Each stage toggles on the rise of the previous stage's inverted output, so the stages count
    # in binary; evaluated from the last stage to the first, each stage's edge comes a pass after
    # its source changed, and the inverters run before their flip-flops.
    stages = 12
    cells = {}
    order = []
    clock = 2
    for k in range(stages):
        q, n = 3 + 2 * k, 4 + 2 * k
        cells[f"ff{k}"] = gate("$_DFF_P_", C=clock, D=n, Q=q)
        cells[f"inv{k}"] = gate("$_NOT_", A=q, Y=n)
        order = [f"inv{k}", f"ff{k}"] + order
        clock = n
    top = module(ports={"clk": ("input", [2]), "count": ("output", [3 + 2 * k for k in range(stages)])},
                 cells=cells, netnames={"inverted": {"bits": [4 + 2 * k for k in range(stages)]}})
    d = build(files, top, order, {"clk": PortConfig(clock=True, polarity=1)})
    d.eval()
    # The first eval() sees every inverted output at 1 and every stage but the first takes an edge.
    start = int(d.ports.count[0])
    for cycle in range(1, 2**stages + 2):
        d.eval_clocked(1)
        assert int(d.ports.count[0]) == (start + cycle) % 2**stages
