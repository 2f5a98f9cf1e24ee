// Echo that comes back later than the tail reaches, with the service's
// settings (non-linear processing and comfort noise on): the filter cannot
// model the echo, so the suppression has to judge it from the far end's
// levels alone.  Over eight seconds of double talk in thirty of far-end talk
// the near talker keeps its measured gain, and what Sout carries besides the
// near talker and the echo (the comfort noise) stays near the line noise, in
// double talk and in far-end single talk alike.  Two far ends: the
// speech-like talker and a strongly voiced one whose long stretches of one
// pitch make the far end's spectrum a steady comb of harmonics.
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

namespace e2e {
namespace {

// Sout leaves Process one block after its Sin came in, and the suppression
// filter delays it by 7 samples more.
constexpr int kLatency = kBlock + 7;
constexpr double kSeconds = 30;
constexpr double kTalkFrom = 11, kTalkTo = 19;      // double talk
constexpr double kSingleFrom = 21, kSingleTo = 30;  // far-end single talk after it
constexpr double kLineNoiseDbfs = -68;
constexpr std::size_t kFrame = kRate / 10;  // 100 ms
constexpr std::size_t kHalfSecond = kRate / 2;
constexpr double kDownDb = -6;              // a frame this far down has lost the near talker

struct Figures {
    double gainDb = 0;     // least-squares gain of the near talker in Sout over the double talk
    double sdrDb = 0;      // near talker over everything else in Sout, same span
    double downShare = 0;  // share of the near talker's frames more than 6 dB down
    double noiseDtDb = 0;  // comfort noise re the line noise, worst half second of the double talk
    double noiseStDb = 0;  // the same in far-end single talk
};

// `out` is Sout with comfort noise, `silent` Sout of the same run without it:
// nothing the engine decides depends on the comfort noise (the non-linear
// processing gates the level detectors alike), so their difference is the
// comfort noise alone.  The near talker's gain is the least-squares one, over
// the double talk and per 100 ms frame (frames in which the near talker is
// more than 20 dB below its mean over the double talk do not count).
Figures Measure(std::span<const double> out, std::span<const double> silent, std::span<const double> nearEnd,
                std::span<const double> noise) {
    Figures f;
    const std::size_t from = At(kTalkFrom), to = At(kTalkTo);
    f.gainDb = simcard::NearEndProjectedGainDb(nearEnd, out, from, to);
    f.sdrDb = simcard::NearEndSdrDb(nearEnd, out, from, to);
    const double down = simcard::NearEndFramesDown(nearEnd, out, from, to, kFrame, kDownDb);
    f.downShare = std::isnan(down) ? 1.0 : down;
    std::vector<double> comfort(out.size());
    for (std::size_t t = 0; t < out.size(); ++t) comfort[t] = out[t] - silent[t];
    const auto worst = [&](std::size_t a, std::size_t b) {
        double db = -simcard::kMaxEchoDb;
        for (; a + kHalfSecond <= b; a += kHalfSecond / 2)
            db = std::max(db, simcard::LevelRatioDb(comfort, noise, a, a + kHalfSecond));
        return db;
    };
    f.noiseDtDb = worst(from, to);
    f.noiseStDb = worst(At(kSingleFrom), At(kSingleTo));
    return f;
}

struct Line {
    const char *name;
    simcard::FarKind far;
    int tailMs;
    int echoDelay;  // samples
    // Measured on seeds 1 to 5.
    SeedTable gainDb;
    SeedTable downPercent;
    SeedTable noiseDtDb;
    SeedTable noiseStDb;
};

// The comfort noise stays within 3 dB of the line noise, but where the far
// end talks without a pause for more than the noise floor's restart period
// (about 1 s): a floor then taken over nothing but echo (the single talk of
// seed 1 on the talker lines) stands up to 1 dB above its measured value.  The
// near talker's figures are regressions, 1 dB and 10 points on the worse side
// of each seed's: against an echo the filter cannot model, the suppression
// judges the near talker by its level over the far end's, raised by a margin
// of about 3 dB for transients and rounding, and a near talker as loud as the
// echo falls under that estimate in about half of its frames.
constexpr double kMaxComfortNoiseDb = 3;
constexpr double kMarginDb = 1;
constexpr double kMarginPercent = 10;
constexpr Line kLines[] = {
    {"Talker128", simcard::FarKind::Talker, 128, 1120,
     {-11.2, -4.7, -4.5, -7.5, -7.1}, {80, 50, 45, 72, 63}, {1.8, 1.9, 2.1, 2.4, 2.9}, {5.5, 2.4, 2.5, 1.9, 0.9}},
    {"Voiced128", simcard::FarKind::Voiced, 128, 1120,
     {-4.0, -8.0, -7.7, -2.6, -7.8}, {59, 61, 66, 41, 76}, {0.0, 0.2, 0.2, -0.5, 2.6}, {2.4, 2.5, 2.5, 1.5, 2.6}},
    {"Talker64", simcard::FarKind::Talker, 64, 600,
     {-5.7, -5.5, -4.7, -5.4, -8.3}, {68, 61, 53, 66, 80}, {4.5, 2.0, 2.4, 1.7, 1.7}, {6.5, 2.7, 2.6, 3.0, 1.2}},
    {"Voiced64", simcard::FarKind::Voiced, 64, 600,
     {-4.4, -7.4, -4.6, -2.4, -6.8}, {58, 59, 60, 39, 73}, {0.6, 2.2, 1.6, -0.5, 2.8}, {3.5, 2.7, 2.0, 1.2, 2.4}},
};

void PrintTo(const Line &l, std::ostream *os) { *os << l.name; }

class EchoBeyondTail : public ::testing::TestWithParam<std::tuple<Line, unsigned>> {};

TEST_P(EchoBeyondTail, KeepsTheNearTalkerAndTheNoiseLevel) {
    const auto [line, seed] = GetParam();
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = kSeconds;
    spec.far = line.far;
    spec.farDbfs = -20;
    spec.bulkDelay = line.echoDelay;
    spec.shape = static_cast<int>(seed - 1);
    spec.erlDb = 6;
    spec.lineNoiseDbfs = kLineNoiseDbfs;
    spec.nearOn = {{kTalkFrom, kTalkTo}};
    spec.nearReEchoDb = 0;
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    QuarixEcChannelConfig config = ServiceConfig();
    config.TailLength = line.tailMs;
    config.BulkDelay = 0;
    const ScenarioRun run = RunScenario(config, s.rin, s.sin);
    ASSERT_EQ(run.fault, "");
    config.Cn = 0;
    const ScenarioRun silent = RunScenario(config, s.rin, s.sin);
    ASSERT_EQ(silent.fault, "");

    const auto aligned = [&s](const ScenarioRun &r) {
        return Band(simcard::AlignOutput(r.sout, kLatency, s.sin.size()));
    };
    const Figures f = Measure(aligned(run), aligned(silent), Band(HighPassed(s.nearEnd)), Band(s.noise));
    std::printf("%s seed %u: near-end gain %.1f dB, SDR %.1f dB, %.0f %% of frames down; "
                "comfort noise re line noise %.1f dB in double talk, %.1f dB in single talk\n",
                line.name, seed, f.gainDb, f.sdrDb, 100 * f.downShare, f.noiseDtDb, f.noiseStDb);
    const std::size_t i = seed - 1;
    EXPECT_GE(f.gainDb, line.gainDb[i] - kMarginDb);
    EXPECT_LE(100 * f.downShare, line.downPercent[i] + kMarginPercent);
    EXPECT_LE(f.noiseDtDb, std::max(kMaxComfortNoiseDb, line.noiseDtDb[i] + kMarginDb));
    EXPECT_LE(f.noiseStDb, std::max(kMaxComfortNoiseDb, line.noiseStDb[i] + kMarginDb));
}

INSTANTIATE_TEST_SUITE_P(Lines, EchoBeyondTail, ::testing::Combine(::testing::ValuesIn(kLines), Seeds()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "Seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
