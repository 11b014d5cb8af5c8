"""PortConfig: construction, attribute access, conversions and their exact errors."""

import inspect
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kestrin
from kestrin import PortConfig

RANGE_ERROR = "out of range integral type conversion attempted"


def test_defaults():
    c = PortConfig()
    assert c.shape == (1, 1)
    assert c.dtype is np.uint
    assert c.clock is False
    assert c.reset is False
    assert c.polarity is None


def test_all_arguments_by_position_and_keyword():
    a = PortConfig((1, 4), np.uint8, True, False, 1)
    b = PortConfig(polarity=1, reset=False, clock=True, dtype=np.uint8, shape=(1, 4))
    for c in (a, b):
        assert (c.shape, c.dtype, c.clock, c.reset, c.polarity) == ((1, 4), np.uint8, True, False, 1)


def test_class_shape():
    assert PortConfig.__module__ == "builtins"
    assert PortConfig.__qualname__ == "PortConfig"
    assert str(inspect.signature(PortConfig)) == "(shape=Ellipsis, dtype=None, clock=False, reset=False, polarity=None)"
    with pytest.raises(TypeError):
        type("Derived", (PortConfig,), {})
    c = PortConfig()
    with pytest.raises(AttributeError):
        c.other = 1
    with pytest.raises(TypeError):
        import weakref

        weakref.ref(c)


class Index:
    """Not an int, but usable as one."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class TupleSubclass(tuple):
    pass


@pytest.mark.parametrize(
    "shape, expected",
    [
        ((1, 8), (1, 8)),
        ((2, 4), (2, 4)),  # refused only when a design uses it
        ((0, 0), (0, 0)),
        ((1, 2**64 - 1), (1, 2**64 - 1)),
        ((True, Index(3)), (1, 3)),
        (TupleSubclass((1, 5)), (1, 5)),
        ((np.uint64(1), np.int8(7)), (1, 7)),
    ],
)
def test_shape_accepted(shape, expected):
    c = PortConfig(shape=shape)
    assert c.shape == expected
    assert type(c.shape) is tuple
    assert all(type(v) is int for v in c.shape)
    d = PortConfig()
    d.shape = shape
    assert d.shape == expected


@pytest.mark.parametrize(
    "shape, error, message",
    [
        (None, TypeError, "argument 'shape': 'NoneType' object cannot be converted to 'tuple'"),
        ([1, 4], TypeError, "argument 'shape': 'list' object cannot be converted to 'tuple'"),
        ((1, 2, 3), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ((), ValueError, "expected tuple of length 2, but got tuple of length 0"),
        ((1,), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ((1, 1.5), TypeError, "argument 'shape': 'float' object cannot be interpreted as an integer"),
        (("1", 1), TypeError, "argument 'shape': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_shape_refused(shape, error, message):
    with pytest.raises(error) as e:
        PortConfig(shape=shape)
    assert str(e.value) == message
    c = PortConfig(shape=(1, 2))
    with pytest.raises(error) as e:
        c.shape = shape
    assert str(e.value) == message
    assert c.shape == (1, 2)


@pytest.mark.parametrize("shape", [(1, -1), (-1, 1), (1, 2**64)])
def test_shape_out_of_range_is_the_interpreters_overflow_error(shape):
    with pytest.raises(OverflowError) as e:
        PortConfig(shape=shape)
    # The interpreter's own text, not the argument message.
    assert not str(e.value).startswith("argument")
    assert str(e.value) != RANGE_ERROR


@pytest.mark.parametrize("name", ["clock", "reset"])
@pytest.mark.parametrize("value, expected", [(True, True), (False, False), (np.True_, True), (np.False_, False)])
def test_flags_accepted(name, value, expected):
    c = PortConfig(**{name: value})
    assert getattr(c, name) is expected
    d = PortConfig()
    setattr(d, name, value)
    assert getattr(d, name) is expected


@pytest.mark.parametrize("name", ["clock", "reset"])
@pytest.mark.parametrize(
    "value, type_name",
    [(1, "int"), (0, "int"), (None, "NoneType"), ("True", "str"), (np.int64(1), "int64"), (np.array(True), "ndarray")],
)
def test_flags_refused(name, value, type_name):
    message = f"argument '{name}': '{type_name}' object cannot be converted to 'bool'"
    with pytest.raises(TypeError) as e:
        PortConfig(**{name: value})
    assert str(e.value) == message
    c = PortConfig()
    with pytest.raises(TypeError) as e:
        setattr(c, name, value)
    assert str(e.value) == message
    assert getattr(c, name) is False


@pytest.mark.parametrize(
    "value, expected",
    [(None, None), (0, 0), (1, 1), (255, 255), (True, 1), (False, 0), (Index(7), 7), (np.uint8(200), 200)],
)
def test_polarity_accepted(value, expected):
    c = PortConfig(polarity=value)
    assert c.polarity == expected
    d = PortConfig(polarity=3)
    d.polarity = value
    assert d.polarity == expected


@pytest.mark.parametrize("value", [256, -1, 2**62, -(2**62)])
def test_polarity_out_of_range(value):
    with pytest.raises(OverflowError) as e:
        PortConfig(polarity=value)
    assert str(e.value) == RANGE_ERROR
    c = PortConfig(polarity=5)
    with pytest.raises(OverflowError) as e:
        c.polarity = value
    assert str(e.value) == RANGE_ERROR
    assert c.polarity == 5


@pytest.mark.parametrize("value", [2**64, -(2**64)])
def test_polarity_beyond_a_machine_integer(value):
    with pytest.raises(OverflowError) as e:
        PortConfig(polarity=value)
    assert str(e.value) != RANGE_ERROR


@pytest.mark.parametrize("value, type_name", [(1.0, "float"), ("1", "str"), ((1,), "tuple")])
def test_polarity_refused(value, type_name):
    message = f"argument 'polarity': '{type_name}' object cannot be interpreted as an integer"
    with pytest.raises(TypeError) as e:
        PortConfig(polarity=value)
    assert str(e.value) == message
    c = PortConfig()
    with pytest.raises(TypeError) as e:
        c.polarity = value
    assert str(e.value) == message


@pytest.mark.parametrize("dtype", ["uint8", np.int16, np.dtype("<f4"), 42, object()])
def test_dtype_is_stored_unchanged(dtype):
    c = PortConfig(dtype=dtype)
    assert c.dtype is dtype
    d = PortConfig()
    d.dtype = dtype
    assert d.dtype is dtype


def test_dtype_none_defaults_at_construction_but_is_stored_by_the_setter():
    assert PortConfig(dtype=None).dtype is np.uint
    c = PortConfig()
    c.dtype = None
    assert c.dtype is None


def test_dtype_releases_its_reference():
    class Marker:
        pass

    m = Marker()
    before = sys.getrefcount(m)
    c = PortConfig(dtype=m)
    assert sys.getrefcount(m) == before + 1
    c.dtype = "x"
    assert sys.getrefcount(m) == before
    c.dtype = m
    del c
    assert sys.getrefcount(m) == before


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        # The first failing parameter in the order shape, dtype, clock, reset, polarity decides.
        (dict(shape=[1], clock=1, polarity=300), TypeError, "argument 'shape': 'list' object cannot be converted to 'tuple'"),
        (dict(clock=1, reset=2, polarity=300), TypeError, "argument 'clock': 'int' object cannot be converted to 'bool'"),
        (dict(reset=2, polarity=300), TypeError, "argument 'reset': 'int' object cannot be converted to 'bool'"),
        (dict(polarity=300, shape=(1, 2, 3)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (dict(polarity=300, reset=True), OverflowError, RANGE_ERROR),
    ],
)
def test_first_failing_parameter_decides(kwargs, error, message):
    with pytest.raises(error) as e:
        PortConfig(**kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((None, None, False, False, None, None), {}),  # too many positionals
        ((), {"polarityy": 1}),
        (((1, 1),), {"shape": (1, 1)}),
    ],
)
def test_argument_matching_errors(args, kwargs):
    with pytest.raises(TypeError):
        PortConfig(*args, **kwargs)


@pytest.mark.parametrize("name", ["shape", "dtype", "clock", "reset", "polarity"])
def test_attributes_cannot_be_deleted(name):
    c = PortConfig()
    with pytest.raises(AttributeError) as e:
        delattr(c, name)
    assert str(e.value) == "can't delete attribute"


def test_assigning_shape_reads_back():
    c = PortConfig()
    c.shape = (1, 8)
    assert c.shape == (1, 8)


def test_setters_refused_while_a_design_holds_the_config(files):
    """A PortConfig is shared-borrowed while a design is built with it; a dtype whose NumPy
    conversion runs Python code can try to change it then."""
    from conftest import module

    seen = {}

    class Sneaky:
        @property
        def dtype(self):
            try:
                config.polarity = 1
            except RuntimeError as e:
                seen["set"] = str(e)
            seen["get"] = config.shape
            return np.dtype("uint8")

    config = PortConfig(dtype=Sneaky())
    d = files.design(module(ports={"a": ("input", [2, 3])}), config={"a": config})
    assert seen == {"set": "Already borrowed", "get": (1, 1)}
    assert d.ports.a.dtype == np.uint8
    config.polarity = 1  # free again once the design is built
    assert config.polarity == 1


def test_explicit_dtype_does_not_import_numpy():
    script = textwrap.dedent(
        """
        import sys
        import kestrin
        kestrin.PortConfig(dtype="uint8")
        assert "numpy" not in sys.modules, "imported"
        kestrin.PortConfig()
        assert "numpy" in sys.modules
        """
    )
    subprocess.run([sys.executable, "-c", script], check=True)


def test_default_dtype_is_looked_up_at_every_construction(monkeypatch):
    marker = object()
    monkeypatch.setattr(np, "uint", marker)
    assert PortConfig().dtype is marker
    monkeypatch.undo()
    assert PortConfig().dtype is np.uint


def test_default_dtype_lookup_comes_after_the_conversions(monkeypatch):
    monkeypatch.delattr(np, "uint")
    with pytest.raises(OverflowError):
        PortConfig(polarity=256)
    with pytest.raises(AttributeError):
        PortConfig()
    assert PortConfig(dtype="u1").dtype == "u1"


def test_instances_are_independent():
    a = PortConfig()
    b = PortConfig()
    a.shape = (1, 3)
    a.clock = True
    assert b.shape == (1, 1) and b.clock is False
    assert isinstance(a, kestrin.PortConfig)
