"""Random gate-level designs with clocks made by logic, in the cell order that
examples/flip_flops_first.py writes, against the two-phase simulator of tests/two_phase_model.py.

Each design (tests/clocked_gate_designs.py) has a plain clock, an unrelated second clock, a gated
clock of several levels whose enables come from inputs and from flip-flops, a divided clock and
a clock decoded from a counter, with flip-flops of both kinds on each and random logic between
them. A random stimulus writes inputs, settles, runs clock cycles, toggles the second clock and
changes enables while the clock stands at 1. In the script's order kestrin must build the design
without a warning and, after every step, give every named net the model's value and the model's
toggle count: the changes between settled states, each counted once.

The control runs the same designs in the order that Yosys's `torder -noautostop` gives (emulated
here): there the combinational cells run before their drivers, transient values are counted as
toggles, and the counts exceed the model's, so the comparison can fail.

A second family (clocked_gate_designs.several_clocks) has three clocks that the stimulus writes
together before one eval(), inverted, gated, multiplexed, divided and decoded clocks made from
them, and flip-flops that read those of other clocks directly: where edges of clocks that share
no edge come in one pass, each flip-flop must still sample the values from before them.

The same family with rings of direct links across clocks, which no cell order gets right where
their edges come in one pass: the script names the rings that it cuts, and kestrin in its order
must give the model's values and counts, the model told that the reader of each link cut takes
its driver's new value. Every difference from the hardware is then one that the script names.
"""

import random

import pytest

import clocked_gate_designs
from conftest import cell, example_script, module, torder_text, warnings_of
from kestrin import PortConfig
from two_phase_model import TwoPhaseModel

SEED = 0x2F1A_C10C
DESIGNS = 100
STEPS = 50
CLOCK = {"clk": PortConfig(clock=True, polarity=1)}
OUTPUT_PINS = ("Y", "Q")


def script_order(netlist, torder):
    """The script's cell order for the netlist. The only rings that it cuts are the pairs of
    flip-flops that sample each other's output directly, each named as a ring across clocks that
    share no edge (clk and clk2)."""
    text, rings = example_script("flip_flops_first").flip_flops_first(netlist, torder)
    (top,) = netlist["modules"].values()
    assert sorted((kind, sorted(members)) for kind, members in rings) == \
        sorted(("no edge", sorted(pair)) for pair in swapped_pairs(top))
    return text


def swapped_pairs(top):
    """The pairs of flip-flops of which each samples the other's output directly on D."""
    q = {record["connections"]["Q"][0]: name for name, record in top["cells"].items() if "Q" in record["connections"]}
    found = set()
    for name, record in top["cells"].items():
        other = q.get(record["connections"].get("D", [None])[0])
        if other is not None and other != name and q.get(top["cells"][other]["connections"]["D"][0]) == name:
            found.add(frozenset((name, other)))
    return found


def torder_style(top, rng=None):
    """A cell order as `torder -noautostop` writes it for the top module: a depth-first
    topological order of the cells, flip-flops treated as ordinary cells, each cell listed after
    the cells that drive its inputs; a loop is cut where the walk meets a cell that it has
    entered and not yet listed. The walk starts from the cells in name order, or with `rng` in a
    random order, so that loops through flip-flops are cut on either side of a link."""
    cells = top["cells"]
    driver = {}
    for name, record in cells.items():
        for pin in OUTPUT_PINS:
            for bit in record["connections"].get(pin, []):
                driver[bit] = name
    listed = []
    entered = set()

    def visit(name):
        entered.add(name)
        for pin, bits in cells[name]["connections"].items():
            for bit in bits if pin not in OUTPUT_PINS else ():
                source = driver.get(bit)
                if source is not None and source not in entered:
                    visit(source)
        listed.append(name)

    starts = sorted(cells)
    if rng is not None:
        rng.shuffle(starts)
    for name in starts:
        if name not in entered:
            visit(name)
    return torder_text({"top": listed})


def data_write(rng):
    """A step that writes random values to one or two of the data inputs."""
    ports = rng.sample(sorted(clocked_gate_designs.DATA_INPUTS), rng.randint(1, 2))
    return ("write", {p: rng.getrandbits(clocked_gate_designs.DATA_INPUTS[p]) for p in ports})


def stimulus(rng, steps):
    """Random steps: ("write", {input: value}) and a settle, ("eval",), ("cycles", n),
    ("clk2",) (a toggle of clk2 and a settle) and ("clk", level) (a write of clk and a settle,
    so that enables change while clk stands at 1); several_clocks_stimulus() makes a sixth kind,
    ("toggle", [port], {input: value}), a toggle of each port of the list and the writes, then a
    settle. A step of this stimulus writes inputs of one kind only: clk, clk2 or the data
    inputs, so that no edge of one clock meets an unrelated one in a pass. The first step
    settles without a write: the clocks that stand at 1 from the start (a decoded clock whose
    value the counter's first state matches) give their edges in it, on their own."""
    out = [("eval",)]
    for _ in range(steps - 1):
        r = rng.random()
        if r < 0.3:
            out.append(data_write(rng))
        elif r < 0.35:
            out.append(("eval",))
        elif r < 0.65:
            out.append(("cycles", rng.randint(1, 3)))
        elif r < 0.8:
            out.append(("clk2",))
        else:
            out.append(("clk", rng.randint(0, 1)))
    return out


def step(design, model, action):
    """Runs one step on the model and, unless `design` is None, on the design."""
    kind = action[0]
    if kind == "cycles":
        model.eval_clocked(action[1])
        if design is not None:
            design.eval_clocked(action[1])
        return
    writes = {}
    if kind == "write":
        writes = action[1]
    elif kind == "clk2":
        writes = {"clk2": 1 - model.read("clk2")}
    elif kind == "toggle":
        writes = {port: 1 - model.read(port) for port in action[1]} | action[2]
    elif kind == "clk":
        writes = {"clk": action[1]}
    for port, value in writes.items():
        model.write_port(port, value)
        if design is not None:
            setattr(design.ports, port, value)
    model.eval()
    if design is not None:
        design.eval()


def differences(design, top, model):
    """The named nets whose value or toggle count differs, as (name, what, kestrin's, model's).
    Values are compared on the output ports, whose arrays a read refreshes from the nets; an
    input port's array holds what the test wrote (not the clock drive of eval_clocked)."""
    found = []
    for name in top["netnames"]:
        if top["ports"][name]["direction"] == "input":
            continue
        value = int(getattr(design.ports, name)[0])
        if value != model.read(name):
            found.append((name, "value", value, model.read(name)))
    counts = design.toggle_count()
    expected = model.toggle_count()
    for name in top["netnames"]:
        if counts[""][name] != expected[""][name]:
            found.append((name, "toggles", counts[""][name], expected[""][name]))
    return found


def build(files, top, order):
    return warnings_of(lambda: files.design(top, torder=order, config=CLOCK))


def run(design, top, steps, model=None):
    """Runs `steps` on the design and on the model (by default one of `top` that knows of no
    cut link); returns the first step whose results differ (its number, the step and the
    differences), or None, and the two totals of toggle counts."""
    model = model or TwoPhaseModel(top)
    first = None
    for number, action in enumerate(steps):
        step(design, model, action)
        if first is None:
            found = differences(design, top, model)
            if found:
                first = (number, action, found)
    return first, sum(design.toggle_count()[""].values()), sum(model.toggle_count()[""].values())


def report(first):
    """The text of run()'s first difference."""
    number, action, found = first
    return f"step {number} {action}: " + ", ".join(f"{name} {what} {got} (model {want})"
                                                   for name, what, got, want in found)


def case(seed):
    top = clocked_gate_designs.design(seed)
    return top, {"modules": {"top": top}}, stimulus(random.Random(seed ^ 0x57E9), STEPS)


SEEDS = [SEED + i for i in range(DESIGNS)]


@pytest.mark.parametrize("seed", SEEDS)
def test_script_order_matches_two_phase_model(files, seed):
    top, netlist, steps = case(seed)
    design, messages = build(files, top, script_order(netlist, torder_style(top)))
    assert messages == []
    first, _, _ = run(design, top, steps)
    assert first is None, report(first)


def test_torder_order_counts_transient_values(files):
    # The control: in torder's order the comparison above fails on most designs, with more
    # toggles counted than there are changes of settled values.
    failed = exceeded = 0
    for seed in SEEDS:
        top, _, steps = case(seed)
        design, _ = build(files, top, torder_style(top))
        first, total, expected = run(design, top, steps)
        failed += first is not None
        exceeded += total > expected
    assert failed >= 0.9 * len(SEEDS)
    assert exceeded >= 0.9 * len(SEEDS)


def dff(c, d, q):
    return cell("$_DFF_P_", {"C": [c], "D": [d], "Q": [q]})


DIRECTED_INPUTS = ("clk", "din", "en")


def directed(nets, cells):
    """A design whose nets, from 2 on, are the ports `nets`: inputs those of DIRECTED_INPUTS."""
    return module(ports={name: ("input" if name in DIRECTED_INPUTS else "output", [net])
                         for net, name in enumerate(nets, 2)}, cells=cells)


# Small designs with their steps, the values of some nets after each step and every net's toggle
# count after the last, worked out by hand from the round rule.
DIRECTED = [
    # A clock gate: gclk = clk & en; fb samples din on gclk, fa samples fb on clk. Both edges
    # come in one round, and fa takes fb's value from before it.
    ("clock gate", directed(["clk", "din", "en", "gclk", "fb", "fa"], {
        "and": cell("$_AND_", {"A": [2], "B": [4], "Y": [5]}), "fb": dff(5, 3, 6), "fa": dff(2, 6, 7)}),
     [(("write", {"en": 1, "din": 1}), {"fb": 0, "fa": 0}),
      (("cycles", 1), {"fb": 1, "fa": 0}),
      (("write", {"din": 0}), {"fb": 1, "fa": 0}),
      (("cycles", 1), {"fb": 0, "fa": 1}),
      (("cycles", 1), {"fb": 0, "fa": 0})],
     {"clk": 6, "din": 2, "en": 1, "gclk": 6, "fb": 2, "fa": 2}),
    # The enable comes from a flip-flop on clk: where it rises at clk's edge, g rises in the next
    # round and f samples e's new value.
    ("enable from a flip-flop", directed(["clk", "din", "e", "g", "f"], {
        "e": dff(2, 3, 4), "and": cell("$_AND_", {"A": [2], "B": [4], "Y": [5]}), "f": dff(5, 4, 6)}),
     [(("write", {"din": 1}), {"e": 0, "g": 0, "f": 0}),
      (("cycles", 1), {"e": 1, "g": 0, "f": 1}),
      (("cycles", 1), {"e": 1, "g": 0, "f": 1})],
     {"clk": 4, "din": 1, "e": 1, "g": 4, "f": 1}),
    # A divided clock: t toggles on clk and clocks r, which samples x as it settled after clk's
    # edge (x's new value).
    ("divided clock", directed(["clk", "din", "x", "t", "nt", "r"], {
        "x": dff(2, 3, 4), "t": dff(2, 6, 5), "inv": cell("$_NOT_", {"A": [5], "Y": [6]}), "r": dff(5, 4, 7)}),
     [(("write", {"din": 1}), {"x": 0, "t": 0, "nt": 1, "r": 0}),
      (("cycles", 1), {"x": 1, "t": 1, "nt": 0, "r": 1}),
      (("write", {"din": 0}), {"x": 1, "t": 1, "nt": 0, "r": 1}),
      (("cycles", 1), {"x": 0, "t": 0, "nt": 1, "r": 1}),
      (("cycles", 1), {"x": 0, "t": 1, "nt": 0, "r": 0})],
     {"clk": 6, "din": 2, "x": 2, "t": 3, "nt": 4, "r": 2}),
]


@pytest.mark.parametrize("top, steps, toggles", [c[1:] for c in DIRECTED], ids=[c[0] for c in DIRECTED])
def test_two_phase_model(top, steps, toggles):
    model = TwoPhaseModel(top)
    for action, values in steps:
        step(None, model, action)
        assert {name: model.read(name) for name in values} == values
    assert model.toggle_count() == {"": toggles}


@pytest.mark.parametrize("top, steps", [c[1:3] for c in DIRECTED], ids=[c[0] for c in DIRECTED])
def test_directed_designs_in_script_order(files, top, steps):
    design, messages = build(files, top, script_order({"modules": {"top": top}}, torder_style(top)))
    assert messages == []
    first, _, _ = run(design, top, [action for action, _ in steps])
    assert first is None, report(first)


def several_clocks_stimulus(rng, steps):
    """Random steps as stimulus() makes them, but with clocks written together: a toggle of one
    to three of the clock inputs, now and then with data inputs written in the same step, and a
    settle. The first step settles the design as built (the clocks that stand at 1 from the
    start, the inverted ones among them, give their edges in it together) or after writing
    some of the clocks 1."""
    clocks = clocked_gate_designs.CLOCK_INPUTS
    if rng.random() < 0.5:
        out = [("eval",)]
    else:
        out = [("write", {port: 1 for port in rng.sample(clocks, rng.randint(1, 3))})]
    for _ in range(steps - 1):
        r = rng.random()
        if r < 0.25:
            out.append(data_write(rng))
        elif r < 0.3:
            out.append(("eval",))
        elif r < 0.45:
            out.append(("cycles", rng.randint(1, 3)))
        else:
            data = {}
            if rng.random() < 0.2:
                port = rng.choice(sorted(clocked_gate_designs.DATA_INPUTS))
                data[port] = rng.getrandbits(clocked_gate_designs.DATA_INPUTS[port])
            out.append(("toggle", rng.sample(clocks, rng.randint(1, 3)), data))
    return out


def several_clocks_case(seed):
    top = clocked_gate_designs.several_clocks(seed)
    return top, {"modules": {"top": top}}, several_clocks_stimulus(random.Random(seed ^ 0x3C1C), STEPS)


SEVERAL_CLOCKS_SEEDS = [SEED + 0x10000 + i for i in range(DESIGNS)]


@pytest.mark.parametrize("seed", SEVERAL_CLOCKS_SEEDS)
def test_several_clocks_in_script_order_match_two_phase_model(files, seed):
    top, netlist, steps = several_clocks_case(seed)
    design, messages = build(files, top, script_order(netlist, torder_style(top, random.Random(seed))))
    assert messages == []
    first, _, _ = run(design, top, steps)
    assert first is None, report(first)


def clock_sources(top):
    """Per flip-flop, the nets that its clock comes from through gates: inputs and flip-flop
    outputs."""
    gate_inputs = {}
    for record in top["cells"].values():
        if "Y" in record["connections"]:
            gate_inputs[record["connections"]["Y"][0]] = [bits[0] for pin, bits in record["connections"].items()
                                                          if pin != "Y" and type(bits[0]) is int]
    sources = {}
    for name, record in top["cells"].items():
        if "Q" not in record["connections"]:
            continue
        found, todo, seen = set(), [record["connections"]["C"][0]], set()
        while todo:
            net = todo.pop()
            if net in seen:
                continue
            seen.add(net)
            if net in gate_inputs:
                todo += gate_inputs[net]
            else:
                found.add(net)
        sources[name] = found
    return sources


def test_several_clocks_sample_together():
    # What the comparison above rests on: in most runs, a flip-flop samples in the same round of
    # the model as a flip-flop whose output it reads directly on D or R and whose clock comes from
    # other nets, so that a cell order which leaves the two unordered can give it the new value.
    together = 0
    for seed in SEVERAL_CLOCKS_SEEDS:
        top, _, steps = several_clocks_case(seed)
        model = TwoPhaseModel(top)
        for action in steps:
            step(None, model, action)
        sources = clock_sources(top)
        driver = {record["connections"]["Q"][0]: name for name, record in top["cells"].items()
                  if "Q" in record["connections"]}
        reads = {name: {driver[bits[0]] for pin, bits in record["connections"].items()
                        if pin in ("D", "R") and bits[0] in driver} - {name}
                 for name, record in top["cells"].items() if "Q" in record["connections"]}
        together += any(d in sampled and not sources[r] & sources[d]
                        for sampled in map(set, model.rounds) for r in sampled for d in reads[r])
    assert together >= 0.9 * len(SEVERAL_CLOCKS_SEEDS)


def directed_several(nets, cells):
    """A design whose nets, from 2 on, are the ports `nets`: inputs the clocks."""
    return module(ports={name: ("input" if name in ("clk", "clk2") else "output", [net])
                         for net, name in enumerate(nets, 2)}, cells=cells)


def inverter(a, y):
    return cell("$_NOT_", {"A": [a], "Y": [y]})


# Flip-flops of clocks that share no edge, whose edges come in one pass: fb samples fa's output
# directly and must keep fa's value from before the edge, qb = 0, whichever of the two torder
# lists first (in name order fa's side comes first, in the reverse fb's). Steps and the values
# after them, as in DIRECTED.
CROSS_CLOCK = [
    # Two dividers of clk rise in one pass; fa on one samples ~qb, fb on the other samples qa.
    ("dividers of one clock", directed_several(["clk", "qt", "nt", "qu", "nu", "qa", "qb", "nqb"], {
        "t": dff(2, 4, 3), "it": inverter(3, 4), "u": dff(2, 6, 5), "iu": inverter(5, 6),
        "fa": dff(3, 9, 7), "ib": inverter(8, 9), "fb": dff(5, 7, 8)}),
     [(("write", {"clk": 1}), {"qt": 1, "qu": 1, "qa": 1, "qb": 0}),
      (("write", {"clk": 0}), {"qt": 1, "qu": 1, "qa": 1, "qb": 0}),
      (("write", {"clk": 1}), {"qt": 0, "qu": 0, "qa": 1, "qb": 0}),
      (("write", {"clk": 0}), {"qt": 0, "qu": 0, "qa": 1, "qb": 0}),
      (("cycles", 1), {"qt": 1, "qu": 1, "qa": 1, "qb": 1})]),
    # fa on clk2 and fb on clk, both written 1 before one eval().
    ("two clocks written before one eval()", directed_several(["clk", "clk2", "qa", "qb", "nqb"], {
        "fa": dff(3, 6, 4), "ib": inverter(5, 6), "fb": dff(2, 4, 5)}),
     [(("write", {"clk": 1, "clk2": 1}), {"qa": 1, "qb": 0}),
      (("write", {"clk": 0, "clk2": 0}), {"qa": 1, "qb": 0}),
      (("write", {"clk": 1, "clk2": 1}), {"qa": 1, "qb": 1})]),
    # fa on ~clk2 and fb on ~clk: both clocks rise from the all-zero start in the first eval().
    ("the first eval()", directed_several(["clk", "clk2", "nclk", "nclk2", "qa", "qb", "nqb"], {
        "i1": inverter(2, 4), "i2": inverter(3, 5), "fa": dff(5, 8, 6), "ib": inverter(7, 8),
        "fb": dff(4, 6, 7)}),
     [(("eval",), {"nclk": 1, "nclk2": 1, "qa": 1, "qb": 0}),
      (("write", {"clk": 1, "clk2": 1}), {"qa": 1, "qb": 0}),
      (("write", {"clk": 0, "clk2": 0}), {"qa": 1, "qb": 1})]),
]


@pytest.mark.parametrize("top, steps", [c[1:] for c in CROSS_CLOCK], ids=[c[0] for c in CROSS_CLOCK])
def test_two_phase_model_with_edges_of_several_clocks(top, steps):
    model = TwoPhaseModel(top)
    for action, values in steps:
        step(None, model, action)
        assert {name: model.read(name) for name in values} == values


@pytest.mark.parametrize("reverse", [False, True], ids=["torder in name order", "torder in reverse name order"])
@pytest.mark.parametrize("top, steps", [c[1:] for c in CROSS_CLOCK], ids=[c[0] for c in CROSS_CLOCK])
def test_edges_of_several_clocks_in_script_order(files, top, steps, reverse):
    names = sorted(top["cells"], reverse=reverse)
    design, messages = build(files, top, script_order({"modules": {"top": top}}, torder_text({"top": names})))
    assert messages == []
    model = TwoPhaseModel(top)
    for number, (action, values) in enumerate(steps):
        step(design, model, action)
        assert {name: int(getattr(design.ports, name)[0]) for name in values} == values, (number, action)
        assert differences(design, top, model) == [], (number, action)


def ring_case(seed):
    top = clocked_gate_designs.several_clocks(seed, rings=True)
    return top, several_clocks_stimulus(random.Random(seed ^ 0x3C1C), STEPS)


RING_SEEDS = [SEED + 0x20000 + i for i in range(DESIGNS)]


def order_with_rings(files, top, seed):
    """The design in the script's order, the rings that the script names and the two-phase model
    told of the links that it cut: in each ring, the first member takes the last one's new value."""
    text, rings = example_script("flip_flops_first").flip_flops_first({"modules": {"top": top}},
                                                                      torder_style(top, random.Random(seed)))
    design, messages = build(files, top, text)
    assert messages == []
    evaluation = [line.strip()[5:] for line in text.splitlines() if line.strip().startswith("cell ")][::-1]
    model = TwoPhaseModel(top, takes_new=[(members[0], members[-1]) for _, members in rings], evaluation=evaluation)
    return design, rings, model


@pytest.mark.parametrize("seed", RING_SEEDS)
def test_rings_across_clocks_differ_only_where_named(files, seed):
    # Rings of direct links across clocks, with clocks written together: the script names each
    # ring that it cuts, as one whose order is right unless the clocks' edges come in one pass
    # (the ring on the two dividers of one input as one of clocks that come from one clock), and
    # kestrin in its order gives the two-phase model's values and counts, the model told that
    # the named links take their drivers' new values. Every difference from the hardware is named.
    top, steps = ring_case(seed)
    design, rings, model = order_with_rings(files, top, seed)
    kinds = [kind for kind, _ in rings]
    assert set(kinds) <= {"one source", "no edge"} and "one source" in kinds
    first, _, _ = run(design, top, steps, model)
    assert first is None, report(first)


def test_rings_across_clocks_matter(files):
    # What the test above rests on: in the script's order, kestrin differs from the hardware
    # (the model told of no cut) in a good share of these designs.
    differ = 0
    for seed in RING_SEEDS:
        top, steps = ring_case(seed)
        design, _, _ = order_with_rings(files, top, seed)
        first, _, _ = run(design, top, steps)
        differ += first is not None
    assert differ >= 0.1 * len(RING_SEEDS)
