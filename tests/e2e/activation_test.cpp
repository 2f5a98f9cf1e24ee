// Far-end talk through a hybrid echo path inside the tail window, linear
// settings: the filter is installed at the partition that holds the echo and
// keeps the residual far below the echo.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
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
// figures near 20 dB are first filters that stay: in a short window the next
// pass comes so soon that its correlation check ends each shadow test before
// the test decides (seed 5 at delay 148 of the 32 ms window loads eight
// candidates and tests none to the end).
constexpr Window kWindows[] = {
    {32, 0, 20, 6, {1.74, 2.12, 1.86, 2.15, 1.80}, {32.5, 28.5, 34.4, 35.3, 31.9}},
    {32, 0, 20, 12, {1.83, 2.07, 1.61, 2.15, 1.86}, {36.0, 28.0, 32.0, 35.8, 31.3}},
    {32, 0, 148, 6, {1.74, 2.12, 1.86, 2.15, 1.80}, {32.5, 28.5, 34.2, 35.3, 19.8}},
    {32, 0, 148, 12, {1.83, 2.07, 1.53, 2.15, 1.86}, {36.0, 28.0, 19.2, 35.8, 20.7}},
    {64, 0, 276, 6, {1.78, 1.99, 1.90, 2.18, 1.83}, {32.6, 26.1, 34.2, 35.3, 19.8}},
    {64, 0, 276, 12, {1.77, 2.04, 1.38, 2.18, 1.90}, {32.6, 26.6, 27.4, 35.8, 20.7}},
    {64, 0, 404, 6, {1.78, 1.99, 1.90, 2.18, 1.83}, {32.6, 26.1, 34.1, 35.3, 33.1}},
    {64, 0, 404, 12, {1.77, 2.04, 1.69, 2.18, 1.90}, {32.7, 26.6, 18.5, 35.8, 20.7}},
    {128, 0, 148, 6, {2.04, 2.20, 2.04, 2.34, 2.04}, {40.5, 31.7, 36.4, 35.5, 29.8}},
    {128, 0, 148, 12, {2.04, 2.22, 1.46, 2.34, 2.12}, {37.7, 31.7, 37.4, 35.6, 33.8}},
    {128, 0, 916, 6, {1.99, 2.22, 2.04, 2.38, 2.15}, {34.2, 31.9, 34.4, 34.2, 30.3}},
    {128, 0, 916, 12, {1.99, 2.22, 3.13, 2.38, 2.15}, {34.2, 31.8, 42.8, 35.7, 29.8}},
    {128, 48, 404, 6, {2.06, 2.12, 1.59, 2.31, 2.20}, {39.2, 32.5, 33.8, 35.3, 34.9}},
    {128, 48, 404, 12, {2.10, 2.10, 1.67, 2.31, 2.20}, {36.6, 28.5, 37.8, 34.8, 34.6}},
    {128, 48, 916, 6, {1.94, 2.36, 1.99, 2.31, 2.28}, {39.8, 31.9, 34.6, 35.1, 34.5}},
    {128, 48, 916, 12, {2.17, 2.36, 3.43, 2.31, 2.20}, {37.0, 31.8, 39.2, 34.2, 34.8}},
};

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
