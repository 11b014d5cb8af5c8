"""The module `kestrin` and the shape of its classes: import, __all__, names, text signatures,
subclassing, instantiation, instance dictionaries, weak references and garbage collection."""

import gc
import importlib
import inspect
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import kestrin
from conftest import cell, module
from kestrin import HardwareDesign, PortConfig, Ports


def small_design(files):
    return files.design(module(ports={"a": ("input", [2]), "y": ("output", [3])}))


def test_repeated_import_gives_the_same_module():
    first = sys.modules.pop("kestrin")
    try:
        second = importlib.import_module("kestrin")
        assert second is first
    finally:
        sys.modules["kestrin"] = first


def test_module_attributes():
    assert kestrin.__all__ == ["PortConfig", "Ports", "HardwareDesign"]
    assert kestrin.__doc__ == ""
    public = sorted(name for name in vars(kestrin) if not name.startswith("__"))
    assert public == ["HardwareDesign", "PortConfig", "Ports"]
    assert not hasattr(kestrin, "InternalError")


@pytest.mark.parametrize("cls, name", [(PortConfig, "PortConfig"), (Ports, "Ports"), (HardwareDesign, "HardwareDesign")])
def test_qualified_names(cls, name):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__name__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"


def test_no_warning_at_import():
    """The classes are created without the interpreter's warning for a type without a module."""
    run = subprocess.run([sys.executable, "-W", "error", "-c", "import kestrin"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize(
    "obj, signature",
    [
        (
            HardwareDesign,
            "(netlist_path, torder_path, config, hierarchy_separator=None, top_module=None, cell_mapping=None)",
        ),
        (PortConfig, "(shape=Ellipsis, dtype=None, clock=False, reset=False, polarity=None)"),
        (HardwareDesign.reset, "(self, /)"),
        (HardwareDesign.eval, "(self, /)"),
        (HardwareDesign.eval_clocked, "(self, /, cycles=None)"),
        (HardwareDesign.eval_reset_clocked, "(self, /, cycles=None)"),
        (HardwareDesign.stick_signal, "(self, /, net, val)"),
        (HardwareDesign.unstick_signal, "(self, /, net)"),
        (HardwareDesign.is_port_input, "(self, /, name)"),
        (HardwareDesign.toggle_count, "(self, /, category='total', by_net=True)"),
        (HardwareDesign.netlist, "(self, /)"),
        (HardwareDesign.netlist_graph, "(self, /)"),
    ],
)
def test_text_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


@pytest.mark.parametrize(
    "obj, text",
    [
        (
            HardwareDesign,
            "HardwareDesign(netlist_path, torder_path, config, hierarchy_separator=None, top_module=None, "
            "cell_mapping=None)",
        ),
        (HardwareDesign.toggle_count, 'toggle_count($self, category="total", by_net=True)'),
    ],
)
def test_documentation_is_the_signature_only(obj, text):
    assert obj.__text_signature__ == text[text.index("(") :]
    assert obj.__doc__ in (None, "")


def test_method_table_order():
    names = [name for name, value in vars(HardwareDesign).items() if callable(value) and not name.startswith("__")]
    assert names == [
        "reset",
        "eval",
        "eval_clocked",
        "eval_reset_clocked",
        "stick_signal",
        "unstick_signal",
        "is_port_input",
        "toggle_count",
        "netlist",
        "netlist_graph",
    ]


def test_bound_method_signature(files):
    d = small_design(files)
    assert str(inspect.signature(d.toggle_count)) == "(category='total', by_net=True)"
    assert str(inspect.signature(d.eval)) == "()"


@pytest.mark.parametrize("cls", [PortConfig, Ports, HardwareDesign])
def test_no_subclassing(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_ports_not_instantiable():
    with pytest.raises(TypeError, match="^cannot create '(builtins.)?Ports' instances$"):
        Ports()


def test_weak_references(files):
    d = small_design(files)
    r = weakref.ref(d)
    assert r() is d
    with pytest.raises(TypeError):
        weakref.ref(PortConfig())
    with pytest.raises(TypeError):
        weakref.ref(d.ports)


def test_instance_dictionaries(files):
    d = small_design(files)
    d.anything = 5
    assert d.anything == 5
    assert set(d.__dict__) == {"ports", "modules", "anything"}
    c = PortConfig()
    with pytest.raises(AttributeError):
        c.other = 1
    assert not hasattr(c, "__dict__")
    assert set(d.ports.__dict__) == {"a", "y"}


def test_methods_check_the_receiver():
    with pytest.raises(TypeError):
        HardwareDesign.eval(5)
    with pytest.raises(TypeError):
        HardwareDesign.toggle_count(PortConfig())


def test_no_argument_methods_refuse_arguments(files):
    d = small_design(files)
    for method in (d.reset, d.eval, d.netlist, d.netlist_graph):
        with pytest.raises(TypeError):
            method(1)


def test_designs_built_in_a_loop_are_freed(files):
    refs = []
    for _ in range(50):
        d = small_design(files)
        refs.append((weakref.ref(d), d.ports.a))
        del d
    gc.collect()
    assert all(r() is None for r, _ in refs)


def test_dropped_design_is_freed_at_once_without_the_collector(files):
    """The design's ports refer to the design's core, not to the design object: no cycle."""
    was = gc.isenabled()
    gc.disable()
    try:
        d = small_design(files)
        d.ports.a = 1
        r = weakref.ref(d)
        del d
        assert r() is None
    finally:
        if was:
            gc.enable()


def test_large_designs_dropped_in_a_loop_do_not_pile_up(files):
    """Forty designs whose stores span 2^25 nets, each dropped before the next is built, with the
    collector off, in a child whose address space holds only a few of them at once."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address-space limit cannot be combined with AddressSanitizer")
    m = module(ports={"a": ("input", [2]), "y": ("output", [3])}, netnames={"far": {"bits": [1 << 25]}},
               cells={"i": cell("$_NOT_", {"A": [2], "Y": [3]})})
    netlist = files.netlist({"modules": {"top": m}})
    torder = files.write("module top\n")
    script = textwrap.dedent(
        """
        import gc, resource, sys
        import kestrin
        gc.disable()
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (3 << 30), resource.RLIM_INFINITY))
        for _ in range(40):
            d = kestrin.HardwareDesign(sys.argv[1], sys.argv[2], {})
            d.ports.a = 1
            d.eval()
            assert d.ports.y.tolist() == [0]
        print("built 40")
        """
    )
    run = subprocess.run([sys.executable, "-c", script, netlist, torder], capture_output=True, text=True, timeout=120)
    assert (run.stdout, run.returncode) == ("built 40\n", 0), run.stderr


def test_cycles_made_by_the_program_are_collected(files):
    d = small_design(files)
    d.itself = d
    d.ports.a = 1
    r = weakref.ref(d)
    del d
    assert r() is not None
    gc.collect()
    assert r() is None


def test_dropped_design_is_freed_without_gc_when_ports_are_removed(files):
    d = small_design(files)
    r = weakref.ref(d)
    del d.ports
    del d
    assert r() is None


def test_gc_sees_the_cycle(files):
    d = small_design(files)
    assert gc.is_tracked(d)
    referents = gc.get_referents(d)
    assert any(r is d.__dict__ for r in referents)
    assert any(r is HardwareDesign for r in referents)


def test_failed_construction_leaves_nothing(files):
    gc.collect()
    before = len([o for o in gc.get_objects() if type(o) is HardwareDesign])
    for _ in range(5):
        with pytest.raises(ValueError):
            files.design(module(ports={"a": ("input", [2, 3])}), config={"a": PortConfig(shape=(2, 1))})
    gc.collect()
    after = len([o for o in gc.get_objects() if type(o) is HardwareDesign])
    assert after == before


def test_internal_error_is_a_base_exception(files):
    # A store of one net: making net 1 constant is an index failure.
    with pytest.raises(BaseException) as raised:
        files.design(module())
    error = raised.value
    assert type(error).__name__ == "InternalError"
    assert type(error).__module__ == "kestrin"
    assert not isinstance(error, Exception)
    assert str(error) == "index out of bounds: the len is 1 but the index is 1"


def test_second_interpreter_cannot_import():
    script = textwrap.dedent(
        """
        import kestrin
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        interp = interpreters.create()
        try:
            # Older interpreters raise the failure, newer ones return a description of it.
            failure = interpreters.run_string(interp, "import kestrin")
        except Exception as e:
            print("failed:", type(e).__name__, e)
        else:
            print("imported" if failure is None else f"failed: {failure.formatted}")
        # The first interpreter is unaffected.
        import importlib
        print(importlib.import_module("kestrin") is kestrin)
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    if "No module named '_xxsubinterpreters'" in run.stderr or "No module named '_interpreters'" in run.stderr:
        pytest.skip("no sub-interpreter module in this Python")
    lines = run.stdout.splitlines()
    assert lines[0].startswith("failed:"), run.stdout + run.stderr
    assert "ImportError" in lines[0] or "sub-interpreter" in lines[0] or "subinterpreter" in lines[0]
    assert lines[1] == "True"


@pytest.mark.parametrize("cls", [kestrin.PortConfig, kestrin.Ports, kestrin.HardwareDesign])
def test_classes_are_immutable(cls):
    # Like the built-in classes: an assignment cannot replace a descriptor or a method.
    with pytest.raises(TypeError):
        cls.shape = (1, 1)
    with pytest.raises(TypeError):
        cls.eval = None



INTERNAL_ERROR_NEAR_RECURSION_LIMIT = """
import sys
import kestrin
d = kestrin.HardwareDesign(sys.argv[1], sys.argv[2], {})
seen = []

def deep():
    try:
        deep()
    except RecursionError:
        pass
    # Unwinding, the first frame whose call gets past the recursion check fails inside.
    if not seen or seen[-1] == "RecursionError":
        try:
            d.eval()
        except BaseException as e:
            seen.append(type(e).__name__)

sys.setrecursionlimit(200)
deep()
sys.setrecursionlimit(1000)
try:
    d.eval()
except Exception:
    seen.append("caught by except Exception")
except BaseException as e:
    seen.append(type(e).__name__ + ": " + str(e))
print(seen[-2:])
"""


def test_internal_error_keeps_its_type_after_a_failure_near_the_recursion_limit(files):
    # The first internal failure of the process happens just below the recursion limit, where
    # creating a new type would fail; it and every later one must be InternalError, which
    # `except Exception` does not catch.
    top = module(ports={"y": ("output", [2])}, cells={"n": {"type": "$_NOT_", "connections": {"A": [9], "Y": [2]}}})
    netlist = files.netlist({"modules": {"top": top}})
    torder = files.write("module top\n")
    run = subprocess.run([sys.executable, "-c", INTERNAL_ERROR_NEAR_RECURSION_LIMIT, netlist, torder],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == ("['InternalError', 'InternalError: index out of bounds: the len is 3 but the index "
                                  "is 9']")
