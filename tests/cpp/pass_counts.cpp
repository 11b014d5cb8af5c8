// Pass counts of settling and clocked evaluation on small designs whose counts are known.
//
// The pass count is part of what the engine must keep: both engines (changed cells only, and
// every cell in every pass) run this same program and must give exactly these numbers. A
// skipped cell that should have run shows up here as a settle that ends too early, a cell
// visited for nothing does not show up at all (it changes no net), so every check below is
// about a pass that must happen.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "test_design.h"

using namespace kestrin;
using namespace kestrin_test;

namespace {

// How one call ended, and after how many passes.
struct outcome {
    uint64_t passes = 0;
    std::string result;  // "ok", "budget" or the message of the error
};

constexpr uint64_t kBudget = 1000;

outcome run(const std::function<void(PassMonitor*)>& call, uint64_t limit = kBudget) {
    pass_budget budget(limit);
    outcome out;
    try {
        call(budget.monitor());
        out.result = "ok";
    } catch (const budget_exhausted&) {
        out.result = "budget";
    } catch (const std::exception& e) {
        out.result = e.what();
    }
    out.passes = budget.passes();
    return out;
}

outcome settle_once(Design& design, uint64_t limit = kBudget) {
    return run([&](PassMonitor* m) { settle(design, m); }, limit);
}

outcome clock_cycles(Design& design, std::optional<uint32_t> cycles, uint64_t limit = kBudget) {
    return run([&](PassMonitor* m) { run_clock_cycles(design, cycles, m); }, limit);
}

// The call ended normally after `passes` passes.
void check_passes_at(source_line where, const outcome& got, uint64_t passes, const std::string& what) {
    check_equal_at(where, got.result, std::string("ok"), what + " (outcome)");
    check_equal_at(where, got.passes, passes, what + " (passes)");
}
#define CHECK_PASSES(got, passes, what) check_passes_at({__FILE__, __LINE__}, (got), (passes), (what))

void write_port(Design& design, const std::string& name, Bit bit) { write_port_values(design, name, {bit}); }

Bit net(const Design& design, NetId id) { return design.signals.get_bit(id); }

cell_text gate(const std::string& name, const std::string& type, NetList a, NetList y) {
    return {name, type, {{"A", std::move(a)}, {"Y", std::move(y)}}, {}};
}

// a (net 2) -> buf -> y (net 3).
module_text one_buffer() {
    module_text m;
    m.ports = {{"a", true, {2}}, {"y", false, {3}}};
    m.cells = {gate("buf", "$_BUF_", {2}, {3})};
    return m;
}

void settle_without_change() {
    Design d = build_design(one_buffer());
    // Every net is 0 and the buffer copies a 0: the first pass changes nothing.
    CHECK_PASSES(settle_once(d), 1, "a fresh design in which nothing changes settles in one pass");
    CHECK_PASSES(settle_once(d), 1, "a settled design settles again in one pass");
    write_port(d, "a", 1);
    CHECK_PASSES(settle_once(d), 2, "a buffer after its input changes");
    CHECK_EQUAL(net(d, 3), Bit{1}, "the buffer's output");
    CHECK_PASSES(settle_once(d), 1, "the buffer once settled");
    // Writing the value the port already holds is no change.
    write_port(d, "a", 1);
    CHECK_PASSES(settle_once(d), 1, "a port write of the value the net holds");
}

// a (2) -> inv1 -> n (3) -> inv2 -> y (4); `driver_first` lists inv1 first, so that inv2 is
// evaluated before inv1 in every pass.
module_text two_inverters(bool driver_first) {
    module_text m;
    m.ports = {{"a", true, {2}}, {"y", false, {4}}};
    m.netnames = {{"n", {3}}};
    m.cells = {gate("inv1", "$_NOT_", {2}, {3}), gate("inv2", "$_NOT_", {3}, {4})};
    m.order = driver_first ? std::vector<std::string>{"inv1", "inv2"} : std::vector<std::string>{"inv2", "inv1"};
    return m;
}

void inverter_chain() {
    {
        Design d = build_design(two_inverters(true));
        // inv2 turns y to 1 and inv1 turns n to 1; the second pass brings y back to 0.
        CHECK_PASSES(settle_once(d), 3, "two inverters listed driver first, first settle");
        write_port(d, "a", 1);
        // Pass 1 changes n, pass 2 changes y, pass 3 changes nothing.
        CHECK_PASSES(settle_once(d), 3, "two inverters listed driver first after the input changes");
        CHECK_EQUAL(net(d, 4), Bit{1}, "y follows a through two inverters");
        CHECK_EQUAL(d.signals.rising_toggles(4), uint64_t{2}, "y rose on the first settle and now");
        CHECK_EQUAL(d.signals.falling_toggles(4), uint64_t{1}, "y fell once on the first settle");
        write_port(d, "a", 0);
        CHECK_PASSES(settle_once(d), 3, "two inverters listed driver first after the input falls");
        CHECK_EQUAL(net(d, 4), Bit{0}, "y follows a back to 0");
    }
    {
        Design d = build_design(two_inverters(false));
        CHECK_PASSES(settle_once(d), 2, "two inverters listed along the flow, first settle");
        write_port(d, "a", 1);
        CHECK_PASSES(settle_once(d), 2, "two inverters listed along the flow after the input changes");
        CHECK_EQUAL(net(d, 4), Bit{1}, "y follows a");
    }
}

void buffer_chain() {
    // a (2) -> b0 -> 3 -> b1 -> 4 ... -> b(n-1) -> y (n + 2), listed b0 first: evaluated last
    // buffer first, so a change moves one buffer further per pass: a settle of n + 1 passes along
    // the design's longest chain, n written nets, about half of the pass limit.
    for (int n : {10, 1000}) {
        module_text m;
        m.ports = {{"a", true, {2}}, {"y", false, {NetId(n + 2)}}};
        for (int k = 0; k < n; ++k) {
            // Appended rather than concatenated: g++ 12 warns falsely (-Wrestrict) on "b" + string.
            std::string name = "b";
            name += std::to_string(k);
            m.cells.push_back(gate(name, "$_BUF_", {NetId(2 + k)}, {NetId(3 + k)}));
            m.order.push_back(name);
            if (k < n - 1) m.netnames.push_back({"n" + std::to_string(k), {NetId(3 + k)}});
        }
        const std::string what = std::to_string(n) + " buffers";
        Design d = build_design(m);
        CHECK_EQUAL(d.longest_chain, uint64_t(n), what + ": the longest chain");
        CHECK_EQUAL(d.settle_limit, uint64_t(2 * n + 256), what + ": the pass limit");
        CHECK_PASSES(settle_once(d, 5000), 1, what + " holding 0 settle in one pass");
        write_port(d, "a", 1);
        // One buffer further along per pass, then a pass that changes nothing.
        CHECK_PASSES(settle_once(d, 5000), uint64_t(n + 1), what + " listed driver first after the input changes");
        CHECK_EQUAL(net(d, NetId(n + 2)), Bit{1}, what + ": the end of the chain");
        for (NetId id = 3; id <= NetId(n + 2); ++id) {
            CHECK_EQUAL(d.signals.rising_toggles(id), uint64_t{1}, what + ": net " + std::to_string(id) + " rose once");
        }
    }
}

void inverter_loop() {
    // x (2) and y (3), each the other one's inverse.
    module_text m;
    m.ports = {{"x", false, {2}}, {"y", false, {3}}};
    m.cells = {gate("ix", "$_NOT_", {3}, {2}), gate("iy", "$_NOT_", {2}, {3})};
    Design d = build_design(m);
    // The first cell evaluated turns its output to 1, the second then agrees with it.
    CHECK_PASSES(settle_once(d), 2, "a stable inverter loop, first settle");
    CHECK(net(d, 2) != net(d, 3), "the loop's two nets are each other's inverse");
    CHECK_PASSES(settle_once(d), 1, "a settled inverter loop");
}

void never_settling() {
    {
        // An inverter feeding itself changes its net in every pass.
        module_text m;
        m.ports = {{"y", false, {2}}, {"clk", true, {3}}};
        m.cells = {gate("ring", "$_NOT_", {2}, {2})};
        Design d = build_design(m);
        CHECK_EQUAL(d.longest_chain, uint64_t{1}, "a loop counts as its nets");
        CHECK_EQUAL(d.settle_limit, uint64_t{258}, "twice the longest chain, and 256");
        const outcome got = settle_once(d, 300);
        CHECK_EQUAL(got.result,
                    std::string("The design does not settle: after 258 passes, more than its longest chain of logic "
                                "(1 net) needs, 1 net still changes: `y`; logic that feeds back on itself keeps "
                                "changing it, and either never rests (an odd number of inversions, latches that close "
                                "on different data) or passes through more states than that before it rests (a loop "
                                "that counts); the design keeps the values of the last pass: call eval() again to go "
                                "on, write inputs that break the loop, or call reset()"),
                    "an inverter feeding itself never settles");
        CHECK_EQUAL(got.passes, uint64_t{258}, "the settle ends at its pass limit");
        CHECK_EQUAL(d.signals.rising_toggles(2), uint64_t{129}, "the ring rose in every other pass");
        set_clock(d, 3, 1);
        const outcome cycles = clock_cycles(d, 4, 30);
        CHECK_EQUAL(cycles.result, std::string("budget"), "clock cycles on a ring");
        CHECK_EQUAL(cycles.passes, uint64_t{30}, "the budget spans the settles of a call");
        // The design goes on: with the loop broken, a settle ends.
        stick_net(d, 2, 1);
        CHECK_PASSES(settle_once(d), 1, "a forced ring");
    }
    // One net driven by two output bits of one cell, the bits disagreeing: the cell changes the
    // net twice in every evaluation.
    struct shorted {
        const char* what;
        cell_text cell;
        std::vector<std::pair<const char*, Bit>> inputs;  // the writes that make the bits disagree
        uint64_t quiet_passes;                            // first settle, all inputs 0
    };
    const shorted cases[] = {
        {"a full adder whose SN and CON are one net",
         {"fa", "FAx1_ASAP7_75t_R", {{"A", {2}}, {"B", {3}}, {"CI", {4}}, {"SN", {5}}, {"CON", {5}}}, {}},
         {{"a", 1}},
         2},
        {"a half adder whose SN and CON are one net",
         {"ha", "HAxp5_ASAP7_75t_R", {{"A", {2}}, {"B", {3}}, {"SN", {5}}, {"CON", {5}}}, {}},
         {{"a", 1}},
         2},
        {"a $not whose Y repeats a net",
         {"inv", "$not", {{"A", {2, 3}}, {"Y", {5, 5}}}, {{"A_SIGNED", 0}}},
         {{"b", 1}},
         2},
        {"a $pos whose Y repeats a net",
         {"pos", "$pos", {{"A", {2, 3}}, {"Y", {5, 5}}}, {{"A_SIGNED", 0}}},
         {{"b", 1}},
         1},
    };
    for (const shorted& c : cases) {
        module_text m;
        m.ports = {{"a", true, {2}}, {"b", true, {3}}, {"ci", true, {4}}, {"s", false, {5}}};
        m.cells = {c.cell};
        Design d = build_design(m);
        CHECK_PASSES(settle_once(d), c.quiet_passes, std::string(c.what) + ", bits agreeing");
        for (const auto& [port, bit] : c.inputs) write_port(d, port, bit);
        const outcome got = settle_once(d, 64);
        CHECK_EQUAL(got.result, std::string("budget"), std::string(c.what) + ", bits disagreeing, never settles");
        CHECK_EQUAL(got.passes, uint64_t{64}, std::string(c.what) + ", passes until the budget");
        // Back to agreeing bits: the net stops moving.
        for (const auto& [port, bit] : c.inputs) write_port(d, port, static_cast<Bit>(bit ^ 1));
        const outcome again = settle_once(d, 64);
        CHECK_EQUAL(again.result, std::string("ok"), std::string(c.what) + ", bits agreeing again");
    }
}

// clk (2) -> inv1 -> n (3) -> inv2 -> y (4), listed driver first: three passes per clock change.
module_text clocked_chain() {
    module_text m = two_inverters(true);
    m.ports = {{"clk", true, {2}}, {"y", false, {4}}};
    return m;
}

void clocked_settles() {
    {
        Design d = build_design(clocked_chain());
        set_clock(d, 2, 1);
        CHECK_PASSES(settle_once(d), 3, "the clocked chain's first settle");
        // A quiet settle, then three passes after each of the two clock writes.
        CHECK_PASSES(clock_cycles(d, 1), 1 + 3 + 3, "one clock cycle: three settles");
        CHECK_PASSES(clock_cycles(d, std::nullopt), 1 + 3 + 3, "no cycle count means one cycle");
        CHECK_PASSES(clock_cycles(d, 3), 3 * 7, "three clock cycles");
        CHECK_PASSES(clock_cycles(d, 0), 0, "zero clock cycles run no pass");
        CHECK_EQUAL(d.signals.rising_toggles(2), uint64_t{5}, "the clock rose once per cycle");
        CHECK_EQUAL(d.signals.falling_toggles(2), uint64_t{5}, "the clock fell once per cycle");
        CHECK_EQUAL(net(d, 2), Bit{0}, "the clock ends at its inactive level");
    }
    {
        // Active level 0: each cycle drives the clock to 0 and back to 1.
        Design d = build_design(clocked_chain());
        set_clock(d, 2, 0);
        CHECK_PASSES(settle_once(d), 3, "the clocked chain's first settle");
        CHECK_PASSES(clock_cycles(d, 1), 1 + 1 + 3, "active level 0: the first write changes nothing");
        CHECK_PASSES(clock_cycles(d, 1), 1 + 3 + 3, "active level 0, second cycle");
        CHECK_EQUAL(net(d, 2), Bit{1}, "the clock ends at its inactive level 1");
    }
    {
        // A design where no settle changes anything: one pass per settle, three per cycle.
        module_text m = one_buffer();
        m.ports.push_back({"clk", true, {4}});
        Design d = build_design(m);
        set_clock(d, 4, 1);
        CHECK_PASSES(clock_cycles(d, 2), 6, "two cycles of a quiet design");
        stick_net(d, 4, 0);
        CHECK_PASSES(clock_cycles(d, 1), 3, "a stuck clock still runs three settles");
        CHECK_EQUAL(d.signals.rising_toggles(4), uint64_t{2}, "a stuck clock counts nothing");
    }
    {
        Design d = build_design(one_buffer());
        const outcome got = clock_cycles(d, 1);
        CHECK_EQUAL(got.result, std::string("No clock configured"), "clock cycles without a clock");
        CHECK_EQUAL(got.passes, uint64_t{0}, "nothing evaluated without a clock");
    }
}

void forcing_and_reset() {
    Design d = build_design(one_buffer());
    CHECK_PASSES(settle_once(d), 1, "the buffer's first settle");
    // Forcing raises no change flag; the first pass still reaches the buffer.
    stick_net(d, 2, 1);
    CHECK_PASSES(settle_once(d), 2, "a forced input reaches its reader");
    CHECK_EQUAL(net(d, 3), Bit{1}, "the buffer follows the forced net");
    unstick_net(d, 2);
    CHECK_PASSES(settle_once(d), 1, "a released net keeps its value");
    // Releasing a constant net makes it writable; the buffer driving it then changes it.
    module_text m = one_buffer();
    m.cells = {gate("to_one", "$_BUF_", {2}, {1})};
    Design c = build_design(m);
    CHECK_PASSES(settle_once(c), 1, "a buffer driving the forced net 1");
    unstick_net(c, 1);
    CHECK_PASSES(settle_once(c), 2, "the released net 1 driven to 0");
    CHECK_EQUAL(net(c, 1), Bit{0}, "net 1 after its release");
    reset_design(c);
    CHECK_EQUAL(net(c, 1), Bit{1}, "reset forces net 1 again");
    CHECK_PASSES(settle_once(c), 1, "after reset, net 1 is forced again");
    {
        // reset zeroes every net without evaluating; the next settle reaches every cell.
        module_text inv;
        inv.ports = {{"a", true, {2}}, {"y", false, {3}}};
        inv.cells = {gate("inv", "$_NOT_", {2}, {3})};
        Design r = build_design(inv);
        CHECK_PASSES(settle_once(r), 2, "an inverter's first settle");
        reset_design(r);
        CHECK_EQUAL(net(r, 3), Bit{0}, "reset evaluates nothing");
        CHECK_PASSES(settle_once(r), 2, "an inverter after reset");
        CHECK_EQUAL(net(r, 3), Bit{1}, "the inverter's output after reset and settle");
    }
}

void flip_flops() {
    // A rising-edge flip-flop whose data input comes through two inverters listed driver first:
    // d (2) -> inv1 -> 3 -> inv2 -> 4 -> ff.D, ff.C = clk (5), ff.Q = q (6).
    module_text m;
    m.ports = {{"d", true, {2}}, {"clk", true, {5}}, {"q", false, {6}}};
    m.netnames = {{"n", {3}}, {"dd", {4}}};
    m.cells = {gate("inv1", "$_NOT_", {2}, {3}), gate("inv2", "$_NOT_", {3}, {4}),
               {"ff", "$_DFF_P_", {{"C", {5}}, {"D", {4}}, {"Q", {6}}}, {}}};
    m.order = {"inv1", "inv2"};
    Design d = build_design(m);
    set_clock(d, 5, 1);
    CHECK_PASSES(settle_once(d), 3, "the flip-flop's design, first settle");
    write_port(d, "d", 1);
    CHECK_PASSES(clock_cycles(d, 1), 3 + 2 + 1, "a cycle sampling a new value");
    CHECK_EQUAL(net(d, 6), Bit{1}, "q after the edge");
    CHECK_EQUAL(static_cast<int>(d.cells.cells.back().state & cell_state::kLastClk), 0,
                "the flip-flop saw the clock fall");
}

void index_failure() {
    // The store holds nets 0 to 3; the buffer reads net 7.
    module_text m;
    m.ports = {{"a", true, {2}}, {"y", false, {3}}};
    m.cells = {gate("far", "$_BUF_", {7}, {3}), gate("inv", "$_NOT_", {2}, {3})};
    Design d = build_design(m);
    // The cells run in reverse file order: inv writes y before far fails.
    const outcome got = settle_once(d);
    CHECK_EQUAL(got.result, std::string("index out of bounds: the len is 4 but the index is 7"),
                "a cell wired beyond the store");
    CHECK_EQUAL(got.passes, uint64_t{0}, "a failing pass is not counted");
    CHECK_EQUAL(net(d, 3), Bit{1}, "the cells before the failing one took effect");
    const outcome again = settle_once(d);
    CHECK_EQUAL(again.result, std::string("index out of bounds: the len is 4 but the index is 7"),
                "the failing cell fails at every settle");
}

}  // namespace

int main() {
    try {
        settle_without_change();
        inverter_chain();
        buffer_chain();
        inverter_loop();
        never_settling();
        clocked_settles();
        forcing_and_reset();
        flip_flops();
        index_failure();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: unexpected error: %s\n", e.what());
        return 1;
    }
    if (failed_checks) {
        std::fprintf(stderr, "%d pass-count checks failed (%s)\n", failed_checks, kEngineName);
        return 1;
    }
    std::printf("pass counts as expected (%s)\n", kEngineName);
    return 0;
}
