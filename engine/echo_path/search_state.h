// The state of the echo-path search kept in the instance record: its records
// in the variable areas, its peak search, correlation check and stop check,
// and the estimation state machine's states.  The search (delay_search) and
// the solver both work on it.
#ifndef QUARIX_ENGINE_SEARCH_STATE_H
#define QUARIX_ENGINE_SEARCH_STATE_H

#include "engine/instance/area_ref.h"

#include <cstdint>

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

#endif  // QUARIX_ENGINE_SEARCH_STATE_H
