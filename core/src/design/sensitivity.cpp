// Which nets each cell is sensitive to, for the change tracker of the evaluation pass.
#include <algorithm>
#include <span>

#include "design/design.h"

namespace kestrin {
namespace {

// The output slots of a kind, and for the flip-flops the slots of the edge inputs (the only
// inputs whose change can make a flip-flop act).
struct Roles {
    uint16_t outputs = 0;
    uint16_t edges = 0;
    bool flip_flop = false;
};

constexpr uint16_t slot(int k) { return static_cast<uint16_t>(1u << k); }

Roles roles_of(CellTag tag, PinLayout layout) {
    switch (tag) {
        case CellTag::Asap7Dffhqn:
        case CellTag::GateDffP:
        case CellTag::GateSdffPp0:
            return {0, slot(0), true};
        case CellTag::WordDff:
            return {0, slot(4), true};
        case CellTag::WordAdffe:
        case CellTag::WordAldff:
            return {0, static_cast<uint16_t>(slot(6) | slot(7)), true};
        case CellTag::Asap7Fa:
        case CellTag::Asap7Ha: {
            // Two outputs: the two highest slots.
            const int top = 31 - __builtin_clz(static_cast<unsigned>(layout.nets));
            return {static_cast<uint16_t>(slot(top) | slot(top - 1)), 0, false};
        }
        case CellTag::WordNeg:
        case CellTag::WordNot:
        case CellTag::WordPos:
        case CellTag::WordLogicNot:
        case CellTag::WordReduceAnd:
        case CellTag::WordReduceOr:
            return {slot(2), 0, false};
        case CellTag::WordPmux:
            return {slot(6), 0, false};
        default:
            break;
    }
    if (static_cast<int>(tag) >= static_cast<int>(CellTag::WordAdd)) return {slot(4), 0, false};
    // Single-output single-bit kinds: the output is the last slot.
    if (layout.nets == 0) return {};
    const int top = 31 - __builtin_clz(static_cast<unsigned>(layout.nets));
    return {slot(top), 0, false};
}

// A logic or reduction cell whose Y (its last list) is empty fails at every evaluation, after
// reading its inputs, whatever its nets hold; like a cell with a net outside the store it must
// be evaluated in every pass, so that it fails where a pass over every cell fails.
bool fails_always(const SimCell& cell, const CellList& list) {
    switch (cell.tag) {
        case CellTag::WordLogicAnd:
        case CellTag::WordLogicOr:
        case CellTag::WordLogicNot:
        case CellTag::WordReduceAnd:
        case CellTag::WordReduceOr: {
            const PinLayout layout = pin_layout(cell.tag);
            const int y = 31 - __builtin_clz(static_cast<unsigned>(layout.lists));
            return list.list(cell, y).empty();
        }
        default:
            return false;
    }
}

// A combinational cell that drives one net from two of its output bits (an ASAP7 full adder
// whose SN and CON are one net, a word-level Y that repeats a net) may write that net twice in
// one evaluation with different values: then every evaluation changes the net, and a pass over
// every cell never settles. The cell's own change must therefore mark it for the next pass, as a
// change of a net it reads does: such a net becomes one the cell reads. (A net driven twice with
// equal values costs one more visit that changes nothing.) `cell_entries` are one cell's entries;
// `scratch` is reused between cells.
void read_shorted_outputs(std::span<ChangeTracker::Sensitivity> cell_entries, std::vector<NetId>& scratch) {
    scratch.clear();
    for (const ChangeTracker::Sensitivity& s : cell_entries) {
        if (s.driver_only) scratch.push_back(s.net);
    }
    if (scratch.size() < 2) return;
    std::sort(scratch.begin(), scratch.end());
    if (std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end()) return;
    for (ChangeTracker::Sensitivity& s : cell_entries) {
        if (!s.driver_only) continue;
        const auto [lo, hi] = std::equal_range(scratch.begin(), scratch.end(), s.net);
        if (hi - lo > 1) s.driver_only = false;
    }
}

}  // namespace

void build_sensitivity(Design& design) {
    const uint64_t size = design.signals.size();
    const CellList& list = design.cells;
    std::vector<ChangeTracker::Sensitivity> entries;
    std::vector<uint32_t> always;
    std::vector<NetId> shorted;
    entries.reserve(list.cells.size() * 3);
    for (size_t i = 0; i < list.cells.size(); ++i) {
        const SimCell& cell = list.cells[i];
        const uint32_t index = static_cast<uint32_t>(i);
        if (cell.checked || fails_always(cell, list)) always.push_back(index);
        const PinLayout layout = pin_layout(cell.tag);
        const Roles roles = roles_of(cell.tag, layout);
        const size_t first = entries.size();
        auto add = [&](NetId net, bool driver_only) {
            if (net < size) entries.push_back({net, index, driver_only});
        };
        for (int k = 0; k < kMaxPins; ++k) {
            const bool is_output = (roles.outputs >> k) & 1;
            if (roles.flip_flop && !((roles.edges >> k) & 1)) continue;
            if ((layout.nets >> k) & 1) add(cell.pins[k], is_output);
            if ((layout.lists >> k) & 1) {
                for (NetId net : list.list(cell, k)) add(net, is_output);
            }
        }
        read_shorted_outputs(std::span(entries).subspan(first), shorted);
    }
    design.tracker.build(size, list.cells.size(), std::move(entries), std::move(always));
}

}  // namespace kestrin
