"""Two more benchmark designs in the same netlist form as gate_design.py:

- word(blocks): per block a 16-bit counter ($add, $dff), an accumulator of the counter ($add,
  $dff), their XOR ($xor) and a $mux choosing between them, folded into an output chain
  ($reduce_or, $xor).
- toggle(cells): toggle flip-flops ($_DFF_P_ whose D is the inverse of Q through $_NOT_), so that
  every net changes every cycle: the worst case for evaluating only the cells whose nets changed.
"""

import json
import os


def word(blocks, width=16):
    nets = iter(range(2, 1 << 40))
    clk, en = next(nets), next(nets)
    cells, netnames, order = {}, {}, []

    def bus():
        return [next(nets) for _ in range(width)]

    def add(name, type_, params, **pins):
        cells[name] = {"type": type_, "parameters": params, "connections": pins}
        order.append(name)

    chain = [0]
    for k in range(blocks):
        s = f"blk{k}"
        cnt, cnt_next, acc, acc_next, x, sel = bus(), bus(), bus(), bus(), bus(), bus()
        any_bit, link = [next(nets)], [next(nets)]
        add(f"{s}.cnt_ff", "$dff", {"CLK_POLARITY": 1, "WIDTH": width}, CLK=[clk], D=cnt_next, Q=cnt)
        add(f"{s}.acc_ff", "$dff", {"CLK_POLARITY": 1, "WIDTH": width}, CLK=[clk], D=acc_next, Q=acc)
        add(f"{s}.inc", "$add", {}, A=cnt, B=[en], Y=cnt_next)
        add(f"{s}.sum", "$add", {}, A=acc, B=cnt, Y=acc_next)
        add(f"{s}.mix", "$xor", {}, A=acc, B=cnt, Y=x)
        add(f"{s}.pick", "$mux", {"WIDTH": width}, A=x, B=acc, S=[cnt[3]], Y=sel)
        add(f"{s}.any", "$reduce_or", {}, A=sel[8:], Y=any_bit)
        add(f"{s}.chain", "$xor", {}, A=chain, B=any_bit, Y=link)
        for name, bits in (("cnt", cnt), ("acc", acc), ("x", x), ("sel", sel), ("next", cnt_next + acc_next),
                           ("chain", any_bit + link)):
            netnames[f"{s}.{name}"] = {"bits": bits, "attributes": {"hdlname": f"{s} {name}"}}
        chain = link
    return finish("word", clk, en, chain[0], cells, netnames, order)


def toggle(count):
    cells, netnames, order = {}, {}, []
    clk, en = 2, 3
    for k in range(count):
        q, d = 4 + 2 * k, 5 + 2 * k
        cells[f"ff{k}"] = {"type": "$_DFF_P_", "connections": {"C": [clk], "D": [d], "Q": [q]}}
        cells[f"inv{k}"] = {"type": "$_NOT_", "connections": {"A": [q], "Y": [d]}}
        order += [f"ff{k}", f"inv{k}"]
        netnames[f"t{k}"] = {"bits": [q, d]}
    return finish("toggle", clk, en, 4, cells, netnames, order)


def finish(top, clk, en, out, cells, netnames, order):
    module = {
        "attributes": {"top": 1},
        "ports": {"clk": {"direction": "input", "bits": [clk]}, "en": {"direction": "input", "bits": [en]},
                  "out": {"direction": "output", "bits": [out]}},
        "cells": cells,
        "netnames": {"clk": {"bits": [clk]}, "en": {"bits": [en]}, "out": {"bits": [out]}, **netnames},
    }
    return {"creator": "kestrin benchmark generator", "modules": {top: module}}, \
        f"module {top}\n" + "".join(f"  cell {n}\n" for n in order), len(cells)


def write(folder, netlist, torder):
    netlist_path, torder_path = os.path.join(folder, "bench.json"), os.path.join(folder, "bench.torder")
    with open(netlist_path, "w") as f:
        json.dump(netlist, f)
    with open(torder_path, "w") as f:
        f.write(torder)
    return netlist_path, torder_path
