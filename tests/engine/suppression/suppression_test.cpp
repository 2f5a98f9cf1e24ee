// Suppression gains, the suppression filter and comfort noise: the band
// rules, the code-to-linear conversion, the pattern rules and hold, the
// filter's design and application (pass-through, symmetry, cross-fade) and
// the comfort noise's level.
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "engine/suppression/comfort_noise.h"
#include "engine/suppression/suppression.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

// Band inputs of one pass, all bands alike unless changed.
struct Bands {
    std::vector<int16_t> floor1 = std::vector<int16_t>(33, 0), estimate = std::vector<int16_t>(33, -200),
                         levels = std::vector<int16_t>(33, 40), floor2 = std::vector<int16_t>(33, 0);
    QuarixEcSuppressionBands view() const { return {floor1.data(), estimate.data(), levels.data(), floor2.data()}; }
};

// A Sout pass after the start-up, with the settings given.
class Gains : public testing::Test {
protected:
    void SetUp() override {
        ch_ = Channel::Make(ConfigWith(64));
        inst().StartupOver = 1;
        inst().StartupState = 3;
        inst().Spectral.TonalBand = 255;
    }
    QuarixEcInstance &inst() { return Inst(ch_); }
    QuarixEcSuppressionGains Run(const Bands &b, QuarixEcSuppressionSettings s = {0, 0, 0, 0, QUARIX_EC_MODE_ACTIVE}) {
        QuarixEcSuppressionGains g{};
        int16_t updates = 0, since = 99;
        QuarixEcSuppressGains(inst(), kQuarixEcSoutPass, b.view(), g, &updates, s, &since);
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(since, 0);
        return g;
    }
    Channel ch_;
};

TEST_F(Gains, BandRules) {
    Bands b;
    // Every band above the estimate keeps unity without noise reduction.
    QuarixEcSuppressionGains g = Run(b);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(g.GainsQ14[i], 0x4000) << i;
    // Noise reduction with ratio 2: bands at or below floor 2 plus the margin get 0x1000.
    b.floor1.assign(33, 30);
    b.floor2.assign(33, 30);
    g = Run(b, {0, 1, 10, 2, QUARIX_EC_MODE_ACTIVE});  // threshold 40 >= level 40
    for (int i = 1; i < 32; ++i) EXPECT_EQ(g.GainsQ14[i], 0x1000) << i;
    // NLP: a band at or below the estimate gets gain 0, and band 1 also zeroes band 0.
    Bands n;
    n.estimate.assign(33, 50);
    n.levels.assign(33, 60);
    n.levels[1] = 50;
    for (int i = 12; i < 33; ++i) n.levels[i] = 30;  // a quiet upper half: many bands below the estimate
    g = Run(n, {1, 0, 0, 0, QUARIX_EC_MODE_ACTIVE});
    // Bands 12 and 13 take the passing band 11's gain (NLP spreading reaches
    // two bins up); from 14 on the quiet bands stay at 0.
    EXPECT_EQ(g.GainsQ14[12], 0x4000);
    EXPECT_EQ(g.GainsQ14[13], 0x4000);
    for (int i = 14; i < 23; ++i) EXPECT_EQ(g.GainsQ14[i], 0) << i;
}

TEST_F(Gains, StartupShiftAndFloor) {
    inst().StartupState = 2;
    inst().StartupCompare = 17;  // shift 2
    Bands b;
    const QuarixEcSuppressionGains g = Run(b);
    EXPECT_EQ(g.GainsQ14[5], 0x1000);
    inst().StartupCompare = 200;  // shift 25: 0, then the floor of 160
    const QuarixEcSuppressionGains h = Run(b);
    // (the pattern rules keep a full set of passing bins)
    EXPECT_EQ(h.GainsQ14[5], 160);
}

// Noise codes to linear magnitudes: 2^(q + 7) + (x & 3)·2^(q + 5), q = x / 8
// truncated, negative exponents contributing 0; above 63 the cap.
TEST(NoiseCode, ToLinear) {
    struct Case { int16_t code; int16_t magnitude; };
    const Case cases[] = {
        {63, 0x7000}, {64, 0x7000}, {1000, 0x7000},  // 63 is 2^14 + 3·2^12, the cap's value
        {0, 128}, {8, 256}, {9, 256 + 64}, {-1024, 0},
        {-1, 128 + 3 * 32},                           // q = 0 (truncated), x & 3 = 3
        {-8, 64}, {-60, 1}, {-70, 0},                 // q = -1, -7, -8: 2^-1 and 2^-3 give 0
    };
    for (const Case &c : cases) EXPECT_EQ(QuarixEcNoiseCodeToMagnitude(c.code), c.magnitude) << c.code;
}

// Pattern rules on crafted level vectors: few passing bins are removed,
// exactly the top bins are removed, the activity hold arms and runs out.
TEST_F(Gains, PatternRulesAndHold) {
    const auto passing = [this](std::initializer_list<int> bins) {
        Bands b;
        b.estimate.assign(33, 50);
        b.levels.assign(33, 20);
        for (int i : bins) b.levels[i] = 80;
        return Run(b, {1, 0, 0, 0, QUARIX_EC_MODE_ACTIVE});
    };
    // Five passing bins: all removed.
    QuarixEcSuppressionGains g = passing({3, 5, 7, 9, 11});
    for (int i = 0; i < 32; ++i) EXPECT_EQ(g.GainsQ14[i], 0) << i;
    // More than 20 passing bins arm the hold for 30 superblocks.
    std::initializer_list<int> many = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    g = passing(many);
    EXPECT_EQ(inst().ActivityHold, 30);
    EXPECT_EQ(g.GainsQ14[10], 0x4000);
    // Ten passing bins (not sparse by the rules) count the hold down, then are removed and re-arm 20.
    for (int sb = 0; sb < 29; ++sb) {
        g = passing({3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        EXPECT_EQ(g.GainsQ14[6], 0x4000) << sb;
    }
    g = passing({3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(g.GainsQ14[6], 0);
    EXPECT_EQ(inst().ActivityHold, 20);
}

// Band levels under NLP with an estimate of 50: the bins given pass at 80
// (or at the level given), every other bin is at 20 and gets gain 0.
Bands Passing(const std::vector<int> &bins, int probe = -1, int16_t probeLevel = 80) {
    Bands b;
    b.estimate.assign(33, 50);
    b.levels.assign(33, 20);
    for (int i : bins) b.levels[i] = 80;
    if (probe >= 0) b.levels[probe] = probeLevel;
    return b;
}

std::vector<int> Span(int first, int last) {
    std::vector<int> v(last - first + 1);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// The activity hold at its edges: more than 20 passing bins arm it (30, 60
// at 16 kHz); 20 or fewer count it down, and once it is 0 they are removed,
// more than 6 of them re-arming it (20, 40 at 16 kHz).  Bin 0 takes bin 1's
// gain, so the spans start at bin 2 (or 3) to count exactly.
class ActivityHold : public Gains {};

TEST_F(ActivityHold, Edges) {
    struct Case {
        const char *what;
        int wideBand;
        int16_t holdBefore;
        std::vector<int> bins;
        int16_t holdAfter;
        bool kept;
    };
    const Case cases[] = {
        {"21 passing arm the hold", 0, 0, Span(2, 22), 30, true},
        {"21 passing at 16 kHz", 1, 0, Span(2, 22), 60, true},
        {"21 passing re-arm a running hold", 0, 7, Span(2, 22), 30, true},
        {"20 passing after the hold ran out", 0, 0, Span(2, 21), 20, false},
        {"20 passing at 16 kHz after the hold ran out", 1, 0, Span(2, 21), 40, false},
        {"20 passing while the hold runs", 0, 5, Span(2, 21), 4, true},
        {"20 passing as the hold runs out", 0, 1, Span(2, 21), 20, false},
        {"7 passing after the hold ran out", 0, 0, Span(3, 9), 20, false},
        {"6 passing after the hold ran out", 0, 0, Span(3, 8), 0, false},
        {"nothing passing", 0, 5, {}, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QuarixEcChannelConfig config = ConfigWith(64);
        config.WideBand = c.wideBand;
        ch_ = Channel::Make(config);
        inst().StartupOver = 1;
        inst().StartupState = 3;
        inst().Spectral.TonalBand = 255;
        inst().ActivityHold = c.holdBefore;
        const QuarixEcSuppressionGains g = Run(Passing(c.bins), {1, 0, 0, 0, QUARIX_EC_MODE_ACTIVE});
        EXPECT_EQ(inst().ActivityHold, c.holdAfter);
        if (c.kept) {
            for (int i : c.bins) EXPECT_EQ(g.GainsQ14[i], 0x4000) << i;
        } else {
            for (int i = 0; i < 32; ++i) EXPECT_EQ(g.GainsQ14[i], 0) << i;
        }
    }
}

// Tonal pruning, with a tonal band set: a probe bin among the passing ones,
// at an estimate of 50 (50 >> 2 = 12), is removed when 12 plus the rule's
// margin exceeds (or, in the first rule, reaches) its level >> 2.  The
// activity hold is kept running so that it removes nothing.  Probes above
// bin 22 (or at 21 with bins 19 and 20 at 0) are not refilled by the NLP
// spreading.
class TonalPruning : public Gains {};

TEST_F(TonalPruning, Table) {
    const auto with = [](std::vector<int> a, std::initializer_list<int> b) {
        a.insert(a.end(), b);
        return a;
    };
    struct Case {
        const char *what;
        int tonalBand;
        std::vector<int> bins;
        int probe;
        int16_t probeLevel;
        bool pruned;
    };
    const Case cases[] = {
        // k <= 17, margin 2: 14 > 55 >> 2 = 13, not > 56 >> 2 = 14.
        {"k 12, margin 2, level 55", 20, Span(2, 12), 24, 55, true},
        {"k 12, margin 2, level 56", 20, Span(2, 12), 24, 56, false},
        {"k 17, margin 2, level 55", 20, Span(2, 17), 24, 55, true},
        {"k 18 is not pruned", 20, Span(2, 18), 24, 55, false},
        {"tonal band 1", 1, Span(2, 12), 24, 55, true},
        {"tonal band 127", 127, Span(2, 12), 24, 55, true},
        {"tonal band 0 skips the pruning", 0, Span(2, 12), 24, 55, false},
        {"tonal band 255 skips the pruning", 255, Span(2, 12), 24, 55, false},
        // gap > 5 and k <= 9, margin 3: 15 > 59 >> 2 = 14, not > 60 >> 2.
        {"gap 15, k 9, margin 3, level 59", 20, Span(2, 9), 24, 59, true},
        {"gap 15, k 9, margin 3, level 60", 20, Span(2, 9), 24, 60, false},
        {"gap 14, k 10: margin 2 only", 20, Span(2, 10), 24, 59, false},
        // gap <= 5 and k <= 6, margin 3.
        {"gap 4, k 6, margin 3, level 59", 20, Span(13, 17), 21, 59, true},
        {"gap 4, k 6, margin 3, level 60", 20, Span(13, 17), 21, 60, false},
        {"gap 4, k 7: margin 2 only", 20, Span(12, 17), 21, 59, false},
        // Tonal band 9 or below, more than k >> 1 passing among bins 16 to
        // 31 and k <= 15: margin 3, reached: 15 >= 60 >> 2, not 64 >> 2.
        {"tonal band 9, margin 3 reached, level 60", 9, Span(16, 26), 28, 60, true},
        {"tonal band 9, level 64", 9, Span(16, 26), 28, 64, false},
        {"tonal band 10: margin 2 only", 10, Span(16, 26), 28, 60, false},
        {"tonal band 9, k 15", 9, Span(16, 29), 31, 60, true},
        {"tonal band 9, k 16", 9, Span(16, 30), 31, 60, false},
        {"tonal band 9, 7 of k 12 in the upper half", 9, with(Span(5, 9), {16, 17, 18, 19, 20, 21}), 28, 60, true},
        {"tonal band 9, 6 of k 12 in the upper half", 9, with(Span(4, 9), {16, 17, 18, 19, 20}), 28, 60, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ch_ = Channel::Make(ConfigWith(64));
        inst().StartupOver = 1;
        inst().StartupState = 3;
        inst().Spectral.TonalBand = static_cast<uint8_t>(c.tonalBand);
        inst().ActivityHold = 10;
        const QuarixEcSuppressionGains g = Run(Passing(c.bins, c.probe, c.probeLevel), {1, 0, 0, 0, QUARIX_EC_MODE_ACTIVE});
        EXPECT_EQ(g.GainsQ14[c.probe], c.pruned ? 0 : 0x4000);
        EXPECT_EQ(g.GainsQ14[c.bins.back()], 0x4000) << "the other passing bins stay";
        EXPECT_EQ(inst().ActivityHold, 9);
    }
}

TEST_F(Gains, ComfortNoiseOffGivesZeroMagnitudes) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.Cn = 0;
    ch_ = Channel::Make(c);
    inst().StartupOver = 1;
    Bands b;
    b.floor1.assign(33, 20);
    b.floor2.assign(33, 100);
    const QuarixEcSuppressionGains g = Run(b, {0, 1, 0, 1, QUARIX_EC_MODE_ACTIVE});
    for (int16_t m : g.NoiseMagnitudes) EXPECT_EQ(m, 0);
}

// The design: unity gains give the pure delay; any gains give a symmetric
// filter (within the two rounding rules).
TEST(SuppressFilter, DesignUnityAndSymmetry) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::vector<int16_t> gains(33, 0x4000), slot(17, 0x55);
    slot[0] = slot[16] = 0;
    ASSERT_EQ(QuarixEcSuppressFilterDesign(inst, gains.data(), slot.data()), 0u);
    for (int j = 0; j < 17; ++j) EXPECT_EQ(slot[j], j == 8 ? 0x2000 : 0) << j;
    std::mt19937 rng(9);
    for (int trial = 0; trial < 20; ++trial) {
        for (int16_t &g : gains) g = static_cast<int16_t>(rng() % 0x4001);
        ASSERT_EQ(QuarixEcSuppressFilterDesign(inst, gains.data(), slot.data()), 0u);
        for (int i = 1; i < 8; ++i) EXPECT_NEAR(slot[8 - i], slot[8 + i], 1) << "tap pair " << i;
    }
}

// Filtering: a pass-through slot delays by 7 samples; the first block after a
// change blends the two slots; the count of samples rises by 32.
TEST(SuppressFilter, ApplyDelayAndCrossfade) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    inst.Phase = 0;
    std::vector<int16_t> x(48);
    for (int n = 0; n < 48; ++n) x[n] = static_cast<int16_t>(1000 + 37 * n);
    std::vector<int16_t> passThrough(17, 0), zero(17, 0), ring(64, 0), out(32);
    passThrough[8] = 0x2000;
    int16_t since = 32;
    ASSERT_EQ(QuarixEcSuppressFilterApply(inst, passThrough.data(), zero.data(), ring.data(), x.data() + 16, &since,
                                          out.data()), 0u);
    for (int n = 0; n < 32; ++n) EXPECT_EQ(out[n], x[16 + n - 7]) << n;
    EXPECT_EQ(since, 64);
    // A change: from nothing (old) to pass-through (new), scale 12 over the first 16.
    since = 0;
    ASSERT_EQ(QuarixEcSuppressFilterApply(inst, passThrough.data(), zero.data(), ring.data(), x.data() + 16, &since,
                                          out.data()), 0u);
    for (int n = 0; n < 16; ++n) {
        const int32_t w = (0x2000 * (2047 * n)) >> 16;  // the new centre tap's weight
        // scale 12 with the library's rounding (to nearest, ties to even)
        EXPECT_EQ(out[n], static_cast<int16_t>(std::nearbyint(static_cast<double>(x[16 + n - 7]) * w / 4096.0))) << n;
    }
    for (int n = 16; n < 32; ++n) EXPECT_EQ(out[n], x[16 + n - 7]) << n;
    EXPECT_EQ(since, 32);
}

double Rms(const int16_t *v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
    return std::sqrt(s / n);
}

// Comfort noise: constant magnitudes give noise of a steady level; Cn 0
// silence; the ring joins its frames without a step.
TEST(ComfortNoise, SteadyLevelAndSilence) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::vector<int16_t> magnitudes(33, 2000);
    std::vector<double> levels;
    for (int call = 0; call < 40; ++call) {
        ASSERT_EQ(QuarixEcComfortNoise(inst, magnitudes.data(), 0), 0u);
        if (call >= 2) levels.push_back(Rms(inst.SoutNoise.NoiseRing, 64));
    }
    const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_GT(*lo, 0);
    EXPECT_LT(*hi / *lo, 2.5);  // within about 8 dB from one call to the next
    std::vector<int16_t> none(33, 0);
    for (int call = 0; call < 3; ++call) ASSERT_EQ(QuarixEcComfortNoise(inst, none.data(), 0), 0u);
    for (int16_t v : inst.SoutNoise.NoiseRing) EXPECT_EQ(v, 0);
}

}  // namespace
