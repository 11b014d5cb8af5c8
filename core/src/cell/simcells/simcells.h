// The single-bit cells: the Yosys gate-level kinds (tags 80 to 95) and the ASAP7 standard cells
// (tags 0 to 79). Their constructors register through gate_registrations() and
// asap7_registrations() (cell.h); this header gives the evaluation pass their arms, one
// `eval_<Kind>` template per kind, and the pin layouts of both families.
#pragma once

#include "cell/cell.h"
#include "signal/signal.h"

namespace kestrin {

// Which pins slots of a record hold net ids; simcell_pin_layout dispatches to these by tag.
PinLayout gate_pin_layout(CellTag tag);   // tags 80 to 95
PinLayout asap7_pin_layout(CellTag tag);  // tags 0 to 79

}  // namespace kestrin

#include "cell/simcells/gate_eval.h"

// The ASAP7 family's evaluation arms (eval_Asap7Buf ... eval_Asap7Dffhqn).
#include "cell/simcells/asap7_eval.h"
