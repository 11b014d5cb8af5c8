// libFuzzer target: reads a netlist, builds the design and exercises it.
//
// The input is a netlist's JSON text, optionally followed by a line "#torder" and the text of a
// cell-order file; without one, every module gets an empty cell list. Every failure must be one
// of the system's own error values or a broken expectation: anything else (a crash, a leak, a
// sanitizer report) is a finding.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "design/design.h"

using namespace kestrin;

namespace {

// Designs whose store would be huge are skipped: the store's size follows the largest named
// net id, and allocation failures are tested elsewhere.
constexpr uint64_t kLargestNet = 1 << 16;

bool small_enough(const Netlist& netlist) {
    for (const auto& [name, module] : netlist.modules) {
        for (const auto& [net_name, net] : module.netnames) {
            for (const BitVal& bit : net.bits) {
                if (bit.kind == BitVal::Kind::Net && bit.net > kLargestNet) return false;
            }
        }
    }
    return true;
}

void exercise(Design& design) {
    // What the construction's warnings look at, as the constructor runs them.
    const OrderFindings found = check_cell_order(design);
    (void)sampling_race_warning(design, found.races);
    (void)glitching_net_warning(design, found.glitches);
    // A bounded number of passes: a design need not settle.
    for (int pass = 0; pass < 16; ++pass) {
        design.signals.changed = false;
        eval_cells(design);
        if (!design.signals.changed) break;
    }
    // A whole settle on a small design: one that never settles reaches its pass limit quickly
    // and ends with the error that names the nets still changing.
    if (design.cells.cells.size() <= 256) {
        try {
            settle(design);
        } catch (const DesignError&) {
        }
    }
    int toggle = 0;
    for (const auto& [name, info] : design.port_table) {
        BitVector bits = read_port_values(design, name);
        for (Bit& b : bits) b = static_cast<Bit>(toggle++ & 1);
        if (info.direction == IoDirection::Input) write_port_values(design, name, bits);
    }
    if (design.signals.size() > 2) {
        stick_net(design, 2, 1);
        eval_cells(design);
        unstick_net(design, 2);
    }
    eval_cells(design);
    reset_design(design);
    eval_cells(design);
    (void)toggle_totals_by_scope(design, ToggleCategory::Total);
    (void)write_netlist_json(design.wrapper.netlist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view json = input, torder;
    if (size_t split = input.find("\n#torder\n"); split != std::string_view::npos) {
        json = input.substr(0, split);
        torder = input.substr(split + 9);
    }
    try {
        Netlist netlist = parse_netlist(json);
        if (!small_enough(netlist)) return 0;
        CellOrder order;
        if (torder.empty()) {
            for (const auto& [name, module] : netlist.modules) order[name.str()];
        } else {
            order = parse_cell_order(torder);
        }
        Design design = assemble_design(std::move(netlist), std::move(order), std::nullopt, std::nullopt, nullptr);
        exercise(design);
    } catch (const Error&) {
    } catch (const BrokenExpectation&) {
    }
    return 0;
}
