// The ASAP7 standard-cell constructors: 80 kinds, 172 registered names, all generated from
// asap7_cells.inc and served by one table-driven routine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cell/simcells/asap7_table.h"
#include "cell/simcells/simcells.h"

namespace kestrin {
namespace {

// How a kind's constructor reads its pins (see asap7_cells.inc).
enum class asap7_pattern : uint8_t { OptionalY, Required, FlipFlop };

// One kind of the table.
struct asap7_kind {
    CellTag tag;                          // the kind; the table stands in tag order
    asap7_pattern pattern;                // look-up order, optional "Y", trace or not
    uint8_t inputs;                       // number of input pins; the outputs follow them
    std::span<const char* const> pins;    // every pin name in record order (slot k = pins[k])
    std::span<const char* const> names;   // the registered names, in byte order
};

// Per kind: kPins_<kind> and kNames_<kind>.
#define ASAP7_CELL(kind, pattern, names, inputs, outputs, functions)                  \
    constexpr const char* const kPins_##kind[] = {ASAP7_STRINGS inputs ASAP7_STRINGS outputs}; \
    constexpr const char* const kNames_##kind[] = {ASAP7_UNWRAP names};
#include "cell/simcells/asap7_cells.inc"
#undef ASAP7_CELL

constexpr asap7_kind kKinds[] = {
#define ASAP7_CELL(kind, pattern, names, inputs, outputs, functions) \
    {CellTag::kind, asap7_pattern::pattern, ASAP7_COUNT inputs, kPins_##kind, kNames_##kind},
#include "cell/simcells/asap7_cells.inc"
#undef ASAP7_CELL
};

constexpr size_t kKindCount = std::size(kKinds);
static_assert(kKindCount == 80, "the ASAP7 family has 80 kinds, tags 0 to 79");

constexpr bool kinds_in_tag_order() {
    for (size_t i = 0; i < kKindCount; ++i) {
        if (static_cast<size_t>(kKinds[i].tag) != i) return false;
    }
    return true;
}
static_assert(kinds_in_tag_order(), "asap7_cells.inc must list the kinds in tag order");

constexpr bool rows_fit_their_pattern() {
    for (const asap7_kind& kind : kKinds) {
        const size_t n = kind.pins.size();
        if (n > static_cast<size_t>(kMaxPins) || n <= kind.inputs) return false;
        // The optional output is the one output "Y", in the last slot.
        const bool y_row = n == static_cast<size_t>(kind.inputs) + 1u &&
                           std::string_view(kind.pins[n - 1]) == "Y";
        if (y_row != (kind.pattern == asap7_pattern::OptionalY)) return false;
    }
    return true;
}
static_assert(rows_fit_their_pattern(), "only the rows whose single output is Y make it optional");

constexpr size_t total_name_count() {
    size_t count = 0;
    for (const asap7_kind& kind : kKinds) count += kind.names.size();
    return count;
}
static_assert(total_name_count() == 172, "the ASAP7 family registers 172 names");

// Names in byte order within each kind, and no name in two places.
constexpr bool names_sorted_and_distinct() {
    for (size_t k = 0; k < kKindCount; ++k) {
        const auto names = kKinds[k].names;
        for (size_t i = 1; i < names.size(); ++i) {
            if (!(std::string_view(names[i - 1]) < std::string_view(names[i]))) return false;
        }
        for (size_t j = k + 1; j < kKindCount; ++j) {
            for (const char* a : names) {
                for (const char* b : kKinds[j].names) {
                    if (std::string_view(a) == std::string_view(b)) return false;
                }
            }
        }
    }
    return true;
}
static_assert(names_sorted_and_distinct(), "ASAP7 names must be sorted per kind and distinct");

// Builds the record of `kind`; the look-up order decides which wrong pin is reported.
SimCell build_asap7_cell(const asap7_kind& kind, const ConnectionMap& connections, CellList& arena) {
    SimCell cell;
    cell.tag = kind.tag;
    const size_t pin_count = kind.pins.size();
    switch (kind.pattern) {
        case asap7_pattern::OptionalY: {
            trace_connections(connections);
            const size_t y = pin_count - 1;
            const auto found = connections.find("Y");
            cell.pins[y] = arena.pin(found == connections.end() ? NetId{0} : first_net(found->second));
            for (size_t i = 0; i < y; ++i) {
                cell.pins[i] = arena.pin(first_net(required_pin(connections, kind.pins[i])));
            }
            break;
        }
        case asap7_pattern::Required:
            trace_connections(connections);
            for (size_t i = 0; i < pin_count; ++i) {
                cell.pins[i] = arena.pin(first_net(required_pin(connections, kind.pins[i])));
            }
            break;
        case asap7_pattern::FlipFlop:
            // last_clk starts at 0: the record's state is zero-initialised.
            for (size_t i = 0; i < pin_count; ++i) {
                cell.pins[i] = arena.pin(first_net(required_pin(connections, kind.pins[i])));
            }
            break;
    }
    return cell;
}

template <size_t Index>
SimCell construct_asap7(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    return build_asap7_cell(kKinds[Index], connections, arena);
}

constexpr CellRegistration kRegistrations[] = {
#define ASAP7_CELL(kind, pattern, names, inputs, outputs, functions) \
    {kNames_##kind, &construct_asap7<static_cast<size_t>(CellTag::kind)>},
#include "cell/simcells/asap7_cells.inc"
#undef ASAP7_CELL
};
static_assert(std::size(kRegistrations) == kKindCount);

}  // namespace

std::span<const CellRegistration> asap7_registrations() { return kRegistrations; }

PinLayout asap7_pin_layout(CellTag tag) {
    const auto index = static_cast<size_t>(tag);
    if (index >= kKindCount) return {};
    PinLayout layout;
    layout.nets = static_cast<uint16_t>((1u << kKinds[index].pins.size()) - 1u);
    return layout;
}

}  // namespace kestrin
