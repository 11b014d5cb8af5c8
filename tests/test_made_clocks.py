"""Clocks that logic makes from clk, on two reference designs (tests/designs):

- decoded_clock: dclk = (cnt == 3) | (cnt == 6) from a 3-bit counter on clk, and a 4-bit register
  on dclk that adds 1 at each rise. From the all-zero start, 80 cycles of clk give 20 rises of
  dclk and leave the register at 20 mod 16 = 4, as long as dclk changes once per change of the
  counter.
- gated_reset: registers with an asynchronous reset behind a clock gate that the reset closes.
  async2sync makes the reset act at their clock's edge, so they are not reset; on ASAP7 cells
  they start at Q = 1. Run the README's way (built in the script's order, started at zero with
  examples/asap7/start_at_zero.py, reset with eval_reset_clocked) the design equals Icarus
  Verilog on the RTL from the end of the reset.
"""

import json
import os

import pytest

import kestrin
from conftest import example_script, glitch_warning, warnings_of

DESIGNS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "designs")
FLAVOURS = ("word", "gate", "asap7")
flip_flops_first = example_script("flip_flops_first").flip_flops_first
start_at_zero = example_script("asap7/start_at_zero").start_at_zero


def record(name):
    with open(os.path.join(DESIGNS, name, "expected.json")) as f:
        return json.load(f)


def build(name, flavour, order, tmp_path, config):
    """The design built in torder's order or in the order of flip_flops_first.py, and the
    warnings its construction gave."""
    torder = os.path.join(DESIGNS, name, f"{flavour}.torder")
    netlist = os.path.join(DESIGNS, name, f"{flavour}.json")
    if order == "flip-flops first":
        with open(netlist) as f, open(torder) as g:
            text, rings = flip_flops_first(json.load(f), g.read())
        assert rings == []
        torder = tmp_path / "design.ff.torder"
        torder.write_text(text)
    return warnings_of(lambda: kestrin.HardwareDesign(netlist, str(torder), config))


CLOCK = {"clk": kestrin.PortConfig(clock=True, polarity=1)}

# (flavour, order) -> (rises of dclk, q) after 80 cycles, and whether the construction warns that
# dclk can change more than once in a pass. In torder's order the decoder runs readers first: at
# gate level and on ASAP7 cells dclk glitches (falls and rises again inside one eval()), and
# kestrin warns; at word level, where dclk is one $or of two $eq cells, the order could glitch
# (kestrin warns) but the counter's edges never make it. flip_flops_first.py runs the decoder
# drivers first.
GLITCH_WARNING = glitch_warning("dclk")
DECODED_EDGES = [
    pytest.param("word", "torder", (20, 4), True, id="word-torder"),
    pytest.param("gate", "torder", (30, 14), True, id="gate-torder-glitches"),
    pytest.param("asap7", "torder", (30, 14), True, id="asap7-torder-glitches"),
    pytest.param("word", "flip-flops first", (20, 4), False, id="word-flip-flops-first"),
    pytest.param("gate", "flip-flops first", (20, 4), False, id="gate-flip-flops-first"),
    pytest.param("asap7", "flip-flops first", (20, 4), False, id="asap7-flip-flops-first"),
]


@pytest.mark.parametrize("flavour, order, expected, warns", DECODED_EDGES)
def test_a_decoded_clock_rises_twice_in_eight_cycles(flavour, order, expected, warns, tmp_path):
    design, warned = build("decoded_clock", flavour, order, tmp_path, CLOCK)
    assert warned == ([GLITCH_WARNING] if warns else [])
    start_at_zero(design)  # the ASAP7 counter and register start at 0, as the others do
    design.eval()
    assert int(design.ports.q[0]) == 0
    before = design.toggle_count("rising")[""]["dclk"]
    design.eval_clocked(80)  # rst and clear stay 0: the counter wraps ten times
    rises = design.toggle_count("rising")[""]["dclk"] - before
    assert (rises, int(design.ports.q[0])) == expected


RESET = {"clk": kestrin.PortConfig(clock=True, polarity=1),
         "rst_n": kestrin.PortConfig(reset=True, polarity=0)}


@pytest.mark.parametrize("flavour", FLAVOURS)
def test_gated_registers_started_at_zero_match_icarus_from_the_end_of_the_reset(flavour, tmp_path):
    rec = record("gated_reset")
    stimulus, expected = rec["stimulus"], rec["expected"]
    resets = stimulus["rst_n"].index(1)
    assert resets > 0 and all(stimulus["rst_n"][resets:])  # one reset, at the start
    design, warned = build("gated_reset", flavour, "flip-flops first", tmp_path, RESET)
    # On ASAP7 cells abc merges the latch with the gate into two cells that feed each other: a loop
    # through several cells that makes a clock, which kestrin warns of in any order.
    assert [w.split(" can ")[0] for w in warned] == (["1 clock, reset or load net"] if flavour == "asap7" else [])
    start_at_zero(design)
    design.eval_reset_clocked(resets)
    for cycle in range(resets, rec["cycles"]):
        for port in rec["inputs"]:
            setattr(design.ports, port, stimulus[port][cycle])
        design.eval()
        got = {port: int(getattr(design.ports, port)[0]) for port in rec["outputs"]}
        assert got == {port: expected[port][cycle] for port in rec["outputs"]}, f"cycle {cycle}"
        design.eval_clocked(1)


@pytest.mark.parametrize("start, outputs", [
    pytest.param(False, {"en_q": 0, "acc": 0xFF, "valid": 1}, id="DFFHQN-start"),
    pytest.param(True, {"en_q": 0, "acc": 0, "valid": 0}, id="started-at-zero"),
])
def test_the_reset_does_not_reach_registers_behind_a_closed_gate(start, outputs, tmp_path):
    """On ASAP7 cells: en_q, on clk, is reset either way; acc and valid are not, and show the
    value they started with once the reset is off."""
    design, _ = build("gated_reset", "asap7", "flip-flops first", tmp_path, RESET)
    if start:
        start_at_zero(design)
    design.eval_reset_clocked(3)
    assert {port: int(getattr(design.ports, port)[0]) for port in outputs} == outputs
