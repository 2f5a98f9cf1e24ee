// The 2100 Hz tone detectors on the raw Sin and Rin blocks; their results
// reach only the diagnostic records.
#ifndef QUARIX_ENGINE_TONE_DETECTOR_H
#define QUARIX_ENGINE_TONE_DETECTOR_H

#include "engine/quarix_ec.h"

#include <cstdint>

struct QuarixEcToneDetectorState {
    uint16_t Phase;  // oscillator phase; a full turn is 65536
    uint8_t Status;  // 0 no tone, 1 tone, 2 tone with phase reversals
    uint8_t ToneOn;
    uint16_t HoldCount;
    int16_t Duration;
    int32_t InPhase;
    int32_t Quadrature;
    int32_t Power;
    int16_t PrevAngle;
    int32_t PhaseSum;
    int32_t PhaseTrack;
    int16_t PhaseStep;
    uint16_t Reversals;
    uint8_t ReversalArmed;
    uint8_t GateCount;
    uint8_t GateOn;
    uint16_t Events;      // changes of ToneOn
    uint16_t EventsSeen;  // Events as the diagnostics last reported it
};

// Clears every field.
QuarixEcStatus QuarixEcToneDetectorReset(QuarixEcToneDetectorState &state);

// Runs one detector on a block of 32 samples.
QuarixEcStatus QuarixEcToneDetect(QuarixEcToneDetectorState &state, const int16_t *block);

#endif  // QUARIX_ENGINE_TONE_DETECTOR_H
