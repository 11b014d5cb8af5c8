// The naming rule of attribute values, the direction names and the diagnostic form of an
// attribute value.
#include "netlist/netlist.h"
#include "unicode/unicode.h"

namespace kestrin {

std::optional<std::string_view> string_value(const AttributeVal& value) {
    if (value.is_number()) return std::nullopt;
    std::string_view s = value.text();
    if (s.empty()) return std::nullopt;
    // A bit pattern such as "01xz" is a value, not a name.
    if (s.find_first_not_of("01xz") == std::string_view::npos) return std::nullopt;
    if (s.back() == ' ') s.remove_suffix(1);
    return s;
}

const char* port_direction_name(PortDirection d) {
    switch (d) {
        case PortDirection::Input: return "input";
        case PortDirection::Output: return "output";
        case PortDirection::Inout: return "inout";
    }
    return "";
}

std::string attribute_debug_text(const AttributeVal& value) {
    if (value.is_number()) return "N(" + std::to_string(value.number()) + ")";
    return "S(" + debug_text(value.text()) + ")";
}

}  // namespace kestrin
