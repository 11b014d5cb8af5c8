// Random designs run step by step, one trace line per step, so that the engine that visits only
// the cells whose nets changed can be compared byte for byte with the one that evaluates every
// cell in every pass. The program is built once against each engine; CTest runs both and then
// this program's compare mode on the two traces.
//
//   random_designs --trace FILE [--cases N] [--seed S]   run the cases, write the trace
//   random_designs --show K [--seed S]                   print case K: netlist, order, steps
//   random_designs --compare REFERENCE OTHER             report the first line that differs
//
// A trace line holds the step, how it ended (ok, "budget" or the error's message), the passes
// it ran, and then every net's value and rising and falling counts and every cell's state
// byte: everything that the two engines must agree on.
//
// The cases come from random_cases.h. Every call that evaluates runs under a pass budget, so a
// design that never settles ends each call after the same pass in both.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "random_cases.h"

using namespace kestrin;
using namespace kestrin_test;

namespace {

constexpr uint64_t kDefaultCases = 3000;

struct tally {
    uint64_t cases = 0, built = 0, steps = 0, ok = 0, budget = 0, index_failures = 0, other_errors = 0;
    uint64_t passes = 0;
};

void run_case(uint64_t index, const random_case& c, std::FILE* trace, tally& counts) {
    ++counts.cases;
    const std::string prefix = "case " + std::to_string(index);
    std::optional<Design> design;
    try {
        design.emplace(build_design(c.module));
        if (c.clock) set_clock(*design, c.clock->net, c.clock->polarity);
        if (c.reset) set_reset(*design, c.reset->net, c.reset->polarity);
    } catch (const std::exception& e) {
        std::fprintf(trace, "%s build: %s\n", prefix.c_str(), e.what());
        return;
    }
    ++counts.built;
    std::string line = prefix + " build: ok";
    append_state(line, *design);
    std::fprintf(trace, "%s\n", line.c_str());
    for (size_t k = 0; k < c.steps.size(); ++k) {
        const step& s = c.steps[k];
        pass_budget budget(kPassBudget);
        std::string result;
        try {
            run_step(*design, s, budget.monitor());
            result = "ok";
            ++counts.ok;
        } catch (const budget_exhausted&) {
            result = "budget";
            ++counts.budget;
        } catch (const BrokenExpectation& e) {
            result = e.what();
            ++counts.index_failures;
        } catch (const std::exception& e) {
            result = e.what();
            ++counts.other_errors;
        }
        ++counts.steps;
        counts.passes += budget.passes();
        // Halfway through every other case the engine gives its edge clocks up, as it does after
        // a pass that fails half-way: the flip-flops must go on exactly as before.
        if (index % 2 == 1 && k == c.steps.size() / 2) give_up_edge_clocks(*design);
        line = prefix + " step " + std::to_string(k) + " " + s.text() + ": " + result +
               " passes=" + std::to_string(budget.passes());
        append_state(line, *design);
        std::fprintf(trace, "%s\n", line.c_str());
    }
}

std::string tally_text(const tally& t) {
    return std::to_string(t.cases) + " cases (" + std::to_string(t.built) + " built), " + std::to_string(t.steps) +
           " steps: " + std::to_string(t.ok) + " ok, " + std::to_string(t.budget) + " ended by the pass budget, " +
           std::to_string(t.index_failures) + " broken expectations, " + std::to_string(t.other_errors) +
           " other errors; " + std::to_string(t.passes) + " passes";
}

int write_trace(const char* path, uint64_t cases, uint64_t seed) {
    std::FILE* trace = std::fopen(path, "w");
    if (!trace) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    tally counts;
    for (uint64_t i = 0; i < cases; ++i) run_case(i, generator(case_seed(seed, i)).make(), trace, counts);
    // The summary is part of the trace: a trace cut short cannot match a whole one.
    std::fprintf(trace, "end: %s\n", tally_text(counts).c_str());
    const bool written = std::fclose(trace) == 0;
    std::printf("%s: %s\n", kEngineName, tally_text(counts).c_str());
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }
    return 0;
}

int show_case(uint64_t index, uint64_t seed) {
    const random_case c = generator(case_seed(seed, index)).make();
    std::printf("netlist:\n%s\n\ncell order:\n%s\n", c.module.netlist_json().c_str(), c.module.cell_order_text().c_str());
    if (c.clock) std::printf("clock: net %" PRIu64 ", active level %d\n", c.clock->net, c.clock->polarity);
    if (c.reset) std::printf("reset: net %" PRIu64 ", active level %d\n", c.reset->net, c.reset->polarity);
    std::printf("steps (each call that evaluates has a budget of %" PRIu64 " passes):\n", kPassBudget);
    for (size_t k = 0; k < c.steps.size(); ++k) std::printf("  %zu %s\n", k, c.steps[k].text().c_str());
    return 0;
}

bool read_lines(const char* path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    return true;
}

// The number after "case " at the start of a trace line, for the replay hint.
std::string case_of(const std::string& line) {
    if (line.rfind("case ", 0) != 0) return "";
    return line.substr(5, line.find(' ', 5) - 5);
}

int compare_traces(const char* reference_path, const char* other_path) {
    std::vector<std::string> reference, other;
    if (!read_lines(reference_path, reference) || !read_lines(other_path, other)) {
        std::fprintf(stderr, "cannot read %s or %s\n", reference_path, other_path);
        return 2;
    }
    const size_t n = std::min(reference.size(), other.size());
    size_t at = 0;
    while (at < n && reference[at] == other[at]) ++at;
    if (at == n && reference.size() == other.size()) {
        std::printf("the traces agree: %zu lines\n", reference.size());
        return 0;
    }
    std::printf("the traces differ at line %zu:\n", at + 1);
    if (at > 0) std::printf("  before:    %s\n", reference[at - 1].c_str());
    std::printf("  reference: %s\n", at < reference.size() ? reference[at].c_str() : "(end of trace)");
    std::printf("  other:     %s\n", at < other.size() ? other[at].c_str() : "(end of trace)");
    const std::string index = case_of(at < reference.size() ? reference[at] : other[at]);
    if (!index.empty()) std::printf("to see the case: random_designs --show %s\n", index.c_str());
    return 1;
}

uint64_t number(const char* text) { return std::strtoull(text, nullptr, 0); }

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --trace FILE [--cases N] [--seed S]\n"
                 "       %s --show K [--seed S]\n"
                 "       %s --compare REFERENCE OTHER\n",
                 program, program, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* trace = nullptr;
    std::optional<uint64_t> show;
    uint64_t cases = kDefaultCases;
    uint64_t seed = kDefaultSeed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compare") return i == 1 && argc == 4 ? compare_traces(argv[2], argv[3]) : usage(argv[0]);
        if (i + 1 >= argc) return usage(argv[0]);
        if (arg == "--trace") {
            trace = argv[++i];
        } else if (arg == "--show") {
            show = number(argv[++i]);
        } else if (arg == "--cases") {
            cases = number(argv[++i]);
        } else if (arg == "--seed") {
            seed = number(argv[++i]);
        } else {
            return usage(argv[0]);
        }
    }
    if (show) return show_case(*show, seed);
    if (!trace) return usage(argv[0]);
    return write_trace(trace, cases, seed);
}
