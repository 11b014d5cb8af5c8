"""The Yosys gate-level cells ($_AND_, $_MUX_, $_DFF_P_, ...): what each computes, how its pins
are looked up, and the flip-flops' edge rules."""

import itertools

import pytest

import kestrin
from conftest import cell, module, race_warning, warnings_of

# Net ids used by the single-gate designs: inputs on 2, 3, 4, the output on 5.
IN_NETS = {"a": 2, "b": 3, "c": 4}
OUT_NET = 5

# Every combinational gate with its input pins in order (the third is "C" or "S") and its
# function, stated independently of the simulator.
COMBINATIONAL = [
    ("$_BUF_", ("A",), lambda a: a),
    ("$_NOT_", ("A",), lambda a: 1 - a),
    ("$_AND_", ("A", "B"), lambda a, b: a & b),
    ("$_ANDNOT_", ("A", "B"), lambda a, b: a & (1 - b)),
    ("$_NAND_", ("A", "B"), lambda a, b: 1 - (a & b)),
    ("$_NOR_", ("A", "B"), lambda a, b: 1 - (a | b)),
    ("$_OR_", ("A", "B"), lambda a, b: a | b),
    ("$_ORNOT_", ("A", "B"), lambda a, b: a | (1 - b)),
    ("$_XNOR_", ("A", "B"), lambda a, b: 1 if a == b else 0),
    ("$_XOR_", ("A", "B"), lambda a, b: 1 if a != b else 0),
    ("$_AOI3_", ("A", "B", "C"), lambda a, b, c: 1 - ((a & b) | c)),
    ("$_MUX_", ("A", "B", "S"), lambda a, b, s: b if s else a),
    ("$_NMUX_", ("A", "B", "S"), lambda a, b, s: 1 - (b if s else a)),
    ("$_OAI3_", ("A", "B", "C"), lambda a, b, c: 1 - ((a | b) & c)),
]


def gate_design(files, type_, pins, connect_y=True, **kwargs):
    """One gate with its inputs on the ports a, b, c (in pin order) and its output on port y."""
    ports = {name: ("input", [net]) for name, net in IN_NETS.items()}
    ports["y"] = ("output", [OUT_NET])
    connections = {pin: [net] for pin, net in zip(pins, IN_NETS.values())}
    if connect_y:
        connections["Y"] = [OUT_NET]
    return files.design(module(ports=ports, cells={"g": cell(type_, connections)}), **kwargs)


def out(d, name):
    return int(getattr(d.ports, name)[0])


def broken_expectation(excinfo):
    """The message of a broken internal expectation, which must not be an Exception."""
    assert not isinstance(excinfo.value, Exception)
    return str(excinfo.value)


@pytest.mark.parametrize("type_, pins, function", COMBINATIONAL, ids=[row[0] for row in COMBINATIONAL])
def test_truth_table(files, type_, pins, function):
    d = gate_design(files, type_, pins)
    port_names = list(IN_NETS)[: len(pins)]
    for values in itertools.product((0, 1), repeat=len(pins)):
        for name, value in zip(port_names, values):
            setattr(d.ports, name, value)
        d.eval()
        assert out(d, "y") == function(*values), values


# The cases a reader checks first, with the output each must give.
@pytest.mark.parametrize(
    "type_, pins, values, expected",
    [
        ("$_ANDNOT_", ("A", "B"), (1, 0), 1),
        ("$_ANDNOT_", ("A", "B"), (1, 1), 0),
        ("$_ORNOT_", ("A", "B"), (0, 0), 1),
        ("$_AOI3_", ("A", "B", "C"), (1, 1, 0), 0),
        ("$_AOI3_", ("A", "B", "C"), (0, 1, 0), 1),
        ("$_OAI3_", ("A", "B", "C"), (0, 0, 1), 1),
        ("$_OAI3_", ("A", "B", "C"), (1, 0, 1), 0),
        ("$_MUX_", ("A", "B", "S"), (0, 1, 0), 0),
        ("$_MUX_", ("A", "B", "S"), (0, 1, 1), 1),
        ("$_NMUX_", ("A", "B", "S"), (0, 1, 0), 1),
        ("$_NMUX_", ("A", "B", "S"), (0, 1, 1), 0),
    ],
)
def test_named_cases(files, type_, pins, values, expected):
    d = gate_design(files, type_, pins)
    for name, value in zip(IN_NETS, values):
        setattr(d.ports, name, value)
    d.eval()
    assert out(d, "y") == expected


INDEX_0 = "index out of bounds: the len is 0 but the index is 0"
MISSING = "no entry found for key"


# Pins are looked up in a fixed order (the combinational "Y" first, then the inputs; the
# flip-flops C, [R,] D, Q) and the first wrong one decides.
@pytest.mark.parametrize(
    "type_, connections, message",
    [
        ("$_AND_", {"Y": [], "B": [3]}, INDEX_0),  # "Y" is read before the missing "A"
        ("$_AND_", {"Y": [5], "A": [2]}, MISSING),
        ("$_AND_", {"A": [], "B": [3]}, INDEX_0),
        ("$_AND_", {"A": [2], "B": []}, INDEX_0),
        ("$_AND_", {}, MISSING),
        ("$_BUF_", {"Y": [5]}, MISSING),
        ("$_NOT_", {"A": []}, INDEX_0),
        ("$_AOI3_", {"A": [2], "C": []}, MISSING),  # "B" comes before "C"
        ("$_OAI3_", {"B": [], "C": [4]}, MISSING),  # "A" comes before "B"
        ("$_MUX_", {"A": [2], "B": [3], "Y": [5]}, MISSING),
        ("$_NMUX_", {"A": [2], "B": [3], "S": []}, INDEX_0),
        ("$_DFF_P_", {"C": [2], "D": [3]}, MISSING),
        ("$_DFF_P_", {"C": [], "Q": [4]}, INDEX_0),
        ("$_DFF_P_", {"D": [3], "Q": [4]}, MISSING),
        ("$_DFF_P_", {"C": [2], "D": [3], "Q": []}, INDEX_0),
        ("$_SDFF_PP0_", {"C": [2], "R": [3], "D": [4]}, MISSING),
        ("$_SDFF_PP0_", {"C": [2], "R": [], "Q": [5]}, INDEX_0),
        ("$_SDFF_PP0_", {"C": [2], "D": [4], "Q": [5]}, MISSING),
        ("$_SDFF_PP0_", {}, MISSING),
    ],
)
def test_pin_lookup_failures(files, type_, connections, message):
    ports = {f"p{net}": ("input", [net]) for net in range(2, 6)}
    with pytest.raises(BaseException) as excinfo:
        files.design(module(ports=ports, cells={"g": cell(type_, connections)}))
    assert broken_expectation(excinfo) == message


def test_extra_ports_and_parameters_are_ignored(files):
    ports = {"a": ("input", [2]), "b": ("input", [3]), "y": ("output", [5])}
    g = cell("$_NOT_", {"A": [2], "B": [3], "Y": [5]}, parameters={"WIDTH": 4, "INIT": "1x"})
    d = files.design(module(ports=ports, cells={"g": g}))
    d.eval()
    assert out(d, "y") == 1
    d.ports.a = 1
    d.ports.b = 1
    d.eval()
    assert out(d, "y") == 0


def test_multi_bit_pin_keeps_its_first_bit(files):
    ports = {"a": ("input", [2]), "x": ("input", [3]), "b": ("input", [4]), "s": ("input", [5])}
    ports["y"] = ("output", [6])
    g = cell("$_MUX_", {"A": [2, 3], "B": [4], "S": [5], "Y": [6]})
    d = files.design(module(ports=ports, cells={"g": g}))
    d.ports.a = 1
    d.eval()
    assert out(d, "y") == 1
    d.ports.a = 0
    d.ports.x = 1
    d.eval()
    assert out(d, "y") == 0


def test_missing_output_drives_constant_net_0(files):
    # The $_NOT_ has no "Y", so it drives net 0; the $_BUF_ shows net 0 on port z.
    ports = {"a": ("input", [2]), "z": ("output", [3])}
    cells = {"n": cell("$_NOT_", {"A": [2]}), "probe": cell("$_BUF_", {"A": ["0"], "Y": [3]})}
    d = files.design(module(ports=ports, cells=cells))
    d.eval()
    assert out(d, "z") == 0  # net 0 is stuck at 0: the write is refused
    d.unstick_signal(0)
    d.eval()
    assert out(d, "z") == 1
    d.ports.a = 1
    d.eval()
    assert out(d, "z") == 0


def test_stuck_output_keeps_its_value_and_counts_nothing(files):
    d = gate_design(files, "$_NOT_", ("A",))
    d.stick_signal(OUT_NET, 0)
    for a in (0, 1, 0):
        d.ports.a = a
        d.eval()
        assert out(d, "y") == 0
    assert d.toggle_count()[""]["y"] == 0


def test_combinational_output_written_every_pass(files):
    # The output follows the input after a release, without an input change.
    d = gate_design(files, "$_BUF_", ("A",))
    d.ports.a = 1
    d.stick_signal(OUT_NET, 0)
    d.eval()
    assert out(d, "y") == 0
    d.unstick_signal(OUT_NET)
    d.eval()
    assert out(d, "y") == 1
    assert d.toggle_count("rising")[""]["y"] == 1


# --- flip-flops ---

def dff_design(files, **kwargs):
    ports = {"clk": ("input", [2]), "d": ("input", [3]), "q": ("output", [4])}
    ff = cell("$_DFF_P_", {"C": [2], "D": [3], "Q": [4]})
    return files.design(module(ports=ports, cells={"ff": ff}), **kwargs)


def test_dff_samples_on_rising_edge_only(files):
    d = dff_design(files)
    steps = [
        # (clk, d, q after eval)
        (0, 1, 0),
        (1, 1, 1),  # rising edge: q takes d
        (1, 0, 1),  # clock stays high: no further sample
        (1, 0, 1),
        (0, 0, 1),  # falling edge: nothing
        (0, 1, 1),
        (1, 0, 0),  # next rising edge
    ]
    for clk, data, expected in steps:
        d.ports.clk = clk
        d.ports.d = data
        d.eval()
        assert out(d, "q") == expected, (clk, data)


def test_dff_clock_high_at_first_evaluation_is_an_edge(files):
    d = dff_design(files)
    d.ports.clk = 1
    d.ports.d = 1
    d.eval()
    assert out(d, "q") == 1
    # After reset() every net is 0 and the flip-flop has forgotten the high clock.
    d.reset()
    assert out(d, "q") == 0
    d.ports.clk = 1
    d.ports.d = 1
    d.eval()
    assert out(d, "q") == 1


def test_dff_with_stuck_output_consumes_the_edge(files):
    d = dff_design(files)
    d.ports.d = 1
    d.eval()
    d.stick_signal(4, 0)
    d.ports.clk = 1
    d.eval()
    assert out(d, "q") == 0
    d.unstick_signal(4)
    d.eval()
    assert out(d, "q") == 0  # no new edge since the release
    d.ports.clk = 0
    d.eval()
    d.ports.clk = 1
    d.eval()
    assert out(d, "q") == 1


def test_dff_toggle_flop_under_clocked_evaluation(files):
    ports = {"clk": ("input", [2]), "q": ("output", [3])}
    cells = {
        "inv": cell("$_NOT_", {"A": [3], "Y": [4]}),
        "ff": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [3]}),
    }
    d = files.design(
        module(ports=ports, cells=cells, netnames={"nq": {"bits": [4]}}),
        config={"clk": kestrin.PortConfig(clock=True, polarity=1)},
    )
    values = []
    for _ in range(5):
        d.eval_clocked()
        values.append(out(d, "q"))
    assert values == [1, 0, 1, 0, 1]
    assert d.toggle_count("rising")[""]["q"] == 3
    assert d.toggle_count("falling")[""]["q"] == 2
    assert d.toggle_count("rising")[""]["clk"] == 5


def sdff_design(files):
    ports = {"c": ("input", [2]), "r": ("input", [3]), "d": ("input", [4]), "q": ("output", [5])}
    ff = cell("$_SDFF_PP0_", {"C": [2], "R": [3], "D": [4], "Q": [5]})
    return files.design(module(ports=ports, cells={"ff": ff}))


def test_sdff_synchronous_reset(files):
    d = sdff_design(files)
    steps = [
        # (c, r, d, q after eval)
        (1, 0, 1, 1),  # edge, reset inactive: q takes d
        (1, 1, 1, 1),  # reset without an edge changes nothing
        (0, 1, 1, 1),
        (1, 1, 1, 0),  # edge with reset active: q := 0 whatever d is
        (0, 0, 1, 0),
        (1, 0, 1, 1),  # edge, reset released: q takes d again
        (0, 1, 0, 1),
        (1, 1, 0, 0),
    ]
    for c, r, data, expected in steps:
        d.ports.c = c
        d.ports.r = r
        d.ports.d = data
        d.eval()
        assert out(d, "q") == expected, (c, r, data)


@pytest.mark.parametrize(
    "file_order, q2_after_one_cycle, warned",
    [
        # Cells unnamed in the cell order are evaluated in reverse netlist order.
        (("f1", "f2"), 0, []),  # f2 is evaluated first and samples the old q1
        # f1 is evaluated first; f2 sees its new q1 in the same pass, and construction says so
        (("f2", "f1"), 1, [race_warning((("f2", "q2"), ("f1", "q1")))]),
    ],
)
def test_shift_register_order_decides(files, file_order, q2_after_one_cycle, warned):
    ports = {"clk": ("input", [2]), "din": ("input", [3]), "q1": ("output", [4]), "q2": ("output", [5])}
    all_cells = {
        "f1": cell("$_DFF_P_", {"C": [2], "D": [3], "Q": [4]}),
        "f2": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [5]}),
    }
    cells = {name: all_cells[name] for name in file_order}
    d, messages = warnings_of(lambda: files.design(
        module(ports=ports, cells=cells), config={"clk": kestrin.PortConfig(clock=True, polarity=1)}
    ))
    assert messages == warned
    d.ports.din = 1
    d.eval_clocked()
    assert out(d, "q1") == 1
    assert out(d, "q2") == q2_after_one_cycle
    d.eval_clocked()
    assert out(d, "q2") == 1
