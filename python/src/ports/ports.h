// The classes `PortConfig` and `Ports`, and the conversion of port values between bit vectors
// and NumPy arrays.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/binding.h"
#include "design/design.h"
#include "hardware_module/hardware_module.h"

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

// What the attribute hooks know of one port, resolved when the port is first accessed.
struct port_entry {
    IoDirection direction = IoDirection::Input;
    // The design whose tables `info` and `nets` point into; null until first resolved. A
    // design's port table and net lists are never changed once it is built, so the pointers
    // stay valid for as long as that design does.
    const Design* resolved_for = nullptr;
    const PortInfo* info = nullptr;            // the port table entry; its shape is read at every access
    const std::vector<NetId>* nets = nullptr;  // the port's nets; null without a net list of its name
    bool nets_in_store = false;                // every id of `nets` is below the store's size
    // The dtype object last met in this port's array, kept only for a dtype that NumPy itself
    // keeps for the life of the process and whose text cannot change (see remember_dtype), and
    // the index of its text's row in the dispatch table; null and -1 otherwise.
    Ref dtype;
    int row = -1;
};

// Port name lookup by the name's UTF-8 text, without building a std::string.
struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// A Ports instance: one NumPy array per top-level port in its instance dictionary.
struct PortsObject {
    PyObject_HEAD
    std::shared_ptr<DesignCore> core;  // the design whose ports these are
    // The port names by direction: filled while the design is built, fixed afterwards.
    std::unordered_set<std::string>* input_names;
    std::unordered_set<std::string>* output_names;
    BorrowFlag borrow;
    PyObject* dict;
    // One entry per port that was accessed, made on its first access from the two name sets.
    std::unordered_map<std::string, port_entry, text_hash, std::equal_to<>>* entries;
};

// As port_config_type(), for the class Ports.
PyTypeObject* ports_type();

// A new Ports object for the design of `core` with empty name sets.
Ref new_ports(const std::shared_ptr<DesignCore>& core);

// Drives a port's nets from its array (the write path of Ports.__setattr__). Throws
// Raise(ValueError) for an unsupported dtype text, Raise(TypeError) for an object that is not a
// one-dimensional array of its dtype's elements, Raise(AttributeError) when the port has no net
// list, BrokenExpectation for width 0; the caller holds the design's exclusive borrow and has
// resolved `entry` for `design`.
void set_port_from_array(Design& design, const std::string& name, port_entry& entry, PyObject* array);
// Refreshes an output port's array in place from its nets (the read path of
// Ports.__getattribute__). Raises as set_port_from_array, plus Raise(ValueError) for a width
// above the element size or a read-only array; a failure writes nothing.
void refresh_port_array(const Design& design, const std::string& name, port_entry& entry, PyObject* array);

}  // namespace kestrin::py
