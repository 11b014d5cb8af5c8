// The pass limit of a settle: found once, when the design is built, from the longest chain of
// dependencies among the nets that the cells write.
//
// Why the limit is safe. During a settle nothing outside the cells writes a net: the ports, the
// clock and reset drive and the forced nets stand still. A pass evaluates the cells in list
// order, and a cell writes its outputs from what its inputs hold when it runs. So a net whose
// writers' inputs have all stopped changing by pass p has stopped by pass p + 1: from then on its
// writers write the same values. A flip-flop's q changes only when its clock, asynchronous input
// or load data changes, whatever its sampled inputs do: once those stand still from pass p on, it
// sees their last level by pass p + 1, takes at most that one edge, and then holds q. So a net
// depends on the nets that its writers read on those pins (every input of a combinational cell,
// a flip-flop's clock, asynchronous inputs and load data, not the inputs it samples at an edge),
// and where no net depends on itself, every net is still from the pass given by the longest
// chain of such dependencies that ends in it, counted in written nets: the pass after the
// longest chain changes nothing, in any cell order. That covers deep logic listed against its
// signal flow, a chain of open latches, and clocks made by flip-flops (a ripple of dividers is
// such a chain, two nets a stage). A word-level cell computes all of its outputs from its inputs
// in one evaluation; each of its outputs is taken to depend on all of its inputs, which can only
// lengthen a chain.
//
// Loops. The nets that depend on each other form strongly connected groups, and a chain counts
// each group that it passes through as all of its nets. A loop that comes to rest (a latch's
// multiplexer, cross-coupled gates, the two cells of an ASAP7 latch, a flip-flop that clears
// itself through its asynchronous reset) does so within about as many passes as it has nets once
// its inputs stand still, and within twice that in any cell order. The limit is therefore twice
// the longest chain, and 256 passes more for short chains: a settle that reaches it has a loop
// that keeps changing, either for ever (an odd number of inversions, latches open in one ring)
// or through more states than that before it rests (a loop of logic that counts, an oscillator
// that clocks a counter until it stops). No bound that follows the logic's depth holds for the
// second kind; the settle that reaches the limit fails, and the next settle goes on from there.
//
// The chain is found with one walk over the graph of nets and cells (Tarjan's strongly connected
// components, without recursion): a group is complete only after every group that it reaches,
// so the longest chain from each group is known when the group is.
#include <algorithm>
#include <new>
#include <vector>

#include "design/cell_graph.h"

namespace kestrin {

uint64_t longest_settle_chain(const CellList& cells, uint64_t store_size) {
    const CellGraph graph(cells, store_size);
    const uint32_t nets = graph.net_count();
    const uint64_t total = uint64_t{nets} + graph.cell_count();
    // Nodes: the nets first, then the cells. A net leads to the cells that read it on a pin that
    // can move their outputs, a cell to the nets that it writes.
    if (total >= UINT32_MAX) throw std::bad_alloc();

    constexpr uint32_t kUnseen = 0;
    constexpr uint32_t kDone = UINT32_MAX;
    std::vector<uint32_t> order(total, kUnseen);  // the visit number, 1 on; kDone once grouped
    std::vector<uint32_t> low(total, 0);          // the lowest visit number reached; once
                                                  // grouped, the node's group
    std::vector<uint32_t> chain_from;             // per group: its longest chain onward (a chain
                                                  // holds fewer nets than there are nodes)
    std::vector<uint32_t> stack;
    struct Frame {
        uint32_t node;
        uint32_t next;  // the successor position to look at next
    };
    std::vector<Frame> frames;
    uint32_t visits = 0;
    uint32_t longest = 0;

    // The k-th position of a node's successor list: true with the successor in `to`, or with
    // `to` left at kDone for a position that is not an edge (a cell's pin that it reads); false
    // past the end.
    const auto edge = [&](uint32_t node, uint32_t k, uint32_t& to) -> bool {
        if (node < nets) {
            const std::span<const uint32_t> readers = graph.readers(node);
            if (k >= readers.size()) return false;
            to = nets + readers[k];
            return true;
        }
        const std::span<const CellPin> pins = graph.pins(node - nets);
        if (k >= pins.size()) return false;
        to = (pins[k].role & pin_role::kOutput) ? pins[k].net : kDone;
        return true;
    };
    const auto written = [&](uint32_t net) {
        return !graph.logic_drivers(net).empty() || graph.flip_flop_driver(net) != CellGraph::kNone;
    };
    const auto enter = [&](uint32_t node) {
        order[node] = low[node] = ++visits;
        stack.push_back(node);
        frames.push_back({node, 0});
    };

    for (uint32_t root = 0; root < total; ++root) {
        if (order[root] != kUnseen) continue;
        enter(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const uint32_t node = frame.node;
            uint32_t to = kDone;
            if (edge(node, frame.next, to)) {
                ++frame.next;
                if (to == kDone) continue;
                if (order[to] == kUnseen) {
                    enter(to);  // invalidates `frame`
                } else if (order[to] != kDone) {
                    low[node] = std::min(low[node], order[to]);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty()) {
                const uint32_t parent = frames.back().node;
                low[parent] = std::min(low[parent], low[node]);
            }
            if (low[node] != order[node]) continue;
            // `node` is the first of a group: the stack holds it and the rest of its group above it.
            const uint32_t id = static_cast<uint32_t>(chain_from.size());
            const auto first = std::find(stack.rbegin(), stack.rend(), node).base() - 1;
            uint32_t weight = 0;
            for (auto it = first; it != stack.end(); ++it) {
                order[*it] = kDone;
                low[*it] = id;
                if (*it < nets && written(*it)) ++weight;
            }
            // Every group that a member leads to outside its own is complete already.
            uint32_t onward = 0;
            for (auto it = first; it != stack.end(); ++it) {
                uint32_t to_member = kDone;
                for (uint32_t k = 0; edge(*it, k, to_member); ++k) {
                    if (to_member != kDone && low[to_member] != id) {
                        onward = std::max(onward, chain_from[low[to_member]]);
                    }
                    to_member = kDone;
                }
            }
            chain_from.push_back(weight + onward);
            longest = std::max(longest, weight + onward);
            stack.erase(first, stack.end());
        }
    }
    return longest;
}

uint64_t settle_pass_limit(uint64_t chain) { return 2 * chain + 256; }

}  // namespace kestrin
