// The echo path turns over (a polarity flip) while the far end talks, linear
// settings: the divergence check catches it, and the echo is cancelled again.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

constexpr double kChangeAt = 10;  // seconds
constexpr double kNever = std::numeric_limits<double>::infinity();

struct Flip {
    int32_t tailMs;
    int delay;
    SeedTable caughtSeconds;    // from the flip to the first divergence
    SeedTable recoverySeconds;  // from the flip until the ERLE holds 20 dB for 1 s
    SeedTable lateErleDb;       // ERLE over the last 4 s (a bound for the seeds that never get back to 20 dB)
};

// Measured on seeds 1 to 5.  Seed 4 in the 64 ms window is a known limit:
// the flip is caught at once and the search restarts, but the filter found
// after the bypass has switched the old one off cancels only about 12 dB,
// and it stays (still 12 dB 30 s later): every later candidate is cut off by
// the next correlation check before its shadow test decides, as no shadow
// record in all that time shows.  Those seeds are held to their late ERLE
// only; every other seed to its recovery time as well (the bounds per seed,
// see measures.h).
constexpr Flip kFlips[] = {
    {64, 60, {0.008, 0.008, 0.016, 0.016, 0.012}, {6.00, 1.90, 1.90, kNever, 6.90}, {26.0, 37.5, 25.4, 12.3, 28.6}},
    {64, 300, {0.004, 0.016, 0.016, 0.012, 0.028}, {8.90, 6.10, 1.90, kNever, 6.90}, {19.0, 21.6, 36.2, 12.2, 26.0}},
    {128, 700, {0.004, 0.044, 0.028, 0.012, 0.004}, {5.40, 7.60, 2.00, 2.90, 3.20}, {23.8, 24.1, 33.9, 28.0, 24.2}},
};

void PrintTo(const Flip &f, std::ostream *os) { *os << "tail " << f.tailMs << " ms, delay " << f.delay; }

// The table with the figures of this run (QUARIX_E2E_PRINT=1).
std::vector<Flip> gMeasured(std::begin(kFlips), std::end(kFlips));

Flip &MeasuredRow(const Flip &f) {
    return *std::find_if(gMeasured.begin(), gMeasured.end(),
                         [&f](const Flip &m) { return m.tailMs == f.tailMs && m.delay == f.delay; });
}

class EchoPathChange : public ::testing::TestWithParam<std::tuple<Flip, unsigned>> {
public:
    static void TearDownTestSuite() {
        if (!PrintMeasured()) return;
        for (const Flip &f : gMeasured)
            std::printf("    {%d, %d, %s, %s, %s},\n", f.tailMs, f.delay, Cells(f.caughtSeconds, "%.3f").c_str(),
                        Cells(f.recoverySeconds, "%.2f").c_str(), Cells(f.lateErleDb, "%.1f").c_str());
    }
};

TEST_P(EchoPathChange, CatchesAFlipAndCancelsTheEchoAgain) {
    const auto [flip, seed] = GetParam();
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = 20;
    spec.farDbfs = -20;
    spec.bulkDelay = flip.delay;
    spec.shape = static_cast<int>(seed - 1);
    spec.erlDb = 9;
    spec.change = simcard::PathChange::Polarity;
    spec.changeAt_s = kChangeAt;
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    const ScenarioRun run = RunScenario(LinearConfig(flip.tailMs), s.rin, s.sin);
    ASSERT_EQ(run.fault, "");

    const auto caught = std::find_if(run.divergences.begin(), run.divergences.end(),
                                     [&s](int64_t sample) { return sample >= s.changeSample; });
    ASSERT_NE(caught, run.divergences.end()) << "the flip was not caught";
    const double caughtAfter = static_cast<double>(*caught - s.changeSample) / kRate;
    const std::vector<double> echo = Band(s.echo), residual = Band(run.residual);
    const std::vector<double> windows = simcard::ErleWindows(echo, residual, kRate / 10);
    const double recovery = simcard::TimeToErle(windows, kRate / 10, 20, kRate, 1.0, At(kChangeAt));
    const double late = simcard::SteadyErleDb(echo, residual, At(16), At(20));
    std::printf("tail %d, delay %d, seed %u: divergence %.3f s after the flip, 20 dB again after %.2f s, "
                "late ERLE %.1f dB\n",
                flip.tailMs, flip.delay, seed, caughtAfter, recovery, late);
    EXPECT_LE(caughtAfter, AtMostSeconds(flip.caughtSeconds, seed));
    if (OfSeed(flip.recoverySeconds, seed) != kNever) {
        EXPECT_LE(recovery, AtMostSeconds(flip.recoverySeconds, seed)) << "(NaN: never)";
    }
    EXPECT_GE(late, AtLeastDb(flip.lateErleDb, seed));
    Flip &row = MeasuredRow(flip);
    row.caughtSeconds[(seed - 1) % 5] = caughtAfter;
    row.recoverySeconds[(seed - 1) % 5] = std::isnan(recovery) ? kNever : recovery;
    row.lateErleDb[(seed - 1) % 5] = late;
}

INSTANTIATE_TEST_SUITE_P(Flips, EchoPathChange, ::testing::Combine(::testing::ValuesIn(kFlips), Seeds()),
                         [](const auto &info) {
                             const Flip &f = std::get<0>(info.param);
                             return "Tail" + std::to_string(f.tailMs) + "Delay" + std::to_string(f.delay) + "Seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
