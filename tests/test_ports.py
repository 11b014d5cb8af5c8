"""Ports: attribute reads and writes, and the value conversion between nets and NumPy arrays.

Until gate cells are in play, an output port that shares its nets with an input port shows the
input's value: writing the input and reading the output exercises both conversion directions.
A bool array of one element per bit on the other side gives the exact bits, so that each
direction is checked against plain Python integers rather than against the other direction.
"""

import gc
import json
import os
import re
import subprocess
import sys
import textwrap
import warnings
import weakref

import networkx
import numpy as np
import pytest

from conftest import LOOPING_DESIGN, cell, example_script, module
from kestrin import HardwareDesign, PortConfig


def int_bits(value, n):
    """The n bits of a Python integer, least significant first (two's complement)."""
    return [(value >> i) & 1 for i in range(n)]


def bits_int(bits):
    return sum(b << i for i, b in enumerate(bits))


def f16_bits(x):
    return int(np.array([x], dtype="<f2").view("<u2")[0])


def f32_bits(x):
    return int(np.array([x], dtype="<f4").view("<u4")[0])


def is_internal_error(error, message):
    return (
        type(error).__name__ == "InternalError"
        and not isinstance(error, Exception)
        and isinstance(error, BaseException)
        and str(error) == message
    )


def passthrough(files, width, a=None, y=None, netnames=None, y_bits=None, a_bits=None):
    """Input a and output y on the same nets 2, 3, ...; `a`/`y` are their PortConfigs."""
    bits = list(range(2, 2 + width))
    m = module(
        ports={"a": ("input", bits if a_bits is None else a_bits), "y": ("output", bits if y_bits is None else y_bits)},
        netnames={"anchor": {"bits": [2]}, **(netnames or {})},
    )
    config = {}
    if a is not None:
        config["a"] = a
    if y is not None:
        config["y"] = y
    return files.design(m, config=config)


def bool_config(width):
    return PortConfig(shape=(1, width), dtype=np.bool_)


def write_bits(files, width, count, dtype, value):
    """Assigns `value` to an input of `width` bits held in `count` elements of `dtype` and
    returns the bits its nets hold."""
    d = passthrough(files, width, a=PortConfig(shape=(1, count), dtype=dtype), y=bool_config(width))
    if isinstance(value, list):
        # NumPy refuses to cast a list (an int64 array) into unsigned elements.
        value = np.array(value, dtype=dtype)
    d.ports.a = value
    return [int(b) for b in d.ports.y]


def read_array(files, width, count, dtype, bits):
    """Drives the nets with `bits` and returns an output of `count` elements of `dtype`."""
    d = passthrough(files, width, a=bool_config(width), y=PortConfig(shape=(1, count), dtype=dtype))
    d.ports.a = np.array(bits, dtype=bool)
    return d.ports.y


# --- the dtype rows, array to nets ---

WRITE_CASES = [
    # dtype, width, count, value, expected bits
    ("|u1", 8, 1, 165, [1, 0, 1, 0, 0, 1, 0, 1]),
    ("|u1", 8, 2, [0x1F, 0x02], int_bits(0xF, 4) + int_bits(0x2, 4)),  # upper element bits unused
    ("|u1", 12, 1, 0xFF, int_bits(0xFF, 8) + [0] * 4),  # zero-extended beyond the element
    ("<u2", 20, 1, 65535, [1] * 16 + [0] * 4),
    ("<u2", 16, 1, 0x8001, int_bits(0x8001, 16)),
    ("<u4", 32, 1, 0x80000001, int_bits(0x80000001, 32)),
    ("<u4", 64, 2, [0xDEADBEEF, 0x12345678], int_bits(0x12345678DEADBEEF, 64)),
    ("<u8", 64, 1, 2**63 + 5, int_bits(2**63 + 5, 64)),
    ("<u8", 70, 1, 2**64 - 1, [1] * 64 + [0] * 6),
    ("|i1", 8, 2, [-1, 3], [1] * 4 + [1, 1, 0, 0]),  # w = 4: upper bits of each element unused
    ("|i1", 8, 1, -128, int_bits(-128, 8)),
    ("|i1", 10, 1, -128, int_bits(-128, 10)),  # sign-extended from bit 7
    ("<i2", 20, 1, -2, [0] + [1] * 19),
    ("<i2", 20, 1, 0x4000, int_bits(0x4000, 20)),
    ("<i4", 40, 1, -(2**31), [0] * 31 + [1] * 9),
    ("<i4", 32, 1, 123456789, int_bits(123456789, 32)),
    ("<i8", 64, 1, -1, [1] * 64),
    ("<i8", 70, 1, -(2**62), int_bits(-(2**62), 70)),
    ("<i8", 64, 2, [-2, 2**62], int_bits(-2, 32) + int_bits(2**62, 32)),
    ("|b1", 3, 3, [True, False, True], [1, 0, 1]),
    ("|b1", 4, 4, [0, 1, 1, 0], [0, 1, 1, 0]),
    ("<f2", 16, 1, 1.5, int_bits(f16_bits(1.5), 16)),
    ("<f2", 32, 2, [-2.0, 65504.0], int_bits(f16_bits(-2.0), 16) + int_bits(f16_bits(65504.0), 16)),
    ("<f4", 32, 1, 1.0, int_bits(0x3F800000, 32)),
    ("<f4", 32, 1, -0.1, int_bits(f32_bits(-0.1), 32)),
    ("|V1", 8, 1, np.array([b"\xa5"], dtype="V1"), [1, 0, 1, 0, 0, 1, 0, 1]),
    ("|V1", 16, 2, np.array([b"\x01", b"\x80"], dtype="V1"), int_bits(0x8001, 16)),
]


@pytest.mark.parametrize("dtype, width, count, value, expected", WRITE_CASES)
def test_array_to_nets(files, dtype, width, count, value, expected):
    assert write_bits(files, width, count, np.dtype(dtype), value) == expected


# --- the dtype rows, nets to array ---

READ_CASES = [
    # dtype, width, count, bits, expected elements
    ("|u1", 8, 1, [1, 0, 1, 0, 0, 1, 0, 1], [165]),
    ("|u1", 8, 2, [1, 1, 1, 1, 0, 1, 0, 0], [15, 2]),
    ("<u2", 12, 1, int_bits(1 << 11, 12), [2048]),
    ("<u2", 16, 1, [1] * 16, [65535]),
    ("<u4", 32, 1, int_bits(0xDEADBEEF, 32), [0xDEADBEEF]),
    ("<u4", 24, 2, int_bits(0xABCDEF, 12) + int_bits(0x123, 12), [0xDEF, 0x123]),
    ("<u8", 64, 1, [1] * 64, [2**64 - 1]),
    ("<u8", 64, 2, int_bits(2**32 - 1, 32) + int_bits(5, 32), [2**32 - 1, 5]),
    ("|i1", 8, 2, [1, 1, 1, 1, 1, 1, 1, 0], [-1, 7]),  # sign from each chunk's last bit
    ("|i1", 8, 1, int_bits(128, 8), [-128]),
    ("|i1", 8, 1, int_bits(127, 8), [127]),
    ("<i2", 12, 1, int_bits(1 << 11, 12), [-2048]),
    ("<i2", 16, 1, int_bits(0x7FFF, 16), [0x7FFF]),
    ("<i4", 32, 1, int_bits(0xFFFFFFFE, 32), [-2]),
    ("<i4", 20, 2, int_bits(0x1FF, 10) + int_bits(0x200, 10), [0x1FF, -512]),
    ("<i8", 64, 1, [1] * 64, [-1]),
    ("<i8", 63, 1, [1] + [0] * 61 + [1], [1 - 2**62]),
    ("|b1", 3, 3, [1, 0, 1], [True, False, True]),
]


@pytest.mark.parametrize("dtype, width, count, bits, expected", READ_CASES)
def test_nets_to_array(files, dtype, width, count, bits, expected):
    y = read_array(files, width, count, np.dtype(dtype), bits)
    assert y.dtype.str == dtype
    assert y.tolist() == expected


@pytest.mark.parametrize(
    "dtype, width, count, patterns, raw",
    [
        ("<f2", 16, 1, [0x3E00], "<u2"),
        ("<f2", 32, 2, [0xFC00, 0x7E01], "<u2"),  # -inf and a NaN with payload 1
        ("<f4", 32, 1, [0x3F800000], "<u4"),
        ("<f4", 64, 2, [0x7F800001, 0x80000000], "<u4"),  # a signalling NaN and -0.0
        ("|V1", 16, 2, [0xA5, 0x01], "|u1"),
    ],
)
def test_nets_to_raw_bit_patterns(files, dtype, width, count, patterns, raw):
    w = width // count
    bits = [b for p in patterns for b in int_bits(p, w)]
    y = read_array(files, width, count, np.dtype(dtype), bits)
    assert y.dtype.str == dtype
    assert y.view(raw).tolist() == patterns


def test_float16_read_gives_the_number(files):
    y = read_array(files, 16, 1, np.float16, int_bits(f16_bits(-3.25), 16))
    assert y[0] == np.float16(-3.25)


def test_void_read_gives_the_byte(files):
    y = read_array(files, 8, 1, np.dtype("V1"), [1, 0, 1, 0, 0, 1, 0, 1])
    assert y[0].tobytes() == b"\xa5"


def test_float32_port_example(files):
    # A 32-bit input with a float32 array of one element: 1.0 drives 0x3F800000.
    d = passthrough(files, 32, a=PortConfig(dtype=np.float32), y=PortConfig(dtype=np.uint32))
    d.ports.a = 1.0
    assert d.ports.a[0] == 1.0
    assert d.ports.y[0] == 0x3F800000


@pytest.mark.parametrize(
    "dtype, width, values",
    [
        ("|u1", 8, [0, 1, 127, 128, 255]),
        ("|i1", 8, [-128, -1, 0, 1, 127]),
        ("<u2", 16, [0, 1, 2**15, 2**16 - 1]),
        ("<i2", 16, [-(2**15), -1, 0, 2**15 - 1]),
        ("<u4", 32, [0, 2**31, 2**32 - 1]),
        ("<i4", 32, [-(2**31), -1, 2**31 - 1]),
        ("<u8", 64, [0, 2**63, 2**64 - 1]),
        ("<i8", 64, [-(2**63), -1, 2**63 - 1]),
        ("<i8", 5, [-16, -1, 0, 15]),
    ],
)
def test_round_trip_same_dtype(files, dtype, width, values):
    d = passthrough(files, width, a=PortConfig(dtype=np.dtype(dtype)), y=PortConfig(dtype=np.dtype(dtype)))
    for v in values:
        d.ports.a = v
        assert d.ports.y.tolist() == [v]


# --- chunking: a net list that differs from the port's bit count ---


def test_ten_bits_into_three_elements_of_four(files):
    # Port y is 12 bits wide (shape (3, 4)) but its named net holds only 10.
    d = passthrough(
        files,
        10,
        a=bool_config(10),
        y=PortConfig(shape=(1, 3), dtype=np.uint8),
        y_bits=list(range(2, 14)),
        netnames={"y": {"bits": list(range(2, 12))}},
    )
    d.ports.y[:] = 0xEE
    d.ports.a = np.array(int_bits(0b1110011011, 10), dtype=bool)
    assert d.ports.y.tolist() == [0b1011, 0b1001, 0b11]


def test_eight_bits_into_five_elements_of_four(files):
    d = passthrough(
        files,
        8,
        a=bool_config(8),
        y=PortConfig(shape=(1, 5), dtype=np.uint8),
        y_bits=list(range(2, 22)),
        netnames={"y": {"bits": list(range(2, 10))}},
    )
    d.ports.y[:] = 7
    d.ports.a = np.array(int_bits(0x5C, 8), dtype=bool)
    assert d.ports.y.tolist() == [0xC, 0x5, 7, 7, 7]


def test_bool_array_takes_one_bit_per_element_whatever_the_width(files):
    # y has 3 port bits but its named net 8: elements 0 to 2 take bits 0 to 2.
    d = passthrough(
        files, 8, a=PortConfig(dtype=np.uint8), y=bool_config(3), y_bits=[2, 3, 4], netnames={"y": {"bits": list(range(2, 10))}}
    )
    d.ports.a = 0b11111101
    assert d.ports.y.tolist() == [True, False, True]


def test_surplus_bits_are_ignored_and_surplus_nets_keep_their_values(files):
    # a drives only nets 2..5 (its named net), y shows nets 2..9.
    d = passthrough(
        files,
        8,
        a=bool_config(8),
        y=PortConfig(dtype=np.uint8),
        netnames={"a": {"bits": [2, 3, 4, 5]}, "b": {"bits": [6, 7, 8, 9]}},
        a_bits=list(range(2, 10)),
    )
    d.ports.a = np.ones(8, dtype=bool)
    assert d.ports.y.tolist() == [0x0F]
    d.ports.a = np.zeros(8, dtype=bool)
    assert d.ports.y.tolist() == [0]


def test_element_bits_above_the_width_are_not_used(files):
    # Input a: port of 4 bits, one element of uint8, width 4.
    d = passthrough(files, 4, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 0xFF
    assert d.ports.a.tolist() == [0xFF]
    assert d.ports.y.tolist() == [0x0F]


# --- negative strides: the cached array replaced by a reversed view ---


def test_reversed_view_written_in_its_own_index_order(files):
    d = passthrough(files, 16, a=PortConfig(shape=(1, 4), dtype=np.uint8), y=bool_config(16))
    base = np.zeros(4, dtype=np.uint8)
    d.ports.__dict__["a"] = base[::-1]
    d.ports.a = np.array([1, 2, 3, 4], dtype=np.uint8)
    assert base.tolist() == [4, 3, 2, 1]
    assert [int(b) for b in d.ports.y] == int_bits(0x4321, 16)


def test_reversed_view_read_in_its_own_index_order(files):
    d = passthrough(files, 16, a=PortConfig(dtype=np.uint16), y=PortConfig(shape=(1, 4), dtype=np.int8))
    base = np.zeros(4, dtype=np.int8)
    view = base[::-1]
    d.ports.__dict__["y"] = view
    d.ports.a = 0xF321
    assert d.ports.y is view
    assert view.tolist() == [1, 2, 3, -1]
    assert base.tolist() == [-1, 3, 2, 1]


def test_strided_view_leaves_the_gaps_alone(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(shape=(1, 2), dtype=np.uint16))
    base = np.full(5, 9, dtype=np.uint16)
    view = base[::-3]
    d.ports.__dict__["y"] = view
    d.ports.a = 0x3A
    assert d.ports.y is view
    assert base.tolist() == [9, 3, 9, 9, 0xA]


# --- read-only arrays ---


READ_ONLY_MESSAGE = "Cannot refresh output port `y`: its array is read-only"


def test_read_only_output_array_is_refused(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 5
    y = d.ports.y
    d.ports.a = 6
    y.flags.writeable = False
    with pytest.raises(ValueError, match="^" + re.escape(READ_ONLY_MESSAGE) + "$"):
        d.ports.y
    assert y.tolist() == [5]  # nothing written
    # The design's borrow was given back.
    y.flags.writeable = True
    assert d.ports.y.tolist() == [6]
    d.eval()


@pytest.mark.parametrize("dtype", [np.bool_, np.float16, np.dtype("V1"), np.int64])
def test_read_only_output_array_of_every_kind(files, dtype):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(shape=(1, 8), dtype=dtype))
    d.ports.y.flags.writeable = False
    with pytest.raises(ValueError, match="^" + re.escape(READ_ONLY_MESSAGE) + "$"):
        d.ports.y


def test_read_only_input_array_is_refused_by_numpy(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a.flags.writeable = False
    reference = np.zeros(1, dtype=np.uint8)
    reference.flags.writeable = False
    with pytest.raises(Exception) as expected:
        np.copyto(reference, 3)
    with pytest.raises(type(expected.value)) as e:
        d.ports.a = 3
    assert str(e.value) == str(expected.value)
    assert d.ports.y.tolist() == [0]


# --- the cached array ---


def test_output_reads_return_the_same_array(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    first = d.ports.y
    d.ports.a = 42
    second = d.ports.y
    assert first is second
    assert first.tolist() == [42]


def test_output_array_kept_by_the_user_sees_every_refresh(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    kept = d.ports.y
    for v in (1, 200, 0):
        d.ports.a = v
        d.ports.y
        assert kept.tolist() == [v]


def test_input_assignment_keeps_the_array_object(files):
    d = passthrough(files, 8, a=PortConfig(shape=(1, 2), dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    a = d.ports.a
    d.ports.a = np.array([3, 4], dtype=np.uint8)
    assert d.ports.a is a
    assert a.tolist() == [3, 4]
    assert d.ports.__dict__["a"] is a


def test_in_place_change_of_an_input_does_not_drive_the_nets(files):
    d = passthrough(files, 8, a=PortConfig(shape=(1, 2), dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a[0] = 5
    assert d.ports.a.tolist() == [5, 0]
    assert d.ports.y.tolist() == [0]
    d.ports.a = 1  # the next assignment copies over the whole array
    assert d.ports.a.tolist() == [1, 1]
    assert d.ports.y.tolist() == [0x11]


def test_input_is_never_refreshed_from_its_nets(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 9
    d.reset()
    assert d.ports.a.tolist() == [9]
    assert d.ports.y.tolist() == [0]


def test_default_array_is_one_uint_element(files):
    d = passthrough(files, 8)
    assert d.ports.a.dtype == np.uint and d.ports.a.shape == (1,)
    d.ports.a = 0xAB
    assert d.ports.y.tolist() == [0xAB]


# --- copyto broadcasting and casting ---


def test_scalar_fills_every_element(files):
    # uint8 array of two elements, width 4: 5 drives 1, 0, 1, 0, 1, 0, 1, 0.
    d = passthrough(files, 8, a=PortConfig(shape=(1, 2), dtype=np.uint8), y=bool_config(8))
    d.ports.a = 5
    assert d.ports.a.tolist() == [5, 5]
    assert [int(b) for b in d.ports.y] == [1, 0, 1, 0, 1, 0, 1, 0]


@pytest.mark.parametrize(
    "value, expected",
    [
        ([1, 2], [1, 2]),
        (np.array([7, 8], dtype=np.uint16), [7, 8]),
        ((9, 10), [9, 10]),
        ([[3, 4]], [3, 4]),  # broadcast from shape (1, 2)
        (np.uint8(6), [6, 6]),
        (True, [1, 1]),
    ],
)
def test_values_numpy_accepts(files, value, expected):
    d = passthrough(files, 8, a=PortConfig(shape=(1, 2), dtype=np.int16), y=PortConfig(shape=(1, 2), dtype=np.uint8))
    d.ports.a = value
    assert d.ports.a.tolist() == expected
    assert d.ports.y.tolist() == [v & 0xF for v in expected]


@pytest.mark.parametrize(
    "dtype, value",
    [
        (np.uint8, 1.5),  # cast not allowed
        (np.uint8, [1, 2]),  # an int64 array into uint8
        (np.uint8, 300),  # integer out of range
        (np.uint8, -1),
        (np.uint8, "x"),
        (np.uint8, None),
        (np.int16, [1, 2, 3]),  # not broadcastable
        (np.int16, [[1], [2], [3]]),
        (np.int16, 2**15),
    ],
)
def test_values_numpy_refuses_raise_numpys_error(files, dtype, value):
    d = passthrough(files, 8, a=PortConfig(shape=(1, 2), dtype=dtype), y=PortConfig(dtype=np.uint8))
    d.ports.a = 3
    reference = np.zeros(2, dtype=dtype)
    with pytest.raises(Exception) as expected:
        np.copyto(reference, value)
    with pytest.raises(type(expected.value)) as e:
        d.ports.a = value
    assert str(e.value) == str(expected.value)
    assert d.ports.y.tolist() == [0x33]


# --- toggles and stuck nets behind a write ---


def test_assigning_the_held_value_counts_no_toggle(files):
    d = passthrough(files, 4, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 0b0101
    counts = d.toggle_count()[""]
    assert counts["a"] == 2 and counts["y"] == 2
    d.ports.a = 0b0101
    assert d.toggle_count()[""] == counts
    d.ports.a = 0b0100
    assert d.toggle_count()[""]["a"] == 3


def test_write_to_a_stuck_net(files):
    d = passthrough(files, 4, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.stick_signal(3, 1)  # bit 1 of the port
    d.ports.a = 0b1100
    assert d.ports.a.tolist() == [0b1100]
    assert d.ports.y.tolist() == [0b1110]
    assert d.toggle_count(category="rising")[""]["a"] == 2  # forcing is not counted


# --- errors ---


def test_reading_a_missing_attribute_raises_its_name(files):
    d = passthrough(files, 2)
    with pytest.raises(AttributeError) as e:
        d.ports.nothing_here
    assert e.value.args == ("nothing_here",)
    assert not hasattr(d.ports, "b")
    assert getattr(d.ports, "b", 17) == 17


def test_ordinary_attributes_are_read_through_the_generic_lookup(files):
    d = passthrough(files, 2)
    assert type(d.ports).__name__ == "Ports"
    assert d.ports.__class__ is type(d.ports)
    assert sorted(d.ports.__dict__) == ["a", "y"]
    assert "a" in dir(d.ports)


@pytest.mark.parametrize(
    "name, message",
    [
        ("y", "Cannot set output port `y`"),
        ("b", "Port `b` doesn't exist"),
        ("__doc__", "Port `__doc__` doesn't exist"),
        ("anchor", "Port `anchor` doesn't exist"),  # a named net, not a port
        ("A", "Port `A` doesn't exist"),
        ("\udcff", "Port `\udcff` doesn't exist"),
    ],
)
def test_assignment_refused(files, name, message):
    d = passthrough(files, 2)
    with pytest.raises(AttributeError) as e:
        setattr(d.ports, name, 1)
    assert str(e.value) == message
    assert d.ports.y.tolist() == [0]


@pytest.mark.parametrize("name", ["a", "y", "b", "__dict__"])
def test_deletion_refused(files, name):
    d = passthrough(files, 2)
    with pytest.raises(AttributeError) as e:
        delattr(d.ports, name)
    assert str(e.value) == "can't delete attribute"
    assert sorted(d.ports.__dict__) == ["a", "y"]


@pytest.mark.parametrize("dtype", [np.float64, np.complex64, np.dtype(">u2"), np.dtype("<U1"), np.dtype("V2")])
def test_unsupported_input_dtype_stores_the_value_but_drives_nothing(files, dtype):
    d = passthrough(files, 8, a=PortConfig(dtype=dtype), y=PortConfig(dtype=np.uint8))
    text = np.dtype(dtype).str
    value = np.ones(1, dtype=dtype)
    with pytest.raises(ValueError) as e:
        d.ports.a = value
    assert str(e.value) == f"Unsupported item type: {text}"
    assert d.ports.a.tobytes() == value.tobytes()
    assert d.ports.y.tolist() == [0]


@pytest.mark.parametrize("dtype", [np.float64, np.dtype(">i4"), object])
def test_unsupported_output_dtype(files, dtype):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=dtype))
    before = d.ports.__dict__["y"].copy()
    d.ports.a = 3
    with pytest.raises(ValueError) as e:
        d.ports.y
    assert str(e.value) == f"Unsupported item type: {np.dtype(dtype).str}"
    assert d.ports.__dict__["y"].tolist() == before.tolist()


class ClaimsUint8(np.ndarray):
    """An array whose dtype attribute does not describe its elements."""

    @property
    def dtype(self):
        return np.dtype(np.uint8)


class ClaimsUint8Elsewhere(ClaimsUint8):
    """The same, in a module whose name holds a NUL."""


ClaimsUint8Elsewhere.__module__ = "elsewhere\0x"


@pytest.mark.parametrize(
    "replacement, type_name",
    [
        (np.uint8(3), "numpy.uint8"),
        (np.zeros((1, 1), dtype=np.uint8), "numpy.ndarray"),
        (np.zeros((), dtype=np.uint8), "numpy.ndarray"),
        (np.zeros(1, dtype=np.uint16).view(ClaimsUint8), f"{__name__}.ClaimsUint8"),
        (np.zeros(1, dtype=np.uint16).view(ClaimsUint8Elsewhere), "elsewhere\0x.ClaimsUint8Elsewhere"),
    ],
)
def test_output_that_is_not_a_one_dimensional_array(files, replacement, type_name):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.__dict__["y"] = replacement
    with pytest.raises(TypeError) as e:
        d.ports.y
    assert str(e.value) == f"'{type_name}' object cannot be cast as 'numpy.ndarray'"


@pytest.mark.parametrize(
    "replacement, type_name",
    [
        (np.zeros((1, 1), dtype=np.uint8), "numpy.ndarray"),
        (np.zeros((1, 8), dtype=np.bool_), "numpy.ndarray"),
        (np.zeros(1, dtype=np.uint16).view(ClaimsUint8), f"{__name__}.ClaimsUint8"),
    ],
)
def test_input_that_is_not_a_one_dimensional_array(files, replacement, type_name):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.__dict__["a"] = replacement
    with pytest.raises(TypeError) as e:
        d.ports.a = True
    assert str(e.value) == f"'{type_name}' object cannot be cast as 'numpy.ndarray'"
    assert d.ports.y.tolist() == [0]


def test_output_replaced_by_something_without_a_dtype(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.__dict__["y"] = [1, 2]
    with pytest.raises(AttributeError) as e:
        d.ports.y
    assert e.value.args == ("y",)


def test_port_without_a_net_list(files):
    m = module(ports={"a": ("input", [2]), "y": ("output", [3])}, netnames={"other": {"bits": [2, 3]}})
    del m["netnames"]["a"], m["netnames"]["y"]
    d = files.design(m)
    with pytest.raises(AttributeError) as e:
        d.ports.y
    assert e.value.args == ("y",)
    with pytest.raises(AttributeError) as e:
        d.ports.a = 1
    assert str(e.value) == "Port `a` doesn't exist"
    assert d.ports.a.tolist() == [1]  # copied before the nets were looked for


def test_port_without_a_net_list_reports_an_unsupported_dtype_first(files):
    m = module(ports={"a": ("input", [2])}, netnames={"other": {"bits": [2, 3]}})
    del m["netnames"]["a"]
    d = files.design(m, config={"a": PortConfig(dtype=np.float64)})
    with pytest.raises(ValueError) as e:
        d.ports.a = 1
    assert str(e.value) == "Unsupported item type: <f8"


def test_width_zero(files):
    m = module(ports={"a": ("input", []), "y": ("output", []), "k": ("input", [])}, netnames={"anchor": {"bits": [2]}})
    d = files.design(m, config={"k": PortConfig(dtype=np.bool_)})
    with pytest.raises(BaseException) as e:
        d.ports.y
    assert is_internal_error(e.value, "chunk size must be non-zero")
    with pytest.raises(BaseException) as e:
        d.ports.a = 1
    assert is_internal_error(e.value, "attempt to divide by zero")
    d.ports.k = True  # bool arrays do not use the width
    assert d.ports.k.tolist() == [True]


def test_wide_output_in_one_element_is_refused(files):
    d = passthrough(files, 70, a=PortConfig(shape=(1, 2), dtype=np.uint64))
    d.ports.a = np.array([1, 1], dtype=np.uint64)
    y = d.ports.__dict__["y"]
    with pytest.raises(ValueError) as e:
        d.ports.y
    assert str(e.value) == (
        "Port `y` has 70 bits per element, but its dtype uint64 holds only 64; "
        "give it a PortConfig whose shape splits it into elements of at most 64 bits"
    )
    assert y.tolist() == [0]


@pytest.mark.parametrize(
    "dtype, width, size",
    [(np.uint8, 9, 8), (np.int16, 17, 16), (np.float16, 20, 16), (np.float32, 33, 32), (np.dtype("V1"), 9, 8)],
)
def test_output_wider_than_its_element_is_refused(files, dtype, width, size):
    d = passthrough(files, width, y=PortConfig(dtype=dtype))
    with pytest.raises(ValueError) as e:
        d.ports.y
    assert str(e.value) == (
        f"Port `y` has {width} bits per element, but its dtype {np.dtype(dtype)} holds only {size}; "
        f"give it a PortConfig whose shape splits it into elements of at most {size} bits"
    )


def test_wide_output_split_by_a_shape(files):
    d = passthrough(files, 70, y=PortConfig(shape=(1, 2), dtype=np.uint64))
    d.ports.a = 2**64 - 1  # an input in one element: zero-extended to 70 bits
    assert d.ports.y.tolist() == [2**35 - 1, 2**29 - 1]


def test_wide_input_values_the_readme_way(files):
    # Without a PortConfig a 100-bit input takes a value of 64 bits at most: NumPy refuses a
    # larger int before any net is written.
    d = passthrough(files, 100, y=PortConfig(shape=(1, 2)))
    d.ports.a = 2**64 - 1
    assert d.ports.y.tolist() == [2**50 - 1, 2**14 - 1]
    with pytest.raises(OverflowError):
        d.ports.a = 1 << 100
    assert d.ports.y.tolist() == [2**50 - 1, 2**14 - 1]


@pytest.mark.parametrize("count, dtype", [(2, np.uint64), (2, np.int64), (4, np.int32), (20, np.uint8),
                                          (100, np.bool_), (25, np.float16)])
def test_wide_values_through_the_example_helpers(files, count, dtype):
    wide_values = example_script("wide_values")
    width = 100 // count
    d = passthrough(files, 100, a=PortConfig(shape=(1, count), dtype=dtype), y=PortConfig(shape=(1, count), dtype=dtype))
    for value in (0, 1, 5 | 1 << 99, 2**100 - 1, 0x0123_4567_89AB_CDEF_0123_4567_8):
        d.ports.a = wide_values.to_elements(value, width, d.ports.a)
        assert wide_values.from_elements(d.ports.y, width) == value
    d.ports.a = wide_values.to_elements(-1, width, d.ports.a)
    assert wide_values.from_elements(d.ports.y, width) == 2**100 - 1


def test_scalars_fill_every_element_and_lists_go_through_numpy(files):
    d = passthrough(files, 100, a=PortConfig(shape=(1, 2)), y=PortConfig(shape=(1, 2)))
    d.ports.a = 5
    assert d.ports.y.tolist() == [5, 5]
    # NumPy makes an int64 array of the list, which it will not cast to uint64.
    with pytest.raises(TypeError, match=re.escape("Cannot cast array data from dtype('int64') to dtype('uint64')")):
        d.ports.a = [1, 2]
    d.ports.a = np.array([1, 2], dtype=np.uint64)
    assert d.ports.y.tolist() == [1, 2]


# --- borrows and object lifetime ---


def test_output_read_while_the_design_is_borrowed(files):
    """A signal handler that reads a port while eval() holds the design's borrow. The design
    never settles (an inverter feeding itself, whose passes reach the pass limit only after tens
    of seconds), so only the interrupt check ends eval()."""
    with open(os.path.join(files.folder, "n.json"), "w") as f:
        json.dump({"modules": {"top": LOOPING_DESIGN}}, f)
    script = textwrap.dedent(
        """
        import json, os, signal, sys
        import numpy as np
        import kestrin
        folder = sys.argv[1]
        with open(os.path.join(folder, "t.txt"), "w") as f:
            f.write("module top\\n  cell n\\n")
        try:
            d = kestrin.HardwareDesign(os.path.join(folder, "n.json"), os.path.join(folder, "t.txt"), {})
        except RuntimeError as e:
            print("unsupported:", e)
            sys.exit(0)
        def handler(signum, frame):
            d.ports.y
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        try:
            d.eval()
        except BaseException as e:
            print(type(e).__name__, isinstance(e, Exception), str(e))
        d.ports.y  # the borrow was given back
        """
    )
    run = subprocess.run(
        [sys.executable, "-c", script, files.folder], capture_output=True, text=True, timeout=120, check=True
    )
    if run.stdout.startswith("unsupported:"):
        pytest.skip(run.stdout.strip())
    assert run.stdout.startswith("RuntimeError True Already borrowed")


class PortsDuringGraph(networkx.DiGraph):
    """A graph class whose add_nodes_from touches the design's ports while netlist_graph() holds
    the design's borrow (as another thread can, while networkx code runs)."""

    touch = None
    seen = []

    def add_nodes_from(self, nodes, **attr):
        try:
            PortsDuringGraph.touch()
            PortsDuringGraph.seen.append("ok")
        except Exception as e:
            PortsDuringGraph.seen.append((type(e).__name__, str(e)))
        return super().add_nodes_from(nodes, **attr)


class ReadsPortOnIndex:
    """A net argument whose conversion reads or writes a port while the method holds the design's
    exclusive borrow."""

    def __init__(self, touch):
        self.touch = touch
        self.seen = []

    def __index__(self):
        try:
            self.touch()
            self.seen.append("ok")
        except Exception as e:
            self.seen.append((type(e).__name__, str(e)))
        return 2


def read_y(d):
    return lambda: d.ports.y


def write_a(d):
    def write():
        d.ports.a = 3

    return write


@pytest.mark.parametrize("touch", [read_y, write_a], ids=["read", "write"])
@pytest.mark.parametrize("inside", ["netlist_graph", "stick_signal", "unstick_signal"])
def test_port_access_inside_a_borrowing_call_is_refused_like_a_method(files, monkeypatch, touch, inside):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 1
    if inside == "netlist_graph":
        monkeypatch.setattr(networkx, "DiGraph", PortsDuringGraph)
        PortsDuringGraph.touch = touch(d)
        PortsDuringGraph.seen = []
        d.netlist_graph()
        seen = PortsDuringGraph.seen
    else:
        net = ReadsPortOnIndex(touch(d))
        getattr(d, inside)(net, 1) if inside == "stick_signal" else d.unstick_signal(net)
        seen = net.seen
    assert seen == [("RuntimeError", "Already borrowed")]
    # The borrow was given back: the ports and the methods work as before.
    d.unstick_signal(2)
    d.ports.a = 200
    assert d.ports.y.tolist() == [200]


def test_ports_class_shape(files):
    d = passthrough(files, 2)
    Ports = type(d.ports)
    assert Ports.__module__ == "builtins"
    assert Ports.__qualname__ == "Ports"
    with pytest.raises(TypeError):
        Ports()
    with pytest.raises(TypeError):
        type("Derived", (Ports,), {})
    with pytest.raises(TypeError):
        weakref.ref(d.ports)


def test_design_and_ports_are_collected_together(files):
    refs = []
    for _ in range(20):
        d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
        d.ports.a = 1
        refs.append(weakref.ref(d))
        del d
    gc.collect()
    assert all(r() is None for r in refs)


def test_ports_kept_alive_keep_the_design_usable(files):
    """The design object goes with its last reference; the Ports object keeps the design that
    its ports read and write."""
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    ports = d.ports
    r = weakref.ref(d)
    del d
    assert r() is None
    ports.a = 77
    assert ports.y.tolist() == [77]


def test_port_array_outlives_the_design(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 12
    y = d.ports.y
    del d
    gc.collect()
    assert y.tolist() == [12]


# --- names that are not str ---

# What ordinary objects say for each hook; the Ports hooks must say the same, and nothing else
# may happen first (a bytes name once reached a message format and crashed the interpreter).
NON_STR_NAMES = [b"a", b"y", b"zz", 1, None, ("a",)]


def ordinary_error(call):
    with pytest.raises(TypeError) as e:
        call(type("Plain", (), {})())
    return str(e.value)


# Each hook with the extra arguments it takes and the generic function of ordinary objects.
NAME_HOOKS = [("__setattr__", (1,), object.__setattr__), ("__getattribute__", (), object.__getattribute__),
              ("__delattr__", (), object.__delattr__)]


@pytest.mark.parametrize("hook, extra, ordinary", NAME_HOOKS, ids=[h[0] for h in NAME_HOOKS])
@pytest.mark.parametrize("name", NON_STR_NAMES)
def test_non_str_name_refused(files, name, hook, extra, ordinary):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    with pytest.raises(TypeError) as e:
        getattr(d.ports, hook)(name, *extra)
    assert str(e.value) == ordinary_error(lambda o: ordinary(o, name, *extra))
    assert str(e.value) == f"attribute name must be string, not '{type(name).__name__}'"
    # Nothing was written or removed, and every borrow was given back.
    assert d.ports.a.tolist() == [0]
    assert sorted(d.ports.__dict__) == ["a", "y"]
    d.ports.a = 7
    assert d.ports.y.tolist() == [7]
    d.eval()


def test_non_str_name_of_a_numpy_type_is_named_as_the_interpreter_names_it(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    name = np.zeros(1)
    with pytest.raises(TypeError) as e:
        d.ports.__setattr__(name, 1)
    assert str(e.value) == ordinary_error(lambda o: object.__setattr__(o, name, 1))


class PortName(str):
    """A str subclass is a str: it names the port its text names."""


def test_str_subclass_names_work_as_before(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.__setattr__(PortName("a"), 5)
    assert d.ports.__getattribute__(PortName("y")).tolist() == [5]
    assert d.ports.__getattribute__(PortName("a")).tolist() == [5]
    setattr(d.ports, PortName("a"), 6)
    assert getattr(d.ports, PortName("y")).tolist() == [6]
    with pytest.raises(AttributeError) as e:
        d.ports.__setattr__(PortName("y"), 1)
    assert str(e.value) == "Cannot set output port `y`"
    with pytest.raises(AttributeError) as e:
        d.ports.__setattr__(PortName("b"), 1)
    assert str(e.value) == "Port `b` doesn't exist"
    with pytest.raises(AttributeError) as e:
        d.ports.__delattr__(PortName("a"))
    assert str(e.value) == "can't delete attribute"
    with pytest.raises(AttributeError) as e:
        d.ports.__getattribute__(PortName("b"))
    assert e.value.args == ("b",)


def test_bytes_name_write_does_not_crash_a_fresh_interpreter(files):
    # The crash took the whole interpreter down, so it is checked in a child as well.
    script = textwrap.dedent(
        """
        import sys
        sys.path.insert(0, sys.argv[2])
        import numpy as np
        from conftest import Files, module
        from kestrin import PortConfig
        m = module(ports={"a": ("input", [2, 3]), "y": ("output", [2, 3])})
        d = Files(sys.argv[1]).design(m, config={"a": PortConfig(dtype=np.uint8)})
        for call in (lambda: d.ports.__setattr__(b"a", 1), lambda: d.ports.__setattr__(b"zz", 1),
                     lambda: d.ports.__delattr__(b"a"), lambda: d.ports.__getattribute__(b"y")):
            try:
                call()
            except TypeError as e:
                print(e)
        d.ports.a = 2
        print(d.ports.y.tolist())
        """
    )
    run = subprocess.run(
        [sys.executable, "-c", script, files.folder, os.path.dirname(os.path.abspath(__file__))],
        capture_output=True, text=True, timeout=120,
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["attribute name must be string, not 'bytes'"] * 4 + ["[2]"]


# --- what the hooks remember of a port's array ---


def test_a_port_write_reaches_the_cells_at_the_next_eval(files):
    # The write marks the changed nets for the next pass: an inverter behind the input sees it.
    m = module(ports={"a": ("input", [2, 3]), "y": ("output", [4, 5])},
               cells={"n0": cell("$_NOT_", {"A": [2], "Y": [4]}), "n1": cell("$_NOT_", {"A": [3], "Y": [5]})})
    d = files.design(m, config={"a": PortConfig(dtype=np.uint8), "y": PortConfig(dtype=np.uint8)})
    d.eval()
    for value in (0, 1, 2, 3, 3, 0):
        d.ports.a = value
        d.eval()
        assert d.ports.y.tolist() == [value ^ 3]


@pytest.mark.parametrize(
    "width, first, second, value, expected",
    [
        (8, np.uint8, np.int8, 0x80, [-128]),
        (16, np.uint16, np.float16, 0x3C00, [1.0]),
        (32, np.float32, np.int32, 0xFFFFFFFE, [-2]),
        (8, np.uint8, np.bool_, 1, [True]),
    ],
)
def test_dtype_changed_in_place_is_seen(files, width, first, second, value, expected):
    d = passthrough(files, width, a=bool_config(width), y=PortConfig(dtype=first))
    y = d.ports.y  # the hooks have met `first`
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        y.dtype = second  # same array object, other dtype
    d.ports.a = np.array(int_bits(value, width), dtype=bool)
    assert d.ports.y is y
    assert y.tolist() == expected


def test_array_replaced_in_the_dictionary_is_used(files):
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.uint8))
    d.ports.a = 0x81
    assert d.ports.y.tolist() == [0x81]
    for replacement in (np.zeros(1, dtype=np.int8), np.zeros(1, dtype=np.bool_), np.zeros(2, dtype=np.uint8),
                        np.zeros(1, dtype=np.float64)):
        d.ports.__dict__["y"] = replacement
        if replacement.dtype == np.float64:
            with pytest.raises(ValueError) as e:
                d.ports.y
            assert str(e.value) == "Unsupported item type: <f8"
            continue
        assert d.ports.y is replacement
    d.ports.__dict__["y"] = np.zeros(1, dtype=np.uint8)
    assert d.ports.y.tolist() == [0x81]


def test_void_dtype_whose_text_changes_in_place(files):
    # A void dtype's size and byte order can change under the same object, and with them its
    # text: every access reads the text again.
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=np.dtype("V1")))
    d.ports.a = 0xA5
    y = d.ports.y
    assert y.tobytes() == b"\xa5"
    y.dtype.__setstate__((3, ">", None, None, None, 1, 1, 0))
    assert y.dtype.str == ">V1"
    with pytest.raises(ValueError) as e:
        d.ports.y
    assert str(e.value) == "Unsupported item type: >V1"
    y.dtype.__setstate__((3, "|", None, None, None, 1, 1, 0))
    d.ports.a = 0x5A
    assert d.ports.y.tobytes() == b"\x5a"


def test_dtype_with_metadata_is_converted_like_its_type(files):
    dtype = np.dtype(np.uint8, metadata={"unit": "V"})
    d = passthrough(files, 8, a=PortConfig(dtype=dtype), y=PortConfig(dtype=dtype))
    for value in (3, 250):
        d.ports.a = value
        assert d.ports.y.tolist() == [value]
    assert d.ports.y.dtype.metadata == {"unit": "V"}


def test_structured_one_byte_dtype_goes_through_its_uint8_view(files):
    dtype = np.dtype([("f", "u1")])
    assert dtype.str == "|V1"
    d = passthrough(files, 8, a=PortConfig(dtype=np.uint8), y=PortConfig(dtype=dtype))
    d.ports.a = 0x3C
    assert d.ports.y.view(np.uint8).tolist() == [0x3C]
