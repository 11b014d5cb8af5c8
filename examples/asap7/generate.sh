#!/bin/sh
# Maps counter.v onto the ASAP7 cells of asap7_subset.lib and writes the two inputs of a
# simulation: the netlist counter.json and the cell order counter.ff.torder, made from torder's
# counter.torder. Tested with Yosys 0.23.
#
# The second run reads the liberty file (as black boxes) before the netlist: without it Yosys
# knows no pin directions of these cells, and torder prints the cells in file order.
set -eu
cd "$(dirname "$0")"

yosys -q -p "
    read_verilog counter.v
    synth -flatten -top counter
    async2sync
    dfflibmap -liberty asap7_subset.lib
    abc -liberty asap7_subset.lib
    hilomap -hicell TIEHIx1_ASAP7_75t_R H -locell TIELOx1_ASAP7_75t_R L
    opt_clean
    setundef -zero
    write_json counter.json
"

yosys -q -p "
    read_liberty -lib asap7_subset.lib
    read_json counter.json
    tee -q -o counter.torder torder -noautostop
"
python3 ../flip_flops_first.py counter.json counter.torder counter.ff.torder
