"""Hierarchical names and the top-module view: how cells and named nets of the top module are
named (scope path plus leaf), the sorted cell order, the "$scopeinfo" cells, the scope set that
`modules` shows, the choice of the top module and the failures of the view.

Observables: `netlist()` holds the rewritten top module (cells keyed by their name's text form in
the sorted order, netnames keyed by text form in file order); `toggle_count()` groups the named
nets by scope, {scope parts joined by ".": {leaf name: count}}, which shows how a name was split;
`modules` lists the scope paths joined by "."."""

import pytest

from conftest import cell, module, torder_text


def top(design, name="top"):
    return design.netlist()["modules"][name]


def cell_keys(design):
    return list(top(design)["cells"])


def net_keys(design):
    return list(top(design)["netnames"])


def is_internal_error(error, message):
    return type(error).__name__ == "InternalError" and not isinstance(error, Exception) and str(error) == message


def not_gate(a=2, y=3, attributes=None):
    return cell("$_NOT_", {"A": [a], "Y": [y]}, attributes=attributes)


def nets_only(netnames):
    """A top module with only named nets, each {name: (bits, attributes)}."""
    return module(netnames={name: {"bits": bits, "attributes": attrs} for name, (bits, attrs) in netnames.items()})


# --- the name of one net: (net name, attributes, separator) -> (text form, scope text, leaf) ---

NET_NAMES = [
    # White space of every kind goes, wherever it stands.
    (" a b\t", {}, None, "ab", "", "ab"),
    ("a\u00a0b\u3000c\u2028d\u0085e", {}, None, "abcde", "", "abcde"),
    ("a\u200bb", {}, None, "a\u200bb", "", "a\u200bb"),  # ZERO WIDTH SPACE is not white space
    # Without a scope nothing is removed from the leaf.
    ("$flatten\\x", {}, None, "$flatten\\x", "", "$flatten\\x"),
    ("top.u1.q", {}, None, "top.u1.q", "", "top.u1.q"),
    # "scopename": one scope part, then "$flatten\" and the scope prefix come off the leaf.
    ("$flatten\\top.u1.q", {"scopename": "top"}, None, "top.u1.q", "top", "u1.q"),
    ("top.top.x", {"scopename": "top"}, None, "top.top.x", "top", "top.x"),
    ("u1.", {"scopename": "u1"}, None, "u1.", "u1", ""),
    ("$flatten\\", {"scopename": "a"}, None, "a.", "a", ""),
    ("$flatten\\$flatten\\a.x", {"scopename": "a"}, None, "a.$flatten\\a.x", "a", "$flatten\\a.x"),
    ("a.$flatten\\x", {"scopename": "a"}, None, "a.$flatten\\x", "a", "$flatten\\x"),
    ("$flatten\\b.x", {"scopename": "a"}, None, "a.b.x", "a", "b.x"),
    ("ab.x", {"scopename": "a"}, None, "a.ab.x", "a", "ab.x"),
    ("x.y.z", {"scopename": "x.y"}, None, "x.y.z", "x.y", "z"),
    ("q", {"scopename": "u1"}, None, "u1.q", "u1", "q"),
    # The prefix is built and compared after white space is removed from both sides.
    ("u1.x", {"scopename": " u 1  "}, None, "u1.x", "u1", "x"),
    ("u 1 . x", {"scopename": "u1"}, None, "u1.x", "u1", "x"),
    # A "scopename" that is not a name: a number, an empty text, only 0, 1, x and z.
    ("a/q", {"scopename": 5}, "/", "a.q", "a", "q"),
    ("a/q", {"scopename": ""}, "/", "a.q", "a", "q"),
    ("a/q", {"scopename": "01xz"}, "/", "a.q", "a", "q"),
    # "hdlname": cut at every single blank, the last piece is the leaf, the net's name unused.
    ("whatever", {"hdlname": "u1 q"}, None, "u1.q", "u1", "q"),
    ("whatever", {"hdlname": "u1 q "}, None, "u1.q", "u1", "q"),
    ("whatever", {"hdlname": "u1 q  "}, None, "u1.q.", "u1.q", ""),
    ("whatever", {"hdlname": "p  q r"}, None, "p..q.r", "p..q", "r"),
    ("whatever", {"hdlname": " x"}, None, ".x", "", "x"),
    ("whatever", {"hdlname": "a b a.b.c"}, None, "a.b.c", "a.b", "c"),
    ("whatever", {"hdlname": "r"}, None, "r", "", "r"),
    ("whatever", {"hdlname": "$flatten\\x"}, None, "$flatten\\x", "", "$flatten\\x"),  # no scope
    ("whatever", {"hdlname": "u1 $flatten\\u1.q"}, None, "u1.q", "u1", "q"),
    # "scopename" comes before "hdlname"; a "hdlname" that is not a name is passed over.
    ("u2.r", {"scopename": "u2", "hdlname": "zz q"}, None, "u2.r", "u2", "r"),
    ("c/d", {"hdlname": 7}, "/", "c.d", "c", "d"),
    ("c/d", {"hdlname": "10x"}, "/", "c.d", "c", "d"),
    ("c/d", {"hdlname": "1 0"}, "/", "1.0", "1", "0"),  # a blank is a character other than 0, 1, x, z
    # "hdlname" comes before the separator.
    ("c/d", {"hdlname": "e f"}, "/", "e.f", "e", "f"),
    # The separator: a plain cut of the whole separator text, left to right.
    ("a/b/a.b.c", {}, "/", "a.b.c", "a.b", "c"),
    ("a/b/a.c", {}, "/", "a.b.a.c", "a.b", "a.c"),
    ("a::b::c", {}, "::", "a.b.c", "a.b", "c"),
    ("a:b", {}, "::", "a:b", "", "a:b"),
    ("$flatten\\x", {}, "/", "$flatten\\x", "", "$flatten\\x"),
    (" $flatten\\x", {}, "/", "$flatten\\x", "", "$flatten\\x"),
    ("aaa", {}, "aa", ".a", "", "a"),
    ("/x", {}, "/", ".x", "", "x"),
    ("x/", {}, "/", "x.", "x", ""),
    (" a /b", {}, "/", "a.b", "a", "b"),
    # The empty separator cuts before and after every character.
    ("abc", {}, "", ".a.b.c.", ".a.b.c", ""),
    ("\u00e9\u4e2d", {}, "", ".\u00e9.\u4e2d.", ".\u00e9.\u4e2d", ""),
]


@pytest.mark.parametrize("name, attributes, separator, text, scope, leaf", NET_NAMES)
def test_net_name(files, name, attributes, separator, text, scope, leaf):
    d = files.design(nets_only({name: ([2], attributes)}), hierarchy_separator=separator)
    assert net_keys(d) == [text]
    assert d.toggle_count() == {scope: {leaf: 0}}
    assert d.modules == [scope]
    # The record itself is kept whole under its new key.
    assert top(d)["netnames"][text] == {"hide_name": 0, "bits": [2], "offset": 0, "upto": 0, "signed": 0,
                                        "attributes": attributes}


def test_nets_keep_file_order(files):
    netnames = {"z": ([2], {}), "u1.q": ([3], {"hdlname": "u1 q"}), "a": ([4], {}), " m ": ([5], {})}
    d = files.design(nets_only(netnames))
    assert net_keys(d) == ["z", "u1.q", "a", "m"]


def test_nets_with_one_text_form(files):
    # " a" and "a" are one name: the later record at the earlier position, one entry per scope.
    d = files.design(nets_only({" a": ([2], {}), "b": ([3], {}), "a": ([4], {})}))
    assert net_keys(d) == ["a", "b"]
    assert top(d)["netnames"]["a"]["bits"] == [4]
    assert d.toggle_count() == {"": {"a": 0, "b": 0}}


def test_port_nets_come_from_the_later_of_two_equal_names(files):
    # " a" and "a" are one name, so the port a takes the later net list, [3], not [2].
    m = {"attributes": {"top": 1},
         "ports": {"a": {"direction": "input", "bits": [5]}, "y": {"direction": "output", "bits": [4]}},
         "cells": {"c": not_gate(3, 4)},
         "netnames": {" a": {"bits": [2]}, "a": {"bits": [3]}, "y": {"bits": [4]}}}
    d = files.design(m)
    d.ports.a = 1
    d.eval()
    assert list(d.ports.y) == [0]
    assert d.toggle_count() == {"": {"a": 1, "y": 0}}


def test_distinct_names_with_one_text_form(files):
    # {[], u1.q} and {[u1], q} read alike: the netnames map holds one entry (the later record),
    # while the toggle counts keep both names, each in its own scope.
    d = files.design(nets_only({"u1.q": ([2], {}), "q": ([3], {"scopename": "u1"})}))
    assert net_keys(d) == ["u1.q"]
    assert top(d)["netnames"]["u1.q"]["bits"] == [3]
    assert d.toggle_count() == {"": {"u1.q": 0}, "u1": {"q": 0}}
    assert sorted(d.modules) == ["", "u1"]


def test_scopes_of_one_text_are_listed_twice(files):
    # The path [a.b] (one part) and the path [a, b] both join to "a.b".
    d = files.design(nets_only({"x": ([2], {"scopename": "a.b"}), "y": ([3], {"hdlname": "a b y"})}))
    assert sorted(d.modules) == ["a.b", "a.b"]


@pytest.mark.parametrize(
    "bits, message",
    [
        (["z"], "Direction `Z` not supported"),
        (["x"], "Direction `X` not supported"),
        ([2, "x", "z"], "Direction `X` not supported"),
        ([2, {"z": None}], "Direction `Z` not supported"),
    ],
)
def test_undriven_bit_in_a_named_net(files, bits, message):
    with pytest.raises(RuntimeError) as raised:
        files.design(nets_only({"ok": ([2, "0", "1"], {}), "bad": (bits, {})}))
    assert str(raised.value) == message


def test_first_undriven_bit_in_file_order_is_reported(files):
    with pytest.raises(RuntimeError) as raised:
        files.design(nets_only({"n1": ([2], {}), "n2": ([3, "z"], {}), "n3": (["x"], {})}))
    assert str(raised.value) == "Direction `Z` not supported"


def test_constant_bits_are_nets_0_and_1(files):
    d = files.design(nets_only({"n": ([2, "0", "1"], {}), "one": (["1"], {})}))
    assert d.toggle_count() == {"": {"n": 0, "one": 0}}
    assert top(d)["netnames"]["n"]["bits"] == [2, "0", "1"]


# --- the name of one cell: (cell name, attributes, separator) -> (text form, scope set) ---

CELL_NAMES = [
    (" a b\t", {}, None, "ab", []),
    ("$flatten\\x", {}, None, "$flatten\\x", []),
    ("a/b", {}, None, "a/b", []),
    # "scopename" names the cell's scope but adds nothing to the scope set.
    ("u1.q", {"scopename": "u1"}, None, "u1.q", []),
    ("$flatten\\u1.q", {"scopename": "u1"}, None, "u1.q", []),
    ("u1/q", {"scopename": "u1"}, "/", "u1.u1/q", []),
    ("q", {"scopename": "01"}, "/", "q", [""]),
    # The separator adds the scope as cut, white space and all, the empty path for no cut.
    ("a/b/c", {}, "/", "a.b.c", ["a.b"]),
    ("x", {}, "/", "x", [""]),
    (" s p /q", {}, "/", "sp.q", [" s p "]),
    ("a//b", {}, "/", "a..b", ["a."]),
    ("top/$flatten\\top.q", {}, "/", "top.q", ["top"]),
    ("abc", {}, "", ".a.b.c.", [".a.b.c"]),
    ("\u00e9", {}, "", ".\u00e9.", [".\u00e9"]),
    # "hdlname" plays no part in a cell's name.
    ("c", {"hdlname": "u1 c"}, None, "c", []),
]


@pytest.mark.parametrize("name, attributes, separator, text, scopes", CELL_NAMES)
def test_cell_name(files, name, attributes, separator, text, scopes):
    m = module(cells={name: not_gate(attributes=attributes)}, netnames={"n": {"bits": [2], "attributes": {"hdlname": "k n"}}})
    d = files.design(m, hierarchy_separator=separator)
    assert cell_keys(d) == [text]
    assert sorted(d.modules) == sorted(scopes + ["k"])  # "k" from the net n
    # The record is kept whole under its new key.
    expected = {"hide_name": 0, "type": "$_NOT_", "parameters": {}, "attributes": attributes,
                "port_directions": {}, "connections": {"A": [2], "Y": [3]}}
    assert top(d)["cells"][text] == expected


def test_cells_with_one_text_form(files):
    # "a b" and "ab" read alike: the later record at the earlier position.
    cells = {"a b": not_gate(), "m": not_gate(4, 5), "ab": cell("$_BUF_", {"A": [6], "Y": [7]})}
    d = files.design(module(cells=cells, netnames={"n": {"bits": [2]}}))
    assert cell_keys(d) == ["ab", "m"]
    assert top(d)["cells"]["ab"]["type"] == "$_BUF_"


def test_separator_scopes_of_many_cells(files):
    cells = {f"u{i % 3}/sub{i % 2}/c{i}": not_gate(2, 10 + i) for i in range(12)}
    cells["lone"] = not_gate(2, 30)
    d = files.design(module(cells=cells, netnames={"n": {"bits": [2]}}), hierarchy_separator="/")
    assert sorted(d.modules) == ["", "u0.sub0", "u0.sub1", "u1.sub0", "u1.sub1", "u2.sub0", "u2.sub1"]
    assert cell_keys(d) == [f"u{i % 3}.sub{i % 2}.c{i}" for i in range(12)] + ["lone"]


# --- "$scopeinfo" cells ---

SCOPEINFO = [
    (None, "si"),
    ({"hdlname": 5}, "si"),
    ({"hdlname": "0101"}, "si"),
    ({"hdlname": ""}, "si"),
    ({"hdlname": "u1"}, "u1"),
    ({"hdlname": "u1 u2 "}, "u1.u2"),
    ({"hdlname": "u1  u2"}, "u1..u2"),
    ({"hdlname": " w"}, ".w"),
    ({"hdlname": "a\u00a0b c"}, "a\u00a0b.c"),  # parts as they stand
    ({"scopename": "p"}, "si"),
]


@pytest.mark.parametrize("attributes, scope", SCOPEINFO)
def test_scopeinfo_cell(files, attributes, scope):
    cells = {"c1": not_gate(), "si": cell("$scopeinfo", {}, attributes=attributes), "c2": not_gate(4, 5)}
    m = module(cells=cells, netnames={"n": {"bits": [2], "attributes": {"hdlname": "q n"}}})
    d = files.design(m, torder=torder_text({"top": ["si", "c2"]}))
    assert sorted(d.modules) == sorted([scope, "q"])
    assert cell_keys(d) == ["c2", "c1"]


def test_scopeinfo_type_must_match_exactly(files):
    cells = {"s1": cell("$scopeinfo", {}), "s2": cell("$scopeInfo", {}), "s3": cell("$scopeinfo ", {})}
    m = {"creator": "t", "modules": {
        "top": module(cells={"s1": cells["s1"], "c": not_gate()}, netnames={"n": {"bits": [2]}}),
        "other": module(cells=cells, attributes={}),
    }}
    d = files.design(m)
    assert cell_keys(d) == ["c"]
    # Only the top module is rewritten: other modules keep their "$scopeinfo" cells.
    assert list(top(d, "other")["cells"]) == ["s1", "s2", "s3"]


# --- the sorted cell order ---

ORDERS = [
    ([], ["c1", "c2", "c3", "c4"]),
    (["c4", "c3", "c2", "c1"], ["c4", "c3", "c2", "c1"]),
    (["c3"], ["c3", "c1", "c2", "c4"]),
    (["c3", "nowhere", "c1", "c3", "c1"], ["c3", "c1", "c2", "c4"]),
    (["c2", "c4", "c2"], ["c2", "c4", "c1", "c3"]),
    (["x", "y"], ["c1", "c2", "c3", "c4"]),
]


@pytest.mark.parametrize("listed, order", ORDERS)
def test_cell_order(files, listed, order):
    cells = {f"c{i}": not_gate(2, 10 + i) for i in (1, 2, 3, 4)}
    d = files.design(module(cells=cells, netnames={"n": {"bits": [2]}}), torder=torder_text({"top": listed}))
    assert cell_keys(d) == order


def test_cell_order_matches_names_as_in_the_file(files):
    # The order compares the cell's own name, white space and all, before any rewriting.
    cells = {"b": not_gate(), " x": not_gate(4, 5), "y": not_gate(6, 7)}
    m = module(cells=cells, netnames={"n": {"bits": [2]}})
    assert cell_keys(files.design(m, torder="module top\n  cell  x\n")) == ["x", "b", "y"]
    assert cell_keys(files.design(m, torder="module top\n  cell x\n")) == ["b", "x", "y"]
    # Listed under its rewritten name, a cell is not found.
    m = module(cells={"c": not_gate(), "a/b": not_gate(4, 5)}, netnames={"n": {"bits": [2]}})
    d = files.design(m, torder="module top\ncell a.b\n", hierarchy_separator="/")
    assert cell_keys(d) == ["c", "a.b"]
    d = files.design(m, torder="module top\ncell a/b\n", hierarchy_separator="/")
    assert cell_keys(d) == ["a.b", "c"]


def test_cell_order_of_the_top_module_only(files):
    m = {"creator": "t", "modules": {
        "other": module(cells={"o1": not_gate(), "o2": not_gate()}, attributes={}),
        "top": module(cells={"t1": not_gate(), "t2": not_gate(4, 5)}, netnames={"n": {"bits": [2]}}),
    }}
    d = files.design(m, torder=torder_text({"other": ["o2"], "top": ["t2"]}))
    assert cell_keys(d) == ["t2", "t1"]
    assert list(top(d, "other")["cells"]) == ["o1", "o2"]


# --- the top module ---

def two_modules(first_top, second_top):
    """Modules m1 and m2, told apart by their one named net."""
    def one(net, marker):
        return module(netnames={net: {"bits": [2]}}, attributes={} if marker is None else {"top": marker})
    return {"creator": "t", "modules": {"m1": one("in_m1", first_top), "m2": one("in_m2", second_top)}}


TOP_MARKERS = [
    (1, "m1"),
    ("1", "m1"),
    ("+1", "m1"),
    ("0" * 31 + "1", "m1"),
    ("+0001", "m1"),
    ("0" * 100 + "1", "m1"),
    (0, "m2"),
    (2, "m2"),
    ("", "m2"),
    ("+", "m2"),
    ("0", "m2"),
    ("10", "m2"),
    ("11", "m2"),
    ("-1", "m2"),
    ("++1", "m2"),
    ("1 ", "m2"),
    (" 1", "m2"),
    ("2", "m2"),
    ("x1", "m2"),
    ("true", "m2"),
    (None, "m2"),
]


@pytest.mark.parametrize("marker, chosen", TOP_MARKERS)
def test_top_marker(files, marker, chosen):
    d = files.design(two_modules(marker, 1), torder=torder_text({"m1": [], "m2": []}))
    assert d.toggle_count() == {"": {f"in_{chosen}": 0}}


def test_first_of_two_top_modules(files):
    d = files.design(two_modules(1, 1), torder=torder_text({"m1": [], "m2": []}))
    assert d.toggle_count() == {"": {"in_m1": 0}}
    d = files.design(two_modules("1", "01"), torder=torder_text({"m1": [], "m2": []}))
    assert d.toggle_count() == {"": {"in_m1": 0}}


@pytest.mark.parametrize("markers", [(None, None), (0, "1 "), ("", 2)])
def test_no_top_module(files, markers):
    with pytest.raises(RuntimeError) as raised:
        files.design(two_modules(*markers), torder=torder_text({"m1": [], "m2": []}))
    assert str(raised.value) == "Missing top module"


def test_top_module_argument_replaces_the_marker(files):
    torder = torder_text({"m1": [], "m2": []})
    d = files.design(two_modules(None, None), torder=torder, top_module="m2")
    assert d.toggle_count() == {"": {"in_m2": 0}}
    d = files.design(two_modules(1, None), torder=torder, top_module="m2")
    assert d.toggle_count() == {"": {"in_m2": 0}}


def test_top_module_argument_naming_no_module(files):
    with pytest.raises(BaseException) as raised:
        files.design(two_modules(1, None), torder=torder_text({"m1": [], "m2": []}), top_module="m3")
    assert is_internal_error(raised.value, "top module `m3` is not in the netlist")


@pytest.mark.parametrize("torder", ["", "module m2\n", "module M1\n", "module m10\n"])
def test_top_module_without_cell_order(files, torder):
    with pytest.raises(RuntimeError) as raised:
        files.design(two_modules(1, None), torder=torder)
    assert str(raised.value) == "Missing top module"


def test_empty_netlist(files):
    with pytest.raises(RuntimeError) as raised:
        files.design({"creator": "t", "modules": {}}, torder="")
    assert str(raised.value) == "Missing top module"


# --- the scope set ---

def test_scope_set_gathers_every_source(files):
    cells = {
        "si": cell("$scopeinfo", {}, attributes={"hdlname": "p q"}),
        "si2": cell("$scopeinfo", {}),
        "a/b/c": not_gate(),
        " s /d": not_gate(4, 5),
        "e": not_gate(6, 7, attributes={"scopename": "not_a_scope"}),
    }
    netnames = {
        "n": {"bits": [2], "attributes": {"hdlname": "u  1 v"}},
        "m": {"bits": [3], "attributes": {"scopename": " w "}},
    }
    d = files.design(module(cells=cells, netnames=netnames), hierarchy_separator="/")
    # Separator scopes keep their white space, net scopes lose it, and a cell's "scopename" adds
    # nothing (so no cell or net here gives the empty path).
    assert sorted(d.modules) == sorted(["p.q", "si2", "a.b", " s ", "u..1", "w"])
    assert d.toggle_count() == {"u..1": {"v": 0}, "w": {"m": 0}}
    assert cell_keys(d) == ["a.b.c", "s.d", "not_a_scope.e"]


def test_scope_set_of_a_flat_design(files):
    d = files.design(module(cells={"c": not_gate()}, netnames={"n": {"bits": [2]}}))
    assert d.modules == [""]


def test_toggle_count_groups_nets_by_scope(files):
    netnames = {
        "a": {"bits": [2]},
        "cpu.alu.x": {"bits": [3], "attributes": {"hdlname": "cpu alu x"}},
        "cpu.y": {"bits": [4], "attributes": {"hdlname": "cpu y"}},
        "cpu/z": {"bits": [5]},
    }
    d = files.design(module(netnames=netnames), hierarchy_separator="/")
    assert d.toggle_count() == {"": {"a": 0}, "cpu.alu": {"x": 0}, "cpu": {"y": 0, "z": 0}}
    assert d.toggle_count(by_net=False) == {"": 0, "cpu.alu": 0, "cpu": 0}
    assert sorted(d.modules) == ["", "cpu", "cpu.alu"]
