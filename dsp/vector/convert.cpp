// Conversions between integer, float, double and half-float vectors.
//
// Half floats (DspF16) are IEEE binary16 words: 1 sign bit, 5 exponent bits
// (bias 15), 10 fraction bits.  Every half-float conversion works on the bit
// patterns with integer arithmetic; floats are read and written as their
// 32-bit patterns there, so a NaN keeps its payload on every processor.
//
// Float to integer: c = x x 2^-scale in the working precision, saturated
// first (NaN gives the minimum, or 0 for unsigned targets), then rounded by
// the mode.  The factor 2^-scale is 0 or +Inf where it leaves the working
// precision's range; then a zero element stays 0 and an infinite one
// saturates by its sign.
#include <array>
#include <cmath>

#include "dsp/core/build_begin.h"
#include "dsp/core/power_of_two.h"

namespace {

size_t Count(int32_t len) { return static_cast<size_t>(len); }

// ---- Bytes to float: one table of the values -128..255 ----

struct ByteTable {
    float values[384];
    constexpr ByteTable() : values{} {
        for (int k = 0; k < 384; ++k) values[k] = static_cast<float>(k - 128);
    }
};
constexpr ByteTable kByteTable{};
// Entry for 0: a signed byte b reads offset b, an unsigned byte offset 0..255.
constexpr const float* kByteZero = kByteTable.values + 128;

template <class In, class Out, class Convert>
DspStatus ConvertEach(const In* src, Out* dst, int32_t len, Convert convert) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    for (size_t i = 0, n = Count(len); i < n; ++i) dst[i] = convert(src[i]);
    return DspStatusOk;
}

// ---- Floating point to integer ----

// c brought into Out: saturated first, then rounded to nearest with ties to
// even (mode 1) or truncated toward zero.  Every cast below is of a value in
// Out's range.
template <class Out, class P>
Out SaturateAndRound(P c, bool nearest) {
    constexpr P kMax = static_cast<P>(std::numeric_limits<Out>::max());
    constexpr P kLow = static_cast<P>(std::numeric_limits<Out>::min());  // 0 for unsigned targets
    if (c >= kMax) return std::numeric_limits<Out>::max();
    if (!(c > kLow)) return std::numeric_limits<Out>::min();  // NaN included
    if (!nearest) return static_cast<Out>(static_cast<int32_t>(c));
    const P e = c >= P{0} ? c + P{0.5} : c - P{0.5};
    int32_t t = static_cast<int32_t>(e);
    // A tie (e exactly an integer) that landed on an odd value goes back to
    // the even one, toward zero.
    if ((t & 1) != 0 && static_cast<P>(t) == e) t += t > 0 ? -1 : 1;
    return static_cast<Out>(t);
}

// P is the working precision: float for 8- and 16-bit targets, double for
// 32-bit targets (exact for every float and every scaling of it).
template <class P, class In, class Out>
DspStatus FloatToInt(const In* src, Out* dst, int32_t len, DspRoundMode mode, DspScaleFactor scale) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const bool nearest = RoundsToNearest(mode);
    const size_t n = Count(len);
    if (scale == 0) {
        for (size_t i = 0; i < n; ++i) dst[i] = SaturateAndRound<Out>(static_cast<P>(src[i]), nearest);
        return DspStatusOk;
    }
    const P factor = PowerOfTwo<P>(-static_cast<int64_t>(scale));
    const bool extremeFactor = factor == P{0} || std::isinf(factor);
    for (size_t i = 0; i < n; ++i) {
        const P x = static_cast<P>(src[i]);
        // 0 x Inf and Inf x 0 would be NaN: keep the element instead.
        const P c = extremeFactor && (x == P{0} || std::isinf(x)) ? x : x * factor;
        dst[i] = SaturateAndRound<Out>(c, nearest);
    }
    return DspStatusOk;
}

// ---- Half floats ----

constexpr uint32_t kHalfSign = 0x8000;
constexpr uint32_t kHalfInf = 0x7c00;
constexpr uint32_t kHalfMaxFinite = 0x7bff;
constexpr uint32_t kHalfNan = 0x7dff;
// Float bit patterns of the half-float boundaries.
constexpr uint32_t kFloatInf = 0x7f800000;
constexpr uint32_t kFloat65520 = 0x477ff000;  // rounds to the half infinity
constexpr uint32_t kFloat65536 = 0x47800000;  // truncates to the half infinity
constexpr uint32_t kFloatHalfMinNormal = 0x38800000;  // 2^-14
constexpr uint32_t kExponentRebias = 112;  // float bias 127 - half bias 15

// Exact value of the half h x 2^-scale, rounded by the mode and saturated.
int16_t HalfToI16(uint32_t h, bool nearest, int32_t scale) {
    const bool negative = (h & kHalfSign) != 0;
    const int32_t exponent = static_cast<int32_t>((h >> 10) & 31);
    const int32_t fraction = static_cast<int32_t>(h & 0x3ff);
    if (exponent == 31) return fraction == 0 && !negative ? int16_t{32767} : int16_t{-32768};
    if (exponent == 0 && fraction == 0) return 0;
    // value = g x 2^p, p the position of g's lowest bit after scaling.
    const int32_t g = exponent != 0 ? fraction + 1024 : fraction;
    const int64_t p = int64_t{exponent != 0 ? exponent - 25 : -24} - scale;
    int32_t magnitude;
    if (p >= 16) {
        magnitude = 32768;  // saturates either way
    } else if (p >= 0) {
        magnitude = g << p;
    } else if (p < -11) {
        magnitude = 0;  // below a half
    } else {
        const auto k = static_cast<int32_t>(-p);
        magnitude = nearest ? ScaleRoundEven(g, k) : g >> k;
    }
    return Saturate<int16_t>(negative ? -magnitude : magnitude);
}

// The fraction of the exact float of v cut from 23 to 10 bits.
uint16_t I16ToHalf(int16_t v, bool nearest) {
    if (v == 0) return 0;
    const auto bits = std::bit_cast<uint32_t>(static_cast<float>(v));
    uint32_t magnitude = bits & 0x7fffffff;
    if (nearest) magnitude += 0xfff + ((magnitude >> 13) & 1);  // the carry may run into the exponent
    return static_cast<uint16_t>(((bits >> 16) & kHalfSign) | ((magnitude >> 13) - (kExponentRebias << 10)));
}

uint32_t HalfToFloatBits(uint32_t h) {
    const uint32_t sign = (h & kHalfSign) << 16;
    const uint32_t exponent = (h >> 10) & 31;
    const uint32_t fraction = h & 0x3ff;
    if (exponent == 31) return sign | kFloatInf | (fraction << 13);
    if (exponent != 0) return sign | ((exponent + kExponentRebias) << 23) | (fraction << 13);
    if (fraction == 0) return sign;
    // Subnormal: fraction x 2^-24 with its top bit at position b becomes a
    // normal float of exponent b - 24.
    const auto b = static_cast<uint32_t>(31 - std::countl_zero(fraction));
    return sign | ((b + 103) << 23) | ((fraction << (23 - b)) & 0x7fffff);
}

uint16_t FloatBitsToHalf(uint32_t bits, bool nearest) {
    const uint32_t sign = (bits >> 16) & kHalfSign;
    const uint32_t a = bits & 0x7fffffff;
    uint32_t half;
    if (a > kFloatInf) {
        half = kHalfNan;
    } else if (a >= (nearest ? kFloat65520 : kFloat65536)) {
        half = kHalfInf;
    } else if (a >= kFloatHalfMinNormal) {
        const uint32_t rebased = a - (kExponentRebias << 23);
        half = (nearest ? rebased + 0xfff + ((a >> 13) & 1) : rebased) >> 13;
    } else if ((a >> 23) < 102) {
        half = 0;  // below 2^-25: rounds and truncates to zero
    } else {
        // A subnormal half, in units of 2^-24: m x 2^-k with k = 126 - exponent
        // (14..24).
        const auto m = static_cast<int32_t>((a & 0x7fffff) | 0x800000);
        const auto k = static_cast<int32_t>(126 - (a >> 23));
        half = static_cast<uint32_t>(nearest ? ScaleRoundEven(m, k) : m >> k);
    }
    return static_cast<uint16_t>(sign | half);
}

}  // namespace

// ---- Integer to floating point ----
DspStatus DspConvertI8ToF32(const int8_t* src, float* dst, int32_t len) {
    return ConvertEach(src, dst, len, [](int8_t b) { return kByteZero[b]; });
}
DspStatus DspConvertU8ToF32(const uint8_t* src, float* dst, int32_t len) {
    return ConvertEach(src, dst, len, [](uint8_t b) { return kByteZero[b]; });
}
DspStatus DspConvertI16ToF32(const int16_t* src, float* dst, int32_t len) {
    return ConvertEach(src, dst, len, [](int16_t v) { return static_cast<float>(v); });
}
DspStatus DspConvertU16ToF32(const uint16_t* src, float* dst, int32_t len) {
    return ConvertEach(src, dst, len, [](uint16_t v) { return static_cast<float>(v); });
}
DspStatus DspConvertI32ToF32(const int32_t* src, float* dst, int32_t len) {
    return ConvertEach(src, dst, len, [](int32_t v) { return static_cast<float>(v); });
}
DspStatus DspConvertI32ToF64(const int32_t* src, double* dst, int32_t len) {
    return ConvertEach(src, dst, len, [](int32_t v) { return static_cast<double>(v); });
}

// ---- Floating point to integer ----
DspStatus DspConvertF32ToI8Scaled(const float* src, int8_t* dst, int32_t len, DspRoundMode mode, DspScaleFactor scale) {
    return FloatToInt<float>(src, dst, len, mode, scale);
}
DspStatus DspConvertF32ToU8Scaled(const float* src, uint8_t* dst, int32_t len, DspRoundMode mode,
                                  DspScaleFactor scale) {
    return FloatToInt<float>(src, dst, len, mode, scale);
}
DspStatus DspConvertF32ToI16Scaled(const float* src, int16_t* dst, int32_t len, DspRoundMode mode,
                                   DspScaleFactor scale) {
    return FloatToInt<float>(src, dst, len, mode, scale);
}
DspStatus DspConvertF32ToU16Scaled(const float* src, uint16_t* dst, int32_t len, DspRoundMode mode,
                                   DspScaleFactor scale) {
    return FloatToInt<float>(src, dst, len, mode, scale);
}
// In double throughout: at scale 0 a float reaches 2147483647.0 exactly when
// it reaches 2^31, so the result is that of a float comparison with 2^31.
DspStatus DspConvertF32ToI32Scaled(const float* src, int32_t* dst, int32_t len, DspRoundMode mode,
                                   DspScaleFactor scale) {
    return FloatToInt<double>(src, dst, len, mode, scale);
}
DspStatus DspConvertF64ToI32Scaled(const double* src, int32_t* dst, int32_t len, DspRoundMode mode,
                                   DspScaleFactor scale) {
    return FloatToInt<double>(src, dst, len, mode, scale);
}

// ---- Half floats ----
DspStatus DspConvertF16ToI16Scaled(const DspF16* src, int16_t* dst, int32_t len, DspRoundMode mode,
                                   DspScaleFactor scale) {
    const bool nearest = RoundsToNearest(mode);
    return ConvertEach(src, dst, len, [=](DspF16 h) { return HalfToI16(h, nearest, scale); });
}
DspStatus DspConvertI16ToF16(const int16_t* src, DspF16* dst, int32_t len, DspRoundMode mode) {
    const bool nearest = RoundsToNearest(mode);
    return ConvertEach(src, dst, len, [=](int16_t v) { return I16ToHalf(v, nearest); });
}
// Floats move as bit patterns (memcpy), never through a floating-point
// register, so signalling NaNs keep their bits.
DspStatus DspConvertF16ToF32(const DspF16* src, float* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    for (size_t i = 0, n = Count(len); i < n; ++i) {
        const uint32_t bits = HalfToFloatBits(src[i]);
        std::memcpy(dst + i, &bits, sizeof bits);
    }
    return DspStatusOk;
}
DspStatus DspConvertF32ToF16(const float* src, DspF16* dst, int32_t len, DspRoundMode mode) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const bool nearest = RoundsToNearest(mode);
    for (size_t i = 0, n = Count(len); i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, src + i, sizeof bits);
        dst[i] = FloatBitsToHalf(bits, nearest);
    }
    return DspStatusOk;
}

#include "dsp/core/build_end.h"
