"""The start state of a design, as the README's section "The start state" describes it, in each
family of cells: every net starts at 0, and so do the flip-flops of gate and word level; an
ASAP7 DFFHQN cell stores QN, so its Q starts at 1; Yosys init values are not applied, but the
inverters that the recipes' zinit puts around a flip-flop give its register the initial value; a
reset brings the registers that it sets to the same value in every family.

Each hand-written netlist holds two one-bit registers on the clock clk: `hold`, which keeps its
value (its D is its own Q) and whose net carries a Yosys init attribute, and `count`, which
toggles at every rising edge and is set to 0 by a synchronous reset rst, active at 1. The
reference design initial_values (tests/designs) has registers and a memory with initial values
and no reset, and a register without one, `plain`."""

import json
import os

import pytest

import kestrin
from conftest import cell, example_script, module
from kestrin import PortConfig

start_at_zero = example_script("asap7/start_at_zero").start_at_zero
INITIAL_VALUES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "designs", "initial_values")

ASAP7 = "_ASAP7_75t_R"
PORTS = {"clk": ("input", [2]), "rst": ("input", [3]), "hold": ("output", [4]), "count": ("output", [5])}
CONFIG = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)}
ONE_BIT = {"A_SIGNED": 0, "A_WIDTH": 1, "Y_WIDTH": 1}


def gate_level():
    return {
        "hold": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [4]}),
        "not": cell("$_NOT_", {"A": [5], "Y": [6]}),
        "count": cell("$_SDFF_PP0_", {"C": [2], "R": [3], "D": [6], "Q": [5]}),
    }


def word_level():
    return {
        "hold": cell("$dff", {"CLK": [2], "D": [4], "Q": [4]}, {"CLK_POLARITY": 1, "WIDTH": 1}),
        "not": cell("$not", {"A": [5], "Y": [6]}, ONE_BIT),
        "reset": cell("$mux", {"A": [6], "B": ["0"], "S": [3], "Y": [7]}, {"WIDTH": 1}),
        "count": cell("$dff", {"CLK": [2], "D": [7], "Q": [5]}, {"CLK_POLARITY": 1, "WIDTH": 1}),
    }


def asap7():
    # Each Q is an inverter of the flip-flop's QN, as Yosys maps it. count's D is
    # NOR(rst, count): the inverted count, or 0 (Q 0) while the reset is on.
    return {
        "hold": cell("DFFHQNx1" + ASAP7, {"CLK": [2], "D": [4], "QN": [8]}),
        "hold_q": cell("INVx1" + ASAP7, {"A": [8], "Y": [4]}),
        "next": cell("NOR2xp33" + ASAP7, {"A": [3], "B": [5], "Y": [7]}),
        "count": cell("DFFHQNx1" + ASAP7, {"CLK": [2], "D": [7], "QN": [9]}),
        "count_q": cell("INVx1" + ASAP7, {"A": [9], "Y": [5]}),
    }


def values(design):
    return design.ports.hold.tolist() + design.ports.count.tolist()


@pytest.mark.parametrize(
    "cells, init, settled",
    [
        (gate_level(), "1", [0, 0]),
        (word_level(), "1", [0, 0]),
        # QN is 0 like every net, so both Qs are 1, whatever the init value says.
        (asap7(), "0", [1, 1]),
    ],
    ids=["gate level", "word level", "ASAP7"],
)
def test_start_state(files, cells, init, settled):
    netnames = {"hold": {"bits": [4], "attributes": {"init": init}}, "next": {"bits": [6, 7]}, "qn": {"bits": [8, 9]}}
    design = files.design(module(ports=PORTS, cells=cells, netnames=netnames), config=CONFIG)
    # Every net starts at 0, outputs of inverters included: nothing is evaluated yet.
    assert values(design) == [0, 0]
    assert design.toggle_count(by_net=False) == {"": 0}
    # Settling lets the logic follow the nets; the flip-flops keep their state, and the init
    # value is not applied.
    design.eval()
    assert values(design) == settled
    # hold keeps its start state at every edge; count toggles from its own.
    design.eval_clocked(1)
    assert values(design) == [settled[0], 1 - settled[1]]
    # The reset sets count to 0 in every family; hold, which no reset sets, keeps its start state.
    design.eval_reset_clocked(1)
    assert values(design) == [settled[0], 0]
    design.eval_clocked(1)
    assert values(design) == [settled[0], 1]


@pytest.mark.parametrize("cells, settled", [
    # The flip-flop alone: its init attribute is not applied, and hold starts at 0.
    ({"hold": cell("$_DFF_P_", {"C": [2], "D": [4], "Q": [4]})}, 0),
    # As zinit writes it: the flip-flop holds the inverted value, starts at 0, and hold at 1.
    ({"hold_ff": cell("$_DFF_P_", {"C": [2], "D": [11], "Q": [10]}),
      "hold_q": cell("$_NOT_", {"A": [10], "Y": [4]}),
      "hold_d": cell("$_NOT_", {"A": [4], "Y": [11]})}, 1),
], ids=["init attribute", "zinit"])
def test_an_initial_value_of_1_takes_zinit(files, cells, settled):
    ports = {"clk": ("input", [2]), "hold": ("output", [4])}
    netnames = {"hold": {"bits": [4], "attributes": {"init": "1"}}, "inverted": {"bits": [10, 11]}}
    design = files.design(module(ports=ports, cells=cells, netnames=netnames),
                          config={"clk": PortConfig(clock=True, polarity=1)})
    design.eval()
    assert design.ports.hold.tolist() == [settled]
    design.eval_clocked(3)
    assert design.ports.hold.tolist() == [settled]


def initial_values_record():
    with open(os.path.join(INITIAL_VALUES, "expected.json")) as f:
        return json.load(f)


def first_outputs(design, record, started):
    """The outputs at the first eval() with the inputs of cycle 0, started at zero if `started`."""
    if started:
        start_at_zero(design)
    for port in record["inputs"]:
        setattr(design.ports, port, record["stimulus"][port][0])
    design.eval()
    return {port: int(getattr(design.ports, port)[0]) for port in record["outputs"]}


@pytest.mark.parametrize("flavour, started, complement", [
    ("word", False, False),
    ("gate", False, False),
    # Every DFFHQN starts at Q = 1: every bit that zinit inverted reads 0, every other bit 1.
    ("asap7", False, True),
    ("asap7", True, False),
], ids=["word level", "gate level", "ASAP7", "ASAP7 started at zero"])
def test_registers_and_a_memory_start_with_their_initial_values(flavour, started, complement):
    """The initial values as Icarus Verilog gives them in cycle 0, `plain` (unknown there) at 0;
    on ASAP7 cells without start_at_zero the complement of each. reset() brings the design back
    to that start state, on ASAP7 cells with start_at_zero again."""
    record = initial_values_record()
    widths = record["outputs"]
    start = {port: record["expected"][port][0] for port in widths}
    start["plain"] = 0
    assert record["expected"]["plain"][0] is None and None not in start.values()
    if complement:
        start = {port: value ^ ((1 << widths[port]) - 1) for port, value in start.items()}
    design = kestrin.HardwareDesign(os.path.join(INITIAL_VALUES, f"{flavour}.json"),
                                    os.path.join(INITIAL_VALUES, f"{flavour}.torder"),
                                    {record["clock"]: PortConfig(clock=True, polarity=1)})
    assert first_outputs(design, record, started) == start
    for cycle in range(1, 40):
        for port in record["inputs"]:
            setattr(design.ports, port, record["stimulus"][port][cycle])
        design.eval_clocked(1)
    assert first_outputs(design, record, False) != start
    design.reset()
    assert first_outputs(design, record, started) == start
