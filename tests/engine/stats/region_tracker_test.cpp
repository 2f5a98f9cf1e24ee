// The echo-region tracker: candidate scores from delayed level traces, the
// confidence of two candidates, the windows it sets, and trace columns that
// stay inside the traces however late a run is.
#include "engine/instance/instance.h"
#include "engine/stats/echo_stats.h"
#include "engine/stats/region_tracker.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

Channel Reset(int32_t tail, int32_t bulk = 0, int32_t wideBand = 0) {
    QuarixEcChannelConfig c = ConfigWith(tail, bulk);
    c.WideBand = wideBand;
    Channel ch = Channel::Make(c);
    QuarixEcStatsUpdate(Inst(ch));
    return ch;
}

// Level codes of one band per superblock: a random staircase in 3-dB steps
// whose neighbours always differ, periodic in the stride of the traces.
class Staircase {
public:
    Staircase(uint32_t seed, int period) : codes_(period) {
        std::mt19937 rng(seed);
        do {
            for (int k = 0; k < period; ++k) {
                int v = 0;
                do {
                    v = static_cast<int>(rng() % 13) - 6;
                } while (k > 0 && v == codes_[k - 1] / 4);
                codes_[k] = static_cast<int8_t>(4 * v);
            }
        } while (codes_.front() == codes_.back());
    }
    int8_t at(int k) const { return codes_[k % codes_.size()]; }

private:
    std::vector<int8_t> codes_;
};

enum class Trace { Far, Mid, Flat };

// Writes the traces by age, age 0 being the superblock just analysed (the
// column before BandTraceIndex): the far (or mid) trace follows a staircase
// and the near trace follows it `delay` superblocks later; the other far
// trace is flat.
void FillDelayed(QuarixEcInstance &inst, Trace moving, int delay, uint32_t seed = 1) {
    const int s = inst.BandTraceStride;
    int8_t *far = QuarixEcAt(inst, inst.FarBandTrace);
    int8_t *mid = QuarixEcAt(inst, inst.FarMidBandTrace);
    int8_t *near = QuarixEcAt(inst, inst.NearBandTrace);
    for (int row = 0; row < 3; ++row) {
        const Staircase u(seed + static_cast<uint32_t>(row), s);
        for (int age = 0; age < s; ++age) {
            const int column = ((inst.BandTraceIndex - 1 - age) % s + s) % s;
            const int8_t level = moving == Trace::Flat ? static_cast<int8_t>(8 + 4 * (age % 2)) : u.at(age);
            far[row * s + column] = moving == Trace::Mid ? int8_t{-40} : level;
            mid[row * s + column] = moving == Trace::Far ? int8_t{-40} : level;
            near[row * s + column] = u.at(age + delay);
        }
    }
}

int Tail(const QuarixEcInstance &inst) { return inst.Settings.TailPartitions; }
int Delay(const QuarixEcInstance &inst) { return inst.Settings.DelayPartitions; }

void RunOnTime(QuarixEcInstance &inst) {
    inst.Stats.TrackerAge = static_cast<int16_t>(Tail(inst) + Delay(inst) + 16);
    QuarixEcEchoRegionTrack(inst);
}

// A near end that follows the far end D + p superblocks later is candidate
// 2p; following the mid trace, 2p + 1.
TEST(EngineRegionTracker, DelayedStaircaseScores) {
    for (const auto &[tail, bulk] : {std::pair{64, 16}, std::pair{128, 0}, std::pair{32, 48}}) {
        Channel ch = Reset(tail, bulk);
        QuarixEcInstance &inst = Inst(ch);
        const int t = Tail(inst);
        inst.BandTraceIndex = 5;
        for (int p = 0; p < t; ++p) {
            for (const Trace moving : {Trace::Far, Trace::Mid}) {
                SCOPED_TRACE(testing::Message() << "T " << t << " D " << Delay(inst) << " p " << p
                                                << (moving == Trace::Mid ? " mid" : " far"));
                FillDelayed(inst, moving, Delay(inst) + p, static_cast<uint32_t>(7 * p + 1));
                RunOnTime(inst);
                const int want = 2 * p + (moving == Trace::Mid ? 1 : 0);
                EXPECT_EQ(inst.Tracker.BestScoreIndex, want);
                EXPECT_EQ(inst.Tracker.BestAgreeIndex, want);
                EXPECT_EQ(inst.Tracker.BestAgree, 30) << "15 steps in two bands, all of one sign";
                EXPECT_GT(inst.Tracker.BestScore, 65536) << "two bands correlating fully";
            }
        }
    }
}

// A far end that stays within 15 dB tells nothing: no best candidate, and the
// candidates and the location stay as they were.
TEST(EngineRegionTracker, FlatFarEndLeavesCandidates) {
    Channel ch = Reset(64);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcRegionTracker &r = inst.Tracker;
    FillDelayed(inst, Trace::Flat, 0);
    r.CandidateA = 3;
    r.CandidateAConfidence = 2;
    r.CandidateB = 6;
    r.CandidateBConfidence = 1;
    r.ConfirmCount = 4;
    r.BestScore = 77;
    r.BestAgree = 9;
    inst.Stats.CorrelationRingIndex = 4;
    RunOnTime(inst);
    EXPECT_EQ(r.BestScore, 0);
    EXPECT_EQ(r.BestScoreIndex, kQuarixEcNoIndex);
    EXPECT_EQ(r.BestAgree, 0);
    EXPECT_EQ(r.BestAgreeIndex, kQuarixEcNoIndex);
    EXPECT_EQ(r.CandidateA, 3);
    EXPECT_EQ(r.CandidateAConfidence, 2);
    EXPECT_EQ(r.CandidateB, 6);
    EXPECT_EQ(r.CandidateBConfidence, 1);
    EXPECT_EQ(r.ConfirmCount, 4);
    EXPECT_EQ(r.EchoHalfPartition, kQuarixEcNoLocation);
    EXPECT_EQ(r.TrackWindowFirst, 0);
    EXPECT_EQ(r.TrackWindowLast, 3);
    EXPECT_EQ(inst.Stats.TrackerAge, 4);
    EXPECT_EQ(r.RingReadStart, 4);
    EXPECT_EQ(inst.Stats.StatsReport[kQuarixEcReportRestarted], 0);
}

// With strong similarity a new location gathers 3, 7 and 11 points and
// becomes current at the third run, which restarts the statistics; points
// older than 240000 samples are dropped first.
TEST(EngineRegionTracker, CandidateTakesOver) {
    for (const uint32_t gap : {240000u, 240001u}) {
        SCOPED_TRACE(testing::Message() << gap << " samples between the first two runs");
        Channel ch = Reset(64);  // T 4
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcRegionTracker &r = inst.Tracker;
        std::fill_n(inst.Stats.CorrelationRing, 10, 60000);
        inst.SampleCounter = 0xFFFFF000u;  // the counter wraps between the runs
        FillDelayed(inst, Trace::Far, 2);
        RunOnTime(inst);
        EXPECT_EQ(r.CandidateA, 4);
        EXPECT_EQ(r.CandidateAConfidence, 3);
        EXPECT_EQ(r.CandidateATime, 0xFFFFF000u);
        EXPECT_EQ(r.LastCandidate, 1);
        inst.SampleCounter += gap;
        RunOnTime(inst);
        EXPECT_EQ(r.CandidateAConfidence, gap > 240000 ? 4 : 7);
        EXPECT_EQ(r.EchoHalfPartition, kQuarixEcNoLocation);
        EXPECT_EQ(inst.Stats.StatsReport[kQuarixEcReportRestarted], 0);
        inst.Stats.StatsCount = 5;
        inst.SampleCounter += 128;
        RunOnTime(inst);
        EXPECT_EQ(r.EchoHalfPartition, 4);
        EXPECT_EQ(r.CandidateA, kQuarixEcNoLocation);
        EXPECT_EQ(r.CandidateAConfidence, 0);
        EXPECT_EQ(r.TrackWindowFirst, 1);
        EXPECT_EQ(r.TrackWindowLast, 3);
        EXPECT_EQ(r.EchoWindowFirst, 1);
        EXPECT_EQ(r.NearWindowLast, 3);
        EXPECT_EQ(inst.Stats.StatsReport[kQuarixEcReportRestarted], 1);
        EXPECT_EQ(inst.Stats.StatsCount, 0);
        EXPECT_EQ(inst.Stats.NearAnalysisDelay, 2) << "location 4: partition 2, and 2 + T / 2 within the tail";
        EXPECT_EQ(inst.Stats.ResidualAnalysisDelay, 3);
    }
}

// Confidence points by the average correlation a of the run (a clear score
// adds one more): 3 from 0.9 (58983), 2 from 0.6 (39322), 1 above 0.4
// (26214); a new location starts at 2 plus one above 39321.  Candidate A
// takes over above 7 points, B from 8.
TEST(EngineRegionTracker, ConfidenceEdges) {
    constexpr int8_t kNone = kQuarixEcNoLocation;
    struct Case {
        const char *what;
        int32_t average;
        int8_t a, aConfidence, b, bConfidence;
        int8_t aAfter, aConfidenceAfter, bConfidenceAfter, location;
    };
    const Case cases[] = {
        {"a of 58983", 58983, 4, 0, kNone, 0, 4, 4, 0, kNone},
        {"a of 58982", 58982, 4, 0, kNone, 0, 4, 3, 0, kNone},
        {"a of 39322", 39322, 4, 0, kNone, 0, 4, 3, 0, kNone},
        {"a of 39321", 39321, 4, 0, kNone, 0, 4, 2, 0, kNone},
        {"a of 26215", 26215, 4, 0, kNone, 0, 4, 2, 0, kNone},
        {"a of 26214", 26214, 4, 0, kNone, 0, 4, 1, 0, kNone},
        {"a new location at 39322", 39322, kNone, 0, kNone, 0, 4, 3, 0, kNone},
        {"a new location at 39321", 39321, kNone, 0, kNone, 0, 4, 2, 0, kNone},
        {"A reaches 8 and takes over", 58983, 4, 4, kNone, 0, kNone, 0, 0, 4},
        {"A reaches 7", 58983, 4, 3, kNone, 0, 4, 7, 0, kNone},
        {"B reaches 8 and takes over", 58983, kNone, 0, 4, 4, kNone, 0, 0, 4},
        {"B reaches 7", 58983, kNone, 0, 4, 3, kNone, 0, 7, kNone},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Channel ch = Reset(64);  // T 4
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcRegionTracker &r = inst.Tracker;
        std::fill_n(inst.Stats.CorrelationRing, 10, k.average);
        r.CandidateA = k.a;
        r.CandidateAConfidence = k.aConfidence;
        r.CandidateB = k.b;
        r.CandidateBConfidence = k.bConfidence;
        r.CandidateATime = r.CandidateBTime = inst.SampleCounter;
        FillDelayed(inst, Trace::Far, 2);  // best 4, a clear score
        RunOnTime(inst);
        ASSERT_EQ(r.BestScoreIndex, 4);
        ASSERT_GT(r.BestScore, 2);
        EXPECT_EQ(r.EchoHalfPartition, k.location);
        EXPECT_EQ(r.CandidateA, k.aAfter);
        EXPECT_EQ(r.CandidateAConfidence, k.aConfidenceAfter);
        EXPECT_EQ(r.CandidateBConfidence, k.bConfidenceAfter);
    }
}

// A run that confirms the current location clears both candidates when its
// score is clear; with a weak score only the weak candidates, and both once
// the location has been confirmed twice running.
TEST(EngineRegionTracker, ConfirmedLocationClearsCandidates) {
    Channel ch = Reset(64);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcRegionTracker &r = inst.Tracker;
    const auto setCandidates = [&r] {
        r.CandidateA = 7;
        r.CandidateAConfidence = 2;
        r.CandidateB = 0;
        r.CandidateBConfidence = 3;
    };
    r.EchoHalfPartition = 2;
    setCandidates();
    FillDelayed(inst, Trace::Far, 1);  // best 2
    RunOnTime(inst);
    EXPECT_EQ(r.BestScoreIndex, 2);
    EXPECT_EQ(r.CandidateA, kQuarixEcNoLocation);
    EXPECT_EQ(r.CandidateB, kQuarixEcNoLocation);
    EXPECT_EQ(r.ConfirmCount, 1);

    // A near end without steps scores 0 everywhere: best 0, within one of 1.
    r.ConfirmCount = 0;
    r.EchoHalfPartition = 1;
    setCandidates();
    int8_t *near = QuarixEcAt(inst, inst.NearBandTrace);
    std::fill_n(near, 3 * inst.BandTraceStride, int8_t{20});
    RunOnTime(inst);
    EXPECT_EQ(r.BestScore, 0);
    EXPECT_EQ(r.BestScoreIndex, 0);
    EXPECT_EQ(r.CandidateA, kQuarixEcNoLocation) << "confidence 2 or less";
    EXPECT_EQ(r.CandidateB, 0) << "confidence 3 stays";
    EXPECT_EQ(r.ConfirmCount, 1);
    RunOnTime(inst);
    EXPECT_EQ(r.CandidateB, kQuarixEcNoLocation) << "confirmed twice";
    EXPECT_EQ(r.ConfirmCount, 2);
}

// The track window: the partitions of the location and of the strong
// candidates, one more on each side within the tail; the echo window widens
// once more at 16 kHz; the known window follows the echo filter.
TEST(EngineRegionTracker, Windows) {
    struct Case {
        int32_t tailMs, wideBand;
        int8_t location, a, aConfidence, b, bConfidence;
        int16_t known, knownPartition;
        int8_t trackFirst, trackLast, echoFirst, echoLast, knownFirst, knownLast;
    } cases[] = {
        {64, 0, 5, kQuarixEcNoLocation, 0, kQuarixEcNoLocation, 0, 0, 0, 1, 3, 1, 3, 0, 3},
        {64, 0, 7, kQuarixEcNoLocation, 0, kQuarixEcNoLocation, 0, 0, 0, 2, 3, 2, 3, 0, 3},
        {64, 0, 5, 1, 3, kQuarixEcNoLocation, 0, 0, 0, 0, 3, 0, 3, 0, 3},
        {64, 0, 5, 1, 2, 0, 3, 0, 0, 0, 3, 0, 3, 0, 3},   // B counts from 3 when A is weak
        {64, 0, 5, 7, 2, 0, 2, 0, 0, 1, 3, 1, 3, 0, 3},   // both weak
        {128, 0, 6, 12, 3, 15, 3, 0, 0, 2, 7, 2, 7, 0, 7},
        {64, 1, 5, 3, 0, kQuarixEcNoLocation, 0, 0, 0, 1, 3, 0, 4, 0, 7},  // T 8 at 16 kHz
        {64, 1, 0, kQuarixEcNoLocation, 0, kQuarixEcNoLocation, 0, 0, 0, 0, 1, 0, 2, 0, 7},
        {64, 0, kQuarixEcNoLocation, 3, 5, kQuarixEcNoLocation, 0, 1, 0, 0, 3, 0, 3, 0, 1},
        {64, 0, 5, kQuarixEcNoLocation, 0, kQuarixEcNoLocation, 0, 1, 3, 1, 3, 1, 3, 2, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "tail " << k.tailMs << " wide " << k.wideBand << " location "
                                        << int{k.location} << " known " << k.known << " at " << k.knownPartition);
        Channel ch = Reset(k.tailMs, 0, k.wideBand);
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcRegionTracker &r = inst.Tracker;
        FillDelayed(inst, Trace::Flat, 0);
        r.EchoHalfPartition = k.location;
        r.CandidateA = k.a;
        r.CandidateAConfidence = k.aConfidence;
        r.CandidateB = k.b;
        r.CandidateBConfidence = k.bConfidence;
        inst.Stats.EchoPathKnown = k.known;
        inst.Stats.KnownPartition = k.knownPartition;
        RunOnTime(inst);
        EXPECT_EQ(r.TrackWindowFirst, k.trackFirst);
        EXPECT_EQ(r.TrackWindowLast, k.trackLast);
        EXPECT_EQ(r.NearWindowFirst, k.trackFirst);
        EXPECT_EQ(r.NearWindowLast, k.trackLast);
        EXPECT_EQ(r.EchoWindowFirst, k.echoFirst);
        EXPECT_EQ(r.EchoWindowLast, k.echoLast);
        EXPECT_EQ(r.KnownWindowFirst, k.knownFirst);
        EXPECT_EQ(r.KnownWindowLast, k.knownLast);
    }
}

// A run that is late by far more than the traces hold (T 2, D 0, a tracker
// blocked for a long time) still reads its columns inside the traces: the
// columns wrap as the superblocks do.
TEST(EngineRegionTracker, LateRunReadsInsideTraces) {
    for (const int16_t age : {18 + 21, 1000, 32767}) {
        SCOPED_TRACE(testing::Message() << "tracker age " << age);
        Channel ch = Reset(32);  // T 2, D 0, R 5, stride 21
        QuarixEcInstance &inst = Inst(ch);
        ASSERT_EQ(inst.BandTraceStride, 21);
        inst.BandTraceIndex = 3;
        const int late = age - 18;
        for (int p = 0; p < 2; ++p) {
            // Ages as the run sees them, x superblocks further back.
            FillDelayed(inst, Trace::Far, p, static_cast<uint32_t>(p + 3));
            int8_t *traces[] = {QuarixEcAt(inst, inst.FarBandTrace), QuarixEcAt(inst, inst.FarMidBandTrace),
                                QuarixEcAt(inst, inst.NearBandTrace)};
            for (int8_t *trace : traces) {
                // Move every column `late` superblocks back in time.
                std::vector<int8_t> copy(trace, trace + 3 * 21);
                for (int row = 0; row < 3; ++row)
                    for (int c = 0; c < 21; ++c) trace[row * 21 + ((c - late) % 21 + 21) % 21] = copy[row * 21 + c];
            }
            inst.Stats.TrackerAge = age;
            QuarixEcEchoRegionTrack(inst);
            EXPECT_EQ(inst.Tracker.BestScoreIndex, 2 * p);
            EXPECT_EQ(inst.Stats.TrackerAge, 2);
        }
    }
}

}  // namespace
