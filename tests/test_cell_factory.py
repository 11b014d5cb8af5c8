"""The cell factory: the order in which cells are built and evaluated, parameter texts, the parsing
trace on standard output, cell_mapping and unsupported types."""

import json

import pytest

import kestrin
from conftest import cell, module, torder_text

MISSING = "no entry found for key"
INDEX_0 = "index out of bounds: the len is 0 but the index is 0"


def broken_expectation(excinfo):
    """The message of a broken internal expectation, which must not be an Exception."""
    assert not isinstance(excinfo.value, Exception)
    return str(excinfo.value)


def out(d, name):
    return int(getattr(d.ports, name)[0])


@pytest.fixture
def tracing(monkeypatch):
    monkeypatch.setenv("KESTRIN_DEBUG", "")


@pytest.fixture
def quiet(monkeypatch):
    monkeypatch.delenv("KESTRIN_DEBUG", raising=False)


def inputs_and_output(n_inputs, out_net):
    ports = {f"i{k}": ("input", [2 + k]) for k in range(n_inputs)}
    ports["y"] = ("output", [out_net])
    return ports


# --- build and evaluation order ---

def inverter_chain():
    """a -> c1 -> n1 -> c2 -> n2 -> c3 -> y, cells in the netlist in the order c1, c2, c3."""
    ports = {"a": ("input", [2]), "y": ("output", [5])}
    cells = {
        "c1": cell("$_NOT_", {"A": [2], "Y": [3]}),
        "c2": cell("$_NOT_", {"A": [3], "Y": [4]}),
        "c3": cell("$_NOT_", {"A": [4], "Y": [5]}),
    }
    return module(ports=ports, cells=cells, netnames={"n1": {"bits": [3]}, "n2": {"bits": [4]}})


# The first eval() after construction settles the chain from all-zero nets. Evaluated from the
# input side (c1, c2, c3) every net changes at most once; evaluated from the output side
# (c3, c2, c1) each stage first reacts to the stale value of the one before, which shows as
# extra toggles: y rises, falls and rises again.
@pytest.mark.parametrize(
    "order, toggles",
    [
        (["c1", "c2", "c3"], {"n1": 1, "n2": 2, "y": 3}),  # cells evaluated c3, c2, c1
        (["c3", "c2", "c1"], {"n1": 1, "n2": 0, "y": 1}),  # cells evaluated c1, c2, c3
        (None, {"n1": 1, "n2": 2, "y": 3}),  # none named: reverse netlist order, c3, c2, c1
        (["c2"], {"n1": 1, "n2": 0, "y": 1}),  # unnamed first (c3, c1), then c2
    ],
)
def test_evaluation_order_is_the_reverse_of_the_cell_order(files, order, toggles):
    torder = None if order is None else torder_text({"top": order})
    d = files.design(inverter_chain(), torder)
    d.eval()
    assert out(d, "y") == 1
    counts = d.toggle_count()[""]
    assert {name: counts[name] for name in toggles} == toggles


def test_build_order_shows_in_the_trace(files, tracing, capfd):
    # Sorted cell order: the named c3, c2, then the unnamed c1, c4; built from the last.
    cells = {
        "c1": cell("$_DFF_P_", {"C": [2], "D": [3], "Q": [4]}),
        "c2": cell("$_SDFF_PP0_", {"C": [2], "R": [3], "D": [6], "Q": [5]}),
        "c3": cell("$_OR_", {"A": [2], "B": [3], "Y": [6]}),
        "c4": cell("$_AND_", {"A": [2], "B": [3], "Y": [7]}),
    }
    ports = {f"p{net}": ("input", [net]) for net in range(2, 8)}
    capfd.readouterr()
    files.design(module(ports=ports, cells=cells), torder_text({"top": ["c3", "c2"]}))
    lines = [line for line in capfd.readouterr().out.splitlines() if line.startswith("Parsing cell")]
    assert lines == [
        "Parsing cell `$_AND_`",
        "Parsing cell `$_DFF_P_`",
        "Parsing cell `$_SDFF_PP0_`",
        "Parsing cell `$_OR_`",
    ]


# --- parameters ---

ACCEPTED_TEXTS = [
    ("", 0),
    ("+101", 5),
    ("0101", 5),
    ("1" + "0" * 63, 2**63),
    ("1" * 64, 2**64 - 1),
    ("0" * 100 + "1", 1),
    ("+" + "1" * 64, 2**64 - 1),
    ("0", 0),
]

REFUSED_TEXTS = ["1" + "0" * 64, "+", "-", "-1", "2", " 1", "1 ", "1x", "z", "++1", "0b1"]


def adffe_design(files, arst_value):
    """A 64-bit $adffe whose reset value is the parameter text `arst_value`."""
    d_bits = list(range(10, 74))
    q_bits = list(range(80, 144))
    ports = {"clk": ("input", [2]), "arst": ("input", [3]), "en": ("input", [4])}
    ports["d"] = ("input", d_bits)
    ports["q"] = ("output", q_bits)
    parameters = {
        "ARST_POLARITY": 1,
        "ARST_VALUE": arst_value,
        "CLK_POLARITY": 1,
        "EN_POLARITY": 1,
        "WIDTH": 64,
    }
    ff = cell("$adffe", {"ARST": [3], "CLK": [2], "D": d_bits, "EN": [4], "Q": q_bits}, parameters=parameters)
    return files.design(module(ports=ports, cells={"ff": ff}))


@pytest.mark.parametrize("text, value", ACCEPTED_TEXTS)
def test_parameter_text_read_in_base_2(files, quiet, capfd, text, value):
    capfd.readouterr()
    d = adffe_design(files, text)
    assert capfd.readouterr().out == ""
    d.ports.arst = 1
    d.eval()
    assert int(d.ports.q[0]) == value


@pytest.mark.parametrize("text", REFUSED_TEXTS)
def test_parameter_text_refused_is_left_out(files, quiet, capfd, text):
    # The $adffe then misses its required ARST_VALUE.
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        adffe_design(files, text)
    assert broken_expectation(excinfo) == MISSING
    assert capfd.readouterr().out == f"Ignoring parameter `ARST_VALUE=S({json.dumps(text)})`\n"


@pytest.mark.parametrize("debug", [None, ""])
def test_ignoring_parameter_lines(files, monkeypatch, capfd, debug):
    if debug is None:
        monkeypatch.delenv("KESTRIN_DEBUG", raising=False)
    else:
        monkeypatch.setenv("KESTRIN_DEBUG", debug)
    parameters = {f"A{k}": text for k, (text, _) in enumerate(ACCEPTED_TEXTS)}
    parameters.update({f"R{k}": text for k, text in enumerate(REFUSED_TEXTS)})
    parameters["N"] = 18446744073709551615  # an integer is never reported
    parameters["Q"] = 'say "hi"\\\t\n'
    g = cell("$_NOT_", {"A": [2], "Y": [3]}, parameters=parameters)
    capfd.readouterr()
    files.design(module(ports=inputs_and_output(1, 3), cells={"g": g}))
    expected = [f"Ignoring parameter `R{k}=S({json.dumps(text)})`" for k, text in enumerate(REFUSED_TEXTS)]
    expected.append('Ignoring parameter `Q=S("say \\"hi\\"\\\\\\t\\n")`')
    if debug is not None:
        expected += [
            "Parsing cell `$_NOT_`",
            "Parsing connections: {",
            '    "A": [',
            "        2,",
            "    ],",
            '    "Y": [',
            "        3,",
            "    ],",
            "}",
        ]
    assert capfd.readouterr().out == "\n".join(expected) + "\n"


# --- the parsing trace ---

XOR_AND_DFF_TRACE = """\
Parsing cell `$_DFF_P_`
Parsing cell `$_XOR_`
Parsing connections: {
    "A": [
        2,
    ],
    "B": [
        3,
    ],
    "Y": [
        4,
    ],
}
"""


def xor_and_dff():
    ports = {"a": ("input", [2]), "b": ("input", [3]), "clk": ("input", [5]), "q": ("output", [6])}
    cells = {
        "x": cell("$_XOR_", {"Y": [4], "A": [2], "B": [3]}),
        "ff": cell("$_DFF_P_", {"C": [5], "D": [4], "Q": [6]}),
    }
    return module(ports=ports, cells=cells, netnames={"x_out": {"bits": [4]}})


# Tracing is on when KESTRIN_DEBUG is set to valid text, whatever the text; "\udcff" is the
# environment's byte 0xff, which is not UTF-8.
@pytest.mark.parametrize("value, traced", [("", True), ("0", True), ("no", True), ("é", True), ("\udcff", False), (None, False)])
def test_trace_switch(files, monkeypatch, capfd, value, traced):
    if value is None:
        monkeypatch.delenv("KESTRIN_DEBUG", raising=False)
    else:
        monkeypatch.setenv("KESTRIN_DEBUG", value)
    capfd.readouterr()
    files.design(xor_and_dff())
    assert capfd.readouterr().out == (XOR_AND_DFF_TRACE if traced else "")


def test_trace_follows_the_environment_between_designs(files, monkeypatch, capfd):
    monkeypatch.setenv("KESTRIN_DEBUG", "1")
    capfd.readouterr()
    files.design(xor_and_dff())
    assert capfd.readouterr().out == XOR_AND_DFF_TRACE
    monkeypatch.delenv("KESTRIN_DEBUG")
    files.design(xor_and_dff())
    assert capfd.readouterr().out == ""
    monkeypatch.setenv("KESTRIN_DEBUG", "")
    files.design(xor_and_dff())
    assert capfd.readouterr().out == XOR_AND_DFF_TRACE


def test_trace_is_written_before_the_pins_are_read(files, tracing, capfd):
    g = cell("$_AND_", {"A": [5, 6], "B": [], "Y": [7]})
    ports = {f"p{net}": ("input", [net]) for net in range(5, 8)}
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        files.design(module(ports=ports, cells={"g": g}))
    assert broken_expectation(excinfo) == INDEX_0
    assert capfd.readouterr().out == """\
Parsing cell `$_AND_`
Parsing connections: {
    "A": [
        5,
        6,
    ],
    "B": [],
    "Y": [
        7,
    ],
}
"""


def test_trace_of_a_cell_without_connections(files, tracing, capfd):
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        files.design(module(ports={"a": ("input", [2])}, cells={"g": cell("$_BUF_", {})}))
    assert broken_expectation(excinfo) == MISSING
    assert capfd.readouterr().out == "Parsing cell `$_BUF_`\nParsing connections: {}\n"


def test_trace_port_names_in_debug_form(files, tracing, capfd):
    # Sorted by bytes: "A", "Y", then the odd name. U+200B is a format character and U+0301
    # extends a grapheme: both escaped; the blank and "é" stand as they are.
    odd = 'q"\\\t\u200b\u0301 é'
    g = cell("$_BUF_", {odd: [4], "Y": [3], "A": [2]})
    ports = {"a": ("input", [2]), "y": ("output", [3]), "z": ("input", [4])}
    capfd.readouterr()
    files.design(module(ports=ports, cells={"g": g}))
    assert capfd.readouterr().out == """\
Parsing cell `$_BUF_`
Parsing connections: {
    "A": [
        2,
    ],
    "Y": [
        3,
    ],
    "q\\"\\\\\\t\\u{200b}\\u{301} é": [
        4,
    ],
}
"""


def test_per_cell_line_order(files, tracing, capfd):
    # Per cell: its "Ignoring parameter" lines, "Parsing cell", then the constructor's trace.
    cells = {
        "g1": cell("$_NOT_", {"A": [2], "Y": [3]}, parameters={"P": "x", "Q": "1", "R": "y"}),
        "g2": cell("$_BUF_", {"A": [3], "Y": [4]}, parameters={"S": "2"}),
    }
    ports = {"a": ("input", [2]), "y": ("output", [4])}
    capfd.readouterr()
    files.design(module(ports=ports, cells=cells, netnames={"n": {"bits": [3]}}))
    assert capfd.readouterr().out.splitlines() == [
        'Ignoring parameter `S=S("2")`',
        "Parsing cell `$_BUF_`",
        "Parsing connections: {",
        '    "A": [',
        "        3,",
        "    ],",
        '    "Y": [',
        "        4,",
        "    ],",
        "}",
        'Ignoring parameter `P=S("x")`',
        'Ignoring parameter `R=S("y")`',
        "Parsing cell `$_NOT_`",
        "Parsing connections: {",
        '    "A": [',
        "        2,",
        "    ],",
        '    "Y": [',
        "        3,",
        "    ],",
        "}",
    ]


def test_flip_flops_write_no_connection_trace(files, tracing, capfd):
    cells = {
        "f1": cell("$_DFF_P_", {"C": [2], "D": [3], "Q": [4]}),
        "f2": cell("$_SDFF_PP0_", {"C": [2], "R": [3], "D": [4], "Q": [5]}),
    }
    ports = {f"p{net}": ("input", [net]) for net in range(2, 6)}
    capfd.readouterr()
    files.design(module(ports=ports, cells=cells))
    assert capfd.readouterr().out == "Parsing cell `$_SDFF_PP0_`\nParsing cell `$_DFF_P_`\n"


# --- connection errors ---

@pytest.mark.parametrize(
    "connections, letter",
    [
        ({"A": ["x"], "Y": [3]}, "X"),
        ({"A": [2], "Y": ["z"]}, "Z"),
        ({"Y": [3, "z"], "A": ["x"]}, "Z"),  # the first bad connection in netlist order decides
        ({"A": ["x"], "Y": ["z"]}, "X"),
    ],
)
def test_undefined_bit_in_a_connection(files, tracing, capfd, connections, letter):
    g = cell("$_BUF_", connections, parameters={"BAD": "1x"})
    capfd.readouterr()
    with pytest.raises(RuntimeError) as excinfo:
        files.design(module(ports=inputs_and_output(1, 3), cells={"g": g}))
    assert str(excinfo.value) == f"Direction `{letter}` not supported"
    # The step ends before the parameters are looked at and before any trace.
    assert capfd.readouterr().out == ""


# --- unsupported types ---

@pytest.mark.parametrize(
    "type_",
    ["$_and_", "$_AND_ ", " $_AND_", "$_AND", "$_DFF_N_", "$_DFF_PP0_", "$_SDFF_PN0_", "$_DLATCH_P_", "$sdff", "$ADD", "NAND2xp33", ""],
)
def test_unsupported_cell(files, tracing, capfd, type_):
    capfd.readouterr()
    with pytest.raises(RuntimeError) as excinfo:
        files.design(module(ports=inputs_and_output(1, 3), cells={"g": cell(type_, {"A": [2], "Y": [3]})}))
    assert str(excinfo.value) == f"Unsupported cell `{type_}`"
    assert capfd.readouterr().out == f"Parsing cell `{type_}`\n"


# --- cell_mapping ---

def two_input_design(files, type_, connections, cell_mapping):
    ports = {"i0": ("input", [2]), "i1": ("input", [3]), "y": ("output", [4])}
    return files.design(module(ports=ports, cells={"g": cell(type_, connections)}), cell_mapping=cell_mapping)


def test_mapping_replaces_the_type(files, tracing, capfd):
    capfd.readouterr()
    d = two_input_design(files, "$_AND_", {"A": [2], "B": [3], "Y": [4]}, {"$_AND_": ("$_OR_", None)})
    # The trace names the netlist type; the constructor sees the same ports.
    assert capfd.readouterr().out.splitlines()[:2] == ["Parsing cell `$_AND_`", "Parsing connections: {"]
    results = []
    for i0, i1 in ((0, 0), (0, 1), (1, 0), (1, 1)):
        d.ports.i0 = i0
        d.ports.i1 = i1
        d.eval()
        results.append(out(d, "y"))
    assert results == [0, 1, 1, 1]


@pytest.mark.parametrize(
    "cell_mapping",
    [{}, {"$_OR_": ("$_XOR_", None)}, {"$_OR_": ("$_XOR_", {"A": "B"})}],
    ids=["empty", "other-type", "other-type-with-ports"],
)
def test_mapping_for_other_types_changes_nothing(files, quiet, cell_mapping):
    d = two_input_design(files, "$_AND_", {"A": [2], "B": [3], "Y": [4]}, cell_mapping)
    d.ports.i0 = 1
    d.ports.i1 = 1
    d.eval()
    assert out(d, "y") == 1
    d.ports.i1 = 0
    d.eval()
    assert out(d, "y") == 0


def test_mapping_renames_ports(files, tracing, capfd):
    # I0 and I1 both become A: the one whose old name sorts last (I1) wins. The unused key
    # "Z" is ignored.
    mapping = {"LUT2": ("$_BUF_", {"I0": "A", "I1": "A", "O": "Y", "Z": "B"})}
    capfd.readouterr()
    d = two_input_design(files, "LUT2", {"I0": [2], "I1": [3], "O": [4]}, mapping)
    assert capfd.readouterr().out == """\
Parsing cell `LUT2`
Parsing connections: {
    "A": [
        3,
    ],
    "Y": [
        4,
    ],
}
"""
    d.ports.i0 = 1
    d.eval()
    assert out(d, "y") == 0
    d.ports.i1 = 1
    d.ports.i0 = 0
    d.eval()
    assert out(d, "y") == 1


def test_mapping_without_a_port_entry(files, tracing, capfd):
    mapping = {"LUT2": ("$_BUF_", {"I0": "A", "O": "Y"})}
    g = cell("LUT2", {"I0": [2], "I1": [3], "O": [4]}, parameters={"INIT": "1x"})
    ports = {"i0": ("input", [2]), "i1": ("input", [3]), "y": ("output", [4])}
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        files.design(module(ports=ports, cells={"g": g}), cell_mapping=mapping)
    assert broken_expectation(excinfo) == MISSING
    # Fails after the parameter line and the "Parsing cell" trace, before any constructor.
    assert capfd.readouterr().out == 'Ignoring parameter `INIT=S("1x")`\nParsing cell `LUT2`\n'


def test_empty_port_map_with_ports_fails(files, quiet):
    with pytest.raises(BaseException) as excinfo:
        two_input_design(files, "LUT2", {"I0": [2], "O": [4]}, {"LUT2": ("$_BUF_", {})})
    assert broken_expectation(excinfo) == MISSING


def test_empty_port_map_without_ports_reaches_the_constructor(files, tracing, capfd):
    capfd.readouterr()
    with pytest.raises(BaseException) as excinfo:
        two_input_design(files, "LUT0", {}, {"LUT0": ("$_NOT_", {})})
    assert broken_expectation(excinfo) == MISSING
    assert capfd.readouterr().out == "Parsing cell `LUT0`\nParsing connections: {}\n"


def test_mapping_to_an_unknown_type(files, tracing, capfd):
    capfd.readouterr()
    with pytest.raises(RuntimeError) as excinfo:
        two_input_design(files, "$_AND_", {"A": [2], "B": [3], "Y": [4]}, {"$_AND_": ("NEW_CELL", None)})
    assert str(excinfo.value) == "Unsupported cell `NEW_CELL`"
    assert capfd.readouterr().out == "Parsing cell `$_AND_`\n"


def test_mapping_an_unsupported_type_to_a_supported_one(files, quiet):
    mapping = {"MY_FF": ("$_DFF_P_", {"CK": "C", "D": "D", "Q": "Q"})}
    ports = {"clk": ("input", [2]), "d": ("input", [3]), "q": ("output", [4])}
    g = cell("MY_FF", {"CK": [2], "D": [3], "Q": [4]})
    d = files.design(
        module(ports=ports, cells={"g": g}),
        config={"clk": kestrin.PortConfig(clock=True, polarity=1)},
        cell_mapping=mapping,
    )
    d.ports.d = 1
    d.eval_clocked()
    assert out(d, "q") == 1
