// Minimum and maximum: of the values, of their absolute values, with the
// index of the first occurrence, element-wise; int16, int32, float, double.
//
// Absolute values are compared at their true magnitude (|-32768| = 32768,
// |-2147483648| = 2^31, both as unsigned values) and stored saturated to the
// element type.  The integer loops keep plain running extremes, which the
// compiler turns into packed minimum/maximum in the SIMD builds; the index
// is found afterwards as the first element equal to the extreme, which is the
// element a strictly-better scan would have kept.
#include "dsp/core/build_begin.h"

namespace {

template <class T>
constexpr T Larger(T a, T b) { return a < b ? b : a; }
template <class T>
constexpr T Smaller(T a, T b) { return b < a ? b : a; }

// Magnitude of an integer element as an unsigned value of its width (int16
// widened to 32 bits first).
constexpr uint32_t Magnitude(int16_t x) { return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x); }
constexpr uint32_t Magnitude(int32_t x) {
    return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
}

// A magnitude stored in the element type: saturated to its maximum.
template <class T>
constexpr T StoreMagnitude(uint32_t m) {
    constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<T>::max());
    return static_cast<T>(m > kMax ? kMax : m);
}

enum class Pick { kMinimum, kMaximum };

// Exact extreme value of an integer vector (len >= 1).
template <Pick P, class T>
T ExtremeValue(const T* src, int32_t len) {
    T m = src[0];
    for (int32_t i = 1; i < len; ++i) m = P == Pick::kMaximum ? Larger(m, src[i]) : Smaller(m, src[i]);
    return m;
}

template <class T>
int32_t FirstIndexOf(const T* src, int32_t len, T value) {
    for (int32_t i = 0; i < len; ++i)
        if (src[i] == value) return i;
    return 0;
}

template <Pick P, class T>
DspStatus Extreme(const T* src, int32_t len, T* dst, int32_t* index) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    const T m = ExtremeValue<P>(src, len);
    *dst = m;
    if (index != nullptr) *index = FirstIndexOf(src, len, m);
    return DspStatusOk;
}

// Extreme magnitude (len >= 1): the largest magnitude is that of the largest
// or of the smallest value, the smallest magnitude needs a scan of its own.
template <Pick P, class T>
uint32_t ExtremeMagnitude(const T* src, int32_t len) {
    if constexpr (P == Pick::kMaximum) {
        return Larger(Magnitude(ExtremeValue<Pick::kMaximum>(src, len)),
                      Magnitude(ExtremeValue<Pick::kMinimum>(src, len)));
    } else {
        uint32_t m = Magnitude(src[0]);
        for (int32_t i = 1; i < len; ++i) m = Smaller(m, Magnitude(src[i]));
        return m;
    }
}

template <Pick P, class T>
DspStatus ExtremeAbsolute(const T* src, int32_t len, T* dst, int32_t* index) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    const uint32_t m = ExtremeMagnitude<P>(src, len);
    *dst = StoreMagnitude<T>(m);
    if (index != nullptr) {
        int32_t i = 0;
        while (Magnitude(src[i]) != m) ++i;
        *index = i;
    }
    return DspStatusOk;
}

// Float and double: the running value is replaced unless it is strictly
// better, so a NaN always replaces it, the element after a NaN replaces the
// NaN, and of equal values the later one wins.
template <Pick P, class T>
DspStatus ExtremeFloat(const T* src, int32_t len, T* dst) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    T m = src[0];
    for (int32_t i = 0; i < len; ++i) {
        const T x = src[i];
        const bool keep = P == Pick::kMaximum ? m > x : m < x;
        if (!keep) m = x;
    }
    *dst = m;
    return DspStatusOk;
}

// Element-wise: integers take the exact extreme; floats take src[i] only when
// it is strictly better than srcdst[i] (a NaN in src never replaces).
template <Pick P, class T>
DspStatus Elementwise(const T* src, T* srcdst, int32_t len) {
    if (const DspStatus s = CheckArgs(len, src, srcdst); s != DspStatusOk) return s;
    for (int32_t i = 0; i < len; ++i) {
        const T a = src[i];
        const T b = srcdst[i];
        const bool better = P == Pick::kMaximum ? a > b : a < b;
        if constexpr (std::is_floating_point_v<T>) {
            if (better) srcdst[i] = a;  // a kept element is not rewritten
        } else {
            srcdst[i] = better ? a : b;
        }
    }
    return DspStatusOk;
}

}  // namespace

DspStatus DspMaximumI16(const int16_t* src, int32_t len, int16_t* dst) {
    return Extreme<Pick::kMaximum>(src, len, dst, nullptr);
}
DspStatus DspMinimumI16(const int16_t* src, int32_t len, int16_t* dst) {
    return Extreme<Pick::kMinimum>(src, len, dst, nullptr);
}
DspStatus DspMaximumI32(const int32_t* src, int32_t len, int32_t* dst) {
    return Extreme<Pick::kMaximum>(src, len, dst, nullptr);
}
DspStatus DspMinimumI32(const int32_t* src, int32_t len, int32_t* dst) {
    return Extreme<Pick::kMinimum>(src, len, dst, nullptr);
}
DspStatus DspMaximumWithIndexI32(const int32_t* src, int32_t len, int32_t* dst, int32_t* index) {
    return Extreme<Pick::kMaximum>(src, len, dst, index);
}
DspStatus DspMinimumWithIndexI32(const int32_t* src, int32_t len, int32_t* dst, int32_t* index) {
    return Extreme<Pick::kMinimum>(src, len, dst, index);
}

DspStatus DspMaximumAbsoluteI16(const int16_t* src, int32_t len, int16_t* dst) {
    return ExtremeAbsolute<Pick::kMaximum>(src, len, dst, nullptr);
}
DspStatus DspMinimumAbsoluteI16(const int16_t* src, int32_t len, int16_t* dst) {
    return ExtremeAbsolute<Pick::kMinimum>(src, len, dst, nullptr);
}
DspStatus DspMaximumAbsoluteWithIndexI16(const int16_t* src, int32_t len, int16_t* dst, int32_t* index) {
    return ExtremeAbsolute<Pick::kMaximum>(src, len, dst, index);
}
DspStatus DspMinimumAbsoluteWithIndexI16(const int16_t* src, int32_t len, int16_t* dst, int32_t* index) {
    return ExtremeAbsolute<Pick::kMinimum>(src, len, dst, index);
}
DspStatus DspMaximumAbsoluteI32(const int32_t* src, int32_t len, int32_t* dst) {
    return ExtremeAbsolute<Pick::kMaximum>(src, len, dst, nullptr);
}
DspStatus DspMinimumAbsoluteI32(const int32_t* src, int32_t len, int32_t* dst) {
    return ExtremeAbsolute<Pick::kMinimum>(src, len, dst, nullptr);
}
DspStatus DspMaximumAbsoluteWithIndexI32(const int32_t* src, int32_t len, int32_t* dst, int32_t* index) {
    return ExtremeAbsolute<Pick::kMaximum>(src, len, dst, index);
}
DspStatus DspMinimumAbsoluteWithIndexI32(const int32_t* src, int32_t len, int32_t* dst, int32_t* index) {
    return ExtremeAbsolute<Pick::kMinimum>(src, len, dst, index);
}

DspStatus DspMaximumF32(const float* src, int32_t len, float* dst) { return ExtremeFloat<Pick::kMaximum>(src, len, dst); }
DspStatus DspMinimumF32(const float* src, int32_t len, float* dst) { return ExtremeFloat<Pick::kMinimum>(src, len, dst); }
DspStatus DspMaximumF64(const double* src, int32_t len, double* dst) { return ExtremeFloat<Pick::kMaximum>(src, len, dst); }
DspStatus DspMinimumF64(const double* src, int32_t len, double* dst) { return ExtremeFloat<Pick::kMinimum>(src, len, dst); }

DspStatus DspElementwiseMinimumI16InPlace(const int16_t* src, int16_t* srcdst, int32_t len) {
    return Elementwise<Pick::kMinimum>(src, srcdst, len);
}
DspStatus DspElementwiseMaximumI16InPlace(const int16_t* src, int16_t* srcdst, int32_t len) {
    return Elementwise<Pick::kMaximum>(src, srcdst, len);
}
DspStatus DspElementwiseMinimumI32InPlace(const int32_t* src, int32_t* srcdst, int32_t len) {
    return Elementwise<Pick::kMinimum>(src, srcdst, len);
}
DspStatus DspElementwiseMaximumI32InPlace(const int32_t* src, int32_t* srcdst, int32_t len) {
    return Elementwise<Pick::kMaximum>(src, srcdst, len);
}
DspStatus DspElementwiseMinimumF32InPlace(const float* src, float* srcdst, int32_t len) {
    return Elementwise<Pick::kMinimum>(src, srcdst, len);
}
DspStatus DspElementwiseMaximumF32InPlace(const float* src, float* srcdst, int32_t len) {
    return Elementwise<Pick::kMaximum>(src, srcdst, len);
}

#include "dsp/core/build_end.h"
