// Evaluation arms of the Yosys gate-level kinds (tags 80 to 95), one per kind, for the
// evaluation pass's switch on the tag.
//
// Contract of every arm: the record's pins hold one net id each, inputs first and the output
// last, in record order; all inputs are read into locals before the output is written; nets are
// touched only through `Nets::get` and `Nets::set` (set leaves a forced net alone, counts real
// changes and raises the store's changed flag); nothing is allocated. Combinational arms write
// their output at every evaluation. The flip-flops write `q` only on an active clock edge and
// keep last_clk_active in state bit cell_state::kLastClk.
#pragma once

#include "cell/cell.h"

namespace kestrin {

namespace gate_detail {

inline Bit flag_bit(const SimCell& cell, uint8_t flag) { return (cell.flags & flag) != 0 ? 1 : 0; }

// True when the clock stands at the record's clk_polarity.
inline bool clock_active(const SimCell& cell, Bit clock) { return clock == flag_bit(cell, cell_flag::kClkPolarity); }

// An active edge: the clock is active now and was not at this cell's previous evaluation (for
// a flip-flop the change tracker visits only on its clock's rising passes, every visit).
inline bool is_edge(const SimCell& cell, bool active) {
    return active && ((cell.flags & cell_flag::kEdgePassesOnly) || (cell.state & cell_state::kLastClk) == 0);
}

// last_clk_active := active, at every evaluation, edge or not.
inline void record_clock(SimCell& cell, bool active) {
    if (active) {
        cell.state |= cell_state::kLastClk;
    } else {
        cell.state &= static_cast<uint8_t>(~cell_state::kLastClk);
    }
}

}  // namespace gate_detail

// $_BUF_: pins a, y.
template <class Nets>
inline void eval_GateBuf(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    nets.set(cell.pins[1], a);
}

// $_NOT_: pins a, y.
template <class Nets>
inline void eval_GateNot(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    nets.set(cell.pins[1], a ^ 1);
}

// $_AND_: pins a, b, y.
template <class Nets>
inline void eval_GateAnd(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], a & b);
}

// $_ANDNOT_: pins a, b, y; y = a & !b.
template <class Nets>
inline void eval_GateAndnot(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], a & (b ^ 1));
}

// $_NAND_: pins a, b, y.
template <class Nets>
inline void eval_GateNand(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], (a & b) ^ 1);
}

// $_NOR_: pins a, b, y.
template <class Nets>
inline void eval_GateNor(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], (a | b) ^ 1);
}

// $_OR_: pins a, b, y.
template <class Nets>
inline void eval_GateOr(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], a | b);
}

// $_ORNOT_: pins a, b, y; y = a | !b.
template <class Nets>
inline void eval_GateOrnot(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], a | (b ^ 1));
}

// $_XNOR_: pins a, b, y.
template <class Nets>
inline void eval_GateXnor(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], a ^ b ^ 1);
}

// $_XOR_: pins a, b, y.
template <class Nets>
inline void eval_GateXor(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    nets.set(cell.pins[2], a ^ b);
}

// $_AOI3_: pins a, b, c, y; y = !((a & b) | c).
template <class Nets>
inline void eval_GateAoi3(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    const Bit c = nets.get(cell.pins[2]);
    nets.set(cell.pins[3], ((a & b) | c) ^ 1);
}

// $_MUX_: pins a, b, s, y; y = s ? b : a.
template <class Nets>
inline void eval_GateMux(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    const Bit s = nets.get(cell.pins[2]);
    nets.set(cell.pins[3], s ? b : a);
}

// $_NMUX_: pins a, b, s, y; y = !(s ? b : a).
template <class Nets>
inline void eval_GateNmux(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    const Bit s = nets.get(cell.pins[2]);
    nets.set(cell.pins[3], (s ? b : a) ^ 1);
}

// $_OAI3_: pins a, b, c, y; y = !((a | b) & c).
template <class Nets>
inline void eval_GateOai3(SimCell& cell, const CellList&, Nets& nets) {
    const Bit a = nets.get(cell.pins[0]);
    const Bit b = nets.get(cell.pins[1]);
    const Bit c = nets.get(cell.pins[2]);
    nets.set(cell.pins[3], ((a | b) & c) ^ 1);
}

// $_DFF_P_: pins clk, d, q. On an active edge q takes d's current value (a write earlier in the
// same pass is seen); d is read only on an edge.
template <class Nets>
inline void eval_GateDffP(SimCell& cell, const CellList&, Nets& nets) {
    const Bit clk = nets.get(cell.pins[0]);
    const bool active = gate_detail::clock_active(cell, clk);
    if (gate_detail::is_edge(cell, active)) {
        const Bit d = nets.get(cell.pins[1]);
        nets.set(cell.pins[2], d);
    }
    gate_detail::record_clock(cell, active);
}

// $_SDFF_PP0_: pins c, r, d, q. On an active edge the synchronous reset has priority: q takes
// rst_value while r stands at rst_polarity, else d. r is read only on an edge, d only when the
// reset is not active.
template <class Nets>
inline void eval_GateSdffPp0(SimCell& cell, const CellList&, Nets& nets) {
    const Bit c = nets.get(cell.pins[0]);
    const bool active = gate_detail::clock_active(cell, c);
    if (gate_detail::is_edge(cell, active)) {
        const Bit r = nets.get(cell.pins[1]);
        if (r == gate_detail::flag_bit(cell, cell_flag::kRstPolarity)) {
            nets.set(cell.pins[3], gate_detail::flag_bit(cell, cell_flag::kRstValue));
        } else {
            const Bit d = nets.get(cell.pins[2]);
            nets.set(cell.pins[3], d);
        }
    }
    gate_detail::record_clock(cell, active);
}

}  // namespace kestrin
