#include "design/cell_graph.h"

#include <new>

#include "cell/simlib/word_access.h"

namespace kestrin {
namespace {

// What the graph needs of a kind, found once per kind rather than once per cell.
struct KindInfo {
    PinLayout layout;
    Roles roles;
    std::array<uint8_t, kMaxPins> role{};   // pin_role bits of each slot in use
    std::array<Unate, kMaxPins> unate{};    // for each input slot of a combinational kind
};
using KindTable = std::array<KindInfo, kCellKindCount>;

// How each input of a single-output, single-bit kind moves its output, from the kind's own
// evaluation arm: positive when no rise of the input can make the output fall, for every value
// of the other inputs; negative when no rise can make it rise.
void single_bit_unateness(CellTag tag, KindInfo& kind) {
    const size_t inputs = static_cast<size_t>(__builtin_popcount(kind.layout.nets)) - 1;
    const std::vector<Bit> table = truth_table(tag, inputs);
    for (size_t i = 0; i < inputs; ++i) {
        bool up = false;
        bool down = false;
        for (size_t bits = 0; bits < table.size(); ++bits) {
            if ((bits >> i) & 1) continue;
            const Bit low = table[bits];
            const Bit high = table[bits | (size_t{1} << i)];
            up |= low < high;
            down |= low > high;
        }
        kind.unate[i] = up && down ? Unate::Both : down ? Unate::Negative : Unate::Positive;
    }
}

// The word-level kinds whose outputs move with their inputs one way: bitwise and logic and/or,
// the and/or reductions, $pos and the data inputs of the multiplexers go up with a rise, $not
// and $logic_not down. Every other input, the selects among them, keeps the Both it has.
void word_unateness(CellTag tag, KindInfo& kind) {
    using namespace word::slot;
    switch (tag) {
        case CellTag::WordAnd:
        case CellTag::WordOr:
        case CellTag::WordLogicAnd:
        case CellTag::WordLogicOr:
            kind.unate[kA] = kind.unate[kB] = Unate::Positive;
            break;
        case CellTag::WordPos:
        case CellTag::WordReduceAnd:
        case CellTag::WordReduceOr:
            kind.unate[kUnaryA] = Unate::Positive;
            break;
        case CellTag::WordNot:
        case CellTag::WordLogicNot:
            kind.unate[kUnaryA] = Unate::Negative;
            break;
        case CellTag::WordMux:
            kind.unate[kMuxA] = kind.unate[kMuxB] = Unate::Positive;
            break;
        case CellTag::WordPmux:
            kind.unate[kPmuxA] = kind.unate[kPmuxB] = Unate::Positive;
            break;
        case CellTag::WordBmux:
            kind.unate[kBmuxA] = Unate::Positive;
            break;
        default:
            break;
    }
}

KindTable kind_table() {
    KindTable table{};
    for (int t = 0; t < kCellKindCount; ++t) {
        const auto tag = static_cast<CellTag>(t);
        KindInfo& kind = table[static_cast<size_t>(t)];
        kind.layout = pin_layout(tag);
        kind.roles = roles_of(tag, kind.layout);
        const Roles& roles = kind.roles;
        const uint16_t used = kind.layout.nets | kind.layout.lists;
        for (int k = 0; k < kMaxPins; ++k) {
            if (!((used >> k) & 1)) continue;
            const uint16_t bit = slot_bit(k);
            uint8_t role = 0;
            if (!roles.flip_flop) {
                role = (roles.outputs & bit) ? pin_role::kOutput : pin_role::kInput;
            } else if (roles.ff_outputs & bit) {
                role = pin_role::kOutput;
            } else if (k == roles.clock) {
                role = pin_role::kClock;
            } else if (roles.edges & bit) {
                role = pin_role::kAsync;
            } else if (roles.sampled & bit) {
                role = pin_role::kSampled;
            } else {
                // $aldff's ad: while the load is active q follows it, whenever the cell runs.
                role = pin_role::kLoadData;
            }
            kind.role[static_cast<size_t>(k)] = role;
        }
        kind.unate.fill(Unate::Both);
        if (roles.flip_flop) continue;
        if (t >= static_cast<int>(CellTag::WordAdd)) {
            word_unateness(tag, kind);
        } else if (single_output_gate_kind(tag, kind.layout)) {
            single_bit_unateness(tag, kind);
        }
    }
    return table;
}

const KindTable& kinds() {
    // Built on first use; the truth tables come from the evaluation arms, which never change.
    static const KindTable table = kind_table();
    return table;
}

// Fills first/items as a compressed table: for each net, the cells that `each_entry` yields for
// it, each cell once per net. `each_entry(add)` calls add(net, cell) in ascending cell order.
template <class EachEntry>
void build_table(uint32_t nets, std::vector<uint32_t>& first, std::vector<uint32_t>& items, EachEntry&& each_entry) {
    std::vector<uint32_t> last(nets, CellGraph::kNone);
    first.assign(static_cast<size_t>(nets) + 1, 0);
    each_entry([&](uint32_t net, uint32_t cell) {
        if (last[net] == cell) return;
        last[net] = cell;
        ++first[net + 1];
    });
    for (uint32_t k = 0; k < nets; ++k) first[k + 1] += first[k];
    items.resize(first[nets]);
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    std::fill(last.begin(), last.end(), CellGraph::kNone);
    each_entry([&](uint32_t net, uint32_t cell) {
        if (last[net] == cell) return;
        last[net] = cell;
        items[next[net]++] = cell;
    });
}

}  // namespace

uint32_t CellGraph::index_of(NetId id) const noexcept { return id < size_ && index_[id] ? index_[id] - 1 : kNone; }

CellGraph::CellGraph(const CellList& list, uint64_t size) : size_(size), index_(size) {
    const KindTable& table = kinds();
    const size_t n = list.cells.size();
    if (n >= kNone) throw std::bad_alloc();
    flip_flop_.resize(n);
    clock_.assign(n, kNone);
    pin_first_.resize(n + 1);
    pins_.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        const SimCell& cell = list.cells[i];
        const KindInfo& kind = table[static_cast<size_t>(cell.tag)];
        pin_first_[i] = static_cast<uint32_t>(pins_.size());
        if (kind.roles.flip_flop) flip_flop_[i] = static_cast<uint8_t>(active_clock_level(cell) + 1);
        const uint16_t used = kind.layout.nets | kind.layout.lists;
        for (unsigned slots = used; slots != 0; slots &= slots - 1) {
            const int k = __builtin_ctz(slots);
            const uint8_t role = kind.role[static_cast<size_t>(k)];
            if (role == 0) continue;
            auto add = [&](NetId id) {
                if (id >= size_) return;
                uint32_t& slot = index_[id];
                if (slot == 0) {
                    if (net_ids_.size() >= kNone - 1) throw std::bad_alloc();
                    net_ids_.push_back(id);
                    slot = static_cast<uint32_t>(net_ids_.size());
                }
                pins_.push_back({slot - 1, role, kind.unate[static_cast<size_t>(k)]});
                if (role == pin_role::kClock) clock_[i] = slot - 1;
            };
            if ((kind.layout.nets >> k) & 1) {
                add(list.net_of(cell.pins[static_cast<size_t>(k)]));
            } else {
                for (NetId id : list.list(cell, k)) add(id);
            }
        }
    }
    pin_first_[n] = static_cast<uint32_t>(pins_.size());

    const uint32_t nets = net_count();
    constexpr uint8_t kRead = pin_role::kInput | pin_role::kClock | pin_role::kAsync | pin_role::kLoadData;
    build_table(nets, reader_first_, readers_, [&](auto&& add) {
        for (uint32_t i = 0; i < n; ++i) {
            for (const CellPin& pin : pins(i)) {
                if (pin.role & kRead) add(pin.net, i);
            }
        }
    });
    build_table(nets, driver_first_, drivers_, [&](auto&& add) {
        for (uint32_t i = 0; i < n; ++i) {
            if (is_flip_flop(i)) continue;
            for (const CellPin& pin : pins(i)) {
                if (pin.role & pin_role::kOutput) add(pin.net, i);
            }
        }
    });
    ff_driver_.assign(nets, kNone);
    for (uint32_t i = static_cast<uint32_t>(n); i-- > 0;) {
        if (!is_flip_flop(i)) continue;
        for (const CellPin& pin : pins(i)) {
            if (pin.role & pin_role::kOutput) ff_driver_[pin.net] = i;
        }
    }
}

ClockLogic find_clock_logic(const CellGraph& graph) {
    ClockLogic logic;
    logic.cells.assign(graph.cell_count(), 0);
    std::vector<uint8_t> seen(graph.net_count(), 0);
    std::vector<uint32_t> queue;
    // Back from the clock nets first, which finds the roots; then from the asynchronous inputs,
    // whose logic only passes changes on.
    for (const uint8_t role : {pin_role::kClock, pin_role::kAsync}) {
        for (uint32_t i = 0; i < graph.cell_count(); ++i) {
            if (!graph.is_flip_flop(i)) continue;
            for (const CellPin& pin : graph.pins(i)) {
                if ((pin.role & role) && !seen[pin.net]) {
                    seen[pin.net] = 1;
                    queue.push_back(pin.net);
                }
            }
        }
        while (!queue.empty()) {
            const uint32_t net = queue.back();
            queue.pop_back();
            const std::span<const uint32_t> drivers = graph.logic_drivers(net);
            if (drivers.empty()) {
                const NetId id = graph.net_id(net);
                if (role == pin_role::kClock && id > 1) logic.roots.push_back(net);
                continue;
            }
            for (uint32_t d : drivers) {
                if (logic.cells[d]) continue;
                logic.cells[d] = 1;
                for (const CellPin& pin : graph.pins(d)) {
                    if ((pin.role & pin_role::kInput) && !seen[pin.net]) {
                        seen[pin.net] = 1;
                        queue.push_back(pin.net);
                    }
                }
            }
        }
    }
    return logic;
}

}  // namespace kestrin
