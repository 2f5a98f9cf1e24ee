// The engine's SIMD kernels against their scalar forms: random inputs of
// several value ranges and the -32768 corners.  On a build without the kernels
// (the i386 deliverable) the tests say so and skip.
#include "dsp/core/dispatch.h"
#include "engine/math/kernels.h"
#include "engine/math/primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <vector>

namespace {

#if QUARIX_EC_SSE2_KERNELS

constexpr int kLength = 128;

// Values of one of four kinds: the full 16-bit range, small values, values
// next to the extremes, and -32768 everywhere.
class Values {
public:
    explicit Values(uint32_t seed) : rng_(seed) {}

    int16_t Next16(int kind) {
        switch (kind) {
        case 0: return static_cast<int16_t>(Uniform(INT16_MIN, INT16_MAX));
        case 1: return static_cast<int16_t>(Uniform(-300, 300));
        case 2: return static_cast<int16_t>(Uniform(0, 1) != 0 ? Uniform(INT16_MIN, INT16_MIN + 3)
                                                               : Uniform(INT16_MAX - 3, INT16_MAX));
        default: return INT16_MIN;
        }
    }
    int32_t Next32(int kind) {
        switch (kind) {
        case 0: return static_cast<int32_t>(rng_());
        case 1: return Uniform(-100000, 100000);
        case 2: return Uniform(0, 1) != 0 ? Uniform(INT32_MIN, INT32_MIN + 3) : Uniform(INT32_MAX - 3, INT32_MAX);
        default: return INT32_MIN;
        }
    }
    int32_t Uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }

    template <class T, std::size_t N>
    void Fill(std::array<T, N> &v, int kind) {
        for (T &x : v) {
            if constexpr (sizeof(T) == 2) {
                x = Next16(kind);
            } else {
                x = Next32(kind);
            }
        }
    }
    // A kind per call: mostly the full range, often a corner.
    int Kind() { return Uniform(0, 7) < 4 ? 0 : Uniform(1, 3); }

private:
    std::mt19937 rng_;
};

TEST(EngineKernels, RecursionStepMatchesScalar) {
    Values values(7);
    for (int trial = 0; trial < 4000; ++trial) {
        std::array<int32_t, kLength> v{};
        std::array<int16_t, kLength> f{}, l{};
        values.Fill(v, values.Kind());
        values.Fill(f, values.Kind());
        values.Fill(l, values.Kind());
        // b = 1..128 and, now and then, the b outside it (no change).
        const int16_t b = static_cast<int16_t>(trial % 131);
        if (trial % 5 == 0) f[(b + kLength - 1) % kLength] = INT16_MIN;  // F[b - 1] = -32768
        std::array<int32_t, kLength> expected = v;
        QuarixEcRecursionStepScalar(expected.data(), b, f.data(), l.data());
        QuarixEcRecursionStepSse2(v.data(), b, f.data(), l.data());
        ASSERT_EQ(v, expected) << "trial " << trial << " b " << b;
    }
}

TEST(EngineKernels, RowProductMatchesScalar) {
    Values values(11);
    const int16_t shifts[] = {-3, 0, 1, 7, 15, 16, 17, 30, 31, 32, 40, INT16_MAX};
    for (int trial = 0; trial < 6000; ++trial) {
        std::array<int32_t, kLength> row{};
        std::array<int16_t, kLength> p{};
        values.Fill(row, values.Kind());
        values.Fill(p, values.Kind());
        const int16_t s = shifts[trial % std::size(shifts)];
        int32_t expected = 0, got = 1;
        QuarixEcRowProductScalar(row.data(), s, p.data(), &expected);
        QuarixEcRowProductSse2(row.data(), s, p.data(), &got);
        ASSERT_EQ(got, expected) << "trial " << trial << " s " << s;
    }
    // The largest sum: every product (-32768)^2, 2^37 in all.
    std::array<int32_t, kLength> row{};
    std::array<int16_t, kLength> p{};
    row.fill(INT16_MIN);
    p.fill(INT16_MIN);
    int32_t got = 0;
    QuarixEcRowProductSse2(row.data(), 0, p.data(), &got);
    EXPECT_EQ(got, int32_t{1} << 30);  // 2^37 >> 7
}

// The fused row step: the recursion and the row product of the same row.
TEST(EngineKernels, RowStepMatchesRecursionThenProduct) {
    Values values(31);
    const int16_t shifts[] = {0, 3, 16, 31, 40};
    for (int trial = 0; trial < 4000; ++trial) {
        std::array<int32_t, kLength> v{};
        std::array<int16_t, kLength> f{}, l{}, p{};
        values.Fill(v, values.Kind());
        values.Fill(f, values.Kind());
        values.Fill(l, values.Kind());
        values.Fill(p, values.Kind());
        const int16_t b = static_cast<int16_t>(trial % 131);
        if (trial % 7 == 0) f[(b + kLength - 1) % kLength] = INT16_MIN;
        const int16_t s = shifts[trial % std::size(shifts)];
        std::array<int32_t, kLength> expected = v;
        int32_t expectedOut = 0, out = 1;
        QuarixEcRecursionStepScalar(expected.data(), b, f.data(), l.data());
        QuarixEcRowProductScalar(expected.data(), s, p.data(), &expectedOut);
        QuarixEcRowStepSse2(v.data(), b, f.data(), l.data(), s, p.data(), &out);
        ASSERT_EQ(v, expected) << "trial " << trial << " b " << b;
        ASSERT_EQ(out, expectedOut) << "trial " << trial << " b " << b;
    }
}

// The whole matrix product: the 128 row steps over the diagonal buffer, one
// by one in the scalar forms.  Directions with and without -32768 (the
// kernel's two paths), F values of -32768 (the rows that step in scalar).
TEST(EngineKernels, MatrixRowsMatchRowByRow) {
    Values values(43);
    const int16_t shifts[] = {0, 2, 16, 31, 40};
    for (int trial = 0; trial < 600; ++trial) {
        std::array<int32_t, 2 * kLength - 1> diagonals{};
        std::array<int16_t, kLength> f{}, l{}, p{};
        values.Fill(diagonals, values.Kind());
        values.Fill(f, values.Kind());
        values.Fill(l, values.Kind());
        values.Fill(p, values.Kind());
        if (trial % 2 == 0) std::replace(p.begin(), p.end(), int16_t{INT16_MIN}, int16_t{INT16_MIN + 1});
        if (trial % 3 == 0) f[values.Uniform(0, kLength - 1)] = INT16_MIN;
        const int16_t s = shifts[trial % std::size(shifts)];
        std::array<int32_t, 2 * kLength - 1> expected = diagonals;
        std::array<int32_t, kLength> expectedProduct{}, product{};
        for (int b = 0; b < kLength; ++b) {
            int32_t *v = expected.data() + kLength - 1 - b;
            QuarixEcRecursionStepScalar(v, static_cast<int16_t>(b), f.data(), l.data());
            QuarixEcRowProductScalar(v, s, p.data(), &expectedProduct[b]);
        }
        QuarixEcMatrixRowsSse2(diagonals.data() + kLength - 1, f.data(), l.data(), s, p.data(), product.data());
        ASSERT_EQ(diagonals, expected) << "trial " << trial;
        ASSERT_EQ(product, expectedProduct) << "trial " << trial;
    }
    // The largest sums without -32768 in the direction: every row value
    // -32768, every direction value -32767 or 32767.
    std::array<int32_t, 2 * kLength - 1> diagonals{};
    std::array<int16_t, kLength> zero{}, p{};
    for (int sign : {1, -1}) {
        diagonals.fill(INT16_MIN);
        p.fill(static_cast<int16_t>(sign * INT16_MAX));
        std::array<int32_t, kLength> product{};
        QuarixEcMatrixRowsSse2(diagonals.data() + kLength - 1, zero.data(), zero.data(), 0, p.data(), product.data());
        const int32_t expected = static_cast<int32_t>(-sign * ((int64_t{32768} * 32767 * kLength) >> 7));
        for (int32_t x : product) ASSERT_EQ(x, expected);
    }
}

// -32768 in the direction only past its first 64 words, at 64 and 68, which
// the fast path pairs in one pmaddwd lane: with every row value -32768 the
// pair sums to 2^31, beyond int32, so that only the row steps give each row's
// product, 2 x 2^30 >> 7 = 2^24.  F = L = 0 leaves the diagonals alone.
TEST(EngineKernels, MatrixRowsFallBackForMinus32768AnywhereInTheDirection) {
    std::array<int32_t, 2 * kLength - 1> diagonals{};
    diagonals.fill(INT16_MIN);
    std::array<int16_t, kLength> zero{}, p{};
    p[64] = p[68] = INT16_MIN;
    std::array<int32_t, kLength> product{};
    QuarixEcMatrixRowsSse2(diagonals.data() + kLength - 1, zero.data(), zero.data(), 0, p.data(), product.data());
    for (int b = 0; b < kLength; ++b) ASSERT_EQ(product[b], 16777216) << "row " << b;
    for (int32_t x : diagonals) ASSERT_EQ(x, INT16_MIN);
}

// Every length 0..128 of values of each kind, against 64-bit sums.
TEST(EngineKernels, SumShr7MatchesExactSums) {
    Values values(53);
    for (int trial = 0; trial < 2000; ++trial) {
        std::array<int32_t, kLength> v{};
        values.Fill(v, values.Kind());
        const int32_t n = trial % (kLength + 1);
        int64_t expected = 0;
        for (int32_t i = 0; i < n; ++i) expected += v[i] >> 7;
        ASSERT_EQ(QuarixEcSumShr7Sse2(v.data(), n), expected) << "trial " << trial << " n " << n;
    }
    std::array<int32_t, kLength> extreme{};
    extreme.fill(INT32_MIN);
    EXPECT_EQ(QuarixEcSumShr7Sse2(extreme.data(), kLength), INT32_MIN);
    extreme.fill(INT32_MAX);
    EXPECT_EQ(QuarixEcSumShr7Sse2(extreme.data(), kLength), int64_t{kLength} * (INT32_MAX >> 7));
}

// Saturated bin powers against 64-bit sums: every length 0..130, every kind
// of value; the pair (-32768, -32768) is the one that saturates.
TEST(EngineKernels, SaturatedPairPowersMatchExactSums) {
    Values values(67);
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<int16_t, 2 * 130> a{};
        values.Fill(a, values.Kind());
        const uint16_t n = static_cast<uint16_t>(trial % 131);
        std::array<int32_t, 131> out{};
        out.fill(-5);
        QuarixEcSaturatedPairPowers16Sse2(a.data(), n, out.data());
        for (int k = 0; k < 131; ++k) {
            const int64_t sum = int64_t{a[2 * k % 260]} * a[2 * k % 260] + int64_t{a[(2 * k + 1) % 260]} * a[(2 * k + 1) % 260];
            ASSERT_EQ(out[k], k < n ? std::min<int64_t>(sum, INT32_MAX) : -5) << "trial " << trial << " k " << k;
        }
    }
}

// Every last word 0..127, shift counts across the 16-bit width, and the
// words beyond the last left alone.
TEST(EngineKernels, SpectrumCombineMatchesScalar) {
    Values values(71);
    const uint16_t shifts[] = {0, 1, 7, 14, 15, 16, 17, 31, 32, 40, UINT16_MAX};
    for (int trial = 0; trial < 4000; ++trial) {
        std::array<int16_t, kLength> a{}, b{};
        values.Fill(a, values.Kind());
        values.Fill(b, values.Kind());
        const uint16_t s = shifts[trial % std::size(shifts)];
        const uint16_t last = static_cast<uint16_t>(trial % kLength);
        std::array<int16_t, kLength> expected{}, got{};
        expected.fill(77);
        got.fill(77);
        QuarixEcSpectrumCombine16Scalar(a.data(), b.data(), s, last, expected.data());
        QuarixEcSpectrumCombine16Sse2(a.data(), b.data(), s, last, got.data());
        ASSERT_EQ(got, expected) << "trial " << trial << " s " << s << " last " << last;
    }
}

// Bin powers: every length 0..130 (the tail after the groups of four) and the
// one power beyond int32, 2^31 of the pair (-32768, -32768).
TEST(EngineKernels, PairPowersMatchScalar) {
    Values values(19);
    for (int trial = 0; trial < 2000; ++trial) {
        std::array<int16_t, 2 * 131> a{};
        values.Fill(a, values.Kind());
        const auto n = static_cast<uint16_t>(trial % 131);
        std::array<uint32_t, 132> got{}, expected{};
        got.fill(7);
        expected.fill(7);
        QuarixEcPairPowers16Scalar(a.data(), n, expected.data());
        QuarixEcPairPowers16Sse2(a.data(), n, got.data());
        ASSERT_EQ(got, expected) << "trial " << trial;
    }
    const int16_t corner[8] = {INT16_MIN, INT16_MIN, INT16_MIN, INT16_MAX, 0, INT16_MIN, -1, 1};
    uint32_t powers[4] = {};
    QuarixEcPairPowers16Sse2(corner, 4, powers);
    EXPECT_EQ(powers[0], uint32_t{1} << 31);
    EXPECT_EQ(powers[1], (uint32_t{1} << 30) + 32767u * 32767u);
    EXPECT_EQ(powers[2], uint32_t{1} << 30);
    EXPECT_EQ(powers[3], 2u);
}

// Sums of magnitudes: every length 0..140, and 65535 values of -32768 (the
// largest sum, 2^31 - 2^15).
TEST(EngineKernels, SumAbsMatchesScalar) {
    Values values(37);
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<int16_t, 140> v{};
        values.Fill(v, values.Kind());
        const auto n = static_cast<uint16_t>(trial % 141);
        uint32_t expected = 0;
        for (uint16_t i = 0; i < n; ++i) expected += static_cast<uint32_t>(std::abs(int32_t{v[i]}));
        ASSERT_EQ(QuarixEcSumAbs16Sse2(v.data(), n), expected) << "trial " << trial;
    }
    const std::vector<int16_t> corner(65535, INT16_MIN);
    EXPECT_EQ(QuarixEcSumAbs16Sse2(corner.data(), 65535), 65535u * 32768u);
}

// The largest magnitude of every length 0..140, -32768 counting as 32767.
TEST(EngineKernels, LargestMagnitudeMatchesScalar) {
    Values values(29);
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<int16_t, 140> v{};
        values.Fill(v, values.Kind());
        const auto n = static_cast<uint16_t>(trial % 141);
        if (n > 0 && trial % 3 == 0) v[trial % n] = INT16_MIN;
        int32_t expected = 0;
        for (uint16_t i = 0; i < n; ++i) expected = std::max(expected, std::min(std::abs(int32_t{v[i]}), 32767));
        ASSERT_EQ(QuarixEcLargestMagnitude16Sse2(v.data(), n), expected) << "trial " << trial;
    }
}

// Products with the conjugate: wrapping sums, every shift of the cross
// spectra and beyond, lengths with a tail after the groups of four.
TEST(EngineKernels, ConjugateProductsMatchScalar) {
    Values values(23);
    const int16_t shifts[] = {-1, 0, 1, 2, 3, 31, 40};
    for (int trial = 0; trial < 2000; ++trial) {
        std::array<int16_t, 2 * 131> a{}, b{};
        values.Fill(a, values.Kind());
        values.Fill(b, values.Kind());
        const auto n = static_cast<uint16_t>(trial % 131);
        const int16_t s = shifts[trial % std::size(shifts)];
        std::array<int32_t, 2 * 132> got{}, expected{};
        got.fill(7);
        expected.fill(7);
        QuarixEcConjugateProducts16Scalar(a.data(), b.data(), n, s, expected.data());
        QuarixEcConjugateProducts16Sse2(a.data(), b.data(), n, s, got.data());
        ASSERT_EQ(got, expected) << "trial " << trial;
    }
}

// The exact sums of the echo filter's shape (32 outputs of 128 taps) and of
// the suppression filter's (16 taps), and of lengths that leave a tail of
// single outputs and several 32-output blocks.
TEST(EngineKernels, SlidingDotMatchesExactSums) {
    Values values(13);
    struct Shape {
        int32_t taps, outputs;
    } shapes[] = {{128, 32}, {16, 32}, {16, 16}, {8, 1}, {24, 7}, {128, 70}, {16, 0}};
    for (int trial = 0; trial < 1200; ++trial) {
        const Shape shape = shapes[trial % std::size(shapes)];
        std::array<int16_t, 256> x{}, taps{};
        values.Fill(x, values.Kind());
        values.Fill(taps, values.Kind());
        std::array<int64_t, 80> sums{};
        sums.fill(-1);
        QuarixEcSlidingDotSse2(x.data(), taps.data(), shape.taps, shape.outputs, sums.data());
        for (int32_t k = 0; k < shape.outputs; ++k) {
            int64_t expected = 0;
            for (int32_t j = 0; j < shape.taps; ++j) expected += int64_t{x[k + j]} * taps[j];
            ASSERT_EQ(sums[k], expected) << "trial " << trial << " output " << k;
        }
        ASSERT_EQ(sums[shape.outputs], -1) << "trial " << trial;  // nothing written past the outputs
    }
}

// The batched suppression filter gives the rounding and saturation of one
// scaled dot product per output.
TEST(EngineKernels, FirMatchesOneDotProductPerOutput) {
    Values values(17);
    for (int trial = 0; trial < 600; ++trial) {
        std::array<int16_t, 16 + 40> source{};
        std::array<int16_t, kQuarixEcFirTaps> taps{};
        values.Fill(source, values.Kind());
        values.Fill(taps, values.Kind());
        const int32_t length = 1 + trial % 39;
        std::array<int16_t, 40> got{}, expected{};
        QuarixEcFir16(source.data(), length, taps.data(), kQuarixEcFirTaps, got.data());
        for (int32_t i = 0; i < length; ++i) {
            (void)DspDotProductI16Scaled(source.data() + i + 1, taps.data(), kQuarixEcFirTaps, &expected[i],
                                         kQuarixEcFirScale);
        }
        ASSERT_EQ(got, expected) << "trial " << trial;
    }
}

// The cross-fading filter: work taps by the weight formula, then one scaled
// dot product per output; the work taps left are the last output's.
TEST(EngineKernels, CrossfadeMatchesOneDotProductPerOutput) {
    Values values(41);
    for (int trial = 0; trial < 600; ++trial) {
        std::array<int16_t, 16 + 40> source{};
        std::array<int16_t, kQuarixEcFirTaps> a{}, b{};
        values.Fill(source, values.Kind());
        values.Fill(a, values.Kind());
        values.Fill(b, values.Kind());
        const int32_t length = trial % 18;
        std::array<int16_t, 40> got{}, expected{};
        std::array<int16_t, kQuarixEcFirTaps> work{}, expectedWork{};
        QuarixEcFirCrossfade(source.data(), length, a.data(), b.data(), work.data(), kQuarixEcFirTaps, got.data());
        for (int32_t i = 0; i < length; ++i) {
            const int32_t w = 2047 * i;
            for (int k = 0; k < kQuarixEcFirTaps; ++k) {
                const uint32_t mix = static_cast<uint32_t>(b[k] * w) + static_cast<uint32_t>(a[k] * (32767 - w));
                expectedWork[k] = static_cast<int16_t>(static_cast<int32_t>(mix) >> 16);
            }
            (void)DspDotProductI16Scaled(source.data() + i + 1, expectedWork.data(), kQuarixEcFirTaps, &expected[i],
                                         kQuarixEcCrossfadeScale);
        }
        ASSERT_EQ(got, expected) << "trial " << trial;
        ASSERT_EQ(work, expectedWork) << "trial " << trial;
    }
}

#else

TEST(EngineKernels, ScalarBuild) { GTEST_SKIP() << "this build runs the scalar forms only"; }

#endif

}  // namespace
