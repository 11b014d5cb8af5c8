// The pin layout of the single-bit families: every pin is one net id, so a layout only says how
// many slots are in use. Each family computes its own.
#include "cell/simcells/simcells.h"

namespace kestrin {

PinLayout simcell_pin_layout(CellTag tag) {
    return static_cast<int>(tag) < static_cast<int>(CellTag::GateBuf) ? asap7_pin_layout(tag) : gate_pin_layout(tag);
}

}  // namespace kestrin
