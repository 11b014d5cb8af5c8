// The compact JSON text of a netlist: every record as an object with all of its keys in
// declaration order, maps in their order, no white space.
#include <charconv>

#include "netlist/netlist.h"

namespace kestrin {

namespace {

// Builds the JSON in one string buffer. Each record method writes its own braces and keys and
// calls the methods for nested maps, bit lists and records, so the output order is exactly the
// call order.
class JsonWriter {
public:
    // This is only a starting capacity; the string grows as records are appended.
    JsonWriter() { out_.reserve(128); }

    // Moves the buffer out and leaves it valid but unspecified, so call it once, after the whole
    // netlist is written.
    std::string take() { return std::move(out_); }

    void raw(std::string_view text) { out_.append(text); }
    void ch(char c) { out_.push_back(c); }

    template <class Int>
    void number(Int value) {
        // 24 chars hold any 64-bit integer: 20 digits for UINT64_MAX, or 19 digits and a minus
        // sign for INT64_MIN.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, static_cast<size_t>(res.ptr - buf));
    }

    // A JSON string: only the quote, the backslash and U+0000..U+001F are escaped; every other
    // byte, non-ASCII ones included, is written as it is.
    void text(std::string_view s) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_.push_back('"');
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // Bytes that need no escape are not copied one at a time. The run since `start` is
            // appended in one piece when an escaped byte or the end is reached. For a"b, "a" is
            // appended here, then \", and "b" after the loop.
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(s.data() + start, i - start);
            start = i + 1;
            switch (c) {
                case '"': out_.append("\\\""); break;
                case '\\': out_.append("\\\\"); break;
                case '\b': out_.append("\\b"); break;
                case '\t': out_.append("\\t"); break;
                case '\n': out_.append("\\n"); break;
                case '\f': out_.append("\\f"); break;
                case '\r': out_.append("\\r"); break;
                default:
                    out_.append("\\u00");
                    out_.push_back(kHex[c >> 4]);
                    out_.push_back(kHex[c & 15]);
                    break;
            }
        }
        out_.append(s.data() + start, s.size() - start);
        out_.push_back('"');
    }

    // "key": — `key` is a plain ASCII literal.
    void key(std::string_view k, bool first = false) {
        // Only the first key of an object omits the comma, so each record method passes first =
        // true on its first key alone.
        if (!first) out_.push_back(',');
        out_.push_back('"');
        out_.append(k);
        out_.append("\":");
    }

    template <class Map, class WriteValue>
    void map(const Map& m, WriteValue&& write_value) {
        out_.push_back('{');
        bool first = true;
        for (const auto& entry : m) {
            if (!first) out_.push_back(',');
            first = false;
            // Map keys come from the data, so unlike record keys they go through text() and are
            // escaped. An empty map gives {}.
            text(entry.key);
            out_.push_back(':');
            write_value(entry.value);
        }
        out_.push_back('}');
    }

    void attributes(const Attributes& m) {
        map(m, [this](const AttributeVal& v) {
            if (v.is_number()) {
                // Numbers are written bare and texts quoted, so the JSON type alone keeps the two
                // kinds apart when the text is read back.
                number(v.number());
            } else {
                text(v.text());
            }
        });
    }

    void bits(const BitList& list) {
        out_.push_back('[');
        bool first = true;
        for (const BitVal b : list) {
            if (!first) out_.push_back(',');
            first = false;
            switch (b.kind) {
                // Nets are written as bare numbers and constants as one-letter strings: net 5
                // followed by constant X gives [5,"x"].
                case BitVal::Kind::Net: number(b.net); break;
                case BitVal::Kind::Constant:
                    switch (b.constant) {
                        case ConstBit::Zero: out_.append("\"0\""); break;
                        case ConstBit::One: out_.append("\"1\""); break;
                        case ConstBit::X: out_.append("\"x\""); break;
                        case ConstBit::Z: out_.append("\"z\""); break;
                    }
                    break;
            }
        }
        out_.push_back(']');
    }

    void direction(PortDirection d) {
        out_.push_back('"');
        // The name is written between quotes without going through text(), so it is not escaped.
        out_.append(port_direction_name(d));
        out_.push_back('"');
    }

    void port(const Port& p) {
        ch('{');
        key("direction", true);
        direction(p.direction);
        key("bits");
        bits(p.bits);
        key("offset");
        number(p.offset);
        key("upto");
        number(p.upto);
        key("signed");
        // The field is written as the number it holds, not as true or false, under the file's key
        // "signed".
        number(p.is_signed);
        ch('}');
    }

    void cell(const Cell& c) {
        ch('{');
        key("hide_name", true);
        // hide_name is written as a number even when it holds 0 or 1.
        number(c.hide_name);
        key("type");
        text(c.type);
        key("parameters");
        attributes(c.parameters);
        key("attributes");
        attributes(c.attributes);
        key("port_directions");
        // The same map() walk serves every value kind; only the lambda that writes one value
        // changes.
        map(c.port_directions, [this](PortDirection d) { direction(d); });
        key("connections");
        map(c.connections, [this](const BitList& b) { bits(b); });
        ch('}');
    }

    void memory(const Memory& m) {
        ch('{');
        key("hide_name", true);
        number(m.hide_name);
        key("attributes");
        attributes(m.attributes);
        key("width");
        number(m.width);
        key("size");
        number(m.size);
        key("start_offset");
        number(m.start_offset);
        ch('}');
    }

    void netname(const Netname& n) {
        ch('{');
        key("hide_name", true);
        number(n.hide_name);
        key("bits");
        bits(n.bits);
        key("offset");
        number(n.offset);
        key("upto");
        number(n.upto);
        key("signed");
        number(n.is_signed);
        key("attributes");
        attributes(n.attributes);
        ch('}');
    }

    void module(const Module& m) {
        ch('{');
        key("attributes", true);
        attributes(m.attributes);
        key("parameter_default_values");
        attributes(m.parameter_default_values);
        key("ports");
        map(m.ports, [this](const Port& p) { port(p); });
        key("cells");
        map(m.cells, [this](const Cell& c) { cell(c); });
        key("memories");
        map(m.memories, [this](const Memory& mem) { memory(mem); });
        key("netnames");
        map(m.netnames, [this](const Netname& n) { netname(n); });
        ch('}');
    }

    void netlist(const Netlist& n) {
        ch('{');
        key("creator", true);
        text(n.creator);
        key("modules");
        // Modules, and the ports, cells, memories and netnames inside them, are written in their
        // map order. An empty map still writes its key, e.g. "modules":{}.
        map(n.modules, [this](const Module& m) { module(m); });
        ch('}');
    }

private:
    std::string out_;
};

}  // namespace

// Formats the netlist into a fresh writer, then moves its buffer out. No separators or white space
// are added beyond the commas and colons written above.
std::string write_netlist_json(const Netlist& netlist) {
    JsonWriter w;
    w.netlist(netlist);
    return w.take();
}

}  // namespace kestrin
