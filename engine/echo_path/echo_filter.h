// The echo filter: 128 taps at one tail partition of the far-end history, the
// fetch of its reference window and the commit of a solved filter.
#ifndef QUARIX_ENGINE_ECHO_FILTER_H
#define QUARIX_ENGINE_ECHO_FILTER_H

#include "engine/math/primitives.h"

#include <cstdint>

struct QuarixEcInstance;

// The filter's taps, kQuarixEcEchoTaps, are the filter wrapper's
// (engine/math/primitives.h).

// Far-end samples that one block of filtering reads.
inline constexpr int kQuarixEcReferenceSamples = 160;
// Values of the reference window whose absolute sum the block step records:
// the fetched window, not what else the scratch area holds.
inline constexpr int kQuarixEcReferenceSumValues = kQuarixEcReferenceSamples;

// Copies the 160 far-end samples that the filter at partition reads for the
// current block into window: window sample 127 + k lies (D + partition) x 128
// samples before sample k of the block.
void QuarixEcReferenceFetch(QuarixEcInstance &inst, int32_t partition, int16_t *window);

// The filter itself, QuarixEcEchoFilter, is a primitive wrapper
// (engine/math/primitives.h).

// The best solution of the last solve (and its exponent) becomes the
// committed filter.
void QuarixEcFilterCommit(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_ECHO_FILTER_H
