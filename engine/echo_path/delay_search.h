// The echo-path search: cross-spectrum accumulation over a growing window of
// far-end superblocks, the search stop check, the start-up state and the
// estimation state machine that turns a finished search into a filter.
#ifndef QUARIX_ENGINE_DELAY_SEARCH_H
#define QUARIX_ENGINE_DELAY_SEARCH_H

#include "engine/instance/area_ref.h"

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
// Adds the cross-spectrum of the near-end superblock with the far-end window
// of each tail partition inside the search window to that partition's row.
void QuarixEcCrossSpectrumAccumulate(QuarixEcInstance &inst);
// Restarts the search: clears the accumulators and the window.
void QuarixEcDelaySearchReset(QuarixEcInstance &inst);
// Picks the candidate partition: the strongest row, held by a hysteresis
// while a peak straddles the echo with a neighbour.
void QuarixEcDelaySearchPeak(QuarixEcInstance &inst);
// Checks the candidate's cross-correlation and the far end; sets
// EstimationStatus and, on success, the solver's right-hand side.  Returns 0.
// The far-end autocorrelation comes from a copy of FarAutoSpectrum, which
// stays a spectrum: a failed check leaves the accumulation going on in the
// domain it was started in.
[[nodiscard]] int32_t QuarixEcDelayCorrelate(QuarixEcInstance &inst);
// Where the correlation check leaves the far-end autocorrelation (256 values,
// lags 0..127 first) for QuarixEcCorrelationPrepare in the same block: the
// start of the int32 view of the scratch area.
int32_t *QuarixEcFarAutocorrelation(QuarixEcInstance &inst);
// Start-up state from the residual level; every ACTIVE block while it is 0 or
// 1 and neither Nlp nor comfort noise is on.
void QuarixEcStartupState(QuarixEcInstance &inst);
// Clears the start-up state and its activity counters.
void QuarixEcStartupReset(QuarixEcInstance &inst);
// Freezes the window growth once the statistics' similarity readings hold up.
void QuarixEcSearchStopCheck(QuarixEcInstance &inst);
// One step of the estimation state machine: at most one transition per block.
void QuarixEcEstimationStep(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_DELAY_SEARCH_H
