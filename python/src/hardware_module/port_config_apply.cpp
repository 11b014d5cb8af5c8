// The clock, reset and shape settings of one PortConfig applied to one port of a design.
#include <string>

#include "hardware_module/hardware_module.h"
#include "ports/ports.h"

namespace kestrin::py {

// The caller holds a shared borrow of `port_config` (a PortConfig) for the whole call, so its
// fields cannot change underneath.
uint64_t apply_port_config(Design& design, const std::string& name, PyObject* port_config) {
    const auto* config = reinterpret_cast<const PortConfigObject*>(port_config);

    // Clock and reset: the polarity and the net are checked only when one of the flags is set.
    if (config->reset || config->clock) {
        if (config->polarity < 0) throw Raise(PyExc_ValueError, "No polarity given");
        if (config->polarity > 1) throw BitError::from_int(static_cast<uint64_t>(config->polarity));
        const Bit polarity = static_cast<Bit>(config->polarity);
        auto found = design.wrapper.nets_by_text.find(name);
        if (found == design.wrapper.nets_by_text.end()) throw Raise(PyExc_AttributeError, "No net `" + name + "`");
        if (found->second.size() != 1) throw Raise(PyExc_AttributeError, ">1 clock or reset bits");
        const NetId net = found->second[0];
        if (config->reset) set_reset(design, net, polarity);
        if (config->clock) set_clock(design, net, polarity);
    }

    // Shape: (1, element count) splits the port's bits evenly over the elements.
    const uint64_t rows = config->shape[0];
    const uint64_t count = config->shape[1];
    if (rows != 1) {
        throw Raise(PyExc_ValueError, "Only 1D shapes supported: " + format_port_shape(PortShape{rows, count}));
    }
    const PortShape current = port_shape(design, name);
    if (count == 0) fail("attempt to divide by zero");
    set_port_shape(design, name, PortShape{count, current.bits / count});
    return count;
}

}  // namespace kestrin::py
