// The extension module `kestrin` and its class `HardwareDesign`.
#pragma once

#include <Python.h>

#include <memory>

#include "binding/binding.h"
#include "design/design.h"

namespace kestrin::py {

// A HardwareDesign instance. The Design is owned through `design` (null only while the object
// is being built or after it was cleared); `dict` and `weakrefs` are the instance dictionary and
// weak-reference list slots.
struct HardwareDesignObject {
    PyObject_HEAD
    Design* design;
    BorrowFlag borrow;
    PyObject* dict;
    PyObject* weakrefs;
};

// The class, created once from its spec on first use.
PyTypeObject* hardware_design_type();

// Adds PortConfig, Ports and HardwareDesign to the module, each appended to __all__.
void add_module_classes(PyObject* module);

// The clock/reset/shape settings of one PortConfig applied to one port; returns the element count.
uint64_t apply_port_config(Design& design, const std::string& name, PyObject* port_config);

}  // namespace kestrin::py
