// What each pin slot of a cell kind is for: which slots a cell writes, and for the flip-flops which
// slots clock them, which they sample at the edge and which act on their own. Shared by the
// analyses of the design builder (the change tracker's sensitivity, the sampling-race check).
// Internal to src/design.
#pragma once

#include <cstdint>

#include "cell/cell.h"

namespace kestrin {

// The slots of a kind, as bit masks over SimCell::pins (bit k: slot k; a list occupies its first
// slot's bit).
struct Roles {
    uint16_t outputs = 0;     // a combinational kind's outputs
    uint16_t edges = 0;       // a flip-flop's clock and asynchronous inputs: the only inputs
                              // whose change can make it act
    bool flip_flop = false;
    uint16_t ff_outputs = 0;  // a flip-flop's q
    uint16_t sampled = 0;     // a flip-flop's inputs read at an active clock edge (d, enable,
                              // synchronous reset); not $aldff's ad, which the load copies
    int clock = -1;           // a flip-flop's clock slot
};

constexpr uint16_t slot_bit(int k) { return static_cast<uint16_t>(1u << k); }

inline int highest_slot(uint16_t slots) { return 31 - __builtin_clz(static_cast<unsigned>(slots)); }

inline Roles roles_of(CellTag tag, PinLayout layout) {
    switch (tag) {
        case CellTag::Asap7Dffhqn:
        case CellTag::GateDffP:
        case CellTag::GateSdffPp0: {
            // The clock first, q last, the sampled inputs (d, and r of $_SDFF_PP0_) between.
            const uint16_t q = slot_bit(highest_slot(layout.nets));
            const uint16_t sampled = static_cast<uint16_t>(layout.nets & ~q & ~slot_bit(0));
            return {0, slot_bit(0), true, q, sampled, 0};
        }
        case CellTag::WordDff:
            return {0, slot_bit(4), true, slot_bit(2), slot_bit(0), 4};
        case CellTag::WordAdffe:
            // arst_value (slot 0), d, q, then clk, arst, en.
            return {0, static_cast<uint16_t>(slot_bit(6) | slot_bit(7)), true, slot_bit(4),
                    static_cast<uint16_t>(slot_bit(2) | slot_bit(8)), 6};
        case CellTag::WordAldff:
            // ad, d, q, then clk, aload.
            return {0, static_cast<uint16_t>(slot_bit(6) | slot_bit(7)), true, slot_bit(4), slot_bit(2), 6};
        case CellTag::Asap7Fa:
        case CellTag::Asap7Ha: {
            // Two outputs: the two highest slots.
            const int top = highest_slot(layout.nets);
            return {static_cast<uint16_t>(slot_bit(top) | slot_bit(top - 1))};
        }
        case CellTag::WordNeg:
        case CellTag::WordNot:
        case CellTag::WordPos:
        case CellTag::WordLogicNot:
        case CellTag::WordReduceAnd:
        case CellTag::WordReduceOr:
            return {slot_bit(2)};
        case CellTag::WordPmux:
            return {slot_bit(6)};
        default:
            break;
    }
    if (static_cast<int>(tag) >= static_cast<int>(CellTag::WordAdd)) return {slot_bit(4)};
    // Single-output single-bit kinds: the output is the last slot.
    if (layout.nets == 0) return {};
    return {slot_bit(highest_slot(layout.nets))};
}

// True for the kinds that truth_table describes: the gate-level and ASAP7 combinational kinds
// whose pins are single nets, with one output, the last slot (not the two adders, which have two).
inline bool single_output_gate_kind(CellTag tag, PinLayout layout) {
    return static_cast<int>(tag) < static_cast<int>(CellTag::WordAdd) && layout.lists == 0 && layout.nets != 0 &&
           !roles_of(tag, layout).flip_flop && tag != CellTag::Asap7Fa && tag != CellTag::Asap7Ha;
}

// The level of a flip-flop's clock net at which it samples: the active edge is the change to it.
inline Bit active_clock_level(const SimCell& cell) {
    // DFFHQN has no polarity setting: it samples on the rising edge.
    return cell.tag == CellTag::Asap7Dffhqn || (cell.flags & cell_flag::kClkPolarity) ? 1 : 0;
}

// Calls `each(net)` for every net id in the slots `slots` of a cell.
template <class Each>
void for_slots(const SimCell& cell, const CellList& list, PinLayout layout, uint16_t slots, Each&& each) {
    // Only the slots in use are visited, lowest first.
    for (unsigned used = slots & (layout.nets | layout.lists) & ((1u << kMaxPins) - 1); used != 0; used &= used - 1) {
        const int k = __builtin_ctz(used);
        if ((layout.nets >> k) & 1) {
            each(list.net_of(cell.pins[k]));
        } else {
            for (NetId net : list.list(cell, k)) each(net);
        }
    }
}

}  // namespace kestrin
