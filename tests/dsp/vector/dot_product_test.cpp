// Dot products, sums and the int16 sum of squares: edge cases in every build
// (among them the pmaddwd pair that wraps), the scaled members against the
// scale-factor oracle, and the dispatched rows against the generic build.
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/guarded_buffer.h"
#include "tests/dsp/vector/equivalence.h"
#include "tests/dsp/vector/read_only_page.h"

namespace dsp::test {
namespace {

// These limits are the saturation bounds used in the expected values and in the OracleScale calls
// below.
constexpr int16_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// DSP_INSTANTIATE_BUILD_TEST instantiates this fixture after the first group of tests, so every
// TEST_P below runs once for each parameter that macro supplies, and the same expectations must
// hold in each build.
class DotProductTest : public BuildTest {};

// Every int16 dot row on one pair of vectors.
struct I16Rows {
    // Each field is named after the result it holds and starts at -1. Every expected total in this
    // file's uses is positive, so a call that leaves its output untouched fails the comparison.
    int64_t row49 = -1, row18 = -1;
    int32_t row44 = -1;
    int16_t row24 = -1;
};
// Uses EXPECT rather than ASSERT, so one bad status still lets the other three rows run and
// report. The unscaled 64-bit dot product takes no scale, and the sum of squares reads only a.
I16Rows RunI16Rows(const int16_t* a, const int16_t* b, int32_t len, int32_t scale) {
    I16Rows r;
    EXPECT_EQ(DspDotProductI16ToI64(a, b, len, &r.row49), DspStatusOk);
    EXPECT_EQ(DspDotProductI16ToI32Scaled(a, b, len, &r.row44, scale), DspStatusOk);
    EXPECT_EQ(DspDotProductI16Scaled(a, b, len, &r.row24, scale), DspStatusOk);
    EXPECT_EQ(DspSumOfSquaresI16ToI64Scaled(a, len, &r.row18, scale), DspStatusOk);
    return r;
}

// One (-32768, -32768) pair in both vectors wraps a pmaddwd lane to -2^31.
TEST_P(DotProductTest, MinimumPairsDoNotWrap) {
    // The lengths include whole multiples of 8 (8, 16, 24), lengths with one extra element (9, 33)
    // and a single pair (2).
    for (int32_t len : {2, 8, 9, 16, 24, 33}) {
        // Moves the two minimum values across every adjacent even/odd index pair that fits, so the
        // pair appears at every even position in the vector.
        for (int32_t pair = 0; 2 * pair + 1 < len; ++pair) {
            for (size_t offset : {0, 2, 6}) {
                // The size argument is in bytes, two per int16. The expected totals require every
                // element outside the pair to be 0.
                GuardedBuffer buf(static_cast<size_t>(len) * 2, offset, 0);
                int16_t* v = buf.as<int16_t>();
                // Each product is (-32768)^2 = 2^30, so the pair sums to 2^31, one past kI32Max.
                // The 64-bit rows must show 2147483648, and at scale 0 the 32- and 16-bit rows
                // must saturate rather than wrap to kI32Min.
                v[2 * pair] = v[2 * pair + 1] = kI16Min;
                SCOPED_TRACE(testing::Message() << "len " << len << ", pair " << pair << ", offset " << offset);
                // Passing v as both vectors makes the dot product equal the sum of squares, so
                // row49 and row18 share one expected value.
                const I16Rows r = RunI16Rows(v, v, len, 0);
                EXPECT_EQ(r.row49, 2147483648LL);
                EXPECT_EQ(r.row44, 2147483647);
                EXPECT_EQ(r.row24, 32767);
                EXPECT_EQ(r.row18, 2147483648LL);
            }
        }
    }
    // 65536 such products: a total of 2^46.
    const std::vector<int16_t> m(65536, kI16Min);
    // Worked values: 2^46 at scale 16 is 2^30 = 1073741824, and at scale 31 it is 2^15 = 32768.
    // Scale 40 also gives 32768 because scales above 31 act as 31 for the int16 dot rows. row49
    // takes no scale and stays at 2^46.
    for (const auto& [scale, want] : {std::pair{0, 2147483647}, std::pair{16, 1073741824}, std::pair{31, 32768},
                                      std::pair{40, 32768}}) {
        const I16Rows r = RunI16Rows(m.data(), m.data(), 65536, scale);
        EXPECT_EQ(r.row44, want) << "scale " << scale;
        EXPECT_EQ(r.row49, int64_t{1} << 46);
    }
    // Past one accumulation block of the SIMD builds, with a tail.
    const std::vector<int16_t> longer(300007, kI16Min);
    // 300007 * 2^30 is below 2^49, so the exact total fits in int64 and neither 64-bit row may
    // saturate.
    const I16Rows r = RunI16Rows(longer.data(), longer.data(), 300007, 0);
    EXPECT_EQ(r.row49, int64_t{300007} << 30);
    EXPECT_EQ(r.row18, int64_t{300007} << 30);
}

TEST_P(DotProductTest, ScaledInt16EdgeCases) {
    // Each case is a single product. The result is product * 2^-scale rounded half to even, then
    // saturated to the output type; a negative scale multiplies.
    struct Case { int16_t a, b; int32_t scale; int32_t want44; int16_t want24; };
    // Worked values: 1 at scale 1 is 0.5 and rounds to 0. 3 gives 1.5 and rounds to 2. -1 at scale
    // -20 is -1048576, which fits int32 but saturates to -32768 in int16. A scale of kI32Min must
    // still saturate a nonzero product.
    for (const Case& c : {Case{1, 1, 1, 0, 0}, Case{3, 1, 1, 2, 2}, Case{-1, 1, 1, 0, 0}, Case{-3, 1, 1, -2, -2},
                          Case{-1, 1, -15, -32768, -32768}, Case{-1, 1, -20, -1048576, -32768},
                          Case{1, 1, -15, 32768, 32767}, Case{0, 5, -70, 0, 0}, Case{0, 5, 100, 0, 0},
                          Case{1, 1, -31, kI32Max, 32767}, Case{-1, 1, kI32Min, kI32Min, -32768}}) {
        int32_t r44 = 7;
        int16_t r24 = 7;
        ASSERT_EQ(DspDotProductI16ToI32Scaled(&c.a, &c.b, 1, &r44, c.scale), DspStatusOk);
        ASSERT_EQ(DspDotProductI16Scaled(&c.a, &c.b, 1, &r24, c.scale), DspStatusOk);
        EXPECT_EQ(r44, c.want44) << c.a * c.b << " at scale " << c.scale;
        EXPECT_EQ(r24, c.want24) << c.a * c.b << " at scale " << c.scale;
    }
    // Worked with one square of -32768, which is 2^30. Scale 31 gives 0.5 and yields 0. Scale -32
    // gives exactly 2^62. Scale -33 reaches 2^63, one past kI64Max, and saturates.
    for (const auto& [scale, want] : {std::pair{0, int64_t{1} << 30}, std::pair{30, int64_t{1}}, std::pair{31, int64_t{0}},
                                      std::pair{-32, int64_t{1} << 62}, std::pair{-33, kI64Max},
                                      std::pair{kI32Min, kI64Max}, std::pair{kI32Max, int64_t{0}}}) {
        int64_t r = 7;
        ASSERT_EQ(DspSumOfSquaresI16ToI64Scaled(&kI16Min, 1, &r, scale), DspStatusOk);
        EXPECT_EQ(r, want) << "scale " << scale;
    }
    const int16_t a[2] = {16384, 1}, b[2] = {1024, 1};  // 2^24 + 1
    float f = 0;
    ASSERT_EQ(DspDotProductI16ToF32(a, b, 2, &f), DspStatusOk);
    // The exact total 2^24 + 1 lies halfway between the floats 2^24 and 2^24 + 2, so it rounds to
    // the even 2^24.
    EXPECT_EQ(f, 16777216.0f);
}

TEST_P(DotProductTest, DoubleTotalEdgeCases) {
    // Unlike the int16 dot rows, these cases use scales above 31 at full strength.
    struct Case { int32_t a, b, scale, want; };
    // Worked values: 2.5, 3.5 and -2.5 round half to even to 2, 4 and -2. 65536^2 = 2^32
    // saturates. kI32Min^2 = 2^62 at scale 32 is exactly 2^30, where clamping to 31 would saturate
    // instead. kI32Max^2 at scale 93 is below 2^-30 and rounds to 0.
    for (const Case& c : {Case{5, 1, 1, 2}, Case{7, 1, 1, 4}, Case{-5, 1, 1, -2}, Case{65536, 65536, 0, kI32Max},
                          Case{-65536, 65536, 0, kI32Min}, Case{3, 1, -31, kI32Max}, Case{3, 1, kI32Min, kI32Max},
                          Case{kI32Max, kI32Max, 93, 0}, Case{kI32Min, kI32Min, 32, 1073741824},
                          Case{-3, 1, 1, -2}}) {
        int32_t r = 7;
        ASSERT_EQ(DspDotProductI32Scaled(&c.a, &c.b, 1, &r, c.scale), DspStatusOk);
        EXPECT_EQ(r, c.want) << c.a << " x " << c.b << " at scale " << c.scale;
    }
    const int16_t x = -3;
    const int32_t y = 5;
    int32_t r = 0;
    ASSERT_EQ(DspDotProductI16I32ToI32Scaled(&x, &y, 1, &r, 1), DspStatusOk);
    EXPECT_EQ(r, -8);  // -7.5 to even
}

TEST_P(DotProductTest, SumEdgeCases) {
    // 65537 copies of -32768 total -2147516416, which is 32768 below kI32Min. Scale 0 saturates,
    // scale 1 gives the exact -1073758208, and at scale 49 the magnitude falls below one half and
    // rounds to 0.
    const std::vector<int16_t> mins(65537, kI16Min);
    int32_t r = 0;
    ASSERT_EQ(DspSumI16ToI32Scaled(mins.data(), 65537, &r, 0), DspStatusOk);
    EXPECT_EQ(r, kI32Min);
    ASSERT_EQ(DspSumI16ToI32Scaled(mins.data(), 65537, &r, 1), DspStatusOk);
    EXPECT_EQ(r, -1073758208);
    ASSERT_EQ(DspSumI16ToI32Scaled(mins.data(), 65537, &r, 49), DspStatusOk);
    EXPECT_EQ(r, 0);
    // kI32Max + kI32Max = 2^32 - 2. Halved it is exactly kI32Max. Quartered it is 1073741823.5,
    // which rounds half to even to 1073741824.
    const int32_t big[2] = {kI32Max, kI32Max};
    for (const auto& [scale, want] : {std::pair{0, kI32Max}, std::pair{1, kI32Max}, std::pair{2, 1073741824},
                                      std::pair{-40, kI32Max}, std::pair{100, 0}}) {
        ASSERT_EQ(DspSumI32Scaled(big, 2, &r, scale), DspStatusOk);
        EXPECT_EQ(r, want) << "scale " << scale;
    }
    // With 65537 elements each total leaves the int16 range but stays inside int32, so the int32
    // sum must carry both parts without scaling.
    const std::vector<DspCplxI16> ones(65537, DspCplxI16{1, 2});
    DspCplxI32 c{};
    ASSERT_EQ(DspSumCplxI16ToCplxI32Scaled(ones.data(), 65537, &c, 0), DspStatusOk);
    EXPECT_EQ(c.re, 65537);
    EXPECT_EQ(c.im, 131074);
    int16_t s16 = 0;
    ASSERT_EQ(DspSumI16Scaled(mins.data(), 3, &s16, 1), DspStatusOk);
    EXPECT_EQ(s16, -32768);  // -49152 saturated

    // Adding each 1 to 2^24 in float would round back to 2^24. The expected 2^24 + 4, which float
    // can represent, requires the total to stay wider than float until the final rounding.
    const float f[5] = {16777216.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float sf = 0;
    ASSERT_EQ(DspSumF32(f, 5, &sf), DspStatusOk);
    EXPECT_EQ(sf, 16777220.0f);
    // Adding the ones in index order would leave 2^53, and the exact 2^53 + 3 would round to 2^53
    // + 4. Only a grouping that joins 1 + 1 before adding it to 2^53, while the other ones round
    // away, yields 2^53 + 2.
    const double d[5] = {9007199254740992.0, 1.0, 0.0, 1.0, 1.0};
    double sd = 0;
    ASSERT_EQ(DspSumF64(d, 5, &sd), DspStatusOk);
    EXPECT_EQ(sd, 9007199254740994.0);  // B = 2 merged after the tail
}

TEST_P(DotProductTest, FloatDotProducts) {
    const float a[3] = {16777216.0f, 1.0f, 1.0f}, b[3] = {1.0f, 1.0f, 1.0f};
    float f = 0;
    double d = 0;
    ASSERT_EQ(DspDotProductF32(a, b, 3, &f), DspStatusOk);
    EXPECT_EQ(f, 16777216.0f);  // each step rounded to float
    // Accumulating in double keeps both ones, which gives 2^24 + 2.
    ASSERT_EQ(DspDotProductF32ToF64(a, b, 3, &d), DspStatusOk);
    EXPECT_EQ(d, 16777218.0);
    const DspCplxF64 x[2] = {{1.0, 2.0}, {3.0, -1.0}}, y[2] = {{0.5, 4.0}, {2.0, 2.0}};
    DspCplxF64 z{};
    ASSERT_EQ(DspDotProductCplxF64(x, y, 2, &z), DspStatusOk);
    // The expected parts are x0*y0 + x1*y1 with no conjugate: (1+2i)(0.5+4i) = -7.5 + 5i and
    // (3-i)(2+2i) = 8 + 4i.
    EXPECT_EQ(z.re, 0.5 - 8.0 + 6.0 + 2.0);
    EXPECT_EQ(z.im, 4.0 + 1.0 + 6.0 - 2.0);
}

TEST_P(DotProductTest, FailedChecksWriteNothing) {
    // dst starts at {7, 7}, and the final comparison shows that no rejected call wrote through it.
    ReadOnlyVector<int32_t> dst({7, 7});
    ReadOnlyVector<int16_t> src({1, 2});
    // d64 and the int16 cast reuse dst's storage as the 64- and 16-bit outputs, so the one final
    // check covers every row.
    auto* d64 = reinterpret_cast<int64_t*>(dst.data());
    EXPECT_EQ(DspDotProductI16ToI32Scaled(src.data(), src.data(), 0, dst.data(), 0), DspStatusBadLength);
    // Length 0 with a null source yields DspStatusNullPointer, not DspStatusBadLength, so the null
    // check is made first; the same order holds for the null destinations below.
    EXPECT_EQ(DspDotProductI16ToI32Scaled(src.data(), nullptr, 0, dst.data(), 0), DspStatusNullPointer);
    EXPECT_EQ(DspDotProductI16ToI64(src.data(), src.data(), -5, d64), DspStatusBadLength);
    EXPECT_EQ(DspDotProductI16ToI64(src.data(), src.data(), 0, nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspSumOfSquaresI16ToI64Scaled(src.data(), 0, d64, 0), DspStatusBadLength);
    EXPECT_EQ(DspDotProductI32Scaled(dst.data(), dst.data(), 0, dst.data(), 0), DspStatusBadLength);
    EXPECT_EQ(DspSumI32Scaled(nullptr, 0, dst.data(), 0), DspStatusNullPointer);
    EXPECT_EQ(DspSumI16Scaled(src.data(), 0, reinterpret_cast<int16_t*>(dst.data()), 0), DspStatusBadLength);
    EXPECT_EQ(DspSumI16Scaled(src.data(), 0, nullptr, 0), DspStatusNullPointer);
    EXPECT_EQ(DspSumF64(nullptr, 0, nullptr), DspStatusNullPointer);
    EXPECT_EQ(dst.values(), (std::vector<int32_t>{7, 7}));
}

// ---- The scaled members against the oracle, scales -70..100 ----

constexpr int32_t kLen = 45;

TEST_P(DotProductTest, ScaledMembersMatchTheOracle) {
    // The vectors hold 2 * kLen values, so the complex views cast from them have kLen elements
    // each.
    std::vector<int16_t> a(2 * kLen), b(2 * kLen);
    std::vector<int32_t> x(2 * kLen), y(2 * kLen);
    for (uint32_t seed : {1u, 2u, 3u}) {
        FillWithExtremes(a.data(), a.size(), seed);
        FillWithExtremes(b.data(), b.size(), seed + 10);
        // Small int32 values keep the double totals exact.
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = (a[i] * 61) / 2;
            y[i] = b[i] / 4;
        }
        int64_t dot = 0, squares = 0, sum16 = 0, sum32 = 0, cre = 0, cim = 0, mre = 0, mim = 0, mixed = 0;
        for (int32_t i = 0; i < kLen; ++i) {
            // These are exact 64-bit reference totals over the first kLen elements. The complex
            // ones read the int16 arrays as interleaved real/imaginary pairs and use no conjugate.
            dot += int64_t{a[i]} * b[i];
            squares += int64_t{a[i]} * a[i];
            sum16 += a[i];
            sum32 += x[i];
            mixed += int64_t{a[i]} * y[i];
            cre += int64_t{a[2 * i]} * b[2 * i] - int64_t{a[2 * i + 1]} * b[2 * i + 1];
            cim += int64_t{a[2 * i]} * b[2 * i + 1] + int64_t{a[2 * i + 1]} * b[2 * i];
            // The mixed complex reference multiplies the real x[i] by the complex y element stored
            // at 2i and 2i + 1.
            mre += int64_t{x[i]} * y[2 * i];
            mim += int64_t{x[i]} * y[2 * i + 1];
        }
        // These views require DspCplxI16 and DspCplxI32 to be laid out as real then imaginary,
        // matching the index arithmetic of the reference loop.
        const auto* ca = reinterpret_cast<const DspCplxI16*>(a.data());
        const auto* cb = reinterpret_cast<const DspCplxI16*>(b.data());
        const auto* cy = reinterpret_cast<const DspCplxI32*>(y.data());
        for (int scale = -70; scale <= 100; ++scale) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", scale " << scale);
            // Only the int16-source dot rows are compared with a31. The sums and the int32 rows
            // use the raw scale, so they must apply scales above 31 in full.
            const int a31 = scale > 31 ? 31 : scale;  // rule A: above 31 acts as 31
            int32_t r32 = 0;
            int16_t r16 = 0;
            int64_t r64 = 0;
            DspCplxI32 c32{};
            DspCplxI16 c16{};
            ASSERT_EQ(DspDotProductI16ToI32Scaled(a.data(), b.data(), kLen, &r32, scale), DspStatusOk);
            EXPECT_EQ(r32, OracleScale(dot, a31, kI32Min, kI32Max));
            ASSERT_EQ(DspDotProductI16Scaled(a.data(), b.data(), kLen, &r16, scale), DspStatusOk);
            EXPECT_EQ(r16, OracleScale(dot, a31, -32768, 32767));
            ASSERT_EQ(DspDotProductCplxI16ToCplxI32Scaled(ca, cb, kLen, &c32, scale), DspStatusOk);
            EXPECT_EQ(c32.re, OracleScale(cre, a31, kI32Min, kI32Max));
            EXPECT_EQ(c32.im, OracleScale(cim, a31, kI32Min, kI32Max));
            ASSERT_EQ(DspDotProductCplxI16Scaled(ca, cb, kLen, &c16, scale), DspStatusOk);
            EXPECT_EQ(c16.re, OracleScale(cre, a31, -32768, 32767));
            EXPECT_EQ(c16.im, OracleScale(cim, a31, -32768, 32767));
            ASSERT_EQ(DspSumI16ToI32Scaled(a.data(), kLen, &r32, scale), DspStatusOk);
            EXPECT_EQ(r32, OracleScale(sum16, scale, kI32Min, kI32Max));
            ASSERT_EQ(DspSumI16Scaled(a.data(), kLen, &r16, scale), DspStatusOk);
            EXPECT_EQ(r16, OracleScale(sum16, scale, -32768, 32767));
            ASSERT_EQ(DspSumI32Scaled(x.data(), kLen, &r32, scale), DspStatusOk);
            EXPECT_EQ(r32, OracleScale(sum32, scale, kI32Min, kI32Max));
            ASSERT_EQ(DspDotProductI32Scaled(x.data(), x.data(), kLen, &r32, scale), DspStatusOk);
            int64_t xx = 0;
            for (int32_t i = 0; i < kLen; ++i) xx += int64_t{x[i]} * x[i];
            EXPECT_EQ(r32, OracleScale(xx, scale, kI32Min, kI32Max));
            ASSERT_EQ(DspDotProductI16I32ToI32Scaled(a.data(), y.data(), kLen, &r32, scale), DspStatusOk);
            EXPECT_EQ(r32, OracleScale(mixed, scale, kI32Min, kI32Max));
            ASSERT_EQ(DspDotProductI32CplxI32ToCplxI32Scaled(x.data(), cy, kLen, &c32, scale), DspStatusOk);
            EXPECT_EQ(c32.re, OracleScale(mre, scale, kI32Min, kI32Max));
            EXPECT_EQ(c32.im, OracleScale(mim, scale, kI32Min, kI32Max));
            // Sums of squares truncate to the right and saturate to the left.
            ASSERT_EQ(DspSumOfSquaresI16ToI64Scaled(a.data(), kLen, &r64, scale), DspStatusOk);
            // Squares are nonnegative, so floor truncates and only the upper bound 2^63 needs
            // saturating. The total stays under 45 * 2^30 < 2^36, so ldexp is exact at every
            // tested scale.
            const long double scaled = std::ldexp(static_cast<long double>(squares), -scale);
            const int64_t want = scaled >= 9223372036854775808.0L ? kI64Max : static_cast<int64_t>(std::floor(scaled));
            EXPECT_EQ(r64, want);
            // Ends the whole sweep at the first failure, so the report shows one traced case
            // instead of up to 513.
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The complex and mixed members on small vectors whose totals are worked out
// by hand: (1+2i)(5+6i) + (3-4i)(-7+8i) = 4 + 68i, and for the real first
// source {3, -2}: 3(5+6i) - 2(-7+8i) = 29 + 2i.  Every value is exact in
// float, so each accumulation type must give it.
TEST_P(DotProductTest, ComplexAndMixedMembers) {
    const DspCplxI16 p16[2] = {{1, 2}, {3, -4}}, q16[2] = {{5, 6}, {-7, 8}};
    const int16_t r16[2] = {3, -2};
    // The outputs start at 9, so a row that writes nothing fails.
    DspCplxI64 c64{9, 9};
    DspCplxF32 cf{9, 9};
    DspCplxI32 c32{9, 9};
    DspCplxI16 c16{9, 9};
    ASSERT_EQ(DspDotProductCplxI16ToCplxI64(p16, q16, 2, &c64), DspStatusOk);
    EXPECT_EQ(c64.re, 4);
    EXPECT_EQ(c64.im, 68);
    ASSERT_EQ(DspDotProductCplxI16ToCplxF32(p16, q16, 2, &cf), DspStatusOk);
    EXPECT_EQ(cf.re, 4.0f);
    EXPECT_EQ(cf.im, 68.0f);
    ASSERT_EQ(DspDotProductI16CplxI16ToCplxI64(r16, q16, 2, &c64), DspStatusOk);
    EXPECT_EQ(c64.re, 29);
    EXPECT_EQ(c64.im, 2);
    ASSERT_EQ(DspDotProductI16CplxI16ToCplxF32(r16, q16, 2, &cf), DspStatusOk);
    EXPECT_EQ(cf.re, 29.0f);
    EXPECT_EQ(cf.im, 2.0f);
    // Scale 1 halves 29 + 2i to 14.5 + 1i. Scale 2 quarters it to 7.25 + 0.5i. Scale -11
    // multiplies by 2048, giving 59392, which saturates, and 4096, which fits.
    ASSERT_EQ(DspDotProductI16CplxI16ToCplxI32Scaled(r16, q16, 2, &c32, 1), DspStatusOk);
    EXPECT_EQ(c32.re, 14);  // 14.5 to even
    EXPECT_EQ(c32.im, 1);
    ASSERT_EQ(DspDotProductI16CplxI16ToCplxI16Scaled(r16, q16, 2, &c16, 2), DspStatusOk);
    EXPECT_EQ(c16.re, 7);  // 7.25
    EXPECT_EQ(c16.im, 0);  // 0.5 to even
    ASSERT_EQ(DspDotProductI16CplxI16ToCplxI16Scaled(r16, q16, 2, &c16, -11), DspStatusOk);
    EXPECT_EQ(c16.re, 32767);
    EXPECT_EQ(c16.im, 4096);

    // Complex int32 in double (rule B): (100000-3i)(40000+5i) + (7+2i)(-1+65536i)
    // = 3999868936 + 838750i.
    const DspCplxI32 p32[2] = {{100000, -3}, {7, 2}}, q32[2] = {{40000, 5}, {-1, 65536}};
    // The real part 3999868936 exceeds kI32Max, so it saturates at scale 0. At scale 1 it is
    // exactly 1999934468.
    ASSERT_EQ(DspDotProductCplxI32Scaled(p32, q32, 2, &c32, 0), DspStatusOk);
    EXPECT_EQ(c32.re, kI32Max);
    EXPECT_EQ(c32.im, 838750);
    ASSERT_EQ(DspDotProductCplxI32Scaled(p32, q32, 2, &c32, 1), DspStatusOk);
    EXPECT_EQ(c32.re, 1999934468);
    EXPECT_EQ(c32.im, 419375);

    const DspCplxF32 pf[2] = {{1, 2}, {3, -4}}, qf[2] = {{5, 6}, {-7, 8}};
    const float rf[2] = {3, -2};
    DspCplxF64 cd{9, 9};
    ASSERT_EQ(DspDotProductCplxF32(pf, qf, 2, &cf), DspStatusOk);
    EXPECT_EQ(cf.re, 4.0f);
    EXPECT_EQ(cf.im, 68.0f);
    ASSERT_EQ(DspDotProductF32CplxF32ToCplxF32(rf, qf, 2, &cf), DspStatusOk);
    EXPECT_EQ(cf.re, 29.0f);
    EXPECT_EQ(cf.im, 2.0f);
    ASSERT_EQ(DspDotProductCplxF32ToCplxF64(pf, qf, 2, &cd), DspStatusOk);
    EXPECT_EQ(cd.re, 4.0);
    EXPECT_EQ(cd.im, 68.0);
    ASSERT_EQ(DspDotProductF32CplxF32ToCplxF64(rf, qf, 2, &cd), DspStatusOk);
    EXPECT_EQ(cd.re, 29.0);
    EXPECT_EQ(cd.im, 2.0);
    const DspCplxF64 qd[2] = {{5, 6}, {-7, 8}};
    const double rd[2] = {3, -2}, sd[2] = {1.5, -2.0}, td[2] = {4.0, 0.25};
    ASSERT_EQ(DspDotProductF64CplxF64ToCplxF64(rd, qd, 2, &cd), DspStatusOk);
    EXPECT_EQ(cd.re, 29.0);
    EXPECT_EQ(cd.im, 2.0);
    double d = 0;
    // 1.5 * 4 + (-2) * 0.25 = 6 - 0.5.
    ASSERT_EQ(DspDotProductF64(sd, td, 2, &d), DspStatusOk);
    EXPECT_EQ(d, 5.5);
}

TEST_P(DotProductTest, ComplexSums) {
    const DspCplxI16 v[3] = {{32767, -32768}, {32767, -32768}, {1, 5}};  // 65535 - 65531i
    DspCplxI16 s16{9, 9};
    // Scale 0 saturates each part to the int16 range. At scale 2 the quarter values round to
    // nearest.
    ASSERT_EQ(DspSumCplxI16Scaled(v, 3, &s16, 0), DspStatusOk);
    EXPECT_EQ(s16.re, 32767);
    EXPECT_EQ(s16.im, -32768);
    ASSERT_EQ(DspSumCplxI16Scaled(v, 3, &s16, 2), DspStatusOk);
    EXPECT_EQ(s16.re, 16384);   // 16383.75
    EXPECT_EQ(s16.im, -16383);  // -16382.75
    // Zero length and a null destination are rejected with their own statuses.
    EXPECT_EQ(DspSumCplxI16Scaled(v, 0, &s16, 0), DspStatusBadLength);
    EXPECT_EQ(DspSumCplxI16Scaled(v, 3, nullptr, 0), DspStatusNullPointer);

    // Double totals: a float total would stay at 2^24.
    const DspCplxF32 f[3] = {{16777216.0f, 1.0f}, {1.0f, 0.5f}, {1.0f, 0.25f}};
    DspCplxF32 sf{};
    ASSERT_EQ(DspSumCplxF32(f, 3, &sf), DspStatusOk);
    EXPECT_EQ(sf.re, 16777218.0f);
    EXPECT_EQ(sf.im, 1.75f);
    // Index order: 2^53 + 1 rounds back to 2^53 at every step.
    const DspCplxF64 g[3] = {{9007199254740992.0, 1.0}, {1.0, 2.0}, {1.0, 3.0}};
    DspCplxF64 sg{};
    // Unlike DspSumF64 above, the complex double sum is expected to match plain index order.
    ASSERT_EQ(DspSumCplxF64(g, 3, &sg), DspStatusOk);
    EXPECT_EQ(sg.re, 9007199254740992.0);
    EXPECT_EQ(sg.im, 6.0);
}

// The inner loops test nothing and write zero sums for a length of 0 or less.
TEST_P(DotProductTest, InnerLoopsWriteZeroSumsForEmptyVectors) {
    const int16_t a[2] = {3, 4};
    const DspCplxI16 ca[2] = {{3, 4}, {5, 6}};
    const float f[2] = {1.5f, 2.0f};
    const DspCplxF32 cf[2] = {{1.5f, 2.0f}, {3.0f, 4.0f}};
    const double d[2] = {1.5, 2.0};
    const DspCplxF64 cd[2] = {{1.5, 2.0}, {3.0, 4.0}};
    // Both 0 and a negative length must yield zero sums. The outputs start at 7, so an untouched
    // slot fails.
    for (int32_t len : {0, -3}) {
        int64_t i64[2] = {7, 7};
        float f32[2] = {7, 7};
        double f64[2] = {7, 7};
        DspDotProductLoopI16(a, a, len, i64);
        EXPECT_EQ(i64[0], 0);
        DspDotProductLoopCplxI16(ca, ca, len, i64);
        EXPECT_EQ(i64[0] | i64[1], 0);
        // Only the imaginary slot is reset because the real one is already 0, so the next check
        // shows that slot 1 was written.
        i64[1] = 7;
        DspDotProductLoopI16CplxI16(a, ca, len, i64);
        EXPECT_EQ(i64[0] | i64[1], 0);
        DspDotProductLoopF32(f, f, len, f32);
        EXPECT_EQ(f32[0], 0.0f);
        // Only slot 1 is checked here; slot 0 is already 0 from the float row above.
        DspDotProductLoopCplxF32(cf, cf, len, f32);
        EXPECT_EQ(f32[1], 0.0f);
        f32[0] = f32[1] = 7;
        DspDotProductLoopF32CplxF32(f, cf, len, f32);
        EXPECT_EQ(f32[0] + f32[1], 0.0f);
        DspDotProductLoopF64(d, d, len, f64);
        EXPECT_EQ(f64[0], 0.0);
        DspDotProductLoopCplxF64(cd, cd, len, f64);
        EXPECT_EQ(f64[1], 0.0);
        f64[0] = f64[1] = 7;
        DspDotProductLoopF64CplxF64(d, cd, len, f64);
        EXPECT_EQ(f64[0] + f64[1], 0.0);
    }
    // And the sums themselves for a length of 2.
    int64_t totals[2] = {};
    DspDotProductLoopCplxI16(ca, ca, 2, totals);  // (3+4i)^2 + (5+6i)^2 = -18 + 84i, real first
    EXPECT_EQ(totals[0], -18);
    EXPECT_EQ(totals[1], 84);
}

// This registers every TEST_P of DotProductTest for each build parameter.
DSP_INSTANTIATE_BUILD_TEST(DotProductTest);

// ---- Dispatched rows against the generic build ----

int32_t ScaleOf(const EquivalenceCase& c) { return static_cast<int32_t>(c.seed % 50) - 12; }

// Folds one call into the outcome. Statuses are ORed together, and the result's raw bytes are
// appended in call order, so a value or status that differs between builds changes the outcome.
template <class T>
void Append(Outcome& out, DspStatus status, const T& value) {
    out.status |= status;
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.bytes.insert(out.bytes.end(), p, p + sizeof(T));
}

TEST(DotProductEquivalence, DispatchedRowsMatchTheGenericBuild) {
    CheckBuildsAgainstGeneric([](const EquivalenceCase& c) {
        const size_t n = static_cast<size_t>(c.len);
        // Sizes are in bytes, 2 per int16 and 4 per int32. The case's source and destination
        // offsets place the first and second vector of each width.
        GuardedBuffer s1(n * 2, ElementOffset<int16_t>(c.srcOffset)), s2(n * 2, ElementOffset<int16_t>(c.dstOffset));
        GuardedBuffer w1(n * 4, ElementOffset<int32_t>(c.srcOffset)), w2(n * 4, ElementOffset<int32_t>(c.dstOffset));
        FillWithExtremes(s1.as<int16_t>(), n, c.seed);
        FillWithExtremes(s2.as<int16_t>(), n, c.seed + 3);
        FillWithExtremes(w1.as<int32_t>(), n, c.seed + 5);
        FillWithExtremes(w2.as<int32_t>(), n, c.seed + 8);
        const int16_t* a = s1.as<int16_t>();
        // With inPlace set, b aliases a, which turns the dot product into a sum of squares.
        const int16_t* b = c.inPlace ? a : s2.as<int16_t>();
        // ScaleOf gives seed % 50 - 12, which is -12..37 for a nonnegative seed. The rows shift
        // it: scale + 30 reaches 18..67 and scale - 20 reaches -32..17, so both large and negative
        // scales are used.
        const int32_t scale = ScaleOf(c);
        Outcome out;
        // r64, r32 and r16 are reused across calls, so a call that writes nothing appends the
        // previous row's value. The order of the calls is therefore part of the outcome.
        int64_t r64 = 0;
        int32_t r32 = 0;
        int16_t r16 = 0;
        Append(out, DspDotProductI16ToI64(a, b, c.len, &r64), r64);
        Append(out, DspDotProductI16ToI32Scaled(a, b, c.len, &r32, scale), r32);
        Append(out, DspDotProductI16Scaled(a, b, c.len, &r16, scale / 2), r16);
        // The sum of squares reads b, which is a itself when inPlace is set.
        Append(out, DspSumOfSquaresI16ToI64Scaled(b, c.len, &r64, scale - 20), r64);
        Append(out, DspSumI16ToI32Scaled(a, c.len, &r32, scale / 3), r32);
        const int32_t* x = w1.as<int32_t>();
        // With inPlace set, the int32 rows also pass one vector twice.
        const int32_t* y = c.inPlace ? x : w2.as<int32_t>();
        Append(out, DspDotProductI32Scaled(x, y, c.len, &r32, scale + 30), r32);
        Append(out, DspDotProductI16I32ToI32Scaled(a, y, c.len, &r32, scale + 10), r32);
        Append(out, DspSumI32Scaled(x, c.len, &r32, scale), r32);
        return out;
    });
}

}  // namespace
}  // namespace dsp::test
