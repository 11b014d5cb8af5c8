/*
 * Adds up the signal store's toggle counts for each hierarchical net name and groups them by
 * scope, for one category picked from a table of member-function pointers. The per-scope totals
 * are built from that per-net map by adding up each scope's nets.
 */
#include "design/design.h"

namespace kestrin {
namespace {

using CountRead = uint64_t (SignalStore::*)(NetId) const;

// Indexed by ToggleCategory: rising, falling, total.
constexpr CountRead kCountReads[] = {&SignalStore::rising_toggles, &SignalStore::falling_toggles,
                                     &SignalStore::total_toggles};

}  // namespace

std::unordered_map<ScopePath, NetCounts, ScopePathHash> toggles_by_scope_and_net(const Design& design,
                                                                                  ToggleCategory category) {
    // The category's integer value indexes the table, so the enumerators must keep the table's
    // order: rising, falling, total.
    const CountRead read = kCountReads[static_cast<int>(category)];
    std::unordered_map<ScopePath, NetCounts, ScopePathHash> result;
    for (const auto& [name, ids] : design.wrapper.nets_by_hier_name) {
        uint64_t count = 0;  // wraps around like the counts themselves
        // One hierarchical name can list several net ids, and their counts are added into a single
        // entry.
        for (NetId id : ids) count += (design.signals.*read)(id);
        result[name.scope][name.name] = count;
    }
    return result;
}

std::unordered_map<ScopePath, uint64_t, ScopePathHash> toggle_totals_by_scope(const Design& design,
                                                                             ToggleCategory category) {
    std::unordered_map<ScopePath, uint64_t, ScopePathHash> totals;
    for (const auto& [scope, nets] : toggles_by_scope_and_net(design, category)) {
        uint64_t total = 0;
        for (const auto& [name, count] : nets) total += count;
        totals[scope] = total;
    }
    return totals;
}

}  // namespace kestrin
