// The channel instance: one block of caller memory holding the instance record
// followed by the variable areas, whose sizes follow from the tail length and
// bulk delay.  Everything here is plain data; the engine never allocates it.
//
// The record holds the state groups of the engine in a fixed order; each
// group's stage owns the meaning of its fields.  References into the variable
// areas are offsets from the start of the block (QuarixEcRef), so an instance
// holds nothing of its own address.
#ifndef QUARIX_ENGINE_INSTANCE_H
#define QUARIX_ENGINE_INSTANCE_H

#include "engine/analysis/spectral_analysis.h"
#include "engine/analysis/tone_detector.h"
#include "engine/conditioning/dc_removal.h"
#include "engine/conditioning/level_control.h"
#include "engine/conditioning/level_detector.h"
#include "engine/echo_path/delay_search.h"
#include "engine/echo_path/echo_filter.h"
#include "engine/echo_path/filter_activation.h"
#include "engine/echo_path/solver.h"
#include "engine/instance/area_ref.h"
#include "engine/instance/config.h"
#include "engine/math/transform_set.h"
#include "engine/stats/erl_tracking.h"
#include "engine/stats/region_tracker.h"
#include "engine/stats/stats_record.h"
#include "engine/suppression/comfort_noise.h"
#include "engine/suppression/suppression.h"

#include <cstdint>
#include <type_traits>

inline constexpr int kQuarixEcScratchValues = 1792;
inline constexpr int kQuarixEcPhases = 4;
inline constexpr int kQuarixEcResidualEnergySlots = 16;
inline constexpr int kQuarixEcFarAnalysisLevels = 32;

struct QuarixEcInstance {
    // 1. Scratch of one block step; nothing in it lives from one step to the
    //    next.  Stages that keep 32-bit values there use the int32 view.
    union {
        int16_t Scratch[kQuarixEcScratchValues];
        int32_t Scratch32[kQuarixEcScratchValues / 2];
    };

    // 2. Block counters.
    uint32_t SampleCounter;      // +32 per block step outside POWERDOWN, wraps
    int16_t ActivityHold;        // of the suppression passes
    int16_t Phase;               // 0..3: the block's place in its superblock
    int16_t SuperblockCounter;   // 15 bits, +1 whenever the phase becomes 3

    // 3. Rout after the Rin suppression filter, block [phase] written every block.
    int16_t RinSuppressedHistory[kQuarixEcSuperblockSamples];
    // 4. Sin after gain and DC removal.
    int16_t SinHistory[kQuarixEcSuperblockSamples];
    // 5. Sin after echo subtraction, behind the last 16 samples of the
    //    previous superblock.
    int16_t ResidualHistory[kQuarixEcFilterOverlap + kQuarixEcSuperblockSamples];
    // 6.
    int16_t PrevSinSuperblock[kQuarixEcSuperblockSamples];

    // 7. History references: base and current block.
    QuarixEcRef<int16_t> RinSuppressedHistoryBase;
    QuarixEcRef<int16_t> RinSuppressedHistoryBlock;
    QuarixEcRef<int16_t> SinHistoryBase;
    QuarixEcRef<int16_t> SinHistoryBlock;
    QuarixEcRef<int16_t> ResidualHistoryBase;
    QuarixEcRef<int16_t> ResidualHistoryBlock;

    // 8. Gain outputs of the block step.
    int16_t SinGainBlock[kQuarixEcBlockSamples];  // Sin after its fixed gain
    int16_t RinGainBlock[kQuarixEcBlockSamples];  // Rin after level control and fixed gain

    // 9. Sout-pass band arrays.
    int16_t EchoEstimate[kQuarixEcLevelBands];
    int16_t SoutBandWork[kQuarixEcLevelBands];
    int16_t ResidualLevels[kQuarixEcFloorBands];
    int16_t SoutNoiseFloor1[kQuarixEcFloorBands];

    // 10. Comfort noise: the Sout noise ring and the synthesis buffers.
    QuarixEcComfortNoiseState SoutNoise;

    // 11. Sout-pass noise windows; A and B start at -1024.
    int16_t SoutNoiseWindowA[kQuarixEcFloorBands];
    int16_t SoutNoiseWindowB[kQuarixEcFloorBands];
    int16_t SoutNoiseWindowC[kQuarixEcFloorBands];
    int16_t SoutNoiseWindowD[kQuarixEcFloorBands];

    // 12. Analysis words.
    int16_t SoutRestartCountAB;
    int16_t SoutRestartCountCD;

    // 13. Level rows.
    int16_t LevelRows;  // R
    int16_t SparseFlag1;

    // 14. Sout suppression filter; both tap sets start as pass-through.
    QuarixEcSuppressionFilter SoutFilter;

    // 15. Noise generator.
    uint16_t NoiseLfsrState;
    int16_t LevelRow;  // 0..R-1, the current row of the level rings
    int32_t SoutNoiseCounter;

    // 16. Sout-pass words.
    int32_t SoutPassWord;
    int16_t SoutGainUpdates;  // +1 per run of the Sout gains
    uint8_t SparseFlag2;

    // 17. Diagnostic event counters and the capture's copies of them.
    int16_t DiagGainUpdatesSeen;
    int16_t DiagEstimatorCountSeen;
    int16_t EstimationPasses;
    int16_t DiagEstimationPassesSeen;
    int16_t ShadowEvents;
    int16_t DiagShadowEventsSeen;
    int16_t DivergeEvents;
    int16_t DiagDivergeEventsSeen;

    // 18. Engine blocks: filled and emptied by Process, processed by the block step.
    int16_t RinIn[kQuarixEcBlockSamples];
    int16_t SinIn[kQuarixEcBlockSamples];
    int16_t RoutOut[kQuarixEcBlockSamples];
    int16_t SoutOut[kQuarixEcBlockSamples];

    // 19. Block state.
    int16_t BlockFill;  // samples in the engine's input blocks, 0..31
    int16_t DiagCapacity;  // bytes the block's diagnostic record may take, set by Process
    int16_t FilterActive;
    int16_t EstimationStatus;
    int16_t CandidatePartition;
    int16_t SearchCycle;
    int16_t FarEndRingSlot;  // 0..N-1, the slot of the current superblock
    int16_t SuccessCycle;

    // 20. DC removal.
    QuarixEcDcRemovalState RinDc;
    QuarixEcDcRemovalState SinDc;

    // 21. Sout suppression gains (unity at start) and the Rin pass's count.
    QuarixEcSuppressionGains SoutGains;
    int16_t RinGainUpdates;

    // 22. Rin after level control, gain and DC removal, behind the last 16
    //     samples of the previous superblock; its base and current block.
    int16_t RinHistory[kQuarixEcFilterOverlap + kQuarixEcSuperblockSamples];
    QuarixEcRef<int16_t> RinHistoryBase;
    QuarixEcRef<int16_t> RinHistoryBlock;

    // 23. Rin-pass arrays.
    int16_t RinNoiseWindowG[kQuarixEcFloorBands];
    int16_t RinNoiseWindowH[kQuarixEcFloorBands];
    int32_t RinNoiseCounter;

    // 24. Rin suppression filter; all zero until the first design.
    QuarixEcSuppressionFilter RinFilter;

    // 25. Rin-pass band arrays, as groups 9, 11 and 21 for the Sout pass.
    int16_t RinEchoEstimate[kQuarixEcLevelBands];
    int16_t RinBandWork[kQuarixEcLevelBands];
    int16_t RinLevels[kQuarixEcFloorBands];
    int16_t RinNoiseFloor1[kQuarixEcFloorBands];
    int16_t RinNoiseWindowE[kQuarixEcFloorBands];
    int16_t RinNoiseWindowF[kQuarixEcFloorBands];
    QuarixEcSuppressionGains RinGains;
    int16_t RinNoiseRing[kQuarixEcNoiseRingSamples];  // the Rin pass adds no noise: stays 0
    int8_t FarAnalysisLevels[kQuarixEcFarAnalysisLevels];

    // 26. Level rings: R rows of 33 level codes.
    QuarixEcRef<int8_t> FarLevelRing;
    QuarixEcRef<int8_t> NearLevelRing;
    QuarixEcRef<int8_t> ResidualLevelRing;

    // 27. Level detectors.
    QuarixEcLevelDetector ResidualDetector;
    QuarixEcLevelDetector RinDetector;  // of Rin after suppression

    // 28. Level controls.
    QuarixEcAlcState RinAlc;
    QuarixEcAlcState SoutAlc;

    // 29. Start-up state.
    int16_t StartupState;
    int16_t StartupActive;
    int16_t StartupQuiet;
    int16_t StartupCompare;
    int16_t StartupOver;
    int16_t ResidualEnergyIndex;

    // 30. DTMF guard.
    int16_t DtmfSinBlock[kQuarixEcBlockSamples];  // Sin block of the last even phase
    int16_t DtmfBypassHold;
    int16_t DtmfCheckRequest;
    int16_t FarDtmfHold;
    int32_t ResidualEnergyRing[kQuarixEcResidualEnergySlots];

    // 31. Search window and state machine.
    int16_t WindowEnd;
    int16_t RingSuperblocks;  // N
    int16_t WindowGrowth;
    int16_t WindowLimit;
    int16_t SpectrumRingIndex;
    int16_t SearchStop;
    int16_t SearchTailPartitions;  // T
    int16_t StateTransition;
    int16_t StateBlocks;
    int16_t EstimationState;  // QuarixEcEstimationState

    // 32. Estimator and filter state.
    int16_t SolverFirstBlock[kQuarixEcSuperblockSamples];
    int16_t SolverLastBlock[kQuarixEcSuperblockSamples];
    int16_t SolverStop;
    int16_t EchoTaps[kQuarixEcEchoTaps];  // the active filter
    int16_t EchoTapExponent;
    int16_t EchoPartition;
    QuarixEcDivergenceState Divergence;
    int16_t BypassBlock[kQuarixEcBlockSamples];
    QuarixEcSearchStopState SearchStopState;
    QuarixEcShadowState Shadow;
    QuarixEcRef<int16_t> FarEndRing;  // N slots of one superblock
    int32_t ReferenceSumAbs;
    int32_t SolverAutocorr[kQuarixEcEchoTaps];

    // 33. Search records and the solver.
    QuarixEcSearchRecords Search;
    QuarixEcSolverState Solver;

    // 34. Exponent rings: R entries each.
    QuarixEcRef<int8_t> FarExponentRingA;
    QuarixEcRef<int8_t> FarExponentRingB;
    QuarixEcRef<int8_t> NearExponentRing;

    // 35. Statistics, echo-region tracker, echo-return-loss tracking and the
    //     analysis state they share.
    QuarixEcEchoStats Stats;
    QuarixEcRegionTracker Tracker;
    QuarixEcErlState Erl;
    QuarixEcSpectralState Spectral;
    QuarixEcRef<int8_t> FarMidLevelRing;
    QuarixEcRef<int8_t> FarBandTrace;
    QuarixEcRef<int8_t> FarMidBandTrace;
    QuarixEcRef<int8_t> NearBandTrace;
    int8_t BandTraceIndex;
    uint8_t BandTraceStride;  // R + 16

    // 36. Tone detectors.
    QuarixEcToneDetectorState RinTone;
    QuarixEcToneDetectorState SinTone;

    // 37. The transform set, in the lowest variable area.
    QuarixEcRef<QuarixEcTransformSet> TransformSet;

    // 38.
    QuarixEcPackedSettings Settings;
};

static_assert(std::is_trivially_copyable_v<QuarixEcInstance> && std::is_standard_layout_v<QuarixEcInstance>);

// The fixed part F of InstanceBytes.  The transform-set record sits directly
// above the instance record, so the record's size keeps it aligned.
inline constexpr uint32_t kQuarixEcFixedBytes =
    sizeof(QuarixEcInstance) + QuarixEcA4(sizeof(QuarixEcTransformSet));
static_assert(sizeof(QuarixEcInstance) % alignof(QuarixEcTransformSet) == 0);
static_assert(sizeof(QuarixEcInstance) % 4 == 0, "the variable areas keep 4-byte alignment");

[[nodiscard]] constexpr uint32_t QuarixEcInstanceBytes(const QuarixEcCounts &n) {
    return kQuarixEcFixedBytes + QuarixEcVariableBytes(n);
}

[[nodiscard]] inline QuarixEcInstance *QuarixEcInstanceOf(void *memory) {
    return static_cast<QuarixEcInstance *>(memory);
}
[[nodiscard]] inline const QuarixEcInstance *QuarixEcInstanceOf(const void *memory) {
    return static_cast<const QuarixEcInstance *>(memory);
}

// The element that ref names in inst.
template <class T>
[[nodiscard]] inline T *QuarixEcAt(QuarixEcInstance &inst, QuarixEcRef<T> ref) {
    return QuarixEcAt(static_cast<void *>(&inst), ref);
}
template <class T>
[[nodiscard]] inline const T *QuarixEcAt(const QuarixEcInstance &inst, QuarixEcRef<T> ref) {
    return QuarixEcAt(static_cast<const void *>(&inst), ref);
}

// Sets the references of the variable areas, carved downward from the end of
// an instance of instanceBytes bytes.
void QuarixEcCarveAreas(QuarixEcInstance &inst, const QuarixEcCounts &n, uint32_t instanceBytes);

// Zeroes the first instanceBytes bytes of memory, lays out and seeds an
// instance for a checked configuration; returns the status of the transform
// set.
[[nodiscard]] QuarixEcStatus QuarixEcInstanceInit(void *memory, const QuarixEcChannelConfig &config,
                                                  const QuarixEcCounts &n, uint32_t instanceBytes);

#endif  // QUARIX_ENGINE_INSTANCE_H
