// Signal conditioning: DC removal, the fixed gains, the level detectors and
// the automatic level control, alone and in the block step.
#include "engine/conditioning/dc_removal.h"
#include "engine/conditioning/gain.h"
#include "engine/conditioning/level_control.h"
#include "engine/conditioning/level_detector.h"
#include "engine/instance/instance.h"
#include "tests/engine/channel.h"
#include "tests/engine/dc_oracle.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

std::vector<int16_t> DcRemoveAll(const std::vector<int16_t> &x, QuarixEcDcRemovalState &state) {
    std::vector<int16_t> y(x.size());
    for (std::size_t b = 0; b < x.size(); b += 32)
        EXPECT_EQ(QuarixEcDcRemove(&x[b], &y[b], &state.LastInput, &state.LastOutput), QUARIX_EC_OK);
    return y;
}

TEST(EngineDcRemoval, StepsFromRest) {
    struct Case {
        std::vector<int16_t> in, out;
    } cases[] = {
        {{1000, 1000, 1000, 1000, 1000}, {1000, 939, 882, 829, 779}},
        {{-32768, 32767, 32767}, {-32768, 32767, 30800}},
    };
    for (const Case &k : cases) {
        std::vector<int16_t> x(32, k.in.back());
        std::copy(k.in.begin(), k.in.end(), x.begin());
        QuarixEcDcRemovalState state{};
        const std::vector<int16_t> y = DcRemoveAll(x, state);
        EXPECT_EQ(std::vector<int16_t>(y.begin(), y.begin() + static_cast<long>(k.out.size())), k.out);
        EXPECT_EQ(state.LastInput, x[31]);
        EXPECT_EQ(state.LastOutput, y[31]);
    }
}

TEST(EngineDcRemoval, MatchesTheFormulaAcrossBlocks) {
    Signal signal(21);
    std::vector<int16_t> x;
    for (int b = 0; b < 200; ++b) {
        const Block block = signal.next();
        x.insert(x.end(), block.begin(), block.end());
    }
    QuarixEcDcRemovalState state{};
    const std::vector<int16_t> y = DcRemoveAll(x, state);
    DcOracle oracle;
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_EQ(y[n], oracle.Next(x[n])) << n;
}

TEST(EngineDcRemoval, PassesSpeechBandAndRemovesDc) {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<int16_t> tone(32 * 100), dc(32 * 100, 1000);
    for (std::size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<int16_t>(std::lround(10000.0 * std::sin(2.0 * kPi * 1000.0 * n / 8000.0)));
    QuarixEcDcRemovalState toneState{}, dcState{};
    const std::vector<int16_t> toneOut = DcRemoveAll(tone, toneState);
    const std::vector<int16_t> dcOut = DcRemoveAll(dc, dcState);
    double in = 0, out = 0;
    for (std::size_t n = 32 * 50; n < tone.size(); ++n) {
        in += static_cast<double>(tone[n]) * tone[n];
        out += static_cast<double>(toneOut[n]) * toneOut[n];
    }
    EXPECT_NEAR(10.0 * std::log10(out / in), 0.0, 0.3);
    EXPECT_EQ(dcOut.back(), 0);
    for (std::size_t n = 1; n < dcOut.size(); ++n) ASSERT_LE(dcOut[n], dcOut[n - 1]);
}

TEST(EngineGain, TheSeventeenStepsAndUnityOtherwise) {
    const int16_t q8[17] = {16, 22, 32, 45, 64, 90, 128, 181, 256, 362, 512, 724, 1024, 1448, 2048, 2896, 4096};
    for (int i = 0; i < 17; ++i) {
        const int32_t db = -24 + 3 * i;
        EXPECT_EQ(QuarixEcGainFromDb(db), q8[i]) << db;
        EXPECT_EQ(q8[i], static_cast<int16_t>(256.0 * std::pow(2.0, db / 6.0))) << db;
    }
    for (const int32_t db : {1, 2, -1, 25, 27, -27, 100, -100, INT32_MIN, INT32_MAX})
        EXPECT_EQ(QuarixEcGainFromDb(db), 256) << db;
}

// A block of 32 samples whose mean power (scale 5) is energy: count samples of
// value, the rest 0.
Block BlockOf(int count, int16_t value) {
    Block b{};
    std::fill_n(b.begin(), count, value);
    return b;
}
const Block kEnergy5000 = BlockOf(16, 100);  // 16 x 10000 / 32
const Block kEnergy4000 = BlockOf(20, 80);
const Block kEnergy6000 = BlockOf(30, 80);
const Block kEnergy600 = BlockOf(12, 40);

QuarixEcChannelConfig GatedConfig(bool gated) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.Nlp = gated ? 1 : 0;
    c.Cn = 0;
    return c;
}

void Detect(QuarixEcInstance &inst, const Block &b, QuarixEcLevelDetector &d) {
    QuarixEcLevelDetect(inst, b.data(), 32, kQuarixEcLevelScale, d);
}

TEST(EngineLevelDetector, MinimaOfTwoAlternatingWindows) {
    Channel ch = Channel::Make(GatedConfig(false));
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcLevelDetector d{};
    QuarixEcLevelDetectorSeed(d);
    Detect(inst, kEnergy5000, d);
    EXPECT_EQ(d.Energy, 5000);
    EXPECT_EQ(d.MinimumA, 5000);  // restarted at the window's first block
    EXPECT_EQ(d.MinimumB, 6400);
    EXPECT_EQ(d.Floor, 5000);
    Detect(inst, kEnergy4000, d);
    EXPECT_EQ(d.MinimumA, 4000);
    Detect(inst, kEnergy6000, d);
    EXPECT_EQ(d.MinimumA, 4000);
    EXPECT_EQ(d.Floor, 4000);
    EXPECT_EQ(d.BlockCount, 3);
    while (d.BlockCount < 256) {
        Detect(inst, kEnergy6000, d);
        ASSERT_EQ(d.MinimumB, 6400);
    }
    Detect(inst, kEnergy6000, d);  // block 256 restarts window B
    EXPECT_EQ(d.MinimumB, 6000);
    EXPECT_EQ(d.Floor, 4000);
    while (d.BlockCount < 512) Detect(inst, kEnergy6000, d);
    EXPECT_EQ(d.MinimumA, 4000);
    Detect(inst, kEnergy5000, d);  // block 512 restarts window A
    EXPECT_EQ(d.MinimumA, 5000);
    EXPECT_EQ(d.MinimumB, 6000);
    EXPECT_EQ(d.Floor, 5000);

    d.BlockCount = 0x7FFF;  // 15 bits
    Detect(inst, kEnergy5000, d);
    EXPECT_EQ(d.BlockCount, 0);
}

TEST(EngineLevelDetector, ActivityAgainstEightyTimesTheFloor) {
    Channel ch = Channel::Make(GatedConfig(false));
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcLevelDetector d{};
    QuarixEcLevelDetectorSeed(d);
    Detect(inst, BlockOf(32, 5), d);  // 25
    EXPECT_EQ(d.Floor, 25);
    EXPECT_EQ(d.Active, 0);
    Detect(inst, BlockOf(10, 80), d);  // 2000 = 80 x 25
    EXPECT_EQ(d.Energy, 2000);
    EXPECT_EQ(d.Active, 0);
    Detect(inst, BlockOf(32, 45), d);  // 2025
    EXPECT_EQ(d.Active, 1);

    // The product is a signed 32-bit one: 80 x 30000000 wraps negative, so
    // even silence is active.
    d.MinimumA = d.MinimumB = 30000000;
    Detect(inst, Block{}, d);
    EXPECT_EQ(d.Floor, 30000000);
    EXPECT_EQ(d.Energy, 0);
    EXPECT_EQ(d.Active, 1);
}

TEST(EngineLevelDetector, QuietBlocksLeaveTheMinimaWhenGated) {
    for (const bool gated : {true, false}) {
        Channel ch = Channel::Make(GatedConfig(gated));
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcLevelDetector d{};
        QuarixEcLevelDetectorSeed(d);
        for (int i = 0; i < 3; ++i) Detect(inst, kEnergy600, d);
        EXPECT_EQ(d.Energy, 600);
        EXPECT_EQ(d.MinimumA, gated ? 6400 : 600) << gated;
        EXPECT_EQ(d.BlockCount, 3);
    }
    // Comfort noise gates as well.
    QuarixEcChannelConfig c = GatedConfig(false);
    c.Cn = 1;
    Channel ch = Channel::Make(c);
    QuarixEcLevelDetector d{};
    QuarixEcLevelDetectorSeed(d);
    Detect(Inst(ch), kEnergy600, d);
    EXPECT_EQ(d.MinimumA, 6400);
}

// The level control on Sout, driven directly.
class EngineLevelControl : public testing::Test {
protected:
    void Make(int16_t level) {
        QuarixEcChannelConfig c = ConfigWith(64);
        c.SoutAlcLevel = level;
        ch_ = Channel::Make(c);
    }
    QuarixEcAlcState &S() { return Inst(ch_).SoutAlc; }
    void Run(const Block &b) { ASSERT_EQ(QuarixEcAlc(Inst(ch_), kQuarixEcAlcSout, b.data()), QUARIX_EC_OK); }
    static Block Peak(int16_t value) {
        Block b{};
        b[7] = value;
        return b;
    }

    Channel ch_;
};

TEST_F(EngineLevelControl, PeakStartsAReductionStep) {
    Make(-6);  // p 16452, e 11632
    Run(Peak(20000));
    EXPECT_EQ(S().Active, 1);
    EXPECT_EQ(S().Countdown, 124);  // 125, less this block
    EXPECT_EQ(S().DepthQ14, 11584);
    EXPECT_EQ(S().GainQ14, 16384);
    EXPECT_EQ(S().Quiet, 1);
    for (int i = 0; i < 24; ++i) Run(Peak(20000));
    EXPECT_EQ(S().Countdown, 100);
    EXPECT_EQ(S().GainQ14, 16384);
    Run(Peak(20000));
    EXPECT_EQ(S().GainQ14, 14269);
    EXPECT_EQ(S().Countdown, 99);
    for (int i = 0; i < 50; ++i) Run(Block{});
    EXPECT_EQ(S().GainQ14, (14269 * 28538) >> 15);
    EXPECT_EQ(S().Countdown, 49);
    EXPECT_EQ(S().DepthQ14, 11584);  // no second step while one runs
}

TEST_F(EngineLevelControl, StepsByPeak) {
    struct Case {
        int16_t peak, countdown, depth;
    } cases[] = {
        // level -18: p 4113, e 2908
        {4113, 0, 16384},     // not above p
        {5000, 125, 11584},   // peak / 2 below e
        {7000, 250, 8191},    // peak / 2 below p
        {10000, 500, 5792},   // peak / 4 below e
        {14000, 1000, 4095},  // peak / 4 below p
        {20000, 2000, 2896},  // peak / 8 below e
        {-20000, 2000, 2896},
        {30000, 250, 8191},   // no step by peak; its energy (28125000) is below 2q
        {-32768, 250, 8191},  // -32768 never wins a peak, but its energy is above q
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.peak);
        Make(-18);
        Run(Peak(k.peak));
        EXPECT_EQ(S().Active, k.countdown > 0 ? 1 : 0);
        EXPECT_EQ(S().Countdown, k.countdown > 0 ? k.countdown - 1 : 0);
        EXPECT_EQ(S().DepthQ14, k.depth);
    }
    Make(-6);
    Run(Peak(-32768));  // its energy (33554432) is below q as well
    EXPECT_EQ(S().Active, 0);
    Run(Peak(-32767));
    EXPECT_EQ(S().Active, 1);
}

TEST_F(EngineLevelControl, StepsByEnergy) {
    // Level -18 (q 16916769); constant blocks of at least 23264 (8e) start no
    // step by peak.
    struct Case {
        int16_t value, countdown, depth;
    } cases[] = {
        {23264, 4000, 511},  // E 541213696: below 32q
        {24000, 0, 16384},   // E 576000000: at least 32q, the block ends without a step
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        Make(-18);
        Run(BlockOf(32, k.value));
        EXPECT_EQ(S().Active, 1);
        EXPECT_EQ(S().Countdown, k.countdown > 0 ? k.countdown - 1 : 0);
        EXPECT_EQ(S().DepthQ14, k.depth);
    }
    // Level -6 (q 270668304): constant 16452 is at p and q, 16453 above both:
    // the peak step comes first and the energy step finds it running.
    Make(-6);
    Run(BlockOf(32, 16452));
    EXPECT_EQ(S().Active, 0);
    Run(BlockOf(32, 16453));
    EXPECT_EQ(S().Countdown, 124);
    EXPECT_EQ(S().DepthQ14, 11584);
}

TEST_F(EngineLevelControl, RecoveryHolds) {
    // The hold by depth, however deep the reduction went, and the release.  A
    // quiet spell restarts a hold every 2501 blocks, so only the 1500-block
    // hold runs out (depth 32767); the longer ones end when the gain passes
    // unity (depth kept).
    struct Case {
        int16_t depth, hold;
    } cases[] = {
        {16382, 1500}, {16381, 3000}, {8190, 3000}, {8189, 6000},
        {4094, 6000},  {4093, 6000},  {1, 6000},    {0, 6000},
    };
    constexpr int16_t kLowGain = 1000;  // 24 dB down: more than a 1500-block hold recovers
    for (const Case &k : cases) {
        SCOPED_TRACE(k.depth);
        Make(-6);
        S() = {1, kLowGain, k.depth, 0, 0, 2501};
        Run(Block{});
        EXPECT_EQ(S().Hold, k.hold - 1);
        EXPECT_EQ(S().GainQ14, (kLowGain * 16765) >> 14);  // every hold is a multiple of 50
        EXPECT_EQ(S().Quiet, 1);                            // reset by the hold, then this quiet block
        EXPECT_EQ(S().Active, 1);
        int blocks = 1;
        while (S().Active == 1 && blocks < 20000) {
            Run(Block{});
            ++blocks;
        }
        EXPECT_EQ(S().Active, 0);
        EXPECT_EQ(S().Hold, 0);
        EXPECT_EQ(S().GainQ14, 16384);
        EXPECT_EQ(S().DepthQ14, k.hold == 1500 ? 32767 : k.depth);
        if (k.hold == 1500) {
            EXPECT_EQ(blocks, 1499);
        }
        Run(Peak(100));
        EXPECT_EQ(S().Active, 0);
        EXPECT_EQ(S().GainQ14, 16384);
    }

    // Within a hold the gain creeps up every 50 blocks.
    Make(-6);
    S() = {1, 10000, 16384, 101, 0, 0};
    Run(Block{});
    EXPECT_EQ(S().GainQ14, 10000);
    Run(Block{});
    EXPECT_EQ(S().GainQ14, (10000 * 16765) >> 14);
    EXPECT_EQ(S().Hold, 99);

    // Past unity the control lets go.
    S() = {1, 16400, 16384, 100, 0, 0};
    Run(Block{});
    EXPECT_EQ(S().GainQ14, 16384);
    EXPECT_EQ(S().Active, 0);

    // The end of a hold: depth 32767, inactive, and a quiet block at unity.
    S() = {1, 9000, 11584, 2, 0, 0};
    Run(Block{});
    EXPECT_EQ(S().Hold, 0);
    EXPECT_EQ(S().Active, 0);
    EXPECT_EQ(S().DepthQ14, 32767);
    EXPECT_EQ(S().GainQ14, 16384);

    // A loud raw input ends the hold even when the gain brings it below p.
    S() = {1, 8192, 16384, 1000, 0, 0};
    Run(Peak(20000));  // measured 10000
    EXPECT_EQ(S().Hold, 0);
    EXPECT_EQ(S().Countdown, 0);
}

TEST_F(EngineLevelControl, LevelOutsideTheTable) {
    Make(-5);
    Run(Peak(1));
    EXPECT_EQ(S().Active, 1);
    EXPECT_EQ(S().Countdown, 0);
    EXPECT_EQ(S().DepthQ14, 16384);
    for (int i = 0; i < 100; ++i) Run(Peak(100));
    EXPECT_EQ(S().Active, 1);
    EXPECT_EQ(S().GainQ14, 16384);
    EXPECT_EQ(S().DepthQ14, 16384);
}

// The conditioning in the block step.
TEST(EngineConditioning, RoutIsTheDcRemovedRinOneBlockLate) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.RinAnr = 0;
    c.RinAlcLevel = 12;
    c.RinGain = c.RoutGain = c.SinGain = c.SoutGain = 0;
    c.RinDcRemoval = 1;
    Channel ch = Channel::Make(c);
    Signal rin(31), sin(32);
    DcOracle oracle;
    Block expected{};
    for (int b = 0; b < 300; ++b) {
        const Block r = rin.next();
        const BlockOut out = RunBlock(ch.instance(), r, sin.next());
        ASSERT_EQ(out.rout, expected) << "block " << b;
        for (int n = 0; n < 32; ++n) expected[n] = oracle.Next(r[n]);
    }
}

TEST(EngineConditioning, RinGainOfSixDbDoublesWithSaturation) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.RinAnr = 0;
    c.RinDcRemoval = 0;
    c.RinGain = 6;
    Channel ch = Channel::Make(c);
    Signal rin(33), sin(34);
    Block expected{};
    for (int b = 0; b < 50; ++b) {
        const Block r = rin.next();
        const BlockOut out = RunBlock(ch.instance(), r, sin.next());
        ASSERT_EQ(out.rout, expected) << "block " << b;
        for (int n = 0; n < 32; ++n) expected[n] = static_cast<int16_t>(std::clamp(2 * r[n], -32768, 32767));
    }
}

// The level control's gain scales Rin-gain; the detectors measure Rout after
// suppression and the residual.
TEST(EngineConditioning, ControlGainAndDetectorsInTheStep) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.RinAnr = 0;
    c.RinDcRemoval = 0;
    c.SinDcRemoval = 0;
    c.RinAlcLevel = -18;
    Channel ch = Channel::Make(c);
    QuarixEcInstance &inst = Inst(ch);
    inst.RinAlc = {1, 8192, 16384, 0, 10, 0};  // active, half gain, a step running
    const Block r = BlockOf(32, 1001), s = BlockOf(16, 300);
    (void)RunBlock(ch.instance(), r, s);
    for (int n = 0; n < 32; ++n) ASSERT_EQ(inst.RinGainBlock[n], 500) << n;  // 1001 x 128 / 256, half to even
    EXPECT_EQ(inst.RinAlc.Countdown, 9);
    EXPECT_EQ(inst.RinDetector.Energy, 500 * 500);
    EXPECT_EQ(inst.ResidualDetector.Energy, 300 * 300 / 2);
    EXPECT_EQ(inst.RinDetector.BlockCount, 1);
    EXPECT_EQ(inst.ResidualDetector.BlockCount, 1);
}

}  // namespace

// A single loud block must not mute a stream for good: the deepest reduction
// (a 2000-block step) recovers after 10 s of quiet and at most the longest
// hold, back to the level before the burst.
TEST(EngineConditioning, LevelControlRecoversFromADeepReduction) {
    constexpr int kBlocksPerSecond = 250;
    Block tone{};  // 1 kHz at -21 dBFS: four whole periods per block
    for (int n = 0; n < 32; ++n)
        tone[n] = static_cast<int16_t>(std::lround(32768.0 * std::pow(10.0, -21.0 / 20) * std::sin(M_PI * n / 4)));
    Block burst{};
    for (int n = 0; n < 32; ++n) burst[n] = (n / 4) % 2 == 0 ? 20000 : -20000;

    for (const int direction : {kQuarixEcAlcRin, kQuarixEcAlcSout}) {
        SCOPED_TRACE(direction == kQuarixEcAlcRin ? "Rin" : "Sout");
        QuarixEcChannelConfig c = ConfigWith(64);
        c.RinDcRemoval = c.SinDcRemoval = 0;
        // The level control alone: no suppression or comfort noise on either
        // pass, which would take a steady tone for noise.
        c.RinAnr = c.SoutAnr = c.Nlp = c.RinNlp = c.Cn = 0;
        (direction == kQuarixEcAlcRin ? c.RinAlcLevel : c.SoutAlcLevel) = -18;
        Channel ch = Channel::Make(c);
        const QuarixEcAlcState &s = direction == kQuarixEcAlcRin ? Inst(ch).RinAlc : Inst(ch).SoutAlc;
        // The tone in the controlled direction, silence in the other; the
        // rms of the controlled output over the last second.
        auto second = [&](const Block &first) {
            double sum = 0;
            for (int b = 0; b < kBlocksPerSecond; ++b) {
                const Block &in = b == 0 ? first : tone;
                const BlockOut out = direction == kQuarixEcAlcRin ? RunBlock(ch.instance(), in, Block{})
                                                                  : RunBlock(ch.instance(), Block{}, in);
                for (const int16_t x : direction == kQuarixEcAlcRin ? out.rout : out.sout) sum += static_cast<double>(x) * x;
            }
            return std::sqrt(sum / (32.0 * kBlocksPerSecond));
        };
        (void)second(tone);
        const double before = second(tone);
        ASSERT_GT(before, 1000.0);
        ASSERT_EQ(s.Active, 0);

        (void)second(burst);
        ASSERT_EQ(s.Active, 1);
        ASSERT_LT(s.DepthQ14, 4094);  // deep enough that no hold used to start
        int seconds = 1;
        while (s.Active == 1 && seconds < 90) {
            (void)second(tone);
            ++seconds;
        }
        // 8 s of the step, 10 s of quiet, then the gain creeps back from about
        // -48 dB by 0.2 dB every 200 ms (the hold restarting every 10 s).
        EXPECT_LE(seconds, 70);
        EXPECT_EQ(s.Active, 0);
        (void)second(tone);
        const double after = second(tone);
        EXPECT_NEAR(20 * std::log10(after / before), 0.0, 1.0);
    }
}
