/*
 * Fixed-point vector routines over caller-owned arrays. Each routine with a vector kernel picks,
 * at compile time by QUARIX_EC_SSE2_KERNELS, either the SSE2 kernel or its scalar form, and the
 * paths are written so that both builds give the same bits. BlockExponent drives the three
 * 128-value normalisers and the level and log-code conversions. Dot products and division return a
 * mantissa and exponent, most of them through NormaliseSum. The file keeps no state of its own:
 * the noise register's state lives with the caller, and the solver rows must run in increasing b.
 */
#include "engine/math/fixed_point.h"

#include "engine/math/fixed_math.h"
#include "engine/math/kernels.h"
#include "engine/math/primitives.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace {

// Every normaliser works on exactly this many values and the scalar matrix product runs this many
// rows, so callers' arrays must hold at least 128 values.
constexpr int kSolverLength = 128;

// A 64-bit sum as a signed mantissa whose magnitude has its leading bit at
// bit lead, and its exponent; a zero sum gives (0, -lead - 1).
struct Normalised {
    int64_t mantissa;
    int32_t exponent;
};
Normalised NormaliseSum(int64_t sum, int32_t lead) {
    const uint64_t magnitude = QuarixEcMagnitude64(sum);
    const int32_t c = QuarixEcHighestBit(magnitude);
    // Example with lead 14: sum 96 has c = 6, so m = 96 << 8 = 24576 with exponent -8. A sum of
    // 2^40 with lead 30 is shifted right by 10, dropping its low bits, giving 2^30 with exponent
    // 10.
    const uint64_t m = c > lead ? magnitude >> (c - lead) : QuarixEcShl64(magnitude, lead - c);
    // The sign goes back on after the shift, so both signs truncate the magnitude toward zero
    // alike.
    const int64_t signedM = sum < 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    return {signedM, c - lead};
}

// The largest magnitude, the most negative value counting as the largest
// value of the type.
template <class T>
int16_t BlockExponent(const T *v, uint16_t n) {
    using U = std::make_unsigned_t<T>;
    constexpr U kMax = static_cast<U>(std::numeric_limits<T>::max());
    U largest = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const T x = v[i];
        // Negating in the unsigned type gives the most negative value its true magnitude
        // 2^(bits-1) without signed overflow.
        const U magnitude = x < 0 ? static_cast<U>(U{0} - static_cast<U>(x)) : static_cast<U>(x);
        // Capping at kMax makes -32768 count as 32767 (exponent 14), as
        // QuarixEcLargestMagnitude16Sse2 does, so both builds of QuarixEcExponent16 agree.
        // Example: {-5, 3} gives largest 5 and exponent 2.
        largest = std::max(largest, std::min(magnitude, kMax));
    }
    // An all-zero block has no set bit; the max with 0 reports it as exponent 0.
    return static_cast<int16_t>(std::max(QuarixEcHighestBit(largest), 0));
}

int32_t ExponentOf(int32_t v) {
    int16_t e = 0;
    // The block exponent of one value, so a negative value counts by its magnitude and 0 gives 0.
    QuarixEcExponent32(&v, 1, &e);
    return e;
}


constexpr std::array<int8_t, 32> kRatioDb = {0,  0,  3,  5,  6,  7,  8,  8,  9,  9,  10, 10, 11, 11, 11, 12,
                                             12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14};

}  // namespace

const std::array<int16_t, 64> kQuarixEcCosTable = {
    32767,  32610,  32138,  31357,  30273,  28898,  27245,  25329,  23170,  20787,  18204,  15446,  12539,
    9511,   6392,   3211,   0,      -3211,  -6392,  -9512,  -12539, -15446, -18205, -20787, -23170, -25330,
    -27245, -28898, -30273, -31357, -32138, -32610, -32767, -32610, -32138, -31356, -30273, -28898, -27245,
    -25329, -23170, -20787, -18204, -15446, -12539, -9511,  -6392,  -3211,  0,      3212,   6393,   9512,
    12540,  15447,  18205,  20788,  23170,  25330,  27245,  28899,  30273,  31357,  32138,  32610};

const std::array<int16_t, 64> kQuarixEcSinTable = {
    0,      3211,   6392,   9511,   12539,  15446,  18204,  20787,  23169,  25329,  27245,  28898,  30273,
    31356,  32138,  32610,  32767,  32610,  32138,  31357,  30274,  28899,  27246,  25331,  23172,  20789,
    18206,  15448,  12542,  9514,   6395,   3214,   3,      -3208,  -6389,  -9508,  -12536, -15443, -18201,
    -20784, -23167, -25327, -27243, -28896, -30272, -31355, -32137, -32609, -32767, -32610, -32139, -31358,
    -30275, -28901, -27248, -25333, -23174, -20791, -18209, -15451, -12545, -9517,  -6398,  -3217};

void QuarixEcNormShift16(int16_t a, int16_t *out) {
    constexpr uint32_t kLowBits = 0x7FFF;
    // Bit 15 is masked off, so a negative a is judged by its low 15 bits: -1 gives pattern 0x7FFF
    // and shift 0, while 1000 (bit 9) gives 5.
    const int32_t bit = QuarixEcHighestBit(static_cast<uint16_t>(a) & kLowBits);
    *out = static_cast<int16_t>(bit < 0 ? 15 : 14 - bit);
}

void QuarixEcHighBit32(int32_t a, int16_t *out) {
    // With the sign bit masked, -1 reports 30 and INT32_MIN, having no other bit set, reports
    // none.
    constexpr uint32_t kLowBits = 0x7FFFFFFF;
    *out = static_cast<int16_t>(QuarixEcHighestBit(static_cast<uint32_t>(a) & kLowBits));
}

void QuarixEcExponent32(const int32_t *v, uint16_t n, int16_t *out) { *out = BlockExponent(v, n); }
void QuarixEcExponent16(const int16_t *v, uint16_t n, int16_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    *out = static_cast<int16_t>(std::max(QuarixEcHighestBit(static_cast<uint32_t>(QuarixEcLargestMagnitude16Sse2(v, n))), 0));
#else
    *out = BlockExponent(v, n);
#endif
}

int16_t QuarixEcNormalise16(int16_t *v) {
    constexpr int16_t kTarget = 14;
    int16_t e = 0;
    QuarixEcExponent16(v, kSolverLength, &e);
    (void)QuarixEcShiftLeft16InPlace(v, kSolverLength, kTarget - e);
    return static_cast<int16_t>(e - kTarget);
}

int16_t QuarixEcNormalise32(int32_t *v) {
    constexpr int16_t kTarget = 30;
    int16_t e = 0;
    QuarixEcExponent32(v, kSolverLength, &e);
    (void)QuarixEcShiftLeft32InPlace(v, kSolverLength, kTarget - e);
    return static_cast<int16_t>(e - kTarget);
}

int16_t QuarixEcNormalise32To14(int32_t *v) {
    constexpr int16_t kTarget = 14;
    int16_t e = 0;
    QuarixEcExponent32(v, kSolverLength, &e);
    // Unlike the other two normalisers this one can shrink data: e = 20 shifts right by 6,
    // dropping the low 6 bits, and returns 6.
    if (e > kTarget) {
        (void)QuarixEcShiftRight32InPlace(v, kSolverLength, e - kTarget);
    } else {
        (void)QuarixEcShiftLeft32InPlace(v, kSolverLength, kTarget - e);
    }
    return static_cast<int16_t>(e - kTarget);
}

void QuarixEcRecursionStep(int32_t *v, int16_t b, const int16_t *f, const int16_t *l) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcRecursionStepSse2(v, b, f, l);
#else
    QuarixEcRecursionStepScalar(v, b, f, l);
#endif
}

void QuarixEcRowProduct(const int32_t *row, int16_t s, const int16_t *p, int32_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcRowProductSse2(row, s, p, out);
#else
    QuarixEcRowProductScalar(row, s, p, out);
#endif
}

void QuarixEcRowStep(int32_t *v, int16_t b, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                     int32_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcRowStepSse2(v, b, f, l, s, p, out);
#else
    // The product reads the row after the step, so the calls keep this order; b outside 1..128
    // makes the step do nothing.
    QuarixEcRecursionStepScalar(v, b, f, l);
    QuarixEcRowProductScalar(v, s, p, out);
#endif
}

void QuarixEcMatrixRows(int32_t *centre, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                        int32_t *product) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcMatrixRowsSse2(centre, f, l, s, p, product);
#else
    // Row b starts b values before centre, so the buffer must hold centre[-127] through
    // centre[127]. Row b's step rewrites values that row b + 1 reads, hence the increasing order.
    for (int b = 0; b < kSolverLength; ++b) QuarixEcRowStep(centre - b, static_cast<int16_t>(b), f, l, s, p, &product[b]);
#endif
}

namespace {

// The sum of (b[i] >> s) x (a[i] >> s), each product modulo 2^32.
int64_t ShiftedProductSum(const int32_t *a, const int32_t *b, int32_t s, uint16_t n) {
    int64_t sum = 0;
    // Each product wraps to 32 bits before the 64-bit add; n = 0 leaves 0.
    for (uint16_t i = 0; i < n; ++i) sum += QuarixEcMulWrap32(QuarixEcShr32(b[i], s), QuarixEcShr32(a[i], s));
    return sum;
}

}  // namespace

void QuarixEcDotShifted32(const int32_t *a, const int32_t *b, int16_t s1, uint16_t n, int32_t s2, int32_t *out) {
    *out = QuarixEcWrap32(QuarixEcShr64(ShiftedProductSum(a, b, s1, n), s2));
}

void QuarixEcDotProduct32Norm(const int32_t *a, const int32_t *b, int16_t s, uint16_t n, int32_t *m, int16_t *x) {
    constexpr int32_t kLead = 30;
    // With lead 30 the mantissa stays below 2^31 and survives the narrowing to int32. Example: a
    // sum of -3 gives m = -3 x 2^29 and x = -29.
    const Normalised r = NormaliseSum(ShiftedProductSum(a, b, s, n), kLead);
    *m = static_cast<int32_t>(r.mantissa);
    *x = static_cast<int16_t>(r.exponent);
}

void QuarixEcDotProduct16x32Norm(const int16_t *a, const int32_t *b, uint16_t n, int16_t *m, int16_t *x) {
    constexpr int32_t kLead = 14;
    int64_t sum = 0;
    // The products are not shifted first; the 64-bit sum is normalised to lead 14 so that m fits
    // int16.
    for (uint16_t i = 0; i < n; ++i) sum += QuarixEcMulWrap32(a[i], b[i]);
    const Normalised r = NormaliseSum(sum, kLead);
    *m = static_cast<int16_t>(r.mantissa);
    *x = static_cast<int16_t>(r.exponent);
}

void QuarixEcCrossSpectrum16(const int16_t *a, const int16_t *b, uint16_t n, int32_t *out) {
    if (n == 0) return;
    // Pair 0 holds two real values, so pairs from 1 on go through the conjugate product with no
    // shift and words 0 and 1 are filled after. n = 1 passes a count of 0.
    QuarixEcConjugateProducts16(a + 2, b + 2, static_cast<uint16_t>(n - 1), 0, out + 2);
    out[0] = QuarixEcMul16x16(a[0], b[0]);
    out[1] = QuarixEcMul16x16(a[1], b[1]);
}

void QuarixEcConjugateProducts16(const int16_t *a, const int16_t *b, uint16_t n, int16_t s, int32_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcConjugateProducts16Sse2(a, b, n, s, out);
#else
    QuarixEcConjugateProducts16Scalar(a, b, n, s, out);
#endif
}

void QuarixEcDivide(int32_t a, int16_t b, int16_t *m, int16_t *x) {
    constexpr int32_t kLead = 14;
    constexpr int32_t kQuotientShift = 16;
    constexpr int16_t kLargest = 32767;
    // The quotient's sign is taken before the magnitudes are capped, a at INT32_MAX and b at
    // INT16_MAX.
    const bool negative = (a < 0) != (b < 0);
    const uint32_t magA = std::min(QuarixEcMagnitude32(a), uint32_t{INT32_MAX});
    const uint32_t magB = std::min(QuarixEcMagnitude32(b), uint32_t{INT16_MAX});
    // For b = 0 the sign comes from a alone, so 0 / 0 gives +32767.
    if (magB == 0) {
        *m = a < 0 ? static_cast<int16_t>(-kLargest) : kLargest;
        *x = kLead;
        return;
    }
    // magB is at most 32767, so any nonzero a gives q of at least 2; q = 0 only for a = 0.
    const uint64_t q = (uint64_t{magA} << kQuotientShift) / magB;
    if (q == 0) {
        *m = 0;
        *x = 0;
        return;
    }
    const int32_t c = QuarixEcHighestBit(q);
    // Example: a = 3, b = 2 gives q = 98304 with c = 16, mantissa 24576 and exponent -14, which is
    // 1.5. The shift down truncates.
    const uint64_t mantissa = c <= kLead ? q << (kLead - c) : q >> (c - kLead);
    *m = static_cast<int16_t>(negative ? -static_cast<int32_t>(mantissa) : static_cast<int32_t>(mantissa));
    *x = static_cast<int16_t>(c - kLead - kQuotientShift);
}

void QuarixEcDivideVector(const int32_t *a, const int16_t *b, uint16_t n, int16_t *m, int16_t *x) {
    for (uint16_t i = 0; i < n; ++i) QuarixEcDivide(a[i], b[i], &m[i], &x[i]);
}

void QuarixEcShiftLeftNarrow32(const int32_t *v, uint16_t n, uint16_t s, int16_t *out) {
    for (uint16_t i = 0; i < n; ++i) out[i] = QuarixEcWrap16(QuarixEcShl32(v[i], s));
}

void QuarixEcTruncate32To16(const int32_t *v, uint16_t n, int16_t *out) {
    for (uint16_t i = 0; i < n; ++i) out[i] = QuarixEcWrap16(v[i]);
}

void QuarixEcMultiplyReversed16(const int16_t *a, const int16_t *b, int16_t n, int16_t *out) {
    constexpr int kQ15 = 15;
    // Example: a[i] = b[-i] = 16384 gives 8192. An n of 0 or below writes nothing.
    for (int i = 0; i < n; ++i) out[-i] = QuarixEcWrap16(QuarixEcMul16x16(a[i], b[-i]) >> kQ15);
}

void QuarixEcMaxInt8To16(const int8_t *a, uint16_t n, int16_t *b) {
    for (uint16_t i = 0; i < n; ++i) b[i] = std::max<int16_t>(b[i], a[i]);
}

void QuarixEcClampInt8(const int8_t *a, uint16_t n, int8_t lim, int8_t *out) {
    // Only an upper bound is applied; values below lim pass unchanged.
    for (uint16_t i = 0; i < n; ++i) out[i] = a[i] >= lim ? lim : a[i];
}

void QuarixEcAddConstant16(int16_t c, int16_t *v, uint16_t n) {
    // The sum is formed in 32 bits and then wrapped, so 32767 + 1 gives -32768.
    for (uint16_t i = 0; i < n; ++i) v[i] = QuarixEcWrap16(int32_t{v[i]} + c);
}

void QuarixEcSpectrumCombine16(const int16_t *a, const int16_t *b, uint16_t s, uint16_t last, int16_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcSpectrumCombine16Sse2(a, b, s, last, out);
#else
    QuarixEcSpectrumCombine16Scalar(a, b, s, last, out);
#endif
}

void QuarixEcClipCount(const int16_t *v, uint16_t n, int16_t *out) {
    int32_t count = 0;
    // Only values strictly beyond the level count; exactly ±31000 does not.
    for (uint16_t i = 0; i < n; ++i) count += (v[i] > kQuarixEcClipLevel || v[i] < -kQuarixEcClipLevel) ? 1 : 0;
    *out = QuarixEcWrap16(count);
}

void QuarixEcSumAbs16(const int16_t *v, uint16_t n, int32_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    *out = static_cast<int32_t>(QuarixEcSumAbs16Sse2(v, n));
#else
    uint32_t sum = 0;
    // The unsigned sum takes |-32768| as 32768.
    for (uint16_t i = 0; i < n; ++i) sum += QuarixEcMagnitude32(v[i]);
    *out = static_cast<int32_t>(sum);
#endif
}

void QuarixEcZeroCrossings(const int16_t *v, int16_t n, int16_t *count, int16_t *first) {
    *count = 0;
    *first = 0;
    if (n <= 0) return;
    // The starting sign comes from v[0], so index 0 never counts as a change and a first of 0 can
    // only mean none. Example: {1, -1, -2, 3, -4} gives count 3 and first 1.
    bool negative = v[0] < 0;
    int16_t crossings = 0;
    for (int16_t i = 0; i < n; ++i) {
        if (negative == (v[i] < 0)) continue;
        ++crossings;
        if (!negative && *first == 0) *first = i;
        negative = !negative;
    }
    *count = crossings;
}

void QuarixEcPowerSpectrum(const int16_t *spectrum, int32_t *power) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcSaturatedPairPowers16Sse2(spectrum, 128, power);
#else
    for (int i = 0; i < 128; ++i) {
        // Two squares reach 2^31 only when both parts are -32768; saturating gives 2^31 - 1, as
        // the SSE2 kernel's compare does.
        const int64_t sum = int64_t{QuarixEcMul16x16(spectrum[2 * i], spectrum[2 * i])} +
                            QuarixEcMul16x16(spectrum[2 * i + 1], spectrum[2 * i + 1]);
        power[i] = QuarixEcSat32(sum);
    }
#endif
}

void QuarixEcPowerToDbAlt(const int32_t *v, uint16_t n, int32_t *out) {
    constexpr int32_t kStepDb = 3;
    constexpr int32_t kOffsetDb = -84;
    // Example: v = 1024 has exponent 10, giving -54; a zero power gives -84.
    for (uint16_t i = 0; i < n; ++i) out[i] = kStepDb * ExponentOf(v[i]) + kOffsetDb;
}

void QuarixEcPowerToDb(const int32_t *v, uint16_t n, int32_t *out) {
    // The same bit position as the Alt form, giving 5 dB less for every value.
    for (uint16_t i = 0; i < n; ++i) out[i] = QuarixEcExponentToDb(ExponentOf(v[i]));
}

void QuarixEcPowerToLogCode(const int32_t *v, uint16_t n, int16_t s, uint8_t *out) {
    constexpr int32_t kCodesPerBit = 4;
    constexpr int32_t kFractionFrom = 4;  // exponents with two bits below the leading one
    for (uint16_t i = 0; i < n; ++i) {
        const int32_t e = ExponentOf(v[i]);
        int32_t code = kCodesPerBit * (e - 2 * s);
        // Example with s = 0: v = 112 has e = 6, so code = 24 plus (112 >> 4) & 3 = 3, giving 27.
        if (e >= kFractionFrom) code += (v[i] >> (e - 2)) & 3;
        // The code is taken modulo 256, so a negative e - 2s wraps to a large code.
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(code));
    }
}

// Casting to unsigned before masking makes a negative value also index by its low 5 bits, so every
// input reads one of the 32 entries.
int32_t QuarixEcRatioToDb(int32_t value) { return kRatioDb[static_cast<uint32_t>(value) & 31u]; }

void QuarixEcNoiseLfsr(uint16_t n, uint16_t *state, int16_t *out) {
    constexpr uint32_t kPhaseMask = 63;
    uint32_t r = *state;
    uint32_t k = 1;
    // Eight steps at once.  With bit j of r the bit that entered j steps ago,
    // step i's new bit is the XOR of those that entered 16 - i, 14 - i,
    // 13 - i and 11 - i steps before the first: all in r for i up to 11.
    // Shifted by 8 - i they line up as the eight new bits, the first highest.
    constexpr uint32_t kSteps = 8;
    // Example with n = 20: blocks at k = 1 and k = 9 write out[1..16], and the single steps write
    // out[17..19].
    for (; k + kSteps <= n; k += kSteps) {
        const uint32_t fresh = ((r >> 8) ^ (r >> 6) ^ (r >> 5) ^ (r >> 3)) & 0xFFu;
        const uint32_t x = (r << kSteps) | fresh;  // step i's value in bits 8 - i .. 23 - i
        for (uint32_t i = 0; i < kSteps; ++i) out[k + i] = static_cast<int16_t>((x >> (kSteps - 1 - i)) & kPhaseMask);
        // The state keeps only the last 16 bits entered, as eight single steps would, so the two
        // loops continue one sequence.
        r = x & 0xFFFFu;
    }
    for (; k < n; ++k) {
        const uint32_t bit = ((r >> 15) ^ (r >> 13) ^ (r >> 12) ^ (r >> 10)) & 1u;
        r = ((r << 1) | bit) & 0xFFFFu;
        out[k] = static_cast<int16_t>(r & kPhaseMask);
    }
    *state = static_cast<uint16_t>(r);
}

void QuarixEcPolarToRect(const int16_t *mag, uint16_t n, const int16_t *phase, int16_t *out) {
    constexpr int kQ15 = 15;
    constexpr uint32_t kPhaseMask = 63;
    for (uint16_t i = 0; i < n; ++i) {
        // The phase is read as unsigned 16 bits before masking, so -1 indexes entry 63. Example:
        // mag 16384 at phase 16 reads cos 0 and sin 32767, giving 0 and 16383.
        const uint32_t p = static_cast<uint16_t>(phase[i]) & kPhaseMask;
        out[2 * i] = QuarixEcWrap16(QuarixEcMul16x16(mag[i], kQuarixEcCosTable[p]) >> kQ15);
        out[2 * i + 1] = QuarixEcWrap16(QuarixEcMul16x16(mag[i], kQuarixEcSinTable[p]) >> kQ15);
    }
}

void QuarixEcPairPowers16(const int16_t *a, uint16_t n, uint32_t *out) {
#if QUARIX_EC_SSE2_KERNELS
    QuarixEcPairPowers16Sse2(a, n, out);
#else
    QuarixEcPairPowers16Scalar(a, n, out);
#endif
}
