/*
 * Applies the DC-removing high-pass to a 32-sample block, carrying the last input and output
 * across calls so successive blocks filter as one stream.
 */
#include "engine/conditioning/dc_removal.h"

#include "engine/math/fixed_math.h"

namespace {

constexpr int kBlock = 32;
constexpr int32_t kPoleQ15 = 30801;  // about 0.94
constexpr int kQ14 = 14;

}  // namespace

// y[n] = floor((16384 (x[n] - x[n-1]) + floor(30801 y[n-1] / 2)) / 16384),
// saturated; for 16-bit data nothing overflows 32 bits.
QuarixEcStatus QuarixEcDcRemove(const int16_t *source, int16_t *destination, int16_t *lastInput,
                                int16_t *lastOutput) {
    int32_t x1 = *lastInput;
    int32_t y1 = *lastOutput;
    for (int n = 0; n < kBlock; ++n) {
        const int32_t x = source[n];
        // A step from 0 to 1000 gives y = 1000. The next sample gives (30801 × 1000) >> 1 =
        // 15400500, and 15400500 >> 14 = 939, so the output decays toward 0.
        const int32_t sum = (x - x1) * (int32_t{1} << kQ14) + ((kPoleQ15 * y1) >> 1);
        y1 = QuarixEcSat16(sum >> kQ14);
        x1 = x;
        destination[n] = static_cast<int16_t>(y1);
    }
    *lastInput = static_cast<int16_t>(x1);
    *lastOutput = static_cast<int16_t>(y1);
    return QUARIX_EC_OK;
}
