"""Starts the flip-flops of a design on ASAP7 cells at Q = 0.

    from start_at_zero import start_at_zero
    design = kestrin.HardwareDesign("design.json", "design.ff.torder", config)
    start_at_zero(design)
    design.eval_reset_clocked(3)    # where config has a reset: PortConfig(reset=True, ...)

Every net starts at 0, and `DFFHQN` stores its inverted output QN, so on ASAP7 cells every
flip-flop starts at Q = 1, where the flip-flops of the gate-level and word-level netlists start
at Q = 0. The recipes rely on Q = 0: `zinit` puts inverters around every flip-flop whose initial
value is not 0, so that a flip-flop at Q = 0 gives its register the initial value. A reset puts
right the flip-flops that it reaches, but not those of a register without a reset, nor those
whose clock does not tick while the reset is on (a clock gate closed during the reset, a divider
that the reset stops) once `async2sync` has made their reset act at the clock edge. This function
forces the QN net of every `DFFHQN` to 1, settles, and releases the nets, so that every flip-flop
holds Q = 0 and every register its initial value, or 0 without one, as at gate and word level.
Call it right after the design is built (and after `reset()`), before anything else is
evaluated, with the clock at its inactive level (a flip-flop clocked straight from a QN net sees
that net rise, and samples once).

The nets are those of the module that the design was built from. `design.netlist()` holds every
module of the netlist file, so the function takes the module whose ports are the design's
top-level ports, or the module `top_module` names: pass it the `top_module` that `HardwareDesign`
was given where several modules have those ports. It raises ValueError where it cannot tell the
module (several have the design's ports and none is named), and where the named module is missing
or has other ports than the design.
"""

import re

DFFHQN = re.compile(r"DFFHQNx\d+_ASAP7_75t_R")


def built_module(design, top_module=None):
    """The netlist record of the module that `design` was built from: `top_module`'s, or the
    only module whose port names are the design's."""
    modules = design.netlist()["modules"]
    ports = set(design.ports.__dict__)
    if top_module is not None:
        if top_module not in modules:
            raise ValueError(f"start_at_zero: the netlist has no module `{top_module}`")
        if set(modules[top_module]["ports"]) != ports:
            raise ValueError(f"start_at_zero: module `{top_module}` has other ports than the design; "
                             f"pass the top_module that the design was built from")
        return modules[top_module]
    candidates = [name for name, module in modules.items() if set(module["ports"]) == ports]
    if len(candidates) != 1:
        named = ", ".join(f"`{name}`" for name in candidates)
        raise ValueError(f"start_at_zero: {len(candidates)} modules have the design's ports ({named}); "
                         f"pass top_module= with the module that the design was built from")
    return modules[candidates[0]]


def qn_nets(design, top_module=None):
    """The net ids of the QN outputs of the DFFHQN cells of the module that `design` was built
    from, in cell order: netlist bits are kestrin's net ids."""
    module = built_module(design, top_module)
    return [bit for cell in module["cells"].values() if DFFHQN.fullmatch(cell["type"])
            for bit in cell["connections"].get("QN", []) if isinstance(bit, int)]


def start_at_zero(design, top_module=None):
    """Puts every DFFHQN flip-flop of `design` at Q = 0 (its QN at 1), and settles the logic.
    `top_module` names the module that the design was built from, as `HardwareDesign`'s does."""
    nets = qn_nets(design, top_module)
    for net in nets:
        design.stick_signal(net, 1)
    design.eval()
    for net in nets:
        design.unstick_signal(net)
