// Settles that do not end: the pass limit of a settle, and the error that names the nets that
// kept changing.
//
// Why the limit is safe. During a settle nothing outside the cells writes a net: the ports, the
// clock and reset drive and the forced nets stand still. A pass evaluates the cells in list
// order, and a cell writes its outputs from what its inputs hold when it runs. So a net whose
// writers' inputs have all stopped changing by pass p has stopped by pass p + 1: from then on its
// writers write the same values. A flip-flop's q changes only when its clock, asynchronous input
// or load data changes, whatever its sampled inputs do: once those stand still from pass p on, it
// sees their last level by pass p + 1, takes at most that one edge, and then holds q. Where no
// net depends on itself in this sense (through combinational inputs and through the clock,
// asynchronous and load inputs of flip-flops), every net that a cell writes is therefore still
// from the pass given by the longest chain of such dependencies that ends in it, and the pass
// after the longest chain changes nothing. A chain passes through distinct nets, each written by
// a cell, so it is no longer than the number of bits that the cells write: such a design settles
// within that many passes and one more, in any cell order. That covers deep logic listed against
// its signal flow, a chain of bits inside one word-level cell, and clocks made by flip-flops (a
// ripple of dividers is such a chain).
//
// Loops. A loop of logic that comes to rest (a latch's multiplexer, cross-coupled gates, the two
// cells of an ASAP7 latch, a flip-flop that clears itself through its asynchronous reset) does so
// within about as many passes as it has nets once its inputs stand still, so a design with such
// loops settles within twice the bound above. The limit is twice that again, and 64 passes more
// for the smallest designs: a settle that reaches it does not end. (A loop can be built that runs
// through a long sequence of states and then stops, an oscillator that clocks a counter until it
// is full; no bound that grows with the design holds for those, and they end here too.)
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
    throw DesignError::unsettled(passes, changing.size(), text);
}

}  // namespace

uint64_t settle_pass_limit(const CellList& cells) {
    uint64_t written = 0;
    for_written_nets(cells, [&](uint32_t, NetId) { ++written; });
    return 4 * written + 64;
}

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
