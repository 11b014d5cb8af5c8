// The netlist records: a faithful copy of a Yosys JSON netlist file, read by `read_netlist`
// and written back as compact JSON by `write_netlist_json`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netlist/compact.h"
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

// A list of bits: one word that is either a single net number below 2^63 held in place (the
// common one-bit list, shifted left by one with the low bit set) or a pointer into an arena
// (low bit clear, as arena memory is 8-aligned) to the bit count, the slot count and the slots,
// one 64-bit slot per bit. A slot below kFirstSpecial is that net number; the four slots from
// kFirstSpecial on are the constants "0", "1", "x", "z"; the slot kEscape says that the next
// slot holds the net number itself (one of the five top numbers). The default list is empty.
class BitList {
public:
    static constexpr uint64_t kEscape = UINT64_MAX;
    static constexpr uint64_t kFirstSpecial = UINT64_MAX - 4;

    // Walks the slots; a single net held in place is walked as a slot of the iterator's own.
    class iterator {
    public:
        using value_type = BitVal;
        using difference_type = std::ptrdiff_t;
        iterator(const uint64_t* slot, const uint64_t* /*end*/) : slot_(slot) {}
        explicit iterator(uint64_t single, bool at_end) : single_(single), in_place_(true), done_(at_end) {}
        BitVal operator*() const {
            if (in_place_) return BitVal::of_net(single_);
            const uint64_t v = *slot_;
            if (v < kFirstSpecial) return BitVal::of_net(v);
            if (v == kEscape) return BitVal::of_net(slot_[1]);
            return BitVal::of_constant(static_cast<ConstBit>(v - kFirstSpecial));
        }
        iterator& operator++() {
            if (in_place_) {
                done_ = true;
            } else {
                slot_ += *slot_ == kEscape ? 2 : 1;
            }
            return *this;
        }
        bool operator==(const iterator& other) const {
            if (in_place_) return done_ == other.done_;
            return slot_ == other.slot_;
        }
        bool operator!=(const iterator& other) const { return !(*this == other); }

    private:
        const uint64_t* slot_ = nullptr;
        uint64_t single_ = 0;    // the net of a list held in place
        bool in_place_ = false;  // true for a single net held in place
        bool done_ = false;      // in place: true once the net was passed
    };

    BitList() = default;

    size_t size() const {
        if (word_ & 1) return 1;
        return word_ ? static_cast<size_t>(block()[0]) : 0;
    }
    bool empty() const { return word_ == 0; }
    iterator begin() const {
        if (word_ & 1) return iterator(word_ >> 1, false);
        const uint64_t* b = block();
        return b ? iterator(b + 2, b + 2 + b[1]) : iterator(nullptr, nullptr);
    }
    iterator end() const {
        if (word_ & 1) return iterator(word_ >> 1, true);
        const uint64_t* b = block();
        return b ? iterator(b + 2 + b[1], b + 2 + b[1]) : iterator(nullptr, nullptr);
    }

    // Appends the slots of `bit` to `slots`.
    static void encode(std::vector<uint64_t>& slots, const BitVal& bit) {
        if (bit.kind == BitVal::Kind::Constant) {
            slots.push_back(kFirstSpecial + static_cast<uint64_t>(bit.constant));
        } else if (bit.net >= kFirstSpecial) {
            slots.push_back(kEscape);
            slots.push_back(bit.net);
        } else {
            slots.push_back(bit.net);
        }
    }
    // The list of `count` bits encoded in `slots`, held in place or copied into `arena`.
    static BitList freeze(Arena& arena, size_t count, const std::vector<uint64_t>& slots) {
        BitList list;
        if (count == 0) return list;
        if (count == 1 && slots.size() == 1 && slots[0] < (uint64_t{1} << 63)) {
            list.word_ = (slots[0] << 1) | 1;
            return list;
        }
        auto* block = static_cast<uint64_t*>(arena.allocate((2 + slots.size()) * sizeof(uint64_t)));
        block[0] = count;
        block[1] = slots.size();
        std::memcpy(block + 2, slots.data(), slots.size() * sizeof(uint64_t));
        list.word_ = reinterpret_cast<uintptr_t>(block);
        return list;
    }

private:
    const uint64_t* block() const { return reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(word_)); }

    uint64_t word_ = 0;
};

// The value of a parameter or attribute: an unsigned number or a text.
class AttributeVal {
public:
    AttributeVal() = default;
    static AttributeVal of_number(uint64_t n) {
        AttributeVal v;
        v.number_ = n;
        return v;
    }
    // `stored` must be a Text with storage (the empty text included), so that it differs from a
    // number.
    static AttributeVal of_text(Text stored) {
        AttributeVal v;
        v.text_ = stored;
        return v;
    }

    bool is_number() const { return text_.stored() == nullptr; }
    // Valid when is_number().
    uint64_t number() const { return number_; }
    // Valid when !is_number().
    std::string_view text() const { return text_.view(); }

private:
    Text text_;            // no storage for a number
    uint64_t number_ = 0;  // valid for a number
};

// Diagnostic form: N(5) or S("text") with the text in debug form.
std::string attribute_debug_text(const AttributeVal& value);

enum class PortDirection : uint8_t { Input, Output, Inout };

// "input", "output", "inout"
const char* port_direction_name(PortDirection d);

using Attributes = FrozenMap<AttributeVal>;

struct Cell {
    uint64_t hide_name = 0;
    Text type;
    Attributes parameters;
    Attributes attributes;
    FrozenMap<PortDirection> port_directions;
    FrozenMap<BitList> connections;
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

// Every text, bit list and small map of the records points into `arena`, which the netlist
// owns: records must not outlive their netlist, nor be moved into another one.
struct Netlist {
    std::unique_ptr<Arena> arena = std::make_unique<Arena>();
    Text creator;
    OrderedMap<Module> modules;
};

// Called whenever a blocking open or read of an input file was interrupted by a signal, before
// it is retried; it may throw to end the read (a pending Ctrl-C), and the file is then closed.
// An empty check retries at once.
using InterruptCheck = std::function<void()>;

// Reads a whole file into memory: one open, one size query (which only pre-sizes the buffer),
// one read. Throws FileError ("file name contained an unexpected NUL byte", "{} (os error {})"),
// std::bad_alloc for a file that does not fit (such as an endless one), or what `on_interrupt`
// throws.
std::string read_file(const std::string& path, const InterruptCheck& on_interrupt = {});

// Parses one netlist from a byte buffer. Throws JsonError.
Netlist parse_netlist(std::string_view bytes);

// read_file, then parse_netlist.
Netlist read_netlist(const std::string& path, const InterruptCheck& on_interrupt = {});

// The compact JSON text of a netlist, keys in the records' declaration order.
std::string write_netlist_json(const Netlist& netlist);

// The rule by which an attribute value names something: no text for a number, an empty text or
// a text of only 0, 1, x and z; otherwise the text less one final blank.
std::optional<std::string_view> string_value(const AttributeVal& value);

}  // namespace kestrin
