// Comfort noise of the Sout pass, synthesised from the noise magnitudes of
// its suppression gains at phases 1 and 3.
#ifndef QUARIX_ENGINE_COMFORT_NOISE_H
#define QUARIX_ENGINE_COMFORT_NOISE_H

#include "engine/quarix_ec.h"
#include "engine/suppression/suppression.h"

#include <cstdint>

struct QuarixEcInstance;

// The shift register of the noise generator starts here.
inline constexpr uint16_t kQuarixEcNoiseLfsrSeed = 0x1234;

struct QuarixEcComfortNoiseState {
    int16_t NoiseRing[kQuarixEcNoiseRingSamples];  // noise for the next two blocks
    int16_t NoiseTail[32];                         // second half of the last frame
    int16_t NoiseFrame[64];
    int16_t NoisePhases[64];
};

QuarixEcStatus QuarixEcComfortNoise(QuarixEcInstance &inst, const int16_t *noiseMagnitudes, int16_t noiseShift);

#endif  // QUARIX_ENGINE_COMFORT_NOISE_H
