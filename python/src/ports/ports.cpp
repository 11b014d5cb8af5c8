// The class `Ports`: a design's top-level ports as attributes, one NumPy array each, kept in the
// instance dictionary. Reading an output port refreshes its array in place from the nets;
// writing an input port copies the value into its array and drives the nets from it.
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "error/error.h"
#include "hardware_module/hardware_module.h"
#include "ports/ports.h"

namespace kestrin::py {
namespace {

PortsObject* as_ports(PyObject* self) { return reinterpret_cast<PortsObject*>(self); }

// numpy.copyto, looked up once and kept: NumPy's own broadcasting and casting rules for writes.
PyObject* numpy_copyto() {
    static PyObject* function = nullptr;
    if (!function) function = get_attr(import_module("numpy").get(), "copyto").release();
    return function;
}

// The generic lookup that every read starts with (type attributes, data descriptors first, then
// the instance dictionary): the function that object.__getattribute__ calls.
Ref generic_getattr(PyObject* self, PyObject* name) { return check(PyObject_GenericGetAttr(self, name)); }

// A name that is not a str (which only a direct call of the hooks can pass) is refused before
// anything else, with the TypeError that ordinary objects give: the interpreter's generic
// lookup checks the name's type first and names the type as only the interpreter can.
[[noreturn]] void refuse_non_str_name(PyObject* self, PyObject* name) {
    Ref unexpected = Ref::steal(PyObject_GenericGetAttr(self, name));
    if (unexpected || !PyErr_Occurred()) {
        throw Raise(PyExc_TypeError, "attribute name must be string, not '" + type_name(name) + "'");
    }
    throw PythonError();
}

using entry_map = std::unordered_map<std::string, port_entry, text_hash, std::equal_to<>>;

// The port of that name, made on its first access, or null for a name that is no port.
entry_map::value_type* find_port(PortsObject* ports, PyObject* name) {
    if (!ports->entries || !ports->input_names || !ports->output_names) return nullptr;
    // A str without a UTF-8 form (lone surrogates) names no port.
    const std::optional<std::string_view> text = str_text(name);
    if (!text) return nullptr;
    auto found = ports->entries->find(*text);
    if (found != ports->entries->end()) return &*found;
    std::string key(*text);
    port_entry entry;
    if (ports->output_names->contains(key)) {
        entry.direction = IoDirection::Output;
    } else if (!ports->input_names->contains(key)) {
        return nullptr;
    }
    return &*ports->entries->emplace(std::move(key), std::move(entry)).first;
}

// Points the entry at the design's tables, once per design.
port_entry& resolve(entry_map::value_type& port, const Design& design) {
    port_entry& entry = port.second;
    if (entry.resolved_for == &design) return entry;
    // Every name of the two sets came from the port table, whose entries are never removed.
    auto info = design.port_table.find(port.first);
    if (info == design.port_table.end()) throw DesignError::missing_port(port.first);
    entry.info = &info->second;
    auto nets = design.wrapper.nets_by_text.find(port.first);
    entry.nets = nets == design.wrapper.nets_by_text.end() ? nullptr : &nets->second;
    entry.nets_in_store = entry.nets && std::all_of(entry.nets->begin(), entry.nets->end(), [&](NetId id) {
        return id < design.signals.size();
    });
    entry.resolved_for = &design;
    return entry;
}

// Raises AttributeError with `format` (one %U for the attribute name, a str).
[[noreturn]] void raise_with_name(const char* format, PyObject* name) {
    Ref message = check(PyUnicode_FromFormat(format, name));
    PyErr_SetObject(PyExc_AttributeError, message.get());
    throw PythonError();
}

// The owning design under an exclusive borrow. A refusal is the "Already borrowed" of every
// method: a port access from Python code that runs while the design is borrowed (a signal
// handler during eval(), another thread during netlist_graph(), an argument's conversion).
class design_access {
public:
    explicit design_access(PortsObject* ports) {
        if (!ports->core) fail("these ports have no design");
        core_ = ports->core.get();
        borrow_.emplace(core_->borrow);
    }
    Design& design() const { return core_->design; }

private:
    DesignCore* core_ = nullptr;
    std::optional<ExclusiveBorrow> borrow_;
};

bool design_failed(const PortsObject* ports) { return ports->core && ports->core->failed; }

// The Ports of a design whose construction failed refuse, as the design's methods do, every
// read of a port, of the instance dictionary and of a name that is no attribute. What the class
// itself gives (`__class__`, `__repr__`, ...) stays readable, so that isinstance() and other
// introspection of every object still work.
Ref read_attribute_of_failed(PyObject* self, PyObject* name) {
    const bool class_level = PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__dict__") != 0 &&
                             !find_port(as_ports(self), name);
    if (class_level) {
        if (PyObject* found = PyObject_GenericGetAttr(self, name)) return Ref::steal(found);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError();
        PyErr_Clear();
    }
    refuse_failed_construction();
}

Ref read_attribute(PyObject* self, PyObject* name) {
    PortsObject* ports = as_ports(self);
    if (design_failed(ports)) return read_attribute_of_failed(self, name);
    if (!PyUnicode_Check(name)) refuse_non_str_name(self, name);
    SharedBorrow hold(ports->borrow);
    Ref result = generic_getattr(self, name);
    entry_map::value_type* port = find_port(ports, name);
    // Input ports and ordinary attributes come back as they are: an input array is never
    // refreshed from its nets.
    if (!port || port->second.direction != IoDirection::Output) return result;
    design_access access(ports);
    refresh_port_array(access.design(), port->first, resolve(*port, access.design()), result.get());
    return result;
}

void write_attribute(PyObject* self, PyObject* name, PyObject* value) {
    PortsObject* ports = as_ports(self);
    // Every write and deletion, before any other check.
    if (design_failed(ports)) refuse_failed_construction();
    if (!PyUnicode_Check(name)) refuse_non_str_name(self, name);
    if (!value) throw Raise(PyExc_AttributeError, "can't delete attribute");
    SharedBorrow hold(ports->borrow);
    entry_map::value_type* port = find_port(ports, name);
    if (!port) raise_with_name("Port `%U` doesn't exist", name);
    if (port->second.direction == IoDirection::Output) raise_with_name("Cannot set output port `%U`", name);
    // The cached array keeps its identity: the value is copied into it, then the nets are
    // driven from the whole array. Nothing is evaluated here.
    Ref cached = generic_getattr(self, name);
    Ref copied = check(PyObject_CallFunctionObjArgs(numpy_copyto(), cached.get(), value, nullptr));
    design_access access(ports);
    set_port_from_array(access.design(), port->first, resolve(*port, access.design()), cached.get());
}

PyObject* ports_getattro(PyObject* self, PyObject* name) noexcept {
    PyObject* result = guarded<PyObject*>(nullptr, [&] { return read_attribute(self, name).release(); });
    // Any AttributeError of a read reaches the caller as a new AttributeError whose only
    // argument is the attribute name.
    if (!result && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_SetObject(PyExc_AttributeError, name);
    }
    return result;
}

int ports_setattro(PyObject* self, PyObject* name, PyObject* value) noexcept {
    return guarded(-1, [&] {
        write_attribute(self, name, value);
        return 0;
    });
}

// The arrays can hold any object (an object-dtype array), so a program can make a cycle through
// them; the design itself is no Python object.
int ports_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    PortsObject* ports = as_ports(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(ports->dict);
    return 0;
}

int ports_clear(PyObject* self) noexcept {
    Py_CLEAR(as_ports(self)->dict);
    return 0;
}

void ports_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    PortsObject* ports = as_ports(self);
    ports->core.~shared_ptr();
    delete ports->input_names;
    ports->input_names = nullptr;
    delete ports->output_names;
    ports->output_names = nullptr;
    delete ports->entries;
    ports->entries = nullptr;
    Py_CLEAR(ports->dict);
    ports->borrow.~BorrowFlag();
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);
}

// The instance dictionary as `__dict__`: type creation from a spec adds no descriptor for it.
PyGetSetDef ports_getset[] = {
    {"__dict__", PyObject_GenericGetDict, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef ports_members[] = {
    {"__dictoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(PortsObject, dict)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

char ports_doc[] = "";

PyType_Slot ports_slots[] = {
    {Py_tp_doc, ports_doc},
    {Py_tp_getattro, reinterpret_cast<void*>(ports_getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(ports_setattro)},
    {Py_tp_traverse, reinterpret_cast<void*>(ports_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ports_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ports_dealloc)},
    {Py_tp_members, ports_members},
    {Py_tp_getset, ports_getset},
    {0, nullptr},
};

// The "builtins." prefix makes the class report "builtins" as its module.
PyType_Spec ports_spec = {
    "builtins.Ports",
    static_cast<int>(sizeof(PortsObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    ports_slots,
};

}  // namespace

PyTypeObject* ports_type() {
    // Created once and kept for the life of the process; a failed creation is retried by the
    // next caller.
    static PyObject* type = nullptr;
    if (!type) type = check(PyType_FromSpec(&ports_spec)).release();
    return reinterpret_cast<PyTypeObject*>(type);
}

Ref new_ports(const std::shared_ptr<DesignCore>& core) {
    PyTypeObject* type = ports_type();
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref object = check(alloc(type, 0));
    // The allocation zero-filled the object, so every field is empty and deallocation copes if
    // one of the steps below fails.
    PortsObject* ports = as_ports(object.get());
    new (&ports->core) std::shared_ptr<DesignCore>(core);
    new (&ports->borrow) BorrowFlag();
    ports->input_names = new std::unordered_set<std::string>();
    ports->output_names = new std::unordered_set<std::string>();
    ports->entries = new std::unordered_map<std::string, port_entry, text_hash, std::equal_to<>>();
    return object;
}

}  // namespace kestrin::py
