// The settings the service runs a channel with (non-linear processing and
// comfort noise on, the default echo return loss of its configuration): far-end
// single talk leaves little of the echo on Sout, and near-end single talk
// after it passes at its own level.
#include "simcard/signals.h"
#include "tests/e2e/measures.h"
#include "tests/e2e/scenario_runner.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

// Sout leaves Process one block after its Sin came in, and the suppression
// filter delays it by 7 samples more.
constexpr int kLatency = kBlock + 7;

TEST(EchoLatency, SoutLagsSinByOneBlockAndTheSuppressionFilter) {
    QuarixEcChannelConfig config = ServiceConfig();
    config.DiagMode = QUARIX_EC_DIAG_OFF;
    Channel ch = Channel::Make(config);
    const simcard::ProcessFn process = [&ch](const int16_t *rin, const int16_t *sin, int16_t *sout, int n) {
        for (int at = 0; at + kBlock <= n; at += kBlock) {
            int16_t rout[kBlock];
            const QuarixEcProcessBuffers io = {rin + at, sin + at, rout, sout + at, nullptr, nullptr};
            ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
        }
    };
    EXPECT_EQ(simcard::ProbeLatency(process, 160, 400), kLatency);
}

struct Line {
    int delay;
    double erlDb;
    SeedTable combinedLossDb;  // far-end single talk, 6 to 10 s
    SeedTable nearGainDb;      // near-end single talk, 11 to 16 s (a bound each way)
};

// Measured on seeds 1 to 5 (the bounds per seed, see measures.h).  The
// comfort noise that stands in for the line noise (-70 dBFS) limits the
// combined loss.
constexpr Line kLines[] = {
    {60, 6, {39.6, 38.3, 41.5, 42.1, 40.9}, {-0.39, -0.39, -0.34, -0.51, -0.33}},
    {60, 12, {33.8, 32.4, 35.5, 37.3, 34.8}, {-0.39, -0.39, -0.34, -0.51, -0.33}},
    {300, 6, {38.9, 38.0, 40.8, 44.0, 40.2}, {-0.39, -0.39, -0.34, -0.51, -0.33}},
    {300, 12, {33.6, 32.6, 35.1, 37.0, 34.8}, {-0.39, -0.39, -0.34, -0.51, -0.33}},
};

void PrintTo(const Line &l, std::ostream *os) { *os << "delay " << l.delay << ", ERL " << l.erlDb << " dB"; }

// The table with the figures of this run (QUARIX_E2E_PRINT=1).
std::vector<Line> gMeasured(std::begin(kLines), std::end(kLines));

Line &MeasuredRow(const Line &l) {
    return *std::find_if(gMeasured.begin(), gMeasured.end(),
                         [&l](const Line &m) { return m.delay == l.delay && m.erlDb == l.erlDb; });
}

class EchoServiceSettings : public ::testing::TestWithParam<std::tuple<Line, unsigned>> {
public:
    static void TearDownTestSuite() {
        if (!PrintMeasured()) return;
        for (const Line &l : gMeasured)
            std::printf("    {%d, %.0f, %s, %s},\n", l.delay, l.erlDb, Cells(l.combinedLossDb, "%.1f").c_str(),
                        Cells(l.nearGainDb, "%.2f").c_str());
    }
};

TEST_P(EchoServiceSettings, LeavesLittleEchoAndKeepsTheNearEnd) {
    const auto [line, seed] = GetParam();
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = 16;
    spec.farDbfs = -20;
    spec.farOn = {{0, 10}};
    spec.bulkDelay = line.delay;
    spec.shape = static_cast<int>(seed - 1);
    spec.erlDb = line.erlDb;
    spec.lineNoiseDbfs = -70;
    spec.nearOn = {{10, 16}};
    spec.nearReEchoDb = 0;
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    const ScenarioRun run = RunScenario(ServiceConfig(), s.rin, s.sin);
    ASSERT_EQ(run.fault, "");

    const std::vector<double> out = Band(simcard::AlignOutput(run.sout, kLatency, s.sin.size()));
    const double loss = simcard::CombinedLossDb(Band(s.echo), out, At(6), At(10));
    const double gain = simcard::NearEndGainDb(Band(s.nearEnd), out, At(11), At(16));
    std::printf("delay %d, ERL %.0f dB, seed %u: combined loss %.1f dB, near-end gain %.2f dB\n", line.delay,
                line.erlDb, seed, loss, gain);
    EXPECT_GE(loss, AtLeastDb(line.combinedLossDb, seed));
    EXPECT_GE(gain, AtLeastDb(line.nearGainDb, seed));
    EXPECT_LE(gain, AtMostDb(line.nearGainDb, seed));
    MeasuredRow(line).combinedLossDb[(seed - 1) % 5] = loss;
    MeasuredRow(line).nearGainDb[(seed - 1) % 5] = gain;
}

INSTANTIATE_TEST_SUITE_P(Lines, EchoServiceSettings, ::testing::Combine(::testing::ValuesIn(kLines), Seeds()),
                         [](const auto &info) {
                             const Line &l = std::get<0>(info.param);
                             return "Delay" + std::to_string(l.delay) + "Erl" +
                                    std::to_string(static_cast<int>(l.erlDb)) + "Seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
