"""netlist(): the netlist a design holds, as the Python objects that json.loads makes of it."""

import builtins
import gc
import json
import json.decoder
import re
import sys
import types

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


def many_keys_design(files):
    """More distinct keys than the names of the large maps, for which the key memo is sized:
    thousands of attribute names shared by two cells, and names of cells and nets that are also
    pin, attribute or field names."""
    names = {f"a{i}": i for i in range(3000)}
    cells = {
        "Y": cell("$_NOT_", {"A": [2], "Y": [3]}, attributes=names),
        "a7": cell("$_BUF_", {"A": [3], "Y": [4]}, attributes=dict(reversed(names.items()))),
        "type": cell("$_BUF_", {"A": [4], "Y": [5]}, parameters={"bits": 1, "A": "0"}),
    }
    nets = {"A": {"bits": [2]}, "a2999": {"bits": [3], "attributes": {"Y": "a7"}}, "hide_name": {"bits": [4, 5]}}
    return files.design(module(ports={"a": ("input", [2])}, cells=cells, netnames=nets))


@pytest.mark.parametrize("design", [rich_design, many_keys_design], ids=["rich", "many-keys"])
def test_objects_match_json_loads_of_the_text(files, monkeypatch, design):
    d = design(files)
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


# --- when json.loads would give something else, it is called -------------------------------

MARK = "marked by the patch"
Decoder = json.decoder.JSONDecoder
Scanner = type(json._default_decoder.scan_once)


def is_netlist_text(o):
    return type(o) is str and o.startswith('{"creator":')


def narrowed(real, fake):
    """`real`, except for the netlist text, where `fake` answers (so that a replaced builtin
    changes nothing else while the patch is applied)."""
    return lambda *args: fake(*args) if is_netlist_text(args[0]) else real(*args)


def scanner_of(**settings):
    """A C scanner like the default decoder's, made with other settings."""
    return Scanner(json.JSONDecoder(**settings))


def set_scanner(**settings):
    return lambda mp: mp.setattr(json._default_decoder, "scan_once", scanner_of(**settings))


def same_signature_as_loads(s, *, cls=None, object_hook=None, parse_float=None, parse_int=None,
                            parse_constant=None, object_pairs_hook=None, **kw):
    return MARK


def loads_with_globals(**changes):
    """json.loads's code and defaults over a copy of its globals with `changes`."""
    loads = types.FunctionType(json.loads.__code__, {**vars(json), **changes}, "loads")
    loads.__kwdefaults__ = json.loads.__kwdefaults__
    return loads


class ForgedLoads:
    """Carries the attributes of the real json.loads but is no function."""

    __code__ = json.loads.__code__
    __globals__ = json.__dict__
    __kwdefaults__ = json.loads.__kwdefaults__
    __builtins__ = builtins.__dict__

    def __call__(self, s):
        return MARK


class MarkingDecoder(json.JSONDecoder):
    def decode(self, s):
        return MARK


def marking_getattribute(self, name):
    if name == "decode":
        return lambda s: MARK
    return object.__getattribute__(self, name)


def hiding_getattribute(self, name):
    """Reads the settings of a scanner as the default decoder's."""
    if name in ("parse_int", "strict"):
        return getattr(json._default_decoder, name)
    return object.__getattribute__(self, name)


def hide_scanner_setting(mp):
    set_scanner(parse_int=str)(mp)
    mp.setattr(Scanner, "parse_int", int)


def hide_scanner_settings_in_getattribute(mp):
    set_scanner(parse_int=str)(mp)
    mp.setattr(Scanner, "__getattribute__", hiding_getattribute, raising=False)


def whitespace(match):
    return lambda mp: mp.setattr(Decoder.decode, "__defaults__", (match,))


def kwdefaults(**changes):
    return lambda mp: mp.setattr(json.loads, "__kwdefaults__", {**json.loads.__kwdefaults__, **changes})


def instance_item(name, value):
    # An item of the instance dict, so that undoing deletes it again (setattr would leave the
    # class's bound method behind in the instance dict).
    return lambda mp: mp.setitem(vars(json._default_decoder), name, value)


# (id, patch applied through monkeypatch, whether json.loads(text) then differs from the plain
# objects). Each patch changes one of the objects that json.loads(text) runs; each row whose
# result differs would fail if netlist() built the objects itself.
PATCHES = [
    ("json-not-a-module", lambda mp: mp.setitem(sys.modules, "json", types.SimpleNamespace(loads=lambda s: 42)), True),
    ("loads-forged-object", lambda mp: mp.setattr(json, "loads", ForgedLoads()), True),
    ("loads-other-globals", lambda mp: mp.setattr(json, "loads", loads_with_globals(_default_decoder=MarkingDecoder())),
     True),
    ("loads-code-of-another-file", lambda mp: mp.setattr(
        json.loads, "__code__", same_signature_as_loads.__code__), True),
    ("loads-code-renamed", lambda mp: mp.setattr(
        json.loads, "__code__", same_signature_as_loads.__code__.replace(co_name="loads", co_qualname="loads")), True),
    ("loads-code-of-load-requalified", lambda mp: mp.setattr(
        json.loads, "__code__", json.load.__code__.replace(co_qualname="loads")), True),
    ("loads-code-of-load-renamed", lambda mp: mp.setattr(
        json.loads, "__code__", json.load.__code__.replace(co_name="loads")), True),
    ("loads-keyword-default-hook", kwdefaults(object_hook=lambda o: MARK), True),
    ("loads-keyword-default-cls", kwdefaults(cls=MarkingDecoder), True),
    ("loads-keyword-defaults-gone", lambda mp: mp.setattr(json.loads, "__kwdefaults__", None), True),
    ("isinstance-in-json", lambda mp: mp.setattr(json, "isinstance", lambda o, t: False, raising=False), True),
    ("isinstance-in-json-another-builtin", lambda mp: mp.setattr(json, "isinstance", issubclass, raising=False), True),
    ("isinstance-builtin", lambda mp: mp.setattr(
        builtins, "isinstance", narrowed(builtins.isinstance, lambda o, t: False)), True),
    ("str-in-json", lambda mp: mp.setattr(json, "str", bytes, raising=False), True),
    ("default-decoder-subclass", lambda mp: mp.setattr(json, "_default_decoder", MarkingDecoder()), True),
    ("default-decoder-gone", lambda mp: mp.delattr(json, "_default_decoder"), True),
    ("decode-on-class", lambda mp: mp.setattr(Decoder, "decode", lambda self, s: MARK), True),
    ("raw-decode-on-class", lambda mp: mp.setattr(Decoder, "raw_decode", lambda self, s, idx=0: (MARK, len(s))), True),
    ("getattribute-on-class", lambda mp: mp.setattr(Decoder, "__getattribute__", marking_getattribute, raising=False),
     True),
    ("scan-once-property-on-class", lambda mp: mp.setattr(
        Decoder, "scan_once", property(lambda self: lambda s, idx: (MARK, len(s))), raising=False), True),
    ("decode-on-instance", instance_item("decode", lambda s: MARK), True),
    ("raw-decode-on-instance", instance_item("raw_decode", lambda s, idx=0: (MARK, len(s))), True),
    ("scan-once-python", lambda mp: mp.setattr(
        json._default_decoder, "scan_once", lambda s, idx: (MARK, len(s))), True),
    ("scan-once-object-hook", set_scanner(object_hook=lambda o: MARK), True),
    ("scan-once-object-pairs-hook", set_scanner(object_pairs_hook=lambda pairs: MARK), True),
    ("scan-once-parse-int", set_scanner(parse_int=str), True),
    ("scanner-call-on-class", lambda mp: mp.setattr(Scanner, "__call__", lambda self, s, idx: (MARK, len(s))), True),
    ("scanner-setting-hidden-on-class", hide_scanner_setting, True),
    ("scanner-getattribute-on-class", hide_scanner_settings_in_getattribute, True),
    ("whitespace-other-pattern", whitespace(re.compile(r"\{?", json.decoder.FLAGS).match), True),
    ("whitespace-other-method", whitespace(json.decoder.WHITESPACE.fullmatch), True),
    ("len-in-json-decoder", lambda mp: mp.setattr(json.decoder, "len", lambda o: -1, raising=False), True),
    ("len-builtin", lambda mp: mp.setattr(builtins, "len", narrowed(builtins.len, lambda o: -1)), True),
    # The text is strict JSON and holds integers only: these settings cannot change the result.
    ("scan-once-not-strict", set_scanner(strict=False), False),
    ("scan-once-parse-float", set_scanner(parse_float=lambda t: MARK), False),
    ("scan-once-parse-constant", set_scanner(parse_constant=lambda t: MARK), False),
]


def result_of(call):
    """(True, value) or (False, exception): taken while a patch may have replaced builtins, so it
    calls nothing else."""
    try:
        return (True, call())
    except Exception as e:
        return (False, e)


def comparable(result):
    returned, value = result
    return ("value", ordered(value)) if returned else ("raises", type(value), str(value))


def netlist_text(design, monkeypatch):
    texts = []
    real_loads = json.loads
    monkeypatch.setattr(json, "loads", lambda text: texts.append(text) or real_loads(text))
    design.netlist()
    monkeypatch.undo()
    (text,) = texts
    return text


@pytest.mark.parametrize("patch, differs", [p[1:] for p in PATCHES], ids=[p[0] for p in PATCHES])
def test_result_is_what_json_loads_gives_under_the_patch(files, monkeypatch, patch, differs):
    d = rich_design(files)
    text = netlist_text(d, monkeypatch)
    plain = json.loads(text)
    patch(monkeypatch)
    got = result_of(d.netlist)
    expected = result_of(lambda: sys.modules["json"].loads(text))
    monkeypatch.undo()
    assert comparable(got) == comparable(expected)
    assert (comparable(expected) != comparable((True, plain))) is differs


def test_default_json_runs_no_python_code(files):
    """With json unchanged the objects are built here: the profiler sees no Python call."""
    d = rich_design(files)
    d.netlist()  # the first call makes the check's types once
    calls = []
    sys.setprofile(lambda frame, event, arg: calls.append(frame.f_code.co_qualname) if event == "call" else None)
    try:
        d.netlist()
    finally:
        sys.setprofile(None)
    assert calls == []


def collect_inside_loads(monkeypatch):
    real_loads = json.loads

    def collecting(text):
        gc.collect()
        return real_loads(text)

    monkeypatch.setattr(json, "loads", collecting)


@pytest.mark.parametrize("patch, collected", [(lambda mp: None, False), (collect_inside_loads, True)],
                         ids=["objects-built-here", "control-collect-in-loads"])
def test_collector_does_not_run_during_the_build(files, monkeypatch, patch, collected):
    """A collection that starts while netlist() holds the design's shared borrow finds a
    mutating method refused. The build makes some 10,000 containers, the check before it a few
    dozen: with a threshold of 100, a running collector would start about 100 collections."""
    cells = {f"c{i}": cell("$_NOT_", {"A": [2], "Y": [3 + i]}, port_directions={"A": "input", "Y": "output"})
             for i in range(1500)}
    d = files.design(module(ports={"a": ("input", [2])}, cells=cells))
    inside = []

    def callback(phase, info):
        if phase == "start":
            try:
                d.reset()
            except RuntimeError:
                inside.append(info["generation"])

    patch(monkeypatch)
    threshold = gc.get_threshold()
    was_enabled = gc.isenabled()
    gc.enable()
    gc.callbacks.append(callback)
    gc.set_threshold(100)
    try:
        gc.collect()
        d.netlist()
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
        (gc.enable if was_enabled else gc.disable)()
    assert bool(inside) is collected
