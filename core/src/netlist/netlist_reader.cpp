// The JSON forms of the netlist records: each record as an object or as an array of its fields
// in declaration order, maps as objects, bit lists as arrays, and the untagged values.
#include <array>
#include <bit>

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

// Reads a JSON object into an ordered map; `read_value()` reads one member's value. A repeated
// name keeps its first position and takes the later value.
template <class V, class ReadValue>
void read_map(Reader& r, OrderedMap<V>& out, ReadValue&& read_value) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c != '{') r.peek_invalid_type("a map");
    r.enter();
    r.eat();
    bool first = true;
    while (r.next_key(first)) {
        std::string key(r.parse_key());
        r.parse_object_colon();
        V value = read_value();
        out.insert(std::move(key), std::move(value));
    }
    r.end_map();
    r.leave();
}

void read_bits(Reader& r, BitList& out) {
    int c = r.ws();
    if (c < 0) r.peek_error(Syntax::EofWhileParsingValue);
    if (c != '[') r.peek_invalid_type("a sequence");
    r.enter();
    r.eat();
    bool first = true;
    while (r.next_element(first)) {
        // Untagged: the whole value is read, then matched against a net number and a constant.
        AnyValue v = r.read_any();
        if (v.kind == AnyValue::Kind::Number && v.number.kind == json::Number::Kind::U64) {
            out.push_back(BitVal::of_net(v.number.u));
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
        out.push_back(BitVal::of_constant(static_cast<ConstBit>(bit)));
    }
    r.end_seq();
    r.leave();
}

void read_attributes(Reader& r, Attributes& out) {
    read_map(r, out, [&r]() -> AttributeVal {
        AnyValue v = r.read_any();
        if (v.kind == AnyValue::Kind::Number && v.number.kind == json::Number::Kind::U64) return v.number.u;
        if (v.kind == AnyValue::Kind::String) return std::string(v.text);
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

void read_port_directions(Reader& r, OrderedMap<PortDirection>& out) {
    read_map(r, out, [&r] { return read_direction(r); });
}

void read_connections(Reader& r, OrderedMap<BitList>& out) {
    read_map(r, out, [&r] {
        BitList bits;
        read_bits(r, bits);
        return bits;
    });
}

Cell read_cell(Reader& r) {
    Cell cell;
    read_record(r, kCellForm, [&](size_t field) {
        switch (field) {
            case 0: cell.hide_name = r.read_u64(); break;
            case 1: r.read_string(cell.type); break;
            case 2: read_attributes(r, cell.parameters); break;
            case 3: read_attributes(r, cell.attributes); break;
            case 4: read_port_directions(r, cell.port_directions); break;
            case 5: read_connections(r, cell.connections); break;
        }
    });
    return cell;
}

Port read_port(Reader& r) {
    Port port;
    read_record(r, kPortForm, [&](size_t field) {
        switch (field) {
            case 0: port.direction = read_direction(r); break;
            case 1: read_bits(r, port.bits); break;
            case 2: port.offset = r.read_i64(); break;
            case 3: port.upto = r.read_u64(); break;
            case 4: port.is_signed = r.read_u64(); break;
        }
    });
    return port;
}

Memory read_memory(Reader& r) {
    Memory memory;
    read_record(r, kMemoryForm, [&](size_t field) {
        switch (field) {
            case 0: memory.hide_name = r.read_u64(); break;
            case 1: read_attributes(r, memory.attributes); break;
            case 2: memory.width = r.read_u64(); break;
            case 3: memory.size = r.read_u64(); break;
            case 4: memory.start_offset = r.read_u64(); break;
        }
    });
    return memory;
}

Netname read_netname(Reader& r) {
    Netname netname;
    read_record(r, kNetnameForm, [&](size_t field) {
        switch (field) {
            case 0: netname.hide_name = r.read_u64(); break;
            case 1: read_bits(r, netname.bits); break;
            case 2: netname.offset = r.read_i64(); break;
            case 3: netname.upto = r.read_u64(); break;
            case 4: netname.is_signed = r.read_u64(); break;
            case 5: read_attributes(r, netname.attributes); break;
        }
    });
    return netname;
}

Module read_module(Reader& r) {
    Module module;
    read_record(r, kModuleForm, [&](size_t field) {
        switch (field) {
            case 0: read_attributes(r, module.attributes); break;
            case 1: read_attributes(r, module.parameter_default_values); break;
            case 2: read_map(r, module.ports, [&r] { return read_port(r); }); break;
            case 3: read_map(r, module.cells, [&r] { return read_cell(r); }); break;
            case 4: read_map(r, module.memories, [&r] { return read_memory(r); }); break;
            case 5: read_map(r, module.netnames, [&r] { return read_netname(r); }); break;
        }
    });
    return module;
}

}  // namespace

Netlist parse_netlist(std::string_view bytes) {
    Reader r(bytes);
    Netlist netlist;
    read_record(r, kNetlistForm, [&](size_t field) {
        switch (field) {
            case 0: r.read_string(netlist.creator); break;
            case 1: read_map(r, netlist.modules, [&r] { return read_module(r); }); break;
        }
    });
    r.end();
    return netlist;
}

Netlist read_netlist(const std::string& path) { return parse_netlist(read_file(path)); }

}  // namespace kestrin
