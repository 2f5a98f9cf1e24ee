// The echo-path search: cross-spectrum accumulation over a growing window of
// far-end superblocks, the search stop check, the start-up state and the
// estimation state machine that turns a finished search into a filter.
#ifndef QUARIX_ENGINE_DELAY_SEARCH_H
#define QUARIX_ENGINE_DELAY_SEARCH_H

#include "engine/area_ref.h"

#include <cstdint>

struct QuarixEcInstance;

inline constexpr int16_t kQuarixEcWindowLimitSeed = 256;
inline constexpr int16_t kQuarixEcWindowGrowthSeed = 1;
inline constexpr int kQuarixEcStopRingSlots = 8;

enum QuarixEcEstimationState : int16_t {
    kQuarixEcEstimationIdle = 0,
    kQuarixEcEstimationPeakFound = 1,
    kQuarixEcEstimationCorrelated = 2,
    kQuarixEcEstimationSolverStarted = 3,
    kQuarixEcEstimationSolving = 4,
    kQuarixEcEstimationFinished = 5,
};

// The records of the search that lie in the variable areas, and the state of
// its peak search and correlation check.
struct QuarixEcSearchRecords {
    QuarixEcRef<int32_t> PartitionEnergy;    // T values
    QuarixEcRef<int32_t> CrossSpectrumRows;  // T rows of 256
    QuarixEcRef<int16_t> SpectrumRing;       // N rows of 256
    QuarixEcRef<int16_t> LastFarSuperblock;  // 128 samples
    QuarixEcRef<int16_t> FirstFarSuperblock;
    QuarixEcRef<int32_t> FarAutoSpectrum;  // 256 values
    int16_t RowShift;
    int16_t PeakCandidate;
    int16_t PeakPair;
    int16_t PeakHysteresis;
    int16_t CorrelationScaled;
    int32_t FirstBlockEnergy;
    int32_t LastBlockEnergy;
};

// The search stop check's readings.
struct QuarixEcSearchStopState {
    int32_t StopRing[kQuarixEcStopRingSlots];
    int16_t StopRingIndex;
    int16_t StopUpdates;
    int32_t StopMaxA;
    int32_t StopMaxB;
    int16_t StopReadings;
    int16_t StopCountLow;
    int16_t StopCountMid;
    int16_t StopCountHigh;
    int16_t StopScore;
    int16_t StopCounterSeen;  // the statistics' EstimatorCount last seen
};

// Saves the far-end superblocks for the solver, stores the window spectrum of
// the previous and current far-end superblocks (packed 256-point spectra) and
// accumulates the far-end auto-spectrum; phase 3 of an ACTIVE block.
void QuarixEcSpectrumStore(QuarixEcInstance &inst, const int16_t *previous, const int16_t *current);
// Restarts the search: clears the accumulators and the window.
void QuarixEcDelaySearchReset(QuarixEcInstance &inst);
void QuarixEcCrossSpectrumAccumulate(QuarixEcInstance &inst);
void QuarixEcStartupState(QuarixEcInstance &inst);
void QuarixEcSearchStopCheck(QuarixEcInstance &inst);
// One step of the estimation state machine: at most one transition per block.
void QuarixEcEstimationStep(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_DELAY_SEARCH_H
