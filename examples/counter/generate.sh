#!/usr/bin/env bash
# Regenerates counter.json and counter.torder from counter.v with the README's gate-level recipe
# (Yosys 0.23), and from them the cell order that the design is built from, counter.ff.torder.
set -euo pipefail
cd "$(dirname "$0")"
yosys -q -p '
    read_verilog counter.v
    synth -flatten -top counter
    techmap -map ../latches.v
    async2sync
    zinit
    dfflegalize -cell $_DFF_P_ 0 -cell $_SDFF_PP0_ 0
    opt_clean
    setundef -zero
    write_json counter.json
    tee -q -o counter.torder torder -noautostop
'
python3 ../flip_flops_first.py counter.json counter.torder counter.ff.torder
