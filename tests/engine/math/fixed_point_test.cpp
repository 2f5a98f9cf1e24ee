// The engine's fixed-point routines: one table per family, property tests of
// the division and the normalising dot products against exact arithmetic, the
// noise register and the fixed tables.
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t kMin32 = INT32_MIN;
constexpr int32_t kMax32 = INT32_MAX;

// Shift counts that bring the leading bit of a 16-bit value to bit 14. The rows give 1 → 14 and
// 0x3FFF → 1, while 0 and INT16_MIN both give 15.
TEST(EngineFixedPoint, BitPositionsAndBlockExponents) {
    struct Norm {
        int16_t a, shift;
    } norms[] = {{1, 14}, {0x4000, 0}, {0x3FFF, 1}, {0, 15}, {-1, 0}, {INT16_MIN, 15}, {-16384, 0}, {-32767, 14}};
    for (const Norm &k : norms) {
        int16_t out = -99;
        QuarixEcNormShift16(k.a, &out);
        EXPECT_EQ(out, k.shift) << k.a;
    }
    struct High {
        int32_t a;
        int16_t bit;
    } highs[] = {{0, -1}, {1, 0}, {kMin32, -1}, {-1, 30}, {0x40000000, 30}, {0x00012345, 16}};
    for (const High &k : highs) {
        int16_t out = -99;
        QuarixEcHighBit32(k.a, &out);
        EXPECT_EQ(out, k.bit) << k.a;
    }
    struct Exp32 {
        std::vector<int32_t> v;
        int16_t e;
    } exps32[] = {{{5, kMin32, 7}, 30}, {{0, 0}, 0}, {{}, 0},          {{-1}, 0},
                  {{-3, 2}, 1},         {{kMax32}, 30}, {{1 << 20, -(1 << 21)}, 21}};
    for (const Exp32 &k : exps32) {
        // The -99 start value shows that the routine really writes its output.
        int16_t out = -99;
        QuarixEcExponent32(k.v.data(), static_cast<uint16_t>(k.v.size()), &out);
        EXPECT_EQ(out, k.e);
    }
    struct Exp16 {
        std::vector<int16_t> v;
        int16_t e;
    } exps16[] = {{{INT16_MIN, 1}, 14}, {{1, INT16_MIN}, 14}, {{-32767}, 14}, {{255, -3}, 7}, {{0}, 0}};
    for (const Exp16 &k : exps16) {
        int16_t out = -99;
        QuarixEcExponent16(k.v.data(), static_cast<uint16_t>(k.v.size()), &out);
        EXPECT_EQ(out, k.e);
    }
}

// Normalise32To14 shifts the whole 128-word block so that its largest magnitude leads at bit 14,
// and returns the right shift. A max of 3 is moved left 13 and returns -13; a max of 2^20 is moved
// right 6 and returns 6, which also turns -128 into -2.
TEST(EngineFixedPoint, NormalisationShiftsToTheTargetExponent) {
    std::array<int32_t, 128> v{};
    v[5] = 3;
    v[9] = -2;
    EXPECT_EQ(QuarixEcNormalise32To14(v.data()), -13);
    EXPECT_EQ(v[5], 3 << 13);
    EXPECT_EQ(v[9], -2 * (1 << 13));

    v.fill(0);
    v[0] = 1 << 20;
    v[1] = -(1 << 7);
    EXPECT_EQ(QuarixEcNormalise32To14(v.data()), 6);
    EXPECT_EQ(v[0], 1 << 14);
    EXPECT_EQ(v[1], -2);

    v.fill(0);
    v[127] = 1;
    // Only the last of the 128 words is set, so a result of -30 shows that the scan reaches the
    // end of the block; an all-zero block also returns -30 and stays zero.
    EXPECT_EQ(QuarixEcNormalise32(v.data()), -30);
    EXPECT_EQ(v[127], 1 << 30);
    v.fill(0);
    EXPECT_EQ(QuarixEcNormalise32(v.data()), -30);
    EXPECT_EQ(v[0], 0);

    std::array<int16_t, 128> w{};
    // The 16-bit form targets bit 14: an all-zero block returns -14, and 5 is moved left 12.
    // Adding INT16_MIN, already at full scale, returns 0 and leaves the block unshifted.
    EXPECT_EQ(QuarixEcNormalise16(w.data()), -14);
    EXPECT_EQ(w[0], 0);
    w[3] = 5;
    EXPECT_EQ(QuarixEcNormalise16(w.data()), -12);
    EXPECT_EQ(w[3], 5 << 12);
    w[4] = INT16_MIN;
    EXPECT_EQ(QuarixEcNormalise16(w.data()), 0);
    EXPECT_EQ(w[4], INT16_MIN);
}

TEST(EngineFixedPoint, SolverRowSteps) {
    // v[i + 1] += L[i] L[b - 1] - F[i] F[b - 1], modulo 2^32.
    std::array<int32_t, 128> v{};
    std::array<int16_t, 128> f{}, l{};
    for (int i = 0; i < 128; ++i) {
        l[i] = static_cast<int16_t>(i);
        f[i] = 1;
    }
    // With b = 2 the step multiplies by l[1] = 3 and f[1] = 2, so v[i + 1] gains 3 l[i] - 2 f[i].
    // v[0] is never written, and the last update lands in v[127] from i = 126.
    l[1] = 3;  // L[b - 1]
    f[1] = 2;  // F[b - 1]
    v[1] = kMax32;
    // With l[0] = 1 and f[0] = 0 the first update adds exactly 3 to INT32_MAX, which shows that
    // the sum wraps rather than saturates.
    l[0] = 1;
    f[0] = 0;
    QuarixEcRecursionStep(v.data(), 2, f.data(), l.data());
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], kMin32 + 2);  // INT32_MAX + 3 wraps
    EXPECT_EQ(v[2], 3 * 3 - 2 * 2);
    EXPECT_EQ(v[100], 3 * 99 - 2);
    EXPECT_EQ(v[127], 3 * 126 - 2);

    // The sum of (low 16 bits of row[j] >> s) x p[j], shifted right by 7.
    std::array<int32_t, 128> row{};
    std::array<int16_t, 128> p{};
    row[0] = 0x12345678;  // >> 4 = 0x01234567, low 16 bits 0x4567
    p[0] = 3;
    row[1] = -1;
    p[1] = -128;
    int32_t out = 0;
    // With shift 4 the low 16 bits are taken as signed, so row[1] = -1 gives -1, and times -128
    // that adds 128 to 3 * 0x4567 before the final shift by 7.
    QuarixEcRowProduct(row.data(), 4, p.data(), &out);
    EXPECT_EQ(out, (3 * 0x4567 + 128) >> 7);
    row[2] = 0x7FFF0000;  // >> 0: low 16 bits 0
    p[2] = 1000;
    // With shift 0, row[0] contributes 0x5678, row[1] still -1, and row[2] has zero low bits, so
    // p[2] = 1000 adds nothing.
    QuarixEcRowProduct(row.data(), 0, p.data(), &out);
    EXPECT_EQ(out, (3 * 0x5678 + 128) >> 7);

    // A shifted 32-bit dot product: products modulo 2^32, then >> s2.
    const int32_t a[] = {8, 1 << 18, -7};
    const int32_t b[] = {12, 1 << 18, 4};
    // Each input is shifted right by 2 before multiplying over three elements, and the sum is
    // shifted by 1: 3 * 2 + (2^16)^2 + 1 * -2 wraps to 4, giving 2. The second call, with all
    // zeros, yields 0.
    QuarixEcDotShifted32(a, b, 2, 3, 1, &out);
    EXPECT_EQ(out, (3 * 2 + 0 + 1 * -2) >> 1);  // (2^16)^2 wraps to 0
    QuarixEcDotShifted32(a, b, 0, 0, 0, &out);
    EXPECT_EQ(out, 0);
}

// Sum of products modulo 2^32, in 64 bits: the routines' sum, computed here.
int64_t WrappedProductSum(const std::vector<int32_t> &a, const std::vector<int32_t> &b, int s) {
    int64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int64_t product = int64_t{b[i] >> s} * int64_t{a[i] >> s};
        // Each product is cut to a signed 32-bit value, but the sum is kept in 64 bits. So two
        // wrapped products of -2 give -4, and two products of 2^30 give 2^31 without wrapping.
        sum += static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product)));
    }
    return sum;
}

// m x 2^x against S: the leading bit of |m| at bit lead, |m| x 2^x within one
// unit of |S| from below, exact when no bit was dropped, the sign of S.
void ExpectNormalised(int64_t sum, int64_t m, int x, int lead) {
    // A zero sum must give m = 0 and x = -lead - 1, that is -31 for the 32-bit form and -15 for
    // the 16-bit form.
    if (sum == 0) {
        EXPECT_EQ(m, 0);
        EXPECT_EQ(x, -lead - 1);
        return;
    }
    const int64_t magnitude = m < 0 ? -m : m;
    ASSERT_GE(magnitude, int64_t{1} << lead) << sum;
    ASSERT_LT(magnitude, int64_t{1} << (lead + 1)) << sum;
    ASSERT_EQ(m < 0, sum < 0) << sum;
    const long double value = std::ldexp(static_cast<long double>(magnitude), x);
    const long double exact = std::fabs(static_cast<long double>(sum));
    ASSERT_LE(value, exact) << sum;
    ASSERT_LT(exact - value, std::ldexp(1.0L, x)) << sum;
    // With x ≤ 0 the mantissa holds every bit of the sum, so the value must be exact; with x > 0
    // only truncation below one unit of 2^x is allowed.
    if (x <= 0) {
        ASSERT_EQ(value, exact) << sum;
    }
}

TEST(EngineFixedPoint, NormalisingDotProductsTable) {
    struct Case {
        std::vector<int32_t> a, b;
        int16_t s;
        int32_t m;
        int16_t x;
    } cases[] = {
        {{8}, {12}, 2, 6 << 28, -28},             // (12 >> 2)(8 >> 2) = 6
        {{65536}, {65536}, 0, 0, -31},            // 2^32 wraps to 0
        {{}, {}, 0, 0, -31},                      // n = 0
        {{kMax32, kMax32}, {2, 2}, 0, -(1 << 30), -28},  // two products of -2 wrap: S = -4
        {{1 << 30, 1 << 30}, {1, 1}, 0, 1 << 30, 1},     // S = 2^31
        {{-3}, {1}, 0, -(3 << 29), -29},
    };
    for (const Case &k : cases) {
        // Both outputs start at 1, so a zero result is shown to be written.
        int32_t m = 1;
        int16_t x = 1;
        QuarixEcDotProduct32Norm(k.a.data(), k.b.data(), k.s, static_cast<uint16_t>(k.a.size()), &m, &x);
        EXPECT_EQ(m, k.m);
        EXPECT_EQ(x, k.x);
    }
    const int16_t a16[] = {-3, 0};
    const int32_t b32[] = {5, 7};
    int16_t m = 1, x = 1;
    QuarixEcDotProduct16x32Norm(a16, b32, 2, &m, &x);
    // The 16x32 form leads at bit 14: -15 becomes -(15 << 11) with x = -11, and zero length gives
    // x = -15.
    EXPECT_EQ(m, -(15 << 11));
    EXPECT_EQ(x, -11);
    QuarixEcDotProduct16x32Norm(a16, b32, 0, &m, &x);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(x, -15);
}

TEST(EngineFixedPoint, NormalisingDotProductsProperty) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> any32(kMin32, kMax32);
    std::uniform_int_distribution<int> length(0, 6), shift(0, 20), bits(0, 31);
    for (int trial = 0; trial < 100000; ++trial) {
        const int n = length(rng);
        // A random width from 0 to 31 bits covers tiny sums, huge sums and wrapping products
        // alike; the input shift is non-zero on only every fourth trial.
        const int width = bits(rng);  // small and large values alike
        std::vector<int32_t> a(n), b(n);
        std::vector<int16_t> a16(n);
        for (int i = 0; i < n; ++i) {
            a[i] = any32(rng) >> (31 - width);
            b[i] = any32(rng) >> (31 - width);
            a16[i] = static_cast<int16_t>(any32(rng) >> 16);
        }
        const int s = trial % 4 == 0 ? shift(rng) : 0;
        int32_t m32 = 0;
        int16_t x = 0;
        QuarixEcDotProduct32Norm(a.data(), b.data(), static_cast<int16_t>(s), static_cast<uint16_t>(n), &m32, &x);
        ExpectNormalised(WrappedProductSum(a, b, s), m32, x, 30);

        int64_t sum16 = 0;
        for (int i = 0; i < n; ++i)
            sum16 += static_cast<int32_t>(static_cast<uint32_t>(a16[i]) * static_cast<uint32_t>(b[i]));
        int16_t m16 = 0;
        QuarixEcDotProduct16x32Norm(a16.data(), b.data(), static_cast<uint16_t>(n), &m16, &x);
        ExpectNormalised(sum16, m16, x, 14);
        // A fatal failure inside ExpectNormalised only leaves that helper, so the loop has to
        // check for it and return itself.
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(EngineFixedPoint, DivisionTable) {
    struct Case {
        int32_t a;
        int16_t b, m, x;
    } cases[] = {
        {1, 0, 32767, 14},
        {-5, 0, -32767, 14},
        {0, 7, 0, 0},
        {1, 1, 16384, -14},
        {kMin32, INT16_MIN, 16384, 2},   // (2^31 - 1) / 32767 = 65538.00003
        {kMin32, 1, -32767, 16},         // -(2^31 - 1)
        {-6, 4, -24576, -14},            // -1.5
        {3, INT16_MIN, -24576, -28},     // q = 3 x 2^16 / 32767 = 6: few bits
    };
    for (const Case &k : cases) {
        int16_t m = 1, x = 1;
        QuarixEcDivide(k.a, k.b, &m, &x);
        EXPECT_EQ(m, k.m) << k.a << " / " << k.b;
        EXPECT_EQ(x, k.x) << k.a << " / " << k.b;
    }
    const int32_t a[] = {1, -6};
    const int16_t b[] = {1, 4};
    int16_t m[2] = {}, x[2] = {};
    // The vector form applies the same division to each pair, matching the scalar rows for 1 / 1
    // and -6 / 4.
    QuarixEcDivideVector(a, b, 2, m, x);
    EXPECT_EQ(m[0], 16384);
    EXPECT_EQ(m[1], -24576);
    EXPECT_EQ(x[1], -14);
}

// The quotient is formed at 2^16 times a / b, so its error is below one unit of
// the result's exponent, or below 2^-16 where the quotient has fewer than 15
// bits.
TEST(EngineFixedPoint, DivisionProperty) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int32_t> any32(kMin32, kMax32);
    std::uniform_int_distribution<int> bits(0, 31);
    for (int trial = 0; trial < 100000; ++trial) {
        // The divisor comes from the top 16 bits shifted further by 0 to 15 bits, so small
        // divisors, including 0 and -1, are frequent.
        const int32_t a = any32(rng) >> (31 - bits(rng));
        const auto b = static_cast<int16_t>(any32(rng) >> (16 + bits(rng) % 16));
        int16_t m = 0, x = 0;
        QuarixEcDivide(a, b, &m, &x);
        // INT32_MIN and INT16_MIN are measured as 2^31 - 1 and 32767, in line with the table rows
        // for those values.
        const long double magA = a == kMin32 ? 2147483647.0L : std::fabs(static_cast<long double>(a));
        const long double magB = b == INT16_MIN ? 32767.0L : std::fabs(static_cast<long double>(b));
        if (b == 0) {
            ASSERT_EQ(m, a < 0 ? -32767 : 32767);
            ASSERT_EQ(x, 14);
            continue;
        }
        const long double exact = magA / magB;
        // Quotients below 2^-16 floor to zero, and the routine must then return a plain 0 with
        // exponent 0.
        if (std::floor(exact * 65536.0L) == 0) {
            ASSERT_EQ(m, 0) << a << " / " << b;
            ASSERT_EQ(x, 0);
            continue;
        }
        const int magnitude = m < 0 ? -m : m;
        ASSERT_GE(magnitude, 16384) << a << " / " << b;
        ASSERT_LE(magnitude, 32767) << a << " / " << b;
        ASSERT_EQ(m < 0, (a < 0) != (b < 0)) << a << " / " << b;
        const long double value = std::ldexp(static_cast<long double>(magnitude), x);
        ASSERT_LE(value, exact) << a << " / " << b;
        // The allowed error is one unit of the result's exponent, but never less than 2^-16, the
        // resolution at which the quotient is formed.
        ASSERT_LT(exact - value, std::max(std::ldexp(1.0L, x), std::ldexp(1.0L, -16))) << a << " / " << b;
    }
}

TEST(EngineFixedPoint, NarrowingAndElementSteps) {
    const int32_t v[] = {0x12345678, -65536, kMin32, -1};
    int16_t out[4] = {};
    // Narrow32 shifts each word right arithmetically and keeps its low 16 bits: 0x01234567 keeps
    // 0x4567, and INT32_MIN >> 4 has zero low bits.
    QuarixEcNarrow32(v, 4, 4, out);
    EXPECT_EQ(out[0], 0x4567);
    EXPECT_EQ(out[1], -4096);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], -1);
    // A shift of 40 leaves only the sign: 0 for a positive word, -1 for a negative one.
    QuarixEcNarrow32(v, 4, 40, out);  // beyond the width: the sign
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], -1);

    const int32_t w[] = {0x00012345, -1, 7};
    // ShiftLeftNarrow32 keeps the low 16 bits after a left shift, so -1 << 15 gives INT16_MIN and
    // a shift of 32 gives 0.
    QuarixEcShiftLeftNarrow32(w, 3, 4, out);
    EXPECT_EQ(out[0], 0x3450);
    EXPECT_EQ(out[1], -16);
    QuarixEcShiftLeftNarrow32(w, 3, 15, out);
    EXPECT_EQ(out[1], INT16_MIN);
    QuarixEcShiftLeftNarrow32(w, 3, 32, out);
    EXPECT_EQ(out[2], 0);

    const int32_t t[] = {70000, -32769, 65535};
    // Truncation keeps the low 16 bits without saturating: 70000 - 65536 = 4464, -32769 becomes
    // 32767 and 65535 becomes -1.
    QuarixEcTruncate32To16(t, 3, out);
    EXPECT_EQ(out[0], 4464);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -1);

    // b and out point at the last element and are walked backwards.
    const int16_t a[] = {32767, -32768, 16384, -32768};
    const int16_t b[] = {-32768, 300, -200, 100};
    int16_t r[4] = {9, 9, 9, 9};
    QuarixEcMultiplyReversed16(a, b + 3, 4, r + 3);
    // Each a[i] pairs with b[3 - i] and the result goes to r[3 - i], each product shifted right by
    // 15. So r[2] = (-32768 x -200) >> 15 = 200.
    EXPECT_EQ(r[3], (32767 * 100) >> 15);
    EXPECT_EQ(r[2], 200);
    EXPECT_EQ(r[1], (16384 * 300) >> 15);
    EXPECT_EQ(r[0], INT16_MIN);  // 2^30 >> 15 = 32768 wraps

    const int8_t i8[] = {-128, 5, 127, -1};
    int16_t m16[] = {-200, 10, 0, -1};
    // The max is taken element by element in place, keeping the larger of the int8 value and the
    // existing int16.
    QuarixEcMaxInt8To16(i8, 4, m16);
    EXPECT_EQ(m16[0], -128);
    EXPECT_EQ(m16[1], 10);
    EXPECT_EQ(m16[2], 127);
    EXPECT_EQ(m16[3], -1);
    int8_t c8[4] = {};
    // ClampInt8 caps only from above at 5; -128 and -1 pass through unchanged.
    QuarixEcClampInt8(i8, 4, 5, c8);
    EXPECT_EQ(c8[0], -128);
    EXPECT_EQ(c8[1], 5);
    EXPECT_EQ(c8[2], 5);
    EXPECT_EQ(c8[3], -1);

    int16_t add[] = {32767, -32768, 0};
    // Adding 1 wraps 32767 to INT16_MIN rather than saturating.
    QuarixEcAddConstant16(1, add, 3);
    EXPECT_EQ(add[0], INT16_MIN);
    EXPECT_EQ(add[1], -32767);
    EXPECT_EQ(add[2], 1);

    // Sums at words 4k, 4k + 1, differences at 4k + 2, 4k + 3, b >> s, wrapping.
    std::array<int16_t, 8> sa = {1, 2, 3, 4, 32767, 6, 7, 8};
    std::array<int16_t, 8> sb = {8, 8, 8, 8, 8, 8, -32768, 8};
    std::array<int16_t, 8> so{};
    so.fill(99);
    // The expectation leaves so[7] at its fill value 99, so with these arguments that word is not
    // written.
    QuarixEcSpectrumCombine16(sa.data(), sb.data(), 2, 6, so.data());
    const std::array<int16_t, 8> want = {3, 4, 1, 2, -32767, 8, 7 + 8192, 99};
    EXPECT_EQ(so, want);
}

TEST(EngineFixedPoint, CrossSpectrumIsAByTheConjugateOfB) {
    const int16_t a[] = {3, -4, 2, 5, -32768, -32768};
    const int16_t b[] = {7, 6, -1, 3, -32768, 32767};
    int32_t out[6] = {};
    // For each complex pair after the first, the real part is ar br + ai bi and the imaginary part
    // is ai br - ar bi. Words 0 and 1 are two real terms multiplied on their own, 3 x 7 and -4 x
    // 6.
    QuarixEcCrossSpectrum16(a, b, 3, out);
    EXPECT_EQ(out[0], 21);
    EXPECT_EQ(out[1], -24);  // the Nyquist term a[1] b[1]
    EXPECT_EQ(out[2], 2 * -1 + 5 * 3);
    EXPECT_EQ(out[3], 5 * -1 - 2 * 3);
    // Both terms of the last pair are formed modulo 2^32; (-32768)^2 + (-32768 x 32767) is
    // compared through unsigned arithmetic.
    EXPECT_EQ(out[4], static_cast<int32_t>(static_cast<uint32_t>(1u << 30) + static_cast<uint32_t>(-32768 * 32767)));
    EXPECT_EQ(out[5], (1 << 30) + 1073709056);
}

TEST(EngineFixedPoint, CountsAndSums) {
    const int16_t v[] = {31000, 31001, -31000, -31001, 32767, INT16_MIN};
    int16_t clipped = 0;
    // Only magnitudes above 31000 count, so ±31000 are left out while 31001, -31001, 32767 and
    // INT16_MIN make 4.
    QuarixEcClipCount(v, 6, &clipped);
    EXPECT_EQ(clipped, 4);
    QuarixEcClipCount(v, 0, &clipped);
    EXPECT_EQ(clipped, 0);

    const int16_t s[] = {INT16_MIN, 32767, -1};
    int32_t sum = -1;
    // INT16_MIN contributes 32768, so 32768 + 32767 + 1 = 65536, which does not fit in 16 bits.
    QuarixEcSumAbs16(s, 3, &sum);
    EXPECT_EQ(sum, 65536);
    QuarixEcSumAbs16(s, 0, &sum);
    EXPECT_EQ(sum, 0);

    struct Case {
        std::vector<int16_t> v;
        int16_t n, count, first;
    } cases[] = {
        {{1, -1, 1, -1}, 4, 3, 1},
        {{-1, 1}, 2, 1, 0},
        {{0, -1, 0}, 3, 2, 1},
        {{5, 6, 7}, 3, 0, 0},
        {{-5, 5, 0, -2, 3}, 5, 3, 3},
        {{1, -1}, 0, 0, 0},
        {{1, -1}, -3, 0, 0},
    };
    for (const Case &k : cases) {
        int16_t count = 99, first = 99;
        QuarixEcZeroCrossings(k.v.data(), k.n, &count, &first);
        EXPECT_EQ(count, k.count);
        EXPECT_EQ(first, k.first);
    }
}

TEST(EngineFixedPoint, LevelsAndCodes) {
    const int32_t powers[] = {0, 1, 3, 1 << 30, kMin32, kMax32};
    int32_t db[6] = {};
    // Powers of 0 and 1 both give the floor -89. INT32_MIN gives the same as the largest powers,
    // 90 - 89.
    QuarixEcPowerToDb(powers, 6, db);
    EXPECT_EQ(db[0], -89);
    EXPECT_EQ(db[1], -89);
    EXPECT_EQ(db[2], 3 - 89);
    EXPECT_EQ(db[3], 90 - 89);
    EXPECT_EQ(db[4], 90 - 89);
    EXPECT_EQ(db[5], 90 - 89);
    QuarixEcPowerToDbAlt(powers, 6, db);
    EXPECT_EQ(db[0], -84);
    EXPECT_EQ(db[3], 6);

    struct Code {
        int32_t v;
        int16_t s;
        uint8_t code;
    } codes[] = {{1, 0, 0}, {12, 0, 12}, {20, 0, 17}, {20, 1, 9}, {1, 1, 248}, {0x70000000, 0, 123}, {15, 0, 12}};
    for (const Code &k : codes) {
        uint8_t out = 0;
        QuarixEcPowerToLogCode(&k.v, 1, k.s, &out);
        EXPECT_EQ(out, k.code) << k.v << " s " << k.s;
    }

    struct Ratio {
        int32_t value, db;
    } ratios[] = {{0, 0},   {1, 0},   {2, 3},   {3, 5}, {7, 8}, {15, 12},
                  {19, 13}, {23, 14}, {31, 14}, {32, 0}, {34, 3}, {-1, 14}};
    for (const Ratio &k : ratios) EXPECT_EQ(QuarixEcRatioToDb(k.value), k.db) << k.value;
}

TEST(EngineFixedPoint, NoiseRegister) {
    uint16_t state = 0x1234;
    std::array<int16_t, 9> out{};
    out[0] = -7;
    // A call of length n writes out[1] to out[n - 1], one register step each, each output being
    // the new state's low 6 bits; out[0] keeps -7.
    QuarixEcNoiseLfsr(9, &state, out.data());
    const std::array<int16_t, 9> first = {-7, 41, 18, 36, 8, 17, 35, 6, 13};
    EXPECT_EQ(out, first);  // out[0] is not written
    EXPECT_EQ(state & 63, 13);

    // Two calls continue one sequence.
    uint16_t split = 0x1234;
    std::array<int16_t, 5> part{};
    // Each call of 5 makes four steps, so two calls give the same eight outputs and the same final
    // state as one call of 9.
    QuarixEcNoiseLfsr(5, &split, part.data());
    EXPECT_EQ((std::array<int16_t, 4>{part[1], part[2], part[3], part[4]}), (std::array<int16_t, 4>{41, 18, 36, 8}));
    QuarixEcNoiseLfsr(5, &split, part.data());
    EXPECT_EQ((std::array<int16_t, 4>{part[1], part[2], part[3], part[4]}), (std::array<int16_t, 4>{17, 35, 6, 13}));
    EXPECT_EQ(split, state);

    uint16_t idle = 0x1234;
    // Lengths 1 and 0 make no step, so the state stays 0x1234.
    QuarixEcNoiseLfsr(1, &idle, out.data());
    QuarixEcNoiseLfsr(0, &idle, out.data());
    EXPECT_EQ(idle, 0x1234);

    // Every length and state against one register step at a time.
    std::mt19937 rng(5);
    for (uint16_t n = 0; n < 70; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            // Seeds are 0xFFFF or forced odd, never zero; under the reference step, a zero state
            // would stay zero forever.
            const uint16_t seed = trial == 0 ? 0xFFFF : static_cast<uint16_t>(rng() | 1u);
            uint32_t expectedState = seed;
            std::array<int16_t, 70> expected{}, got{};
            for (uint16_t k = 1; k < n; ++k) {
                const uint32_t r = expectedState;
                // The reference step shifts left by one and feeds in the XOR of bits 15, 13, 12
                // and 10, keeping 16 bits.
                expectedState = ((r << 1) | (((r >> 15) ^ (r >> 13) ^ (r >> 12) ^ (r >> 10)) & 1u)) & 0xFFFFu;
                expected[k] = static_cast<int16_t>(expectedState & 63u);
            }
            uint16_t stateNow = seed;
            QuarixEcNoiseLfsr(n, &stateNow, got.data());
            ASSERT_EQ(got, expected) << "n " << n << " seed " << seed;
            ASSERT_EQ(stateNow, expectedState) << "n " << n << " seed " << seed;
        }
    }

    // Maximal length: back at the seed after 65535 steps, not before.
    uint16_t r = 0x1234;
    int16_t step[2] = {};
    int period = 0;
    do {
        // A call of length 2 makes exactly one step; the 70000 cap ends the loop if the seed never
        // returns.
        QuarixEcNoiseLfsr(2, &r, step);
        ++period;
    } while (r != 0x1234 && period <= 70000);
    EXPECT_EQ(period, 65535);
}

TEST(EngineFixedPoint, PolarTablesAndConversion) {
    // Spot values of the fixed tables.
    EXPECT_EQ(kQuarixEcCosTable[0], 32767);
    // The tables have 64 entries, so index 16 is a quarter turn.
    EXPECT_EQ(kQuarixEcCosTable[16], 0);
    EXPECT_EQ(kQuarixEcCosTable[19], -9512);
    EXPECT_EQ(kQuarixEcCosTable[25], -25330);
    EXPECT_EQ(kQuarixEcCosTable[35], -31356);
    EXPECT_EQ(kQuarixEcCosTable[49], 3212);
    EXPECT_EQ(kQuarixEcCosTable[63], 32610);
    EXPECT_EQ(kQuarixEcSinTable[8], 23169);
    EXPECT_EQ(kQuarixEcSinTable[20], 30274);
    EXPECT_EQ(kQuarixEcSinTable[32], 3);
    EXPECT_EQ(kQuarixEcSinTable[48], -32767);
    EXPECT_EQ(kQuarixEcSinTable[63], -3217);
    // Every entry lies within a few units of 32767 cos and sin of 2 pi i / 64.
    for (int i = 0; i < 64; ++i) {
        const double angle = 2.0 * 3.14159265358979323846 * i / 64.0;
        // A tolerance of 6 units covers the tables' rounding.
        EXPECT_NEAR(kQuarixEcCosTable[i], 32767.0 * std::cos(angle), 6.0) << i;
        EXPECT_NEAR(kQuarixEcSinTable[i], 32767.0 * std::sin(angle), 6.0) << i;
    }

    const int16_t mag[] = {32767, -32768, 1000, 1000};
    // Only the low 6 bits of each phase are used, so 72 indexes like 8; each output pair is (mag
    // cos >> 15, mag sin >> 15).
    const int16_t phase[] = {0, 32, 8, 72};  // only the low 6 bits count
    int16_t out[8] = {};
    QuarixEcPolarToRect(mag, 4, phase, out);
    EXPECT_EQ(out[0], (32767 * 32767) >> 15);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 32767);
    // At phase 32 the sine entry is 3, not 0, so -32768 gives (-32768 x 3) >> 15 for the imaginary
    // part.
    EXPECT_EQ(out[3], (-32768 * 3) >> 15);
    // At phase 8 the cosine entry is 23170 and the sine entry 23169, so the two parts differ by
    // that one unit.
    EXPECT_EQ(out[4], (1000 * 23170) >> 15);
    EXPECT_EQ(out[5], (1000 * 23169) >> 15);
    EXPECT_EQ(out[6], out[4]);
    EXPECT_EQ(out[7], out[5]);
}

}  // namespace
