// Per-band echo-return-loss measurement and tracking, in 3-dB steps.
#ifndef QUARIX_ENGINE_ERL_TRACKING_H
#define QUARIX_ENGINE_ERL_TRACKING_H

#include "engine/spectral_analysis.h"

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

struct QuarixEcInstance;

// A statistics restart followed by a re-seed of all 32 bands, or of bands 16
// to 31.
void QuarixEcErlReseed(QuarixEcInstance &inst);
void QuarixEcErlReseedUpper(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_ERL_TRACKING_H
