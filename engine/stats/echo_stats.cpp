// Echo-level statistics.  Correlations are normalised with 65536 standing for
// 1; lags are 16-bit values of one block exponent; the report image is
// written byte by byte, little-endian.
#include "engine/stats/echo_stats.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"
#include "engine/stats/erl_tracking.h"
#include "engine/stats/region_tracker.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr int kSpectrum = kQuarixEcSpectrumValues;
constexpr int kLags = kQuarixEcLagCount;
// Scale argument passed to QuarixEcDotProduct16 for every self-energy and cross product formed in
// QuarixEcNormCorrelation.
constexpr int kDotScale = 7;       // dot products of lag vectors
// QuarixEcLagsFromSpectrum shifts the spectrum so that its block exponent becomes 14. For example,
// exponent 10 is shifted left by 4, 14 by 0, and 20 is narrowed by 6. The split at 15 means
// exponent 15 is narrowed by 1.
constexpr int kNarrowTarget = 14;  // block exponent of the narrowed spectrum
// Added to the exponent of a quotient so that the scaled result reads with 65536 as 1; a ratio of
// 2 becomes 0x20000.
constexpr int kMantissaToQ16 = 16;

// Near-end and residual analysis delays (a, b) by T, before D is added.
constexpr int kMaxDelayTail = 16;
// Indexed by the tail length T from 0 to 16, and the near value never exceeds the residual value
// at any index. For T = 8, DefaultDelays gives near D + 2 and residual D + 6.
constexpr std::array<uint8_t, kMaxDelayTail + 1> kNearDelay = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 5, 5, 5, 6};
constexpr std::array<uint8_t, kMaxDelayTail + 1> kResidualDelay = {
    0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10, 10, 11, 12};

// Far-end classification.
constexpr int kFewCrossings = 5;
// Used instead of kFewCrossings when Settings.WideBand is 1, so fewer zero crossings are enough to
// classify the far lags.
constexpr int kFewCrossingsWide = 2;
// The ratios are in the 65536-is-1 scale: 0x40000 is 4, 0x10500 is a little above 1, and
// kWhiteRatio is 10.
constexpr int32_t kUsableRatio = 0x40000;    // lag 0 below 4 times the later peak
constexpr int32_t kPeriodicRatio = 0x10500;  // a later lag about as high as lag 0
constexpr int32_t kWhiteRatio = 0xA0000;

// The similarity ring.
constexpr int32_t kLowestCorrelation = -90000;
// Lower edges of histogram bins 2 to 12; bin 1 holds everything below.
constexpr std::array<int32_t, kQuarixEcHistogramBins> kBinEdges = {
    0, 0, 0x6666, 0x8000, 0x8CCC, 0x9999, 0xA666, 0xB333, 0xC000, 0xCCCC, 0xD999, 0xE666, 0xF333};
// 0x8000 is 0.5 in the 65536-is-1 scale. HistogramTotal counts only these values and exact zeros.
constexpr int32_t kTotalFrom = 0x8000;  // the total counts values above this

// Settings.TailPartitions gives T, the tail length in partitions that indexes the delay tables and
// sets the window ends.
int Tail(const QuarixEcInstance &inst) { return inst.Settings.TailPartitions; }
int Delay(const QuarixEcInstance &inst) { return inst.Settings.DelayPartitions; }
// The 256 values just past the work area that QuarixEcLagsFromSpectrum uses at the start of
// Scratch. Near and residual lags land here, so FarLags is left untouched.
int16_t *LagScratch(QuarixEcInstance &inst) { return inst.Scratch + kSpectrum; }

void ClearSpectra(QuarixEcEchoStats &s) {
    (void)QuarixEcZero32(s.FarCrossSpectrum, kSpectrum);
    (void)QuarixEcZero32(s.NearCrossSpectrum, kSpectrum);
    (void)QuarixEcZero32(s.ResidualCrossSpectrum, kSpectrum);
    // FarCrossRuns is cleared with the counts, so the next far classification starts again from
    // fewer than two runs.
    s.FarCrossCount = s.NearCrossCount = s.ResidualCrossCount = s.FarCrossRuns = 0;
}

// The default delays of the analyses for the tail, plus D.
void DefaultDelays(QuarixEcInstance &inst) {
    const int t = Tail(inst);
    // T of 0, or above the 16 the tables cover, keeps whatever delays were set before.
    if (t == 0 || t > kMaxDelayTail) return;
    QuarixEcEchoStats &s = inst.Stats;
    s.NearAnalysisDelay = static_cast<uint8_t>(Delay(inst) + kNearDelay[t]);
    s.ResidualAnalysisDelay = static_cast<uint8_t>(Delay(inst) + kResidualDelay[t]);
}

}  // namespace

// Clears all counters, lag state, the ring and the histogram. It then rebuilds the ERL and
// region-tracker state and seeds the delays, windows and region length from T and D.
// QuarixEcStatsUpdate calls it whenever StatsTotal is 0.
void QuarixEcStatsReset(QuarixEcInstance &inst) {
    QuarixEcEchoStats &s = inst.Stats;
    const int t = Tail(inst);
    // 1, 2.
    s.StatsCount = s.ErlUpdates = s.StatsTotal = 0;
    s.FarHalfLevels[0] = s.FarHalfLevels[1] = s.NearHalfLevels[0] = s.NearHalfLevels[1] = 0;
    s.FarFloorA = s.FarFloorB = s.NearFloorA = s.NearFloorB = 0;
    s.FarActive = s.NearActive = 0;
    s.LevelCount = 0;
    ClearSpectra(s);
    (void)QuarixEcZero16(s.FarLags, kLags);
    s.FarCode = 0;
    s.NearCorrelation = s.ResidualCorrelation = 0;
    (void)QuarixEcZero32(s.CorrelationRing, kQuarixEcCorrelationRingSlots);
    s.CorrelationRingIndex = 0;
    s.LatestCorrelation = 0;
    (void)QuarixEcZero32(s.CorrelationHistogram, kQuarixEcHistogramBins);
    s.HistogramTotal = 0;
    s.Percentile40 = 0;
    s.FarPeriodic = 0;
    // Value-initialised first; the fields that need non-zero starting values are set in the steps
    // below.
    inst.Erl = QuarixEcErlState{};
    inst.Tracker = QuarixEcRegionTracker{};
    // 3.
    QuarixEcRegionTracker &r = inst.Tracker;
    // The echo location and both candidates start as unknown. QuarixEcStatsRestart then falls back
    // to the default or known-path delays.
    r.EchoHalfPartition = r.CandidateA = r.CandidateB = kQuarixEcNoLocation;
    // 4.
    DefaultDelays(inst);
    // 5. Every window covers the whole tail: all four, the track window
    // included, run from 0 to T - 1 (the list of windows to reset is read as
    // every window the tracker keeps).
    const int8_t last = static_cast<int8_t>(t - 1);
    // With T = 0, last is -1 and every window ends before it begins.
    r.EchoWindowFirst = r.NearWindowFirst = r.KnownWindowFirst = r.TrackWindowFirst = 0;
    r.EchoWindowLast = r.NearWindowLast = r.KnownWindowLast = r.TrackWindowLast = last;
    // 6.
    QuarixEcErlState &e = inst.Erl;
    // ErlQuotient seeds the used, tracked and known-path losses alike, so the first measurements
    // are compared against one common value.
    const int8_t seed = inst.Settings.ErlQuotient;
    std::fill_n(e.BandErl, kQuarixEcFloorBands, seed);
    std::fill_n(e.TrackedErl, kQuarixEcFloorBands, seed);
    std::fill_n(e.TrackedErlKnown, kQuarixEcFloorBands, seed);
    std::fill_n(e.BandLevelLimit, kQuarixEcFloorBands, kQuarixEcBandLevelLimitSeed);
    // 7.
    s.RegionLength = static_cast<int8_t>(t + Delay(inst));
}

// Unlike a reset, this keeps StatsTotal, the similarity ring, the histogram and the ERL values;
// only the running spectra, lags and per-cycle correlations start over.
void QuarixEcStatsRestart(QuarixEcInstance &inst) {
    QuarixEcEchoStats &s = inst.Stats;
    // 1.
    QuarixEcReportPut8(s, kQuarixEcReportRestarted, 1);
    s.StatsCount = 0;
    ClearSpectra(s);
    s.NearCorrelation = s.ResidualCorrelation = 0;
    (void)QuarixEcZero16(s.FarLags, kLags);
    s.FarCode = 0;
    // 2. New delays from the echo location or the known echo path.
    const int8_t h = inst.Tracker.EchoHalfPartition;
    const int d = Delay(inst);
    const int t = Tail(inst);
    const bool known = s.EchoPathKnown == 1;
    if (h == kQuarixEcNoLocation) {
        if (known) {
            // No located echo but a known path: both analyses look half the known partition past
            // D.
            s.NearAnalysisDelay = s.ResidualAnalysisDelay = static_cast<uint8_t>(d + s.KnownPartition / 2);
        } else {
            DefaultDelays(inst);
        }
    } else if (known) {
        s.NearAnalysisDelay = s.ResidualAnalysisDelay = static_cast<uint8_t>(d + s.KnownPartition);
    } else {
        // A located echo gives the analyses their delays around its partition, without adding D.
        // For example, with T = 8 and h = 10, partition 5 exceeds half 4, so residual is 5 and
        // near is 1. With h = 4, near is 2 and residual is min(6, 7) = 6.
        const int partition = h / 2;
        const int half = t >> 1;
        if (partition > half) {
            s.ResidualAnalysisDelay = static_cast<uint8_t>(partition);
            s.NearAnalysisDelay = static_cast<uint8_t>(std::max(partition - half, 0));
        } else {
            s.NearAnalysisDelay = static_cast<uint8_t>(partition);
            s.ResidualAnalysisDelay = static_cast<uint8_t>(std::min(partition + half, t - 1));
        }
    }
    // 3.
    if (s.NearAnalysisDelay > s.ResidualAnalysisDelay) std::swap(s.NearAnalysisDelay, s.ResidualAnalysisDelay);
}

void QuarixEcStatsUpdate(QuarixEcInstance &inst) {
    QuarixEcEchoStats &s = inst.Stats;
    // 1.
    inst.BandTraceIndex = static_cast<int8_t>(QuarixEcFloorMod(inst.BandTraceIndex + 1, inst.BandTraceStride));
    // 2.
    if (s.StatsTotal == 0) QuarixEcStatsReset(inst);
    // 3. The residual measurement that the last near-end measurement asked for.
    if (s.KnownMeasureRequest == 1) {
        QuarixEcErlMeasureKnown(inst);
        (void)QuarixEcZero32(s.ResidualCrossSpectrum, kSpectrum);
        s.KnownMeasureRequest = 0;
        s.TrackerBlocked = 1;
        QuarixEcBandErlTrack(inst);
    }
    // 4. The lag analyses whose cross-spectra are complete, then the tracker.
    if (s.StatsCount != 0) {
        // An analysis runs only when its cross-spectrum count equals the region length T + D
        // exactly. Each analysis then clears its own count.
        const int k = s.RegionLength;
        if (s.FarCrossCount == k) QuarixEcLagAnalyse(inst, kQuarixEcLagFar, 0);
        if (s.StatsCount > s.NearAnalysisDelay && s.NearCrossCount == k)
            QuarixEcLagAnalyse(inst, kQuarixEcLagNear, kQuarixEcSourceNear);
        // This residual analysis is what feeds the similarity ring and the near-end ERL
        // measurement.
        if (s.StatsCount > s.ResidualAnalysisDelay && s.ResidualCrossCount == k)
            QuarixEcLagAnalyse(inst, kQuarixEcLagNear, kQuarixEcSourceResidual);
        if (s.TrackerAge >= Tail(inst) + Delay(inst) + kQuarixEcTrackerInterval && s.TrackerBlocked == 0)
            QuarixEcEchoRegionTrack(inst);
        s.TrackerBlocked = 0;
    }
    // 5.
    s.StatsTotal = QuarixEcAddWrap32(s.StatsTotal, 1);
    s.StatsCount = QuarixEcAddWrap32(s.StatsCount, 1);
    // TrackerAge saturates at INT16_MAX instead of wrapping, so the age test above stays true once
    // it is reached.
    s.TrackerAge = static_cast<int16_t>(std::min<int32_t>(s.TrackerAge + 1, INT16_MAX));
}

void QuarixEcLagsFromSpectrum(QuarixEcInstance &inst, const int32_t *spectrum, int16_t *work, int16_t *lags) {
    int16_t e = 0;
    QuarixEcExponent32(spectrum, kSpectrum, &e);
    // Exponent 15 and above is narrowed and lower values are shifted up, leaving a 16-bit block
    // with exponent kNarrowTarget for the inverse transform.
    if (e < 15) {
        QuarixEcShiftLeftNarrow32(spectrum, kSpectrum, static_cast<uint16_t>(kNarrowTarget - e), work);
    } else {
        QuarixEcNarrow32(spectrum, kSpectrum, static_cast<uint16_t>(e - kNarrowTarget), work);
    }
    (void)QuarixEcInverseFft256(*QuarixEcAt(inst, inst.TransformSet), work);
    (void)QuarixEcCopy16(work, kLags, lags);
}

void QuarixEcNormCorrelation(const int16_t *p, const int16_t *const *vectors, int n, int count, int32_t *out) {
    constexpr int kMaxVectors = 4;
    // Inputs beyond four vectors are ignored, and a negative count yields no outputs.
    count = std::clamp(count, 0, kMaxVectors);
    int32_t e0 = 0;
    (void)QuarixEcDotProduct16(p, p, n, kDotScale, &e0);
    std::array<int32_t, kMaxVectors> cross{}, energy{};
    int32_t largest = 0;
    for (int i = 0; i < count; ++i) {
        (void)QuarixEcDotProduct16(p, vectors[i], n, kDotScale, &cross[i]);
        (void)QuarixEcDotProduct16(vectors[i], vectors[i], n, kDotScale, &energy[i]);
        // One shift s1, taken from the largest energy, is applied to every vector's energy so
        // their roots share a scale.
        largest = std::max(largest, energy[i]);
    }
    const int s0 = QuarixEcEvenShiftTo15Bits(e0);
    const int s1 = QuarixEcEvenShiftTo15Bits(largest);
    // The root of a value shifted right by s is the true root shifted by s / 2, so (s0 + s1) / 2
    // is added back in the output exponent.
    const int16_t root0 = QuarixEcRootOf15Bits(e0 >> s0);
    std::array<int16_t, kMaxVectors> denominator{}, m{}, x{};
    for (int i = 0; i < count; ++i)
        denominator[i] = QuarixEcSat16(QuarixEcMul16x16(root0, QuarixEcRootOf15Bits(energy[i] >> s1)));
    QuarixEcDivideVector(cross.data(), denominator.data(), static_cast<uint16_t>(count), m.data(), x.data());
    for (int i = 0; i < count; ++i) {
        // A product of the two roots that is 0 gives a correlation of 0: not
        // only for an all-zero vector or reference, but also when a root or
        // their 16-bit product comes out 0 for a vector small beside the
        // largest (its energy shifted away by s1), whatever the division gave.
        out[i] = denominator[i] == 0 ? 0 : QuarixEcScaleSat32(m[i], x[i] - (s0 + s1) / 2 + kMantissaToQ16);
    }
}

int16_t QuarixEcFarLagClassify(QuarixEcInstance &inst) {
    QuarixEcEchoStats &s = inst.Stats;
    const int16_t *lags = s.FarLags;
    // With fewer than two runs the code returned is kQuarixEcFarFewRuns. The report, FarPeriodic
    // and FarColourCount are still updated below.
    const bool enoughRuns = s.FarCrossRuns > 1;
    int16_t crossings = 0, first = 0;
    QuarixEcZeroCrossings(lags, kLags, &crossings, &first);
    int16_t code = kQuarixEcFarFewCrossings;
    const int fewCrossings = inst.Settings.WideBand == 1 ? kFewCrossingsWide : kFewCrossings;
    // Below the crossing threshold, nothing but the returned code changes.
    if (crossings >= fewCrossings) {
        // The highest lag after the first swing negative, against lag 0.
        int16_t peak = 0;
        // first comes from QuarixEcZeroCrossings, so lags before it, lag 0 included, are not part
        // of the peak.
        for (int k = first; k < kLags; ++k) peak = std::max(peak, lags[k]);
        int16_t m = 0, x = 0;
        int32_t ratio = INT32_MAX;  // no later peak at all: lag 0 stands alone
        if (peak > 0) {
            QuarixEcDivide(lags[0], peak, &m, &x);
            ratio = QuarixEcScaleSat32(m, x + kMantissaToQ16);
        }
        QuarixEcReportPut32(s, kQuarixEcReportFarRatio, ratio);
        code = kQuarixEcFarNoPeriod;
        // Example: lag 0 at 8000 and peak 4000 give ratio 0x20000, which is below 4, so the lags
        // count as usable. They are also periodic only if the ratio is no higher than 0x10500.
        if (ratio < kUsableRatio && m != 0) {
            int32_t sum = 0, sumAbs = 0;
            for (int k = 0; k < kLags; ++k) {
                sum += lags[k];
                sumAbs += std::abs(int32_t{lags[k]});
            }
            // Writing P for the positive lag mass and N for the negative, 3(P - N) <= P + N holds
            // exactly when P <= 2N. Lags whose positive mass exceeds twice their negative mass are
            // marked mostly positive.
            code = 3 * sum <= sumAbs ? kQuarixEcFarUsable : kQuarixEcFarMostlyPositive;
            s.FarPeriodic = ratio <= kPeriodicRatio ? 1 : 0;
            ++s.FarColourCount;
        } else if (ratio > kPeriodicRatio) {
            s.FarPeriodic = 0;
            // Between kPeriodicRatio and 10 the colour count rises. Above 10 it falls, but not
            // below 0.
            if (ratio > kWhiteRatio) {
                if (s.FarColourCount > 0) --s.FarColourCount;
            } else {
                ++s.FarColourCount;
            }
        } else {
            // Reached only when m is 0, because any ratio of at least kUsableRatio already exceeds
            // kPeriodicRatio.
            s.FarPeriodic = 1;
            ++s.FarColourCount;
        }
    }
    return enoughRuns ? code : kQuarixEcFarFewRuns;
}

void QuarixEcLagAnalyse(QuarixEcInstance &inst, int kind, int source) {
    QuarixEcEchoStats &s = inst.Stats;
    if (kind == kQuarixEcLagFar) {
        // A far analysis starts a new report image. Bytes 0 and 1 are kept, so the previous
        // estimator count stays readable until the ring update writes the next one.
        std::fill(s.StatsReport + 2, s.StatsReport + kQuarixEcStatsReportBytes, uint8_t{0});
        const uint8_t runs = s.FarCrossRuns;
        QuarixEcLagsFromSpectrum(inst, s.FarCrossSpectrum, inst.Scratch, s.FarLags);
        s.FarCode = QuarixEcFarLagClassify(inst);
        (void)QuarixEcZero32(s.FarCrossSpectrum, kSpectrum);
        s.FarCrossCount = s.FarCrossRuns = 0;
        // The report time marks the start of the analysed region: the counter less RegionLength
        // superblocks plus 96 samples.
        const int32_t region = kQuarixEcSuperblockSamples * s.RegionLength + 96;
        const int32_t now = static_cast<int32_t>(inst.SampleCounter);
        QuarixEcReportPut32(s, kQuarixEcReportLagTime, QuarixEcSubWrap32(now, region));
        QuarixEcReportPut16(s, kQuarixEcReportFarCrossRuns, runs);
        return;
    }
    const bool residual = source == kQuarixEcSourceResidual;
    int32_t *spectrum = residual ? s.ResidualCrossSpectrum : s.NearCrossSpectrum;
    int16_t *lags = LagScratch(inst);
    QuarixEcLagsFromSpectrum(inst, spectrum, inst.Scratch, lags);
    // Periodicity of the near end: a late lag above an eighth of lag 0.
    int32_t late = 0;
    // Example: lag 0 at 800 and a late peak of 120 exceed 800 >> 3 = 100, so NearPeriodicCount
    // rises. If both are 0, the count restarts at 0.
    for (int k = kLags / 2; k < kLags; ++k) late = std::max(late, std::abs(int32_t{lags[k]}));
    const int32_t zero = lags[0];
    if (late == 0 && zero == 0) {
        s.NearPeriodicCount = 0;
    } else if (late > zero >> 3) {
        ++s.NearPeriodicCount;
    } else if (s.NearPeriodicCount > 0) {
        --s.NearPeriodicCount;
    }
    (void)QuarixEcZero32(spectrum, kSpectrum);
    (residual ? s.ResidualCrossCount : s.NearCrossCount) = 0;
    const int16_t *vectors[] = {lags};
    // The lag shape of this near-end or residual analysis is correlated with the last far-end lag
    // shape.
    QuarixEcNormCorrelation(s.FarLags, vectors, kLags, 1, residual ? &s.ResidualCorrelation : &s.NearCorrelation);
    if (!residual) return;
    QuarixEcCorrelationRingUpdate(inst);
    (void)QuarixEcZero32(s.ResidualCrossSpectrum, kSpectrum);
}

void QuarixEcCorrelationHistogram(QuarixEcInstance &inst) {
    QuarixEcEchoStats &s = inst.Stats;
    const int32_t v = s.LatestCorrelation;
    int bin = 0;
    // Exactly 0 goes to bin 0, and any other value below 0x6666, negatives included, goes to bin
    // 1. For example, 0x9000 passes the edges at indices 2, 3 and 4 and stops at bin 4.
    if (v != 0) {
        bin = 1;
        while (bin + 1 < kQuarixEcHistogramBins && v >= kBinEdges[bin + 1]) ++bin;
    }
    s.CorrelationHistogram[bin] = QuarixEcAddWrap32(s.CorrelationHistogram[bin], 1);
    if (v == 0 || v > kTotalFrom) s.HistogramTotal = QuarixEcAddWrap32(s.HistogramTotal, 1);
    // The bin that holds the upper 40 % of the counted values.
    const uint32_t counted = static_cast<uint32_t>(s.HistogramTotal) - static_cast<uint32_t>(s.CorrelationHistogram[0]);
    const uint32_t limit = 4u * counted / 10u;
    uint32_t sum = 0;
    s.Percentile40 = kQuarixEcEmptyPercentile;
    // Bins are summed from the top down, all bins included. With 10 values above 0.5 the limit is
    // 4, and Percentile40 becomes the lower edge of the first bin where the running sum reaches 5.
    // If only zeros were ever counted, it ends at edge 0.
    for (int b = kQuarixEcHistogramBins - 1; b >= 0; --b) {
        sum += static_cast<uint32_t>(s.CorrelationHistogram[b]);
        if (sum > limit) {
            s.Percentile40 = QuarixEcWrap16(kBinEdges[b]);
            break;
        }
    }
}

void QuarixEcCorrelationRingUpdate(QuarixEcInstance &inst) {
    QuarixEcEchoStats &s = inst.Stats;
    const QuarixEcRegionTracker &r = inst.Tracker;
    const QuarixEcErlState &e = inst.Erl;
    const bool known = s.EchoPathKnown == 1;
    // 1.
    s.TrackerBlocked = 1;
    QuarixEcReportPut32(s, kQuarixEcReportRingTime, static_cast<int32_t>(inst.SampleCounter + 32u));
    QuarixEcReportPut16(s, kQuarixEcReportFarCode, s.FarCode);
    // Shifted by 4 to fit 16 bits, so 65536 (a correlation of 1) is reported as 4096.
    QuarixEcReportPut16(s, kQuarixEcReportNearCorrelation, s.NearCorrelation >> 4);
    QuarixEcReportPut16(s, kQuarixEcReportResidualCorrelation, s.ResidualCorrelation >> 4);
    QuarixEcReportPut16(s, kQuarixEcReportZero, 0);
    // 2. The similarity of this update: none while the far end is unusable.
    int32_t v = 0;
    // While the far end is not usable the value stays 0 and is counted in histogram bin 0.
    if (s.FarCode == kQuarixEcFarUsable) {
        v = std::max(kLowestCorrelation, s.NearCorrelation);
        // With no known path the better of the near and residual correlations counts, never below
        // kLowestCorrelation.
        if (!known) v = std::max(v, s.ResidualCorrelation);
    }
    s.LatestCorrelation = v;
    s.CorrelationRing[s.CorrelationRingIndex % kQuarixEcCorrelationRingSlots] = v;
    QuarixEcCorrelationHistogram(inst);
    // The index advances only after the histogram has read LatestCorrelation, and always stays
    // below the slot count.
    s.CorrelationRingIndex = static_cast<uint8_t>((s.CorrelationRingIndex + 1) % kQuarixEcCorrelationRingSlots);
    // 3.
    const int8_t windows[] = {r.EchoWindowFirst, r.EchoWindowLast, r.NearWindowFirst, r.NearWindowLast};
    for (int k = 0; k < 4; ++k) QuarixEcReportPut8(s, kQuarixEcReportWindows + k, windows[k]);
    // The fifth byte written is always 0.
    const int32_t flags[] = {inst.Settings.WideBand, s.EchoPathKnown, r.KnownWindowFirst, r.KnownWindowLast, 0,
                             r.EchoHalfPartition};
    for (int k = 0; k < 6; ++k) QuarixEcReportPut8(s, kQuarixEcReportWideBand + k, flags[k]);
    QuarixEcReportPut8(s, kQuarixEcReportTrackWindow, r.TrackWindowFirst);
    QuarixEcReportPut8(s, kQuarixEcReportTrackWindow + 1, r.TrackWindowLast);
    // 4.
    QuarixEcErlMeasureNear(inst);
    // With a known path, the near measurement only requests the residual measurement.
    // QuarixEcBandErlTrack then tracks it in the next update, instead of QuarixEcErlTrack running
    // here.
    if (!known) QuarixEcErlTrack(inst);
    // 5.
    const auto putBands = [&s](int offset, const int8_t *bands) {
        for (int b = 0; b < kQuarixEcFloorBands; ++b) QuarixEcReportPut8(s, offset + b, bands[b]);
    };
    putBands(kQuarixEcReportBandErl, e.BandErl);
    putBands(kQuarixEcReportMeasuredErl, known ? e.MeasuredErlKnown : e.MeasuredErl);
    if (known) {
        // Only the ErlCount bytes are zeroed; the ErlNearCount bytes are not written on this path.
        std::fill_n(s.StatsReport + kQuarixEcReportErlCount, kQuarixEcFloorBands, uint8_t{0});
    } else {
        putBands(kQuarixEcReportErlCount, e.ErlCount);
        putBands(kQuarixEcReportErlNearCount, e.ErlNearCount);
    }
    // 6. The image carries the count that announces it: EstimatorCount is
    // incremented first and written to report offset 0 last, at the end of the
    // ring update, so a reader that sees a new count sees the image it belongs
    // to.
    s.EstimatorCount = QuarixEcWrap16(s.EstimatorCount + 1);
    s.ErlUpdates = QuarixEcAddWrap32(s.ErlUpdates, 1);
    QuarixEcReportPut16(s, kQuarixEcReportEstimatorCount, s.EstimatorCount);
}
