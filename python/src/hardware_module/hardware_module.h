// The extension module `kestrin` and its class `HardwareDesign`.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "design/design.h"

namespace kestrin::py {

// The Design with the borrow flag that guards it, shared by a HardwareDesign object and its
// Ports object. Neither object refers to the other through Python: the design's `ports`
// attribute holds the Ports object, which holds only this. So dropping the last reference to a
// design frees it at once, without the cyclic collector, while a Ports object that the program
// keeps keeps the Design working.
struct DesignCore {
    Design design;
    BorrowFlag borrow;
    // Set when the constructor that made this design failed. Python code can reach the object
    // while it is being built (a gc.callbacks hook finds it through gc.get_objects()), and keep
    // it; every method and every access to its Ports then refuses it with
    // refuse_failed_construction().
    bool failed = false;

    explicit DesignCore(Design built) : design(std::move(built)) {}
};

// A HardwareDesign instance. `core` is empty only while the object is being built; `dict` and
// `weakrefs` are the instance dictionary and weak-reference list slots.
struct HardwareDesignObject {
    PyObject_HEAD
    std::shared_ptr<DesignCore> core;
    PyObject* dict;
    PyObject* weakrefs;
};

// Throws Raise(RuntimeError, "HardwareDesign construction failed; this object cannot be used"):
// the one refusal of a design whose construction failed, and of its Ports.
[[noreturn]] void refuse_failed_construction();

// The class, created once from its spec on first use.
PyTypeObject* hardware_design_type();

// Adds PortConfig, Ports and HardwareDesign to the module, each appended to __all__.
void add_module_classes(PyObject* module);

// The clock/reset/shape settings of one PortConfig applied to one port; returns the element count.
uint64_t apply_port_config(Design& design, const std::string& name, PyObject* port_config);

// Warns once, with a RuntimeWarning that names them in order, when keys of the `config`
// argument (`keys`, in dict order) name no top-level port of the design; throws PythonError
// when the warning is raised as an exception.
void warn_config_keys_without_port(const Design& design, const std::vector<std::string>& keys);
// Warns where `config` marks several ports as clock, or several as reset: only the port handled
// last (the last of each list, in the order the ports were handled) is driven as such.
void warn_several_control_ports(const std::vector<std::string>& clocks, const std::vector<std::string>& resets);

// Warns, with a RuntimeWarning each, when the design's cell order lets flip-flops sample a value
// written in the same pass and when it lets clock, reset or load nets change more than once in
// a pass (check_cell_order); throws PythonError when a warning is raised as an exception or
// Ctrl-C ends the check.
void warn_about_cell_order(const Design& design);

}  // namespace kestrin::py
