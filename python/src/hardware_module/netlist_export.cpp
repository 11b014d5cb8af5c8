// netlist(): the design's netlist records handed to Python as the objects that json.loads makes
// of their compact JSON text.
//
// Two paths give that result. When calling `json.loads` with the text would run only the json
// package's own code with its default decoder (`is_default_loads` says what that takes), the
// objects are built here straight from the records, exactly as the decoder would build them from
// the text: a new dict per object (filled member by member in text order), a new list per array
// (filled by appending), a new int or str per value, and every object key taken from one memo per
// call, so that equal keys are one str object, as the decoder's key memo makes them. Otherwise
// (a replaced, wrapped or re-coded loads, a changed decoder, scanner or builtin, a `json` that is
// no module) `json.loads` gets the text itself, as the only argument, and its result is returned.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hardware_module/design_methods.h"

namespace kestrin::py {
namespace {

// ---- Whether json.loads(text) would make what the builder makes ----------------------------
//
// What `json.loads(text)` runs for one str argument and no keywords, as the json package of
// CPython 3.11 to 3.13 writes it (the three functions read the same in all of them):
//
//   loads(s, *, cls=None, ...)   isinstance(s, str); s.startswith('\ufeff'); every keyword default
//                                None and no extra keyword; then _default_decoder.decode(s)
//   JSONDecoder.decode(s, _w)    self.raw_decode(s, idx=_w(s, 0).end()); _w(s, end).end();
//                                end != len(s)
//   JSONDecoder.raw_decode(s)    self.scan_once(s, idx)
//   scan_once                    the C scanner of _json, which works from its own copies of the
//                                decoder's settings, made when the decoder was made
//
// Everything else they name (JSONDecodeError, StopIteration, detect_encoding, JSONDecoder, the
// other keyword branches) runs only on paths that the text never takes: it is a str, starts with
// '{' and is one valid JSON value. So the fast path needs each of these objects to be the
// package's own, and each global name they read (isinstance, str, _default_decoder, len) to
// lead to it. Every look-up below that fails, and every object that is not of the expected kind,
// answers "not the default" with no exception left set; an object's type is checked before any
// of its attributes is read, and classes are read through their namespaces, so that no code
// written in Python runs during the check (apart from the lambda that `core_types` evaluates,
// once per process).
//
// Two settings of the scanner are not checked: parse_float, which it calls only for a number
// with a fraction or an exponent, and parse_constant, only for NaN, Infinity and -Infinity. The
// text holds every number as a JSON integer (digits, a "-" before a negative offset), so neither
// is ever called, whatever it is. `strict` is checked although a text whose control characters
// are all escaped reads alike either way: one comparison costs less than relying on that.

// The types that the check compares with, made once for the process: `function` is the type of
// every function written in Python, taken from a lambda compiled here (no name that Python code
// can rebind leads to it); `slot_wrapper` and `member` are the types of a C type's own slot
// methods and struct members, taken from the built-in `object` and `type`, which cannot change.
struct CoreTypes {
    PyObject* function = nullptr;
    PyObject* slot_wrapper = nullptr;
    PyObject* member = nullptr;
};

// A string literal as a template argument.
template <size_t N>
struct Literal {
    constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
    char text[N];
};

// The interned str of a name that the check looks up, made on first use and kept for the
// process (null while it cannot be made): the fifty-odd look-ups of a call then make no str and
// hash nothing.
template <Literal text>
PyObject* interned() {
    static PyObject* object = nullptr;  // guarded by the interpreter lock
    if (object == nullptr) {
        object = PyUnicode_InternFromString(text.text);
        if (object == nullptr) PyErr_Clear();
    }
    return object;
}

// A new reference to `o.name`, or null (with no exception set) when the look-up fails.
Ref attribute(PyObject* o, PyObject* name) {
    if (name == nullptr) return {};
    Ref value = Ref::steal(PyObject_GetAttr(o, name));
    if (!value) PyErr_Clear();
    return value;
}

// A new reference to `dict[name]` of an exact dict, or null when absent or not such a dict.
Ref item(PyObject* dict, PyObject* name) {
    if (dict == nullptr || name == nullptr || !PyDict_CheckExact(dict)) return {};
    PyObject* value = PyDict_GetItemWithError(dict, name);  // borrowed
    if (value == nullptr) PyErr_Clear();
    return Ref::borrow(value);
}

// A new reference to the entry `name` of class `t`'s own namespace, or null when it has none.
// Read from the namespace itself, so that no descriptor of the class runs: what it holds is what
// the look-up on an instance starts from.
Ref class_item(PyObject* t, PyObject* name) {
    Ref namespace_proxy = attribute(t, interned<"__dict__">());
    if (!namespace_proxy || name == nullptr) return {};
    Ref value = Ref::steal(PyObject_GetItem(namespace_proxy.get(), name));
    if (!value) PyErr_Clear();
    return value;
}

bool is_text(PyObject* o, const char* expected) {
    return o != nullptr && PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, expected) == 0;
}

bool same_text(PyObject* a, PyObject* b) {
    // Two exact str objects compare without any error.
    return a != nullptr && b != nullptr && PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) &&
           PyUnicode_Compare(a, b) == 0;
}

PyObject* type_object(PyTypeObject* t) { return reinterpret_cast<PyObject*>(t); }

const CoreTypes* core_types() {
    static CoreTypes types;  // guarded by the interpreter lock; filled once, or retried
    if (types.function != nullptr) return &types;
    Ref code = Ref::steal(Py_CompileString("lambda: None", "<kestrin>", Py_eval_input));
    Ref globals = Ref::steal(PyDict_New());
    Ref function = code && globals ? Ref::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get())) : Ref();
    Ref slot_wrapper = attribute(type_object(&PyBaseObject_Type), interned<"__init__">());
    Ref member = class_item(type_object(&PyType_Type), interned<"__basicsize__">());
    if (!function || !slot_wrapper || !member) {
        PyErr_Clear();
        return nullptr;
    }
    // Types live as long as their instances; these three are the interpreter's own static types.
    types.slot_wrapper = type_object(Py_TYPE(slot_wrapper.get()));
    types.member = type_object(Py_TYPE(member.get()));
    types.function = type_object(Py_TYPE(function.get()));
    return &types;
}

// True when `f` is a function of the module whose namespace is `globals` and whose file is
// `file`, with the names `name` and `qualname`. This identifies a function by where its code was
// compiled and which namespace it runs in: a pragmatic identity, which a replaced, wrapped or
// re-coded function fails, but not a proof against a deliberate forgery (code compiled under the
// same file and names).
bool is_own_function(PyObject* f, const CoreTypes& types, PyObject* globals, PyObject* file, const char* name,
                     const char* qualname) {
    if (f == nullptr || type_object(Py_TYPE(f)) != types.function) return false;
    if (attribute(f, interned<"__globals__">()).get() != globals) return false;
    Ref code = attribute(f, interned<"__code__">());  // a code object: a function takes no other
    if (!code) return false;
    return same_text(attribute(code.get(), interned<"co_filename">()).get(), file) &&
           is_text(attribute(code.get(), interned<"co_name">()).get(), name) &&
           is_text(attribute(code.get(), interned<"co_qualname">()).get(), qualname);
}

// What the global name `name` gives inside a function with these globals and builtins.
Ref global_value(PyObject* globals, PyObject* builtins, PyObject* name) {
    Ref value = item(globals, name);
    return value ? value : item(builtins, name);
}

// True when the global name `name`, inside a function with these globals and builtins, gives the
// built-in function of that name: a C function bound to the builtins module whose namespace is
// `builtins`, under that name.
bool is_builtin_function(PyObject* globals, PyObject* builtins, PyObject* name) {
    Ref function = global_value(globals, builtins, name);
    if (!function || !PyCFunction_Check(function.get())) return false;
    Ref module = attribute(function.get(), interned<"__self__">());
    if (!module || !PyModule_Check(module.get()) || PyModule_GetDict(module.get()) != builtins) return false;
    return same_text(attribute(function.get(), interned<"__name__">()).get(), name);
}

// True when attribute look-up on instances of `t` is the generic one with nothing but `t` and
// `object` to search: the metatype is `type`, the MRO is (t, object) and neither __getattribute__
// nor __getattr__ is defined, so an instance attribute is found in the instance dict unless `t`
// has a data descriptor of that name.
bool is_plain_class(PyObject* t) {
    if (t == nullptr || Py_TYPE(t) != &PyType_Type) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(t);
    if (PyType_GetSlot(type, Py_tp_getattro) != reinterpret_cast<void*>(&PyObject_GenericGetAttr)) return false;
    Ref mro = attribute(t, interned<"__mro__">());
    return mro && PyTuple_CheckExact(mro.get()) && PyTuple_Size(mro.get()) == 2 &&
           PyTuple_GetItem(mro.get(), 0) == t && PyTuple_GetItem(mro.get(), 1) == type_object(&PyBaseObject_Type);
}

// True when `t`'s namespace holds under `name` its own descriptor of the C type
// `descriptor_type`: the slot method or struct member that `t` was made with, not a replacement
// set on the class.
bool is_own_descriptor(PyObject* t, PyObject* name, PyObject* descriptor_type) {
    Ref descriptor = class_item(t, name);
    if (!descriptor || type_object(Py_TYPE(descriptor.get())) != descriptor_type) return false;
    return attribute(descriptor.get(), interned<"__objclass__">()).get() == t;
}

// True when `w` is decode's default `_w`: the match method of a compiled re pattern of the text
// [ \t\n\r]* with the flags VERBOSE | MULTILINE | DOTALL (and UNICODE, which re adds to every str
// pattern), as json.decoder's WHITESPACE is made. The pattern type is immutable, so its `pattern`
// and `flags` are the ones it was compiled with.
bool is_whitespace_match(PyObject* w) {
    constexpr long kFlags = 8 /* MULTILINE */ | 16 /* DOTALL */ | 32 /* UNICODE */ | 64 /* VERBOSE */;
    if (w == nullptr || !PyCFunction_Check(w) || !is_text(attribute(w, interned<"__name__">()).get(), "match"))
        return false;
    Ref pattern = attribute(w, interned<"__self__">());
    if (!pattern) return false;
    PyObject* pattern_type = type_object(Py_TYPE(pattern.get()));
    if ((PyType_GetFlags(Py_TYPE(pattern.get())) & Py_TPFLAGS_IMMUTABLETYPE) == 0 ||
        Py_TYPE(pattern_type) != &PyType_Type ||
        !is_text(attribute(pattern_type, interned<"__module__">()).get(), "re") ||
        !is_text(attribute(pattern_type, interned<"__qualname__">()).get(), "Pattern") ||
        !is_text(attribute(pattern.get(), interned<"pattern">()).get(), "[ \\t\\n\\r]*"))
        return false;
    Ref flags = attribute(pattern.get(), interned<"flags">());
    if (!flags || !PyLong_CheckExact(flags.get())) return false;
    const long value = PyLong_AsLong(flags.get());
    if (value == -1) PyErr_Clear();  // an overflow, which no pattern's flags give
    return value == kFlags;
}

// True when `scanner` is a scanner of the C type _json.make_scanner, unchanged on the class, with
// the settings of a default JSONDecoder that can matter for the text (see above): strict, no
// object hooks, integers read by int.
bool is_default_scanner(PyObject* scanner, const CoreTypes& types) {
    PyObject* module_name = interned<"_json">();
    Ref json_c = module_name ? Ref::steal(PyImport_GetModule(module_name)) : Ref();
    if (!json_c) {  // a failed look-up, or no _json among the imported modules
        PyErr_Clear();
        return false;
    }
    PyObject* scanner_type = type_object(Py_TYPE(scanner));
    if (!PyModule_Check(json_c.get()) ||
        item(PyModule_GetDict(json_c.get()), interned<"make_scanner">()).get() != scanner_type ||
        !is_plain_class(scanner_type) || !is_own_descriptor(scanner_type, interned<"__call__">(), types.slot_wrapper))
        return false;
    const std::pair<PyObject*, PyObject*> settings[] = {
        {interned<"strict">(), Py_True},
        {interned<"object_hook">(), Py_None},
        {interned<"object_pairs_hook">(), Py_None},
        {interned<"parse_int">(), type_object(&PyLong_Type)},
    };
    for (const auto& [setting, expected] : settings) {
        if (!is_own_descriptor(scanner_type, setting, types.member) || attribute(scanner, setting).get() != expected)
            return false;
    }
    return true;
}

// True when calling `loads` (found as `json.loads`) with the text runs only the json package's
// own code with the default decoder, as enumerated above; anything else is called with the text,
// so that a replacement sees exactly what it always saw.
bool is_default_loads(PyObject* json, PyObject* loads) {
    const CoreTypes* types = core_types();
    if (types == nullptr || !PyModule_Check(json)) return false;
    // loads: the package's own, its keyword defaults all None, its globals the real ones.
    PyObject* json_globals = PyModule_GetDict(json);  // borrowed; a module always has one
    Ref json_file = item(json_globals, interned<"__file__">());
    if (!is_own_function(loads, *types, json_globals, json_file.get(), "loads", "loads")) return false;
    Ref keyword_defaults = attribute(loads, interned<"__kwdefaults__">());
    for (PyObject* keyword : {interned<"cls">(), interned<"object_hook">(), interned<"parse_float">(),
                              interned<"parse_int">(), interned<"parse_constant">(), interned<"object_pairs_hook">()}) {
        if (item(keyword_defaults.get(), keyword).get() != Py_None) return false;
    }
    Ref loads_builtins = attribute(loads, interned<"__builtins__">());
    if (!is_builtin_function(json_globals, loads_builtins.get(), interned<"isinstance">()) ||
        global_value(json_globals, loads_builtins.get(), interned<"str">()).get() != type_object(&PyUnicode_Type))
        return false;
    // _default_decoder: exactly a json.decoder.JSONDecoder, whose class keeps its own decode and
    // raw_decode and has no scan_once, and whose instance dict holds scan_once only.
    Ref decoder = item(json_globals, interned<"_default_decoder">());
    Ref decoder_module = item(json_globals, interned<"decoder">());
    if (!decoder || !decoder_module || !PyModule_Check(decoder_module.get())) return false;
    PyObject* decoder_globals = PyModule_GetDict(decoder_module.get());
    Ref decoder_file = item(decoder_globals, interned<"__file__">());
    PyObject* decoder_type = type_object(Py_TYPE(decoder.get()));
    if (item(decoder_globals, interned<"JSONDecoder">()).get() != decoder_type || !is_plain_class(decoder_type))
        return false;
    Ref decode = class_item(decoder_type, interned<"decode">());
    Ref raw_decode = class_item(decoder_type, interned<"raw_decode">());
    if (!is_own_function(decode.get(), *types, decoder_globals, decoder_file.get(), "decode", "JSONDecoder.decode") ||
        !is_own_function(raw_decode.get(), *types, decoder_globals, decoder_file.get(), "raw_decode",
                         "JSONDecoder.raw_decode") ||
        class_item(decoder_type, interned<"scan_once">()))
        return false;
    Ref instance_dict = Ref::steal(PyObject_GenericGetDict(decoder.get(), nullptr));
    if (!instance_dict) {
        PyErr_Clear();
        return false;
    }
    Ref scanner = item(instance_dict.get(), interned<"scan_once">());
    if (!scanner || item(instance_dict.get(), interned<"decode">()) ||
        item(instance_dict.get(), interned<"raw_decode">()))
        return false;
    // decode's `_w` and its global `len`.
    Ref decode_defaults = attribute(decode.get(), interned<"__defaults__">());
    if (!decode_defaults || !PyTuple_CheckExact(decode_defaults.get()) || PyTuple_Size(decode_defaults.get()) != 1 ||
        !is_whitespace_match(PyTuple_GetItem(decode_defaults.get(), 0)))
        return false;
    Ref decode_builtins = attribute(decode.get(), interned<"__builtins__">());
    return is_builtin_function(decoder_globals, decode_builtins.get(), interned<"len">()) &&
           is_default_scanner(scanner.get(), *types);
}

// The record field names, each looked up in the key memo once per call.
enum class Field : uint8_t {
    Creator, Modules, Attributes, ParameterDefaultValues, Ports, Cells, Memories, Netnames, Direction, Bits,
    Offset, Upto, Signed, HideName, Type, Parameters, PortDirections, Connections, Width, Size, StartOffset,
};
constexpr std::string_view kFieldNames[] = {
    "creator", "modules", "attributes", "parameter_default_values", "ports", "cells", "memories", "netnames",
    "direction", "bits", "offset", "upto", "signed", "hide_name", "type", "parameters", "port_directions",
    "connections", "width", "size", "start_offset",
};
constexpr size_t kFieldCount = sizeof kFieldNames / sizeof kFieldNames[0];
static_assert(kFieldCount == static_cast<size_t>(Field::StartOffset) + 1);

// The key memo of one call: one str per distinct key text, owning one reference to each. Its
// entries (views of the texts, held by the records, which outlive the call) are appended in
// order; an open-addressing table of 8-byte slots, each a tag (the high half of the text's hash)
// and an entry number, finds them, so that a probe tells most other texts apart without reading
// their entries. The table is sized up front for the keys that the records can hold: nearly all
// keys of a large netlist are the names of its cells and nets, each new to the memo, and a table
// that kept growing would rehash them again and again.
class KeyMemo {
public:
    explicit KeyMemo(size_t expected) {
        size_t slots = 1024;
        while (slots < expected * 2) slots *= 2;
        slots_.assign(slots, Slot{});
        entries_.reserve(expected);
    }
    KeyMemo(const KeyMemo&) = delete;
    KeyMemo& operator=(const KeyMemo&) = delete;
    ~KeyMemo() {
        for (const Entry& entry : entries_) Py_DECREF(entry.object);
    }

    // Starts loading the slot where the look-up of `k` begins, so that a get(k) soon after need
    // not wait for it.
    void prefetch(std::string_view k) const {
        __builtin_prefetch(&slots_[hash_text(k, seed_) & (slots_.size() - 1)]);
    }

    PyObject* get(std::string_view k) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        const uint64_t h = hash_text(k, seed_);
        const auto tag = static_cast<uint32_t>(h >> 32);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.entry == 0) {
                if (entries_.size() >= UINT32_MAX) throw std::bad_alloc();
                Ref made = new_str(k);
                entries_.push_back({k.data(), k.size(), made.get()});
                slot = {tag, static_cast<uint32_t>(entries_.size())};
                return made.release();
            }
            if (slot.tag == tag) {
                const Entry& entry = entries_[slot.entry - 1];
                if (std::string_view(entry.data, entry.size) == k) return entry.object;
            }
        }
    }

private:
    struct Entry {
        const char* data;
        size_t size;
        PyObject* object;
    };
    struct Slot {
        uint32_t tag = 0;
        uint32_t entry = 0;  // the entry's number counted from 1; 0 for a free slot
    };

    void grow() {
        slots_.assign(slots_.size() * 2, Slot{});
        const size_t mask = slots_.size() - 1;
        for (size_t e = 0; e < entries_.size(); ++e) {
            const uint64_t h = hash_text(std::string_view(entries_[e].data, entries_[e].size), seed_);
            size_t i = h & mask;
            while (slots_[i].entry != 0) i = (i + 1) & mask;
            slots_[i] = {static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(e + 1)};
        }
    }

    uint64_t seed_ = hash_seed();
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
};

// The number of keys that the large maps of `n` hold (the names of modules, ports, cells,
// memories and nets), with the record field names: what the key memo is sized for. The keys of
// the small maps (pin, parameter and attribute names) repeat, and add few entries.
size_t large_map_keys(const Netlist& n) {
    size_t keys = kFieldCount + n.modules.size();
    for (const auto& m : n.modules)
        keys += m.value.ports.size() + m.value.cells.size() + m.value.memories.size() + m.value.netnames.size();
    return keys;
}

// Builds the objects of one call. Keys go through the memo, values are always new objects.
class ObjectBuilder {
public:
    explicit ObjectBuilder(const Netlist& n) : keys_(large_map_keys(n) + 256) {}

    Ref netlist(const Netlist& n) {
        Ref out = new_dict();
        set(out, Field::Creator, text(n.creator));
        set(out, Field::Modules, name_map(n.modules, [this](const Module& m) { return module(m); }));
        return out;
    }

private:
    static Ref new_dict() { return check(PyDict_New()); }

    // The memo entry of `k`: one str per distinct key text for the whole call.
    PyObject* key(std::string_view k) { return keys_.get(k); }
    // Most keys are the netlist's shared pin and attribute names: a small cache by storage
    // address answers them without hashing the text.
    PyObject* key(Text k) {
        const char* stored = k.stored();
        CacheSlot& slot = cache_[(reinterpret_cast<uintptr_t>(stored) >> 3) & (kCacheSize - 1)];
        if (stored != nullptr && slot.stored == stored) return slot.object;
        PyObject* object = key(k.view());
        if (stored != nullptr) slot = {stored, object};
        return object;
    }
    PyObject* key(Field f) {
        PyObject*& object = fields_[static_cast<size_t>(f)];
        if (object == nullptr) object = key(kFieldNames[static_cast<size_t>(f)]);
        return object;
    }

    template <class K>
    void set(const Ref& dict, K k, const Ref& value) {
        check_status(PyDict_SetItem(dict.get(), key(k), value.get()));
    }

    static Ref text(std::string_view s) { return new_str(s); }
    static Ref unsigned_number(uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
    static Ref signed_number(int64_t v) { return check(PyLong_FromLongLong(v)); }

    template <class Map, class Value>
    Ref map(const Map& m, Value&& value) {
        Ref out = new_dict();
        for (const auto& entry : m) set(out, entry.key, value(entry.value));
        return out;
    }

    // A map of names (modules, ports, cells, memories, nets), in two passes: first every key,
    // then every value. Nearly every name is new to the memo, and its slot there a miss in the
    // processor's caches; in a pass of keys alone, the slot of the key a few entries ahead is
    // fetched while the current one is looked up, so that the misses overlap. The new strs of the
    // names then also lie together in memory, where the dict's probes, which read the hash of the
    // key in each slot they pass, find them. (The memo gives one str per text whatever the order
    // in which keys and values are made.) The names are distinct texts, so they skip the storage
    // cache, which would only lose the entries of the pin and attribute names to them.
    template <class V, class Value>
    Ref name_map(const OrderedMap<V>& m, Value&& value) {
        constexpr size_t kAhead = 8;
        const size_t n = m.size();
        std::vector<PyObject*> names;  // borrowed from the memo
        names.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) keys_.prefetch(m.at_index(i + kAhead).key.view());
            names.push_back(key(m.at_index(i).key.view()));
        }
        Ref out = new_dict();
        for (size_t i = 0; i < n; ++i) {
            const Ref v = value(m.at_index(i).value);
            check_status(PyDict_SetItem(out.get(), names[i], v.get()));
        }
        return out;
    }

    Ref attributes(const Attributes& m) {
        return map(m, [](const AttributeVal& v) {
            if (v.is_number()) return unsigned_number(v.number());
            return text(v.text());
        });
    }

    static Ref bits(const BitList& list) {
        static constexpr std::string_view kConstants[] = {"0", "1", "x", "z"};
        Ref out = check(PyList_New(0));
        for (const BitVal b : list) {
            Ref item;
            switch (b.kind) {
                case BitVal::Kind::Net: item = unsigned_number(b.net); break;
                case BitVal::Kind::Constant: item = text(kConstants[static_cast<size_t>(b.constant)]); break;
            }
            check_status(PyList_Append(out.get(), item.get()));
        }
        return out;
    }

    static Ref direction(PortDirection d) { return text(port_direction_name(d)); }

    Ref port(const Port& p) {
        Ref out = new_dict();
        set(out, Field::Direction, direction(p.direction));
        set(out, Field::Bits, bits(p.bits));
        set(out, Field::Offset, signed_number(p.offset));
        set(out, Field::Upto, unsigned_number(p.upto));
        set(out, Field::Signed, unsigned_number(p.is_signed));
        return out;
    }

    Ref cell(const Cell& c) {
        Ref out = new_dict();
        set(out, Field::HideName, unsigned_number(c.hide_name));
        set(out, Field::Type, text(c.type));
        set(out, Field::Parameters, attributes(c.parameters));
        set(out, Field::Attributes, attributes(c.attributes));
        set(out, Field::PortDirections, map(c.port_directions, [](PortDirection d) { return direction(d); }));
        set(out, Field::Connections, map(c.connections, [](const BitList& b) { return bits(b); }));
        return out;
    }

    Ref memory(const Memory& m) {
        Ref out = new_dict();
        set(out, Field::HideName, unsigned_number(m.hide_name));
        set(out, Field::Attributes, attributes(m.attributes));
        set(out, Field::Width, unsigned_number(m.width));
        set(out, Field::Size, unsigned_number(m.size));
        set(out, Field::StartOffset, unsigned_number(m.start_offset));
        return out;
    }

    Ref netname(const Netname& n) {
        Ref out = new_dict();
        set(out, Field::HideName, unsigned_number(n.hide_name));
        set(out, Field::Bits, bits(n.bits));
        set(out, Field::Offset, signed_number(n.offset));
        set(out, Field::Upto, unsigned_number(n.upto));
        set(out, Field::Signed, unsigned_number(n.is_signed));
        set(out, Field::Attributes, attributes(n.attributes));
        return out;
    }

    Ref module(const Module& m) {
        Ref out = new_dict();
        set(out, Field::Attributes, attributes(m.attributes));
        set(out, Field::ParameterDefaultValues, attributes(m.parameter_default_values));
        set(out, Field::Ports, name_map(m.ports, [this](const Port& p) { return port(p); }));
        set(out, Field::Cells, name_map(m.cells, [this](const Cell& c) { return cell(c); }));
        set(out, Field::Memories, name_map(m.memories, [this](const Memory& mem) { return memory(mem); }));
        set(out, Field::Netnames, name_map(m.netnames, [this](const Netname& n) { return netname(n); }));
        return out;
    }

    struct CacheSlot {
        const char* stored = nullptr;  // the storage address of a key text
        PyObject* object = nullptr;    // its memo entry (the memo holds the reference)
    };
    static constexpr size_t kCacheSize = 4096;

    KeyMemo keys_;
    std::vector<CacheSlot> cache_ = std::vector<CacheSlot>(kCacheSize);
    PyObject* fields_[kFieldCount] = {};  // borrowed from keys_
};

// The collector would otherwise walk the growing result again and again while millions of
// containers are made; nothing made here is garbage, so it has nothing to find. Its previous
// state comes back on every path out.
class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    int was_enabled_;
};

Ref loads_of_text(PyObject* loads, const Netlist& netlist) {
    std::string written = write_netlist_json(netlist);
    Ref text = new_str(written);
    std::string().swap(written);  // the Python str now holds the only copy
    Ref args = check(PyTuple_Pack(1, text.get()));
    return check(PyObject_Call(loads, args.get(), nullptr));
}

}  // namespace

Ref export_netlist(const Design& design) {
    Ref json = import_module("json");
    Ref loads = get_attr(json.get(), "loads");
    if (!is_default_loads(json.get(), loads.get())) return loads_of_text(loads.get(), design.wrapper.netlist);
    CollectorPause pause;
    return ObjectBuilder(design.wrapper.netlist).netlist(design.wrapper.netlist);
}

}  // namespace kestrin::py
