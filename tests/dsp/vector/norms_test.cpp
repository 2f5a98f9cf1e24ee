// Norms and sums of squares: the documented edge cases, long vectors past the
// 16-bit block limit, and int16 norms against exact totals computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/vector/equivalence.h"

namespace dsp::test {
namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Rules of the scaled int16 norms on an exact total, written from their
// definition in long double (exact for these magnitudes): floor(v / 2^s) to
// the right, v * 2^-s to the left, then saturated.
int64_t OracleTruncate(uint64_t v, int32_t scale, int64_t max) {
    const long double x = std::ldexp(static_cast<long double>(v), -std::clamp(scale, -200, 200));
    const long double r = std::floor(x);
    return r >= static_cast<long double>(max) ? max : static_cast<int64_t>(r);
}

TEST(Norms, L1AcrossTheBlockLimitAtEveryScale) {
    struct Case {
        int32_t len;
        uint64_t total;
    };
    const Case cases[] = {{65536, uint64_t{1} << 31}, {65537, (uint64_t{1} << 31) + 32768}, {262144, uint64_t{1} << 33}};
    // Expected results, from the totals by hand: scales 0, 1, 32, -1, -31.
    const int32_t expected32[3][5] = {
        {kMax32, 1073741824, 0, kMax32, kMax32},
        {kMax32, 1073758208, 0, kMax32, kMax32},
        {kMax32, kMax32, 2, kMax32, kMax32},  // 2^33 at -31: saturated, not wrapped to 0
    };
    const int64_t expected64[3][5] = {
        {int64_t{1} << 31, int64_t{1} << 30, 0, int64_t{1} << 32, int64_t{1} << 62},
        {2147516416, 1073758208, 0, 4295032832, (int64_t{1} << 62) + (int64_t{1} << 46)},
        {int64_t{1} << 33, int64_t{1} << 32, 2, int64_t{1} << 34, kMax64},
    };
    const int32_t scales[] = {0, 1, 32, -1, -31};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<int16_t> v(cases[i].len, -32768);
        const std::vector<int16_t> zeros(cases[i].len, 0);
        for (size_t j = 0; j < 5; ++j) {
            SCOPED_TRACE(testing::Message() << "len " << cases[i].len << " scale " << scales[j]);
            int32_t r32 = -1;
            int64_t r64 = -1;
            ASSERT_EQ(DspNormL1I16ToI32Scaled(v.data(), cases[i].len, &r32, scales[j]), DspStatusOk);
            EXPECT_EQ(r32, expected32[i][j]);
            EXPECT_EQ(r32, OracleTruncate(cases[i].total, scales[j], kMax32));
            ASSERT_EQ(DspNormL1I16ToI64Scaled(v.data(), cases[i].len, &r64, scales[j]), DspStatusOk);
            EXPECT_EQ(r64, expected64[i][j]);
            // The difference members see the same magnitudes as src - 0.
            ASSERT_EQ(DspNormDiffL1I16ToI32Scaled(v.data(), zeros.data(), cases[i].len, &r32, scales[j]), DspStatusOk);
            EXPECT_EQ(r32, expected32[i][j]);
            ASSERT_EQ(DspNormDiffL1I16ToI64Scaled(v.data(), zeros.data(), cases[i].len, &r64, scales[j]), DspStatusOk);
            EXPECT_EQ(r64, expected64[i][j]);
        }
    }
    const std::vector<int16_t> v(65537, -32768);
    float f = 0;
    ASSERT_EQ(DspNormL1I16ToF32(v.data(), 65537, &f), DspStatusOk);
    EXPECT_EQ(f, 2147516416.0f);
}

TEST(Norms, ScaledInt16Members) {
    const int16_t minimum[] = {-32768};
    const int16_t m32767[] = {-32767};
    int32_t r = -1;
    const std::pair<int32_t, int32_t> inf[] = {{0, 32768}, {15, 1}, {16, 0}, {-16, kMax32}, {64, 0}, {-2147483647 - 1, kMax32}};
    for (auto [scale, want] : inf) {
        ASSERT_EQ(DspNormInfI16ToI32Scaled(minimum, 1, &r, scale), DspStatusOk);
        EXPECT_EQ(r, want) << "scale " << scale;
    }
    ASSERT_EQ(DspNormInfI16ToI32Scaled(m32767, 1, &r, 1), DspStatusOk);
    EXPECT_EQ(r, 16383);  // truncated

    const int16_t v34[] = {3, 4};
    const std::pair<int32_t, int32_t> l2[] = {{0, 5}, {1, 2}, {40, 0}, {-31, kMax32}, {2000, 0}, {-2000, kMax32}};
    for (auto [scale, want] : l2) {
        ASSERT_EQ(DspNormL2I16ToI32Scaled(v34, 2, &r, scale), DspStatusOk);
        EXPECT_EQ(r, want) << "scale " << scale;
    }
    const int16_t zeros[4] = {};
    for (int32_t scale : {-2000, -1100, -1024, -31, 0, 31, 2000, -2147483647 - 1, 2147483647}) {
        r = -1;
        ASSERT_EQ(DspNormL2I16ToI32Scaled(zeros, 4, &r, scale), DspStatusOk);
        EXPECT_EQ(r, 0) << "scale " << scale;
        r = -1;
        ASSERT_EQ(DspNormDiffL2I16ToI32Scaled(zeros, zeros, 4, &r, scale), DspStatusOk);
        EXPECT_EQ(r, 0) << "scale " << scale;
    }

    const int16_t a[] = {32767}, b[] = {-32768};
    int64_t s64 = -1;
    ASSERT_EQ(DspSumOfSquaresDiffI16ToI64Scaled(a, b, 1, &s64, 0), DspStatusOk);
    EXPECT_EQ(s64, 4294836225);
    // 65535^2 has 32 bits: 31 left shifts fit, 32 saturate; 64 and beyond give 0.
    const std::pair<int32_t, int64_t> sq[] = {{-31, int64_t{4294836225} << 31}, {-32, kMax64}, {31, 1}, {32, 0}, {63, 0}, {64, 0}, {1000, 0}};
    for (auto [scale, want] : sq) {
        ASSERT_EQ(DspSumOfSquaresDiffI16ToI64Scaled(a, b, 1, &s64, scale), DspStatusOk);
        EXPECT_EQ(s64, want) << "scale " << scale;
    }
    ASSERT_EQ(DspNormDiffInfI16ToI32Scaled(a, b, 1, &r, 0), DspStatusOk);
    EXPECT_EQ(r, 65535);
    float f = 0;
    ASSERT_EQ(DspNormDiffInfI16ToF32(a, b, 1, &f), DspStatusOk);
    EXPECT_EQ(f, 65535.0f);
    ASSERT_EQ(DspNormDiffL2I16ToF32(a, b, 1, &f), DspStatusOk);
    EXPECT_EQ(f, 65535.0f);
    ASSERT_EQ(DspNormL2I16ToF32(v34, 2, &f), DspStatusOk);
    EXPECT_EQ(f, 5.0f);
    ASSERT_EQ(DspNormInfI16ToF32(minimum, 1, &f), DspStatusOk);
    EXPECT_EQ(f, 32768.0f);
}

TEST(Norms, Int16MembersMatchExactTotals) {
    std::mt19937 rng(3);
    for (int32_t n : {1, 2, 7, 64, 1000, 70000}) {
        std::vector<int16_t> a(n), b(n);
        FillWithExtremes(a.data(), n, rng());
        FillWithExtremes(b.data(), n, rng());
        uint64_t inf = 0, l1 = 0, sq = 0, dinf = 0, dl1 = 0, dsq = 0;
        for (int32_t i = 0; i < n; ++i) {
            const auto x = static_cast<uint64_t>(std::llabs(a[i]));
            const auto d = static_cast<uint64_t>(std::llabs(int64_t{a[i]} - b[i]));
            inf = std::max(inf, x), l1 += x, sq += x * x;
            dinf = std::max(dinf, d), dl1 += d, dsq += d * d;
        }
        for (int32_t scale : {-40, -20, -3, 0, 1, 5, 17, 33, 63}) {
            SCOPED_TRACE(testing::Message() << "len " << n << " scale " << scale);
            int32_t r = 0;
            int64_t r64 = 0;
            ASSERT_EQ(DspNormInfI16ToI32Scaled(a.data(), n, &r, scale), DspStatusOk);
            EXPECT_EQ(r, OracleTruncate(inf, scale, kMax32));
            ASSERT_EQ(DspNormL1I16ToI32Scaled(a.data(), n, &r, scale), DspStatusOk);
            EXPECT_EQ(r, OracleTruncate(l1, scale, kMax32));
            ASSERT_EQ(DspNormDiffInfI16ToI32Scaled(a.data(), b.data(), n, &r, scale), DspStatusOk);
            EXPECT_EQ(r, OracleTruncate(dinf, scale, kMax32));
            ASSERT_EQ(DspNormDiffL1I16ToI32Scaled(a.data(), b.data(), n, &r, scale), DspStatusOk);
            EXPECT_EQ(r, OracleTruncate(dl1, scale, kMax32));
            ASSERT_EQ(DspNormL1I16ToI64Scaled(a.data(), n, &r64, scale), DspStatusOk);
            EXPECT_EQ(r64, OracleTruncate(l1, scale, kMax64));
            ASSERT_EQ(DspNormDiffL1I16ToI64Scaled(a.data(), b.data(), n, &r64, scale), DspStatusOk);
            EXPECT_EQ(r64, OracleTruncate(dl1, scale, kMax64));
            ASSERT_EQ(DspSumOfSquaresDiffI16ToI64Scaled(a.data(), b.data(), n, &r64, scale), DspStatusOk);
            EXPECT_EQ(r64, OracleTruncate(dsq, scale, kMax64));
            // L2: the root of the exact sum, 2^-scale applied exactly, truncated.
            const long double l2 = std::ldexp(std::sqrt(static_cast<long double>(sq)), -scale);
            const long double dl2 = std::ldexp(std::sqrt(static_cast<long double>(dsq)), -scale);
            ASSERT_EQ(DspNormL2I16ToI32Scaled(a.data(), n, &r, scale), DspStatusOk);
            if (std::fabs(l2 - std::round(l2)) > 1e-6L) {  // away from integers, double and long double agree
                EXPECT_EQ(r, l2 > kMax32 ? kMax32 : static_cast<int32_t>(l2));
            }
            ASSERT_EQ(DspNormDiffL2I16ToI32Scaled(a.data(), b.data(), n, &r, scale), DspStatusOk);
            if (std::fabs(dl2 - std::round(dl2)) > 1e-6L) {
                EXPECT_EQ(r, dl2 > kMax32 ? kMax32 : static_cast<int32_t>(dl2));
            }
        }
        float f = 0;
        ASSERT_EQ(DspNormL1I16ToF32(a.data(), n, &f), DspStatusOk);
        EXPECT_EQ(f, static_cast<float>(l1));
        ASSERT_EQ(DspNormDiffL1I16ToF32(a.data(), b.data(), n, &f), DspStatusOk);
        EXPECT_EQ(f, static_cast<float>(dl1));
        ASSERT_EQ(DspNormInfI16ToF32(a.data(), n, &f), DspStatusOk);
        EXPECT_EQ(f, static_cast<float>(inf));
    }
}

TEST(Norms, FloatAndDoubleMembers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float f = -1;
    const float v[] = {3.0f, -4.0f};
    ASSERT_EQ(DspNormInfF32(v, 2, &f), DspStatusOk);
    EXPECT_EQ(f, 4.0f);
    ASSERT_EQ(DspNormL1F32(v, 2, &f), DspStatusOk);
    EXPECT_EQ(f, 7.0f);
    ASSERT_EQ(DspNormL2F32(v, 2, &f), DspStatusOk);
    EXPECT_EQ(f, 5.0f);
    const float withNan[] = {1.0f, nan, 0.5f};  // the element after a NaN replaces it
    ASSERT_EQ(DspNormInfF32(withNan, 3, &f), DspStatusOk);
    EXPECT_EQ(f, 0.5f);
    const float lastNan[] = {1.0f, nan};
    ASSERT_EQ(DspNormInfF32(lastNan, 2, &f), DspStatusOk);
    EXPECT_TRUE(std::isnan(f));
    const float big[] = {16777216.0f, 1.0f, 1.0f};  // the L1 norm adds in float
    ASSERT_EQ(DspNormL1F32(big, 3, &f), DspStatusOk);
    EXPECT_EQ(f, 16777216.0f);
    const float w[] = {1.0f, -1.0f};
    ASSERT_EQ(DspNormDiffInfF32(v, w, 2, &f), DspStatusOk);
    EXPECT_EQ(f, 3.0f);
    ASSERT_EQ(DspNormDiffL1F32(v, w, 2, &f), DspStatusOk);
    EXPECT_EQ(f, 5.0f);
    ASSERT_EQ(DspNormDiffL2F32(v, w, 2, &f), DspStatusOk);
    EXPECT_EQ(f, std::sqrt(13.0f));
    // The L2 norm squares in double: no overflow for float's largest values.
    const float huge[] = {2e38f, 1e38f};
    ASSERT_EQ(DspNormL2F32(huge, 2, &f), DspStatusOk);
    EXPECT_FLOAT_EQ(f, static_cast<float>(std::sqrt(double(2e38f) * double(2e38f) + double(1e38f) * double(1e38f))));

    double d = -1;
    const double dv[] = {-6.0, 8.0, 0.0};
    const double dw[] = {-3.0, 4.0, 0.0};
    ASSERT_EQ(DspNormInfF64(dv, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 8.0);
    ASSERT_EQ(DspNormL1F64(dv, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 14.0);
    ASSERT_EQ(DspNormL2F64(dv, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 10.0);
    ASSERT_EQ(DspNormDiffInfF64(dv, dw, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 4.0);
    ASSERT_EQ(DspNormDiffL1F64(dv, dw, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 7.0);
    ASSERT_EQ(DspNormDiffL2F64(dv, dw, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 5.0);
}

// Double norms are computed in double: one rounding per operation.  The
// cases sit just beside a midpoint between two doubles, where a result
// rounded first to the x87 unit's 64 bits lands on the midpoint and then
// goes to the even neighbour.
TEST(Norms, DoubleNormsRoundOnceToDouble) {
    const double tail = 0x1p-53 + 0x1p-78;  // 1 + tail rounds up to 1 + 2^-52
    const double up = 1.0 + 0x1p-52;
    const double l1[] = {1.0, tail};
    double d = 0;
    ASSERT_EQ(DspNormL1F64(l1, 2, &d), DspStatusOk);
    EXPECT_EQ(d, up);
    const double one[] = {1.0}, minusTail[] = {-tail};
    ASSERT_EQ(DspNormDiffInfF64(one, minusTail, 1, &d), DspStatusOk);
    EXPECT_EQ(d, up);
    ASSERT_EQ(DspNormDiffL1F64(one, minusTail, 1, &d), DspStatusOk);
    EXPECT_EQ(d, up);

    // Squares summing exactly to 4 (1 - 2^-53) = 2^1 + 2^0 + ... + 2^-51 (powers
    // of four as one square, the others as two), smallest first so that every
    // partial sum is exact.  Its root lies just below the midpoint 2 - 2^-53
    // and rounds down to 2 - 2^-52.
    std::vector<double> v;
    for (int e = -51; e <= 1; ++e) {
        if (e % 2 == 0) {
            v.push_back(std::ldexp(1.0, e / 2));
        } else {
            const double r = std::ldexp(1.0, (e - 1) / 2);
            v.push_back(r);
            v.push_back(-r);
        }
    }
    ASSERT_EQ(DspNormL2F64(v.data(), static_cast<int32_t>(v.size()), &d), DspStatusOk);
    EXPECT_EQ(d, 0x1.fffffffffffffp+0);
    const std::vector<double> zeros(v.size(), 0.0);
    ASSERT_EQ(DspNormDiffL2F64(v.data(), zeros.data(), static_cast<int32_t>(v.size()), &d), DspStatusOk);
    EXPECT_EQ(d, 0x1.fffffffffffffp+0);
}

TEST(Norms, ChecksPointersThenLength) {
    const int16_t v[2] = {1, 2};
    int32_t r = 77;
    int64_t r64 = 77;
    float f = 77;
    EXPECT_EQ(DspNormL1I16ToI32Scaled(nullptr, 0, &r, 0), DspStatusNullPointer);
    EXPECT_EQ(DspNormDiffL2I16ToI32Scaled(v, nullptr, 2, &r, 0), DspStatusNullPointer);
    EXPECT_EQ(DspNormInfI16ToI32Scaled(v, 0, &r, 0), DspStatusBadLength);
    EXPECT_EQ(DspSumOfSquaresDiffI16ToI64Scaled(v, v, -5, &r64, 0), DspStatusBadLength);
    EXPECT_EQ(DspNormL1I16ToI64Scaled(v, 2, nullptr, 0), DspStatusNullPointer);
    EXPECT_EQ(DspNormL2F32(nullptr, 2, &f), DspStatusNullPointer);
    EXPECT_EQ(DspNormDiffInfF64(nullptr, nullptr, 0, nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspNormL2I16ToF32(v, 0, &f), DspStatusBadLength);
    EXPECT_EQ(r, 77);
    EXPECT_EQ(r64, 77);
    EXPECT_EQ(f, 77);
}

}  // namespace
}  // namespace dsp::test
