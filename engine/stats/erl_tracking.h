// Per-band echo-return-loss measurement and tracking, in 3-dB steps.
#ifndef QUARIX_ENGINE_ERL_TRACKING_H
#define QUARIX_ENGINE_ERL_TRACKING_H

#include "engine/analysis/spectral_analysis.h"

#include <cstdint>

struct QuarixEcErlState {
    int8_t BandErl[kQuarixEcFloorBands];
    int8_t MeasuredErl[kQuarixEcFloorBands];
    int8_t MeasuredErlKnown[kQuarixEcFloorBands];
    int8_t TrackedErl[kQuarixEcFloorBands];
    int8_t TrackedErlKnown[kQuarixEcFloorBands];
    int8_t ErlOffset[kQuarixEcFloorBands];
    int8_t ErlOffsetKnown[kQuarixEcFloorBands];
    int8_t ErlCount[kQuarixEcFloorBands];
    int8_t ErlNearCount[kQuarixEcFloorBands];
    uint8_t ErlStepFlag[kQuarixEcFloorBands];
    int8_t FarBandPeak[kQuarixEcFloorBands];
    int8_t BandLevelLimit[kQuarixEcFloorBands];
};

inline constexpr int8_t kQuarixEcBandLevelLimitSeed = 100;
inline constexpr int kQuarixEcMaxCandidates = 16;  // T + D superblocks at most

struct QuarixEcInstance;

// One candidate superblock of a measurement: the exponents of the far end's
// two halves, its far and mid level rows (33 codes) and the highest near-end
// (or residual) code per band over the rows that may hold its echo.
struct QuarixEcErlCandidate {
    int8_t ExponentA;
    int8_t ExponentB;
    const int8_t *Far;
    const int8_t *FarMid;
    const int8_t *NearMax;
};

// The row of a level ring (R rows) that index names, index taken modulo R
// into 0..R-1.
[[nodiscard]] int32_t QuarixEcLevelRowOf(int32_t index, int32_t rows);

// Near-end measurement into MeasuredErl; asks for the residual measurement
// while an echo path is known.
void QuarixEcErlMeasureNear(QuarixEcInstance &inst);
// Residual measurement into MeasuredErlKnown.
void QuarixEcErlMeasureKnown(QuarixEcInstance &inst);
// out[b] = the mean of far level minus near level of band b over the n
// candidates, weighted by far-end energy, in 3-dB steps; farBandPeak[b] = the
// highest far level of band b in exponent units.
void QuarixEcErlMeasure(const QuarixEcErlCandidate *candidates, int n, int8_t *out, int8_t *farBandPeak);
// Tracks MeasuredErl into TrackedErl and BandErl while no echo path is known.
void QuarixEcErlTrack(QuarixEcInstance &inst);
// Tracks MeasuredErlKnown into TrackedErlKnown and BandErl.
void QuarixEcBandErlTrack(QuarixEcInstance &inst);

// A statistics restart followed by a re-seed of all 32 bands, or of bands 16
// to 31.
void QuarixEcErlReseed(QuarixEcInstance &inst);
void QuarixEcErlReseedUpper(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_ERL_TRACKING_H
