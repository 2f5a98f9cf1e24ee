#include "engine/tone_detector.h"

#include "engine/primitives.h"

QuarixEcStatus QuarixEcToneDetectorReset(QuarixEcToneDetectorState &state) {
    (void)QuarixEcZeroBytes(&state, sizeof state);
    return QUARIX_EC_OK;
}

// Not built yet: leaves the detector as it is.
QuarixEcStatus QuarixEcToneDetect(QuarixEcToneDetectorState &, const int16_t *) { return QUARIX_EC_OK; }
