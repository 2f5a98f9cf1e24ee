// The oracle and the case list the vector families' sweeps rely on.
#include "tests/dsp/vector/equivalence.h"

#include <set>
#include <utility>

namespace dsp::test {
namespace {

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Traced through OracleScale: 5 at scale 1 is 2.5 and floor 2 is even, so 2; 7 gives 3.5 with
// floor 3 odd, so 4; -5 gives -2.5 with floor -3, so -2. Scale -2 multiplies by 4, so 30 becomes
// 120 and saturates to 100. The INT32_MIN and INT32_MAX scales reach the clamp to plus or minus
// 200.
TEST(ScaleOracle, RoundsHalfToEvenAndSaturates) {
    struct Case { int64_t v; int s; int64_t lo, hi, want; };
    const Case cases[] = {
        {5, 1, -100, 100, 2},     {7, 1, -100, 100, 4},   {-3, 1, -100, 100, -2}, {-5, 1, -100, 100, -2},
        {10, 2, -100, 100, 2},    {6, 2, -100, 100, 2},   {-6, 2, -100, 100, -2}, {3, -2, -100, 100, 12},
        {30, -2, -100, 100, 100}, {-30, -2, -100, 100, -100},
        {0, -70, -1, 1, 0},       {1, -70, kI64Min, kI64Max, kI64Max}, {-1, -63, kI64Min, kI64Max, kI64Min},
        {-1, -62, kI64Min, kI64Max, -(int64_t{1} << 62)},
        {kI64Max, 100, kI64Min, kI64Max, 0}, {kI64Min, 63, kI64Min, kI64Max, -1}, {kI64Min, 64, kI64Min, kI64Max, 0},
        {kI64Max, 63, kI64Min, kI64Max, 1},  {int64_t{1} << 46, 31, -2147483648LL, 2147483647LL, 32768},
        {3, INT32_MIN, -10, 10, 10},         {3, INT32_MAX, -10, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OracleScale(c.v, c.s, c.lo, c.hi), c.want) << c.v << " at scale " << c.s;
}

TEST(EquivalenceCases, CoverEveryOffsetPairAndLength) {
    std::set<std::pair<size_t, size_t>> outOfPlace;
    std::set<size_t> inPlace;
    std::set<int32_t> lengths;
    for (const EquivalenceCase& c : EquivalenceCases()) {
        if (c.inPlace)
            inPlace.insert(c.srcOffset);
        else
            outOfPlace.insert({c.srcOffset, c.dstOffset});
        lengths.insert(c.len);
    }
    // (j + 5) % 16 reaches all 16 in-place offsets, and j over 0..255 pairs every j % 16 with
    // every (j / 16) % 16, giving 256 out-of-place pairs.
    EXPECT_EQ(inPlace.size(), 16u);
    EXPECT_EQ(outOfPlace.size(), 256u);
    EXPECT_EQ(lengths.size(), 301u);     // 1..300 and 70000
    // Each length adds exactly one out-of-place case and one in-place case.
    EXPECT_EQ(OutOfPlaceCases().size(), EquivalenceCases().size() / 2);
}

TEST(FillWithExtremes, MixesInTheExtremesDeterministically) {
    std::vector<int16_t> a(4000), b(4000);
    FillWithExtremes(a.data(), a.size(), 7);
    FillWithExtremes(b.data(), b.size(), 7);
    EXPECT_EQ(a, b);
    const std::set<int16_t> seen(a.begin(), a.end());
    for (int16_t v : {int16_t{-32768}, int16_t{32767}, int16_t{0}, int16_t{1}, int16_t{-1}}) EXPECT_TRUE(seen.count(v));
    bool pair = false;  // two adjacent minimum values (one multiply-add lane)
    // Only pairs starting at an even index count. Seed 7 is odd, so FillWithExtremes also writes a
    // run of minimum values.
    for (size_t i = 0; i + 1 < a.size(); i += 2) pair = pair || (a[i] == -32768 && a[i + 1] == -32768);
    EXPECT_TRUE(pair);
}

}  // namespace
}  // namespace dsp::test
