"""netlist(): the netlist a design holds, as the Python objects that json.loads makes of it."""

import json

import pytest

from conftest import cell, module


def ordered(value):
    """The value with every dict turned into a list of (key, value) pairs, so that comparisons
    see the key order."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value


def top_of(design):
    return design.netlist()["modules"]["top"]


def test_example(files):
    m = {
        "attributes": {"top": 1},
        "ports": {"a": {"direction": "input", "bits": [2]}},
        "netnames": {"a": {"bits": [2]}},
    }
    d = files.design({"modules": {"m": m}}, torder="module m\n")
    expected = {
        "creator": "",
        "modules": {
            "m": {
                "attributes": {"top": 1},
                "parameter_default_values": {},
                "ports": {"a": {"direction": "input", "bits": [2], "offset": 0, "upto": 0, "signed": 0}},
                "cells": {},
                "memories": {},
                "netnames": {"a": {"hide_name": 0, "bits": [2], "offset": 0, "upto": 0, "signed": 0, "attributes": {}}},
            }
        },
    }
    assert ordered(d.netlist()) == ordered(expected)


def test_compact_text_handed_to_json_loads(files, monkeypatch):
    m = {
        "attributes": {"top": 1},
        "ports": {"a": {"direction": "input", "bits": [2]}},
        "netnames": {"a": {"bits": [2]}},
    }
    d = files.design({"creator": "me", "modules": {"m": m}}, torder="module m\n")
    seen = []
    real_loads = json.loads

    def recording_loads(*args, **kwargs):
        seen.append((args, kwargs))
        return real_loads(*args, **kwargs)

    monkeypatch.setattr(json, "loads", recording_loads)
    result = d.netlist()
    assert len(seen) == 1
    (args, kwargs) = seen[0]
    assert kwargs == {} and len(args) == 1 and type(args[0]) is str
    assert args[0] == (
        '{"creator":"me","modules":{"m":{"attributes":{"top":1},"parameter_default_values":{},'
        '"ports":{"a":{"direction":"input","bits":[2],"offset":0,"upto":0,"signed":0}},"cells":{},'
        '"memories":{},"netnames":{"a":{"hide_name":0,"bits":[2],"offset":0,"upto":0,"signed":0,'
        '"attributes":{}}}}}}'
    )
    assert result == real_loads(args[0])


def test_exceptions_of_json_loads_pass_through(files, monkeypatch):
    d = files.design(module(ports={"a": ("input", [2])}))

    class Boom(Exception):
        pass

    def failing(text):
        raise Boom("from loads")

    monkeypatch.setattr(json, "loads", failing)
    with pytest.raises(Boom, match="^from loads$"):
        d.netlist()
    monkeypatch.delattr(json, "loads")
    with pytest.raises(AttributeError):
        d.netlist()


def test_every_record_key_in_order(files):
    m = module(
        ports={"a": ("input", [2]), "y": ("output", [3])},
        cells={"inv": {"type": "$_NOT_", "connections": {"A": [2], "Y": [3]}}},
    )
    m["memories"] = {"mem": {"width": 8, "size": 4}}
    del m["netnames"]
    m["netnames"] = {"a": {"bits": [2]}, "y": {"bits": [3]}}
    top = top_of(files.design(m))
    assert list(top) == ["attributes", "parameter_default_values", "ports", "cells", "memories", "netnames"]
    assert ordered(top["cells"]["inv"]) == ordered(
        {
            "hide_name": 0,
            "type": "$_NOT_",
            "parameters": {},
            "attributes": {},
            "port_directions": {},
            "connections": {"A": [2], "Y": [3]},
        }
    )
    assert ordered(top["memories"]["mem"]) == ordered(
        {"hide_name": 0, "attributes": {}, "width": 8, "size": 4, "start_offset": 0}
    )
    assert list(top["ports"]["y"]) == ["direction", "bits", "offset", "upto", "signed"]
    assert list(top["netnames"]["y"]) == ["hide_name", "bits", "offset", "upto", "signed", "attributes"]


def test_integer_fields_are_ints(files):
    m = module(ports={"a": ("input", [2])})
    m["ports"]["a"].update({"offset": -3, "upto": 1, "signed": 1})
    m["netnames"]["a"].update({"hide_name": 1, "offset": 7, "upto": 1, "signed": 1})
    m["memories"] = {"mem": {"hide_name": 1, "width": 2**64 - 1, "size": 0, "start_offset": 5}}
    top = top_of(files.design(m))
    port = top["ports"]["a"]
    assert (port["offset"], port["upto"], port["signed"]) == (-3, 1, 1)
    net = top["netnames"]["a"]
    assert (net["hide_name"], net["offset"], net["upto"], net["signed"]) == (1, 7, 1, 1)
    memory = top["memories"]["mem"]
    assert (memory["hide_name"], memory["width"], memory["start_offset"]) == (1, 2**64 - 1, 5)
    for value in (*port.values(), *net.values(), *memory.values()):
        assert type(value) is not bool


def test_bits_and_constants(files):
    other = {
        "cells": {
            "c": {
                "type": "$whatever",
                "connections": {"A": [5, "0", "1", "x", "z", {"x": None}, {"z": None}, {"1": None}]},
            }
        }
    }
    m = module(ports={"a": ("input", [2, "1", "0"])}, netnames={"a": {"bits": [2, "1", "0"]}})
    m["ports"]["u"] = {"direction": "output", "bits": [{"x": None}, "z"]}
    d = files.design({"modules": {"top": m, "other": other}}, torder="module top\n")
    modules = d.netlist()["modules"]
    assert modules["other"]["cells"]["c"]["connections"]["A"] == [5, "0", "1", "x", "z", "x", "z", "1"]
    assert modules["top"]["ports"]["a"]["bits"] == [2, "1", "0"]
    assert modules["top"]["ports"]["u"]["bits"] == ["x", "z"]
    assert [type(b) for b in modules["top"]["netnames"]["a"]["bits"]] == [int, str, str]


def test_attribute_values(files):
    params = {"P": "0101", "Q": 7, "R": "", "S": 2**64 - 1, "T": "x1 "}
    other = {"cells": {"c": {"type": "$t", "parameters": params, "attributes": {"src": "a.v:1 "}, "connections": {}}}}
    m = module(ports={"a": ("input", [2])}, attributes={"top": 1, "note": "0101"})
    m["parameter_default_values"] = {"W": "1", "N": 3}
    d = files.design({"modules": {"top": m, "other": other}}, torder="module top\n")
    modules = d.netlist()["modules"]
    c = modules["other"]["cells"]["c"]
    assert ordered(c["parameters"]) == ordered(params)
    assert c["attributes"] == {"src": "a.v:1 "}
    assert ordered(modules["top"]["attributes"]) == ordered({"top": 1, "note": "0101"})
    assert ordered(modules["top"]["parameter_default_values"]) == ordered({"W": "1", "N": 3})


@pytest.mark.parametrize(
    "text",
    [
        "caf\u00e9 \u65e5\u672c \U0001f600",
        'quote " backslash \\ slash /',
        "control \u0000 \u0001 \b \t \n \f \r \u001f \u007f",
        "\u2028\u2029",
    ],
)
def test_texts_round_trip(files, text):
    m = module(ports={"a": ("input", [2])}, attributes={"top": 1, "text": text})
    m["netnames"]["a"]["attributes"] = {text: text}
    d = files.design({"creator": text, "modules": {"top": m}}, torder="module top\n")
    result = d.netlist()
    assert result["creator"] == text
    assert result["modules"]["top"]["attributes"]["text"] == text
    assert result["modules"]["top"]["netnames"]["a"]["attributes"] == {text: text}


def test_array_forms_come_back_as_objects(files):
    m = {
        "attributes": {"top": 1},
        "ports": {"a": ["input", [2], -1, 1, 0]},
        "netnames": {"a": [1, [2]]},
    }
    top = top_of(files.design(m))
    assert ordered(top["ports"]["a"]) == ordered({"direction": "input", "bits": [2], "offset": -1, "upto": 1, "signed": 0})
    assert ordered(top["netnames"]["a"]) == ordered(
        {"hide_name": 1, "bits": [2], "offset": 0, "upto": 0, "signed": 0, "attributes": {}}
    )


def test_top_cells_in_sorted_order_under_their_hierarchical_names(files):
    cells = {
        "u1/p": cell("$_NOT_", {"A": [2], "Y": [3]}),
        "q": cell("$_NOT_", {"A": [3], "Y": [4]}),
        "u2/r": cell("$_NOT_", {"A": [4], "Y": [5]}),
        "s": cell("$_BUF_", {"A": [5], "Y": [6]}, attributes={"scopename": "blk"}),
        "si": cell("$scopeinfo", {}, attributes={"hdlname": "u1"}),
    }
    nets = {
        "n2": {"bits": [2]},
        "u1/m": {"bits": [3]},
        "x": {"bits": [4], "attributes": {"hdlname": "h x"}},
        " spaced\tname ": {"bits": [5]},
    }
    m = module(cells=cells, netnames=nets)
    d = files.design(m, torder="module top\ncell u2/r\ncell s\n", hierarchy_separator="/")
    top = top_of(d)
    assert list(top["cells"]) == ["u2.r", "blk.s", "u1.p", "q"]
    assert top["cells"]["blk.s"]["attributes"] == {"scopename": "blk"}
    assert list(top["netnames"]) == ["n2", "u1.m", "h.x", "spacedname"]
    assert top["netnames"]["spacedname"]["bits"] == [5]


def test_scopeinfo_removed_from_the_top_module_only(files):
    top_cells = {"si": cell("$scopeinfo", {}), "inv": cell("$_NOT_", {"A": [2], "Y": [3]})}
    other = {"cells": {"si2": {"type": "$scopeinfo", "connections": {}}}}
    m = module(cells=top_cells, netnames={"n": {"bits": [2, 3]}})
    d = files.design({"modules": {"top": m, "other": other}}, torder="module top\n")
    modules = d.netlist()["modules"]
    assert list(modules["top"]["cells"]) == ["inv"]
    assert list(modules["other"]["cells"]) == ["si2"]
    assert list(modules) == ["top", "other"]


def test_duplicate_names_keep_the_first_position(files):
    cells = {
        "a": cell("$_NOT_", {"A": [2], "Y": [3]}),
        "b": cell("$_NOT_", {"A": [3], "Y": [4]}),
        " a": cell("$_BUF_", {"A": [4], "Y": [5]}),
    }
    m = module(cells=cells, netnames={"n": {"bits": [2, 3, 4, 5]}})
    top = top_of(files.design(m))
    assert list(top["cells"]) == ["a", "b"]
    assert top["cells"]["a"]["type"] == "$_BUF_"


def test_calls_return_equal_independent_objects(files):
    d = files.design(module(ports={"a": ("input", [2])}))
    first = d.netlist()
    second = d.netlist()
    assert first == second and first is not second
    first["modules"]["top"]["ports"]["a"]["bits"].append(99)
    first["creator"] = "changed"
    assert d.netlist() == second
    # Simulation does not touch the netlist.
    d.ports.a = 1
    d.eval()
    d.stick_signal(2, 0)
    assert d.netlist() == second


def test_file_without_creator(files):
    d = files.design(json.dumps({"modules": {"top": module(ports={"a": ("input", [2])})}}))
    assert d.netlist()["creator"] == ""


def test_unknown_keys_are_not_kept(files):
    m = module(ports={"a": ("input", [2])}, extra_field={"nested": [1, 2]})
    d = files.design({"creator": "c", "modules": {"top": m}, "unknown": 5})
    result = d.netlist()
    assert list(result) == ["creator", "modules"]
    assert "extra_field" not in result["modules"]["top"]


# --- the objects built without the text -----------------------------------------------------


def described(value, keys):
    """Everything observable about a result: each value's exact type and value, each container's
    allocated size and key order; the ids of every dict key go into `keys` by text."""
    import sys

    if isinstance(value, dict):
        members = []
        for k, v in value.items():
            keys.setdefault(k, set()).add(id(k))
            members.append((type(k).__name__, k, described(v, keys)))
        return ("dict", sys.getsizeof(value), members)
    if isinstance(value, list):
        return ("list", sys.getsizeof(value), [described(v, keys) for v in value])
    return (type(value).__name__, sys.getsizeof(value), value)


def rich_design(files):
    m = module(
        ports={"a": ("input", [2, "0"]), "y": ("output", [3, "1"]), "io": ("output", ["1", 300])},
        cells={
            "inv": cell("$_NOT_", {"A": [2], "Y": [3]}, port_directions={"A": "input", "Y": "output"},
                        attributes={"src": "x.v:1.2-3.4", "A": 7, "é\n\"": "ü\u0000\u2028😀"}),
            "add": cell("$_AND_", {"A": [2], "B": ["1"], "Y": [4]},
                        parameters={"A_WIDTH": 3, "B_WIDTH": "011", "Y_WIDTH": "", "A_SIGNED": 2**64 - 1}),
            "s": {"type": "$scopeinfo", "connections": {}, "attributes": {"hdlname": "u1"}},
        },
        netnames={"n": {"bits": [4, 5, 6], "offset": -3, "upto": 1, "signed": 1, "hide_name": 1,
                        "attributes": {"hdlname": "u1 n", "type": "type"}}},
        parameter_default_values={"P": "1010", "Q": 5},
        memories={"mem": {"width": 8, "size": 4, "start_offset": 2, "attributes": {"A": "B"}}},
    )
    other = {"attributes": {}, "cells": {"s": {"type": "$scopeinfo",
                                               "connections": {"A": [{"x": None}, "z", 2**64 - 1, 0]}}}}
    netlist = {"creator": "gen \\ \"q\"", "modules": {"top": m, "other": other}}
    return files.design(netlist, torder="module top\ncell add\n")


def test_objects_match_json_loads_of_the_text(files, monkeypatch):
    d = rich_design(files)
    direct = d.netlist()
    real_loads = json.loads
    texts = []

    def through_text(text):
        texts.append(text)
        return real_loads(text)

    monkeypatch.setattr(json, "loads", through_text)
    via_text = d.netlist()
    assert len(texts) == 1
    direct_keys, text_keys = {}, {}
    assert described(direct, direct_keys) == described(via_text, text_keys)
    # json.loads keeps one str object per distinct key text for the whole call.
    assert {k: len(ids) for k, ids in direct_keys.items()} == {k: 1 for k in text_keys}
    assert all(len(ids) == 1 for ids in text_keys.values())


def test_objects_are_new_on_every_call(files):
    d = rich_design(files)
    first, second = d.netlist(), d.netlist()
    assert first == second
    cells = first["modules"]["top"]["cells"]
    assert cells["add"]["connections"]["A"] is not second["modules"]["top"]["cells"]["add"]["connections"]["A"]
    cells["add"]["connections"]["A"].append(99)
    assert d.netlist() == second


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_kept(files, enabled):
    import gc

    d = rich_design(files)
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        d.netlist()
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_replaced_decoder_sees_the_text(files, monkeypatch):
    """A default decoder with a hook makes json.loads(text) differ from plain objects: the text
    path is taken, and the hook's result comes back."""
    d = rich_design(files)
    hooked = json.JSONDecoder(object_pairs_hook=lambda pairs: ("pairs", len(pairs)))
    monkeypatch.setattr(json, "_default_decoder", hooked)
    assert d.netlist() == ("pairs", 2)
