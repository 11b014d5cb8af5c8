"""Allocations that fail in the middle of a call. A preloaded replacement of operator new
(failing_operator_new.cpp, compiled for these tests) fails the k-th allocation of one call, or
the k-th and every later one, in a child interpreter; built as a replacement of malloc instead,
it fails the calls of malloc in the same way, the interpreter's and the C library's included. Every call must then end with MemoryError,
or with the error it raises anyway, never with an abort; and the design must go on as one whose
call did not fail: retrying the failed call gives the values that a run without failures gives.

The engine's own sweep over random designs is the C++ program tests/cpp/alloc_failures.cpp; these
tests cover the binding: the translation of errors, the port hooks and the methods."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import cell, module

HERE = os.path.dirname(os.path.abspath(__file__))


def build_shim(tmp_path_factory, name, *options):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer brings its own operator new and malloc, which a second preloaded one cannot "
                    "replace")
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler to build the failing operator new")
    library = str(tmp_path_factory.mktemp("shim") / name)
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", *options, "-o", library,
                    os.path.join(HERE, "failing_operator_new.cpp")], check=True, capture_output=True)
    return library


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    return build_shim(tmp_path_factory, "libfailing_operator_new.so")


@pytest.fixture(scope="module")
def malloc_shim(tmp_path_factory):
    # --as-needed: the library then needs no C++ runtime, which preloading would load at start-up.
    return build_shim(tmp_path_factory, "libfailing_malloc.so", "-DKESTRIN_TEST_MALLOC_ONLY", "-Wl,--as-needed")


PRELUDE = textwrap.dedent(
    """
    import ctypes, itertools, sys
    import numpy as np
    import kestrin
    fail_allocations = ctypes.CDLL(None).kestrin_test_fail_allocations
    fail_allocations.restype = ctypes.c_long
    fail_allocations.argtypes = [ctypes.c_long, ctypes.c_long]

    def attempt(call, first, count):
        '''Runs call() with allocations failing from the `first`-th on (`count` of them, -1: all);
        returns how it ended and how many allocations failed.'''
        fail_allocations(first, count)
        try:
            call()
            outcome = "ok"
        except BaseException as e:
            outcome = type(e).__name__ + (": " + str(e) if str(e) else "")
        made = fail_allocations(0, 0)
        return outcome, made

    def sweep(call):
        '''Every failure point of call(), one failing allocation and every later one failing:
        yields (k, count, outcome) until call() makes fewer than k allocations.'''
        for k in itertools.count(1):
            any_failed = False
            for count in (1, -1):
                outcome, made = attempt(call, k, count)
                if made:
                    any_failed = True
                    yield k, count, outcome
            if not any_failed:
                return
    """
)


def run_child(shim, body, *args, prelude=PRELUDE):
    env = dict(os.environ, LD_PRELOAD=shim)
    run = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(body), *map(str, args)],
                         capture_output=True, text=True, timeout=300, env=env)
    # An abort (a C++ exception out of a noexcept path) shows as a negative return code.
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def test_the_shim_fails_allocations(files, shim):
    # The sweeps below would pass vacuously if no allocation could be made to fail.
    lines = run_child(shim, """
        outcomes = set()
        for k, count, outcome in sweep(lambda: kestrin.HardwareDesign(sys.argv[1], sys.argv[2], {})):
            outcomes.add(outcome)
        print(sorted(outcomes))
        """, files.netlist({"modules": {"top": module(ports={"a": ("input", [2])})}}), files.write("module top\n"))
    assert lines == ["['MemoryError']"]


def test_errors_are_translated_when_memory_runs_out(files, shim):
    """The read of a read-only output port (a ValueError), and an internal failure (a store of one
    net cannot hold the constant nets): each failure point ends in that error or MemoryError."""
    netlist = files.netlist({"modules": {"top": module(ports={"a": ("input", [2, 3]), "y": ("output", [2, 3])})}})
    broken = files.netlist({"modules": {"top": module()}})
    torder = files.write("module top\n")
    lines = run_child(shim, """
        d = kestrin.HardwareDesign(sys.argv[1], sys.argv[3], {})
        d.ports.__dict__["y"].flags.writeable = False
        outcomes = set()
        for k, count, outcome in sweep(lambda: d.ports.y):
            outcomes.add(outcome.split(":")[0])
        print("read-only", sorted(outcomes), attempt(lambda: d.ports.y, 0, 0)[0])
        outcomes = set()
        for k, count, outcome in sweep(lambda: kestrin.HardwareDesign(sys.argv[2], sys.argv[3], {})):
            outcomes.add(outcome.split(":")[0])
        print("internal", sorted(outcomes), attempt(lambda: kestrin.HardwareDesign(sys.argv[2], sys.argv[3], {}), 0, 0)[0])
        d.ports.__dict__["y"].flags.writeable = True
        d.ports.a = 2
        print(d.ports.y.tolist())
        """, netlist, broken, torder)
    assert lines == [
        "read-only ['MemoryError'] ValueError: Cannot refresh output port `y`: its array is read-only",
        "internal ['MemoryError'] InternalError: index out of bounds: the len is 1 but the index is 1",
        "[2]",
    ]


def test_first_exception_of_the_importing_thread_needs_no_allocation(files, malloc_shim):
    """The C++ runtime's per-thread exception state is allocated by the C library at a thread's
    first throw, and a failure there aborts the process. The module sets it up for the thread
    that imports it, so that with every malloc failing, the first exception of that thread (the
    bad_alloc of a read-only output port's read, which builds its message) ends in MemoryError."""
    netlist = files.netlist({"modules": {"top": module(ports={"a": ("input", [2, 3]), "y": ("output", [2, 3])})}})
    lines = run_child(malloc_shim, """
        import ctypes, sys
        # Loaded only now, the C++ runtime's thread-local storage is allocated on first use.
        print("runtime loaded at start-up", "libstdc++" in open("/proc/self/maps").read())
        import numpy as np
        import kestrin
        fail_mallocs = ctypes.CDLL(None).kestrin_test_fail_mallocs
        fail_mallocs.restype = ctypes.c_long
        fail_mallocs.argtypes = [ctypes.c_long, ctypes.c_long]

        d = kestrin.HardwareDesign(sys.argv[1], sys.argv[2], {})
        d.ports.__dict__["y"].flags.writeable = False
        fail_mallocs(1, -1)
        try:
            d.ports.y
            outcome = "ok"
        except BaseException as e:
            outcome = type(e).__name__
        made = fail_mallocs(0, 0)
        print(outcome, made > 0)
        d.ports.__dict__["y"].flags.writeable = True
        d.ports.a = 2
        print(d.ports.y.tolist())
        """, netlist, files.write("module top\n"), prelude="")
    if lines[0] == "runtime loaded at start-up True":
        pytest.skip("this interpreter loads the C++ runtime itself, whose thread-local storage then comes with "
                    "each thread")
    assert lines == ["runtime loaded at start-up False", "MemoryError True", "[2]"]


# A $div whose dividend is net a six hundred times allocates at every evaluation; a flip-flop on
# the port clock (an edge clock) samples its low bit.
def wide_design(files):
    y = list(range(4, 12))
    m = module(
        ports={"a": ("input", [2]), "b": ("input", [3]), "clk": ("input", [20]), "y": ("output", y),
               "q": ("output", [21])},
        cells={"div": cell("$div", {"A": [2] * 600, "B": [3], "Y": y}),
               "ff": cell("$_DFF_P_", {"C": [20], "D": [4], "Q": [21]})},
    )
    return files.netlist({"modules": {"top": m}}), files.write("module top\n")


def test_every_call_goes_on_after_a_failed_allocation(files, shim):
    netlist, torder = wide_design(files)
    lines = run_child(shim, """
        def build():
            return kestrin.HardwareDesign(sys.argv[1], sys.argv[2], {"clk": kestrin.PortConfig(clock=True, polarity=1)})

        def write(name, value):
            return lambda d: setattr(d.ports, name, value)

        steps = [
            ("write a", write("a", 1)), ("write b", write("b", 1)), ("eval", lambda d: d.eval()),
            ("eval_clocked", lambda d: d.eval_clocked(2)), ("write b", write("b", 0)),
            ("stick", lambda d: d.stick_signal(3, 1)), ("eval", lambda d: d.eval()),
            ("unstick", lambda d: d.unstick_signal(3)), ("eval_clocked", lambda d: d.eval_clocked(1)),
            ("reset", lambda d: d.reset()), ("write a", write("a", 1)), ("write b", write("b", 1)),
            ("eval_clocked", lambda d: d.eval_clocked(1)),
        ]

        def values(d):
            return d.ports.y.tolist(), d.ports.q.tolist()

        d = build()
        reference = []
        for name, step in steps:
            step(d)
            reference.append(values(d))
        print("reference", reference[-1])

        failures = mismatches = 0
        for i, (name, step) in enumerate(steps):
            for k in itertools.count(1):
                injected = False
                for count in (1, -1):
                    d = build()
                    for _, earlier in steps[:i]:
                        earlier(d)
                    outcome, made = attempt(lambda: step(d), k, count)
                    if not made:
                        continue
                    injected = True
                    failures += 1
                    if outcome != "ok":
                        if outcome != "MemoryError":
                            print("unexpected", name, k, count, outcome)
                        step(d)  # the failed call, again
                    seen = [values(d)]
                    for _, later in steps[i + 1:]:
                        later(d)
                        seen.append(values(d))
                    if seen != reference[i:]:
                        mismatches += 1
                        print("mismatch", name, k, count, outcome, seen, reference[i:])
                if not injected:
                    break
        print("failures", failures > 20, "mismatches", mismatches)
        """, netlist, torder)
    assert lines[0] == "reference ([255], [1])"
    assert lines[1:] == ["failures True mismatches 0"]
