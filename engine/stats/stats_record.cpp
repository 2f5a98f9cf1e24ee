/*
 * Supplies the shift and 16-bit square root that normalise a level-step correlation by the root of
 * its energies.
 */
#include "engine/stats/stats_record.h"

#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"

namespace {

constexpr int kNarrowTarget = 14;  // the exponent a narrowed value is brought to

}  // namespace

int QuarixEcEvenShiftTo15Bits(int32_t energy) {
    int16_t e = 0;
    QuarixEcExponent32(&energy, 1, &e);
    if (e < 15) return 0;
    const int shift = e - kNarrowTarget;
    // Rounds odd shifts up to even, e.g. 3 to 4.
    return shift + (shift & 1);
}

int16_t QuarixEcRootOf15Bits(int32_t value) {
    int16_t v = QuarixEcWrap16(value);
    (void)QuarixEcSquareRoot16(&v, 1);
    return v;
}
