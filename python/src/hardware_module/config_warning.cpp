// The construction warnings about `config`: keys that name no top-level port, and several ports
// marked as clock or as reset.
//
// A key that names no port is accepted and its PortConfig never looked at, so a misspelt port
// name would otherwise show only later (a misspelt reset as "No reset configured"), or never (a
// dtype or shape that is silently not applied).
//
// A design has one clock and one reset: of several ports marked as clock, the one handled last
// wins, and the others are ordinary input ports that nothing drives. Ports are handled in the
// port table's order, which differs between processes, so a second clock would otherwise stop
// ticking without a word, and a different one from run to run.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "hardware_module/hardware_module.h"

namespace kestrin::py {

void warn_config_keys_without_port(const Design& design, const std::vector<std::string>& keys) {
    // Each text once: two keys of a dict can share a text (str subclasses that hash apart).
    std::vector<const std::string*> strays;
    std::unordered_set<std::string> named;
    for (const std::string& key : keys) {
        if (design.port_table.contains(key) || !named.insert(key).second) continue;
        strays.push_back(&key);
    }
    if (strays.empty()) return;
    std::string text = std::to_string(strays.size());
    text += strays.size() == 1 ? " config key names no top-level port; its PortConfig is ignored: "
                               : " config keys name no top-level port; their PortConfigs are ignored: ";
    for (size_t i = 0; i < strays.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + *strays[i] + "`";
    }
    // With warnings turned into errors the warning is raised instead and ends the construction.
    warn(PyExc_RuntimeWarning, text);
}

namespace {

void warn_if_several(const std::vector<std::string>& ports, const char* role) {
    if (ports.size() < 2) return;
    std::vector<std::string> others(ports.begin(), ports.end() - 1);
    std::sort(others.begin(), others.end());
    std::string text = std::to_string(ports.size()) + " ports are configured as " + role + ", and a design drives one " +
                       role + ": `" + ports.back() + "` is driven; ";
    for (size_t i = 0; i < others.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + others[i] + "`";
    }
    text += others.size() == 1 ? " is an ordinary input port" : " are ordinary input ports";
    text += "; see the README section \"Designs with several clocks\" to drive ";
    text += others.size() == 1 ? "it" : "them";
    warn(PyExc_RuntimeWarning, text);
}

}  // namespace

void warn_several_control_ports(const std::vector<std::string>& clocks, const std::vector<std::string>& resets) {
    warn_if_several(clocks, "clock");
    warn_if_several(resets, "reset");
}

}  // namespace kestrin::py
