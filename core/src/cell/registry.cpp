// The registry of cell constructors: the name map built from the families' registration lists,
// the kind names, the pin-layout dispatch and the word-level arenas of CellList.
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "cell/cell.h"
#include "netlist/ordered_map.h"

namespace kestrin {

namespace {

constexpr const char* kKindNames[] = {
#define CELL_KIND(tag, kind) #kind,
#include "cell/cell_kinds.inc"
#undef CELL_KIND
};
static_assert(std::size(kKindNames) == kCellKindCount);

// Checks at compile time that the rows of cell_kinds.inc are numbered 0, 1, 2, ... in order, so
// that kKindNames[tag] names the kind of that tag.
constexpr bool kinds_numbered_in_order() {
    int expected = 0;
#define CELL_KIND(tag, kind) \
    if ((tag) != expected++ || static_cast<int>(CellTag::kind) != (tag)) return false;
#include "cell/cell_kinds.inc"
#undef CELL_KIND
    return expected == kCellKindCount;
}
static_assert(kinds_numbered_in_order());

// Keyed with the process's random hash seed, like every other text map of the system.
struct TypeNameHash {
    size_t operator()(std::string_view text) const noexcept {
        static const uint64_t seed = hash_seed();
        return static_cast<size_t>(hash_text(text, seed));
    }
};

using ConstructorMap = std::unordered_map<std::string_view, CellConstructor, TypeNameHash>;

// Walk order: the ASAP7 list, then the gate-level list, then the word-level list, each from its
// first registration to its last and each registration's names in order. A name met a second
// time replaces the constructor stored for it, so of two registrations of one name the one
// reached last in this walk wins. No two registrations share a name today; the rule only fixes
// what a future duplicate would do.
ConstructorMap build_cell_constructor_map() {
    ConstructorMap map;
    for (auto family : {asap7_registrations(), gate_registrations(), word_registrations()}) {
        for (const CellRegistration& registration : family) {
            for (const char* name : registration.names) {
                map.insert_or_assign(std::string_view(name), registration.constructor);
            }
        }
    }
    return map;
}

// Built on first use (a function-local static: one builder, later callers wait for it) and only
// read afterwards. The keys point at the registrations' static texts.
const ConstructorMap& cell_constructors() {
    static const ConstructorMap map = build_cell_constructor_map();
    return map;
}

}  // namespace

const char* cell_kind_name(CellTag tag) {
    auto index = static_cast<size_t>(tag);
    return index < std::size(kKindNames) ? kKindNames[index] : "";
}

CellConstructor find_cell_constructor(std::string_view type_name) {
    const ConstructorMap& map = cell_constructors();
    auto it = map.find(type_name);
    return it == map.end() ? nullptr : it->second;
}

size_t registered_name_count() { return cell_constructors().size(); }

PinLayout pin_layout(CellTag tag) {
    return static_cast<int>(tag) < static_cast<int>(CellTag::WordAdd) ? simcell_pin_layout(tag)
                                                                       : word_pin_layout(tag);
}

namespace {

// Offsets and lengths in the 32-bit slots: a design whose word-level lists outgrow them cannot
// be held (it would need more than 32 GiB for its lists alone).
uint32_t slot_offset(size_t offset, size_t length) {
    if (offset > UINT32_MAX || length > UINT32_MAX - offset) throw std::bad_alloc();
    return static_cast<uint32_t>(offset);
}

}  // namespace

uint32_t CellList::add_nets(std::span<const NetId> list) {
    const uint32_t offset = slot_offset(nets.size(), list.size());
    nets.insert(nets.end(), list.begin(), list.end());
    return offset;
}

uint32_t CellList::add_bits(std::span<const Bit> list) {
    const uint32_t offset = slot_offset(bits.size(), list.size());
    bits.insert(bits.end(), list.begin(), list.end());
    return offset;
}

uint32_t CellList::pin(NetId net) {
    if (net < kWidePinBase) return static_cast<uint32_t>(net);
    if (wide_nets.size() >= UINT32_MAX - kWidePinBase) throw std::bad_alloc();
    wide_nets.push_back(net);
    return static_cast<uint32_t>(kWidePinBase + (wide_nets.size() - 1));
}

}  // namespace kestrin
