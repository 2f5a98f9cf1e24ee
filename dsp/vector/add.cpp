// Add family: element-wise sums of two vectors, or of a constant and a
// vector, for U8, I16, I32 and their complex forms with scale factor and
// saturation, a few mixed-type sums, and float and double sums.
//
// Integer sums are exact in the wide type (32 bits for U8 and I16, 64 bits for
// I32) and go through the library's scale-factor rule.  Element counts inside
// the kernels are size_t, so a complex vector of len elements is 2 x len values
// without overflowing an int32.
#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"

namespace {

// Scale limits of the scaled integer members: at or above kZeroFrom every
// result is 0 (the destination is zero-filled), at or below kSignUpTo every
// non-zero sum saturates by its sign.
template <class T>
struct ScaleLimits;
template <>
struct ScaleLimits<uint8_t> {
    static constexpr int32_t kZeroFrom = 10;
    static constexpr int32_t kSignUpTo = -8;
};
template <>
struct ScaleLimits<int16_t> {
    static constexpr int32_t kZeroFrom = 17;
    static constexpr int32_t kSignUpTo = -16;
};
template <>
struct ScaleLimits<int32_t> {
    static constexpr int32_t kZeroFrom = 33;
    static constexpr int32_t kSignUpTo = -31;
};

// The copy and zero entries of an element width.
DspStatus CopyOf(const uint8_t* src, uint8_t* dst, int32_t len) { return DspCopyU8(src, dst, len); }
DspStatus CopyOf(const int16_t* src, int16_t* dst, int32_t len) { return DspCopyI16(src, dst, len); }
DspStatus CopyOf(const int32_t* src, int32_t* dst, int32_t len) { return DspCopyWidth4(src, dst, len); }
DspStatus CopyOf(const float* src, float* dst, int32_t len) { return DspCopyWidth4(src, dst, len); }
DspStatus CopyOf(const double* src, double* dst, int32_t len) { return DspCopyWidth8(src, dst, len); }
DspStatus ZeroOf(uint8_t* vec, int32_t len) { return DspZeroU8(vec, len); }
DspStatus ZeroOf(int16_t* vec, int32_t len) { return DspZeroI16(vec, len); }
DspStatus ZeroOf(int32_t* vec, int32_t len) { return DspZeroWidth4(vec, len); }
DspStatus ZeroOf(DspCplxI16* vec, int32_t len) { return DspZeroWidth4(vec, len); }
DspStatus ZeroOf(DspCplxI32* vec, int32_t len) { return DspZeroWidth8(vec, len); }

// Base type of a complex element, and a complex vector seen as its 2 x len
// interleaved values.
template <class C>
using PartOf = decltype(C::re);
template <class C>
auto* Parts(C* v) {
    using Part = std::conditional_t<std::is_const_v<C>, const PartOf<std::remove_const_t<C>>,
                                    PartOf<std::remove_const_t<C>>>;
    return reinterpret_cast<Part*>(v);
}

size_t Count(int32_t len) { return static_cast<size_t>(len); }

// dst[i] = sum(i) x 2^-s saturated to T, for i < n; s is below T's zero-fill
// limit.  The loop is chosen by s alone, before the first element.
template <class T, class Sum>
void WriteScaledSums(T* dst, size_t n, int32_t s, Sum sum) {
    using Wide = WideOf<T>;
    constexpr T kMax = std::numeric_limits<T>::max();
    constexpr T kMin = std::numeric_limits<T>::min();
    if (s <= ScaleLimits<T>::kSignUpTo) {
        for (size_t i = 0; i < n; ++i) {
            const Wide v = sum(i);
            dst[i] = v > 0 ? kMax : (v < 0 ? kMin : T{0});
        }
    } else if (s == 0) {
        for (size_t i = 0; i < n; ++i) dst[i] = Saturate<T>(sum(i));
    } else if (s > 0) {
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(ScaleRoundEven(sum(i), s));
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = ScaleToOutput<T>(sum(i), s);
    }
}

// Vector + vector over n values of T (pointers and length already tested).
template <class T, class ZeroFill>
DspStatus AddValues(const T* a, const T* b, T* dst, size_t n, int32_t s, ZeroFill zero) {
    using Wide = WideOf<T>;
    if (s >= ScaleLimits<T>::kZeroFrom) return zero();
    WriteScaledSums(dst, n, s, [=](size_t i) { return static_cast<Wide>(Wide{a[i]} + Wide{b[i]}); });
    return DspStatusOk;
}

// src1 + src2 into dst (src2 == dst in place); the pointers are given in the
// member's argument order for the tests.
template <class T>
DspStatus AddScaled(const T* src1, const T* src2, T* dst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    return AddValues(src1, src2, dst, Count(len), s, [=] { return ZeroOf(dst, len); });
}
template <class T>
DspStatus AddInPlaceScaled(const T* src, T* srcdst, int32_t len, int32_t s) {
    if (const DspStatus st = CheckArgs(len, src, srcdst); st != DspStatusOk) return st;
    return AddValues(src, srcdst, srcdst, Count(len), s, [=] { return ZeroOf(srcdst, len); });
}

// Complex vector + vector: the length is tested first, then the pointers, as
// the real member on 2 x len values would.
template <class C>
DspStatus AddCplxScaled(const C* src1, const C* src2, C* dst, int32_t len, int32_t s) {
    if (len <= 0) return DspStatusBadLength;
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    return AddValues(Parts(src1), Parts(src2), Parts(dst), 2 * Count(len), s, [=] { return ZeroOf(dst, len); });
}

// Constant + vector.  A zero constant at scale 0 leaves the vector as it is
// (copies it out of place); a non-zero U8 constant at sign-saturating scales
// gives 255 everywhere.
template <bool kInPlace, class T>
DspStatus AddConstantScaled(const T* src, T value, T* dst, int32_t len, int32_t s) {
    using Wide = WideOf<T>;
    const DspStatus st = kInPlace ? CheckArgs(len, dst) : CheckArgs(len, src, dst);
    if (st != DspStatusOk) return st;
    if (value == 0 && s == 0) return kInPlace ? DspStatusOk : CopyOf(src, dst, len);
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (value != 0 && s <= ScaleLimits<T>::kSignUpTo) return DspFillU8(255, dst, len);
    }
    if (s >= ScaleLimits<T>::kZeroFrom) return ZeroOf(dst, len);
    const Wide c = value;
    WriteScaledSums(dst, Count(len), s, [=](size_t i) { return static_cast<Wide>(c + Wide{src[i]}); });
    return DspStatusOk;
}

// Complex constant + vector, each part by the rules of the base type; no
// shortcut for a zero constant.
template <bool kInPlace, class C>
DspStatus AddConstantCplxScaled(const C* src, C value, C* dst, int32_t len, int32_t s) {
    using T = PartOf<C>;
    using Wide = WideOf<T>;
    const DspStatus st = kInPlace ? CheckArgs(len, dst) : CheckArgs(len, src, dst);
    if (st != DspStatusOk) return st;
    if (s >= ScaleLimits<T>::kZeroFrom) return ZeroOf(dst, len);
    const Wide parts[2] = {value.re, value.im};
    const T* in = Parts(src);
    WriteScaledSums(Parts(dst), 2 * Count(len), s,
                    [=](size_t i) { return static_cast<Wide>(parts[i & 1] + Wide{in[i]}); });
    return DspStatusOk;
}

// Floating point: one IEEE addition per element in the element's precision
// (on the x87 unit with its precision set to the element's, so that a sum is
// rounded once).
template <class F>
void AddFloats(const F* a, const F* b, F* dst, size_t n) {
    X87Precision<F> precision;
    for (size_t i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}

// A zero constant (+0.0, -0.0) and a NaN constant leave the vector as it is:
// the test is unordered-or-equal.
template <class F>
bool TakesZeroShortcut(F value) {
    return !(value < F{0} || value > F{0});
}

template <bool kInPlace, class F>
DspStatus AddConstantFloat(const F* src, F value, F* dst, int32_t len) {
    const DspStatus st = kInPlace ? CheckArgs(len, dst) : CheckArgs(len, src, dst);
    if (st != DspStatusOk) return st;
    if (TakesZeroShortcut(value)) return kInPlace ? DspStatusOk : CopyOf(src, dst, len);
    X87Precision<F> precision;
    for (size_t i = 0, n = Count(len); i < n; ++i) dst[i] = src[i] + value;
    return DspStatusOk;
}

template <bool kInPlace, class C>
DspStatus AddConstantCplxFloat(const C* src, C value, C* dst, int32_t len) {
    const DspStatus st = kInPlace ? CheckArgs(len, dst) : CheckArgs(len, src, dst);
    if (st != DspStatusOk) return st;
    X87Precision<PartOf<C>> precision;
    for (size_t i = 0, n = Count(len); i < n; ++i) {
        dst[i].re = src[i].re + value.re;
        dst[i].im = src[i].im + value.im;
    }
    return DspStatusOk;
}

template <class F>
DspStatus AddFloat(const F* src1, const F* src2, F* dst, int32_t len) {
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    AddFloats(src1, src2, dst, Count(len));
    return DspStatusOk;
}

template <class C>
DspStatus AddCplxFloat(const C* src1, const C* src2, C* dst, int32_t len) {
    if (len <= 0) return DspStatusBadLength;
    if (const DspStatus st = CheckArgs(len, src1, src2, dst); st != DspStatusOk) return st;
    AddFloats(Parts(src1), Parts(src2), Parts(dst), 2 * Count(len));
    return DspStatusOk;
}

// Mixed types: dst[i] = combine(a[i], b[i]).
template <class A, class B, class Out, class Combine>
DspStatus AddMixed(const A* a, const B* b, Out* dst, int32_t len, Combine combine) {
    if (const DspStatus st = CheckArgs(len, a, b, dst); st != DspStatusOk) return st;
    for (size_t i = 0, n = Count(len); i < n; ++i) dst[i] = combine(a[i], b[i]);
    return DspStatusOk;
}

}  // namespace

// ---- U8 ----
DspStatus DspAddConstantU8InPlaceScaled(uint8_t value, uint8_t* srcdst, int32_t len, DspScaleFactor scale) {
    return AddConstantScaled<true>(srcdst, value, srcdst, len, scale);
}
DspStatus DspAddConstantU8Scaled(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t len, DspScaleFactor scale) {
    return AddConstantScaled<false>(src, value, dst, len, scale);
}
DspStatus DspAddU8InPlaceScaled(const uint8_t* src, uint8_t* srcdst, int32_t len, DspScaleFactor scale) {
    return AddInPlaceScaled(src, srcdst, len, scale);
}
DspStatus DspAddU8Scaled(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len, DspScaleFactor scale) {
    return AddScaled(src1, src2, dst, len, scale);
}
DspStatus DspAddU8ToI16(const uint8_t* src1, const uint8_t* src2, int16_t* dst, int32_t len) {
    return AddMixed(src1, src2, dst, len, [](uint8_t a, uint8_t b) { return static_cast<int16_t>(a + b); });
}

// ---- U16, U32 ----
DspStatus DspAddU16(const uint16_t* src1, const uint16_t* src2, uint16_t* dst, int32_t len) {
    return AddMixed(src1, src2, dst, len,
                    [](uint16_t a, uint16_t b) { return Saturate<uint16_t>(int32_t{a} + int32_t{b}); });
}
DspStatus DspAddU32(const uint32_t* src1, const uint32_t* src2, uint32_t* dst, int32_t len) {
    return AddMixed(src1, src2, dst, len,
                    [](uint32_t a, uint32_t b) { return Saturate<uint32_t>(int64_t{a} + int64_t{b}); });
}

// ---- I16 ----
DspStatus DspAddConstantI16InPlace(int16_t value, int16_t* srcdst, int32_t len) {
    return AddConstantScaled<true>(srcdst, value, srcdst, len, 0);
}
DspStatus DspAddConstantI16InPlaceScaled(int16_t value, int16_t* srcdst, int32_t len, DspScaleFactor scale) {
    return AddConstantScaled<true>(srcdst, value, srcdst, len, scale);
}
DspStatus DspAddConstantI16Scaled(const int16_t* src, int16_t value, int16_t* dst, int32_t len, DspScaleFactor scale) {
    return AddConstantScaled<false>(src, value, dst, len, scale);
}
DspStatus DspAddConstantCplxI16InPlaceScaled(DspCplxI16 value, DspCplxI16* srcdst, int32_t len, DspScaleFactor scale) {
    return AddConstantCplxScaled<true>(srcdst, value, srcdst, len, scale);
}
DspStatus DspAddConstantCplxI16Scaled(const DspCplxI16* src, DspCplxI16 value, DspCplxI16* dst, int32_t len,
                                      DspScaleFactor scale) {
    return AddConstantCplxScaled<false>(src, value, dst, len, scale);
}
DspStatus DspAddI16InPlace(const int16_t* src, int16_t* srcdst, int32_t len) {
    return AddInPlaceScaled(src, srcdst, len, 0);
}
DspStatus DspAddI16InPlaceScaled(const int16_t* src, int16_t* srcdst, int32_t len, DspScaleFactor scale) {
    return AddInPlaceScaled(src, srcdst, len, scale);
}
DspStatus DspAddI16(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len) {
    return AddScaled(src1, src2, dst, len, 0);
}
DspStatus DspAddI16Scaled(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len, DspScaleFactor scale) {
    return AddScaled(src1, src2, dst, len, scale);
}
DspStatus DspAddCplxI16InPlaceScaled(const DspCplxI16* src, DspCplxI16* srcdst, int32_t len, DspScaleFactor scale) {
    return AddCplxScaled(src, srcdst, srcdst, len, scale);
}
DspStatus DspAddCplxI16Scaled(const DspCplxI16* src1, const DspCplxI16* src2, DspCplxI16* dst, int32_t len,
                              DspScaleFactor scale) {
    return AddCplxScaled(src1, src2, dst, len, scale);
}
DspStatus DspAddI16I32InPlace(const int16_t* src, int32_t* srcdst, int32_t len) {
    return AddMixed(src, srcdst, srcdst, len,
                    [](int16_t a, int32_t b) { return Saturate<int32_t>(int64_t{a} + int64_t{b}); });
}
DspStatus DspAddI16ToF32(const int16_t* src1, const int16_t* src2, float* dst, int32_t len) {
    return AddMixed(src1, src2, dst, len,
                    [](int16_t a, int16_t b) { return static_cast<float>(a) + static_cast<float>(b); });
}

// ---- I32 ----
DspStatus DspAddConstantI32InPlaceScaled(int32_t value, int32_t* srcdst, int32_t len, DspScaleFactor scale) {
    return AddConstantScaled<true>(srcdst, value, srcdst, len, scale);
}
DspStatus DspAddConstantI32Scaled(const int32_t* src, int32_t value, int32_t* dst, int32_t len, DspScaleFactor scale) {
    return AddConstantScaled<false>(src, value, dst, len, scale);
}
DspStatus DspAddConstantCplxI32InPlaceScaled(DspCplxI32 value, DspCplxI32* srcdst, int32_t len, DspScaleFactor scale) {
    return AddConstantCplxScaled<true>(srcdst, value, srcdst, len, scale);
}
DspStatus DspAddConstantCplxI32Scaled(const DspCplxI32* src, DspCplxI32 value, DspCplxI32* dst, int32_t len,
                                      DspScaleFactor scale) {
    return AddConstantCplxScaled<false>(src, value, dst, len, scale);
}
DspStatus DspAddI32InPlaceScaled(const int32_t* src, int32_t* srcdst, int32_t len, DspScaleFactor scale) {
    return AddInPlaceScaled(src, srcdst, len, scale);
}
DspStatus DspAddI32Scaled(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len, DspScaleFactor scale) {
    return AddScaled(src1, src2, dst, len, scale);
}
DspStatus DspAddCplxI32InPlaceScaled(const DspCplxI32* src, DspCplxI32* srcdst, int32_t len, DspScaleFactor scale) {
    return AddCplxScaled(src, srcdst, srcdst, len, scale);
}
DspStatus DspAddCplxI32Scaled(const DspCplxI32* src1, const DspCplxI32* src2, DspCplxI32* dst, int32_t len,
                              DspScaleFactor scale) {
    return AddCplxScaled(src1, src2, dst, len, scale);
}

// ---- F32 ----
DspStatus DspAddConstantF32InPlace(float value, float* srcdst, int32_t len) {
    return AddConstantFloat<true>(srcdst, value, srcdst, len);
}
DspStatus DspAddConstantF32(const float* src, float value, float* dst, int32_t len) {
    return AddConstantFloat<false>(src, value, dst, len);
}
DspStatus DspAddConstantCplxF32InPlace(DspCplxF32 value, DspCplxF32* srcdst, int32_t len) {
    return AddConstantCplxFloat<true>(srcdst, value, srcdst, len);
}
DspStatus DspAddConstantCplxF32(const DspCplxF32* src, DspCplxF32 value, DspCplxF32* dst, int32_t len) {
    return AddConstantCplxFloat<false>(src, value, dst, len);
}
DspStatus DspAddF32InPlace(const float* src, float* srcdst, int32_t len) { return AddFloat(src, srcdst, srcdst, len); }
DspStatus DspAddF32(const float* src1, const float* src2, float* dst, int32_t len) {
    return AddFloat(src1, src2, dst, len);
}
DspStatus DspAddCplxF32InPlace(const DspCplxF32* src, DspCplxF32* srcdst, int32_t len) {
    return AddCplxFloat(src, srcdst, srcdst, len);
}
DspStatus DspAddCplxF32(const DspCplxF32* src1, const DspCplxF32* src2, DspCplxF32* dst, int32_t len) {
    return AddCplxFloat(src1, src2, dst, len);
}

// ---- F64 ----
DspStatus DspAddConstantF64InPlace(double value, double* srcdst, int32_t len) {
    return AddConstantFloat<true>(srcdst, value, srcdst, len);
}
DspStatus DspAddConstantF64(const double* src, double value, double* dst, int32_t len) {
    return AddConstantFloat<false>(src, value, dst, len);
}
DspStatus DspAddConstantCplxF64InPlace(DspCplxF64 value, DspCplxF64* srcdst, int32_t len) {
    return AddConstantCplxFloat<true>(srcdst, value, srcdst, len);
}
DspStatus DspAddConstantCplxF64(const DspCplxF64* src, DspCplxF64 value, DspCplxF64* dst, int32_t len) {
    return AddConstantCplxFloat<false>(src, value, dst, len);
}
DspStatus DspAddF64InPlace(const double* src, double* srcdst, int32_t len) { return AddFloat(src, srcdst, srcdst, len); }
DspStatus DspAddF64(const double* src1, const double* src2, double* dst, int32_t len) {
    return AddFloat(src1, src2, dst, len);
}
DspStatus DspAddCplxF64InPlace(const DspCplxF64* src, DspCplxF64* srcdst, int32_t len) {
    return AddCplxFloat(src, srcdst, srcdst, len);
}
DspStatus DspAddCplxF64(const DspCplxF64* src1, const DspCplxF64* src2, DspCplxF64* dst, int32_t len) {
    return AddCplxFloat(src1, src2, dst, len);
}

#include "dsp/core/build_end.h"
