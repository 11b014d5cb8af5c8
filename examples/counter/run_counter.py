"""Simulates the 8-bit counter of counter.v: reset it, count ten cycles, print its value and the
toggle counts of its nets."""

import os

import kestrin

here = os.path.dirname(os.path.abspath(__file__))
design = kestrin.HardwareDesign(
    os.path.join(here, "counter.json"),
    os.path.join(here, "counter.ff.torder"),
    {
        "clk": kestrin.PortConfig(clock=True, polarity=1),
        "rst": kestrin.PortConfig(reset=True, polarity=1),
    },
)

design.eval_reset_clocked(1)
design.ports.en = 1
for cycle in range(1, 11):
    design.eval_clocked(1)
    print(f"cycle {cycle:2}: count = {int(design.ports.count[0])}")

print("toggles per net:", design.toggle_count("total")[""])
print("toggles in all:", design.toggle_count("total", by_net=False))
