"""The simulation methods of HardwareDesign: reset, eval, eval_clocked, eval_reset_clocked,
stick_signal, unstick_signal, is_port_input and toggle_count, with their argument conversions,
their errors and the borrow that each takes before converting its arguments."""


import networkx
import numpy as np
import pytest

from conftest import cell, module, run_with_looping_design
from kestrin import PortConfig

OUT_OF_RANGE = "out of range integral type conversion attempted"


def inverter(files, config=None, **ports):
    """An inverter from input a (net 2) to output y (net 3), plus clk (net 4) and rst (net 5)
    inputs and a netname `far` that makes the store 10 nets long."""
    m = module(
        ports={"a": ("input", [2]), "y": ("output", [3]), "clk": ("input", [4]), "rst": ("input", [5]), **ports},
        cells={"inv": cell("$_NOT_", {"A": [2], "Y": [3]})},
        netnames={"far": {"bits": [9]}},
    )
    return files.design(m, config=config)


def clocked(files, clock=1, reset=1):
    config = {}
    if clock is not None:
        config["clk"] = PortConfig(clock=True, polarity=clock)
    if reset is not None:
        config["rst"] = PortConfig(reset=True, polarity=reset)
    return inverter(files, config)


def counts(design, category="total"):
    return design.toggle_count(category)[""]


# --- reset ---


def test_reset_zeroes_nets_and_counts(files):
    d = inverter(files)
    d.eval()
    assert d.ports.y.tolist() == [1]
    d.ports.a = 1
    d.eval()
    assert counts(d) == {"a": 1, "y": 2, "clk": 0, "rst": 0, "far": 0}
    assert d.reset() is None
    assert counts(d) == {"a": 0, "y": 0, "clk": 0, "rst": 0, "far": 0}
    # Every net is 0, the inverter's output too: reset evaluates nothing.
    assert d.ports.y.tolist() == [0]
    # The input array keeps the value that its nets no longer hold.
    assert d.ports.a.tolist() == [1]
    d.eval()
    assert d.ports.y.tolist() == [1]
    assert counts(d) == {"a": 0, "y": 1, "clk": 0, "rst": 0, "far": 0}


def test_reset_releases_forced_nets(files):
    d = inverter(files)
    d.stick_signal(3, 1)
    d.ports.a = 1
    d.eval()
    assert d.ports.y.tolist() == [1]  # forced
    d.reset()
    d.ports.a = 1
    d.eval()
    assert d.ports.y.tolist() == [0]


def test_reset_sticks_the_constant_nets_again(files):
    """A buffer drives net 1 from input a: while net 1 is released it follows a."""
    m = module(
        ports={"a": ("input", [2]), "k": ("output", ["1"])},
        cells={"buf": cell("$_BUF_", {"A": [2], "Y": ["1"]})},
    )
    d = files.design(m)
    d.eval()
    assert d.ports.k.tolist() == [1]
    d.unstick_signal(1)
    d.eval()
    assert d.ports.k.tolist() == [0]
    d.reset()
    assert d.ports.k.tolist() == [1]
    d.eval()
    assert d.ports.k.tolist() == [1]


def test_reset_keeps_clock_and_reset(files):
    d = clocked(files)
    d.reset()
    d.eval_reset_clocked(1)
    assert counts(d, "rising") == {"a": 0, "y": 1, "clk": 1, "rst": 1, "far": 0}


@pytest.mark.parametrize(
    "flop",
    [
        cell("$_DFF_P_", {"C": [4], "D": [2], "Q": [3]}),
        cell("$_SDFF_PP0_", {"C": [4], "R": [5], "D": [2], "Q": [3]}),
    ],
)
def test_reset_returns_gate_flip_flops_to_idle(files, flop):
    m = module(
        ports={"d": ("input", [2]), "q": ("output", [3]), "clk": ("input", [4]), "rst": ("input", [5])},
        cells={"ff": flop},
    )
    d = files.design(m)
    d.ports.d = 1
    d.ports.clk = 1
    d.eval()
    assert d.ports.q.tolist() == [1]  # the first evaluation with the clock at 1 is an edge
    d.ports.d = 0
    d.eval()
    assert d.ports.q.tolist() == [1]  # the clock stayed at 1: no edge
    d.reset()
    # The nets went to 0 without an evaluation; the flip-flop forgot that it saw the clock at 1.
    d.ports.d = 1
    d.ports.clk = 1
    d.eval()
    assert d.ports.q.tolist() == [1]


def test_reset_gives_word_flip_flops_the_inactive_clock(files):
    """A $dff sampling on the falling edge: once built it waits for the clock to be 1 and return
    to 0; after reset() a clock standing at 0 is an edge at once."""
    m = module(
        ports={"d": ("input", [2]), "q": ("output", [3]), "clk": ("input", [4])},
        cells={"ff": cell("$dff", {"CLK": [4], "D": [2], "Q": [3]}, parameters={"CLK_POLARITY": 0, "WIDTH": 1})},
    )
    d = files.design(m)
    d.ports.d = 1
    d.eval()
    assert d.ports.q.tolist() == [0]
    d.reset()
    d.ports.d = 1
    d.eval()
    assert d.ports.q.tolist() == [1]


# --- eval, eval_clocked ---


def test_eval_settles(files):
    d = inverter(files)
    assert d.eval() is None
    assert d.ports.y.tolist() == [1]
    d.eval()
    assert counts(d)["y"] == 1


@pytest.mark.parametrize("call", [lambda d: d.eval_clocked(), lambda d: d.eval_clocked(1), lambda d: d.eval_clocked(None),
                                  lambda d: d.eval_clocked(cycles=1), lambda d: d.eval_clocked(True)])
def test_eval_clocked_one_cycle(files, call):
    d = clocked(files)
    assert call(d) is None
    assert counts(d, "rising")["clk"] == 1
    assert counts(d, "falling")["clk"] == 1


def test_eval_clocked_counts(files):
    d = clocked(files)
    d.eval_clocked(5)
    assert counts(d)["clk"] == 10
    d.eval_clocked(np.uint32(3))
    assert counts(d)["clk"] == 16


def test_the_configured_clock_port_written_by_hand_goes_with_eval_clocked(files):
    # A toggle flip-flop on clk counts the rising edges, whoever makes them.
    top = module(ports={"clk": ("input", [2]), "t": ("output", [3])},
                 cells={"ff": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [3]}),
                        "inv": cell("$_NOT_", {"A": [3], "Y": [4]})},
                 netnames={"t_next": {"bits": [4]}})
    d = files.design(top, config={"clk": PortConfig(clock=True, polarity=1)})
    rises = []
    for step in ["port 1", "eval_clocked", "eval_clocked", "port 1", "port 0", "port 1", "eval_clocked"]:
        if step == "eval_clocked":
            d.eval_clocked(1)
        else:
            d.ports.clk = int(step[-1])
            d.eval()
        rises.append(counts(d, "rising")["clk"])
    # The cycle after a port write left the clock at 1 starts without an edge; each cycle leaves
    # it at 0, so the next write of 1 is an edge, though the port's array held 1 already.
    assert rises == [1, 1, 2, 3, 3, 4, 4]
    assert d.ports.t.tolist() == [0]
    assert d.ports.clk.tolist() == [1]


def test_eval_clocked_zero_evaluates_nothing(files):
    d = clocked(files)
    d.ports.a = 1
    d.eval_clocked(0)
    assert counts(d) == {"a": 1, "y": 0, "clk": 0, "rst": 0, "far": 0}
    d.eval_clocked(1)
    assert counts(d)["y"] == 0  # y was 0 and stays 0 for a = 1
    d.ports.a = 0
    d.eval_clocked(1)
    assert counts(d)["y"] == 1


@pytest.mark.parametrize("cycles", [0, 1, None, 4294967295])
def test_eval_clocked_without_clock(files, cycles):
    d = clocked(files, clock=None)
    with pytest.raises(RuntimeError) as raised:
        d.eval_clocked(cycles)
    assert str(raised.value) == "No clock configured"
    assert counts(d) == {"a": 0, "y": 0, "clk": 0, "rst": 0, "far": 0}


@pytest.mark.parametrize("method", ["eval_clocked", "eval_reset_clocked"])
@pytest.mark.parametrize(
    "cycles, error, message",
    [
        (-1, OverflowError, OUT_OF_RANGE),
        (4294967296, OverflowError, OUT_OF_RANGE),
        (2**64, OverflowError, None),
        (1.5, TypeError, "argument 'cycles': "),
        ("3", TypeError, "argument 'cycles': "),
        ([1], TypeError, "argument 'cycles': "),
    ],
)
def test_cycles_conversion(files, method, cycles, error, message):
    d = clocked(files)
    with pytest.raises(error) as raised:
        getattr(d, method)(cycles)
    assert type(raised.value) is error
    if message == OUT_OF_RANGE:
        assert str(raised.value) == message
    elif message is not None:
        assert str(raised.value).startswith(message)
    assert counts(d) == {"a": 0, "y": 0, "clk": 0, "rst": 0, "far": 0}


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.eval_clocked(1, 2),
        lambda d: d.eval_clocked(cycle=1),
        lambda d: d.eval_clocked(1, cycles=1),
        lambda d: d.stick_signal(1),
        lambda d: d.stick_signal(1, 1, 1),
        lambda d: d.unstick_signal(),
        lambda d: d.is_port_input(),
        lambda d: d.is_port_input(name="a", other=1),
        lambda d: d.toggle_count("total", True, 1),
        lambda d: d.reset(1),
        lambda d: d.eval(cycles=1),
    ],
)
def test_argument_matching_errors(files, call):
    d = clocked(files)
    with pytest.raises(TypeError):
        call(d)


# --- eval_reset_clocked ---


def test_eval_reset_clocked_without_reset(files):
    d = clocked(files, reset=None)
    with pytest.raises(RuntimeError) as raised:
        d.eval_reset_clocked()
    assert str(raised.value) == "No reset configured"
    assert counts(d) == {"a": 0, "y": 0, "clk": 0, "rst": 0, "far": 0}


def test_eval_reset_clocked_without_clock_leaves_the_reset_active(files):
    d = clocked(files, clock=None)
    with pytest.raises(RuntimeError) as raised:
        d.eval_reset_clocked(2)
    assert str(raised.value) == "No clock configured"
    assert counts(d, "rising") == {"a": 0, "y": 0, "clk": 0, "rst": 1, "far": 0}
    assert counts(d, "falling")["rst"] == 0


def test_eval_reset_clocked_without_clock_or_reset(files):
    d = clocked(files, clock=None, reset=None)
    with pytest.raises(RuntimeError, match="^No reset configured$"):
        d.eval_reset_clocked()


@pytest.mark.parametrize(
    "polarity, y_after_pulse, y_count_after_pulse, rst_count_after_pulse",
    [
        # Active level 1: driven to 1 and back to 0 with no evaluation between; y never moves.
        (1, 1, 1, 2),
        # Active level 0: the net already stands at 0; released to 1, the final settle inverts it.
        (0, 0, 2, 1),
    ],
)
def test_eval_reset_clocked_zero_cycles_pulses_the_reset(
    files, polarity, y_after_pulse, y_count_after_pulse, rst_count_after_pulse
):
    """An inverter fed by the reset net sees the active level only if something evaluates while
    the reset is driven."""
    m = module(
        ports={"clk": ("input", [4]), "rst": ("input", [5]), "y": ("output", [3])},
        cells={"inv": cell("$_NOT_", {"A": [5], "Y": [3]})},
    )
    config = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=polarity)}
    d = files.design(m, config=config)
    d.eval()
    assert d.ports.y.tolist() == [1]
    assert counts(d)["y"] == 1
    d.eval_reset_clocked(0)
    assert d.ports.y.tolist() == [y_after_pulse]
    assert counts(d)["y"] == y_count_after_pulse
    assert counts(d)["rst"] == rst_count_after_pulse


def test_eval_reset_clocked_evaluates_while_the_reset_is_active(files):
    m = module(
        ports={"clk": ("input", [4]), "rst": ("input", [5]), "y": ("output", [3])},
        cells={"inv": cell("$_NOT_", {"A": [5], "Y": [3]})},
    )
    config = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)}
    d = files.design(m, config=config)
    d.eval()
    d.eval_reset_clocked(1)
    # y fell while the reset was active and rose again in the final settle.
    assert counts(d, "falling")["y"] == 1
    assert counts(d, "rising")["y"] == 2
    assert d.ports.y.tolist() == [1]


def test_eval_reset_clocked_toggles(files):
    d = clocked(files)
    d.eval_reset_clocked(3)
    assert counts(d, "rising") == {"a": 0, "y": 1, "clk": 3, "rst": 1, "far": 0}
    assert counts(d, "falling") == {"a": 0, "y": 0, "clk": 3, "rst": 1, "far": 0}


def test_stuck_reset_net_is_not_driven(files):
    d = clocked(files)
    d.stick_signal(5, 0)
    d.eval_reset_clocked(1)
    assert counts(d)["rst"] == 0
    assert counts(d)["clk"] == 2


# --- stick_signal, unstick_signal ---


def test_stick_counts_nothing_and_eval_propagates(files):
    d = inverter(files)
    d.eval()
    assert d.stick_signal(2, 1) is None
    assert counts(d) == {"a": 0, "y": 1, "clk": 0, "rst": 0, "far": 0}
    d.eval()
    assert d.ports.y.tolist() == [0]
    assert counts(d) == {"a": 0, "y": 2, "clk": 0, "rst": 0, "far": 0}
    # A forced net keeps its value against port writes.
    d.ports.a = 0
    d.eval()
    assert d.ports.y.tolist() == [0]


def test_unstick_keeps_the_value(files):
    d = inverter(files)
    d.stick_signal(net=2, val=1)
    assert d.unstick_signal(net=2) is None
    d.eval()
    assert d.ports.y.tolist() == [0]
    d.ports.a = 0
    d.eval()
    assert d.ports.y.tolist() == [1]


def test_unstick_of_a_free_net_changes_nothing(files):
    d = inverter(files)
    d.eval()
    d.unstick_signal(3)
    d.unstick_signal(9)
    assert d.ports.y.tolist() == [1]
    assert counts(d)["y"] == 1


def test_stick_stuck_output_keeps_its_value_against_cells(files):
    d = inverter(files)
    d.stick_signal(3, 0)
    d.eval()
    assert d.ports.y.tolist() == [0]
    assert counts(d)["y"] == 0


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_net_accepts_index_objects(files):
    d = inverter(files)
    d.stick_signal(Index(2), 1)
    d.stick_signal(np.uint64(9), np.uint8(1))
    d.unstick_signal(Index(2))
    d.eval()
    assert d.ports.y.tolist() == [0]


@pytest.mark.parametrize(
    "net, val, error, message",
    [
        (5, 2, RuntimeError, "Couldn't convert `2` to a Bit, must be 0 or 1"),
        (10**6, 2, RuntimeError, "Couldn't convert `2` to a Bit, must be 0 or 1"),
        (10**6, 255, RuntimeError, "Couldn't convert `255` to a Bit, must be 0 or 1"),
        (10, 1, RuntimeError, "Net `10` doesn't exist"),
        (2**64 - 1, 0, RuntimeError, "Net `18446744073709551615` doesn't exist"),
        (2, 256, OverflowError, OUT_OF_RANGE),
        (2, -1, OverflowError, OUT_OF_RANGE),
        (-1, 1, OverflowError, None),
        (2**64, 1, OverflowError, None),
        ("2", 1, TypeError, "argument 'net': "),
        (2.0, 1, TypeError, "argument 'net': "),
        (2, 1.0, TypeError, "argument 'val': "),
        (2, None, TypeError, "argument 'val': "),
        # The arguments are converted in order: net first.
        ("2", "1", TypeError, "argument 'net': "),
        (-1, "1", OverflowError, None),
    ],
)
def test_stick_signal_errors(files, net, val, error, message):
    d = inverter(files)
    with pytest.raises(error) as raised:
        d.stick_signal(net, val)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message if not message.endswith(": ") else str(raised.value).startswith(message)
    d.eval()
    assert d.ports.y.tolist() == [1]


@pytest.mark.parametrize(
    "net, error, message",
    [
        (10, RuntimeError, "Net `10` doesn't exist"),
        (-1, OverflowError, None),
        ("x", TypeError, "argument 'net': "),
    ],
)
def test_unstick_signal_errors(files, net, error, message):
    d = inverter(files)
    with pytest.raises(error) as raised:
        d.unstick_signal(net)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message if not message.endswith(": ") else str(raised.value).startswith(message)


def test_constant_nets_may_be_released(files):
    d = inverter(files)
    d.unstick_signal(0)
    d.unstick_signal(1)
    d.stick_signal(0, 1)


# --- is_port_input ---


@pytest.mark.parametrize("name, expected", [("a", True), ("clk", True), ("y", False)])
def test_is_port_input(files, name, expected):
    d = inverter(files)
    assert d.is_port_input(name) is expected
    assert d.is_port_input(name=name) is expected


@pytest.mark.parametrize(
    "name, error, message",
    [
        ("far", RuntimeError, "Port `far` doesn't exist"),
        ("A", RuntimeError, "Port `A` doesn't exist"),
        ("", RuntimeError, "Port `` doesn't exist"),
        (1, TypeError, "argument 'name': 'int' object cannot be converted to 'str'"),
        (b"a", TypeError, "argument 'name': 'bytes' object cannot be converted to 'str'"),
    ],
)
def test_is_port_input_errors(files, name, error, message):
    d = inverter(files)
    with pytest.raises(error) as raised:
        d.is_port_input(name)
    assert type(raised.value) is error
    assert str(raised.value) == message


# --- toggle_count ---


def scoped(files):
    m = module(
        ports={"a": ("input", [2, 3]), "y": ("output", [4])},
        cells={"inv": cell("$_NOT_", {"A": [2], "Y": [4]})},
        netnames={
            "u1.q": {"bits": [2, 3], "attributes": {"hdlname": "u1 q"}},
            "u1.r": {"bits": [4], "attributes": {"hdlname": "u1 r"}},
            "deep": {"bits": [2], "attributes": {"hdlname": "cpu alu x"}},
            "one": {"bits": ["1", "0"]},
        },
    )
    return files.design(m, config={"a": PortConfig(dtype=np.uint8)})


def test_toggle_count_by_net(files):
    d = scoped(files)
    d.ports.a = 3
    d.eval()
    d.ports.a = 0
    d.eval()
    # y stays 0 at the first eval (a is 3) and rises at the second; net 2 is also u1.q and
    # cpu.alu.x, nets 2 and 4 are also u1.q and u1.r.
    expected_total = {"": {"a": 4, "y": 1, "one": 0}, "u1": {"q": 4, "r": 1}, "cpu.alu": {"x": 2}}
    assert d.toggle_count() == expected_total
    assert d.toggle_count("total", True) == expected_total
    assert d.toggle_count(category="rising") == {
        "": {"a": 2, "y": 1, "one": 0},
        "u1": {"q": 2, "r": 1},
        "cpu.alu": {"x": 1},
    }
    assert d.toggle_count("falling", by_net=True) == {
        "": {"a": 2, "y": 0, "one": 0},
        "u1": {"q": 2, "r": 0},
        "cpu.alu": {"x": 1},
    }
    result = d.toggle_count()
    assert all(type(k) is str for k in result)
    assert all(type(v) is int for inner in result.values() for v in inner.values())


def test_toggle_count_by_scope(files):
    d = scoped(files)
    d.ports.a = 3
    d.eval()
    assert d.toggle_count(by_net=False) == {"": 2, "u1": 2, "cpu.alu": 1}
    assert d.toggle_count("falling", False) == {"": 0, "u1": 0, "cpu.alu": 0}
    assert d.toggle_count("total", by_net=np.True_) == d.toggle_count()
    assert d.toggle_count("total", by_net=np.False_) == d.toggle_count(by_net=False)
    d.reset()
    assert d.toggle_count(by_net=False) == {"": 0, "u1": 0, "cpu.alu": 0}


def test_toggle_count_of_a_design_without_changes(files):
    d = scoped(files)
    assert d.toggle_count() == {"": {"a": 0, "y": 0, "one": 0}, "u1": {"q": 0, "r": 0}, "cpu.alu": {"x": 0}}


def test_toggle_count_scopes_with_one_text(files):
    """The scope [a.b] and the scope [a, b] both read a.b: one entry remains."""
    m = module(
        ports={"a": ("input", [2])},
        netnames={
            "x": {"bits": [2], "attributes": {"scopename": "a.b"}},
            "y": {"bits": [2], "attributes": {"hdlname": "a b y"}},
        },
    )
    d = files.design(m)
    result = d.toggle_count()
    assert sorted(result) == ["", "a.b"]
    assert result["a.b"] in ({"x": 0}, {"y": 0})


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("Rising",), {}, ValueError, "Invalid toggle category `Rising`"),
        (("",), {}, ValueError, "Invalid toggle category ``"),
        (("total ",), {}, ValueError, "Invalid toggle category `total `"),
        ((5,), {}, TypeError, "argument 'category': 'int' object cannot be converted to 'str'"),
        ((), {"by_net": 1}, TypeError, "argument 'by_net': 'int' object cannot be converted to 'bool'"),
        ((), {"by_net": None}, TypeError, "argument 'by_net': 'NoneType' object cannot be converted to 'bool'"),
        ((), {"by_net": np.int64(1)}, TypeError, "argument 'by_net': "),
        # category is converted before by_net, and both before the category text is parsed.
        ((5,), {"by_net": 1}, TypeError, "argument 'category': "),
        (("Rising",), {"by_net": 1}, TypeError, "argument 'by_net': "),
    ],
)
def test_toggle_count_errors(files, args, kwargs, error, message):
    d = scoped(files)
    with pytest.raises(error) as raised:
        d.toggle_count(*args, **kwargs)
    assert type(raised.value) is error
    assert str(raised.value) == message if not message.endswith(": ") else str(raised.value).startswith(message)


# --- borrows ---


class Reentrant(networkx.DiGraph):
    """A graph class whose add_nodes_from calls back into the design while netlist_graph() holds
    its shared borrow."""

    design = None
    results = []

    def add_nodes_from(self, nodes, **attr):
        d = Reentrant.design
        calls = [
            ("reset", lambda: d.reset()),
            ("eval", lambda: d.eval()),
            ("eval_clocked", lambda: d.eval_clocked(-1)),
            ("eval_reset_clocked", lambda: d.eval_reset_clocked("bad")),
            ("stick_signal", lambda: d.stick_signal("bad", "bad")),
            ("unstick_signal", lambda: d.unstick_signal(None)),
            ("is_port_input", lambda: d.is_port_input("a")),
            ("is_port_input bad", lambda: d.is_port_input(5)),
            ("toggle_count", lambda: sorted(d.toggle_count())),
            ("netlist", lambda: sorted(d.netlist())),
        ]
        for name, call in calls:
            try:
                Reentrant.results.append((name, "ok", call()))
            except Exception as e:
                Reentrant.results.append((name, type(e).__name__, str(e)))
        return super().add_nodes_from(nodes, **attr)


def test_shared_borrow_refuses_exclusive_methods_before_their_arguments(files, monkeypatch):
    d = clocked(files)
    monkeypatch.setattr(networkx, "DiGraph", Reentrant)
    Reentrant.design = d
    Reentrant.results = []
    g = d.netlist_graph()
    assert isinstance(g, Reentrant)
    assert Reentrant.results == [
        ("reset", "RuntimeError", "Already borrowed"),
        ("eval", "RuntimeError", "Already borrowed"),
        ("eval_clocked", "RuntimeError", "Already borrowed"),
        ("eval_reset_clocked", "RuntimeError", "Already borrowed"),
        ("stick_signal", "RuntimeError", "Already borrowed"),
        ("unstick_signal", "RuntimeError", "Already borrowed"),
        ("is_port_input", "ok", True),
        ("is_port_input bad", "TypeError", "argument 'name': 'int' object cannot be converted to 'str'"),
        ("toggle_count", "ok", [""]),
        ("netlist", "ok", ["creator", "modules"]),
    ]
    # The borrow ended with the call.
    d.reset()
    d.eval_clocked(1)


def test_exclusive_borrow_refuses_every_method_before_its_arguments(files):
    """A signal handler runs inside eval() of a design that never settles, while eval() holds the
    exclusive borrow; it calls every method with bad arguments, then ends eval()."""
    lines = run_with_looping_design(
        """
        results = []
        def handler(signum, frame):
            for name, call in [
                ("reset", lambda: d.reset()),
                ("eval", lambda: d.eval()),
                ("eval_clocked", lambda: d.eval_clocked(-1)),
                ("eval_reset_clocked", lambda: d.eval_reset_clocked(1.5)),
                ("stick_signal", lambda: d.stick_signal("x", 9)),
                ("unstick_signal", lambda: d.unstick_signal("x")),
                ("is_port_input", lambda: d.is_port_input(5)),
                ("toggle_count", lambda: d.toggle_count(5, 5)),
                ("netlist", lambda: d.netlist()),
                ("netlist_graph", lambda: d.netlist_graph()),
            ]:
                try:
                    call()
                    results.append(name + ": ok")
                except Exception as e:
                    results.append(name + ": " + type(e).__name__ + " " + str(e))
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        try:
            d.eval()
        except KeyboardInterrupt:
            results.append("interrupted")
        print("\\n".join(results))
        print(d.is_port_input("clk"))
        """,
        files.folder,
    )
    assert lines == [
        "reset: RuntimeError Already borrowed",
        "eval: RuntimeError Already borrowed",
        "eval_clocked: RuntimeError Already borrowed",
        "eval_reset_clocked: RuntimeError Already borrowed",
        "stick_signal: RuntimeError Already borrowed",
        "unstick_signal: RuntimeError Already borrowed",
        "is_port_input: RuntimeError Already mutably borrowed",
        "toggle_count: RuntimeError Already mutably borrowed",
        "netlist: RuntimeError Already mutably borrowed",
        "netlist_graph: RuntimeError Already mutably borrowed",
        "interrupted",
        "True",
    ]


@pytest.mark.parametrize("call", ["d.eval()", "d.eval_clocked(1)", "d.eval_reset_clocked(1)"])
def test_endless_evaluation_is_interruptible(files, call):
    lines = run_with_looping_design(
        f"""
        def handler(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted")
        signal.setitimer(signal.ITIMER_REAL, 0)
        # The borrow was given back and the design stays usable.
        d.reset()
        d.stick_signal(2, 1)
        d.eval()
        print(d.ports.y.tolist())
        """,
        files.folder,
    )
    assert lines == ["interrupted", "[1]"]


def test_sigint_raises_keyboard_interrupt(files):
    lines = run_with_looping_design(
        """
        import subprocess
        # Another process sends the signal, as a terminal's Ctrl-C would: no thread of this
        # interpreter runs while eval() holds the interpreter lock.
        subprocess.Popen(["sh", "-c", "sleep 0.1; kill -INT %d" % os.getpid()])
        try:
            d.eval()
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        d.reset()
        print("usable")
        """,
        files.folder,
    )
    assert lines == ["KeyboardInterrupt", "usable"]
