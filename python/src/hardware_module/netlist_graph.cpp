// netlist_graph(): the top module's cell-level connectivity as a networkx.DiGraph.
//
// Node 0 stands for the top-level input ports, node 1 for the output ports, node 2 + k for entry
// k of the sorted cell names. Every net gives one edge from each of its drivers to each of its
// users; the edge list is built in ascending net order, so networkx (which keeps one edge per
// node pair and updates its attributes) ends with the attributes of the pair's highest net.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hardware_module/design_methods.h"

namespace kestrin::py {
namespace {

// The graph's node and edge indices are 32-bit.
constexpr uint64_t kIndexLimit = UINT32_MAX;

// A netlist failure found while walking the netlist is an AttributeError of this method.
[[noreturn]] void raise_attribute_error(const DesignError& error) { throw Raise(PyExc_AttributeError, error.message()); }

std::vector<NetId> net_ids(const BitList& bits) {
    try {
        return bits_to_net_ids(bits);
    } catch (const DesignError& error) {
        raise_attribute_error(error);
    }
}

// One (net, node name) membership of the driver or user map. Sorting by (net, name) and dropping
// repeats gives the map's ascending net order and the sets' one-entry-per-name rule.
struct NetMember {
    NetId net;
    uint32_t name;  // index into the distinct node names

    bool operator<(const NetMember& other) const {
        return net != other.net ? net < other.net : name < other.name;
    }
    bool operator==(const NetMember&) const = default;
};

struct Edge {
    uint32_t source;
    uint32_t target;
    NetId net;
};

// Node names, interned: equal HierNames share one index, and the node index map keeps the last
// node created under each name.
class NodeNames {
public:
    explicit NodeNames(size_t expected) {
        ids_.reserve(expected);
        node_of_name_.reserve(expected);
    }
    uint32_t intern(const HierName& name) {
        auto [it, inserted] = ids_.try_emplace(name, static_cast<uint32_t>(node_of_name_.size()));
        if (inserted) node_of_name_.push_back(0);
        return it->second;
    }
    void set_node(uint32_t name, uint32_t node) { node_of_name_[name] = node; }
    uint32_t node(uint32_t name) const { return node_of_name_[name]; }

private:
    std::unordered_map<HierName, uint32_t, HierNameHash> ids_;
    std::vector<uint32_t> node_of_name_;  // distinct name -> node index (the last one set)
};

// Per cell, which connection carries each net: the last one in connection order, over all of
// the cell's connections whatever their direction. Built on first use, when an edge ends at the
// cell.
class ConnectionFinder {
public:
    explicit ConnectionFinder(size_t expected) { tables_.reserve(expected); }
    // The index into cell.connections, or nothing when no connection carries the net.
    std::optional<size_t> find(const Cell& cell, NetId net) {
        auto [it, inserted] = tables_.try_emplace(&cell);
        if (inserted) it->second = build(cell);
        const std::vector<std::pair<NetId, size_t>>& table = it->second;
        auto found = std::lower_bound(table.begin(), table.end(), std::pair<NetId, size_t>{net, 0},
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        if (found == table.end() || found->first != net) return std::nullopt;
        return found->second;
    }

private:
    static std::vector<std::pair<NetId, size_t>> build(const Cell& cell) {
        std::vector<std::pair<NetId, size_t>> table;
        size_t index = 0;
        for (const auto& connection : cell.connections) {
            for (NetId net : net_ids(connection.value)) table.emplace_back(net, index);
            ++index;
        }
        // Sorted by net, then connection; keeping the last entry of each net keeps the last
        // connection that carries it.
        std::sort(table.begin(), table.end());
        std::vector<std::pair<NetId, size_t>> last;
        for (size_t i = 0; i < table.size(); ++i) {
            if (i + 1 < table.size() && table[i + 1].first == table[i].first) continue;
            last.push_back(table[i]);
        }
        return last;
    }

    std::unordered_map<const Cell*, std::vector<std::pair<NetId, size_t>>> tables_;
};

void sort_members(std::vector<NetMember>& members) {
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
}

Ref node_index_object(uint32_t index) { return check(PyLong_FromUnsignedLong(index)); }

void set_item(PyObject* dict, PyObject* key, PyObject* value) { check_status(PyDict_SetItem(dict, key, value)); }

}  // namespace

Ref export_netlist_graph(const Design& design) {
    Ref networkx = import_module("networkx");
    const NetlistWrapper& wrapper = design.wrapper;

    NodeNames names(wrapper.cell_names.size() + 2);
    const HierName input_name = make_hier_name({}, "$input");
    const HierName output_name = make_hier_name({}, "$output");
    const uint32_t input_id = names.intern(input_name);
    const uint32_t output_id = names.intern(output_name);

    std::vector<NetMember> drivers;
    std::vector<NetMember> users;

    // Top-level ports: inputs drive their nets, outputs use them; inout ports take no part.
    const Module& top = top_module_of(wrapper);
    for (const auto& port : top.ports) {
        switch (port.value.direction) {
            case PortDirection::Input:
                for (NetId net : net_ids(port.value.bits)) drivers.push_back({net, input_id});
                break;
            case PortDirection::Output:
                for (NetId net : net_ids(port.value.bits)) users.push_back({net, output_id});
                break;
            case PortDirection::Inout:
                break;
        }
    }

    std::vector<const HierName*> node_names{&input_name, &output_name};
    std::vector<const Cell*> node_cells;  // filled for nodes 0 and 1 below, with the node attributes
    names.set_node(input_id, 0);
    names.set_node(output_id, 1);
    if (wrapper.cell_names.size() + 2 > kIndexLimit) fail("netlist graph node index exceeds 32 bits");
    node_cells.reserve(wrapper.cell_names.size() + 2);
    node_cells.push_back(nullptr);
    node_cells.push_back(nullptr);

    // Cells: output connections drive, input connections use; connections without a declared
    // direction are left out.
    for (const HierName& cell_name : wrapper.cell_names) {
        const Cell* cell = get_cell(wrapper, cell_name);
        if (!cell) fail_missing_key();
        const uint32_t name_id = names.intern(cell_name);
        for (const auto& connection : cell->connections) {
            const PortDirection* direction = cell->port_directions.find(connection.key);
            if (!direction) continue;
            if (*direction == PortDirection::Inout) {
                raise_attribute_error(DesignError::port(PortError::bad_direction("inout")));
            }
            std::vector<NetMember>& members = *direction == PortDirection::Output ? drivers : users;
            for (NetId net : net_ids(connection.value)) members.push_back({net, name_id});
        }
        names.set_node(name_id, static_cast<uint32_t>(node_names.size()));
        node_names.push_back(&cell_name);
        node_cells.push_back(cell);
    }

    // Edges: for every net, in ascending order, from each driver to each user.
    sort_members(drivers);
    sort_members(users);
    std::vector<Edge> edges;
    size_t d = 0;
    for (size_t u = 0; u < users.size();) {
        const NetId net = users[u].net;
        size_t users_end = u;
        while (users_end < users.size() && users[users_end].net == net) ++users_end;
        while (d < drivers.size() && drivers[d].net < net) ++d;
        size_t drivers_end = d;
        while (drivers_end < drivers.size() && drivers[drivers_end].net == net) ++drivers_end;
        for (size_t i = d; i < drivers_end; ++i) {
            for (size_t j = u; j < users_end; ++j) {
                edges.push_back({names.node(drivers[i].name), names.node(users[j].name), net});
            }
        }
        if (edges.size() > kIndexLimit) fail("netlist graph edge index exceeds 32 bits");
        u = users_end;
    }
    std::vector<NetMember>().swap(drivers);
    std::vector<NetMember>().swap(users);

    Ref graph = check(PyObject_CallNoArgs(get_attr(networkx.get(), "DiGraph").get()));

    Ref key_rtlid = new_str("rtlid");
    Ref key_cell_type = new_str("cell_type");
    Ref key_src = new_str("src");
    Ref key_net = new_str("net");
    Ref key_driver = new_str("driver");
    Ref key_user = new_str("user");

    // Nodes, in index order. get_cell is asked for the pseudo-nodes too: a cell named "$input"
    // lends its attributes to node 0.
    node_cells[0] = get_cell(wrapper, input_name);
    node_cells[1] = get_cell(wrapper, output_name);
    {
        Ref node_list = check(PyList_New(static_cast<Py_ssize_t>(node_names.size())));
        for (size_t i = 0; i < node_names.size(); ++i) {
            Ref attributes = check(PyDict_New());
            set_item(attributes.get(), key_rtlid.get(), new_str(format_hier_name(*node_names[i])).get());
            if (const Cell* cell = node_cells[i]) {
                set_item(attributes.get(), key_cell_type.get(), new_str(cell->type).get());
                if (const AttributeVal* src = cell->attributes.find("src")) {
                    if (std::optional<std::string_view> text = string_value(*src)) {
                        set_item(attributes.get(), key_src.get(), new_str(*text).get());
                    }
                }
            }
            Ref index = node_index_object(static_cast<uint32_t>(i));
            Ref entry = check(PyTuple_Pack(2, index.get(), attributes.get()));
            check_status(PyList_SetItem(node_list.get(), static_cast<Py_ssize_t>(i), entry.release()));
        }
        Ref add_nodes = get_attr(graph.get(), "add_nodes_from");
        check(PyObject_CallFunctionObjArgs(add_nodes.get(), node_list.get(), nullptr));
    }

    // Edges, in list order, each naming the connections that carry its net at both ends.
    {
        ConnectionFinder finder(wrapper.cell_names.size());
        Ref edge_list = check(PyList_New(static_cast<Py_ssize_t>(edges.size())));
        for (size_t i = 0; i < edges.size(); ++i) {
            const Edge& edge = edges[i];
            Ref attributes = check(PyDict_New());
            set_item(attributes.get(), key_net.get(), new_u64(edge.net).get());
            if (const Cell* cell = node_cells[edge.source]) {
                if (std::optional<size_t> connection = finder.find(*cell, edge.net)) {
                    set_item(attributes.get(), key_driver.get(),
                             new_str(cell->connections.at_index(*connection).key).get());
                }
            }
            if (const Cell* cell = node_cells[edge.target]) {
                if (std::optional<size_t> connection = finder.find(*cell, edge.net)) {
                    set_item(attributes.get(), key_user.get(),
                             new_str(cell->connections.at_index(*connection).key).get());
                }
            }
            Ref source = node_index_object(edge.source);
            Ref target = node_index_object(edge.target);
            Ref entry = check(PyTuple_Pack(3, source.get(), target.get(), attributes.get()));
            check_status(PyList_SetItem(edge_list.get(), static_cast<Py_ssize_t>(i), entry.release()));
        }
        Ref add_edges = get_attr(graph.get(), "add_edges_from");
        check(PyObject_CallFunctionObjArgs(add_edges.get(), edge_list.get(), nullptr));
    }
    return graph;
}

}  // namespace kestrin::py
