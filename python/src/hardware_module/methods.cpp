// The methods of HardwareDesign. Every method matches its arguments, takes the object's borrow
// and only then converts the arguments, so that a borrow conflict is reported first.
#include <cstdint>
#include <optional>
#include <string>

#include "hardware_module/design_methods.h"
#include "hardware_module/hardware_module.h"

namespace kestrin::py {
namespace {

// The design and borrow flag of `self`, a HardwareDesign object.
DesignCore& design_object(PyObject* self) {
    // The check comes before the cast below, which reads self's memory as a HardwareDesignObject.
    // Any other object is refused with a TypeError that names its actual type.
    if (!PyObject_TypeCheck(self, hardware_design_type())) {
        throw Raise(PyExc_TypeError, "a 'HardwareDesign' object is required, not '" + type_name(self) + "'");
    }
    auto* object = reinterpret_cast<HardwareDesignObject*>(self);
    // Only a half-built object has no Design, and it is not reachable from Python.
    if (!object->core) fail("HardwareDesign object holds no design");
    // This refusal comes before any borrow is taken. A design that Python code caught during a
    // failed construction therefore never reaches a method body, and is never seen half
    // configured.
    if (object->core->failed) refuse_failed_construction();
    // The reference stays valid while self is alive, and self is held by the caller for the whole
    // call.
    return *object->core;
}

// The monitor of one call: every few milliseconds of evaluation it runs pending signal
// handlers, so that a long call, or a design that never settles, can be interrupted (the
// exception ends the call and the borrow is given back).
PassMonitor interrupt_check() { return PassMonitor(check_signals); }

// An absent argument or None gives nullopt, which run_clock_cycles receives as "no count given".
// Any other value must lie in 0..UINT32_MAX, so the cast is exact: 5 becomes 5u, while -1 or 2**32
// fail in the conversion.
std::optional<uint32_t> to_cycles(PyObject* o) {
    if (!o || o == Py_None) return std::nullopt;
    return static_cast<uint32_t>(to_unsigned_in_range(o, UINT32_MAX));
}

// The match is exact and case-sensitive: "rising" is accepted, "Rising" raises ValueError.
ToggleCategory parse_category(const std::string& text) {
    if (text == "rising") return ToggleCategory::Rising;
    if (text == "falling") return ToggleCategory::Falling;
    if (text == "total") return ToggleCategory::Total;
    throw Raise(PyExc_ValueError, "Invalid toggle category `" + text + "`");
}

// A method result must be an owned reference, so None is returned with its count raised.
PyObject* none() {
    Py_INCREF(Py_None);
    return Py_None;
}

// When the lambda throws, guarded returns the nullptr given to it, so every method shares one
// error path.
PyObject* method_reset(PyObject* self, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        DesignCore& object = design_object(self);
        // The borrow is held until the end of the scope and is given back even when reset_design
        // throws. It is refused while any other borrow of the design, such as one held by its
        // Ports, is active.
        ExclusiveBorrow borrow(object.borrow);
        reset_design(object.design);
        return none();
    });
}

PyObject* method_eval(PyObject* self, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        DesignCore& object = design_object(self);
        ExclusiveBorrow borrow(object.borrow);
        // The monitor is created after the borrow. An exception from a signal handler then unwinds
        // through the borrow's destructor and frees the design for the next call.
        PassMonitor monitor = interrupt_check();
        settle(object.design, &monitor);
        return none();
    });
}

PyObject* method_eval_clocked(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[1];
        parse_arguments("HardwareDesign.eval_clocked", args, kwargs, {"cycles"}, 0, given);
        DesignCore& object = design_object(self);
        ExclusiveBorrow borrow(object.borrow);
        const std::optional<uint32_t> cycles = convert_argument("cycles", [&] { return to_cycles(given[0]); });
        PassMonitor monitor = interrupt_check();
        run_clock_cycles(object.design, cycles, &monitor);
        return none();
    });
}

PyObject* method_eval_reset_clocked(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[1];
        parse_arguments("HardwareDesign.eval_reset_clocked", args, kwargs, {"cycles"}, 0, given);
        DesignCore& object = design_object(self);
        ExclusiveBorrow borrow(object.borrow);
        const std::optional<uint32_t> cycles = convert_argument("cycles", [&] { return to_cycles(given[0]); });
        Design& design = object.design;
        // This is checked before anything is driven, so a design without a reset is left unchanged
        // when the error is raised.
        if (!design.reset) throw DesignError::missing_reset();
        const ControlSignal reset = *design.reset;
        // A missing clock ends the call with the reset still driven to its active level.
        drive_net(design, reset.net, reset.polarity);
        PassMonitor monitor = interrupt_check();
        run_clock_cycles(design, cycles, &monitor);
        // XOR with 1 gives the inactive level. An active-high reset (polarity 1) is released to 0,
        // and an active-low one (polarity 0) to 1. The settle that follows lets the release
        // propagate before the call returns.
        drive_net(design, reset.net, static_cast<Bit>(reset.polarity ^ 1));
        settle(design, &monitor);
        return none();
    });
}

PyObject* method_stick_signal(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[2];
        parse_arguments("HardwareDesign.stick_signal", args, kwargs, {"net", "val"}, 2, given);
        DesignCore& object = design_object(self);
        ExclusiveBorrow borrow(object.borrow);
        const uint64_t net = convert_argument("net", [&] { return to_u64(given[0]); });
        // The conversion accepts up to 255, and the check below narrows that to a bit. For
        // example, val=2 raises BitError::from_int, while val=300 already fails in the conversion.
        // The value is checked before the net, so when both are bad the bit error is reported.
        const uint64_t value = convert_argument("val", [&] { return to_unsigned_in_range(given[1], 255); });
        Design& design = object.design;
        if (value > 1) throw BitError::from_int(value);
        // Net indices run from 0 to signals.size()-1, so an index equal to the size is rejected as
        // missing.
        if (net >= design.signals.size()) throw DesignError::missing_net(net);
        stick_net(design, net, static_cast<Bit>(value));
        return none();
    });
}

PyObject* method_unstick_signal(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[1];
        parse_arguments("HardwareDesign.unstick_signal", args, kwargs, {"net"}, 1, given);
        DesignCore& object = design_object(self);
        ExclusiveBorrow borrow(object.borrow);
        const uint64_t net = convert_argument("net", [&] { return to_u64(given[0]); });
        Design& design = object.design;
        // This is the same bound as in stick_signal, checked before unstick_net touches the signal
        // table.
        if (net >= design.signals.size()) throw DesignError::missing_net(net);
        unstick_net(design, net);
        return none();
    });
}

PyObject* method_is_port_input(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[1];
        parse_arguments("HardwareDesign.is_port_input", args, kwargs, {"name"}, 1, given);
        DesignCore& object = design_object(self);
        // This method only reads the design, so a shared borrow is enough, and it can coexist with
        // other readers.
        SharedBorrow borrow(object.borrow);
        const std::string name = convert_argument("name", [&] { return to_string(given[0]); });
        const bool input = port_direction(object.design, name) == IoDirection::Input;
        return PyBool_FromLong(input ? 1 : 0);
    });
}

PyObject* method_toggle_count(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[2];
        parse_arguments("HardwareDesign.toggle_count", args, kwargs, {"category", "by_net"}, 0, given);
        DesignCore& object = design_object(self);
        SharedBorrow borrow(object.borrow);
        // An omitted category means "total" and an omitted by_net means True, as the docstring
        // says.
        const std::string category_text =
            convert_argument("category", [&] { return given[0] ? to_string(given[0]) : std::string("total"); });
        const bool by_net = convert_argument("by_net", [&] { return given[1] ? to_bool(given[1]) : true; });
        const ToggleCategory category = parse_category(category_text);
        const Design& design = object.design;

        Ref result = check(PyDict_New());
        // With by_net the result has the shape {scope: {net: count}}. Without it the shape is
        // {scope: total}. In both cases the scope path is joined into one string key.
        if (by_net) {
            for (const auto& [scope, counts] : toggles_by_scope_and_net(design, category)) {
                Ref nets = check(PyDict_New());
                for (const auto& [name, count] : counts) {
                    Ref key = new_str(name);
                    Ref value = new_u64(count);
                    check_status(PyDict_SetItem(nets.get(), key.get(), value.get()));
                }
                Ref key = new_str(join_scope(scope));
                check_status(PyDict_SetItem(result.get(), key.get(), nets.get()));
            }
        } else {
            for (const auto& [scope, total] : toggle_totals_by_scope(design, category)) {
                Ref key = new_str(join_scope(scope));
                Ref value = new_u64(total);
                check_status(PyDict_SetItem(result.get(), key.get(), value.get()));
            }
        }
        // If anything above throws, the Ref wrappers free the partial dicts; only on success is
        // ownership handed to the caller.
        return result.release();
    });
}

PyObject* method_netlist(PyObject* self, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        DesignCore& object = design_object(self);
        SharedBorrow borrow(object.borrow);
        // The shared borrow held here is the one that export_netlist expects its caller to hold.
        return export_netlist(object.design).release();
    });
}

PyObject* method_netlist_graph(PyObject* self, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        DesignCore& object = design_object(self);
        SharedBorrow borrow(object.borrow);
        return export_netlist_graph(object.design).release();
    });
}

// The keyword methods take three parameters, but PyMethodDef stores a two-parameter PyCFunction.
// Casting through void(*)() avoids a direct cast between function types, and the METH_ flags in
// each entry tell Python the real signature.
template <class F>
PyCFunction as_function(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Each docstring starts with "name(signature)\n--\n\n", which CPython turns into
// __text_signature__ for inspect. The all-null entry ends the table, and Python stops scanning
// there.
PyMethodDef methods[] = {
    {"reset", as_function(method_reset), METH_NOARGS, "reset($self)\n--\n\n"},
    {"eval", as_function(method_eval), METH_NOARGS, "eval($self)\n--\n\n"},
    {"eval_clocked", as_function(method_eval_clocked), METH_VARARGS | METH_KEYWORDS,
     "eval_clocked($self, cycles=None)\n--\n\n"},
    {"eval_reset_clocked", as_function(method_eval_reset_clocked), METH_VARARGS | METH_KEYWORDS,
     "eval_reset_clocked($self, cycles=None)\n--\n\n"},
    {"stick_signal", as_function(method_stick_signal), METH_VARARGS | METH_KEYWORDS,
     "stick_signal($self, net, val)\n--\n\n"},
    {"unstick_signal", as_function(method_unstick_signal), METH_VARARGS | METH_KEYWORDS,
     "unstick_signal($self, net)\n--\n\n"},
    {"is_port_input", as_function(method_is_port_input), METH_VARARGS | METH_KEYWORDS,
     "is_port_input($self, name)\n--\n\n"},
    {"toggle_count", as_function(method_toggle_count), METH_VARARGS | METH_KEYWORDS,
     "toggle_count($self, category=\"total\", by_net=True)\n--\n\n"},
    {"netlist", as_function(method_netlist), METH_NOARGS, "netlist($self)\n--\n\n"},
    {"netlist_graph", as_function(method_netlist_graph), METH_NOARGS, "netlist_graph($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The array is static, so the pointer stays valid for the life of the process, as the type
// object's Py_tp_methods slot requires.
PyMethodDef* hardware_design_methods() { return methods; }

}  // namespace kestrin::py
