// Port values between bit vectors and one-dimensional NumPy arrays, through the buffer protocol.
//
// The conversion is chosen by the exact text of the array's `dtype.str`. Float16, float32 and
// one-byte void arrays travel as their raw bits through unsigned-integer views that share the
// array's memory. Bits are packed least significant first: element k takes the k-th chunk of
// `width` bits, width being the port's bits per element.
#include <Python.h>

#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "error/error.h"
#include "ports/ports.h"

namespace kestrin::py {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the little-endian dtype texts are read as native elements");

enum class element_type : uint8_t { u8, u16, u32, u64, i8, i16, i32, i64 };

struct element_info {
    unsigned bits;         // the element size s
    bool is_signed;        // two's-complement values: bits above s copy bit s - 1
    std::string_view formats;  // buffer format characters NumPy uses for this type
};

element_info info_of(element_type type) {
    switch (type) {
        case element_type::u8: return {8, false, "B"};
        case element_type::u16: return {16, false, "H"};
        case element_type::u32: return {32, false, "I"};
        case element_type::u64: return {64, false, "LQ"};
        case element_type::i8: return {8, true, "b"};
        case element_type::i16: return {16, true, "h"};
        case element_type::i32: return {32, true, "i"};
        case element_type::i64: return {64, true, "lq"};
    }
    return {8, false, "B"};
}

// One row of the dispatch table: a dtype text, the view taken first (or none) and the element
// type that is converted; bool arrays have their own one-bit-per-element conversion.
struct dtype_row {
    std::string_view text;
    bool is_bool;
    const char* view;  // the argument of `array.view(...)`, or nullptr for the array itself
    element_type type;
};

constexpr dtype_row kRows[] = {
    {"|b1", true, nullptr, element_type::u8},
    {"|u1", false, nullptr, element_type::u8},
    {"<u2", false, nullptr, element_type::u16},
    {"<u4", false, nullptr, element_type::u32},
    {"<u8", false, nullptr, element_type::u64},
    {"|i1", false, nullptr, element_type::i8},
    {"<i2", false, nullptr, element_type::i16},
    {"<i4", false, nullptr, element_type::i32},
    {"<i8", false, nullptr, element_type::i64},
    {"|V1", false, "uint8", element_type::u8},
    {"<f2", false, "uint16", element_type::u16},
    {"<f4", false, "uint32", element_type::u32},
};

// The row for a dtype text, or ValueError "Unsupported item type: {}".
const dtype_row& find_row(const std::string& text) {
    for (const dtype_row& row : kRows) {
        if (row.text == text) return row;
    }
    throw Raise(PyExc_ValueError, "Unsupported item type: " + text);
}

std::string dtype_text(PyObject* array) {
    Ref dtype = get_attr(array, "dtype");
    Ref text = get_attr(dtype.get(), "str");
    return to_string(text.get());
}

// numpy.ndarray, looked up once and kept for the life of the process.
PyObject* ndarray_type() {
    static PyObject* type = nullptr;
    if (!type) type = get_attr(import_module("numpy").get(), "ndarray").release();
    return type;
}

[[noreturn]] void refuse_cast(PyObject* object) {
    throw Raise(PyExc_TypeError, "'" + type_qualified_name(object) + "' object cannot be cast as 'numpy.ndarray'");
}

// The elements of a checked one-dimensional array, visited in index order through the stride
// (which may be negative: `first` is element 0 whatever the memory order).
struct element_span {
    char* first;        // element 0
    Py_ssize_t stride;  // bytes from element k to element k + 1
    Py_ssize_t count;   // number of elements
};

// Checks that `object` is a one-dimensional NumPy array whose buffer elements are `size` bytes
// of one of `formats`, and exports its data into `buffer`. A TypeError names the object's type.
// Writing into a read-only array is a broken internal expectation: every check comes before the
// first element is touched.
element_span export_elements(std::optional<Buffer>& buffer, PyObject* object, unsigned size,
                             std::string_view formats, bool for_writing) {
    int is_array = PyObject_IsInstance(object, ndarray_type());
    if (is_array < 0) throw PythonError();
    if (!is_array) refuse_cast(object);
    buffer.emplace(object, PyBUF_RECORDS_RO);
    Py_buffer& view = buffer->view();
    if (view.ndim != 1 || view.itemsize != static_cast<Py_ssize_t>(size)) refuse_cast(object);
    std::string_view format = view.format ? view.format : "B";
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.remove_prefix(1);
    if (format.size() != 1 || formats.find(format[0]) == std::string_view::npos) refuse_cast(object);
    if (for_writing && view.readonly) fail("the port array is not writeable");
    return {static_cast<char*>(view.buf), view.strides ? view.strides[0] : view.itemsize, view.shape[0]};
}

// The element's bits as a 64-bit word: zero-extended, or sign-extended for a signed type.
uint64_t load_element(const char* p, const element_info& info) {
    uint64_t value = 0;
    std::memcpy(&value, p, info.bits / 8);
    if (info.is_signed && info.bits < 64 && ((value >> (info.bits - 1)) & 1)) value |= ~uint64_t{0} << info.bits;
    return value;
}

void store_element(char* p, uint64_t value, const element_info& info) { std::memcpy(p, &value, info.bits / 8); }

// The element value of one chunk of n <= s bits: bit j of the chunk is bit j of the value and,
// for a signed type, a set last bit fills every bit from n - 1 up (sign extension).
uint64_t pack_chunk(const Bit* chunk, uint64_t n, const element_info& info) {
    uint64_t value = 0;
    for (uint64_t j = 0; j < n; ++j) value |= uint64_t{chunk[j] & 1u} << j;
    if (info.is_signed && n > 0 && (chunk[n - 1] & 1)) value |= ~uint64_t{0} << (n - 1);
    return value;
}

// Appends the w bits of one element: its own bits below min(w, s), then zeros (unsigned) or
// copies of bit s - 1 (signed) up to w.
void element_bits(uint64_t value, uint64_t width, const element_info& info, BitVector& bits) {
    uint64_t own = width < info.bits ? width : info.bits;
    for (uint64_t j = 0; j < own; ++j) bits.push_back(static_cast<Bit>((value >> j) & 1));
    if (width > own) {
        Bit fill = info.is_signed ? static_cast<Bit>((value >> (info.bits - 1)) & 1) : Bit{0};
        bits.insert(bits.end(), width - own, fill);
    }
}

uint64_t checked_bit_count(uint64_t count, uint64_t width) {
    uint64_t total = 0;
    if (__builtin_mul_overflow(count, width, &total)) throw std::bad_alloc();
    return total;
}

BitVector array_to_bits(PyObject* array, uint64_t width, element_type type) {
    const element_info info = info_of(type);
    std::optional<Buffer> buffer;
    element_span span = export_elements(buffer, array, info.bits / 8, info.formats, false);
    BitVector bits;
    bits.reserve(checked_bit_count(static_cast<uint64_t>(span.count), width));
    const char* p = span.first;
    for (Py_ssize_t k = 0; k < span.count; ++k, p += span.stride) element_bits(load_element(p, info), width, info, bits);
    if (width == 0) fail("attempt to divide by zero");
    return bits;
}

BitVector bool_array_to_bits(PyObject* array) {
    std::optional<Buffer> buffer;
    element_span span = export_elements(buffer, array, 1, "?", false);
    BitVector bits(static_cast<size_t>(span.count));
    const char* p = span.first;
    for (Py_ssize_t k = 0; k < span.count; ++k, p += span.stride) bits[k] = *p != 0 ? 1 : 0;
    return bits;
}

// What a refused wide chunk is reported with: the port and the array whose dtype is named.
struct port_context {
    const std::string& name;
    PyObject* array;
};

[[noreturn]] void refuse_wide_port(const port_context& port, uint64_t width, unsigned element_size) {
    Ref dtype = get_attr(port.array, "dtype");
    Ref dtype_name = check(PyObject_Str(dtype.get()));
    throw Raise(PyExc_ValueError, "Port `" + port.name + "` has " + std::to_string(width) +
                                      " bits per element, but its dtype " + to_string(dtype_name.get()) +
                                      " holds only " + std::to_string(element_size) +
                                      "; give it a PortConfig whose shape splits it into elements of at most " +
                                      std::to_string(element_size) + " bits");
}

void bits_to_array(const BitVector& bits, uint64_t width, PyObject* array, element_type type,
                   const port_context& port) {
    const element_info info = info_of(type);
    std::optional<Buffer> buffer;
    element_span span = export_elements(buffer, array, info.bits / 8, info.formats, true);
    if (width == 0) fail("chunk size must be non-zero");
    // A chunk wider than the element would lose its upper bits; refused before anything is
    // written, whatever the value, so that a wide port fails on its first read.
    if (width > info.bits) refuse_wide_port(port, width, info.bits);
    char* p = span.first;
    const uint64_t total = bits.size();
    uint64_t start = 0;
    for (Py_ssize_t k = 0; k < span.count && start < total; ++k, p += span.stride, start += width) {
        uint64_t n = total - start < width ? total - start : width;
        store_element(p, pack_chunk(bits.data() + start, n, info), info);
    }
}

void bits_to_bool_array(const BitVector& bits, PyObject* array) {
    std::optional<Buffer> buffer;
    element_span span = export_elements(buffer, array, 1, "?", true);
    char* p = span.first;
    const size_t n = static_cast<size_t>(span.count) < bits.size() ? static_cast<size_t>(span.count) : bits.size();
    for (size_t i = 0; i < n; ++i, p += span.stride) *p = static_cast<char>(bits[i] & 1);
}

// The object the row converts: the array itself or its view, which shares the array's memory.
Ref conversion_target(const dtype_row& row, PyObject* array) {
    if (!row.view) return Ref::borrow(array);
    return check(PyObject_CallMethod(array, "view", "s", row.view));
}

}  // namespace

void set_port_from_array(Design& design, const std::string& name, PyObject* array) {
    const std::string text = dtype_text(array);
    const uint64_t width = port_shape(design, name).bits;
    const dtype_row& row = find_row(text);
    BitVector bits;
    if (row.is_bool) {
        bits = bool_array_to_bits(array);
    } else {
        Ref target = conversion_target(row, array);
        bits = array_to_bits(target.get(), width, row.type);
    }
    try {
        write_port_values(design, name, bits);
    } catch (const DesignError& error) {
        throw Raise(PyExc_AttributeError, error.message());
    }
}

void refresh_port_array(const Design& design, const std::string& name, PyObject* array) {
    const std::string text = dtype_text(array);
    const uint64_t width = port_shape(design, name).bits;
    BitVector bits;
    try {
        bits = read_port_values(design, name);
    } catch (const DesignError& error) {
        // Reported as an AttributeError, which the read hook turns into the attribute's name.
        throw Raise(PyExc_AttributeError, error.message());
    }
    const dtype_row& row = find_row(text);
    if (row.is_bool) {
        bits_to_bool_array(bits, array);
        return;
    }
    Ref target = conversion_target(row, array);
    bits_to_array(bits, width, target.get(), row.type, port_context{name, array});
}

}  // namespace kestrin::py
