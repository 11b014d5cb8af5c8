// Settles that do not end: the second half of a settle that runs long, and the error that names
// the nets that kept changing.
//
// The limit itself, and why a settle that reaches it has a loop that keeps changing, are in
// settle_limit.cpp.
//
// Naming. From halfway to the limit on, the settle keeps the toggle counts of every net that a
// cell writes; at the limit the nets whose counts moved are the ones still changing, named in
// the order of the first cell in the list that writes each (then by net id): on the loop first,
// in a list whose logic runs drivers first, then the logic that the loop drives.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "design/cell_roles.h"
#include "design/design.h"
#include "design/net_names.h"

namespace kestrin {
namespace {

// The nets named in the error; the others are counted.
constexpr size_t kNamed = 3;

// A net that a cell writes, with that cell's place in the list and the net's toggles so far.
struct WrittenNet {
    uint32_t cell;
    NetId net;
    uint64_t toggles;
};

// Every net in a cell's output or q slots, with the cell's place in the list, in list order (a
// net written by several cells once per cell).
template <class Each>
void for_written_nets(const CellList& list, Each&& each) {
    for (size_t i = 0; i < list.cells.size(); ++i) {
        const SimCell& cell = list.cells[i];
        const PinLayout layout = pin_layout(cell.tag);
        const Roles roles = roles_of(cell.tag, layout);
        for_slots(cell, list, layout, static_cast<uint16_t>(roles.outputs | roles.ff_outputs),
                  [&](NetId net) { each(static_cast<uint32_t>(i), net); });
    }
}

[[noreturn]] void fail_unsettled(const Design& design, const std::vector<WrittenNet>& before, uint64_t passes) {
    // The nets whose counts moved, each at its first writer.
    std::vector<WrittenNet> changing;
    std::unordered_set<NetId> seen;
    for (const WrittenNet& w : before) {
        if (design.signals.total_toggles(w.net) != w.toggles && seen.insert(w.net).second) changing.push_back(w);
    }
    std::stable_sort(changing.begin(), changing.end(), [](const WrittenNet& a, const WrittenNet& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.net < b.net;
    });
    const size_t named = std::min(changing.size(), kNamed);
    std::vector<std::vector<NetId>> groups;
    for (size_t k = 0; k < named; ++k) groups.push_back({changing[k].net});
    const auto names = net_group_names(design, groups);
    std::string text;
    for (size_t k = 0; k < named; ++k) {
        if (k > 0) text += ", ";
        text += net_text(names, changing[k].net);
    }
    if (changing.size() > named) text += ", and " + std::to_string(changing.size() - named) + " more";
    throw DesignError::unsettled(passes, design.longest_chain, changing.size(), text);
}

}  // namespace

void finish_long_settle(Design& design, PassMonitor* monitor, uint64_t passes) {
    // Nets beyond the store have no counts (a cell that reaches one fails there).
    std::vector<WrittenNet> before;
    const uint64_t size = design.signals.size();
    for_written_nets(design.cells, [&](uint32_t cell, NetId net) {
        if (net < size) before.push_back({cell, net, design.signals.total_toggles(net)});
    });
    while (passes < design.settle_limit) {
        design.signals.changed = false;
        const uint64_t evaluated = eval_cells(design);
        if (monitor) monitor->after_pass(evaluated);
        ++passes;
        if (!design.signals.changed) return;
    }
    fail_unsettled(design, before, passes);
}

}  // namespace kestrin
