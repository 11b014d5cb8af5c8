"""Helpers shared by the test suite: small netlists written to a temporary folder."""

import importlib.util
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

import kestrin


def module(ports=None, cells=None, netnames=None, attributes=None, **extra):
    """A module record; `ports` maps a name to (direction, bits)."""
    m = {"attributes": {"top": 1} if attributes is None else attributes}
    m["ports"] = {name: {"direction": d, "bits": list(bits)} for name, (d, bits) in (ports or {}).items()}
    m["cells"] = cells or {}
    m["netnames"] = dict(netnames or {})
    # Every port is also a named net unless the caller named it otherwise.
    for name, (_, bits) in (ports or {}).items():
        m["netnames"].setdefault(name, {"bits": list(bits)})
    m.update(extra)
    return m


def cell(type_, connections, parameters=None, port_directions=None, attributes=None):
    """A cell record; `connections` maps a pin to its bit list."""
    c = {"type": type_, "connections": {pin: list(bits) for pin, bits in connections.items()}}
    if parameters is not None:
        c["parameters"] = parameters
    if port_directions is not None:
        c["port_directions"] = port_directions
    if attributes is not None:
        c["attributes"] = attributes
    return c


def torder_text(modules):
    """The text of a topological-order file: `modules` maps a module name to its cell names."""
    lines = []
    for name, cells in modules.items():
        lines.append(f"module {name}")
        lines.extend(f"  cell {c}" for c in cells)
    return "\n".join(lines) + "\n"


class Files:
    """Writes netlists and cell orders into one temporary folder and builds designs from them."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def path(self, suffix):
        self.count += 1
        return os.path.join(self.folder, f"f{self.count}{suffix}")

    def write(self, content, suffix=".txt"):
        p = self.path(suffix)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(p, mode) as f:
            f.write(content)
        return p

    def netlist(self, netlist):
        """A netlist file from a dict (dumped as JSON), a str or bytes (written as they are)."""
        if isinstance(netlist, dict):
            netlist = json.dumps(netlist)
        return self.write(netlist, ".json")

    def design(self, netlist, torder=None, config=None, **kwargs):
        """Builds a HardwareDesign. `netlist` is a netlist dict, a single top module dict (named
        "top"), a JSON text or bytes. `torder` is a text, or None for one that lists every module
        with no cells (so cells stay in file order)."""
        if isinstance(netlist, dict) and "modules" not in netlist:
            netlist = {"creator": "test", "modules": {"top": netlist}}
        if torder is None:
            mods = netlist["modules"] if isinstance(netlist, dict) else {"top": {}}
            torder = torder_text({name: [] for name in mods})
        return kestrin.HardwareDesign(self.netlist(netlist), self.write(torder), config or {}, **kwargs)


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def example_script(name):
    """The script examples/<name>.py as a module (examples/ is not a package)."""
    found = importlib.util.spec_from_file_location(name, os.path.join(EXAMPLES, f"{name}.py"))
    script = importlib.util.module_from_spec(found)
    found.loader.exec_module(script)
    return script


# How the construction warnings end.
ORDER_ADVICE = '; see the README section "A cell order without races" to order the cells so that '
RACE_ADVICE = ORDER_ADVICE + "they cannot"


def race_warning(*pairs, more=0):
    """The construction warning's text for the flip-flops that can sample a value written in the
    same pass: `pairs` are (reader, driver), each a (cell name, output name) pair, and `more` the
    number of further flip-flops that it counts without naming them."""
    count = len(pairs) + more
    named = ", ".join(f"`{r}` ({rq}) can take the new value of `{d}` ({dq})" for (r, rq), (d, dq) in pairs)
    extra = f", and {more} more" if more else ""
    noun = "flip-flop" if count == 1 else "flip-flops"
    return f"{count} {noun} can sample a value written earlier in the same pass: {named}{extra}{RACE_ADVICE}"


def glitch_warning(*nets, more=0):
    """The construction warning's text for clock, reset or load nets that can change more than
    once in a pass: `nets` are their names ("net N" for one without a name), `more` the number of
    further nets that it counts without naming them."""
    count = len(nets) + more
    what = "clock, reset or load net" if count == 1 else "clock, reset or load nets"
    named = ", ".join(n if n.startswith("net ") else f"`{n}`" for n in nets)
    extra = f", and {more} more" if more else ""
    return (f"{count} {what} can change more than once in a pass, and so make edges that the design does not "
            f"make: {named}{extra}{ORDER_ADVICE}{'it' if count == 1 else 'they'} cannot")


def warnings_of(build):
    """Runs `build()` with every warning recorded; returns its result and the warnings' texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = build()
    return result, [str(w.message) for w in caught]


def design_in_order(files, top, order, config=None):
    """Builds the top module `top` with its cells evaluated in `order` (the reverse of the torder
    list that it writes); returns the design and the texts of the warnings its construction gave."""
    return warnings_of(lambda: files.design(top, torder=torder_text({"top": order[::-1]}), config=config))


def design_script(top, body, folder):
    """The text of a script for a fresh interpreter, run with `folder` as sys.argv[1]: it builds
    `d` from the top module `top` (written here into that folder) and an empty cell order, with
    the ports "clk" and "rst" as clock and reset (active at 1), and runs `body` with `d` and
    `kestrin` in scope."""
    with open(os.path.join(folder, "child.json"), "w") as f:
        json.dump({"modules": {"top": top}}, f)
    prelude = textwrap.dedent(
        """
        import json, os, signal, sys
        import kestrin
        folder = sys.argv[1]
        with open(os.path.join(folder, "child.txt"), "w") as f:
            f.write("module top\\n")
        d = kestrin.HardwareDesign(os.path.join(folder, "child.json"), os.path.join(folder, "child.txt"), {
            "clk": kestrin.PortConfig(clock=True, polarity=1), "rst": kestrin.PortConfig(reset=True, polarity=1)})
        """
    )
    return prelude + textwrap.dedent(body)


# An inverter that feeds itself (net 2), followed by a chain of LOOP_LOAD buffers that the
# evaluation order runs from the inverter on (the netlist lists them last buffer first), so that
# every pass changes every net of the chain: the design never settles, and since its pass limit
# grows with the chain, a settle reaches it only after tens of seconds, so that a test can
# interrupt it long before. Forcing net 2 breaks the loop.
LOOP_LOAD = 30_000
LOOPING_DESIGN = module(ports={"y": ("output", [2]), "clk": ("input", [3]), "rst": ("input", [4])},
                        cells={"n": cell("$_NOT_", {"A": [2], "Y": [2]}),
                               **{f"b{i}": cell("$_BUF_", {"A": [5 + i - 1 if i else 2], "Y": [5 + i]})
                                  for i in reversed(range(LOOP_LOAD))}},
                        netnames={"load": {"bits": list(range(5, 5 + LOOP_LOAD))}})


def run_with_looping_design(body, folder):
    """Runs `body` in a fresh interpreter with `d`, a design whose inverter feeds itself (it never
    settles), and `kestrin` in scope; returns its output lines."""
    script = design_script(LOOPING_DESIGN, body, folder)
    run = subprocess.run([sys.executable, "-c", script, folder], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def interrupt_when_ready(args, delay, timeout):
    """Starts `args` as a child that prints "ready" just before the call that should react to
    Ctrl-C, sends it SIGINT `delay` seconds after that line and waits up to `timeout` seconds.
    Returns (its output after "ready", its error output, its exit code, the seconds from the
    signal to its end), or None when it outlived the timeout (it is then killed)."""
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
        return out, err, child.returncode, time.monotonic() - sent
    except subprocess.TimeoutExpired:
        return None
    finally:
        child.kill()
        child.communicate()


@pytest.fixture
def files(tmp_path):
    return Files(str(tmp_path))
