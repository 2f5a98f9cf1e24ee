// The 2100 Hz tone detectors on the raw Sin and Rin blocks; their results
// reach only the diagnostic records.
//
// A detector mixes each sample with a local oscillator (a full turn is 65536),
// smooths the in-phase and quadrature products and the half square of the
// signal, gates on the tone's share of the power, confirms a tone after 75
// loud gated blocks and counts its phase reversals.  The oscillator steps
// 17203 per sample whatever the sample rate: 2100 Hz at 8 kHz, 4200 Hz at
// 16 kHz.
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

// accumulator += (x - accumulator) >> 5.
void QuarixEcSmooth32(int32_t x, int32_t &accumulator);

// Left shifts that bring the highest significant bit of v to bit 30; 0 for 0,
// and for a negative value the count of its complement.
[[nodiscard]] int32_t QuarixEcNorm32(int32_t v);

// The phase of inPhase + j quadrature on the 65536 turn (a CORDIC of ten
// steps, within about 0.1 degree); a component of 0 counts as 1.
[[nodiscard]] int16_t QuarixEcToneAngle(int32_t inPhase, int32_t quadrature);

// The last two steps of a block: the status from the confirmed tone and its
// reversals, and the status's hold through low level.
QuarixEcStatus QuarixEcToneClassify(QuarixEcToneDetectorState &state);
QuarixEcStatus QuarixEcToneHoldTimer(QuarixEcToneDetectorState &state);

#endif  // QUARIX_ENGINE_TONE_DETECTOR_H
