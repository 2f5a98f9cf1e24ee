// Each kernel's scalar form (the i386 deliverable's code and the oracle of
// the kernel tests) beside its SSE2 body.  The routines of fixed_point and
// primitives call these; the kernels call nothing of the engine above the
// width helpers of fixed_math.h.
#include "engine/math/kernels.h"

#include "engine/math/fixed_math.h"

#if QUARIX_EC_SSE2_KERNELS
#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#endif

namespace {

constexpr int kSolverLength = 128;
constexpr int kRowProductShift = 7;

}  // namespace

void QuarixEcRecursionStepScalar(int32_t *v, int16_t b, const int16_t *f, const int16_t *l) {
    if (b < 1 || b > kSolverLength) return;
    const int16_t lb = l[b - 1];
    const int16_t fb = f[b - 1];
    for (int i = 0; i < kSolverLength - 1; ++i) {
        const int32_t step = QuarixEcSubWrap32(QuarixEcMul16x16(l[i], lb), QuarixEcMul16x16(f[i], fb));
        v[i + 1] = QuarixEcAddWrap32(v[i + 1], step);
    }
}

void QuarixEcRowProductScalar(const int32_t *row, int16_t s, const int16_t *p, int32_t *out) {
    int64_t sum = 0;
    for (int j = 0; j < kSolverLength; ++j) sum += QuarixEcMul16x16(QuarixEcWrap16(QuarixEcShr32(row[j], s)), p[j]);
    *out = QuarixEcWrap32(sum >> kRowProductShift);
}

#if QUARIX_EC_SSE2_KERNELS

namespace {

constexpr int kLanes16 = 8;

__m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
void Store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// The sum of the four 32-bit lanes, in 64 bits.
int64_t LaneSum(__m128i v) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// The sum of the four 32-bit lanes modulo 2^32, in lane 0.
__m128i WrappedLaneSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Pair sums of pmaddwd into an exact total.  A lane's true value t lies in
// (-2^31, 2^31]; only t = 2^31 (both pairs -32768 x -32768) wraps, to -2^31.
// Each lane value less 1 (wrapping) is t - 1 exactly; its high 16 bits
// (signed) and low 16 bits (unsigned) are summed in 32-bit lanes, which hold
// 32768 such values; the 1s come back by count.
struct PairSums {
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    int32_t lanes = 0;
    void Add(__m128i madd) {
        const __m128i d = _mm_sub_epi32(madd, _mm_set1_epi32(1));
        high = _mm_add_epi32(high, _mm_srai_epi32(d, 16));
        low = _mm_add_epi32(low, _mm_and_si128(d, _mm_set1_epi32(0xffff)));
        lanes += 4;
    }
    int64_t Total() const { return LaneSum(high) * 65536 + LaneSum(low) + lanes; }
};

}  // namespace

namespace {

// l[i] lb - f[i] fb as one pmaddwd of the pairs (l[i], f[i]) and (lb, -fb);
// fb = -32768 (no 16-bit -fb) takes the scalar form.
__m128i RecursionCoefficients(int16_t lb, int16_t fb) {
    return _mm_set1_epi32(
        static_cast<int32_t>((uint32_t{static_cast<uint16_t>(-fb)} << 16) | static_cast<uint16_t>(lb)));
}

// Eight values of a row shifted right by count, their low 16 bits.  Each
// lane is sign-extended from its low 16 bits first, so that the saturating
// pack keeps them unchanged.
__m128i NarrowRow(__m128i first, __m128i second, __m128i count) {
    const __m128i a = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(first, count), 16), 16);
    const __m128i b = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(second, count), 16), 16);
    return _mm_packs_epi32(a, b);
}

// The arithmetic shift saturates its count at 31 as QuarixEcShr32 does;
// counts below 1 leave the values.
__m128i RowShift(int16_t s) { return _mm_cvtsi32_si128(s > 0 ? s : 0); }

// The low 32 bits of the row product's sum shifted right by 7.
int32_t RowResult(const PairSums &sums) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sums.Total() >> kRowProductShift)));
}

}  // namespace

void QuarixEcRecursionStepSse2(int32_t *v, int16_t b, const int16_t *f, const int16_t *l) {
    if (b < 1 || b > kSolverLength) return;
    const int16_t lb = l[b - 1];
    const int16_t fb = f[b - 1];
    if (fb == INT16_MIN) {
        QuarixEcRecursionStepScalar(v, b, f, l);
        return;
    }
    const __m128i coefficients = RecursionCoefficients(lb, fb);
    int32_t *out = v + 1;
    constexpr int kCount = kSolverLength - 1;
    int i = 0;
    for (; i + kLanes16 <= kCount; i += kLanes16) {
        const __m128i lv = Load(l + i), fv = Load(f + i);
        const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi16(lv, fv), coefficients);
        const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi16(lv, fv), coefficients);
        Store(out + i, _mm_add_epi32(Load(out + i), first));
        Store(out + i + 4, _mm_add_epi32(Load(out + i + 4), second));
    }
    for (; i < kCount; ++i) {
        const uint32_t step = static_cast<uint32_t>(int32_t{l[i]} * lb) - static_cast<uint32_t>(int32_t{f[i]} * fb);
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) + step);
    }
}

void QuarixEcRowProductSse2(const int32_t *row, int16_t s, const int16_t *p, int32_t *out) {
    const __m128i count = RowShift(s);
    PairSums sums;
    for (int j = 0; j < kSolverLength; j += kLanes16) {
        sums.Add(_mm_madd_epi16(NarrowRow(Load(row + j), Load(row + j + 4), count), Load(p + j)));
    }
    *out = RowResult(sums);
}

void QuarixEcRowStepSse2(int32_t *v, int16_t b, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                         int32_t *out) {
    if (b < 1 || b > kSolverLength || f[b - 1] == INT16_MIN) {
        QuarixEcRecursionStepSse2(v, b, f, l);
        QuarixEcRowProductSse2(v, s, p, out);
        return;
    }
    // Row value j takes the step of l[j - 1] and f[j - 1]: the chunk at j
    // reads them from j - 1, the first chunk from 0 moved up one lane (value 0
    // takes no step; the zero pair gives it 0).
    const __m128i coefficients = RecursionCoefficients(l[b - 1], f[b - 1]);
    const __m128i count = RowShift(s);
    PairSums sums;
    const auto chunk = [&](int j, __m128i lv, __m128i fv) {
        const __m128i first =
            _mm_add_epi32(Load(v + j), _mm_madd_epi16(_mm_unpacklo_epi16(lv, fv), coefficients));
        const __m128i second =
            _mm_add_epi32(Load(v + j + 4), _mm_madd_epi16(_mm_unpackhi_epi16(lv, fv), coefficients));
        Store(v + j, first);
        Store(v + j + 4, second);
        sums.Add(_mm_madd_epi16(NarrowRow(first, second, count), Load(p + j)));
    };
    chunk(0, _mm_slli_si128(Load(l), 2), _mm_slli_si128(Load(f), 2));
    // Unrolled three chunks at a time, the compiler keeps the sums in place
    // instead of copying them at every chunk.
#pragma GCC unroll 3
    for (int j = kLanes16; j < kSolverLength; j += kLanes16) chunk(j, Load(l + j - 1), Load(f + j - 1));
    *out = RowResult(sums);
}

void QuarixEcMatrixRowsSse2(int32_t *centre, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                            int32_t *product) {
    // A direction value -32768 can make a pair sum 2^31, beyond int32: the
    // row steps that count it back.
    bool corner = false;
    for (int j = 0; j < kSolverLength; ++j) corner |= p[j] == INT16_MIN;
    if (corner) {
        for (int b = 0; b < kSolverLength; ++b) {
            QuarixEcRowStepSse2(centre - b, static_cast<int16_t>(b), f, l, s, p, &product[b]);
        }
        return;
    }
    // What stays the same over the 128 rows, laid out once: the pairs
    // (l[j - 1], f[j - 1]) row value j takes its step from ((0, 0) for value
    // 0), and the direction in the order the narrowing below leaves the row:
    // a chunk of eight holds values j + k in its even and j + 4 + k in its odd
    // 16-bit lanes.
    alignas(16) int16_t pairs[2 * kSolverLength];
    alignas(16) int16_t direction[kSolverLength];
    pairs[0] = pairs[1] = 0;
    for (int j = 1; j < kSolverLength; ++j) {
        pairs[2 * j] = l[j - 1];
        pairs[2 * j + 1] = f[j - 1];
    }
    for (int j = 0; j < kSolverLength; j += kLanes16) {
        for (int k = 0; k < 4; ++k) {
            direction[j + 2 * k] = p[j + k];
            direction[j + 2 * k + 1] = p[j + 4 + k];
        }
    }
    const __m128i count = RowShift(s);
    const __m128i lowHalf = _mm_set1_epi32(0xffff);
    for (int b = 0; b < kSolverLength; ++b) {
        int32_t *v = centre - b;
        // Row 0 takes no step, and a row with F[b - 1] = -32768 its scalar
        // step: both then add the zero pair.
        __m128i coefficients = _mm_setzero_si128();
        if (b >= 1) {
            if (f[b - 1] == INT16_MIN) {
                QuarixEcRecursionStepScalar(v, static_cast<int16_t>(b), f, l);
            } else {
                coefficients = RecursionCoefficients(l[b - 1], f[b - 1]);
            }
        }
        // Every pair sum t lies within +-2^31 here.  wrapped is the sum of
        // the t modulo 2^32, high the sum of t >> 16; the exact sum is high
        // 2^16 plus the sum of the low halves, which lies in 0 .. 2^22 and so
        // is wrapped - high 2^16 modulo 2^32.
        __m128i wrapped = _mm_setzero_si128();
        __m128i high = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int j = 0; j < kSolverLength; j += kLanes16) {
            const __m128i first =
                _mm_add_epi32(Load(v + j), _mm_madd_epi16(Load(pairs + 2 * j), coefficients));
            const __m128i second =
                _mm_add_epi32(Load(v + j + 4), _mm_madd_epi16(Load(pairs + 2 * j + kLanes16), coefficients));
            Store(v + j, first);
            Store(v + j + 4, second);
            const __m128i narrow = _mm_or_si128(_mm_and_si128(_mm_sra_epi32(first, count), lowHalf),
                                                _mm_slli_epi32(_mm_sra_epi32(second, count), 16));
            const __m128i sums = _mm_madd_epi16(narrow, Load(direction + j));
            wrapped = _mm_add_epi32(wrapped, sums);
            high = _mm_add_epi32(high, _mm_srai_epi32(sums, 16));
        }
        // Both lane sums fit in 32 bits (high's within +-2^21).
        const int32_t highSum = _mm_cvtsi128_si32(WrappedLaneSum(high));
        const uint32_t lowSum = static_cast<uint32_t>(_mm_cvtsi128_si32(WrappedLaneSum(wrapped))) -
                                (static_cast<uint32_t>(highSum) << 16);
        const int64_t total = int64_t{highSum} * 65536 + int64_t{lowSum};
        product[b] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total >> kRowProductShift)));
    }
}

int32_t QuarixEcSumShr7Sse2(const int32_t *v, int32_t n) {
    // Each value lies in -2^24 .. 2^24 - 1, 128 of them within int32.
    assert(n <= kSolverLength);
    __m128i sums = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) sums = _mm_add_epi32(sums, _mm_srai_epi32(Load(v + i), 7));
    int32_t sum = static_cast<int32_t>(LaneSum(sums));
    for (; i < n; ++i) sum += v[i] >> 7;
    return sum;
}

#endif

void QuarixEcPairPowers16Scalar(const int16_t *a, uint16_t n, uint32_t *out) {
    for (uint16_t k = 0; k < n; ++k) {
        out[k] = static_cast<uint32_t>(QuarixEcMul16x16(a[2 * k], a[2 * k])) +
                 static_cast<uint32_t>(QuarixEcMul16x16(a[2 * k + 1], a[2 * k + 1]));
    }
}

#if QUARIX_EC_SSE2_KERNELS

void QuarixEcPairPowers16Sse2(const int16_t *a, uint16_t n, uint32_t *out) {
    // pmaddwd of a pair with itself; the one sum beyond int32, 2^31, is the
    // same pattern read unsigned.
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i v = Load(a + 2 * k);
        Store(out + k, _mm_madd_epi16(v, v));
    }
    for (; k < n; ++k) {
        out[k] = static_cast<uint32_t>(int32_t{a[2 * k]} * a[2 * k]) + static_cast<uint32_t>(int32_t{a[2 * k + 1]} * a[2 * k + 1]);
    }
}

void QuarixEcSaturatedPairPowers16Sse2(const int16_t *a, uint16_t n, int32_t *out) {
    // 2^31 comes out of pmaddwd as -2^31, which the all-ones of its compare
    // turns into 2^31 - 1.
    const __m128i wrapped = _mm_set1_epi32(INT32_MIN);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i v = Load(a + 2 * k);
        const __m128i sums = _mm_madd_epi16(v, v);
        Store(out + k, _mm_add_epi32(sums, _mm_cmpeq_epi32(sums, wrapped)));
    }
    for (; k < n; ++k) {
        const int64_t sum = int64_t{a[2 * k]} * a[2 * k] + int64_t{a[2 * k + 1]} * a[2 * k + 1];
        out[k] = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    }
}

#endif

void QuarixEcSpectrumCombine16Scalar(const int16_t *a, const int16_t *b, uint16_t s, uint16_t last, int16_t *out) {
    // Words 4k and 4k + 1 are sums, 4k + 2 and 4k + 3 differences; nothing
    // beyond word `last` is written.
    for (uint32_t i = 0; i <= last; ++i) {
        const int32_t shifted = QuarixEcShr32(b[i], s);
        const bool sum = (i & 2u) == 0;
        out[i] = QuarixEcWrap16(sum ? a[i] + shifted : a[i] - shifted);
    }
}

#if QUARIX_EC_SSE2_KERNELS

void QuarixEcSpectrumCombine16Sse2(const int16_t *a, const int16_t *b, uint16_t s, uint16_t last, int16_t *out) {
    // psraw fills with the sign from a count of 16 on, as the 32-bit shift
    // of a 16-bit value does; words 2, 3, 6 and 7 of eight take the shifted
    // value negated, (x ^ -1) - -1, all modulo 2^16.
    const __m128i count = _mm_cvtsi32_si128(s);
    const __m128i negate = _mm_set_epi16(-1, -1, 0, 0, -1, -1, 0, 0);
    const uint32_t words = uint32_t{last} + 1;
    uint32_t i = 0;
    for (; i + kLanes16 <= words; i += kLanes16) {
        const __m128i shifted = _mm_sra_epi16(Load(b + i), count);
        Store(out + i, _mm_add_epi16(Load(a + i), _mm_sub_epi16(_mm_xor_si128(shifted, negate), negate)));
    }
    if (i < words) QuarixEcSpectrumCombine16Scalar(a + i, b + i, s, static_cast<uint16_t>(words - 1 - i), out + i);
}

uint32_t QuarixEcSumAbs16Sse2(const int16_t *v, uint16_t n) {
    // |x| as an unsigned 16-bit pattern, (x ^ sign) - sign, widened to 32-bit
    // lanes; 32-bit lanes hold 65535 magnitudes.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    int32_t i = 0;
    for (; i + kLanes16 <= n; i += kLanes16) {
        const __m128i x = Load(v + i);
        const __m128i sign = _mm_srai_epi16(x, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
        sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_unpacklo_epi16(magnitude, zero), _mm_unpackhi_epi16(magnitude, zero)));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
    uint32_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) sum += v[i] < 0 ? 0u - static_cast<uint32_t>(v[i]) : static_cast<uint32_t>(v[i]);
    return sum;
}

int32_t QuarixEcLargestMagnitude16Sse2(const int16_t *v, uint16_t n) {
    // max(x, 0 - x) with the difference saturated: |-32768| counts as 32767.
    const __m128i zero = _mm_setzero_si128();
    __m128i largest = zero;
    int32_t i = 0;
    for (; i + kLanes16 <= n; i += kLanes16) {
        const __m128i x = Load(v + i);
        largest = _mm_max_epi16(largest, _mm_max_epi16(x, _mm_subs_epi16(zero, x)));
    }
    largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0x4e));
    largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0xb1));
    largest = _mm_max_epi16(largest, _mm_shufflelo_epi16(largest, 0xb1));
    int32_t result = static_cast<int16_t>(_mm_cvtsi128_si32(largest));
    for (; i < n; ++i) {
        const int32_t x = v[i];
        result = std::max(result, std::min(x < 0 ? -x : x, int32_t{INT16_MAX}));
    }
    return result;
}

#endif

void QuarixEcConjugateProducts16Scalar(const int16_t *a, const int16_t *b, uint16_t n, int16_t s, int32_t *out) {
    for (uint16_t k = 0; k < n; ++k) {
        const int16_t ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        out[2 * k] = QuarixEcShr32(QuarixEcAddWrap32(QuarixEcMul16x16(ar, br), QuarixEcMul16x16(ai, bi)), s);
        out[2 * k + 1] = QuarixEcShr32(QuarixEcSubWrap32(QuarixEcMul16x16(ai, br), QuarixEcMul16x16(ar, bi)), s);
    }
}

#if QUARIX_EC_SSE2_KERNELS

void QuarixEcConjugateProducts16Sse2(const int16_t *a, const int16_t *b, uint16_t n, int16_t s, int32_t *out) {
    // Real parts: pmaddwd of (ar, ai) and (br, bi), exact modulo 2^32.
    // Imaginary parts: ai br - ar bi = ai br + ar ~bi + ar, as pmaddwd of
    // (ai, ar) and (br, ~bi) plus ar; ~bi has a 16-bit form where -bi may not.
    const __m128i count = _mm_cvtsi32_si128(s > 0 ? s : 0);
    const __m128i notOdd = _mm_set1_epi32(static_cast<int32_t>(0xffff0000u));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i va = Load(a + 2 * k), vb = Load(b + 2 * k);
        const __m128i re = _mm_madd_epi16(va, vb);
        const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(va, 0xb1), 0xb1);
        const __m128i ar = _mm_srai_epi32(_mm_slli_epi32(va, 16), 16);
        const __m128i im = _mm_add_epi32(_mm_madd_epi16(swapped, _mm_xor_si128(vb, notOdd)), ar);
        const __m128i r = _mm_sra_epi32(re, count), i = _mm_sra_epi32(im, count);
        Store(out + 2 * k, _mm_unpacklo_epi32(r, i));
        Store(out + 2 * k + 4, _mm_unpackhi_epi32(r, i));
    }
    if (k < n) QuarixEcConjugateProducts16Scalar(a + 2 * k, b + 2 * k, static_cast<uint16_t>(n - k), s, out + 2 * k);
}

namespace {

// Outputs formed from one split of the input.
constexpr int32_t kSlidingBlock = 32;
constexpr int32_t kSplitValues = kSlidingBlock + kQuarixEcSlidingTapsMax;

// Four sums of four lanes each, as the four lanes of one vector.
__m128i SumLanes4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Each input value as x = 256 high + low, high = x >> 8 in -128..127 and low
// = x & 255.  A product with a tap is then below 2^23 in magnitude, so that
// the 32-bit lanes of pmaddwd hold every partial sum of up to 128 taps
// exactly; the total is 256 x the high sum + the low sum.
// kTaps > 0 fixes the tap count at compile time, so that the loop over the
// taps unrolls (four chunks at a time: more spills the accumulators); 0 takes
// it from tapCount.
template <int32_t kTaps>
void SlidingBlock(const int16_t *x, const int16_t *taps, int32_t tapCount, int32_t outputs, int64_t *sums) {
    const int32_t n = kTaps > 0 ? kTaps : tapCount;
    alignas(16) int16_t high[kSplitValues];
    alignas(16) int16_t low[kSplitValues];
    const int32_t values = outputs + n - 1;
    const __m128i lowMask = _mm_set1_epi16(0xff);
    int32_t i = 0;
    for (; i + kLanes16 <= values; i += kLanes16) {
        const __m128i v = Load(x + i);
        _mm_store_si128(reinterpret_cast<__m128i *>(high + i), _mm_srai_epi16(v, 8));
        _mm_store_si128(reinterpret_cast<__m128i *>(low + i), _mm_and_si128(v, lowMask));
    }
    for (; i < values; ++i) {
        high[i] = static_cast<int16_t>(x[i] >> 8);
        low[i] = static_cast<int16_t>(x[i] & 0xff);
    }
    int32_t k = 0;
    for (; k + 4 <= outputs; k += 4) {
        __m128i h0 = _mm_setzero_si128(), h1 = h0, h2 = h0, h3 = h0;
        __m128i l0 = h0, l1 = h0, l2 = h0, l3 = h0;
        const int16_t *hp = high + k;
        const int16_t *lp = low + k;
#pragma GCC unroll 4
        for (int32_t j = 0; j < n; j += kLanes16) {
            const __m128i t = Load(taps + j);
            h0 = _mm_add_epi32(h0, _mm_madd_epi16(Load(hp + j), t));
            l0 = _mm_add_epi32(l0, _mm_madd_epi16(Load(lp + j), t));
            h1 = _mm_add_epi32(h1, _mm_madd_epi16(Load(hp + j + 1), t));
            l1 = _mm_add_epi32(l1, _mm_madd_epi16(Load(lp + j + 1), t));
            h2 = _mm_add_epi32(h2, _mm_madd_epi16(Load(hp + j + 2), t));
            l2 = _mm_add_epi32(l2, _mm_madd_epi16(Load(lp + j + 2), t));
            h3 = _mm_add_epi32(h3, _mm_madd_epi16(Load(hp + j + 3), t));
            l3 = _mm_add_epi32(l3, _mm_madd_epi16(Load(lp + j + 3), t));
        }
        alignas(16) int32_t hs[4], ls[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(hs), SumLanes4(h0, h1, h2, h3));
        _mm_store_si128(reinterpret_cast<__m128i *>(ls), SumLanes4(l0, l1, l2, l3));
        for (int m = 0; m < 4; ++m) sums[k + m] = int64_t{hs[m]} * 256 + ls[m];
    }
    for (; k < outputs; ++k) {
        __m128i h = _mm_setzero_si128(), l = h;
        for (int32_t j = 0; j < n; j += kLanes16) {
            const __m128i t = Load(taps + j);
            h = _mm_add_epi32(h, _mm_madd_epi16(Load(high + k + j), t));
            l = _mm_add_epi32(l, _mm_madd_epi16(Load(low + k + j), t));
        }
        sums[k] = LaneSum(h) * 256 + LaneSum(l);
    }
}

}  // namespace

void QuarixEcCrossfadeSse2(const int16_t *x, const int16_t *tapsA, const int16_t *tapsB, int32_t n, int16_t *workTaps,
                           int64_t *sums) {
    assert(n <= kQuarixEcCrossfadeOutputsMax);
    constexpr int32_t kWeightStep = 2047;
    constexpr int32_t kFullWeight = 32767;
    // The pairs (B[k], A[k]) against (w, 32767 - w): one pmaddwd per four taps.
    const __m128i a0 = Load(tapsA), a1 = Load(tapsA + kLanes16);
    const __m128i b0 = Load(tapsB), b1 = Load(tapsB + kLanes16);
    const __m128i pairs[4] = {_mm_unpacklo_epi16(b0, a0), _mm_unpackhi_epi16(b0, a0), _mm_unpacklo_epi16(b1, a1),
                              _mm_unpackhi_epi16(b1, a1)};
    const __m128i lowMask = _mm_set1_epi16(0xff);
    __m128i t0 = _mm_setzero_si128(), t1 = t0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t w = kWeightStep * i;
        const __m128i weights =
            _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kFullWeight - w) << 16) | static_cast<uint32_t>(w)));
        const auto tap4 = [&](int m) { return _mm_srai_epi32(_mm_madd_epi16(pairs[m], weights), 16); };
        t0 = _mm_packs_epi32(tap4(0), tap4(1));
        t1 = _mm_packs_epi32(tap4(2), tap4(3));
        // The window split into high and low bytes as in SlidingBlock.
        const __m128i v0 = Load(x + i), v1 = Load(x + i + kLanes16);
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_srai_epi16(v0, 8), t0), _mm_madd_epi16(_mm_srai_epi16(v1, 8), t1));
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(v0, lowMask), t0),
                                          _mm_madd_epi16(_mm_and_si128(v1, lowMask), t1));
        sums[i] = LaneSum(high) * 256 + LaneSum(low);
    }
    if (n > 0) {
        Store(workTaps, t0);
        Store(workTaps + kLanes16, t1);
    }
}

void QuarixEcSlidingDotSse2(const int16_t *x, const int16_t *taps, int32_t tapCount, int32_t outputs, int64_t *sums) {
    assert(tapCount % kLanes16 == 0 && tapCount <= kQuarixEcSlidingTapsMax);
    for (int32_t k = 0; k < outputs; k += kSlidingBlock) {
        const int32_t count = std::min(kSlidingBlock, outputs - k);
        // The echo filter's and the suppression filter's tap counts unrolled.
        if (tapCount == kQuarixEcSlidingTapsMax) {
            SlidingBlock<kQuarixEcSlidingTapsMax>(x + k, taps, tapCount, count, sums + k);
        } else if (tapCount == 2 * kLanes16) {
            SlidingBlock<2 * kLanes16>(x + k, taps, tapCount, count, sums + k);
        } else {
            SlidingBlock<0>(x + k, taps, tapCount, count, sums + k);
        }
    }
}

#endif  // QUARIX_EC_SSE2_KERNELS
