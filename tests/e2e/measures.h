// End-to-end test helper: the seeds a scenario runs with, and the small
// conversions between a run and the echo metrics of simcard/echo_metrics.h.
#ifndef QUARIX_TESTS_E2E_MEASURES_H
#define QUARIX_TESTS_E2E_MEASURES_H

#include "simcard/echo_metrics.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <span>
#include <vector>

namespace e2e {

// Seeds 1 to QUARIX_E2E_SEEDS (the build sets it: several where a run is
// cheap, one in the sanitizer and i386 configurations).
inline auto Seeds() { return ::testing::Range(1u, static_cast<unsigned>(QUARIX_E2E_SEEDS) + 1u); }

// Bounds are calibrated regressions, not targets: each scenario's figure was
// measured on each of seeds 1 to 5 of the release configuration, and each
// seed's bound lies 3 dB (or 20 % in time, at least one block) on the worse
// side of its own figure.  The measured values stand in the tables beside
// the scenarios, and the bounds follow from them; moving a bound means
// editing its measured values (QUARIX_E2E_PRINT=1 prints them, below).
using SeedTable = std::array<double, 5>;
inline double OfSeed(const SeedTable &measured, unsigned seed) { return measured[(seed - 1) % measured.size()]; }
inline double AtLeastDb(const SeedTable &measured, unsigned seed) { return OfSeed(measured, seed) - 3.0; }
inline double AtMostDb(const SeedTable &measured, unsigned seed) { return OfSeed(measured, seed) + 3.0; }
inline double AtMostSeconds(const SeedTable &measured, unsigned seed) {
    const double v = OfSeed(measured, seed);
    return std::max(v * 1.2, v + static_cast<double>(kBlock) / kRate);
}

// With QUARIX_E2E_PRINT=1 each suite keeps the figures its tests measure in
// a copy of its table and prints, after its last test, the table's rows with
// those figures in place, ready to paste over the rows in the source (run
// the whole program, so that every seed runs; rows or seeds that did not run
// keep their old figures).
inline bool PrintMeasured() {
    const char *v = std::getenv("QUARIX_E2E_PRINT");
    return v != nullptr && std::string(v) == "1";
}

// "{a, b, c, d, e}" with the printf format given for each figure; an
// infinite figure prints as `infinite`.
inline std::string Cells(const SeedTable &t, const char *format, const char *infinite = "kNever") {
    std::string out = "{";
    for (std::size_t i = 0; i < t.size(); ++i) {
        char cell[32];
        if (std::isinf(t[i])) {
            std::snprintf(cell, sizeof cell, "%s", infinite);
        } else {
            std::snprintf(cell, sizeof cell, format, t[i]);
        }
        out += (i == 0 ? "" : ", ") + std::string(cell);
    }
    return out + "}";
}

// The sample at a time in seconds.
inline std::size_t At(double seconds) { return static_cast<std::size_t>(std::llround(seconds * kRate)); }

// A signal in the telephone band.
inline std::vector<double> Band(std::span<const int16_t> x) { return simcard::TelephoneBand(simcard::ToDouble(x)); }
inline std::vector<double> Band(std::span<const double> x) { return simcard::TelephoneBand(x); }

// The canceller's direct-current removal as a linear filter on a signal that
// is not yet quantised: what becomes of a part of Sin before it meets the
// echo estimate.  y[n] = x[n] - x[n-1] + (30801 / 32768) y[n-1].
inline std::vector<double> HighPassed(std::span<const double> x) {
    std::vector<double> y(x.size());
    double previousIn = 0, previousOut = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        previousOut = x[n] - previousIn + (30801.0 / 32768.0) * previousOut;
        previousIn = x[n];
        y[n] = previousOut;
    }
    return y;
}

}  // namespace e2e

#endif  // QUARIX_TESTS_E2E_MEASURES_H
