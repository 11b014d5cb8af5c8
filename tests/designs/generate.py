#!/usr/bin/env python3
"""Regenerates the reference designs: netlists, cell orders and expected outputs.

For every design of DESIGNS below (a folder <name> here holding <name>.v, whose top module is
<name>) this script writes, next to the Verilog:

- word.json / word.torder: the word-level netlist (Yosys internal cells such as $add and $dff)
  and its topological cell order;
- gate.json / gate.torder: the gate-level netlist ($_AND_, $_DFF_P_, $_SDFF_PP0_, ...);
- asap7.json / asap7.torder: the netlist mapped onto the ASAP7 subset of
  examples/asap7/asap7_subset.lib, every register keeping its named net (skipped with a note
  while that file does not exist);
  all three with the README's recipes, latches mapped by examples/latches.v and initial values
  carried by zinit's inverters (the recipes' last step, the cell order of
  examples/flip_flops_first.py, is made by the tests from *.torder);
- expected.json: a seeded random stimulus and, per cycle, every output as Icarus Verilog
  computes it from the original Verilog.

The cycle protocol, the same one that tests/test_reference_designs.py follows with kestrin:
write the inputs, let the logic settle, record every output, then one clock cycle (clk 0 -> 1 ->
0). A value that Icarus reports with an x or z bit is recorded as null and not compared; that is
allowed only in a design's first `warmup` cycles (registers before the reset took effect,
memory words not yet written) and fails the script anywhere else.

Netlists are stored as compact JSON (Yosys's own output with the white space between tokens
removed; keys, values and their order are unchanged) to keep the repository small.

Needs `yosys` (0.23) and `iverilog`/`vvp` on the PATH. Usage:
    python3 tests/designs/generate.py [--keep DIR] [design ...]
"""

import argparse
import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
ASAP7_LIB = os.path.join(REPO, "examples", "asap7", "asap7_subset.lib")
LATCHES = os.path.join(REPO, "examples", "latches.v")

# The word-level and gate-level cell types that kestrin registers; a netlist with any other
# type fails the script.
WORD_TYPES = {
    "$add", "$sub", "$mul", "$div", "$mod", "$neg", "$eq", "$ne", "$lt", "$le", "$gt", "$ge",
    "$and", "$or", "$xor", "$not", "$pos", "$shl", "$shr", "$logic_and", "$logic_or",
    "$logic_not", "$reduce_and", "$reduce_or", "$reduce_bool", "$mux", "$pmux", "$bmux", "$dff",
    "$adffe", "$aldff",
}
GATE_TYPES = {
    "$_BUF_", "$_NOT_", "$_AND_", "$_ANDNOT_", "$_NAND_", "$_NOR_", "$_OR_", "$_ORNOT_",
    "$_XNOR_", "$_XOR_", "$_AOI3_", "$_MUX_", "$_NMUX_", "$_OAI3_", "$_DFF_P_", "$_SDFF_PP0_",
}

# The README's recipes ("Making the input files with Yosys"); {src} stands for the design's
# Verilog files, separated by spaces.
WORD_SCRIPT = """
read_verilog {src}
hierarchy -top {top}
proc
techmap -map {latches}
flatten
memory -nomap
memory_map
opt -nosdff -nodffe
async2sync
dffunmap
zinit
techmap t:$sshr t:$sshl t:$shift t:$shiftx t:$xnor t:$reduce_xor t:$reduce_xnor t:$eqx t:$nex t:$pow
opt -nosdff -nodffe
setundef -zero
write_json {json}
tee -q -o {torder} torder -noautostop
"""

GATE_SCRIPT = """
read_verilog {src}
synth -flatten -top {top}
techmap -map {latches}
async2sync
zinit
dfflegalize -cell $_DFF_P_ 0 -cell $_SDFF_PP0_ 0
opt_clean
setundef -zero
write_json {json}
tee -q -o {torder} torder -noautostop
"""

# The liberty cells are read as black boxes only after the netlist is written, so that the JSON
# holds the design alone while torder still knows the direction of every cell pin. The keep on
# every net that a flip-flop's Q drives, set while that net is still the register's own, keeps
# the registers' nets through dfflibmap's inverters and abc.
ASAP7_SCRIPT = """
read_verilog {src}
synth -flatten -top {top}
setattr -set keep 1 t:$_*DFF* %co:+[Q] w:* %i
techmap -map {latches}
async2sync
zinit
dfflibmap -liberty {lib}
abc -liberty {lib}
opt_clean
setundef -zero
write_json {json}
read_liberty -lib {lib}
tee -q -o {torder} torder -noautostop
"""

FLAVOURS = ("word", "gate", "asap7")


class GenerationError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Stimulus. Each function returns the input values of one cycle (clk excluded) from the cycle
# number and a random generator; widths come from the netlist's ports.


def corner(rng, width):
    """A random value of `width` bits, a quarter of the time a corner value: 0, 1, all ones,
    the most negative or the most positive two's-complement value."""
    mask = (1 << width) - 1
    if width > 1 and rng.random() < 0.25:
        return rng.choice([0, 1, mask, 1 << (width - 1), mask >> 1])
    return rng.getrandbits(width)


def chance(rng, p):
    return 1 if rng.random() < p else 0


def reset_now(rng, cycle, p=0.02):
    """The reset is asserted in cycle 0 (so both simulators start from a known state) and
    now and then later."""
    return 1 if cycle == 0 else chance(rng, p)


def stim_counter(rng, cycle, w):
    load = chance(rng, 0.06)
    din = rng.choice([0, 1, 0xFFF, 0xFFE, rng.getrandbits(12)])
    return {"rst": reset_now(rng, cycle), "en": chance(rng, 0.85), "up": chance(rng, 0.6),
            "load": load, "din": din}


def stim_lfsr(rng, cycle, w):
    return {"rst": reset_now(rng, cycle, 0.01), "en": chance(rng, 0.7),
            "seed_load": chance(rng, 0.05), "seed": corner(rng, 8)}


def stim_shift_register(rng, cycle, w):
    return {"rst": reset_now(rng, cycle), "mode": rng.getrandbits(2), "sin": rng.getrandbits(1),
            "pin": corner(rng, 8), "din": rng.getrandbits(8), "din_valid": chance(rng, 0.7)}


def stim_uart_tx(rng, cycle, w):
    return {"rst": reset_now(rng, cycle, 0.005), "start": chance(rng, 0.2),
            "parity_en": chance(rng, 0.5), "data": corner(rng, 8)}


def stim_alu(rng, cycle, w):
    a = corner(rng, 16)
    b = a if rng.random() < 0.1 else corner(rng, 16)
    return {"rst": reset_now(rng, cycle), "op": rng.getrandbits(4), "a": a, "b": b,
            "k": corner(rng, 4)}


def stim_muldiv(rng, cycle, w):
    a = corner(rng, 10)
    b = corner(rng, 6)
    if rng.random() < 0.1:
        b = 0
    if rng.random() < 0.05:
        a, b = 0x200, 0x3F  # the most negative dividend by -1
    return {"rst": reset_now(rng, cycle), "acc_en": chance(rng, 0.8), "a": a, "b": b}


def stim_wide(rng, cycle, w):
    a = corner(rng, 100)
    r = rng.random()
    if r < 0.1:
        b = a
    elif r < 0.2:
        b = a ^ (1 << rng.randrange(100))  # differs in one bit only
    else:
        b = corner(rng, 100)
    return {"rst": reset_now(rng, cycle), "a": a, "b": b, "sh": rng.getrandbits(7),
            "op": rng.getrandbits(2)}


def stim_memory(rng, cycle, w):
    # The first 16 cycles write every word once, so that later reads never see an unwritten one.
    if cycle < 16:
        we, waddr = 1, cycle
    else:
        we, waddr = chance(rng, 0.4), rng.getrandbits(4)
    return {"we": we, "waddr": waddr, "wdata": corner(rng, 8), "raddr0": rng.getrandbits(4),
            "raddr1": rng.getrandbits(4)}


def stim_hierarchy(rng, cycle, w):
    return {"rst": reset_now(rng, cycle, 0.03), "x0": corner(rng, 8), "y0": corner(rng, 8),
            "x1": corner(rng, 8), "y1": corner(rng, 8)}


def stim_johnson(rng, cycle, w):
    return {"rst": reset_now(rng, cycle, 0.02)}


def stim_ring_buffer(rng, cycle, w):
    # The ring has no reset: the first four cycles load every register.
    return {"load": 1 if cycle < 4 else chance(rng, 0.2), "din": corner(rng, 8)}


def stim_pwm_timer(rng, cycle, w):
    # Cycle 0 resets the asynchronous registers and clears the one without a reset.
    first = cycle == 0
    return {"rst_n": 1 - reset_now(rng, cycle, 0.03), "en": 1 if first else chance(rng, 0.8),
            "clear": 1 if first else chance(rng, 0.05), "period": rng.choice([0, 1, 7, 0xFF, rng.getrandbits(8)]),
            "duty": corner(rng, 8), "scale": rng.getrandbits(3), "pick": rng.getrandbits(2)}


def stim_gated_clocks(rng, cycle, w):
    # The first two cycles reset with the gate open and then fill g_copy; d_copy and d_sum are
    # known from the divided clock's second rise on.
    return {"rst": reset_now(rng, cycle, 0.02), "en": 1 if cycle < 2 else chance(rng, 0.5),
            "din": corner(rng, 8)}


def stim_decoded_clock(rng, cycle, w):
    # The clear lasts over the first rise of dclk (at the end of cycle 3).
    return {"rst": reset_now(rng, cycle, 0.01), "clear": 1 if cycle < 4 else chance(rng, 0.02)}


def stim_gated_reset(rng, cycle, w):
    # One reset, over the first three cycles; after it the gated registers hold what the reset
    # left in them (Icarus: 0; see test_reference_designs.py).
    return {"rst_n": 0 if cycle < 3 else 1, "en": chance(rng, 0.6), "din": corner(rng, 8)}


def stim_initial_values(rng, cycle, w):
    # No reset: the registers hold their initial values over the first three cycles, the first
    # eight read every memory word before anything is written, and the clear comes later.
    start = cycle < 8
    return {"en": 0 if cycle < 3 else chance(rng, 0.7), "clear": 0 if start else chance(rng, 0.05),
            "din": rng.choice([0, 0xFF, rng.getrandbits(8)]) if rng.random() < 0.3 else corner(rng, 8),
            "we": 0 if start else chance(rng, 0.3), "waddr": rng.getrandbits(3),
            "wdata": corner(rng, 8), "raddr": cycle if start else rng.getrandbits(3)}


def stim_register_nets(rng, cycle, w):
    # Cycle 0 resets both ways; cycles 1 to 4, once the count is known, write every memory word.
    start = 1 <= cycle < 5
    return {"rst": reset_now(rng, cycle), "arst_n": 1 - reset_now(rng, cycle, 0.03),
            "en": chance(rng, 0.8), "din": rng.getrandbits(4), "we": 1 if start else chance(rng, 0.4),
            "waddr": cycle - 1 if start else rng.getrandbits(2), "raddr": rng.getrandbits(2)}


# name -> (stimulus function, number of cycles, warmup cycles in which x outputs are allowed)
DESIGNS = {
    "counter": (stim_counter, 256, 1),
    "lfsr": (stim_lfsr, 256, 1),
    "shift_register": (stim_shift_register, 256, 1),
    "uart_tx": (stim_uart_tx, 400, 1),
    "alu": (stim_alu, 256, 1),
    "muldiv": (stim_muldiv, 256, 1),
    "wide": (stim_wide, 200, 1),
    "memory": (stim_memory, 256, 17),
    "hierarchy": (stim_hierarchy, 256, 1),
    "johnson": (stim_johnson, 128, 1),
    "ring_buffer": (stim_ring_buffer, 128, 4),
    "pwm_timer": (stim_pwm_timer, 256, 1),
    "gated_clocks": (stim_gated_clocks, 400, 4),
    "decoded_clock": (stim_decoded_clock, 200, 4),
    "gated_reset": (stim_gated_reset, 200, 1),
    "initial_values": (stim_initial_values, 200, 1),
    "register_nets": (stim_register_nets, 200, 5),
}

# Only the wide-arithmetic design may have ports of more than 64 bits.
WIDE_PORTS_ALLOWED = {"wide"}


# ---------------------------------------------------------------------------------------------
# Yosys


def run(cmd, cwd):
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.returncode != 0:
        raise GenerationError(f"{' '.join(cmd[:2])} failed in {cwd}:\n{result.stdout}")
    return result.stdout


def tool_version(cmd):
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    return out.splitlines()[0].strip() if out else "unknown"


def top_module(netlist, top):
    try:
        return netlist["modules"][top]
    except KeyError:
        raise GenerationError(f"netlist has no module {top}")


def check_netlist(name, flavour, netlist, top, allowed):
    """Fails loudly on a cell type outside `allowed`, an x or z bit, or a second module."""
    if list(netlist["modules"]) != [top]:
        raise GenerationError(f"{name}/{flavour}: expected the single module {top}, got "
                              f"{list(netlist['modules'])}")
    module = top_module(netlist, top)
    types = collections.Counter(c["type"] for c in module["cells"].values())
    unknown = sorted(t for t in types if t not in allowed)
    if unknown:
        raise GenerationError(f"{name}/{flavour}: cell types kestrin does not support: "
                              f"{', '.join(unknown)}")
    for where, records in (("cell", module["cells"]), ("netname", module["netnames"])):
        for key, record in records.items():
            bit_lists = record["connections"].values() if where == "cell" else [record["bits"]]
            for bits in bit_lists:
                if any(b in ("x", "z") for b in bits):
                    raise GenerationError(f"{name}/{flavour}: {where} {key} has an x or z bit")
    return types


def liberty_cells(path):
    with open(path) as f:
        return set(re.findall(r"\bcell\s*\(\s*\"?([A-Za-z0-9_]+)\"?\s*\)", f.read()))


def synthesise(name, flavour, work, lib_cells):
    folder = os.path.join(HERE, name)
    json_tmp = os.path.join(work, f"{name}.{flavour}.json")
    torder_tmp = os.path.join(work, f"{name}.{flavour}.torder")
    script = {"word": WORD_SCRIPT, "gate": GATE_SCRIPT, "asap7": ASAP7_SCRIPT}[flavour]
    # The techmap file by a relative path: its name goes into the "src" attributes of the cells
    # that it makes.
    script = script.format(src=f"{name}.v", top=name, json=json_tmp, torder=torder_tmp,
                           lib=ASAP7_LIB, latches=os.path.relpath(LATCHES, folder))
    # Yosys runs in the design's folder with a relative source path, so that the "src"
    # attributes name the file without a machine-specific directory.
    run(["yosys", "-q", "-p", script], folder)
    with open(json_tmp) as f:
        netlist = json.load(f)
    # At word level, techmap turns the word-level cells that kestrin does not take into gates.
    allowed = {"word": WORD_TYPES | GATE_TYPES, "gate": GATE_TYPES, "asap7": lib_cells}[flavour]
    types = check_netlist(name, flavour, netlist, name, allowed)
    with open(os.path.join(folder, f"{flavour}.json"), "w") as f:
        json.dump(netlist, f, separators=(",", ":"), ensure_ascii=False)
        f.write("\n")
    shutil.copyfile(torder_tmp, os.path.join(folder, f"{flavour}.torder"))
    return netlist, types


# ---------------------------------------------------------------------------------------------
# Icarus Verilog


def ports_of(netlist, top):
    """(inputs, outputs): dicts of port name -> width in file order, clk left out."""
    inputs, outputs = {}, {}
    for port, info in top_module(netlist, top)["ports"].items():
        if info["direction"] == "input":
            if port != "clk":
                inputs[port] = len(info["bits"])
        elif info["direction"] == "output":
            outputs[port] = len(info["bits"])
        else:
            raise GenerationError(f"{top}: port {port} has direction {info['direction']}")
    return inputs, outputs


def testbench(top, inputs, outputs, stimulus):
    lines = ["`timescale 1ns/1ps", "module tb;", "    reg clk = 1'b0;"]
    lines += [f"    reg [{w - 1}:0] {p};" for p, w in inputs.items()]
    lines += [f"    wire [{w - 1}:0] {p};" for p, w in outputs.items()]
    conns = ", ".join([".clk(clk)"] + [f".{p}({p})" for p in list(inputs) + list(outputs)])
    lines.append(f"    {top} dut ({conns});")
    lines.append("    integer f;")
    fmt = " ".join("%b" for _ in outputs)
    args = ", ".join(outputs)
    # One cycle: settle, record the outputs, then a whole clock period.
    lines.append("    task cycle;")
    lines.append("        begin")
    lines.append(f"            #1 $fdisplay(f, \"{fmt}\", {args});")
    lines.append("            clk = 1'b1;")
    lines.append("            #1 clk = 1'b0;")
    lines.append("            #1;")
    lines.append("        end")
    lines.append("    endtask")
    lines.append("    initial begin")
    lines.append("        f = $fopen(\"outputs.txt\", \"w\");")
    previous = {}
    for values in stimulus:
        sets = [f"{p} = {inputs[p]}'h{v:x};" for p, v in values.items() if previous.get(p) != v]
        lines.append("        " + " ".join(sets + ["cycle;"]))
        previous = values
    lines.append("        $fclose(f);")
    lines.append("        $finish;")
    lines.append("    end")
    lines.append("endmodule")
    return "\n".join(lines) + "\n"


def simulate(name, inputs, outputs, stimulus, work):
    tb_path = os.path.join(work, f"{name}_tb.v")
    with open(tb_path, "w") as f:
        f.write(testbench(name, inputs, outputs, stimulus))
    sim = os.path.join(work, f"{name}.vvp")
    run(["iverilog", "-g2005", "-o", sim, tb_path, os.path.join(HERE, name, f"{name}.v")], work)
    run(["vvp", "-n", sim], work)
    with open(os.path.join(work, "outputs.txt")) as f:
        rows = [line.split() for line in f.read().splitlines()]
    if len(rows) != len(stimulus):
        raise GenerationError(f"{name}: {len(rows)} output lines for {len(stimulus)} cycles")
    expected = {p: [] for p in outputs}
    for cycle, row in enumerate(rows):
        if len(row) != len(outputs):
            raise GenerationError(f"{name}: cycle {cycle}: cannot parse {row}")
        for port, text in zip(outputs, row):
            expected[port].append(None if re.search("[xzXZ]", text) else int(text, 2))
    return expected


# ---------------------------------------------------------------------------------------------
# expected.json


def write_expected(path, record):
    """JSON with one line per port, so that a diff of a regeneration stays readable."""
    def block(key, mapping):
        inner = ",\n".join(f"    {json.dumps(k)}: {json.dumps(v)}" for k, v in mapping.items())
        return f"  {json.dumps(key)}: {{\n{inner}\n  }}"

    parts = []
    for key, value in record.items():
        if isinstance(value, dict) and value:
            parts.append(block(key, value))
        else:
            parts.append(f"  {json.dumps(key)}: {json.dumps(value)}")
    with open(path, "w") as f:
        f.write("{\n" + ",\n".join(parts) + "\n}\n")


def generate(name, work, lib_cells, versions):
    stim_fn, cycles, warmup = DESIGNS[name]
    flavours = [fl for fl in FLAVOURS if fl != "asap7" or lib_cells is not None]
    summary = []
    netlists = {}
    for flavour in flavours:
        netlists[flavour], types = synthesise(name, flavour, work, lib_cells)
        summary.append(f"{flavour}: {sum(types.values())} cells")
    if lib_cells is None:
        for stale in ("asap7.json", "asap7.torder"):
            if os.path.exists(os.path.join(HERE, name, stale)):
                os.remove(os.path.join(HERE, name, stale))

    inputs, outputs = ports_of(netlists["word"], name)
    for flavour in flavours[1:]:
        if ports_of(netlists[flavour], name) != (inputs, outputs):
            raise GenerationError(f"{name}: the ports of {flavour} differ from word level")
    if name not in WIDE_PORTS_ALLOWED:
        wide = [p for p, w in {**inputs, **outputs}.items() if w > 64]
        if wide:
            raise GenerationError(f"{name}: ports wider than 64 bits: {wide}")

    rng = random.Random(f"kestrin reference design {name}")
    stimulus = []
    for cycle in range(cycles):
        values = stim_fn(rng, cycle, inputs)
        if set(values) != set(inputs):
            raise GenerationError(f"{name}: stimulus gives {sorted(values)}, ports are "
                                  f"{sorted(inputs)}")
        stimulus.append({p: values[p] & ((1 << inputs[p]) - 1) for p in inputs})

    expected = simulate(name, inputs, outputs, stimulus, work)
    for port, values in expected.items():
        late = [c for c, v in enumerate(values) if v is None and c >= warmup]
        if late:
            raise GenerationError(f"{name}: output {port} is unknown (x/z) in cycle {late[0]}, "
                                  f"after the {warmup} warmup cycle(s)")

    record = {
        "design": name,
        "top": name,
        "clock": "clk",
        "cycles": cycles,
        "warmup": warmup,
        "flavours": flavours,
        "generated_with": versions,
        "inputs": inputs,
        "outputs": outputs,
        "stimulus": {p: [values[p] for values in stimulus] for p in inputs},
        "expected": expected,
    }
    write_expected(os.path.join(HERE, name, "expected.json"), record)
    return ", ".join(summary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("designs", nargs="*", help="designs to regenerate (default: all)")
    parser.add_argument("--keep", metavar="DIR", help="keep testbenches and temporaries in DIR")
    args = parser.parse_args()
    names = args.designs or list(DESIGNS)
    for name in names:
        if name not in DESIGNS:
            parser.error(f"unknown design {name}; known: {', '.join(DESIGNS)}")

    lib_cells = None
    if os.path.exists(ASAP7_LIB):
        lib_cells = {c for c in liberty_cells(ASAP7_LIB) if c.endswith("_ASAP7_75t_R")}
        if not lib_cells:
            raise GenerationError(f"{ASAP7_LIB} defines no ASAP7 cells")
    else:
        print(f"note: {os.path.relpath(ASAP7_LIB, REPO)} is missing; ASAP7 netlists skipped")

    versions = {"yosys": tool_version(["yosys", "-V"]),
                "iverilog": tool_version(["iverilog", "-V"])}
    work = args.keep or tempfile.mkdtemp(prefix="kestrin-designs-")
    os.makedirs(work, exist_ok=True)
    try:
        for name in names:
            print(f"{name}: {generate(name, work, lib_cells, versions)}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except GenerationError as error:
        sys.exit(f"error: {error}")
