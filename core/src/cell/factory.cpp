// The cell factory: turns every cell of the top module into a SimCell, gathering its connection
// and parameter maps, applying the user's cell_mapping and calling the registered constructor.
#include <optional>
#include <string>
#include <string_view>

#include "cell/cell.h"
#include "error/error.h"
#include "netlist/netlist.h"

namespace kestrin {

namespace {

// A parameter text read as an unsigned number in base 2: one optional leading "+", then only
// the digits 0 and 1, with a value below 2^64 (leading zeros do not count). The empty text is
// 0; "+" alone is not a number.
std::optional<uint64_t> parse_binary_parameter(std::string_view text) {
    if (text.empty()) return 0;
    if (text == "+") return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    uint64_t value = 0;
    for (char c : text) {
        if (c != '0' && c != '1') return std::nullopt;
        if (value >> 63) return std::nullopt;  // one more digit would need a 65th bit
        value = (value << 1) | static_cast<uint64_t>(c - '0');
    }
    return value;
}

ConnectionMap build_connection_map(const Cell& cell) {
    ConnectionMap connections;
    for (const auto& entry : cell.connections) {
        // Throws the "x"/"z" port error; the connections after it are not looked at.
        connections.insert_or_assign(entry.key.str(), bits_to_net_ids(entry.value));
    }
    return connections;
}

// Parameters whose text is not a base-2 number are left out and reported on standard output,
// whether tracing is on or not.
ParameterMap build_parameter_map(const Cell& cell) {
    ParameterMap parameters;
    for (const auto& entry : cell.parameters) {
        if (entry.value.is_number()) {
            parameters.insert_or_assign(entry.key.str(), entry.value.number());
            continue;
        }
        std::optional<uint64_t> value = parse_binary_parameter(entry.value.text());
        if (value) {
            parameters.insert_or_assign(entry.key.str(), *value);
        } else {
            write_stdout_line("Ignoring parameter `" + entry.key + "=" + attribute_debug_text(entry.value) + "`");
        }
    }
    return parameters;
}

// The connection map under the new port names: every port of the cell must have an entry in
// `port_map` (else "no entry found for key"); when two ports get the same new name, the one
// whose old name sorts last wins, because the ports are visited in ascending order.
ConnectionMap rename_ports(const ConnectionMap& connections,
                           const std::unordered_map<std::string, std::string>& port_map) {
    ConnectionMap renamed;
    for (const auto& [port, nets] : connections) {
        auto it = port_map.find(port);
        if (it == port_map.end()) fail_missing_key();
        renamed.insert_or_assign(it->second, nets);
    }
    return renamed;
}

}  // namespace

// Cells are built from the last ordered name to the first, so the cell list (and every
// evaluation pass) runs in the reverse of the sorted cell order. The first failure ends the
// walk; the cells of names not yet reached are never built.
CellList build_sim_cells(const NetlistWrapper& wrapper, const CellMapping* cell_mapping) {
    CellList list;
    list.cells.reserve(wrapper.cell_names.size());
    // The wrapper records where each name's cell stands, so the walk needs no look-ups; a
    // wrapper without that record (built by hand) is looked up by name.
    const bool indexed = wrapper.cell_entries.size() == wrapper.cell_names.size();
    const Module* top = indexed && !wrapper.cell_names.empty() ? &top_module_of(wrapper) : nullptr;
    for (size_t i = wrapper.cell_names.size(); i-- > 0;) {
        const HierName* name = &wrapper.cell_names[i];
        const Cell* cell = indexed ? &top->cells.at_index(wrapper.cell_entries[i]).value : get_cell(wrapper, *name);
        if (cell == nullptr) throw DesignError::missing_cell(format_hier_name(*name));

        ConnectionMap connections = build_connection_map(*cell);
        ParameterMap parameters = build_parameter_map(*cell);
        if (tracing_enabled()) write_stdout_line("Parsing cell `" + cell->type + "`");

        // The trace above names the netlist type; the look-up and the constructor see the
        // mapped type and port names.
        std::string_view type = cell->type;
        if (cell_mapping != nullptr && !cell_mapping->empty()) {
            auto entry = cell_mapping->find(cell->type.str());
            if (entry != cell_mapping->end()) {
                type = entry->second.new_type;
                if (entry->second.port_map) connections = rename_ports(connections, *entry->second.port_map);
            }
        }

        CellConstructor constructor = find_cell_constructor(type);
        if (constructor == nullptr) throw DesignError::cell(CellError::unsupported(std::string(type)));
        list.cells.push_back(constructor(connections, parameters, list));
    }
    return list;
}

}  // namespace kestrin
