"""Hostile inputs: netlist and cell-order files cut at every byte, wrong JSON kinds at every field
of every record, deep nesting, huge numbers, bytes that are not UTF-8, odd paths and special
files, x/z bits, unknown cells, net ids beyond the store, stores too large to allocate, wrong
Python arguments, and a design that never settles. Each case ends in its documented exception
and text, and afterwards the interpreter still builds and simulates a normal design (the autouse
fixture below checks that after every test)."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import types

import numpy as np
import pytest

from conftest import cell, design_script, interrupt_when_ready, module, run_with_looping_design
from kestrin import HardwareDesign, PortConfig

RANGE_ERROR = "out of range integral type conversion attempted"


def internal_error(raised, message):
    """True when `raised` (a pytest ExceptionInfo) is the binding's internal-failure exception, a
    BaseException outside the Exception hierarchy, with exactly `message`."""
    error = raised.value
    name = f"{type(error).__module__}.{type(error).__qualname__}"
    return name == "kestrin.InternalError" and not isinstance(error, Exception) and str(error) == message


def normal_design_simulates(files):
    """A toggle flip-flop (a $_DFF_P_ fed by its own inverted output) clocked three times."""
    m = module(
        ports={"clk": ("input", [2]), "q": ("output", [3])},
        cells={"inv": cell("$_NOT_", {"A": [3], "Y": [4]}), "ff": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [3]})},
        netnames={"nq": {"bits": [4]}},
    )
    d = files.design(m, config={"clk": PortConfig(clock=True, polarity=1)})
    d.eval_clocked(3)
    assert d.ports.q.tolist() == [1]
    assert d.toggle_count() == {"": {"clk": 6, "q": 3, "nq": 4}}


@pytest.fixture(autouse=True)
def interpreter_stays_usable(files):
    yield
    normal_design_simulates(files)


def build_text(files, netlist_bytes, torder="module top\n"):
    """The outcome of building from the netlist file `netlist_bytes`: "built" or the RuntimeError's text."""
    try:
        HardwareDesign(files.netlist(netlist_bytes), files.write(torder), {})
    except RuntimeError as e:
        return str(e)
    return "built"


def json_error(files, content):
    with pytest.raises(RuntimeError) as raised:
        files.design(content)
    assert type(raised.value) is RuntimeError
    return str(raised.value)


# --- netlist files cut at every byte -------------------------------------------------------
#
# A file cut short always fails with the message of the innermost construct that the reader was
# in when the bytes ran out, at the position just past the last byte: the line and column of the
# end of the file. The model below walks the prefix like the reader and names that construct.

NUMBER = re.compile(rb"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
SKIPPED_KEY = b'"x_skipped"'  # a key no record knows: its value is skipped, not read


def end_position(prefix):
    return prefix.count(b"\n") + 1, len(prefix) - (prefix.rfind(b"\n") + 1)


def scan_string(prefix, i):
    """The index just past the string that starts at `i` (an opening quote), or None when the
    prefix ends inside it."""
    j = i + 1
    while j < len(prefix) and prefix[j] != ord('"'):
        j += 2 if prefix[j] == ord("\\") else 1
    return None if j >= len(prefix) else j + 1


def cut_message(prefix):
    """The message for a valid netlist file cut after `prefix`."""
    # One frame per open construct: [kind, state, skipped], kind "top", "{" or "[". An object is
    # in state start, key (after a key), colon, value or comma; an array in start, value or comma.
    stack = [["top", "start", False]]
    last_key_skipped = False
    i, n = 0, len(prefix)

    def value_done():
        stack[-1][1] = "value"

    while True:
        while i < n and prefix[i] in b" \t\n\r":
            i += 1
        if i == n:
            break
        c = prefix[i : i + 1]
        kind, state, skipped = stack[-1]
        if (kind == "top" and state == "start") or (kind == "{" and state == "colon") or (
            kind == "[" and state in ("start", "comma")
        ):
            value_skipped = skipped or (kind == "{" and last_key_skipped)
            if c in (b"{", b"["):
                stack.append([c.decode(), "start", value_skipped])
                i += 1
            elif c == b'"':
                i = scan_string(prefix, i)
                if i is None:
                    return "EOF while parsing a string"
                value_done()
            elif c in (b"t", b"f", b"n"):
                word = {b"t": b"true", b"f": b"false", b"n": b"null"}[c]
                if n - i < len(word):
                    return "EOF while parsing a value"
                i += len(word)
                value_done()
            else:
                j = i
                while j < n and prefix[j : j + 1] in b"0123456789+-.eE":
                    j += 1
                if j == n and not NUMBER.fullmatch(prefix[i:j]):
                    # A number cut before its digits: a skipped value is checked as it is
                    # scanned, a read one reports the missing rest.
                    return "invalid number" if value_skipped else "EOF while parsing a value"
                i = j
                value_done()
        elif kind == "{" and state in ("start", "comma") and c == b'"':
            end = scan_string(prefix, i)
            if end is None:
                return "EOF while parsing a string"
            last_key_skipped = prefix[i:end] == SKIPPED_KEY
            i = end
            stack[-1][1] = "key"
        elif kind == "{" and state == "key":
            assert c == b":"
            i += 1
            stack[-1][1] = "colon"
        else:
            assert (c, state) in ((b",", "value"), (b"}", "value"), (b"}", "start"), (b"]", "value")), (prefix, i)
            i += 1
            if c == b",":
                stack[-1][1] = "comma"
            else:
                stack.pop()
                value_done()
    kind, state, skipped = stack[-1]
    if kind == "top":
        return "EOF while parsing a value"
    if kind == "[":
        return "EOF while parsing a value" if state == "comma" else "EOF while parsing a list"
    # After a comma a read object expects a key like a value; a skipped one still reports the object.
    if state == "colon" or (state == "comma" and not skipped):
        return "EOF while parsing a value"
    return "EOF while parsing an object"


SKIPPED = {"x_skipped": [1.5, -2, 3e4, 0, -0.25e-3, 12, True, False, None, 's\u00e9\\"', {"k": [{}], "e": {}, "n": -7},
                         [], {}]}


def cut_netlist():
    """A netlist that builds, with every kind of token: escapes, raw UTF-8, signed and large
    numbers, constant bits, object-form bits, skipped values at two levels."""
    top = {
        "attributes": {"top": "00000000000000000000000000000001", "src": "top.v:1.1-20.10"},
        "parameter_default_values": {"WIDTH": 8},
        "ports": {
            "a": {"direction": "input", "bits": [2], "offset": -3, "upto": 1, "signed": 0},
            "y": {"direction": "output", "bits": [3]},
            "clk": {"direction": "input", "bits": [4]},
        },
        "cells": {
            "inv": {
                "hide_name": 1,
                "type": "$_NOT_",
                "parameters": {"P": "0101", "N": 18446744073709551615},
                "attributes": {"src": 'caf\u00e9 \U0001f600 "q" \\ \u0007 \n'},
                "port_directions": {"A": "input", "Y": "output"},
                "connections": {"A": [2], "Y": [5]},
                **SKIPPED,
            },
            "ff": {"type": "$_DFF_P_", "connections": {"C": [4], "D": [5], "Q": [3]}},
        },
        "netnames": {
            "a": {"bits": [2], "attributes": {}},
            "y": {"hide_name": 0, "bits": [3]},
            "clk": {"bits": [4]},
            "u1.q": {"bits": [5, "0", "1"], "attributes": {"hdlname": "u1 q"}},
        },
    }
    lib = {
        "memories": {"mem": {"hide_name": 0, "attributes": {"init": "x"}, "width": 8, "size": 256, "start_offset": 16}},
        "netnames": {"k": {"bits": ["x", {"z": None}, 9]}},
    }
    return {"creator": "Yosys 0.30 \u00e9", **SKIPPED, "modules": {"top": top, "lib": lib}}


COMPACT = json.dumps(cut_netlist(), separators=(",", ":")).encode()  # \u escapes, one line
PRETTY = json.dumps(cut_netlist(), indent=1, ensure_ascii=False).encode()  # raw UTF-8, many lines
# The module "lib" and its records in their array forms.
ARRAYS = COMPACT.replace(
    b'"lib":{',
    b'"lib":[{},{},{},{},{"mem":[0,{"init":"x"},8,256,16]},{"k":[0,["x",{"z":null},9],-1,0,0,{}]}],"zzz":{',
)


@pytest.mark.parametrize("text", [COMPACT, PRETTY, ARRAYS], ids=["compact", "pretty", "array forms"])
def test_netlist_cut_at_every_byte(files, text):
    assert build_text(files, text) == "built"
    wrong = []
    for k in range(len(text)):
        prefix = text[:k]
        line, column = end_position(prefix)
        expected = f"{cut_message(prefix)} at line {line} column {column}"
        got = build_text(files, prefix)
        if got != expected:
            wrong.append((k, prefix[-20:], expected, got))
    assert wrong == []


@pytest.mark.parametrize(
    "prefix, message",
    [
        (b"", "EOF while parsing a value"),
        (b'{"x_skipped":{"a":1,', "EOF while parsing an object"),  # a skipped object after a comma
        (b'{"creator":"a",', "EOF while parsing a value"),  # a read one
        (b'{"x_skipped":[1.', "invalid number"),
        (b'{"modules":{"m":{"ports":{"p":{"offset":1.', "EOF while parsing a value"),
        (b'{"modules":{"m":{"ports":{"p":{"offset":-', "EOF while parsing a value"),
        (b'{"modules":{"m":{"ports":{"p":{"offset":-3', "EOF while parsing an object"),
        (b'{"creator":"\\u00', "EOF while parsing a string"),
        (b'{"modules":{"m":{"netnames":{"n":{"bits":[{"z":', "EOF while parsing a value"),
    ],
)
def test_cut_examples(files, prefix, message):
    """The model and the reader agree at hand-picked cuts."""
    assert cut_message(prefix) == message
    assert build_text(files, prefix) == f"{message} at line 1 column {len(prefix)}"


# --- cell-order files cut at every byte -----------------------------------------------------

TORDER = (
    "module lib\n  cell inv\nmodule top\r\n  # \U0001f600 a comment\n  cell ff\n\tcell buf\u00e9\n  cell inv  \n"
    "  cell ff\n  cell nowhere\n"
)


def torder_model(text):
    """The cell order of module top by the line rules, or None when no line names it."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    modules, current = {}, None
    for line in lines:
        line = line.strip(" \t\r")
        if line.startswith("module ") and len(line) >= 7:
            rest = line[7:]
            current = rest.split("$", 1)[1] if "$" in rest else rest
            modules[current] = []
        elif current is not None and line.startswith("cell ") and len(line) >= 5:
            modules[current].append(line[5:])
    return modules.get("top")


def test_cell_order_cut_at_every_byte(files):
    m = module(
        ports={"a": ("input", [2])},
        cells={
            "g": cell("$_BUF_", {"A": [2], "Y": [6]}),
            "inv": cell("$_NOT_", {"A": [2], "Y": [3]}),
            "buf\u00e9": cell("$_BUF_", {"A": [3], "Y": [4]}),
            "ff": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [5]}),
        },
        netnames={"n": {"bits": [3, 4, 5, 6]}},
    )
    netlist = files.netlist({"modules": {"top": m}})
    data = TORDER.encode()
    wrong = []
    for k in range(len(data) + 1):
        prefix = data[:k]
        try:
            text = prefix.decode()
        except UnicodeDecodeError:
            expected = "stream did not contain valid UTF-8"
        else:
            listed = torder_model(text)
            if listed is None:
                expected = "Missing top module"
            else:
                first = [c for c in dict.fromkeys(listed) if c in m["cells"]]
                expected = first + [c for c in m["cells"] if c not in first]
        try:
            got = list(HardwareDesign(netlist, files.write(prefix), {}).netlist()["modules"]["top"]["cells"])
        except RuntimeError as e:
            got = str(e)
        if got != expected:
            wrong.append((k, prefix[-12:], expected, got))
    assert wrong == []
    assert torder_model(TORDER) == ["ff", "buf\u00e9", "inv", "ff", "nowhere"]


# --- wrong JSON kinds at every field of every record ----------------------------------------

# The wrong values, as JSON text, with the reader's description of what it found.
FOUND = {
    "null": "null",
    "true": "boolean `true`",
    "7": "integer `7`",
    "-7": "integer `-7`",
    "2.5": "floating point `2.5`",
    '"s"': 'string "s"',
    "[]": "sequence",
    "{}": "map",
}

# Every record's fields in declaration order: (name, kind, a valid value). A kind is "text",
# "u64", "i64", "dir", "attr" (an attribute or parameter value), "bit", a record name, or
# ("map", kind of the entries) or ("list", kind of the elements).
RECORDS = {
    "Netlist": [("creator", "text", '"y"'), ("modules", ("map", "Module"), "{}")],
    "Module": [
        ("attributes", ("map", "attr"), "{}"),
        ("parameter_default_values", ("map", "attr"), "{}"),
        ("ports", ("map", "Port"), "{}"),
        ("cells", ("map", "Cell"), "{}"),
        ("memories", ("map", "Memory"), "{}"),
        ("netnames", ("map", "Netname"), "{}"),
    ],
    "Cell": [
        ("hide_name", "u64", "0"),
        ("type", "text", '"t"'),
        ("parameters", ("map", "attr"), "{}"),
        ("attributes", ("map", "attr"), "{}"),
        ("port_directions", ("map", "dir"), "{}"),
        ("connections", ("map", ("list", "bit")), "{}"),
    ],
    "Port": [
        ("direction", "dir", '"input"'),
        ("bits", ("list", "bit"), "[]"),
        ("offset", "i64", "0"),
        ("upto", "u64", "0"),
        ("signed", "u64", "0"),
    ],
    "Memory": [
        ("hide_name", "u64", "0"),
        ("attributes", ("map", "attr"), "{}"),
        ("width", "u64", "8"),
        ("size", "u64", "1"),
        ("start_offset", "u64", "0"),
    ],
    "Netname": [
        ("hide_name", "u64", "0"),
        ("bits", ("list", "bit"), "[]"),
        ("offset", "i64", "0"),
        ("upto", "u64", "0"),
        ("signed", "u64", "0"),
        ("attributes", ("map", "attr"), "{}"),
    ],
}
REQUIRED = {"Cell": ("type", "connections"), "Port": ("direction", "bits"), "Memory": ("width", "size"),
            "Netname": ("bits",)}
# Where each record stands in a file: the text before it and after it.
WHERE = {
    "Netlist": ("", ""),
    "Module": ('{"modules":{"m":', "}}"),
    "Cell": ('{"modules":{"m":{"cells":{"c":', "}}}}"),
    "Port": ('{"modules":{"m":{"ports":{"p":', "}}}}"),
    "Memory": ('{"modules":{"m":{"memories":{"r":', "}}}}"),
    "Netname": ('{"modules":{"m":{"netnames":{"n":', "}}}}"),
}


def refusal(kind, value, start, following):
    """(message, column) for the JSON text `value` read as `kind` at byte offset `start` of a
    one-line file, `following` being the text after it, or None when the value is accepted.
    Scalars are reported at their last byte, an array or object found where another kind belongs
    at the byte before it, a direction that is no value at the byte that starts it. A bit or an
    attribute value is refused only once the list or map around it has tried to end, so the
    closing bracket that follows it right away counts as read."""
    last = start + len(value)
    composite = value in ("[]", "{}")

    def invalid_type(expected):
        return f"invalid type: {FOUND[value]}, expected {expected}", start if composite else last

    if kind == "text":
        return None if value == '"s"' else invalid_type("a string")
    if kind == "u64":
        if value == "7":
            return None
        return ("invalid value: integer `-7`, expected u64", last) if value == "-7" else invalid_type("u64")
    if kind == "i64":
        return None if value in ("7", "-7") else invalid_type("i64")
    if kind == "dir":
        if value == '"s"':
            return "unknown variant `s`, expected one of `input`, `output`, `inout`", last
        # An empty object is refused at its closing brace.
        return "expected value", start + 2 if value == "{}" else start + 1
    if kind in ("attr", "bit"):
        if value == "7" or (kind == "attr" and value == '"s"'):
            return None
        enum = "AttributeVal" if kind == "attr" else "BitVal"
        return f"data did not match any variant of untagged enum {enum}", last + (following[:1] in ("}", "]"))
    if isinstance(kind, tuple):
        if kind[0] == "map":
            return None if value == "{}" else invalid_type("a map")
        return None if value == "[]" else invalid_type("a sequence")
    names = [name for name, _, _ in RECORDS[kind]]
    required = REQUIRED.get(kind, ())
    if value == "{}":
        return (f"missing field `{required[0]}`", last) if required else None
    if value == "[]":
        if not required:
            return None
        position = names.index(required[0])
        return f"invalid length {position}, expected struct {kind} with {len(names)} elements", last
    return invalid_type(f"struct {kind}")


def slots(kind):
    """The places inside a field of `kind` where a value can go: (label, text before, text
    after, kind there). Entries of maps and elements of lists are places of their own; records
    inside maps are not entered (their fields have cases of their own)."""
    yield "", "", "", kind
    if isinstance(kind, tuple):
        opening, closing, label = ('{"k":', "}", "{k}") if kind[0] == "map" else ("[", "]", "[0]")
        for inner_label, before, after, inner in slots(kind[1]):
            yield label + inner_label, opening + before, after + closing, inner


def wrong_kind_cases():
    for record, fields in RECORDS.items():
        for index, (field, kind, _) in enumerate(fields):
            for label, before, after, slot_kind in slots(kind):
                for value in FOUND:
                    for form in ("object", "array"):
                        items = [f'"{name}":{v}' if form == "object" else v for name, _, v in fields]
                        head = ",".join(items[:index]) + ("," if index else "")
                        head += f'"{field}":' if form == "object" else ""
                        opening, closing = ("{", "}") if form == "object" else ("[", "]")
                        tail = after + ("," if index + 1 < len(items) else "") + ",".join(items[index + 1 :])
                        text_before = WHERE[record][0] + opening + head + before
                        outcome = refusal(slot_kind, value, len(text_before), tail)
                        if outcome is None:
                            continue
                        message, column = outcome
                        content = (text_before + value + tail + closing + WHERE[record][1]).encode()
                        yield pytest.param(content, f"{message} at line 1 column {column}",
                                           id=f"{record}.{field}{label}={value} {form}")


@pytest.mark.parametrize("content, message", list(wrong_kind_cases()))
def test_wrong_kind_at_every_field(files, content, message):
    assert json_error(files, content) == message


def test_wrong_kind_cases_cover_every_field():
    ids = [p.id for p in wrong_kind_cases()]
    assert len(ids) == len(set(ids))
    for record, fields in RECORDS.items():
        for field, _, _ in fields:
            for form in ("object", "array"):
                assert any(i.startswith(f"{record}.{field}") and i.endswith(form) for i in ids), (record, field)


# --- deep nesting, huge numbers, bytes outside strings --------------------------------------

DEEP = 10**6
CELL_HEAD = b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":'  # 71 bytes


@pytest.mark.parametrize(
    "content, message",
    [
        # Skipped values are scanned without recursion, however deep.
        pytest.param(b'{"x":' + b"[" * DEEP + b"]" * DEEP + b"}x",
                     f"trailing characters at line 1 column {2 * DEEP + 7}", id="skipped arrays"),
        pytest.param(b'{"x":' + b'{"a":' * DEEP + b"1" + b"}" * DEEP + b"}x",
                     f"trailing characters at line 1 column {6 * DEEP + 8}", id="skipped objects"),
        pytest.param(b'{"x":' + b'[{"a":' * DEEP, f"EOF while parsing a value at line 1 column {6 * DEEP + 5}",
                     id="skipped, cut short"),
        pytest.param(b'{"x":' + b"[" * DEEP, f"EOF while parsing a list at line 1 column {DEEP + 5}",
                     id="skipped arrays, cut short"),
        # Read values stop at the budget: 4 levels to the attributes map, 123 arrays fit.
        #   {"modules":{"m":{"attributes":{"a":[[[...
        #                                       ^ the 124th bracket, at offset 35 + 123
        pytest.param(b'{"modules":{"m":{"attributes":{"a":' + b"[" * DEEP + b"]" * DEEP + b"}}}}",
                     "recursion limit exceeded at line 1 column 159", id="attribute"),
        # 7 levels to the bit list of a connection: 120 arrays fit in the bit, the 121st at
        # offset 62 + 120 does not.
        pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[' + b"[" * DEEP,
                     "recursion limit exceeded at line 1 column 183", id="bit, cut short"),
        # The netlist's array form: its first element, the creator, cannot be an array.
        # [[[[...
        # ^
        pytest.param(b"[" * DEEP, "invalid type: sequence, expected a string at line 1 column 1", id="netlist array"),
        # {{{{...
        #  ^
        pytest.param(b"{" * DEEP, "key must be a string at line 1 column 2", id="netlist object"),
        # A cell named "cells" whose unknown key "cells" holds the rest: skipped to the end.
        pytest.param(b'{"modules":{"m":' + b'{"cells":' * DEEP,
                     f"EOF while parsing a value at line 1 column {16 + 9 * DEEP}", id="cells in cells"),
    ],
)
def test_deep_nesting(files, content, message):
    assert json_error(files, content) == message


# The byte after the netlist, the last one, is reported.
SKIPPED_NUMBERS = b'{"x":[1' + b"0" * 100000 + b",1e99999999999999999999,-1e400,0." + b"0" * 1000 + b"1]}x"


@pytest.mark.parametrize(
    "content, message",
    [
        # A hundred thousand digits: beyond a double.
        pytest.param(CELL_HEAD + b"1" + b"0" * 100000 + b"}}}}}", "number out of range at line 1 column 100072",
                     id="100001-digit integer"),
        pytest.param(CELL_HEAD + b"0." + b"0" * 100000 + b"1}}}}}",
                     "invalid type: floating point `0.0`, expected u64 at line 1 column 100074", id="tiny fraction"),
        pytest.param(CELL_HEAD + b"0e99999999999999999999}}}}}",
                     "invalid type: floating point `0.0`, expected u64 at line 1 column 93", id="zero, huge exponent"),
        pytest.param(CELL_HEAD + b"-1e-99999999999999999999}}}}}",
                     "invalid type: floating point `-0.0`, expected u64 at line 1 column 95",
                     id="huge negative exponent"),
        # Reported as soon as the exponent leaves the 32-bit range, at its tenth digit.
        pytest.param(CELL_HEAD + b"1E+99999999999999999999}}}}}", "number out of range at line 1 column 84",
                     id="huge exponent"),
        pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":-' + b"9" * 400
                     + b"}}}}}", "number out of range at line 1 column 471", id="400 nines below zero"),
        pytest.param(b'{"modules":{"m":{"netnames":{"n":{"bits":[' + b"9" * 400 + b"]}}}}}",
                     "number out of range at line 1 column 442", id="400-digit bit"),
        pytest.param(b'{"modules":{"m":{"attributes":{"a":1' + b"0" * 400 + b"}}}}",
                     "number out of range at line 1 column 436", id="401-digit attribute"),
        # Skipped numbers are scanned, not converted: none of these is out of range there.
        pytest.param(SKIPPED_NUMBERS, f"trailing characters at line 1 column {len(SKIPPED_NUMBERS)}", id="skipped"),
    ],
)
def test_huge_numbers(files, content, message):
    assert json_error(files, content) == message


@pytest.mark.parametrize(
    "content, message",
    [
        # ?
        # ^
        (b"\xff", "expected value at line 1 column 1"),
        # ?{}
        # ^
        (b"\x00{}", "expected value at line 1 column 1"),
        # {"creator":?}
        #            ^
        (b'{"creator":\xff}', "expected value at line 1 column 12"),
        # {"creator":"a"?}
        #               ^
        (b'{"creator":"a"\x80}', "expected `,` or `}` at line 1 column 15"),
        # ["a"?]
        #     ^
        (b'["a"\xc3\xa9]', "expected `,` or `]` at line 1 column 5"),
        # {?:1}
        #  ^
        (b"{\xfe:1}", "key must be a string at line 1 column 2"),
        # {}?
        #   ^
        (b"{}\x00", "trailing characters at line 1 column 3"),
        # {"creator":tru?}
        #               ^
        (b'{"creator":tru\xff}', "expected ident at line 1 column 15"),
        # {"x":[1,?]}
        #         ^
        (b'{"x":[1,\xef\xbb\xbf]}', "expected value at line 1 column 9"),
    ],
)
def test_bytes_outside_strings(files, content, message):
    assert json_error(files, content) == message


def test_messages_keep_nul_characters(files):
    # A NUL character read from the file stands in the message like any other.
    # {"modules":{"m":{"ports":{"p":{"direction":"in\u0000put"
    #                                                        ^
    content = b'{"modules":{"m":{"ports":{"p":{"direction":"in\\u0000put","bits":[]}}}}}'
    assert json_error(files, content) == (
        "unknown variant `in\0put`, expected one of `input`, `output`, `inout` at line 1 column 56")


@pytest.mark.parametrize(
    "torder",
    [
        b"module top\n\x80\n",  # a lone continuation byte
        b"module top\ncell \xc0\xaf\n",  # an overlong form
        b"module top\ncell \xed\xa0\x80\n",  # an encoded surrogate
        b"module top\ncell \xf4\x90\x80\x80\n",  # beyond U+10FFFF
        b"module top\ncell \xf5\x80\x80\x80\n",
        b"module top\ncell \xe2\x82",  # cut inside a character at the end
        b"# \xff\nmodule top\n",  # in a line that would be ignored
        b"\xfe\xffmodule top\n",
    ],
)
def test_cell_order_that_is_not_utf8(files, torder):
    with pytest.raises(RuntimeError) as raised:
        files.design(module(ports={"a": ("input", [2])}), torder=torder)
    assert str(raised.value) == "stream did not contain valid UTF-8"


def test_internal_error_keeps_nul_characters(files):
    with pytest.raises(BaseException) as raised:
        files.design(module(ports={"a": ("input", [2])}), top_module="ab\0cd")
    assert internal_error(raised, "top module `ab\0cd` is not in the netlist")


def test_cell_order_with_nul_bytes_is_text(files):
    m = module(ports={"a": ("input", [2])}, cells={"a\0b": cell("$_NOT_", {"A": [2], "Y": [3]}),
                                                   "c": cell("$_BUF_", {"A": [2], "Y": [4]})},
               netnames={"n": {"bits": [3, 4]}})
    d = files.design(m, torder=b"module top\x00\nmodule top\ncell c\ncell a\x00b\n")
    assert list(d.netlist()["modules"]["top"]["cells"]) == ["c", "a\0b"]


# --- paths and special files ----------------------------------------------------------------


def good_netlist(files):
    return files.netlist({"modules": {"top": module(ports={"a": ("input", [2]), "y": ("output", [3])},
                                                    cells={"i": cell("$_NOT_", {"A": [2], "Y": [3]})})}})


def test_special_files(files, tmp_path):
    good, torder = good_netlist(files), files.write("module top\n")
    loop = tmp_path / "loop"
    os.symlink(loop, loop)
    cases = [
        ("/dev/null", torder, "EOF while parsing a value at line 1 column 0"),
        (good, "/dev/null", "Missing top module"),
        # A file whose reported size is 0 is still read to its end: this one starts with "Name:".
        ("/proc/self/status", torder, "expected value at line 1 column 1"),
        (str(loop), torder, "Too many levels of symbolic links (os error 40)"),
        (good, str(loop), "Too many levels of symbolic links (os error 40)"),
        (str(tmp_path / ("n" * 300)), torder, "File name too long (os error 36)"),
        (good + "/x", torder, "Not a directory (os error 20)"),
        (good, torder + "/x", "Not a directory (os error 20)"),
        ("", torder, "No such file or directory (os error 2)"),
        (good, "", "No such file or directory (os error 2)"),
    ]
    for netlist, order, message in cases:
        with pytest.raises(RuntimeError) as raised:
            HardwareDesign(netlist, order, {})
        assert str(raised.value) == message, (netlist, order)


def test_files_read_from_pipes(files, tmp_path):
    """Pipes report no size and deliver their bytes in pieces; both files are read to their end."""
    good = good_netlist(files)
    torder = files.write("module top\n")
    pipes = []
    writers = []
    # The writers are plain programs: a sanitizer runtime preloaded into this interpreter is not
    # passed on to them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    for name, source in (("netlist.pipe", good), ("torder.pipe", torder)):
        pipe = str(tmp_path / name)
        os.mkfifo(pipe)
        pipes.append(pipe)
        # Another process writes, in small pieces; a thread of this interpreter could not run
        # while the constructor holds the interpreter lock.
        writers.append(subprocess.Popen(["dd", f"if={source}", f"of={pipe}", "bs=7"], env=env,
                                        stderr=subprocess.DEVNULL))
    try:
        d = HardwareDesign(pipes[0], pipes[1], {})
        d.ports.a = 0
        d.eval()
        assert d.ports.y.tolist() == [1]
    finally:
        codes = []
        for w in writers:
            try:
                codes.append(w.wait(timeout=10))
            except subprocess.TimeoutExpired:
                w.kill()
                codes.append(w.wait())
    assert codes == [0, 0]


def test_path_that_is_not_utf8(files, tmp_path):
    """A file name that is not UTF-8 reaches Python as a str with surrogate escapes; the
    file-system encoding turns it back into the same bytes."""
    raw = os.fsencode(str(tmp_path)) + b"/\xff\xfe.json"
    with open(good_netlist(files), "rb") as src, open(raw, "wb") as dst:
        dst.write(src.read())
    d = HardwareDesign(os.fsdecode(raw), files.write("module top\n"), {})
    assert d.is_port_input("a")


class FsPath:
    def __init__(self, result):
        self.result = result

    def __fspath__(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


@pytest.mark.parametrize(
    "path, error, message",
    [
        (FsPath(b"x.json"), TypeError, "argument 'netlist_path': "),
        (FsPath(5), TypeError, "argument 'netlist_path': "),
        (FsPath(None), TypeError, "argument 'netlist_path': "),
        (None, TypeError, "argument 'netlist_path': "),
        (bytearray(b"x.json"), TypeError, "argument 'netlist_path': "),
        (FsPath(ValueError("no path")), ValueError, "no path"),
        (FsPath(TypeError("no path")), TypeError, "argument 'netlist_path': no path"),
        (FsPath(KeyboardInterrupt()), KeyboardInterrupt, ""),
        (FsPath("a\0b"), RuntimeError, "file name contained an unexpected NUL byte"),
        (FsPath("/nonexistent/x.json"), RuntimeError, "No such file or directory (os error 2)"),
    ],
)
def test_path_conversions(files, path, error, message):
    with pytest.raises(error) as raised:
        HardwareDesign(path, files.write("module top\n"), {})
    assert type(raised.value) is error
    text = str(raised.value)
    assert text.startswith(message) if message.endswith(": ") else text == message


# --- x and z bits, unknown cells, missing pins ----------------------------------------------


def test_undefined_bits_where_nothing_converts_them(files):
    """Bits "x" and "z" fail only where the top module's nets are converted: not in other
    modules, not in "$scopeinfo" cells, not in port bits."""
    m = module(
        ports={"clk": ("input", [2]), "u": ("output", ["x", {"z": None}])},
        cells={"si": cell("$scopeinfo", {"A": ["x"], "B": ["z", 2]}, attributes={"hdlname": "s"})},
        netnames={"u": {"bits": [3]}},
    )
    lib = module(
        ports={"p": ("input", ["x"])},
        cells={"c": cell("$frobnicate", {"A": ["z"]})},
        netnames={"n": {"bits": ["x", "z"]}},
        attributes={},
    )
    d = files.design({"modules": {"top": m, "lib": lib}}, config={"clk": PortConfig(clock=True, polarity=1)})
    d.eval_clocked(2)
    assert d.toggle_count()[""]["clk"] == 4
    assert d.ports.u.tolist() == [0]
    assert sorted(d.modules) == ["", "s"]


def test_undefined_bit_comes_before_the_type_lookup(files):
    m = module(ports={"a": ("input", [2])}, cells={"c": cell("$frobnicate", {"A": [2], "Y": ["z"]})})
    with pytest.raises(RuntimeError) as raised:
        files.design(m)
    assert str(raised.value) == "Direction `Z` not supported"


@pytest.mark.parametrize(
    "type_",
    ["", " $_NOT_", "$_NOT_ ", "$_not_", "$_NOT_\u00a0", "NOT", "\u00e9\U0001f600", "x" * 10000, "$scopeinfo ",
     "$_NOT_\0", "\0"],
)
def test_unknown_cell_types(files, type_):
    m = module(ports={"a": ("input", [2])}, cells={"ok": cell("$_NOT_", {"A": [2], "Y": [3]}),
                                                   "bad": cell(type_, {"A": [2], "Y": [4]})},
               netnames={"n": {"bits": [3, 4]}})
    with pytest.raises(RuntimeError) as raised:
        files.design(m)
    assert str(raised.value) == f"Unsupported cell `{type_}`"


@pytest.mark.parametrize(
    "type_, connections, parameters, message",
    [
        ("$_NOT_", {"Y": [3]}, {}, "no entry found for key"),
        ("$_XOR_", {"A": [2], "Y": [3]}, {}, "no entry found for key"),
        ("$_NMUX_", {"A": [2], "B": [2], "Y": [3]}, {}, "no entry found for key"),
        ("$_NOT_", {"A": [], "Y": [3]}, {}, "index out of bounds: the len is 0 but the index is 0"),
        ("XOR2xp5_ASAP7_75t_R", {"A": [2], "Y": [3]}, {}, "no entry found for key"),
        ("$mul", {"A": [2], "Y": [3]}, {"A_SIGNED": 0}, "no entry found for key"),
        ("$eq", {"A": [2], "Y": [3]}, {"A_SIGNED": 0, "B_SIGNED": 0}, "no entry found for key"),
        ("$logic_not", {"Y": [3]}, {"A_SIGNED": 0}, "no entry found for key"),
    ],
)
def test_missing_pins_and_parameters_after_a_good_cell(files, type_, connections, parameters, message):
    """The failing cell is built after a good one (cells are built from the last listed name
    to the first); what was built is released and the interpreter carries on."""
    m = module(ports={"a": ("input", [2])},
               cells={"bad": cell(type_, connections, parameters), "ok": cell("$_NOT_", {"A": [2], "Y": [4]})},
               netnames={"n": {"bits": [3, 4]}})
    with pytest.raises(BaseException) as raised:
        files.design(m)
    assert internal_error(raised, message)


# --- net ids beyond the store -----------------------------------------------------------------


def flop_design(files, flop, far_pin, far_net=1000):
    """A flip-flop whose pin `far_pin` is wired to a net beyond the store (10 nets), and an
    inverter that the pass evaluates before it."""
    pins = {"$_DFF_P_": {"C": [2], "D": [3], "Q": [4]}, "$_SDFF_PP0_": {"C": [2], "R": [5], "D": [3], "Q": [4]},
            "DFFHQNx1_ASAP7_75t_R": {"CLK": [2], "D": [3], "QN": [4]}}[flop]
    pins[far_pin] = [far_net]
    m = module(
        ports={"clk": ("input", [2]), "d": ("input", [3]), "q": ("output", [4]), "r": ("input", [5]),
               "y": ("output", [6])},
        cells={"ff": cell(flop, pins), "inv": cell("$_NOT_", {"A": [3], "Y": [6]})},
        netnames={"far": {"bits": [9]}},
    )
    return files.design(m, torder="module top\ncell ff\ncell inv\n")


@pytest.mark.parametrize("flop, far_pin", [("$_DFF_P_", "D"), ("$_DFF_P_", "Q"), ("$_SDFF_PP0_", "D"),
                                           ("$_SDFF_PP0_", "Q"), ("DFFHQNx1_ASAP7_75t_R", "D"),
                                           ("DFFHQNx1_ASAP7_75t_R", "QN")])
def test_flip_flop_reaches_a_far_net_only_on_an_edge(files, flop, far_pin):
    d = flop_design(files, flop, far_pin)
    d.eval()  # the clock stays at 0, no edge: the far pin is not touched
    assert d.ports.y.tolist() == [1]
    d.ports.clk = 1
    d.ports.d = 1
    for _ in range(2):  # the failed edge is not remembered: the next evaluation tries again
        with pytest.raises(BaseException) as raised:
            d.eval()
        assert internal_error(raised, "index out of bounds: the len is 10 but the index is 1000")
        # The inverter stands before the flip-flop in the pass: its write stays.
        assert d.ports.y.tolist() == [0]
    # The borrow was given back: every method works, and after reset() a clean evaluation runs.
    assert d.toggle_count()[""]["y"] == 2
    d.stick_signal(9, 1)
    d.unstick_signal(9)
    assert d.is_port_input("clk")
    d.reset()
    d.ports.clk = 0
    d.eval()
    assert d.ports.y.tolist() == [1]  # d's net is 0 again, whatever its array holds
    assert d.toggle_count()[""] == {"clk": 0, "d": 0, "q": 0, "r": 0, "y": 1, "far": 0}


def test_synchronous_reset_keeps_the_far_data_pin_unread(files):
    d = flop_design(files, "$_SDFF_PP0_", "D")
    d.ports.r = 1
    d.ports.clk = 1
    d.eval()  # an edge with the reset active: D is not read
    assert d.ports.q.tolist() == [0]
    d.ports.clk = 0
    d.ports.r = 0
    d.eval()
    d.ports.clk = 1
    with pytest.raises(BaseException) as raised:
        d.eval()
    assert internal_error(raised, "index out of bounds: the len is 10 but the index is 1000")


@pytest.mark.parametrize("method", ["eval_clocked", "eval_reset_clocked"])
def test_clocked_evaluation_that_reaches_a_far_net(files, method):
    m = module(
        ports={"clk": ("input", [2]), "rst": ("input", [5]), "q": ("output", [4])},
        cells={"ff": cell("$_DFF_P_", {"C": [2], "D": [2**64 - 1], "Q": [4]})},
        netnames={"far": {"bits": [9]}},
    )
    config = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)}
    d = files.design(m, config=config)
    with pytest.raises(BaseException) as raised:
        getattr(d, method)(3)
    assert internal_error(raised, "index out of bounds: the len is 10 but the index is 18446744073709551615")
    # The call ended at the first edge: the clock net stands at its active level.
    assert d.toggle_count("rising")[""]["clk"] == 1
    assert d.toggle_count("falling")[""]["clk"] == 0
    d.reset()
    d.eval()
    getattr(d, method)(0)
    assert d.toggle_count()[""]["clk"] == 0


@pytest.mark.parametrize(
    "cells, message",
    [
        ({"g": cell("$_AND_", {"A": [2], "B": [2**64 - 1], "Y": [3]})},
         "index out of bounds: the len is 10 but the index is 18446744073709551615"),
        ({"g": cell("$_BUF_", {"A": [2], "Y": [10]})}, "index out of bounds: the len is 10 but the index is 10"),
        ({"g": cell("$_MUX_", {"A": [2], "B": [3], "S": [2**40], "Y": [3]})},
         "index out of bounds: the len is 10 but the index is 1099511627776"),
        ({"g": cell("INVx1_ASAP7_75t_R", {"A": [2], "Y": [2**63]})},
         "index out of bounds: the len is 10 but the index is 9223372036854775808"),
        ({"g": cell("$and", {"A": [2, 12], "B": [3], "Y": [3]},
                    {"A_SIGNED": 0, "B_SIGNED": 0, "A_WIDTH": 2, "B_WIDTH": 1, "Y_WIDTH": 1})},
         "index out of bounds: the len is 10 but the index is 12"),
    ],
)
def test_combinational_cell_on_a_far_net(files, cells, message):
    m = module(ports={"a": ("input", [2]), "y": ("output", [3])}, cells=cells, netnames={"far": {"bits": [9]}})
    d = files.design(m)
    for _ in range(3):
        with pytest.raises(BaseException) as raised:
            d.eval()
        assert internal_error(raised, message)
        d.reset()
    d.stick_signal(2, 1)
    assert d.toggle_count(by_net=False) == {"": 0}


@pytest.mark.parametrize("largest", [2**40, 2**62, 2**64 - 2, 2**64 - 1])
def test_store_too_large(files, largest):
    # The store follows the largest named net id. These need terabytes and more; with the
    # kernel's usual overcommit heuristic the allocation is refused at once.
    m = module(ports={"a": ("input", [2])}, netnames={"huge": {"bits": [3, largest, 4]}})
    with pytest.raises(MemoryError):
        files.design(m)


# --- Python arguments -----------------------------------------------------------------------


def methods_design(files):
    """A design with a clock, a reset, an inverter from a to y and a store of 10 nets."""
    m = module(
        ports={"a": ("input", [2]), "y": ("output", [3]), "clk": ("input", [4]), "rst": ("input", [5])},
        cells={"inv": cell("$_NOT_", {"A": [2], "Y": [3]})},
        netnames={"far": {"bits": [9]}},
    )
    config = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)}
    return files.design(m, config=config)


class Index:
    """An object with an integer conversion that may fail or return a non-int."""

    def __init__(self, result):
        self.result = result

    def __index__(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result

    def __repr__(self):
        return f"Index({self.result!r})"


def fake_numpy_bool(name, module_name, truth):
    """An instance of a class named `name` in the module `module_name` whose truth is `truth`
    (or whose truth test raises `truth`)."""

    def boolean(self):
        if isinstance(truth, BaseException):
            raise truth
        return truth

    def text(self):
        return f"{module_name}.{name}({truth!r})"

    cls = type(name, (), {"__bool__": boolean, "__repr__": text, "__module__": module_name})
    return cls()


class Text(str):
    pass


ARGUMENT_CASES = [
    # cycles
    ("eval_clocked", (np.int64(-1),), {}, OverflowError, RANGE_ERROR),
    ("eval_clocked", (np.uint64(2**32),), {}, OverflowError, RANGE_ERROR),
    ("eval_clocked", (2**100,), {}, OverflowError, None),
    ("eval_clocked", (np.float64(1.0),), {}, TypeError, "argument 'cycles': "),
    ("eval_clocked", (np.True_,), {}, TypeError, "argument 'cycles': "),
    ("eval_clocked", (np.array([1]),), {}, TypeError, "argument 'cycles': "),
    ("eval_clocked", (Index(ValueError("bad index")),), {}, ValueError, "bad index"),
    ("eval_clocked", (Index(TypeError("bad index")),), {}, TypeError, "argument 'cycles': bad index"),
    ("eval_clocked", (Index(TypeError("bad\0tail")),), {}, TypeError, "argument 'cycles': bad\0tail"),
    ("eval_reset_clocked", (Index("1"),), {}, TypeError, "argument 'cycles': __index__ returned non-int (type str)"),
    ("eval_reset_clocked", (Index(-5),), {}, OverflowError, RANGE_ERROR),
    # net
    ("stick_signal", (np.int64(-1), 1), {}, OverflowError, None),
    ("stick_signal", (np.uint64(2**64 - 1), 1), {}, RuntimeError, "Net `18446744073709551615` doesn't exist"),
    ("stick_signal", (Index(10), 0), {}, RuntimeError, "Net `10` doesn't exist"),
    ("stick_signal", (None, 1), {}, TypeError, "argument 'net': "),
    ("stick_signal", (np.array([2]), 1), {}, TypeError, "argument 'net': "),
    ("stick_signal", (Index(ValueError("bad net")), 1), {}, ValueError, "bad net"),
    ("unstick_signal", (Index([2]),), {}, TypeError, "argument 'net': __index__ returned non-int (type list)"),
    ("unstick_signal", (2**100,), {}, OverflowError, None),
    ("unstick_signal", (np.float32(2),), {}, TypeError, "argument 'net': "),
    # val
    ("stick_signal", (2, np.uint8(2)), {}, RuntimeError, "Couldn't convert `2` to a Bit, must be 0 or 1"),
    ("stick_signal", (2, np.int16(256)), {}, OverflowError, RANGE_ERROR),
    ("stick_signal", (2, np.int64(-1)), {}, OverflowError, RANGE_ERROR),
    ("stick_signal", (2, 2**100), {}, OverflowError, None),
    ("stick_signal", (2, np.float32(1)), {}, TypeError, "argument 'val': "),
    ("stick_signal", (2, Index(TypeError("bad val"))), {}, TypeError, "argument 'val': bad val"),
    # name
    ("is_port_input", (None,), {}, TypeError, "argument 'name': 'NoneType' object cannot be converted to 'str'"),
    ("is_port_input", ("\udcff",), {}, UnicodeEncodeError, None),
    ("is_port_input", ("a\0",), {}, RuntimeError, "Port `a\0` doesn't exist"),
    ("is_port_input", ("a\u00e9",), {}, RuntimeError, "Port `a\u00e9` doesn't exist"),
    # category, by_net
    ("toggle_count", (None,), {}, TypeError, "argument 'category': 'NoneType' object cannot be converted to 'str'"),
    ("toggle_count", ("\ud800",), {}, UnicodeEncodeError, None),
    ("toggle_count", ("total\0",), {}, ValueError, "Invalid toggle category `total\0`"),
    ("toggle_count", (), {"by_net": np.array(True)}, TypeError,
     "argument 'by_net': 'ndarray' object cannot be converted to 'bool'"),
    ("toggle_count", (), {"by_net": fake_numpy_bool("bool_", "fake", True)}, TypeError,
     "argument 'by_net': 'bool_' object cannot be converted to 'bool'"),
    ("toggle_count", (), {"by_net": fake_numpy_bool("bool_", "numpy", ValueError("no truth"))}, ValueError, "no truth"),
    ("toggle_count", (), {"by_net": fake_numpy_bool("bool", "numpy", TypeError("no truth"))}, TypeError,
     "argument 'by_net': no truth"),
    # A module name is compared whole: "numpy" and a NUL is not NumPy.
    ("toggle_count", (), {"by_net": fake_numpy_bool("bool_", "numpy\0x", True)}, TypeError,
     "argument 'by_net': 'bool_' object cannot be converted to 'bool'"),
    ("toggle_count", ("Rising", np.True_, None), {}, TypeError, None),
    # argument matching
    ("stick_signal", (2,), {"net": 2}, TypeError, None),
    ("stick_signal", (), {"val": 1}, TypeError, None),
    ("unstick_signal", (2,), {"net": 2}, TypeError, None),
    ("is_port_input", ("a",), {"name": "a"}, TypeError, None),
    ("toggle_count", ("total",), {"category": "total"}, TypeError, None),
    ("toggle_count", (), {"by_nets": True}, TypeError, None),
    # A keyword is compared and reported whole: "cycles" and a NUL names no parameter.
    ("eval_clocked", (), {"cycles\0x": 1}, TypeError,
     "HardwareDesign.eval_clocked() got an unexpected keyword argument 'cycles\0x'"),
    ("eval_reset_clocked", (1, 2), {}, TypeError, None),
    ("eval_reset_clocked", (), {"cycles": 1, "cycle": 1}, TypeError, None),
    ("netlist", (), {"x": 1}, TypeError, None),
    ("netlist_graph", (), {"x": 1}, TypeError, None),
    ("reset", (), {"x": 1}, TypeError, None),
]


def call_id(method, args, kwargs):
    return f"{method}({', '.join([repr(a) for a in args] + [f'{k}={v!r}' for k, v in kwargs.items()])})"


@pytest.mark.parametrize("method, args, kwargs, error, message", ARGUMENT_CASES,
                         ids=[call_id(*c[:3]) for c in ARGUMENT_CASES])
def test_method_argument_errors(files, method, args, kwargs, error, message):
    d = methods_design(files)
    with pytest.raises(error) as raised:
        getattr(d, method)(*args, **kwargs)
    assert type(raised.value) is error
    text = str(raised.value)
    if message is not None:
        assert text.startswith(message) if message.endswith(": ") else text == message
    # Nothing ran: no net changed, no toggle was counted, and the design works on.
    assert d.toggle_count(by_net=False) == {"": 0}
    d.eval()
    assert d.ports.y.tolist() == [1]


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda d: d.eval_clocked(Index(2)), 4),
        (lambda d: d.eval_clocked(np.uint8(2)), 4),
        (lambda d: d.eval_clocked(cycles=np.int64(0)), 0),
        (lambda d: d.eval_reset_clocked(np.uint32(1)), 2),
        (lambda d: d.stick_signal(True, True), 0),  # net 1, already 1
        (lambda d: d.stick_signal(np.array(4), 1), 0),  # a 0-d integer array is an index
        (lambda d: d.unstick_signal(np.uint16(9)), 0),
    ],
)
def test_method_arguments_accepted(files, call, expected):
    d = methods_design(files)
    assert call(d) is None
    assert d.toggle_count()[""]["clk"] == expected


@pytest.mark.parametrize(
    "call, result",
    [
        (lambda d: d.is_port_input(Text("a")), True),
        (lambda d: d.is_port_input(np.str_("y")), False),
        (lambda d: d.toggle_count(np.str_("rising"), by_net=False), {"": 0}),
        (lambda d: d.toggle_count(Text("falling"), fake_numpy_bool("bool_", "numpy", False)), {"": 0}),
        (lambda d: d.toggle_count(by_net=fake_numpy_bool("bool", "numpy", True))[""]["a"], 0),
    ],
)
def test_method_arguments_of_other_types_accepted(files, call, result):
    assert call(methods_design(files)) == result


PORT_CONFIG_CASES = [
    ({"shape": (2**1000, 1)}, OverflowError, None),
    ({"shape": (1, np.int64(-1))}, OverflowError, None),
    ({"shape": (None, 1)}, TypeError, "argument 'shape': 'NoneType' object cannot be interpreted as an integer"),
    ({"shape": (1, np.float64(2))}, TypeError, "argument 'shape': "),
    ({"shape": np.array([1, 2])}, TypeError, "argument 'shape': 'ndarray' object cannot be converted to 'tuple'"),
    ({"shape": (1, Index(ValueError("bad shape")))}, ValueError, "bad shape"),
    ({"shape": (Index(TypeError("bad shape")), 1)}, TypeError, "argument 'shape': bad shape"),
    ({"shape": (Index(TypeError("bad\0shape")), 1)}, TypeError, "argument 'shape': bad\0shape"),
    ({"polarity": np.int64(256)}, OverflowError, RANGE_ERROR),
    ({"polarity": np.int8(-1)}, OverflowError, RANGE_ERROR),
    ({"polarity": np.uint64(2**64 - 1)}, OverflowError, None),
    ({"polarity": np.float32(1)}, TypeError, "argument 'polarity': "),
    ({"polarity": np.True_}, TypeError, "argument 'polarity': "),
    ({"polarity": Index(ValueError("bad polarity"))}, ValueError, "bad polarity"),
    ({"clock": fake_numpy_bool("bool_", "numpy", ValueError("no truth"))}, ValueError, "no truth"),
    ({"reset": fake_numpy_bool("bool_", "numpy", TypeError("no truth"))}, TypeError, "argument 'reset': no truth"),
    ({"clock": fake_numpy_bool("bool_", "numpy.core", True)}, TypeError,
     "argument 'clock': 'bool_' object cannot be converted to 'bool'"),
    ({"clock": np.array([True])}, TypeError, "argument 'clock': 'ndarray' object cannot be converted to 'bool'"),
]


@pytest.mark.parametrize("kwargs, error, message", PORT_CONFIG_CASES)
def test_port_config_argument_errors(kwargs, error, message):
    for attempt in ("constructor", "setter"):
        c = PortConfig(shape=(1, 3), polarity=4)
        with pytest.raises(error) as raised:
            if attempt == "constructor":
                PortConfig(**kwargs)
            else:
                (name, value), = kwargs.items()
                setattr(c, name, value)
        assert type(raised.value) is error
        text = str(raised.value)
        # A setter names its attribute as the constructor names the parameter.
        if message is not None:
            assert text.startswith(message) if message.endswith(": ") else text == message
        else:
            assert text != RANGE_ERROR and not text.startswith("argument")
        assert (c.shape, c.polarity, c.clock, c.reset) == ((1, 3), 4, False, False)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"shape": (np.uint64(1), Index(2**64 - 1))}, ((1, 2**64 - 1), None, False)),
        ({"polarity": Index(255)}, ((1, 1), 255, False)),
        ({"clock": fake_numpy_bool("bool_", "numpy", True)}, ((1, 1), None, True)),
        ({"clock": fake_numpy_bool("bool", "numpy", False)}, ((1, 1), None, False)),
    ],
)
def test_port_config_arguments_of_other_types_accepted(kwargs, expected):
    c = PortConfig(**kwargs)
    assert (c.shape, c.polarity, c.clock) == expected


def test_constructors_refuse_foreign_types():
    with pytest.raises(TypeError):
        PortConfig.__new__(HardwareDesign)
    with pytest.raises(TypeError):
        PortConfig.__new__(int)
    with pytest.raises(TypeError):
        HardwareDesign.__new__(PortConfig, "n.json", "t.txt", {})
    with pytest.raises(TypeError):
        HardwareDesign.__new__(object, "n.json", "t.txt", {})
    assert PortConfig().shape == (1, 1)


@pytest.mark.parametrize(
    "change, error",
    [
        ({"hierarchy_separator": "\udcff"}, UnicodeEncodeError),
        ({"top_module": "\ud800top"}, UnicodeEncodeError),
        ({"config": {"\udcff": PortConfig()}}, UnicodeEncodeError),
        ({"cell_mapping": {"\udcff": ("$_NOT_", None)}}, UnicodeEncodeError),
        ({"cell_mapping": {"$_NOT_": ("\udcff", None)}}, UnicodeEncodeError),
        ({"cell_mapping": {"$_NOT_": ("$_NOT_", {"A": "\udcff"})}}, UnicodeEncodeError),
        ({"config": types.MappingProxyType({})}, TypeError),
        ({"cell_mapping": types.MappingProxyType({})}, TypeError),
        ({"config": {"a": None}}, TypeError),
        ({"cell_mapping": {"$_NOT_": None}}, TypeError),
        ({"cell_mapping": {"$_NOT_": (None, None)}}, TypeError),
    ],
)
def test_constructor_argument_errors(files, change, error):
    arguments = {"netlist_path": good_netlist(files), "torder_path": files.write("module top\n"), "config": {}}
    arguments.update(change)
    with pytest.raises(error) as raised:
        HardwareDesign(**arguments)
    assert type(raised.value) is error
    if error is TypeError:
        assert str(raised.value).startswith(f"argument '{next(iter(change))}': ")


def test_constructor_accepts_str_subclasses(files):
    d = HardwareDesign(Text(good_netlist(files)), np.str_(files.write("module top\n")),
                       {Text("a"): PortConfig(dtype=np.uint8)}, Text("/"), Text("top"),
                       {Text("$_NOT_"): (Text("$_NOT_"), {Text("A"): Text("A"), "Y": np.str_("Y")})})
    assert d.ports.a.dtype == np.uint8
    d.eval()
    assert d.ports.y.tolist() == [1]


# --- a design that never settles ------------------------------------------------------------

RING_BODY = """
import threading, time

# eval() keeps the interpreter lock for its whole run, so the timer thread runs only while the
# main thread gives the lock up: a repeating alarm whose handler sleeps for a moment does that.
signal.signal(signal.SIGALRM, lambda signum, frame: time.sleep(0.001))
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
timer.start()
try:
    d.CALL
except KeyboardInterrupt:
    print("KeyboardInterrupt")
signal.setitimer(signal.ITIMER_REAL, 0)
timer.join()
# The borrow was given back: forcing the looping net breaks the loop, and eval() settles.
d.stick_signal(2, 1)
d.eval()
print(d.ports.y.tolist())
d.unstick_signal(2)
d.stick_signal(2, 0)
d.eval_clocked(2)
print(d.ports.y.tolist(), d.toggle_count("rising")[""]["clk"])
"""


@pytest.mark.parametrize("call", ["eval()", "eval_clocked(5)", "eval_reset_clocked()"])
def test_never_settling_design_is_interrupted_by_sigint(files, call):
    lines = run_with_looping_design(RING_BODY.replace("CALL", call), files.folder)
    # A clocked call never got past the settle that starts its first cycle.
    assert lines == ["KeyboardInterrupt", "[1]", "[0] 2"]


# --- a long call on a design that settles ---------------------------------------------------

# A flip-flop whose inverted output feeds its input: q toggles on every clock cycle, and each
# settle takes a pass or two, so a long clocked call is millions of short settles.
TOGGLE_DESIGN = module(ports={"clk": ("input", [2]), "rst": ("input", [3]), "q": ("output", [4])},
                       cells={"ff": cell("$_SDFF_PP0_", {"C": [2], "R": [3], "D": [5], "Q": [4]}),
                              "inv": cell("$_NOT_", {"A": [4], "Y": [5]})},
                       netnames={"d": {"bits": [5]}})

LONG_CALL_BODY = """
print("ready", flush=True)
try:
    d.CALL
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
# The borrow was given back and the design goes on from where the call stopped.
d.reset()
d.eval_reset_clocked(1)
d.eval_clocked(3)
print(d.ports.q.tolist(), d.toggle_count("rising")[""]["clk"])
"""


@pytest.mark.parametrize("call", ["eval_clocked(2**32 - 1)", "eval_reset_clocked(2**32 - 1)"])
def test_long_clocked_call_is_interrupted_by_sigint(files, call):
    script = design_script(TOGGLE_DESIGN, LONG_CALL_BODY.replace("CALL", call), files.folder)
    ended = interrupt_when_ready([sys.executable, "-c", script, files.folder],
                                 delay=0.3, timeout=20)
    assert ended is not None, "the call ignored SIGINT"
    out, err, returncode, reacted = ended
    assert returncode == 0, err
    assert out.splitlines() == ["KeyboardInterrupt", "[1] 4"]
    assert reacted < 2


# --- memory follows the nets, not a parameter or one large net id ----------------------------

PEAK_MEMORY_SCRIPT = """
import json, os, resource, sys
import kestrin
folder, body = sys.argv[1], json.loads(sys.argv[2])
with open(os.path.join(folder, "big.json"), "w") as f:
    json.dump({"modules": {"top": body}}, f)
with open(os.path.join(folder, "big.txt"), "w") as f:
    f.write("module top\\n")
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
d = kestrin.HardwareDesign(os.path.join(folder, "big.json"), os.path.join(folder, "big.txt"),
                           {"clk": kestrin.PortConfig(clock=True, polarity=1)})
d.reset()
d.ports.clk = 0
d.ports.r = 1
d.eval()
d.reset()
d.ports.r = 1
d.eval_clocked(1)
print(d.ports.q.tolist(), (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""

ADFFE = {"CLK": [2], "ARST": [3], "EN": ["1"], "D": [4, 5, 6, 7, 8, 9, 10, 11], "Q": [12, 13, 14, 15, 16, 17, 18, 19]}


@pytest.mark.parametrize("racing", [False, True], ids=["", "racing"])
@pytest.mark.parametrize("far_net", [None, 2**28])
def test_memory_follows_the_nets(files, far_net, racing):
    # An $adffe whose WIDTH claims 2^30 bits for an 8-bit Q keeps only the 8 bits a reset loads;
    # a net id near 2^28 sizes the store, whose untouched pages, like the change tracker's, cost
    # nothing, at construction and at reset() alike. Two flip-flops in an order that lets one
    # take the other's new value make the race check name them, with the same pages untouched.
    netnames = {"n": {"bits": [20]}, **({"far": {"bits": [far_net]}} if far_net else {})}
    cells = {"ff": cell("$adffe", ADFFE, {"ARST_VALUE": 0xA5, "WIDTH": 2**30, "CLK_POLARITY": 1,
                                         "EN_POLARITY": 1, "ARST_POLARITY": 1}),
             "inv": cell("$_NOT_", {"A": [far_net or 2], "Y": [20]})}
    if racing:
        # Unlisted cells are evaluated in the reverse of file order: "first" before "second".
        cells["second"] = cell("$_DFF_P_", {"C": [2], "D": [22], "Q": [23]})
        cells["first"] = cell("$_DFF_P_", {"C": [2], "D": [21], "Q": [22]})
        netnames["pair"] = {"bits": [21, 22, 23]}
    body = module(ports={"clk": ("input", [2]), "r": ("input", [3]), "q": ("output", ADFFE["Q"])},
                  cells=cells, netnames=netnames)
    run = subprocess.run([sys.executable, "-c", PEAK_MEMORY_SCRIPT, files.folder, json.dumps(body)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    q, grown_mb = run.stdout.split("]")
    assert q + "]" == "[165]"
    assert int(grown_mb) < 200
    assert ("can take the new value of `first`" in run.stderr) is racing
