"""The start state of a design, as the README's section "The start state" describes it, in each
family of cells: every net starts at 0, and so do the flip-flops of gate and word level; an
ASAP7 DFFHQN cell stores QN, so its Q starts at 1; Yosys init values are not applied; a reset
brings the registers that it sets to the same value in every family.

Each netlist holds two one-bit registers on the clock clk: `hold`, which keeps its value (its D
is its own Q) and whose net carries a Yosys init attribute, and `count`, which toggles at every
rising edge and is set to 0 by a synchronous reset rst, active at 1."""

import pytest

from conftest import cell, module
from kestrin import PortConfig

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
