/*
 * Turns a netlist file and a cell-order file into a Design by reading both and handing them to
 * assemble_design. That step wraps the netlist, builds the cells, sizes the signal store with nets
 * 0 and 1 fixed, and builds the top module's port table. It then flags cells needing range tests
 * and derives the settle bound and sensitivity. set_reset and set_clock attach the control nets
 * afterwards.
 */
#include <algorithm>
#include <new>

#include "design/design.h"
#include "unicode/unicode.h"

namespace kestrin {
namespace {

// One more than the largest net id of the named nets (an empty map gives 1).
uint64_t store_size(const NetlistWrapper& wrapper) {
    NetId largest = 0;
    for (const auto& [name, ids] : wrapper.nets_by_hier_name) {
        for (NetId id : ids) largest = std::max(largest, id);
    }
    // A store of 2^64 nets cannot be allocated; the count itself would wrap to 0.
    if (largest == UINT64_MAX) throw std::bad_alloc();
    // For example, named ids 3 and 7 give a store of 8.
    return largest + 1;
}

std::unordered_map<std::string, PortInfo> build_port_table(const NetlistWrapper& wrapper) {
    const Module* top = wrapper.netlist.modules.find(wrapper.top_module);
    if (!top) throw DesignError::missing_module();
    std::unordered_map<std::string, PortInfo> table;
    for (const auto& [name, port] : top->ports) {
        // One inout port fails the whole table, and every other port is an input or else an
        // output.
        if (port.direction == PortDirection::Inout) throw DesignError::port(PortError::bad_direction("inout"));
        // The shape is 1 by the port's bit count, such as {1, 8} for an 8-bit port.
        PortInfo info{PortShape{1, port.bits.size()},
                      port.direction == PortDirection::Input ? IoDirection::Input : IoDirection::Output};
        table.insert_or_assign(name.str(), info);
    }
    return table;
}

// Marks the cells with a net id outside the store, or kept in a wide pin slot, so that the pass
// gives them range tests and resolves their slots.
void mark_checked_cells(CellList& list, uint64_t size) {
    for (SimCell& cell : list.cells) {
        const PinLayout layout = pin_layout(cell.tag);
        bool outside = false;
        for (int slot = 0; slot < kMaxPins; ++slot) {
            // A single-net slot is flagged at or above kWidePinBase or past the store. With size
            // 8, net 9 in a slot or id 9 in a list both set checked.
            if ((layout.nets >> slot) & 1) outside |= cell.pins[slot] >= kWidePinBase || cell.pins[slot] >= size;
            if ((layout.lists >> slot) & 1) {
                for (NetId id : list.list(cell, slot)) outside |= id >= size;
            }
        }
        // Written for every cell, so a cell that is in range gets 0 rather than keeping an older
        // mark.
        cell.checked = outside ? 1 : 0;
    }
}

}  // namespace

Design build_design(const std::string& netlist_path, const std::string& torder_path,
                    const std::optional<std::string>& hierarchy_separator,
                    const std::optional<std::string>& top_module, const CellMapping* cell_mapping,
                    const InterruptCheck& on_interrupt) {
    // The netlist is read and parsed before the cell order is opened.
    Netlist netlist = read_netlist(netlist_path, on_interrupt);
    CellOrder order;
    {
        // The text lives only in this block, so it is released before assembly.
        std::string text = read_file(torder_path, on_interrupt);
        if (!is_valid_utf8(text)) throw FileError("stream did not contain valid UTF-8");
        order = parse_cell_order(text);
    }
    return assemble_design(std::move(netlist), std::move(order), hierarchy_separator, top_module, cell_mapping);
}

Design assemble_design(Netlist netlist, CellOrder cell_order, const std::optional<std::string>& hierarchy_separator,
                       const std::optional<std::string>& top_module, const CellMapping* cell_mapping) {
    Design design;
    design.wrapper = build_netlist_wrapper(std::move(netlist), top_module, std::move(cell_order), hierarchy_separator);
    design.cells = build_sim_cells(design.wrapper, cell_mapping);
    const uint64_t size = store_size(design.wrapper);
    design.signals = SignalStore(size);
    // Nets 0 and 1 are held at the constants 0 and 1.
    design.signals.stick(0, 0);
    design.signals.stick(1, 1);
    design.port_table = build_port_table(design.wrapper);
    // Marking needs the store size it tests against, and the pass limit is derived from the chain
    // computed next.
    mark_checked_cells(design.cells, size);
    design.longest_chain = longest_settle_chain(design.cells, size);
    design.settle_limit = settle_pass_limit(design.longest_chain);
    build_sensitivity(design);
    return design;
}

void set_reset(Design& design, NetId net, Bit polarity) {
    if (net >= design.signals.size()) throw DesignError::missing_net(net);
    // With the clock on net 5, making net 5 the reset throws, while a later call with another net
    // replaces the reset.
    if (design.clock && design.clock->net == net) throw DesignError::double_assign();
    design.reset = ControlSignal{net, polarity};
}

void set_clock(Design& design, NetId net, Bit polarity) {
    if (net >= design.signals.size()) throw DesignError::missing_net(net);
    if (design.reset && design.reset->net == net) throw DesignError::double_assign();
    design.clock = ControlSignal{net, polarity};
}

}  // namespace kestrin
