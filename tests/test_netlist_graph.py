"""netlist_graph(): the top module's cells and their connectivity as a networkx.DiGraph."""

import json
import os
import sys

import networkx
import pytest

from conftest import cell, module

DESIGNS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "designs")

IN = {"A": "input", "B": "input", "Y": "output"}


def gate(type_, connections, directions=None, **kwargs):
    """A cell whose port_directions default to A and B in, Y out."""
    if directions is None:
        directions = {pin: IN[pin] for pin in connections if pin in IN}
    return cell(type_, connections, port_directions=directions, **kwargs)


def nets_for(cells, *extra):
    bits = sorted({b for c in cells.values() for bs in c["connections"].values() for b in bs if isinstance(b, int)})
    return {f"n{b}": {"bits": [b]} for b in [*bits, *extra]}


def graph_of(files, cells=None, ports=None, torder=None, **kwargs):
    cells = cells or {}
    m = module(ports=ports, cells=cells, netnames=nets_for(cells, 2))
    return files.design(m, torder=torder, **kwargs).netlist_graph()


def nodes(g):
    return [(n, g.nodes[n]) for n in g.nodes]


def edges(g):
    return sorted((u, v, d) for u, v, d in g.edges(data=True))


# --- pseudo-nodes and designs without cells ---


def test_design_without_cells(files):
    m = module(ports={"a": ("input", [2, 3]), "y": ("output", [3, 4]), "io": ("input", [])})
    g = files.design(m).netlist_graph()
    assert type(g) is networkx.DiGraph
    assert nodes(g) == [(0, {"rtlid": "$input"}), (1, {"rtlid": "$output"})]
    assert edges(g) == [(0, 1, {"net": 3})]


def test_no_ports_no_cells(files):
    g = files.design(module(netnames={"n": {"bits": [2]}})).netlist_graph()
    assert list(g.nodes) == [0, 1]
    assert list(g.edges) == []


@pytest.mark.parametrize("bit, letter", [("x", "X"), ("z", "Z"), ({"x": None}, "X"), ({"z": None}, "Z")])
@pytest.mark.parametrize("direction", ["input", "output"])
def test_x_or_z_in_a_top_level_port(files, bit, letter, direction):
    m = module(ports={"a": ("input", [2])})
    m["ports"]["p"] = {"direction": direction, "bits": [2, bit]}
    d = files.design(m)  # port bits are not checked when the design is built
    with pytest.raises(AttributeError) as raised:
        d.netlist_graph()
    assert type(raised.value) is AttributeError
    assert str(raised.value) == f"Direction `{letter}` not supported"


# --- nodes ---


def test_cell_nodes_and_their_attributes(files):
    cells = {
        "plain": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "with_src": gate("$_NOT_", {"A": [3], "Y": [4]}, attributes={"src": "top.v:3.4-5.6 "}),
        "empty_src": gate("$_BUF_", {"A": [4], "Y": [5]}, attributes={"src": ""}),
        "number_src": gate("$_BUF_", {"A": [5], "Y": [6]}, attributes={"src": 12}),
        "bits_src": gate("$_BUF_", {"A": [6], "Y": [7]}, attributes={"src": "01xz"}),
        "two_blanks": gate("$_BUF_", {"A": [7], "Y": [8]}, attributes={"src": "f.v  "}),
        "lonely": cell("$_BUF_", {"A": [9], "Y": [10]}),
    }
    g = graph_of(files, cells)
    assert nodes(g) == [
        (0, {"rtlid": "$input"}),
        (1, {"rtlid": "$output"}),
        (2, {"rtlid": "plain", "cell_type": "$_NOT_"}),
        (3, {"rtlid": "with_src", "cell_type": "$_NOT_", "src": "top.v:3.4-5.6"}),
        (4, {"rtlid": "empty_src", "cell_type": "$_BUF_"}),
        (5, {"rtlid": "number_src", "cell_type": "$_BUF_"}),
        (6, {"rtlid": "bits_src", "cell_type": "$_BUF_"}),
        (7, {"rtlid": "two_blanks", "cell_type": "$_BUF_", "src": "f.v "}),
        (8, {"rtlid": "lonely", "cell_type": "$_BUF_"}),
    ]
    assert list(g.nodes[3]) == ["rtlid", "cell_type", "src"]


def test_nodes_follow_the_sorted_cell_order(files):
    cells = {
        "first_in_file": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "second": gate("$_NOT_", {"A": [3], "Y": [4]}),
        "third": gate("$_NOT_", {"A": [4], "Y": [5]}),
    }
    g = graph_of(files, cells, torder="module top\ncell third\ncell first_in_file\n")
    assert [g.nodes[i]["rtlid"] for i in range(2, 5)] == ["third", "first_in_file", "second"]
    assert edges(g) == [
        (3, 4, {"net": 3, "driver": "Y", "user": "A"}),
        (4, 2, {"net": 4, "driver": "Y", "user": "A"}),
    ]


def test_hierarchical_rtlid(files):
    cells = {
        "u1/inv": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "b": gate("$_BUF_", {"A": [3], "Y": [4]}, attributes={"scopename": "blk"}),
    }
    g = graph_of(files, cells, hierarchy_separator="/")
    assert [g.nodes[i]["rtlid"] for i in (2, 3)] == ["u1.inv", "blk.b"]
    assert edges(g) == [(2, 3, {"net": 3, "driver": "Y", "user": "A"})]


def test_cell_named_like_a_pseudo_node(files):
    """Node names are identities: a cell named "$input" takes over the name's node index, so the
    input port's nets start at the cell's node, and node 0 shows that cell's type."""
    cells = {"$input": gate("$_NOT_", {"A": [3], "Y": [4]}), "user": gate("$_BUF_", {"A": [2], "Y": [5]})}
    g = graph_of(files, cells, ports={"a": ("input", [2])})
    assert nodes(g)[0] == (0, {"rtlid": "$input", "cell_type": "$_NOT_"})
    assert nodes(g)[2] == (2, {"rtlid": "$input", "cell_type": "$_NOT_"})
    # The cell "$input" carries no connection with net 2, so the edge has no driver.
    assert edges(g) == [(2, 3, {"net": 2, "user": "A"})]


def test_cells_with_one_text_share_their_record_and_last_node(files):
    cells = {
        "c": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "d": gate("$_NOT_", {"A": [4], "Y": [2]}),
        " c": gate("$_BUF_", {"A": [5], "Y": [4]}),
    }
    g = graph_of(files, cells)
    # Two nodes read "c", both showing the later record ($_BUF_ from 5 to 4).
    assert [(i, g.nodes[i]["rtlid"], g.nodes[i]["cell_type"]) for i in range(2, 5)] == [
        (2, "c", "$_BUF_"),
        (3, "d", "$_NOT_"),
        (4, "c", "$_BUF_"),
    ]
    # Net 4 from the record of "c" to "d"; the name "c" resolves to its last node, 4.
    assert edges(g) == [(4, 3, {"net": 4, "driver": "Y", "user": "A"})]


# --- edges ---


def test_three_nets_between_one_pair_keep_the_highest(files, monkeypatch):
    cells = {
        "src": gate("$_MUX_", {"A": [2], "B": [2], "S": [2], "Y": [7, 5, 6]}, {"A": "input", "Y": "output"}),
        "dst": gate("$_AND_", {"A": [6, 7], "B": [5], "Y": [8]}),
    }
    calls = record_calls(monkeypatch)
    g = graph_of(files, cells)
    assert edges(g) == [(2, 3, {"net": 7, "driver": "Y", "user": "A"})]
    assert [e for e in calls["edges"] if e[:2] == (2, 3)] == [
        (2, 3, {"net": 5, "driver": "Y", "user": "B"}),
        (2, 3, {"net": 6, "driver": "Y", "user": "A"}),
        (2, 3, {"net": 7, "driver": "Y", "user": "A"}),
    ]


def test_self_loop_names_the_last_connection(files):
    cells = {"loop": gate("$_AND_", {"A": [3], "B": [2], "Y": [3]})}
    g = graph_of(files, cells, ports={"b": ("input", [2])})
    assert edges(g) == [(0, 2, {"net": 2, "user": "B"}), (2, 2, {"net": 3, "driver": "Y", "user": "Y"})]


def test_user_is_the_last_matching_connection(files):
    cells = {
        "drv": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "both": gate("$_AND_", {"A": [3], "B": [3], "Y": [4]}),
    }
    g = graph_of(files, cells)
    assert edges(g) == [(2, 3, {"net": 3, "driver": "Y", "user": "B"})]


def test_matching_connection_ignores_directions(files):
    """driver/user come from every connection of the end cells, also those without a declared
    direction, in connection order."""
    cells = {
        "drv": gate("$_MUX_", {"A": [2], "S": [3], "B": [2], "Y": [3]}, {"Y": "output"}),
        "usr": gate("$_BUF_", {"A": [3], "Y": [4]}),
    }
    g = graph_of(files, cells)
    assert edges(g) == [(2, 3, {"net": 3, "driver": "Y", "user": "A"})]
    cells["drv"] = gate("$_MUX_", {"A": [2], "Y": [3], "S": [3], "B": [2]}, {"Y": "output"})
    g = graph_of(files, cells)
    # Connections keep the netlist's order (A, Y, S, B): now S is the last one with net 3.
    assert edges(g) == [(2, 3, {"net": 3, "driver": "S", "user": "A"})]


def test_connection_without_direction_adds_no_edge(files):
    cells = {
        "drv": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "usr": gate("$_AND_", {"A": [3], "B": [3], "Y": [4]}, {"Y": "output"}),
    }
    g = graph_of(files, cells, ports={"y": ("output", [4])})
    assert edges(g) == [(3, 1, {"net": 4, "driver": "Y"})]


def test_missing_port_directions_entirely(files):
    cells = {"drv": cell("$_NOT_", {"A": [2], "Y": [3]}), "usr": cell("$_NOT_", {"A": [3], "Y": [4]})}
    g = graph_of(files, cells, ports={"a": ("input", [2]), "y": ("output", [4])})
    assert list(g.nodes) == [0, 1, 2, 3]
    assert edges(g) == []


def test_inout_connection_fails(files):
    cells = {"c": gate("$_NOT_", {"A": [2], "Y": [3]}, {"A": "inout", "Y": "output"})}
    m = module(cells=cells, netnames={"n": {"bits": [2, 3]}})
    d = files.design(m)
    with pytest.raises(AttributeError) as raised:
        d.netlist_graph()
    assert type(raised.value) is AttributeError
    assert str(raised.value) == "Direction `inout` not supported"


def test_ports_and_cells_together(files):
    cells = {
        "inv": gate("$_NOT_", {"A": [2], "Y": [3]}),
        "and": gate("$_AND_", {"A": [3], "B": [2], "Y": [4]}),
    }
    g = graph_of(files, cells, ports={"a": ("input", [2]), "y": ("output", [3, 4]), "q": ("output", [9])})
    assert edges(g) == [
        (0, 2, {"net": 2, "user": "A"}),
        (0, 3, {"net": 2, "user": "B"}),
        (2, 1, {"net": 3, "driver": "Y"}),
        (2, 3, {"net": 3, "driver": "Y", "user": "A"}),
        (3, 1, {"net": 4, "driver": "Y"}),
    ]


def test_fan_out_and_multiple_drivers(files):
    cells = {
        "d1": gate("$_NOT_", {"A": [2], "Y": [5]}),
        "d2": gate("$_NOT_", {"A": [2], "Y": [5]}),
        "u1": gate("$_BUF_", {"A": [5], "Y": [6]}),
        "u2": gate("$_BUF_", {"A": [5], "Y": [7]}),
    }
    g = graph_of(files, cells)
    assert edges(g) == [(i, j, {"net": 5, "driver": "Y", "user": "A"}) for i in (2, 3) for j in (4, 5)]


def test_constant_bits_are_nets_0_and_1(files):
    cells = {
        "one": gate("$_AND_", {"A": ["1"], "B": ["0"], "Y": [3]}),
        "zero": gate("$_BUF_", {"A": [3], "Y": ["0"]}),
    }
    g = graph_of(files, cells, ports={"c": ("input", ["1"])})
    assert edges(g) == [
        (0, 2, {"net": 1, "user": "A"}),
        (2, 3, {"net": 3, "driver": "Y", "user": "A"}),
        (3, 2, {"net": 0, "driver": "Y", "user": "B"}),
    ]


def test_edge_list_handed_to_networkx_in_net_order(files, monkeypatch):
    cells = {
        "a": gate("$_NOT_", {"A": [9], "Y": [4]}),
        "b": gate("$_AND_", {"A": [4], "B": [2], "Y": [9]}),
    }
    calls = record_calls(monkeypatch)
    graph_of(files, cells, ports={"i": ("input", [2])})
    assert calls["created"] == [((), {})]
    assert calls["nodes"] == [
        (0, {"rtlid": "$input"}),
        (1, {"rtlid": "$output"}),
        (2, {"rtlid": "a", "cell_type": "$_NOT_"}),
        (3, {"rtlid": "b", "cell_type": "$_AND_"}),
    ]
    assert calls["edges"] == [
        (0, 3, {"net": 2, "user": "B"}),
        (2, 3, {"net": 4, "driver": "Y", "user": "A"}),
        (3, 2, {"net": 9, "driver": "Y", "user": "A"}),
    ]
    assert calls["types"] == (list, tuple, list, tuple)


def record_calls(monkeypatch):
    calls = {"created": [], "nodes": None, "edges": None, "types": None}

    class Recording(networkx.DiGraph):
        def __init__(self, *args, **kwargs):
            calls["created"].append((args, kwargs))
            super().__init__(*args, **kwargs)

        def add_nodes_from(self, *args, **kwargs):
            assert len(args) == 1 and not kwargs
            calls["nodes"] = list(args[0])
            calls["types"] = (type(args[0]), type(args[0][0]) if args[0] else None)
            return super().add_nodes_from(*args)

        def add_edges_from(self, *args, **kwargs):
            assert len(args) == 1 and not kwargs
            calls["edges"] = list(args[0])
            calls["types"] = calls["types"] + (type(args[0]), type(args[0][0]) if args[0] else None)
            return super().add_edges_from(*args)

    monkeypatch.setattr(networkx, "DiGraph", Recording)
    return calls


# --- networkx itself ---


def test_networkx_is_imported_at_every_call(files, monkeypatch):
    m = module(ports={"a": ("input", [2])})
    m["ports"]["bad"] = {"direction": "input", "bits": ["x"]}
    d = files.design(m)
    monkeypatch.setitem(sys.modules, "networkx", None)
    # The import comes before any netlist data is read.
    with pytest.raises(ImportError):
        d.netlist_graph()
    monkeypatch.undo()
    with pytest.raises(AttributeError, match="^Direction `X` not supported$"):
        d.netlist_graph()


@pytest.mark.parametrize("method", ["__init__", "add_nodes_from", "add_edges_from"])
def test_exceptions_of_networkx_pass_through(files, monkeypatch, method):
    class Boom(Exception):
        pass

    def fail(self, *args, **kwargs):
        raise Boom(method)

    class Failing(networkx.DiGraph):
        pass

    setattr(Failing, method, fail)
    monkeypatch.setattr(networkx, "DiGraph", Failing)
    d = files.design(module(ports={"a": ("input", [2]), "y": ("output", [2])}))
    with pytest.raises(Boom, match=f"^{method}$"):
        d.netlist_graph()
    monkeypatch.undo()
    assert list(d.netlist_graph().edges) == [(0, 1)]


def test_missing_digraph_attribute_passes_through(files, monkeypatch):
    monkeypatch.delattr(networkx, "DiGraph")
    d = files.design(module(ports={"a": ("input", [2])}))
    with pytest.raises(AttributeError) as raised:
        d.netlist_graph()
    assert "DiGraph" in str(raised.value)


def test_graph_is_new_at_every_call(files):
    d = files.design(module(ports={"a": ("input", [2]), "y": ("output", [2])}))
    g1 = d.netlist_graph()
    g2 = d.netlist_graph()
    assert g1 is not g2
    g1.add_edge(5, 6)
    assert list(d.netlist_graph().edges) == [(0, 1)]


def test_networkx_algorithms_work_on_the_graph(files):
    cells = {f"c{i}": gate("$_NOT_", {"A": [10 + i], "Y": [11 + i]}) for i in range(5)}
    g = graph_of(files, cells, ports={"a": ("input", [10]), "y": ("output", [15])})
    assert networkx.shortest_path(g, 0, 1) == [0, 2, 3, 4, 5, 6, 1]
    assert networkx.is_directed_acyclic_graph(g)
    assert dict(g.out_degree())[0] == 1


# --- a synthesised design, checked against connectivity computed here ---


def strip_whitespace(text):
    """Drops every character with the Unicode White_Space property."""
    codes = [*range(9, 14), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
    ws = {chr(c) for c in codes}
    return "".join(ch for ch in text if ch not in ws)


def sorted_cell_names(netlist_module, torder_text, top):
    listed = {}
    current = None
    for line in torder_text.split("\n"):
        line = line.strip()
        if line.startswith("module "):
            name = line[7:]
            current = name.split("$", 1)[1] if "$" in name else name
            if current == top:
                listed = {}
        elif line.startswith("cell ") and current == top:
            listed.setdefault(line[5:], len(listed))
    names = [n for n, c in netlist_module["cells"].items() if c["type"] != "$scopeinfo"]
    return sorted(names, key=lambda n: listed.get(n, len(listed)))


def net_of(bit):
    return {"0": 0, "1": 1}.get(bit, bit)


@pytest.mark.parametrize("design", ["counter", "lfsr", "uart_tx", "shift_register"])
def test_synthesised_design(design):
    from kestrin import HardwareDesign

    folder = os.path.join(DESIGNS, design)
    netlist_path = os.path.join(folder, "gate.json")
    torder_path = os.path.join(folder, "gate.torder")
    if not os.path.exists(netlist_path):
        pytest.skip(f"no gate-level netlist for {design}")
    with open(netlist_path) as f:
        netlist = json.load(f)
    with open(torder_path) as f:
        torder = f.read()
    top = next(n for n, m in netlist["modules"].items() if int(str(m["attributes"].get("top", 0)), 2) == 1)
    mod = netlist["modules"][top]
    names = sorted_cell_names(mod, torder, top)

    # Connectivity from the netlist: who drives and who uses every net.
    drivers, users = {}, {}
    for port_name, port in mod["ports"].items():
        target = {"input": drivers, "output": users}.get(port["direction"])
        if target is not None:
            for bit in port["bits"]:
                target.setdefault(net_of(bit), set()).add("$input" if port["direction"] == "input" else "$output")
    for name in names:
        c = mod["cells"][name]
        for pin, bits in c["connections"].items():
            direction = c.get("port_directions", {}).get(pin)
            target = {"input": users, "output": drivers}.get(direction)
            if target is not None:
                for bit in bits:
                    target.setdefault(net_of(bit), set()).add(strip_whitespace(name))
    expected = {}
    for net in sorted(users):
        for d in drivers.get(net, ()):
            for u in users[net]:
                expected[(d, u)] = net

    def last_pin(rtlid, net):
        if rtlid in ("$input", "$output"):
            return None
        c = mod["cells"][by_rtlid[rtlid]]
        pin = None
        for p, bits in c["connections"].items():
            if net in [net_of(b) for b in bits]:
                pin = p
        return pin

    by_rtlid = {strip_whitespace(n): n for n in names}

    g = HardwareDesign(netlist_path, torder_path, {}).netlist_graph()
    rtlid = {i: g.nodes[i]["rtlid"] for i in g.nodes}
    assert [rtlid[i] for i in range(len(names) + 2)] == ["$input", "$output", *map(strip_whitespace, names)]
    for i in range(2, len(names) + 2):
        assert g.nodes[i]["cell_type"] == mod["cells"][names[i - 2]]["type"]
    got = {(rtlid[u], rtlid[v]): data for u, v, data in g.edges(data=True)}
    assert set(got) == set(expected)
    for pair, data in got.items():
        net = expected[pair]
        want = {"net": net}
        if (driver := last_pin(pair[0], net)) is not None:
            want["driver"] = driver
        if (user := last_pin(pair[1], net)) is not None:
            want["user"] = user
        assert data == want, pair
