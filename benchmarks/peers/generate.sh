#!/usr/bin/env bash
# Regenerates cpu.json and cpu.torder from cpu.v with Yosys, the files that bench_peers.py gives
# kestrin (committed, so that kestrin runs without Yosys).
set -euo pipefail
cd "$(dirname "$0")"
yosys -q -p '
    read_verilog cpu.v
    synth -flatten -top cpu
    dfflegalize -cell $_DFF_P_ 01 -cell $_SDFF_PP0_ 01
    opt_clean
    setundef -zero
    write_json cpu.json
    tee -q -o cpu.torder.full torder -noautostop
'
# kestrin reads only the module and cell lines; the loop reports run to megabytes.
grep -E '^ *(module|cell) ' cpu.torder.full > cpu.torder
rm cpu.torder.full
