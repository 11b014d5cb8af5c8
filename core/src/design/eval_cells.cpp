// The evaluation pass: every cell once, in list order, against the design's store.
#include "cell/simcells/simcells.h"
#include "cell/simlib/simlib.h"
#include "design/design.h"

namespace kestrin {
namespace {

// One switch over every tag; the arms are the kinds' own evaluation functions.
template <class Nets>
[[gnu::always_inline]] inline void eval_cell(SimCell& cell, const CellList& list, Nets& nets) {
    switch (cell.tag) {
#define CELL_KIND(tag, kind)               \
    case CellTag::kind:                    \
        eval_##kind(cell, list, nets);     \
        break;
#include "cell/cell_kinds.inc"
#undef CELL_KIND
    }
}

// The checked arms, kept out of the pass's loop: only cells with a net outside the store take them.
template <class Nets>
[[gnu::noinline]] void eval_checked(SimCell& cell, const CellList& list, Nets& nets) {
    eval_cell(cell, list, nets);
}

// Cells whose net ids all lie in the store skip the range tests; the others fail exactly where
// the checked store operations fail, after the cells before them took effect.
template <class Fast, class Checked>
[[gnu::always_inline]] inline void eval_one(SimCell& cell, const CellList& list, Fast& fast, Checked& checked) {
    if (cell.checked) [[unlikely]] {
        eval_checked(cell, list, checked);
    } else {
        eval_cell(cell, list, fast);
    }
}

}  // namespace

std::vector<Bit> truth_table(CellTag tag, size_t inputs) {
    // A scratch store: nets 2 and up are the inputs, the last one the output.
    SignalStore store(inputs + 3);
    CellList list;
    SimCell cell;
    cell.tag = tag;
    for (size_t i = 0; i <= inputs; ++i) cell.pins[i] = static_cast<uint32_t>(2 + i);
    NetAccess<false> nets{store, nullptr};
    std::vector<Bit> table(size_t{1} << inputs);
    for (size_t bits = 0; bits < table.size(); ++bits) {
        for (size_t i = 0; i < inputs; ++i) store.set_unchecked(2 + i, static_cast<Bit>((bits >> i) & 1));
        eval_cell(cell, list, nets);
        table[bits] = store.get_unchecked(2 + inputs);
    }
    return table;
}

uint64_t eval_every_cell(Design& design) {
    CellList& list = design.cells;
    NetAccess<false> fast{design.signals, nullptr};
    NetAccess<true> checked{design.signals, nullptr, list.wide_nets.data()};
    for (SimCell& cell : list.cells) eval_one(cell, list, fast, checked);
    return list.cells.size();
}

#ifdef KESTRIN_FULL_PASSES

uint64_t eval_cells(Design& design) { return eval_every_cell(design); }

#else

namespace {

// A pass whose visit threw: the failing cell stays marked with the cells the pass had not
// reached, and the edge clocks are given up. Allocates nothing that it cannot do without.
void recover_from_failed_pass(Design& design) noexcept {
    // The edge clocks first: they need the failing cell's place.
    if (design.tracker.has_edge_clocks()) give_up_edge_clocks(design);
    design.tracker.end_failed_pass();
}

}  // namespace

// The cells that the change tracker marked, in list order; every cell while the tracker is
// stale and cannot be rebuilt.
uint64_t eval_cells(Design& design) {
    if (design.tracker.stale() && !rebuild_tracker(design)) [[unlikely]] {
        const uint64_t evaluated = eval_every_cell(design);
        design.tracker.visits += evaluated;
        return evaluated;
    }
    CellList& list = design.cells;
    NetAccess<false> fast{design.signals, &design.tracker};
    NetAccess<true> checked{design.signals, &design.tracker, list.wide_nets.data()};
    ChangeTracker& tracker = design.tracker;
    const uint64_t before = tracker.visits;
    try {
        tracker.run_pass([&](NetId net) { return design.signals.get_unchecked(net); },
                         [&](uint64_t index) { __builtin_prefetch(&list.cells[index]); },
                         [&](uint64_t index) { eval_one(list.cells[index], list, fast, checked); });
    } catch (...) {
        recover_from_failed_pass(design);
        throw;
    }
    return tracker.visits - before;
}

#endif

void settle(Design& design, PassMonitor* monitor) {
    // Every settle that ends does so long before the limit; halfway to it the rest of the
    // settle runs where it can watch which nets keep changing.
    const uint64_t watch_from = design.settle_limit / 2;
    uint64_t passes = 0;
    do {
        if (passes == watch_from) [[unlikely]] {
            finish_long_settle(design, monitor, passes);
            return;
        }
        design.signals.changed = false;
        const uint64_t evaluated = eval_cells(design);
        if (monitor) monitor->after_pass(evaluated);
        ++passes;
    } while (design.signals.changed);
}

void run_clock_cycles(Design& design, std::optional<uint32_t> cycles, PassMonitor* monitor) {
    if (!design.clock) throw DesignError::missing_clock();
    const ControlSignal clock = *design.clock;
    const uint32_t n = cycles.value_or(1);
    for (uint32_t i = 0; i < n; ++i) {
        settle(design, monitor);
        drive_net(design, clock.net, clock.polarity);
        settle(design, monitor);
        drive_net(design, clock.net, static_cast<Bit>(clock.polarity ^ 1));
        settle(design, monitor);
    }
}

void drive_net(Design& design, NetId net, Bit bit) {
    if (design.signals.set_bit(net, bit)) design.tracker.mark_net(net);
}

void drive_nets(Design& design, std::span<const NetId> nets, uint64_t bits) {
    SignalStore& store = design.signals;
    ChangeTracker& tracker = design.tracker;
    for (NetId net : nets) {
        if (store.set_unchecked(net, static_cast<Bit>(bits & 1))) tracker.mark_net(net);
        bits >>= 1;
    }
}

void stick_net(Design& design, NetId net, Bit bit) {
    design.signals.stick(net, bit);
    design.tracker.mark_net(net);
}

void unstick_net(Design& design, NetId net) {
    design.signals.unstick(net);
    design.tracker.mark_net(net);
}

void reset_design(Design& design) {
    using namespace cell_state;
    // The only step that can fail comes first, so that a failed reset changes nothing.
    SignalStore::ClearedArrays cleared = design.signals.arrays_for_clear();
    for (SimCell& cell : design.cells.cells) {
        const bool clk_active_high = cell.flags & cell_flag::kClkPolarity;
        switch (cell.tag) {
            case CellTag::Asap7Dffhqn:
            case CellTag::GateDffP:
            case CellTag::GateSdffPp0:
                cell.state &= static_cast<uint8_t>(~kLastClk);
                break;
            case CellTag::WordAldff:
                cell.state = static_cast<uint8_t>((clk_active_high ? 0 : kLastClk) |
                                                  ((cell.flags & cell_flag::kAloadPolarity) ? 0 : kLastAux));
                break;
            case CellTag::WordAdffe:
                cell.state = static_cast<uint8_t>((clk_active_high ? 0 : kLastClk) |
                                                  ((cell.flags & cell_flag::kArstPolarity) ? 0 : kLastAux));
                break;
            case CellTag::WordDff:
                cell.state = clk_active_high ? 0 : kLastClk;
                break;
            default:
                break;
        }
    }
    design.signals.clear_signals(std::move(cleared));
    design.tracker.mark_all();
    design.tracker.forget_clocks();
}

}  // namespace kestrin
