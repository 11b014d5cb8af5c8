// Constructors of the 16 Yosys gate-level cells, their registrations and their pin layouts.
//
// The 14 combinational kinds share one constructor template driven by a table row: trace the
// connections, take the optional output "Y" (absent: the constant-0 net 0), then the required
// inputs in the row's order. The two flip-flops write no trace and require every pin, the
// output "Q" included. Every pin keeps element 0 of its net list; further bits are ignored.
#include <array>
#include <cstddef>
#include <utility>

#include "cell/simcells/simcells.h"

namespace kestrin {

namespace {

// One combinational kind: its tag, its one registered name and its inputs in look-up order,
// which is also their slot order; the output "Y" takes the slot after the inputs.
struct CombinationalRow {
    CellTag tag;
    const char* name;  // addressed as a one-name list by the registration
    size_t input_count;
    std::array<const char*, 3> inputs;
};

constexpr CombinationalRow kCombinational[] = {
    {CellTag::GateBuf, "$_BUF_", 1, {"A"}},
    {CellTag::GateNot, "$_NOT_", 1, {"A"}},
    {CellTag::GateAnd, "$_AND_", 2, {"A", "B"}},
    {CellTag::GateAndnot, "$_ANDNOT_", 2, {"A", "B"}},
    {CellTag::GateNand, "$_NAND_", 2, {"A", "B"}},
    {CellTag::GateNor, "$_NOR_", 2, {"A", "B"}},
    {CellTag::GateOr, "$_OR_", 2, {"A", "B"}},
    {CellTag::GateOrnot, "$_ORNOT_", 2, {"A", "B"}},
    {CellTag::GateXnor, "$_XNOR_", 2, {"A", "B"}},
    {CellTag::GateXor, "$_XOR_", 2, {"A", "B"}},
    {CellTag::GateAoi3, "$_AOI3_", 3, {"A", "B", "C"}},
    {CellTag::GateMux, "$_MUX_", 3, {"A", "B", "S"}},
    {CellTag::GateNmux, "$_NMUX_", 3, {"A", "B", "S"}},
    {CellTag::GateOai3, "$_OAI3_", 3, {"A", "B", "C"}},
};
constexpr size_t kCombinationalCount = std::size(kCombinational);

// The rows stand in tag order from GateBuf on, so a tag finds its row by subtraction.
constexpr bool rows_in_tag_order() {
    for (size_t i = 0; i < kCombinationalCount; ++i) {
        if (static_cast<size_t>(kCombinational[i].tag) != static_cast<size_t>(CellTag::GateBuf) + i) return false;
    }
    return static_cast<size_t>(CellTag::GateBuf) + kCombinationalCount == static_cast<size_t>(CellTag::GateDffP);
}
static_assert(rows_in_tag_order());

template <size_t Row>
SimCell build_combinational(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    constexpr const CombinationalRow& row = kCombinational[Row];
    // The trace comes before any look-up, so a cell that then fails has been traced.
    trace_connections(connections);
    SimCell cell;
    cell.tag = row.tag;
    auto y = connections.find("Y");
    const NetId output = y == connections.end() ? 0 : first_net(y->second);
    for (size_t i = 0; i < row.input_count; ++i) {
        cell.pins[i] = arena.pin(first_net(required_pin(connections, row.inputs[i])));
    }
    cell.pins[row.input_count] = arena.pin(output);
    return cell;
}

// $_DFF_P_: C, D, Q into clk, d, q; a rising-edge clock, last_clk_active false.
SimCell build_dff_p(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    SimCell cell;
    cell.tag = CellTag::GateDffP;
    cell.pins[0] = arena.pin(first_net(required_pin(connections, "C")));
    cell.pins[1] = arena.pin(first_net(required_pin(connections, "D")));
    cell.pins[2] = arena.pin(first_net(required_pin(connections, "Q")));
    cell.flags = cell_flag::kClkPolarity;
    return cell;
}

// $_SDFF_PP0_: C, R, D, Q into c, r, d, q; a rising-edge clock and an active-high synchronous
// reset to 0 (rst_value 0: kRstValue clear), last_clk_active false.
SimCell build_sdff_pp0(const ConnectionMap& connections, const ParameterMap&, CellList& arena) {
    SimCell cell;
    cell.tag = CellTag::GateSdffPp0;
    cell.pins[0] = arena.pin(first_net(required_pin(connections, "C")));
    cell.pins[1] = arena.pin(first_net(required_pin(connections, "R")));
    cell.pins[2] = arena.pin(first_net(required_pin(connections, "D")));
    cell.pins[3] = arena.pin(first_net(required_pin(connections, "Q")));
    cell.flags = cell_flag::kClkPolarity | cell_flag::kRstPolarity;
    return cell;
}

constexpr const char* kDffPNames[] = {"$_DFF_P_"};
constexpr const char* kSdffPp0Names[] = {"$_SDFF_PP0_"};

template <size_t... Rows>
constexpr std::array<CellRegistration, kCombinationalCount + 2> make_registrations(std::index_sequence<Rows...>) {
    return {{
        {{&kCombinational[Rows].name, 1}, &build_combinational<Rows>}...,
        {kDffPNames, &build_dff_p},
        {kSdffPp0Names, &build_sdff_pp0},
    }};
}

constexpr auto kRegistrations = make_registrations(std::make_index_sequence<kCombinationalCount>());

// Slots 0 .. count - 1 hold one net id each.
constexpr PinLayout single_nets(size_t count) { return {static_cast<uint16_t>((1u << count) - 1), 0}; }

}  // namespace

std::span<const CellRegistration> gate_registrations() { return kRegistrations; }

PinLayout gate_pin_layout(CellTag tag) {
    if (tag == CellTag::GateDffP) return single_nets(3);
    if (tag == CellTag::GateSdffPp0) return single_nets(4);
    auto row = static_cast<size_t>(tag) - static_cast<size_t>(CellTag::GateBuf);
    if (static_cast<size_t>(tag) < static_cast<size_t>(CellTag::GateBuf) || row >= kCombinationalCount) return {};
    return single_nets(kCombinational[row].input_count + 1);
}

}  // namespace kestrin
