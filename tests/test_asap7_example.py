"""The ASAP7 example (examples/asap7): an 8-bit counter mapped by Yosys onto ASAP7 cells, simulated
cycle by cycle against a plain Python model of the counter."""

import collections
import json
import os
import re

import pytest

import kestrin

EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "asap7")
NETLIST = os.path.join(EXAMPLE, "counter.json")
# What torder wrote, and the order that the design is built from (examples/flip_flops_first.py's).
TORDER = os.path.join(EXAMPLE, "counter.torder")
ORDER = os.path.join(EXAMPLE, "counter.ff.torder")


def counter_design():
    config = {
        "clk": kestrin.PortConfig(clock=True, polarity=1),
        "rst": kestrin.PortConfig(reset=True, polarity=1),
    }
    return kestrin.HardwareDesign(NETLIST, ORDER, config)


def cells():
    with open(NETLIST) as f:
        return json.load(f)["modules"]["counter"]["cells"]


class Model:
    """The counter as counter.v states it."""

    def __init__(self):
        self.q = None  # unknown until the first reset

    def clock(self, rst, en):
        if rst:
            self.q = 0
        elif en and self.q is not None:
            self.q = (self.q + 1) % 256

    def outputs(self, en):
        q = self.q
        return {"count": q, "parity": bin(q).count("1") % 2, "wrap": int(bool(en) and q == 255),
                "one": 1, "zero": 0}


def outputs(d):
    return {name: int(getattr(d.ports, name)[0]) for name in ("count", "parity", "wrap", "one", "zero")}


def test_the_netlist_is_mapped_onto_asap7_cells():
    types = collections.Counter(c["type"] for c in cells().values())
    assert all(t.endswith("_ASAP7_75t_R") for t in types), types
    assert types["DFFHQNx1_ASAP7_75t_R"] == 8
    assert types["TIEHIx1_ASAP7_75t_R"] == 1
    assert types["TIELOx1_ASAP7_75t_R"] == 1
    assert len(types) >= 6  # a mix of kinds, not only inverters and NANDs


@pytest.mark.parametrize("path", [TORDER, ORDER], ids=["torder", "flip_flops_first"])
def test_the_cell_order_names_every_cell_once(path):
    with open(path) as f:
        lines = [line.strip() for line in f]
    assert "module counter" in lines
    ordered = [line[len("cell "):] for line in lines if line.startswith("cell ")]
    assert sorted(ordered) == sorted(cells())


def test_the_cell_order_is_topological():
    # Read with the cells' pin directions, torder lists the driver of a combinational cell's
    # input before that cell, except along the loops through the flip-flops that it reports
    # ("loop" lines) and breaks somewhere. Without the directions it would keep the file order.
    outputs_of = {"Y", "SN", "CON", "H", "L", "QN"}
    netlist_cells = cells()
    driver = {}
    for name, c in netlist_cells.items():
        for pin, bits in c["connections"].items():
            if pin in outputs_of:
                for bit in bits:
                    driver[bit] = name
    with open(TORDER) as f:
        lines = [line.strip() for line in f]
    ordered = [line[len("cell "):] for line in lines if line.startswith("cell ")]
    loops = [set(line.split()[1:]) for line in lines if line.startswith("loop ")]
    assert ordered != list(netlist_cells)
    position = {name: k for k, name in enumerate(ordered)}
    edges = 0
    for name, c in netlist_cells.items():
        for pin, bits in c["connections"].items():
            if pin in outputs_of:
                continue
            for bit in bits:
                source = driver.get(bit)
                if source is None or any(source in loop and name in loop for loop in loops):
                    continue
                edges += 1
                assert position[source] < position[name], (source, name)
    assert edges > 20


def test_reset_then_counting_with_wrap_around():
    d = counter_design()
    model = Model()
    d.ports.en = 1
    d.eval_reset_clocked()
    model.clock(rst=1, en=1)
    assert outputs(d) == model.outputs(en=1)
    for cycle in range(300):
        d.eval_clocked()
        model.clock(rst=0, en=1)
        assert outputs(d) == model.outputs(en=1), cycle


def test_enable_and_reset_patterns():
    d = counter_design()
    model = Model()
    d.eval_reset_clocked()
    model.clock(rst=1, en=0)
    # A fixed pseudo-random pattern of enable and reset values, one pair per cycle.
    state = 12345
    for cycle in range(400):
        state = (state * 1103515245 + 12345) % 2**31
        en = (state >> 16) & 1
        rst = int((state >> 20) % 50 == 0)
        d.ports.en = en
        d.ports.rst = rst
        d.eval_clocked()
        model.clock(rst=rst, en=en)
        assert outputs(d) == model.outputs(en=en), cycle


def test_several_cycles_in_one_call():
    d = counter_design()
    d.ports.en = 1
    d.eval_reset_clocked()
    d.eval_clocked(200)
    assert outputs(d)["count"] == 200
    d.eval_clocked(55)
    assert outputs(d) == {"count": 255, "parity": 0, "wrap": 1, "one": 1, "zero": 0}
    d.eval_clocked(3)
    assert outputs(d)["count"] == 2


def test_flip_flop_outputs_toggle_once_per_count_bit_change():
    d = counter_design()
    d.ports.en = 1
    d.eval_reset_clocked()
    before = d.toggle_count()[""]["count"]
    d.eval_clocked(256)
    # Bit k of the count changes 2**(8 - k) times over 256 increments.
    assert d.toggle_count()[""]["count"] - before == sum(2 ** (8 - k) for k in range(8))


@pytest.mark.parametrize("name", ["counter.v", "generate.sh", "asap7_subset.lib"])
def test_sources_are_kept_with_the_example(name):
    assert os.path.isfile(os.path.join(EXAMPLE, name))


def test_liberty_file_describes_one_cell_per_kind():
    with open(os.path.join(EXAMPLE, "asap7_subset.lib")) as f:
        text = f.read()
    names = re.findall(r"cell \((\w+)\)", text)
    assert len(names) == 80 == len(set(names))
    assert all(n.endswith("_ASAP7_75t_R") for n in names)
