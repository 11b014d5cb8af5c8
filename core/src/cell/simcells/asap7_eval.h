// Evaluation arms of the ASAP7 kinds (tags 0 to 79), one inline template per kind, reached from
// the pass's switch as eval_<kind>(cell, list, nets).
//
// The 79 combinational arms are generated from the functions in asap7_cells.inc: each reads its
// inputs into locals named after the pins (slots 0 to n - 1, in record order), so that every
// input is read, with its range test in the checked view, before the first output is written;
// then it writes each output's function in record order (SN before CON). No tables, loops or
// allocation. The flip-flop's edge rule is written out at the end.
#pragma once

#include "cell/cell.h"
#include "cell/simcells/asap7_table.h"
#include "signal/signal.h"

namespace kestrin {

#define ASAP7_EVAL_COMBINATIONAL(kind, inputs, outputs, functions)                       \
    template <class Nets>                                                               \
    inline void eval_##kind(SimCell& cell, const CellList&, Nets& nets) {               \
        constexpr int kInputs = ASAP7_COUNT inputs;                                     \
        constexpr int kOutputs = ASAP7_COUNT outputs;                                   \
        static_assert(ASAP7_COUNT functions == kOutputs, "one function per output");   \
        ASAP7_LOADS inputs                                                              \
        ASAP7_STORES functions                                                          \
    }
#define ASAP7_EVAL_OptionalY(kind, inputs, outputs, functions) \
    ASAP7_EVAL_COMBINATIONAL(kind, inputs, outputs, functions)
#define ASAP7_EVAL_Required(kind, inputs, outputs, functions) \
    ASAP7_EVAL_COMBINATIONAL(kind, inputs, outputs, functions)
#define ASAP7_EVAL_FlipFlop(kind, inputs, outputs, functions)
#define ASAP7_CELL(kind, pattern, names, inputs, outputs, functions) \
    ASAP7_CAT(ASAP7_EVAL_, pattern)(kind, inputs, outputs, functions)
#include "cell/simcells/asap7_cells.inc"
#undef ASAP7_CELL
#undef ASAP7_EVAL_FlipFlop
#undef ASAP7_EVAL_Required
#undef ASAP7_EVAL_OptionalY
#undef ASAP7_EVAL_COMBINATIONAL

// DFFHQN, slots clk, d, qn: on a rising clock edge (clock 1 now, 0 at this cell's previous
// evaluation) qn takes the inverse of d; d is read only on an edge. last_clk follows the clock
// at every evaluation, also when the write changes nothing because qn is stuck or equal.
template <class Nets>
inline void eval_Asap7Dffhqn(SimCell& cell, const CellList&, Nets& nets) {
    const Bit clk = nets.get(cell.pins[0]);
    if (clk && ((cell.flags & cell_flag::kEdgePassesOnly) || !(cell.state & cell_state::kLastClk))) {
        const Bit d = nets.get(cell.pins[1]);
        nets.set(cell.pins[2], static_cast<Bit>(!d));
    }
    cell.state = static_cast<uint8_t>(clk ? (cell.state | cell_state::kLastClk)
                                          : (cell.state & ~cell_state::kLastClk));
}

}  // namespace kestrin
