#!/bin/sh
# Maps counter.v onto the ASAP7 cells of asap7_subset.lib with the README's ASAP7 recipe and writes
# the two inputs of a simulation: the netlist counter.json and the cell order counter.ff.torder,
# made from torder's counter.torder. Tested with Yosys 0.23.
#
# One step more than the recipe: hilomap drives the counter's constant outputs `one` and `zero`
# from the tie cells TIEHI and TIELO, so that the example simulates those cells too.
set -eu
cd "$(dirname "$0")"

yosys -q -p '
    read_verilog counter.v
    synth -flatten -top counter
    setattr -set keep 1 t:$_*DFF* %co:+[Q] w:* %i
    techmap -map ../latches.v
    async2sync
    zinit
    dfflibmap -liberty asap7_subset.lib
    abc -liberty asap7_subset.lib
    hilomap -hicell TIEHIx1_ASAP7_75t_R H -locell TIELOx1_ASAP7_75t_R L
    opt_clean
    setundef -zero
    write_json counter.json
    read_liberty -lib asap7_subset.lib
    tee -q -o counter.torder torder -noautostop
'
python3 ../flip_flops_first.py counter.json counter.torder counter.ff.torder
