// The naming rule of attribute values, the direction names and the diagnostic form of an
// attribute value.
#include "netlist/netlist.h"
#include "unicode/unicode.h"

namespace kestrin {

std::optional<std::string_view> string_value(const AttributeVal& value) {
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr || text->empty()) return std::nullopt;
    // A bit pattern such as "01xz" is a value, not a name.
    if (text->find_first_not_of("01xz") == std::string::npos) return std::nullopt;
    std::string_view s = *text;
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
    if (const uint64_t* n = std::get_if<uint64_t>(&value)) return "N(" + std::to_string(*n) + ")";
    return "S(" + debug_text(std::get<std::string>(value)) + ")";
}

}  // namespace kestrin
