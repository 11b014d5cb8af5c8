"""Reference designs: kestrin against Icarus Verilog, cycle by cycle.

Every design under tests/designs/ comes as word-level, gate-level and ASAP7 netlists synthesised
by Yosys from one Verilog source, with a recorded random stimulus and the outputs that Icarus
Verilog computed from the source (tests/designs/generate.py makes all of them). Each netlist is
simulated with the same protocol per cycle: write the inputs, eval(), compare every output with
the recorded value, eval_clocked(1). A recorded null is a value that Icarus gave as unknown
(registers before the first reset, memory words not yet written); it is not compared.

Each netlist runs in two cell orders: the one torder wrote, and the one that
examples/flip_flops_first.py (the last step of the README's recipes) makes from it. The ASAP7
netlists of the designs in STARTED_AT_ZERO are started at zero right after building
(examples/asap7/start_at_zero.py), as the README says to run them.
KNOWN_FAILURES lists the cases that go wrong, each with its reason, and WARNINGS the warnings that
each case's construction gives; every other case matches Icarus and builds without a warning.
"""

import importlib.util
import json
import os
import re

import numpy
import pytest

import kestrin
from conftest import example_script, warnings_of

DESIGNS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "designs")
flip_flops_first = example_script("flip_flops_first").flip_flops_first
start_at_zero = example_script("asap7/start_at_zero").start_at_zero
ORDERS = ("torder", "flip-flops first")

# Designs whose registers have initial values and no reset. zinit's inverters give a register its
# initial value while its flip-flops are at Q = 0, which DFFHQN is only once started at zero: run
# as the others are, such a design on ASAP7 cells shows the complement of every initial value
# (test_start_state.py).
STARTED_AT_ZERO = {"initial_values", "register_nets"}

# Cases whose failure is understood: (design, flavour, order) -> reason. In the order that
# flip_flops_first.py writes every design matches, but gated_reset on ASAP7 cells run as the
# others are (test_made_clocks.py runs it the README's way).
#
# A race between flip-flops that comes from the cell order. The evaluation order is the reverse
# of torder's list, and torder breaks each loop w0 -> w1 -> w2 -> w3 -> mux -> w0 where its
# depth-first search entered it: entering at w0's flip-flop cuts the edge w0 -> w1, so w0 is
# evaluated before w1 and at a clock edge w1 samples the value that w0 has just taken. An order
# that cuts the loop at the mux instead would be right. The ASAP7 flavour passes: DFFHQN has only
# an inverted output, so an inverter stands between any two flip-flops.
RING_RACE = ("race between flip-flops from the torder cell order: the loop is cut at w0 -> w1, "
             "so w1 samples w0's new value in the same pass")
# Clocks made by logic. In torder's order kestrin runs every cell before the cells that drive it:
# the gated clock's flip-flops come after clk's, so they sample values that clk's flip-flops have
# just written, and a flip-flop on the divided clock samples logic that has not settled; the
# decoder of decoded_clock takes several passes to settle, in which dclk can fall and rise again
# within one eval().
GATED_RACE = ("torder's order runs the gated clock's flip-flops after clk's: g_copy takes a's new "
              "value from cycle 2 on, and d_sum samples d_copy + a before the adder has settled")
DECODED_GLITCH = ("torder's order runs the decoder of dclk readers first, so dclk falls and rises "
                  "again inside one eval() as the counter's bits arrive: q counts extra edges from "
                  "cycle 9 on")
# gated_reset run as the other designs are, with its reset in the stimulus: the gate is closed
# during the reset, so the registers behind it see no edge while async2sync's reset is on, and
# on ASAP7 cells they keep DFFHQN's start value Q = 1 (at gate and word level the start value 0
# is the reset value).
NOT_RESET = ("acc and valid, behind the gate that the reset closes, keep DFFHQN's start value "
             "Q = 1 (run with start_at_zero in test_made_clocks.py)")

KNOWN_FAILURES = {
    # The search starts at the loop's alphabetically first cell, w0's $dff.
    ("ring_buffer", "word", "torder"): RING_RACE + " (search started at w0's $dff)",
    # Per bit: the search reaches w0's flip-flop first through an abc gate of the head_is_tail
    # comparator, which reads w0.
    ("ring_buffer", "gate", "torder"): RING_RACE + " (search entered through the head_is_tail comparator)",
    ("gated_clocks", "word", "torder"): GATED_RACE,
    ("gated_clocks", "gate", "torder"): GATED_RACE,
    # On ASAP7 cells g_sum goes wrong too, from cycle 26 on.
    ("gated_clocks", "asap7", "torder"): GATED_RACE,
    # At word level dclk is one $or of two $eq cells, which the counter's edge changes at most
    # once each: the order can glitch (kestrin warns), the design does not.
    ("decoded_clock", "gate", "torder"): DECODED_GLITCH,
    ("decoded_clock", "asap7", "torder"): DECODED_GLITCH,
    ("gated_reset", "asap7", "torder"): NOT_RESET,
    ("gated_reset", "asap7", "flip-flops first"): NOT_RESET,
}

# The construction warnings each case gives: "races" (flip-flops that can sample a value written
# in the same pass), "glitches" (clock, reset or load nets that can change twice in a pass). The
# others give none.
RACES = "races"
GLITCHES = "glitches"
WARNINGS = {
    ("ring_buffer", "word", "torder"): {RACES},
    ("ring_buffer", "gate", "torder"): {RACES},
    ("gated_clocks", "word", "torder"): {RACES, GLITCHES},
    ("gated_clocks", "gate", "torder"): {RACES, GLITCHES},
    ("gated_clocks", "asap7", "torder"): {RACES, GLITCHES},
    # abc maps the latch onto two ASAP7 cells that feed each other: a loop through several cells
    # that makes a clock, which one of its cells always runs before the other.
    ("gated_clocks", "asap7", "flip-flops first"): {GLITCHES},
    ("decoded_clock", "word", "torder"): {GLITCHES},
    ("decoded_clock", "gate", "torder"): {GLITCHES},
    ("decoded_clock", "asap7", "torder"): {GLITCHES},
    ("gated_reset", "word", "torder"): {GLITCHES},
    ("gated_reset", "gate", "torder"): {GLITCHES},
    ("gated_reset", "asap7", "torder"): {GLITCHES},
    # The latch's two ASAP7 cells again, here merged with the gate.
    ("gated_reset", "asap7", "flip-flops first"): {GLITCHES},
}


def warning_kinds(texts):
    kinds = []
    for text in texts:
        if " can sample a value written earlier in the same pass: " in text:
            kinds.append(RACES)
        elif " can change more than once in a pass, " in text:
            kinds.append(GLITCHES)
        else:
            kinds.append(text)
    return kinds


def load_records():
    """The record of every folder <name> that holds <name>.v and an expected.json (other folders
    under tests/designs/ belong to other suites)."""
    records = {}
    for name in sorted(os.listdir(DESIGNS)):
        path = os.path.join(DESIGNS, name, "expected.json")
        if os.path.isfile(path) and os.path.isfile(os.path.join(DESIGNS, name, f"{name}.v")):
            with open(path) as f:
                records[name] = json.load(f)
    return records


RECORDS = load_records()


def cases():
    for name, record in RECORDS.items():
        for flavour in record["flavours"]:
            for order in ORDERS:
                marks = []
                if (name, flavour, order) in KNOWN_FAILURES:
                    marks.append(pytest.mark.xfail(reason=KNOWN_FAILURES[name, flavour, order], strict=True))
                suffix = "" if order == "torder" else "-flip-flops-first"
                yield pytest.param(name, flavour, order, id=f"{name}-{flavour}{suffix}", marks=marks)


def limbs(width):
    """Element count for an input port: the fewest elements of equal width, at most 64 bits each."""
    count = 1
    while width % count or width // count > 64:
        count += 1
    return count


class PortCodec:
    """Converts between recorded integers and a port's NumPy array.

    Ports of at most 64 bits use the default single uint64 element. Wider input ports are split
    into equal uint64 limbs, least significant first; wider output ports are read as bool arrays,
    one bit per element. Both layouts are set through the design's PortConfig."""

    def __init__(self, width, direction):
        self.width = width
        self.config = None
        self.mode = "word"
        if width > 64 and direction == "input":
            self.mode = "limbs"
            self.count = limbs(width)
            self.limb = width // self.count
            self.config = kestrin.PortConfig(shape=(1, self.count), dtype=numpy.uint64)
        elif width > 64:
            self.mode = "bits"
            self.config = kestrin.PortConfig(shape=(1, width), dtype=numpy.bool_)

    def to_array(self, value):
        if self.mode == "word":
            return value
        if self.mode == "limbs":
            mask = (1 << self.limb) - 1
            return numpy.array([(value >> (i * self.limb)) & mask for i in range(self.count)],
                               dtype=numpy.uint64)
        return numpy.array([(value >> i) & 1 for i in range(self.width)], dtype=numpy.bool_)

    def from_array(self, array):
        if self.mode == "word":
            assert array.shape == (1,)
            return int(array[0])
        if self.mode == "limbs":
            return sum(int(v) << (i * self.limb) for i, v in enumerate(array))
        assert array.shape == (self.width,)
        return sum(1 << i for i, v in enumerate(array) if v)


def build(name, flavour, record, torder):
    """The design built from the netlist and the cell order in the file `torder` (and started at
    zero where STARTED_AT_ZERO says), its port codecs and the warnings its construction gave."""
    folder = os.path.join(DESIGNS, name)
    inputs = {p: PortCodec(w, "input") for p, w in record["inputs"].items()}
    outputs = {p: PortCodec(w, "output") for p, w in record["outputs"].items()}
    config = {record["clock"]: kestrin.PortConfig(clock=True, polarity=1)}
    for port, codec in {**inputs, **outputs}.items():
        if codec.config is not None:
            config[port] = codec.config
    design, warned = warnings_of(
        lambda: kestrin.HardwareDesign(os.path.join(folder, f"{flavour}.json"), torder, config))
    if flavour == "asap7" and name in STARTED_AT_ZERO:
        start_at_zero(design)
    return design, inputs, outputs, warned


def cell_order(name, flavour, order, tmp_path):
    """The path of the cell order file: torder's, or the one made from it with the flip-flops first."""
    torder = os.path.join(DESIGNS, name, f"{flavour}.torder")
    if order == "torder":
        return torder
    with open(os.path.join(DESIGNS, name, f"{flavour}.json")) as f:
        netlist = json.load(f)
    with open(torder) as f:
        text, rings = flip_flops_first(netlist, f.read())
    assert rings == []
    path = tmp_path / f"{flavour}.torder"
    path.write_text(text)
    return str(path)


def show(value, width):
    return "unknown" if value is None else f"{value:#0{(width + 3) // 4 + 2}x}"


@pytest.mark.parametrize("name, flavour, order", list(cases()))
def test_design_matches_icarus(name, flavour, order, tmp_path):
    record = RECORDS[name]
    design, inputs, outputs, warned = build(name, flavour, record, cell_order(name, flavour, order, tmp_path))
    assert sorted(warning_kinds(warned)) == sorted(WARNINGS.get((name, flavour, order), set())), warned
    stimulus, expected = record["stimulus"], record["expected"]
    compared = 0
    for cycle in range(record["cycles"]):
        for port, codec in inputs.items():
            setattr(design.ports, port, codec.to_array(stimulus[port][cycle]))
        design.eval()
        mismatches = []
        for port, codec in outputs.items():
            want = expected[port][cycle]
            if want is None:
                continue
            got = codec.from_array(getattr(design.ports, port))
            compared += 1
            if got != want:
                mismatches.append(f"{name} ({flavour}), cycle {cycle}, port {port}: expected "
                                  f"{show(want, codec.width)}, actual {show(got, codec.width)}")
        if mismatches:
            applied = ", ".join(f"{p}={stimulus[p][cycle]:#x}" for p in inputs)
            pytest.fail("\n".join(mismatches) + f"\n(inputs of cycle {cycle}: {applied})")
        design.eval_clocked(1)
    # Only the first cycles may hold unknown values, so nearly everything was compared.
    assert compared >= (record["cycles"] - record["warmup"]) * len(outputs)


def test_every_design_has_every_flavour():
    """The committed files cover each design in every flavour: word and gate level always, ASAP7
    once the repository holds the liberty file that the generator maps onto."""
    assert len(RECORDS) >= 8
    flavours = {"word", "gate"}
    if os.path.isfile(os.path.join(os.path.dirname(DESIGNS), "..", "examples", "asap7",
                                   "asap7_subset.lib")):
        flavours.add("asap7")
    for name, record in RECORDS.items():
        assert set(record["flavours"]) == flavours, name
        for flavour in record["flavours"]:
            for suffix in (".json", ".torder"):
                assert os.path.isfile(os.path.join(DESIGNS, name, flavour + suffix)), (name, flavour)
        lengths = {len(v) for v in list(record["stimulus"].values()) + list(record["expected"].values())}
        assert lengths == {record["cycles"]}, name


def readme_recipes():
    """The Yosys scripts of the README's recipes, in the README's order, one command a line."""
    with open(os.path.join(os.path.dirname(DESIGNS), os.pardir, "README.md")) as f:
        text = f.read()
    return [[line.strip() for line in block.splitlines() if line.strip()]
            for block in re.findall(r"^    yosys -p '\n(.*?)^    '\n", text, re.M | re.S)]


def test_the_generator_runs_the_readme_recipes():
    """generate.py's scripts are the README's recipes, with the names of a design, its source files
    and the paths of the files under examples/ as placeholders."""
    found = importlib.util.spec_from_file_location("generate", os.path.join(DESIGNS, "generate.py"))
    generate = importlib.util.module_from_spec(found)
    found.loader.exec_module(generate)
    # The gate-level recipe reads the counter example; the others show a design of several files.
    names = {"gate": ("counter", "counter.v"), "word": ("design", "design.v uart.v fifo.v"),
             "asap7": ("design", "design.v uart.v fifo.v")}
    scripts = {"gate": generate.GATE_SCRIPT, "word": generate.WORD_SCRIPT, "asap7": generate.ASAP7_SCRIPT}
    recipes = dict(zip(("gate", "word", "asap7"), readme_recipes()))
    for flavour, script in scripts.items():
        name, sources = names[flavour]
        filled = script.format(src=sources, top=name, json=f"{name}.json", torder=f"{name}.torder",
                               lib="examples/asap7/asap7_subset.lib", latches="examples/latches.v")
        assert [line for line in filled.splitlines() if line] == recipes[flavour], flavour


EXAMPLES = os.path.join(os.path.dirname(DESIGNS), os.pardir, "examples")


def script_recipe(path):
    """The lines of the one Yosys script in the shell script `path`, one command a line."""
    with open(path) as f:
        blocks = re.findall(r"^yosys -q -p (['\"])\n(.*?)^\1\n", f.read(), re.M | re.S)
    assert len(blocks) == 1, path
    return [line.strip() for line in blocks[0][1].splitlines() if line.strip()]


def in_example_folder(line):
    """A line of the README's recipes as it reads for the counter, run in its folder under examples/."""
    line = line.replace("examples/asap7/asap7_subset.lib", "asap7_subset.lib")
    line = line.replace("examples/latches.v", "../latches.v").replace("design.v uart.v fifo.v", "counter.v")
    return re.sub(r"\bdesign\b", "counter", line)


@pytest.mark.parametrize("script, flavour, extra", [
    pytest.param("counter/generate.sh", "gate", [], id="gate level"),
    # The ASAP7 example maps its constant outputs onto tie cells, to simulate them too.
    pytest.param("asap7/generate.sh", "asap7",
                 ["hilomap -hicell TIEHIx1_ASAP7_75t_R H -locell TIELOx1_ASAP7_75t_R L"], id="ASAP7"),
])
def test_the_example_scripts_run_the_readme_recipes(script, flavour, extra):
    """The examples' generate.sh run the README's gate-level and ASAP7 recipes on counter.v, with the
    steps in `extra` added."""
    recipe = dict(zip(("gate", "word", "asap7"), readme_recipes()))[flavour]
    lines = script_recipe(os.path.join(EXAMPLES, script))
    assert [line for line in lines if line not in extra] == [in_example_folder(line) for line in recipe]
    assert len(lines) == len(recipe) + len(extra)
