"""Construction at its limits: input paths that block (a FIFO that nobody writes, one whose
writer never sends a byte) must stay interruptible with Ctrl-C, and a file without an end must
end in MemoryError instead of hanging.

Every case runs in a child interpreter with a timeout, so that a regression fails the test
instead of hanging the suite."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import cell, interrupt_when_ready, module

# The child prints "ready" just before the constructor call that blocks; the parent then waits a
# moment, so that the signal arrives while the call sits in open() or read().
BLOCKING_CHILD = textwrap.dedent(
    """
    import os, sys
    import kestrin
    netlist, torder, holder = sys.argv[1], sys.argv[2], sys.argv[3]
    if holder != "-":
        # This process keeps the FIFO open for writing and never writes: the constructor's open()
        # succeeds and its read() blocks.
        keep = os.open(holder, os.O_RDWR)
    print("ready", flush=True)
    try:
        kestrin.HardwareDesign(netlist, torder, {})
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
    else:
        print("built", flush=True)
    """
)


def child_env():
    # A sanitizer runtime preloaded into this interpreter is passed on: the child loads the same
    # extension module.
    return dict(os.environ)


@pytest.mark.parametrize("blocked_in", ["open", "read"])
@pytest.mark.parametrize("which", ["netlist", "torder"])
def test_blocking_path_is_interrupted_by_sigint(files, tmp_path, which, blocked_in):
    good = files.netlist({"modules": {"top": module(ports={"a": ("input", [2]), "y": ("output", [3])},
                                                    cells={"i": cell("$_NOT_", {"A": [2], "Y": [3]})})}})
    torder = files.write("module top\n")
    fifo = str(tmp_path / "blocking.fifo")
    os.mkfifo(fifo)
    netlist_path, torder_path = (fifo, torder) if which == "netlist" else (good, fifo)
    holder = fifo if blocked_in == "read" else "-"
    ended = interrupt_when_ready([sys.executable, "-c", BLOCKING_CHILD, netlist_path, torder_path, holder],
                                 delay=0.5, timeout=5)
    if ended is None:
        pytest.fail(f"the constructor blocked in {blocked_in}() of the {which} path ignored SIGINT")
    out, err, returncode, elapsed = ended
    assert (out, returncode) == ("KeyboardInterrupt\n", 0), err
    assert elapsed < 3


def test_cell_order_check_is_interrupted_by_sigint(files):
    # 8,000 flip-flops, each on a clock input of its own, whose outputs feed one chain of 40,000
    # gates: the race check's walk of each clock runs down the rest of the chain, some seconds in
    # all. Ctrl-C must end it (and the construction) at once.
    flops, gates = 8000, 40000
    clocks = list(range(10, 10 + flops))
    q = list(range(10 + flops, 10 + 2 * flops))
    chain = list(range(10 + 2 * flops, 10 + 2 * flops + gates))
    cells = {f"f{r}": cell("$_DFF_P_", {"C": [clocks[r]], "D": [2], "Q": [q[r]]}) for r in range(flops)}
    previous = q[0]
    for k in range(gates):
        cells[f"c{k}"] = cell("$_XOR_", {"A": [previous], "B": [q[k % flops]], "Y": [chain[k]]})
        previous = chain[k]
    top = module(ports={"din": ("input", [2]), "clks": ("input", clocks), "y": ("output", [previous])},
                 cells=cells, netnames={"q": {"bits": q}, "chain": {"bits": chain}})
    netlist_path = files.netlist({"modules": {"top": top}})
    torder_path = files.write("module top\n")
    ended = interrupt_when_ready([sys.executable, "-c", BLOCKING_CHILD, netlist_path, torder_path, "-"],
                                 delay=0.5, timeout=60)
    assert ended is not None
    out, err, returncode, elapsed = ended
    assert (out, returncode) == ("KeyboardInterrupt\n", 0), err
    assert elapsed < 1.5


def test_endless_file_ends_in_memory_error(files, tmp_path):
    # /dev/zero never ends; the buffer grows until an allocation is refused. The address space
    # is limited in the child so that this happens after a few hundred megabytes, not after the
    # machine's memory is used up. (Under AddressSanitizer the limit would refuse its shadow
    # memory, so the child then runs without it and relies on allocator_may_return_null.)
    script = textwrap.dedent(
        """
        import resource, sys
        if sys.argv[2] == "limit":
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        import kestrin
        for netlist, torder in ((sys.argv[1], "/dev/zero"), ("/dev/zero", sys.argv[1])):
            try:
                kestrin.HardwareDesign(netlist, torder, {})
            except MemoryError:
                print("MemoryError", flush=True)
        """
    )
    good = files.netlist({"modules": {"top": module(ports={"a": ("input", [2])})}})
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
    if sanitized:
        pytest.skip("the address-space limit cannot be combined with AddressSanitizer")
    run = subprocess.run([sys.executable, "-c", script, good, "limit"], capture_output=True, text=True,
                         timeout=120, env=child_env())
    assert (run.stdout, run.returncode) == ("MemoryError\nMemoryError\n", 0), run.stderr
