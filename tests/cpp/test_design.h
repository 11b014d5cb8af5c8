// Helpers of the C++ tests of the core: small top modules written as Yosys JSON text and built
// into designs straight through the core, a pass budget for calls that may never settle, and a
// check that records a failure and lets the program go on.
//
// Each test program is compiled twice, against the engine that tracks changed nets and against
// the one that evaluates every cell in every pass; nothing here depends on which one it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "design/design.h"
#include "netlist/netlist.h"

namespace kestrin_test {

using kestrin::Bit;
using kestrin::NetId;

// Which engine this binary was built against, for the report lines.
#ifdef KESTRIN_FULL_PASSES
inline constexpr const char* kEngineName = "full passes";
#else
inline constexpr const char* kEngineName = "changed cells only";
#endif

// --- checks ---

// Failed checks so far; main returns non-zero when there is any.
inline int failed_checks = 0;

// Where a check stands in the test source (std::source_location is missing from some of the
// compilers this project is built with).
struct source_line {
    const char* file;
    int line;
};

inline void check_at(source_line where, bool ok, const std::string& what) {
    if (ok) return;
    ++failed_checks;
    std::fprintf(stderr, "FAIL %s:%d: %s\n", where.file, where.line, what.c_str());
}

template <class T>
void check_equal_at(source_line where, const T& actual, const T& expected, const std::string& what) {
    if constexpr (std::is_arithmetic_v<T>) {
        check_at(where, actual == expected,
                 what + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual));
    } else {
        check_at(where, actual == expected, what + ": expected \"" + expected + "\", got \"" + actual + "\"");
    }
}

#define CHECK(ok, what) ::kestrin_test::check_at({__FILE__, __LINE__}, (ok), (what))
#define CHECK_EQUAL(actual, expected, what) \
    ::kestrin_test::check_equal_at({__FILE__, __LINE__}, (actual), (expected), (what))

// --- netlists ---

using NetList = std::vector<NetId>;

struct port_text {
    std::string name;
    bool input = true;
    NetList nets;
};

struct cell_text {
    std::string name;
    std::string type;
    std::vector<std::pair<std::string, NetList>> connections;  // pin and its nets, in file order
    std::vector<std::pair<std::string, uint64_t>> parameters;
};

// One top module. Every port is a named net as well; `netnames` name further nets. The store
// holds one net more than the largest named net id, so a cell pin above that lies outside it.
//
// Evaluation order: the cells listed in `order` come first, in the order of their first
// listing, then the unlisted ones in file order; every pass evaluates that sequence backwards.
// So a cell listed before the cell it reads is evaluated after it: a chain listed driver first
// runs against its signal flow.
struct module_text {
    std::vector<port_text> ports;
    std::vector<std::pair<std::string, NetList>> netnames;
    std::vector<cell_text> cells;    // file order
    std::vector<std::string> order;  // the topological-order list of the top module

    std::string netlist_json() const;
    std::string cell_order_text() const;
};

// Net ids as netlist bits: nets 0 and 1 as the constants "0" and "1", as Yosys writes them.
inline void append_bits(std::string& out, const NetList& nets) {
    out += '[';
    for (size_t i = 0; i < nets.size(); ++i) {
        if (i) out += ',';
        if (nets[i] < 2) {
            out += nets[i] ? "\"1\"" : "\"0\"";
        } else {
            out += std::to_string(nets[i]);
        }
    }
    out += ']';
}

// Names and types in these tests are plain ASCII without quotes or backslashes: no escaping.
inline std::string module_text::netlist_json() const {
    std::string out = R"({"creator":"kestrin tests","modules":{"top":{"attributes":{"top":1},"ports":{)";
    for (size_t i = 0; i < ports.size(); ++i) {
        if (i) out += ',';
        out += '"' + ports[i].name + R"(":{"direction":")" + (ports[i].input ? "input" : "output") + R"(","bits":)";
        append_bits(out, ports[i].nets);
        out += '}';
    }
    out += R"(},"cells":{)";
    for (size_t i = 0; i < cells.size(); ++i) {
        const cell_text& c = cells[i];
        if (i) out += ',';
        out += '"' + c.name + R"(":{"type":")" + c.type + R"(","parameters":{)";
        for (size_t k = 0; k < c.parameters.size(); ++k) {
            if (k) out += ',';
            out += '"' + c.parameters[k].first + "\":" + std::to_string(c.parameters[k].second);
        }
        out += R"(},"connections":{)";
        for (size_t k = 0; k < c.connections.size(); ++k) {
            if (k) out += ',';
            out += '"' + c.connections[k].first + "\":";
            append_bits(out, c.connections[k].second);
        }
        out += "}}";
    }
    out += R"(},"netnames":{)";
    bool first = true;
    auto add_netname = [&](const std::string& name, const NetList& nets) {
        if (!first) out += ',';
        first = false;
        out += '"' + name + R"(":{"bits":)";
        append_bits(out, nets);
        out += '}';
    };
    for (const port_text& p : ports) add_netname(p.name, p.nets);
    for (const auto& [name, nets] : netnames) add_netname(name, nets);
    out += "}}}}";
    return out;
}

inline std::string module_text::cell_order_text() const {
    std::string out = "module top\n";
    for (const std::string& name : order) out += "  cell " + name + "\n";
    return out;
}

// The design of the module, with no clock and no reset.
inline kestrin::Design build_design(const module_text& module) {
    return kestrin::assemble_design(kestrin::parse_netlist(module.netlist_json()),
                                    kestrin::parse_cell_order(module.cell_order_text()), std::nullopt,
                                    std::nullopt, nullptr);
}

// --- the pass budget ---

// Thrown by the budget's check. Not a std::exception, so that no handler of the core's errors
// can mistake it for one.
struct budget_exhausted {};

// A PassMonitor whose check runs after every pass and ends the call once `limit` passes have
// run in it. A call that never settles therefore ends after the same pass, with the same nets,
// in both engines, as long as their pass counts agree.
class pass_budget {
public:
    explicit pass_budget(uint64_t limit)
        : monitor_([this, limit] {
              if (monitor_.passes() >= limit) throw budget_exhausted{};
          },
                   0) {}
    pass_budget(const pass_budget&) = delete;
    pass_budget& operator=(const pass_budget&) = delete;

    kestrin::PassMonitor* monitor() noexcept { return &monitor_; }
    uint64_t passes() const noexcept { return monitor_.passes(); }

private:
    kestrin::PassMonitor monitor_;
};

}  // namespace kestrin_test
