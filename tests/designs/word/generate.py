#!/usr/bin/env python3
"""Regenerates the small word-level netlists of test_word_cells.py and their expected outputs.

Each <name>.v here holds one module <name>, a line or two of Verilog whose Yosys netlist uses a
word-level cell at an edge of its semantics (a signed `>>`, a 100-bit comparison, a divider fed a
zero divisor, a register whose input is its own shifted output, an 80-way `case`). For each this
script writes

- <name>.json / <name>.torder: the netlist after `proc; flatten; opt -nosdff -nodffe` and its
  topological cell order, as Yosys writes them;
- expected.json: per design a seeded random stimulus and, per step, every output as Icarus
  Verilog computes it from the Verilog source.

The step protocol, followed by the tests as well: write the inputs, let the logic settle, record
every output, then (for a design with a `clk` input) one clock cycle, clk 0 -> 1 -> 0. An output
that Icarus reports with an x or z bit is recorded as null and not compared.

Needs `yosys` (0.23) and `iverilog`/`vvp` on the PATH. Usage:
    python3 tests/designs/word/generate.py
"""

import json
import os
import random
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
read_verilog {src}
hierarchy -top {top}
proc
flatten
opt -nosdff -nodffe
opt_clean
write_json {json}
tee -q -o {torder} torder -noautostop
"""


def corner(rng, width):
    """A random value of `width` bits; a third of the time 0, 1, all ones, the most negative or
    the most positive two's-complement value."""
    mask = (1 << width) - 1
    if rng.random() < 0.33:
        return rng.choice([0, 1, mask, 1 << (width - 1), mask >> 1])
    return rng.getrandbits(width)


def stim_signed_shr(rng, step):
    return {"a": corner(rng, 8), "s": rng.getrandbits(4)}


def stim_compare100(rng, step):
    a = corner(rng, 100)
    r = rng.random()
    if r < 0.15:
        b = a
    elif r < 0.45:
        b = a ^ (1 << rng.randrange(100))  # differs in one bit only, often above bit 63
    else:
        b = corner(rng, 100)
    return {"a": a, "b": b}


def stim_guarded_div(rng, step):
    b = 0 if rng.random() < 0.25 else corner(rng, 8)
    ub = 0 if rng.random() < 0.25 else corner(rng, 8)
    a = corner(rng, 16)
    if rng.random() < 0.1:
        a, b = 0x8000, 0xFF  # the most negative dividend by -1
    return {"a": a, "b": b, "ua": corner(rng, 16), "ub": ub}


def stim_shift_reg(rng, step):
    return {"din": rng.getrandbits(1)}


def stim_pmux80(rng, step):
    return {"sel": rng.getrandbits(7), "base": rng.getrandbits(8)}


# name -> (stimulus, number of steps)
DESIGNS = {
    "signed_shr": (stim_signed_shr, 64),
    "compare100": (stim_compare100, 64),
    "guarded_div": (stim_guarded_div, 96),
    "shift_reg": (stim_shift_reg, 48),
    "pmux80": (stim_pmux80, 64),
}


def run(cmd, cwd):
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(cmd[:2])} failed:\n{result.stdout}")
    return result.stdout


def synthesise(name, work):
    json_tmp = os.path.join(work, f"{name}.json")
    torder_tmp = os.path.join(work, f"{name}.torder")
    run(["yosys", "-q", "-p", SCRIPT.format(src=f"{name}.v", top=name, json=json_tmp, torder=torder_tmp)], HERE)
    with open(json_tmp) as f:
        netlist = json.load(f)
    with open(os.path.join(HERE, f"{name}.json"), "w") as f:
        json.dump(netlist, f, separators=(",", ":"))
        f.write("\n")
    with open(torder_tmp) as f, open(os.path.join(HERE, f"{name}.torder"), "w") as out:
        out.write(f.read())
    return netlist


def ports_of(netlist, top):
    inputs, outputs = {}, {}
    for port, info in netlist["modules"][top]["ports"].items():
        target = inputs if info["direction"] == "input" else outputs
        if port != "clk":
            target[port] = len(info["bits"])
    clocked = "clk" in netlist["modules"][top]["ports"]
    return inputs, outputs, clocked


def simulate(name, inputs, outputs, clocked, stimulus, work):
    lines = ["`timescale 1ns/1ps", "module tb;"]
    if clocked:
        lines.append("    reg clk = 1'b0;")
    lines += [f"    reg [{w - 1}:0] {p};" for p, w in inputs.items()]
    lines += [f"    wire [{w - 1}:0] {p};" for p, w in outputs.items()]
    conns = ([".clk(clk)"] if clocked else []) + [f".{p}({p})" for p in list(inputs) + list(outputs)]
    lines.append(f"    {name} dut ({', '.join(conns)});")
    lines.append("    integer f;")
    lines.append("    initial begin")
    lines.append('        f = $fopen("outputs.txt", "w");')
    fmt = " ".join("%b" for _ in outputs)
    for values in stimulus:
        sets = " ".join(f"{p} = {inputs[p]}'h{v:x};" for p, v in values.items())
        step = f'{sets} #1 $fdisplay(f, "{fmt}", {", ".join(outputs)});'
        if clocked:
            step += " clk = 1'b1; #1 clk = 1'b0; #1;"
        lines.append("        " + step)
    lines += ["        $fclose(f);", "        $finish;", "    end", "endmodule"]
    tb = os.path.join(work, f"{name}_tb.v")
    with open(tb, "w") as f:
        f.write("\n".join(lines) + "\n")
    sim = os.path.join(work, f"{name}.vvp")
    run(["iverilog", "-g2005", "-o", sim, tb, os.path.join(HERE, f"{name}.v")], work)
    run(["vvp", "-n", sim], work)
    with open(os.path.join(work, "outputs.txt")) as f:
        rows = [line.split() for line in f.read().splitlines()]
    expected = {p: [] for p in outputs}
    for row in rows:
        for port, text in zip(outputs, row):
            expected[port].append(None if re.search("[xzXZ]", text) else int(text, 2))
    return expected


def main():
    record = {}
    with tempfile.TemporaryDirectory() as work:
        for name, (stim, steps) in DESIGNS.items():
            netlist = synthesise(name, work)
            inputs, outputs, clocked = ports_of(netlist, name)
            rng = random.Random(f"kestrin word cells {name}")
            stimulus = []
            for step in range(steps):
                values = stim(rng, step)
                stimulus.append({p: values[p] & ((1 << inputs[p]) - 1) for p in inputs})
            expected = simulate(name, inputs, outputs, clocked, stimulus, work)
            record[name] = {
                "clocked": clocked,
                "inputs": inputs,
                "outputs": outputs,
                "stimulus": {p: [s[p] for s in stimulus] for p in inputs},
                "expected": expected,
            }
            print(f"{name}: {steps} steps, cells {sorted({c['type'] for c in netlist['modules'][name]['cells'].values()})}")
    with open(os.path.join(HERE, "expected.json"), "w") as f:
        json.dump(record, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
