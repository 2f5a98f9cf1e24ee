// DC removal: a first-order high-pass with its pole at 30801/32768 on Rin and
// on Sin.
#ifndef QUARIX_ENGINE_DC_REMOVAL_H
#define QUARIX_ENGINE_DC_REMOVAL_H

#include "engine/quarix_ec.h"

#include <cstdint>

struct QuarixEcDcRemovalState {
    int16_t LastInput;
    int16_t LastOutput;
};

// Filters one block of 32 samples from source into destination.
QuarixEcStatus QuarixEcDcRemove(const int16_t *source, int16_t *destination, int16_t *lastInput,
                                int16_t *lastOutput);

#endif  // QUARIX_ENGINE_DC_REMOVAL_H
