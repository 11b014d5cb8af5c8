"""Designs that never settle end every call that settles with an error, and stay usable.

A settle runs at most twice the design's longest chain of dependencies among the nets that the
cells write (a loop counting as all of its nets) and 256 passes more; a design without loops
settles within that chain and one pass more, in any cell order, and the loops that synthesis
makes rest within about twice that. The settle that reaches the limit ends with a RuntimeError
that names the nets still changing, and the design goes on from where that pass left it:
settling again, writing the inputs that break the loop, or reset(), brings it back.
"""

import pytest

from conftest import cell, design_in_order, glitch_warning, module
from kestrin import PortConfig

ADVICE = ("; logic that feeds back on itself keeps changing {}, and either never rests (an odd number of "
          "inversions, latches that close on different data) or passes through more states than that before it "
          "rests (a loop that counts); the design keeps the values of the last pass: call eval() again to go on, "
          "write inputs that break the loop, or call reset()")


def limit(chain):
    """The pass limit of a design whose longest chain is `chain` written nets."""
    return 2 * chain + 256


def unsettled(chain, *nets, more=0):
    """The error's text for a settle of a design whose longest chain is `chain` nets that reached
    its limit, naming `nets` ("net N" for a net without a name) and counting `more` further nets."""
    count = len(nets) + more
    named = ", ".join(n if n.startswith("net ") else f"`{n}`" for n in nets) + (f", and {more} more" if more else "")
    changes = "net still changes" if count == 1 else "nets still change"
    return (f"The design does not settle: after {limit(chain)} passes, more than its longest chain of logic "
            f"({chain} {'net' if chain == 1 else 'nets'}) needs, {count} {changes}: {named}"
            + ADVICE.format("it" if count == 1 else "them"))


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
        ["a", "b", "c"], [], unsettled(3, "ring[0]", "ring[1]", "y"), [("stick", 2, 1)], 1,
    ),
    # y = en & z, z = buf(~y): a loop through an AND while its enable is 1 (z has no name).
    "enabled loop": (
        module(ports={"en": ("input", [2]), "y": ("output", [3])},
               cells={"and": gate("$_AND_", A=2, B=5, Y=3), "not": gate("$_NOT_", A=3, Y=4),
                      "buf": gate("$_BUF_", A=4, Y=5)},
               netnames={"$auto$not": {"bits": [4]}, "spare": {"bits": [6]}}),
        ["and", "not", "buf"], [("en", 1)], unsettled(3, "y", "$auto$not", "net 5"), [("en", 0)], 0,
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
        ["l2", "copy", "inv", "pick", "l1"], [("en", 1)], unsettled(5, "y", "n[2]", "n[0]", more=2),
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
        unsettled(3, "qn_late", "qn", "y"), [("s", 1)], 1,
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
    # The longest chain: the ring's three nets, then each stage's q and inverted q.
    assert str(raised.value) == unsettled(3 + 3 * 2, "ring[0]", "ring[1]", "y", more=8 + 6)


def test_a_deep_chain_in_its_worst_order_settles(files):
    # A chain of inverters evaluated against its signal flow moves one cell per pass: it needs one
    # pass per cell and one more, about half of the limit (its nets take passing values on the way).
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


def test_a_chain_of_open_latches_in_its_worst_order_settles(files):
    # Each latch is a multiplexer that holds its own output while `en` is 0 and passes the latch
    # before it while `en` is 1: each is a loop of one net, and open, the chain moves one latch
    # per pass, evaluated from its end.
    n = 1000
    cells = {f"l{k}": cell("$_MUX_", {"A": [3 + k], "B": [2 + k], "S": [1500], "Y": [3 + k]}) for k in range(n)}
    top = module(ports={"d": ("input", [2]), "en": ("input", [1500]), "q": ("output", [2 + n])}, cells=cells)
    d = build(files, top, [f"l{k}" for k in reversed(range(n))])
    d.ports.en = 1
    for value in (1, 0, 1):
        d.ports.d = value
        d.eval()
        assert d.ports.q.tolist() == [value]
    d.ports.en = 0
    d.ports.d = 0
    d.eval()
    assert d.ports.q.tolist() == [1]


def test_a_loop_that_stops_only_a_pass_limit_away_ends_soon(files):
    # A ring of three inverters clocks 8,000 toggle flip-flops: every pass evaluates all of them,
    # and the settle ends after a few hundred passes, since no chain of the design is longer than
    # the ring, a flip-flop's q and its inverse.
    n = 8000
    cells = {"a": gate("$_NOT_", A=2, Y=3), "b": gate("$_NOT_", A=3, Y=4), "c": gate("$_NOT_", A=4, Y=2)}
    for k in range(n):
        q = 10 + 2 * k
        cells[f"ff{k}"] = gate("$_DFF_P_", C=2, D=q + 1, Q=q)
        cells[f"i{k}"] = gate("$_NOT_", A=q, Y=q + 1)
    top = module(ports={"y": ("output", [2])}, cells=cells,
                 netnames={"ring": {"bits": [3, 4]}, "q": {"bits": list(range(10, 10 + 2 * n))}})
    d, _ = design_in_order(files, top, list(cells))
    with pytest.raises(RuntimeError) as raised:
        d.eval()
    assert str(raised.value) == unsettled(5, "ring[0]", "ring[1]", "y", more=2 * n)
    assert limit(5) == 266


def test_a_loop_that_counts_goes_on_at_the_next_eval(files):
    # x = x < 1000 ? x + 1 : x, of word-level cells: a loop of 21 nets that rests after 1,000
    # states, one a pass. Each eval() ends at the limit with the count where the pass left it, and
    # the next one goes on from there until the loop rests.
    width = 10
    x, s, lt = list(range(2, 2 + width)), list(range(20, 20 + width)), [40]
    const = lambda value: [str((value >> i) & 1) for i in range(width)]
    cells = {"mux": cell("$mux", {"A": x, "B": s, "S": lt, "Y": x}, {"WIDTH": width}),
             "add": cell("$add", {"A": x, "B": const(1), "Y": s},
                         {"A_SIGNED": 0, "B_SIGNED": 0, "A_WIDTH": width, "B_WIDTH": width, "Y_WIDTH": width}),
             "lt": cell("$lt", {"A": x, "B": const(1000), "Y": lt},
                        {"A_SIGNED": 0, "B_SIGNED": 0, "A_WIDTH": width, "B_WIDTH": width, "Y_WIDTH": 1})}
    top = module(ports={"x": ("output", x)}, cells=cells, netnames={"s": {"bits": s}, "lt": {"bits": lt}})
    d = build(files, top, ["lt", "add", "mux"])
    counts = []
    for _ in range(10):
        try:
            d.eval()
            break
        except RuntimeError as e:
            assert str(e).startswith(f"The design does not settle: after {limit(21)} passes, more than its longest "
                                     "chain of logic (21 nets) needs, ")
            counts.append(int(d.ports.x[0]))
    assert counts == [298, 596, 894]
    assert d.ports.x.tolist() == [1000]


# The clocked calls of a design whose loop starts to oscillate when `q` rises, at the first rising
# edge of the clock: y = ~(q & en & y). Beside it a toggle flip-flop `t` counts the rising edges.
CLOCKED_LOOP = module(
    ports={"clk": ("input", [2]), "rst": ("input", [3]), "en": ("input", [4]), "y": ("output", [5]),
           "t": ("output", [6])},
    cells={"q": gate("$_SDFF_PP0_", C=2, R=3, D=1, Q=7), "g": gate("$_AND_", A=7, B=4, Y=8),
           "ring": gate("$_NAND_", A=8, B=5, Y=5), "tff": gate("$_DFF_P_", C=2, D=9, Q=6),
           "inv": gate("$_NOT_", A=6, Y=9)},
    netnames={"q": {"bits": [7]}, "g": {"bits": [8]}, "t_next": {"bits": [9]}})
CLOCK_AND_RESET = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)}


def edges(d, net):
    """The rising and falling toggle counts of a top-level net."""
    return d.toggle_count("rising")[""][net], d.toggle_count("falling")[""][net]


def test_a_failed_clocked_cycle_leaves_the_clock_at_its_active_level(files):
    d = build(files, CLOCKED_LOOP, ["g", "ring", "inv", "tff", "q"], CLOCK_AND_RESET)
    d.ports.en = 1
    with pytest.raises(RuntimeError, match="^The design does not settle: "):
        d.eval_clocked(3)
    # The settle after the first rise failed: the clock stands at 1.
    assert edges(d, "clk") == (1, 0)
    assert d.ports.t.tolist() == [1]
    # Going on as the README says: break the loop, bring the clock back to its inactive level
    # through its port, and settle; the next cycles count again.
    d.ports.en = 0
    d.ports.clk = 0
    d.eval()
    assert edges(d, "clk") == (1, 1)
    d.eval_clocked(2)
    assert (d.ports.t.tolist(), edges(d, "clk")) == ([1], (3, 3))


def test_a_failed_reset_cycle_leaves_the_reset_on(files):
    d = build(files, CLOCKED_LOOP, ["g", "ring", "inv", "tff", "q"], CLOCK_AND_RESET)
    d.eval_clocked(1)  # q rises, with the loop still disabled
    d.ports.en = 1
    with pytest.raises(RuntimeError, match="^The design does not settle: "):
        d.eval_reset_clocked(2)
    # The first settle of the first cycle failed: the reset is on, the clock did not rise again.
    assert (edges(d, "rst"), edges(d, "clk")) == ((1, 0), (1, 1))
    # Going on as the README says: break the loop, release the reset through its port, settle.
    d.ports.en = 0
    d.ports.rst = 0
    d.eval()
    assert edges(d, "rst") == (1, 1)
    d.eval_clocked(3)
    assert (d.ports.t.tolist(), edges(d, "clk")) == ([0], (4, 4))
