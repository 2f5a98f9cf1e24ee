// Element-wise square roots.
//
// Float and double (real and complex) use the C library's square root in
// double.  The integer members compute R(v) = sqrt(v) x 2^-scale rounded to
// the nearest integer, ties to even, saturated to the result type, exactly in
// integer arithmetic: table look-ups below 65536, otherwise an integer square
// root refined bit by bit, with a small 128-bit helper where squares exceed
// 64 bits.  The one exception, DspSquareRootI64ToI16Scaled, rounds the value
// to double and computes in double; its double operations are reproduced
// here in integers, so that every processor build (x87 included) gives the
// same results.
#include <cmath>

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"

namespace {

// ---- 128-bit unsigned helper ----
struct U128 {
    uint64_t hi;
    uint64_t lo;
};
constexpr bool operator<(U128 a, U128 b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
constexpr bool operator==(U128 a, U128 b) { return a.hi == b.hi && a.lo == b.lo; }
constexpr int Compare(U128 a, U128 b) { return a < b ? -1 : b < a ? 1 : 0; }

constexpr U128 Mul64(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}
// v << n for 0 <= n < 128 (bits above 128 are lost; callers keep within).
constexpr U128 ShiftLeft(uint64_t v, int32_t n) {
    if (n == 0) return {0, v};
    if (n < 64) return {v >> (64 - n), v << n};
    return {v << (n - 64), 0};
}

constexpr int32_t BitWidth(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// ---- integer square roots ----
// Rounded square roots below 65536 (DspSqrtRoundThresholds): the rounded
// root of n is the number of k >= 0 with k*k + k < n.  A start table gives a
// value at most two steps below the result: indexed by n >> 8 from 4096 on,
// by n >> 4 from 32 on, by n below 32.
struct SqrtRoundTables {
    uint16_t thresholds[257];  // k*k + k, the last (k = 256) held at 65535
    uint8_t startHigh[256];    // rounded root of 256 j
    uint8_t startMid[256];     // rounded root of 16 j
    uint8_t small[32];         // rounded root of n
};
constexpr SqrtRoundTables MakeSqrtRoundTables() {
    SqrtRoundTables t{};
    for (uint32_t k = 0; k <= 256; ++k) t.thresholds[k] = static_cast<uint16_t>(k == 256 ? 65535 : k * k + k);
    auto rounded = [&t](uint32_t n) {
        uint32_t k = 0;
        while (k < 256 && t.thresholds[k] < n) ++k;
        return static_cast<uint8_t>(k == 256 ? 255 : k);  // only 65281.. give 256; never a start
    };
    for (uint32_t j = 0; j < 256; ++j) {
        t.startHigh[j] = rounded(j << 8);
        t.startMid[j] = rounded(j << 4);
    }
    for (uint32_t n = 0; n < 32; ++n) t.small[n] = rounded(n);
    return t;
}
constexpr SqrtRoundTables kSqrtRound = MakeSqrtRoundTables();

// Rounded square root of n < 65536 (never a tie).
constexpr uint32_t RoundSqrt16(uint32_t n) {
    if (n < 32) return kSqrtRound.small[n];
    uint32_t k = n < 4096 ? kSqrtRound.startMid[n >> 4] : kSqrtRound.startHigh[n >> 8];
    while (kSqrtRound.thresholds[k] < n) ++k;
    return k;
}

// floor(sqrt(v)) for any 64-bit v: a double estimate corrected to the exact
// value (digit by digit when evaluated at compile time).
constexpr uint64_t FloorSqrt64(uint64_t v) {
    if (v < 65536) {
        const uint64_t r = RoundSqrt16(static_cast<uint32_t>(v));
        return r * r > v ? r - 1 : r;
    }
    uint64_t r = 0;
    if (std::is_constant_evaluated()) {
        for (int32_t bit = 31; bit >= 0; --bit) {
            const uint64_t c = r | (uint64_t{1} << bit);
            if (c * c <= v) r = c;
        }
        return r;
    }
    r = static_cast<uint64_t>(__builtin_sqrt(static_cast<double>(v)));
    if (r > 0xffffffffu) r = 0xffffffffu;
    while (r * r > v) --r;
    while (r < 0xffffffffu && (r + 1) * (r + 1) <= v) ++r;
    return r;
}

// R(v) = sqrt(v) x 2^-scale rounded to nearest, ties to even, at most limit
// (limit < 2^63).  Exact for every v and scale.
constexpr uint64_t RoundScaledSqrt(uint64_t v, int32_t scale, uint64_t limit) {
    if (v == 0) return 0;
    if (scale == 0 && v < 65536) {
        const uint64_t r = RoundSqrt16(static_cast<uint32_t>(v));
        return r > limit ? limit : r;
    }
    uint64_t r;
    if (scale > 0) {
        // d = floor(sqrt(v) / 2^s); up when sqrt(v) / 2^s > d + 1/2, that is
        // when v > ((2d + 1) 2^(s-1))^2, or on equality (a tie) with d odd.
        if (scale > 32) return 0;  // sqrt(v) / 2^s <= 2^32 / 2^33
        const uint64_t d = scale == 32 ? 0 : FloorSqrt64(v >> (2 * scale));
        const uint64_t half = (2 * d + 1) << (scale - 1);  // below 2^34
        const int c = Compare(U128{0, v}, Mul64(half, half));
        r = d + ((c > 0 || (c == 0 && (d & 1))) ? 1 : 0);
    } else {
        // w = v 4^n; the rounded root of w is d or d + 1 with d = floor(sqrt(w))
        // (never a tie): d + 1 when w - d^2 > d.
        const int32_t n = -scale;
        if (BitWidth(v) + 2 * static_cast<int64_t>(n) > 127) return limit;
        const U128 w = ShiftLeft(v, 2 * n);
        // Saturated when the rounded root reaches limit: w > (limit - 1) limit.
        if (Compare(w, Mul64(limit - 1, limit)) > 0) return limit;
        // floor(sqrt(w)), from the largest k with v 4^k below 2^64, then one
        // bit per further factor of 4: d_(k+1) = 2 d_k + [(2 d_k + 1)^2 <= v 4^(k+1)].
        int32_t k = n;
        while (k > 0 && BitWidth(v) + 2 * k > 64) --k;
        uint64_t d = FloorSqrt64(v << (2 * k));
        for (++k; k <= n; ++k) {
            const uint64_t up = 2 * d + 1;
            d = Compare(Mul64(up, up), ShiftLeft(v, 2 * k)) <= 0 ? up : 2 * d;
        }
        const U128 dd = Mul64(d, d);
        const uint64_t rest = w.lo - dd.lo;  // w - d^2 <= 2d fits in 64 bits
        r = d + (rest > d ? 1 : 0);
    }
    return r > limit ? limit : r;
}

// ---- uint8: one table per scale, -7 to 4 (DspSqrtU8Tables) ----
constexpr int32_t kU8MinScale = -7;
constexpr int32_t kU8MaxScale = 4;
struct SqrtU8Tables {
    uint8_t root[kU8MaxScale - kU8MinScale + 1][256];
};
constexpr SqrtU8Tables MakeSqrtU8Tables() {
    SqrtU8Tables t{};
    for (int32_t s = kU8MinScale; s <= kU8MaxScale; ++s)
        for (uint32_t v = 0; v < 256; ++v) t.root[s - kU8MinScale][v] = static_cast<uint8_t>(RoundScaledSqrt(v, s, 255));
    return t;
}
constexpr SqrtU8Tables kSqrtU8 = MakeSqrtU8Tables();

// ---- element loops ----
// Runs f over every element; elements that f rejects count as invalid.
// Returns status 3 when at least one was.
template <class Src, class Dst, class F>
DspStatus ForEach(const Src* src, Dst* dst, int32_t len, F f) {
    bool invalid = false;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) invalid |= !f(src[i], dst[i]);
    return invalid ? DspStatusNegativeSqrtInput : DspStatusOk;
}

// Integer members: R(v) for v >= 0; a negative element gives 0 and makes the
// status 3.  Above zeroAbove every result is 0; below saturateBelow every
// positive element gives the maximum.
template <class Src, class Dst>
DspStatus IntegerSqrt(const Src* src, Dst* dst, int32_t len, int32_t scale, int32_t zeroAbove, int32_t saturateBelow) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Dst>::max());
    return ForEach(src, dst, len, [=](Src x, Dst& out) {
        if constexpr (std::is_signed_v<Src>) {
            if (x < 0) {
                out = 0;
                return false;
            }
        }
        const auto v = static_cast<uint64_t>(x);
        if (scale > zeroAbove) out = 0;
        else if (scale < saturateBelow) out = static_cast<Dst>(v == 0 ? 0 : kMax);
        else out = static_cast<Dst>(RoundScaledSqrt(v, scale, kMax));
        return true;
    });
}

void DspSquareRootLoopU8(const uint8_t* src, uint8_t* dst, int32_t len, int32_t scale) {
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        const uint8_t v = src[i];
        if (scale > kU8MaxScale) dst[i] = 0;
        else if (scale < kU8MinScale) dst[i] = v == 0 ? 0 : 255;
        else dst[i] = kSqrtU8.root[scale - kU8MinScale][v];
    }
}

void DspSquareRootLoopU16(const uint16_t* src, uint16_t* dst, int32_t len, int32_t scale) {
    (void)IntegerSqrt(src, dst, len, scale, 8, -15);
}

// Zero results for the whole vector: the destination is zeroed, and the
// source only scanned for negative elements.
template <class Src>
DspStatus ZeroResults(const Src* src, int16_t* dst, int32_t len) {
    if (const DspStatus s = DspZeroI16(dst, len); s != DspStatusOk) return s;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i)
        if (src[i] < 0) return DspStatusNegativeSqrtInput;
    return DspStatusOk;
}

// ---- int64 to int16 in double ----
// v rounded to double (to nearest, ties to even), as an integer.
constexpr uint64_t RoundToDouble(uint64_t v) {
    const int32_t drop = BitWidth(v) - 53;
    if (drop <= 0) return v;
    const uint64_t m = v >> drop, rest = v & ((uint64_t{1} << drop) - 1), half = uint64_t{1} << (drop - 1);
    const uint64_t up = (rest > half || (rest == half && (m & 1))) ? 1 : 0;
    return (m + up) << drop;  // may reach 2^63
}

// Scales 1..32: e = RN(sqrt(d)) 2^-s in double, then RN(e + 0.5) truncated,
// and an odd result that e + 0.5 equals exactly taken one lower.
uint64_t RootI64ToI16Positive(uint64_t v, int32_t scale) {
    if (v == 0) return 0;
    const uint64_t d = RoundToDouble(v);
    // sqrt(d) in [2^k, 2^(k+1)): its double is q 2^(k-52) with q the rounded
    // root of d 4^(52-k) (an integer; never a tie).
    const int32_t k = (BitWidth(d) - 1) / 2;
    const uint64_t q = RoundScaledSqrt(d, -(52 - k), uint64_t{1} << 62);
    // e + 0.5 = (q + 2^(p-1)) 2^-p with p = 52 - k + s (22..84), rounded to
    // 53 significant bits.
    const int32_t p = 52 - k + scale;
    U128 sum = ShiftLeft(1, p - 1);
    sum.lo += q;
    sum.hi += sum.lo < q ? 1 : 0;
    const int32_t width = sum.hi != 0 ? 64 + BitWidth(sum.hi) : BitWidth(sum.lo);
    const int32_t drop = width > 53 ? width - 53 : 0;
    // Significand m 2^(drop - p) after rounding; drop < p always (the sum is
    // below 2^32 x 2^p), so the integer part is m >> (p - drop).
    auto shiftRight = [](U128 x, int32_t n) {
        if (n == 0) return x.lo;
        if (n < 64) return (x.lo >> n) | (x.hi << (64 - n));
        return x.hi >> (n - 64);
    };
    auto bitsBelow = [](U128 x, int32_t n) {  // x mod 2^n compared with 2^(n-1): -1, 0, 1
        const U128 rest = n >= 64 ? U128{x.hi & ((uint64_t{1} << (n - 64)) - 1), x.lo}
                                  : U128{0, x.lo & ((uint64_t{1} << n) - 1)};
        return Compare(rest, ShiftLeft(1, n - 1));
    };
    uint64_t m = shiftRight(sum, drop);
    if (drop > 0) {
        const int c = bitsBelow(sum, drop);
        if (c > 0 || (c == 0 && (m & 1))) ++m;
    }
    const int32_t fraction = p - drop;
    uint64_t r = m >> fraction;
    const bool exact = (m & ((uint64_t{1} << fraction) - 1)) == 0;
    if (exact && (r & 1)) --r;
    return r > 32767 ? 32767 : r;
}

// ---- complex int16 ----
// Sign of c 2^-s - (j + 1/2), c = sqrt((sqrt(N) + a) / 2) with N = x^2 + y^2
// and a = x (real part) or -x (imaginary part); -23 <= s <= 8, j <= 32768.
// With F = max(0, 1 - 2s) the test is sqrt(N) 2^F against
// P = (2j + 1)^2 2^(2s - 1 + F) - a 2^F, all integers.
int CompareWithHalf(uint64_t n, int32_t a, int32_t s, uint32_t j) {
    const int32_t f = s < 1 ? 1 - 2 * s : 0;
    const uint64_t odd = 2 * uint64_t{j} + 1;
    const auto t = static_cast<int64_t>((odd * odd) << (2 * s - 1 + f));
    const int64_t p = t - static_cast<int64_t>(a) * (int64_t{1} << f);
    if (p < 0) return 1;
    return Compare(ShiftLeft(n, 2 * f), Mul64(static_cast<uint64_t>(p), static_cast<uint64_t>(p)));
}

// One component: c 2^-s rounded to nearest, ties to even, at most limit.
uint32_t ComplexComponent(uint64_t n, int32_t a, int32_t y, int32_t s, uint32_t limit) {
    if (y == 0 && a <= 0) return 0;  // c = 0 (also N = 0)
    // Every non-zero component is at least 2^-8.6, so from 2^24 on it saturates.
    if (s < -23) return limit;
    // A double estimate, then exact steps to the smallest j with c 2^-s <= j + 1/2.
    const double root = __builtin_sqrt(static_cast<double>(n));
    const double square = a >= 0 ? (root + a) / 2 : (double(y) * double(y)) / (2 * (root - a));
    const double estimate = __builtin_ldexp(__builtin_sqrt(square), -s);
    uint32_t r = estimate >= limit ? limit : static_cast<uint32_t>(estimate);
    while (r < limit && CompareWithHalf(n, a, s, r) > 0) ++r;
    while (r > 0 && CompareWithHalf(n, a, s, r - 1) <= 0) --r;
    if (r < limit && (r & 1) && CompareWithHalf(n, a, s, r) == 0) ++r;  // a tie goes to even
    return r;
}

DspCplxI16 ComplexRoot(DspCplxI16 z, int32_t s) {
    const int32_t x = z.re, y = z.im;
    const uint64_t n = static_cast<uint64_t>(int64_t{x} * x + int64_t{y} * y);
    const auto re = ComplexComponent(n, x, y, s, 32767);
    const auto im = ComplexComponent(n, -x, y, s, y < 0 ? 32768 : 32767);
    return {static_cast<int16_t>(re), static_cast<int16_t>(y < 0 ? -static_cast<int32_t>(im) : static_cast<int32_t>(im))};
}

DspStatus ComplexI16Sqrt(const DspCplxI16* src, DspCplxI16* dst, int32_t len, int32_t scale) {
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) dst[i] = scale > 8 ? DspCplxI16{0, 0} : ComplexRoot(src[i], scale);
    return DspStatusOk;
}

// ---- float and double ----
template <class T>
T DefaultNan() {
    if constexpr (sizeof(T) == 4) {
        constexpr uint32_t bits = 0xffc00000u;
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    } else {
        constexpr uint64_t bits = 0xfff8000000000000u;
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
}

// A zero is left alone in place and written (with its sign) out of place.
// The root is taken in double and rounded once (on the x87 unit, with its
// precision set to double).
template <bool InPlace, class T>
DspStatus RealSqrt(const T* src, T* dst, int32_t len) {
    X87Precision<double> precision;
    return ForEach(src, dst, len, [](T x, T& out) {
        if (x > 0) {
            out = static_cast<T>(__builtin_sqrt(static_cast<double>(x)));
        } else if (x == 0) {
            if constexpr (!InPlace) out = x;
        } else {
            out = DefaultNan<T>();
            return false;
        }
        return true;
    });
}

// Principal root of (a, b) in double: h = a/2, k = b/2.
//   h > 0: re = sqrt(h + t), im = k / re;  h < 0: |im| = sqrt(t - h), re = k / im,
//   with t = sqrt(h^2 + k^2);  h = 0 or NaN: from k alone.
void ComplexRootFormula(double a, double b, double& re, double& im) {
    const double h = a * 0.5, k = b * 0.5;
    if (h > 0) {
        re = __builtin_sqrt(h + __builtin_sqrt(h * h + k * k));
        im = k / re;
    } else if (h < 0) {
        const double e = __builtin_sqrt(__builtin_sqrt(h * h + k * k) - h);
        im = k >= 0 ? e : -e;  // also -e for a NaN k
        re = k / im;
    } else if (k >= 0) {  // h zero or NaN
        re = im = __builtin_sqrt(k);
    } else {
        re = __builtin_sqrt(-k);
        im = -re;
    }
}

// The formula wherever h^2 + k^2 is finite and normal.  Where it over- or
// underflows (finite a and b, not both 0), the formula runs on a and b
// scaled by 4^-m, the larger near 1, and the roots are scaled back by 2^m;
// when scaling down (m > 0) the quotient is re-taken with the unscaled k,
// so that a small k keeps its precision and its sign.
void ComplexRootF64(double a, double b, double& re, double& im) {
    const double h = a * 0.5, k = b * 0.5;
    const bool scaled = __builtin_isfinite(a) && __builtin_isfinite(b) && (a != 0 || b != 0) &&
                        !__builtin_isnormal(h * h + k * k);
    if (!scaled) {
        ComplexRootFormula(a, b, re, im);
        return;
    }
    const double larger = __builtin_fabs(a) > __builtin_fabs(b) ? __builtin_fabs(a) : __builtin_fabs(b);
    const int32_t m = __builtin_ilogb(larger) / 2;
    ComplexRootFormula(__builtin_ldexp(a, -2 * m), __builtin_ldexp(b, -2 * m), re, im);
    re = __builtin_ldexp(re, m);
    im = __builtin_ldexp(im, m);
    if (m > 0) {  // scaled down: k is exact, and a tiny b may have become a zero
        if (a > 0) {
            im = k / re;
        } else if (a < 0) {
            if ((b < 0) != (im < 0)) im = -im;
            re = k / im;
        }
    }
}

template <class C>
DspStatus ComplexSqrt(const C* src, C* dst, int32_t len) {
    using T = decltype(src->re);
    X87Precision<double> precision;
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        double re, im;
        ComplexRootF64(static_cast<double>(src[i].re), static_cast<double>(src[i].im), re, im);
        dst[i].re = static_cast<T>(re);
        dst[i].im = static_cast<T>(im);
    }
    return DspStatusOk;
}

}  // namespace

// ---- float and double ----
DspStatus DspSquareRootF32InPlace(float* vec, int32_t len) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return RealSqrt<true>(vec, vec, len);
}
DspStatus DspSquareRootF32(const float* src, float* dst, int32_t len) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return RealSqrt<false>(src, dst, len);
}
DspStatus DspSquareRootF64InPlace(double* vec, int32_t len) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return RealSqrt<true>(vec, vec, len);
}
DspStatus DspSquareRootF64(const double* src, double* dst, int32_t len) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return RealSqrt<false>(src, dst, len);
}
DspStatus DspSquareRootCplxF32InPlace(DspCplxF32* vec, int32_t len) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return ComplexSqrt(vec, vec, len);
}
DspStatus DspSquareRootCplxF32(const DspCplxF32* src, DspCplxF32* dst, int32_t len) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return ComplexSqrt(src, dst, len);
}
DspStatus DspSquareRootCplxF64InPlace(DspCplxF64* vec, int32_t len) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return ComplexSqrt(vec, vec, len);
}
DspStatus DspSquareRootCplxF64(const DspCplxF64* src, DspCplxF64* dst, int32_t len) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return ComplexSqrt(src, dst, len);
}

// ---- integers ----
DspStatus DspSquareRootI16InPlaceScaled(int16_t* vec, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return IntegerSqrt(vec, vec, len, scale, 8, -14);
}
DspStatus DspSquareRootI16Scaled(const int16_t* src, int16_t* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return IntegerSqrt(src, dst, len, scale, 8, -14);
}
DspStatus DspSquareRootU8InPlaceScaled(uint8_t* vec, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    DspSquareRootLoopU8(vec, vec, len, scale);
    return DspStatusOk;
}
DspStatus DspSquareRootU8Scaled(const uint8_t* src, uint8_t* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    DspSquareRootLoopU8(src, dst, len, scale);
    return DspStatusOk;
}
DspStatus DspSquareRootU16InPlaceScaled(uint16_t* vec, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    DspSquareRootLoopU16(vec, vec, len, scale);
    return DspStatusOk;
}
DspStatus DspSquareRootU16Scaled(const uint16_t* src, uint16_t* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    DspSquareRootLoopU16(src, dst, len, scale);
    return DspStatusOk;
}
DspStatus DspSquareRootI32ToI16Scaled(const int32_t* src, int16_t* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    if (scale > 16) return ZeroResults(src, dst, len);
    return IntegerSqrt(src, dst, len, scale, 16, -14);
}
DspStatus DspSquareRootI64ToI16Scaled(const int64_t* src, int16_t* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    if (scale > 32) return ZeroResults(src, dst, len);
    // At scale 0 and below the double computation gives the exact rule.
    if (scale <= 0) return IntegerSqrt(src, dst, len, scale, 32, -14);
    return ForEach(src, dst, len, [scale](int64_t x, int16_t& out) {
        out = static_cast<int16_t>(x < 0 ? 0 : RootI64ToI16Positive(static_cast<uint64_t>(x), scale));
        return x >= 0;
    });
}
DspStatus DspSquareRootI64InPlaceScaled(int64_t* vec, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return IntegerSqrt(vec, vec, len, scale, 32, -62);
}
DspStatus DspSquareRootI64Scaled(const int64_t* src, int64_t* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return IntegerSqrt(src, dst, len, scale, 32, -62);
}
DspStatus DspSquareRootCplxI16InPlaceScaled(DspCplxI16* vec, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    return ComplexI16Sqrt(vec, vec, len, scale);
}
DspStatus DspSquareRootCplxI16Scaled(const DspCplxI16* src, DspCplxI16* dst, int32_t len, DspScaleFactor scale) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    return ComplexI16Sqrt(src, dst, len, scale);
}

#include "dsp/core/build_end.h"
