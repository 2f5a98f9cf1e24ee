// Multiply family: element-wise products of a vector and a constant or of two
// vectors, integer members with a scale factor and saturation, float and
// double members, and float to int16 with a constant.
//
// Integer products are exact in a wide type (32 bits for 8- and 16-bit real
// operands, 64 bits for the rest), then scaled by 2^-scale with rounding half
// to even and saturated, for every scale.  Above a member's zero limit every
// result is 0 and the destination is zero-filled; below its sign limit every
// non-zero product saturates.
#include <array>
#include <cmath>

#if defined(__SSE3__) && defined(__x86_64__)
// The SSE3 and SSSE3 builds of x86-64: int16 products eight at a time.
#define DSP_MUL_SIMD 1
#include <emmintrin.h>
#endif

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"

namespace {

// ---- Integer members with a scale factor ----

struct ScaleLimits {
    int32_t zero;  // scales above it give 0 for every product
    int32_t sign;  // scales below it give the saturated sign of the product
};

// Components of an element type: the scalar and how many of it.
template <class E>
struct Components {
    using Base = E;
    static constexpr int kCount = 1;
};
template <>
struct Components<DspCplxI16> {
    using Base = int16_t;
    static constexpr int kCount = 2;
};
template <>
struct Components<DspCplxI32> {
    using Base = int32_t;
    static constexpr int kCount = 2;
};

template <class E>
typename Components<E>::Base* ComponentsOf(E* e) {
    return reinterpret_cast<typename Components<E>::Base*>(e);
}

// v x 2^-s rounded half to even, s >= 1, for a v that may use the whole width
// of Wide: half of v is formed first, so no intermediate overflows.
template <class Wide>
Wide RoundShiftFullWidth(Wide v, int32_t s) {
    using U = std::make_unsigned_t<Wide>;
    const U bias = (U{1} << (s - 1)) - 1 + (static_cast<U>(v >> s) & 1);
    return ((v >> 1) + static_cast<Wide>((static_cast<U>(v & 1) + bias) >> 1)) >> (s - 1);
}

// One exact product p brought to Out by the scale rule.
template <class Out, bool kFullWidth, class Wide>
Out ScaleProduct(Wide p, int32_t s, ScaleLimits limits) {
    using L = std::numeric_limits<Out>;
    if (s < limits.sign) return p > 0 ? L::max() : (p < 0 ? L::min() : Out{0});
    if (s < 0) return Saturate<Out>(ScaleRoundEven(static_cast<Wide>(Saturate<Out>(p)), s));
    if constexpr (kFullWidth) {
        if (s > 0) return Saturate<Out>(RoundShiftFullWidth(p, s));
    }
    return ScaleToOutput<Out>(p, s);
}

// Zero fill of a destination of len elements, through the zero operation of
// its width.  Complex int32 elements are zeroed as 8-byte words, so the count
// stays len (2 x len 4-byte words would overflow an int32 from 2^30 on).
DspStatus ZeroElements(uint8_t* dst, int32_t len) { return DspZeroU8(dst, len); }
DspStatus ZeroElements(int16_t* dst, int32_t len) { return DspZeroI16(dst, len); }
DspStatus ZeroElements(int32_t* dst, int32_t len) { return DspZeroWidth4(dst, len); }
DspStatus ZeroElements(DspCplxI16* dst, int32_t len) { return DspZeroWidth4(dst, len); }
DspStatus ZeroElements(DspCplxI32* dst, int32_t len) { return DspZeroWidth8(dst, len); }
DspStatus CopyElements(const uint8_t* src, uint8_t* dst, int32_t len) { return DspCopyU8(src, dst, len); }
DspStatus CopyElements(const int16_t* src, int16_t* dst, int32_t len) { return DspCopyI16(src, dst, len); }
DspStatus CopyElements(const int32_t* src, int32_t* dst, int32_t len) { return DspCopyWidth4(src, dst, len); }

// dst[i] = product(i) scaled, for every i; product(i) returns the exact
// product as one Wide value, or an array of two (real, imaginary).  product
// reads element i before dst[i] is written, so dst may be an input.
template <bool kFullWidth, class OutElem, class Product>
DspStatus StoreScaled(OutElem* dst, int32_t len, int32_t s, ScaleLimits limits, Product product) {
    using Out = typename Components<OutElem>::Base;
    if (s > limits.zero) return ZeroElements(dst, len);
    Out* out = ComponentsOf(dst);
    for (int32_t i = 0; i < len; ++i) {
        const auto p = product(i);
        if constexpr (Components<OutElem>::kCount == 1) {
            out[i] = ScaleProduct<Out, kFullWidth>(p, s, limits);
        } else {
            out[2 * i] = ScaleProduct<Out, kFullWidth>(p[0], s, limits);
            out[2 * i + 1] = ScaleProduct<Out, kFullWidth>(p[1], s, limits);
        }
    }
    return DspStatusOk;
}

// Exact products.
template <class Wide, class A, class B>
Wide RealProduct(A a, B b) {
    return static_cast<Wide>(static_cast<Wide>(a) * static_cast<Wide>(b));
}

// (a + bi)(c + di) in 64 bits.  The one product that does not fit, the
// imaginary part 2^63 of two complex int32 values that are both (min, min),
// is taken as 2^63 - 1 (the sum is formed with wrap-around and only that case
// wraps).  Complex int16 products fit 64 bits with room to spare.
template <class C>
std::array<int64_t, 2> CplxProduct(const C& x, const C& y) {
    const int64_t ac = int64_t{x.re} * y.re, bd = int64_t{x.im} * y.im;
    const int64_t ad = int64_t{x.re} * y.im, bc = int64_t{x.im} * y.re;
    const auto im = static_cast<int64_t>(static_cast<uint64_t>(ad) + static_cast<uint64_t>(bc));
    return {ac - bd, (ad > 0 && bc > 0 && im < 0) ? std::numeric_limits<int64_t>::max() : im};
}

template <class C>
C UnpackCplx(int64_t packed);
template <>
DspCplxI16 UnpackCplx<DspCplxI16>(int64_t packed) {
    const auto bits = static_cast<uint32_t>(packed);
    return {static_cast<int16_t>(bits & 0xffff), static_cast<int16_t>(bits >> 16)};
}
template <>
DspCplxI32 UnpackCplx<DspCplxI32>(int64_t packed) {
    const auto bits = static_cast<uint64_t>(packed);
    return {static_cast<int32_t>(static_cast<uint32_t>(bits)), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

// Limits and widths of the real members, by element type.
template <class T>
struct RealScaled;
template <>
struct RealScaled<uint8_t> {
    using Wide = int32_t;
    static constexpr ScaleLimits kLimits{16, -7};
    static uint8_t Constant(int32_t v) { return static_cast<uint8_t>(v & 0xff); }
};
template <>
struct RealScaled<int16_t> {
    using Wide = int32_t;
    static constexpr ScaleLimits kLimits{30, -15};
    static int16_t Constant(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
};
template <>
struct RealScaled<int32_t> {
    using Wide = int64_t;
    static constexpr ScaleLimits kLimits{62, -31};
    static int32_t Constant(int32_t v) { return v; }
};

#if defined(DSP_MUL_SIMD)
// The int16 products of the scales 0..30 (every product fits int32 with room
// for the rounding bias), eight at a time: the exact products from the low
// and high halves, v x 2^-s rounded half to even as ScaleRoundEven forms it,
// and the saturating pack.  Returns the count done (a multiple of 8); the
// scalar rule does the rest.  Element i is read before it is written.
template <class Second>
int32_t MultiplyI16Simd(const int16_t* src, Second second, int16_t* dst, int32_t len, int32_t s) {
    if (s < 0 || s > RealScaled<int16_t>::kLimits.zero) return 0;
    const __m128i count = _mm_cvtsi32_si128(s);
    const __m128i half = _mm_set1_epi32(s == 0 ? 0 : (int32_t{1} << (s - 1)) - 1);
    const __m128i one = _mm_set1_epi32(s == 0 ? 0 : 1);
    const auto scale = [&](__m128i p) {
        const __m128i odd = _mm_and_si128(_mm_sra_epi32(p, count), one);
        return _mm_sra_epi32(_mm_add_epi32(p, _mm_add_epi32(half, odd)), count);
    };
    int32_t i = 0;
    for (; len - i >= 8; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = second(i);
        const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
        const __m128i p0 = scale(_mm_unpacklo_epi16(lo, hi)), p1 = scale(_mm_unpackhi_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(p0, p1));
    }
    return i;
}
#endif

// Real constant members, in place when src == dst.  Shortcuts: a constant of
// 0 zero-fills at every scale; a constant of 1 at scale 0 copies out of place
// and writes nothing in place.
template <class T>
DspStatus MultiplyConstantReal(const T* src, int32_t value, T* dst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    using R = RealScaled<T>;
    const T c = R::Constant(value);
    if (c == 0) return ZeroElements(dst, len);
    if (c == 1 && s == 0) return src == dst ? DspStatusOk : CopyElements(src, dst, len);
    int32_t done = 0;
#if defined(DSP_MUL_SIMD)
    if constexpr (std::is_same_v<T, int16_t>) {
        const __m128i constant = _mm_set1_epi16(c);
        done = MultiplyI16Simd(src, [&](int32_t) { return constant; }, dst, len, s);
    }
#endif
    return StoreScaled<false>(dst + done, len - done, s, R::kLimits,
                              [&](int32_t i) { return RealProduct<typename R::Wide>(src[done + i], c); });
}

template <class T>
DspStatus MultiplyReal(const T* src1, const T* src2, T* dst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    using R = RealScaled<T>;
    int32_t done = 0;
#if defined(DSP_MUL_SIMD)
    if constexpr (std::is_same_v<T, int16_t>) {
        done = MultiplyI16Simd(
            src1, [&](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src2 + i)); }, dst, len,
            s);
    }
#endif
    return StoreScaled<false>(dst + done, len - done, s, R::kLimits, [&](int32_t i) {
        return RealProduct<typename R::Wide>(src1[done + i], src2[done + i]);
    });
}

template <class C>
constexpr ScaleLimits kCplxLimits = std::is_same_v<C, DspCplxI16> ? ScaleLimits{31, -15} : ScaleLimits{63, -31};

template <class C>
DspStatus MultiplyConstantCplx(const C* src, int64_t packed, C* dst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const C c = UnpackCplx<C>(packed);
    return StoreScaled<true>(dst, len, s, kCplxLimits<C>, [&](int32_t i) { return CplxProduct(src[i], c); });
}

template <class C>
DspStatus MultiplyCplx(const C* src1, const C* src2, C* dst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    return StoreScaled<true>(dst, len, s, kCplxLimits<C>, [&](int32_t i) { return CplxProduct(src1[i], src2[i]); });
}

DspStatus MultiplyI32Cplx(const int32_t* src1, const DspCplxI32* src2, DspCplxI32* dst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    return StoreScaled<false>(dst, len, s, ScaleLimits{62, -31}, [&](int32_t i) {
        return std::array<int64_t, 2>{int64_t{src1[i]} * src2[i].re, int64_t{src1[i]} * src2[i].im};
    });
}

// ---- Floating-point members ----

template <class T>
struct FloatOps;
template <>
struct FloatOps<float> {
    static DspStatus Copy(const float* src, float* dst, int32_t len) { return DspCopyWidth4(src, dst, len); }
    static DspStatus Zero(float* dst, int32_t len) { return DspZeroWidth4(dst, len); }
};
template <>
struct FloatOps<double> {
    static DspStatus Copy(const double* src, double* dst, int32_t len) { return DspCopyWidth8(src, dst, len); }
    static DspStatus Zero(double* dst, int32_t len) { return DspZeroWidth8(dst, len); }
};

// Real constant: 1.0 copies (nothing written in place), 0.0 of either sign
// writes +0.0 over every element, infinities and NaNs included.
template <class T>
DspStatus MultiplyConstantFloat(const T* src, T c, T* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    if (c == T(1)) return src == dst ? DspStatusOk : FloatOps<T>::Copy(src, dst, len);
    if (c == T(0)) return FloatOps<T>::Zero(dst, len);
    X87Precision<T> precision;
    X87Precision<T>::Settle(c);
    for (int32_t i = 0; i < len; ++i) dst[i] = src[i] * c;
    return DspStatusOk;
}

template <class T>
DspStatus MultiplyFloat(const T* src1, const T* src2, T* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<T> precision;
    for (int32_t i = 0; i < len; ++i) dst[i] = src1[i] * src2[i];
    return DspStatusOk;
}

// re = (a x c) - (b x d), im = (a x d) + (b x c), each step rounded to T.
template <class T, class C>
void StoreCplxProduct(const C& x, T cre, T cim, C& out) {
    const T re = x.re * cre - x.im * cim;
    const T im = x.re * cim + x.im * cre;
    out.re = re;
    out.im = im;
}

template <class T, class C>
DspStatus MultiplyConstantCplxFloat(const C* src, T cre, T cim, C* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    X87Precision<T> precision;
    X87Precision<T>::Settle(cre);
    X87Precision<T>::Settle(cim);
    for (int32_t i = 0; i < len; ++i) StoreCplxProduct<T>(src[i], cre, cim, dst[i]);
    return DspStatusOk;
}

template <class T, class C>
DspStatus MultiplyCplxFloat(const C* src1, const C* src2, C* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<T> precision;
    for (int32_t i = 0; i < len; ++i) StoreCplxProduct<T>(src1[i], src2[i].re, src2[i].im, dst[i]);
    return DspStatusOk;
}

// ---- Float to int16 with a constant ----

// y rounded to the nearest integer, ties away from zero, by adding a half
// in float (and 2^-23 more when the truncation of y is odd), then truncated
// and saturated.  No float outside the int32 range is ever converted: the
// parity is read only below 2^24 (above it every float is even) and the
// result is saturated before its conversion; a NaN gives 0.
int16_t RoundToI16(float y) {
    if (std::isnan(y)) return 0;
    const float h = y > 0.0f ? 0.5f : -0.5f;
    const float e = y > 0.0f ? 0x1p-23f : -0x1p-23f;
    const bool odd = std::fabs(y) < 16777216.0f && (static_cast<int32_t>(y) & 1) != 0;
    float z = y + h;
    X87Precision<float>::Settle(z);
    if (odd) z = z + e;
    if (z >= 32767.0f) return 32767;
    if (z <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(z));
}

// 2^-scale in float as 1.0 halved scale times (0 from 150 on) or doubled
// -scale times (infinity from -128 on), without the loop: ldexp rounds the
// same way, and beyond +-200 nothing changes any more.
float ScaleMultiplier(int32_t scale) {
    const int32_t s = scale < -200 ? -200 : (scale > 200 ? 200 : scale);
    return std::ldexp(1.0f, -s);
}

DspStatus MultiplyConstantF32ToI16Impl(const float* src, float c, int16_t* dst, int32_t len, bool scaled,
                                       int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    X87Precision<float> precision;
    X87Precision<float>::Settle(c);
    // A zero constant stays zero at every scale (never 0 x infinity).
    float cs = c;
    if (scaled && scale != 0 && c != 0.0f) {
        const float f = ScaleMultiplier(scale);
        cs = c * f;
        X87Precision<float>::Settle(cs);
    }
    for (int32_t i = 0; i < len; ++i) {
        float y = cs * src[i];
        X87Precision<float>::Settle(y);
        if (scaled && !std::isnan(y)) y = std::fmax(std::fmin(y, 32767.0f), -32768.0f);
        dst[i] = RoundToI16(y);
    }
    return DspStatusOk;
}

}  // namespace

// ---- Integer members with a scale factor ----

DspStatus DspMultiplyConstantU8InPlaceScaled(int32_t val, uint8_t* srcdst, int32_t len, int32_t scale) {
    return MultiplyConstantReal<uint8_t>(srcdst, val, srcdst, len, scale);
}
DspStatus DspMultiplyConstantU8Scaled(const uint8_t* src, int32_t val, uint8_t* dst, int32_t len, int32_t scale) {
    return MultiplyConstantReal<uint8_t>(src, val, dst, len, scale);
}
DspStatus DspMultiplyU8InPlaceScaled(const uint8_t* src, uint8_t* srcdst, int32_t len, int32_t scale) {
    return MultiplyReal<uint8_t>(src, srcdst, srcdst, len, scale);
}
DspStatus DspMultiplyU8Scaled(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len, int32_t scale) {
    return MultiplyReal<uint8_t>(src1, src2, dst, len, scale);
}
DspStatus DspMultiplyConstantI16InPlaceScaled(int32_t val, int16_t* srcdst, int32_t len, int32_t scale) {
    return MultiplyConstantReal<int16_t>(srcdst, val, srcdst, len, scale);
}
DspStatus DspMultiplyConstantI16Scaled(const int16_t* src, int32_t val, int16_t* dst, int32_t len, int32_t scale) {
    return MultiplyConstantReal<int16_t>(src, val, dst, len, scale);
}
DspStatus DspMultiplyI16InPlaceScaled(const int16_t* src, int16_t* srcdst, int32_t len, int32_t scale) {
    return MultiplyReal<int16_t>(src, srcdst, srcdst, len, scale);
}
DspStatus DspMultiplyI16Scaled(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len, int32_t scale) {
    return MultiplyReal<int16_t>(src1, src2, dst, len, scale);
}
DspStatus DspMultiplyI16ToI32Scaled(const int16_t* src1, const int16_t* src2, int32_t* dst, int32_t len,
                                    int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    // 64 bits: a saturated product shifted left by up to 30 must not wrap.
    return StoreScaled<false>(dst, len, scale, ScaleLimits{30, -30},
                              [&](int32_t i) { return RealProduct<int64_t>(src1[i], src2[i]); });
}
DspStatus DspMultiplyU16I16ToI16Scaled(const uint16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                                       int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    return StoreScaled<false>(dst, len, scale, ScaleLimits{31, -14},
                              [&](int32_t i) { return RealProduct<int64_t>(src1[i], src2[i]); });
}
DspStatus DspMultiplyConstantCplxI16InPlaceScaled(int32_t val, DspCplxI16* srcdst, int32_t len, int32_t scale) {
    return MultiplyConstantCplx<DspCplxI16>(srcdst, val, srcdst, len, scale);
}
DspStatus DspMultiplyConstantCplxI16Scaled(const DspCplxI16* src, int32_t val, DspCplxI16* dst, int32_t len,
                                           int32_t scale) {
    return MultiplyConstantCplx<DspCplxI16>(src, val, dst, len, scale);
}
DspStatus DspMultiplyCplxI16InPlaceScaled(const DspCplxI16* src, DspCplxI16* srcdst, int32_t len, int32_t scale) {
    return MultiplyCplx<DspCplxI16>(src, srcdst, srcdst, len, scale);
}
DspStatus DspMultiplyCplxI16Scaled(const DspCplxI16* src1, const DspCplxI16* src2, DspCplxI16* dst, int32_t len,
                                   int32_t scale) {
    return MultiplyCplx<DspCplxI16>(src1, src2, dst, len, scale);
}
DspStatus DspMultiplyConstantI32InPlaceScaled(int32_t val, int32_t* srcdst, int32_t len, int32_t scale) {
    return MultiplyConstantReal<int32_t>(srcdst, val, srcdst, len, scale);
}
DspStatus DspMultiplyConstantI32Scaled(const int32_t* src, int32_t val, int32_t* dst, int32_t len, int32_t scale) {
    return MultiplyConstantReal<int32_t>(src, val, dst, len, scale);
}
DspStatus DspMultiplyI32InPlaceScaled(const int32_t* src, int32_t* srcdst, int32_t len, int32_t scale) {
    return MultiplyReal<int32_t>(src, srcdst, srcdst, len, scale);
}
DspStatus DspMultiplyI32Scaled(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len, int32_t scale) {
    return MultiplyReal<int32_t>(src1, src2, dst, len, scale);
}
DspStatus DspMultiplyI32CplxI32InPlaceScaled(const int32_t* src, DspCplxI32* srcdst, int32_t len, int32_t scale) {
    return MultiplyI32Cplx(src, srcdst, srcdst, len, scale);
}
DspStatus DspMultiplyI32CplxI32ToCplxI32Scaled(const int32_t* src1, const DspCplxI32* src2, DspCplxI32* dst,
                                               int32_t len, int32_t scale) {
    return MultiplyI32Cplx(src1, src2, dst, len, scale);
}
DspStatus DspMultiplyConstantCplxI32InPlaceScaled(int64_t val, DspCplxI32* srcdst, int32_t len, int32_t scale) {
    return MultiplyConstantCplx<DspCplxI32>(srcdst, val, srcdst, len, scale);
}
DspStatus DspMultiplyConstantCplxI32Scaled(const DspCplxI32* src, int64_t val, DspCplxI32* dst, int32_t len,
                                           int32_t scale) {
    return MultiplyConstantCplx<DspCplxI32>(src, val, dst, len, scale);
}
DspStatus DspMultiplyCplxI32InPlaceScaled(const DspCplxI32* src, DspCplxI32* srcdst, int32_t len, int32_t scale) {
    return MultiplyCplx<DspCplxI32>(src, srcdst, srcdst, len, scale);
}
DspStatus DspMultiplyCplxI32Scaled(const DspCplxI32* src1, const DspCplxI32* src2, DspCplxI32* dst, int32_t len,
                                   int32_t scale) {
    return MultiplyCplx<DspCplxI32>(src1, src2, dst, len, scale);
}

// ---- Integer members without a scale ----

DspStatus DspMultiplyU8ToU16(const uint8_t* src1, const uint8_t* src2, uint16_t* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<uint16_t>(uint32_t{src1[i]} * src2[i]);
    return DspStatusOk;
}
DspStatus DspMultiplyConstantI16InPlace(int32_t val, int16_t* srcdst, int32_t len) {
    return MultiplyConstantReal<int16_t>(srcdst, val, srcdst, len, 0);
}
DspStatus DspMultiplyI16InPlace(const int16_t* src, int16_t* srcdst, int32_t len) {
    return MultiplyReal<int16_t>(src, srcdst, srcdst, len, 0);
}
DspStatus DspMultiplyI16(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len) {
    return MultiplyReal<int16_t>(src1, src2, dst, len, 0);
}

// ---- Floating-point members ----

DspStatus DspMultiplyI16ToF32(const int16_t* src1, const int16_t* src2, float* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<float> precision;
    for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(src1[i]) * static_cast<float>(src2[i]);
    return DspStatusOk;
}
DspStatus DspMultiplyConstantF32InPlace(float val, float* srcdst, int32_t len) {
    return MultiplyConstantFloat<float>(srcdst, val, srcdst, len);
}
DspStatus DspMultiplyConstantF32(const float* src, float val, float* dst, int32_t len) {
    return MultiplyConstantFloat<float>(src, val, dst, len);
}
DspStatus DspMultiplyF32InPlace(const float* src, float* srcdst, int32_t len) {
    return MultiplyFloat<float>(src, srcdst, srcdst, len);
}
DspStatus DspMultiplyF32(const float* src1, const float* src2, float* dst, int32_t len) {
    return MultiplyFloat<float>(src1, src2, dst, len);
}
DspStatus DspMultiplyConstantCplxF32InPlace(DspCplxF32 val, DspCplxF32* srcdst, int32_t len) {
    return MultiplyConstantCplxFloat<float>(srcdst, val.re, val.im, srcdst, len);
}
DspStatus DspMultiplyConstantCplxF32(const DspCplxF32* src, DspCplxF32 val, DspCplxF32* dst, int32_t len) {
    return MultiplyConstantCplxFloat<float>(src, val.re, val.im, dst, len);
}
DspStatus DspMultiplyCplxF32InPlace(const DspCplxF32* src, DspCplxF32* srcdst, int32_t len) {
    return MultiplyCplxFloat<float>(src, srcdst, srcdst, len);
}
DspStatus DspMultiplyCplxF32(const DspCplxF32* src1, const DspCplxF32* src2, DspCplxF32* dst, int32_t len) {
    return MultiplyCplxFloat<float>(src1, src2, dst, len);
}
DspStatus DspMultiplyConstantF64InPlace(double val, double* srcdst, int32_t len) {
    return MultiplyConstantFloat<double>(srcdst, val, srcdst, len);
}
DspStatus DspMultiplyConstantF64(const double* src, double val, double* dst, int32_t len) {
    return MultiplyConstantFloat<double>(src, val, dst, len);
}
DspStatus DspMultiplyF64InPlace(const double* src, double* srcdst, int32_t len) {
    return MultiplyFloat<double>(src, srcdst, srcdst, len);
}
DspStatus DspMultiplyF64(const double* src1, const double* src2, double* dst, int32_t len) {
    return MultiplyFloat<double>(src1, src2, dst, len);
}
DspStatus DspMultiplyConstantCplxF64InPlace(double re, double im, DspCplxF64* srcdst, int32_t len) {
    return MultiplyConstantCplxFloat<double>(srcdst, re, im, srcdst, len);
}
DspStatus DspMultiplyConstantCplxF64(const DspCplxF64* src, double re, double im, DspCplxF64* dst, int32_t len) {
    return MultiplyConstantCplxFloat<double>(src, re, im, dst, len);
}
DspStatus DspMultiplyCplxF64InPlace(const DspCplxF64* src, DspCplxF64* srcdst, int32_t len) {
    return MultiplyCplxFloat<double>(src, srcdst, srcdst, len);
}
DspStatus DspMultiplyCplxF64(const DspCplxF64* src1, const DspCplxF64* src2, DspCplxF64* dst, int32_t len) {
    return MultiplyCplxFloat<double>(src1, src2, dst, len);
}

// ---- Float to int16 ----

DspStatus DspMultiplyConstantF32ToI16(const float* src, float val, int16_t* dst, int32_t len) {
    return MultiplyConstantF32ToI16Impl(src, val, dst, len, false, 0);
}
DspStatus DspMultiplyConstantF32ToI16Scaled(const float* src, float val, int16_t* dst, int32_t len, int32_t scale) {
    return MultiplyConstantF32ToI16Impl(src, val, dst, len, true, scale);
}

#include "dsp/core/build_end.h"
