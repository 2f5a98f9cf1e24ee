// The 2100 Hz tone detector: confirmation, phase reversals, the status hold,
// signals that must not confirm, and its angle against atan2.
#include "engine/analysis/tone_detector.h"
#include "engine/instance/instance.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A sine of f Hz at 8 kHz with peak amplitude `amplitude`; invert flips its sign.
class Sine {
public:
    Sine(double hz, double amplitude) : step_(2 * kPi * hz / 8000), amplitude_(amplitude) {}
    Block next(bool invert = false) {
        Block b{};
        for (int16_t &x : b) x = static_cast<int16_t>(std::lround((invert ? -1 : 1) * amplitude_ * std::sin(step_ * n_++)));
        return b;
    }

private:
    double step_, amplitude_;
    long n_ = 0;
};

double Dbfs(double db) { return 32768.0 * std::pow(10.0, db / 20); }

struct Detector {
    QuarixEcToneDetectorState s{};
    Detector() { EXPECT_EQ(QuarixEcToneDetectorReset(s), QUARIX_EC_OK); }
    void Run(const Block &b) { ASSERT_EQ(QuarixEcToneDetect(s, b.data()), QUARIX_EC_OK); }
};

TEST(EngineToneDetector, SteadyToneConfirmsInThe75thGatedBlock) {
    Detector d;
    Sine tone(2100, Dbfs(-10));
    int gatedSince = -1;
    for (int b = 0; b < 200 && d.s.ToneOn == 0; ++b) {
        d.Run(tone.next());
        if (d.s.GateOn == 1 && gatedSince < 0) gatedSince = b;
        ASSERT_TRUE(d.s.GateOn == 1 || d.s.ToneOn == 0);
        if (d.s.ToneOn == 1) {
            EXPECT_EQ(b - gatedSince + 1, 75);
            EXPECT_EQ(d.s.Status, 1);
            EXPECT_EQ(d.s.Events, 1);
        }
    }
    ASSERT_EQ(d.s.ToneOn, 1);
    for (int b = 0; b < 500; ++b) d.Run(tone.next());
    EXPECT_EQ(d.s.Status, 1);
    EXPECT_EQ(d.s.Events, 1);
    EXPECT_EQ(d.s.Reversals, 0);
    EXPECT_EQ(d.s.HoldCount, 0);

    // The tone stops: ToneOn and the count drop in the first block whose
    // gate (after its four-block hysteresis) or level fails.
    int stopped = 0;
    do {
        d.Run(Block{});
        ++stopped;
        if (d.s.ToneOn == 1) {
            ASSERT_TRUE(d.s.GateOn == 1 && d.s.Power > 32721);
        }
    } while (d.s.ToneOn == 1 && stopped < 20);
    EXPECT_TRUE(d.s.GateOn == 0 || d.s.Power <= 32721);
    EXPECT_EQ(stopped, 4);
    EXPECT_EQ(d.s.Duration, 0);
    EXPECT_EQ(d.s.Events, 2);
    EXPECT_EQ(d.s.Status, 1);
    int held = stopped;
    while (d.s.Status != 0 && held < 1000) {
        d.Run(Block{});
        ++held;
    }
    // The first low block is the one whose smoothed power falls to 32721.
    EXPECT_GE(held, 500);
    EXPECT_LE(held, 510);
    EXPECT_EQ(d.s.HoldCount, 0);
}

TEST(EngineToneDetector, PhaseReversalsGiveStatusTwo) {
    // The phase flips every 450 ms (3600 samples, 112.5 blocks).
    Detector d;
    Sine tone(2100, Dbfs(-10));
    bool inverted = false;
    int reversalsAt2 = -1;
    for (int b = 0; b < 300; ++b) {
        Block x = tone.next();
        for (int n = 0; n < 32; ++n) {
            const long sample = 32L * b + n;
            if (sample > 0 && sample % 3600 == 0) inverted = !inverted;
            if (inverted) x[n] = static_cast<int16_t>(-x[n]);
        }
        d.Run(x);
        if (b < 112) {
            EXPECT_LE(d.s.Status, 1);
        }
        if (d.s.Status == 2 && reversalsAt2 < 0) reversalsAt2 = b;
    }
    EXPECT_EQ(d.s.Status, 2);
    EXPECT_EQ(d.s.Reversals, 2);
    EXPECT_EQ(d.s.Events, 1);
    // The second flip is at sample 7200, block 225.
    EXPECT_GE(reversalsAt2, 225);
    EXPECT_LE(reversalsAt2, 227);
}

// Signals that must never confirm, and a loud tone that must.
TEST(EngineToneDetector, WhatConfirms) {
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> full(-32768, 32767);
    // Noise through a formant-like resonance (500 Hz), in syllables.
    double y1 = 0, y2 = 0;
    long n = 0;
    const double r = 0.97, c = 2 * r * std::cos(2 * kPi * 500 / 8000);
    auto speechLike = [&] {
        Block b{};
        for (int16_t &x : b) {
            const double y = gauss(rng) + c * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            const double envelope = 0.5 + 0.5 * std::sin(2 * kPi * 4 * (n++) / 8000);
            x = static_cast<int16_t>(std::clamp(600.0 * envelope * y, -32768.0, 32767.0));
        }
        return b;
    };
    auto white = [&] {
        Block b{};
        for (int16_t &x : b) x = static_cast<int16_t>(std::clamp(Dbfs(-10) / std::sqrt(2.0) * gauss(rng), -32768.0, 32767.0));
        return b;
    };
    auto loud = [&] {
        Block b{};
        for (int16_t &x : b) x = static_cast<int16_t>(full(rng));
        return b;
    };
    Sine quiet(2100, 362), strong(2100, Dbfs(-3)), off(1000, Dbfs(-10));
    // A loud 1000 Hz tone with a weak 2100 Hz one: its power times 100 passes
    // 2^34 by a little, where a 32-bit product would wrap to almost nothing.
    Sine loudBase(1000, 26200), weak(2100, 3000);
    auto mixed = [&] {
        Block b = loudBase.next();
        const Block w = weak.next();
        for (int i = 0; i < 32; ++i) b[i] = static_cast<int16_t>(b[i] + w[i]);
        return b;
    };
    struct Case {
        const char *name;
        std::function<Block()> next;
        bool confirms;
    } cases[] = {
        {"2100 Hz at amplitude 362", [&] { return quiet.next(); }, false},
        {"white noise at -10 dBFS", white, false},
        {"speech-like noise", speechLike, false},
        {"full-scale noise", loud, false},
        {"1000 Hz at -10 dBFS", [&] { return off.next(); }, false},
        {"loud 1000 Hz with 2100 Hz 19 dB down", mixed, false},
        {"2100 Hz at -3 dBFS", [&] { return strong.next(); }, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Detector d;
        for (int b = 0; b < 2000; ++b) d.Run(k.next());
        EXPECT_EQ(d.s.Events > 0, k.confirms);
        EXPECT_EQ(d.s.Status, k.confirms ? 1 : 0);
    }
}

TEST(EngineToneDetector, AngleAgreesWithAtan2) {
    const int32_t rows[][2] = {
        {1000, 0},  {0, 1000},   {-1000, 0},        {0, -1000},     {0, 0},          {12345, 6789},
        {-5, 3},    {7, -900000}, {-30000, -30000}, {INT32_MAX, 1}, {1, INT32_MIN + 1}, {-16384, 28378},
        {3, 2},     {-7, -2},     {200000000, -3},
    };
    for (const auto &row : rows) {
        const int32_t i = row[0], q = row[1];
        SCOPED_TRACE(testing::Message() << i << " + j " << q);
        const double expected = std::atan2(q == 0 ? 1.0 : q, i == 0 ? 1.0 : i) * 180 / kPi;
        double got = QuarixEcToneAngle(i, q) * 360.0 / 65536;
        double diff = std::remainder(got - expected, 360.0);
        EXPECT_LE(std::abs(diff), 0.2);
    }
}

TEST(EngineToneDetector, Norm32) {
    const struct {
        int32_t v, n;
    } rows[] = {{0, 0}, {1, 30}, {0x40000000, 0}, {INT32_MAX, 0}, {0x3FFFFFFF, 1}, {-1, 0}, {-2, 30}, {INT32_MIN, 0}, {-0x40000001, 0}, {-0x40000000, 1}};
    for (const auto &r : rows) EXPECT_EQ(QuarixEcNorm32(r.v), r.n) << r.v;
}

// The oscillator's step is fixed in samples: at 16 kHz it meets 4200 Hz.
TEST(EngineToneDetector, InTheChannelOnlyTheRecordsSeeIt) {
    Sine a(2100, Dbfs(-10)), b(2100, Dbfs(-10));
    QuarixEcChannelConfig c = ConfigWith(64);
    Channel off = Channel::Make(c);
    c.ToneDetect = 1;
    Channel on = Channel::Make(c);
    c.WideBand = 1;
    Channel wide = Channel::Make(c);
    Sine wideTone(4200 / 2.0, Dbfs(-10));  // 4200 Hz at 16 kHz: the same samples
    Signal noise(5);
    for (int k = 0; k < 200; ++k) {
        const Block rin = k < 100 ? a.next() : noise.next();
        const Block sin = b.next();
        ASSERT_EQ(RunBlock(off.instance(), rin, sin), RunBlock(on.instance(), rin, sin)) << k;
        (void)RunBlock(wide.instance(), Block{}, wideTone.next());
    }
    const QuarixEcInstance &inst = *QuarixEcInstanceOf(on.instance());
    EXPECT_EQ(inst.SinTone.ToneOn, 1);
    EXPECT_EQ(inst.RinTone.Events, 2);  // on after 75 blocks, off with the noise
    EXPECT_EQ(QuarixEcInstanceOf(off.instance())->SinTone.Events, 0);
    EXPECT_EQ(QuarixEcInstanceOf(wide.instance())->SinTone.ToneOn, 1);
}

}  // namespace
