// The classes `PortConfig` and `Ports`, and the conversion of port values between bit vectors
// and NumPy arrays.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <unordered_set>

#include "binding/binding.h"
#include "design/design.h"

namespace kestrin::py {

// A PortConfig instance: the settings of one special port.
struct PortConfigObject {
    PyObject_HEAD
    uint64_t shape[2];     // (1, element count) when a design uses it; (1, 1) by default
    PyObject* dtype;       // any object; numpy.uint by default
    int polarity;          // 0 to 255, or -1 when absent
    bool clock;            // the port is the clock
    bool reset;            // the port is the reset
    BorrowFlag borrow;
};

// The class (a borrowed reference), created on first use and kept for the life of the process;
// throws PythonError when it cannot be created.
PyTypeObject* port_config_type();

// A Ports instance: one NumPy array per top-level port in its instance dictionary.
struct PortsObject {
    PyObject_HEAD
    PyObject* design;  // strong reference to the owning HardwareDesign
    std::unordered_set<std::string>* input_names;
    std::unordered_set<std::string>* output_names;
    BorrowFlag borrow;
    PyObject* dict;
};

// As port_config_type(), for the class Ports.
PyTypeObject* ports_type();

// A new Ports object for `design` with empty name sets.
Ref new_ports(PyObject* design);

// Drives a port's nets from an array (the write path of Ports.__setattr__). Throws
// Raise(ValueError) for an unsupported dtype text, Raise(TypeError) for an object that is not a
// one-dimensional array of its dtype's elements, Raise(AttributeError) when the port has no net
// list, BrokenExpectation for width 0; the caller holds the design's exclusive borrow.
void set_port_from_array(Design& design, const std::string& name, PyObject* array);
// Refreshes an output port's array in place from its nets (the read path of
// Ports.__getattribute__). Raises as set_port_from_array, plus Raise(ValueError) for a width
// above the element size and BrokenExpectation for a read-only array; a failure writes nothing.
void refresh_port_array(const Design& design, const std::string& name, PyObject* array);

}  // namespace kestrin::py
