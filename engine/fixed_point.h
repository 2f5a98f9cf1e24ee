// The engine's own small fixed-point routines on caller-owned arrays.
#ifndef QUARIX_ENGINE_FIXED_POINT_H
#define QUARIX_ENGINE_FIXED_POINT_H

#include <cstdint>

// out := the sum of |v[i]| over n values (|-32768| = 32768), 32-bit.
void QuarixEcSumAbs16(const int16_t *v, uint16_t n, int32_t *out);

#endif  // QUARIX_ENGINE_FIXED_POINT_H
