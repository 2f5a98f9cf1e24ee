// The engine's wrappers of the primitive library: the only place where the
// engine names a vector primitive.  Lengths reach the primitives as unsigned
// 16-bit values (QuarixEcZeroBytes passes its length unchanged) and scale
// factors as signed 16-bit values unless said otherwise.
#ifndef QUARIX_ENGINE_PRIMITIVES_H
#define QUARIX_ENGINE_PRIMITIVES_H

#include "dsp/core/types.h"

#include <cstdint>

// The status a primitive returns: 0, a positive warning or a negative error.
// No caller in the engine tests it.
using QuarixEcDspStatus = DspStatus;

// Zeroes bytes bytes at block.
QuarixEcDspStatus QuarixEcZeroBytes(void *block, int32_t bytes);

// destination := source (length samples).
QuarixEcDspStatus QuarixEcCopy16(const int16_t *source, int32_t length, int16_t *destination);

// destination := source x gain x 2^-scale, rounded half to even and saturated
// to int16; the scale is passed as an unsigned 16-bit value.  source and
// destination may be the same block.
QuarixEcDspStatus QuarixEcApplyGain16(int32_t gain, const int16_t *source, int32_t length, int32_t scale,
                                      int16_t *destination);

#endif  // QUARIX_ENGINE_PRIMITIVES_H
