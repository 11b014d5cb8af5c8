// The cells and nets of a cell list as a graph, for the design builder's checks of the cell
// order: the pins of every cell with their roles, the cells that read and drive every net, and
// how a change of each input can move a combinational cell's outputs. Internal to src/design.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "design/cell_roles.h"
#include "design/design.h"

namespace kestrin {

// Role bits of one pin entry of a cell.
namespace pin_role {
inline constexpr uint8_t kInput = 1 << 0;    // a combinational cell's input
inline constexpr uint8_t kOutput = 1 << 1;   // a combinational cell's output or a flip-flop's q
inline constexpr uint8_t kClock = 1 << 2;    // a flip-flop's clock
inline constexpr uint8_t kAsync = 1 << 3;    // a flip-flop's asynchronous reset or load
inline constexpr uint8_t kSampled = 1 << 4;  // a flip-flop's input read at the active edge
inline constexpr uint8_t kLoadData = 1 << 5; // $aldff's ad, which q follows while the load is on
}  // namespace pin_role

// Which way a change of one input can move the outputs of a combinational cell: a rise only up
// (an and gate), only down (an inverter), or either way.
enum class Unate : uint8_t { Positive, Negative, Both };

// One pin of a cell: a net of the graph and its role. A net that a cell reads on several pins is
// listed once per pin.
struct CellPin {
    uint32_t net;   // the net's index in the graph (CellGraph::net_id gives its id)
    uint8_t role;   // pin_role bits
    Unate unate;    // for a combinational input: how its change moves the outputs
};

class CellGraph {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // The graph of `list` over a store of `size` nets. Nets at or beyond the size are left out
    // (their cells fail at their first evaluation, before they read or write anything else).
    // Allocates a lookup of four bytes per net of the store in zeroed pages, touched only for the
    // nets of some cell, and arrays proportional to the cells' pins.
    CellGraph(const CellList& list, uint64_t size);

    uint32_t cell_count() const noexcept { return static_cast<uint32_t>(flip_flop_.size()); }
    uint32_t net_count() const noexcept { return static_cast<uint32_t>(net_ids_.size()); }
    NetId net_id(uint32_t net) const noexcept { return net_ids_[net]; }
    // The graph's index of a net id, or kNone for a net that no cell uses.
    uint32_t index_of(NetId id) const noexcept;

    bool is_flip_flop(uint32_t cell) const noexcept { return flip_flop_[cell] != 0; }
    // A flip-flop's clock net (kNone when it lies outside the store) and the level whose arrival
    // is its active edge.
    uint32_t clock_of(uint32_t cell) const noexcept { return clock_[cell]; }
    Bit active_level(uint32_t cell) const noexcept { return static_cast<Bit>(flip_flop_[cell] - 1); }

    std::span<const CellPin> pins(uint32_t cell) const noexcept {
        return {pins_.data() + pin_first_[cell], pin_first_[cell + 1] - pin_first_[cell]};
    }
    // The cells that read the net on a combinational input or on a flip-flop's clock,
    // asynchronous input or load data, each once, in list order. (A flip-flop's sampled inputs
    // are read only at its edge, which its clock brings: they are left out.)
    std::span<const uint32_t> readers(uint32_t net) const noexcept { return range(reader_first_, readers_, net); }
    // The combinational cells that drive the net, each once.
    std::span<const uint32_t> logic_drivers(uint32_t net) const noexcept {
        return range(driver_first_, drivers_, net);
    }
    // The first flip-flop in list order whose q holds the net, or kNone.
    uint32_t flip_flop_driver(uint32_t net) const noexcept { return ff_driver_[net]; }

private:
    static std::span<const uint32_t> range(const std::vector<uint32_t>& first, const std::vector<uint32_t>& items,
                                           uint32_t net) noexcept {
        return {items.data() + first[net], first[net + 1] - first[net]};
    }

    uint64_t size_;
    ZeroedArray<uint32_t> index_;       // per net id below size_: its index + 1, 0 while unused
    std::vector<NetId> net_ids_;        // per net index: its id
    std::vector<uint8_t> flip_flop_;    // per cell: 0 for a combinational cell, else active level + 1
    std::vector<uint32_t> clock_;       // per cell: a flip-flop's clock net, kNone otherwise
    std::vector<uint32_t> pin_first_;   // per cell + 1: where its pins start in pins_
    std::vector<CellPin> pins_;
    std::vector<uint32_t> reader_first_;  // per net + 1: where its readers start in readers_
    std::vector<uint32_t> readers_;
    std::vector<uint32_t> driver_first_;  // per net + 1: where its drivers start in drivers_
    std::vector<uint32_t> drivers_;
    std::vector<uint32_t> ff_driver_;     // per net: first flip-flop driving it, kNone if none
};

// The logic of the clocks: the combinational cells whose outputs reach a flip-flop's clock or
// asynchronous input through combinational cells alone, and the nets where the clocks' changes
// start: the nets that reach a clock that way and that no combinational cell drives (ports,
// flip-flop outputs, undriven nets), but the constant nets 0 and 1.
struct ClockLogic {
    std::vector<uint8_t> cells;   // per cell: 1 for a cell of that logic
    std::vector<uint32_t> roots;  // graph nets, in the order found
};
ClockLogic find_clock_logic(const CellGraph& graph);

// The checks of the cell order, over one graph (see design.h for what they find).
SamplingRaces find_sampling_races(const CellGraph& graph, const ClockLogic& clocks, size_t named,
                                  const InterruptCheck& on_interrupt);
GlitchingNets find_glitching_nets(const CellGraph& graph, const ClockLogic& clocks, size_t named);

}  // namespace kestrin
