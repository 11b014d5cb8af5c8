// Port values between bit vectors and one-dimensional NumPy arrays, through the buffer protocol.
//
// The conversion is chosen by the exact text of the array's `dtype.str`. Float16, float32 and
// one-byte void arrays travel as their raw bits through unsigned-integer views that share the
// array's memory. Bits are packed least significant first: element k takes the k-th chunk of
// `width` bits, width being the port's bits per element.
#include <Python.h>

#include <algorithm>
#include <bit>
#include <iterator>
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
    // The text belongs to a type of fixed size and byte order: NumPy cannot change the text of
    // a dtype object of it. A void dtype's size and byte order can be changed in place
    // (`__setstate__`), so its text is read at every access.
    bool fixed_text;
};

constexpr dtype_row kRows[] = {
    {"|b1", true, nullptr, element_type::u8, true},
    {"|u1", false, nullptr, element_type::u8, true},
    {"<u2", false, nullptr, element_type::u16, true},
    {"<u4", false, nullptr, element_type::u32, true},
    {"<u8", false, nullptr, element_type::u64, true},
    {"|i1", false, nullptr, element_type::i8, true},
    {"<i2", false, nullptr, element_type::i16, true},
    {"<i4", false, nullptr, element_type::i32, true},
    {"<i8", false, nullptr, element_type::i64, true},
    {"|V1", false, "uint8", element_type::u8, false},
    {"<f2", false, "uint16", element_type::u16, true},
    {"<f4", false, "uint32", element_type::u32, true},
};
constexpr int kRowCount = static_cast<int>(std::size(kRows));

// The row index for a dtype text, or -1.
int row_of(std::string_view text) {
    for (int i = 0; i < kRowCount; ++i) {
        if (kRows[i].text == text) return i;
    }
    return -1;
}

// An attribute name made once and kept, interned so that the type's attribute cache finds it
// at once.
PyObject* interned(PyObject*& slot, const char* name) {
    if (!slot) slot = check(PyUnicode_InternFromString(name)).release();
    return slot;
}

PyObject* dtype_attribute() {
    static PyObject* name = nullptr;
    return interned(name, "dtype");
}

PyObject* str_attribute() {
    static PyObject* name = nullptr;
    return interned(name, "str");
}

// The text of `dtype.str`.
std::string dtype_text_of(PyObject* dtype) {
    Ref text = check(PyObject_GetAttr(dtype, str_attribute()));
    return to_string(text.get());
}

// The text of `array.dtype.str`.
std::string dtype_text(PyObject* array) {
    Ref dtype = check(PyObject_GetAttr(array, dtype_attribute()));
    return dtype_text_of(dtype.get());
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
// When the elements are to be written (`writing_port` names the port), a read-only array is
// refused with ValueError: every check comes before the first element is touched.
//
// `exact_row` is set when `object` is an exact numpy.ndarray whose dtype text has a row: such an
// array's buffer format follows from its dtype (the row's element type, or for the rows with a
// view a type of the row's size, which the view would reinterpret as the row's type), so the
// format is neither asked for, which spares NumPy composing it, nor checked.
element_span export_elements(std::optional<Buffer>& buffer, PyObject* object, unsigned size,
                             std::string_view formats, const std::string* writing_port, bool exact_row) {
    if (!exact_row) {
        int is_array = PyObject_IsInstance(object, ndarray_type());
        if (is_array < 0) throw PythonError();
        if (!is_array) refuse_cast(object);
    }
    buffer.emplace(object, exact_row ? PyBUF_STRIDES : PyBUF_RECORDS_RO);
    Py_buffer& view = buffer->view();
    if (view.ndim != 1 || view.itemsize != static_cast<Py_ssize_t>(size)) refuse_cast(object);
    if (!exact_row) {
        std::string_view format = view.format ? view.format : "B";
        if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.remove_prefix(1);
        if (format.size() != 1 || formats.find(format[0]) == std::string_view::npos) refuse_cast(object);
    }
    if (writing_port && view.readonly) {
        throw Raise(PyExc_ValueError, "Cannot refresh output port `" + *writing_port + "`: its array is read-only");
    }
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

uint64_t checked_bit_count(uint64_t count, uint64_t width) {
    uint64_t total = 0;
    if (__builtin_mul_overflow(count, width, &total)) throw std::bad_alloc();
    return total;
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

[[noreturn]] void refuse_missing_nets(const std::string& name) {
    throw Raise(PyExc_AttributeError, DesignError::missing_port(name).message());
}

// numpy.dtype, looked up once and kept: called with a type character it gives NumPy's builtin
// descriptor of that type.
PyObject* numpy_dtype_type() {
    static PyObject* type = nullptr;
    if (!type) type = get_attr(import_module("numpy").get(), "dtype").release();
    return type;
}

// Keeps `dtype` (whose text has row `row`) in the entry when that cannot be told apart from not
// keeping it: its text cannot change (the row's fixed_text), and it is NumPy's builtin
// descriptor for its type character, which NumPy itself keeps for the life of the process, so
// the extra reference keeps nothing alive (a dtype with metadata, which may refer to any
// object, is never the builtin one).
void remember_dtype(port_entry& entry, PyObject* dtype, int row) {
    if (!kRows[row].fixed_text) return;
    Ref type_char = get_attr(dtype, "char");
    Ref builtin = check(PyObject_CallFunctionObjArgs(numpy_dtype_type(), type_char.get(), nullptr));
    if (builtin.get() != dtype) return;
    entry.dtype = Ref::borrow(dtype);
    entry.row = row;
}

// The dtype of a port's array as far as the conversion needs it: its row, or its text when it
// has none (reported only after the checks that come first).
struct array_dtype {
    int row = -1;
    std::string text;  // set when `row` is -1
    bool exact = false;  // the array is an exact numpy.ndarray: converted without a view
};

// Reads the array's dtype as `array.dtype.str` would, without asking for the text again while
// an exact numpy.ndarray keeps a remembered dtype object. For any other object the attributes
// are read as they are, since a subclass may compute them.
array_dtype dtype_of(port_entry& entry, PyObject* array) {
    array_dtype result;
    result.exact = Py_TYPE(array) == reinterpret_cast<PyTypeObject*>(ndarray_type());
    if (!result.exact) {
        result.text = dtype_text(array);
        result.row = row_of(result.text);
        return result;
    }
    Ref dtype = check(PyObject_GetAttr(array, dtype_attribute()));
    if (entry.dtype && dtype.get() == entry.dtype.get()) {
        result.row = entry.row;
        return result;
    }
    result.text = dtype_text_of(dtype.get());
    result.row = row_of(result.text);
    if (result.row >= 0) remember_dtype(entry, dtype.get(), result.row);
    return result;
}

[[noreturn]] void refuse_dtype(const array_dtype& dtype) {
    throw Raise(PyExc_ValueError, "Unsupported item type: " + dtype.text);
}

// The object the row converts: the array itself or its view, which shares the array's memory.
// An exact numpy.ndarray is converted itself: its view of the row's type would only
// reinterpret the same elements (same size, data, shape, strides and writeability), which the
// conversion does by itself.
Ref conversion_target(const dtype_row& row, const array_dtype& dtype, PyObject* array) {
    if (!row.view || dtype.exact) return Ref::borrow(array);
    return check(PyObject_CallMethod(array, "view", "s", row.view));
}

// Element k takes the k-th chunk of `width` bits of the nets' values, as pack_chunk.
void nets_to_elements(const SignalStore& store, const std::vector<NetId>& nets, uint64_t width,
                      const element_span& span, const element_info& info) {
    char* p = span.first;
    const uint64_t total = nets.size();
    uint64_t start = 0;
    for (Py_ssize_t k = 0; k < span.count && start < total; ++k, p += span.stride, start += width) {
        const uint64_t n = total - start < width ? total - start : width;
        uint64_t value = 0;
        for (uint64_t j = 0; j < n; ++j) value |= uint64_t{store.get_unchecked(nets[start + j])} << j;
        if (info.is_signed && n > 0 && ((value >> (n - 1)) & 1)) value |= ~uint64_t{0} << (n - 1);
        store_element(p, value, info);
    }
}

// The bit that element_bits appends above a loaded element's 64 bits: a copy of bit s - 1
// (bit 63 after the sign extension) for a signed type, 0 for an unsigned one.
Bit fill_bit(uint64_t loaded, const element_info& info) {
    return info.is_signed ? static_cast<Bit>(loaded >> 63) : Bit{0};
}

// Drives net i with bit i of the elements' bits (element_bits of each element in turn), for i
// below the number of nets, in increasing order.
void elements_to_nets(Design& design, const std::vector<NetId>& nets, uint64_t width, const element_span& span,
                      const element_info& info) {
    // Locals, so that the stores into the signal store (bytes, which may alias anything) do not
    // make the loop reload them for every net.
    const NetId* const ids = nets.data();
    const uint64_t total = nets.size();
    const uint64_t count = static_cast<uint64_t>(span.count);
    const Py_ssize_t stride = span.stride;
    const char* p = span.first;
    uint64_t i = 0;
    for (uint64_t k = 0; k < count && i < total; ++k, p += stride) {
        // Sign- or zero-extended to 64 bits, so bit j of the word is the element's bit j for
        // j < s and the fill (copy of bit s - 1, or 0) for s <= j < 64.
        const uint64_t value = load_element(p, info);
        const Bit fill = fill_bit(value, info);
        const uint64_t end = std::min(total, i + width < i ? total : i + width);
        const uint64_t low = std::min<uint64_t>(end - i, 64);
        drive_nets(design, std::span(ids + i, static_cast<size_t>(low)), value);
        i += low;
        for (; i < end; ++i) drive_nets(design, std::span(ids + i, 1), fill);
    }
}

// The element bits of the whole array as one vector: the form write_port_values takes, used
// only when a net id lies outside the store, so that the write fails where it always did.
BitVector elements_to_bits(uint64_t width, const element_span& span, const element_info& info) {
    BitVector bits;
    bits.reserve(checked_bit_count(static_cast<uint64_t>(span.count), width));
    const char* p = span.first;
    for (Py_ssize_t k = 0; k < span.count; ++k, p += span.stride) {
        const uint64_t value = load_element(p, info);
        const Bit fill = fill_bit(value, info);
        for (uint64_t j = 0; j < width; ++j) bits.push_back(j < 64 ? static_cast<Bit>((value >> j) & 1) : fill);
    }
    return bits;
}

void write_bits(Design& design, const std::string& name, const BitVector& bits) {
    try {
        write_port_values(design, name, bits);
    } catch (const DesignError& error) {
        throw Raise(PyExc_AttributeError, error.message());
    }
}

}  // namespace

void set_port_from_array(Design& design, const std::string& name, port_entry& entry, PyObject* array) {
    const array_dtype dtype = dtype_of(entry, array);
    const uint64_t width = entry.info->shape.bits;
    if (dtype.row < 0) refuse_dtype(dtype);
    const dtype_row& row = kRows[dtype.row];
    std::optional<Buffer> buffer;
    if (row.is_bool) {
        const element_span span = export_elements(buffer, array, 1, "?", nullptr, dtype.exact);
        if (!entry.nets) refuse_missing_nets(name);
        const std::vector<NetId>& nets = *entry.nets;
        if (!entry.nets_in_store) {
            BitVector bits(static_cast<size_t>(span.count));
            const char* p = span.first;
            for (Py_ssize_t k = 0; k < span.count; ++k, p += span.stride) bits[k] = *p != 0 ? 1 : 0;
            write_bits(design, name, bits);
            return;
        }
        const size_t n = std::min(static_cast<size_t>(span.count), nets.size());
        const char* p = span.first;
        for (size_t k = 0; k < n; ++k, p += span.stride) drive_nets(design, std::span(&nets[k], 1), *p != 0 ? 1 : 0);
        return;
    }
    const element_info info = info_of(row.type);
    Ref target = conversion_target(row, dtype, array);
    const element_span span = export_elements(buffer, target.get(), info.bits / 8, info.formats, nullptr, dtype.exact);
    // The bit count's overflow is refused as the whole vector's allocation would be.
    checked_bit_count(static_cast<uint64_t>(span.count), width);
    if (width == 0) fail("attempt to divide by zero");
    if (!entry.nets) refuse_missing_nets(name);
    if (!entry.nets_in_store) {
        write_bits(design, name, elements_to_bits(width, span, info));
        return;
    }
    elements_to_nets(design, *entry.nets, width, span, info);
}

void refresh_port_array(const Design& design, const std::string& name, port_entry& entry, PyObject* array) {
    const array_dtype dtype = dtype_of(entry, array);
    const uint64_t width = entry.info->shape.bits;
    if (!entry.nets) refuse_missing_nets(name);
    // read_port_values fails on the first id outside the store, before anything is written.
    if (!entry.nets_in_store) read_port_values(design, name);
    if (dtype.row < 0) refuse_dtype(dtype);
    const dtype_row& row = kRows[dtype.row];
    const std::vector<NetId>& nets = *entry.nets;
    std::optional<Buffer> buffer;
    if (row.is_bool) {
        const element_span span = export_elements(buffer, array, 1, "?", &name, dtype.exact);
        const size_t n = std::min(static_cast<size_t>(span.count), nets.size());
        char* p = span.first;
        for (size_t i = 0; i < n; ++i, p += span.stride) *p = static_cast<char>(design.signals.get_unchecked(nets[i]));
        return;
    }
    const element_info info = info_of(row.type);
    Ref target = conversion_target(row, dtype, array);
    const element_span span = export_elements(buffer, target.get(), info.bits / 8, info.formats, &name, dtype.exact);
    if (width == 0) fail("chunk size must be non-zero");
    // A chunk wider than the element would lose its upper bits; refused before anything is
    // written, whatever the value, so that a wide port fails on its first read.
    if (width > info.bits) refuse_wide_port(port_context{name, array}, width, info.bits);
    nets_to_elements(design.signals, nets, width, span, info);
}

}  // namespace kestrin::py
