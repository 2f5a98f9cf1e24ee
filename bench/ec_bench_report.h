// ec_bench: the figures of one implementation on one scenario, and the
// reports made of them: the side-by-side table with the goals, the table per
// scenario and the CSV file.
#ifndef QUARIX_BENCH_EC_BENCH_REPORT_H
#define QUARIX_BENCH_EC_BENCH_REPORT_H

#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace ecbench {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();   // not measured
constexpr double kNever = std::numeric_limits<double>::infinity();   // a time never reached

// All in the telephone band, Sout aligned on the implementation's latency.
struct Figures {
    std::string implementation;
    std::string scenario;
    bool inReach = true;             // the echo lies within every tail
    bool noisy = false;              // line noise caps the combined figures
    int latencySamples = 0;          // probed
    double convergenceS = kNone;     // to 20 dB, held 1 s
    double steadyDb = kNone;         // echo reduction before the double talk
    double dtSdrDb = kNone;          // near end over what else Sout holds
    double dtGainDb = kNone;         // near end in Sout over the near end in Sin
    double dtDropDb = kNone;         // echo reduction before minus after the double talk
    double change05Db = kNone;       // echo reduction 0.5, 1 and 2 s after the path change
    double change1Db = kNone;
    double change2Db = kNone;
    double recoveryS = kNone;        // from the path change back to 20 dB, held 1 s
    double worstWindowDb = kNone;    // the worst 100 ms window (echo beyond the tail)
    double cpuMsPerChannelS = kNone; // processor time per second of one channel
};

// Figures from outside the run: instructions per channel-second counted by
// callgrind (minus the pass-through), and the simulated card's load.
struct Extras {
    std::map<std::string, double> megaInstructions;  // by implementation
    double cardPercent16 = kNone;  // 16 quarixd-sim channels, % of one core
};

// The side-by-side table (every figure, worst over the scenarios it applies
// to; each peer beside the ours of its kind), the goals with met or missed,
// the known limit behind each miss, and the table per scenario.  Markdown,
// which reads as well on a console.
void PrintReport(std::FILE *out, const std::vector<Figures> &all, const Extras &extras);
// One line per implementation and scenario, with a header of column names.
[[nodiscard]] bool WriteCsv(const char *path, const std::vector<Figures> &all);

}  // namespace ecbench

#endif
