// Simulation cells: the closed set of cell kinds, their flat records, the registry of
// constructors and the cell factory that turns the top module's cells into records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bit/bit.h"
#include "netlist_wrapper/netlist_wrapper.h"
#include "signal/signal.h"

namespace kestrin {

enum class CellTag : uint8_t {
#define CELL_KIND(tag, kind) kind = tag,
#include "cell/cell_kinds.inc"
#undef CELL_KIND
};

inline constexpr int kCellKindCount = 126;
static_assert(static_cast<int>(CellTag::WordShr) == kCellKindCount - 1);

// "Asap7Nand2", "GateDffP", "WordAdd", ...
const char* cell_kind_name(CellTag tag);

// Setting bits of SimCell::flags.
namespace cell_flag {
inline constexpr uint8_t kSigned = 1 << 0;          // is_signed or a_signed
inline constexpr uint8_t kClkPolarity = 1 << 1;     // clk_polarity
inline constexpr uint8_t kEnPolarity = 1 << 2;      // en_polarity
inline constexpr uint8_t kArstPolarity = 1 << 3;    // arst_polarity
inline constexpr uint8_t kAloadPolarity = 1 << 4;   // aload_polarity
inline constexpr uint8_t kRstPolarity = 1 << 5;     // rst_polarity
inline constexpr uint8_t kRstValue = 1 << 6;        // rst_value
// Set by the change tracker on a flip-flop of an edge clock, which it visits only in the passes
// where the clock rises, so that every visit samples; never set when every pass evaluates every cell.
inline constexpr uint8_t kEdgePassesOnly = 1 << 7;
}  // namespace cell_flag

// State bits of SimCell::state, written by every evaluation of a flip-flop and by reset().
namespace cell_state {
inline constexpr uint8_t kLastClk = 1 << 0;  // last_clk, or last_clk_active for the gate-level flip-flops
inline constexpr uint8_t kLastAux = 1 << 1;  // last_arst ($adffe) or last_aload ($aldff)
}  // namespace cell_state

inline constexpr int kMaxPins = 10;

// One simulation cell: a tag and a fixed payload, stored by value in one contiguous vector.
//
// Gate-level and ASAP7 kinds keep one pin slot per pin in `pins`, inputs first and outputs last,
// in record order. Word-level kinds keep each multi-bit pin as two slots, the offset and the
// length of its net list in CellList::nets (WordAdffe's arst_value likewise in CellList::bits),
// and each single-bit control pin as one pin slot; the slot order follows the record order.
//
// A pin slot is 32 bits: the net id itself below kWidePinBase (every net of a store of fewer
// nets, which is every real design), or kWidePinBase + i for the net id CellList::wide_nets[i].
// A cell with such a slot is a checked cell, whose pins the checked view of the pass resolves;
// the unchecked view reads its slots as the net ids they are.
struct SimCell {
    CellTag tag{};
    uint8_t flags = 0;    // settings (cell_flag), fixed at construction
    uint8_t state = 0;    // flip-flop state (cell_state); 0 after construction
    uint8_t checked = 0;  // 1 when a net id lies outside the store or needs a wide slot
    std::array<uint32_t, kMaxPins> pins{};
};
static_assert(sizeof(SimCell) == 44);

// The design's cells with the storage that their word-level lists live in.
struct CellList {
    std::vector<SimCell> cells;   // evaluation order
    std::vector<NetId> nets;      // word-level net lists, referenced by (offset, length) slots
    BitVector bits;               // word-level constant bit vectors (arst_value)
    std::vector<NetId> wide_nets;  // the net ids of the pin slots from kWidePinBase on

    // Appends a net list and returns its offset.
    uint32_t add_nets(std::span<const NetId> list);
    uint32_t add_bits(std::span<const Bit> list);
    // The pin slot of a net id.
    uint32_t pin(NetId net);
    // The net id of a pin slot.
    NetId net_of(uint32_t pin) const { return pin < kWidePinBase ? pin : wide_nets[pin - kWidePinBase]; }

    std::span<const NetId> list(const SimCell& cell, int slot) const {
        return {nets.data() + cell.pins[slot], static_cast<size_t>(cell.pins[slot + 1])};
    }
    std::span<const Bit> bit_list(const SimCell& cell, int slot) const {
        return {bits.data() + cell.pins[slot], static_cast<size_t>(cell.pins[slot + 1])};
    }
};

// Which slots of a kind's `pins` hold net ids: bit k of `nets` marks slot k as one net id, bit k
// of `lists` marks slots k and k + 1 as the (offset, length) of a net list in CellList::nets.
// The design builder uses it to check every net id against the store once.
struct PinLayout {
    uint16_t nets = 0;
    uint16_t lists = 0;
};
PinLayout pin_layout(CellTag tag);
// The two halves, defined with each family's records.
PinLayout simcell_pin_layout(CellTag tag);  // tags 0 to 95
PinLayout word_pin_layout(CellTag tag);     // tags 96 to 125

// Port name to the net ids of its bits; ascending byte order of the names.
using ConnectionMap = std::map<std::string, std::vector<NetId>>;
// Parameter name to its unsigned value; ascending byte order of the names.
using ParameterMap = std::map<std::string, uint64_t>;

// A replacement type and an optional renaming of ports, per netlist cell type.
struct CellMappingEntry {
    std::string new_type;
    std::optional<std::unordered_map<std::string, std::string>> port_map;
};
using CellMapping = std::unordered_map<std::string, CellMappingEntry>;

// Builds one record; appends the word-level lists to `arena`.
using CellConstructor = SimCell (*)(const ConnectionMap& connections, const ParameterMap& parameters,
                                    CellList& arena);

struct CellRegistration {
    std::span<const char* const> names;
    CellConstructor constructor;
};

// The registrations of each family, defined in its own module.
std::span<const CellRegistration> asap7_registrations();
std::span<const CellRegistration> gate_registrations();
std::span<const CellRegistration> word_registrations();

// The constructor registered under exactly this name, or nullptr. The name map is built once,
// on first use.
CellConstructor find_cell_constructor(std::string_view type_name);
// Every registered name (for tests of the registry through the factory).
size_t registered_name_count();

// Builds every cell of the top module, from the last ordered name to the first. Throws
// DesignError (MissingCell, Port, Cell) or BrokenExpectation.
CellList build_sim_cells(const NetlistWrapper& wrapper, const CellMapping* cell_mapping);

// Helpers of the constructors.

// True when KESTRIN_DEBUG is set to valid UTF-8; read again at every call.
bool tracing_enabled();
// "Parsing connections: " and the multi-line form of the map, when tracing is on.
void trace_connections(const ConnectionMap& connections);
// Writes one line (a line feed is appended) to file descriptor 1.
void write_stdout_line(std::string_view line);

// The pin's net list; "no entry found for key" when absent.
const std::vector<NetId>& required_pin(const ConnectionMap& connections, const char* name);
// Element 0; the index failure (0, 0) for an empty list.
NetId first_net(const std::vector<NetId>& nets);
// The parameter's value; "no entry found for key" when absent.
uint64_t required_parameter(const ParameterMap& parameters, const char* name);
// The parameter's value, 0 when absent.
uint64_t optional_parameter(const ParameterMap& parameters, const char* name);

}  // namespace kestrin
