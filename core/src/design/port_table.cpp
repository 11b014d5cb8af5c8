/*
 * Reads and writes design ports by name: shape and direction come from port_table, the bit values
 * from the wrapper net whose text is the port name, and a name absent from the table or map that a
 * call looks in throws missing_port.
 */
#include <algorithm>

#include "design/design.h"

namespace kestrin {
namespace {

const PortInfo& port_info(const Design& design, const std::string& name) {
    auto it = design.port_table.find(name);
    if (it == design.port_table.end()) throw DesignError::missing_port(name);
    return it->second;
}

// The port's nets: the named net whose HierName text is the port name.
const std::vector<NetId>& port_nets(const Design& design, const std::string& name) {
    auto it = design.wrapper.nets_by_text.find(name);
    if (it == design.wrapper.nets_by_text.end()) throw DesignError::missing_port(name);
    return it->second;
}

}  // namespace

PortShape port_shape(const Design& design, const std::string& name) { return port_info(design, name).shape; }

void set_port_shape(Design& design, const std::string& name, PortShape requested) {
    auto it = design.port_table.find(name);
    if (it == design.port_table.end()) throw DesignError::missing_port(name);
    // A reshape must keep the total bit count: a stored port of count 4 and 8 bits may become 2 by
    // 16 or 32 by 1, but not 3 by 8.
    PortShape& stored = it->second.shape;
    // Both products in unsigned 64-bit arithmetic.
    if (requested.count * requested.bits != stored.count * stored.bits) {
        throw DesignError::port(PortError::shape(requested, stored));
    }
    stored = requested;
}

IoDirection port_direction(const Design& design, const std::string& name) {
    return port_info(design, name).direction;
}

BitVector read_port_values(const Design& design, const std::string& name, PortShape* shape) {
    const PortInfo& info = port_info(design, name);
    const std::vector<NetId>& nets = port_nets(design, name);
    if (shape) *shape = info.shape;
    return design.signals.get_bits(nets);
}

void write_port_values(Design& design, const std::string& name, const BitVector& bits) {
    // Called only to throw missing_port for a name that port_table lacks, even when the wrapper
    // has nets of that text.
    port_info(design, name);
    const std::vector<NetId>& nets = port_nets(design, name);
    // Extra bits are ignored, and nets beyond bits.size() are not driven.
    const size_t n = std::min(bits.size(), nets.size());
    for (size_t i = 0; i < n; ++i) drive_net(design, nets[i], bits[i]);
}

}  // namespace kestrin
