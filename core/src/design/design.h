// The simulated design: construction from the two input files, the evaluation pass, settling
// and clocking, the port table and toggle counting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bit/bit.h"
#include "cell/cell.h"
#include "error/error.h"
#include "netlist_wrapper/netlist_wrapper.h"
#include "signal/signal.h"

namespace kestrin {

struct ControlSignal {
    NetId net = 0;
    Bit polarity = 1;  // the level at which the signal is active
};

enum class IoDirection : uint8_t { Input, Output };

struct PortInfo {
    PortShape shape;  // (element count, bits per element)
    IoDirection direction = IoDirection::Input;
};

enum class ToggleCategory : uint8_t { Rising, Falling, Total };

struct Design {
    NetlistWrapper wrapper;
    SignalStore signals{0};
    std::optional<ControlSignal> clock;
    std::optional<ControlSignal> reset;
    CellList cells;
    std::unordered_map<std::string, PortInfo> port_table;
    ChangeTracker tracker;  // the cells the next pass visits; unused when built for full passes
    // The longest chain of dependencies among the nets that the cells write, a loop counting as
    // all of its nets (longest_settle_chain), and the most passes that one settle runs, from it
    // (settle_pass_limit): the settle that reaches the limit with a net still changing ends with
    // DesignError::unsettled.
    uint64_t longest_chain = 0;
    uint64_t settle_limit = UINT64_MAX;
};

// True when the design is built to evaluate every cell in every pass.
#ifdef KESTRIN_FULL_PASSES
inline constexpr bool kFullPasses = true;
#else
inline constexpr bool kFullPasses = false;
#endif

// Fills Design::tracker from the cells' nets (every cell marked), with edge clocks where
// `edge_clocks` allows them.
void build_sensitivity(Design& design, bool edge_clocks = true);
// After a pass failed half-way: the flip-flops of the edge clocks take the clock states that
// full passes would have left them, and the design goes on without edge clocks. The tracker is
// rebuilt without them; where that cannot be allocated it stays stale, and every pass evaluates
// every cell until a later pass rebuilds it. Never fails.
void give_up_edge_clocks(Design& design) noexcept;
// build_sensitivity without edge clocks; false, with the tracker left as it was, when it cannot
// be allocated.
bool rebuild_tracker(Design& design) noexcept;
// Every cell's state byte as a pass over every cell would have left it (the flip-flops of edge
// clocks keep theirs in the change tracker); valid between passes.
std::vector<uint8_t> cell_states(const Design& design);

// --- construction ---

// The topological-order file's line rules; never fails.
CellOrder parse_cell_order(std::string_view text);

// Reads both files and builds the design with no clock and no reset. Throws FileError,
// JsonError, DesignError, BrokenExpectation or std::bad_alloc, or what `on_interrupt` throws
// while a file read is interrupted by a signal (see read_file).
Design build_design(const std::string& netlist_path, const std::string& torder_path,
                    const std::optional<std::string>& hierarchy_separator,
                    const std::optional<std::string>& top_module, const CellMapping* cell_mapping,
                    const InterruptCheck& on_interrupt = {});

// The steps after reading the files: top-module view, cells, store, port table.
Design assemble_design(Netlist netlist, CellOrder cell_order, const std::optional<std::string>& hierarchy_separator,
                       const std::optional<std::string>& top_module, const CellMapping* cell_mapping);

// --- checks of the cell order ---

// A flip-flop that can take, in the pass of its clock edge, a value that a flip-flop of the same
// edge has written earlier in that pass: `reader` can sample it, `driver` is the flip-flop whose
// write reaches it (indices into Design::cells).
struct SamplingRace {
    uint32_t reader = 0;
    uint32_t driver = 0;
};
struct SamplingRaces {
    uint64_t count = 0;               // the flip-flops that can race; 0 for a race-free order
    std::vector<SamplingRace> first;  // the first `named` of them in list order
};
// Clock, asynchronous reset and load nets driven by logic that the order lets change more than
// once in a pass.
struct GlitchingNets {
    uint64_t count = 0;          // 0 when every such net changes at most once per pass
    std::vector<NetId> first;    // the first `named` of them, in the list order of their first flip-flop
};
struct OrderFindings {
    SamplingRaces races;
    GlitchingNets glitches;
};
// Both checks (see sampling_races.cpp and glitching_nets.cpp for their rules), over one graph of
// the cells' nets. Linear in the cells' pins, but for the walks of the race check, which cost
// what the clocks' changes reach. Runs `on_interrupt` every so often; what it throws ends the
// check.
OrderFindings check_cell_order(const Design& design, const InterruptCheck& on_interrupt = {}, size_t named = 3);
// The warnings for a count above 0: the number, the first ones by name, and where the README
// tells how to avoid them.
std::string sampling_race_warning(const Design& design, const SamplingRaces& races);
std::string glitching_net_warning(const Design& design, const GlitchingNets& glitches);

// Bound check, then the clock/reset conflict check (DesignError MissingNet, DoubleAssign).
void set_reset(Design& design, NetId net, Bit polarity);
void set_clock(Design& design, NetId net, Bit polarity);

// --- evaluation ---

// Watches the evaluation passes of one call (eval, eval_clocked, ...), however they are split
// between settles, and runs `check` whenever about `work_per_check` cell evaluations (and
// passes) have run since the last check. `check` may throw to end the call (a pending
// interrupt), leaving the design as far as the evaluation got. The default spacing keeps the
// check a few milliseconds apart on any design, a small design's short passes included.
class PassMonitor {
public:
    static constexpr uint64_t kWorkPerCheck = uint64_t{1} << 20;

    explicit PassMonitor(std::function<void()> check = {}, uint64_t work_per_check = kWorkPerCheck)
        : check_(std::move(check)), work_per_check_(work_per_check) {}

    // Passes run under this monitor so far.
    uint64_t passes() const noexcept { return passes_; }

    void after_pass(uint64_t evaluated) {
        ++passes_;
        work_ += evaluated + 1;
        if (work_ >= work_per_check_) {
            work_ = 0;
            if (check_) check_();
        }
    }

private:
    std::function<void()> check_;
    uint64_t work_per_check_;
    uint64_t work_ = 0;
    uint64_t passes_ = 0;
};

// The output of a single-output, single-bit combinational kind for every value of its `inputs`
// input pins (entry b: pin i holds bit i of b), from its own evaluation arm.
std::vector<Bit> truth_table(CellTag tag, size_t inputs);

// One evaluation pass, in list order; returns the number of cells it evaluated.
uint64_t eval_cells(Design& design);
// One pass over every cell, in list order, without the change tracker: the pass of the build
// that evaluates every cell, and of a design whose tracker is stale.
uint64_t eval_every_cell(Design& design);
// Passes until one changes no net; at least one pass. A settle whose pass number
// `design.settle_limit` still changes a net ends with DesignError::unsettled, which names the
// nets that kept changing; the nets and cells stay as that pass left them, and the design goes
// on from there at the next call.
void settle(Design& design, PassMonitor* monitor = nullptr);
// The longest chain of dependencies among the nets that the cells write, over a store of
// `store_size` nets, in written nets: a net depends on what its writers read on the pins that can
// move their outputs (not the inputs that a flip-flop samples at its edge), and a chain counts
// each loop that it passes through as all of its nets. Linear in the cells' pins.
uint64_t longest_settle_chain(const CellList& cells, uint64_t store_size);
// The pass limit of one settle for a design whose longest chain is `chain`: twice the chain, and
// 256 passes more (settle_limit.cpp argues why a settle that reaches it has a loop that keeps
// changing).
uint64_t settle_pass_limit(uint64_t chain);
// The rest of a settle that has run `passes` passes, each of which changed a net: the nets that
// cells write are watched from here on, so that reaching the limit can name the ones that kept
// changing. Called by settle halfway to the limit.
void finish_long_settle(Design& design, PassMonitor* monitor, uint64_t passes);
// Throws DesignError::missing_clock() before anything else when there is no clock.
void run_clock_cycles(Design& design, std::optional<uint32_t> cycles, PassMonitor* monitor = nullptr);
// The idle state: flip-flop state fields per kind, then clear_signals. Evaluates nothing.
void reset_design(Design& design);

// Every write, force and release of a net from outside the evaluation pass (the reset drive,
// stick_signal, unstick_signal) goes through these, so that the engine sees what changed.
// Each is the store's set_bit / stick / unstick (range-checked).
void drive_net(Design& design, NetId net, Bit bit);
void stick_net(Design& design, NetId net, Bit bit);
void unstick_net(Design& design, NetId net);
// drive_net of nets[i] with bit i of `bits`, for every i in order (at most 64 nets), for ids
// known to be below the store's size: a port write's element in one call.
void drive_nets(Design& design, std::span<const NetId> nets, uint64_t bits);

// --- ports ---

PortShape port_shape(const Design& design, const std::string& name);
void set_port_shape(Design& design, const std::string& name, PortShape requested);
IoDirection port_direction(const Design& design, const std::string& name);
// The current values of the port's nets, and the stored shape.
BitVector read_port_values(const Design& design, const std::string& name, PortShape* shape = nullptr);
void write_port_values(Design& design, const std::string& name, const BitVector& bits);

// --- toggles ---

using NetCounts = std::unordered_map<std::string, uint64_t>;
std::unordered_map<ScopePath, NetCounts, ScopePathHash> toggles_by_scope_and_net(const Design& design,
                                                                                  ToggleCategory category);
std::unordered_map<ScopePath, uint64_t, ScopePathHash> toggle_totals_by_scope(const Design& design,
                                                                             ToggleCategory category);

}  // namespace kestrin
