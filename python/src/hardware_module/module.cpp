// The extension module `kestrin`: its initialisation function and the three classes it exports.
#include <atomic>
#include <cstdint>

#include "hardware_module/hardware_module.h"
#include "ports/ports.h"

namespace kestrin::py {
namespace {

// The interpreter that first imported the module; -1 until then. The module's process-wide
// state (types, borrowed design objects) belongs to that interpreter alone.
std::atomic<int64_t> g_interpreter_id{-1};

// The module object, created once and kept for the life of the process so that a repeated
// import (after removal from sys.modules) yields the same object.
std::atomic<PyObject*> g_module{nullptr};

// m_size 0 rather than -1: the interpreter then calls PyInit_kestrin again on a repeated import
// instead of copying a cached module dict into a fresh module object.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kestrin",
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* module_all(PyObject* module) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all) return all;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError();
    PyErr_Clear();
    Ref created = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", created.get()));
    return created.release();
}

// The C++ runtime keeps each thread's exception state in thread-local storage of its shared
// library. When that library was loaded after the thread began (with this module, as a rule),
// the C library allocates the storage at the thread's first throw, and aborts the process when
// that allocation fails. The first throw would otherwise come under memory pressure (a
// bad_alloc above all), so one exception is thrown and caught here, at import: the importing
// thread then has its state, and the unwinder has met this module once.
void set_up_exception_state() noexcept {
    try {
        throw 0;
    } catch (int) {
    }
}

PyObject* init_module() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    int64_t id = PyInterpreterState_GetID(interpreter);
    if (id < 0) throw PythonError();
    int64_t expected = -1;
    if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
        throw Raise(PyExc_ImportError,
                    "kestrin does not support sub-interpreters: it was already imported by another interpreter "
                    "of this process");
    }
    if (PyObject* existing = g_module.load()) {
        Py_INCREF(existing);
        return existing;
    }
    create_internal_error_type();
    Ref module = check(PyModule_Create(&g_module_def));
    add_module_classes(module.get());
    // The stored reference lives until the process ends; the caller gets its own.
    PyObject* expected_module = nullptr;
    if (!g_module.compare_exchange_strong(expected_module, module.get())) {
        Py_INCREF(expected_module);
        return expected_module;
    }
    Py_INCREF(module.get());
    return module.release();
}

}  // namespace

void add_module_classes(PyObject* module) {
    struct ClassEntry {
        const char* name;
        PyTypeObject* (*type)();
    };
    static constexpr ClassEntry classes[] = {
        {"PortConfig", port_config_type},
        {"Ports", ports_type},
        {"HardwareDesign", hardware_design_type},
    };
    for (const ClassEntry& entry : classes) {
        PyTypeObject* type = entry.type();
        if (!type) throw PythonError();
        Ref all = Ref::steal(module_all(module));
        Ref name = new_str(entry.name);
        check_status(PyList_Append(all.get(), name.get()));
        check_status(PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(type)));
    }
}

}  // namespace kestrin::py

PyMODINIT_FUNC PyInit_kestrin() {
    kestrin::py::set_up_exception_state();
    return kestrin::py::guarded<PyObject*>(nullptr, [] { return kestrin::py::init_module(); });
}
