// netlist(): the design's netlist records handed to Python through their JSON text.
#include <string>

#include "hardware_module/design_methods.h"

namespace kestrin::py {

// json.loads of the compact text gives exactly what Python makes of a Yosys JSON netlist, so the
// result's types (int, str, list, dict) and key order follow the records without a second
// converter.
Ref export_netlist(const Design& design) {
    Ref json = import_module("json");
    std::string written = write_netlist_json(design.wrapper.netlist);
    Ref loads = get_attr(json.get(), "loads");
    Ref text = new_str(written);
    std::string().swap(written);  // the Python str now holds the only copy
    Ref args = check(PyTuple_Pack(1, text.get()));
    return check(PyObject_Call(loads.get(), args.get(), nullptr));
}

}  // namespace kestrin::py
