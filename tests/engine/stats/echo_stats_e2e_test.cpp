// The echo statistics end to end, through the channel API with a talker in
// bursts: the echo return loss settles on that of a flat echo path, the
// region tracker finds the echo's delay, and the search stop check ends the
// growth of the first search window early enough for a filter within 3 s.
// The times in the comments were recorded from runs; only the bounds are
// asserted.
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "engine/stats/region_tracker.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"
#include "tests/engine/talker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kBlocksPerSecond = 250;
constexpr int kHalfPartition = 64;  // samples
constexpr double kTalkerMinus20dBFS = 9000.0;
constexpr double kTalkerMinus6dBFS = kTalkerMinus20dBFS * 5.0;  // +14 dB

// A far end in bursts and its echo, with line noise of about -80 dBFS on the
// near end.
class Line {
public:
    Line(uint32_t seed, double talkerGain, int delay, std::vector<double> response)
        : talker_(seed, talkerGain), path_(delay, std::move(response)) {}
    void Next(Block &rin, Block &sin) {
        for (int n = 0; n < 32; ++n) {
            rin[n] = talker_.Next();
            sin[n] = static_cast<int16_t>(std::lround(path_.Next(rin[n]) + noise_(noiseRng_)));
        }
    }

private:
    GatedTalker talker_;
    EchoPath path_;
    std::mt19937 noiseRng_{7};
    std::normal_distribution<double> noise_{0.0, 3.0};
};

// An echo path that only delays and attenuates, by the same amount in every
// band.
std::vector<double> FlatLoss(double dB) { return {std::pow(10.0, -dB / 20.0)}; }

// Statistics without the search: FREEZE, and no noise reduction, so that the
// statistics see the talker and its echo as they are.
QuarixEcChannelConfig Frozen(int32_t tail, int32_t bulk = 0) {
    QuarixEcChannelConfig c = ConfigWith(tail, bulk);
    c.EcMode = QUARIX_EC_MODE_FREEZE;
    c.RinAnr = 0;
    c.SoutAnr = 0;
    return c;
}

// A 12 dB loss is 4 steps of 3 dB.  From its seed (DefaultErl -6: -2) the
// tracker climbs to the measurements, which read up to a step low (exact
// differences read one low, and the near maximum over the echo window
// catches the louder superblocks), and never beyond 4 + 1.  Once settled a
// band may still sit a step lower for a while: nine readings one below the
// tracked value step it down, and only two higher readings in a row step it
// back; so from 8 s on at least 20 of the 25 telephone bands read 4 +- 1 at
// every update.  At -6 dBFS the far-end weights of the measurement are large
// enough to be scaled down before they are summed; the result is still a
// mean of level differences, not a multiple of one.
TEST(EngineEchoStatsEndToEnd, ErlSettlesOnAFlatLoss) {
    constexpr int kFirstSpeechBand = 3, kLastSpeechBand = 27;  // 375 to 3375 Hz
    constexpr int kSpeechBands = kLastSpeechBand - kFirstSpeechBand + 1;
    constexpr int kSteps = 4;
    struct Case {
        int32_t tail;
        double talkerGain;
        uint32_t seed;
    } cases[] = {
        {64, kTalkerMinus20dBFS, 5},
        {64, kTalkerMinus6dBFS, 6},
        {128, kTalkerMinus20dBFS, 7},
        {128, kTalkerMinus6dBFS, 8},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "tail " << k.tail << " ms, talker gain " << k.talkerGain);
        Channel ch = Channel::Make(Frozen(k.tail));
        const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
        Line line(k.seed, k.talkerGain, 100, FlatLoss(12.0));
        int16_t updates = 0;
        int checked = 0;
        for (int block = 0; block < 12 * kBlocksPerSecond; ++block) {
            Block rin{}, sin{};
            line.Next(rin, sin);
            (void)RunBlock(ch.instance(), rin, sin);
            if (inst.Stats.EstimatorCount == updates) continue;
            updates = inst.Stats.EstimatorCount;
            const double second = block / double{kBlocksPerSecond};
            int settled = 0;
            for (int b = kFirstSpeechBand; b <= kLastSpeechBand; ++b) {
                ASSERT_LE(inst.Erl.BandErl[b], kSteps + 1) << "band " << b << " at " << second << " s";
                settled += std::abs(inst.Erl.BandErl[b] - kSteps) <= 1 ? 1 : 0;
            }
            if (block < 8 * kBlocksPerSecond) continue;
            ++checked;
            ASSERT_GE(5 * settled, 4 * kSpeechBands) << "at " << second << " s";
        }
        EXPECT_GT(checked, 10);
    }
}

// An echo d half partitions after the bulk delay: from 5 s on the tracker's
// location stays within one half partition of d (a first candidate one off
// is confirmed by the runs that follow, as they fall within one of it).
TEST(EngineEchoStatsEndToEnd, RegionTrackerFindsTheDelay) {
    struct Case {
        int32_t tail, bulk;
        int d;
        uint32_t seed;
    } cases[] = {
        {128, 0, 0, 11}, {128, 0, 5, 12}, {128, 0, 10, 13}, {128, 0, 15, 11}, {64, 32, 3, 12}, {64, 32, 6, 13},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "tail " << k.tail << " ms, bulk " << k.bulk << " ms, d " << k.d);
        Channel ch = Channel::Make(Frozen(k.tail, k.bulk));
        const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
        const int bulkSamples = k.bulk * 8;
        Line line(k.seed, kTalkerMinus20dBFS, bulkSamples + k.d * kHalfPartition, FlatLoss(12.0));
        for (int block = 0; block < 8 * kBlocksPerSecond; ++block) {
            Block rin{}, sin{};
            line.Next(rin, sin);
            (void)RunBlock(ch.instance(), rin, sin);
            if (block < 5 * kBlocksPerSecond) continue;
            const int8_t h = inst.Tracker.EchoHalfPartition;
            ASSERT_NE(h, kQuarixEcNoLocation) << "no location at " << block / double{kBlocksPerSecond} << " s";
            ASSERT_LE(std::abs(h - k.d), 1) << "location " << int{h} << " at " << block / double{kBlocksPerSecond}
                                            << " s";
        }
    }
}

// With NLP and comfort noise on, the start-up state never stops the search
// window; only the stop check, fed by the statistics, does.  Without it the
// window would grow for 256 superblocks (4.1 s).  In the scenario of the
// convergence test (a gated far end, 40 samples of delay and a dispersive
// path) the first filter comes at 1.48, 0.97, 1.48 and 1.06 s for these four
// talkers (0.97 to 1.70 s over forty); the bound is 3 s.
TEST(EngineEchoStatsEndToEnd, StopCheckBringsTheFirstFilterWithinThreeSeconds) {
    for (uint32_t seed : {2024u, 1u, 9u, 12u}) {
        SCOPED_TRACE(testing::Message() << "talker " << seed);
        QuarixEcChannelConfig c = ConfigWith(64);
        c.Nlp = 1;
        c.Cn = 1;
        c.SoutAnr = 0;
        c.RinAnr = 0;
        Channel ch = Channel::Make(c);
        const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
        Line line(seed, kTalkerMinus20dBFS, 40, DispersiveResponse());
        int firstActivation = -1;
        for (int block = 0; block < 3 * kBlocksPerSecond && firstActivation < 0; ++block) {
            Block rin{}, sin{};
            line.Next(rin, sin);
            (void)RunBlock(ch.instance(), rin, sin);
            if (inst.FilterActive == 1) firstActivation = block;
        }
        ASSERT_GE(firstActivation, 0) << "no filter within 3 s";
        std::printf("  talker %u: first filter at %.2f s\n", seed, firstActivation / double{kBlocksPerSecond});
    }
}

}  // namespace
