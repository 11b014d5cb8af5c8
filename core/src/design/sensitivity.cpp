// Which nets each cell is sensitive to, for the change tracker of the evaluation pass.
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <tuple>

#include "cell/simlib/word_access.h"
#include "design/cell_roles.h"
#include "design/design.h"

namespace kestrin {
namespace {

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

// A word-level list may hold one net many times (a sign extension repeats the top bit); one
// entry per net and role marks the cell as often as it needs to be marked. Drops the repeats
// among the entries from `first` on (one cell's), once read_shorted_outputs has seen them.
void drop_repeated_entries(std::vector<ChangeTracker::Sensitivity>& entries, size_t first) {
    auto key = [](const ChangeTracker::Sensitivity& s) {
        return std::tuple(s.net, s.driver_only, s.edge_sampled, s.guard, s.guard_value);
    };
    const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, entries.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    entries.erase(std::unique(begin, entries.end(), [&](const auto& x, const auto& y) { return key(x) == key(y); }),
                  entries.end());
}

// The guard of input slot k: the other input and the value at which it decides the output alone,
// so that a change of slot k's nets cannot change the output (and 0 and 1 of a multiplexer's
// select: the side it does not select is not even read). None for other kinds and slots.
struct Guard {
    int slot = -1;  // the slot of the guarding net, -1 for none
    Bit value = 0;  // the guard lets a change through while its net holds this value
};

// The guards of the input pins of a single-output, single-bit combinational kind, found from its
// truth table: input i is guarded by input j at v when, for every value of the other inputs
// with j at v, flipping i leaves the output as it is (an and gate's other input at 0, a
// multiplexer's select at the side not taken, an AOI's other product term at 1). Empty for the
// other kinds. Computed once per kind, from the kind's own evaluation arm.
const std::vector<Guard>& single_bit_guards(CellTag tag) {
    static std::array<std::optional<std::vector<Guard>>, kCellKindCount> known;
    std::optional<std::vector<Guard>>& known_guards = known[static_cast<size_t>(tag)];
    if (known_guards) return *known_guards;
    // Kept only once complete: an allocation that fails on the way leaves nothing behind.
    std::vector<Guard> guards;
    const PinLayout layout = pin_layout(tag);
    if (single_output_gate_kind(tag, layout)) {
        const size_t inputs = static_cast<size_t>(__builtin_popcount(layout.nets)) - 1;
        const std::vector<Bit> table = truth_table(tag, inputs);
        guards.resize(inputs);
        for (size_t i = 0; i < inputs; ++i) {
            for (size_t j = 0; j < inputs && guards[i].slot < 0; ++j) {
                if (j == i) continue;
                for (Bit v = 0; v <= 1 && guards[i].slot < 0; ++v) {
                    bool decides = true;
                    for (size_t bits = 0; bits < table.size() && decides; ++bits) {
                        if (((bits >> j) & 1) != v || ((bits >> i) & 1)) continue;
                        decides = table[bits] == table[bits | (size_t{1} << i)];
                    }
                    // The guard lets a change through while j holds the other value.
                    if (decides) guards[i] = Guard{static_cast<int>(j), static_cast<Bit>(v ^ 1)};
                }
            }
        }
    }
    known_guards.emplace(std::move(guards));
    return *known_guards;
}

Guard guard_of(CellTag tag, int k) {
    if (tag == CellTag::WordMux) {
        // The side that the select does not take is not even read.
        return k == word::slot::kMuxA   ? Guard{word::slot::kMuxS, 0}
               : k == word::slot::kMuxB ? Guard{word::slot::kMuxS, 1}
                                        : Guard{};
    }
    const std::vector<Guard>& guards = single_bit_guards(tag);
    return static_cast<size_t>(k) < guards.size() ? guards[static_cast<size_t>(k)] : Guard{};
}

// The edge clocks: the clock nets that no cell drives, with the single-bit flip-flops that sample
// on their rising edge, at most kMaxEdgeClocks nets (the tracker looks at each at every pass).
// None where some cell is evaluated in every pass, since a failing pass would leave the
// flip-flops after the failing cell one pass behind at every pass.
constexpr size_t kMaxEdgeClocks = 16;

std::vector<ChangeTracker::EdgeClock> find_edge_clocks(const CellList& list, uint64_t size) {
    std::vector<NetId> driven;
    for (const SimCell& cell : list.cells) {
        const PinLayout layout = pin_layout(cell.tag);
        const Roles roles = roles_of(cell.tag, layout);
        for_slots(cell, list, layout, roles.outputs | roles.ff_outputs, [&](NetId net) { driven.push_back(net); });
    }
    std::sort(driven.begin(), driven.end());
    std::vector<ChangeTracker::EdgeClock> clocks;
    for (size_t i = 0; i < list.cells.size(); ++i) {
        const SimCell& cell = list.cells[i];
        if (cell.tag != CellTag::GateDffP && cell.tag != CellTag::GateSdffPp0 && cell.tag != CellTag::Asap7Dffhqn) continue;
        const NetId clock = list.net_of(cell.pins[0]);
        const bool rising = active_clock_level(cell) == 1;
        if (!rising || clock >= size || std::binary_search(driven.begin(), driven.end(), clock)) continue;
        auto found = std::find_if(clocks.begin(), clocks.end(), [&](const auto& c) { return c.net == clock; });
        if (found == clocks.end()) {
            if (clocks.size() == kMaxEdgeClocks) continue;
            found = clocks.insert(clocks.end(), {clock, {}});
        }
        found->cells.push_back(static_cast<uint32_t>(i));
    }
    return clocks;
}

}  // namespace

void build_sensitivity(Design& design, bool edge_clocks) {
    const uint64_t size = design.signals.size();
    CellList& list = design.cells;
    std::vector<ChangeTracker::Sensitivity> entries;
    std::vector<uint32_t> always;
    std::vector<NetId> shorted;
    for (size_t i = 0; i < list.cells.size(); ++i) {
        const SimCell& cell = list.cells[i];
        if (cell.checked || fails_always(cell, list)) always.push_back(static_cast<uint32_t>(i));
    }
    std::vector<ChangeTracker::EdgeClock> clocks;
    if (edge_clocks && !kFullPasses && always.empty()) clocks = find_edge_clocks(list, size);
    std::vector<bool> edge_sampled(list.cells.size(), false);
    for (const ChangeTracker::EdgeClock& clock : clocks) {
        for (uint32_t i : clock.cells) edge_sampled[i] = true;
    }
    entries.reserve(list.cells.size() * 3);
    for (size_t i = 0; i < list.cells.size(); ++i) {
        const SimCell& cell = list.cells[i];
        const uint32_t index = static_cast<uint32_t>(i);
        const PinLayout layout = pin_layout(cell.tag);
        const Roles roles = roles_of(cell.tag, layout);
        const size_t first = entries.size();
        auto add = [&](NetId net, bool driver_only, bool edge_sampled = false, NetId guard = ChangeTracker::kNoGuard,
                       Bit guard_value = 0) {
            // A net that guards itself (an and gate whose inputs are one net) gets no guard: its
            // own change moves the guard too.
            if (guard == net) guard = ChangeTracker::kNoGuard;
            if (net < size) entries.push_back({net, index, driver_only, edge_sampled, guard, guard_value});
        };
        if (edge_sampled[i]) {
            // Not the clock: the tracker finds its rising passes. A change of the data inputs,
            // or of q by another driver or from outside, makes the flip-flop dirty.
            const uint16_t inputs = static_cast<uint16_t>(layout.nets & ~roles.edges & ~roles.ff_outputs);
            for_slots(cell, list, layout, inputs, [&](NetId net) { add(net, false, true); });
            for_slots(cell, list, layout, roles.ff_outputs, [&](NetId net) { add(net, true, true); });
            continue;
        }
        for (int k = 0; k < kMaxPins; ++k) {
            const bool is_output = (roles.outputs >> k) & 1;
            if (roles.flip_flop && !((roles.edges >> k) & 1)) continue;
            const Guard guard = is_output || cell.checked ? Guard{} : guard_of(cell.tag, k);
            const NetId guard_net = guard.slot < 0 ? ChangeTracker::kNoGuard : list.net_of(cell.pins[guard.slot]);
            if ((layout.nets >> k) & 1) add(list.net_of(cell.pins[k]), is_output, false, guard_net, guard.value);
            if ((layout.lists >> k) & 1) {
                for (NetId net : list.list(cell, k)) add(net, is_output, false, guard_net, guard.value);
            }
        }
        read_shorted_outputs(std::span(entries).subspan(first), shorted);
        if (layout.lists != 0) drop_repeated_entries(entries, first);
    }
    // Everything that can fail is done: the cells' flags and the tracker change together, so a
    // failed rebuild (after a failed pass) leaves the design as it was.
    ChangeTracker tracker;
    tracker.build(size, list.cells.size(), std::move(entries), std::move(always), std::move(clocks));
    tracker.visits = design.tracker.visits;
    for (size_t i = 0; i < list.cells.size(); ++i) {
        SimCell& cell = list.cells[i];
        cell.flags = static_cast<uint8_t>(edge_sampled[i] ? (cell.flags | cell_flag::kEdgePassesOnly)
                                                          : (cell.flags & ~cell_flag::kEdgePassesOnly));
    }
    design.tracker = std::move(tracker);
}

namespace {

// The state of an edge clock's flip-flop that saw the clock `seen` at its last evaluation.
uint8_t with_last_clock(uint8_t state, uint8_t seen) {
    return static_cast<uint8_t>(seen == 1 ? (state | cell_state::kLastClk) : (state & ~cell_state::kLastClk));
}

}  // namespace

void give_up_edge_clocks(Design& design) noexcept {
    // In full passes every cell before the failing one saw the clock at the failed pass, every
    // cell after it at the pass before (between passes the cursor is past every cell). The
    // flip-flops take those states and evaluate as ordinary flip-flops from here on, so the
    // tracker, whose entries lack their clock nets, is stale until it is rebuilt.
    const uint64_t failed = design.tracker.cursor();
    design.tracker.for_each_edge_clock([&](std::span<const uint32_t> cells, uint8_t before, uint8_t at) {
        for (uint32_t i : cells) {
            SimCell& cell = design.cells.cells[i];
            cell.state = with_last_clock(cell.state, i < failed ? at : before);
            cell.flags = static_cast<uint8_t>(cell.flags & ~cell_flag::kEdgePassesOnly);
        }
    });
    design.tracker.drop_edge_clocks();
    rebuild_tracker(design);
}

bool rebuild_tracker(Design& design) noexcept {
    try {
        build_sensitivity(design, false);
        return true;
    } catch (...) {
        // Only an allocation can fail here; the tracker stays as it was.
        return false;
    }
}

std::vector<uint8_t> cell_states(const Design& design) {
    std::vector<uint8_t> states;
    states.reserve(design.cells.cells.size());
    for (const SimCell& cell : design.cells.cells) states.push_back(cell.state);
    design.tracker.for_each_edge_clock([&](std::span<const uint32_t> cells, uint8_t, uint8_t at) {
        for (uint32_t i : cells) states[i] = with_last_clock(states[i], at);
    });
    return states;
}

}  // namespace kestrin
