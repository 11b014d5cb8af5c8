/*
 * Implements the binding helpers declared in binding.h: converting the C++ exception in flight
 * into a Python exception, per-object borrow counting with atomics, matching call arguments to
 * parameter names, converting Python objects to C++ values, and thin C API wrappers. A C API
 * failure surfaces as PythonError with the Python exception already set, and set_python_error
 * later maps it, or any other exception, onto a Python exception. The internal error type has to
 * be created by create_internal_error_type; until then internal_error_type returns nullptr and
 * callers fall back to SystemError. Text moves as views with explicit lengths, so NUL characters
 * survive each crossing.
 */
#include "binding/binding.h"

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kestrin::py {

namespace {
// Created by the module's initialisation and kept for the life of the process.
PyObject* g_internal_error = nullptr;
}  // namespace

// Repeated calls keep the first type. If PyErr_NewException fails, check throws PythonError and
// g_internal_error stays null; on success release keeps the reference for good.
void create_internal_error_type() {
    if (g_internal_error) return;
    g_internal_error = check(PyErr_NewException("kestrin.InternalError", PyExc_BaseException, nullptr)).release();
}

// nullptr before a successful create_internal_error_type.
PyObject* internal_error_type() { return g_internal_error; }

namespace {
// Sets `type` with `message` whole: a message may hold NUL characters (names from the netlist or
// from Python), which a C string would cut. Takes a view, so that no path of the translation
// allocates outside the interpreter (which reports its own failure as MemoryError).
void set_error_text(PyObject* type, std::string_view message) noexcept {
    // With "replace", malformed UTF-8 becomes U+FFFD instead of failing, so a message with bad
    // bytes still produces an exception.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) return;  // the decoding error stays set
    // PyErr_SetObject adds its own reference, so the local one is dropped here.
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}
}  // namespace

std::optional<std::string_view> str_text(PyObject* o) noexcept {
    if (!o || !PyUnicode_Check(o)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) {
        // A failure of any kind, including memory, is cleared so that this noexcept helper leaves
        // no exception behind.
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(text, static_cast<size_t>(size));
}

void check_signals() {
    // PyErr_CheckSignals returns -1 only after a handler raised, so the exception is already set.
    if (PyErr_CheckSignals() < 0) throw PythonError();
}

void set_python_error() noexcept {
    try {
        // Rethrows the exception being handled. Raise and PythonError derive from std::exception
        // and bad_alloc does too, so they must be caught before the std::exception branch.
        throw;
    } catch (const PythonError&) {
        // A C API call that failed without setting an exception still yields one, so the slot
        // never returns NULL with nothing set.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const Raise& r) {
        set_error_text(r.type, r.message);
    } catch (const kestrin::Error& e) {
        set_error_text(PyExc_RuntimeError, e.message());
    } catch (const kestrin::BrokenExpectation& e) {
        PyObject* type = internal_error_type();
        set_error_text(type ? type : PyExc_SystemError, e.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyObject* type = internal_error_type();
        PyErr_SetString(type ? type : PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// compare_exchange_weak reloads `current` on failure, so every retry checks again for -1; for
// example, a flag of 2 becomes 3.
SharedBorrow::SharedBorrow(BorrowFlag& flag) : flag_(flag) {
    intptr_t current = flag_.value.load();
    do {
        if (current == -1) throw Raise(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!flag_.value.compare_exchange_weak(current, current + 1));
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
    intptr_t expected = 0;
    // Succeeds only from 0: one or more shared borrows (n > 0) or an exclusive one (-1) refuse it.
    if (!flag_.value.compare_exchange_strong(expected, -1)) throw Raise(PyExc_RuntimeError, "Already borrowed");
}

void parse_arguments(const char* function, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> names, size_t required, PyObject** out) {
    const std::vector<const char*> params(names);
    // `out` must have room for one pointer per name.
    for (size_t i = 0; i < params.size(); ++i) out[i] = nullptr;
    Py_ssize_t given = args ? PyTuple_Size(args) : 0;
    if (given < 0) throw PythonError();
    if (static_cast<size_t>(given) > params.size()) {
        throw Raise(PyExc_TypeError, std::string(function) + "() takes " + std::to_string(params.size()) +
                                         " positional arguments but " + std::to_string(given) + " were given");
    }
    // PyTuple_GetItem returns borrowed references, as the header promises.
    for (Py_ssize_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, i);
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) throw Raise(PyExc_TypeError, std::string(function) + "() keywords must be strings");
            // Compared and reported whole: a keyword "cycles\0x" is no parameter "cycles".
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(key, &size);
            if (!text) throw PythonError();
            const std::string_view k(text, static_cast<size_t>(size));
            size_t index = params.size();
            // No early break: if a name were listed twice, its last position would win.
            for (size_t j = 0; j < params.size(); ++j) {
                if (std::string_view(params[j]) == k) index = j;
            }
            if (index == params.size()) {
                throw Raise(PyExc_TypeError,
                            std::string(function) + "() got an unexpected keyword argument '" + std::string(k) + "'");
            }
            // Catches a keyword for a slot already filled positionally: names {"cycles","seed"},
            // args (5,), kwargs {cycles: 3} raises "got multiple values for argument 'cycles'".
            if (out[index]) {
                throw Raise(PyExc_TypeError,
                            std::string(function) + "() got multiple values for argument '" + std::string(k) + "'");
            }
            out[index] = value;
        }
    }
    // The first `required` names are the mandatory ones.
    for (size_t i = 0; i < required; ++i) {
        if (!out[i]) {
            throw Raise(PyExc_TypeError,
                        std::string(function) + "() missing required argument '" + params[i] + "'");
        }
    }
}

void rename_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *traceback;
    // PyErr_Fetch hands over three new references and clears the indicator; the Refs below release
    // them, so only the old message text survives.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
    // If str() of the exception fails, an empty text is used and the rename still happens.
    Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
    if (!text) {
        PyErr_Clear();
        text = Ref::steal(PyUnicode_FromStringAndSize("", 0));
        if (!text) return;  // MemoryError stays set
    }
    // %U inserts the str whole; a C string would end the message at a NUL of the original.
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return;  // MemoryError stays set
    PyErr_SetObject(PyExc_TypeError, message.get());
}

std::string type_name(PyObject* o) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
    if (!name) PyErr_Clear();
    const std::optional<std::string_view> text = str_text(name.get());
    // "?" when `__name__` is missing or is not a str.
    return text ? std::string(*text) : std::string("?");
}

// numpy.ndarray gives "numpy.ndarray"; int's module "builtins" is dropped, giving "int". A module
// that is not a str also leaves only the qualname.
std::string type_qualified_name(PyObject* o) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) PyErr_Clear();
    Ref qualname = Ref::steal(PyObject_GetAttrString(type, "__qualname__"));
    if (!qualname) PyErr_Clear();
    if (!module || !qualname) return type_name(o);
    const std::optional<std::string_view> m = str_text(module.get());
    const std::optional<std::string_view> q = str_text(qualname.get());
    if (!q) return type_name(o);
    if (!m || *m == "builtins") return std::string(*q);
    return std::string(*m) + "." + std::string(*q);
}

std::string to_string(PyObject* o) {
    // PyUnicode_Check accepts str subclasses too.
    if (!PyUnicode_Check(o)) {
        throw Raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'str'");
    }
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &size);
    if (!s) throw PythonError();
    return std::string(s, static_cast<size_t>(size));
}

std::optional<std::string> to_optional_string(PyObject* o) {
    if (!o || o == Py_None) return std::nullopt;
    return to_string(o);
}

uint64_t to_u64(PyObject* o) {
    // PyNumber_Index accepts objects with `__index__` and rejects floats with TypeError.
    Ref index = check(PyNumber_Index(o));
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // (unsigned long long)-1 is both the error value and 2^64-1, so only PyErr_Occurred tells them
    // apart; negative input fails here with OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError();
    return v;
}

uint64_t to_unsigned_in_range(PyObject* o, uint64_t max) {
    Ref index = check(PyNumber_Index(o));
    // Values above 2^63-1 already fail here with OverflowError, whatever `max` allows.
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) throw PythonError();
    // With max 255: 256 and -1 both reach this OverflowError, since -1 comes back without an error
    // set.
    if (v < 0 || static_cast<unsigned long long>(v) > max) {
        throw Raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<uint64_t>(v);
}

bool to_bool(PyObject* o) {
    // No truthiness for other types: 1 raises "'int' object cannot be converted to 'bool'".
    if (PyBool_Check(o)) return o == Py_True;
    std::string name = type_name(o);
    if (name == "bool_" || name == "bool") {
        Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__"));
        if (!module) PyErr_Clear();
        // Compared whole: a module "numpy\0x" is not NumPy.
        const std::optional<std::string_view> m = str_text(module.get());
        // A NumPy bool scalar is recognised by its type name together with its module being
        // exactly "numpy".
        if (m && *m == "numpy") {
            int truth = PyObject_IsTrue(o);
            if (truth < 0) throw PythonError();
            return truth != 0;
        }
    }
    throw Raise(PyExc_TypeError, "'" + name + "' object cannot be converted to 'bool'");
}

std::string to_path(PyObject* o) {
    Ref path = check(PyOS_FSPath(o));
    // PyOS_FSPath may return bytes; only str is accepted.
    if (!PyUnicode_Check(path.get())) {
        throw Raise(PyExc_TypeError, "'" + type_name(path.get()) + "' object cannot be converted to 'str'");
    }
    Ref encoded = check(PyUnicode_EncodeFSDefault(path.get()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    check_status(PyBytes_AsStringAndSize(encoded.get(), &data, &size));
    // `data` points into `encoded`, so the bytes are copied before it is released.
    return std::string(data, static_cast<size_t>(size));
}

void warn(PyObject* category, std::string_view text) {
    // "replace" turns malformed UTF-8 into U+FFFD, so the warning text always decodes.
    Ref message = check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    // "%U" takes the message object whole; the C string that PyErr_WarnEx takes would end it at
    // the first NUL. Stack level 1: the warning points at the Python line that made the call.
    check_status(PyErr_WarnFormat(category, 1, "%U", message.get()));
}

Ref import_module(const char* name) { return check(PyImport_ImportModule(name)); }
Ref get_attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }
Ref new_str(std::string_view text) {
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
Ref new_u64(uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }

Buffer::Buffer(PyObject* exporter, int flags) {
    // The throw means the destructor, and with it PyBuffer_Release, never runs for a view that was
    // not obtained.
    if (PyObject_GetBuffer(exporter, &view_, flags) < 0) throw PythonError();
}

}  // namespace kestrin::py
