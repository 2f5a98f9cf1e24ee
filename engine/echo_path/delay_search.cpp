/*
 * Runs the echo-path search over state kept in the instance: each ACTIVE block,
 * QuarixEcSpectrumStore puts the far-end window spectrum into a ring, and
 * QuarixEcCrossSpectrumAccumulate adds its cross-spectrum with the near-end spectrum to one row
 * per tail partition. QuarixEcEstimationStep starts a pass once SearchCycle passes the tail plus
 * WindowEnd. The pass picks the strongest row as the candidate, checks its correlation, starts the
 * solver, resets the search and then solves every fourth block, waiting between steps.
 * QuarixEcSearchStopCheck and QuarixEcStartupState set SearchStop and StartupOver from the
 * statistics and the residual level, which freezes or ends the window growth.
 */
#include "engine/echo_path/delay_search.h"

#include "engine/block/step_trace.h"
#include "engine/echo_path/solver.h"
#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"
#include "engine/math/transform_set.h"
#include "engine/stats/echo_stats.h"

#include <algorithm>

namespace {

constexpr int32_t kSpectrum = kQuarixEcSpectrumValues;  // packed 256-point spectrum
constexpr uint16_t kSpectrumPairs = kSpectrum / 2;       // DC and Nyquist, then bins 1..127
constexpr uint16_t kLastWord = kSpectrum - 1;
constexpr int32_t kSuperblock = static_cast<int32_t>(kQuarixEcSuperblockSamples);
constexpr int32_t kLags = kQuarixEcEchoTaps;
// The far-end autocorrelation is copied into the area returned by QuarixEcFarAutocorrelation, so
// one spectrum must fit in half the scratch values or the build stops here.
static_assert(kSpectrum <= kQuarixEcScratchValues / 2, "the far-end autocorrelation fits in the scratch area");

// Peak search: rows beyond 16 bits are narrowed to a block exponent of 14;
// energies with scale 8.
constexpr int32_t kRowLargest = 32767;
constexpr int16_t kNarrowedExponent = 14;
constexpr int32_t kRowEnergyScale = 8;
constexpr int16_t kPeakHoldLimit = 4;  // the hysteresis count of a straddling peak

// Correlation check.
constexpr int32_t kUnscaledLimit = 4194302;  // larger spectra are transformed with scale 8
constexpr int32_t kWeakestCross = 4;
constexpr int32_t kNarrowLimit = 32766;
constexpr int32_t kLagEnergyScale = 7;
constexpr int32_t kEnoughEnergy = 999;
constexpr int32_t kNarrowbandLag0 = 1000;
constexpr int kNarrowbandShift = 3;
constexpr int kSuperblockEnergyShift = 9;
// With a correlation shift s of 2, Residual holds the lag shifted left by 14 and Direction holds
// it shifted right by 2.
constexpr int32_t kSolverShift = 16;  // Residual = lag << (16 - s)
constexpr int16_t kStatusWeakCross = 2;
constexpr int16_t kStatusWeakFar = 3;
constexpr int16_t kStatusFirstSuperblock = 7;
constexpr int16_t kStatusLastSuperblock = 8;

// Search stop check.
constexpr int kStopCycleShift = 4;  // one reading per 16 superblocks of the cycle
// Together with the bit test below, calls 0..31 of each 64 update window A and calls 32..63 update
// window B.
constexpr int32_t kStopWindowCalls = 32;
constexpr int32_t kStopSecondWindowBit = 32;  // bit 5 of the update count
constexpr int32_t kStopUpdatesModulus = 32768;
constexpr int32_t kStopReadingFloor = 12287;
constexpr int32_t kStopHighWeight = 80;
constexpr int32_t kStopMidWeight = 45;
constexpr int32_t kStopLowWeight = 15;
constexpr int32_t kStopScoreNeeded = 20;
constexpr int32_t kStopStrongMaximum = 45056;
constexpr int16_t kStopReadingsStrong = 4;
constexpr int16_t kStopReadingsWeak = 2;
// A FarColourCount or NearPeriodicCount of 2 or more sets StartupOver.
constexpr int kEvidenceNeeded = 1;  // evidence counters above this end the start-up

// Start-up state.
constexpr int32_t kStartupCountModulus = 32767;
constexpr int32_t kStartupActiveEnergy = 100;
constexpr int32_t kStartupQuietEnergy = 999;
constexpr int32_t kStartupMargin = 128;
constexpr int32_t kStartupCompareLimit = 1000;
constexpr int32_t kStartupActiveBlocks = 50;
constexpr int32_t kStartupQuietBlocks = 10;
constexpr int16_t kStartupWatching = 0;
constexpr int16_t kStartupQuietWait = 1;
constexpr int16_t kStartupSearchStopped = 2;
constexpr int16_t kStartupEchoLevelled = 3;

// Blocks that the state machine waits between the steps of a pass.
constexpr int16_t kStateWaitBlocks = 3;

// These accessors read the instance each time, so a change to SearchTailPartitions,
// DelayPartitions or RingSuperblocks shows up in the next call.
int32_t TailOf(const QuarixEcInstance &inst) { return inst.SearchTailPartitions; }
int32_t DelayOf(const QuarixEcInstance &inst) { return inst.Settings.DelayPartitions; }
int32_t SlotsOf(const QuarixEcInstance &inst) { return inst.RingSuperblocks; }

// Rows are contiguous, kSpectrum words apart, which lets the reset and the peak search treat all T
// rows as one array from row 0.
int32_t *RowOf(QuarixEcInstance &inst, int32_t partition) {
    return QuarixEcAt(inst, inst.Search.CrossSpectrumRows) + kSpectrum * partition;
}

int16_t *SpectrumSlot(QuarixEcInstance &inst, int32_t slot) {
    const int32_t n = SlotsOf(inst);
    // Maps any slot, negative ones included, into 0..n-1: with n of 8, slot -3 gives -3 % 8 = -3,
    // then +8 = 5, then 5 % 8 = 5. RingSuperblocks must not be 0.
    return QuarixEcAt(inst, inst.Search.SpectrumRing) + kSpectrum * (((slot % n) + n) % n);
}

// Takes the exponent of a single value from QuarixEcExponent32; callers subtract 14 from it to get
// a narrowing shift.
int16_t Exponent(int32_t magnitude) {
    int16_t e = 0;
    QuarixEcExponent32(&magnitude, 1, &e);
    return e;
}

int32_t MaxAbs(const int32_t *v, int32_t length) {
    int32_t m = 0;
    (void)QuarixEcMaxAbs32(v, length, &m);
    return m;
}

// sum += a times the conjugate of b, word by word modulo 2^32.
void AccumulateCross(const int16_t *a, const int16_t *b, int32_t *sum) {
    // The products go to a stack buffer first, so sum may be any accumulator without being
    // overwritten mid-product.
    int32_t product[kSpectrum];
    QuarixEcCrossSpectrum16(a, b, kSpectrumPairs, product);
    for (int32_t i = 0; i < kSpectrum; ++i) sum[i] = QuarixEcAddWrap32(sum[i], product[i]);
}

// CountUp wraps to 0 at the modulus, so ring index 7 becomes 0 with modulus 8; Increment leaves
// the wrap to QuarixEcWrap16.
int16_t CountUp(int16_t count, int32_t modulus) { return static_cast<int16_t>((count + 1) % modulus); }
int16_t Increment(int16_t count) { return QuarixEcWrap16(count + 1); }

}  // namespace

// This function leaves SearchCycle and SpectrumRingIndex unchanged; the copies of the first and
// last far-end superblocks are taken at cycle 0 and at cycle WindowGrowth - 1, even where no
// spectrum is stored.
void QuarixEcSpectrumStore(QuarixEcInstance &inst, const int16_t *previous, const int16_t *current) {
    QuarixEcSearchRecords &search = inst.Search;
    const int32_t c = inst.SearchCycle;
    const int16_t *far = inst.RinSuppressedHistory;  // the superblock the far-end ring receives
    if (c == 0) (void)QuarixEcCopy16(far, kSuperblock, QuarixEcAt(inst, search.FirstFarSuperblock));
    if (c == inst.WindowGrowth - 1) (void)QuarixEcCopy16(far, kSuperblock, QuarixEcAt(inst, search.LastFarSuperblock));
    // Only cycles 1 to WindowLimit - 1 store a spectrum, because cycle 0 has no previous
    // superblock in the window.
    if (c <= 0 || c >= inst.WindowLimit) return;
    // The spectrum of the 256 samples made of both superblocks.
    int16_t *window = inst.Scratch;
    // The combined spectrum is built in the scratch area, then copied into the ring slot and used
    // for the auto-spectrum sum.
    QuarixEcSpectrumCombine16(previous, current, 0, kLastWord, window);
    (void)QuarixEcCopy16(window, kSpectrum, SpectrumSlot(inst, inst.SpectrumRingIndex));
    AccumulateCross(window, previous, QuarixEcAt(inst, search.FarAutoSpectrum));
}

void QuarixEcCrossSpectrumAccumulate(QuarixEcInstance &inst) {
    // Partition i takes the near-end superblocks D + i after the far-end
    // windows 1 .. WindowGrowth - 1 of the cycle.
    const int32_t previousCycle = inst.SearchCycle - 1;
    const int16_t *nearEnd = inst.Spectral.NearSpectrum;
    for (int32_t i = 0; i < TailOf(inst); ++i) {
        // Partition i accumulates only while D + i < previousCycle <= WindowEnd + i: with D of 2,
        // i of 1 and WindowEnd of 10, previous cycles 4 to 11 count.
        if (DelayOf(inst) + i >= previousCycle || previousCycle > inst.WindowEnd + i) continue;
        // The window stored D + i superblocks before the current one.
        const int16_t *far = SpectrumSlot(inst, TailOf(inst) + inst.SpectrumRingIndex - i);
        AccumulateCross(far, nearEnd, RowOf(inst, i));
    }
}

// The spectrum ring and the partition energies are kept; only the row and auto-spectrum
// accumulators and the window counters start over.
void QuarixEcDelaySearchReset(QuarixEcInstance &inst) {
    (void)QuarixEcZero32(RowOf(inst, 0), kSpectrum * TailOf(inst));
    (void)QuarixEcZero32(QuarixEcAt(inst, inst.Search.FarAutoSpectrum), kSpectrum);
    inst.SearchCycle = 0;
    inst.SpectrumRingIndex = 0;
    inst.WindowGrowth = kQuarixEcWindowGrowthSeed;
    inst.WindowLimit = kQuarixEcWindowLimitSeed;
    inst.SearchStop = 0;
}

void QuarixEcDelaySearchPeak(QuarixEcInstance &inst) {
    QuarixEcSearchRecords &search = inst.Search;
    const int32_t tail = TailOf(inst);
    int32_t *energy = QuarixEcAt(inst, search.PartitionEnergy);
    inst.SearchStop = 0;
    const int32_t largest = MaxAbs(RowOf(inst, 0), kSpectrum * tail);
    // Rows beyond 16 bits are shifted by at least 1, so the energies are measured on values of
    // about 15 bits; rows within 16 bits are not shifted.
    const int32_t shift = largest > kRowLargest ? std::max(Exponent(largest) - kNarrowedExponent, 1) : 0;
    for (int32_t i = 0; i < tail; ++i)
        (void)QuarixEcEnergy32Narrowed(RowOf(inst, i), kSpectrum, shift, kRowEnergyScale, &energy[i]);
    search.RowShift = static_cast<int16_t>(shift);

    int16_t p = 0;
    (void)QuarixEcMaxIndex32(energy, tail, &p);
    // A hold count of 0 lets the candidate follow the new peak; a held count keeps the earlier
    // candidate.
    if (search.PeakHysteresis == 0) search.PeakCandidate = p;
    // A peak that straddles the echo with a neighbour of at least two thirds
    // of its energy raises the hold count; anything else runs it down.
    const auto neighbour = [&](int16_t q) {
        const int64_t r = energy[q];
        // The neighbour straddles when it holds more than two thirds of the peak: with energy[p]
        // 300 and energy[q] 201, 201 + 100 = 301 > 300. 64 bits keep r + r/2 from overflowing.
        const bool straddles = int64_t{energy[p]} < r + (r >> 1);
        if (straddles && search.PeakHysteresis == 0) {
            search.PeakCandidate = p;
            search.PeakHysteresis = 1;
            search.PeakPair = q;
        } else if (straddles && p == search.PeakCandidate && search.PeakPair == q) {
            if (search.PeakHysteresis <= kPeakHoldLimit - 1) ++search.PeakHysteresis;
        } else if (search.PeakHysteresis > 0) {
            --search.PeakHysteresis;
        }
    };
    // The right neighbour is tested before the left one, and both may change the hold count in the
    // same call.
    if (p < tail - 1) neighbour(static_cast<int16_t>(p + 1));
    if (p > 0) neighbour(static_cast<int16_t>(p - 1));
    inst.CandidatePartition = search.PeakCandidate;
}

int32_t QuarixEcDelayCorrelate(QuarixEcInstance &inst) {
    QuarixEcSearchRecords &search = inst.Search;
    const int16_t p = inst.CandidatePartition;
    // The status and the shadow flag are cleared first, so each check decides them afresh.
    inst.EstimationStatus = 0;
    inst.Shadow.ShadowActive = 0;

    int32_t cross[kSpectrum];  // the candidate's cross-spectrum, then its cross-correlation
    int32_t *autoCorr = QuarixEcFarAutocorrelation(inst);
    (void)QuarixEcCopy32(RowOf(inst, p), kSpectrum, cross);
    (void)QuarixEcCopy32(QuarixEcAt(inst, search.FarAutoSpectrum), kSpectrum, autoCorr);
    const int32_t crossLargest = MaxAbs(cross, kSpectrum);
    const int32_t largest = std::max(crossLargest, MaxAbs(autoCorr, kSpectrum));
    // Both transforms share one scale flag, so lag 0 stays comparable with the cross-correlation.
    const int32_t scaled = largest > kUnscaledLimit ? 1 : 0;
    const QuarixEcTransformSet &set = *QuarixEcAt(inst, inst.TransformSet);
    (void)QuarixEcInverseFft256Int32(set, cross, scaled);
    (void)QuarixEcInverseFft256Int32(set, autoCorr, scaled);
    search.CorrelationScaled = static_cast<int16_t>(scaled);
    const int32_t lag0 = autoCorr[0];

    // A far end whose autocorrelation has a strong later lag is narrowband.
    if (inst.StartupOver == 0 && lag0 > kNarrowbandLag0 && (lag0 >> kNarrowbandShift) < MaxAbs(autoCorr + 1, kLags - 1))
        inst.StartupOver = 1;

    // The tests run in their order and the first that fails decides the
    // status; the first and last superblock energies are formed only once the
    // cross-correlation and the far end have passed.  (Taken as a list of
    // assignments, a later test would overwrite an earlier failure: a silent
    // far end would then read "first superblock too large".)
    int16_t status = 0;
    bool crossPasses = false;
    // After scaled transforms the lags are not measured again; the row energy from the peak search
    // decides instead.
    if (scaled == 1) {
        crossPasses = QuarixEcAt(inst, search.PartitionEnergy)[p] > kEnoughEnergy;
    } else if (crossLargest > kWeakestCross) {
        // Narrowing starts once the cross-correlation exceeds 32766, with the shift taken from the
        // larger of the two maxima.
        const int32_t shift = crossLargest <= kNarrowLimit ? 0 : Exponent(largest) - kNarrowedExponent;
        int32_t energy = 0;
        (void)QuarixEcEnergy32Narrowed(cross, kLags, shift, kLagEnergyScale, &energy);
        crossPasses = energy > kEnoughEnergy;
    }
    if (!crossPasses) {
        status = kStatusWeakCross;
    } else if (lag0 <= kEnoughEnergy) {
        status = kStatusWeakFar;
    } else {
        (void)QuarixEcEnergy16(QuarixEcAt(inst, search.FirstFarSuperblock), kSuperblock, kLagEnergyScale,
                               &search.FirstBlockEnergy);
        (void)QuarixEcEnergy16(QuarixEcAt(inst, search.LastFarSuperblock), kSuperblock, kLagEnergyScale,
                               &search.LastBlockEnergy);
        const int32_t first = search.FirstBlockEnergy >> kSuperblockEnergyShift;
        const int32_t last = search.LastBlockEnergy >> kSuperblockEnergyShift;
        if (first > (lag0 >> 1)) {
            status = kStatusFirstSuperblock;
        } else if (last > ((lag0 - last) >> 1)) {
            status = kStatusLastSuperblock;
        }
    }
    // A failed check counts a pass and still prepares the correlation, but leaves the solver
    // fields untouched.
    if (status != 0) {
        inst.EstimationStatus = status;
        inst.EstimationPasses = Increment(inst.EstimationPasses);
        QUARIX_EC_CALL(QuarixEcCorrelationPrepare, inst);
        return 0;
    }

    // The cycle of the last success is recorded before the solver inputs are formed.
    inst.SuccessCycle = inst.SearchCycle;
    QUARIX_EC_CALL(QuarixEcCorrelationPrepare, inst);
    // The right-hand side of the solver and its first direction.
    const int32_t lagLargest = std::max(MaxAbs(cross, kLags), MaxAbs(autoCorr, kLags));
    // The shift keeps Direction within 16 bits: lags beyond 32767 are shifted right by their
    // exponent minus 14.
    const int32_t s = lagLargest > kRowLargest ? Exponent(lagLargest) - kNarrowedExponent : 0;
    QuarixEcSolverState &solver = inst.Solver;
    solver.CorrShift = static_cast<int16_t>(s);
    for (int32_t l = 0; l < kLags; ++l) {
        solver.Residual[l] = QuarixEcShl32(cross[l], kSolverShift - s);
        solver.Direction[l] = QuarixEcWrap16(QuarixEcShr32(cross[l], s));
    }
    return 0;
}

void QuarixEcSearchStopCheck(QuarixEcInstance &inst) {
    QuarixEcSearchStopState &stop = inst.SearchStopState;
    const int32_t v = inst.Stats.LatestCorrelation;
    stop.StopCountLow = stop.StopCountMid = stop.StopCountHigh = 0;
    stop.StopRing[stop.StopRingIndex] = v;
    // One reading becomes usable per 16 cycles, up to 8: SearchCycle 40 gives 2 readings.
    const auto n = static_cast<int16_t>(std::min<int32_t>(inst.SearchCycle >> kStopCycleShift, kQuarixEcStopRingSlots));
    stop.StopReadings = n;

    // Running maxima over alternating windows of 32 calls.
    const int32_t u = stop.StopUpdates;
    int32_t &window = (u & kStopSecondWindowBit) != 0 ? stop.StopMaxB : stop.StopMaxA;
    window = u % kStopWindowCalls == 0 ? v : std::max(window, v);
    const int32_t m = std::max(stop.StopMaxA, stop.StopMaxB);
    // With m of 1000, the high, mid and low bounds are 750, 500 and 250.
    const int32_t high = m - (m >> 2);
    const int32_t mid = m - (m >> 1);
    const int32_t low = high - (m >> 1);
    for (int32_t r = 0; r < n; ++r) {
        const int32_t x = stop.StopRing[(stop.StopRingIndex - r + kQuarixEcStopRingSlots) % kQuarixEcStopRingSlots];
        // Readings at or below 12287 count in no band.
        if (x <= kStopReadingFloor) continue;
        if (x >= high) {
            ++stop.StopCountHigh;
        } else if (x >= mid) {
            ++stop.StopCountMid;
        } else if (x >= low) {
            ++stop.StopCountLow;
        }
    }
    int32_t score = kStopHighWeight * stop.StopCountHigh + kStopMidWeight * stop.StopCountMid +
                    kStopLowWeight * stop.StopCountLow;
    // The score is the mean weight per reading: 1 high and 1 mid reading out of 4 give (80 + 45) /
    // 4 = 31, which reaches 20.
    if (n != 0) score /= n;
    stop.StopScore = static_cast<int16_t>(score);

    // A strong maximum or an active filter needs 4 readings to stop; any divergence count lowers
    // the need to 2 and clears the activation score.
    int16_t needed = stop.StopMaxA > kStopStrongMaximum || stop.StopMaxB > kStopStrongMaximum || inst.FilterActive == 1
                         ? kStopReadingsStrong
                         : kStopReadingsWeak;
    const QuarixEcDivergenceState &d = inst.Divergence;
    if (d.DivergeCount1 > 0 || d.DivergeCount2 > 0 || d.DivergeCount3 > 0 || d.DivergeCount4 > 0) {
        needed = kStopReadingsWeak;
        inst.Divergence.ActivationScore = 0;
    }
    if (score >= kStopScoreNeeded && n >= needed) {
        inst.SearchStop = 1;
        stop.StopCountLow = stop.StopCountMid = stop.StopCountHigh = 0;
    }
    // The current reading was written at StopRingIndex before the count, so r = 0 is always the
    // newest reading.
    stop.StopRingIndex = CountUp(stop.StopRingIndex, kQuarixEcStopRingSlots);
    stop.StopUpdates = CountUp(stop.StopUpdates, kStopUpdatesModulus);
    if (inst.Stats.FarColourCount > kEvidenceNeeded || inst.Stats.NearPeriodicCount > kEvidenceNeeded)
        inst.StartupOver = 1;
}

void QuarixEcStartupState(QuarixEcInstance &inst) {
    const int32_t e = inst.ResidualDetector.Energy;  // of the previous block
    // While watching, a residual at or above the summed echo estimate minus 128, or more than 1000
    // comparisons, moves to state 3, which this function leaves alone afterwards.
    if (inst.StartupState == kStartupWatching) {
        if (e > kStartupActiveEnergy) inst.StartupActive = CountUp(inst.StartupActive, kStartupCountModulus);
        int32_t estimate = 0;
        int32_t residual = 0;
        (void)QuarixEcSum16(inst.EchoEstimate, kQuarixEcFloorBands, &estimate);
        (void)QuarixEcSum16(inst.ResidualLevels, kQuarixEcFloorBands, &residual);
        if (e > 0 && inst.StartupActive >= 2) {
            if (residual + kStartupMargin > estimate) {
                inst.StartupState = kStartupEchoLevelled;
            } else {
                inst.StartupCompare = CountUp(inst.StartupCompare, kStartupCountModulus);
                if (inst.StartupCompare > kStartupCompareLimit) inst.StartupState = kStartupEchoLevelled;
            }
        }
        if (inst.StartupActive <= kStartupActiveBlocks) return;
        // After more than 50 active blocks the state becomes 1, and the quiet test below already
        // runs in the same call.
        inst.StartupState = kStartupQuietWait;
    }
    if (inst.StartupState != kStartupQuietWait) return;
    inst.StartupActive = CountUp(inst.StartupActive, kStartupCountModulus);
    // Any block above 999 restarts the count, so 11 consecutive quiet blocks are needed to stop
    // the search.
    inst.StartupQuiet = e > kStartupQuietEnergy ? int16_t{0} : CountUp(inst.StartupQuiet, kStartupCountModulus);
    if (inst.StartupQuiet > kStartupQuietBlocks) {
        inst.SearchStop = 1;
        inst.StartupState = kStartupSearchStopped;
    }
}

void QuarixEcStartupReset(QuarixEcInstance &inst) {
    inst.StartupState = 0;
    inst.StartupActive = 0;
    inst.StartupQuiet = 0;
}

namespace {

// One of the waiting states 1 to 3: a transition of this block or fewer than
// four blocks in the state only count the block; otherwise the state acts.
template <class Action>
void WaitThenAct(QuarixEcInstance &inst, Action act) {
    // When a pass starts, the entry block counts StateBlocks to 1, the next three blocks count it
    // to 4, and the block after them acts.
    if (inst.StateTransition != 0) {
        inst.StateTransition = 0;
        inst.StateBlocks = Increment(inst.StateBlocks);
    } else if (inst.StateBlocks <= kStateWaitBlocks) {
        inst.StateBlocks = Increment(inst.StateBlocks);
    } else {
        inst.StateBlocks = 0;
        act();
    }
}

}  // namespace

void QuarixEcEstimationStep(QuarixEcInstance &inst) {
    int16_t &state = inst.EstimationState;
    // With a tail of 8 and WindowEnd of 20, the pass starts in the block where SearchCycle is 29.
    if (state == kQuarixEcEstimationIdle && inst.SearchCycle - 1 == TailOf(inst) + inst.WindowEnd) {
        inst.StateBlocks = 0;
        QUARIX_EC_CALL(QuarixEcDelaySearchPeak, inst);
        state = kQuarixEcEstimationPeakFound;
        inst.StateTransition = 1;
    }
    if (state >= kQuarixEcEstimationPeakFound && state <= kQuarixEcEstimationSolverStarted) {
        if (state == kQuarixEcEstimationPeakFound) {
            WaitThenAct(inst, [&inst, &state] {
                (void)QUARIX_EC_CALL(QuarixEcDelayCorrelate, inst);
                state = kQuarixEcEstimationCorrelated;
                inst.StateTransition = 2;
                if (inst.EstimationStatus != 0) {
                    state = kQuarixEcEstimationFinished;
                    QUARIX_EC_CALL(QuarixEcStatsRestart, inst);
                }
            });
        }
        // A state set by the action above is also tested in the same call, but its StateTransition
        // makes it only count this block.
        if (state == kQuarixEcEstimationCorrelated) {
            WaitThenAct(inst, [&inst, &state] {
                QUARIX_EC_CALL(QuarixEcFilterSolveStart, inst);
                state = kQuarixEcEstimationSolverStarted;
                inst.StateTransition = 3;
            });
        }
        if (state == kQuarixEcEstimationSolverStarted) {
            WaitThenAct(inst, [&inst, &state] {
                // StateTransition is 0 whenever the action runs, so this sets it to 1.
                ++inst.StateTransition;
                state = kQuarixEcEstimationSolving;
                QUARIX_EC_CALL(QuarixEcDelaySearchReset, inst);
            });
        }
        // This consumes a transition that no later state in this call has counted.
        if (inst.StateTransition != 0) {
            inst.StateTransition = 0;
            inst.StateBlocks = Increment(inst.StateBlocks);
        }
        // The window limit is held at its seed in every block of states 1 to 3.
        inst.WindowLimit = kQuarixEcWindowLimitSeed;
    }
    // Solving also starts counting in the block of the search reset.
    if (state == kQuarixEcEstimationSolving) {
        // FilterSolve runs in every fourth block: StateBlocks counts 1 to 4, then is reset to 0
        // when the solve runs.
        if (inst.StateBlocks > kStateWaitBlocks) {
            inst.StateBlocks = 0;
            (void)QUARIX_EC_CALL(QuarixEcFilterSolve, inst);
        }
        inst.StateBlocks = Increment(inst.StateBlocks);
    }
}
