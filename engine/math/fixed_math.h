// Width changes, wraps, shifts and saturation of the engine's integer
// arithmetic.  The engine's own loops wrap modulo 2^16 or 2^32 unless they
// saturate on purpose; every such step goes through these helpers, which are
// free of undefined behaviour: wrapping sums and products are formed in
// unsigned arithmetic, left shifts act on unsigned patterns, and shift counts
// at or beyond the width give what the shift would give if it continued
// (0 for a left shift, the sign for an arithmetic right shift).
#ifndef QUARIX_ENGINE_FIXED_MATH_H
#define QUARIX_ENGINE_FIXED_MATH_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

// The low 16 bits of v as a signed value.
[[nodiscard]] constexpr int16_t QuarixEcWrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

// The low 32 bits of v as a signed value.
[[nodiscard]] constexpr int32_t QuarixEcWrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// a + b, a - b and a x b modulo 2^32.
[[nodiscard]] constexpr int32_t QuarixEcAddWrap32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
[[nodiscard]] constexpr int32_t QuarixEcSubWrap32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
[[nodiscard]] constexpr int32_t QuarixEcMulWrap32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The exact product of two 16-bit values.
[[nodiscard]] constexpr int32_t QuarixEcMul16x16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }

// Arithmetic right shifts; counts of the width or more give the sign, counts
// of 0 or less leave the value.
[[nodiscard]] constexpr int32_t QuarixEcShr32(int32_t v, int32_t count) {
    if (count <= 0) return v;
    return v >> std::min<int32_t>(count, 31);
}
[[nodiscard]] constexpr int64_t QuarixEcShr64(int64_t v, int32_t count) {
    if (count <= 0) return v;
    return v >> std::min<int32_t>(count, 63);
}

// Arithmetic right shift of a term brought to a larger exponent before it is
// added to another: a term more than 31 steps below the sum drops out (0, not
// the sign that QuarixEcShr32 keeps); counts of 0 or less leave the value.
[[nodiscard]] constexpr int32_t QuarixEcAlignShr32(int32_t v, int32_t count) {
    if (count <= 0) return v;
    if (count >= 32) return 0;
    return v >> count;
}

// Left shift of the 32-bit pattern, modulo 2^32; counts of 32 or more give 0.
[[nodiscard]] constexpr int32_t QuarixEcShl32(int32_t v, int32_t count) {
    if (count <= 0) return v;
    if (count >= 32) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(v) << count);
}

// Left shift of a 64-bit magnitude (below 2^63 after the shift).
[[nodiscard]] constexpr uint64_t QuarixEcShl64(uint64_t v, int32_t count) {
    if (count <= 0) return v;
    if (count >= 64) return 0;
    return v << count;
}

[[nodiscard]] constexpr int16_t QuarixEcSat16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}
[[nodiscard]] constexpr int32_t QuarixEcSat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Position of the highest set bit, -1 for 0.
[[nodiscard]] constexpr int32_t QuarixEcHighestBit(uint64_t v) { return static_cast<int32_t>(std::bit_width(v)) - 1; }

// |v| as an unsigned value (|INT32_MIN| = 2^31).
[[nodiscard]] constexpr uint32_t QuarixEcMagnitude32(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}
[[nodiscard]] constexpr uint64_t QuarixEcMagnitude64(int64_t v) {
    return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// v modulo m (m > 0) in 0..m-1, for negative v as well: the remainder of a
// floor division.  Equal to the signed remainder wherever that is not negative.
[[nodiscard]] constexpr int32_t QuarixEcFloorMod(int32_t v, int32_t m) {
    const int32_t r = v % m;
    return r < 0 ? r + m : r;
}

// v x 2^count saturated to int32 for count > 0; for count <= 0 the arithmetic
// right shift by -count.  The scaling of a mantissa by its exponent.
[[nodiscard]] constexpr int32_t QuarixEcScaleSat32(int32_t v, int32_t count) {
    if (count <= 0) return QuarixEcShr32(v, count < -31 ? 31 : -count);
    if (v == 0) return 0;
    if (count >= 32) return v < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    return QuarixEcSat32(int64_t{v} * (int64_t{1} << count));
}

// out[i] = low 16 bits of v[i] >> s.
void QuarixEcNarrow32(const int32_t *v, uint16_t n, uint16_t s, int16_t *out);

static_assert(QuarixEcWrap16(32768) == -32768 && QuarixEcWrap16(-32769) == 32767);
static_assert(QuarixEcShr32(-5, 40) == -1 && QuarixEcShr32(5, 31) == 0 && QuarixEcShl32(1, 32) == 0);
static_assert(QuarixEcAlignShr32(-5, 31) == -1 && QuarixEcAlignShr32(-5, 32) == 0 && QuarixEcAlignShr32(-5, 0) == -5);
static_assert(QuarixEcFloorMod(-1, 12) == 11 && QuarixEcFloorMod(-24, 12) == 0 && QuarixEcFloorMod(13, 12) == 1);
static_assert(QuarixEcScaleSat32(3, 30) == 0x7FFFFFFF && QuarixEcScaleSat32(-3, 40) == -0x7FFFFFFF - 1 &&
              QuarixEcScaleSat32(-3, -1) == -2 && QuarixEcScaleSat32(16384, 2) == 65536);
static_assert(QuarixEcHighestBit(0) == -1 && QuarixEcHighestBit(1) == 0 && QuarixEcHighestBit(0x80000000u) == 31);

#endif  // QUARIX_ENGINE_FIXED_MATH_H
