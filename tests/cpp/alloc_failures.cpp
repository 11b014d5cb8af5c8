// Allocation failures in the middle of a call. The program replaces the global allocation
// functions (operator new, and calloc, which the signal store uses) with ones that fail on
// request: while a step runs, the k-th allocation fails, or the k-th and every later one (what a
// real shortage looks like). The step then ends with std::bad_alloc wherever that allocation
// was: in a cell's evaluation, in the recovery of the pass, in reset() or in an error message.
//
// What must hold afterwards:
// - a step that forces, releases or drives one net, or resets the design, changes nothing when
//   it fails (the store, the counts and the cells' states are as before the step);
// - the design goes on exactly as a design that evaluates every cell in every pass would from
//   the state that the failure left: the same case, with the same failure, is run a second time,
//   and from the failing step on that run gives its edge clocks up and settles and clocks with
//   passes over every cell; every later step must end alike, with the same passes and state.
//
//   alloc_failures [--cases N] [--seed S]   the fixed checks, then the sweep over random cases
//   alloc_failures --show K [--seed S]      print the steps of case K
//
// The sweep runs, for every step of every case, the failures from the first allocation of the
// step on, at growing k, until the step makes fewer than k allocations.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "random_cases.h"

using namespace kestrin;
using namespace kestrin_test;

// --- the failing allocator ---

// failing_operator_new.cpp, linked into this program: operator new fails on request.
extern "C" long kestrin_test_fail_allocations(long first, long count);
extern "C" bool kestrin_test_allocation_fails() noexcept;

namespace alloc_hook {

constexpr uint64_t kEveryLater = UINT64_MAX;

// Arms the hook for one call: allocations first .. first + count - 1 of the call fail.
// `disarm` (or the end of the object) stops it and counts the failures made.
class failing_allocations {
public:
    failing_allocations(uint64_t first, uint64_t count) {
        kestrin_test_fail_allocations(static_cast<long>(first), count == kEveryLater ? -1 : static_cast<long>(count));
    }
    ~failing_allocations() { disarm(); }
    failing_allocations(const failing_allocations&) = delete;
    failing_allocations& operator=(const failing_allocations&) = delete;

    uint64_t disarm() {
        if (armed_) failed_ = static_cast<uint64_t>(kestrin_test_fail_allocations(0, 0));
        armed_ = false;
        return failed_;
    }

private:
    bool armed_ = true;
    uint64_t failed_ = 0;
};

}  // namespace alloc_hook

// The C library's calloc under its other name; AddressSanitizer brings its own calloc, so the
// sanitizer build fails only the allocations of operator new.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCallocFails = false;
#else
constexpr bool kCallocFails = true;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (kestrin_test_allocation_fails()) return nullptr;
    return __libc_calloc(count, size);
}
#endif

namespace {

// --- the reference: every cell in every pass ---

struct every_cell_passes {
    static void settle(Design& design, PassMonitor* monitor) {
        do {
            design.signals.changed = false;
            const uint64_t evaluated = eval_every_cell(design);
            if (monitor) monitor->after_pass(evaluated);
        } while (design.signals.changed);
    }
    static void clock_cycles(Design& design, std::optional<uint32_t> cycles, PassMonitor* monitor) {
        if (!design.clock) throw DesignError::missing_clock();
        const ControlSignal clock = *design.clock;
        for (uint32_t i = 0, n = cycles.value_or(1); i < n; ++i) {
            settle(design, monitor);
            drive_net(design, clock.net, clock.polarity);
            settle(design, monitor);
            drive_net(design, clock.net, static_cast<Bit>(clock.polarity ^ 1));
            settle(design, monitor);
        }
    }
};

// --- state ---

// Everything a step may change: the value, forced flag and counts of every net that a cell or
// a step of the random cases can reach (those below 64, and the far one at the end of a large
// store), and every cell's state.
uint64_t state_digest(const Design& design) {
    uint64_t h = 0xcbf29ce484222325;
    auto mix = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3;
        }
    };
    const SignalStore& store = design.signals;
    auto mix_net = [&](NetId id) {
        mix(store.get_bit(id) | (store.is_stuck(id) ? 2u : 0u));
        mix(store.rising_toggles(id));
        mix(store.falling_toggles(id));
    };
    for (NetId id = 0; id < store.size() && id < 64; ++id) mix_net(id);
    if (store.size() > 64) mix_net(store.size() - 1);
    for (uint8_t state : cell_states(design)) mix(state);
    return h;
}

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// Steps that must change nothing when they fail.
bool all_or_nothing(step_kind kind) {
    return kind == step_kind::stick || kind == step_kind::unstick || kind == step_kind::drive ||
           kind == step_kind::reset;
}

// --- one run ---

// Every step of a case runs again for every k of every earlier step: a small budget keeps the
// designs that never settle cheap (both runs of a comparison stop after the same pass).
constexpr uint64_t kSweepPassBudget = 40;

struct failure_plan {
    size_t step;     // the step during which allocations fail
    uint64_t first;  // the first failing allocation of that step (from 1)
    uint64_t count;  // how many fail from there (kEveryLater: all)
    bool reference;  // from the failing step on, pass over every cell
};

struct run_result {
    bool injected = false;           // some allocation of the step failed
    bool stale = false;              // the tracker was left stale by the failing step
    bool failing_step_evaluated = false;
    std::vector<std::string> lines;  // one per step from the failing one on
    std::string violation;           // a failed step that changed what it must not
};

// Runs the step and says how it ended; `failing` is disarmed before the text is made.
std::string run_one_step(Design& design, const step& s, PassMonitor* monitor, bool every_cell,
                         alloc_hook::failing_allocations* failing = nullptr) {
    auto disarm = [&] {
        if (failing) failing->disarm();
    };
    try {
        if (every_cell) {
            run_step<every_cell_passes>(design, s, monitor);
        } else {
            run_step(design, s, monitor);
        }
        disarm();
        return "ok";
    } catch (const budget_exhausted&) {
        disarm();
        return "budget";
    } catch (const std::bad_alloc&) {
        disarm();
        return "bad_alloc";
    } catch (const std::exception& e) {
        disarm();
        return e.what();
    }
}

run_result run_case(const random_case& c, const failure_plan& plan) {
    run_result out;
    std::optional<Design> design;
    try {
        design.emplace(build_design(c.module));
        if (c.clock) set_clock(*design, c.clock->net, c.clock->polarity);
        if (c.reset) set_reset(*design, c.reset->net, c.reset->polarity);
    } catch (const std::exception&) {
        return out;
    }
    bool every_cell = false;
    for (size_t k = 0; k < c.steps.size(); ++k) {
        const step& s = c.steps[k];
        pass_budget budget(kSweepPassBudget);
        std::string result;
        if (k == plan.step) {
            const uint64_t before = state_digest(*design);
            {
                alloc_hook::failing_allocations failing(plan.first, plan.count);
                result = run_one_step(*design, s, budget.monitor(), false, &failing);
                out.injected = failing.disarm() > 0;
            }
            if (!out.injected) return out;
            out.stale = design->tracker.stale();
            out.failing_step_evaluated = s.kind == step_kind::settle || s.kind == step_kind::clock_cycles ||
                                         s.kind == step_kind::reset_clocked;
            if (result != "ok" && all_or_nothing(s.kind) && state_digest(*design) != before) {
                out.violation = "the failed step '" + s.text() + "' (" + result + ") changed the design";
            }
            if (plan.reference) {
                give_up_edge_clocks(*design);
                every_cell = true;
            }
        } else {
            result = run_one_step(*design, s, budget.monitor(), every_cell);
        }
        if (k >= plan.step) {
            out.lines.push_back("step " + std::to_string(k) + " " + s.text() + ": " + result +
                                " passes=" + std::to_string(budget.passes()) + " state=" + hex(state_digest(*design)));
        }
    }
    return out;
}

// --- the fixed checks ---

// The directed cases of the faults this program was written for.
void fixed_checks() {
    // A word-level cell that allocates at every evaluation: A is net 2 six hundred times.
    for (const char* type : {"$div", "$add"}) {
        for (bool with_edge_clock : {false, true}) {
            for (uint64_t count : {uint64_t{1}, uint64_t{3}, alloc_hook::kEveryLater}) {
                module_text m;
                m.ports = {{"a", true, {2}}, {"b", true, {3}}, {"y", false, {4, 5, 6, 7, 8, 9, 10, 11}}};
                // $add takes its wide path only for a wide Y: the bits above y are nets of their own.
                NetList y_nets = {4, 5, 6, 7, 8, 9, 10, 11};
                const bool add = std::string(type) == "$add";
                for (NetId id = 100; add && id < 700; ++id) y_nets.push_back(id);
                if (add) m.netnames.push_back({"y_high", NetList(y_nets.begin() + 8, y_nets.end())});
                m.cells.push_back({"wide", type, {{"A", NetList(600, 2)}, {"B", {3}}, {"Y", y_nets}}, {}});
                if (with_edge_clock) {
                    // A flip-flop on a port clock beside it gives the design an edge clock.
                    m.ports.push_back({"clk", true, {12}});
                    m.ports.push_back({"q", false, {13}});
                    m.cells.push_back({"ff", "$_DFF_P_", {{"C", {12}}, {"D", {4}}, {"Q", {13}}}, {}});
                }
                Design design = build_design(m);
                // 2^600 - 1 divided by 1, or plus 0: y is all ones.
                write_port_values(design, "a", {1});
                if (!add) write_port_values(design, "b", {1});
                bool failed = false;
                {
                    alloc_hook::failing_allocations failing(1, count);
                    try {
                        settle(design);
                    } catch (const std::bad_alloc&) {
                        failed = true;
                    }
                }
                const std::string what = std::string(type) + (with_edge_clock ? " beside an edge clock" : "") +
                                         ", " + std::to_string(count == alloc_hook::kEveryLater ? 0 : count) +
                                         " failing allocations (0: all)";
                CHECK(failed, what + ": the first eval() fails");
                settle(design);
                const uint64_t expected = 255;
                uint64_t y = 0;
                BitVector bits = read_port_values(design, "y");
                for (size_t i = 0; i < bits.size(); ++i) y |= uint64_t{bits[i]} << i;
                CHECK_EQUAL(y, expected, what + ": y after the next eval()");
                if (with_edge_clock) {
                    write_port_values(design, "clk", {1});
                    settle(design);
                    CHECK_EQUAL(static_cast<int>(read_port_values(design, "q")[0]), 1,
                                what + ": q samples y at the next rising clock");
                }
            }
        }
    }

    // A failed reset() changes nothing: no flip-flop forgets the clock level it last saw. The
    // named net at 70000 makes reset() allocate fresh arrays.
    if (!kCallocFails) {
        std::printf("the reset check needs a failing calloc, which this build does not replace\n");
        return;
    }
    for (uint64_t first : {uint64_t{1}, uint64_t{2}, uint64_t{3}}) {
        module_text m;
        m.ports = {{"clk", true, {2}}, {"d", true, {3}}, {"q", false, {4}}};
        m.netnames = {{"far", {70000}}};
        m.cells.push_back({"ff", "$dff", {{"CLK", {2}}, {"D", {3}}, {"Q", {4}}}, {{"CLK_POLARITY", 1}, {"WIDTH", 1}}});
        Design design = build_design(m);
        write_port_values(design, "clk", {1});
        settle(design);
        write_port_values(design, "d", {1});
        settle(design);
        const uint64_t before = state_digest(design);
        bool failed = false;
        {
            alloc_hook::failing_allocations failing(first, 1);
            try {
                reset_design(design);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        const std::string what = "reset() with allocation " + std::to_string(first) + " failing";
        CHECK(failed, what + ": it fails");
        CHECK(state_digest(design) == before, what + ": nothing changes");
        stick_net(design, 2, 1);
        settle(design);
        CHECK_EQUAL(static_cast<int>(read_port_values(design, "q")[0]), 0, what + ": no edge, so q keeps 0");
    }
}

// --- the sweep ---

// Every division and comparison of the sweep's cases allocates.
const generator_options kSweepCases{true, 100};

struct sweep_tally {
    uint64_t runs = 0, injected = 0, in_passes = 0, stale = 0, mismatches = 0;
};

// The k of the sweep: every k up to 4, then twice the last (every failure point of a step
// that allocates a few times, a sample of those of a step that allocates at every pass).
uint64_t next_k(uint64_t k) { return k < 4 ? k + 1 : 2 * k; }

void sweep_case(uint64_t index, const random_case& c, sweep_tally& tally) {
    for (size_t s = 0; s < c.steps.size(); ++s) {
        for (uint64_t k = 1;; k = next_k(k)) {
            bool any = false;
            for (uint64_t count : {uint64_t{1}, alloc_hook::kEveryLater}) {
                const run_result own = run_case(c, {s, k, count, false});
                ++tally.runs;
                if (!own.injected) break;
                any = true;
                ++tally.injected;
                if (own.failing_step_evaluated) ++tally.in_passes;
                if (own.stale) ++tally.stale;
                const std::string where = "case " + std::to_string(index) + " step " + std::to_string(s) + " k " +
                                          std::to_string(k) + (count == 1 ? " (one failure)" : " (all fail)");
                CHECK(own.violation.empty(), where + ": " + own.violation);
                const run_result reference = run_case(c, {s, k, count, true});
                if (own.lines != reference.lines) {
                    ++tally.mismatches;
                    size_t at = 0;
                    while (at < own.lines.size() && at < reference.lines.size() && own.lines[at] == reference.lines[at]) ++at;
                    CHECK(false, where + ": the design goes on unlike passes over every cell:\n  every cell: " +
                                     (at < reference.lines.size() ? reference.lines[at] : "(end)") +
                                     "\n  this engine: " + (at < own.lines.size() ? own.lines[at] : "(end)"));
                }
            }
            if (!any) break;
        }
    }
}

uint64_t number(const char* text) { return std::strtoull(text, nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
    uint64_t cases = 150;
    uint64_t seed = kDefaultSeed ^ 0xa110c;
    std::optional<uint64_t> show;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--cases") {
            cases = number(argv[i + 1]);
        } else if (arg == "--seed") {
            seed = number(argv[i + 1]);
        } else if (arg == "--show") {
            show = number(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--cases N] [--seed S] [--show K]\n", argv[0]);
            return 2;
        }
    }
    if (show) {
        const random_case c = generator(case_seed(seed, *show), kSweepCases).make();
        std::printf("netlist:\n%s\n\ncell order:\n%s\n", c.module.netlist_json().c_str(),
                    c.module.cell_order_text().c_str());
        for (size_t k = 0; k < c.steps.size(); ++k) std::printf("  %zu %s\n", k, c.steps[k].text().c_str());
        return 0;
    }
    fixed_checks();
    sweep_tally tally;
    for (uint64_t i = 0; i < cases; ++i) sweep_case(i, generator(case_seed(seed, i), kSweepCases).make(), tally);
    std::printf("%s: %" PRIu64 " runs, %" PRIu64 " with a failed allocation (%" PRIu64 " in steps that evaluate, %" PRIu64
                " leaving the tracker stale), %" PRIu64 " unlike passes over every cell\n",
                kEngineName, tally.runs, tally.injected, tally.in_passes, tally.stale, tally.mismatches);
    // A sweep that no longer reaches the passes would check nothing.
    CHECK(tally.in_passes > 0, "some failures fall inside evaluation passes");
    if (!kFullPasses) CHECK(tally.stale > 0, "some failures leave the tracker stale");
    if (failed_checks) std::printf("%d checks failed\n", failed_checks);
    return failed_checks ? 1 : 0;
}
