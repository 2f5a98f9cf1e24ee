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
