// ec_bench: the figures of one implementation on one scenario, and the
// reports made of them: the side-by-side table with the goals, the table per
// scenario and the CSV file.
#ifndef QUARIX_BENCH_EC_BENCH_REPORT_H
#define QUARIX_BENCH_EC_BENCH_REPORT_H

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ecbench {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();   // not measured
constexpr double kNever = std::numeric_limits<double>::infinity();   // a time never reached

// All in the telephone band, Sout aligned on the implementation's latency.
struct Figures {
    std::string implementation;
    std::string scenario;
    bool inReach = true;             // the echo lies within the implementation's tail
    bool noisy = false;              // line noise caps the combined figures
    bool speech = false;             // recorded talkers
    int latencySamples = 0;          // probed
    double convergenceS = kNone;     // to 20 dB, held 1 s
    double steadyDb = kNone;         // echo reduction before the double talk
    double dtSdrDb = kNone;          // near end over what else Sout holds
    double dtGainDb = kNone;         // near end in Sout over the near end in Sin
    double dtDownPct = kNone;        // near-end 100 ms frames whose least-squares gain is more than 6 dB down, %
    double dtDropDb = kNone;         // echo reduction before minus after the double talk
    double change05Db = kNone;       // echo reduction 0.5, 1 and 2 s after the path change
    double change1Db = kNone;
    double change2Db = kNone;
    double recoveryS = kNone;        // from the path change back to 20 dB, held 1 s
    double worstWindowDb = kNone;    // the worst 100 ms window (echo beyond the tail)
    double cpuMsPerChannelS = kNone; // processor time per second of one channel
    // The linear filter's life from the engine's records (ours alone).
    bool hasLife = false;
    double filterInPlaceS = kNone;   // first in place; kNever: never
    int filterPasses = 0, filterPlaced = 0, filterSwaps = 0, filterDivergences = 0;
    // Why a figure left at kNone could not be formed.
    std::vector<std::pair<double Figures::*, std::string>> why;

    void Set(double Figures::*field, double value, const std::string &reason) {
        this->*field = value;
        if (std::isnan(value)) why.emplace_back(field, reason);
    }
    std::string Why(double Figures::*field) const {
        for (const auto &[f, reason] : why) {
            if (f == field) return reason;
        }
        return "not measured";
    }
};

// Figures from outside the run: instructions per channel-second counted by
// callgrind (minus the pass-through), and the simulated card's load.
struct Extras {
    std::map<std::string, double> megaInstructions;  // by implementation
    double cardPercent16 = kNone;  // 16 quarixd-sim channels, % of one core
};

// The side-by-side table (every figure, worst over the scenarios it applies
// to; each peer beside the ours of its kind; where no figure could be formed,
// a note why), the goals with met or missed, the known limit behind each
// miss, the table per scenario and the filter's life per scenario.  Markdown,
// which reads as well on a console.
void PrintReport(std::FILE *out, const std::vector<Figures> &all, const Extras &extras);
// One line per implementation and scenario, with a header of column names.
[[nodiscard]] bool WriteCsv(const char *path, const std::vector<Figures> &all);

}  // namespace ecbench

#endif
