// The helpers every kernel family shares (compiled here as a build of its own).
#include <gtest/gtest.h>

#include "dsp/core/build_begin.h"
// (a build region named unit_test: the helpers as a kernel file sees them)
#include "dsp/core/build_end.h"

namespace dsp::unit_test {
namespace {

// v / 2^s rounded to nearest, ties to even, computed by floor division.
int64_t RoundHalfEvenOracle(int64_t v, int s) {
    const int64_t d = int64_t{1} << s;
    int64_t q = v / d;
    int64_t r = v % d;
    if (r < 0) {
        q -= 1;
        r += d;
    }
    if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
    return q;
}

TEST(ScaleFactorTest, ExamplesOfTheRule) {
    struct Case { int32_t v, s, expected; };
    for (const Case c : {Case{5, 1, 2}, Case{7, 1, 4}, Case{-3, 1, -2}, Case{-5, 1, -2}, Case{10, 2, 2},
                         Case{6, 2, 2}, Case{-6, 2, -2}, Case{3, 0, 3}, Case{-3, -2, -12}, Case{1, 30, 0}}) {
        EXPECT_EQ(ScaleRoundEven<int32_t>(c.v, c.s), c.expected) << c.v << " >> " << c.s;
    }
}

TEST(ScaleFactorTest, MatchesFloorDivisionOracle) {
    for (int s = 1; s <= 14; ++s)
        for (int32_t v = -40000; v <= 40000; ++v)
            ASSERT_EQ(ScaleRoundEven<int32_t>(v, s), RoundHalfEvenOracle(v, s)) << v << " " << s;
    // Wide values: near the 64-bit limits the bias must not overflow.
    for (int s : {1, 17, 31, 40, 62})
        for (int64_t v : {INT64_MIN / 2, INT64_MIN / 2 + 1, -(int64_t{1} << 40) - 1, int64_t{-1}, int64_t{0},
                          (int64_t{1} << 40) + 12345, INT64_MAX / 2, INT64_MAX - (int64_t{1} << 62)})
            EXPECT_EQ(ScaleRoundEven<int64_t>(v, s), RoundHalfEvenOracle(v, s)) << v << " " << s;
}

TEST(ScaleFactorTest, SaturatesToTheOutputType) {
    EXPECT_EQ((ScaleToOutput<int16_t, int32_t>(70000, 1)), 32767);
    EXPECT_EQ((ScaleToOutput<int16_t, int32_t>(-70000, 1)), -32768);
    EXPECT_EQ((ScaleToOutput<int16_t, int32_t>(65535, 1)), 32767);   // 32767.5 rounds to even 32768
    EXPECT_EQ((ScaleToOutput<int16_t, int32_t>(65533, 1)), 32766);   // 32766.5 -> 32766
    EXPECT_EQ((ScaleToOutput<uint8_t, int32_t>(-1, 0)), 0);
    EXPECT_EQ((ScaleToOutput<uint8_t, int32_t>(256, 0)), 255);
    EXPECT_EQ((ScaleToOutput<int32_t, int64_t>(int64_t{1} << 40, 8)), INT32_MAX);
    EXPECT_EQ((ScaleToOutput<int32_t, int64_t>(-3, -31)), INT32_MIN);
    EXPECT_EQ((ScaleToOutput<int16_t, int32_t>(-1, -15)), -32768);
}

TEST(BuildHelpersTest, ArgumentTestsAndCounts) {
    const int x = 0;
    EXPECT_EQ(CheckArgs(0, &x, static_cast<const int*>(nullptr)), DspStatusNullPointer);  // pointer before length
    EXPECT_EQ(CheckArgs(-1, &x), DspStatusBadLength);
    EXPECT_EQ(CheckArgs(1, &x, &x), DspStatusOk);
    if constexpr (sizeof(size_t) == 8) {
        // The byte count of the largest length is not cut to 32 bits.
        EXPECT_EQ(static_cast<uint64_t>(ByteCount(INT32_MAX, 16)), 0x7fffffff0ULL);
        EXPECT_EQ(static_cast<uint64_t>(ByteCount(0x40000000, 2)), 0x80000000ULL);
    }
    EXPECT_EQ(ByteCount(3, 2), 6u);
    EXPECT_TRUE(RoundsToNearest(1));
    EXPECT_FALSE(RoundsToNearest(0));
    EXPECT_FALSE(RoundsToNearest(2));
    EXPECT_FALSE(RoundsToNearest(-1));
    EXPECT_EQ(ShiftLeftWrap<int16_t>(-1, 15), INT16_MIN);
    EXPECT_EQ(ShiftLeftWrap<int16_t>(0x4001, 1), -32766);
    EXPECT_EQ(ShiftLeftWrap<int32_t>(-3, 31), INT32_MIN);
}

}  // namespace
}  // namespace dsp::unit_test
