#include "engine/level_detector.h"

void QuarixEcLevelDetectorSeed(QuarixEcLevelDetector &detector) {
    detector.MinimumA = kQuarixEcLevelMinimumSeed;
    detector.MinimumB = kQuarixEcLevelMinimumSeed;
}

// Not built yet: leaves the detector as it is.
void QuarixEcLevelDetect(QuarixEcInstance &, const int16_t *, int32_t, int32_t, QuarixEcLevelDetector &) {}
