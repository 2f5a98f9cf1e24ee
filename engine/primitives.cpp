#include "engine/primitives.h"

#include <algorithm>
#include <cstring>

namespace {

// Status values of the primitive library.
constexpr QuarixEcDspStatus kDspOk = 0;
constexpr QuarixEcDspStatus kDspBadLength = -6;
constexpr QuarixEcDspStatus kDspNullPointer = -8;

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

// Stands in for DspZeroU8 until the primitive library's core is available.
QuarixEcDspStatus QuarixEcZeroBytes(void *block, int32_t bytes) {
    if (block == nullptr) return kDspNullPointer;
    if (bytes <= 0) return kDspBadLength;
    std::memset(block, 0, static_cast<std::size_t>(bytes));
    return kDspOk;
}

// Stands in for DspCopyI16 until the primitive library's core is available.
QuarixEcDspStatus QuarixEcCopy16(const int16_t *source, int32_t length, int16_t *destination) {
    const int32_t n = Length16(length);
    if (source == nullptr || destination == nullptr) return kDspNullPointer;
    if (n <= 0) return kDspBadLength;
    std::memmove(destination, source, static_cast<std::size_t>(n) * sizeof(int16_t));
    return kDspOk;
}

// Stands in for DspMultiplyConstantI16Scaled until the vector library is
// available.
QuarixEcDspStatus QuarixEcApplyGain16(int32_t gain, const int16_t *source, int32_t length, int32_t scale,
                                      int16_t *destination) {
    const int32_t n = Length16(length);
    const int32_t s = static_cast<uint16_t>(scale);  // unsigned 16-bit, as the wrapper passes it
    const int32_t c = static_cast<int16_t>(gain);
    if (source == nullptr || destination == nullptr) return kDspNullPointer;
    if (n <= 0) return kDspBadLength;
    for (int32_t i = 0; i < n; ++i) {
        destination[i] = s > kZeroLimit ? int16_t{0} : ScaleProduct(int32_t{source[i]} * c, s);
    }
    return kDspOk;
}
