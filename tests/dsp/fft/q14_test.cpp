// The fixed-point arithmetic of the 16-bit transforms (compiled here as a
// build of its own) and the constant Q14 sine table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "dsp/fft/sin_q14_table.h"

#include "dsp/core/build_begin.h"
#include "dsp/fft/q14.h"
#include "dsp/core/build_end.h"

namespace dsp::unit_test {
namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// floor(n / 2^s) for 0 <= s <= 62, by division with a remainder.
int64_t FloorShift(int64_t n, int s) {
    const int64_t d = int64_t{1} << s;
    int64_t q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
}

// v 2^-s rounded half up and saturated to int16, from the exact quotient in
// long double (|v| < 2^47 keeps every sum below exact).
int16_t NarrowOracle(int64_t v, int64_t s) {
    const int e = static_cast<int>(std::clamp<int64_t>(-s, -1000, 1000));
    const long double rounded = std::floor(std::ldexp(static_cast<long double>(v), e) + 0.5L);
    return static_cast<int16_t>(std::clamp<long double>(rounded, -32768, 32767));
}

TEST(Q14ArithmeticTest, ProductWithOneClearsTheLowestBit) {
    EXPECT_EQ(DspFftQ14MulAdd(65537, 16384, 0, 0), 65536);
    for (const int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-65537}, int64_t{123456789}, int64_t{-2147483648LL},
                            int64_t{2147483647}, int64_t{1} << 40, -(int64_t{1} << 44) + 3}) {
        EXPECT_EQ(DspFftQ14MulAdd(v, kQ14One, 0, 0), v - (v & 1)) << v;
        EXPECT_EQ(DspFftQ14MulAdd(0, 0, v, kQ14One), v - (v & 1)) << v;
    }
}

TEST(Q14ArithmeticTest, ProductsApproximateTheExactQuotient) {
    // Dropping bit 0 of each data value costs at most 1 per product, the
    // rounding of the low parts half a unit.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> value(-(int64_t{1} << 40), int64_t{1} << 40);
    std::uniform_int_distribution<int> q14(-16384, 16384);
    for (int i = 0; i < 2000; ++i) {
        const int64_t a = value(rng), c = value(rng);
        const int16_t b = static_cast<int16_t>(q14(rng)), d = static_cast<int16_t>(q14(rng));
        const long double exact = (static_cast<long double>(a) * b + static_cast<long double>(c) * d) / 16384;
        EXPECT_LE(std::fabs(static_cast<long double>(DspFftQ14MulAdd(a, b, c, d)) - exact), 2.5L) << a << " " << b << " " << c << " " << d;
    }
}

TEST(Q14ArithmeticTest, InvSqrt2StepFloorsTheQ15Product) {
    EXPECT_EQ(Q15ScaleInvSqrt2(32768), 23170);
    EXPECT_EQ(Q15ScaleInvSqrt2(-1), -1);
    EXPECT_EQ(Q15ScaleInvSqrt2(0), 0);
    std::mt19937 rng(12);
    std::uniform_int_distribution<int64_t> value(-(int64_t{1} << 46), int64_t{1} << 46);
    for (int i = 0; i < 2000; ++i) {
        const int64_t v = value(rng);
        EXPECT_EQ(Q15ScaleInvSqrt2(v), FloorShift(v * 23170, 15)) << v;
    }
}

TEST(Q14ArithmeticTest, EighthSumsApproximateTheDivisionBySqrt2) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int64_t> value(-(int64_t{1} << 40), int64_t{1} << 40);
    const long double invSqrt2 = 1 / std::sqrt(2.0L);
    for (int i = 0; i < 2000; ++i) {
        const int64_t a = value(rng), b = value(rng);
        // 11585 / 16384 differs from 1/sqrt2 by 2.4e-5 relative.
        const long double slack = 3 + 3e-5L * (std::fabs(static_cast<long double>(a)) + std::fabs(static_cast<long double>(b)));
        EXPECT_NEAR(static_cast<long double>(Q14SumInvSqrt2(a, b)), (static_cast<long double>(a) + b) * invSqrt2, slack);
        EXPECT_NEAR(static_cast<long double>(Q14DiffInvSqrt2(a, b)), (static_cast<long double>(a) - b) * invSqrt2, slack);
    }
}

TEST(Q14ArithmeticTest, NarrowingRoundsHalfUpAndSaturatesForAnyShift) {
    const int64_t values[] = {0, 1, -1, 2, -2, 3, -3, 16383, 16384, -16384, 32767, 32768, -32768, -32769,
                              256 * 32767 * int64_t{256}, -(int64_t{1} << 46), (int64_t{1} << 46) - 1, 12345678901LL};
    const int64_t shifts[] = {std::numeric_limits<int32_t>::min(), -200, -40, -16, -15, -1, 0, 1, 2, 9, 15, 16,
                              31, 32, 40, 46, 47, 62, 63, 64, 200, std::numeric_limits<int32_t>::max()};
    for (const int64_t v : values) {
        for (const int64_t s : shifts) EXPECT_EQ(Q14Narrow(v, s), NarrowOracle(v, s)) << v << " >> " << s;
    }
    // Rounding half up at every sign.
    EXPECT_EQ(Q14Narrow(3, 1), 2);
    EXPECT_EQ(Q14Narrow(-3, 1), -1);
    EXPECT_EQ(Q14Narrow(-5, 1), -2);
    // A rounding sum beyond 32 bits: 256 x 32767 x 2^8 at shift 9.
    EXPECT_EQ(Q14Narrow(int64_t{256} * 32767 * 256, 17), 16384);
}

TEST(SinQ14TableTest, EntriesAreTheRoundedQuarterSine) {
    for (int i = 0; i < 256; ++i) {
        const long double exact = 16384 * std::sin(2 * kPi * i / 1024);
        EXPECT_EQ(DspSinQ14Table[i], static_cast<int16_t>(std::lround(static_cast<double>(exact)))) << i;
        EXPECT_LE(std::fabs(DspSinQ14Table[i] - exact), 0.5L) << i;
    }
    EXPECT_EQ(DspSinQ14Table[0], 0);
    EXPECT_EQ(DspSinQ14Table[255], 16384);
}

}  // namespace
}  // namespace dsp::unit_test
