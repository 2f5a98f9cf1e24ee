// Fixed-point machinery of the 16-bit transforms: Q14 twiddles, the hi/lo
// products, the widening and narrowing of the data, and the kernels of the
// fixed path (defined in dsp/fft/q14.cpp).
//
// Number formats: sine values and twiddles are Q14 int16 (16384 stands for
// 1.0).  Data values are the int16 samples shifted left by the widening
// shift (15 - k for complex data, 16 - k for real data, k at most 15), which
// gives the unscaled N-point sums of the forward transforms room without
// scaling between the stages.
//
// The formulas are those of 32-bit arithmetic (each product splits a value
// into hi(v) = v >> 16 and the 15-bit lo(v) = (v & 0xFFFF) >> 1), but the
// values are carried in 64 bits, so nothing wraps: wherever 32 bits would not
// have wrapped (every forward transform, every inverse of the spectrum of an
// int16 signal) the results are the same, and an inverse whose result leaves
// the int16 range saturates with the right sign in the final narrowing.
// Bounds: a fixed-path order is at most kQ14MaxOrder, so every value stays
// below 2^47 in magnitude.
//
// Build-local: included inside the build region of a kernel file.
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif

// Largest order any build runs on the fixed path (the generic threshold).
inline constexpr int32_t kQ14MaxOrder = 8;
inline constexpr int32_t kQ14MaxPoints = 1 << kQ14MaxOrder;

// Q14 values of 1.0, of 1/sqrt2 (11585) and their Q15/Q16 companions used
// by the 1/sqrt2 steps: 23170 = 32768/sqrt2, 46340 = 65536/sqrt2.
inline constexpr int16_t kQ14One = 16384;
inline constexpr int64_t kQ14InvSqrt2 = 11585;
inline constexpr int64_t kQ15InvSqrt2 = 23170;
inline constexpr int64_t kQ16InvSqrt2 = 46340;

// One entry of a Q14 twiddle table: the rotation by -angle as the two rows
// (cos, sin) and (-sin, cos).
struct Q14Twiddle {
    int16_t cos;
    int16_t sin;
    int16_t nsin;
    int16_t cos2;
};
static_assert(sizeof(Q14Twiddle) == 8);

// A complex value of the fixed path (16 bytes: the 128-bit bit-reversal
// mover permutes it).
using Q14Value = DspCplxI64;

constexpr int64_t Q14Hi(int64_t v) { return v >> 16; }
constexpr int64_t Q14Lo(int64_t v) { return (v & 0xFFFF) >> 1; }

// q(a, b, c, d) ~ (a b + c d) / 16384 for Q14 b and d.
constexpr int64_t DspFftQ14MulAdd(int64_t a, int16_t b, int64_t c, int16_t d) {
    return 4 * (Q14Hi(a) * b + Q14Hi(c) * d) + ((Q14Lo(a) * b + Q14Lo(c) * d + 4096) >> 13);
}

// v e^(-i angle) for the twiddle entry of that angle.
constexpr Q14Value Q14Rotate(Q14Value v, const Q14Twiddle& t) {
    return {DspFftQ14MulAdd(v.re, t.cos, v.im, t.sin), DspFftQ14MulAdd(v.re, t.nsin, v.im, t.cos2)};
}

// (a + b) / sqrt2 and (a - b) / sqrt2 with the same hi/lo split.
constexpr int64_t Q14SumInvSqrt2(int64_t a, int64_t b) {
    return kQ16InvSqrt2 * (Q14Hi(a) + Q14Hi(b)) + ((kQ14InvSqrt2 * (Q14Lo(a) + Q14Lo(b)) + 4096) >> 13);
}
constexpr int64_t Q14DiffInvSqrt2(int64_t a, int64_t b) {
    return kQ16InvSqrt2 * (Q14Hi(a) - Q14Hi(b)) + ((kQ14InvSqrt2 * (Q14Lo(a) - Q14Lo(b)) + 4096) >> 13);
}

// v 23170 / 32768 rounded toward minus infinity (32768 gives 23170, -1
// stays -1).
constexpr int64_t Q15ScaleInvSqrt2(int64_t v) {
    return kQ16InvSqrt2 * (v >> 16) + (((v & 0xFFFF) * kQ15InvSqrt2) >> 15);
}

// An int16 sample widened by 0 <= shift <= 16.
constexpr int64_t Q14Widen(int16_t v, int32_t shift) { return int64_t{v} * (int64_t{1} << shift); }

// v 2^-shift rounded half up and saturated to int16, for any shift: the
// rounding sum is formed in 64 bits, a shift beyond the data's 47 bits gives
// 0, and a left shift saturates every non-zero value once it reaches 16.
constexpr int16_t Q14Narrow(int64_t v, int64_t shift) {
    if (shift > 0) {
        if (shift > 62) return 0;
        return Saturate<int16_t>((v + (int64_t{1} << (shift - 1))) >> shift);
    }
    if (shift < 0 && v != 0) {
        if (shift <= -16) return v > 0 ? std::numeric_limits<int16_t>::max() : std::numeric_limits<int16_t>::min();
        return Saturate<int16_t>(v * (int64_t{1} << -shift));
    }
    return Saturate<int16_t>(v);
}

// ---- Kernels and tables (dsp/fft/q14.cpp) ----

// The Q14 sine table of order 1 <= k <= 10 (N/4 + 1 values) into out;
// returns the end rounded up to 16 bytes.
uint8_t* DspSinTableQ14(int32_t k, int16_t* out);
// The Q14 twiddle table of order m (2^m entries) read from the sine table
// of order s >= m with stride 2^(s-m); entries of orders 0 and 1 are never
// read and are zero.  Returns the end rounded up to 16 bytes.
uint8_t* DspFftTwiddlesQ14(int32_t m, const int16_t* sine, int32_t s, uint8_t* out);
// The in-place radix-4 kernel on M = 2^m >= 2 values: the unscaled DFT
// (e^-i for direction +1, e^+i for -1) in bit-reversed order.
void DspFftRadixQ14(Q14Value* z, int32_t points, int32_t direction, const Q14Twiddle* twiddles);
// Recombination of the M-point transform of the pairs of a real signal
// (forward), and the matching pre-processing of a Hermitian spectrum
// (inverse), with the real twiddle table of order k (M = 2^(k-1) >= 2).
void DspFftRealPostQ14(Q14Value* z, int32_t points, const Q14Twiddle* realTwiddles);
void DspFftRealPreQ14(Q14Value* z, int32_t points, const Q14Twiddle* realTwiddles);
// The 1/sqrt2 step over count values.
void DspFftScaleInvSqrt2Q15(Q14Value* z, int32_t count);
