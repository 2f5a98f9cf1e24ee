// Dot products and sums: reductions of one or two vectors to one value (or
// one complex value), and the int16 sum of squares into int64.
//
// int16 data: each product is exact in 32 bits and added to an exact 64-bit
// total (the SSE2 and later builds form the products eight at a time with
// pmaddwd, see DotI16).  int32 data, and int16 by int32: double totals in
// index order in every build, so their integer results agree across builds.
// Float data: totals in float or double, in index order.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__) && (defined(__SSE3__) || !defined(__x86_64__))
// The SSE2 builds of i386 and the SSE3 and SSSE3 builds of x86-64.
#define DSP_DOT_SIMD 1
#include <emmintrin.h>
#endif

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"

namespace {

// ---- int16 products into an exact 64-bit total ----

#if defined(DSP_DOT_SIMD)
// pmaddwd gives, per 32-bit lane, a0 x b0 + a1 x b1, whose true value lies in
// (-2^31, 2^31]; only the pair (-32768)^2 + (-32768)^2 = 2^31 wraps (to
// -2^31).  The true value minus 1 always fits a lane, so each lane value is
// taken less 1 (wrapping) and the 1 is added back by count at the end.  Each
// lane's value is accumulated as its high 16 bits (signed) and its low 16
// bits (unsigned) in 32-bit lanes, which cannot overflow within a block of
// kBlockMadds lane values.
int64_t DotI16(const int16_t* a, const int16_t* b, int32_t len) {
    constexpr int32_t kBlockMadds = 32768;
    const __m128i one = _mm_set1_epi32(1);
    const __m128i lowMask = _mm_set1_epi32(0xffff);
    int64_t total = 0;
    int32_t i = 0;
    while (len - i >= 8) {
        const int32_t madds = std::min((len - i) / 8, kBlockMadds);
        const int32_t end = i + 8 * madds;
        __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
        __m128i hi2 = _mm_setzero_si128(), lo2 = _mm_setzero_si128();
        for (; end - i >= 16; i += 16) {
            const __m128i x = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
            const __m128i y = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8)));
            const __m128i dx = _mm_sub_epi32(x, one), dy = _mm_sub_epi32(y, one);
            hi = _mm_add_epi32(hi, _mm_srai_epi32(dx, 16));
            lo = _mm_add_epi32(lo, _mm_and_si128(dx, lowMask));
            hi2 = _mm_add_epi32(hi2, _mm_srai_epi32(dy, 16));
            lo2 = _mm_add_epi32(lo2, _mm_and_si128(dy, lowMask));
        }
        if (i < end) {
            const __m128i x = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
            const __m128i dx = _mm_sub_epi32(x, one);
            hi = _mm_add_epi32(hi, _mm_srai_epi32(dx, 16));
            lo = _mm_add_epi32(lo, _mm_and_si128(dx, lowMask));
            i += 8;
        }
        alignas(16) int32_t his[4], los[4], his2[4], los2[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(his2), hi2);
        _mm_store_si128(reinterpret_cast<__m128i*>(los2), lo2);
        int64_t high = 0, low = 0;
        for (int k = 0; k < 4; ++k) {
            high += int64_t{his[k]} + his2[k];
            low += int64_t{los[k]} + los2[k];
        }
        total += high * 65536 + low + 4 * int64_t{madds};
    }
    for (; i < len; ++i) total += int32_t{a[i]} * b[i];
    return total;
}
#else
int64_t DotI16(const int16_t* a, const int16_t* b, int32_t len) {
    int64_t total = 0;
    for (int32_t i = 0; i < len; ++i) total += int32_t{a[i]} * b[i];
    return total;
}
#endif

// Complex int16 totals in index order: real += a c, real -= b d; imaginary
// += a d, imaginary += b c (a real first source: real += x c, imag += x d).
void DotCplxI16(const DspCplxI16* x, const DspCplxI16* y, int32_t len, int64_t* out) {
    int64_t re = 0, im = 0;
    for (int32_t i = 0; i < len; ++i) {
        re += int32_t{x[i].re} * y[i].re;
        re -= int32_t{x[i].im} * y[i].im;
        im += int32_t{x[i].re} * y[i].im;
        im += int32_t{x[i].im} * y[i].re;
    }
    out[0] = re;
    out[1] = im;
}
void DotCplxI16(const int16_t* x, const DspCplxI16* y, int32_t len, int64_t* out) {
    int64_t re = 0, im = 0;
    for (int32_t i = 0; i < len; ++i) {
        re += int32_t{x[i]} * y[i].re;
        im += int32_t{x[i]} * y[i].im;
    }
    out[0] = re;
    out[1] = im;
}

// Rule A: an exact total T scaled by 2^-scale, a scale above 31 acting as 31,
// rounded half to even and saturated to Out; to the left a saturating shift.
template <class Out>
Out ScaleTotal(int64_t t, int32_t scale) {
    using L = std::numeric_limits<Out>;
    if (scale >= 0) return ScaleToOutput<Out>(t, scale > 31 ? 31 : scale);
    // Shifts beyond the width of Out change no result.
    constexpr int32_t kMaxShift = std::numeric_limits<Out>::digits;
    const int32_t n = scale < -kMaxShift ? kMaxShift : -scale;
    if (t > (int64_t{L::max()} >> n)) return L::max();
    if (t < (int64_t{L::min()} >> n)) return L::min();
    return static_cast<Out>(ScaleRoundEven(t, -n));
}

template <class OutCplx>
void StoreScaledCplx(const int64_t* totals, int32_t scale, OutCplx* dst) {
    using Out = decltype(dst->re);
    const Out re = ScaleTotal<Out>(totals[0], scale);
    const Out im = ScaleTotal<Out>(totals[1], scale);
    dst->re = re;
    dst->im = im;
}

// ---- Rule B: int32 data (and int16 by int32) into a double total ----

// 2^-scale exactly, the scale limited to -31..93.
double ScaleMultiplierB(int32_t scale) {
    if (scale == 0) return 1.0;
    return std::ldexp(1.0, -(scale < -31 ? -31 : (scale > 93 ? 93 : scale)));
}

// x = total x m clamped to the int32 range, then rounded half to even.
int32_t RoundTotalB(double total, double m) {
    double x = total * m;
    if (x > 2147483647.0)
        x = 2147483647.0;
    else if (x < -2147483648.0)
        x = -2147483648.0;
    const double t = x >= 0.0 ? x + 0.5 : x - 0.5;
    auto r = static_cast<int64_t>(t);  // |t| <= 2^31 + 0.5: in range
    if ((r & 1) != 0 && t == static_cast<double>(r)) r += x >= 0.0 ? -1 : 1;
    return static_cast<int32_t>(r);
}

template <class A, class B>
DspStatus DotScaledB(const A* src1, const B* src2, int32_t len, int32_t* dst, int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<double> precision;
    double total = 0.0;
    for (int32_t i = 0; i < len; ++i) total = total + static_cast<double>(src1[i]) * static_cast<double>(src2[i]);
    *dst = RoundTotalB(total, ScaleMultiplierB(scale));
    return DspStatusOk;
}

template <class A>
DspStatus DotCplxScaledB(const A* src1, const DspCplxI32* src2, int32_t len, DspCplxI32* dst, int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<double> precision;
    double re = 0.0, im = 0.0;
    for (int32_t i = 0; i < len; ++i) {
        const double c = src2[i].re, d = src2[i].im;
        if constexpr (std::is_same_v<A, DspCplxI32>) {
            const double a = src1[i].re, b = src1[i].im;
            re = re + a * c;
            re = re - b * d;
            im = im + a * d;
            im = im + b * c;
        } else {
            const double x = src1[i];
            re = re + x * c;
            im = im + x * d;
        }
    }
    const double m = ScaleMultiplierB(scale);
    const int32_t outRe = RoundTotalB(re, m);
    const int32_t outIm = RoundTotalB(im, m);
    dst->re = outRe;
    dst->im = outIm;
    return DspStatusOk;
}

// ---- Floating-point loops: accumulator type Acc, in index order ----

template <class Acc, class A, class B>
Acc DotReal(const A* a, const B* b, int32_t len) {
    Acc total = 0;
    for (int32_t i = 0; i < len; ++i) total = total + static_cast<Acc>(a[i]) * static_cast<Acc>(b[i]);
    return total;
}

template <class Acc, class A, class C>
void DotCplx(const A* x, const C* y, int32_t len, Acc* out) {
    Acc re = 0, im = 0;
    for (int32_t i = 0; i < len; ++i) {
        const Acc c = y[i].re, d = y[i].im;
        if constexpr (std::is_arithmetic_v<A>) {
            const Acc v = x[i];
            re = re + v * c;
            im = im + v * d;
        } else {
            const Acc a = x[i].re, b = x[i].im;
            re = re + a * c;
            re = re - b * d;
            im = im + a * d;
            im = im + b * c;
        }
    }
    out[0] = re;
    out[1] = im;
}

// Front ends of the float members: checks, then the loop in Acc, stored as Out.
template <class Acc, class Out, class A, class B>
DspStatus DotRealFloat(const A* src1, const B* src2, int32_t len, Out* dst) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<Acc> precision;
    *dst = static_cast<Out>(DotReal<Acc>(src1, src2, len));
    return DspStatusOk;
}

template <class Acc, class A, class C, class OutCplx>
DspStatus DotCplxFloat(const A* src1, const C* src2, int32_t len, OutCplx* dst) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    X87Precision<Acc> precision;
    Acc totals[2];
    DotCplx<Acc>(src1, src2, len, totals);
    dst->re = totals[0];
    dst->im = totals[1];
    return DspStatusOk;
}

// ---- Scaled integer sums (rule D) ----

// An exact total T scaled by 2^-scale, rounded half to even and saturated to
// int32, for every scale (above 63 nothing changes: |T| < 2^62).
int32_t ScaleSum(int64_t t, int32_t scale) {
    if (scale >= 0) return ScaleToOutput<int32_t>(t, scale > 63 ? 63 : scale);
    const int32_t sat = Saturate<int32_t>(t);
    if (scale < -31) return sat > 0 ? INT32_MAX : (sat < 0 ? INT32_MIN : 0);
    return Saturate<int32_t>(ScaleRoundEven(int64_t{sat}, scale));
}

template <class T>
int64_t SumExact(const T* src, int32_t len) {
    int64_t total = 0;
    for (int32_t i = 0; i < len; ++i) total += src[i];
    return total;
}

// ---- Floating-point sums (rule E) ----

// Groups of four into two double accumulators: A takes x[i] and x[i+2], B
// x[i+1] and x[i+3].  Returns the index after the last complete group.
template <class T>
int32_t SumPairs(const T* x, int32_t len, double& a, double& b) {
    int32_t i = 0;
    for (; len - i >= 4; i += 4) {
        a = a + static_cast<double>(x[i]);
        b = b + static_cast<double>(x[i + 1]);
        a = a + static_cast<double>(x[i + 2]);
        b = b + static_cast<double>(x[i + 3]);
    }
    return i;
}

template <class C>
void SumCplxDouble(const C* src, int32_t len, double& re, double& im) {
    re = 0.0;
    im = 0.0;
    for (int32_t i = 0; i < len; ++i) {
        re = re + static_cast<double>(src[i].re);
        im = im + static_cast<double>(src[i].im);
    }
}

// The front end of the int16 dot products: the argument checks, the exact
// total (N = 1) or complex totals (N = 2) of the inner loop, then `store`
// brings them into the result type.
template <size_t N, class A, class B, class Out, class Store>
DspStatus DotInt16(const A* src1, const B* src2, int32_t len, Out* dst,
                   void (*loop)(const A*, const B*, int32_t, int64_t*), Store store) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    int64_t totals[N];
    loop(src1, src2, len, totals);
    store(totals, dst);
    return DspStatusOk;
}

// Complex totals scaled by rule A, or converted as they are.
template <class OutCplx>
struct StoreCplxScaled {
    int32_t scale;
    void operator()(const int64_t* totals, OutCplx* dst) const { StoreScaledCplx(totals, scale, dst); }
};
template <class OutCplx>
void StoreCplxAs(const int64_t* totals, OutCplx* dst) {
    using Part = decltype(dst->re);
    *dst = {static_cast<Part>(totals[0]), static_cast<Part>(totals[1])};
}

}  // namespace

// ---- Inner loops ----

void DspDotProductLoopI16(const int16_t* src1, const int16_t* src2, int32_t len, int64_t* out) {
    *out = len > 0 ? DotI16(src1, src2, len) : 0;
}
void DspDotProductLoopCplxI16(const DspCplxI16* src1, const DspCplxI16* src2, int32_t len, int64_t* out) {
    DotCplxI16(src1, src2, len, out);
}
void DspDotProductLoopI16CplxI16(const int16_t* src1, const DspCplxI16* src2, int32_t len, int64_t* out) {
    DotCplxI16(src1, src2, len, out);
}
void DspDotProductLoopF32(const float* src1, const float* src2, int32_t len, float* out) {
    X87Precision<float> precision;
    *out = DotReal<float>(src1, src2, len);
}
void DspDotProductLoopCplxF32(const DspCplxF32* src1, const DspCplxF32* src2, int32_t len, float* out) {
    X87Precision<float> precision;
    DotCplx<float>(src1, src2, len, out);
}
void DspDotProductLoopF32CplxF32(const float* src1, const DspCplxF32* src2, int32_t len, float* out) {
    X87Precision<float> precision;
    DotCplx<float>(src1, src2, len, out);
}
void DspDotProductLoopF64(const double* src1, const double* src2, int32_t len, double* out) {
    X87Precision<double> precision;
    *out = DotReal<double>(src1, src2, len);
}
void DspDotProductLoopCplxF64(const DspCplxF64* src1, const DspCplxF64* src2, int32_t len, double* out) {
    X87Precision<double> precision;
    DotCplx<double>(src1, src2, len, out);
}
void DspDotProductLoopF64CplxF64(const double* src1, const DspCplxF64* src2, int32_t len, double* out) {
    X87Precision<double> precision;
    DotCplx<double>(src1, src2, len, out);
}

// ---- int16 dot products (rule A and exact totals) ----

DspStatus DspDotProductI16ToI64(const int16_t* src1, const int16_t* src2, int32_t len, int64_t* dst) {
    return DotInt16<1>(src1, src2, len, dst, DspDotProductLoopI16, [](const int64_t* t, int64_t* d) { *d = *t; });
}
DspStatus DspDotProductI16ToI32Scaled(const int16_t* src1, const int16_t* src2, int32_t len, int32_t* dst,
                                      int32_t scale) {
    return DotInt16<1>(src1, src2, len, dst, DspDotProductLoopI16,
                       [scale](const int64_t* t, int32_t* d) { *d = ScaleTotal<int32_t>(*t, scale); });
}
DspStatus DspDotProductI16Scaled(const int16_t* src1, const int16_t* src2, int32_t len, int16_t* dst, int32_t scale) {
    return DotInt16<1>(src1, src2, len, dst, DspDotProductLoopI16,
                       [scale](const int64_t* t, int16_t* d) { *d = ScaleTotal<int16_t>(*t, scale); });
}
DspStatus DspDotProductI16ToF32(const int16_t* src1, const int16_t* src2, int32_t len, float* dst) {
    return DotInt16<1>(src1, src2, len, dst, DspDotProductLoopI16,
                       [](const int64_t* t, float* d) { *d = static_cast<float>(*t); });
}
DspStatus DspSumOfSquaresI16ToI64Scaled(const int16_t* src, int32_t len, int64_t* dst, int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    int64_t total;
    DspDotProductLoopI16(src, src, len, &total);
    *dst = ScaleTruncate64(static_cast<uint64_t>(total), scale);
    return DspStatusOk;
}

// ---- Complex int16 dot products (and int16 by complex int16) ----

DspStatus DspDotProductCplxI16ToCplxI32Scaled(const DspCplxI16* src1, const DspCplxI16* src2, int32_t len,
                                              DspCplxI32* dst, int32_t scale) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopCplxI16, StoreCplxScaled<DspCplxI32>{scale});
}
DspStatus DspDotProductCplxI16Scaled(const DspCplxI16* src1, const DspCplxI16* src2, int32_t len, DspCplxI16* dst,
                                     int32_t scale) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopCplxI16, StoreCplxScaled<DspCplxI16>{scale});
}
DspStatus DspDotProductCplxI16ToCplxI64(const DspCplxI16* src1, const DspCplxI16* src2, int32_t len,
                                        DspCplxI64* dst) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopCplxI16, StoreCplxAs<DspCplxI64>);
}
DspStatus DspDotProductCplxI16ToCplxF32(const DspCplxI16* src1, const DspCplxI16* src2, int32_t len,
                                        DspCplxF32* dst) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopCplxI16, StoreCplxAs<DspCplxF32>);
}
DspStatus DspDotProductI16CplxI16ToCplxI32Scaled(const int16_t* src1, const DspCplxI16* src2, int32_t len,
                                                 DspCplxI32* dst, int32_t scale) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopI16CplxI16, StoreCplxScaled<DspCplxI32>{scale});
}
DspStatus DspDotProductI16CplxI16ToCplxI16Scaled(const int16_t* src1, const DspCplxI16* src2, int32_t len,
                                                 DspCplxI16* dst, int32_t scale) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopI16CplxI16, StoreCplxScaled<DspCplxI16>{scale});
}
DspStatus DspDotProductI16CplxI16ToCplxI64(const int16_t* src1, const DspCplxI16* src2, int32_t len,
                                           DspCplxI64* dst) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopI16CplxI16, StoreCplxAs<DspCplxI64>);
}
DspStatus DspDotProductI16CplxI16ToCplxF32(const int16_t* src1, const DspCplxI16* src2, int32_t len,
                                           DspCplxF32* dst) {
    return DotInt16<2>(src1, src2, len, dst, DspDotProductLoopI16CplxI16, StoreCplxAs<DspCplxF32>);
}

// ---- int32 dot products (rule B) ----

DspStatus DspDotProductI32Scaled(const int32_t* src1, const int32_t* src2, int32_t len, int32_t* dst, int32_t scale) {
    return DotScaledB(src1, src2, len, dst, scale);
}
DspStatus DspDotProductI16I32ToI32Scaled(const int16_t* src1, const int32_t* src2, int32_t len, int32_t* dst,
                                         int32_t scale) {
    return DotScaledB(src1, src2, len, dst, scale);
}
DspStatus DspDotProductCplxI32Scaled(const DspCplxI32* src1, const DspCplxI32* src2, int32_t len, DspCplxI32* dst,
                                     int32_t scale) {
    return DotCplxScaledB(src1, src2, len, dst, scale);
}
DspStatus DspDotProductI32CplxI32ToCplxI32Scaled(const int32_t* src1, const DspCplxI32* src2, int32_t len,
                                                 DspCplxI32* dst, int32_t scale) {
    return DotCplxScaledB(src1, src2, len, dst, scale);
}

// ---- Floating-point dot products (rule C) ----

DspStatus DspDotProductF32(const float* src1, const float* src2, int32_t len, float* dst) {
    return DotRealFloat<float>(src1, src2, len, dst);
}
DspStatus DspDotProductCplxF32(const DspCplxF32* src1, const DspCplxF32* src2, int32_t len, DspCplxF32* dst) {
    return DotCplxFloat<float>(src1, src2, len, dst);
}
DspStatus DspDotProductF32CplxF32ToCplxF32(const float* src1, const DspCplxF32* src2, int32_t len, DspCplxF32* dst) {
    return DotCplxFloat<float>(src1, src2, len, dst);
}
DspStatus DspDotProductF32ToF64(const float* src1, const float* src2, int32_t len, double* dst) {
    return DotRealFloat<double>(src1, src2, len, dst);
}
DspStatus DspDotProductCplxF32ToCplxF64(const DspCplxF32* src1, const DspCplxF32* src2, int32_t len,
                                        DspCplxF64* dst) {
    return DotCplxFloat<double>(src1, src2, len, dst);
}
DspStatus DspDotProductF32CplxF32ToCplxF64(const float* src1, const DspCplxF32* src2, int32_t len, DspCplxF64* dst) {
    return DotCplxFloat<double>(src1, src2, len, dst);
}
DspStatus DspDotProductF64(const double* src1, const double* src2, int32_t len, double* dst) {
    return DotRealFloat<double>(src1, src2, len, dst);
}
DspStatus DspDotProductCplxF64(const DspCplxF64* src1, const DspCplxF64* src2, int32_t len, DspCplxF64* dst) {
    return DotCplxFloat<double>(src1, src2, len, dst);
}
DspStatus DspDotProductF64CplxF64ToCplxF64(const double* src1, const DspCplxF64* src2, int32_t len,
                                           DspCplxF64* dst) {
    return DotCplxFloat<double>(src1, src2, len, dst);
}

// ---- Sums ----

DspStatus DspSumI16ToI32Scaled(const int16_t* src, int32_t len, int32_t* dst, int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    *dst = ScaleSum(SumExact(src, len), scale);
    return DspStatusOk;
}
DspStatus DspSumI32Scaled(const int32_t* src, int32_t len, int32_t* dst, int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    *dst = ScaleSum(SumExact(src, len), scale);
    return DspStatusOk;
}
DspStatus DspSumI16Scaled(const int16_t* src, int32_t len, int16_t* dst, int32_t scale) {
    if (dst == nullptr) return DspStatusNullPointer;
    int32_t wide;
    const DspStatus st = DspSumI16ToI32Scaled(src, len, &wide, scale);
    if (st == DspStatusOk) *dst = Saturate<int16_t>(wide);
    return st;
}
DspStatus DspSumCplxI16ToCplxI32Scaled(const DspCplxI16* src, int32_t len, DspCplxI32* dst, int32_t scale) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    int64_t re = 0, im = 0;
    for (int32_t i = 0; i < len; ++i) {
        re += src[i].re;
        im += src[i].im;
    }
    const int32_t outRe = ScaleSum(re, scale);
    const int32_t outIm = ScaleSum(im, scale);
    *dst = {outRe, outIm};
    return DspStatusOk;
}
DspStatus DspSumCplxI16Scaled(const DspCplxI16* src, int32_t len, DspCplxI16* dst, int32_t scale) {
    if (dst == nullptr) return DspStatusNullPointer;
    DspCplxI32 wide;
    const DspStatus st = DspSumCplxI16ToCplxI32Scaled(src, len, &wide, scale);
    if (st == DspStatusOk) *dst = {Saturate<int16_t>(wide.re), Saturate<int16_t>(wide.im)};
    return st;
}
// The float sum merges its two accumulators before the tail, the double sum
// after it.
DspStatus DspSumF32(const float* src, int32_t len, float* dst) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    X87Precision<double> precision;
    double a = 0.0, b = 0.0;
    int32_t i = SumPairs(src, len, a, b);
    a = a + b;
    for (; i < len; ++i) a = a + static_cast<double>(src[i]);
    *dst = static_cast<float>(a);
    return DspStatusOk;
}
DspStatus DspSumF64(const double* src, int32_t len, double* dst) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    X87Precision<double> precision;
    double a = 0.0, b = 0.0;
    int32_t i = SumPairs(src, len, a, b);
    for (; i < len; ++i) a = a + src[i];
    *dst = b + a;
    return DspStatusOk;
}
DspStatus DspSumCplxF32(const DspCplxF32* src, int32_t len, DspCplxF32* dst) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    X87Precision<double> precision;
    double re, im;
    SumCplxDouble(src, len, re, im);
    *dst = {static_cast<float>(re), static_cast<float>(im)};
    return DspStatusOk;
}
DspStatus DspSumCplxF64(const DspCplxF64* src, int32_t len, DspCplxF64* dst) {
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    X87Precision<double> precision;
    double re, im;
    SumCplxDouble(src, len, re, im);
    *dst = {re, im};
    return DspStatusOk;
}

#include "dsp/core/build_end.h"
