/*
 * Turns net ids into the names that warning and error texts print: net_group_names makes one pass
 * over every hierarchical name in the wrapper, keeping for each requested group the best candidate
 * seen so far, and net_text formats one net from that map or falls back to its number.
 */
#include "design/net_names.h"

namespace kestrin {

std::unordered_map<NetId, std::string> net_group_names(const Design& design,
                                                       const std::vector<std::vector<NetId>>& groups) {
    struct Best {
        const std::vector<NetId>* group = nullptr;
        std::string text;
        bool hidden = true;
        bool whole = false;
    };
    std::unordered_map<NetId, Best> best;
    for (const std::vector<NetId>& group : groups) {
        // Empty groups get no entry; of two groups with the same first net, emplace keeps the
        // first one's bits as the group that candidates are compared with.
        if (!group.empty()) best.emplace(group[0], Best{&group, {}, true, false});
    }
    for (const auto& [name, ids] : design.wrapper.nets_by_hier_name) {
        for (size_t k = 0; k < ids.size(); ++k) {
            auto found = best.find(ids[k]);
            if (found == best.end()) continue;
            Best& b = found->second;
            std::string text = format_hier_name(name);
            // The bit index is added only when the named net is wider than one bit and its bits
            // are not exactly the group, e.g. the net at position 2 of a four-bit name that
            // differs from the group prints as name[2].
            if (ids.size() > 1 && ids != *b.group) {
                text += '[';
                text += std::to_string(k);
                text += ']';
            }
            const bool hidden = !name.name.empty() && name.name[0] == '$';
            const bool whole = ids == *b.group;
            const bool better = b.text.empty() || (b.hidden && !hidden) ||
                                (b.hidden == hidden && ((whole && !b.whole) ||
                                                        (whole == b.whole && (text.size() < b.text.size() ||
                                                                              (text.size() == b.text.size() && text < b.text)))));
            if (better) {
                b.text = std::move(text);
                b.hidden = hidden;
                b.whole = whole;
            }
        }
    }
    std::unordered_map<NetId, std::string> names;
    for (auto& [net, b] : best) {
        if (!b.text.empty()) names.emplace(net, std::move(b.text));
    }
    return names;
}

std::string net_text(const std::unordered_map<NetId, std::string>& names, NetId net) {
    auto found = names.find(net);
    return found != names.end() ? "`" + found->second + "`" : "net " + std::to_string(net);
}

}  // namespace kestrin
