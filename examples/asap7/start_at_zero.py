"""Starts the flip-flops of a design on ASAP7 cells at Q = 0.

    from start_at_zero import start_at_zero
    design = kestrin.HardwareDesign("design.json", "design.ff.torder", config)
    start_at_zero(design)
    design.eval_reset_clocked(3)

Every net starts at 0, and `DFFHQN` stores its inverted output QN, so on ASAP7 cells every
flip-flop starts at Q = 1. The reset puts most of them right, but a flip-flop whose clock does
not tick while the reset is on (a clock gate closed during the reset, a divider that the reset
stops) keeps its start value once `async2sync` has made its reset act at the clock edge: Icarus
Verilog and the hardware have the reset value there, 0 for most registers. This function forces
the QN net of every `DFFHQN` to 1, settles, and releases the nets, so every flip-flop holds
Q = 0 as the flip-flops of the gate-level and word-level netlists do. Call it right after the
design is built, before anything else is evaluated, with the clock at its inactive level (a
flip-flop clocked straight from a QN net sees that net rise, and samples once).
"""

import re

DFFHQN = re.compile(r"DFFHQNx\d+_ASAP7_75t_R")


def is_top(module):
    top = module["attributes"].get("top", 0)
    return (int(top, 2) if isinstance(top, str) else top) != 0


def qn_nets(design):
    """The net ids of the QN outputs of the DFFHQN cells of the design's top module (the one
    marked top), in cell order: netlist bits are kestrin's net ids."""
    modules = list(design.netlist()["modules"].values())
    module = next((m for m in modules if is_top(m)), modules[0])
    return [bit for cell in module["cells"].values() if DFFHQN.fullmatch(cell["type"])
            for bit in cell["connections"].get("QN", []) if isinstance(bit, int)]


def start_at_zero(design):
    """Puts every DFFHQN flip-flop of `design` at Q = 0 (its QN at 1), and settles the logic."""
    nets = qn_nets(design)
    for net in nets:
        design.stick_signal(net, 1)
    design.eval()
    for net in nets:
        design.unstick_signal(net)
