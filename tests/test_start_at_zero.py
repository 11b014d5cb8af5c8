"""examples/asap7/start_at_zero.py: it forces the QN nets of the DFFHQN cells of the module that
the design was built from, whichever module the netlist marks top, and fails where it cannot tell
that module.

The netlists hold one module of ASAP7 cells, `b`: a flip-flop `ff` on clk whose D is the input d,
its Q an inverter of its QN, and an output y that buffers d. `a`, marked top, is another module
whose DFFHQN drives net 5, which in `b` is y: forcing a's QN nets in a design built from `b`
leaves ff at Q = 1 and y at 1 while d is 0."""

import pytest

import kestrin
from conftest import cell, example_script, module

ASAP7 = "_ASAP7_75t_R"
start_at_zero = example_script("asap7/start_at_zero").start_at_zero
CLOCK = {"clk": kestrin.PortConfig(clock=True, polarity=1)}

B_PORTS = {"clk": ("input", [2]), "d": ("input", [3]), "q": ("output", [4]), "y": ("output", [5])}


def module_b(attributes):
    return module(ports=B_PORTS, attributes=attributes, cells={
        "ff": cell("DFFHQNx1" + ASAP7, {"CLK": [2], "D": [3], "QN": [6]}),
        "ff_q": cell("INVx1" + ASAP7, {"A": [6], "Y": [4]}),
        "y_buf": cell("BUFx2" + ASAP7, {"A": [3], "Y": [5]}),
    }, netnames={"qn": {"bits": [6]}})


def module_a(ports):
    return module(ports=ports, cells={
        "ff": cell("DFFHQNx1" + ASAP7, {"CLK": [2], "D": [3], "QN": [5]}),
        "ff_q": cell("INVx1" + ASAP7, {"A": [5], "Y": [4]}),
    }, netnames={"qn": {"bits": [5]}})


OTHER_PORTS = {"clk": ("input", [2]), "d": ("input", [3]), "q": ("output", [4])}


def netlist(a_ports):
    """`a` (marked top) with the ports `a_ports`, and `b`."""
    return {"creator": "test", "modules": {"a": module_a(a_ports), "b": module_b(attributes={})}}


def outputs(design):
    return {"q": int(design.ports.q[0]), "y": int(design.ports.y[0])}


@pytest.mark.parametrize("a_ports, named", [
    pytest.param(OTHER_PORTS, None, id="only-b-has-the-ports"),
    pytest.param(OTHER_PORTS, "b", id="other-ports-b-named"),
    pytest.param(B_PORTS, "b", id="same-ports-b-named"),
])
def test_the_module_the_design_was_built_from_starts_at_zero(files, a_ports, named):
    design = files.design(netlist(a_ports), config=CLOCK, top_module="b")
    start_at_zero(design, top_module=named)
    assert outputs(design) == {"q": 0, "y": 0}
    design.ports.d = 1
    design.eval_clocked(1)
    assert outputs(design) == {"q": 1, "y": 1}


def test_the_usual_single_module(files):
    design = files.design(module_b(attributes=None), config=CLOCK)
    design.eval()
    assert outputs(design) == {"q": 1, "y": 0}  # DFFHQN's start state
    start_at_zero(design)
    assert outputs(design) == {"q": 0, "y": 0}


@pytest.mark.parametrize("a_ports, top_module, named, message", [
    pytest.param(B_PORTS, "b", None,
                 "start_at_zero: 2 modules have the design's ports (`a`, `b`); pass top_module= with the "
                 "module that the design was built from", id="ambiguous"),
    pytest.param(B_PORTS, None, None,
                 "start_at_zero: 2 modules have the design's ports (`a`, `b`); pass top_module= with the "
                 "module that the design was built from", id="ambiguous-built-from-the-top"),
    pytest.param(OTHER_PORTS, "b", "a",
                 "start_at_zero: module `a` has other ports than the design; pass the top_module that the "
                 "design was built from", id="named-module-with-other-ports"),
    pytest.param(OTHER_PORTS, "b", "c", "start_at_zero: the netlist has no module `c`",
                 id="named-module-missing"),
])
def test_a_module_that_cannot_be_told_or_is_not_the_design_fails(files, a_ports, top_module, named, message):
    design = files.design(netlist(a_ports), config=CLOCK, top_module=top_module)
    with pytest.raises(ValueError) as caught:
        start_at_zero(design, top_module=named)
    assert str(caught.value) == message
    # Nothing was forced or evaluated.
    assert outputs(design) == {"q": 0, "y": 0}
    design.eval()
    assert outputs(design) == {"q": 1, "y": 0}
