// The netlist records: a faithful copy of a Yosys JSON netlist file, read by `read_netlist`
// and written back as compact JSON by `write_netlist_json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "netlist/ordered_map.h"

namespace kestrin {

// The four constant bits, in this order: "0", "1", "x", "z".
enum class ConstBit : uint8_t { Zero, One, X, Z };

// One bit of a bit list: a net number or a constant.
struct BitVal {
    enum class Kind : uint8_t { Net, Constant };
    Kind kind = Kind::Net;
    ConstBit constant = ConstBit::Zero;  // valid when kind is Constant
    uint64_t net = 0;                    // valid when kind is Net

    static BitVal of_net(uint64_t n) { return {Kind::Net, ConstBit::Zero, n}; }
    static BitVal of_constant(ConstBit c) { return {Kind::Constant, c, 0}; }
};

// The value of a parameter or attribute: an unsigned number or a text.
using AttributeVal = std::variant<uint64_t, std::string>;

// Diagnostic form: N(5) or S("text") with the text in debug form.
std::string attribute_debug_text(const AttributeVal& value);

enum class PortDirection : uint8_t { Input, Output, Inout };

// "input", "output", "inout"
const char* port_direction_name(PortDirection d);

using Attributes = OrderedMap<AttributeVal>;
using BitList = std::vector<BitVal>;

struct Cell {
    uint64_t hide_name = 0;
    std::string type;
    Attributes parameters;
    Attributes attributes;
    OrderedMap<PortDirection> port_directions;
    OrderedMap<BitList> connections;
};

struct Port {
    PortDirection direction = PortDirection::Input;
    BitList bits;
    int64_t offset = 0;
    uint64_t upto = 0;
    uint64_t is_signed = 0;  // the file's "signed"
};

struct Memory {
    uint64_t hide_name = 0;
    Attributes attributes;
    uint64_t width = 0;
    uint64_t size = 0;
    uint64_t start_offset = 0;
};

struct Netname {
    uint64_t hide_name = 0;
    BitList bits;
    int64_t offset = 0;
    uint64_t upto = 0;
    uint64_t is_signed = 0;  // the file's "signed"
    Attributes attributes;
};

struct Module {
    Attributes attributes;
    Attributes parameter_default_values;
    OrderedMap<Port> ports;
    OrderedMap<Cell> cells;
    OrderedMap<Memory> memories;
    OrderedMap<Netname> netnames;
};

struct Netlist {
    std::string creator;
    OrderedMap<Module> modules;
};

// Reads a whole file into memory: one open, one size query (which only pre-sizes the buffer),
// one read. Throws FileError ("file name contained an unexpected NUL byte", "{} (os error {})").
std::string read_file(const std::string& path);

// Parses one netlist from a byte buffer. Throws JsonError.
Netlist parse_netlist(std::string_view bytes);

// read_file, then parse_netlist.
Netlist read_netlist(const std::string& path);

// The compact JSON text of a netlist, keys in the records' declaration order.
std::string write_netlist_json(const Netlist& netlist);

// The rule by which an attribute value names something: no text for a number, an empty text or
// a text of only 0, 1, x and z; otherwise the text less one final blank.
std::optional<std::string_view> string_value(const AttributeVal& value);

}  // namespace kestrin
