// Spectral analysis and the DTMF guard: band levels against the level-code
// rule, the echo-estimate windows and rules, the noise-floor schedule, the
// start-up end, the tonal band, the block levels and the dual-tone detector on
// the sixteen key tones.
#include "engine/analysis/dtmf_guard.h"
#include "engine/analysis/spectral_analysis.h"
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

std::vector<int16_t> Sine(double hz, double amplitude, int n, double phase = 0, double rate = 8000) {
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * i / rate + phase)));
    return x;
}

TEST(BandAnalysis, SilenceAndFullScale) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::vector<int16_t> zero(128, 0), work(256, 7);
    int8_t codes[33];
    QuarixEcBandAnalyse(inst, zero.data(), work.data(), codes);
    EXPECT_EQ(inst.Spectral.NormShift, 14);
    for (int8_t c : codes) EXPECT_EQ(c, -112);
    for (int16_t v : work) EXPECT_EQ(v, 0);
    std::vector<int16_t> loud(128, 1000);
    loud[5] = -32768;
    QuarixEcBandAnalyse(inst, loud.data(), work.data(), codes);
    EXPECT_EQ(inst.Spectral.NormShift, 0);
}

// A sine at a band centre is strongest in its band (or a neighbour sharing its
// bins); levels 12 dB apart differ by 16 codes.
TEST(BandAnalysis, BandCentresAndLevelSteps) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::vector<int16_t> work(256);
    int8_t codes[33];
    for (int band = 2; band <= 30; band += 4) {
        const std::vector<int16_t> x = Sine(125.0 * band, 8000, 128, 0.3);
        QuarixEcBandAnalyse(inst, x.data(), work.data(), codes);
        const int loudest = static_cast<int>(std::max_element(codes, codes + 33) - codes);
        EXPECT_LE(std::abs(loudest - band), 1) << "band " << band;
    }
    const std::vector<int16_t> a = Sine(1000, 16000, 128), b = Sine(1000, 4000, 128);
    int8_t ca[33], cb[33];
    QuarixEcBandAnalyse(inst, a.data(), work.data(), ca);
    QuarixEcBandAnalyse(inst, b.data(), work.data(), cb);
    EXPECT_NEAR(ca[8] - cb[8], 16, 1);
}

// A flat far-end ring row r holding code 10·r + 1: the echo estimate after the
// reference analysis is the maximum over the rows of the window.
TEST(ReferenceAnalysis, EchoWindowRows) {
    struct Case { int first, last; int rowsBack[2]; };  // rows D + k back, k over the (raised) window
    const Case cases[] = {{0, 3, {0, 3}}, {1, 3, {1, 4}}};
    for (const Case &c : cases) {
        Channel ch = Channel::Make(ConfigWith(64));  // T 4, D 0, R 9
        QuarixEcInstance &inst = Inst(ch);
        ASSERT_EQ(inst.LevelRows, 9);
        inst.LevelRow = 5;
        for (int r = 0; r < 9; ++r) {
            std::fill_n(QuarixEcAt(inst, inst.FarLevelRing) + 33 * r, 33, static_cast<int8_t>(10 * r + 1));
            std::fill_n(QuarixEcAt(inst, inst.FarMidLevelRing) + 33 * r, 33, static_cast<int8_t>(-100));
        }
        inst.Tracker.EchoWindowFirst = static_cast<int8_t>(c.first);
        inst.Tracker.EchoWindowLast = static_cast<int8_t>(c.last);
        QuarixEcReferenceAnalyse(inst);  // row 5 becomes the silent far end's -112
        int expected = -32767;
        for (int k = c.rowsBack[0]; k <= c.rowsBack[1]; ++k) {
            const int row = (9 + 5 - k) % 9;
            expected = std::max(expected, row == 5 ? -112 : 10 * row + 1);
        }
        for (int b = 0; b < 33; ++b) EXPECT_EQ(inst.EchoEstimate[b], expected) << c.first << ".." << c.last;
    }
}

// The residual analysis's changes to the echo estimate: the step test, the
// rounding, the high-band rule, the loss offset and the Nyquist copy.
TEST(ResidualAnalysis, EchoEstimateRules) {
    struct Case { const char *what; int16_t first, last, inside; int step; bool high; };
    const Case cases[] = {
        {"silence: b = -1 gives +7", 0, 0, 0, 7, false},
        {"a jump far above the inside: +7", -8000, 8000, 3, 7, true},
        {"inside 8 times the step: b = 2 gives +1", 100, 1100, 3000, 1, true},
        // Inside 3000 (bit 11) against half steps of bit 10, 9 and 7; the
        // upper bands rise while the step's exponent (K = 3000: 11, 1400: 10,
        // 400: 9, 300: 8) is within 3 of the largest sample's (12).
        {"b = 0 gives +7", 0, 3000, 3000, 7, true},
        {"b = 1 gives +2", 0, 1400, 3000, 2, true},
        {"b = 3 gives 0, exponents 3 apart", 0, 400, 3000, 0, true},
        {"b = 3 gives 0, exponents 4 apart", 0, 300, 3000, 0, false},
        // A step K of more than 16 only counts: 17 against a largest sample
        // of 17 rises, 16 does not.
        {"a step of 17", 0, 17, 3, 7, true},
        {"a step of 16", 0, 16, 3, 7, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        int16_t *x = QuarixEcAt(inst, inst.ResidualHistoryBase);
        for (int n = 0; n < 128; ++n) x[n] = static_cast<int16_t>(n % 2 ? c.inside : -c.inside);
        x[0] = c.first, x[127] = c.last;
        for (int b = 0; b < 33; ++b) inst.EchoEstimate[b] = static_cast<int16_t>(b - 10);
        std::fill_n(inst.Erl.BandErl, 32, int8_t{-2});  // +12 each
        QuarixEcResidualAnalyse(inst);
        for (int b = 0; b < 32; ++b) {
            int v = ((b - 10 + c.step) + 4) & ~3;
            if (c.high && b >= 16) v += 4;
            EXPECT_EQ(inst.EchoEstimate[b], v + 12) << "band " << b;
        }
        EXPECT_EQ(inst.EchoEstimate[32], inst.EchoEstimate[31]);
    }
}

// The Rin pass's estimate stays far below any signal whatever the default
// loss (it wrapped to the top of the range in 16 bits).
TEST(ResidualAnalysis, RinEstimateDoesNotWrap) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.DefaultErl = 21;
    c.RinAnr = 1;
    c.RinNlp = 1;
    Channel ch = Channel::Make(c);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcReferenceAnalyse(inst);
    QuarixEcResidualAnalyse(inst);
    for (int16_t v : inst.RinEchoEstimate) EXPECT_EQ(v, -32768);
}

// The Sout noise windows follow their schedule: restarts at counters that are
// multiples of 64, B restarted first, minima otherwise into the window
// restarted last; C/D the same with their own counter.
TEST(ResidualAnalysis, SoutNoiseWindowSchedule) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::vector<int16_t> a(32, -1024), b(32, -1024), cw(32, 0), d(32, 0);
    int restartsAB = 0, restartsCD = 0;
    std::mt19937 rng(11);
    for (int counter = 0; counter <= 200; ++counter) {
        // A residual of a new random level each superblock.
        int16_t *x = QuarixEcAt(inst, inst.ResidualHistoryBase);
        const double amplitude = 50.0 * (1 + rng() % 200);
        for (int n = 0; n < 128; ++n) x[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(0.7 * n + counter)));
        QuarixEcResidualAnalyse(inst);
        const int16_t *l = inst.ResidualLevels;
        const auto minInto = [l](std::vector<int16_t> &w) { for (int i = 0; i < 32; ++i) w[i] = std::min(w[i], l[i]); };
        const auto copyInto = [l](std::vector<int16_t> &w) { std::copy(l, l + 32, w.begin()); };
        if (counter & 63) {
            minInto(restartsAB & 1 ? b : a);
            minInto(restartsCD & 1 ? d : cw);
        } else {
            copyInto(restartsAB++ & 1 ? a : b);
            copyInto(restartsCD++ & 1 ? cw : d);
        }
        ASSERT_TRUE(std::equal(a.begin(), a.end(), inst.SoutNoiseWindowA)) << "counter " << counter;
        ASSERT_TRUE(std::equal(b.begin(), b.end(), inst.SoutNoiseWindowB)) << "counter " << counter;
        ASSERT_TRUE(std::equal(cw.begin(), cw.end(), inst.SoutNoiseWindowC)) << "counter " << counter;
        ASSERT_TRUE(std::equal(d.begin(), d.end(), inst.SoutNoiseWindowD)) << "counter " << counter;
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(inst.SoutNoiseFloor1[i], std::min(a[i], b[i]));
            ASSERT_EQ(inst.Spectral.SoutNoiseFloor2[i], std::min(cw[i], d[i]));
        }
    }
}

// A residual that is loud at every restart point and quiet in between (talk
// or echo that happens to fall on them): once a window has been restarted and
// has seen a quiet superblock, both floors stay at the quiet level through
// every later restart; a restart alone never lifts them to the loud level.
TEST(ResidualAnalysis, SoutNoiseFloorsKeepTheQuietLevelOverRestarts) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    const std::vector<int16_t> quiet = Sine(1000, 20, 128), loud = Sine(1000, 8000, 128);
    int16_t quietLevel[32] = {};
    for (int counter = 0; counter <= 520; ++counter) {
        const std::vector<int16_t> &x = counter % 64 == 0 ? loud : quiet;
        std::copy(x.begin(), x.end(), QuarixEcAt(inst, inst.ResidualHistoryBase));
        QuarixEcResidualAnalyse(inst);
        ASSERT_EQ(inst.Spectral.NoiseRestartInhibit, 0) << "counter " << counter;
        if (counter == 1) std::copy(inst.ResidualLevels, inst.ResidualLevels + 32, quietLevel);
        if (counter < 65) continue;
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(inst.SoutNoiseFloor1[i], quietLevel[i]) << "counter " << counter << ", band " << i;
            ASSERT_EQ(inst.Spectral.SoutNoiseFloor2[i], quietLevel[i]) << "counter " << counter << ", band " << i;
        }
    }
    EXPECT_EQ(inst.SoutRestartCountAB, 9);
}

// A periodic near end inhibits the restart of the noise windows; so does a
// broadband far-end spectrum during start-up (which also keeps StartupOver 0).
TEST(ResidualAnalysis, RestartInhibitAndStartupEnd) {
    {
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        const std::vector<int16_t> tone = Sine(500, 8000, 256);
        std::copy(tone.begin(), tone.begin() + 128, inst.PrevSinSuperblock);
        std::copy(tone.begin() + 128, tone.end(), QuarixEcAt(inst, inst.SinHistoryBase));
        QuarixEcResidualAnalyse(inst);  // counter 0: a restart point
        EXPECT_EQ(inst.Spectral.NoiseRestartInhibit, 1);
        EXPECT_EQ(inst.SoutRestartCountAB, 0);
    }
    {
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        int32_t *autoSpectrum = QuarixEcAt(inst, inst.Search.FarAutoSpectrum);
        for (int i = 0; i < 256; ++i) autoSpectrum[i] = i % 2 ? 0 : 50000;  // flat power, no phase
        EXPECT_EQ(QuarixEcBroadbandCheck(inst, autoSpectrum), 1);
        QuarixEcResidualAnalyse(inst);
        EXPECT_EQ(inst.Spectral.NoiseRestartInhibit, 1);
        EXPECT_EQ(inst.StartupOver, 0);
        std::vector<int32_t> zero(256, 0);
        EXPECT_EQ(QuarixEcBroadbandCheck(inst, zero.data()), 0);
    }
    {
        // Past 759999 samples the next restart point ends the start-up.
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        inst.SampleCounter = 760000;
        inst.SoutNoiseCounter = 1;
        QuarixEcResidualAnalyse(inst);
        EXPECT_EQ(inst.StartupOver, 0);  // not a restart point
        inst.SoutNoiseCounter = 64;
        QuarixEcResidualAnalyse(inst);
        EXPECT_EQ(inst.StartupOver, 1);
    }
    {
        // At 759999 samples, at a restart point, the start-up goes on.
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        inst.SampleCounter = 759999;
        inst.SoutNoiseCounter = 64;
        QuarixEcResidualAnalyse(inst);
        EXPECT_EQ(inst.StartupOver, 0);
    }
    // The broadband check runs only on a far-end spectrum whose first value
    // is above 1000; a spectrum it does not find broadband ends the start-up.
    for (const int32_t first : {1000, 1001}) {
        SCOPED_TRACE(first);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcAt(inst, inst.Search.FarAutoSpectrum)[0] = first;
        QuarixEcResidualAnalyse(inst);  // counter 0: a restart point
        EXPECT_EQ(inst.StartupOver, first > 1000 ? 1 : 0);
    }
}

// A narrow residual peak in the band where the echo estimate peaks is tonal;
// a peak elsewhere, or an estimate too low, is not.
TEST(ResidualAnalysis, TonalBand) {
    struct Case { const char *what; int estimateBand; int16_t estimateLevel; int expected; };
    const Case cases[] = {
        {"estimate peaks in the residual's band", 9, 24, 9},
        {"estimate peaks in another band", 12, 24, 255},
        {"estimate at 20 or below", 9, 8, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        const std::vector<int16_t> tone = Sine(1125, 3000, 128);  // band 9's centre, bin 36
        std::copy(tone.begin(), tone.end(), QuarixEcAt(inst, inst.ResidualHistoryBase));
        std::fill_n(inst.EchoEstimate, 33, int16_t{-500});
        inst.EchoEstimate[c.estimateBand] = static_cast<int16_t>(c.estimateLevel - 4);  // + the rounding's 4
        QuarixEcResidualAnalyse(inst);
        const int16_t *levels = inst.ResidualLevels;
        ASSERT_EQ(std::max_element(levels, levels + 32) - levels, 9);
        EXPECT_EQ(inst.Spectral.TonalBand, c.expected);
    }
}

// Two peaks of 6400 at the bins given, O = 16 (bins 0 and 100): r = 800,
// and the peak regions far above the rest.
std::vector<std::pair<int, int32_t>> Dual(int low, int high) {
    return {{low, 6400 << 7}, {high, 6400 << 7}, {0, 2000}, {100, 200}};
}

// Peaks of 10000 at bins 23 and 45, O = 30 at bin 0 and 170 more of Q at bin
// 36 (between the two peak regions), plus the bins given.
std::vector<std::pair<int, int32_t>> PeakRegions(std::vector<std::pair<int, int32_t>> more) {
    more.insert(more.end(), {{23, 10000 << 7}, {45, 10000 << 7}, {0, 30 << 7}, {36, 170 << 7}});
    return more;
}

// The tonal rule's comparisons at their edges, for the residual levels of
// the tone above (G, the peak in band 9): the estimate's peak F in the same
// band must exceed 20 and lie at least two 3-dB steps below G.
TEST(ResidualAnalysis, TonalBandEdges) {
    const std::vector<int16_t> tone = Sine(1125, 3000, 128);
    const auto run = [&tone](int16_t estimatePeak) {
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        std::copy(tone.begin(), tone.end(), QuarixEcAt(inst, inst.ResidualHistoryBase));
        std::fill_n(inst.EchoEstimate, 33, int16_t{-500});
        // The tone's step test gives b = 0 (inside 3000, bit 11; a half step
        // of -1166, bit 10): +7, then the rounding up of +4 with the two low
        // bits cleared.
        inst.EchoEstimate[9] = static_cast<int16_t>(estimatePeak - 11);
        QuarixEcResidualAnalyse(inst);
        return std::make_pair(inst.ResidualLevels[9], int{inst.Spectral.TonalBand});
    };
    const int g = run(24).first;
    ASSERT_GE(g >> 2, 8) << "the tone must stand two steps above an estimate of 24";
    struct Case { const char *what; int16_t estimatePeak; int expected; };
    const Case cases[] = {
        {"F = 20", 20, 255},
        {"F = 24", 24, 9},
        {"F two steps below G", static_cast<int16_t>(4 * ((g >> 2) - 2)), 9},
        {"F one step below G", static_cast<int16_t>(4 * ((g >> 2) - 1)), 255},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.estimatePeak).second, c.expected) << c.what << " (G " << g << ")";
}

// The dual-tone test on crafted power spectra.
TEST(DtmfCheck, Table) {
    Channel ch = Channel::Make(ConfigWith(64));
    const QuarixEcInstance &inst = Inst(ch);
    struct Case { const char *what; std::vector<std::pair<int, int32_t>> bins; int expected; };
    const Case cases[] = {
        {"r > 900, peaks 1000 and 4999", {{25, 1000 << 7}, {43, 4999 << 7}}, 1},
        {"r > 900, peaks 1000 and 5000", {{25, 1000 << 7}, {43, 5000 << 7}}, 0},
        {"r > 900, one peak only", {{25, 1000 << 7}}, 0},
        // I = 12800, O = 16: r = 800
        {"500 < r <= 900, low 23 and high 45", {{23, 6400 << 7}, {45, 6400 << 7}, {0, 2000}, {100, 200}}, 1},
        {"500 < r <= 900, low peak at 18", {{18, 6400 << 7}, {45, 6400 << 7}, {0, 2000}, {100, 200}}, 0},
        {"r <= 500", {{25, 100000}, {43, 100000}, {5, 100000}}, 0},
        {"all zero", {}, 0},
        // r at its two limits (O = 10 from bin 0): 901 decides by the peaks
        // alone, 900 goes on to the positions (a low peak at 18 fails them).
        {"r = 901, low peak at 18", {{18, 4505 << 7}, {45, 4505 << 7}, {0, 10 << 7}}, 1},
        {"r = 900, low peak at 18", {{18, 4500 << 7}, {45, 4500 << 7}, {0, 10 << 7}}, 0},
        {"r = 501, low 23 and high 45", {{23, 2505 << 7}, {45, 2505 << 7}, {0, 10 << 7}}, 1},
        {"r = 500, low 23 and high 45", {{23, 2500 << 7}, {45, 2500 << 7}, {0, 10 << 7}}, 0},
        // The in-band region ends at bin 60 and the region below it at bin
        // 14 (61 above it): I = 2000 + 3000 over O = 5 is 1000 (the peak at 60
        // or 15 within four times the other); I = 20000 over O = 5 + 40 is 444.
        {"in-band energy at bin 60", {{25, 1000 << 7}, {43, 1000 << 7}, {60, 3000 << 7}, {100, 5 << 7}}, 1},
        {"in-band energy at bin 15", {{25, 1000 << 7}, {43, 1000 << 7}, {15, 3000 << 7}, {100, 5 << 7}}, 1},
        {"out-of-band energy at bin 14", {{25, 10000 << 7}, {43, 10000 << 7}, {14, 40 << 7}, {100, 5 << 7}}, 0},
        {"out-of-band energy at bin 61", {{25, 10000 << 7}, {43, 10000 << 7}, {61, 40 << 7}, {100, 5 << 7}}, 0},
        // Peak positions at the edges of the groups' tolerances (r = 800):
        // the low group covers bins 20 to 32, the high group 37 to 54.
        {"low peak at 19", Dual(19, 45), 0},
        {"low peak at 20", Dual(20, 45), 1},
        {"low peak at 32", Dual(32, 45), 1},
        {"low peak at 33", Dual(33, 45), 0},
        {"high peak at 36", Dual(23, 36), 0},
        {"high peak at 37", Dual(23, 37), 1},
        {"high peak at 54", Dual(23, 54), 1},
        {"high peak at 55", Dual(23, 55), 0},
        // The peak regions' sums, a = 6 (O = 30, r = 673 to 839): peaks of
        // 10000 at 23 and 45 over Q = 30 + 170 give (5000 + 5000) / 100 =
        // 100, not above 100 (200 more at bin 29 give 101); 5000 more at bin
        // 29 (= 23 + 6) or 17 (= 23 - 6) counts in C and gives 125; at bin 16
        // it counts in Q and gives 3.
        {"peak regions over Q, exactly 100", PeakRegions({}), 0},
        {"peak regions over Q, 101", PeakRegions({{29, 200 << 7}}), 1},
        {"5000 at w + a", PeakRegions({{29, 5000 << 7}}), 1},
        {"5000 at w - a", PeakRegions({{17, 5000 << 7}}), 1},
        {"5000 at w - a - 1", PeakRegions({{16, 5000 << 7}}), 0},
        {"5000 at B + a", PeakRegions({{51, 5000 << 7}}), 1},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> p(128, 0);
        for (const auto &[bin, value] : c.bins) p[bin] += value;
        EXPECT_EQ(QuarixEcDtmfCheck(inst, p.data(), 0), c.expected) << c.what;
    }
}

// Key tones on Sin through the block step: the bypass holds for four blocks
// from a hit at phase 1; single tones and noise never hit; a far-end key tone
// holds the near-end guard off for T superblocks.
class DtmfThroughTheBlockStep : public testing::Test {
protected:
    void SetUp() override {
        QuarixEcChannelConfig c = ConfigWith(64);
        ch_ = Channel::Make(c);
    }
    // Runs blocks of the two signals; returns the DtmfBypassHold after each.
    std::vector<int16_t> Run(const std::vector<int16_t> &rin, const std::vector<int16_t> &sin) {
        std::vector<int16_t> holds;
        for (size_t at = 0; at + 32 <= sin.size(); at += 32) {
            Block r{}, s{};
            std::copy_n(rin.begin() + static_cast<long>(at), 32, r.begin());
            std::copy_n(sin.begin() + static_cast<long>(at), 32, s.begin());
            (void)RunBlock(ch_.instance(), r, s);
            holds.push_back(Inst(ch_).DtmfBypassHold);
        }
        return holds;
    }
    Channel ch_;
};

std::vector<int16_t> Digit(double low, double high, double dbfs, int n) {
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20) / 2;
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<int16_t>(std::lround(amplitude * (std::sin(2 * kPi * low * i / 8000) + std::sin(2 * kPi * high * i / 8000 + 1))));
    return x;
}

TEST_F(DtmfThroughTheBlockStep, SixteenDigitsHitAndSingleTonesDoNot) {
    const double lows[] = {697, 770, 852, 941}, highs[] = {1209, 1336, 1477, 1633};
    const std::vector<int16_t> silence(1280, 0);
    for (double dbfs : {-10.0, -25.0}) {
        for (double low : lows) {
            for (double high : highs) {
                SetUp();
                const std::vector<int16_t> holds = Run(silence, Digit(low, high, dbfs, 1280));
                EXPECT_TRUE(std::any_of(holds.begin() + 2, holds.end(), [](int16_t h) { return h > 0; }))
                    << low << " + " << high << " Hz at " << dbfs << " dBFS";
            }
        }
    }
    for (double single : {697.0, 1209.0}) {
        SetUp();
        const std::vector<int16_t> holds = Run(silence, Sine(single, 10000, 1280));
        EXPECT_TRUE(std::all_of(holds.begin(), holds.end(), [](int16_t h) { return h == 0; })) << single << " Hz";
    }
    SetUp();
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> white(4096);
    for (int16_t &v : white) v = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
    const std::vector<int16_t> holds = Run(std::vector<int16_t>(4096, 0), white);
    EXPECT_TRUE(std::all_of(holds.begin(), holds.end(), [](int16_t h) { return h == 0; })) << "white noise";
}

TEST_F(DtmfThroughTheBlockStep, HoldsAndTheFarEndHold) {
    // A digit that starts with phase 0: the first test at phase 1 hits; the
    // hold is 2 there and counts down over the next odd phases.
    const std::vector<int16_t> silence(2048, 0);
    std::vector<int16_t> sin(2048, 0);
    const std::vector<int16_t> digit = Digit(770, 1336, -10, 64);
    std::copy(digit.begin(), digit.end(), sin.begin() + 128);  // blocks 4 and 5: phases 0 and 1
    const std::vector<int16_t> holds = Run(silence, sin);
    EXPECT_EQ(holds[5], 2);   // phase 1 hit
    EXPECT_EQ(holds[6], 2);   // phase 2: no test
    EXPECT_EQ(holds[7], 1);   // phase 3: no hit, one less
    EXPECT_EQ(holds[9], 0);   // next phase 1
    // A far-end digit sets the far-end hold to T, and near hits then clear the bypass.
    SetUp();
    const std::vector<int16_t> farDigit = Digit(852, 1477, -10, 2048);
    (void)Run(farDigit, std::vector<int16_t>(256, 0));
    EXPECT_EQ(Inst(ch_).FarDtmfHold, 4);
    const std::vector<int16_t> nearHolds = Run(std::vector<int16_t>(256, 0), Digit(852, 1477, -10, 256));
    EXPECT_TRUE(std::all_of(nearHolds.begin(), nearHolds.end(), [](int16_t h) { return h == 0; }));
}

// Block levels: a silent far end never sets the floors; after a quiet start a
// far end well above its floor is active; the statistics' averages follow a
// constant level.
TEST(BlockLevels, FloorsActivityAndAverages) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    for (int sb = 0; sb < 130; ++sb) QuarixEcBlockLevels(inst);
    EXPECT_EQ(inst.Stats.FarFloorA, 0);
    EXPECT_EQ(inst.Stats.FarFloorB, 0);
    EXPECT_EQ(inst.Stats.FarActive, 0);
    // A quiet far end over both windows' restart points sets both floors at
    // its level and is not active; a loud one then is.
    int16_t *far = QuarixEcAt(inst, inst.RinSuppressedHistoryBase);
    const std::vector<int16_t> quiet = Sine(440, 100, 128), loud = Sine(440, 10000, 128);
    inst.Stats.LevelCount = 128;  // a restart point
    std::copy(quiet.begin(), quiet.end(), far);
    for (int sb = 0; sb < 70; ++sb) QuarixEcBlockLevels(inst);
    EXPECT_GT(inst.Stats.FarFloorA, 12);
    EXPECT_GT(inst.Stats.FarFloorB, 12);
    EXPECT_EQ(inst.Stats.FarActive, 0);
    std::copy(loud.begin(), loud.end(), far);
    QuarixEcBlockLevels(inst);
    QuarixEcBlockLevels(inst);
    EXPECT_EQ(inst.Stats.FarActive, 1);
}

// 64 samples whose half level (4e + f of the energy at scale 6) is the one
// given: n samples of value c give the energy n c^2 / 64.
std::vector<int16_t> HalfAtLevel(int level) {
    struct Made { int level, count, value; };
    constexpr Made kMade[] = {
        {12, 64, 3},   // 9: e 3, f 0
        {13, 40, 4},   // 10: e 3, f 1
        {36, 64, 23},  // 529: e 9, f 0
        {37, 64, 26},  // 676: e 9, f 1
        {44, 64, 46},  // 2116: e 11, f 0
        {45, 64, 51},  // 2601: e 11, f 1
    };
    const Made &m = *std::find_if(std::begin(kMade), std::end(kMade), [level](const Made &k) { return k.level == level; });
    std::vector<int16_t> v(64, 0);
    std::fill_n(v.begin(), m.count, static_cast<int16_t>(m.value));
    return v;
}

// The far end's floors and activity at their edges.  A floor window takes a
// half level above 12 (the lower of the two halves, m), below it between
// restarts and at once at a restart (every 64th superblock; window B when bit
// 6 of the count is set).  With f the lower floor, the far end is active
// when all four of the last two superblocks' half levels exceed f + 16, or
// when some do and the newest half exceeds f + 24.
TEST(BlockLevels, FloorAndActivityEdges) {
    struct Case {
        const char *what;
        int32_t levelCount;
        uint8_t floorA, floorB;
        uint8_t before[2];
        int t, u;  // the new half levels
        uint8_t floorAAfter, floorBAfter, active;
    };
    const Case cases[] = {
        {"all four above f + 16", 1, 20, 20, {37, 37}, 37, 37, 20, 20, 1},
        {"three above f + 16, the newest not above f + 24", 1, 20, 20, {36, 37}, 37, 37, 20, 20, 0},
        {"two above, the newest above f + 24", 1, 20, 20, {0, 0}, 37, 45, 20, 20, 1},
        {"two above, the newest at f + 24", 1, 20, 20, {0, 0}, 37, 44, 20, 20, 0},
        {"13 lowers the window", 1, 20, 20, {0, 0}, 13, 13, 13, 20, 0},
        {"12 does not", 1, 20, 20, {0, 0}, 12, 12, 20, 20, 0},
        {"the lower half counts", 1, 20, 20, {0, 0}, 37, 13, 13, 20, 0},
        {"a restart of window B takes 13", 64, 20, 50, {0, 0}, 13, 13, 20, 13, 0},
        {"a restart of window B does not take 12", 64, 20, 50, {0, 0}, 12, 12, 20, 50, 0},
        {"a restart of window A takes a higher level", 128, 20, 50, {0, 0}, 37, 37, 37, 50, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcEchoStats &st = inst.Stats;
        st.LevelCount = c.levelCount;
        st.FarFloorA = c.floorA;
        st.FarFloorB = c.floorB;
        st.FarHalfLevels[0] = c.before[0];
        st.FarHalfLevels[1] = c.before[1];
        int16_t *far = QuarixEcAt(inst, inst.RinSuppressedHistoryBase);
        const std::vector<int16_t> first = HalfAtLevel(c.t), second = HalfAtLevel(c.u);
        std::copy(first.begin(), first.end(), far);
        std::copy(second.begin(), second.end(), far + 64);
        QuarixEcBlockLevels(inst);
        EXPECT_EQ(st.FarHalfLevels[0], c.t);
        EXPECT_EQ(st.FarHalfLevels[1], c.u);
        EXPECT_EQ(st.FarFloorA, c.floorAAfter);
        EXPECT_EQ(st.FarFloorB, c.floorBAfter);
        EXPECT_EQ(st.FarActive, c.active);
    }
}

TEST(BlockLevels, StatisticsAveragesFollowAConstantLevel) {
    QuarixEcChannelConfig c = ConfigWith(64);
    Channel ch = Channel::Make(c);
    const std::vector<int16_t> tone = Sine(1000, 4000, 32 * 400);
    for (int b = 0; b < 400; ++b) {
        Block s{};
        std::copy_n(tone.begin() + 32 * b, 32, s.begin());
        (void)RunBlock(ch.instance(), s, s);
    }
    // The half-superblock energy at scale 6 of the conditioned Sin.
    const int16_t *y = QuarixEcAt(Inst(ch), Inst(ch).SinHistoryBase);
    int64_t energy = 0;
    for (int n = 0; n < 64; ++n) energy += int64_t{y[n]} * y[n];
    const int e = 63 - __builtin_clzll(static_cast<unsigned long long>(energy >> 6));
    QuarixEcChannelStats stats{};
    ASSERT_EQ(QuarixApiEcChannelStatsGet(ch.instance(), &stats), 0u);
    EXPECT_NEAR(stats.SinLevelAverage, 3 * e - 89, 3);
}

TEST(SpectralAnalysis, RampPattern) {
    std::vector<uint8_t> buffer(kQuarixEcRampPatternBytes + 1, 0xEE);
    EXPECT_EQ(QuarixEcRampPatternFill(buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[255], 255);
    EXPECT_EQ(buffer[256], 0);
    EXPECT_EQ(buffer[1562], 1562 % 256);
    EXPECT_EQ(buffer[1563], 0xEE);
}

}  // namespace
