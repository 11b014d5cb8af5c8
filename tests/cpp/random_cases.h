// The random cases of the C++ tests: small designs meant to be hard on the change tracker, with
// the steps that drive them, shared by the trace comparison of the two engines and by the
// allocation-failure test.
//
// The designs mix gate-level, ASAP7 and word-level cells: full and half adders whose SN and CON
// are sometimes one net, word-level outputs that repeat a net, word-level cells with operands of
// several hundred bits (which allocate at every evaluation), feedback loops (some that never
// settle), nets with several drivers, cells listed against their signal flow, cells driving the
// constant nets, and now and then a cell wired to a net beyond the store. The steps write ports,
// settle, run clock cycles (alone and as the reset sequence), drive the clock and reset nets,
// force and release nets (the constant ones included) and reset the design.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_design.h"

namespace kestrin_test {

using namespace kestrin;

inline constexpr uint64_t kDefaultSeed = 0x6b657374'72696e31;  // "kestrin1"
// Far above the passes that any settling design here needs (a few dozen), small enough that
// the designs that never settle stay cheap.
inline constexpr uint64_t kPassBudget = 400;

// splitmix64: the same numbers on every platform and standard library, unlike the standard
// distributions.
class random_source {
public:
    explicit random_source(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // A number below n (n > 0); the modulo bias does not matter for test data.
    uint64_t below(uint64_t n) { return next() % n; }
    bool percent(uint64_t p) { return below(100) < p; }
    Bit bit() { return static_cast<Bit>(next() & 1); }

private:
    uint64_t state_;
};

enum class step_kind { write_port, settle, clock_cycles, reset_clocked, stick, unstick, drive, reset };

struct step {
    step_kind kind = step_kind::settle;
    std::string port;                // write_port
    BitVector bits;                  // write_port
    NetId net = 0;                   // stick, unstick, drive
    Bit bit = 0;                     // stick, drive
    std::optional<uint32_t> cycles;  // clock_cycles, reset_clocked; absent means one cycle

    std::string text() const {
        auto cycle_text = [&] { return cycles ? std::to_string(*cycles) : std::string("-"); };
        switch (kind) {
            case step_kind::write_port: {
                std::string out = "write " + port + " ";
                for (Bit b : bits) out += static_cast<char>('0' + b);
                return out;
            }
            case step_kind::settle:
                return "settle";
            case step_kind::clock_cycles:
                return "cycles " + cycle_text();
            case step_kind::reset_clocked:
                return "reset_cycles " + cycle_text();
            case step_kind::stick:
                return "stick " + std::to_string(net) + " " + std::to_string(bit);
            case step_kind::unstick:
                return "unstick " + std::to_string(net);
            case step_kind::drive:
                return "drive " + std::to_string(net) + " " + std::to_string(bit);
            case step_kind::reset:
                return "reset";
        }
        return "?";
    }
};

struct random_case {
    module_text module;
    std::optional<ControlSignal> clock;
    std::optional<ControlSignal> reset;
    std::vector<step> steps;
};

struct generator_options {
    // Now and then a case names a net at 70000, so that its store spans more than 65,536 nets
    // and reset() allocates fresh arrays.
    bool far_nets = false;
    // How often a division or comparison has operands of several hundred bits.
    uint64_t wide_percent = 25;
};

// Builds one case from its seed. Nets 2 up to (not including) `end_` are the design's own; each
// of them is named, so the store holds exactly them and the constant nets, and `end_` and above
// lie beyond it.
class generator {
public:
    explicit generator(uint64_t seed, generator_options chosen = {}) : rng_(seed), options_(chosen) {}

    random_case make() {
        end_ = 5 + rng_.below(16);
        driven_.assign(end_, false);
        module_text& m = out_.module;
        if (rng_.percent(75)) {
            clock_net_ = 2;
            out_.clock = ControlSignal{2, static_cast<Bit>(rng_.percent(80) ? 1 : 0)};
            m.ports.push_back({"clk", true, {2}});
            // Half the clocked cases keep every cell off the clock net, so that its flip-flops
            // sample on a clock that only the steps drive.
            port_clock_ = rng_.percent(50);
        }
        if (rng_.percent(60)) {
            reset_net_ = 3;
            out_.reset = ControlSignal{3, static_cast<Bit>(rng_.percent(70) ? 1 : 0)};
            m.ports.push_back({"rst", true, {3}});
        }
        const uint64_t input_ports = 1 + rng_.below(3);
        for (uint64_t p = 0; p < input_ports; ++p) {
            NetList nets;
            for (uint64_t k = 0, n = 1 + rng_.below(3); k < n; ++k) nets.push_back(4 + rng_.below(end_ - 4));
            input_nets_.insert(input_nets_.end(), nets.begin(), nets.end());
            m.ports.push_back({"in" + std::to_string(p), true, nets});
        }
        for (NetId id = 2; id < end_; ++id) m.netnames.push_back({"n" + std::to_string(id), {id}});
        if (options_.far_nets && rng_.percent(15)) m.netnames.push_back({"far", {70000}});

        for (uint64_t k = 0, n = 1 + rng_.below(12); k < n; ++k) add_random_cell();
        if (rng_.percent(30)) add_loop();
        if (m.cells.empty()) add_random_cell();
        if (rng_.percent(8)) wire_beyond_store();
        shuffle_file_order();
        choose_cell_order();
        for (uint64_t k = 0, n = 12 + rng_.below(24); k < n; ++k) out_.steps.push_back(random_step());
        return std::move(out_);
    }

private:
    // A net that a cell reads: mostly one that something already drives (so that chains form),
    // sometimes any net of the design (which closes loops), now and then a constant net.
    NetId input_net() {
        if (rng_.percent(6)) return rng_.below(2);
        if (rng_.percent(60)) {
            std::vector<NetId> sources(input_nets_);
            for (NetId id = 2; id < end_; ++id) {
                if (driven_[id]) sources.push_back(id);
            }
            if (!sources.empty()) return sources[rng_.below(sources.size())];
        }
        return 2 + rng_.below(end_ - 2);
    }
    // A net that a cell drives: mostly a net nothing drives yet, sometimes any net (a second
    // driver, a port's net, the clock or the reset), rarely a constant net.
    NetId output_net() {
        if (rng_.percent(3)) return rng_.below(2);
        NetId id = any_net_but_a_port_clock();
        if (rng_.percent(80)) {
            for (NetId tries = 0; tries < end_ && driven_[id]; ++tries) id = 2 + (id - 1) % (end_ - 2);
            if (port_clock_ && id == *clock_net_) id = any_net_but_a_port_clock();
        }
        driven_[id] = true;
        return id;
    }
    NetId any_net_but_a_port_clock() {
        if (port_clock_) return 3 + rng_.below(end_ - 3);
        return 2 + rng_.below(end_ - 2);
    }
    NetList input_list(uint64_t n) {
        NetList nets;
        for (uint64_t k = 0; k < n; ++k) nets.push_back(input_net());
        return nets;
    }
    // An output list of n nets; sometimes one of them repeats an earlier one, so that the cell
    // drives that net from two of its output bits.
    NetList output_list(uint64_t n) {
        NetList nets;
        for (uint64_t k = 0; k < n; ++k) {
            if (k > 0 && rng_.percent(25)) {
                nets.push_back(nets[rng_.below(k)]);
            } else {
                nets.push_back(output_net());
            }
        }
        return nets;
    }
    NetId clock_input() {
        if (clock_net_ && rng_.percent(80)) return *clock_net_;
        return input_net();
    }
    uint64_t width() { return 1 + rng_.below(3); }

    void add(std::string type, std::vector<std::pair<std::string, NetList>> connections,
             std::vector<std::pair<std::string, uint64_t>> parameters = {}) {
        cell_text c;
        c.name = "c" + std::to_string(out_.module.cells.size());
        c.type = std::move(type);
        c.connections = std::move(connections);
        c.parameters = std::move(parameters);
        out_.module.cells.push_back(std::move(c));
    }

    void add_random_cell() {
        switch (rng_.below(20)) {
            case 0:
                add("$_BUF_", {{"A", {input_net()}}, {"Y", {output_net()}}});
                break;
            case 1:
                add("$_NOT_", {{"A", {input_net()}}, {"Y", {output_net()}}});
                break;
            case 2:
            case 3:
            case 4: {
                static const char* const types[] = {"$_AND_", "$_OR_", "$_XOR_"};
                const char* type = types[rng_.below(3)];
                add(type, {{"A", {input_net()}}, {"B", {input_net()}}, {"Y", {output_net()}}});
                break;
            }
            case 5:
                add("$_MUX_", {{"A", {input_net()}}, {"B", {input_net()}}, {"S", {input_net()}}, {"Y", {output_net()}}});
                break;
            case 6:
                add("$_DFF_P_", {{"C", {clock_input()}}, {"D", {input_net()}}, {"Q", {output_net()}}});
                break;
            case 7: {
                const NetId r = reset_net_ && rng_.percent(60) ? *reset_net_ : input_net();
                add("$_SDFF_PP0_", {{"C", {clock_input()}}, {"R", {r}}, {"D", {input_net()}}, {"Q", {output_net()}}});
                break;
            }
            case 8:
                add("INVx1_ASAP7_75t_R", {{"A", {input_net()}}, {"Y", {output_net()}}});
                break;
            case 9:
                add("NAND2xp5_ASAP7_75t_R", {{"A", {input_net()}}, {"B", {input_net()}}, {"Y", {output_net()}}});
                break;
            case 10: {
                const NetList in = input_list(3);
                const NetId sn = output_net();
                const NetId con = rng_.percent(40) ? sn : output_net();
                add("FAx1_ASAP7_75t_R", {{"A", {in[0]}}, {"B", {in[1]}}, {"CI", {in[2]}}, {"SN", {sn}}, {"CON", {con}}});
                break;
            }
            case 11: {
                const NetList in = input_list(2);
                const NetId sn = output_net();
                const NetId con = rng_.percent(40) ? sn : output_net();
                add("HAxp5_ASAP7_75t_R", {{"A", {in[0]}}, {"B", {in[1]}}, {"SN", {sn}}, {"CON", {con}}});
                break;
            }
            case 12:
                add("DFFHQNx1_ASAP7_75t_R", {{"CLK", {clock_input()}}, {"D", {input_net()}}, {"QN", {output_net()}}});
                break;
            case 13:
            case 14: {
                const char* type = rng_.percent(50) ? "$not" : "$pos";
                const NetList a = input_list(width());
                add(type, {{"A", a}, {"Y", output_list(width())}}, {{"A_SIGNED", rng_.below(2)}});
                break;
            }
            case 15: {
                const NetList a = input_list(width());
                const NetList b = input_list(width());
                add("$add", {{"A", a}, {"B", b}, {"Y", output_list(1 + rng_.below(4))}},
                    {{"A_SIGNED", rng_.below(2)}, {"B_SIGNED", rng_.below(2)}});
                break;
            }
            case 16: {
                const uint64_t w = width();
                const NetList a = input_list(w);
                const NetList b = input_list(w);
                const NetId s = input_net();
                add("$mux", {{"A", a}, {"B", b}, {"S", {s}}, {"Y", output_list(w)}}, {{"WIDTH", w}});
                break;
            }
            case 17: {
                const uint64_t w = width();
                const NetId clk = clock_input();
                const NetList d = input_list(w);
                add("$dff", {{"CLK", {clk}}, {"D", d}, {"Q", output_list(w)}},
                    {{"CLK_POLARITY", rng_.percent(75) ? 1u : 0u}, {"WIDTH", w}});
                break;
            }
            case 18: {
                const uint64_t w = width();
                const NetId clk = clock_input();
                const NetId arst = reset_net_ && rng_.percent(60) ? *reset_net_ : input_net();
                const NetId en = input_net();
                const NetList d = input_list(w);
                add("$adffe", {{"CLK", {clk}}, {"ARST", {arst}}, {"EN", {en}}, {"D", d}, {"Q", output_list(w)}},
                    {{"ARST_POLARITY", rng_.below(2)},
                     {"ARST_VALUE", rng_.below(uint64_t{1} << w)},
                     {"CLK_POLARITY", rng_.percent(75) ? 1u : 0u},
                     {"EN_POLARITY", rng_.below(2)},
                     {"WIDTH", w}});
                break;
            }
            case 19: {
                // Division and comparison, now and then with operands of several hundred bits,
                // most of them repeated nets: the evaluation then works on limb arrays too long
                // to keep inline, which it allocates.
                static const char* const types[] = {"$div", "$mod", "$lt", "$eq"};
                const char* type = types[rng_.below(4)];
                const bool wide = rng_.percent(options_.wide_percent);
                const NetList a = input_list(wide ? 513 + rng_.below(64) : width());
                const NetList b = wide && rng_.percent(50) ? input_list(513 + rng_.below(64)) : input_list(width());
                const uint64_t sign = rng_.below(2);
                add(type, {{"A", a}, {"B", b}, {"Y", output_list(width())}}, {{"A_SIGNED", sign}, {"B_SIGNED", sign}});
                break;
            }
        }
    }

    // A ring of one to three cells, each reading the previous one's output. With an odd number
    // of inversions it never settles, unless a gate's other input or a forced net stops it.
    void add_loop() {
        const uint64_t n = 1 + rng_.below(3);
        NetList ring;
        for (uint64_t k = 0; k < n; ++k) ring.push_back(any_net_but_a_port_clock());
        for (uint64_t k = 0; k < n; ++k) {
            const NetId a = ring[k];
            const NetId y = ring[(k + 1) % n];
            driven_[y] = true;
            switch (rng_.below(4)) {
                case 0:
                    add("$_NOT_", {{"A", {a}}, {"Y", {y}}});
                    break;
                case 1:
                    add("$_BUF_", {{"A", {a}}, {"Y", {y}}});
                    break;
                case 2:
                    add("NAND2xp5_ASAP7_75t_R", {{"A", {a}}, {"B", {input_net()}}, {"Y", {y}}});
                    break;
                case 3:
                    add("$_AND_", {{"A", {input_net()}}, {"B", {a}}, {"Y", {y}}});
                    break;
            }
        }
    }

    // One net of one cell moved beyond the store: that cell fails with the index failure
    // whenever it reaches that net.
    void wire_beyond_store() {
        auto& cells = out_.module.cells;
        cell_text& c = cells[rng_.below(cells.size())];
        NetList& nets = c.connections[rng_.below(c.connections.size())].second;
        nets[rng_.below(nets.size())] = end_ + rng_.below(3);
    }

    void shuffle_file_order() {
        auto& cells = out_.module.cells;
        for (size_t i = cells.size(); i > 1; --i) std::swap(cells[i - 1], cells[rng_.below(i)]);
    }

    // Lists some cells in the topological-order list (in creation order, reversed or shuffled),
    // leaving the others to file order, and now and then a name that is no cell.
    void choose_cell_order() {
        module_text& m = out_.module;
        std::vector<std::string> names;
        for (const cell_text& c : m.cells) {
            if (rng_.percent(80)) names.push_back(c.name);
        }
        std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
            return std::stoul(x.substr(1)) < std::stoul(y.substr(1));
        });
        switch (rng_.below(3)) {
            case 0:  // creation order: drivers listed first, so evaluated after their readers
                break;
            case 1:
                std::reverse(names.begin(), names.end());
                break;
            case 2:
                for (size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[rng_.below(i)]);
                break;
        }
        if (rng_.percent(10)) names.push_back("missing");
        m.order = std::move(names);
    }

    NetId step_net() {
        if (rng_.percent(12)) return rng_.below(2);
        if (rng_.percent(3)) return end_;  // beyond the store: the index failure
        return 2 + rng_.below(end_ - 2);
    }
    std::optional<uint32_t> cycles() {
        if (rng_.percent(15)) return std::nullopt;
        if (rng_.percent(10)) return 0;
        return static_cast<uint32_t>(1 + rng_.below(3));
    }

    step random_step() {
        step s;
        const uint64_t roll = rng_.below(100);
        if (roll < 24) {
            const auto& ports = out_.module.ports;
            s.kind = step_kind::write_port;
            if (rng_.percent(3)) {
                s.port = "nothing";
                s.bits = {1};
            } else {
                const port_text& p = ports[rng_.below(ports.size())];
                s.port = p.name;
                // Sometimes fewer or more bits than the port has: the shorter length counts.
                const uint64_t n = rng_.percent(90) ? p.nets.size() : rng_.below(p.nets.size() + 2);
                for (uint64_t k = 0; k < n; ++k) s.bits.push_back(rng_.bit());
            }
        } else if (roll < 44) {
            s.kind = step_kind::settle;
        } else if (roll < 58) {
            s.kind = step_kind::clock_cycles;
            s.cycles = cycles();
        } else if (roll < 65) {
            s.kind = step_kind::reset_clocked;
            s.cycles = cycles();
        } else if (roll < 74) {
            s.kind = step_kind::stick;
            s.net = step_net();
            s.bit = rng_.bit();
        } else if (roll < 83) {
            s.kind = step_kind::unstick;
            s.net = step_net();
        } else if (roll < 95) {
            s.kind = step_kind::drive;
            if (clock_net_ && rng_.percent(40)) {
                s.net = *clock_net_;
            } else if (reset_net_ && rng_.percent(40)) {
                s.net = *reset_net_;
            } else {
                s.net = step_net();
            }
            s.bit = rng_.bit();
        } else {
            s.kind = step_kind::reset;
        }
        return s;
    }

    random_source rng_;
    generator_options options_;
    NetId end_ = 0;
    std::vector<bool> driven_;   // per net id below end_: some cell drives it
    NetList input_nets_;         // the nets of the input ports
    std::optional<NetId> clock_net_;
    bool port_clock_ = false;  // no cell drives the clock net
    std::optional<NetId> reset_net_;
    random_case out_;
};

inline uint64_t case_seed(uint64_t seed, uint64_t index) { return seed ^ (index * 0xd1b54a32d192ed03); }

// The passes of a step: the design's own engine. The allocation-failure test has a second
// policy that evaluates every cell in every pass.
struct own_passes {
    static void settle(Design& design, PassMonitor* monitor) { kestrin::settle(design, monitor); }
    static void clock_cycles(Design& design, std::optional<uint32_t> cycles, PassMonitor* monitor) {
        run_clock_cycles(design, cycles, monitor);
    }
};

// The reset sequence of the Python layer's eval_reset_clocked: the reset driven active, the
// cycles, the reset driven inactive and a settle, all under one monitor. A missing clock ends
// it with the reset still active.
template <class Passes = own_passes>
void reset_cycles(Design& design, std::optional<uint32_t> cycles, PassMonitor* monitor) {
    if (!design.reset) throw DesignError::missing_reset();
    const ControlSignal reset = *design.reset;
    drive_net(design, reset.net, reset.polarity);
    Passes::clock_cycles(design, cycles, monitor);
    drive_net(design, reset.net, static_cast<Bit>(reset.polarity ^ 1));
    Passes::settle(design, monitor);
}

template <class Passes = own_passes>
void run_step(Design& design, const step& s, PassMonitor* monitor) {
    switch (s.kind) {
        case step_kind::write_port:
            write_port_values(design, s.port, s.bits);
            break;
        case step_kind::settle:
            Passes::settle(design, monitor);
            break;
        case step_kind::clock_cycles:
            Passes::clock_cycles(design, s.cycles, monitor);
            break;
        case step_kind::reset_clocked:
            reset_cycles<Passes>(design, s.cycles, monitor);
            break;
        case step_kind::stick:
            stick_net(design, s.net, s.bit);
            break;
        case step_kind::unstick:
            unstick_net(design, s.net);
            break;
        case step_kind::drive:
            drive_net(design, s.net, s.bit);
            break;
        case step_kind::reset:
            reset_design(design);
            break;
    }
}

// Everything the engines must agree on after a step.
inline void append_state(std::string& line, const Design& design) {
    const SignalStore& store = design.signals;
    line += " nets=";
    for (NetId id = 0; id < store.size(); ++id) line += static_cast<char>('0' + store.get_bit(id));
    line += " counts=";
    for (NetId id = 0; id < store.size(); ++id) {
        if (id) line += ',';
        line += std::to_string(store.rising_toggles(id)) + '/' + std::to_string(store.falling_toggles(id));
    }
    line += " states=";
    for (uint8_t state : cell_states(design)) line += static_cast<char>('0' + state);
}

}  // namespace kestrin_test
