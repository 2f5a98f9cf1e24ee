#include "engine/block/block_step.h"

// What every step uses.
#include "engine/block/step_trace.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"

// The stages, in the order of the steps that first call them.
#include "engine/analysis/tone_detector.h"       // 2
#include "engine/block/diagnostics.h"            // 3, 23
#include "engine/stats/echo_stats.h"             // 3, 15
#include "engine/conditioning/level_control.h"   // 4, 20
#include "engine/conditioning/gain.h"            // 5, 21
#include "engine/conditioning/dc_removal.h"      // 6
#include "engine/suppression/suppression.h"      // 8, 15, 19
#include "engine/conditioning/level_detector.h"  // 9, 16
#include "engine/echo_path/echo_filter.h"        // 11
#include "engine/echo_path/filter_activation.h"  // 11, 22
#include "engine/analysis/dtmf_guard.h"          // 12
#include "engine/analysis/spectral_analysis.h"   // 13
#include "engine/echo_path/delay_search.h"       // 14, 15
#include "engine/suppression/comfort_noise.h"    // 17

#include <algorithm>

namespace {

constexpr int kBlock = kQuarixEcBlockSamples;
constexpr int kSuperblock = static_cast<int>(kQuarixEcSuperblockSamples);
constexpr int kLastPhase = kQuarixEcPhases - 1;  // the block that completes a superblock
constexpr int16_t kSuperblockCounterMask = 0x7FFF;
constexpr int kGainScale = 8;      // Q8 gains
constexpr int kQ14ToQ8Shift = 6;   // a level-control gain as a Q8 factor
static_assert(kQuarixEcUnityQ14 >> kQ14ToQ8Shift == kQuarixEcUnityQ8);

// One block step in progress.
struct Step {
    QuarixEcInstance &inst;
    const QuarixEcProcessBuffers &block;
    const QuarixEcModeRow &mode;
    const int phase;
    int16_t *ringBlock = nullptr;  // a far-end ring write still to be done

    [[nodiscard]] const QuarixEcPackedSettings &settings() const { return inst.Settings; }
    [[nodiscard]] bool flag(uint32_t bit) const { return (inst.Settings.FlagWord & bit) != 0; }
    [[nodiscard]] int32_t field(QuarixEcBitField bits) const { return bits.Get(inst.Settings.SuppressionWord); }
    [[nodiscard]] int tail() const { return inst.SearchTailPartitions; }
    [[nodiscard]] int delay() const { return inst.Settings.DelayPartitions; }
    [[nodiscard]] int ringSlots() const { return inst.RingSuperblocks; }
    [[nodiscard]] bool superblockEnds() const { return phase == kLastPhase; }
    [[nodiscard]] int16_t *blockOf(int16_t *history) const { return history + kBlock * phase; }
    [[nodiscard]] int16_t *residualBlock() const { return QuarixEcAt(inst, inst.ResidualHistoryBlock); }
};

#define QUARIX_EC_TRY(expr)                                                              \
    do {                                                                                 \
        if (const QuarixEcStatus tryStatus = (expr); tryStatus != QUARIX_EC_OK) return tryStatus; \
    } while (0)

// A level-control gain (Q14) times a fixed gain (Q8), as a Q8 factor.
int16_t CombinedGain(int16_t controlQ14, int16_t fixedQ8) {
    return static_cast<int16_t>(((controlQ14 >> kQ14ToQ8Shift) * int32_t{fixedQ8}) >> kGainScale);
}

int16_t *CurrentSlot(QuarixEcSuppressionFilter &f) { return f.FilterSlots[f.FilterSlot]; }
int16_t *OtherSlot(QuarixEcSuppressionFilter &f) { return f.FilterSlots[1 - f.FilterSlot]; }
void AdvanceSlot(QuarixEcSuppressionFilter &f) { f.FilterSlot = static_cast<int16_t>((f.FilterSlot + 1) % 2); }

// 1. The engine's own blocks; the diagnostic position when a mode needs it.
QuarixEcStatus CheckBlock(const Step &s) {
    const QuarixEcProcessBuffers &b = s.block;
    if (b.Rin == nullptr) return QUARIX_EC_ERR_NO_RIN_BLOCK;
    if (b.Sin == nullptr) return QUARIX_EC_ERR_NO_SIN_BLOCK;
    if (b.Rout == nullptr) return QUARIX_EC_ERR_NO_ROUT_BLOCK;
    if (b.Sout == nullptr) return QUARIX_EC_ERR_NO_SOUT_BLOCK;
    if (s.settings().DiagMode != QUARIX_EC_DIAG_OFF && b.DiagBuffer == nullptr) return QUARIX_EC_ERR_NO_DIAG_BUFFER;
    *b.DiagByteCount = 0;
    return QUARIX_EC_OK;
}

// 2. Tone detectors on the raw inputs, Sin first.
QuarixEcStatus DetectTones(Step &s) {
    if (s.settings().ToneFlag != 1) return QUARIX_EC_OK;
    QUARIX_EC_TRY(QUARIX_EC_CALL(QuarixEcToneDetect, s.inst.SinTone, s.block.Sin));
    return QUARIX_EC_CALL(QuarixEcToneDetect, s.inst.RinTone, s.block.Rin);
}

// 23 (and 3). The block's diagnostic record.
QuarixEcStatus CaptureDiagnostics(Step &s) {
    if (s.settings().DiagMode == QUARIX_EC_DIAG_OFF) return QUARIX_EC_OK;
    return QUARIX_EC_CALL(QuarixEcDiagCapture, s.inst, s.block);
}

// 3. POWERDOWN: both streams pass unchanged, the statistics stay reset, and
// no counter moves.
QuarixEcStatus CopyThrough(Step &s) {
    (void)QuarixEcCopy16(s.block.Rin, kBlock, s.block.Rout);
    (void)QuarixEcCopy16(s.block.Sin, kBlock, s.block.Sout);
    QUARIX_EC_TRY(CaptureDiagnostics(s));
    QUARIX_EC_CALL(QuarixEcStatsReset, s.inst);
    return QUARIX_EC_OK;
}

// 4 and 20. A level control measures its block, or is held at unity when off.
QuarixEcStatus LevelControl(Step &s, QuarixEcAlcState &state, int16_t level, int direction, const int16_t *block) {
    if (level == kQuarixEcAlcOff) {
        state.GainQ14 = kQuarixEcUnityQ14;
        return QUARIX_EC_OK;
    }
    return QUARIX_EC_CALL(QuarixEcAlc, s.inst, direction, block);
}

QuarixEcStatus RinLevelControl(Step &s) {
    return LevelControl(s, s.inst.RinAlc, s.settings().RinAlcLevel, kQuarixEcAlcRin, s.block.Rin);
}

// 5. Rin-gain and Sin-gain.
void InputGains(Step &s) {
    QuarixEcInstance &inst = s.inst;
    const int16_t rinGain = CombinedGain(inst.RinAlc.GainQ14, s.settings().RinGainQ8);
    (void)QuarixEcApplyGain16(rinGain, s.block.Rin, kBlock, kGainScale, inst.RinGainBlock);
    (void)QuarixEcApplyGain16(s.settings().SinGainQ8, s.block.Sin, kBlock, kGainScale, inst.SinGainBlock);
}

// 6. Rout-out and Sout-out: the gain outputs after DC removal.
QuarixEcStatus RemoveDc(bool on, const int16_t *source, int16_t *destination, QuarixEcDcRemovalState &dc) {
    if (!on) {
        (void)QuarixEcCopy16(source, kBlock, destination);
        return QUARIX_EC_OK;
    }
    return QUARIX_EC_CALL(QuarixEcDcRemove, source, destination, &dc.LastInput, &dc.LastOutput);
}

QuarixEcStatus RemoveDc(Step &s) {
    QuarixEcInstance &inst = s.inst;
    QUARIX_EC_TRY(RemoveDc(s.flag(kQuarixEcFlagRinDcRemoval), inst.RinGainBlock, s.block.Rout, inst.RinDc));
    return RemoveDc(s.flag(kQuarixEcFlagSinDcRemoval), inst.SinGainBlock, s.block.Sout, inst.SinDc);
}

// 7. The block of this phase in every history.
void KeepHistories(Step &s) {
    QuarixEcInstance &inst = s.inst;
    const auto at = [&s](QuarixEcRef<int16_t> base) {
        return QuarixEcRef<int16_t>{base.Offset + static_cast<uint32_t>(s.phase * kBlock * sizeof(int16_t))};
    };
    inst.RinSuppressedHistoryBlock = at(inst.RinSuppressedHistoryBase);
    inst.SinHistoryBlock = at(inst.SinHistoryBase);
    inst.ResidualHistoryBlock = at(inst.ResidualHistoryBase);
    inst.RinHistoryBlock = at(inst.RinHistoryBase);
    (void)QuarixEcCopy16(s.block.Sout, kBlock, QuarixEcAt(inst, inst.SinHistoryBlock));
    (void)QuarixEcCopy16(s.block.Rout, kBlock, QuarixEcAt(inst, inst.RinHistoryBlock));
}

// 8. The Rin suppression pass: a new filter at the end of each superblock,
// then Rout-out through the current filter.
QuarixEcStatus SuppressRin(Step &s) {
    if (!s.flag(kQuarixEcFlagRinAnr)) return QUARIX_EC_OK;
    QuarixEcInstance &inst = s.inst;
    QuarixEcSuppressionFilter &f = inst.RinFilter;
    if (s.superblockEnds()) {
        const QuarixEcSuppressionBands bands = {inst.RinNoiseFloor1, inst.RinEchoEstimate, inst.RinLevels,
                                                inst.Spectral.RinNoiseFloor2};
        const QuarixEcSuppressionSettings settings = {s.flag(kQuarixEcFlagRinNlp), 1,
                                                      s.field(kQuarixEcRinAnrSegregationBits),
                                                      s.field(kQuarixEcRinAnrRatioBits), kQuarixEcRinPassMode};
        QUARIX_EC_CALL(QuarixEcSuppressGains, inst, kQuarixEcRinPass, bands, inst.RinGains, &inst.RinGainUpdates,
                       settings, &f.SamplesSinceChange);
        AdvanceSlot(f);
        QUARIX_EC_TRY(QUARIX_EC_CALL(QuarixEcSuppressFilterDesign, inst, inst.RinGains.GainsQ14, CurrentSlot(f)));
    }
    return QUARIX_EC_CALL(QuarixEcSuppressFilterApply, inst, CurrentSlot(f), OtherSlot(f), inst.RinNoiseRing,
                          QuarixEcAt(inst, inst.RinHistoryBlock), &f.SamplesSinceChange, s.block.Rout);
}

// 9. Rout as it goes to the line: its history and its level.
void MeasureRin(Step &s) {
    QuarixEcInstance &inst = s.inst;
    int16_t *history = QuarixEcAt(inst, inst.RinSuppressedHistoryBlock);
    (void)QuarixEcCopy16(s.block.Rout, kBlock, history);
    QUARIX_EC_CALL(QuarixEcLevelDetect, inst, history, kBlock, kQuarixEcLevelScale, inst.RinDetector);
}

void WriteRing(Step &s) {
    if (s.ringBlock == nullptr) return;
    QuarixEcTraceCall("FarEndRingWrite");
    (void)QuarixEcCopy16(s.block.Rout, kBlock, s.ringBlock);
    s.ringBlock = nullptr;
}

// Whether the active filter or a shadow candidate reads the oldest partition,
// whose first 31 samples the block's ring write replaces.
bool ReadsOldestPartition(const Step &s) {
    const QuarixEcInstance &inst = s.inst;
    const int32_t oldest = s.tail() - 1;
    return inst.EchoPartition == oldest ||
           (inst.FilterActive == 1 && inst.Shadow.ShadowActive == 1 && inst.Shadow.ShadowPartition == oldest);
}

// 10. The far-end ring receives Rout-out; when a filter reads the oldest
// partition, only after that filter's reference window has been fetched.
void FeedFarEndRing(Step &s) {
    if (!s.mode.RingWrite) return;
    QuarixEcInstance &inst = s.inst;
    if (s.phase == 0) inst.FarEndRingSlot = static_cast<int16_t>((inst.FarEndRingSlot + 1) % s.ringSlots());
    s.ringBlock = QuarixEcAt(inst, inst.FarEndRing) + kSuperblock * inst.FarEndRingSlot + kBlock * s.phase;
    if (!ReadsOldestPartition(s)) WriteRing(s);
}

// The reference windows of the block: the active filter's in Scratch and,
// while a shadow test runs, the candidate's.  A window at the oldest partition
// is fetched before the ring write replaces its first 31 samples, any other
// after it (without bulk delay partition 0 reads the block itself).
void FetchReferences(Step &s) {
    QuarixEcInstance &inst = s.inst;
    const int32_t oldest = s.tail() - 1;
    const bool shadow = inst.Shadow.ShadowActive == 1;
    const auto fetch = [&](bool atOldest) {
        if ((inst.EchoPartition == oldest) == atOldest)
            QUARIX_EC_CALL(QuarixEcReferenceFetch, inst, inst.EchoPartition, inst.Scratch);
        if (shadow && (inst.Shadow.ShadowPartition == oldest) == atOldest) QuarixEcShadowReferenceFetch(inst);
    };
    fetch(true);
    WriteRing(s);
    fetch(false);
}

// 11. The residual: Sin minus the echo estimate of the active filter.
void SubtractEcho(Step &s) {
    QuarixEcInstance &inst = s.inst;
    if (inst.FilterActive == 0) {
        (void)QuarixEcCopy16(s.block.Sout, kBlock, s.residualBlock());
        WriteRing(s);
        return;
    }
    FetchReferences(s);
    QuarixEcSumAbs16(inst.Scratch, kQuarixEcReferenceSumValues, &inst.ReferenceSumAbs);
    if (inst.Divergence.DivergenceBypass == 1) (void)QuarixEcCopy16(s.block.Sout, kBlock, inst.BypassBlock);
    QUARIX_EC_CALL(QuarixEcEchoFilter, inst.Scratch, s.block.Sout, inst.EchoTaps, inst.EchoTapExponent,
                   s.residualBlock());
    if (inst.Shadow.ShadowActive == 1) QUARIX_EC_CALL(QuarixEcShadowFilterTest, inst, s.block);
    if (s.mode.DivergenceCheck) QUARIX_EC_CALL(QuarixEcDivergenceCheck, inst);
}

// 12. The DTMF guard looks at pairs of Sin blocks.
QuarixEcStatus GuardDtmf(Step &s) {
    QuarixEcInstance &inst = s.inst;
    if (s.phase % 2 == 0) {
        (void)QuarixEcCopy16(QuarixEcAt(inst, inst.SinHistoryBlock), kBlock, inst.DtmfSinBlock);
        return QUARIX_EC_OK;
    }
    return QUARIX_EC_CALL(QuarixEcDtmfGuard, inst);
}

// 13. The analyses of the superblock; the search cycle moves in every mode.
void Analyse(Step &s) {
    if (!s.superblockEnds()) return;
    QuarixEcInstance &inst = s.inst;
    QUARIX_EC_CALL(QuarixEcReferenceAnalyse, inst);
    QUARIX_EC_CALL(QuarixEcResidualAnalyse, inst);
    const int32_t cycle = inst.WindowEnd + s.tail() + 2;
    inst.SearchCycle = static_cast<int16_t>((inst.SearchCycle + 1) % cycle);
}

// 14. Echo-path estimation.
void Estimate(Step &s) {
    if (!s.mode.Estimation) return;
    QuarixEcInstance &inst = s.inst;
    if (s.superblockEnds()) QUARIX_EC_CALL(QuarixEcCrossSpectrumAccumulate, inst);
    const bool startup = inst.StartupState == 0 || inst.StartupState == 1;
    if (!s.flag(kQuarixEcFlagNlp) && (inst.Settings.FlagWord & kQuarixEcFlagCnMask) == 0 && startup)
        QUARIX_EC_CALL(QuarixEcStartupState, inst);
    if (s.phase == 0) {
        if (inst.WindowGrowth < inst.WindowLimit && inst.SearchStop == 0) {
            ++inst.WindowGrowth;
        } else {
            inst.WindowLimit = inst.WindowGrowth;
        }
        inst.WindowEnd = static_cast<int16_t>(s.delay() - 1 + inst.WindowGrowth);
    }
    if (s.superblockEnds()) inst.SpectrumRingIndex = static_cast<int16_t>((inst.SpectrumRingIndex + 1) % s.ringSlots());
    QUARIX_EC_CALL(QuarixEcEstimationStep, inst);
}

// 15. Statistics, the search stop check, the next Sout filter and the
// overlaps that the filters of the next superblock read.
QuarixEcStatus UpdateStatsAndDesignSout(Step &s) {
    if (!s.superblockEnds()) return QUARIX_EC_OK;
    QuarixEcInstance &inst = s.inst;
    QUARIX_EC_CALL(QuarixEcStatsUpdate, inst);
    if (s.mode.Estimation && inst.Stats.EstimatorCount != inst.SearchStopState.StopCounterSeen) {
        inst.SearchStopState.StopCounterSeen = inst.Stats.EstimatorCount;
        QUARIX_EC_CALL(QuarixEcSearchStopCheck, inst);
    }
    QuarixEcSuppressionFilter &f = inst.SoutFilter;
    const QuarixEcSuppressionBands bands = {inst.SoutNoiseFloor1, inst.EchoEstimate, inst.ResidualLevels,
                                            inst.Spectral.SoutNoiseFloor2};
    const QuarixEcSuppressionSettings settings = {s.flag(kQuarixEcFlagNlp), s.flag(kQuarixEcFlagSoutAnr),
                                                  s.field(kQuarixEcSoutAnrSegregationBits),
                                                  s.field(kQuarixEcSoutAnrRatioBits), s.settings().EcMode};
    QUARIX_EC_CALL(QuarixEcSuppressGains, inst, kQuarixEcSoutPass, bands, inst.SoutGains, &inst.SoutGainUpdates,
                   settings, &f.SamplesSinceChange);
    AdvanceSlot(f);
    QUARIX_EC_TRY(QUARIX_EC_CALL(QuarixEcSuppressFilterDesign, inst, inst.SoutGains.GainsQ14, CurrentSlot(f)));
    constexpr int kTail = kSuperblock - kQuarixEcFilterOverlap;
    for (int16_t *history : {inst.ResidualHistory, inst.RinHistory})
        (void)QuarixEcCopy16(history + kQuarixEcFilterOverlap + kTail, kQuarixEcFilterOverlap, history);
    return QUARIX_EC_OK;
}

// 16.
void MeasureResidual(Step &s) {
    QUARIX_EC_CALL(QuarixEcLevelDetect, s.inst, s.residualBlock(), kBlock, kQuarixEcLevelScale,
                   s.inst.ResidualDetector);
}

// 17. Comfort noise for the next two blocks.
QuarixEcStatus AddComfortNoise(Step &s) {
    if (s.phase % 2 == 0) return QUARIX_EC_OK;
    return QUARIX_EC_CALL(QuarixEcComfortNoise, s.inst, s.inst.SoutGains.NoiseMagnitudes, s.inst.SoutGains.NoiseShift);
}

// 18. A near-end key tone passes the Sout filter untouched and without noise.
void HoldDtmfBypass(Step &s) {
    QuarixEcInstance &inst = s.inst;
    if (inst.DtmfBypassHold <= 0) return;
    int16_t *slot = CurrentSlot(inst.SoutFilter);
    std::fill_n(slot, kQuarixEcFilterTaps - 1, int16_t{0});
    slot[kQuarixEcFilterCentre] = kQuarixEcUnityQ13;
    std::fill_n(inst.SoutNoise.NoiseRing, kQuarixEcNoiseRingSamples, int16_t{0});
}

// 19. Sout-out: the residual through the Sout filter, with comfort noise.
QuarixEcStatus SuppressSout(Step &s) {
    QuarixEcInstance &inst = s.inst;
    QuarixEcSuppressionFilter &f = inst.SoutFilter;
    return QUARIX_EC_CALL(QuarixEcSuppressFilterApply, inst, CurrentSlot(f), OtherSlot(f), inst.SoutNoise.NoiseRing,
                          s.residualBlock(), &f.SamplesSinceChange, s.block.Sout);
}

// 20.
QuarixEcStatus SoutLevelControl(Step &s) {
    return LevelControl(s, s.inst.SoutAlc, s.settings().SoutAlcLevel, kQuarixEcAlcSout, s.block.Sout);
}

// 21.
void OutputGains(Step &s) {
    const QuarixEcPackedSettings &p = s.settings();
    (void)QuarixEcApplyGain16(p.RoutGainQ8, s.block.Rout, kBlock, kGainScale, s.block.Rout);
    const int16_t soutGain = CombinedGain(s.inst.SoutAlc.GainQ14, p.SoutGainQ8);
    (void)QuarixEcApplyGain16(soutGain, s.block.Sout, kBlock, kGainScale, s.block.Sout);
}

// 22. A finished estimation pass: its filter goes in when it solved.
void CommitSolvedFilter(Step &s) {
    QuarixEcInstance &inst = s.inst;
    if (!s.mode.Commit || inst.EstimationState != kQuarixEcEstimationFinished) return;
    if (inst.EstimationStatus == 0) {
        QUARIX_EC_CALL(QuarixEcFilterCommit, inst);
        QUARIX_EC_CALL(QuarixEcFilterActivate, inst);
    }
    inst.EstimationState = kQuarixEcEstimationIdle;
}

// 24.
void AdvanceCounters(Step &s) {
    if (!s.mode.CountersAdvance) return;
    QuarixEcInstance &inst = s.inst;
    inst.SampleCounter += kBlock;
    inst.Phase = static_cast<int16_t>((s.phase + 1) % kQuarixEcPhases);
    if (inst.Phase == kLastPhase)
        inst.SuperblockCounter = static_cast<int16_t>((inst.SuperblockCounter + 1) & kSuperblockCounterMask);
}

}  // namespace

QuarixEcStatus QuarixEcBlockStep(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block) {
    QuarixEcTraceCall("block");
    Step s{inst, block, QuarixEcModeRowOf(inst.Settings.EcMode), inst.Phase};
    QUARIX_EC_TRY(CheckBlock(s));                         // 1
    QUARIX_EC_TRY(DetectTones(s));                        // 2
    if (s.mode.CopyThrough) return CopyThrough(s);        // 3
    QUARIX_EC_TRY(RinLevelControl(s));                    // 4
    InputGains(s);                                        // 5
    QUARIX_EC_TRY(RemoveDc(s));                           // 6
    KeepHistories(s);                                     // 7
    QUARIX_EC_TRY(SuppressRin(s));                        // 8
    MeasureRin(s);                                        // 9
    FeedFarEndRing(s);                                    // 10
    SubtractEcho(s);                                      // 11
    QUARIX_EC_TRY(GuardDtmf(s));                          // 12
    Analyse(s);                                           // 13
    Estimate(s);                                          // 14
    QUARIX_EC_TRY(UpdateStatsAndDesignSout(s));           // 15
    MeasureResidual(s);                                   // 16
    QUARIX_EC_TRY(AddComfortNoise(s));                    // 17
    HoldDtmfBypass(s);                                    // 18
    QUARIX_EC_TRY(SuppressSout(s));                       // 19
    QUARIX_EC_TRY(SoutLevelControl(s));                   // 20
    OutputGains(s);                                       // 21
    CommitSolvedFilter(s);                                // 22
    QUARIX_EC_TRY(CaptureDiagnostics(s));                 // 23
    AdvanceCounters(s);                                   // 24
    return QUARIX_EC_OK;
}
