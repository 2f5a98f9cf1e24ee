// Infinity, L1 and L2 norms of a vector and of the difference of two vectors
// (src1 - src2); sums of squared differences.
//
// Float and double norms work in index order: the infinity norm keeps the
// running value only when it is strictly larger, the L1 norm adds in the
// element type, the L2 norm adds squares in double.  The int16 norms form
// exact totals (absolute values and squares in unsigned arithmetic) and bring
// them to the result type: to float by one conversion to nearest, to int32
// and int64 by a truncating right shift or a saturating left shift.
#include <cmath>

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"

namespace {

constexpr uint64_t kMaxI32 = 2147483647u;

// |x| of an int16 value, or |a - b| of two (at most 65535).
constexpr uint32_t Abs16(int32_t x) { return static_cast<uint32_t>(x < 0 ? -x : x); }

// An element of the vector (Diff = false) or of the difference src1 - src2,
// widened exactly.
template <bool Diff>
struct Int16Source {
    const int16_t* src1;
    const int16_t* src2;
    int32_t At(size_t i) const {
        if constexpr (Diff) return int32_t{src1[i]} - int32_t{src2[i]};
        else return src1[i];
    }
};

// Sums of absolute values of at most 65536 elements, in 32 bits (at most
// 65536 x 65535, so the unsigned sum cannot overflow).
template <bool Diff>
uint32_t NormL1Loop(Int16Source<Diff> in, size_t begin, size_t count) {
    uint32_t sum = 0;
    for (size_t i = begin; i < begin + count; ++i) sum += Abs16(in.At(i));
    return sum;
}
uint32_t DspNormL1LoopI16(const int16_t* src, size_t begin, size_t count) {
    return NormL1Loop(Int16Source<false>{src, nullptr}, begin, count);
}
uint32_t DspNormDiffL1LoopI16(const int16_t* src1, const int16_t* src2, size_t begin, size_t count) {
    return NormL1Loop(Int16Source<true>{src1, src2}, begin, count);
}

constexpr size_t kL1Block = 65536;

// Exact sum of absolute values: complete blocks of 65536 elements summed in
// 32 bits each, then the rest.
template <bool Diff>
uint64_t L1Total(Int16Source<Diff> in, int32_t len) {
    const size_t n = static_cast<size_t>(len);
    uint64_t total = 0;
    size_t begin = 0;
    for (; n - begin >= kL1Block; begin += kL1Block) {
        total += Diff ? DspNormDiffL1LoopI16(in.src1, in.src2, begin, kL1Block)
                      : DspNormL1LoopI16(in.src1, begin, kL1Block);
    }
    if (begin < n) {
        total += Diff ? DspNormDiffL1LoopI16(in.src1, in.src2, begin, n - begin)
                      : DspNormL1LoopI16(in.src1, begin, n - begin);
    }
    return total;
}

template <bool Diff>
uint32_t InfTotal(Int16Source<Diff> in, int32_t len) {
    uint32_t m = 0;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        const uint32_t a = Abs16(in.At(i));
        m = a > m ? a : m;
    }
    return m;
}

// Exact sum of squares: each square at most 2^30 (65535^2 for differences),
// the total below 2^63 for any length.
template <bool Diff>
uint64_t SquaresTotal(Int16Source<Diff> in, int32_t len) {
    uint64_t total = 0;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        const uint64_t a = Abs16(in.At(i));
        total += a * a;
    }
    return total;
}

// v x 2^-scale into int32: truncated to the right, saturated to the left.
constexpr int32_t ScaleTruncate32(uint64_t v, int32_t scale) {
    uint64_t r = v;
    if (scale > 0) {
        r = scale >= 64 ? 0 : v >> scale;
    } else if (scale < 0 && v != 0) {
        const int32_t n = scale < -31 ? 31 : -scale;  // v >= 1: 2^31 already saturates
        r = v > (kMaxI32 >> n) ? kMaxI32 : v << n;
    }
    return static_cast<int32_t>(r > kMaxI32 ? kMaxI32 : r);
}

// sqrt(sum) x 2^-scale in double, truncated into int32 (saturated).  A zero
// sum is 0 at every scale; the scale is limited to where the power of two is
// already infinite or zero in double.
int32_t L2ToI32(uint64_t sum, int32_t scale) {
    if (sum == 0) return 0;
    const int32_t s = scale < -2000 ? -2000 : scale > 2000 ? 2000 : scale;
    X87Precision<double> precision;
    double total = static_cast<double>(sum);
    X87Precision<double>::Settle(total);  // rounded to double before the root
    const double r = std::ldexp(std::sqrt(total), -s);
    if (r > 2147483647.0) return static_cast<int32_t>(kMaxI32);
    return static_cast<int32_t>(r);
}

// A value rounded to its type.  Where the compiler evaluates in a wider
// format (the x87 unit), a store through memory does the rounding.
template <class T>
T Narrow(T x) {
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
    volatile T stored = x;
    return stored;
#else
    return x;
#endif
}

template <class T>
T AbsF(T x) {
    return static_cast<T>(std::fabs(static_cast<double>(x)));
}

// Float and double norms of src1 (Diff = false) or of src1 - src2.
template <bool Diff, class T>
T Element(const T* src1, const T* src2, size_t i) {
    if constexpr (Diff) return Narrow<T>(src1[i] - src2[i]);
    else return src1[i];
}

// Each runs its loop with the x87 precision set to the type it computes in,
// so that every operation is rounded once, as in the SSE builds.
template <bool Diff, class T>
DspStatus NormInfF(const T* src1, const T* src2, int32_t len, T* dst) {
    X87Precision<T> precision;
    T m = 0;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        const T a = AbsF(Element<Diff>(src1, src2, i));
        if (!(m > a)) m = a;
    }
    *dst = m;
    return DspStatusOk;
}

template <bool Diff, class T>
DspStatus NormL1F(const T* src1, const T* src2, int32_t len, T* dst) {
    X87Precision<T> precision;
    T sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) sum = Narrow<T>(sum + AbsF(Element<Diff>(src1, src2, i)));
    *dst = sum;
    return DspStatusOk;
}

template <bool Diff, class T>
DspStatus NormL2F(const T* src1, const T* src2, int32_t len, T* dst) {
    X87Precision<double> precision;
    double sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        double d = static_cast<double>(src1[i]);
        if constexpr (Diff) d -= static_cast<double>(src2[i]);
        sum += d * d;
    }
    *dst = static_cast<T>(std::sqrt(sum));
    return DspStatusOk;
}

template <class T>
DspStatus Checked(const T* src, int32_t len, const void* dst) { return CheckArgs(len, src, dst); }
template <class T>
DspStatus Checked(const T* src1, const T* src2, int32_t len, const void* dst) {
    return CheckArgs(len, src1, src2, dst);
}

}  // namespace

// ---- float and double ----
#define DSP_FLOAT_NORMS(T, Tok)                                                                      \
    DspStatus DspNormInf##Tok(const T* src, int32_t len, T* dst) {                                   \
        if (const DspStatus s = Checked(src, len, dst); s != DspStatusOk) return s;                  \
        return NormInfF<false>(src, src, len, dst);                                                  \
    }                                                                                                \
    DspStatus DspNormL1##Tok(const T* src, int32_t len, T* dst) {                                    \
        if (const DspStatus s = Checked(src, len, dst); s != DspStatusOk) return s;                  \
        return NormL1F<false>(src, src, len, dst);                                                   \
    }                                                                                                \
    DspStatus DspNormL2##Tok(const T* src, int32_t len, T* dst) {                                    \
        if (const DspStatus s = Checked(src, len, dst); s != DspStatusOk) return s;                  \
        return NormL2F<false>(src, src, len, dst);                                                   \
    }                                                                                                \
    DspStatus DspNormDiffInf##Tok(const T* src1, const T* src2, int32_t len, T* dst) {               \
        if (const DspStatus s = Checked(src1, src2, len, dst); s != DspStatusOk) return s;           \
        return NormInfF<true>(src1, src2, len, dst);                                                 \
    }                                                                                                \
    DspStatus DspNormDiffL1##Tok(const T* src1, const T* src2, int32_t len, T* dst) {                \
        if (const DspStatus s = Checked(src1, src2, len, dst); s != DspStatusOk) return s;           \
        return NormL1F<true>(src1, src2, len, dst);                                                  \
    }                                                                                                \
    DspStatus DspNormDiffL2##Tok(const T* src1, const T* src2, int32_t len, T* dst) {                \
        if (const DspStatus s = Checked(src1, src2, len, dst); s != DspStatusOk) return s;           \
        return NormL2F<true>(src1, src2, len, dst);                                                  \
    }
DSP_FLOAT_NORMS(float, F32)
DSP_FLOAT_NORMS(double, F64)
#undef DSP_FLOAT_NORMS

// ---- int16 ----
// Each int16 member is (checks, exact total, conversion); the macro writes
// the vector and the difference member of one norm.
#define DSP_I16_NORM(Norm, Total, Result, Convert)                                                   \
    DspStatus DspNorm##Norm(const int16_t* src, int32_t len, Result* dst) {                          \
        if (const DspStatus s = Checked(src, len, dst); s != DspStatusOk) return s;                  \
        const auto v = Total(Int16Source<false>{src, nullptr}, len);                                 \
        *dst = Convert;                                                                              \
        return DspStatusOk;                                                                          \
    }                                                                                                \
    DspStatus DspNormDiff##Norm(const int16_t* src1, const int16_t* src2, int32_t len, Result* dst) { \
        if (const DspStatus s = Checked(src1, src2, len, dst); s != DspStatusOk) return s;           \
        const auto v = Total(Int16Source<true>{src1, src2}, len);                                    \
        *dst = Convert;                                                                              \
        return DspStatusOk;                                                                          \
    }
#define DSP_I16_NORM_SCALED(Norm, Total, Result, Convert)                                            \
    DspStatus DspNorm##Norm(const int16_t* src, int32_t len, Result* dst, int32_t scale) {           \
        if (const DspStatus s = Checked(src, len, dst); s != DspStatusOk) return s;                  \
        const auto v = Total(Int16Source<false>{src, nullptr}, len);                                 \
        *dst = Convert;                                                                              \
        return DspStatusOk;                                                                          \
    }                                                                                                \
    DspStatus DspNormDiff##Norm(const int16_t* src1, const int16_t* src2, int32_t len, Result* dst,  \
                                int32_t scale) {                                                     \
        if (const DspStatus s = Checked(src1, src2, len, dst); s != DspStatusOk) return s;           \
        const auto v = Total(Int16Source<true>{src1, src2}, len);                                    \
        *dst = Convert;                                                                              \
        return DspStatusOk;                                                                          \
    }

DSP_I16_NORM(InfI16ToF32, InfTotal, float, static_cast<float>(v))
DSP_I16_NORM(L1I16ToF32, L1Total, float, static_cast<float>(v))
DSP_I16_NORM(L2I16ToF32, SquaresTotal, float, static_cast<float>(std::sqrt(static_cast<double>(v))))
DSP_I16_NORM_SCALED(InfI16ToI32Scaled, InfTotal, int32_t, ScaleTruncate32(v, scale))
DSP_I16_NORM_SCALED(L1I16ToI32Scaled, L1Total, int32_t, ScaleTruncate32(v, scale))
DSP_I16_NORM_SCALED(L2I16ToI32Scaled, SquaresTotal, int32_t, L2ToI32(v, scale))
DSP_I16_NORM_SCALED(L1I16ToI64Scaled, L1Total, int64_t, ScaleTruncate64(v, scale))
#undef DSP_I16_NORM
#undef DSP_I16_NORM_SCALED

DspStatus DspSumOfSquaresDiffI16ToI64Scaled(const int16_t* src1, const int16_t* src2, int32_t len, int64_t* dst,
                                            int32_t scale) {
    if (const DspStatus s = Checked(src1, src2, len, dst); s != DspStatusOk) return s;
    *dst = ScaleTruncate64(SquaresTotal(Int16Source<true>{src1, src2}, len), scale);
    return DspStatusOk;
}

#include "dsp/core/build_end.h"
