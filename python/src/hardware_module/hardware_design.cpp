// The HardwareDesign class: its type object, its constructor and its release.
#include "hardware_module/hardware_module.h"

#include <structmember.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hardware_module/design_methods.h"
#include "ports/ports.h"

namespace kestrin::py {
namespace {

// One PortConfig of the `config` argument, kept alive and shared-borrowed until the last port
// has been handled. The reference is declared first so that it outlives the borrow.
struct HeldConfig {
    Ref object;
    SharedBorrow borrow;

    explicit HeldConfig(PyObject* config)
        : object(Ref::borrow(config)), borrow(reinterpret_cast<PortConfigObject*>(config)->borrow) {}
};

// The converted `config` argument.
struct ConfigMap {
    std::unordered_map<std::string, PyObject*> by_port;  // borrowed: `held` owns the references
    std::vector<std::unique_ptr<HeldConfig>> held;     // one entry per dict item, in dict order
    std::vector<std::string> keys;                     // the key of each entry of `held`
};

std::string cannot_convert(PyObject* o, const char* target) {
    return "'" + type_name(o) + "' object cannot be converted to '" + target + "'";
}

ConfigMap extract_config(PyObject* o) {
    if (!PyDict_Check(o)) throw Raise(PyExc_TypeError, cannot_convert(o, "dict"));
    ConfigMap map;
    PyTypeObject* config_type = port_config_type();
    if (!config_type) throw PythonError();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &position, &key, &value)) {
        std::string name = to_string(key);
        if (!PyObject_TypeCheck(value, config_type)) throw Raise(PyExc_TypeError, cannot_convert(value, "PortConfig"));
        map.held.push_back(std::make_unique<HeldConfig>(value));
        map.keys.push_back(name);
        map.by_port.insert_or_assign(std::move(name), value);
    }
    return map;
}

std::optional<CellMapping> extract_cell_mapping(PyObject* o) {
    if (!o || o == Py_None) return std::nullopt;
    if (!PyDict_Check(o)) throw Raise(PyExc_TypeError, cannot_convert(o, "dict"));
    CellMapping mapping;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &position, &key, &value)) {
        std::string type = to_string(key);
        if (!PyTuple_Check(value)) throw Raise(PyExc_TypeError, cannot_convert(value, "tuple"));
        Py_ssize_t length = PyTuple_Size(value);
        if (length != 2) {
            throw Raise(PyExc_ValueError,
                        "expected tuple of length 2, but got tuple of length " + std::to_string(length));
        }
        CellMappingEntry entry;
        entry.new_type = to_string(PyTuple_GetItem(value, 0));
        PyObject* ports = PyTuple_GetItem(value, 1);
        if (ports != Py_None) {
            if (!PyDict_Check(ports)) throw Raise(PyExc_TypeError, cannot_convert(ports, "dict"));
            std::unordered_map<std::string, std::string> port_map;
            Py_ssize_t port_position = 0;
            PyObject* old_name = nullptr;
            PyObject* new_name = nullptr;
            while (PyDict_Next(ports, &port_position, &old_name, &new_name)) {
                std::string from = to_string(old_name);
                port_map.insert_or_assign(std::move(from), to_string(new_name));
            }
            entry.port_map = std::move(port_map);
        }
        mapping.insert_or_assign(std::move(type), std::move(entry));
    }
    return mapping;
}

// A borrow of a freshly built object cannot be refused; if it were, that is a broken
// expectation, not a user error.
void take_fresh_exclusive(std::optional<ExclusiveBorrow>& slot, BorrowFlag& flag) {
    try {
        slot.emplace(flag);
    } catch (const Raise& refused) {
        fail(refused.message);
    }
}

// Marks the design failed when the construction ends before done(). It is declared after the
// borrows of the constructor, so that the mark is set before they are given back: no Python
// code can find the design unmarked and unborrowed.
class failure_mark {
public:
    explicit failure_mark(DesignCore& core) : core_(core) {}
    ~failure_mark() {
        if (!done_) core_.failed = true;
    }
    failure_mark(const failure_mark&) = delete;
    failure_mark& operator=(const failure_mark&) = delete;
    void done() { done_ = true; }

private:
    DesignCore& core_;
    bool done_ = false;
};

HardwareDesignObject* allocate_design_object(PyTypeObject* type) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* object = alloc ? alloc(type, 0) : nullptr;
    if (!object) throw PythonError();
    auto* self = reinterpret_cast<HardwareDesignObject*>(object);
    new (&self->core) std::shared_ptr<DesignCore>();
    self->dict = nullptr;
    self->weakrefs = nullptr;
    return self;
}

PyObject* hardware_design_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* given[6];
        parse_arguments("HardwareDesign.__new__", args, kwargs,
                        {"netlist_path", "torder_path", "config", "hierarchy_separator", "top_module", "cell_mapping"},
                        3, given);
        const std::string netlist_path = convert_argument("netlist_path", [&] { return to_path(given[0]); });
        const std::string torder_path = convert_argument("torder_path", [&] { return to_path(given[1]); });
        ConfigMap config = convert_argument("config", [&] { return extract_config(given[2]); });
        const std::optional<std::string> separator =
            convert_argument("hierarchy_separator", [&] { return to_optional_string(given[3]); });
        const std::optional<std::string> top_module =
            convert_argument("top_module", [&] { return to_optional_string(given[4]); });
        const std::optional<CellMapping> cell_mapping =
            convert_argument("cell_mapping", [&] { return extract_cell_mapping(given[5]); });

        Design built = build_design(netlist_path, torder_path, separator, top_module,
                                    cell_mapping ? &*cell_mapping : nullptr,
                                    // A read that blocks (a FIFO nobody writes) holds the
                                    // interpreter lock: each signal that interrupts it runs the
                                    // pending handlers, and their exception ends the construction.
                                    check_signals);
        warn_config_keys_without_port(built, config.keys);
        warn_about_cell_order(built);

        std::vector<std::string> modules;
        modules.reserve(built.wrapper.scopes.size());
        for (const ScopePath& scope : built.wrapper.scopes) modules.push_back(join_scope(scope));

        // From here on a failure drops `self`, whose release frees the Design. Python code can
        // run from here on (a collection that a new object starts runs the gc.callbacks hooks,
        // NumPy calls a dtype's own code) and may find the object through gc.get_objects():
        // until the end it finds the design exclusively borrowed, and after a failure marked
        // failed, never half configured.
        HardwareDesignObject* object = allocate_design_object(type);
        Ref self = Ref::steal(reinterpret_cast<PyObject*>(object));
        object->core = std::make_shared<DesignCore>(std::move(built));
        Design& design = object->core->design;
        std::optional<ExclusiveBorrow> self_borrow;
        take_fresh_exclusive(self_borrow, object->core->borrow);
        Ref ports;
        std::optional<ExclusiveBorrow> ports_borrow;
        failure_mark mark(*object->core);

        Ref self_dict = check(PyObject_GenericGetDict(self.get(), nullptr));
        Ref numpy = import_module("numpy");

        ports = new_ports(object->core);
        auto* ports_object = reinterpret_cast<PortsObject*>(ports.get());
        Ref ports_dict = check(PyObject_GenericGetDict(ports.get(), nullptr));
        take_fresh_exclusive(ports_borrow, ports_object->borrow);

        std::vector<std::string> names;
        names.reserve(design.port_table.size());
        for (const auto& entry : design.port_table) names.push_back(entry.first);

        std::vector<std::string> clock_ports;  // the ports configured as clock, in the order handled
        std::vector<std::string> reset_ports;
        for (const std::string& name : names) {
            const IoDirection direction = port_direction(design, name);
            Ref keywords = check(PyDict_New());
            Ref dtype;
            uint64_t count = 0;
            auto configured = config.by_port.find(name);
            if (configured != config.by_port.end()) {
                count = apply_port_config(design, name, configured->second);
                const auto* port_config = reinterpret_cast<const PortConfigObject*>(configured->second);
                if (port_config->clock) clock_ports.push_back(name);
                if (port_config->reset) reset_ports.push_back(name);
                PyObject* chosen = port_config->dtype;
                dtype = Ref::borrow(chosen ? chosen : Py_None);
            } else {
                dtype = get_attr(numpy.get(), "uint");
                count = port_shape(design, name).count;
            }
            check_status(PyDict_SetItemString(keywords.get(), "dtype", dtype.get()));
            Ref zeros = get_attr(numpy.get(), "zeros");
            Ref count_object = new_u64(count);
            Ref call_args = check(PyTuple_Pack(1, count_object.get()));
            Ref array = check(PyObject_Call(zeros.get(), call_args.get(), keywords.get()));
            Ref key = new_str(name);
            check_status(PyDict_SetItem(ports_dict.get(), key.get(), array.get()));
            if (direction == IoDirection::Input) {
                ports_object->input_names->insert(name);
            } else {
                ports_object->output_names->insert(name);
            }
        }

        warn_several_control_ports(clock_ports, reset_ports);
        config = ConfigMap();
        numpy = Ref();

        check_status(PyObject_SetAttrString(self.get(), "ports", ports.get()));
        Ref module_list = check(PyList_New(static_cast<Py_ssize_t>(modules.size())));
        for (size_t i = 0; i < modules.size(); ++i) {
            Ref text = new_str(modules[i]);
            check_status(PyList_SetItem(module_list.get(), static_cast<Py_ssize_t>(i), text.release()));
        }
        check_status(PyObject_SetAttrString(self.get(), "modules", module_list.get()));
        mark.done();
        ports_borrow.reset();
        self_borrow.reset();
        return self.release();
    });
}

int hardware_design_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    auto* object = reinterpret_cast<HardwareDesignObject*>(self);
    Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    Py_VISIT(object->dict);
    return 0;
}

// Breaks the cycles that a program makes through the instance dictionary; the Design goes with
// the object and its Ports objects.
int hardware_design_clear(PyObject* self) noexcept {
    auto* object = reinterpret_cast<HardwareDesignObject*>(self);
    Py_CLEAR(object->dict);
    return 0;
}

// Weak references are cleared first, so that no callback can reach an object whose Design is
// already gone.
void hardware_design_dealloc(PyObject* self) noexcept {
    auto* object = reinterpret_cast<HardwareDesignObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (object->weakrefs) PyObject_ClearWeakRefs(self);
    object->core.~shared_ptr();
    Py_CLEAR(object->dict);
    auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    release(self);
    Py_DECREF(type);
}

PyMemberDef hardware_design_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(HardwareDesignObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(HardwareDesignObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// PyType_FromSpec of Python 3.11 adds no "__dict__" descriptor, so the class declares its own.
PyGetSetDef hardware_design_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr char hardware_design_doc[] =
    "HardwareDesign(netlist_path, torder_path, config, hierarchy_separator=None, top_module=None, "
    "cell_mapping=None)\n--\n\n";

PyTypeObject* create_hardware_design_type() {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(hardware_design_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(hardware_design_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(hardware_design_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(hardware_design_clear)},
        {Py_tp_methods, hardware_design_methods()},
        {Py_tp_members, hardware_design_members},
        {Py_tp_getset, hardware_design_getset},
        {Py_tp_doc, const_cast<char*>(hardware_design_doc)},
        {0, nullptr},
    };
    // The "builtins." prefix gives the class the module name "builtins" (a bare name would leave
    // it without __module__ and warn).
    PyType_Spec spec = {
        "builtins.HardwareDesign",
        static_cast<int>(sizeof(HardwareDesignObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)).release());
}

}  // namespace

void refuse_failed_construction() {
    throw Raise(PyExc_RuntimeError, "HardwareDesign construction failed; this object cannot be used");
}

PyTypeObject* hardware_design_type() {
    // Created on first use and kept for the process; a failed creation is retried next time.
    static std::atomic<PyTypeObject*> type{nullptr};
    if (PyTypeObject* existing = type.load()) return existing;
    PyTypeObject* created = create_hardware_design_type();
    PyTypeObject* expected = nullptr;
    if (!type.compare_exchange_strong(expected, created)) {
        Py_DECREF(reinterpret_cast<PyObject*>(created));
        return expected;
    }
    return created;
}

}  // namespace kestrin::py
