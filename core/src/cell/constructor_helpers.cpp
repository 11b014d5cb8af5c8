// The look-ups every cell constructor is made of. A missing required entry and an empty
// single-bit pin are broken expectations of the netlist's cell library, not error values.
#include "cell/cell.h"
#include "error/error.h"

namespace kestrin {

const std::vector<NetId>& required_pin(const ConnectionMap& connections, const char* name) {
    auto it = connections.find(name);
    if (it == connections.end()) fail_missing_key();
    return it->second;
}

NetId first_net(const std::vector<NetId>& nets) {
    if (nets.empty()) fail_index(0, 0);
    return nets.front();
}

uint64_t required_parameter(const ParameterMap& parameters, const char* name) {
    auto it = parameters.find(name);
    if (it == parameters.end()) fail_missing_key();
    return it->second;
}

uint64_t optional_parameter(const ParameterMap& parameters, const char* name) {
    auto it = parameters.find(name);
    return it == parameters.end() ? 0 : it->second;
}

}  // namespace kestrin
