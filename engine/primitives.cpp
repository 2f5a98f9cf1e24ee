#include "engine/primitives.h"

#include "dsp/core/dispatch.h"

#include <algorithm>

namespace {

constexpr int32_t Length16(int32_t length) { return static_cast<int32_t>(static_cast<uint16_t>(length)); }

// Multiply-by-constant of the vector library on int16 data for scales of 0
// and above: p x 2^-scale rounded half to even, saturated.
constexpr int32_t kZeroLimit = 30;  // above: every result is 0

int16_t Saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

int16_t ScaleProduct(int32_t p, int32_t scale) {
    if (scale == 0) return Saturate16(p);
    const int64_t q = p;
    return Saturate16((q + (int64_t{1} << (scale - 1)) - 1 + ((q >> scale) & 1)) >> scale);
}

}  // namespace

QuarixEcDspStatus QuarixEcZeroBytes(void *block, int32_t bytes) {
    return DspZeroU8(static_cast<uint8_t *>(block), bytes);
}

QuarixEcDspStatus QuarixEcCopy16(const int16_t *source, int32_t length, int16_t *destination) {
    return DspCopyI16(source, destination, Length16(length));
}

// Stands in for DspMultiplyConstantI16Scaled until the vector library is
// available.
QuarixEcDspStatus QuarixEcApplyGain16(int32_t gain, const int16_t *source, int32_t length, int32_t scale,
                                      int16_t *destination) {
    const int32_t n = Length16(length);
    const int32_t s = static_cast<uint16_t>(scale);  // unsigned 16-bit, as the wrapper passes it
    const int32_t c = static_cast<int16_t>(gain);
    if (source == nullptr || destination == nullptr) return DspStatusNullPointer;
    if (n <= 0) return DspStatusBadLength;
    for (int32_t i = 0; i < n; ++i) {
        destination[i] = s > kZeroLimit ? int16_t{0} : ScaleProduct(int32_t{source[i]} * c, s);
    }
    return DspStatusOk;
}
