// The construction warning about `config` keys that name no top-level port. Such a key is
// accepted and its PortConfig never looked at, so a misspelt port name would otherwise show
// only later (a misspelt reset as "No reset configured"), or never (a dtype or shape that is
// silently not applied).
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

}  // namespace kestrin::py
