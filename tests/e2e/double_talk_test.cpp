// Eight seconds of double talk in the middle of far-end talk, linear
// settings: the filter is kept, the near end comes through the residual
// with little damage, and the echo is cancelled as well after the double
// talk as before it.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

constexpr double kTalkFrom = 8, kTalkTo = 16;  // seconds
constexpr double kMaxErleDropDb = 6;

struct Talk {
    double nearReEchoDb;
    double erlDb;
    SeedTable sdrDb;  // near-end SDR in the residual over the double talk
};

// Measured on seeds 1 to 5 (the bounds per seed, see measures.h).  The ERLE
// fell by at most 3.2 dB over the double talk.
constexpr Talk kTalks[] = {
    {0, 6, {34.5, 26.4, 32.2, 35.4, 29.9}},
    {0, 12, {36.0, 26.1, 27.0, 35.3, 29.8}},
    {-10, 6, {24.5, 16.4, 22.2, 25.4, 19.9}},
    {-10, 12, {26.0, 16.1, 17.0, 25.3, 19.8}},
};

void PrintTo(const Talk &t, std::ostream *os) {
    *os << "near end " << t.nearReEchoDb << " dB re echo, ERL " << t.erlDb << " dB";
}

// The table with the figures of this run (QUARIX_E2E_PRINT=1).
std::vector<Talk> gMeasured(std::begin(kTalks), std::end(kTalks));

Talk &MeasuredRow(const Talk &t) {
    return *std::find_if(gMeasured.begin(), gMeasured.end(), [&t](const Talk &m) {
        return m.nearReEchoDb == t.nearReEchoDb && m.erlDb == t.erlDb;
    });
}

class EchoDoubleTalk : public ::testing::TestWithParam<std::tuple<Talk, unsigned>> {
public:
    static void TearDownTestSuite() {
        if (!PrintMeasured()) return;
        for (const Talk &t : gMeasured)
            std::printf("    {%.0f, %.0f, %s},\n", t.nearReEchoDb, t.erlDb, Cells(t.sdrDb, "%.1f").c_str());
    }
};

TEST_P(EchoDoubleTalk, KeepsTheFilterAndTheNearEnd) {
    const auto [talk, seed] = GetParam();
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = kTalkTo + 2;
    spec.farDbfs = -20;
    spec.bulkDelay = 300;
    spec.shape = static_cast<int>(seed - 1);
    spec.erlDb = talk.erlDb;
    spec.nearOn = {{kTalkFrom, kTalkTo}};
    spec.nearReEchoDb = talk.nearReEchoDb;
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    const ScenarioRun run = RunScenario(LinearConfig(64), s.rin, s.sin);
    ASSERT_EQ(run.fault, "");
    ASSERT_FALSE(run.activations.empty());

    // The residual holds the near end as the canceller's input filter passed it.
    const std::vector<double> nearEnd = Band(HighPassed(s.nearEnd));
    const std::vector<double> residual = Band(run.residual);
    const std::vector<double> residualEcho = simcard::Residual(residual, nearEnd);
    const std::vector<double> echo = Band(s.echo);
    const double sdr = simcard::NearEndSdrDb(nearEnd, residual, At(kTalkFrom), At(kTalkTo));
    const double before = simcard::SteadyErleDb(echo, residualEcho, At(kTalkFrom - 2), At(kTalkFrom));
    const double after = simcard::SteadyErleDb(echo, residualEcho, At(kTalkTo), At(kTalkTo + 2));
    std::printf("near %.0f dB re echo, ERL %.0f dB, seed %u: SDR %.1f dB, ERLE %.1f dB before, %.1f dB after; "
                "%zu divergences\n",
                talk.nearReEchoDb, talk.erlDb, seed, sdr, before, after, run.divergences.size());
    EXPECT_TRUE(run.switchedOff.empty()) << "the filter was switched off at " << run.switchedOff.front() / kRate;
    EXPECT_EQ(run.FinalPartition(), 2);
    EXPECT_LE(before - after, kMaxErleDropDb);
    EXPECT_GE(sdr, AtLeastDb(talk.sdrDb, seed));
    MeasuredRow(talk).sdrDb[(seed - 1) % 5] = sdr;
}

INSTANTIATE_TEST_SUITE_P(Talks, EchoDoubleTalk, ::testing::Combine(::testing::ValuesIn(kTalks), Seeds()),
                         [](const auto &info) {
                             const Talk &t = std::get<0>(info.param);
                             return std::string(t.nearReEchoDb < 0 ? "NearMinus" : "Near") +
                                    std::to_string(static_cast<int>(std::abs(t.nearReEchoDb))) + "Erl" +
                                    std::to_string(static_cast<int>(t.erlDb)) + "Seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
