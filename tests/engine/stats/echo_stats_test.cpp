// Echo-level statistics: reset and restart, the root's triggers, the
// similarity histogram, normalised correlation, the far-end lag
// classification and the report image.
#include "engine/instance/instance.h"
#include "engine/stats/echo_stats.h"
#include "engine/stats/erl_tracking.h"
#include "engine/stats/region_tracker.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

Channel Fresh(int32_t tail, int32_t bulk = 0, int32_t defaultErl = 0) {
    QuarixEcChannelConfig c = ConfigWith(tail, bulk);
    c.DefaultErl = defaultErl;
    return Channel::Make(c);
}

int32_t Le16(const QuarixEcEchoStats &s, int offset) {
    return static_cast<int16_t>(s.StatsReport[offset] | s.StatsReport[offset + 1] << 8);
}
int32_t Le32(const QuarixEcEchoStats &s, int offset) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | s.StatsReport[offset + k];
    return static_cast<int32_t>(v);
}

// The first root call resets: delays by T plus D, seeds, windows, and the
// fields that survive.
TEST(EngineEchoStats, ResetDelaysSeedsAndSurvivors) {
    struct Case {
        int32_t tailMs, bulkMs;
        int near, residual;
    } cases[] = {
        {128, 0, 2, 6}, {128, 32, 4, 8}, {32, 0, 0, 1}, {64, 0, 1, 3}, {192, 48, 8, 12}, {256, 0, 6, 12},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "tail " << k.tailMs << " bulk " << k.bulkMs);
        Channel ch = Fresh(k.tailMs, k.bulkMs, -6);
        QuarixEcInstance &inst = Inst(ch);
        const int t = k.tailMs / 16, d = k.bulkMs / 16;
        QuarixEcEchoStats &s = inst.Stats;
        s.EstimatorCount = 7;
        s.FarColourCount = 3;
        s.NearPeriodicCount = 4;
        s.StatsReport[100] = 0x5A;
        s.FarCrossCount = 9;
        s.CorrelationHistogram[4] = 2;
        inst.Erl.ErlCount[3] = 5;
        inst.Tracker.BestScore = 99;
        QuarixEcStatsUpdate(inst);
        EXPECT_EQ(s.NearAnalysisDelay, k.near);
        EXPECT_EQ(s.ResidualAnalysisDelay, k.residual);
        EXPECT_EQ(s.RegionLength, t + d);
        EXPECT_EQ(s.StatsTotal, 1);
        EXPECT_EQ(s.StatsCount, 1);
        EXPECT_EQ(s.FarCrossCount, 0);
        EXPECT_EQ(s.CorrelationHistogram[4], 0);
        EXPECT_EQ(inst.Erl.ErlCount[3], 0);
        EXPECT_EQ(inst.Tracker.BestScore, 0);
        EXPECT_EQ(s.EstimatorCount, 7);
        EXPECT_EQ(s.FarColourCount, 3);
        EXPECT_EQ(s.NearPeriodicCount, 4);
        EXPECT_EQ(s.StatsReport[100], 0x5A);
        const QuarixEcRegionTracker &r = inst.Tracker;
        EXPECT_EQ(r.EchoHalfPartition, kQuarixEcNoLocation);
        EXPECT_EQ(r.CandidateA, kQuarixEcNoLocation);
        EXPECT_EQ(r.CandidateB, kQuarixEcNoLocation);
        for (const int8_t first : {r.EchoWindowFirst, r.NearWindowFirst, r.KnownWindowFirst}) EXPECT_EQ(first, 0);
        for (const int8_t last : {r.EchoWindowLast, r.NearWindowLast, r.KnownWindowLast}) EXPECT_EQ(last, t - 1);
        for (int b = 0; b < 32; ++b) {
            EXPECT_EQ(inst.Erl.BandErl[b], -2);
            EXPECT_EQ(inst.Erl.TrackedErl[b], -2);
            EXPECT_EQ(inst.Erl.TrackedErlKnown[b], -2);
            EXPECT_EQ(inst.Erl.BandLevelLimit[b], 100);
        }
    }
}

// A restart keeps the ring, histogram, per-band state and tracker, and takes
// new delays from the echo location or the known path.
TEST(EngineEchoStats, RestartBranches) {
    struct Case {
        int8_t location;
        int16_t known, knownPartition;
        int near, residual;
    } cases[] = {
        {kQuarixEcNoLocation, 1, 5, 4, 4},  // D + KnownPartition / 2
        {kQuarixEcNoLocation, 0, 5, 4, 8},  // the reset's table plus D
        {9, 1, 3, 5, 5},                    // D + KnownPartition
        {13, 0, 0, 2, 6},                   // s 6 > T/2: residual s, near s - 4
        {5, 0, 0, 2, 6},                    // s 2: near s, residual s + 4
        {15, 0, 0, 3, 7},
        {-4, 0, 0, 2, 254},                 // near would be 254: the two swap
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "location " << int{k.location} << " known " << k.known);
        Channel ch = Fresh(128, 32);  // T 8, D 2
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcStatsUpdate(inst);
        QuarixEcEchoStats &s = inst.Stats;
        s.StatsCount = 12;
        s.NearCrossSpectrum[7] = 5;
        s.NearCrossCount = s.FarCrossRuns = 3;
        s.NearCorrelation = s.ResidualCorrelation = 1000;
        s.FarLags[3] = 9;
        s.FarCode = 0x82;
        s.CorrelationRing[2] = 77;
        s.CorrelationHistogram[5] = 6;
        inst.Erl.TrackedErl[4] = 9;
        inst.Tracker.CandidateA = 4;
        inst.Tracker.EchoHalfPartition = k.location;
        s.EchoPathKnown = k.known;
        s.KnownPartition = k.knownPartition;
        QuarixEcStatsRestart(inst);
        EXPECT_EQ(s.NearAnalysisDelay, k.near);
        EXPECT_EQ(s.ResidualAnalysisDelay, k.residual);
        EXPECT_EQ(s.StatsReport[kQuarixEcReportRestarted], 1);
        EXPECT_EQ(s.StatsCount, 0);
        EXPECT_EQ(s.NearCrossSpectrum[7], 0);
        EXPECT_EQ(s.NearCrossCount, 0);
        EXPECT_EQ(s.FarCrossRuns, 0);
        EXPECT_EQ(s.NearCorrelation, 0);
        EXPECT_EQ(s.ResidualCorrelation, 0);
        EXPECT_EQ(s.FarLags[3], 0);
        EXPECT_EQ(s.FarCode, 0);
        EXPECT_EQ(s.CorrelationRing[2], 77);
        EXPECT_EQ(s.CorrelationHistogram[5], 6);
        EXPECT_EQ(inst.Erl.TrackedErl[4], 9);
        EXPECT_EQ(inst.Tracker.CandidateA, 4);
    }
}

// The root advances the trace column, runs the analyses whose cross-spectra
// are complete and the tracker when it is due, and saturates the tracker age.
TEST(EngineEchoStats, RootTriggers) {
    Channel ch = Fresh(64);  // T 4, D 0, R 9, stride 25
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcEchoStats &s = inst.Stats;
    inst.BandTraceIndex = 24;
    QuarixEcStatsUpdate(inst);
    EXPECT_EQ(inst.BandTraceIndex, 0);
    EXPECT_EQ(s.TrackerAge, 1);

    s.FarCrossCount = 4;  // K
    s.FarCrossRuns = 2;
    s.NearCrossCount = 4;  // but StatsCount 1 is not above the near delay 1
    s.TrackerAge = 32767;
    s.TrackerBlocked = 1;
    QuarixEcStatsUpdate(inst);
    EXPECT_EQ(s.FarCrossCount, 0) << "the far analysis ran";
    EXPECT_EQ(Le16(s, kQuarixEcReportFarCrossRuns), 2);
    EXPECT_EQ(s.NearCrossCount, 4) << "the near analysis waits for its delay";
    EXPECT_EQ(s.TrackerAge, 32767) << "blocked: no tracker run, and the age stays at its top";
    EXPECT_EQ(s.TrackerBlocked, 0);

    QuarixEcStatsUpdate(inst);
    EXPECT_EQ(s.NearCrossCount, 0) << "the near analysis ran";
    EXPECT_EQ(s.TrackerAge, 4 + 1) << "the tracker ran and set T + D";
    EXPECT_EQ(inst.Tracker.BestScoreIndex, kQuarixEcNoIndex) << "flat traces";
}

// A residual measurement that the near-end one asked for runs at the next
// root call, and no tracker runs in that superblock.
TEST(EngineEchoStats, RequestedResidualMeasurementBlocksTracker) {
    Channel ch = Fresh(64, 0, -6);  // T 4, D 0
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcEchoStats &s = inst.Stats;
    QuarixEcStatsUpdate(inst);
    s.KnownMeasureRequest = 1;
    s.EchoPathKnown = 1;
    s.ResidualCrossSpectrum[5] = 3;
    s.TrackerAge = 100;
    QuarixEcStatsUpdate(inst);
    EXPECT_EQ(s.KnownMeasureRequest, 0);
    EXPECT_EQ(s.ResidualCrossSpectrum[5], 0);
    EXPECT_EQ(inst.Erl.MeasuredErlKnown[0], -1) << "all-zero rows: no difference, read one lower";
    EXPECT_EQ(s.StatsReport[kQuarixEcReportTrackerRan], 1);
    EXPECT_EQ(s.TrackerAge, 101) << "no tracker run";
    EXPECT_EQ(s.TrackerBlocked, 0);
    QuarixEcStatsUpdate(inst);
    EXPECT_EQ(s.TrackerAge, 4 + 1) << "the tracker ran";
}

// Each value counts in its bin; the total counts 0 and values above 0x8000;
// Percentile40 is the lower edge of the bin that holds the top 40 %.
TEST(EngineEchoStats, Histogram) {
    Channel ch = Fresh(64);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcEchoStats &s = inst.Stats;
    QuarixEcStatsUpdate(inst);
    struct Step {
        int32_t value;
        int bin;
        int32_t total;
        uint16_t percentile;
    } steps[] = {
        {0xF400, 12, 1, 0xF333},  // n 1, limit 0: bin 12 holds it
        {0xC100, 8, 2, 0xF333},   // limit 0
        {0xC100, 8, 3, 0xC000},   // limit 1: bin 12 alone is not above it
        {0x9000, 4, 4, 0xC000},
        {0x8000, 3, 4, 0xC000},   // in bin 3, not in the total
        {0, 0, 5, 0xC000},
        {-70000, 1, 5, 0xC000},   // negative: bin 1, not counted
        {0x6666, 2, 5, 0xC000},
        {200000, 12, 6, 0xC000},  // beyond 1: bin 12; limit 2, bins 12 and 8 hold 4
    };
    int32_t bins[13] = {};
    for (const Step &k : steps) {
        SCOPED_TRACE(testing::Message() << "value " << k.value);
        s.LatestCorrelation = k.value;
        QuarixEcCorrelationHistogram(inst);
        ++bins[k.bin];
        for (int b = 0; b < 13; ++b) EXPECT_EQ(s.CorrelationHistogram[b], bins[b]) << "bin " << b;
        EXPECT_EQ(s.HistogramTotal, k.total);
        EXPECT_EQ(static_cast<uint16_t>(s.Percentile40), k.percentile);
    }

    // The upper 40 % reaching down to bin 1 gives 0; counted values missing
    // from the bins give 0x457.
    std::fill_n(s.CorrelationHistogram, 13, 0);
    s.CorrelationHistogram[1] = 10;
    s.HistogramTotal = 10;
    s.LatestCorrelation = 0x1000;
    QuarixEcCorrelationHistogram(inst);
    EXPECT_EQ(s.Percentile40, 0);
    std::fill_n(s.CorrelationHistogram, 13, 0);
    s.HistogramTotal = 10;
    QuarixEcCorrelationHistogram(inst);
    EXPECT_EQ(s.Percentile40, 0x457);
}

double Correlation(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    long double ab = 0, aa = 0, bb = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        ab += static_cast<long double>(a[k]) * b[k];
        aa += static_cast<long double>(a[k]) * a[k];
        bb += static_cast<long double>(b[k]) * b[k];
    }
    return static_cast<double>(ab / std::sqrt(aa * bb));
}

// Against a long-double oracle; identical vectors give about 65536,
// orthogonal ones and an all-zero vector 0.
TEST(EngineEchoStats, NormCorrelation) {
    const auto wave = [](double amplitude, double cycles, double phase) {
        std::vector<int16_t> v(128);
        for (int k = 0; k < 128; ++k)
            v[k] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles * k / 128 + phase)));
        return v;
    };
    const std::vector<int16_t> p = wave(12000, 3, 0.3);
    std::vector<int16_t> firstHalf(128, 0), secondHalf(128, 0), zero(128, 0);
    std::fill_n(firstHalf.begin(), 64, int16_t{900});
    std::fill_n(secondHalf.begin() + 64, 64, int16_t{-700});
    struct Case {
        const char *what;
        std::vector<int16_t> ref, vector;
        double want, tolerance;
    } cases[] = {
        {"identical", p, p, 65536, 900},
        {"smaller copy", p, wave(40, 3, 0.3), 65536, 900},
        {"negated", p, wave(-12000, 3, 0.3), -65536, 900},
        {"shifted", p, wave(20000, 3, 1.2), 65536 * Correlation(p, wave(20000, 3, 1.2)), 900},
        {"orthogonal", firstHalf, secondHalf, 0, 0},
        {"zero vector", p, zero, 0, 0},
        {"zero reference", zero, p, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int16_t *vectors[] = {k.vector.data()};
        int32_t out = 1;
        QuarixEcNormCorrelation(k.ref.data(), vectors, 128, 1, &out);
        EXPECT_NEAR(out, k.want, k.tolerance);
    }
}

struct FarCase {
    const char *what;
    std::vector<int16_t> lags;
    uint8_t runs, wideBand;
    int16_t code;
    uint8_t periodic, colour;  // FarColourCount from 1
};

std::vector<int16_t> Lags(double offset, double amplitude, double period) {
    std::vector<int16_t> v(128);
    for (int k = 0; k < 128; ++k)
        v[k] = static_cast<int16_t>(std::lround(offset + amplitude * std::cos(2 * std::numbers::pi * k / period)));
    return v;
}

// Lag 0, then -neg at the odd lags and pos at the even ones: a sign change
// at every lag, the first to negative at lag 1, the later peak pos.
std::vector<int16_t> Alternating(int16_t lag0, int16_t pos, int16_t neg) {
    std::vector<int16_t> v(128);
    v[0] = lag0;
    for (int k = 1; k < 128; ++k) v[k] = k % 2 ? static_cast<int16_t>(-neg) : pos;
    return v;
}

// Runs of 20 lags of 1000 and -1000 from lag 0 on: `changes` sign changes,
// the rest of the lags keeping the sign of the last run.
std::vector<int16_t> Runs(int changes) {
    std::vector<int16_t> v(128);
    for (int k = 0; k < 128; ++k) v[k] = std::min(k / 20, changes) % 2 ? -1000 : 1000;
    return v;
}

TEST(EngineEchoStats, FarLagClassify) {
    std::vector<int16_t> impulse(128), noPeak(128), twoCrossings(128, 50);
    impulse[0] = 10000;
    for (int k = 1; k < 128; ++k) impulse[k] = k % 2 ? -10 : 10;
    noPeak[0] = 3000;
    for (int k = 1; k < 128; ++k) noPeak[k] = k % 2 ? -5 : 0;  // 0 counts as positive, but is no peak
    for (int k = 30; k < 100; ++k) twoCrossings[k] = -50;
    const std::vector<int16_t> periodic = Lags(0, 1000, 16), positive = Lags(300, 1000, 16);
    std::vector<int16_t> decaying(128);
    for (int k = 0; k < 128; ++k) decaying[k] = static_cast<int16_t>(8000 - 60 * k);
    const FarCase cases[] = {
        {"few crossings", decaying, 2, 0, 0x81, 0, 1},
        {"two crossings, narrow band", twoCrossings, 2, 0, 0x81, 0, 1},
        {"two crossings, wide band", twoCrossings, 2, 1, 0, 1, 2},
        {"impulse", impulse, 2, 0, 0x82, 0, 0},
        {"periodic", periodic, 2, 0, 0, 1, 2},
        {"mostly positive", positive, 2, 0, 0x86, 1, 2},
        {"one run", periodic, 1, 0, 0x85, 1, 2},
        {"no later peak", noPeak, 2, 0, 0x82, 0, 0},
        // The ratio q of lag 0 to the later peak at its limits: below 4
        // (0x40000) usable; up to 0x10500 periodic; above 10 (0xA0000) the
        // colour count falls.
        {"ratio 3.999", Alternating(3999, 1000, 1000), 2, 0, 0, 0, 2},
        {"ratio 4", Alternating(4000, 1000, 1000), 2, 0, 0x82, 0, 2},
        {"ratio 10", Alternating(10000, 1000, 1000), 2, 0, 0x82, 0, 2},
        {"ratio 10.01", Alternating(10010, 1000, 1000), 2, 0, 0x82, 0, 0},
        {"ratio 261/256 = 0x10500", Alternating(2610, 2560, 2560), 2, 0, 0, 1, 2},
        {"ratio 2611/2560", Alternating(2611, 2560, 2560), 2, 0, 0, 0, 2},
        // 3 sum against the sum of magnitudes: 2048 + 63 1024 - 64 a is a
        // third of 2048 + 63 1024 + 64 a at a = 520.
        {"3 sum equal to the magnitudes", Alternating(2048, 1024, 520), 2, 0, 0, 0, 2},
        {"3 sum above the magnitudes", Alternating(2048, 1024, 519), 2, 0, 0x86, 0, 2},
        {"four sign changes", Runs(4), 2, 0, 0x81, 0, 1},
        {"five sign changes", Runs(5), 2, 0, 0, 1, 2},
    };
    for (const FarCase &k : cases) {
        SCOPED_TRACE(k.what);
        QuarixEcChannelConfig c = ConfigWith(64);
        c.WideBand = k.wideBand;
        Channel ch = Channel::Make(c);
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcEchoStats &s = inst.Stats;
        std::copy(k.lags.begin(), k.lags.end(), s.FarLags);
        s.FarCrossRuns = k.runs;
        s.FarColourCount = 1;
        s.FarPeriodic = 7;
        EXPECT_EQ(QuarixEcFarLagClassify(inst), k.code);
        EXPECT_EQ(s.FarPeriodic, k.code == 0x81 ? 7 : k.periodic);
        EXPECT_EQ(s.FarColourCount, k.colour);
    }
}

// The ratio in the report: lag 0 over the later peak, 65536 = 1; without a
// later peak, the largest value.
TEST(EngineEchoStats, FarLagRatio) {
    Channel ch = Fresh(64);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcEchoStats &s = inst.Stats;
    s.FarCrossRuns = 2;
    std::fill_n(s.FarLags, 128, int16_t{0});
    s.FarLags[0] = 10000;
    for (int k = 1; k < 128; ++k) s.FarLags[k] = k % 2 ? -10 : 10;
    (void)QuarixEcFarLagClassify(inst);
    EXPECT_EQ(Le32(s, kQuarixEcReportFarRatio), 1000 * 65536);
    for (int k = 1; k < 128; ++k) s.FarLags[k] = k % 2 ? -10 : 0;
    (void)QuarixEcFarLagClassify(inst);
    EXPECT_EQ(Le32(s, kQuarixEcReportFarRatio), INT32_MAX);
}

// The far-end analysis clears the image but for its first field and notes
// its time and runs; a ring update then fills it, byte by byte in
// little-endian order.
TEST(EngineEchoStats, ReportImage) {
    QuarixEcChannelConfig c = ConfigWith(64, 16);  // T 4, D 1, K 5, R 10
    c.DefaultErl = -6;
    c.WideBand = 0;
    Channel ch = Channel::Make(c);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcEchoStats &s = inst.Stats;
    QuarixEcStatsUpdate(inst);
    std::fill_n(s.StatsReport, 220, uint8_t{0xEE});
    s.EstimatorCount = 0x1233;
    inst.SampleCounter = 0x01020300;
    s.FarCrossRuns = 1;
    QuarixEcLagAnalyse(inst, kQuarixEcLagFar, 0);  // zero spectrum: few crossings, one run
    EXPECT_EQ(s.StatsReport[0], 0xEE);
    EXPECT_EQ(s.StatsReport[1], 0xEE);
    EXPECT_EQ(Le32(s, 4), 0x01020300 - 128 * 5 - 96);
    EXPECT_EQ(Le16(s, 24), 1);
    EXPECT_EQ(s.FarCode, 0x85);
    for (int k = 2; k < 220; ++k) {
        if (k < 4 || k > 7) {
            EXPECT_EQ(s.StatsReport[k], k == 24 ? 1 : 0) << k;
        }
    }

    // Levels that measure 6 steps (18 dB) in every band; the near window
    // reaches the tail's end, so K - 1 = 4 candidates count.
    inst.Tracker.EchoHalfPartition = 5;
    QuarixEcStatsRestart(inst);
    const int rows = inst.LevelRows;
    std::fill_n(QuarixEcAt(inst, inst.FarLevelRing), 33 * rows, int8_t{40});
    std::fill_n(QuarixEcAt(inst, inst.FarMidLevelRing), 33 * rows, int8_t{41});
    std::fill_n(QuarixEcAt(inst, inst.NearLevelRing), 33 * rows, int8_t{16});
    std::fill_n(QuarixEcAt(inst, inst.FarExponentRingA), rows, int8_t{20});
    std::fill_n(QuarixEcAt(inst, inst.FarExponentRingB), rows, int8_t{20});
    s.FarCode = 0;
    s.NearCorrelation = -0x12345;
    s.ResidualCorrelation = 0x23456;
    QuarixEcRegionTracker &r = inst.Tracker;
    r.EchoWindowFirst = 1;
    r.EchoWindowLast = 2;
    r.NearWindowFirst = 0;
    r.NearWindowLast = 3;
    r.KnownWindowFirst = 2;
    r.KnownWindowLast = 3;
    r.TrackWindowFirst = 1;
    r.TrackWindowLast = 3;
    inst.Erl.ErlNearCount[31] = 2;  // band 31 measures above its tracked value: cleared
    QuarixEcCorrelationRingUpdate(inst);

    EXPECT_EQ(s.EstimatorCount, 0x1234);
    const std::vector<std::pair<int, uint8_t>> bytes = {
        {0, 0x34}, {1, 0x12},                                     // EstimatorCount
        {8, 0x20}, {9, 0x03}, {10, 0x02}, {11, 0x01},             // sample counter + 32
        {12, 0}, {13, 0},                                         // FarCode
        {14, 0xCB}, {15, 0xED},                                   // -0x12345 >> 4 = -0x1235
        {16, 0x45}, {17, 0x23},                                   // 0x2345
        {18, 0}, {19, 0}, {20, 0},
        {27, 1}, {28, 2}, {29, 0}, {30, 3},                       // echo and near windows
        {31, 0xFE}, {62, 0xFE},                                   // BandErl -2
        {63, 6}, {94, 6},                                         // MeasuredErl
        {95, 0}, {126, 0},                                        // ErlCount
        {127, 0}, {128, 0}, {129, 2}, {130, 3}, {131, 0}, {132, 5},
        {148, 1}, {149, 3}, {150, 1},                             // track window; a tracker ran
        {184, 1},                                                 // restarted
        {187, 0}, {218, 0}, {219, 0},                             // ErlNearCount
    };
    for (const auto &[offset, value] : bytes) EXPECT_EQ(s.StatsReport[offset], value) << "offset " << offset;
    EXPECT_EQ(Le32(s, 4), 0x01020300 - 128 * 5 - 96) << "kept from the far analysis";
    EXPECT_EQ(s.LatestCorrelation, 0x23456) << "the larger of near and residual while no path is known";
    EXPECT_EQ(s.CorrelationRing[0], 0x23456);
    EXPECT_EQ(s.CorrelationRingIndex, 1);
    EXPECT_EQ(s.TrackerBlocked, 1);
    EXPECT_EQ(s.ErlUpdates, 1);
}

}  // namespace
