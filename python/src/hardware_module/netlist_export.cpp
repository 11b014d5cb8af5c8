// netlist(): the design's netlist records handed to Python as the objects that json.loads makes
// of their compact JSON text.
//
// Two paths give that result. When `json.loads` is the json module's own function with its
// default decoder, the objects are built here straight from the records, exactly as the decoder
// would build them from the text: a new dict per object (filled member by member in text
// order), a new list per array (filled by appending), a new int or str per value, and every
// object key taken from one memo per call, so that equal keys are one str object, as the
// decoder's key memo makes them. Any other `json.loads` (a replaced or wrapped one) gets the
// text itself, as the only argument, and its result is returned.
#include <string>
#include <string_view>
#include <vector>

#include "hardware_module/design_methods.h"

namespace kestrin::py {
namespace {

// True when `attribute` of `o` exists and is `expected` (a failed look-up only answers false).
bool attribute_is(PyObject* o, const char* attribute, PyObject* expected) {
    PyObject* value = PyObject_GetAttrString(o, attribute);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    const bool same = value == expected;
    Py_DECREF(value);
    return same;
}

bool attribute_is_text(PyObject* o, const char* attribute, const char* expected) {
    Ref value = Ref::steal(PyObject_GetAttrString(o, attribute));
    if (!value) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(value.get())) return false;
    return PyUnicode_CompareWithASCIIString(value.get(), expected) == 0;
}

// True when `loads` is the json package's own loads() and a call with just the text would use
// the default decoder unchanged: defined in the package's namespace under that name, every
// keyword default None, and `json._default_decoder` a plain JSONDecoder without hooks that reads
// integers with int. Anything else is called with the text, so that a replacement sees exactly
// what it always saw.
bool is_default_loads(PyObject* json, PyObject* loads) {
    PyObject* namespace_dict = PyModule_GetDict(json);  // borrowed
    if (!namespace_dict || !attribute_is(loads, "__globals__", namespace_dict)) return false;
    Ref code = Ref::steal(PyObject_GetAttrString(loads, "__code__"));
    if (!code) {
        PyErr_Clear();
        return false;
    }
    if (!attribute_is_text(code.get(), "co_name", "loads")) return false;
    Ref keyword_defaults = Ref::steal(PyObject_GetAttrString(loads, "__kwdefaults__"));
    if (!keyword_defaults || !PyDict_Check(keyword_defaults.get())) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(keyword_defaults.get(), &position, &key, &value)) {
        if (value != Py_None) return false;
    }
    Ref decoder = Ref::steal(PyObject_GetAttrString(json, "_default_decoder"));
    Ref decoder_type = Ref::steal(PyObject_GetAttrString(json, "JSONDecoder"));
    if (!decoder || !decoder_type) {
        PyErr_Clear();
        return false;
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(decoder.get())) != decoder_type.get()) return false;
    return attribute_is(decoder.get(), "object_hook", Py_None) &&
           attribute_is(decoder.get(), "object_pairs_hook", Py_None) &&
           attribute_is(decoder.get(), "parse_int", reinterpret_cast<PyObject*>(&PyLong_Type));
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

// The key memo of one call: one str per distinct key text, in an open-addressing table of
// views of the texts (held by the records, which outlive the call). Owns one reference to each
// str.
class KeyMemo {
public:
    KeyMemo() = default;
    KeyMemo(const KeyMemo&) = delete;
    KeyMemo& operator=(const KeyMemo&) = delete;
    ~KeyMemo() {
        for (const Slot& slot : slots_)
            if (slot.object != nullptr) Py_DECREF(slot.object);
    }

    PyObject* get(std::string_view k) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const uint64_t h = hash_text(k, seed_);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.object == nullptr) {
                Ref made = new_str(k);
                slot = {k.data(), k.size(), h, made.get()};
                ++count_;
                return made.release();
            }
            if (slot.hash == h && std::string_view(slot.data, slot.size) == k) return slot.object;
        }
    }

private:
    struct Slot {
        const char* data = nullptr;
        size_t size = 0;
        uint64_t hash = 0;
        PyObject* object = nullptr;  // null for a free slot
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.object == nullptr) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].object != nullptr) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    uint64_t seed_ = hash_seed();
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// Builds the objects of one call. Keys go through the memo, values are always new objects.
class ObjectBuilder {
public:

    Ref netlist(const Netlist& n) {
        Ref out = new_dict();
        set(out, Field::Creator, text(n.creator));
        set(out, Field::Modules, map(n.modules, [this](const Module& m) { return module(m); }));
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
        set(out, Field::Ports, map(m.ports, [this](const Port& p) { return port(p); }));
        set(out, Field::Cells, map(m.cells, [this](const Cell& c) { return cell(c); }));
        set(out, Field::Memories, map(m.memories, [this](const Memory& mem) { return memory(mem); }));
        set(out, Field::Netnames, map(m.netnames, [this](const Netname& n) { return netname(n); }));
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
    return ObjectBuilder().netlist(design.wrapper.netlist);
}

}  // namespace kestrin::py
