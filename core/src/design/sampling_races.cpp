// The sampling-race check of the design builder: flip-flops that the cell order lets sample, in
// the pass of their clock edge, a value written earlier in that same pass.
//
// Every pass evaluates the cell list in order, and a value a cell writes is seen at once by every
// later cell of the pass. In the pass in which a clock net reaches a flip-flop's active level the
// flip-flops on that clock write their outputs. Hardware samples every flip-flop of a clock with
// the values that stood before the edge; kestrin does so only for a flip-flop that no write of
// that pass reaches before its own evaluation. The check follows the writes of that pass down the
// list, once per clock domain (clock net and active level), with these rules:
//
// - a flip-flop of the domain writes its q at its place in the list;
// - a combinational cell that reads a net written earlier in the walk writes its outputs;
// - a flip-flop of another domain whose clock or asynchronous input (reset, load) reads a written
//   net can write its q (a clock derived in this pass, a reset that the domain drives);
// - a flip-flop of the domain that reads a written net on an input it samples at the edge (d,
//   enable, synchronous reset) races: it can take the new value. $aldff's ad is not such an
//   input: while the load is active the load copies it, as the hardware's q follows it.
//
// A domain whose clock net some cell drives (a clock made by logic or by another flip-flop) gets
// its edge where that cell writes the net: the flip-flops after the driver see it in that pass,
// those before it in the next pass, after every other cell. The walk then starts after the
// driver and wraps around to it (for a net with several drivers: after the first one that
// stands between the domain's first and last flip-flops).
//
// Flip-flops are compared only with flip-flops of their own domain. Edges of different clock
// nets coincide only where logic derives one clock from another, and whether a derived clock's
// flip-flops see the source clock's old or new values depends there on the hardware's delays, not
// on any cell order; a derived clock's outputs still take part in the source's walk (rule three).
//
// A walk runs from the domain's first flip-flop to its last (nothing before the first is written,
// nothing after the last can race) and keeps one bit per net. It does not record which flip-flop
// each write comes from: only when there are races are the walks of the first ones' domains run
// again, with a record per net, to name the flip-flops they take their values from.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "design/cell_roles.h"
#include "design/design.h"

namespace kestrin {
namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The flip-flops of one clock net and active level, and where a walk over their pass starts.
struct Domain {
    NetId clock = 0;                   // the clock net, below the store's size
    Bit level = 1;                     // the level whose arrival is the flip-flops' active edge
    std::vector<uint32_t> flip_flops;  // in list order
    uint32_t start = 0;                // where its walk starts: after a driver of the clock, or 0
};

// The slots of every kind, looked up once per kind rather than once per cell.
struct KindSlots {
    PinLayout layout;     // pin_layout of the kind
    Roles roles;          // roles_of the kind
    uint16_t inputs = 0;  // every slot in use that is not an output
};
using KindTable = std::array<KindSlots, kCellKindCount>;

KindTable kind_table() {
    KindTable table{};
    for (int t = 0; t < kCellKindCount; ++t) {
        const auto tag = static_cast<CellTag>(t);
        KindSlots& k = table[static_cast<size_t>(t)];
        k.layout = pin_layout(tag);
        k.roles = roles_of(tag, k.layout);
        k.inputs = static_cast<uint16_t>((k.layout.nets | k.layout.lists) & ~k.roles.outputs & ~k.roles.ff_outputs);
    }
    return table;
}

// One bit per net below the store's size, in zeroed pages that only the nets of some cell touch
// (a store sized by one large net id costs memory only for the nets in use).
class NetBits {
public:
    explicit NetBits(uint64_t size) : size_(size), words_((size + 63) / 64) {}
    bool test(NetId net) const { return net < size_ && ((words_[net / 64] >> (net % 64)) & 1); }
    // Sets the bit; false when it was set already or the net lies outside the store.
    bool set(NetId net) {
        if (net >= size_ || test(net)) return false;
        uint64_t& word = words_[net / 64];
        if (word == 0) used_.push_back(net / 64);
        word |= uint64_t{1} << (net % 64);
        return true;
    }
    // Clears the words that hold a set bit, so that a walk that wrote little clears little.
    void clear() {
        for (uint64_t w : used_) words_[w] = 0;
        used_.clear();
    }

private:
    uint64_t size_;
    ZeroedArray<uint64_t> words_;
    std::vector<uint64_t> used_;  // the words set since the last clear()
};

// The clock domains in the order of their first flip-flop (their walks start at 0 until a walk
// finds a driver of the clock). A flip-flop whose clock lies outside the store fails at its first
// evaluation and never samples.
std::vector<Domain> find_domains(const CellList& list, uint64_t size, const KindTable& kinds) {
    const auto n = static_cast<uint32_t>(list.cells.size());
    std::vector<Domain> domains;
    std::unordered_map<uint64_t, uint32_t> by_key;  // clock net * 2 + level -> domain
    uint64_t last_key = UINT64_MAX;
    uint32_t last_domain = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const SimCell& cell = list.cells[i];
        const Roles& roles = kinds[static_cast<size_t>(cell.tag)].roles;
        if (!roles.flip_flop) continue;
        const NetId clock = list.net_of(cell.pins[roles.clock]);
        if (clock >= size) continue;
        const Bit level = active_clock_level(cell);
        // Flip-flops of one clock mostly follow one another: the last domain is tried first.
        const uint64_t key = clock * 2 + level;
        if (key != last_key) {
            const auto [entry, added] = by_key.try_emplace(key, static_cast<uint32_t>(domains.size()));
            if (added) domains.push_back(Domain{clock, level, {}, 0});
            last_key = key;
            last_domain = entry->second;
        }
        domains[last_domain].flip_flops.push_back(i);
    }
    return domains;
}

// One walk over the pass of `domain`'s edge, from `domain.start`: calls `race(reader, driver)` for
// every flip-flop of the domain that can take a new value. `written` is all clear on entry. With
// `origin` (one entry per net) the walk records, per written net, one more than the flip-flop
// whose write reached it, and `driver` names that flip-flop; without, `driver` is kNone.
//
// With `find_start` (and a start of 0) the walk also looks for a cell between the domain's first
// and last flip-flops that drives the clock net: it stops at the first one and returns its index,
// and the caller walks again from after it. A driver anywhere else changes nothing: the domain's
// flip-flops and the cells between them come in the same order from either start. Otherwise the
// result is kNone.
template <class Race>
uint32_t walk(const CellList& list, const KindTable& kinds, const Domain& domain, bool find_start, NetBits& written,
              uint32_t* origin, Race&& race) {
    const auto n = static_cast<uint32_t>(list.cells.size());
    const uint32_t start = domain.start;
    auto position = [&](uint32_t i) { return i >= start ? i - start : i + (n - start); };
    uint32_t first = n;
    uint32_t last = 0;
    for (uint32_t i : domain.flip_flops) {
        first = std::min(first, position(i));
        last = std::max(last, position(i));
    }
    for (uint32_t at = first; at <= last; ++at) {
        const uint32_t i = at < n - start ? at + start : at - (n - start);
        const SimCell& cell = list.cells[i];
        const KindSlots& kind = kinds[static_cast<size_t>(cell.tag)];
        const PinLayout layout = kind.layout;
        const Roles& roles = kind.roles;
        const uint16_t outputs = roles.outputs | roles.ff_outputs;
        if (find_start && at < last) {
            bool drives = false;
            for_slots(cell, list, layout, outputs, [&](NetId net) { drives |= net == domain.clock; });
            if (drives) return i;
        }
        // The first written net of `slots`: whether there is one, and where its write came from.
        bool reached = false;
        uint32_t from = kNone;
        auto find_written = [&](uint16_t slots) {
            for_slots(cell, list, layout, slots, [&](NetId net) {
                if (reached || !written.test(net)) return;
                reached = true;
                if (origin) from = origin[net] - 1;
            });
        };
        if (!roles.flip_flop) {
            find_written(kind.inputs);
        } else if (list.net_of(cell.pins[roles.clock]) == domain.clock && active_clock_level(cell) == domain.level) {
            find_written(roles.sampled);
            if (reached) race(i, from);
            reached = true;
            from = i;
        } else {
            find_written(roles.edges);
        }
        if (!reached) continue;
        for_slots(cell, list, layout, outputs, [&](NetId net) {
            if (written.set(net) && origin) origin[net] = from + 1;
        });
    }
    return kNone;
}

}  // namespace

SamplingRaces find_sampling_races(const Design& design, size_t named) {
    const CellList& list = design.cells;
    const uint64_t size = design.signals.size();
    const auto n = static_cast<uint32_t>(list.cells.size());
    SamplingRaces races;
    const KindTable kinds = kind_table();
    std::vector<Domain> domains = find_domains(list, size, kinds);
    if (domains.empty()) return races;

    NetBits written(size);
    std::vector<std::pair<uint32_t, uint32_t>> readers;  // (reader, its domain)
    std::vector<uint32_t> found;
    for (uint32_t d = 0; d < domains.size(); ++d) {
        Domain& domain = domains[d];
        auto collect = [&](uint32_t reader, uint32_t) { found.push_back(reader); };
        found.clear();
        written.clear();
        const uint32_t driver = walk(list, kinds, domain, true, written, nullptr, collect);
        if (driver != kNone) {
            domain.start = driver + 1 == n ? 0 : driver + 1;
            found.clear();
            written.clear();
            walk(list, kinds, domain, false, written, nullptr, collect);
        }
        for (uint32_t reader : found) readers.emplace_back(reader, d);
    }
    races.count = readers.size();
    if (readers.empty()) return races;

    // The first ones in list order, named by walking their domains again with the record per net.
    std::sort(readers.begin(), readers.end());
    readers.resize(std::min(readers.size(), named));
    ZeroedArray<uint32_t> origin(size);
    for (uint32_t d = 0; d < domains.size(); ++d) {
        if (std::none_of(readers.begin(), readers.end(), [&](const auto& r) { return r.second == d; })) continue;
        written.clear();
        walk(list, kinds, domains[d], false, written, origin.get(), [&](uint32_t reader, uint32_t driver) {
            for (const auto& r : readers) {
                if (r.first == reader) races.first.push_back({reader, driver});
            }
        });
    }
    std::sort(races.first.begin(), races.first.end(),
              [](const SamplingRace& a, const SamplingRace& b) { return a.reader < b.reader; });
    return races;
}

namespace {

// The cell's hierarchical name: the cell list is the reverse of the wrapper's ordered names.
std::string cell_name(const Design& design, uint32_t i) {
    const std::vector<HierName>& names = design.wrapper.cell_names;
    if (names.size() != design.cells.cells.size()) return "cell " + std::to_string(i);
    return format_hier_name(names[names.size() - 1 - i]);
}

// The nets of a flip-flop's q.
std::vector<NetId> outputs_of(const Design& design, uint32_t i) {
    const SimCell& cell = design.cells.cells[i];
    const PinLayout layout = pin_layout(cell.tag);
    std::vector<NetId> q;
    for_slots(cell, design.cells, layout, roles_of(cell.tag, layout).ff_outputs, [&](NetId net) { q.push_back(net); });
    return q;
}

// A readable name for each flip-flop's q (keyed by q's first net): a named net that holds q's
// first net, written with that bit's index unless the net's bits are q. Of several, a name without
// a leading "$" wins, then one whose bits are q, then the shortest, then the first in byte order,
// so that the text is the same in every process.
std::unordered_map<NetId, std::string> output_names(const Design& design, const std::vector<std::vector<NetId>>& outputs) {
    struct Best {
        const std::vector<NetId>* q = nullptr;
        std::string text;
        bool hidden = true;
        bool whole = false;
    };
    std::unordered_map<NetId, Best> best;
    for (const std::vector<NetId>& q : outputs) {
        if (!q.empty()) best.emplace(q[0], Best{&q, {}, true, false});
    }
    for (const auto& [name, ids] : design.wrapper.nets_by_hier_name) {
        for (size_t k = 0; k < ids.size(); ++k) {
            auto found = best.find(ids[k]);
            if (found == best.end()) continue;
            Best& b = found->second;
            std::string text = format_hier_name(name);
            if (ids.size() > 1 && ids != *b.q) {
                text += '[';
                text += std::to_string(k);
                text += ']';
            }
            const bool hidden = !name.name.empty() && name.name[0] == '$';
            const bool whole = ids == *b.q;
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

}  // namespace

std::string sampling_race_warning(const Design& design, const SamplingRaces& races) {
    if (races.count == 0) return {};
    const size_t named = races.first.size();
    std::vector<std::vector<NetId>> outputs;
    for (size_t k = 0; k < named; ++k) {
        outputs.push_back(outputs_of(design, races.first[k].reader));
        outputs.push_back(outputs_of(design, races.first[k].driver));
    }
    const std::unordered_map<NetId, std::string> names = output_names(design, outputs);
    auto describe = [&](uint32_t i) {
        std::string text = "`";
        text += cell_name(design, i);
        text += '`';
        const std::vector<NetId> q = outputs_of(design, i);
        auto found = q.empty() ? names.end() : names.find(q[0]);
        if (found != names.end()) {
            text += " (";
            text += found->second;
            text += ')';
        }
        return text;
    };
    std::string text = std::to_string(races.count) + (races.count == 1 ? " flip-flop" : " flip-flops") +
                       " can sample a value written earlier in the same pass: ";
    for (size_t k = 0; k < named; ++k) {
        if (k > 0) text += ", ";
        text += describe(races.first[k].reader) + " can take the new value of " + describe(races.first[k].driver);
    }
    if (races.count > named) text += ", and " + std::to_string(races.count - named) + " more";
    text += "; see the README section \"A cell order without races\" to order the cells so that they cannot";
    return text;
}

}  // namespace kestrin
