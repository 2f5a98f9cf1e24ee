// Kernels of the float and double transforms, one template over the element
// type T: small-order kernels (1 to 8 points), the radix kernels (4 to 1024
// points, data in bit-reversed order), scaling, and the two passes that turn
// an M-point complex transform into an N = 2M-point real one.
//
// Complex vocabulary (a + ib, the real part first in memory):
//   Mul(a, w)      a.w           (a.re w.re - a.im w.im, a.re w.im + a.im w.re)
//   MulConj(a, w)  a.conj(w)     (a.re w.re + a.im w.im, a.im w.re - a.re w.im)
//   MinusI(a)      -i.a          (a.im, -a.re)
//   PlusI(a)       +i.a          (-a.im, a.re)
// A forward kernel uses W = e^(-2 pi i/n) from the twiddle table; its inverse
// twin exchanges -i and +i and conjugates every twiddle.  Every kernel reads
// a value before it writes it, so source and destination may be one array.
//
// Build-local: included inside the build region of a kernel file.
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif
#ifndef DSP_FFT_FLOAT_KERNELS_H
#define DSP_FFT_FLOAT_KERNELS_H

namespace fft {
namespace {  // one translation unit per build uses these: no symbol leaves it

template <class T>
struct Cx {
    T re;
    T im;
};
template <class T>
Cx<T> operator+(Cx<T> a, Cx<T> b) { return {a.re + b.re, a.im + b.im}; }
template <class T>
Cx<T> operator-(Cx<T> a, Cx<T> b) { return {a.re - b.re, a.im - b.im}; }
template <class T>
Cx<T> operator*(T c, Cx<T> a) { return {c * a.re, c * a.im}; }
template <class T>
Cx<T> Mul(Cx<T> a, Cx<T> w) { return {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re}; }
template <class T>
Cx<T> MulConj(Cx<T> a, Cx<T> w) { return {a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im}; }
template <class T>
Cx<T> MinusI(Cx<T> a) { return {a.im, -a.re}; }
template <class T>
Cx<T> PlusI(Cx<T> a) { return {-a.im, a.re}; }

// The direction's products: forward W and -i, inverse conj(W) and +i.
template <bool Inverse, class T>
Cx<T> Twiddle(Cx<T> a, Cx<T> w) { return Inverse ? MulConj(a, w) : Mul(a, w); }
template <bool Inverse, class T>
Cx<T> RotateQuarter(Cx<T> a) { return Inverse ? PlusI(a) : MinusI(a); }

// Access to complex values: interleaved in one array, or split in two.  E is
// T or const T (a source).
template <class E>
struct Interleaved {
    using T = std::remove_const_t<E>;
    E* data;
    Cx<T> Load(size_t k) const { return {data[2 * k], data[2 * k + 1]}; }
    void Store(size_t k, Cx<T> v) const {
        data[2 * k] = v.re;
        data[2 * k + 1] = v.im;
    }
};
template <class E>
struct SplitArrays {
    using T = std::remove_const_t<E>;
    E* re;
    E* im;
    Cx<T> Load(size_t k) const { return {re[k], im[k]}; }
    void Store(size_t k, Cx<T> v) const {
        re[k] = v.re;
        im[k] = v.im;
    }
};

// The float constants of the small kernels and their double twins.
template <class T>
inline constexpr T kSqrtHalf = 0.7071067811865476;
template <>
inline constexpr float kSqrtHalf<float> = 0.70710677f;
template <class T>
inline constexpr T kSqrt2 = 1.4142135623730951;
template <>
inline constexpr float kSqrt2<float> = 1.4142135f;

// Twiddle table entry j: W^j, W^2j, W^3j as six values.
template <class T>
struct TwiddleEntry {
    Cx<T> w1, w2, w3;
};
template <class T>
TwiddleEntry<T> EntryAt(const T* table, size_t j) {
    const T* e = table + 6 * j;
    return {{e[0], e[1]}, {e[2], e[3]}, {e[4], e[5]}};
}

// Products by W8^1, W8^2 = -i and W8^3 (inverse: their conjugates), formed
// from c = cos(pi/4) as sums and differences of the two parts.
template <bool Inverse, class T>
Cx<T> TimesW8(Cx<T> a, T c) {
    return Inverse ? Cx<T>{(a.re - a.im) * c, (a.im + a.re) * c} : Cx<T>{(a.re + a.im) * c, (a.im - a.re) * c};
}
template <bool Inverse, class T>
Cx<T> TimesW83(Cx<T> a, T s) {  // s = -sin(pi/4)
    return Inverse ? Cx<T>{(a.re + a.im) * s, (a.im - a.re) * s} : Cx<T>{(a.re - a.im) * s, (a.im + a.re) * s};
}

#if defined(__x86_64__) && defined(__SSE3__)
#define DSP_FFT_SSE3_STAGES 1
// The x86-64 SSE3 and SSSE3 builds run every stage of the interleaved float
// kernel on two complex floats to a register (re0, im0, re1, im1), the
// radix-4 stages two columns at a time (the double kernel below: one complex
// double to a register).  Every value is formed by the same float
// operations as in the generic stage: products a.re w.re and a.im w.im are
// the same products in either order, x - (-y) is x + y, and a conjugated
// twiddle is the table's with the sign of its imaginary part flipped.  So
// every value that is not a NaN has the generic stage's bits; a NaN comes in
// the same places, but the other order of a sum and x - (-y) may pass
// another operand's NaN, or one with its sign flipped.

// One register of complex values, float (two) or double (one), and the
// complex vocabulary on it, written once for both.
template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    static __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    static __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
    static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128 AddSub(__m128 a, __m128 b) { return _mm_addsub_ps(a, b); }
    static __m128 Xor(__m128 a, __m128 b) { return _mm_xor_ps(a, b); }
    static __m128 SwapParts(__m128 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
    static __m128 RealParts(__m128 a) { return _mm_moveldup_ps(a); }
    static __m128 ImagParts(__m128 a) { return _mm_movehdup_ps(a); }
    static __m128 Negative() { return _mm_set1_ps(-0.0f); }
    static __m128 RealSigns() { return _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f); }
    static __m128 ImagSigns() { return _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f); }
    static void Store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
};
template <>
struct Lanes<double> {
    static __m128d Add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static __m128d Sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
    static __m128d Mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static __m128d AddSub(__m128d a, __m128d b) { return _mm_addsub_pd(a, b); }
    static __m128d Xor(__m128d a, __m128d b) { return _mm_xor_pd(a, b); }
    static __m128d SwapParts(__m128d a) { return _mm_shuffle_pd(a, a, 1); }
    static __m128d RealParts(__m128d a) { return _mm_movedup_pd(a); }
    static __m128d ImagParts(__m128d a) { return _mm_unpackhi_pd(a, a); }
    static __m128d Negative() { return _mm_set1_pd(-0.0); }
    static __m128d RealSigns() { return _mm_setr_pd(-0.0, 0.0); }
    static __m128d ImagSigns() { return _mm_setr_pd(0.0, -0.0); }
    static void Store(double* p, __m128d v) { _mm_storeu_pd(p, v); }
};
// The vocabulary of a register type.
inline Lanes<float> LanesOf(__m128) { return {}; }
inline Lanes<double> LanesOf(__m128d) { return {}; }

// a.w: (a.re w.re - a.im w.im, a.im w.re + a.re w.im).
template <class V>
[[gnu::always_inline]] inline V MulV(V a, V w) {
    using L = decltype(LanesOf(V{}));
    return L::AddSub(L::Mul(a, L::RealParts(w)), L::Mul(L::SwapParts(a), L::ImagParts(w)));
}
// The direction's twiddle: w, or its conjugate (imaginary signs flipped).
template <bool Inverse, class V>
[[gnu::always_inline]] inline V ConjugatedV(V w) {
    using L = decltype(LanesOf(V{}));
    return Inverse ? L::Xor(w, L::ImagSigns()) : w;
}
// -i.a (inverse +i.a), as RotateQuarter forms it.
template <bool Inverse, class V>
[[gnu::always_inline]] inline V RotateQuarterV(V a) {
    using L = decltype(LanesOf(V{}));
    return L::Xor(L::SwapParts(a), Inverse ? L::RealSigns() : L::ImagSigns());
}
// TimesW8 and TimesW83: the sum or difference of the parts (x - (-y) is
// x + y), times c or s.
template <bool Inverse, class V>
[[gnu::always_inline]] inline V TimesW8V(V a, V c) {
    using L = decltype(LanesOf(V{}));
    const V swapped = L::SwapParts(a);
    return L::Mul(L::AddSub(a, Inverse ? swapped : L::Xor(swapped, L::Negative())), c);
}
template <bool Inverse, class V>
[[gnu::always_inline]] inline V TimesW83V(V a, V s) {
    using L = decltype(LanesOf(V{}));
    const V swapped = L::SwapParts(a);
    return L::Mul(L::AddSub(a, Inverse ? L::Xor(swapped, L::Negative()) : swapped), s);
}
// The radix-4 butterfly: q0 and the formed t1..t3, written to the four
// quarters from d on (quarter complex values apart).
template <bool Inverse, class V, class T>
[[gnu::always_inline]] inline void Butterfly4V(V q0, V t1, V t2, V t3, T* d, size_t quarter) {
    using L = decltype(LanesOf(V{}));
    const V a = L::Add(q0, t1), b = L::Sub(q0, t1), s = L::Add(t2, t3);
    const V r = RotateQuarterV<Inverse>(L::Sub(t2, t3));
    L::Store(d, L::Add(a, s));
    L::Store(d + 2 * quarter, L::Add(b, r));
    L::Store(d + 4 * quarter, L::Sub(a, s));
    L::Store(d + 6 * quarter, L::Sub(b, r));
}

// Lanes 0 and 1 (the first complex value) of a, lanes 2 and 3 of b.
inline __m128 FirstOfSecond(__m128 a, __m128 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0)); }
// Two complex values from two places (8 bytes each).
inline __m128 LoadPair(const float* p0, const float* p1) {
    return _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(p0)), reinterpret_cast<const double*>(p1)));
}

// Length 4 on one group: (a0, a1) and (a2, a3) in two registers.
template <bool Inverse>
void StageOf4Pairs(float* data, size_t n) {
    for (size_t g = 0; g < n; g += 4) {
        float* p = data + 2 * g;
        const __m128 x = _mm_loadu_ps(p), y = _mm_loadu_ps(p + 4);
        const __m128 lo = _mm_movelh_ps(x, y), hi = _mm_movehl_ps(y, x);  // (a0, a2), (a1, a3)
        const __m128 sum = _mm_add_ps(lo, hi), dif = _mm_sub_ps(lo, hi);  // (s01, s23), (d01, a2 - a3)
        const __m128 turned = RotateQuarterV<Inverse>(dif);
        const __m128 first = _mm_movelh_ps(sum, dif);      // (s01, d01)
        const __m128 second = _mm_movehl_ps(turned, sum);  // (s23, u)
        _mm_storeu_ps(p, _mm_add_ps(first, second));
        _mm_storeu_ps(p + 4, _mm_sub_ps(first, second));
    }
}

// Radix-2 stage of length 8 on one group: e01, e23 the first four values,
// o01, o23 the second; t = (O0, W8 O1) and (-i O2, W8^3 O3) (inverse:
// conjugates), the products by W8 and W8^3 as sums or differences of the two
// parts times c or s, as TimesW8 and TimesW83 form them.
template <bool Inverse>
[[gnu::always_inline]] inline void Of8Butterflies(__m128 e01, __m128 e23, __m128 o01, __m128 o23, __m128 cs,
                                                  __m128 ss, float* d) {
    const __m128 t01 = FirstOfSecond(o01, TimesW8V<Inverse>(o01, cs));
    const __m128 t23 = FirstOfSecond(RotateQuarterV<Inverse>(o23), TimesW83V<Inverse>(o23, ss));
    _mm_storeu_ps(d, _mm_add_ps(e01, t01));
    _mm_storeu_ps(d + 4, _mm_add_ps(e23, t23));
    _mm_storeu_ps(d + 8, _mm_sub_ps(e01, t01));
    _mm_storeu_ps(d + 12, _mm_sub_ps(e23, t23));
}

template <bool Inverse>
void StageOf8Pairs(float* data, size_t n, float c, float s) {
    const __m128 cs = _mm_set1_ps(c), ss = _mm_set1_ps(s);
    for (size_t g = 0; g < n; g += 8) {
        float* p = data + 2 * g;
        Of8Butterflies<Inverse>(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), cs, ss,
                                p);
    }
}
#endif

#if DSP_FFT_SSE3_STAGES
// The double kernel's stages, one complex double to a register, with the
// generic stages' double operations (as the float pairs above).

// Radix-4 stage of length L >= 32 from `from` into `to`.
template <bool Inverse>
void StageRadix4Double(const double* from, double* to, size_t n, size_t length, const double* table) {
    const size_t quarter = length / 4, step = n / length;
    for (size_t g = 0; g < n; g += length) {
        {
            const double* p = from + 2 * g;
            Butterfly4V<Inverse>(_mm_loadu_pd(p), _mm_loadu_pd(p + 2 * quarter), _mm_loadu_pd(p + 4 * quarter),
                                   _mm_loadu_pd(p + 6 * quarter), to + 2 * g, quarter);
        }
        for (size_t k = 1; k < quarter; ++k) {
            const double* e = table + 6 * (k * step);
            const double* p = from + 2 * (g + k);
            Butterfly4V<Inverse>(_mm_loadu_pd(p), MulV(_mm_loadu_pd(p + 2 * quarter), ConjugatedV<Inverse>(_mm_loadu_pd(e + 2))),
                                   MulV(_mm_loadu_pd(p + 4 * quarter), ConjugatedV<Inverse>(_mm_loadu_pd(e))),
                                   MulV(_mm_loadu_pd(p + 6 * quarter), ConjugatedV<Inverse>(_mm_loadu_pd(e + 4))), to + 2 * (g + k),
                                   quarter);
        }
    }
}

// The stage of 16 from `from` into `to`, column by column (see
// StageOf16Pairs).
template <bool Inverse>
void StageOf16Double(const double* from, double* to, size_t n, const double* table) {
    const size_t step = n / 16;
    const __m128d c = _mm_set1_pd(table[6 * (n / 8)]), s = _mm_set1_pd(table[6 * (n / 8) + 1]);
    const double* e1 = table + 6 * step;
    const double* e3 = table + 6 * (3 * step);
    const __m128d w1of1 = ConjugatedV<Inverse>(_mm_loadu_pd(e1)), w3of1 = ConjugatedV<Inverse>(_mm_loadu_pd(e1 + 4));
    const __m128d w1of3 = ConjugatedV<Inverse>(_mm_loadu_pd(e3)), w3of3 = ConjugatedV<Inverse>(_mm_loadu_pd(e3 + 4));
    for (size_t g = 0; g < n; g += 16) {
        const double* p = from + 2 * g;
        double* d = to + 2 * g;
        const auto q = [p](size_t k, size_t j) { return _mm_loadu_pd(p + 2 * (k + 4 * j)); };
        Butterfly4V<Inverse>(q(0, 0), q(0, 1), q(0, 2), q(0, 3), d, 4);
        Butterfly4V<Inverse>(q(1, 0), TimesW8V<Inverse>(q(1, 1), c), MulV(q(1, 2), w1of1), MulV(q(1, 3), w3of1),
                               d + 2, 4);
        Butterfly4V<Inverse>(q(2, 0), RotateQuarterV<Inverse>(q(2, 1)), TimesW8V<Inverse>(q(2, 2), c),
                               TimesW83V<Inverse>(q(2, 3), s), d + 4, 4);
        Butterfly4V<Inverse>(q(3, 0), TimesW83V<Inverse>(q(3, 1), s), MulV(q(3, 2), w1of3), MulV(q(3, 3), w3of3),
                               d + 6, 4);
    }
}

// The stage of 8 in place (odd orders).
template <bool Inverse>
void StageOf8Double(double* data, size_t n, double c, double s) {
    const __m128d cs = _mm_set1_pd(c), ss = _mm_set1_pd(s);
    for (size_t g = 0; g < n; g += 8) {
        double* p = data + 2 * g;
        const __m128d t[4] = {_mm_loadu_pd(p + 8), TimesW8V<Inverse>(_mm_loadu_pd(p + 10), cs),
                              RotateQuarterV<Inverse>(_mm_loadu_pd(p + 12)), TimesW83V<Inverse>(_mm_loadu_pd(p + 14), ss)};
        for (size_t k = 0; k < 4; ++k) {
            const __m128d e = _mm_loadu_pd(p + 2 * k);
            _mm_storeu_pd(p + 2 * k, _mm_add_pd(e, t[k]));
            _mm_storeu_pd(p + 2 * k + 8, _mm_sub_pd(e, t[k]));
        }
    }
}

// The stage of 4 fused with the bit reversal (see ReversedGroups).
template <bool Inverse>
void StageOf4DoubleReversed(const double* src, double* out, size_t n) {
    const size_t half = n / 2, quarter = n / 4;
    size_t b = 0;
    for (size_t g = 0; g < n; g += 4) {
        const __m128d a0 = _mm_loadu_pd(src + 2 * b), a1 = _mm_loadu_pd(src + 2 * (b + half));
        const __m128d a2 = _mm_loadu_pd(src + 2 * (b + quarter)), a3 = _mm_loadu_pd(src + 2 * (b + half + quarter));
        const __m128d s01 = _mm_add_pd(a0, a1), d01 = _mm_sub_pd(a0, a1), s23 = _mm_add_pd(a2, a3);
        const __m128d u = RotateQuarterV<Inverse>(_mm_sub_pd(a2, a3));
        double* d = out + 2 * g;
        _mm_storeu_pd(d, _mm_add_pd(s01, s23));
        _mm_storeu_pd(d + 4, _mm_sub_pd(s01, s23));
        _mm_storeu_pd(d + 2, _mm_add_pd(d01, u));
        _mm_storeu_pd(d + 6, _mm_sub_pd(d01, u));
        size_t bit = quarter / 2;
        while ((b & bit) != 0) {
            b ^= bit;
            bit /= 2;
        }
        b |= bit;
    }
}
#endif

// ---- Radix kernels (n = 2^m points, 2 <= m <= 10, bit-reversed input) ----

// Length 4: (a0, a1, a2, a3) hold x0, x2, x1, x3 of each group.
template <bool Inverse, class Io>
void StageOf4(const Io& io, size_t n) {
#if DSP_FFT_SSE3_STAGES
    if constexpr (std::is_same_v<Io, Interleaved<float>>) {
        StageOf4Pairs<Inverse>(io.data, n);
        return;
    }
#endif
    for (size_t g = 0; g < n; g += 4) {
        const auto a0 = io.Load(g), a1 = io.Load(g + 1), a2 = io.Load(g + 2), a3 = io.Load(g + 3);
        const auto s01 = a0 + a1, d01 = a0 - a1, s23 = a2 + a3;
        const auto u = RotateQuarter<Inverse>(a2 - a3);
        io.Store(g, s01 + s23);
        io.Store(g + 2, s01 - s23);
        io.Store(g + 1, d01 + u);
        io.Store(g + 3, d01 - u);
    }
}

// Radix-2 stage of length 8 (odd orders of the complex kernel); c and s are
// the parts of the table's W^(n/8).
template <bool Inverse, class Io, class T>
void StageOf8(const Io& io, size_t n, T c, T s) {
#if DSP_FFT_SSE3_STAGES
    if constexpr (std::is_same_v<Io, Interleaved<float>>) {
        StageOf8Pairs<Inverse>(io.data, n, c, s);
        return;
    }
    if constexpr (std::is_same_v<Io, Interleaved<double>>) {
        StageOf8Double<Inverse>(io.data, n, c, s);
        return;
    }
#endif
    for (size_t g = 0; g < n; g += 8) {
        const Cx<T> t[4] = {io.Load(g + 4), TimesW8<Inverse>(io.Load(g + 5), c),
                            RotateQuarter<Inverse>(io.Load(g + 6)), TimesW83<Inverse>(io.Load(g + 7), s)};
        for (size_t k = 0; k < 4; ++k) {
            const auto e = io.Load(g + k);
            io.Store(g + k, e + t[k]);
            io.Store(g + k + 4, e - t[k]);
        }
    }
}

// One radix-4 butterfly column: quarters q0..q3 at k, k + L/4, ...; the
// second quarter takes the doubled angle (radix-2 bit-reversed order).
template <bool Inverse, class Io, class T>
void Butterfly4(const Io& io, size_t i0, size_t quarter, Cx<T> t1, Cx<T> t2, Cx<T> t3) {
    const auto q0 = io.Load(i0);
    const auto a = q0 + t1, b = q0 - t1, s = t2 + t3;
    const auto r = RotateQuarter<Inverse>(t2 - t3);
    io.Store(i0, a + s);
    io.Store(i0 + 2 * quarter, a - s);
    io.Store(i0 + quarter, b + r);
    io.Store(i0 + 3 * quarter, b - r);
}

#if DSP_FFT_SSE3_STAGES
// Radix-4 stage of length L >= 32 from `from` into `to` (the same array or
// another), two columns at a time: column 0 takes its values as they are,
// every other one the full products by the table's W^k, W^2k, W^3k.
template <bool Inverse>
void StageRadix4Pairs(const float* from, float* to, size_t n, size_t length, const float* table) {
    const size_t quarter = length / 4, step = n / length;
    for (size_t g = 0; g < n; g += length) {
        for (size_t k = 0; k < quarter; k += 2) {
            const float* e0 = table + 6 * (k * step);
            const float* e1 = table + 6 * ((k + 1) * step);
            const __m128 w1 = ConjugatedV<Inverse>(LoadPair(e0, e1));
            const __m128 w2 = ConjugatedV<Inverse>(LoadPair(e0 + 2, e1 + 2));
            const __m128 w3 = ConjugatedV<Inverse>(LoadPair(e0 + 4, e1 + 4));
            const float* p = from + 2 * (g + k);
            const __m128 q1 = _mm_loadu_ps(p + 2 * quarter), q2 = _mm_loadu_ps(p + 4 * quarter);
            const __m128 q3 = _mm_loadu_ps(p + 6 * quarter);
            __m128 t1 = MulV(q1, w2), t2 = MulV(q2, w1), t3 = MulV(q3, w3);
            if (k == 0) {
                t1 = FirstOfSecond(q1, t1);
                t2 = FirstOfSecond(q2, t2);
                t3 = FirstOfSecond(q3, t3);
            }
            Butterfly4V<Inverse>(_mm_loadu_ps(p), t1, t2, t3, to + 2 * (g + k), quarter);
        }
    }
}

// The radix-4 stage of length 16: columns 0 and 1, then 2 and 3.  Products
// by W16^2 = W8, W16^4 = -i and W16^6 = W8^3 as TimesW8, RotateQuarter and
// TimesW83 form them, full products by the table's W16 and W16^3 (column 1)
// and W16^3 and W16^9 (column 3).
template <bool Inverse>
struct Of16Products {
    __m128 c, s, w1of1, w3of1, w1of3, w3of3;
    Of16Products(size_t n, const float* table) {
        const size_t step = n / 16;
        c = _mm_set1_ps(table[6 * (n / 8)]);
        s = _mm_set1_ps(table[6 * (n / 8) + 1]);
        const float* e1 = table + 6 * step;
        const float* e3 = table + 6 * (3 * step);
        w1of1 = ConjugatedV<Inverse>(LoadPair(e1, e1));
        w3of1 = ConjugatedV<Inverse>(LoadPair(e1 + 4, e1 + 4));
        w1of3 = ConjugatedV<Inverse>(LoadPair(e3, e3));
        w3of3 = ConjugatedV<Inverse>(LoadPair(e3 + 4, e3 + 4));
    }
    // a[j], b[j]: columns 0 and 1, 2 and 3 of quarter j of a group (kept
    // in registers: inlined wherever it is used).
    [[gnu::always_inline]] void Butterflies(const __m128 (&a)[4], const __m128 (&b)[4], float* d) const {
        Butterfly4V<Inverse>(a[0], FirstOfSecond(a[1], TimesW8V<Inverse>(a[1], c)),
                                FirstOfSecond(a[2], MulV(a[2], w1of1)), FirstOfSecond(a[3], MulV(a[3], w3of1)), d, 4);
        Butterfly4V<Inverse>(b[0], FirstOfSecond(RotateQuarterV<Inverse>(b[1]), TimesW83V<Inverse>(b[1], s)),
                                FirstOfSecond(TimesW8V<Inverse>(b[2], c), MulV(b[2], w1of3)),
                                FirstOfSecond(TimesW83V<Inverse>(b[3], s), MulV(b[3], w3of3)), d + 4, 4);
    }
};

// The stage of 16 from `from` into `to`.
template <bool Inverse>
void StageOf16Pairs(const float* from, float* to, size_t n, const float* table) {
    const Of16Products<Inverse> products(n, table);
    for (size_t g = 0; g < n; g += 16) {
        const float* p = from + 2 * g;
        __m128 a[4], b[4];
        for (size_t j = 0; j < 4; ++j) {
            a[j] = _mm_loadu_ps(p + 8 * j);
            b[j] = _mm_loadu_ps(p + 8 * j + 4);
        }
        products.Butterflies(a, b, to + 2 * g);
    }
}

// The stage of 4 on a0..a3 given as (a0, a2) and (a1, a3): outputs g, g+1
// and g+2, g+3 of the group.
template <bool Inverse>
[[gnu::always_inline]] inline void StageOf4Group(__m128 lo, __m128 hi, __m128& first01, __m128& second23) {
    const __m128 sum = _mm_add_ps(lo, hi), dif = _mm_sub_ps(lo, hi);  // (s01, s23), (d01, a2 - a3)
    const __m128 turned = RotateQuarterV<Inverse>(dif);
    const __m128 first = _mm_movelh_ps(sum, dif);      // (s01, d01)
    const __m128 second = _mm_movehl_ps(turned, sum);  // (s23, u)
    first01 = _mm_add_ps(first, second);
    second23 = _mm_sub_ps(first, second);
}

// The values of the stage of 4 fused with the bit reversal: group g/4 of
// the output takes x[b], x[b + n/2], x[b + n/4], x[b + 3n/4] of src, b the
// reversal of the bits of g/4 (order - 2 of them), the values the
// permutation puts there.
struct ReversedGroups {
    const float* src;
    size_t half, quarter, b = 0;
    ReversedGroups(const float* s, size_t n) : src(s), half(n / 2), quarter(n / 4) {}
    template <bool Inverse>
    [[gnu::always_inline]] void Next(__m128& first01, __m128& second23) {
        StageOf4Group<Inverse>(LoadPair(src + 2 * b, src + 2 * (b + quarter)),                   // (a0, a2)
                               LoadPair(src + 2 * (b + half), src + 2 * (b + half + quarter)),  // (a1, a3)
                               first01, second23);
        size_t bit = quarter / 2;  // the reversed increment of b
        while ((b & bit) != 0) {
            b ^= bit;
            bit /= 2;
        }
        b |= bit;
    }
};

// The stages of 4 and 8 in one pass (odd orders): two reversed groups in
// registers, then the stage of 8 on them, written to `out`.
template <bool Inverse>
void StagesOf4And8Reversed(const float* src, float* out, size_t n, float c, float s) {
    const __m128 cs = _mm_set1_ps(c), ss = _mm_set1_ps(s);
    ReversedGroups groups(src, n);
    for (size_t g = 0; g < n; g += 8) {
        __m128 e01, e23, o01, o23;
        groups.Next<Inverse>(e01, e23);
        groups.Next<Inverse>(o01, o23);
        Of8Butterflies<Inverse>(e01, e23, o01, o23, cs, ss, out + 2 * g);
    }
}

// The stages of 4 and 16 in one pass (even orders): four reversed groups
// in registers, then the stage of 16 on them, written to `to`.
template <bool Inverse>
void StagesOf4And16Reversed(const float* src, float* to, size_t n, const float* table) {
    const Of16Products<Inverse> products(n, table);
    ReversedGroups groups(src, n);
    for (size_t g = 0; g < n; g += 16) {
        __m128 a[4], b[4];  // columns 0 and 1, 2 and 3 of the four quarters
        for (int j = 0; j < 4; ++j) groups.Next<Inverse>(a[j], b[j]);
        products.Butterflies(a, b, to + 2 * g);
    }
}
#endif


// Radix-4 stage of length L.  With `Fixed16` the length-16 stage forms its
// products by W16^2, W16^4 and W16^6 from cos(pi/4) as the stage of 8 does.
template <bool Inverse, bool Fixed16, class Io, class T>
void StageRadix4(const Io& io, size_t n, size_t length, const T* table) {
#if DSP_FFT_SSE3_STAGES
    if constexpr (std::is_same_v<Io, Interleaved<float>>) {
        if constexpr (Fixed16) StageOf16Pairs<Inverse>(io.data, io.data, n, table);
        else StageRadix4Pairs<Inverse>(io.data, io.data, n, length, table);
        return;
    }
    if constexpr (std::is_same_v<Io, Interleaved<double>>) {
        if constexpr (Fixed16) StageOf16Double<Inverse>(io.data, io.data, n, table);
        else StageRadix4Double<Inverse>(io.data, io.data, n, length, table);
        return;
    }
#endif
    const size_t quarter = length / 4, step = n / length;
    const T c = table[6 * (n / 8)], s = table[6 * (n / 8) + 1];
    for (size_t g = 0; g < n; g += length) {
        Butterfly4<Inverse>(io, g, quarter, io.Load(g + quarter), io.Load(g + 2 * quarter), io.Load(g + 3 * quarter));
        for (size_t k = 1; k < quarter; ++k) {
            const TwiddleEntry<T> w = EntryAt(table, k * step);
            const auto q1 = io.Load(g + k + quarter), q2 = io.Load(g + k + 2 * quarter), q3 = io.Load(g + k + 3 * quarter);
            Cx<T> t1, t2, t3;
            if (Fixed16 && k == 1) {
                t1 = TimesW8<Inverse>(q1, c);
                t2 = Twiddle<Inverse>(q2, w.w1);
                t3 = Twiddle<Inverse>(q3, w.w3);
            } else if (Fixed16 && k == 2) {
                t1 = RotateQuarter<Inverse>(q1);
                t2 = TimesW8<Inverse>(q2, c);
                t3 = TimesW83<Inverse>(q3, s);
            } else if (Fixed16 && k == 3) {
                t1 = TimesW83<Inverse>(q1, s);
                t2 = Twiddle<Inverse>(q2, w.w1);
                t3 = Twiddle<Inverse>(q3, w.w3);
            } else {
                t1 = Twiddle<Inverse>(q1, w.w2);
                t2 = Twiddle<Inverse>(q2, w.w1);
                t3 = Twiddle<Inverse>(q3, w.w3);
            }
            Butterfly4<Inverse>(io, g + k, quarter, t1, t2, t3);
        }
    }
}

// Radix-2 stage of length L (split kernel): W_L^k from the table for
// k < L/4, as -i W_L^(k - L/4) above (inverse: conjugates, +i).
template <bool Inverse, class Io, class T>
void StageRadix2(const Io& io, size_t n, size_t length, const T* table) {
    const size_t half = length / 2, quarter = length / 4, step = n / length;
    for (size_t g = 0; g < n; g += length) {
        for (size_t k = 0; k < half; ++k) {
            const auto o = io.Load(g + k + half);
            // conj(-i w) = +i conj(w): the inverse conjugates the rotated twiddle.
            const Cx<T> t = k < quarter ? Twiddle<Inverse>(o, EntryAt(table, k * step).w1)
                                        : Twiddle<Inverse>(o, MinusI(EntryAt(table, (k - quarter) * step).w1));
            const auto e = io.Load(g + k);
            io.Store(g + k, e + t);
            io.Store(g + k + half, e - t);
        }
    }
}

// Complex kernel: length 4, for odd orders the radix-2 stage of 8, then
// radix-4 stages (16, 64, ... or 32, 128, ...).
template <bool Inverse, class T>
void RadixComplex(T* data, size_t n, const T* table) {
    const Interleaved<T> io{data};
    StageOf4<Inverse>(io, n);
    size_t length = 16;
    if (n >= 8 && (std::countr_zero(n) & 1) != 0) {
        StageOf8<Inverse>(io, n, table[6 * (n / 8)], table[6 * (n / 8) + 1]);
        length = 32;
    }
    if (length == 16 && length <= n) {
        StageRadix4<Inverse, true>(io, n, length, table);
        length *= 4;
    }
    for (; length <= n; length *= 4) StageRadix4<Inverse, false>(io, n, length, table);
}

// The complex kernel from src in natural order into dst (src may be dst).
// The x86-64 SIMD builds fuse the bit reversal into the stage of 4 at 16
// points and more: it reads src in reversed order into dst, or into the
// work area (n complex values) when src is dst, the later stages run there
// and the last one writes dst.  False where that does not apply (another
// build, fewer points, in place without a work area): the caller permutes
// and runs RadixComplex.
template <bool Inverse, class T>
bool RadixComplexReordering(const T* src, T* dst, size_t n, const T* table, T* work) {
#if DSP_FFT_SSE3_STAGES
    constexpr bool kFloat = std::is_same_v<T, float>;
    if (n < 16 || (src == dst && work == nullptr)) return false;
    T* out = src == dst ? work : dst;
    size_t length = 16;
    const bool odd = (std::countr_zero(n) & 1) != 0;
    const T c = table[6 * (n / 8)], s = table[6 * (n / 8) + 1];  // W^(n/8)
    if constexpr (kFloat) {  // the stage of 4 with the next one in one pass
        if (odd) {
            StagesOf4And8Reversed<Inverse>(src, out, n, c, s);
            length = 32;
        } else {
            StagesOf4And16Reversed<Inverse>(src, n == 16 ? dst : out, n, table);
            length = 64;
        }
    } else {
        StageOf4DoubleReversed<Inverse>(src, out, n);
        if (odd) {
            StageOf8Double<Inverse>(out, n, c, s);
            length = 32;
        }
    }
    for (; length <= n; length *= 4) {
        T* to = 4 * length > n ? dst : out;
        if constexpr (kFloat) {
            if (length == 16) StageOf16Pairs<Inverse>(out, to, n, table);
            else StageRadix4Pairs<Inverse>(out, to, n, length, table);
        } else {
            if (length == 16) StageOf16Double<Inverse>(out, to, n, table);
            else StageRadix4Double<Inverse>(out, to, n, length, table);
        }
    }
    return true;
#else
    static_cast<void>(src);
    static_cast<void>(dst);
    static_cast<void>(n);
    static_cast<void>(table);
    static_cast<void>(work);
    return false;
#endif
}

// Split kernel: length 4, radix-4 stages of 16, 64, ..., then radix-2 stages
// up to n; every product is a full one.
template <bool Inverse, class T>
void RadixSplit(T* re, T* im, size_t n, const T* table) {
    const SplitArrays<T> io{re, im};
    StageOf4<Inverse>(io, n);
    size_t length = 16;
    for (; length <= n; length *= 4) StageRadix4<Inverse, false>(io, n, length, table);
    for (length /= 2; length <= n; length *= 2) StageRadix2<Inverse>(io, n, length, table);
}

template <class T>
void Scale(T* data, size_t count, T factor) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        data[i] *= factor;
        data[i + 1] *= factor;
        data[i + 2] *= factor;
        data[i + 3] *= factor;
    }
    for (; i < count; ++i) data[i] *= factor;
}

// Element-wise complex helpers: products (a.b), conjugates (re, 0 - im)
// and zeros, on count interleaved values.
template <class T>
void MultiplyComplex(const T* a, const T* b, T* dst, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const Cx<T> p = Mul(Cx<T>{a[2 * k], a[2 * k + 1]}, Cx<T>{b[2 * k], b[2 * k + 1]});
        dst[2 * k] = p.re;
        dst[2 * k + 1] = p.im;
    }
}
template <class T>
void ConjugateComplex(const T* src, T* dst, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        dst[2 * k] = src[2 * k];
        dst[2 * k + 1] = T{0} - src[2 * k + 1];
    }
}
template <class T>
void ZeroComplex(T* dst, size_t count) {
    for (size_t k = 0; k < 2 * count; ++k) dst[k] = T{0};
}

// ---- Small-order kernels ----
//
// One signature for the 48 entries: (source re, source im, destination re,
// destination im, factor).  Interleaved and real kernels use the first
// arrays only; unscaled kernels ignore the factor.

template <class T>
using SmallKernel = void (*)(const T* srcRe, const T* srcIm, T* dstRe, T* dstIm, T factor);

template <class T, bool Scaled>
T Apply(T c, T v) { return Scaled ? c * v : v; }
template <class T, bool Scaled>
Cx<T> Apply(T c, Cx<T> v) { return Scaled ? c * v : v; }

template <class T, bool Scaled, class In, class Out>
void ComplexOrder1(const In& in, const Out& out, T c) {
    const auto x0 = in.Load(0), x1 = in.Load(1);
    out.Store(0, Apply<T, Scaled>(c, x0 + x1));
    out.Store(1, Apply<T, Scaled>(c, x0 - x1));
}

template <class T, bool Inverse, bool Scaled, class In, class Out>
void ComplexOrder2(const In& in, const Out& out, T c) {
    const auto x0 = in.Load(0), x1 = in.Load(1), x2 = in.Load(2), x3 = in.Load(3);
    const auto a = Apply<T, Scaled>(c, x0 + x2), b = Apply<T, Scaled>(c, x1 + x3);
    const auto d = Apply<T, Scaled>(c, x0 - x2), u = Apply<T, Scaled>(c, x1 - x3);
    const auto r = RotateQuarter<Inverse>(u);
    out.Store(0, a + b);
    out.Store(2, a - b);
    out.Store(1, d + r);
    out.Store(3, d - r);
}

template <class T, bool Inverse, bool Scaled, class In, class Out>
void ComplexOrder3(const In& in, const Out& out, T c, T sqrtHalf) {
    Cx<T> x[8];
    for (size_t k = 0; k < 8; ++k) x[k] = in.Load(k);
    const auto s04 = Apply<T, Scaled>(c, x[0] + x[4]), d04 = Apply<T, Scaled>(c, x[0] - x[4]);
    const auto s26 = Apply<T, Scaled>(c, x[2] + x[6]), d26 = Apply<T, Scaled>(c, x[2] - x[6]);
    const auto s15 = Apply<T, Scaled>(c, x[1] + x[5]), d15 = Apply<T, Scaled>(c, x[1] - x[5]);
    const auto s37 = Apply<T, Scaled>(c, x[3] + x[7]), d37 = Apply<T, Scaled>(c, x[3] - x[7]);
    const auto r26 = RotateQuarter<Inverse>(d26), r37 = RotateQuarter<Inverse>(d37);
    const Cx<T> e[4] = {s04 + s26, d04 + r26, s04 - s26, d04 - r26};
    const Cx<T> o[4] = {s15 + s37, d15 + r37, s15 - s37, d15 - r37};
    const Cx<T> t[4] = {o[0], TimesW8<Inverse>(o[1], sqrtHalf), RotateQuarter<Inverse>(o[2]),
                        TimesW83<Inverse>(o[3], T{0} - sqrtHalf)};
    for (size_t k = 0; k < 4; ++k) {
        out.Store(k, e[k] + t[k]);
        out.Store(k + 4, e[k] - t[k]);
    }
}

// Real kernels (Head layout): orders 0 and 1 serve both directions.
template <class T, bool Scaled>
void RealOrder1(const T* src, T* dst, T c) {
    const T x0 = src[0], x1 = src[1];
    dst[0] = Apply<T, Scaled>(c, x0 + x1);
    dst[1] = Apply<T, Scaled>(c, x0 - x1);
}

template <class T, bool Scaled>
void RealForwardOrder2(const T* src, T* dst, T c) {
    const T x0 = src[0], x1 = src[1], x2 = src[2], x3 = src[3];
    const T a = Apply<T, Scaled>(c, x0 + x2), b = Apply<T, Scaled>(c, x1 + x3);
    const T re1 = Apply<T, Scaled>(c, x0 - x2), im1 = Apply<T, Scaled>(c, x3 - x1);
    dst[0] = a + b;
    dst[1] = a - b;
    dst[2] = re1;
    dst[3] = im1;
}

template <class T, bool Scaled>
void RealInverseOrder2(const T* src, T* dst, T c) {
    const T dc = src[0], ny = src[1], re1 = src[2], im1 = src[3];
    const T p = Apply<T, Scaled>(c, dc + ny), q = Apply<T, Scaled>(c, dc - ny);
    const T r = Apply<T, Scaled>(c, T{2} * re1), i = Apply<T, Scaled>(c, T{2} * im1);
    dst[0] = p + r;
    dst[2] = p - r;
    dst[1] = q - i;
    dst[3] = q + i;
}

template <class T, bool Scaled>
void RealForwardOrder3(const T* src, T* dst, T c, T sqrtHalf) {
    T x[8];
    for (size_t k = 0; k < 8; ++k) x[k] = src[k];
    const T s04 = Apply<T, Scaled>(c, x[0] + x[4]), d04 = Apply<T, Scaled>(c, x[0] - x[4]);
    const T s26 = Apply<T, Scaled>(c, x[2] + x[6]), d26 = Apply<T, Scaled>(c, x[2] - x[6]);
    const T s15 = Apply<T, Scaled>(c, x[1] + x[5]), d15 = Apply<T, Scaled>(c, x[1] - x[5]);
    const T s37 = Apply<T, Scaled>(c, x[3] + x[7]), d37 = Apply<T, Scaled>(c, x[3] - x[7]);
    const T e0 = s04 + s26, o0 = s15 + s37;
    const T u = (d15 - d37) * sqrtHalf, v = (d15 + d37) * sqrtHalf;
    dst[0] = e0 + o0;
    dst[1] = e0 - o0;
    dst[2] = d04 + u;
    dst[3] = (T{0} - d26) - v;
    dst[4] = s04 - s26;
    dst[5] = s37 - s15;
    dst[6] = d04 - u;
    dst[7] = d26 - v;
}

template <class T, bool Scaled>
void RealInverseOrder3(const T* src, T* dst, T c, T sqrt2) {
    const T dc = src[0], ny = src[1], re1 = src[2], im1 = src[3], re2 = src[4], im2 = src[5], re3 = src[6],
            im3 = src[7];
    const T p = Apply<T, Scaled>(c, dc + ny), q = Apply<T, Scaled>(c, dc - ny);
    const T r2 = Apply<T, Scaled>(c, T{2} * re2), i2 = Apply<T, Scaled>(c, T{2} * im2);
    const T even1 = Apply<T, Scaled>(c, T{2} * (re1 + re3)), even2 = Apply<T, Scaled>(c, T{2} * (im3 - im1));
    const T u = Apply<T, Scaled>(c, re1 - re3), v = Apply<T, Scaled>(c, im1 + im3);
    const T a = p + r2, b = p - r2, f = q - i2, g = q + i2;
    const T odd1 = sqrt2 * (u - v), odd2 = sqrt2 * (u + v);
    dst[0] = a + even1;
    dst[4] = a - even1;
    dst[2] = b + even2;
    dst[6] = b - even2;
    dst[1] = f + odd1;
    dst[5] = f - odd1;
    dst[3] = g - odd2;
    dst[7] = g + odd2;
}

// The 48 entries: 4 x subtable + order; subtables complex, split, real, each
// forward, forward scaled, inverse, inverse scaled.
template <class T, int Order, bool Inverse, bool Scaled, class In, class Out>
void SmallComplex(const In& in, const Out& out, T c) {
    if constexpr (Order == 0) {
        out.Store(0, Apply<T, Scaled>(c, in.Load(0)));
    } else if constexpr (Order == 1) {
        ComplexOrder1<T, Scaled>(in, out, c);
    } else if constexpr (Order == 2) {
        ComplexOrder2<T, Inverse, Scaled>(in, out, c);
    } else {
        ComplexOrder3<T, Inverse, Scaled>(in, out, c, kSqrtHalf<T>);
    }
}
template <class T, int Order, bool Inverse, bool Scaled>
void SmallInterleavedEntry(const T* srcRe, const T*, T* dstRe, T*, T c) {
    SmallComplex<T, Order, Inverse, Scaled>(Interleaved<const T>{srcRe}, Interleaved<T>{dstRe}, c);
}
template <class T, int Order, bool Inverse, bool Scaled>
void SmallSplitEntry(const T* srcRe, const T* srcIm, T* dstRe, T* dstIm, T c) {
    SmallComplex<T, Order, Inverse, Scaled>(SplitArrays<const T>{srcRe, srcIm}, SplitArrays<T>{dstRe, dstIm}, c);
}
template <class T, int Order, bool Inverse, bool Scaled>
void SmallRealEntry(const T* src, const T*, T* dst, T*, T c) {
    if constexpr (Order == 0) {
        dst[0] = Apply<T, Scaled>(c, src[0]);
    } else if constexpr (Order == 1) {
        RealOrder1<T, Scaled>(src, dst, c);
    } else if constexpr (Order == 2) {
        if constexpr (Inverse) RealInverseOrder2<T, Scaled>(src, dst, c);
        else RealForwardOrder2<T, Scaled>(src, dst, c);
    } else {
        if constexpr (Inverse) RealInverseOrder3<T, Scaled>(src, dst, c, kSqrt2<T>);
        else RealForwardOrder3<T, Scaled>(src, dst, c, kSqrtHalf<T>);
    }
}

#define DSP_FFT_SMALL_ROW(entry, inverse, scaled) \
    &entry<T, 0, false, scaled>, &entry<T, 1, false, scaled>, &entry<T, 2, inverse, scaled>, &entry<T, 3, inverse, scaled>
#define DSP_FFT_SMALL_FAMILY(entry)                                                                    \
    DSP_FFT_SMALL_ROW(entry, false, false), DSP_FFT_SMALL_ROW(entry, false, true),                      \
        DSP_FFT_SMALL_ROW(entry, true, false), DSP_FFT_SMALL_ROW(entry, true, true)
template <class T>
inline constexpr SmallKernel<T> kSmallKernels[48] = {
    DSP_FFT_SMALL_FAMILY(SmallInterleavedEntry),
    DSP_FFT_SMALL_FAMILY(SmallSplitEntry),
    DSP_FFT_SMALL_FAMILY(SmallRealEntry),
};
#undef DSP_FFT_SMALL_FAMILY
#undef DSP_FFT_SMALL_ROW

// Index of a small kernel: subtable group (0 complex, 1 split, 2 real).
constexpr size_t SmallKernelIndex(size_t group, bool inverse, bool scaled, int32_t order) {
    return 16 * group + 8 * (inverse ? 1 : 0) + 4 * (scaled ? 1 : 0) + static_cast<size_t>(order);
}

// ---- Real-transform passes ----

#if DSP_FFT_SSE3_STAGES
// The real passes of the SIMD builds take the pairs k, k + 1 from the front
// and m - k, m - k - 1 from the back in one register each, with the float
// operations of the scalar passes (x + (-y) is x - y; a difference whose two
// directions share one register is formed as (a0, b1) - (b0, a1)).
inline __m128 SwapHalves(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }
inline __m128 SwapParts(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
// (a0 - b0, b1 - a1, a2 - b2, b3 - a3)
inline __m128 EvenMinusOddReversed(__m128 a, __m128 b) {
    const __m128 even = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
    const __m128 first = _mm_or_ps(_mm_and_ps(even, a), _mm_andnot_ps(even, b));
    const __m128 second = _mm_or_ps(_mm_and_ps(even, b), _mm_andnot_ps(even, a));
    return _mm_sub_ps(first, second);
}

// RealPost for k = 1 .. last pair below m/2; returns the first k left over.
inline size_t RealPostPairs(float* data, size_t m, const float* table) {
    const __m128 negate = _mm_set1_ps(-0.0f);
    size_t k = 1;
    for (; k + 1 < m / 2; k += 2) {
        float* zk = data + 2 * k;
        float* zm = data + 2 * (m - k - 1);
        const __m128 z = _mm_loadu_ps(zk);                 // (d, f) of k and k + 1
        const __m128 e = SwapHalves(_mm_loadu_ps(zm));     // (e, g) of k and k + 1
        const __m128 lh = SwapParts(_mm_loadu_ps(table + 2 * k));  // (l, h)
        const __m128 a = _mm_addsub_ps(z, e);              // (d - e, f + g)
        const __m128 p = _mm_mul_ps(a, lh);                // ((d - e) l, (f + g) h)
        const __m128 q = _mm_mul_ps(SwapParts(a), lh);     // ((f + g) l, (d - e) h)
        const __m128 r = _mm_movelh_ps(_mm_hadd_ps(p, p), _mm_hsub_ps(q, q));  // (mm, mm', q, q')
        const __m128 mq = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 1, 2, 0));       // (mm, q) of k and k + 1
        _mm_storeu_ps(zk, _mm_addsub_ps(mq, _mm_xor_ps(e, negate)));           // (e + mm, q - g)
        _mm_storeu_ps(zm, SwapHalves(EvenMinusOddReversed(z, mq)));            // (d - mm, q - f)
    }
    return k;
}

// RealPre for k = 1 .. last pair below m/2; returns the first k left over.
inline size_t RealPrePairs(const float* src, float* dst, size_t m, const float* table) {
    const __m128 negate = _mm_set1_ps(-0.0f);
    size_t k = 1;
    for (; k + 1 < m / 2; k += 2) {
        const __m128 z = _mm_loadu_ps(src + 2 * k);
        const __m128 e = SwapHalves(_mm_loadu_ps(src + 2 * (m - k - 1)));
        const __m128 lh = SwapParts(_mm_loadu_ps(table + 2 * k));  // (l, h)
        const __m128 a = _mm_addsub_ps(z, e);                        // (d - e, f + g)
        const __m128 b = _mm_addsub_ps(z, _mm_xor_ps(e, negate));    // (d + e, f - g)
        const __m128 p = _mm_mul_ps(a, lh);                          // ((d - e) l, (f + g) h)
        const __m128 q = _mm_mul_ps(a, SwapParts(lh));               // ((d - e) h, (f + g) l)
        const __m128 r = _mm_movelh_ps(_mm_hsub_ps(p, p), _mm_hadd_ps(q, q));  // (mm, mm', q, q')
        const __m128 mq = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_ps(dst + 2 * k, _mm_add_ps(b, mq));                              // ((d + e) + mm, (f - g) + q)
        _mm_storeu_ps(dst + 2 * (m - k - 1), SwapHalves(EvenMinusOddReversed(b, mq)));  // ((d + e) - mm, q - (f - g))
    }
    return k;
}
#endif

// Forward recombination in place on M complex values (the folded transform
// in slot 0 stays), table T[k] = (h, l) with the halving folded in.
template <class T>
void RealPost(T* data, size_t m, const T* table) {
    size_t first = 1;
#if DSP_FFT_SSE3_STAGES
    if constexpr (std::is_same_v<T, float>) first = RealPostPairs(data, m, table);
#endif
    for (size_t k = first; k < m / 2; ++k) {
        T* zk = data + 2 * k;
        T* zm = data + 2 * (m - k);
        const T d = zk[0], f = zk[1], e = zm[0], g = zm[1];
        const T h = table[2 * k], l = table[2 * k + 1];
        const T mm = l * (d - e) + h * (f + g);
        const T q = (f + g) * l - (d - e) * h;
        zk[0] = e + mm;
        zk[1] = q - g;
        zm[0] = d - mm;
        zm[1] = q - f;
    }
    data[m + 1] = T{0} - data[m + 1];
}

// Inverse pre-processing from the Head places of src into dst (may be one
// array): twice the spectrum of the even/odd complex sequence; slot 0 is the
// caller's.
template <class T>
void RealPre(const T* src, T* dst, size_t m, const T* table) {
    size_t first = 1;
#if DSP_FFT_SSE3_STAGES
    if constexpr (std::is_same_v<T, float>) first = RealPrePairs(src, dst, m, table);
#endif
    for (size_t k = first; k < m / 2; ++k) {
        const T d = src[2 * k], f = src[2 * k + 1], e = src[2 * (m - k)], g = src[2 * (m - k) + 1];
        const T h = table[2 * k], l = table[2 * k + 1];
        const T mm = l * (d - e) - h * (f + g);
        const T q = (d - e) * h + (f + g) * l;
        dst[2 * k] = (d + e) + mm;
        dst[2 * k + 1] = (f - g) + q;
        dst[2 * (m - k)] = (d + e) - mm;
        dst[2 * (m - k) + 1] = q - (f - g);
    }
    const T re = src[m], im = src[m + 1];
    dst[m] = T{2} * re;
    dst[m + 1] = T{-2} * im;
}

}  // namespace
}  // namespace fft

#endif  // DSP_FFT_FLOAT_KERNELS_H
