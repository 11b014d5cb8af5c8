// The top-module view: the chosen top module of a netlist in canonical form, with its cells in
// the sorted cell order, a hierarchical name for every cell and named net, the scope paths and
// the net ids of every named net.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netlist/netlist.h"

namespace kestrin {

using NetId = uint64_t;
using ScopePath = std::vector<std::string>;

// A hierarchical name: a scope path (outermost first) and a leaf name.
struct HierName {
    ScopePath scope;
    std::string name;

    bool operator==(const HierName&) const = default;
    // Scopes part by part (a proper prefix first), then names, all byte-wise.
    bool operator<(const HierName& other) const;
};

struct ScopePathHash {
    size_t operator()(const ScopePath& path) const noexcept;
};
struct HierNameHash {
    size_t operator()(const HierName& name) const noexcept;
};

// The name built by the rule of white-space removal, "$flatten\" removal and prefix removal.
HierName make_hier_name(const std::vector<std::string_view>& scope, std::string_view name);
// The scope parts and the name joined by ".", or the name alone for an empty scope.
std::string format_hier_name(const HierName& name);
// Scope parts joined by "." (the empty path gives the empty text).
std::string join_scope(const ScopePath& path);

// Module name to the ordered list of its cell names, as the topological-order file gives them.
using CellOrder = std::unordered_map<std::string, std::vector<std::string>>;

struct NetlistWrapper {
    std::string top_module;
    Netlist netlist;  // the top module's cells and netnames rewritten under their HierName texts
    std::vector<HierName> cell_names;  // non-"$scopeinfo" cells in the sorted cell order
    // Per entry of cell_names, the index of its record in the top module's cells map: the
    // record that get_cell finds for that name, without its look-up.
    std::vector<uint32_t> cell_entries;
    std::unordered_set<ScopePath, ScopePathHash> scopes;
    std::unordered_map<HierName, std::vector<NetId>, HierNameHash> nets_by_hier_name;
    std::unordered_map<std::string, std::vector<NetId>> nets_by_text;
};

// Throws DesignError (TopModule, Port) or BrokenExpectation (a top_module naming no module).
NetlistWrapper build_netlist_wrapper(Netlist netlist, const std::optional<std::string>& top_module,
                                     CellOrder cell_order,
                                     const std::optional<std::string>& hierarchy_separator);

// The top module's record (BrokenExpectation "no entry found for key" if it is absent).
const Module& top_module_of(const NetlistWrapper& wrapper);

// The top-module cell keyed by format_hier_name(name), or nullptr.
const Cell* get_cell(const NetlistWrapper& wrapper, const HierName& name);

// Net numbers as they stand, "0" and "1" as nets 0 and 1; "x" and "z" throw
// DesignError::port(PortError::bad_direction("X" or "Z")).
std::vector<NetId> bits_to_net_ids(const BitList& bits);

}  // namespace kestrin
