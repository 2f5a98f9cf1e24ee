// What the canceller must not do: estimate in RESET mode, hold a filter for
// an echo it cannot reach, or make Sin louder; and what it cannot do: model
// an echo delayed by a whole number of partitions.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"
#include "tests/engine/dc_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace e2e {
namespace {

// The tables below with the figures of this run (QUARIX_E2E_PRINT=1).
struct MeasuredTables {
    SeedTable activations, longestActivationSeconds, wholePartitionErleDb, modelledErleDb;
};
MeasuredTables &Measured();

class EchoControls : public ::testing::TestWithParam<unsigned> {
public:
    static void TearDownTestSuite();
};

simcard::ScenarioStreams FarTalk(unsigned seed, double seconds, int delay) {
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = seconds;
    spec.farDbfs = -20;
    spec.bulkDelay = delay;
    spec.shape = static_cast<int>(seed - 1);
    spec.erlDb = 6;
    return simcard::MakeScenario(spec);
}

TEST_P(EchoControls, ResetModeNeverEstimatesAndPassesTheConditionedSin) {
    simcard::ScenarioSpec spec;
    spec.seed = GetParam();
    spec.seconds = 6;
    spec.bulkDelay = 100;
    spec.nearOn = {{3, 5}};
    spec.lineNoiseDbfs = -60;
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    QuarixEcChannelConfig config = ServiceConfig();
    config.EcMode = QUARIX_EC_MODE_RESET;
    const ScenarioRun run = RunScenario(config, s.rin, s.sin);
    ASSERT_EQ(run.fault, "");
    EXPECT_EQ(run.estimationPasses, 0);
    EXPECT_TRUE(run.activations.empty());
    EXPECT_TRUE(run.residual == DcRemoved(s.sin));
}

// How long one filter stays installed: from its activation to the bypass
// time-out that switches it off, or to the end of the run.
double LongestActivationSeconds(const ScenarioRun &run) {
    double longest = 0;
    for (const FilterChange &a : run.activations) {
        const auto off = std::lower_bound(run.switchedOff.begin(), run.switchedOff.end(), a.sample);
        const int64_t end = off != run.switchedOff.end() ? *off : run.Blocks() * kBlock;
        longest = std::max(longest, static_cast<double>(end - a.sample) / kRate);
    }
    return longest;
}

// The tail window of 32 ms ends at sample 255; the echo starts at 400.
// A speech-like far end is periodic enough that a partition of the window
// predicts a little of such an echo, and the solver's filter passes the
// activation; the divergence check then switches it off again after its
// bypass time-out.  Measured on seeds 1 to 5: the activations (at most one
// more per seed) and the longest of them in seconds (the bounds per seed, see
// measures.h).  The residual never rises more than 1 dB over Sin in any 1-s
// window, whatever the seed (it measured 0.07 to 0.19 dB): a property of its
// own, tighter than a bound 3 dB off the figure would be.
constexpr SeedTable kActivations = {5, 4, 3, 4, 5};
constexpr SeedTable kLongestActivationSeconds = {2.32, 2.12, 4.70, 1.99, 2.71};

TEST_P(EchoControls, AnEchoBeyondTheTailGetsNoLastingFilterAndIsNeverAmplified) {
    const simcard::ScenarioStreams s = FarTalk(GetParam(), 12, 400);
    const ScenarioRun run = RunScenario(LinearConfig(32), s.rin, s.sin);
    ASSERT_EQ(run.fault, "");
    const std::vector<double> sin = Band(DcRemoved(s.sin));
    const std::vector<double> residual = Band(run.residual);
    double worst = -200;
    for (std::size_t from = 0; from + kRate <= sin.size(); from += kRate)
        worst = std::max(worst, simcard::LevelRatioDb(residual, sin, from, from + kRate));
    const double longest = LongestActivationSeconds(run);
    std::printf("seed %u: %zu activations, the longest %.2f s; worst 1-s window residual re Sin %.2f dB\n",
                GetParam(), run.activations.size(), longest, worst);
    EXPECT_LE(static_cast<double>(run.activations.size()), OfSeed(kActivations, GetParam()) + 1);
    EXPECT_LE(longest, AtMostSeconds(kLongestActivationSeconds, GetParam()));
    EXPECT_LE(worst, 1.0);
    Measured().activations[(GetParam() - 1) % 5] = static_cast<double>(run.activations.size());
    Measured().longestActivationSeconds[(GetParam() - 1) % 5] = longest;
}

// A filter at partition p covers the delays 128 (D + p) + 1 to 128 (D + p) +
// 127: a delay of exactly 128 falls between two partitions.  The same far
// end delayed by 40 samples, which the filter can model, is the reference.
// Measured on seeds 1 to 5: ERLE at 128 (a bound above) and at 40 (a bound
// below: the reference must cancel for the comparison to mean anything).
constexpr SeedTable kWholePartitionErleDb = {11.9, 8.6, 9.3, 9.9, 9.1};
constexpr SeedTable kModelledErleDb = {33.9, 33.2, 33.4, 33.3, 31.0};
constexpr double kModelledMarginDb = 15;

TEST_P(EchoControls, AnEchoOfAWholePartitionIsNotModelled) {
    const simcard::ScenarioStreams s = FarTalk(GetParam(), 12, 40);
    // Sin: the far end `delay` samples late, 6 dB down, and nothing else.
    auto erle = [&s](int delay) {
        std::vector<int16_t> sin(s.rin.size(), 0);
        std::vector<double> echo(s.rin.size(), 0.0);
        for (std::size_t t = static_cast<std::size_t>(delay); t < sin.size(); ++t) {
            echo[t] = 0.5 * s.rin[t - static_cast<std::size_t>(delay)];
            sin[t] = static_cast<int16_t>(std::lround(echo[t]));
        }
        const ScenarioRun run = RunScenario(LinearConfig(64), s.rin, sin);
        EXPECT_EQ(run.fault, "");
        return simcard::SteadyErleDb(Band(echo), Band(run.residual), At(8), At(12));
    };
    const double whole = erle(kSuperblock), modelled = erle(40);
    std::printf("seed %u: pure delay of 128: ERLE %.1f dB; of 40: %.1f dB\n", GetParam(), whole, modelled);
    EXPECT_LE(whole, AtMostDb(kWholePartitionErleDb, GetParam()));
    EXPECT_GE(modelled, AtLeastDb(kModelledErleDb, GetParam()));
    EXPECT_LE(whole, modelled - kModelledMarginDb);
    Measured().wholePartitionErleDb[(GetParam() - 1) % 5] = whole;
    Measured().modelledErleDb[(GetParam() - 1) % 5] = modelled;
}

MeasuredTables &Measured() {
    static MeasuredTables tables{kActivations, kLongestActivationSeconds, kWholePartitionErleDb, kModelledErleDb};
    return tables;
}

void EchoControls::TearDownTestSuite() {
    if (!PrintMeasured()) return;
    const MeasuredTables &m = Measured();
    std::printf("constexpr SeedTable kActivations = %s;\n", Cells(m.activations, "%.0f").c_str());
    std::printf("constexpr SeedTable kLongestActivationSeconds = %s;\n",
                Cells(m.longestActivationSeconds, "%.2f").c_str());
    std::printf("constexpr SeedTable kWholePartitionErleDb = %s;\n", Cells(m.wholePartitionErleDb, "%.1f").c_str());
    std::printf("constexpr SeedTable kModelledErleDb = %s;\n", Cells(m.modelledErleDb, "%.1f").c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, EchoControls, Seeds(),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

}  // namespace
}  // namespace e2e
