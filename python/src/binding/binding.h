// The small binding layer between CPython's limited API and the core: owned references, one
// translation point for C++ exceptions, borrow flags, argument extraction and conversions.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin::py {

// An owned reference. `steal` takes over a new reference, `borrow` adds one.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& other) : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller (for returning from a slot).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// Thrown when a Python exception is already set (a C API call failed).
struct PythonError : std::exception {
    const char* what() const noexcept override { return "Python exception set"; }
};

// Thrown to raise a Python exception of the given type with a message.
struct Raise : std::exception {
    PyObject* type;
    std::string message;
    Raise(PyObject* t, std::string m) : type(t), message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// A new reference from a C API call, or PythonError when it returned NULL.
inline Ref check(PyObject* p) {
    if (!p) throw PythonError();
    return Ref::steal(p);
}
// A C API status (-1 means an exception is set).
inline void check_status(int status) {
    if (status < 0) throw PythonError();
}

// The exception type of broken internal expectations, derived from BaseException. The module's
// initialisation creates it (an import that cannot create it fails), so that a failure deep in
// the recursion limit or under memory pressure still finds it.
void create_internal_error_type();
PyObject* internal_error_type();

// Runs the pending signal handlers; throws PythonError with their exception (KeyboardInterrupt
// for Ctrl-C). The core calls it, through its interrupt callbacks, during long calls and
// blocked reads, which hold the interpreter lock.
void check_signals();

// Sets the Python exception for the exception being handled. Call from a catch (...) block.
// kestrin::Error -> RuntimeError with its message; BrokenExpectation -> internal_error_type();
// std::bad_alloc -> MemoryError; Raise -> its type; PythonError -> left as set.
void set_python_error() noexcept;

// Runs `body` and turns every C++ exception into a Python exception: the form of every slot.
template <class Result, class F>
Result guarded(Result on_error, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_python_error();
        return on_error;
    }
}

// The per-object borrow flag: 0 free, n > 0 shared borrows, -1 one exclusive borrow.
struct BorrowFlag {
    std::atomic<intptr_t> value{0};
};

// RAII borrows. A refused borrow throws Raise(RuntimeError, "Already mutably borrowed") for a
// shared borrow and Raise(RuntimeError, "Already borrowed") for an exclusive one.
class SharedBorrow {
public:
    explicit SharedBorrow(BorrowFlag& flag);
    ~SharedBorrow() { flag_.value.fetch_sub(1); }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag);
    ~ExclusiveBorrow() { flag_.value.store(0); }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

// Matches positional and keyword arguments to parameter names. `out` receives borrowed
// references (nullptr for an omitted optional argument). Raises the binding's TypeError for a
// missing required argument, too many positionals, an unknown or a repeated keyword.
void parse_arguments(const char* function, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> names, size_t required, PyObject** out);

// The TypeError currently set becomes "argument '{name}': {its message}", its message whole.
void rename_type_error(const char* name);

// Re-raises a conversion TypeError as TypeError "argument '{name}': {message}"; other
// exceptions propagate unchanged. Wrap every argument conversion in it.
template <class F>
auto convert_argument(const char* name, F&& conversion) -> decltype(conversion()) {
    try {
        return conversion();
    } catch (const PythonError&) {
        rename_type_error(name);
        throw;
    } catch (const Raise& r) {
        if (r.type == PyExc_TypeError) throw Raise(PyExc_TypeError, std::string("argument '") + name + "': " + r.message);
        throw;
    }
}

// Conversions (their own TypeError/OverflowError; wrap them in convert_argument).
std::string to_string(PyObject* o);                 // a str
uint64_t to_u64(PyObject* o);                       // an index integer 0 to 2^64-1
uint64_t to_unsigned_in_range(PyObject* o, uint64_t max);  // machine integer, then 0..max
bool to_bool(PyObject* o);                          // bool or a NumPy bool scalar
std::string to_path(PyObject* o);                   // str or os.PathLike yielding str
std::optional<std::string> to_optional_string(PyObject* o);  // None or a str

// The qualified name of an object's type ("numpy.ndarray", "int").
std::string type_qualified_name(PyObject* o);
std::string type_name(PyObject* o);
// The whole UTF-8 text of a str, NULs included; nothing (with no exception set) for an object
// that is not a str or a str without a UTF-8 form (lone surrogates). The view lives as long as
// the str.
std::optional<std::string_view> str_text(PyObject* o) noexcept;

// Issues a warning of `category` whose message is the whole of `text` (UTF-8; a NUL and what
// follows it are kept), attributed to the Python code that called into the module. Throws
// PythonError when a filter turns the warning into an exception, or when it cannot be issued.
void warn(PyObject* category, std::string_view text);

// Attribute and call helpers that throw PythonError.
Ref import_module(const char* name);
Ref get_attr(PyObject* o, const char* name);
Ref new_str(std::string_view text);
Ref new_u64(uint64_t value);

// The RAII form of a Py_buffer.
class Buffer {
public:
    Buffer(PyObject* exporter, int flags);  // throws PythonError when the export fails
    ~Buffer() { PyBuffer_Release(&view_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Py_buffer& view() { return view_; }

private:
    Py_buffer view_{};
};

}  // namespace kestrin::py
