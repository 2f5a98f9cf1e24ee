// Far-end talk through a hybrid echo path inside the tail window, linear
// settings: the filter is installed at the partition that holds the echo and
// keeps the residual far below the echo.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

struct Window {
    int32_t tailMs, bulkMs;
    int delay;  // samples from a far-end sample to the start of its echo
    double erlDb;
    SeedTable activationSeconds;  // the first filter installed
    SeedTable erleDb;             // residual ERLE over the last 4 s of 12
};

// Every echo lies wholly inside one partition (the longest response is 96
// samples), clear of the partition's edges.  Measured on seeds 1 to 5 (the
// bounds per seed, see measures.h).  A low
// figure is a first filter that stays: the correlation check of the next
// pass ends each shadow test before the test decides (in the 32 ms window
// every pass follows the last within 0.2 to 0.7 s), or the test finds the
// candidate no better (seed 2 in the 128 + 48 ms window at 6 dB).
constexpr Window kWindows[] = {
    {32, 0, 20, 6, {1.83, 2.10, 1.75, 2.15, 1.82}, {35.8, 28.7, 32.7, 36.1, 19.8}},
    {32, 0, 20, 12, {1.85, 2.10, 1.59, 2.15, 1.78}, {35.8, 28.4, 32.3, 35.0, 19.7}},
    {32, 0, 148, 6, {1.83, 2.10, 1.75, 2.15, 1.82}, {35.8, 28.6, 34.7, 36.1, 19.8}},
    {32, 0, 148, 12, {1.85, 2.10, 1.53, 2.15, 1.78}, {35.8, 28.4, 35.4, 35.0, 19.7}},
    {64, 0, 276, 6, {1.78, 2.14, 1.90, 2.18, 1.85}, {32.9, 28.6, 34.4, 36.1, 19.8}},
    {64, 0, 276, 12, {1.90, 2.14, 2.60, 2.18, 1.82}, {36.4, 28.5, 36.9, 35.0, 19.7}},
    {64, 0, 404, 6, {1.78, 2.14, 1.90, 2.18, 1.85}, {32.9, 28.6, 34.3, 36.1, 19.8}},
    {64, 0, 404, 12, {1.90, 2.14, 1.69, 2.18, 1.82}, {36.4, 28.5, 23.7, 35.0, 19.7}},
    {128, 0, 148, 6, {1.98, 2.22, 2.04, 2.34, 2.01}, {34.3, 32.8, 36.1, 35.6, 33.5}},
    {128, 0, 148, 12, {1.96, 2.18, 1.46, 2.34, 2.06}, {33.7, 32.9, 35.5, 34.3, 29.9}},
    {128, 0, 916, 6, {2.09, 2.22, 2.04, 2.38, 2.02}, {41.1, 32.9, 34.6, 37.8, 29.6}},
    {128, 0, 916, 12, {1.99, 2.22, 3.13, 2.38, 2.15}, {34.4, 33.0, 34.5, 35.5, 22.6}},
    {128, 48, 404, 6, {2.04, 1.75, 1.70, 2.31, 2.07}, {40.5, 11.4, 31.0, 35.8, 34.8}},
    {128, 48, 404, 12, {2.06, 1.72, 1.70, 2.31, 2.20}, {38.0, 36.2, 40.9, 35.3, 30.0}},
    {128, 48, 916, 6, {1.94, 2.44, 2.09, 2.31, 2.18}, {40.5, 35.2, 36.8, 35.8, 34.8}},
    {128, 48, 916, 12, {1.94, 2.44, 1.82, 2.31, 2.20}, {39.4, 33.8, 33.1, 35.2, 34.1}},
};

void PrintTo(const Window &w, std::ostream *os) {
    *os << "tail " << w.tailMs << " + " << w.bulkMs << " ms, delay " << w.delay << ", ERL " << w.erlDb << " dB";
}

// The table with the figures of this run (QUARIX_E2E_PRINT=1).
std::vector<Window> gMeasured(std::begin(kWindows), std::end(kWindows));

Window &MeasuredRow(const Window &w) {
    return *std::find_if(gMeasured.begin(), gMeasured.end(), [&w](const Window &m) {
        return m.tailMs == w.tailMs && m.bulkMs == w.bulkMs && m.delay == w.delay && m.erlDb == w.erlDb;
    });
}

class EchoActivation : public ::testing::TestWithParam<std::tuple<Window, unsigned>> {
public:
    static void TearDownTestSuite() {
        if (!PrintMeasured()) return;
        for (const Window &w : gMeasured)
            std::printf("    {%d, %d, %d, %.0f, %s, %s},\n", w.tailMs, w.bulkMs, w.delay, w.erlDb,
                        Cells(w.activationSeconds, "%.2f").c_str(), Cells(w.erleDb, "%.1f").c_str());
    }
};

TEST_P(EchoActivation, InstallsTheFilterAtThePartitionOfTheEchoAndCancelsIt) {
    const auto [w, seed] = GetParam();
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = 12;
    spec.farDbfs = -20;
    spec.bulkDelay = w.delay;
    spec.shape = static_cast<int>(seed - 1);
    spec.erlDb = w.erlDb;
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    const ScenarioRun run = RunScenario(LinearConfig(w.tailMs, w.bulkMs), s.rin, s.sin);
    ASSERT_EQ(run.fault, "");
    ASSERT_FALSE(run.activations.empty()) << "no filter was installed";

    const int partition = w.delay / kSuperblock - w.bulkMs / 16;
    const double activation = static_cast<double>(run.activations.front().sample) / kRate;
    const double erle = simcard::SteadyErleDb(Band(s.echo), Band(run.residual), At(8), At(12));
    std::printf("tail %d + %d ms, delay %d, ERL %.0f dB, seed %u: activation %.2f s at partition %d, "
                "final partition %d, ERLE %.1f dB\n",
                w.tailMs, w.bulkMs, w.delay, w.erlDb, seed, activation, run.activations.front().partition,
                run.FinalPartition(), erle);
    EXPECT_EQ(run.activations.front().partition, partition);
    EXPECT_EQ(run.FinalPartition(), partition);
    EXPECT_TRUE(run.switchedOff.empty());
    EXPECT_LE(activation, AtMostSeconds(w.activationSeconds, seed));
    EXPECT_GE(erle, AtLeastDb(w.erleDb, seed));
    MeasuredRow(w).activationSeconds[(seed - 1) % 5] = activation;
    MeasuredRow(w).erleDb[(seed - 1) % 5] = erle;
}

INSTANTIATE_TEST_SUITE_P(Windows, EchoActivation, ::testing::Combine(::testing::ValuesIn(kWindows), Seeds()),
                         [](const auto &info) {
                             const Window &w = std::get<0>(info.param);
                             return "Tail" + std::to_string(w.tailMs) + "Bulk" + std::to_string(w.bulkMs) + "Delay" +
                                    std::to_string(w.delay) + "Erl" + std::to_string(static_cast<int>(w.erlDb)) +
                                    "Seed" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
