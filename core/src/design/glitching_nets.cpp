// The glitch check of the design builder: clock, asynchronous reset and load nets that logic
// drives and that can change more than once in one pass.
//
// A combinational cell evaluated before a cell that drives one of its inputs computes, in a pass
// where that input is about to change, from the old value, and again in the next pass from the
// new one: its output can take a value for one pass that the settled design never holds. On a
// data net that costs a pass and a toggle; on a clock it is an edge that the design does not
// make, which the flip-flops on it take (and an asynchronous reset or load acts on it). The check
// finds every cell of the clock logic (find_clock_logic) that comes in the list before one of its
// drivers, and the clock, reset and load nets that such a cell reaches through that logic. A cell
// that reads its own output is not its own driver here: evaluating it again changes nothing more.
// In a list that runs every cell of the clock logic after its drivers (possible wherever that
// logic has no loops through several cells) it finds nothing.
#include <vector>

#include "design/cell_graph.h"

namespace kestrin {

GlitchingNets find_glitching_nets(const CellGraph& graph, const ClockLogic& clocks, size_t named) {
    const uint32_t n = graph.cell_count();
    std::vector<uint8_t> reached(n, 0);
    std::vector<uint32_t> queue;
    for (uint32_t i = 0; i < n; ++i) {
        if (!clocks.cells[i]) continue;
        bool early = false;
        for (const CellPin& pin : graph.pins(i)) {
            if (!(pin.role & pin_role::kInput)) continue;
            for (uint32_t driver : graph.logic_drivers(pin.net)) early |= driver > i;
        }
        if (early) {
            reached[i] = 1;
            queue.push_back(i);
        }
    }
    if (queue.empty()) return {};

    // Down the clock logic from those cells to the flip-flops' clock and asynchronous inputs.
    std::vector<uint8_t> glitching(graph.net_count(), 0);
    while (!queue.empty()) {
        const uint32_t cell = queue.back();
        queue.pop_back();
        for (const CellPin& out : graph.pins(cell)) {
            if (!(out.role & pin_role::kOutput)) continue;
            glitching[out.net] = 1;
            for (uint32_t reader : graph.readers(out.net)) {
                if (clocks.cells[reader] && !reached[reader]) {
                    reached[reader] = 1;
                    queue.push_back(reader);
                }
            }
        }
    }

    // The clock, reset and load nets among them, in the list order of their first flip-flop.
    GlitchingNets found;
    std::vector<uint8_t> listed(graph.net_count(), 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!graph.is_flip_flop(i)) continue;
        for (const CellPin& pin : graph.pins(i)) {
            if (!(pin.role & (pin_role::kClock | pin_role::kAsync)) || !glitching[pin.net] || listed[pin.net]) continue;
            listed[pin.net] = 1;
            ++found.count;
            if (found.first.size() < named) found.first.push_back(graph.net_id(pin.net));
        }
    }
    return found;
}

}  // namespace kestrin
