// The top-module view: choosing the top module, sorting its cells by the cell order, naming
// every cell and named net hierarchically and collecting the scope paths and net ids.
#include "netlist_wrapper/netlist_wrapper.h"

#include <utility>

#include "error/error.h"
#include "unicode/unicode.h"

namespace kestrin {

namespace {

constexpr std::string_view kScopeInfoType = "$scopeinfo";

// A "top" attribute marks the top module when it is the number 1 or a base-2 text of value 1:
// an optional "+", then any number of "0" and a final "1".
bool is_top_marker(const AttributeVal& value) {
    if (value.is_number()) return value.number() == 1;
    std::string_view text = value.text();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.back() != '1') return false;
    text.remove_suffix(1);
    return text.find_first_not_of('0') == std::string_view::npos;
}

// The pieces of `text` between the occurrences of `separator`, left to right, without overlap,
// into `pieces` (cleared first). An empty separator cuts at every character boundary, both ends
// included, so "abc" gives "", "a", "b", "c", "".
void split(std::string_view text, std::string_view separator, std::vector<std::string_view>& pieces) {
    pieces.clear();
    if (separator.empty()) {
        pieces.push_back(text.substr(0, 0));
        size_t i = 0;
        while (i < text.size()) {
            const size_t start = i;
            decode_utf8(text, i);
            pieces.push_back(text.substr(start, i - start));
        }
        pieces.push_back(text.substr(text.size(), 0));
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
}

// The value of attribute `key` when it counts as a name.
std::optional<std::string_view> name_attribute(const Attributes& attributes, std::string_view key) {
    const AttributeVal* value = attributes.find(key);
    if (value == nullptr) return std::nullopt;
    return string_value(*value);
}

// Builds the hierarchical names of one module. Holds the scratch list of pieces so that naming a
// cell or net allocates only the name's own texts.
struct Namer {
    const std::optional<std::string>& separator;  // the hierarchy separator, if one is given
    std::vector<std::string_view> pieces;         // scratch: the pieces of the name being cut

    // `text` cut at `by`, then make_hier_name with all pieces but the last as the scope.
    HierName cut(std::string_view text, std::string_view by) {
        split(text, by, pieces);
        const std::string_view leaf = pieces.back();
        pieces.pop_back();
        return make_hier_name(pieces, leaf);
    }

    HierName scoped(std::string_view scope, std::string_view name) {
        pieces.assign(1, scope);  // one part even when it holds dots
        return make_hier_name(pieces, name);
    }
};

// Adds scope paths to the wrapper's set without building a path that is already there.
class ScopeCollector {
public:
    explicit ScopeCollector(std::unordered_set<ScopePath, ScopePathHash>& scopes) : scopes_(scopes) {}

    void add(const ScopePath& path) {
        if (last_ != nullptr && path == *last_) return;  // runs of one scope are common
        last_ = &*scopes_.insert(path).first;
    }

    // The scope that the separator cuts from `cell_name`, as cut (white space kept). The scope
    // depends only on the text before the last cut, so each distinct such text is cut once;
    // `seen_` holds views of the cell names, which outlive this collector's use for cells.
    void add_cut_scope(std::string_view cell_name, const std::string& separator, Namer& namer) {
        if (separator.empty()) {
            add_cut_prefix(cell_name, separator, namer);
            return;
        }
        const size_t at = last_cut(cell_name, separator);
        if (at == std::string_view::npos) {
            if (!added_empty_) add(ScopePath{});
            added_empty_ = true;
            return;
        }
        add_cut_prefix(cell_name.substr(0, at), separator, namer);
    }

private:
    // The start of the last separator that a left-to-right, non-overlapping cut finds.
    static size_t last_cut(std::string_view text, std::string_view separator) {
        size_t found = std::string_view::npos;
        for (size_t at = text.find(separator); at != std::string_view::npos;
             at = text.find(separator, at + separator.size()))
            found = at;
        return found;
    }

    // Cuts `prefix` (a whole cell name for the empty separator) into the scope it names.
    void add_cut_prefix(std::string_view prefix, const std::string& separator, Namer& namer) {
        if (prefix == last_prefix_ && has_last_prefix_) return;
        has_last_prefix_ = true;
        last_prefix_ = prefix;
        if (!seen_.insert(prefix).second) return;
        split(prefix, separator, namer.pieces);
        // For the empty separator the whole name was given: its last piece is the leaf "".
        if (separator.empty()) namer.pieces.pop_back();
        add(ScopePath(namer.pieces.begin(), namer.pieces.end()));
    }

    std::unordered_set<ScopePath, ScopePathHash>& scopes_;  // the wrapper's scope set
    const ScopePath* last_ = nullptr;                       // the element most recently added
    std::unordered_set<std::string_view> seen_;             // name prefixes already cut
    std::string_view last_prefix_;                          // the prefix of the previous cell
    bool has_last_prefix_ = false;                          // true once last_prefix_ is set
    bool added_empty_ = false;                              // true once a name without cut was seen
};

// The key of a rewritten entry: its old key when the text is unchanged (the common case), else
// the text stored in the netlist's arena.
Text key_text(Arena& arena, Text old_key, std::string_view text) {
    if (old_key == text) return old_key;
    return Text(arena.store_text(text));
}

HierName cell_hier_name(std::string_view cell_name, const Cell& cell, Namer& namer, ScopeCollector& collector) {
    if (auto scopename = name_attribute(cell.attributes, "scopename")) return namer.scoped(*scopename, cell_name);
    if (namer.separator) {
        collector.add_cut_scope(cell_name, *namer.separator, namer);
        return namer.cut(cell_name, *namer.separator);
    }
    return HierName{{}, strip_whitespace(cell_name)};
}

HierName net_hier_name(std::string_view net_name, const Netname& net, Namer& namer) {
    if (auto scopename = name_attribute(net.attributes, "scopename")) return namer.scoped(*scopename, net_name);
    if (auto hdlname = name_attribute(net.attributes, "hdlname")) return namer.cut(*hdlname, " ");
    if (namer.separator) return namer.cut(net_name, *namer.separator);
    return HierName{{}, strip_whitespace(net_name)};
}

// The indices of the top module's cells in the sorted cell order: the cells that `listed` names,
// in the order of their first listing, then the unlisted ones in file order. This is the stable
// sort by "position in the ordered set of listed names, unlisted last", done in linear time: the
// cell map's keys are distinct, so each listed position holds at most one cell.
std::vector<size_t> sorted_cell_indices(const OrderedMap<Cell>& cells, const std::vector<std::string>& listed) {
    std::vector<size_t> order;
    order.reserve(cells.size());
    std::vector<bool> placed(cells.size(), false);
    for (const std::string& name : listed) {
        const long index = cells.index_of(name);
        if (index < 0) continue;  // names that name no cell are ignored
        const auto i = static_cast<size_t>(index);
        if (placed[i]) continue;  // a repeated name keeps its first position
        placed[i] = true;
        order.push_back(i);
    }
    for (size_t i = 0; i < cells.size(); ++i)
        if (!placed[i]) order.push_back(i);
    return order;
}

void rewrite_cells(Module& top, const std::vector<std::string>& listed, const std::optional<std::string>& separator,
                   NetlistWrapper& wrapper) {
    const std::vector<size_t> order = sorted_cell_indices(top.cells, listed);
    auto entries = top.cells.begin();
    Arena& arena = *wrapper.netlist.arena;
    // The records in the sorted order under their new keys; the old map's records are moved
    // out, which is the same as copying them, as the old map is replaced below.
    std::vector<OrderedMap<Cell>::Entry> sorted;
    sorted.reserve(order.size());
    wrapper.cell_names.reserve(order.size());
    wrapper.cell_entries.reserve(order.size());
    bool same_keys = true;  // no record dropped and no key changed
    {
        Namer namer{separator, {}};
        ScopeCollector collector(wrapper.scopes);
        for (size_t i : order) {
            auto& entry = entries[static_cast<std::ptrdiff_t>(i)];
            if (entry.value.type == kScopeInfoType) {
                same_keys = false;
                if (auto hdlname = name_attribute(entry.value.attributes, "hdlname")) {
                    split(*hdlname, " ", namer.pieces);
                    collector.add(ScopePath(namer.pieces.begin(), namer.pieces.end()));
                } else {
                    collector.add(ScopePath{entry.key.str()});
                }
                continue;
            }
            HierName name = cell_hier_name(entry.key, entry.value, namer, collector);
            const Text key = key_text(arena, entry.key, format_hier_name(name));
            if (key.stored() != entry.key.stored()) same_keys = false;
            sorted.push_back({key, std::move(entry.value)});
            wrapper.cell_names.push_back(std::move(name));
        }
    }
    if (same_keys) {
        // Every record under its old key, which are distinct: the map keeps its table.
        std::vector<uint32_t> position(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            position[order[k]] = static_cast<uint32_t>(k);
            wrapper.cell_entries.push_back(static_cast<uint32_t>(k));
        }
        top.cells.reorder(std::move(sorted), position);
        return;
    }
    OrderedMap<Cell> cells;
    cells.reserve(sorted.size());
    for (auto& entry : sorted) wrapper.cell_entries.push_back(static_cast<uint32_t>(cells.insert(entry.key, std::move(entry.value))));
    std::vector<OrderedMap<Cell>::Entry>().swap(sorted);
    top.cells = std::move(cells);
}

// Also fills nets_by_text and adds the nets' scopes. When two nets share a text form the later
// one's list stays, which is one of the outcomes that a pass over nets_by_hier_name could give.
void rewrite_netnames(Module& top, const std::optional<std::string>& separator, NetlistWrapper& wrapper) {
    Arena& arena = *wrapper.netlist.arena;
    std::vector<Text> keys;  // the new key of each entry, in the map's order
    keys.reserve(top.netnames.size());
    bool same_keys = true;   // every new key is the old one
    wrapper.nets_by_hier_name.reserve(top.netnames.size());
    wrapper.nets_by_text.reserve(top.netnames.size());
    Namer namer{separator, {}};
    ScopeCollector collector(wrapper.scopes);
    for (auto& entry : top.netnames) {
        HierName name = net_hier_name(entry.key, entry.value, namer);
        std::vector<NetId> ids = bits_to_net_ids(entry.value.bits);
        std::string text = format_hier_name(name);
        collector.add(name.scope);
        keys.push_back(key_text(arena, entry.key, text));
        if (keys.back().stored() != entry.key.stored()) same_keys = false;
        wrapper.nets_by_text.insert_or_assign(std::move(text), ids);
        wrapper.nets_by_hier_name.insert_or_assign(std::move(name), std::move(ids));
    }
    // Under unchanged keys, the map rebuilt in its own order is the map itself.
    if (same_keys) return;
    OrderedMap<Netname> netnames;
    netnames.reserve(top.netnames.size());
    size_t k = 0;
    for (auto& entry : top.netnames) netnames.insert(keys[k++], std::move(entry.value));
    top.netnames = std::move(netnames);
}

}  // namespace

NetlistWrapper build_netlist_wrapper(Netlist netlist, const std::optional<std::string>& top_module,
                                     CellOrder cell_order, const std::optional<std::string>& hierarchy_separator) {
    NetlistWrapper wrapper;
    wrapper.netlist = std::move(netlist);
    OrderedMap<Module>& modules = wrapper.netlist.modules;

    // The first module marked "top", unless the caller names one.
    if (top_module) {
        wrapper.top_module = *top_module;
    } else {
        bool found = false;
        for (const auto& entry : modules) {
            const AttributeVal* top = entry.value.attributes.find("top");
            if (top != nullptr && is_top_marker(*top)) {
                wrapper.top_module = entry.key.str();
                found = true;
                break;
            }
        }
        if (!found) throw DesignError::top_module();
    }
    Module* top = modules.find(wrapper.top_module);
    if (top == nullptr) fail("top module `" + wrapper.top_module + "` is not in the netlist");

    // Its cell order.
    auto listed = cell_order.find(wrapper.top_module);
    if (listed == cell_order.end()) throw DesignError::top_module();

    // Cells in the sorted order under their hierarchical names, then the named nets.
    rewrite_cells(*top, listed->second, hierarchy_separator, wrapper);
    rewrite_netnames(*top, hierarchy_separator, wrapper);
    return wrapper;
}

const Module& top_module_of(const NetlistWrapper& wrapper) {
    const Module* top = wrapper.netlist.modules.find(wrapper.top_module);
    if (top == nullptr) fail_missing_key();
    return *top;
}

const Cell* get_cell(const NetlistWrapper& wrapper, const HierName& name) {
    return top_module_of(wrapper).cells.find(format_hier_name(name));
}

std::vector<NetId> bits_to_net_ids(const BitList& bits) {
    std::vector<NetId> ids;
    ids.reserve(bits.size());
    for (const BitVal& bit : bits) {
        switch (bit.kind) {
            case BitVal::Kind::Net: ids.push_back(bit.net); continue;
            case BitVal::Kind::Constant: break;
        }
        switch (bit.constant) {
            case ConstBit::Zero: ids.push_back(0); break;
            case ConstBit::One: ids.push_back(1); break;
            case ConstBit::X: throw DesignError::port(PortError::bad_direction("X"));
            case ConstBit::Z: throw DesignError::port(PortError::bad_direction("Z"));
        }
    }
    return ids;
}

}  // namespace kestrin
