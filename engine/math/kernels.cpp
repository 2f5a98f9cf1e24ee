#include "engine/math/kernels.h"

#if QUARIX_EC_SSE2_KERNELS
#include <emmintrin.h>


namespace {

constexpr int kSolverLength = 128;
constexpr int kRowProductShift = 7;
constexpr int kLanes16 = 8;

__m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
void Store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// The sum of the four 32-bit lanes, in 64 bits.
int64_t LaneSum(__m128i v) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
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

void QuarixEcRecursionStepSse2(int32_t *v, int16_t b, const int16_t *f, const int16_t *l) {
    if (b < 1 || b > kSolverLength) return;
    const int16_t lb = l[b - 1];
    const int16_t fb = f[b - 1];
    // l[i] lb - f[i] fb as one pmaddwd of the pairs (l[i], f[i]) and (lb, -fb);
    // -fb has no 16-bit form for fb = -32768, which takes the scalar form.
    if (fb == INT16_MIN) {
        QuarixEcRecursionStepScalar(v, b, f, l);
        return;
    }
    const __m128i coefficients =
        _mm_set1_epi32(static_cast<int32_t>((uint32_t{static_cast<uint16_t>(-fb)} << 16) | static_cast<uint16_t>(lb)));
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
    // The arithmetic shift saturates its count at 31 as QuarixEcShr32 does;
    // counts below 1 leave the values.
    const __m128i count = _mm_cvtsi32_si128(s > 0 ? s : 0);
    PairSums sums;
    for (int j = 0; j < kSolverLength; j += kLanes16) {
        // The low 16 bits of each shifted value, sign-extended, so that the
        // saturating pack keeps them unchanged.
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(Load(row + j), count), 16), 16);
        const __m128i b = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(Load(row + j + 4), count), 16), 16);
        sums.Add(_mm_madd_epi16(_mm_packs_epi32(a, b), Load(p + j)));
    }
    // The low 32 bits of the sum shifted right by 7.
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sums.Total() >> kRowProductShift)));
}

#endif  // QUARIX_EC_SSE2_KERNELS
