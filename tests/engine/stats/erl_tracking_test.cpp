// Per-band echo return loss: the weighted measurement, the rows it reads, the
// two trackers and the re-seeds.
#include "engine/instance/instance.h"
#include "engine/stats/echo_stats.h"
#include "engine/stats/erl_tracking.h"
#include "engine/stats/region_tracker.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

// A reset instance: BandErl, TrackedErl and TrackedErlKnown at DefaultErl / 3.
Channel Reset(int32_t tail, int32_t bulk = 0, int32_t defaultErl = -6, int32_t wideBand = 0) {
    QuarixEcChannelConfig c = ConfigWith(tail, bulk);
    c.DefaultErl = defaultErl;
    c.WideBand = wideBand;
    Channel ch = Channel::Make(c);
    QuarixEcStatsUpdate(Inst(ch));
    return ch;
}

// Level rows of one code in every band.
struct Rows {
    std::array<int8_t, 33> far{}, mid{}, nearMax{};
    explicit Rows(int8_t farCode, int8_t midCode, int8_t nearCode) {
        far.fill(farCode);
        mid.fill(midCode);
        nearMax.fill(nearCode);
    }
};

// One candidate: the result is its far level minus its near level in 3-dB
// steps, whatever its weight (2^25, 2^27 and 2^31), except that a sum whose
// two bits below the leading one are 0 reads one lower.
TEST(EngineErl, MeasureOneCandidate) {
    struct Case {
        int8_t exponent;
        int8_t farCode, midCode, nearCode;
        int8_t want;
    } cases[] = {
        {24, 40, 44, 16, 6},    // f = 10, q = 4
        {26, 40, 44, 16, 6},
        {30, 40, 44, 16, 6},
        {26, 41, 40, 20, 5},    // f = min >> 2 = 10
        {26, 12, 50, 40, -7},   // f = 3, q = 10
        {26, 36, 36, -4, 10},   // q = -1
        {24, -20, -20, 0, -5},
        {26, 40, 40, 24, 3},    // 4: the bits below its leading bit are 0
        {26, 40, 40, 40, -1},   // 0
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "w 2^" << k.exponent + 1 << ", codes " << int{k.farCode} << " "
                                        << int{k.midCode} << " " << int{k.nearCode});
        const Rows rows(k.farCode, k.midCode, k.nearCode);
        const QuarixEcErlCandidate c = {k.exponent, k.exponent, rows.far.data(), rows.mid.data(), rows.nearMax.data()};
        std::array<int8_t, 32> out{}, peak{};
        QuarixEcErlMeasure(&c, 1, out.data(), peak.data());
        for (int b = 0; b < 32; ++b) {
            EXPECT_EQ(out[b], k.want) << "band " << b;
            EXPECT_EQ(peak[b], std::min(k.farCode, k.midCode) >> 2) << "band " << b;
        }
    }
}

// Three candidates: the mean of far minus near weighted by 2^eA + 2^eB,
// rounded down; a silent far end (exponents 0) weighs them equally.
TEST(EngineErl, MeasureWeightedMean) {
    struct Case {
        std::array<int8_t, 3> exponents;
        std::array<int, 3> differences;  // far minus near, in steps
    } cases[] = {
        {{20, 19, 18}, {7, 6, 0}},
        {{20, 19, 18}, {6, 6, 5}},
        {{20, 19, 18}, {-3, 5, 1}},
        {{18, 20, 19}, {0, 7, 6}},
        {{0, 0, 0}, {3, 6, 10}},
        {{0, 0, 0}, {10, 3, 6}},
        {{12, 12, 14}, {9, 1, 3}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "differences " << k.differences[0] << " " << k.differences[1] << " "
                                        << k.differences[2]);
        std::array<Rows, 3> rows = {Rows(80, 80, 0), Rows(80, 80, 0), Rows(80, 80, 0)};
        std::array<QuarixEcErlCandidate, 3> c{};
        double weighted = 0, total = 0;
        for (int i = 0; i < 3; ++i) {
            rows[i].nearMax.fill(static_cast<int8_t>(4 * (20 - k.differences[i])));
            c[i] = {k.exponents[i], k.exponents[i], rows[i].far.data(), rows[i].mid.data(), rows[i].nearMax.data()};
            const double w = 2 * std::ldexp(1.0, k.exponents[i]);
            weighted += w * k.differences[i];
            total += w;
        }
        std::array<int8_t, 32> out{}, peak{};
        QuarixEcErlMeasure(c.data(), 3, out.data(), peak.data());
        EXPECT_EQ(out[0], std::floor(weighted / total));
        EXPECT_EQ(out[31], out[0]);
    }
}

// The first candidate of T 2, D 7 (K 9, R 12, residual delay 8) lies 17 rows
// before the newest, that is the row written 5 superblocks back.
TEST(EngineErl, CandidateRowsWrapModuloR) {
    Channel ch = Reset(32, 112);
    QuarixEcInstance &inst = Inst(ch);
    ASSERT_EQ(inst.LevelRows, 12);
    ASSERT_EQ(inst.Stats.RegionLength, 9);
    ASSERT_EQ(inst.Stats.ResidualAnalysisDelay, 8);
    inst.LevelRow = 3;  // the newest row is 2
    const int row = (2 - 5 + 12) % 12;
    int8_t *far = QuarixEcAt(inst, inst.FarLevelRing);
    int8_t *mid = QuarixEcAt(inst, inst.FarMidLevelRing);
    std::fill_n(far, 33 * 12, int8_t{0});
    std::fill_n(mid, 33 * 12, int8_t{0});
    std::fill_n(far + 33 * row, 33, int8_t{100});
    std::fill_n(mid + 33 * row, 33, int8_t{100});
    std::fill_n(QuarixEcAt(inst, inst.NearLevelRing), 33 * 12, int8_t{0});
    std::fill_n(QuarixEcAt(inst, inst.FarExponentRingA), 12, int8_t{0});
    std::fill_n(QuarixEcAt(inst, inst.FarExponentRingB), 12, int8_t{0});
    QuarixEcAt(inst, inst.FarExponentRingA)[row] = 30;  // this candidate outweighs the others
    QuarixEcAt(inst, inst.FarExponentRingB)[row] = 30;
    QuarixEcErlMeasureNear(inst);
    for (int b = 0; b < 32; ++b) {
        EXPECT_EQ(inst.Erl.MeasuredErl[b], 25) << b;
        EXPECT_EQ(inst.Erl.FarBandPeak[b], 25) << b;
    }
    EXPECT_EQ(inst.Stats.KnownMeasureRequest, 0);
    inst.Stats.EchoPathKnown = 1;
    QuarixEcErlMeasureNear(inst);
    EXPECT_EQ(inst.Stats.KnownMeasureRequest, 1);
}

// The residual measurement reads its window, but at 16 kHz the upper bands
// read the whole tail.  One candidate outweighs the others; its far end is
// 13 steps, its residual 10 steps on the first near row and -10 on the rest.
TEST(EngineErl, KnownMeasurementUpperBandsAt16kHz) {
    for (const int32_t wideBand : {0, 1}) {
        SCOPED_TRACE(wideBand ? "16 kHz" : "8 kHz");
        Channel ch = Reset(wideBand ? 64 : 128, 0, -6, wideBand);  // T 8, D 0, K 8, R 17
        QuarixEcInstance &inst = Inst(ch);
        const int rows = inst.LevelRows, k = 8, a = inst.Stats.ResidualAnalysisDelay;
        ASSERT_EQ(rows, 17);
        inst.LevelRow = 0;
        const int farRow = ((0 + rows - 1 - a - k) % rows + rows) % rows;  // candidate 0
        const int nearRow = farRow;                                         // its near row 0 (D = 0)
        std::fill_n(QuarixEcAt(inst, inst.FarLevelRing), 33 * rows, int8_t{52});
        std::fill_n(QuarixEcAt(inst, inst.FarMidLevelRing), 33 * rows, int8_t{52});
        int8_t *residual = QuarixEcAt(inst, inst.ResidualLevelRing);
        std::fill_n(residual, 33 * rows, int8_t{-40});
        std::fill_n(residual + 33 * nearRow, 33, int8_t{40});
        std::fill_n(QuarixEcAt(inst, inst.FarExponentRingA), rows, int8_t{0});
        std::fill_n(QuarixEcAt(inst, inst.FarExponentRingB), rows, int8_t{0});
        QuarixEcAt(inst, inst.FarExponentRingA)[farRow] = 30;
        QuarixEcAt(inst, inst.FarExponentRingB)[farRow] = 30;
        inst.Tracker.KnownWindowFirst = 2;
        inst.Tracker.KnownWindowLast = 3;
        QuarixEcErlMeasureKnown(inst);
        for (int b = 0; b < 32; ++b) EXPECT_EQ(inst.Erl.MeasuredErlKnown[b], wideBand && b >= 16 ? 3 : 23) << b;
    }
}

// A loud far end (-20 dBFS, exponents 23) over a silent Sin with T + D = 10:
// the weighted sum passes 2^31 and the measurement stays the level difference.
// Far 20 steps, Sin below the near floor of -16 steps: 36, 35 after the
// divisions round down, 34 since the sum's two bits below its leading one
// are 0.
TEST(EngineErl, MeasureLoudFarEndOverSilence) {
    Channel ch = Reset(128, 32);  // T 8, D 2
    QuarixEcInstance &inst = Inst(ch);
    const int rows = inst.LevelRows;
    std::fill_n(QuarixEcAt(inst, inst.FarLevelRing), 33 * rows, int8_t{80});
    std::fill_n(QuarixEcAt(inst, inst.FarMidLevelRing), 33 * rows, int8_t{80});
    std::fill_n(QuarixEcAt(inst, inst.NearLevelRing), 33 * rows, int8_t{-112});
    std::fill_n(QuarixEcAt(inst, inst.FarExponentRingA), rows, int8_t{23});
    std::fill_n(QuarixEcAt(inst, inst.FarExponentRingB), rows, int8_t{23});
    QuarixEcErlMeasureNear(inst);
    for (int b = 0; b < 32; ++b) EXPECT_EQ(inst.Erl.MeasuredErl[b], 34) << b;
}

// Less echo than tracked: the pending difference first, then one step per
// update up to the measurement; a periodic far end holds the value.
TEST(EngineErl, TrackRisesOneStepPerUpdate) {
    for (const uint8_t periodic : {0, 1}) {
        SCOPED_TRACE(periodic ? "periodic far end" : "far end not periodic");
        Channel ch = Reset(64);
        QuarixEcInstance &inst = Inst(ch);
        inst.Stats.FarPeriodic = periodic;
        QuarixEcErlState &e = inst.Erl;
        std::fill_n(e.MeasuredErl, 32, int8_t{6});
        for (int update = 1; update <= 12; ++update) {
            QuarixEcErlTrack(inst);
            const int want = periodic ? -2 : std::min(-2 + update - 1, 6);
            ASSERT_EQ(e.TrackedErl[5], want) << "update " << update;
            ASSERT_EQ(e.BandErl[5], want);
            ASSERT_EQ(e.ErlOffset[5], want == 6 ? 0 : 6 - want) << "update " << update;
        }
        EXPECT_EQ(inst.Stats.StatsReport[kQuarixEcReportTrackerRan], 1);
    }
}

// More echo than tracked: the evidence count picks the step.
TEST(EngineErl, TrackFallsByEvidence) {
    Channel ch = Reset(64, 0, 15);  // tracked 5
    QuarixEcInstance &inst = Inst(ch);
    inst.Stats.FarPeriodic = 1;  // bands that read above keep their neighbours' counts
    inst.Stats.ActivationKind = 2;
    QuarixEcErlState &e = inst.Erl;
    std::fill_n(e.MeasuredErl, 32, int8_t{9});
    struct Band {
        int band;
        int8_t count;
        int8_t tracked, offset, countAfter;
    } bands[] = {
        {10, 7, 5, -8, 8},      // c < 9: the pending difference only
        {12, 8, 4, -8, 9},      // 9..18: one step down, once
        {14, 18, 1, -8, 19},    // 19..29: half the difference at once
        {16, 29, -3, 0, 30},    // 30: the measurement
        {20, 12, 4, -8, 13},    // a count below 14 after the step steps down
        {22, 13, 5, -8, 14},    // 14 does not
        {18, 127, 5, -8, 0},    // the count has 7 bits
    };
    for (const Band &k : bands) {
        e.MeasuredErl[k.band] = -3;
        e.ErlCount[k.band] = k.count;
        e.ErlNearCount[k.band] = 5;
    }
    QuarixEcErlTrack(inst);
    for (const Band &k : bands) {
        SCOPED_TRACE(testing::Message() << "band " << k.band);
        EXPECT_EQ(e.TrackedErl[k.band], k.tracked);
        EXPECT_EQ(e.ErlCount[k.band], k.countAfter);
        EXPECT_EQ(e.ErlNearCount[k.band], 0) << "more than 6 below";
        if (k.countAfter < 30) {
            EXPECT_EQ(e.ErlOffset[k.band], k.offset);
        }
    }
    EXPECT_EQ(e.ErlStepFlag[12], 1);
    EXPECT_EQ(inst.Stats.ActivationKind, 10);
    // A second update in 9..18 does not step again.
    QuarixEcErlTrack(inst);
    EXPECT_EQ(e.TrackedErl[12], 4);
}

// More echo than tracked, by how much: less than 3 steps below counts as
// near (the near count rises, nothing else changes); 3 or more is evidence
// (the count rises and the difference is kept pending); more than 6 also
// clears the near count.
TEST(EngineErl, TrackMoreEchoByDifference) {
    Channel ch = Reset(64, 0, 15);  // tracked 5
    QuarixEcInstance &inst = Inst(ch);
    inst.Stats.FarPeriodic = 1;  // bands that read above keep their neighbours' counts
    QuarixEcErlState &e = inst.Erl;
    std::fill_n(e.MeasuredErl, 32, int8_t{9});
    struct Band {
        int band;
        int8_t below;
        int8_t nearAfter, countAfter, offsetAfter;
    } bands[] = {
        {4, 1, 6, 0, 0},
        {6, 2, 6, 0, 0},
        {8, 3, 5, 1, -3},
        {10, 6, 5, 1, -6},
        {12, 7, 0, 1, -7},
    };
    for (const Band &k : bands) {
        e.MeasuredErl[k.band] = static_cast<int8_t>(5 - k.below);
        e.ErlNearCount[k.band] = 5;
    }
    QuarixEcErlTrack(inst);
    for (const Band &k : bands) {
        SCOPED_TRACE(testing::Message() << "band " << k.band << ", " << int{k.below} << " below");
        EXPECT_EQ(e.ErlNearCount[k.band], k.nearAfter);
        EXPECT_EQ(e.ErlCount[k.band], k.countAfter);
        EXPECT_EQ(e.ErlOffset[k.band], k.offsetAfter);
        EXPECT_EQ(e.TrackedErl[k.band], 5);
    }
}

// With 27 bands or more below, the count grows by the strength of the
// evidence: agreement, location and similarity above the 40 % point.
TEST(EngineErl, TrackEvidenceWhenMostBandsFall) {
    struct Case {
        int32_t latest;
        int32_t bestAgree;
        int8_t location;
        uint8_t bestIndex;
        int8_t want;
    } cases[] = {
        {40000, 1, 4, 5, 3},
        {40000, 1, 0, kQuarixEcNoIndex, 3},                    // 255 reads as -1, within one of 0
        {40000, 0, kQuarixEcNoLocation, kQuarixEcNoIndex, 1},  // only the 40 % point
        {26214, 1, 4, 5, 0},                                   // similarity too low
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "latest " << k.latest << " location " << int{k.location});
        Channel ch = Reset(64, 0, 15);
        QuarixEcInstance &inst = Inst(ch);
        std::fill_n(inst.Erl.MeasuredErl, 32, int8_t{-3});
        inst.Stats.LatestCorrelation = k.latest;
        inst.Stats.Percentile40 = static_cast<int16_t>(0x8000);  // read unsigned: below 40000
        inst.Tracker.BestAgree = k.bestAgree;
        inst.Tracker.EchoHalfPartition = k.location;
        inst.Tracker.BestScoreIndex = k.bestIndex;
        QuarixEcErlTrack(inst);
        EXPECT_EQ(inst.Erl.ErlCount[0], k.want);
        EXPECT_EQ(inst.Erl.ErlCount[31], k.want);
    }
}

// Measurements just below the tracked value step it down after nine.
TEST(EngineErl, TrackNearMeasurementsStepDown) {
    Channel ch = Reset(64, 0, 15);
    QuarixEcInstance &inst = Inst(ch);
    std::fill_n(inst.Erl.MeasuredErl, 32, int8_t{4});
    for (int update = 1; update <= 9; ++update) {
        QuarixEcErlTrack(inst);
        ASSERT_EQ(inst.Erl.TrackedErl[3], update < 9 ? 5 : 4) << update;
        ASSERT_EQ(inst.Erl.ErlNearCount[3], update < 9 ? update : 0) << update;
    }
}

// BandErl follows TrackedErl, with a dip among bands 24 to 30 raised toward
// its neighbours.
TEST(EngineErl, TrackSmoothsTopBands) {
    Channel ch = Reset(64);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcErlState &e = inst.Erl;
    std::fill_n(e.TrackedErl, 32, int8_t{10});
    e.TrackedErl[24] = 0;
    e.TrackedErl[31] = 0;
    std::copy_n(e.TrackedErl, 32, e.MeasuredErl);
    QuarixEcErlTrack(inst);
    for (int b = 0; b < 32; ++b) {
        const int want = b == 24 ? 0 + 5 + 2 : b == 31 ? 0 : 10;
        EXPECT_EQ(e.BandErl[b], want) << b;
        EXPECT_EQ(e.TrackedErl[b], b == 24 || b == 31 ? 0 : 10) << b;
    }
}

// The known-path tracker, one band per case.
TEST(EngineErl, KnownPathTracker) {
    struct Band {
        int8_t m, k, o;
        int8_t tracked, offset, limit;
    };
    struct Case {
        const char *what;
        bool strong;
        int32_t residual;
        int16_t kind;
        std::vector<Band> bands;
    } cases[] = {
        {"strong, residual close",
         true,
         40000,
         0,
         {
             {6, 0, 0, 3, 3, 7},    // far above: half the difference
             {2, 0, 0, 0, 2, 100},  // pending
             {2, 0, 1, 1, 1, 7},    // pending above: one step
             {2, 0, -3, 0, -1, 100},
             {0, 2, -1, 1, -1, 100},  // below, pending below: one step down
             {0, 2, 2, 2, 0, 100},
             {0, 2, 0, 2, -2, 100},
             {3, 3, 5, 3, 0, 100},
         }},
        {"strong, residual far", true, 1000, 0, {{0, 2, 0, 2, 0, 100}, {1, 2, 0, 1, 0, 100}}},
        {"weak", false, 40000, 0, {{6, 0, 0, 0, 1, 100}, {0, 2, 0, 2, 0, 100}}},
        {"same place", true, 40000, 2, {{6, 0, 0, 5, 0, 100}, {9, 0, 0, 8, 0, 100}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Channel ch = Reset(64);
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcEchoStats &s = inst.Stats;
        QuarixEcErlState &e = inst.Erl;
        s.EchoPathKnown = 1;
        s.ActivationKind = c.kind;
        s.LatestCorrelation = 50000;
        s.Percentile40 = c.strong ? 0x457 : static_cast<int16_t>(0xF333);
        s.ResidualCorrelation = c.residual;
        std::fill_n(e.FarBandPeak, 32, int8_t{7});
        for (std::size_t b = 0; b < c.bands.size(); ++b) {
            e.MeasuredErlKnown[b] = c.bands[b].m;
            e.TrackedErlKnown[b] = c.bands[b].k;
            e.ErlOffsetKnown[b] = c.bands[b].o;
        }
        QuarixEcBandErlTrack(inst);
        for (std::size_t b = 0; b < c.bands.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            EXPECT_EQ(e.TrackedErlKnown[b], c.bands[b].tracked);
            EXPECT_EQ(e.ErlOffsetKnown[b], c.bands[b].offset);
            EXPECT_EQ(e.BandLevelLimit[b], c.bands[b].limit);
        }
        EXPECT_EQ(s.ActivationKind, c.kind == 2 ? 10 : c.kind);
        EXPECT_EQ(s.StatsReport[kQuarixEcReportTrackerRan], 1);
    }
}

// While a path is known BandErl stays at 10 or below in bands 0 to 23, and
// bands 24 to 31 stay below the mean of bands 16 to 23 (at 16 kHz 5 and 8).
TEST(EngineErl, KnownPathCeilings) {
    for (const int32_t wideBand : {0, 1}) {
        SCOPED_TRACE(wideBand ? "16 kHz" : "8 kHz");
        Channel ch = Reset(64, 0, -6, wideBand);
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcErlState &e = inst.Erl;
        inst.Stats.EchoPathKnown = 1;
        std::fill_n(e.TrackedErlKnown, 32, int8_t{15});
        std::fill_n(e.TrackedErlKnown + 16, 8, int8_t{12});
        e.TrackedErlKnown[3] = 4;
        e.TrackedErlKnown[30] = -1;
        std::copy_n(e.TrackedErlKnown, 32, e.MeasuredErlKnown);
        QuarixEcBandErlTrack(inst);
        for (int b = 0; b < 32; ++b) {
            int want = b < 24 ? std::min<int>(e.TrackedErlKnown[b], 10) : std::min<int>(e.TrackedErlKnown[b], 12);
            if (wideBand) want = std::min(want, b >= 24 ? 5 : b >= 16 ? 8 : want);
            EXPECT_EQ(e.BandErl[b], want) << b;
        }
    }
    // Once the path is lost, BandErl is TrackedErl again.
    Channel ch = Reset(64);
    QuarixEcInstance &inst = Inst(ch);
    inst.Stats.ActivationKind = 2;
    std::fill_n(inst.Erl.BandErl, 32, int8_t{9});
    QuarixEcBandErlTrack(inst);
    EXPECT_EQ(inst.Erl.BandErl[7], -2);
    EXPECT_EQ(inst.Stats.ActivationKind, 10);
}

// After a restart: a new filter where the old one was keeps BandErl low and
// the known tracker pending upward; any other starts from TrackedErl.
TEST(EngineErl, Reseeds) {
    struct Case {
        bool upper;
        int16_t kind;
    } cases[] = {{false, 2}, {false, 3}, {true, 2}, {true, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << (k.upper ? "upper bands" : "all bands") << ", kind " << k.kind);
        Channel ch = Reset(64);
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcErlState &e = inst.Erl;
        inst.Stats.ActivationKind = k.kind;
        inst.Stats.StatsCount = 9;
        std::fill_n(e.TrackedErl, 32, int8_t{3});
        std::fill_n(e.BandErl, 32, int8_t{30});
        std::fill_n(e.BandErl + 8, 8, int8_t{12});
        std::fill_n(e.BandErl + 24, 8, int8_t{12});
        std::fill_n(e.TrackedErlKnown, 32, int8_t{-7});
        std::fill_n(e.ErlOffsetKnown, 32, int8_t{9});
        std::fill_n(e.BandLevelLimit, 32, int8_t{4});
        (k.upper ? QuarixEcErlReseedUpper : QuarixEcErlReseed)(inst);
        EXPECT_EQ(inst.Stats.StatsCount, 0);
        EXPECT_EQ(inst.Stats.StatsReport[kQuarixEcReportRestarted], 1);
        for (int b = 0; b < 32; ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            const bool touched = !k.upper || b >= 16;
            const int before = (b >= 8 && b < 16) || b >= 24 ? 12 : 30;
            if (!touched) {
                EXPECT_EQ(e.BandErl[b], before);
                EXPECT_EQ(e.TrackedErlKnown[b], -7);
                continue;
            }
            EXPECT_EQ(e.TrackedErlKnown[b], 3);
            if (k.kind == 2) {
                EXPECT_EQ(e.BandErl[b], before == 30 ? 5 : 3);  // min(max(before - 20, 3), 5)
                EXPECT_EQ(e.ErlOffsetKnown[b], 1);
                EXPECT_EQ(e.BandLevelLimit[b], 100);
            } else {
                EXPECT_EQ(e.BandErl[b], 3);
                EXPECT_EQ(e.ErlOffsetKnown[b], 0);
                EXPECT_EQ(e.BandLevelLimit[b], k.upper ? 100 : 4);
            }
        }
    }
}

}  // namespace
