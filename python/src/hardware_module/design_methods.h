// Internal seams of the HardwareDesign class: its method table and the two netlist exports.
#pragma once

#include <Python.h>

#include "binding/binding.h"
#include "design/design.h"

namespace kestrin::py {

// The ten methods in their table order, terminated by a sentinel entry.
PyMethodDef* hardware_design_methods();

// The netlist as Python objects: the compact JSON text of the records parsed by json.loads.
// The caller holds a shared borrow of the design.
Ref export_netlist(const Design& design);

// The top module's cell graph as a networkx.DiGraph. The caller holds a shared borrow of the
// design for the whole call, networkx calls included.
Ref export_netlist_graph(const Design& design);

}  // namespace kestrin::py
