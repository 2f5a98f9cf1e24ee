// Kernels and tables of the 16-bit transforms' fixed path (formats and
// bounds in dsp/fft/q14.h).
#include <utility>

#include "dsp/fft/sin_q14_table.h"

#include "dsp/core/build_begin.h"
#include "dsp/fft/q14.h"

namespace {

// Builds the Q14 sine and twiddle tables and runs the fixed-point kernels of the 16-bit transforms
// in place on 64-bit complex values. DspSinTableQ14 samples the constant quarter sine.
// DspFftTwiddlesQ14 turns such a table into rotation entries. DspFftRadixQ14 reads those entries
// at index j times the stride of each span while it runs radix-4 decimation-in-frequency passes,
// which leaves the bins in bit-reversed order. For real data, DspFftRealPostQ14 runs after the
// complex kernel and DspFftRealPreQ14 runs before it, each pairing bins j and M - j. Both table
// builders return the end of what they wrote, rounded up to 16 bytes, so that the next table can
// start there.
uint8_t* RoundUp16(void* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return static_cast<uint8_t*>(p) + (((a + 15) & ~uintptr_t{15}) - a);
}

// -i v.
constexpr Q14Value TimesMinusI(Q14Value v) { return {v.im, -v.re}; }

Q14Value operator+(Q14Value a, Q14Value b) { return {a.re + b.re, a.im + b.im}; }
Q14Value operator-(Q14Value a, Q14Value b) { return {a.re - b.re, a.im - b.im}; }

// The four bins of one radix-4 butterfly over x0..x3, spaced `quarter`
// apart from p, before any twiddle: bin 0 at p, bin 2 at p + quarter, bin 1
// at p + 2 quarter, bin 3 at p + 3 quarter.
struct Butterfly {
    Q14Value bin0, bin2, bin1, bin3;
    Q14Value d02, d13;  // x0 - x2 and x1 - x3, which the eighth case reuses
};

Butterfly Radix4(const Q14Value* z, int32_t p, int32_t quarter) {
    // All four inputs are read before any store, so callers may overwrite the same four places
    // with the results.
    const Q14Value x0 = z[p], x1 = z[p + quarter], x2 = z[p + 2 * quarter], x3 = z[p + 3 * quarter];
    const Q14Value s02 = x0 + x2, s13 = x1 + x3, d02 = x0 - x2, d13 = x1 - x3;
    return {s02 + s13, s02 - s13, d02 + TimesMinusI(d13), d02 - TimesMinusI(d13), d02, d13};
}

// The butterfly at the eighth of a span, whose twiddles are e^(-i pi/4),
// e^(-i pi/2) and e^(-i 3pi/4): exact for bin 2, the 1/sqrt2 sums for bins
// 1 and 3.
void EighthButterfly(Q14Value* z, int32_t p, int32_t quarter) {
    const Butterfly b = Radix4(z, p, quarter);
    // P + Q and T + W are the parts of bin 1 times (1 - i), and P - Q and W - T those of bin 3
    // times (-1 - i); the 1/sqrt2 helpers then apply the remaining factor.
    const int64_t P = b.d02.im + b.d13.im;
    const int64_t Q = b.d02.re - b.d13.re;
    const int64_t T = b.d02.im - b.d13.im;
    const int64_t W = -b.d13.re - b.d02.re;
    z[p] = b.bin0;
    z[p + quarter] = TimesMinusI(b.bin2);
    z[p + 2 * quarter] = {Q14SumInvSqrt2(P, Q), Q14SumInvSqrt2(T, W)};
    z[p + 3 * quarter] = {Q14DiffInvSqrt2(P, Q), Q14DiffInvSqrt2(W, T)};
}

}  // namespace

uint8_t* DspSinTableQ14(int32_t k, int16_t* out) {
    const int32_t quarter = (int32_t{1} << k) / 4;
    // The source table has step 2 pi/1024, so order k reads every 2^(10-k)th entry; for k = 4 that
    // is entries 0, 64, 128 and 192.
    for (int32_t i = 0; i < quarter; ++i) out[i] = DspSinQ14Table[i << (10 - k)];
    // The source stops at index 255, so the closing sin(pi/2) is written directly.
    out[quarter] = kQ14One;
    return RoundUp16(out + quarter + 1);
}

uint8_t* DspFftTwiddlesQ14(int32_t m, const int16_t* sine, int32_t s, uint8_t* out) {
    Q14Twiddle* t = reinterpret_cast<Q14Twiddle*>(out);
    const int32_t points = int32_t{1} << m;
    if (m <= 1) {
        for (int32_t j = 0; j < points; ++j) t[j] = {};
        return RoundUp16(t + points);
    }
    const int32_t stride = int32_t{1} << (s - m);
    const int32_t quarter = points / 4;
    for (int32_t j = 0; j < quarter; ++j) {
        // The cosine is the sine at the mirrored index; at j = 0 this reads the closing 16384 of
        // the sine table, whose quarter equals quarter times stride.
        const int16_t c = sine[(quarter - j) * stride], sn = sine[j * stride];
        t[j] = {c, sn, static_cast<int16_t>(-sn), c};
    }
    for (int32_t j = quarter; j < 2 * quarter; ++j) {
        const Q14Twiddle& e = t[j - quarter];
        // Adding pi/2 to the angle maps cos to -sin and sin to cos.
        t[j] = {static_cast<int16_t>(-e.sin), e.cos, static_cast<int16_t>(-e.cos), static_cast<int16_t>(-e.sin)};
    }
    for (int32_t j = 2 * quarter; j < points; ++j) {
        const Q14Twiddle& e = t[j - 2 * quarter];
        // Adding pi to the angle negates both cos and sin.
        t[j] = {static_cast<int16_t>(-e.cos), static_cast<int16_t>(-e.sin), e.sin, static_cast<int16_t>(-e.cos)};
    }
    return RoundUp16(t + points);
}

void DspFftRadixQ14(Q14Value* z, int32_t points, int32_t direction, const Q14Twiddle* twiddles) {
    if (points == 2) {
        const Q14Value a = z[0], b = z[1];
        z[0] = a + b;
        z[1] = a - b;
        return;
    }
    // x[M - n] in place of x[n] turns the forward sums into the inverse ones.
    if (direction < 0) {
        for (int32_t j = 1; j < points / 2; ++j) std::swap(z[j], z[points - j]);
    }
    // span times stride always equals points, so twiddles[j * stride] is the angle 2 pi j / span;
    // for 64 points the spans run 64, 16, 4 with strides 1, 4, 16.
    int32_t span = points, quarter = points / 4, eighth = points / 8, stride = 1;
    for (; span > 2; span /= 4, quarter /= 4, eighth /= 4, stride *= 4) {
        // The butterfly at offset 0 of each group has unit twiddles, so it skips the rotations.
        for (int32_t g = 0; g < points; g += span) {
            const Butterfly b = Radix4(z, g, quarter);
            z[g] = b.bin0;
            z[g + quarter] = b.bin2;
            z[g + 2 * quarter] = b.bin1;
            z[g + 3 * quarter] = b.bin3;
        }
        // At span 4, quarter is 1 and no butterfly with j >= 1 exists.
        if (span <= 4) continue;
        for (int32_t j = 1; j < quarter; ++j) {
            const int32_t h = j * stride;
            for (int32_t p = j; p < points; p += span) {
                // Here h is points/8, the angle pi/4, where exact 1/sqrt2 sums replace the table
                // products.
                if (j == eighth) {
                    EighthButterfly(z, p, quarter);
                    continue;
                }
                const Butterfly b = Radix4(z, p, quarter);
                z[p] = b.bin0;
                z[p + quarter] = Q14Rotate(b.bin2, twiddles[2 * h]);
                z[p + 2 * quarter] = Q14Rotate(b.bin1, twiddles[h]);
                z[p + 3 * quarter] = Q14Rotate(b.bin3, twiddles[3 * h]);
            }
        }
    }
    // An odd order ends at span 2, for example 32 points gives spans 32, 8 and then this radix-2
    // pass; an even order ends at span 1 and skips it.
    if (span == 2) {
        for (int32_t n = 0; n < points; n += 2) {
            const Q14Value a = z[n], b = z[n + 1];
            z[n] = a + b;
            z[n + 1] = a - b;
        }
    }
}

void DspFftRealPostQ14(Q14Value* z, int32_t points, const Q14Twiddle* realTwiddles) {
    for (int32_t j = 1; j < points / 2; ++j) {
        const int32_t i = points - j;
        const auto [g, h] = z[j];
        const auto [e, f] = z[i];
        const Q14Twiddle& w = realTwiddles[j];
        // The inputs are halved before the products, and the right shift rounds toward minus
        // infinity.
        const int64_t a = (g - e) >> 1;
        const int64_t r = -((f + h) >> 1);
        const int64_t t = DspFftQ14MulAdd(a, w.sin, r, w.cos);
        const int64_t u = DspFftQ14MulAdd(a, w.cos2, r, w.nsin);
        const int64_t m = (e + g) >> 1;
        const int64_t v = (h - f) >> 1;
        z[j] = {m - t, v - u};
        z[i] = {m + t, -u - v};
    }
    // Bin M/2 is its own partner, so only its imaginary part is negated.
    z[points / 2].im = -z[points / 2].im;
}

void DspFftRealPreQ14(Q14Value* z, int32_t points, const Q14Twiddle* realTwiddles) {
    for (int32_t j = 1; j < points / 2; ++j) {
        const int32_t i = points - j;
        const auto [f, h] = z[j];
        const auto [g, l] = z[i];
        const Q14Twiddle& w = realTwiddles[j];
        // Unlike the forward recombination, no halving takes place here, so the results carry a
        // factor of 2 that the doubled bin M/2 below matches.
        const int64_t t = f - g;
        const int64_t r = h + l;
        const int64_t u = DspFftQ14MulAdd(-t, w.sin, -r, w.cos);
        const int64_t t2 = DspFftQ14MulAdd(t, w.cos2, r, w.nsin);
        z[i] = {f + g + u, (h - l) + t2};
        z[j] = {f + g - u, t2 - (h - l)};
    }
    z[points / 2] = {2 * z[points / 2].re, -2 * z[points / 2].im};
}

void DspFftScaleInvSqrt2Q15(Q14Value* z, int32_t count) {
    for (int32_t n = 0; n < count; ++n) z[n] = {Q15ScaleInvSqrt2(z[n].re), Q15ScaleInvSqrt2(z[n].im)};
}

#include "dsp/core/build_end.h"
