// The conversions of the integer transforms: int16 <-> float around a float
// core, int32 <-> double around a double core.  The generic and i386 builds
// call the library's conversions; the x86-64 SSE3 and SSSE3 builds have SSE2
// bodies of their own, with the same results for every input except a NaN on
// the way to int16, which gives 32767 (the library's conversion gives -32768).
//
// Float to integer, as the library's rule: c = x * 2^-scale in the working
// precision (float for int16, double for int32), clamped to the target's
// range, then e = c + 0.5 (c - 0.5 below zero) truncated, and a tie that
// landed on an odd value moved back toward zero.  Scales whose factor is 0 or
// infinite take the library's conversion in every build (the SIMD builds then
// still turn a NaN into 32767).
#include <cmath>

#if defined(__x86_64__) && defined(__SSE3__)
#define DSP_FFT_SIMD_CONVERT 1
#include <emmintrin.h>
#endif

#include "dsp/core/build_begin.h"
#include "dsp/core/power_of_two.h"

namespace {

// 2^-scale in F, exact down to the smallest subnormal; 0 where it is 0 or
// infinite in F (the library's conversion takes those scales).
template <class F>
F ExactFactor(DspScaleFactor scale) {
    const F factor = PowerOfTwo<F>(-int64_t{scale});
    return std::isinf(factor) ? F{0} : factor;
}

#if DSP_FFT_SIMD_CONVERT
// t (truncated e) moved one step toward zero where it is odd and e was a tie.
inline __m128i TiesToEven(__m128i t, __m128 tAsFloat, __m128 e) {
    const __m128i tie = _mm_castps_si128(_mm_cmpeq_ps(tAsFloat, e));
    const __m128i odd = _mm_and_si128(t, _mm_set1_epi32(1));
    const __m128i towardZero = _mm_or_si128(_mm_srai_epi32(t, 31), _mm_set1_epi32(1));  // sign of t (t != 0)
    return _mm_sub_epi32(t, _mm_and_si128(_mm_and_si128(tie, _mm_cmpeq_epi32(odd, _mm_set1_epi32(1))), towardZero));
}

// Four floats to four int32 in -32768..32767 (NaN: 32767).
inline __m128i RoundToI16Range(__m128 x, __m128 factor) {
    const __m128 c = _mm_max_ps(_mm_min_ps(_mm_mul_ps(x, factor), _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
    const __m128 half = _mm_or_ps(_mm_and_ps(c, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));
    const __m128 e = _mm_add_ps(c, half);
    const __m128i t = _mm_cvttps_epi32(e);
    return TiesToEven(t, _mm_cvtepi32_ps(t), e);
}
#endif

}  // namespace

DspStatus DspFftConvertI16ToF32(const int16_t* src, float* dst, int32_t len) {
#if DSP_FFT_SIMD_CONVERT
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const auto n = static_cast<size_t>(len);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)));
        _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)));
    }
    for (; i < n; ++i) dst[i] = static_cast<float>(src[i]);
    return DspStatusOk;
#else
    return DspConvertI16ToF32(src, dst, len);
#endif
}

DspStatus DspFftConvertF32ToI16(const float* src, int16_t* dst, int32_t len, DspScaleFactor scale) {
#if DSP_FFT_SIMD_CONVERT
    const float factor = ExactFactor<float>(scale);
    if (factor == 0.0f) {
        const DspStatus st = DspConvertF32ToI16Scaled(src, dst, len, DspRoundNearest, scale);
        if (st == DspStatusOk) {
            for (size_t i = 0, n = static_cast<size_t>(len); i < n; ++i) {
                if (std::isnan(src[i])) dst[i] = 32767;
            }
        }
        return st;
    }
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const auto n = static_cast<size_t>(len);
    const __m128 f = _mm_set1_ps(factor);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = RoundToI16Range(_mm_loadu_ps(src + i), f);
        const __m128i hi = RoundToI16Range(_mm_loadu_ps(src + i + 4), f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
    }
    if (i < n) {
        // The last 1 to 7 values through a padded block.
        alignas(16) float in[8] = {};
        alignas(16) int16_t out[8];
        for (size_t k = i; k < n; ++k) in[k - i] = src[k];
        const __m128i lo = RoundToI16Range(_mm_load_ps(in), f);
        const __m128i hi = RoundToI16Range(_mm_load_ps(in + 4), f);
        _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(lo, hi));
        for (size_t k = i; k < n; ++k) dst[k] = out[k - i];
    }
    return DspStatusOk;
#else
    return DspConvertF32ToI16Scaled(src, dst, len, DspRoundNearest, scale);
#endif
}

DspStatus DspFftConvertI32ToF64(const int32_t* src, double* dst, int32_t len) {
#if DSP_FFT_SIMD_CONVERT
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const auto n = static_cast<size_t>(len);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_pd(dst + i, _mm_cvtepi32_pd(v));
        _mm_storeu_pd(dst + i + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)));
    }
    for (; i < n; ++i) dst[i] = static_cast<double>(src[i]);
    return DspStatusOk;
#else
    return DspConvertI32ToF64(src, dst, len);
#endif
}

DspStatus DspFftConvertF64ToI32(const double* src, int32_t* dst, int32_t len, DspScaleFactor scale) {
#if DSP_FFT_SIMD_CONVERT
    const double factor = ExactFactor<double>(scale);
    if (factor == 0.0) return DspConvertF64ToI32Scaled(src, dst, len, DspRoundNearest, scale);
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    const auto n = static_cast<size_t>(len);
    const __m128d f = _mm_set1_pd(factor);
    const __m128d lowest = _mm_set1_pd(-2147483648.0);
    const __m128d highest = _mm_set1_pd(2147483647.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d half = _mm_set1_pd(0.5);
    // Two doubles to two int32 (low half of the result); NaN gives the
    // minimum, as in the library.
    const auto round2 = [&](__m128d x) {
        const __m128d c = _mm_min_pd(_mm_max_pd(_mm_mul_pd(x, f), lowest), highest);
        const __m128d e = _mm_add_pd(c, _mm_or_pd(_mm_and_pd(c, sign), half));
        const __m128i t = _mm_cvttpd_epi32(e);
        const __m128i tie = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpeq_pd(_mm_cvtepi32_pd(t), e)), 0x08);
        const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(t, _mm_set1_epi32(1)), _mm_set1_epi32(1));
        const __m128i towardZero = _mm_or_si128(_mm_srai_epi32(t, 31), _mm_set1_epi32(1));
        return _mm_sub_epi32(t, _mm_and_si128(_mm_and_si128(tie, odd), towardZero));
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i lo = round2(_mm_loadu_pd(src + i));
        const __m128i hi = round2(_mm_loadu_pd(src + i + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi64(lo, hi));
    }
    for (; i < n; ++i) {
        int32_t out[2];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), round2(_mm_set_sd(src[i])));
        dst[i] = out[0];
    }
    return DspStatusOk;
#else
    return DspConvertF64ToI32Scaled(src, dst, len, DspRoundNearest, scale);
#endif
}

#include "dsp/core/build_end.h"
