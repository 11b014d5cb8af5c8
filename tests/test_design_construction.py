"""Building a HardwareDesign: argument conversion, the two input files, the cell order, the
signal store, the port table, the port configuration checks and the Python state."""

import contextlib
import gc
import json
import os
import pathlib
import sys
import warnings

import numpy as np
import pytest

import kestrin
from conftest import cell, module, torder_text, warnings_of
from kestrin import HardwareDesign, PortConfig


def is_internal_error(error, message=None):
    return (
        type(error).__name__ == "InternalError"
        and not isinstance(error, Exception)
        and (message is None or str(error) == message)
    )


def simple():
    """A top module with an input a (net 2), an output y (net 3) and a two-bit input b."""
    return module(ports={"a": ("input", [2]), "y": ("output", [3]), "b": ("input", [4, 5])})


def nots(*names):
    """Inverter cells, each from its own input net to its own output net."""
    return {name: cell("$_NOT_", {"A": [10 + 2 * i], "Y": [11 + 2 * i]}) for i, name in enumerate(names)}


def with_cells(cells, extra_nets=()):
    nets = {f"n{bit}": {"bits": [bit]} for c in cells.values() for bits in c["connections"].values() for bit in bits}
    nets.update({n: {"bits": [b]} for n, b in extra_nets})
    return module(cells=cells, netnames=nets)


def cell_order_of(design):
    return list(design.netlist()["modules"]["top"]["cells"])


# --- arguments ---


def test_minimal_design_builds(files):
    d = files.design(simple())
    assert isinstance(d, HardwareDesign)
    assert sorted(d.ports.__dict__) == ["a", "b", "y"]


def test_arguments_by_keyword(files):
    n = files.netlist({"modules": {"top": simple()}})
    t = files.write("module top\n")
    d = HardwareDesign(
        config={}, torder_path=t, netlist_path=n, hierarchy_separator=None, top_module=None, cell_mapping=None
    )
    assert d.is_port_input("a")


def test_path_objects(files):
    n = files.netlist({"modules": {"top": simple()}})
    t = files.write("module top\n")
    d = HardwareDesign(pathlib.Path(n), pathlib.Path(t), {})
    assert d.is_port_input("a")


class Config(dict):
    pass


def test_config_dict_subclass(files):
    d = files.design(simple(), config=Config(a=PortConfig(dtype=np.uint8)))
    assert d.ports.a.dtype == np.uint8


@pytest.mark.parametrize(
    "change, error, message",
    [
        ({"netlist_path": b"x.json"}, TypeError, "argument 'netlist_path': "),
        ({"netlist_path": 5}, TypeError, "argument 'netlist_path': "),
        ({"torder_path": b"x.txt"}, TypeError, "argument 'torder_path': "),
        ({"config": None}, TypeError, "argument 'config': 'NoneType' object cannot be converted to 'dict'"),
        ({"config": [("a", 1)]}, TypeError, "argument 'config': 'list' object cannot be converted to 'dict'"),
        ({"config": {"a": 1}}, TypeError, "argument 'config': 'int' object cannot be converted to 'PortConfig'"),
        ({"config": {1: PortConfig()}}, TypeError, "argument 'config': 'int' object cannot be converted to 'str'"),
        ({"hierarchy_separator": 1}, TypeError, "argument 'hierarchy_separator': "),
        ({"top_module": b"top"}, TypeError, "argument 'top_module': "),
        ({"cell_mapping": []}, TypeError, "argument 'cell_mapping': 'list' object cannot be converted to 'dict'"),
        ({"cell_mapping": {1: ("a", None)}}, TypeError, "argument 'cell_mapping': "),
        (
            {"cell_mapping": {"$_NOT_": ["$_BUF_", None]}},
            TypeError,
            "argument 'cell_mapping': 'list' object cannot be converted to 'tuple'",
        ),
        (
            {"cell_mapping": {"$_NOT_": ("$_BUF_", None, None)}},
            ValueError,
            "expected tuple of length 2, but got tuple of length 3",
        ),
        ({"cell_mapping": {"$_NOT_": ("$_BUF_",)}}, ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ({"cell_mapping": {"$_NOT_": (1, None)}}, TypeError, "argument 'cell_mapping': "),
        ({"cell_mapping": {"$_NOT_": ("$_BUF_", [])}}, TypeError, "argument 'cell_mapping': "),
        ({"cell_mapping": {"$_NOT_": ("$_BUF_", {"A": 1})}}, TypeError, "argument 'cell_mapping': "),
        ({"cell_mapping": {"$_NOT_": ("$_BUF_", {2: "A"})}}, TypeError, "argument 'cell_mapping': "),
    ],
)
def test_argument_conversion_errors(files, change, error, message):
    arguments = {
        "netlist_path": files.netlist({"modules": {"top": simple()}}),
        "torder_path": files.write("module top\n"),
        "config": {},
    }
    arguments.update(change)
    with pytest.raises(error) as raised:
        HardwareDesign(**arguments)
    assert type(raised.value) is error
    text = str(raised.value)
    assert text == message if not message.endswith(": ") else text.startswith(message)


def test_missing_and_surplus_arguments(files):
    n = files.netlist({"modules": {"top": simple()}})
    t = files.write("module top\n")
    with pytest.raises(TypeError):
        HardwareDesign(n, t)
    with pytest.raises(TypeError):
        HardwareDesign(n, t, {}, None, None, None, None)
    with pytest.raises(TypeError):
        HardwareDesign(n, t, {}, typo=1)
    with pytest.raises(TypeError):
        HardwareDesign(n, t, {}, netlist_path=n)


def test_arguments_are_converted_in_signature_order(files):
    with pytest.raises(TypeError, match="^argument 'netlist_path'"):
        HardwareDesign(b"n", b"t", None, 1, 2, 3)
    with pytest.raises(TypeError, match="^argument 'config'"):
        HardwareDesign("n", "t", None, 1, 2, 3)
    with pytest.raises(TypeError, match="^argument 'hierarchy_separator'"):
        HardwareDesign("n", "t", {}, 1, 2, 3)
    # Conversion errors come before any file is read.
    with pytest.raises(TypeError, match="^argument 'cell_mapping'"):
        HardwareDesign("missing.json", "missing.txt", {}, None, None, 3)


def test_cell_mapping_accepted(files):
    m = with_cells({"c": cell("$_BUF_", {"A": [10], "Y": [11]})})
    d = files.design(m, cell_mapping={"$_BUF_": ("$_NOT_", None)})
    d.eval()
    assert d.toggle_count()[""]["n11"] == 1  # an inverter of a 0 drives 1
    d = files.design(m, cell_mapping={"$_DFF_P_": ("$_DFF_P_", None), "$_BUF_": ("$_BUF_", {"A": "A", "Y": "Y"})})
    d.eval()
    assert d.toggle_count()[""]["n11"] == 0
    renamed = with_cells({"c": cell("inverter", {"I": [10], "O": [11]})})
    d = files.design(renamed, cell_mapping={"inverter": ("$_NOT_", {"I": "A", "O": "Y"})})
    d.eval()
    assert d.toggle_count()[""]["n11"] == 1


def test_config_value_exclusively_borrowed_is_refused(files):
    """A PortConfig whose setter is running holds an exclusive borrow: a construction that
    meets it then (from the old dtype's finaliser) reports the borrow conflict."""
    seen = []
    n = files.netlist({"modules": {"top": simple()}})
    t = files.write("module top\n")
    config = PortConfig()

    class Old:
        def __del__(self):
            try:
                HardwareDesign(n, t, {"a": config})
            except RuntimeError as e:
                seen.append(str(e))
            else:
                seen.append("built")

    config.dtype = Old()
    config.dtype = np.uint8
    # Whether the old dtype is released inside the setter's borrow is the setter's own choice.
    assert seen in (["Already mutably borrowed"], ["built"])


# --- files ---


@pytest.mark.parametrize(
    "netlist, torder, message",
    [
        ("missing", "missing", "No such file or directory (os error 2)"),
        ("nul", "good", "file name contained an unexpected NUL byte"),
        ("good", "missing", "No such file or directory (os error 2)"),
        ("good", "nul", "file name contained an unexpected NUL byte"),
        ("good", "latin1", "stream did not contain valid UTF-8"),
        ("directory", "good", "Is a directory (os error 21)"),
        ("good", "directory", "Is a directory (os error 21)"),
        ("empty", "good", "EOF while parsing a value at line 1 column 0"),
        # The netlist is read and parsed before the cell order is opened.
        ("empty", "missing", "EOF while parsing a value at line 1 column 0"),
        ("empty", "latin1", "EOF while parsing a value at line 1 column 0"),
        ("missing", "latin1", "No such file or directory (os error 2)"),
    ],
)
def test_file_errors(files, tmp_path, netlist, torder, message):
    def path(kind, suffix):
        if kind == "good":
            return files.netlist({"modules": {"top": simple()}}) if suffix == ".json" else files.write("module top\n")
        return {
            "missing": lambda: str(tmp_path / "does-not-exist"),
            "nul": lambda: str(tmp_path / "a\0b"),
            "directory": lambda: str(tmp_path),
            "empty": lambda: files.write(b"", suffix),
            "latin1": lambda: files.write(b"module top\n  cell caf\xe9\n", suffix),
        }[kind]()

    with pytest.raises(RuntimeError) as raised:
        HardwareDesign(path(netlist, ".json"), path(torder, ".txt"), {})
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == message


def test_json_error_position(files):
    text = '{"modules": {"top": {"ports": {"a": {"direction": "input", "bits": [2]}}}}} x'
    #                                                                                   ^ column 77
    with pytest.raises(RuntimeError, match=r"^trailing characters at line 1 column 77$"):
        files.design(text)


def test_missing_top_module(files):
    m = simple()
    m["attributes"] = {}
    with pytest.raises(RuntimeError, match="^Missing top module$"):
        files.design(m)
    # The top module must have a list in the cell order.
    with pytest.raises(RuntimeError, match="^Missing top module$"):
        files.design(simple(), torder="module other\n")
    with pytest.raises(RuntimeError, match="^Missing top module$"):
        files.design(simple(), torder="")


def test_top_module_argument(files):
    m = simple()
    m["attributes"] = {}
    d = files.design({"modules": {"chosen": m}}, torder="module chosen\n", top_module="chosen")
    assert d.is_port_input("a")


def test_top_module_naming_no_module_is_an_internal_error(files):
    with pytest.raises(BaseException) as raised:
        files.design(simple(), top_module="nowhere")
    assert is_internal_error(raised.value)


def test_unsupported_cell(files):
    m = with_cells({"c": cell("$frobnicate", {"A": [10]})})
    with pytest.raises(RuntimeError, match=r"^Unsupported cell `\$frobnicate`$"):
        files.design(m)
    # cell_mapping renames the type before the look-up.
    with pytest.raises(RuntimeError, match=r"^Unsupported cell `\$other`$"):
        files.design(with_cells(nots("c")), cell_mapping={"$_NOT_": ("$other", None)})


# --- the cell order file ---


@pytest.mark.parametrize(
    "lines, order",
    [
        (["module top", "cell a", "cell b", "module top", "cell c"], ["c", "a", "b", "d"]),
        (["module top", "cell d", "cell c", "cell b", "cell a"], ["d", "c", "b", "a"]),
        (["module top", "cell b", "cell b", "cell a", "cell b"], ["b", "a", "c", "d"]),
        (["cell d", "module top", "cell c"], ["c", "a", "b", "d"]),
        (["module top", "Cell d", "cell", "cellx d", "modulex", "module", "cell c"], ["c", "a", "b", "d"]),
        (["module top", "\tcell d  ", "  cell c\r"], ["d", "c", "a", "b"]),
        (["module top", "cell  d"], ["a", "b", "c", "d"]),  # names the cell " d"
        (["module top", "cell nowhere", "cell b"], ["b", "a", "c", "d"]),
        (["module top", "cell d", "module other", "cell c"], ["d", "a", "b", "c"]),
        (["module top", "cell\u00a0d", "cell\u3000c"], ["a", "b", "c", "d"]),  # no blank after "cell"
        (["\u2003module top\u2003", "\u00a0cell d\u0085"], ["d", "a", "b", "c"]),
    ],
)
def test_cell_order_lines(files, lines, order):
    d = files.design(with_cells(nots("a", "b", "c", "d")), torder="\n".join(lines) + "\n")
    assert cell_order_of(d) == order


def test_cell_order_crlf_and_no_final_line_feed(files):
    d = files.design(with_cells(nots("a", "b", "c")), torder="module top\r\ncell c\r\ncell b")
    assert cell_order_of(d) == ["c", "b", "a"]


@pytest.mark.parametrize(
    "module_line, name",
    [
        ("module $paramod$x\\y", "paramod$x\\y"),
        ("module abc", "abc"),
        ("module $", ""),
        ("module  top", " top"),
        ("module top$", ""),
        ("module a$top", "top"),
    ],
)
def test_module_line_names(files, module_line, name):
    d = files.design({"modules": {name: simple()}}, torder=module_line + "\n")
    assert d.is_port_input("a")


def test_byte_order_mark_hides_the_first_module_line(files):
    with pytest.raises(RuntimeError, match="^Missing top module$"):
        files.design(simple(), torder="\ufeffmodule top\n")
    d = files.design(with_cells(nots("a", "b")), torder="\ufeffmodule top\ncell b\nmodule top\ncell b\n")
    assert cell_order_of(d) == ["b", "a"]


# --- the signal store ---


def test_store_sized_by_the_largest_named_net(files):
    m = module(ports={"a": ("input", [2])}, netnames={"far": {"bits": [9]}})
    d = files.design(m)
    d.stick_signal(9, 1)
    d.unstick_signal(9)
    with pytest.raises(RuntimeError, match="^Net `10` doesn't exist$"):
        d.stick_signal(10, 1)


def test_ports_and_cells_do_not_size_the_store(files):
    m = module(ports={"a": ("input", [2])}, netnames={"a": {"bits": [2]}})
    m["ports"]["wide"] = {"direction": "output", "bits": [50]}
    d = files.design(m)
    with pytest.raises(RuntimeError, match="^Net `3` doesn't exist$"):
        d.stick_signal(3, 0)


@pytest.mark.parametrize(
    "netnames",
    [
        {},
        {"zero": {"bits": ["0"]}},
        {"zero": {"bits": [0, "0"]}},
    ],
)
def test_store_of_one_net_is_an_index_failure(files, netnames):
    with pytest.raises(BaseException) as raised:
        files.design(module(netnames=netnames))
    assert is_internal_error(raised.value, "index out of bounds: the len is 1 but the index is 1")


def test_constant_nets_are_stuck(files):
    m = module(ports={"w": ("input", ["0", "1"]), "k": ("output", ["0", "1"])})
    d = files.design(m, config={"w": PortConfig(shape=(1, 2), dtype=bool), "k": PortConfig(shape=(1, 2), dtype=bool)})
    assert d.ports.k.tolist() == [False, True]
    d.ports.w = [True, False]
    assert d.ports.k.tolist() == [False, True]
    d.eval()
    assert d.toggle_count(by_net=False) == {"": 0}


def test_store_that_cannot_be_allocated(files):
    m = module(ports={"a": ("input", [2])}, netnames={"huge": {"bits": [2**60]}})
    with pytest.raises(MemoryError):
        files.design(m)


# --- the port table ---


def test_inout_port_is_refused(files):
    m = module(ports={"a": ("input", [2]), "io": ("inout", [3])})
    with pytest.raises(RuntimeError, match="^Direction `inout` not supported$"):
        files.design(m)


def test_port_bits_are_not_checked(files):
    m = module(ports={"a": ("input", [2]), "u": ("output", ["x", "z"])}, netnames={"u": {"bits": [3]}})
    d = files.design(m)
    assert d.is_port_input("a") and not d.is_port_input("u")


def test_port_arrays(files):
    m = module(ports={"a": ("input", list(range(2, 10))), "y": ("output", list(range(10, 74))), "s": ("input", [2])})
    d = files.design(m, config={"a": PortConfig(shape=(1, 4), dtype=np.uint8), "s": PortConfig(dtype="int16")})
    assert (d.ports.a.dtype, d.ports.a.shape) == (np.dtype(np.uint8), (4,))
    assert (d.ports.y.dtype, d.ports.y.shape) == (np.dtype(np.uint), (1,))
    assert (d.ports.s.dtype, d.ports.s.shape) == (np.dtype(np.int16), (1,))
    assert d.ports.a.tolist() == [0, 0, 0, 0]
    # The shape (4, 2): each element carries two bits.
    d.ports.a = np.array([1, 2, 3, 0], dtype=np.uint8)
    assert d.ports.a.tolist() == [1, 2, 3, 0]
    assert d.toggle_count()[""]["a"] == 4


def test_ports_object_is_stable(files):
    d = files.design(simple())
    assert d.ports is d.ports
    assert type(d.ports).__name__ == "Ports"
    assert sorted(vars(d.ports)) == ["a", "b", "y"]


def test_invalid_dtype_passes_numpys_error_through(files):
    with pytest.raises(TypeError) as raised:
        files.design(simple(), config={"a": PortConfig(dtype="not a dtype")})
    assert "argument" not in str(raised.value)
    with pytest.raises(TypeError):
        np.zeros(1, dtype="not a dtype")


def test_config_key_naming_no_port_is_ignored(files):
    with pytest.warns(RuntimeWarning) as caught:
        d = files.design(simple(), config={"typo": PortConfig(shape=(7, 7), clock=True)})
    assert [str(w.message) for w in caught] == [stray_keys_warning("typo")]
    with pytest.raises(RuntimeError, match="^No clock configured$"):
        d.eval_clocked()
    with pytest.raises(RuntimeError, match="^No reset configured$"):
        d.eval_reset_clocked()


def stray_keys_warning(*keys):
    """The construction warning's text for the `config` keys that name no top-level port."""
    named = ", ".join(f"`{k}`" for k in keys)
    if len(keys) == 1:
        return f"1 config key names no top-level port; its PortConfig is ignored: {named}"
    return f"{len(keys)} config keys name no top-level port; their PortConfigs are ignored: {named}"


class HashedApart(str):
    """A str whose hash differs from the plain str of the same text: both can be keys of one dict."""

    def __hash__(self):
        return hash(str(self)) + 1

    def __eq__(self, other):
        return type(other) is type(self) and str.__eq__(self, other)


@pytest.mark.parametrize(
    "keys, strays",
    [
        (["a", "y", "b"], []),
        (["typo"], ["typo"]),
        # Named in config order, each once; the real ports among them are not named.
        (["rts", "a", "clkk", "y", "b", "a2"], ["rts", "clkk", "a2"]),
        (["typo", HashedApart("typo"), "a"], ["typo"]),
        # A named net that is no port, a key in another case, a NUL and what follows it.
        (["n9", "A", "a\0b", "a\u00e9"], ["n9", "A", "a\0b", "a\u00e9"]),
    ],
)
def test_config_keys_that_name_no_port(files, keys, strays):
    m = module(ports={"a": ("input", [2]), "y": ("output", [3]), "b": ("input", [4, 5])},
               cells={"inv": cell("$_NOT_", {"A": [2], "Y": [3]})}, netnames={"n9": {"bits": [9]}})
    config = {k: PortConfig(dtype=np.uint8) for k in keys}
    d, messages = warnings_of(lambda: files.design(m, config=config))
    assert messages == ([stray_keys_warning(*strays)] if strays else [])
    # The design works, and the keys that name ports are applied.
    assert {name: d.ports.__dict__[name].dtype for name in "ayb"} == {
        name: np.dtype(np.uint8 if name in keys else np.uint) for name in "ayb"}
    d.eval()
    assert d.ports.y.tolist() == [1]


def test_config_key_warning_points_at_the_caller(files):
    netlist, torder = files.netlist({"modules": {"top": simple()}}), files.write("module top\n")
    with pytest.warns(RuntimeWarning) as caught:
        line = sys._getframe().f_lineno + 1
        HardwareDesign(netlist, torder, {"rst": PortConfig(reset=True, polarity=1)})
    assert [(w.category, str(w.message), w.filename, w.lineno) for w in caught] == [
        (RuntimeWarning, stray_keys_warning("rst"), __file__, line)]


def test_config_key_warning_as_error_ends_the_construction(files):
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning) as raised:
            files.design(simple(), config={"rts": PortConfig(reset=True, polarity=1)})
    assert str(raised.value) == stray_keys_warning("rts")


# --- port configuration checks, in their order ---


def clock_module(clk_bits=(2,), name_net=True):
    m = module(ports={"clk": ("input", list(clk_bits)), "d": ("input", list(range(20, 28)))})
    if not name_net:
        del m["netnames"]["clk"]
    return m


@pytest.mark.parametrize(
    "config, error, message",
    [
        (PortConfig(clock=True), ValueError, "No polarity given"),
        (PortConfig(reset=True), ValueError, "No polarity given"),
        (PortConfig(clock=True, shape=(2, 2)), ValueError, "No polarity given"),
        (PortConfig(clock=True, polarity=2), RuntimeError, "Couldn't convert `2` to a Bit, must be 0 or 1"),
        (PortConfig(reset=True, polarity=255), RuntimeError, "Couldn't convert `255` to a Bit, must be 0 or 1"),
        (PortConfig(clock=True, reset=True, polarity=1), RuntimeError, "Signal cannot be configured as both a reset and clock"),
        (PortConfig(clock=True, polarity=1, shape=(2, 4)), ValueError, "Only 1D shapes supported: [2, 4]"),
        (PortConfig(polarity=1, shape=(0, 1)), ValueError, "Only 1D shapes supported: [0, 1]"),
        (PortConfig(clock=True, polarity=0, shape=(1, 2)), RuntimeError, "incompatible shapes: requested=[2, 0], actual=[1, 1]"),
    ],
)
def test_clock_port_config_errors(files, config, error, message):
    with pytest.raises(error) as raised:
        files.design(clock_module(), config={"clk": config})
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "clk_bits, name_net, message",
    [
        ((2, 3), True, ">1 clock or reset bits"),
        ((), True, ">1 clock or reset bits"),
        ((2,), False, "No net `clk`"),
    ],
)
def test_clock_net_errors(files, clk_bits, name_net, message):
    for flags in ({"clock": True}, {"reset": True}):
        with pytest.raises(AttributeError) as raised:
            files.design(clock_module(clk_bits, name_net), config={"clk": PortConfig(polarity=1, **flags)})
        assert str(raised.value) == message
    # Without a flag the net is not looked at.
    d = files.design(clock_module(clk_bits, name_net), config={"clk": PortConfig(polarity=1)})
    assert d.is_port_input("clk")


@pytest.mark.parametrize(
    "shape, error, message",
    [
        ((1, 3), RuntimeError, "incompatible shapes: requested=[3, 2], actual=[1, 8]"),
        ((1, 16), RuntimeError, "incompatible shapes: requested=[16, 0], actual=[1, 8]"),
        ((2, 4), ValueError, "Only 1D shapes supported: [2, 4]"),
        ((3, 0), ValueError, "Only 1D shapes supported: [3, 0]"),
    ],
)
def test_shape_errors(files, shape, error, message):
    with pytest.raises(error) as raised:
        files.design(clock_module(), config={"d": PortConfig(shape=shape)})
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_shape_with_zero_elements_divides_by_zero(files):
    with pytest.raises(BaseException) as raised:
        files.design(clock_module(), config={"d": PortConfig(shape=(1, 0))})
    assert is_internal_error(raised.value, "attempt to divide by zero")


@pytest.mark.parametrize("shape, count", [((1, 1), 1), ((1, 2), 2), ((1, 4), 4), ((1, 8), 8)])
def test_shapes_accepted(files, shape, count):
    d = files.design(clock_module(), config={"d": PortConfig(shape=shape, dtype=np.uint8)})
    assert d.ports.d.shape == (count,)
    d.ports.d = 1
    assert d.toggle_count()[""]["d"] == count


def test_polarity_unchecked_without_flags(files):
    d = files.design(clock_module(), config={"clk": PortConfig(polarity=7), "d": PortConfig(polarity=200)})
    with pytest.raises(RuntimeError, match="^No clock configured$"):
        d.eval_clocked()


@pytest.mark.parametrize("polarity", [0, 1])
def test_clock_and_reset_configured(files, polarity):
    m = module(ports={"clk": ("input", [2]), "rst": ("input", [3])})
    d = files.design(
        m,
        config={"clk": PortConfig(clock=True, polarity=polarity), "rst": PortConfig(reset=True, polarity=polarity)},
    )
    d.eval_reset_clocked(2)
    counts = d.toggle_count("rising")[""]
    # Active level 1: the clock rises twice and the reset once; active level 0: the clock starts
    # at 0 (no change), then rises at the end of each cycle, and the reset rises when released.
    assert counts == {"clk": 2, "rst": 1}
    assert d.toggle_count("falling")[""] == ({"clk": 2, "rst": 1} if polarity else {"clk": 1, "rst": 0})


def test_output_port_may_be_the_clock(files):
    m = module(ports={"clk": ("output", [2])})
    d = files.design(m, config={"clk": PortConfig(clock=True, polarity=1)})
    d.eval_clocked(3)
    assert d.toggle_count()[""]["clk"] == 6


def several_warning(role, driven, others):
    """The construction warning's text for several ports configured as clock or as reset."""
    named = ", ".join(f"`{p}`" for p in sorted(others))
    one = len(others) == 1
    return (f"{len(others) + 1} ports are configured as {role}, and a design drives one {role}: `{driven}` is "
            f"driven; {named} {'is an ordinary input port' if one else 'are ordinary input ports'}; see the "
            f"README section \"Designs with several clocks\" to drive {'it' if one else 'them'}")


@pytest.mark.parametrize("clocks, resets", [(["c1", "c2"], []), (["c3", "c1", "c2"], ["r1"]), ([], ["r2", "r1"]),
                                            (["c2", "c1"], ["r1", "r2"])])
def test_several_clock_or_reset_ports_one_wins_with_a_warning(files, clocks, resets):
    m = module(ports={name: ("input", [2 + i]) for i, name in enumerate(["c1", "c2", "c3", "r1", "r2"])})
    config = {**{c: PortConfig(clock=True, polarity=1) for c in clocks},
              **{r: PortConfig(reset=True, polarity=1) for r in resets}}
    d, messages = warnings_of(lambda: files.design(m, config=config))
    if resets:
        # Without a clock the reset is driven and stays on: "No clock configured".
        with contextlib.suppress(RuntimeError):
            d.eval_reset_clocked()
    else:
        d.eval_clocked()
    counts = d.toggle_count()[""]
    # The clock that ticked and the reset that was driven are the ones the warning says.
    expected = []
    for role, ports, toggles in (("clock", clocks, 2), ("reset", resets, 2 if clocks else 1)):
        driven = [p for p in ports if counts[p] == toggles]
        assert len(driven) == (1 if ports else 0)
        assert all(counts[p] == 0 for p in ports if p not in driven)
        if len(ports) > 1:
            expected.append(several_warning(role, driven[0], [p for p in ports if p not in driven]))
    assert messages == expected


def test_clock_and_reset_on_one_net_through_two_ports(files):
    """Two ports whose named nets share the bit: whichever comes second reports the conflict."""
    m = module(ports={"clk": ("input", [2]), "rst": ("input", [2])})
    with pytest.raises(RuntimeError, match="^Signal cannot be configured as both a reset and clock$"):
        files.design(m, config={"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)})


def test_config_objects_are_borrowed_during_construction(files):
    """While the arrays are created, every PortConfig of `config` is borrowed shared: getters work,
    setters fail. NumPy reads a dtype-like object's `dtype` attribute, which runs our code."""
    other = PortConfig()
    target = PortConfig()
    seen = []

    class Probe:
        @property
        def dtype(self):
            for c in (other, target):
                seen.append(c.shape)
                try:
                    c.clock = True
                except RuntimeError as e:
                    seen.append(str(e))
            return np.dtype(np.uint8)

    target.dtype = Probe()
    with pytest.warns(RuntimeWarning) as caught:
        d = files.design(simple(), config={"a": target, "unused": other})
    assert [str(w.message) for w in caught] == [stray_keys_warning("unused")]
    assert d.ports.a.dtype == np.uint8
    assert seen[:4] == [(1, 1), "Already borrowed", (1, 1), "Already borrowed"]
    # The borrows end with the construction; later changes do not reach the design.
    target.clock = True
    target.shape = (1, 5)
    assert target.clock and not other.clock
    with pytest.raises(RuntimeError, match="^No clock configured$"):
        d.eval_clocked()


def test_config_objects_are_released_after_a_failure(files):
    c = PortConfig(clock=True)
    with pytest.raises(ValueError):
        files.design(simple(), config={"a": c})
    c.polarity = 1
    assert c.polarity == 1


FAILED = "HardwareDesign construction failed; this object cannot be used"

# Every method of a design, with arguments it accepts.
METHOD_CALLS = [
    ("reset", ()), ("eval", ()), ("eval_clocked", (1,)), ("eval_reset_clocked", (1,)), ("stick_signal", (2, 1)),
    ("unstick_signal", (2,)), ("is_port_input", ("a",)), ("toggle_count", ()), ("netlist", ()),
    ("netlist_graph", ()),
]

# Every kind of access to a Ports object: input and output ports, names that are no attribute,
# the instance dictionary, writes and deletions of any name.
PORT_ACCESSES = [
    ("read a", lambda p: p.a), ("read y", lambda p: p.y), ("read nothing", lambda p: p.nothing),
    ("read __dict__", lambda p: p.__dict__), ("vars", vars), ("write a", lambda p: setattr(p, "a", 1)),
    ("write y", lambda p: setattr(p, "y", 1)), ("write nothing", lambda p: setattr(p, "nothing", 1)),
    ("write __class__", lambda p: setattr(p, "__class__", object)), ("delete a", lambda p: delattr(p, "a")),
    ("delete nothing", lambda p: delattr(p, "nothing")),
]


def outcome(call):
    try:
        call()
    except BaseException as e:
        return f"{type(e).__name__}: {e}"
    return "ok"


class CollectingDtype:
    """A dtype-like object that NumPy refuses; reading its dtype runs a collection first, as any
    allocation of a Python object can."""

    @property
    def dtype(self):
        gc.collect()
        return "not a dtype"


def test_design_whose_construction_failed_refuses_every_use(files):
    """A gc.callbacks hook finds the design and its Ports through gc.get_objects() while they are
    built; the construction then fails on a bad dtype in a PortConfig that comes after others.
    The objects that the hook kept refuse every use, never showing a half-configured design."""
    m = module(ports={"a": ("input", [2]), "y": ("output", [3]), "clk": ("input", [4]), "rst": ("input", [5])},
               cells={"inv": cell("$_NOT_", {"A": [2], "Y": [3]})})
    config = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1),
              "a": PortConfig(dtype=np.uint8), "y": PortConfig(dtype=CollectingDtype())}
    earlier = [o for o in gc.get_objects() if isinstance(o, (HardwareDesign, kestrin.Ports))]
    found = []
    seen = []

    def hook(phase, info):
        # type(), not isinstance(): reading an attribute of Ports is refused while it is built.
        for o in gc.get_objects():
            if type(o) in (HardwareDesign, kestrin.Ports) and all(o is not e for e in earlier + found):
                found.append(o)
        seen.extend(outcome(o.eval) for o in found if type(o) is HardwareDesign)

    gc.callbacks.append(hook)
    try:
        with pytest.raises(ValueError, match="^Could not convert"):
            files.design(m, config=config)
    finally:
        gc.callbacks.remove(hook)
    designs = [o for o in found if type(o) is HardwareDesign]
    ports = [o for o in found if type(o) is kestrin.Ports]
    assert (len(designs), len(ports)) == (1, 1)
    # While it is being built the design is borrowed; once the construction has failed (the
    # collections that follow it call the hook too) it is refused.
    borrowed, failed = "RuntimeError: Already borrowed", f"RuntimeError: {FAILED}"
    assert seen[0] == borrowed
    assert seen == [borrowed] * seen.count(borrowed) + [failed] * seen.count(failed)
    d = designs[0]
    assert {name: outcome(lambda: getattr(d, name)(*args)) for name, args in METHOD_CALLS} == {
        name: f"RuntimeError: {FAILED}" for name, _ in METHOD_CALLS}
    p = ports[0]
    assert {name: outcome(lambda: access(p)) for name, access in PORT_ACCESSES} == {
        name: f"RuntimeError: {FAILED}" for name, _ in PORT_ACCESSES}
    # What the class gives stays readable: the objects can be told apart like any other.
    assert isinstance(p, kestrin.Ports) and not isinstance(p, HardwareDesign)
    assert p.__class__ is kestrin.Ports and repr(p).startswith("<builtins.Ports object")
    # The design's own instance dictionary is an ordinary one.
    d.note = 1
    assert d.note == 1


# --- Python state ---


def test_modules_of_a_flat_design(files):
    d = files.design(simple())
    assert d.modules == [""]


def test_modules_from_net_scopes(files):
    m = module(
        ports={"a": ("input", [2])},
        netnames={
            "u1.q": {"bits": [3], "attributes": {"hdlname": "u1 q"}},
            "x": {"bits": [4], "attributes": {"scopename": "cpu.alu"}},
            "deep": {"bits": [5], "attributes": {"hdlname": "top u2 inner r"}},
        },
    )
    d = files.design(m)
    assert sorted(d.modules) == ["", "cpu.alu", "top.u2.inner", "u1"]
    assert all(type(s) is str for s in d.modules)


def test_modules_from_separator_and_scopeinfo(files):
    cells = {
        "a/b/c": cell("$_NOT_", {"A": [10], "Y": [11]}),
        "si": cell("$scopeinfo", {}, attributes={"hdlname": "p q"}),
    }
    m = module(cells=cells, netnames={"n10": {"bits": [10]}, "n11": {"bits": [11]}})
    d = files.design(m, hierarchy_separator="/")
    assert sorted(d.modules) == ["", "a.b", "p.q"]


def test_instance_attributes_are_ordinary(files):
    d = files.design(simple())
    assert list(d.__dict__) == ["ports", "modules"]
    d.modules = "replaced"
    assert d.modules == "replaced"
    del d.modules
    assert not hasattr(d, "modules")
    ports = d.ports
    del d.ports
    ports.a = 1  # the Ports object keeps its design
    assert not hasattr(d, "ports")


def test_designs_are_independent(files):
    m = simple()
    d1 = files.design(m)
    d2 = files.design(m)
    d1.ports.a = 1
    assert d1.toggle_count()[""]["a"] == 1
    assert d2.toggle_count()[""]["a"] == 0


def test_netlist_file_is_read_once(files, tmp_path):
    n = files.netlist({"modules": {"top": simple()}})
    t = files.write("module top\n")
    d = HardwareDesign(n, t, {})
    os.remove(n)
    os.remove(t)
    assert d.netlist()["modules"]["top"]["ports"]["a"]["bits"] == [2]


def test_torder_helper_matches_format():
    assert torder_text({"top": ["a", "b"]}) == "module top\n  cell a\n  cell b\n"
    assert json.loads(json.dumps(module()))["attributes"] == {"top": 1}
