"""Registers keep their nets on ASAP7 cells: mapped with the README's ASAP7 recipe, every register
of a reference design's RTL is a named net of its full width, with no bit in `unused_bits`, and
its toggle counts equal gate level's over the same recorded stimulus.

DFFHQN has only the inverted output QN, and dfflibmap puts an inverter from QN to the register's
net; without the recipe's keep step abc folds that inverter into the logic that the register
feeds, and the net is left with no driver and no toggles. register_nets is made of such
registers (none of them a port); uart_tx and memory hold registers that no port shows beside
registers that are ports.

Both netlists run in the recipes' cell order (examples/flip_flops_first.py), whose counts are
exact: each toggle is a change of a settled value. They are compared from a cycle where both
hold the same values. Gate-level flip-flops start at Q = 0 and DFFHQN at Q = 1, so the counts
run either from the construction, the ASAP7 cells started at zero (examples/asap7/start_at_zero.py),
or, without that, from the first cycle by which the stimulus has set every register.
"""

import json
import os

import pytest

import kestrin
from conftest import example_script, warnings_of
from test_reference_designs import DESIGNS, RECORDS, cell_order

start_at_zero = example_script("asap7/start_at_zero").start_at_zero

# The registers of each design's RTL, with their widths, and the first cycle by which the stimulus
# has set all of them (None where one of them keeps its start value: register_nets' `seeded`,
# which has an initial value and no reset).
REGISTERS = {
    "register_nets": ({"count": 4, "shift": 4, "seeded": 4, "sampled": 4,
                       **{f"mem[{i}]": 4 for i in range(4)}}, None),
    # The reset of cycle 0 sets every register.
    "uart_tx": ({"state": 3, "tick": 2, "bit_index": 3, "shift": 8, "parity": 1, "with_parity": 1,
                 "tx": 1, "done": 1}, 1),
    # Cycles 0 to 15 write every word.
    "memory": ({**{f"mem[{i}]": 8 for i in range(16)}, "rdata_q": 8}, 16),
}

CASES = [pytest.param(name, True, 0, id=f"{name}-started-at-zero") for name in REGISTERS]
CASES += [pytest.param(name, False, first, id=f"{name}-from-cycle-{first}")
          for name, (_, first) in REGISTERS.items() if first is not None]


@pytest.mark.parametrize("name", list(REGISTERS))
@pytest.mark.parametrize("flavour", ["gate", "asap7"])
def test_every_register_is_a_named_net_of_its_full_width(name, flavour):
    with open(os.path.join(DESIGNS, name, f"{flavour}.json")) as f:
        netnames = json.load(f)["modules"][name]["netnames"]
    registers, _ = REGISTERS[name]
    assert {net: len(netnames[net]["bits"]) for net in registers if net in netnames} == registers
    assert {net: netnames[net]["attributes"]["unused_bits"] for net in registers
            if "unused_bits" in netnames[net].get("attributes", {})} == {}


def register_toggles(name, flavour, started, first, tmp_path):
    """The rising and falling toggle counts of each register of `name`, run through the recorded
    stimulus: from the construction (started at zero first, on ASAP7 cells, if `started`) when
    `first` is 0, else from the start of cycle `first`."""
    record = RECORDS[name]
    folder = os.path.join(DESIGNS, name)
    order = cell_order(name, flavour, "flip-flops first", tmp_path)
    design, warned = warnings_of(lambda: kestrin.HardwareDesign(
        os.path.join(folder, f"{flavour}.json"), order, {record["clock"]: kestrin.PortConfig(clock=True, polarity=1)}))
    assert warned == []
    registers, _ = REGISTERS[name]

    def counts():
        rising, falling = design.toggle_count("rising")[""], design.toggle_count("falling")[""]
        return {net: (rising[net], falling[net]) for net in registers}

    before = counts()
    if started and flavour == "asap7":
        start_at_zero(design)
    for cycle in range(record["cycles"]):
        if cycle == first and first > 0:
            before = counts()
        for port in record["inputs"]:
            setattr(design.ports, port, record["stimulus"][port][cycle])
        design.eval()
        design.eval_clocked(1)
    after = counts()
    return {net: (after[net][0] - before[net][0], after[net][1] - before[net][1]) for net in registers}


@pytest.mark.parametrize("name, started, first", CASES)
def test_register_toggles_on_asap7_cells_equal_gate_levels(name, started, first, tmp_path):
    gate = register_toggles(name, "gate", started, first, tmp_path)
    # Every register changes, both ways, so that equal counts say something of each.
    assert [net for net, (rising, falling) in gate.items() if not (rising and falling)] == []
    assert register_toggles(name, "asap7", started, first, tmp_path) == gate
