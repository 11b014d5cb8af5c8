// The class `PortConfig`: a plain holder of the settings of one special port. It checks only
// the Python types of its values; the rules that tie them to a design apply when a design is
// built (apply_port_config).
#include <Python.h>

#include <new>
#include <string>

#include "binding/binding.h"
#include "ports/ports.h"

namespace kestrin::py {
namespace {

PortConfigObject* as_config(PyObject* self) { return reinterpret_cast<PortConfigObject*>(self); }

// A tuple (or tuple subclass) of exactly two integers 0 to 2^64 - 1. A wrong length is a
// ValueError; a negative or too large element is the interpreter's own OverflowError.
void to_shape(PyObject* o, uint64_t out[2]) {
    if (!PyTuple_Check(o)) throw Raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'tuple'");
    Py_ssize_t length = PyTuple_Size(o);
    if (length < 0) throw PythonError();
    if (length != 2) {
        throw Raise(PyExc_ValueError,
                    "expected tuple of length 2, but got tuple of length " + std::to_string(length));
    }
    uint64_t first = to_u64(PyTuple_GetItem(o, 0));
    uint64_t second = to_u64(PyTuple_GetItem(o, 1));
    out[0] = first;
    out[1] = second;
}

// None leaves the polarity absent (-1); anything else must be an integer 0 to 255.
int to_polarity(PyObject* o) {
    if (o == Py_None) return -1;
    return static_cast<int>(to_unsigned_in_range(o, 255));
}

void refuse_deletion(PyObject* value) {
    if (!value) throw Raise(PyExc_AttributeError, "can't delete attribute");
}

PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PyObject* given[5];
        parse_arguments("PortConfig", args, kwargs, {"shape", "dtype", "clock", "reset", "polarity"}, 0, given);
        // Converted in parameter order: the first failing parameter decides the error.
        uint64_t shape[2] = {1, 1};
        if (given[0]) convert_argument("shape", [&] { to_shape(given[0], shape); });
        Ref dtype;
        if (given[1] && given[1] != Py_None) dtype = Ref::borrow(given[1]);
        bool clock = given[2] ? convert_argument("clock", [&] { return to_bool(given[2]); }) : false;
        bool reset = given[3] ? convert_argument("reset", [&] { return to_bool(given[3]); }) : false;
        int polarity = given[4] ? convert_argument("polarity", [&] { return to_polarity(given[4]); }) : -1;
        // Looked up at every construction, and only once everything else was accepted, so that a
        // PortConfig with an explicit dtype never imports NumPy.
        if (!dtype) dtype = get_attr(import_module("numpy").get(), "uint");

        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        Ref object = check(alloc(type, 0));
        PortConfigObject* config = as_config(object.get());
        new (&config->borrow) BorrowFlag();
        config->shape[0] = shape[0];
        config->shape[1] = shape[1];
        config->dtype = dtype.release();
        config->polarity = polarity;
        config->clock = clock;
        config->reset = reset;
        return object.release();
    });
}

void config_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PortConfigObject* config = as_config(self);
    Py_CLEAR(config->dtype);
    config->borrow.~BorrowFlag();
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);
}

// --- attributes: getters under a shared borrow; setters convert first, then borrow exclusively ---

PyObject* get_shape(PyObject* self, void*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PortConfigObject* config = as_config(self);
        SharedBorrow hold(config->borrow);
        Ref first = new_u64(config->shape[0]);
        Ref second = new_u64(config->shape[1]);
        return check(PyTuple_Pack(2, first.get(), second.get())).release();
    });
}

int set_shape(PyObject* self, PyObject* value, void*) noexcept {
    return guarded(-1, [&] {
        refuse_deletion(value);
        uint64_t shape[2];
        convert_argument("shape", [&] { to_shape(value, shape); });
        PortConfigObject* config = as_config(self);
        ExclusiveBorrow hold(config->borrow);
        config->shape[0] = shape[0];
        config->shape[1] = shape[1];
        return 0;
    });
}

PyObject* get_dtype(PyObject* self, void*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PortConfigObject* config = as_config(self);
        SharedBorrow hold(config->borrow);
        return Py_NewRef(config->dtype);
    });
}

int set_dtype(PyObject* self, PyObject* value, void*) noexcept {
    return guarded(-1, [&] {
        refuse_deletion(value);
        PortConfigObject* config = as_config(self);
        Ref previous;
        {
            ExclusiveBorrow hold(config->borrow);
            previous = Ref::steal(config->dtype);
            config->dtype = Py_NewRef(value);
        }
        // `previous` is released after the borrow ends: its finaliser may run Python code that
        // reads this object.
        return 0;
    });
}

template <bool PortConfigObject::*Field>
PyObject* get_flag(PyObject* self, void*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PortConfigObject* config = as_config(self);
        SharedBorrow hold(config->borrow);
        return PyBool_FromLong(config->*Field ? 1 : 0);
    });
}

template <bool PortConfigObject::*Field>
int set_flag(PyObject* self, PyObject* value, void* closure) noexcept {
    return guarded(-1, [&] {
        refuse_deletion(value);
        bool flag = convert_argument(static_cast<const char*>(closure), [&] { return to_bool(value); });
        PortConfigObject* config = as_config(self);
        ExclusiveBorrow hold(config->borrow);
        config->*Field = flag;
        return 0;
    });
}

PyObject* get_polarity(PyObject* self, void*) noexcept {
    return guarded<PyObject*>(nullptr, [&] {
        PortConfigObject* config = as_config(self);
        SharedBorrow hold(config->borrow);
        if (config->polarity < 0) return Py_NewRef(Py_None);
        return check(PyLong_FromLong(config->polarity)).release();
    });
}

int set_polarity(PyObject* self, PyObject* value, void*) noexcept {
    return guarded(-1, [&] {
        refuse_deletion(value);
        int polarity = convert_argument("polarity", [&] { return to_polarity(value); });
        PortConfigObject* config = as_config(self);
        ExclusiveBorrow hold(config->borrow);
        config->polarity = polarity;
        return 0;
    });
}

char kClockName[] = "clock";
char kResetName[] = "reset";

PyGetSetDef config_getset[] = {
    {"shape", get_shape, set_shape, nullptr, nullptr},
    {"dtype", get_dtype, set_dtype, nullptr, nullptr},
    {"polarity", get_polarity, set_polarity, nullptr, nullptr},
    {"clock", get_flag<&PortConfigObject::clock>, set_flag<&PortConfigObject::clock>, nullptr, kClockName},
    {"reset", get_flag<&PortConfigObject::reset>, set_flag<&PortConfigObject::reset>, nullptr, kResetName},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

char config_doc[] = "PortConfig(shape=..., dtype=None, clock=False, reset=False, polarity=None)\n--\n\n";

PyType_Slot config_slots[] = {
    {Py_tp_doc, config_doc},
    {Py_tp_new, reinterpret_cast<void*>(config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(config_dealloc)},
    {Py_tp_getset, config_getset},
    {0, nullptr},
};

// The "builtins." prefix makes the class report "builtins" as its module.
PyType_Spec config_spec = {
    "builtins.PortConfig",
    static_cast<int>(sizeof(PortConfigObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    config_slots,
};

}  // namespace

PyTypeObject* port_config_type() {
    // Created once and kept for the life of the process; a failed creation is retried by the
    // next caller.
    static PyObject* type = nullptr;
    if (!type) type = check(PyType_FromSpec(&config_spec)).release();
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace kestrin::py
