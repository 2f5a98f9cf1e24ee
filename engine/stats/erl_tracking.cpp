// Per-band echo return loss in 3-dB steps (signed 8-bit): measured from the
// level rows as far level minus near (or residual) level, and tracked slowly.
// Level codes are quarter steps; ">> 2" turns them into 3-dB steps.
#include "engine/stats/erl_tracking.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/stats/stats_record.h"

// The statistics root runs this tracker and the tracker restarts the
// statistics (QuarixEcStatsRestart): the one call back up, by design.
#include "engine/stats/echo_stats.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace {

constexpr int kBands = kQuarixEcFloorBands;
constexpr int kRowCodes = kQuarixEcLevelBands;
constexpr int8_t kNoNearLevel = -64;   // below any near-end code
constexpr int8_t kNoFarPeak = -66;
constexpr int32_t kOffsetLimit = 120;  // pending differences stay within +-120
constexpr int kUpperBands = 16;        // the upper half of the bands
constexpr int kSmoothedFirst = 24, kSmoothedLast = 30;
constexpr int kActivationSamePlace = 2;  // a new filter where the old one was
constexpr int kActivationNoted = 10;
constexpr int8_t kKnownErlCeiling = 10;
constexpr int8_t kWideUpperCeiling = 5, kWideMidCeiling = 8;
constexpr int32_t kStrongLatest = 26214;  // 0.4
constexpr int kFewBandsBelow = 27;
constexpr int kCountMask = 127;  // the evidence count has 7 bits
constexpr int kJumpCount = 30, kHalfStepCount = 19, kStepCount = 9, kStepBelow = 14;
constexpr int kNearCountLimit = 8;
constexpr int kReseedDrop = 20;
constexpr int8_t kReseedCeiling = 5;

int Tail(const QuarixEcInstance &inst) { return inst.Settings.TailPartitions; }
int Delay(const QuarixEcInstance &inst) { return inst.Settings.DelayPartitions; }
int8_t Wrap8(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v))); }
int8_t ClampOffset(int32_t v) { return static_cast<int8_t>(std::clamp(v, -kOffsetLimit, kOffsetLimit)); }

// Whether the newest similarity value lies above Percentile40, the edge read
// as an unsigned 16-bit value.  Both trackers ask this one question: the loss
// tracker's evidence names the unsigned reading, and the known-path tracker's
// comparisons are read the same way (one field, one meaning; a bin edge is
// never negative, so only a corrupted edge could tell them apart).
bool LatestAbovePercentile(const QuarixEcEchoStats &s) {
    return int32_t{static_cast<uint16_t>(s.Percentile40)} < s.LatestCorrelation;
}

// w / s as a mantissa and exponent for a weight of up to 2^31.
void DivideWeight(int64_t w, int16_t s, int16_t *m, int16_t *x) {
    int extra = 0;
    while (w > INT32_MAX) {
        w >>= 1;
        ++extra;
    }
    QuarixEcDivide(static_cast<int32_t>(w), s, m, x);
    *x = static_cast<int16_t>(*x + extra);
}

// The exponent of a 64-bit value: the highest set bit of its magnitude.
int32_t ExponentOf(int64_t v) { return std::max(QuarixEcHighestBit(QuarixEcMagnitude64(v)), 0); }

// Measures over candidates k = 0..n-1 whose far row is K + A rows before the
// newest: the near rows k + j for j in first..hi (and for 0..T-1 in the upper
// bands when wideUpper) hold its echo.
void MeasureFrom(QuarixEcInstance &inst, QuarixEcRef<int8_t> nearRing, int first, int last, bool wideUpper,
                 int8_t *out) {
    const QuarixEcEchoStats &s = inst.Stats;
    const int t = Tail(inst);
    const int k = s.RegionLength;
    const int rows = inst.LevelRows;
    const int newest = inst.LevelRow + rows - 1;
    const int farBase = newest - s.ResidualAnalysisDelay - k;
    const int nearBase = farBase + Delay(inst);
    int n = k;
    int hi = last;
    if (last == t - 1) {
        n = k - 1;
        hi = t;
    }
    n = std::clamp(n, 0, kQuarixEcMaxCandidates);
    const int8_t *near = QuarixEcAt(inst, nearRing);
    const int8_t *farRing = QuarixEcAt(inst, inst.FarLevelRing);
    const int8_t *midRing = QuarixEcAt(inst, inst.FarMidLevelRing);
    const int8_t *expA = QuarixEcAt(inst, inst.FarExponentRingA);
    const int8_t *expB = QuarixEcAt(inst, inst.FarExponentRingB);
    int8_t nearMax[kQuarixEcMaxCandidates][kBands];
    QuarixEcErlCandidate candidates[kQuarixEcMaxCandidates];
    for (int c = 0; c < n; ++c) {
        for (int b = 0; b < kBands; ++b) {
            const bool whole = wideUpper && b >= kUpperBands;
            int8_t highest = kNoNearLevel;
            for (int j = whole ? 0 : first; j <= (whole ? t - 1 : hi); ++j)
                highest = std::max(highest, near[kRowCodes * QuarixEcLevelRowOf(nearBase + c + j, rows) + b]);
            nearMax[c][b] = highest;
        }
        const int32_t row = QuarixEcLevelRowOf(farBase + c, rows);
        candidates[c] = {expA[row], expB[row], farRing + kRowCodes * row, midRing + kRowCodes * row, nearMax[c]};
    }
    QuarixEcErlMeasure(candidates, n, out, inst.Erl.FarBandPeak);
}

// Halves the evidence of the neighbours of band b.
void HalveNeighbours(QuarixEcErlState &e, int b) {
    if (b < 2 || b > 30) return;
    e.ErlCount[b - 1] = static_cast<int8_t>(e.ErlCount[b - 1] >> 1);
    e.ErlCount[b + 1] = static_cast<int8_t>(e.ErlCount[b + 1] >> 1);
}

// Evidence that the measured echo is real when most bands read below their
// tracked value.
int Evidence(const QuarixEcInstance &inst, int bandsBelow) {
    const QuarixEcEchoStats &s = inst.Stats;
    const QuarixEcRegionTracker &r = inst.Tracker;
    if (bandsBelow < kFewBandsBelow) return 1;
    if (s.LatestCorrelation <= kStrongLatest) return 0;
    const int located = std::abs(int32_t{r.EchoHalfPartition} - int32_t{static_cast<int8_t>(r.BestScoreIndex)});
    return (r.BestAgree > 0 ? 1 : 0) + (located <= 1 ? 1 : 0) + (LatestAbovePercentile(s) ? 1 : 0);
}

// One band of the tracker without a known echo path: m measured, a tracked.
void TrackBand(QuarixEcInstance &inst, int b, int bandsBelow) {
    QuarixEcErlState &e = inst.Erl;
    const QuarixEcEchoStats &s = inst.Stats;
    const bool periodic = s.FarPeriodic == 1;
    const int32_t m = e.MeasuredErl[b];
    const int32_t a = e.TrackedErl[b];
    if (m > a) {
        // Less echo than tracked: rise one step per update while it lasts.
        e.ErlNearCount[b] = e.ErlCount[b] = 0;
        e.ErlStepFlag[b] = 0;
        if (!periodic) HalveNeighbours(e, b);
        const int32_t o = e.ErlOffset[b];
        if (o < 0) {
            e.ErlOffset[b] = ClampOffset(m + o - a);
        } else if (o == 0) {
            e.ErlOffset[b] = Wrap8(m - a);
        } else {
            if (!periodic) e.TrackedErl[b] = Wrap8(e.TrackedErl[b] + 1);
            e.ErlOffset[b] = Wrap8(m - e.TrackedErl[b]);
        }
    } else if (m < a && s.FarCode == kQuarixEcFarUsable) {
        // More echo than tracked: follow as the evidence grows.
        if (a - m < 3) {
            e.ErlNearCount[b] = Wrap8(e.ErlNearCount[b] + 1);
        } else {
            if (a - m > 6) e.ErlNearCount[b] = 0;
            const int c = (static_cast<uint8_t>(e.ErlCount[b]) + Evidence(inst, bandsBelow)) & kCountMask;
            e.ErlCount[b] = static_cast<int8_t>(c);
            if (c >= kJumpCount) {
                e.TrackedErl[b] = static_cast<int8_t>(m);
            } else if (c >= kHalfStepCount) {
                e.ErlOffset[b] = Wrap8(m - a);
                if (m - a < -2) e.TrackedErl[b] = Wrap8(e.TrackedErl[b] + ((m - a) >> 1));
            } else if (c >= kStepCount) {
                e.ErlOffset[b] = ClampOffset(m + e.ErlOffset[b] - a);
                if (e.ErlCount[b] < kStepBelow && e.ErlStepFlag[b] == 0) e.TrackedErl[b] = Wrap8(e.TrackedErl[b] - 1);
                e.ErlStepFlag[b] = 1;
            } else {
                e.ErlOffset[b] = ClampOffset(m + e.ErlOffset[b] - a);
            }
        }
    } else if (m == a) {
        e.ErlOffset[b] = e.ErlCount[b] = e.ErlNearCount[b] = 0;
        e.ErlStepFlag[b] = 0;
        HalveNeighbours(e, b);
    }
    // Measurements just below the tracked value step it down now and then.
    if (e.ErlNearCount[b] > kNearCountLimit) {
        e.TrackedErl[b] = Wrap8(e.TrackedErl[b] - 1);
        e.ErlNearCount[b] = 0;
    }
}

// One band of the tracker after a residual measurement: m measured, k tracked.
void TrackKnownBand(QuarixEcInstance &inst, int b) {
    QuarixEcErlState &e = inst.Erl;
    const QuarixEcEchoStats &s = inst.Stats;
    const int32_t m = e.MeasuredErlKnown[b];
    int32_t k = e.TrackedErlKnown[b];
    const bool strong = LatestAbovePercentile(s);
    const auto lowerLimit = [&e, b] { e.BandLevelLimit[b] = std::min(e.BandLevelLimit[b], e.FarBandPeak[b]); };
    if (m > k) {
        if (s.ActivationKind == kActivationSamePlace) {
            e.ErlOffsetKnown[b] = -1;
            k = std::max(m - 1, k);
            e.TrackedErlKnown[b] = static_cast<int8_t>(k);
        }
        if (k + 3 < m) {
            if (strong) {
                e.ErlOffsetKnown[b] = Wrap8((m - k) >> 1);
                e.TrackedErlKnown[b] = Wrap8(k + ((m - k) >> 1));
                lowerLimit();
            } else {
                e.ErlOffsetKnown[b] = 1;
            }
        } else {
            const int32_t o = e.ErlOffsetKnown[b];
            if (o < 0) {
                e.ErlOffsetKnown[b] = ClampOffset(m - k + o);
            } else if (o == 0) {
                e.ErlOffsetKnown[b] = Wrap8(m - k);
            } else {
                e.TrackedErlKnown[b] = Wrap8(k + 1);
                e.ErlOffsetKnown[b] = Wrap8(m - (k + 1));
                lowerLimit();
            }
        }
    } else if (m < k) {
        if (!strong) return;
        const int32_t o = e.ErlOffsetKnown[b];
        if (s.ResidualCorrelation > s.LatestCorrelation >> 1) {
            if (o < 0) {
                e.TrackedErlKnown[b] = Wrap8(k - 1);
                e.ErlOffsetKnown[b] = Wrap8(m - (k - 1));
            } else if (o > 0) {
                e.ErlOffsetKnown[b] = ClampOffset(o + m - k);
            } else {
                e.ErlOffsetKnown[b] = Wrap8(m - k);
            }
        } else if (m - k == -1) {
            e.TrackedErlKnown[b] = Wrap8(k - 1);
        }
    } else {
        e.ErlOffsetKnown[b] = 0;
    }
}

void NoteActivation(QuarixEcEchoStats &s) {
    if (s.ActivationKind == kActivationSamePlace) s.ActivationKind = kActivationNoted;
}

// Re-seeds bands first..31 after a restart.
void Reseed(QuarixEcInstance &inst, int first, bool upper) {
    QuarixEcStatsRestart(inst);
    QuarixEcErlState &e = inst.Erl;
    const bool samePlace = inst.Stats.ActivationKind == kActivationSamePlace;
    for (int b = first; b < kBands; ++b) {
        if (samePlace) {
            const int32_t lowered = std::max<int32_t>(e.BandErl[b] - kReseedDrop, e.TrackedErl[b]);
            e.BandErl[b] = static_cast<int8_t>(std::min<int32_t>(lowered, kReseedCeiling));
            e.ErlOffsetKnown[b] = 1;
            e.BandLevelLimit[b] = kQuarixEcBandLevelLimitSeed;
        } else {
            e.ErlOffsetKnown[b] = 0;
            e.BandErl[b] = e.TrackedErl[b];
            if (upper) e.BandLevelLimit[b] = kQuarixEcBandLevelLimitSeed;
        }
        e.TrackedErlKnown[b] = e.TrackedErl[b];
    }
}

}  // namespace

int32_t QuarixEcLevelRowOf(int32_t index, int32_t rows) {
    const int32_t row = QuarixEcFloorMod(index, rows);
    assert(row >= 0 && row < rows && "a level-ring row outside the ring");
    return row;
}

void QuarixEcErlMeasure(const QuarixEcErlCandidate *candidates, int n, int8_t *out, int8_t *farBandPeak) {
    constexpr int kWideWeight = 25;     // weights up to 2^25 are summed unshifted
    constexpr int kSumBits = 14;        // the weight sum as a 15-bit divisor
    constexpr int kNoDivisorExponent = -15;
    constexpr int kNoCandidateExponent = -20;
    constexpr int kLevelScale = 8;      // differences times 256
    constexpr int kMaxExponent = 30;
    std::fill_n(farBandPeak, kBands, kNoFarPeak);
    // Weights by far-end energy, divided by their sum.  A weight reaches 2^31
    // and the band sums add |t| m over up to 16 candidates: both are held in
    // 64 bits (32 would overflow), and the level is clamped to int8.
    int64_t weights[kQuarixEcMaxCandidates];
    int64_t largest = 0;
    for (int k = 0; k < n; ++k) {
        const int a = std::clamp<int>(candidates[k].ExponentA, 0, kMaxExponent);
        const int b = std::clamp<int>(candidates[k].ExponentB, 0, kMaxExponent);
        weights[k] = (int64_t{1} << b) + (int64_t{1} << a);
        largest = std::max(largest, weights[k]);
    }
    const int32_t x = ExponentOf(largest);
    const int32_t d = x <= kWideWeight ? 0 : x <= kWideWeight + 2 ? 1 : x - kWideWeight - 1;
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) sum += weights[k] >> d;
    const int32_t y = ExponentOf(sum);
    const int32_t sh = y > kSumBits ? y - kSumBits : 0;
    const int16_t divisor = QuarixEcWrap16(sum >> sh);
    int16_t m[kQuarixEcMaxCandidates], xs[kQuarixEcMaxCandidates];
    int32_t xm = kNoCandidateExponent;
    for (int k = 0; k < n; ++k) {
        if (divisor == 0) {
            m[k] = 0;
            xs[k] = kNoDivisorExponent;
        } else {
            DivideWeight(weights[k], divisor, &m[k], &xs[k]);
        }
        xm = k == 0 ? xs[k] : std::max<int32_t>(xm, xs[k]);
    }
    // Per band, the weighted sum of far minus near levels.
    for (int band = 0; band < kBands; ++band) {
        int64_t acc = 0;
        for (int k = 0; k < n; ++k) {
            const QuarixEcErlCandidate &c = candidates[k];
            const int32_t f = std::min(c.Far[band], c.FarMid[band]) >> 2;
            farBandPeak[band] = std::max(farBandPeak[band], static_cast<int8_t>(f));
            const int32_t q = c.NearMax[band] >> 2;
            const int32_t t = (f - q) * (1 << kLevelScale);
            const int64_t part = QuarixEcShr64(int64_t{std::abs(t)} * m[k], xm - xs[k]);
            acc += t < 0 ? -part : part;
        }
        // The weights were scaled down by 2^d before their sum became the
        // divisor; the final shift adds d back, so that the result is the
        // weighted mean of far minus near level for loud far ends too (without
        // it the mean reads 2^d times too large).
        int64_t level = QuarixEcShr64(acc, sh + kLevelScale + d - xm);
        const int32_t e = ExponentOf(acc);
        if (e <= 3 || ((acc >> (e - 2)) & 3) == 0) --level;
        out[band] = static_cast<int8_t>(std::clamp<int64_t>(level, INT8_MIN, INT8_MAX));
    }
}

void QuarixEcErlMeasureNear(QuarixEcInstance &inst) {
    const QuarixEcRegionTracker &r = inst.Tracker;
    MeasureFrom(inst, inst.NearLevelRing, r.NearWindowFirst, r.NearWindowLast, false, inst.Erl.MeasuredErl);
    if (inst.Stats.EchoPathKnown == 1) inst.Stats.KnownMeasureRequest = 1;
}

void QuarixEcErlMeasureKnown(QuarixEcInstance &inst) {
    const QuarixEcRegionTracker &r = inst.Tracker;
    MeasureFrom(inst, inst.ResidualLevelRing, r.KnownWindowFirst, r.KnownWindowLast, inst.Settings.WideBand == 1,
                inst.Erl.MeasuredErlKnown);
}

void QuarixEcErlTrack(QuarixEcInstance &inst) {
    QuarixEcErlState &e = inst.Erl;
    // 1. Bands whose measurement lies below the tracked value, counted once.
    int below = 0;
    for (int b = 0; b < kBands; ++b) below += e.MeasuredErl[b] < e.TrackedErl[b] ? 1 : 0;
    for (int b = 0; b < kBands; ++b) TrackBand(inst, b, below);
    // 2.
    NoteActivation(inst.Stats);
    // 3. The top bands do not fall far below their neighbours.
    std::copy_n(e.TrackedErl, kBands, e.BandErl);
    for (int b = kSmoothedFirst; b <= kSmoothedLast; ++b) {
        const int32_t v = (e.TrackedErl[b - 1] + e.TrackedErl[b + 1]) >> 1;
        const int32_t a = e.TrackedErl[b];
        if (a + 2 < v) e.BandErl[b] = Wrap8(a + ((v - a) >> 1) + ((v - a) >> 2));
    }
    // 4.
    QuarixEcReportPut8(inst.Stats, kQuarixEcReportTrackerRan, 1);
}

void QuarixEcBandErlTrack(QuarixEcInstance &inst) {
    QuarixEcErlState &e = inst.Erl;
    QuarixEcEchoStats &s = inst.Stats;
    if (s.EchoPathKnown != 1) {
        NoteActivation(s);
        std::copy_n(e.TrackedErl, kBands, e.BandErl);
        QuarixEcReportPut8(s, kQuarixEcReportTrackerRan, 1);
        return;
    }
    for (int b = 0; b < kBands; ++b) TrackKnownBand(inst, b);
    NoteActivation(s);
    // With the echo filter in, the loss used stays moderate, and the top bands
    // stay below the mean of the bands under them.
    for (int b = 0; b < kBands; ++b) e.BandErl[b] = std::min(e.TrackedErlKnown[b], kKnownErlCeiling);
    int32_t mid = 0;
    for (int b = kUpperBands; b < kSmoothedFirst; ++b) mid += e.TrackedErlKnown[b];
    mid >>= 3;
    for (int b = kSmoothedFirst; b < kBands; ++b)
        e.BandErl[b] = static_cast<int8_t>(std::min<int32_t>(e.TrackedErlKnown[b], mid));
    if (inst.Settings.WideBand == 1) {
        for (int b = kUpperBands; b < kBands; ++b) {
            const int8_t ceiling = b >= kSmoothedFirst ? kWideUpperCeiling : kWideMidCeiling;
            e.BandErl[b] = std::min(e.BandErl[b], ceiling);
        }
    }
    QuarixEcReportPut8(s, kQuarixEcReportTrackerRan, 1);
}

void QuarixEcErlReseed(QuarixEcInstance &inst) { Reseed(inst, 0, false); }
void QuarixEcErlReseedUpper(QuarixEcInstance &inst) { Reseed(inst, kUpperBands, true); }
