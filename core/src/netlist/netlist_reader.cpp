// The JSON forms of the netlist records: each record as an object or as an array of its fields
// in declaration order, maps as objects, bit lists as arrays, and the untagged values.
#include <array>
#include <bit>
#include <unordered_map>
#include <vector>

#include "netlist/json_reader.h"
#include "netlist/netlist.h"

namespace kestrin {

namespace {

using json::AnyValue;
using json::Reader;
using json::Syntax;

// The shape of one record for both of its JSON forms.
template <size_t N>
struct RecordForm {
    const char* name;                      // expected text for a value of the wrong kind
    const char* array_expected;            // expected text of a too short array form
    std::array<std::string_view, N> keys;  // field keys in declaration order
    uint32_t required;                     // bit i set when field i has no default
};

constexpr RecordForm<2> kNetlistForm{"struct Netlist", "struct Netlist with 2 elements", {"creator", "modules"}, 0};
constexpr RecordForm<6> kModuleForm{
    "struct Module",
    "struct Module with 6 elements",
    {"attributes", "parameter_default_values", "ports", "cells", "memories", "netnames"},
    0};
constexpr RecordForm<6> kCellForm{
    "struct Cell",
    "struct Cell with 6 elements",
    {"hide_name", "type", "parameters", "attributes", "port_directions", "connections"},
    (1u << 1) | (1u << 5)};
constexpr RecordForm<5> kPortForm{
    "struct Port", "struct Port with 5 elements", {"direction", "bits", "offset", "upto", "signed"}, (1u << 0) | (1u << 1)};
constexpr RecordForm<5> kMemoryForm{"struct Memory",
                                    "struct Memory with 5 elements",
                                    {"hide_name", "attributes", "width", "size", "start_offset"},
                                    (1u << 2) | (1u << 3)};
constexpr RecordForm<6> kNetnameForm{"struct Netname",
                                     "struct Netname with 6 elements",
                                     {"hide_name", "bits", "offset", "upto", "signed", "attributes"},
                                     1u << 1};

// Reads one record; `read_field(i)` reads the value of field i at the current position.
// Array form: element i is field i; an early end gives the defaults, or "invalid length" for
// the first required field; elements beyond the last field fail in the end check.
// Object form: unknown keys are skipped, a repeated known key fails before its value, and the
// first absent required field fails at the closing brace.
template <size_t N, class ReadField>
void read_record(Reader& r, const RecordForm<N>& form, ReadField&& read_field) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c == '[') {
        r.enter();
        r.eat();
        bool first = true;
        for (size_t i = 0; i < N; ++i) {
            if (r.next_element(first)) {
                read_field(i);
            } else if (form.required >> i & 1) {
                r.end_seq_quiet();
                r.fail_custom(json::msg_invalid_length(i, form.array_expected));
            }
        }
        r.end_seq();
        r.leave();
        return;
    }
    if (c != '{') r.peek_invalid_type(form.name);
    r.enter();
    r.eat();
    uint32_t seen = 0;
    bool first = true;
    while (r.next_key(first)) {
        std::string_view key = r.parse_key();
        size_t i = 0;
        while (i < N && form.keys[i] != key) ++i;
        if (i == N) {
            r.parse_object_colon();
            r.ignore_value();
            continue;
        }
        if (seen >> i & 1) {
            r.end_map_quiet();
            r.fail_custom(json::msg_duplicate_field(form.keys[i]));
        }
        r.parse_object_colon();
        read_field(i);
        seen |= 1u << i;
    }
    if (uint32_t missing = form.required & ~seen) {
        r.end_map_quiet();
        r.fail_custom(json::msg_missing_field(form.keys[static_cast<size_t>(std::countr_zero(missing))]));
    }
    r.end_map();
    r.leave();
}

// The arena of the netlist being read, with the interning of the short texts that repeat
// (pin, parameter and attribute names, cell types, attribute texts) and the scratch lists of
// the maps and bit lists being read.
class Store {
public:
    explicit Store(Arena& arena) : arena_(arena) {}

    // A text that is looked for among the texts stored so far, and stored only when new.
    Text intern(std::string_view text) {
        if (text.size() > kInternLimit) return Text(arena_.store_text(text));
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash_text(text, seed_) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == nullptr) {
                slots_[i] = arena_.store_text(text);
                ++count_;
                return Text(slots_[i]);
            }
            if (Text(slots_[i]).view() == text) return Text(slots_[i]);
        }
    }
    // A text stored as it is (names of the large maps, which rarely repeat).
    Text store(std::string_view text) { return Text(arena_.store_text(text)); }

    Arena& arena() { return arena_; }

    // The emptied scratch list of a small map being read. One per value kind suffices: the
    // values of a small map (attribute values, directions, bit lists) never hold small maps.
    template <class V>
    std::vector<typename FrozenMap<V>::Entry>& entries() {
        auto& list = scratch<V>();
        list.clear();
        return list;
    }
    std::vector<uint64_t>& slots() {
        slots_scratch_.clear();
        return slots_scratch_;
    }

private:
    // Longer texts (such as "src" attributes with long paths) are stored without a look-up.
    static constexpr size_t kInternLimit = 64;

    void grow() {
        std::vector<const char*> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, nullptr);
        const size_t mask = slots_.size() - 1;
        for (const char* p : old) {
            if (p == nullptr) continue;
            size_t i = hash_text(Text(p).view(), seed_) & mask;
            while (slots_[i] != nullptr) i = (i + 1) & mask;
            slots_[i] = p;
        }
    }

    template <class V>
    std::vector<typename FrozenMap<V>::Entry>& scratch();

    Arena& arena_;
    uint64_t seed_ = hash_seed();
    std::vector<const char*> slots_;  // the interned texts, open addressing
    size_t count_ = 0;                // occupied slots
    std::vector<FrozenMap<AttributeVal>::Entry> attribute_entries_;
    std::vector<FrozenMap<PortDirection>::Entry> direction_entries_;
    std::vector<FrozenMap<BitList>::Entry> bit_entries_;
    std::vector<uint64_t> slots_scratch_;
};

template <>
std::vector<FrozenMap<AttributeVal>::Entry>& Store::scratch<AttributeVal>() {
    return attribute_entries_;
}
template <>
std::vector<FrozenMap<PortDirection>::Entry>& Store::scratch<PortDirection>() {
    return direction_entries_;
}
template <>
std::vector<FrozenMap<BitList>::Entry>& Store::scratch<BitList>() {
    return bit_entries_;
}

// Reads a JSON object into an ordered map; `read_value()` reads one member's value. A repeated
// name keeps its first position and takes the later value.
template <class V, class ReadValue>
void read_map(Reader& r, Store& store, OrderedMap<V>& out, ReadValue&& read_value) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c != '{') r.peek_invalid_type("a map");
    r.enter();
    r.eat();
    bool first = true;
    while (r.next_key(first)) {
        Text key = store.store(r.parse_key());
        r.parse_object_colon();
        V value = read_value();
        out.insert(key, std::move(value));
    }
    r.end_map();
    r.leave();
}

// The same for the small maps, whose entries are gathered in a scratch list and then frozen.
// Repeated names are found by a linear search while the map is small and through a hash table of
// its keys beyond that.
template <class V, class ReadValue>
FrozenMap<V> read_small_map(Reader& r, Store& store, ReadValue&& read_value) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c != '{') r.peek_invalid_type("a map");
    r.enter();
    r.eat();
    auto& entries = store.entries<V>();
    std::unordered_map<std::string_view, size_t> positions;
    constexpr size_t kLinear = 16;
    bool first = true;
    while (r.next_key(first)) {
        Text key = store.intern(r.parse_key());
        r.parse_object_colon();
        V value = read_value();
        size_t at = entries.size();
        if (positions.empty() && entries.size() < kLinear) {
            for (size_t e = 0; e < entries.size(); ++e) {
                if (entries[e].key == key) {
                    at = e;
                    break;
                }
            }
        } else {
            if (positions.empty()) {
                for (size_t e = 0; e < entries.size(); ++e) positions.emplace(entries[e].key.view(), e);
            }
            auto inserted = positions.emplace(key.view(), at);
            if (!inserted.second) at = inserted.first->second;
        }
        if (at < entries.size()) {
            entries[at].value = value;
        } else {
            entries.push_back({key, value});
        }
    }
    r.end_map();
    r.leave();
    return FrozenMap<V>::freeze(store.arena(), entries);
}

BitList read_bits(Reader& r, Store& store) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c != '[') r.peek_invalid_type("a sequence");
    r.enter();
    r.eat();
    std::vector<uint64_t>& slots = store.slots();
    size_t count = 0;
    bool first = true;
    while (r.next_element(first)) {
        // Untagged: the whole value is read, then matched against a net number and a constant.
        AnyValue v = r.read_any();
        ++count;
        if (v.kind == AnyValue::Kind::Number && v.number.kind == json::Number::Kind::U64) {
            BitList::encode(slots, BitVal::of_net(v.number.u));
            continue;
        }
        int bit = -1;
        if (v.kind == AnyValue::Kind::String && v.text.size() == 1) {
            switch (v.text[0]) {
                case '0': bit = 0; break;
                case '1': bit = 1; break;
                case 'x': bit = 2; break;
                case 'z': bit = 3; break;
                default: break;
            }
        } else if (v.kind == AnyValue::Kind::Map && v.members == 1 && v.first_value_null) {
            bit = v.first_key_bit;
        }
        if (bit < 0) {
            r.end_seq_quiet();
            r.fail_custom(json::msg_untagged("BitVal"));
        }
        BitList::encode(slots, BitVal::of_constant(static_cast<ConstBit>(bit)));
    }
    r.end_seq();
    r.leave();
    return BitList::freeze(store.arena(), count, slots);
}

Attributes read_attributes(Reader& r, Store& store) {
    return read_small_map<AttributeVal>(r, store, [&r, &store]() -> AttributeVal {
        AnyValue v = r.read_any();
        if (v.kind == AnyValue::Kind::Number && v.number.kind == json::Number::Kind::U64)
            return AttributeVal::of_number(v.number.u);
        if (v.kind == AnyValue::Kind::String) return AttributeVal::of_text(store.intern(v.text));
        r.end_map_quiet();
        r.fail_custom(json::msg_untagged("AttributeVal"));
    });
}

// The name of a direction, as a JSON string (the opening quote not yet consumed).
PortDirection read_direction_name(Reader& r) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c != '"') r.peek_invalid_type("variant identifier");
    r.eat();
    std::string_view name = r.parse_str();
    if (name == "input") return PortDirection::Input;
    if (name == "output") return PortDirection::Output;
    if (name == "inout") return PortDirection::Inout;
    r.fail_custom(json::msg_unknown_variant(name, "one of `input`, `output`, `inout`"));
}

// A direction: its name as a string, or an object whose only member is the name with null.
PortDirection read_direction(Reader& r) {
    int c = r.ws();
    if (c == '"') return read_direction_name(r);
    if (c != '{') r.peek_error(c < 0 ? Syntax::EofWhileParsingValue : Syntax::ExpectedSomeValue);
    r.enter();
    r.eat();
    PortDirection d = read_direction_name(r);
    r.parse_object_colon();
    int u = r.ws();
    if (u < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (u != 'n') r.peek_invalid_type("unit");
    r.eat();
    r.parse_ident("ull");
    r.leave();
    c = r.ws();
    if (c == '}') {
        r.eat();
        return d;
    }
    r.error(c < 0 ? Syntax::EofWhileParsingObject : Syntax::ExpectedSomeValue);
}

Cell read_cell(Reader& r, Store& store) {
    Cell cell;
    read_record(r, kCellForm, [&](size_t field) {
        switch (field) {
            case 0: cell.hide_name = r.read_u64(); break;
            case 1: cell.type = store.intern(r.read_str()); break;
            case 2: cell.parameters = read_attributes(r, store); break;
            case 3: cell.attributes = read_attributes(r, store); break;
            case 4: cell.port_directions = read_small_map<PortDirection>(r, store, [&r] { return read_direction(r); }); break;
            case 5: cell.connections = read_small_map<BitList>(r, store, [&] { return read_bits(r, store); }); break;
        }
    });
    return cell;
}

Port read_port(Reader& r, Store& store) {
    Port port;
    read_record(r, kPortForm, [&](size_t field) {
        switch (field) {
            case 0: port.direction = read_direction(r); break;
            case 1: port.bits = read_bits(r, store); break;
            case 2: port.offset = r.read_i64(); break;
            case 3: port.upto = r.read_u64(); break;
            case 4: port.is_signed = r.read_u64(); break;
        }
    });
    return port;
}

Memory read_memory(Reader& r, Store& store) {
    Memory memory;
    read_record(r, kMemoryForm, [&](size_t field) {
        switch (field) {
            case 0: memory.hide_name = r.read_u64(); break;
            case 1: memory.attributes = read_attributes(r, store); break;
            case 2: memory.width = r.read_u64(); break;
            case 3: memory.size = r.read_u64(); break;
            case 4: memory.start_offset = r.read_u64(); break;
        }
    });
    return memory;
}

Netname read_netname(Reader& r, Store& store) {
    Netname netname;
    read_record(r, kNetnameForm, [&](size_t field) {
        switch (field) {
            case 0: netname.hide_name = r.read_u64(); break;
            case 1: netname.bits = read_bits(r, store); break;
            case 2: netname.offset = r.read_i64(); break;
            case 3: netname.upto = r.read_u64(); break;
            case 4: netname.is_signed = r.read_u64(); break;
            case 5: netname.attributes = read_attributes(r, store); break;
        }
    });
    return netname;
}

Module read_module(Reader& r, Store& store) {
    Module module;
    read_record(r, kModuleForm, [&](size_t field) {
        switch (field) {
            case 0: module.attributes = read_attributes(r, store); break;
            case 1: module.parameter_default_values = read_attributes(r, store); break;
            case 2: read_map(r, store, module.ports, [&] { return read_port(r, store); }); break;
            case 3: read_map(r, store, module.cells, [&] { return read_cell(r, store); }); break;
            case 4: read_map(r, store, module.memories, [&] { return read_memory(r, store); }); break;
            case 5: read_map(r, store, module.netnames, [&] { return read_netname(r, store); }); break;
        }
    });
    return module;
}

}  // namespace

Netlist parse_netlist(std::string_view bytes) {
    Reader r(bytes);
    Netlist netlist;
    Store store(*netlist.arena);
    read_record(r, kNetlistForm, [&](size_t field) {
        switch (field) {
            case 0: netlist.creator = store.store(r.read_str()); break;
            case 1: read_map(r, store, netlist.modules, [&] { return read_module(r, store); }); break;
        }
    });
    r.end();
    return netlist;
}

Netlist read_netlist(const std::string& path, const InterruptCheck& on_interrupt) {
    return parse_netlist(read_file(path, on_interrupt));
}

}  // namespace kestrin
