// Runs clock cycles on a design straight through the core with its input "en" at 1, counting
// evaluation passes and cell evaluations:
//   kestrin_bench NETLIST TORDER CLOCK_PORT CYCLES
// Prints passes per settle, cell evaluations per cycle and per second, and cycles per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "design/design.h"

using namespace kestrin;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s NETLIST TORDER CLOCK_PORT CYCLES\n", argv[0]);
        return 2;
    }
    try {
        Design design = build_design(argv[1], argv[2], std::nullopt, std::nullopt, nullptr);
        // `at` throws std::out_of_range when no port has this text, and the catch below turns that
        // into an "error:" line and exit code 1.
        const auto& clock_nets = design.wrapper.nets_by_text.at(argv[3]);
        set_clock(design, clock_nets.at(0), 1);
        // Text that is not a decimal number reads as 0 cycles.
        const uint64_t cycles = std::strtoull(argv[4], nullptr, 10);
        uint64_t passes = 0, settles = 0;
        // Repeats whole evaluation passes until a pass leaves `changed` false. Every call runs at
        // least one pass and counts one settle.
        auto settle_counting = [&] {
            do {
                design.signals.changed = false;
                eval_cells(design);
                ++passes;
            } while (design.signals.changed);
            ++settles;
        };
        const auto& enable_nets = design.wrapper.nets_by_text.at("en");
        drive_net(design, enable_nets.at(0), 1);
        // The design settles once with en at 1 before timing starts. The counters are then zeroed
        // so this first settle is left out of the figures.
        settle_counting();
        passes = settles = 0;
        // Taking this snapshot means only the visits made inside the timed loop are counted.
        const uint64_t visits_before = design.tracker.visits;
        const ControlSignal clock = *design.clock;
        auto start = std::chrono::steady_clock::now();
        // Each cycle makes three settles: before the edge, after the active level and after the
        // other level. So settles ends at 3 × cycles.
        for (uint64_t i = 0; i < cycles; ++i) {
            settle_counting();
            drive_net(design, clock.net, clock.polarity);
            settle_counting();
            drive_net(design, clock.net, static_cast<Bit>(clock.polarity ^ 1));
            settle_counting();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cells = static_cast<double>(design.cells.cells.size());
#ifdef KESTRIN_FULL_PASSES
        // Each pass evaluates every cell, so 6 passes per cycle over 1000 cells gives 6000
        // evaluations per cycle.
        const double evaluations = static_cast<double>(passes) * cells;
        std::printf("strategy                   full passes\n");
#else
        const double evaluations = static_cast<double>(design.tracker.visits - visits_before);
        std::printf("strategy                   changed cells only\n");
#endif
        std::printf("cells                      %.0f\n", cells);
        std::printf("passes per settle          %.2f\n", static_cast<double>(passes) / static_cast<double>(settles));
        std::printf("cell evaluations per cycle %.0f\n", evaluations / static_cast<double>(cycles));
        std::printf("cell evaluations per second %.3g\n", evaluations / seconds);
        std::printf("cycles per second (core)   %.1f\n", static_cast<double>(cycles) / seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
