// The out-of-line width helpers of fixed_math.h.
#include "engine/math/fixed_math.h"

void QuarixEcNarrow32(const int32_t *v, uint16_t n, uint16_t s, int16_t *out) {
    for (uint16_t i = 0; i < n; ++i) out[i] = QuarixEcWrap16(QuarixEcShr32(v[i], s));
}
