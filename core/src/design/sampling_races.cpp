// The sampling-race check of the design builder: flip-flops that the cell order lets sample, in
// the pass of their clock edge, a value that a flip-flop of the same edge has already written.
//
// Every pass evaluates the cell list in order, and a value a cell writes is seen at once by every
// later cell of the pass. Hardware samples every flip-flop of one clock edge with the values that
// stood before the edge, clocks made from it by logic (a gated clock, an inverted one, a clock
// multiplexer) included; kestrin does so only for the flip-flops that no write of that edge
// reaches before their own evaluation.
//
// The check follows one edge of one root at a time: a net where the clocks' changes start
// (find_clock_logic: a clock port, a flip-flop's output that logic turns into a clock), in one
// direction, rise or fall. The root changes where its pass starts (at the list's start for a
// port; right after its flip-flop for a flip-flop's output), and the walk goes down the list,
// pass after pass, visiting only the cells that a mark reaches, in the order the passes evaluate
// them. A net carries these marks:
//
// - an edge (rise, fall or both): the root's change reaches the net through the clock logic,
//   gate by gate, each gate's input passing a rise on as a rise, a fall or either (Unate); a
//   flip-flop whose clock net carries the edge that it samples on takes its edge in this walk,
//   where it is evaluated with the mark there: it samples, and its q is new;
// - new data: a flip-flop that wrote in this walk can have changed the net, through any
//   combinational input; a flip-flop whose clock (without its edge), asynchronous input or load
//   data carries a mark can write its q too (a clock that flip-flops make, a reset or load that
//   the edge drives).
//
// A flip-flop that takes its edge races when one of its sampled inputs (d, enable, synchronous
// reset) carries new data that another flip-flop wrote, or when its clock does: then the edge
// that it sees was computed, or computed again, from the new data (a clock gate evaluated with
// its enable already new), not from the values that stood before the edge. The race names the
// reader and the flip-flop whose write started the new data.
//
// A flip-flop clocked by a flip-flop's output, directly or through logic, takes its edge in the
// walk of that output, not of the source clock: in the source clock's walk the output is only
// new data. So whether it sees the source clock's other flip-flops' old or new values is not
// checked (in hardware the delays decide); whether the source clock's flip-flops see its new
// value, when the order lets it write in their pass, is.
//
// Marks are only ever added, three kinds per net, so a walk visits each cell at most as often
// as its inputs gain marks, and costs what its marks reach: walks of many clocks, gated or
// separate, together cost about what the cells' fanout from those clocks is.
#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

#include "design/cell_graph.h"

namespace kestrin {
namespace {

namespace mark {
constexpr uint8_t kRise = 1 << 0;
constexpr uint8_t kFall = 1 << 1;
constexpr uint8_t kEdges = kRise | kFall;
constexpr uint8_t kData = 1 << 2;
}  // namespace mark

// The edges that an input of this unateness passes on from edges `in`.
uint8_t passed_edges(Unate unate, uint8_t in) {
    switch (unate) {
        case Unate::Positive:
            return in;
        case Unate::Negative:
            return static_cast<uint8_t>(((in & mark::kRise) ? mark::kFall : 0) | ((in & mark::kFall) ? mark::kRise : 0));
        case Unate::Both:
            return in ? mark::kEdges : 0;
    }
    return mark::kEdges;
}

constexpr uint64_t kVisitsPerInterruptCheck = uint64_t{1} << 16;

class Walker {
public:
    Walker(const CellGraph& graph, const ClockLogic& clocks, const InterruptCheck& on_interrupt)
        : graph_(graph),
          clocks_(clocks),
          on_interrupt_(on_interrupt),
          n_(graph.cell_count()),
          marks_(graph.net_count(), 0),
          origin_(graph.net_count(), CellGraph::kNone),
          cell_state_(n_, 0),
          race_driver_(n_, CellGraph::kNone) {}

    // One walk: the edge `edge` (kRise or kFall) of the root net, which changes where the pass
    // reaches `start`.
    void walk(uint32_t root, uint8_t edge, uint32_t start) {
        // The root changes as if the cell just before `start` wrote it; places count from one
        // pass in, so that "just before" the list's first cell is the last place of pass 0.
        add_marks(root, edge, CellGraph::kNone, uint64_t{n_} + start - 1);
        while (!queue_.empty()) {
            const uint64_t at = queue_.top();
            queue_.pop();
            const auto cell = static_cast<uint32_t>(at % n_);
            cell_state_[cell] &= static_cast<uint8_t>(~kPending);
            visit(cell, at);
            if (++visits_ % kVisitsPerInterruptCheck == 0 && on_interrupt_) on_interrupt_();
        }
        for (uint32_t net : touched_nets_) {
            marks_[net] = 0;
            origin_[net] = CellGraph::kNone;
        }
        touched_nets_.clear();
        for (uint32_t cell : touched_cells_) cell_state_[cell] = 0;
        touched_cells_.clear();
    }

    // The flip-flops that raced in some walk, the first `named` in list order with their drivers.
    SamplingRaces races(size_t named) const {
        SamplingRaces found;
        found.count = race_count_;
        for (uint32_t i = 0; i < n_ && found.first.size() < named; ++i) {
            if (race_driver_[i] != CellGraph::kNone) found.first.push_back({i, race_driver_[i]});
        }
        return found;
    }

private:
    static constexpr uint8_t kPending = 1;  // queued for its next place in the walk
    static constexpr uint8_t kActed = 2;    // a flip-flop that took its edge in this walk

    // The place of `cell` in the walk next after place `at` (places count list positions, pass
    // after pass).
    uint64_t next_place(uint32_t cell, uint64_t at) const {
        const uint64_t pass_begin = at - at % n_;
        return cell > at % n_ ? pass_begin + cell : pass_begin + n_ + cell;
    }

    // Adds `add` to the net's marks, recording `from` as the writer of its first new data, and
    // queues its readers where they come next.
    void add_marks(uint32_t net, uint8_t add, uint32_t from, uint64_t at) {
        const uint8_t old = marks_[net];
        if ((add & ~old) == 0) return;
        if (old == 0) touched_nets_.push_back(net);
        marks_[net] = static_cast<uint8_t>(old | add);
        if ((add & mark::kData) && !(old & mark::kData)) origin_[net] = from;
        for (uint32_t reader : graph_.readers(net)) {
            uint8_t& state = cell_state_[reader];
            if (state & kPending) continue;
            if (state == 0) touched_cells_.push_back(reader);
            state |= kPending;
            queue_.push(next_place(reader, at));
        }
    }

    void visit(uint32_t cell, uint64_t at) {
        if (graph_.is_flip_flop(cell)) {
            visit_flip_flop(cell, at);
        } else {
            visit_logic(cell, at);
        }
    }

    void visit_logic(uint32_t cell, uint64_t at) {
        const bool clock_logic = clocks_.cells[cell] != 0;
        uint8_t edges = 0;
        bool data = false;
        uint32_t from = CellGraph::kNone;
        const std::span<const CellPin> pins = graph_.pins(cell);
        for (const CellPin& pin : pins) {
            if (!(pin.role & pin_role::kInput)) continue;
            const uint8_t m = marks_[pin.net];
            if (clock_logic) edges |= passed_edges(pin.unate, m & mark::kEdges);
            if ((m & mark::kData) && !data) {
                data = true;
                from = origin_[pin.net];
            }
        }
        for (const CellPin& pin : pins) {
            if (!(pin.role & pin_role::kOutput)) continue;
            add_marks(pin.net, static_cast<uint8_t>(edges | (data ? mark::kData : 0)), from, at);
        }
    }

    void visit_flip_flop(uint32_t cell, uint64_t at) {
        uint8_t& state = cell_state_[cell];
        if (state & kActed) return;
        const uint32_t clock = graph_.clock_of(cell);
        const uint8_t clock_marks = clock == CellGraph::kNone ? 0 : marks_[clock];
        const uint8_t edge = graph_.active_level(cell) ? mark::kRise : mark::kFall;
        const std::span<const CellPin> pins = graph_.pins(cell);
        uint32_t from = CellGraph::kNone;
        if (clock_marks & edge) {
            state |= kActed;
            uint32_t driver = (clock_marks & mark::kData) && origin_[clock] != cell ? origin_[clock] : CellGraph::kNone;
            for (const CellPin& pin : pins) {
                if (driver != CellGraph::kNone) break;
                // A flip-flop that holds its own value races with nothing.
                if ((pin.role & pin_role::kSampled) && (marks_[pin.net] & mark::kData) && origin_[pin.net] != cell) {
                    driver = origin_[pin.net];
                }
            }
            if (driver != CellGraph::kNone) record_race(cell, driver);
            from = cell;
        } else {
            // No edge of its own: it writes when its clock, an asynchronous input or its load data
            // moved, passing on the data's writer (or being the writer of a change that the root
            // itself makes).
            bool writes = false;
            for (const CellPin& pin : pins) {
                if (!(pin.role & (pin_role::kClock | pin_role::kAsync | pin_role::kLoadData))) continue;
                const uint8_t m = marks_[pin.net];
                if ((pin.role & pin_role::kClock) && !(m & mark::kData)) continue;
                if (m == 0) continue;
                writes = true;
                from = (m & mark::kData) ? origin_[pin.net] : cell;
                break;
            }
            if (!writes) return;
        }
        for (const CellPin& pin : pins) {
            if (pin.role & pin_role::kOutput) add_marks(pin.net, mark::kData, from, at);
        }
    }

    void record_race(uint32_t reader, uint32_t driver) {
        if (race_driver_[reader] != CellGraph::kNone) return;
        race_driver_[reader] = driver;
        ++race_count_;
    }

    const CellGraph& graph_;
    const ClockLogic& clocks_;
    const InterruptCheck& on_interrupt_;
    const uint32_t n_;
    std::vector<uint8_t> marks_;        // per net: its marks in this walk
    std::vector<uint32_t> origin_;      // per net with new data: the flip-flop whose write started it
    std::vector<uint8_t> cell_state_;   // per cell: kPending, kActed
    std::vector<uint32_t> race_driver_; // per cell that raced: the driver of its first race
    uint64_t race_count_ = 0;
    uint64_t visits_ = 0;
    std::vector<uint32_t> touched_nets_;   // the nets with marks, cleared after each walk
    std::vector<uint32_t> touched_cells_;  // the cells with a state, cleared after each walk
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> queue_;  // places to visit
};

}  // namespace

SamplingRaces find_sampling_races(const CellGraph& graph, const ClockLogic& clocks, size_t named,
                                  const InterruptCheck& on_interrupt) {
    const uint32_t n = graph.cell_count();
    if (n == 0 || clocks.roots.empty()) return {};
    Walker walker(graph, clocks, on_interrupt);
    for (uint32_t root : clocks.roots) {
        const uint32_t writer = graph.flip_flop_driver(root);
        const uint32_t start = writer == CellGraph::kNone || writer + 1 == n ? 0 : writer + 1;
        walker.walk(root, mark::kRise, start);
        walker.walk(root, mark::kFall, start);
    }
    return walker.races(named);
}

}  // namespace kestrin
