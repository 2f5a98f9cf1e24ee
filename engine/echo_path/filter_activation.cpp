// Energies are QuarixEcEnergy16 values of one block at scale 5 (the mean
// power per sample); taps are int16 with the exponent E of the echo filter.
#include "engine/echo_path/filter_activation.h"

#include "engine/block/step_trace.h"
#include "engine/echo_path/delay_search.h"
#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"
#include "engine/stats/erl_tracking.h"

#include <algorithm>

namespace {

constexpr int kBlock = kQuarixEcBlockSamples;
constexpr int kTaps = kQuarixEcEchoTaps;
static_assert(2 * kQuarixEcReferenceSamples <= kQuarixEcScratchValues, "both reference windows fit in Scratch");
constexpr int32_t kEnergyScale = 5;
constexpr int16_t kCountModulus = 32767;

// ---- Activation ----

// x = SolutionExponent + 15 is the exponent of the solution's upper 16 bits
// against a tap exponent of 16.
constexpr int32_t kSolutionToX = 15;
constexpr int32_t kXToTapExponent = 16;
constexpr int32_t kTapShift = 16;     // a tap is the upper half of a solution value
constexpr int32_t kLargestX = 0;      // above: too loud for the taps
constexpr int32_t kRejectedX = 4;     // above: no filter at all
constexpr int16_t kMinBestReduction = 10;

// Outcome codes of the activation and the shadow test.
enum : int16_t {
    kStatusAccepted = 0,
    kStatusNoFilter = 4,
    kStatusTooLoud = 5,
    kStatusTooWeak = 6,
    kStatusNotBetter = 14,
    kStatusTimeOut = 15,
    kStatusNotBetterLoud = 16,
    kStatusInconclusive = 17,
    kStatusSwapLargeGain = 50,
    kStatusSwapKnown = 51,
    kStatusSwapNewPartition = 52,
    kStatusSwapFirstRecord = 53,
};

// ---- Shadow test ----

constexpr int32_t kFarActiveOverFloor = 20;
constexpr int32_t kFarActiveEnergy = 500000;
constexpr int16_t kShadowBlockLimit = 200;  // 400 at 16 kHz
constexpr int16_t kShadowEvaluation = 100;  // measured blocks; 200 at 16 kHz
constexpr int64_t kLoudActiveRatio = 1000;

// ---- Divergence check ----

constexpr int32_t kQuietInput = 49;
constexpr int32_t kQuietInputResidual = 500;
constexpr int32_t kLowInput = 499;
constexpr int32_t kMidInput = 1999;
constexpr int32_t kHighInput = 4999;
constexpr int32_t kPeakRise = 2000;
constexpr int32_t kScoreLimit = 16;  // 32 at 16 kHz
constexpr int16_t kSearchCycleFrozen = 50;
constexpr uint32_t kBypassSamples = 15000;
constexpr int16_t kBypassFarBlocks = 200;
constexpr int32_t kRecoveryShift = 2;  // the filter works again below a quarter of the input

enum Grade { kDecay = 0, kGrade1, kGrade2, kGrade3, kGrade4, kSevere };

// Residual energies of the band Ei <= 499 at which each grade starts (severe
// first).
constexpr int32_t kLowBandLimits[] = {300000, 100000, 50000, 10000, 5000};
// Right shifts of Er that Ei must stay under for each grade (severe first).
constexpr int32_t kMidBandShifts[] = {10, 8, 6, 4, 2};
constexpr int32_t kHighBandShifts[] = {6, 5, 4, 3, 2};
constexpr int32_t kLoudBandShifts[] = {4, 3, 2, 1};

int16_t Count(int16_t c) { return QuarixEcWrap16(c + 1); }
int16_t CountModulo(int16_t c) { return static_cast<int16_t>((c + 1) % kCountModulus); }
bool WideBand(const QuarixEcInstance &inst) { return inst.Settings.WideBand == 1; }

int32_t BlockEnergy(const int16_t *block) {
    int32_t energy = 0;
    (void)QuarixEcEnergy16(block, kBlock, kEnergyScale, &energy);
    return energy;
}

int16_t *ResidualBlock(QuarixEcInstance &inst) { return QuarixEcAt(inst, inst.ResidualHistoryBlock); }

// Taps, exponent and partition of the active filter, as an activation or a
// swap installs them.
void Install(QuarixEcInstance &inst, const int16_t *taps, int16_t exponent, int16_t partition) {
    inst.FilterActive = 1;
    inst.Divergence.DivergenceBypass = 0;
    inst.EchoTapExponent = exponent;
    (void)QuarixEcCopy16(taps, kTaps, inst.EchoTaps);
    inst.EchoPartition = partition;
    inst.Divergence.ActivationScore = inst.SearchStopState.StopScore;
    inst.SearchStopState.StopMaxA = 0;
    inst.SearchStopState.StopMaxB = 0;
}

// The statistics' record of the echo partition: 1 first record, 2 the
// recorded partition again, 3 a new partition.
int16_t RecordPartition(QuarixEcInstance &inst, int16_t partition) {
    QuarixEcEchoStats &stats = inst.Stats;
    if (stats.EchoPathKnown == 0) {
        stats.EchoPathKnown = 1;
        stats.KnownPartition = partition;
        stats.ActivationKind = 1;
    } else if (stats.KnownPartition == partition) {
        stats.ActivationKind = 2;
    } else {
        stats.KnownPartition = partition;
        stats.ActivationKind = 3;
    }
    return stats.ActivationKind;
}

void EndStartup(QuarixEcInstance &inst) {
    constexpr int16_t kSearchStopped = 2;
    constexpr int16_t kFilterFound = 3;
    if (inst.StartupState == kSearchStopped) inst.StartupState = kFilterFound;
}

void LoadShadow(QuarixEcInstance &inst, const int16_t *taps, int16_t exponent) {
    QuarixEcShadowState &sh = inst.Shadow;
    (void)QuarixEcCopy16(taps, kTaps, sh.ShadowTaps);
    sh.ShadowExponent = exponent;
    sh.ShadowPartition = inst.CandidatePartition;
    sh.ShadowActive = 1;
    sh.ShadowActiveSum = 0;
    sh.ShadowCandidateSum = 0;
    sh.ShadowActiveEnergy = 0;
    sh.ShadowCandidateEnergy = 0;
    sh.ShadowBlocks = 0;
    sh.ShadowMeasures = 0;
    sh.ShadowActiveWins = 0;
    sh.ShadowCandidateWins = 0;
}

// The status of a committed solution with exponent x.
int16_t Validate(const QuarixEcSolverState &st, int32_t x) {
    if (x > kRejectedX) return kStatusNoFilter;
    if (st.BestReduction <= kMinBestReduction || st.Reduction <= 0) return kStatusTooWeak;
    if (x > kLargestX) return kStatusTooLoud;
    return kStatusAccepted;
}

// ---- Shadow test steps ----

void AddEnergies(QuarixEcShadowState &sh, int32_t active, int32_t candidate) {
    sh.ShadowActiveSum += active;
    sh.ShadowCandidateSum += candidate;
    sh.ShadowActiveEnergy = QuarixEcSat32(sh.ShadowActiveSum);
    sh.ShadowCandidateEnergy = QuarixEcSat32(sh.ShadowCandidateSum);
}

// 4. Both residuals of this block: the active filter's, and the candidate's
// over the reference window of its partition.
void Measure(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block) {
    QuarixEcShadowState &sh = inst.Shadow;
    const int32_t ea = BlockEnergy(ResidualBlock(inst));
    QuarixEcEchoFilter(QuarixEcShadowWindow(inst), block.Sout, sh.ShadowTaps, sh.ShadowExponent, sh.ShadowResidual);
    const int32_t ec = BlockEnergy(sh.ShadowResidual);
    AddEnergies(sh, ea, ec);
    sh.ShadowMeasures = CountModulo(sh.ShadowMeasures);
    if (ea > ec) {
        sh.ShadowCandidateWins = Count(sh.ShadowCandidateWins);
    } else {
        sh.ShadowActiveWins = Count(sh.ShadowActiveWins);
    }
}

// 11. The candidate replaces the active filter.
void Swap(QuarixEcInstance &inst, int64_t margin) {
    QuarixEcShadowState &sh = inst.Shadow;
    sh.ShadowReference = QuarixEcSat32(sh.ShadowCandidateSum);
    Install(inst, sh.ShadowTaps, sh.ShadowExponent, sh.ShadowPartition);
    switch (RecordPartition(inst, sh.ShadowPartition)) {
        case 1:
            QUARIX_EC_CALL(QuarixEcErlReseed, inst);
            inst.EstimationStatus = kStatusSwapFirstRecord;
            break;
        case 2:
            if (sh.ShadowActiveSum > margin + (margin >> 3)) {
                QUARIX_EC_CALL(QuarixEcErlReseedUpper, inst);
                inst.EstimationStatus = kStatusSwapLargeGain;
            } else {
                inst.EstimationStatus = kStatusSwapKnown;
            }
            break;
        default:
            QUARIX_EC_CALL(QuarixEcErlReseed, inst);
            inst.EstimationStatus = kStatusSwapNewPartition;
            break;
    }
    EndStartup(inst);
    sh.ShadowActive = 0;
    inst.ShadowEvents = Count(inst.ShadowEvents);
}

// 7 to 11. The decision after every P measured blocks.
void Evaluate(QuarixEcInstance &inst) {
    QuarixEcShadowState &sh = inst.Shadow;
    const int16_t period = WideBand(inst) ? 2 * kShadowEvaluation : kShadowEvaluation;
    if (sh.ShadowMeasures <= 0 || sh.ShadowMeasures % period != 0) return;
    const int64_t candidate = sh.ShadowCandidateSum;
    const bool loud = sh.ShadowReference != 0 && sh.ShadowActiveSum > kLoudActiveRatio * sh.ShadowReference;
    const int64_t margin = candidate + (candidate >> (loud ? 3 : 4));
    if (sh.ShadowActiveSum <= margin) {
        inst.EstimationStatus = loud ? kStatusNotBetterLoud : kStatusNotBetter;
        sh.ShadowActive = 0;
        inst.ShadowEvents = Count(inst.ShadowEvents);
        return;
    }
    if (sh.ShadowActiveWins > sh.ShadowCandidateWins) {
        sh.ShadowActiveSum = 0;
        sh.ShadowCandidateSum = 0;
        AddEnergies(sh, 0, 0);
        sh.ShadowActiveWins = 0;
        sh.ShadowCandidateWins = 0;
        inst.EstimationStatus = kStatusInconclusive;
        inst.ShadowEvents = Count(inst.ShadowEvents);
        return;
    }
    Swap(inst, margin);
}

// ---- Divergence steps ----

struct Energies {
    int32_t input;     // Ei: Sin after its gain, before DC removal
    int32_t residual;  // Er
};

// The first grade whose condition holds, in the order of the limits (severe
// first); decay when none does.
template <std::size_t n>
Grade FirstGrade(const int32_t (&limits)[n], auto holds) {
    for (std::size_t i = 0; i < n; ++i) {
        if (holds(limits[i])) return static_cast<Grade>(kSevere - static_cast<int>(i));
    }
    return kDecay;
}

Grade LowBandGrade(const Energies &e) {
    return FirstGrade(kLowBandLimits, [&e](int32_t limit) { return e.residual > limit; });
}

Grade ShiftBandGrade(const Energies &e, const int32_t (&shifts)[5]) {
    return FirstGrade(shifts, [&e](int32_t shift) { return e.input < (e.residual >> shift); });
}

Grade LoudBandGrade(const Energies &e) {
    const Grade g = FirstGrade(kLoudBandShifts, [&e](int32_t shift) { return e.input < (e.residual >> shift); });
    if (g != kDecay) return g;
    const int64_t input = e.input;
    return e.residual > input + (input >> 2) ? kGrade1 : kDecay;
}

// Applies one grade: a count and an event, a decay of every count, or a
// severe event.  Returns true for severe.
bool Apply(QuarixEcInstance &inst, Grade g) {
    QuarixEcDivergenceState &d = inst.Divergence;
    int16_t *counts[] = {&d.DivergeCount1, &d.DivergeCount2, &d.DivergeCount3, &d.DivergeCount4};
    if (g == kDecay) {
        for (int16_t *c : counts) {
            if (*c > 0) --*c;
        }
        return false;
    }
    inst.DivergeEvents = Count(inst.DivergeEvents);
    if (g == kSevere) return true;
    *counts[g - kGrade1] = Count(*counts[g - kGrade1]);
    return false;
}

// 2. Grades by the band of the input energy; true when severe.
bool GradeBlock(QuarixEcInstance &inst, const Energies &e) {
    if (e.input <= kQuietInput) (void)Apply(inst, e.residual > kQuietInputResidual ? kGrade2 : kDecay);
    if (e.input <= kLowInput) return Apply(inst, LowBandGrade(e));
    if (e.input <= kMidInput) return Apply(inst, ShiftBandGrade(e, kMidBandShifts));
    if (e.input <= kHighInput) return Apply(inst, ShiftBandGrade(e, kHighBandShifts));
    const bool severe = Apply(inst, LoudBandGrade(e));
    int16_t residualPeak = 0, inputPeak = 0;
    (void)QuarixEcMax16(ResidualBlock(inst), kBlock, &residualPeak);
    (void)QuarixEcMax16(inst.SinGainBlock, kBlock, &inputPeak);
    if (residualPeak - inputPeak > kPeakRise) inst.Divergence.DivergeCount4 = Count(inst.Divergence.DivergeCount4);
    return severe;
}

int32_t Score(const QuarixEcDivergenceState &d) {
    return (d.DivergeCount1 >> 3) + 2 * d.DivergeCount2 + 4 * d.DivergeCount3 + 8 * d.DivergeCount4;
}

// 4. The filter diverged: restart the search (or freeze it late in its
// cycle), forget the echo path, and start the bypass.
void Diverge(QuarixEcInstance &inst) {
    QuarixEcDivergenceState &d = inst.Divergence;
    inst.DivergeEvents = Count(inst.DivergeEvents);
    d.DivergeCount1 = d.DivergeCount2 = d.DivergeCount3 = d.DivergeCount4 = 0;
    inst.Shadow.ShadowReference = 0;
    inst.Stats.EchoPathKnown = 0;
    QUARIX_EC_CALL(QuarixEcErlReseed, inst);
    if (inst.SearchCycle > kSearchCycleFrozen) {
        inst.SearchStop = 1;
    } else if (d.DivergenceBypass == 0) {
        inst.SearchCycle = 0;
        inst.SpectrumRingIndex = 0;
        QUARIX_EC_CALL(QuarixEcDelaySearchReset, inst);
    }
    inst.Search.PeakHysteresis = 0;
    d.DivergedBlock = 1;
    inst.SearchStopState.StopMaxA = 0;
    inst.SearchStopState.StopMaxB = 0;
    d.ActivationScore = 0;
    if (d.DivergenceBypass != 0) return;
    d.DivergenceBypass = 1;
    (void)QuarixEcCopy16(ResidualBlock(inst), kBlock, inst.BypassBlock);
    d.BypassBlocks = 0;
    d.BypassRinEnergy = inst.RinDetector.Energy;
    d.BypassStart = static_cast<int32_t>(inst.SampleCounter);
    d.BypassRefMin = d.BypassRefMin == 0 ? inst.ReferenceSumAbs : std::min(d.BypassRefMin, inst.ReferenceSumAbs);
}

// 5. A running bypass ends off after too long, ends with the filter working
// again, or passes the input on.
void Bypass(QuarixEcInstance &inst, const Energies &e) {
    QuarixEcDivergenceState &d = inst.Divergence;
    inst.DivergeEvents = Count(inst.DivergeEvents);
    if (inst.RinDetector.Active == 1) d.BypassBlocks = Count(d.BypassBlocks);
    const uint32_t elapsed = inst.SampleCounter - static_cast<uint32_t>(d.BypassStart);
    if (elapsed > kBypassSamples || d.BypassBlocks > kBypassFarBlocks) {
        d.DivergenceBypass = 0;
        inst.FilterActive = 0;
    } else if ((e.input >> kRecoveryShift) > e.residual) {
        d.DivergenceBypass = 0;
        inst.Stats.EchoPathKnown = 1;
    } else {
        (void)QuarixEcCopy16(inst.BypassBlock, kBlock, ResidualBlock(inst));
    }
}

}  // namespace

void QuarixEcFilterActivate(QuarixEcInstance &inst) {
    const QuarixEcSolverState &st = inst.Solver;
    const int32_t x = st.SolutionExponent + kSolutionToX;
    inst.EstimationStatus = Validate(st, x);
    if (inst.EstimationStatus == kStatusAccepted) {
        int16_t taps[kTaps];
        QuarixEcNarrow32(st.Solution + 1, kTaps - 1, kTapShift, taps);
        taps[kTaps - 1] = 0;
        const auto exponent = static_cast<int16_t>(x + kXToTapExponent);
        if (inst.FilterActive == 0) {
            Install(inst, taps, exponent, inst.CandidatePartition);
            (void)RecordPartition(inst, inst.CandidatePartition);
            QUARIX_EC_CALL(QuarixEcErlReseed, inst);
            EndStartup(inst);
        } else {
            LoadShadow(inst, taps, exponent);
        }
    }
    inst.EstimationPasses = Count(inst.EstimationPasses);
}

int16_t *QuarixEcShadowWindow(QuarixEcInstance &inst) { return inst.Scratch + kQuarixEcReferenceSamples; }

void QuarixEcShadowReferenceFetch(QuarixEcInstance &inst) {
    QuarixEcReferenceFetch(inst, inst.Shadow.ShadowPartition, QuarixEcShadowWindow(inst));
}

void QuarixEcShadowFilterTest(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block) {
    QuarixEcShadowState &sh = inst.Shadow;
    const int16_t active = inst.EchoPartition;
    const int16_t candidate = sh.ShadowPartition;
    if (sh.ShadowBlocks == 0 && active != candidate) sh.ShadowWarmup = std::max(active, candidate);
    const QuarixEcLevelDetector &rin = inst.RinDetector;
    if (int64_t{rin.Energy} > int64_t{kFarActiveOverFloor} * rin.Floor || rin.Energy > kFarActiveEnergy) {
        sh.ActiveHistory |= QuarixEcShl32(1, active + 1);
        sh.CandidateHistory |= QuarixEcShl32(1, candidate + 1);
    }
    if (((sh.ActiveHistory | sh.CandidateHistory) & 1) != 0 && sh.ShadowBlocks >= sh.ShadowWarmup)
        Measure(inst, block);
    sh.ActiveHistory >>= 1;
    sh.CandidateHistory >>= 1;
    sh.ShadowBlocks = CountModulo(sh.ShadowBlocks);
    const int16_t limit = WideBand(inst) ? 2 * kShadowBlockLimit : kShadowBlockLimit;
    if (sh.ShadowBlocks > limit) {
        inst.ShadowEvents = Count(inst.ShadowEvents);
        sh.ShadowActive = 0;
        inst.EstimationStatus = kStatusTimeOut;
    }
    Evaluate(inst);
}

void QuarixEcDivergenceCheck(QuarixEcInstance &inst) {
    QuarixEcDivergenceState &d = inst.Divergence;
    const Energies e = {BlockEnergy(inst.SinGainBlock), BlockEnergy(ResidualBlock(inst))};
    d.DivergeInputEnergy = e.input;
    d.DivergeResidualEnergy = e.residual;
    d.DivergedBlock = 0;
    const bool severe = GradeBlock(inst, e);
    const int32_t limit = WideBand(inst) ? 2 * kScoreLimit : kScoreLimit;
    if (severe || Score(d) > limit) Diverge(inst);
    if (d.DivergenceBypass == 1) Bypass(inst, e);
}
