// Far-end talk through a hybrid echo path inside the tail window, linear
// settings: the filter is installed at the partition that holds the echo and
// keeps the residual far below the echo.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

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
// samples), clear of the partition's edges.  Measured on seeds 1 to 5.  The
// figures near 20 dB (seed 5) are filters
// that stay: in the 32 ms window the next pass comes so soon after each
// activation that its correlation check ends every shadow test before the
// test decides, and the first filter is never replaced.
constexpr Window kWindows[] = {
    {32, 0, 20, 6, {1.75, 2.15, 1.86, 2.15, 1.78}, {32.7, 28.8, 34.7, 34.9, 19.7}},
    {32, 0, 20, 12, {1.88, 2.15, 1.61, 2.15, 1.82}, {36.5, 28.8, 31.0, 35.1, 19.7}},
    {32, 0, 148, 6, {1.75, 2.15, 1.86, 2.15, 1.78}, {32.7, 28.8, 34.5, 34.9, 19.7}},
    {32, 0, 148, 12, {1.88, 2.15, 1.53, 2.15, 1.82}, {36.5, 28.8, 32.6, 35.1, 19.7}},
    {64, 0, 276, 6, {1.78, 2.15, 1.90, 2.18, 1.82}, {32.7, 28.5, 34.4, 34.9, 19.7}},
    {64, 0, 276, 12, {1.91, 2.14, 2.62, 2.18, 1.85}, {36.4, 28.6, 37.2, 35.1, 19.7}},
    {64, 0, 404, 6, {1.78, 2.15, 1.90, 2.18, 1.82}, {32.7, 28.5, 34.4, 34.9, 19.7}},
    {64, 0, 404, 12, {1.91, 2.14, 1.69, 2.18, 1.85}, {36.4, 28.6, 23.6, 35.1, 19.7}},
    {128, 0, 148, 6, {2.07, 2.30, 2.04, 2.34, 2.06}, {37.3, 33.8, 36.1, 35.4, 21.1}},
    {128, 0, 148, 12, {2.04, 2.31, 1.46, 2.34, 2.01}, {38.4, 33.9, 35.5, 35.0, 32.4}},
    {128, 0, 916, 6, {1.99, 2.33, 2.04, 2.38, 2.02}, {34.1, 33.8, 34.5, 35.4, 20.5}},
    {128, 0, 916, 12, {1.88, 2.23, 3.13, 2.38, 2.09}, {30.4, 33.1, 43.2, 35.0, 21.1}},
    {128, 48, 404, 6, {2.04, 1.75, 1.48, 2.31, 2.07}, {39.8, 30.7, 35.7, 35.7, 34.9}},
    {128, 48, 404, 12, {2.06, 1.72, 1.58, 2.31, 2.14}, {38.0, 36.5, 38.9, 35.0, 34.8}},
    {128, 48, 916, 6, {1.94, 2.44, 2.01, 2.31, 2.18}, {40.2, 34.0, 34.7, 35.7, 35.2}},
    {128, 48, 916, 12, {1.94, 2.36, 1.77, 2.31, 2.14}, {39.0, 33.0, 36.6, 34.7, 33.1}},
};

void PrintTo(const Window &w, std::ostream *os) {
    *os << "tail " << w.tailMs << " + " << w.bulkMs << " ms, delay " << w.delay << ", ERL " << w.erlDb << " dB";
}

class EchoActivation : public ::testing::TestWithParam<std::tuple<Window, unsigned>> {};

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
    EXPECT_LE(activation, AtMostSeconds(w.activationSeconds));
    EXPECT_GE(erle, AtLeastDb(w.erleDb));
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
