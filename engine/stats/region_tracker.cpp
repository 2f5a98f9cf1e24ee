// The echo-region tracker.  Locations count half partitions (0 to 2T - 1),
// windows whole partitions (0 to T - 1); trace codes are level codes in
// quarter steps of 3 dB; scores are correlation coefficients of level steps
// with 65536 standing for 1.
#include "engine/stats/region_tracker.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/stats/stats_record.h"

// The statistics root runs this tracker and the tracker restarts the
// statistics (QuarixEcStatsRestart): the one call back up, by design.
#include "engine/stats/echo_stats.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>

namespace {

constexpr int kColumns = kQuarixEcTrackerColumns;
constexpr int kSteps = kColumns - 1;  // level steps compared per band
constexpr int kMaxTail = 16;
constexpr int kMaxNearColumns = kMaxTail + kColumns;
constexpr int kMaxCandidates = 2 * kMaxTail;
constexpr int kScoredRows = 2;      // bands 3 and 7
constexpr int kActivityRow = 1;     // band 7
constexpr int kTraceLead = 17;      // the newest column lies this far before the next one, plus one
constexpr int kMinFarSwing = 5;     // level steps of 3 dB
constexpr int32_t kSearchStart = -134217728;
constexpr int kMantissaToQ16 = 16;
constexpr uint32_t kConfidenceLifetime = 240000;  // samples: 30 s at 8 kHz
constexpr int kConfirmMask = 15;
constexpr int kTakeOverA = 7;  // candidate A takes over above this
constexpr int kTakeOverB = 8;  // candidate B at this or above
constexpr int kStrongCandidate = 3;
constexpr int32_t kHighScore = 2;  // scores above this count as a clear match
constexpr int32_t kFairCorrelation = 39321;

// Confidence points of an average correlation a: 0.9, 0.6, 0.4 of 65536.
int ConfidenceOf(int32_t a) {
    if (a >= 58983) return 3;
    if (a >= 39322) return 2;
    if (a > 26214) return 1;
    return 0;
}

int Tail(const QuarixEcInstance &inst) { return inst.Settings.TailPartitions; }
int Delay(const QuarixEcInstance &inst) { return inst.Settings.DelayPartitions; }
bool WithinOne(int32_t a, int32_t b) { return std::abs(a - b) <= 1; }

// The mean of the ring entries added since the last run (all ten when none).
int32_t AverageCorrelation(const QuarixEcEchoStats &s, int newest, int start) {
    int32_t sum = 0;
    int count = 0;
    for (int k = start;; k = (k + 1) % kQuarixEcCorrelationRingSlots) {
        sum = QuarixEcAddWrap32(sum, s.CorrelationRing[k]);
        ++count;
        if (k == newest) break;
    }
    return sum / count;
}

// The correlation score of the level steps of x against those of near
// shifted by p, and the sign agreement.
struct BandScore {
    int32_t score;
    int32_t agree;
};
BandScore ScoreBand(const int8_t *x, const int8_t *near, int p) {
    int32_t c = 0, ef = 0, en = 0, g = 0;
    for (int i = 0; i < kSteps; ++i) {
        const int32_t dn = (near[p + 1 + i] >> 2) - (near[p + i] >> 2);
        const int32_t df = (x[i + 1] >> 2) - (x[i] >> 2);
        g += (dn > 0 && df > 0) || (dn < 0 && df < 0) ? 1 : -1;
        c += dn * df;
        ef += df * df;
        en += dn * dn;
    }
    // Each sum brought within 15 bits by an even shift.
    const int s1 = QuarixEcEvenShiftTo15Bits(ef);
    const int s2 = QuarixEcEvenShiftTo15Bits(en);
    const int16_t r =
        QuarixEcSat16(QuarixEcMul16x16(QuarixEcRootOf15Bits(ef >> s1), QuarixEcRootOf15Bits(en >> s2)));
    if (r == 0) return {0, g};
    int16_t m = 0, e = 0;
    QuarixEcDivideVector(&c, &r, 1, &m, &e);
    return {QuarixEcScaleSat32(m, e + kMantissaToQ16 + (s1 + s2) / 2), g};
}

void ClearCandidate(int8_t &candidate, int8_t &confidence) {
    candidate = kQuarixEcNoLocation;
    confidence = 0;
}

// Another run that points at a known candidate.
void Confirm(int8_t &confidence, uint32_t &time, uint32_t now, int points) {
    if (now - time > kConfidenceLifetime) confidence = 0;
    time = now;
    confidence = static_cast<int8_t>(confidence + points);
}

// 6. Keeps the two candidates and moves the current location when one wins.
void Bookkeeping(QuarixEcInstance &inst, const int32_t *scores, int32_t average) {
    QuarixEcRegionTracker &r = inst.Tracker;
    const int candidates = 2 * Tail(inst);
    const uint32_t now = inst.SampleCounter;
    const int32_t cur = r.EchoHalfPartition;
    const int32_t best = r.BestScoreIndex;
    const int32_t s = r.BestScore;
    if (WithinOne(cur, best)) {
        r.ConfirmCount = static_cast<uint8_t>((r.ConfirmCount + 1) & kConfirmMask);
        if (s < 3) {
            if (r.CandidateAConfidence <= 2) ClearCandidate(r.CandidateA, r.CandidateAConfidence);
            if (r.CandidateBConfidence < 3) ClearCandidate(r.CandidateB, r.CandidateBConfidence);
        } else {
            ClearCandidate(r.CandidateA, r.CandidateAConfidence);
            ClearCandidate(r.CandidateB, r.CandidateBConfidence);
        }
        if (r.ConfirmCount > 1) {
            ClearCandidate(r.CandidateA, r.CandidateAConfidence);
            ClearCandidate(r.CandidateB, r.CandidateBConfidence);
        }
    } else if (WithinOne(r.CandidateA, best) || WithinOne(r.CandidateB, best)) {
        // The scores beside the current location, to see whether it fades.
        int32_t near = kSearchStart;
        if (cur > 0) near = scores[cur - 1];
        if (cur == 0) near = -1;
        if (cur >= 0 && cur < candidates) near = std::max(near, scores[cur]);
        if (cur >= 0 && cur + 1 < candidates) near = std::max(near, scores[cur + 1]);
        const bool fading = cur != kQuarixEcNoLocation && 2 * int64_t{near} < s;
        const int points = ConfidenceOf(average) + (s > kHighScore ? 1 : 0) + (fading ? 1 : 0);
        r.ConfirmCount = 0;
        if (WithinOne(r.CandidateA, best)) {
            Confirm(r.CandidateAConfidence, r.CandidateATime, now, points);
            r.LastCandidate = 1;
        } else {
            Confirm(r.CandidateBConfidence, r.CandidateBTime, now, points);
            r.LastCandidate = 2;
        }
    } else {
        // A new location replaces the candidate not set last.
        r.ConfirmCount = 0;
        const int8_t confidence =
            static_cast<int8_t>(1 + (average > kFairCorrelation ? 1 : 0) + (s > kHighScore ? 1 : 0));
        if (r.LastCandidate == 1) {
            r.CandidateB = static_cast<int8_t>(best);
            r.CandidateBConfidence = confidence;
            r.CandidateBTime = now;
            r.LastCandidate = 2;
        } else {
            r.CandidateA = static_cast<int8_t>(best);
            r.CandidateAConfidence = confidence;
            r.CandidateATime = now;
            r.LastCandidate = 1;
        }
    }
    if (r.CandidateAConfidence > kTakeOverA) {
        r.EchoHalfPartition = r.CandidateA;
        ClearCandidate(r.CandidateA, r.CandidateAConfidence);
    } else if (r.CandidateBConfidence >= kTakeOverB) {
        r.EchoHalfPartition = r.CandidateB;
        ClearCandidate(r.CandidateB, r.CandidateBConfidence);
    }
}

// 7. The partitions around the current location and the strong candidates.
void SetTrackWindow(QuarixEcInstance &inst) {
    QuarixEcRegionTracker &r = inst.Tracker;
    const int t = Tail(inst);
    if (r.EchoHalfPartition == kQuarixEcNoLocation) {
        r.TrackWindowFirst = 0;
        r.TrackWindowLast = static_cast<int8_t>(t - 1);
        return;
    }
    int lo = r.EchoHalfPartition, hi = r.EchoHalfPartition;
    const auto include = [&lo, &hi](int location) {
        lo = std::min(lo, location);
        hi = std::max(hi, location);
    };
    if (r.CandidateAConfidence < kStrongCandidate) {
        if (r.CandidateBConfidence > 2) include(r.CandidateB);
    } else {
        include(r.CandidateA);
        if (r.CandidateBConfidence >= kStrongCandidate) include(r.CandidateB);
    }
    const int pl = lo / 2, ph = hi / 2;
    r.TrackWindowFirst = static_cast<int8_t>(pl == 0 ? 0 : pl - 1);
    r.TrackWindowLast = static_cast<int8_t>(ph == t - 1 ? ph : ph + 1);
}

// 8. The windows of the echo estimate and of the measurements.
void SetWindows(QuarixEcInstance &inst) {
    QuarixEcRegionTracker &r = inst.Tracker;
    const QuarixEcEchoStats &s = inst.Stats;
    const int t = Tail(inst);
    r.NearWindowFirst = r.EchoWindowFirst = r.TrackWindowFirst;
    r.NearWindowLast = r.EchoWindowLast = r.TrackWindowLast;
    if (inst.Settings.WideBand == 1) {
        r.EchoWindowFirst = static_cast<int8_t>(std::max(r.EchoWindowFirst - 1, 0));
        r.EchoWindowLast = static_cast<int8_t>(std::min(r.EchoWindowLast + 1, t - 1));
    }
    if (s.EchoPathKnown == 1) {
        r.KnownWindowFirst = static_cast<int8_t>(std::clamp(s.KnownPartition - 1, 0, t - 1));
        r.KnownWindowLast = static_cast<int8_t>(std::clamp(s.KnownPartition + 1, 0, t - 1));
    } else {
        r.KnownWindowFirst = 0;
        r.KnownWindowLast = static_cast<int8_t>(t - 1);
    }
}

}  // namespace

int32_t QuarixEcTraceColumnOf(int32_t index, int32_t stride) {
    const int32_t column = QuarixEcFloorMod(index, stride);
    assert(column >= 0 && column < stride && "a band-trace column outside the trace");
    return column;
}

void QuarixEcEchoRegionTrack(QuarixEcInstance &inst) {
    QuarixEcRegionTracker &r = inst.Tracker;
    QuarixEcEchoStats &s = inst.Stats;
    const int t = std::min(Tail(inst), kMaxTail);
    const int d = Delay(inst);
    const int8_t startLocation = r.EchoHalfPartition;

    // 1.
    const int newest = (s.CorrelationRingIndex + kQuarixEcCorrelationRingSlots - 1) % kQuarixEcCorrelationRingSlots;
    const int start = QuarixEcFloorMod(r.RingReadStart, kQuarixEcCorrelationRingSlots);
    const int32_t average = AverageCorrelation(s, newest, start);

    // 2. The far traces of the 16 superblocks whose echo the near traces
    // (T more) may hold; x superblocks later when the run is late.
    const int32_t stride = inst.BandTraceStride;
    const int32_t late = s.TrackerAge - kQuarixEcTrackerInterval - d - t;
    const int32_t next = inst.BandTraceIndex;
    const int8_t *farTrace = QuarixEcAt(inst, inst.FarBandTrace);
    const int8_t *midTrace = QuarixEcAt(inst, inst.FarMidBandTrace);
    const int8_t *nearTrace = QuarixEcAt(inst, inst.NearBandTrace);
    int8_t far[kScoredRows][kColumns], mid[kScoredRows][kColumns], near[kScoredRows][kMaxNearColumns];
    for (int row = 0; row < kScoredRows; ++row) {
        for (int j = 0; j < kColumns; ++j) {
            const int32_t column = QuarixEcTraceColumnOf(next - kTraceLead + stride - t - d - late + j, stride);
            far[row][j] = farTrace[row * stride + column];
            mid[row][j] = midTrace[row * stride + column];
        }
        for (int j = 0; j < t + kColumns; ++j) {
            const int32_t column = QuarixEcTraceColumnOf(next - kTraceLead + stride - late + j - t, stride);
            near[row][j] = nearTrace[row * stride + column];
        }
    }

    // 3. A far end that has not moved by 15 dB tells nothing.
    const auto [lowF, highF] = std::minmax_element(far[kActivityRow], far[kActivityRow] + kColumns);
    const auto [lowM, highM] = std::minmax_element(mid[kActivityRow], mid[kActivityRow] + kColumns);
    const int32_t hi = std::max(*highF, *highM), lo = std::min(*lowF, *lowM);
    if ((hi >> 2) - (lo >> 2) < kMinFarSwing) {
        r.BestAgree = 0;
        r.BestAgreeIndex = kQuarixEcNoIndex;
        r.BestScore = 0;
        r.BestScoreIndex = kQuarixEcNoIndex;
    } else {
        // 4. Candidate 2p compares the far end, 2p + 1 the mid trace, with
        // the near end p superblocks later.
        std::array<int32_t, kMaxCandidates> scores{}, agrees{};
        for (int p = 0; p < t; ++p) {
            for (int kind = 0; kind < 2; ++kind) {
                int64_t score = 0;
                int32_t agree = 0;
                for (int row = 0; row < kScoredRows; ++row) {
                    const BandScore b = ScoreBand(kind == 0 ? far[row] : mid[row], near[row], p);
                    score += b.score;
                    agree += b.agree;
                }
                scores[2 * p + kind] = QuarixEcSat32(score);
                agrees[2 * p + kind] = agree;
            }
        }
        // 5.
        r.BestAgree = r.BestScore = kSearchStart;
        r.BestAgreeIndex = r.BestScoreIndex = kQuarixEcNoIndex;
        for (int c = 0; c < 2 * t; ++c) {
            if (agrees[c] > r.BestAgree) {
                r.BestAgree = agrees[c];
                r.BestAgreeIndex = static_cast<uint8_t>(c);
            }
            if (scores[c] > r.BestScore) {
                r.BestScore = scores[c];
                r.BestScoreIndex = static_cast<uint8_t>(c);
            }
        }
        // 6.
        Bookkeeping(inst, scores.data(), average);
    }

    // 7, 8.
    SetTrackWindow(inst);
    s.TrackerAge = static_cast<int16_t>(t + d);
    SetWindows(inst);
    r.RingReadStart = static_cast<int8_t>((newest + 1) % kQuarixEcCorrelationRingSlots);

    // 9.
    if (r.EchoHalfPartition != startLocation) QuarixEcStatsRestart(inst);
}
