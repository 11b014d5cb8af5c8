// The checks of the cell order that the design builder runs, and the texts of their warnings.
#include <string>
#include <unordered_map>
#include <vector>

#include "design/cell_graph.h"
#include "design/net_names.h"

namespace kestrin {

// Builds one graph of the cells over the whole signal store and finds the clock logic once, so
// both checks share it; `named` caps how many findings each one keeps for its warning.
OrderFindings check_cell_order(const Design& design, const InterruptCheck& on_interrupt, size_t named) {
    OrderFindings found;
    const CellGraph graph(design.cells, design.signals.size());
    const ClockLogic clocks = find_clock_logic(graph);
    found.races = find_sampling_races(graph, clocks, named, on_interrupt);
    found.glitches = find_glitching_nets(graph, clocks, named);
    return found;
}

namespace {

// The cell's hierarchical name: the cell list is the reverse of the wrapper's ordered names.
std::string cell_name(const Design& design, uint32_t i) {
    const std::vector<HierName>& names = design.wrapper.cell_names;
    // When the wrapper's name list and the cell list differ in length, the reversed index would
    // point at the wrong name, so the cell is named by its index instead.
    if (names.size() != design.cells.cells.size()) return "cell " + std::to_string(i);
    // Example: with 5 names, cell 0 takes names[4] and cell 4 takes names[0].
    return format_hier_name(names[names.size() - 1 - i]);
}

// The nets of a flip-flop's q.
std::vector<NetId> outputs_of(const Design& design, uint32_t i) {
    const SimCell& cell = design.cells.cells[i];
    const PinLayout layout = pin_layout(cell.tag);
    std::vector<NetId> q;
    // Slots are visited lowest first, and a list slot gives each of its nets, so q holds every net
    // of the output in slot order.
    for_slots(cell, design.cells, layout, roles_of(cell.tag, layout).ff_outputs, [&](NetId net) { q.push_back(net); });
    return q;
}

// What a warning says after its list: how many it did not name, and where the README helps.
std::string warning_end(uint64_t count, size_t named, const char* what) {
    std::string text;
    // Example: count 5 with 3 named adds ", and 2 more"; when every finding was named, nothing is
    // added.
    if (count > named) text += ", and " + std::to_string(count - named) + " more";
    text += "; see the README section \"A cell order without races\" to order the cells so that ";
    text += what;
    text += " cannot";
    return text;
}

}  // namespace

std::string sampling_race_warning(const Design& design, const SamplingRaces& races) {
    // An empty string means no warning, so callers can test the result for emptiness.
    if (races.count == 0) return {};
    const size_t named = races.first.size();
    std::vector<std::vector<NetId>> outputs;
    // The q nets of both readers and drivers are gathered into one list so that a single
    // net_group_names call can name all of them.
    for (size_t k = 0; k < named; ++k) {
        outputs.push_back(outputs_of(design, races.first[k].reader));
        outputs.push_back(outputs_of(design, races.first[k].driver));
    }
    const std::unordered_map<NetId, std::string> names = net_group_names(design, outputs);
    auto describe = [&](uint32_t i) {
        std::string text = "`";
        text += cell_name(design, i);
        text += '`';
        const std::vector<NetId> q = outputs_of(design, i);
        // Only the first q net is looked up; a flip-flop with no q, or with a net that has no
        // name, is shown by its cell name alone.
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
    return text + warning_end(races.count, named, "they");
}

std::string glitching_net_warning(const Design& design, const GlitchingNets& glitches) {
    if (glitches.count == 0) return {};
    const size_t named = glitches.first.size();
    std::vector<std::vector<NetId>> groups;
    // Each glitching net forms its own group, so each one gets its own name.
    for (NetId net : glitches.first) groups.push_back({net});
    const std::unordered_map<NetId, std::string> names = net_group_names(design, groups);
    std::string text = std::to_string(glitches.count) +
                       (glitches.count == 1 ? " clock, reset or load net" : " clock, reset or load nets") +
                       " can change more than once in a pass, and so make edges that the design does not make: ";
    for (size_t k = 0; k < named; ++k) {
        if (k > 0) text += ", ";
        text += net_text(names, glitches.first[k]);
    }
    // The pronoun follows the count, giving "it cannot" for one net and "they cannot" for more.
    return text + warning_end(glitches.count, named, glitches.count == 1 ? "it" : "they");
}

}  // namespace kestrin
