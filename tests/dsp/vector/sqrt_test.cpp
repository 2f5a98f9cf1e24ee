// Square roots: the documented edge cases, exhaustive integer sweeps against
// an exact oracle written here (plain integer comparisons on a small
// multi-word integer), the double rule of the int64-to-int16 member, complex
// roots, and build equivalence of the dispatched member.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/guarded_buffer.h"
#include "tests/dsp/vector/equivalence.h"

namespace dsp::test {
namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// ---- exact oracle ----
// Unsigned integer of 256 bits in 32-bit words, little end first.
struct Big {
    // w[0] holds the least significant 32 bits.
    std::array<uint32_t, 8> w{};
    static Big Of(uint64_t v) {
        Big b;
        b.w[0] = static_cast<uint32_t>(v);
        b.w[1] = static_cast<uint32_t>(v >> 32);
        return b;
    }
    // Bits pushed past word 7 are dropped; callers keep values well below 2^256.
    Big Shifted(int bits) const {  // * 2^bits, bits < 224
        Big r;
        for (int i = 7; i >= 0; --i) {
            // Destination word i takes source word i - bits / 32 moved up by bits % 32, ORed with
            // the top of the word below it.
            const int from = i - bits / 32;
            uint64_t word = from >= 0 ? uint64_t{w[from]} << (bits % 32) : 0;
            // When bits is a multiple of 32 the word below contributes nothing; without the check
            // the >> 32 would OR that whole word in.
            if (from - 1 >= 0 && bits % 32) word |= uint64_t{w[from - 1]} >> (32 - bits % 32);
            r.w[i] = static_cast<uint32_t>(word);
        }
        return r;
    }
    // Schoolbook multiplication truncated to 256 bits; partial products at word 8 or above are
    // discarded.
    Big Times(const Big& o) const {
        Big r;
        for (int i = 0; i < 8; ++i) {
            uint64_t carry = 0;
            for (int j = 0; i + j < 8; ++j) {
                // Cannot overflow: (2^32 - 1)^2 + 2 (2^32 - 1) is exactly 2^64 - 1.
                const uint64_t t = uint64_t{w[i]} * o.w[j] + r.w[i + j] + carry;
                r.w[i + j] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
        }
        return r;
    }
    // Compares from the most significant word down; returns -1, 0 or 1.
    friend int Cmp(const Big& a, const Big& b) {
        for (int i = 7; i >= 0; --i)
            if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
        return 0;
    }
};

// Sign of sqrt(num / den) * 2^-s - (j + 1/2), den 1 or 2: the sign of
// 4 num 4^-s - den (2j + 1)^2, each side multiplied up to integers.
int OracleCompare(uint64_t num, uint64_t den, int s, uint64_t j) {
    // Example num 9, den 1, s 1, j 1: lhs 4 * 9 = 36, rhs 3^2 * 1 * 4 = 36, so 0: the value 1.5
    // sits exactly on j + 1/2.
    const Big lhs = Big::Of(num).Shifted(2 + (s < 0 ? -2 * s : 0));
    const Big odd = Big::Of(2 * j + 1);
    const Big rhs = odd.Times(odd).Times(Big::Of(den)).Shifted(s > 0 ? 2 * s : 0);
    return Cmp(lhs, rhs);
}

// sqrt(num / den) * 2^-s rounded to nearest, ties to even, at most max.
uint64_t OracleRoot(uint64_t num, uint64_t den, int s, uint64_t max) {
    // Smallest j with value <= j + 1/2 (or max + 1), searched near a long
    // double estimate when the exact comparisons confirm that it lies there.
    uint64_t lo = 0, hi = max + 1;
    // The clamp keeps the ldexp exponent bounded for very large scales.
    const long double estimate = std::ldexp(std::sqrt(static_cast<long double>(num) / den), -std::clamp(s, -200, 200));
    // The narrow window is tried only when the estimate lies well below max, so the window never
    // straddles the clamp.
    if (estimate < static_cast<long double>(max) - 4) {
        const auto e = static_cast<uint64_t>(estimate);
        const uint64_t a = e > 2 ? e - 2 : 0, b = e + 3;
        // The window is used only if the exact comparisons show the value above a - 1/2 and at
        // most b + 1/2; otherwise the search runs over the whole range.
        if ((a == 0 || OracleCompare(num, den, s, a - 1) > 0) && OracleCompare(num, den, s, b) <= 0) lo = a, hi = b;
    }
    // The smallest j with value <= j + 1/2 is the value rounded half down.
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (OracleCompare(num, den, s, mid) <= 0) hi = mid;
        else lo = mid + 1;
    }
    uint64_t r = lo;
    // A value exactly at j + 1/2 with j odd moves up to the even neighbour: OracleRoot(9, 1, 1,
    // 255) finds 1 for 1.5 and returns 2.
    if (r <= max && (r & 1) && OracleCompare(num, den, s, r) == 0) ++r;
    return r > max ? max : r;
}

// The same for the small sources of the sweeps, in 64-bit arithmetic (no
// overflow: 4 v 4^20 < 2^58 for v < 2^16, (2j + 1)^2 4^12 < 2^60).
uint64_t OracleRootSmall(uint64_t v, int s, uint64_t max) {
    // Same sign test as OracleCompare, in plain 64-bit integers.
    auto compare = [&](uint64_t j) {
        const uint64_t lhs = (4 * v) << (s < 0 ? -2 * s : 0);
        const uint64_t rhs = ((2 * j + 1) * (2 * j + 1)) << (s > 0 ? 2 * s : 0);
        return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
    };
    uint64_t lo = 0, hi = max + 1;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (compare(mid) <= 0) hi = mid;
        else lo = mid + 1;
    }
    // Same rule for ties as OracleRoot: an exact half on an odd j moves to the even j + 1.
    if (lo <= max && (lo & 1) && compare(lo) == 0) ++lo;
    return lo > max ? max : lo;
}

TEST(SqrtOracle, AgreesWithHandValues) {
    EXPECT_EQ(OracleRoot(9, 1, 1, 255), 2u);  // 1.5 to even
    // sqrt(25) / 2 = 2.5 goes to the even 2; sqrt(49) / 2 = 3.5 goes to 4.
    EXPECT_EQ(OracleRoot(25, 1, 1, 255), 2u);
    EXPECT_EQ(OracleRoot(49, 1, 1, 255), 4u);
    // sqrt(2) * 2^14 is about 23170.48.
    EXPECT_EQ(OracleRoot(2, 1, -14, 32767), 23170u);
    // sqrt(2^63 - 1) is about 3037000499.98, which rounds up.
    EXPECT_EQ(OracleRoot(uint64_t{kMax64}, 1, 0, kMax64), 3037000500u);
    // sqrt(32767) / 2 is about 90.51.
    EXPECT_EQ(OracleRootSmall(32767, 1, 32767), 91u);
    EXPECT_EQ(OracleRoot(8, 2, 0, 32767), 2u);  // sqrt(4)
}

// ---- integer members: documented cases ----
class SqrtTest : public BuildTest {};

TEST_P(SqrtTest, Int16InPlaceDocumentedCases) {
    struct Case {
        std::vector<int16_t> in;
        int32_t scale;
        std::vector<int16_t> out;
        DspStatus status;
    };
    // Negative inputs become 0 while the rest are still computed, and the status reports the
    // negative input; a scale of -15 pushes 1 to 32768, clamped to 32767.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 32767}, 0, {0, 1, 1, 2, 2, 181}, DspStatusOk},
        {{0, 1, 2, 3, 4, 32767}, 1, {0, 0, 1, 1, 1, 91}, DspStatusOk},
        {{9, 25, 49}, 1, {2, 2, 4}, DspStatusOk},
        {{4, -1, 9}, 0, {2, 0, 3}, DspStatusNegativeSqrtInput},
        {{1, 0}, -15, {32767, 0}, DspStatusOk},
        {{1, 2}, -14, {16384, 23170}, DspStatusOk},
        {{-32768, 32767, 1}, 9, {0, 0, 0}, DspStatusNegativeSqrtInput},
        {{-5, 0, 7}, -40, {0, 0, 32767}, DspStatusNegativeSqrtInput},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> v = c.in;
        EXPECT_EQ(DspSquareRootI16InPlaceScaled(v.data(), static_cast<int32_t>(v.size()), c.scale), c.status);
        EXPECT_EQ(v, c.out) << "scale " << c.scale;
    }
    int16_t one = 1;
    // A null vector is reported even with a zero length.
    EXPECT_EQ(DspSquareRootI16InPlaceScaled(nullptr, 0, 0), DspStatusNullPointer);
    EXPECT_EQ(DspSquareRootI16InPlaceScaled(&one, 0, 0), DspStatusBadLength);
    // A failed call leaves the element as it was.
    EXPECT_EQ(one, 1);
}

// Every int16 input at scales -20..12, in place, against the oracle.
TEST_P(SqrtTest, Int16InPlaceExhaustive) {
    std::vector<int16_t> all(65536);
    for (int s = -20; s <= 12; ++s) {
        // Refilled at every scale because each in-place call overwrites the sweep.
        for (int32_t i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
        // The sweep includes negatives, so the status is always DspStatusNegativeSqrtInput.
        ASSERT_EQ(DspSquareRootI16InPlaceScaled(all.data(), 65536, s), DspStatusNegativeSqrtInput);
        for (int32_t i = 0; i < 65536; ++i) {
            const int32_t v = i - 32768;
            const uint64_t want = v < 0 ? 0 : OracleRootSmall(static_cast<uint64_t>(v), s, 32767);
            ASSERT_EQ(all[i], static_cast<int16_t>(want)) << "v " << v << " scale " << s;
        }
    }
}

DSP_INSTANTIATE_BUILD_TEST(SqrtTest);

// Every build of the dispatched member gives the generic build's results.
TEST(SqrtEquivalence, Int16InPlaceMatchesGenericBuild) {
    for (int32_t scale : {0, 1, 3, 8, 9, -1, -3, -4, -8, -14, -15}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        CheckBuildsAgainstGeneric(
            [scale](const EquivalenceCase& c) {
                // Clearing the low bit keeps the buffer on whole int16 elements.
                GuardedBuffer buf(static_cast<size_t>(c.len) * sizeof(int16_t), c.srcOffset & ~size_t{1});  // whole elements
                FillWithExtremes(buf.as<int16_t>(), static_cast<size_t>(c.len), c.seed);
                Outcome out;
                out.status = DspSquareRootI16InPlaceScaled(buf.as<int16_t>(), c.len, scale);
                out.bytes = buf.Bytes();
                EXPECT_TRUE(buf.GuardsIntact());
                return out;
            },
            OutOfPlaceCases());
    }
}

TEST(Sqrt, SmallSourcesExhaustive) {
    std::vector<int16_t> i16(65536), o16(65536);
    std::vector<uint16_t> u16(65536), r16(65536);
    for (int32_t i = 0; i < 65536; ++i) {
        i16[i] = static_cast<int16_t>(i - 32768);
        u16[i] = static_cast<uint16_t>(i);
    }
    for (int s = -20; s <= 12; ++s) {
        // The int16 sweep includes negatives, hence that status; the unsigned members see none and
        // return Ok.
        ASSERT_EQ(DspSquareRootI16Scaled(i16.data(), o16.data(), 65536, s), DspStatusNegativeSqrtInput);
        ASSERT_EQ(DspSquareRootU16Scaled(u16.data(), r16.data(), 65536, s), DspStatusOk);
        std::vector<uint16_t> inPlace = u16;
        ASSERT_EQ(DspSquareRootU16InPlaceScaled(inPlace.data(), 65536, s), DspStatusOk);
        // In-place and out-of-place members must agree element for element.
        ASSERT_EQ(inPlace, r16);
        for (int32_t i = 0; i < 65536; ++i) {
            const int32_t v = i - 32768;
            ASSERT_EQ(o16[i], v < 0 ? 0 : static_cast<int16_t>(OracleRootSmall(v, s, 32767))) << "v " << v << " scale " << s;
            ASSERT_EQ(r16[i], OracleRootSmall(static_cast<uint64_t>(i), s, 65535)) << "u16 " << i << " scale " << s;
        }
    }
    std::vector<uint8_t> u8(256), r8(256);
    for (int32_t i = 0; i < 256; ++i) u8[i] = static_cast<uint8_t>(i);
    for (int s = -10; s <= 8; ++s) {
        ASSERT_EQ(DspSquareRootU8Scaled(u8.data(), r8.data(), 256, s), DspStatusOk);
        std::vector<uint8_t> inPlace = u8;
        ASSERT_EQ(DspSquareRootU8InPlaceScaled(inPlace.data(), 256, s), DspStatusOk);
        ASSERT_EQ(inPlace, r8);
        for (int32_t i = 0; i < 256; ++i)
            ASSERT_EQ(r8[i], OracleRootSmall(static_cast<uint64_t>(i), s, 255)) << "u8 " << i << " scale " << s;
    }
}

TEST(Sqrt, SmallSourcesDocumentedCases) {
    struct Case {
        std::vector<uint8_t> in;
        int32_t scale;
        std::vector<uint8_t> out;
    };
    // At -5, sqrt(63) * 32 is about 253.99, so 254, while 64 gives 256, clamped to 255; at 4, 64
    // gives 0.5, so the even 0; at 3, 144 gives 1.5, so 2.
    const Case cases[] = {{{255, 63, 64}, -5, {255, 254, 255}}, {{64, 65}, 4, {0, 1}}, {{144, 16, 17}, 3, {2, 0, 1}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> v = c.in;
        EXPECT_EQ(DspSquareRootU8InPlaceScaled(v.data(), static_cast<int32_t>(v.size()), c.scale), DspStatusOk);
        EXPECT_EQ(v, c.out) << "scale " << c.scale;
    }
    uint8_t b = 4;
    // A null destination with a valid source is reported.
    EXPECT_EQ(DspSquareRootU8Scaled(&b, nullptr, 1, 0), DspStatusNullPointer);
    EXPECT_EQ(DspSquareRootU16InPlaceScaled(nullptr, 1, 0), DspStatusNullPointer);
    // A negative length is a bad length.
    EXPECT_EQ(DspSquareRootU8Scaled(&b, &b, -1, 0), DspStatusBadLength);
}

// Values around squares and around the half-way points of every scale.
std::vector<uint64_t> ValuesNearRoots(uint64_t maxValue, uint32_t seed) {
    // 46340 is the largest k with k^2 below 2^31, and 3037000499 the largest with k^2 within
    // int64.
    std::vector<uint64_t> roots = {0, 1, 2, 3, 181, 255, 256, 46340, 46341, 65535, 65536, 3037000499u};
    std::mt19937_64 rng(seed);
    // Random roots stay below 3037000500 so that k * k fits in int64.
    for (int i = 0; i < 120; ++i) roots.push_back(rng() % 3037000500u);
    // Each power of two from 2 to 2^31 and the number one below it.
    for (int b = 1; b < 32; ++b) roots.push_back(uint64_t{1} << b), roots.push_back((uint64_t{1} << b) - 1);
    std::vector<uint64_t> v;
    auto add = [&](uint64_t x) {
        for (uint64_t d : {uint64_t{0}, uint64_t{1}, uint64_t{2}}) {
            // Adds x - 2..x + 2, skipping values below zero or above maxValue.
            if (x >= d && x - d <= maxValue) v.push_back(x - d);
            if (x + d <= maxValue) v.push_back(x + d);
        }
    };
    for (uint64_t k : roots) {
        // Larger roots would square past the int64 range.
        if (k > 3037000499u) continue;
        add(k * k);
        // ((2k + 1) 2^(s-1))^2: the value whose root is (k + 1/2) 2^s.
        for (int s = 1; s <= 32; ++s) {
            // half / 2^s = k + 1/2, so half^2 at scale s is an exact tie; it is added only when
            // half^2 fits.
            const uint64_t half = (2 * k + 1) << (s - 1);
            if (half <= 3037000499u) add(half * half);
        }
    }
    // Uniform random values fill in between the structured ones.
    for (int i = 0; i < 300; ++i) v.push_back(rng() % (maxValue + 1));
    v.push_back(maxValue);
    return v;
}

TEST(Sqrt, Int64MembersAgainstTheOracle) {
    const std::vector<uint64_t> values = ValuesNearRoots(uint64_t{kMax64}, 5);
    std::vector<int64_t> src(values.begin(), values.end());
    src.push_back(-1);
    src.push_back(std::numeric_limits<int64_t>::min());
    std::vector<int64_t> dst(src.size());
    for (int s = -64; s <= 34; ++s) {
        ASSERT_EQ(DspSquareRootI64Scaled(src.data(), dst.data(), static_cast<int32_t>(src.size()), s), DspStatusNegativeSqrtInput);
        std::vector<int64_t> inPlace = src;
        ASSERT_EQ(DspSquareRootI64InPlaceScaled(inPlace.data(), static_cast<int32_t>(src.size()), s), DspStatusNegativeSqrtInput);
        // The in-place member must give the out-of-place results exactly.
        ASSERT_EQ(inPlace, dst);
        for (size_t i = 0; i < src.size(); ++i) {
            const uint64_t want = src[i] < 0 ? 0 : OracleRoot(static_cast<uint64_t>(src[i]), 1, s, kMax64);
            ASSERT_EQ(static_cast<uint64_t>(dst[i]), want) << "v " << src[i] << " scale " << s;
        }
    }
    int64_t v[] = {int64_t{1} << 62};
    // sqrt(2^62) = 2^31, and scale -31 multiplies by 2^31, giving 2^62, which still fits.
    ASSERT_EQ(DspSquareRootI64InPlaceScaled(v, 1, -31), DspStatusOk);
    EXPECT_EQ(v[0], int64_t{1} << 62);
    v[0] = int64_t{1} << 62;
    // Scale -32 gives 2^63, one past the int64 range, so the result is clamped to kMax64.
    ASSERT_EQ(DspSquareRootI64InPlaceScaled(v, 1, -32), DspStatusOk);
    EXPECT_EQ(v[0], kMax64);
    int64_t w[] = {kMax64, -5};
    // sqrt(2^63 - 1) rounds up to 3037000500; -5 becomes 0 and sets the status.
    ASSERT_EQ(DspSquareRootI64InPlaceScaled(w, 2, 0), DspStatusNegativeSqrtInput);
    EXPECT_EQ(w[0], 3037000500);
    EXPECT_EQ(w[1], 0);
}

TEST(Sqrt, Int32ToInt16AgainstTheOracle) {
    const std::vector<uint64_t> values = ValuesNearRoots(2147483647u, 9);
    std::vector<int32_t> src(values.begin(), values.end());
    src.push_back(-1);
    src.push_back(std::numeric_limits<int32_t>::min());
    std::vector<int16_t> dst(src.size());
    for (int s = -16; s <= 18; ++s) {
        ASSERT_EQ(DspSquareRootI32ToI16Scaled(src.data(), dst.data(), static_cast<int32_t>(src.size()), s), DspStatusNegativeSqrtInput);
        for (size_t i = 0; i < src.size(); ++i) {
            const uint64_t want = src[i] < 0 ? 0 : OracleRoot(static_cast<uint64_t>(src[i]), 1, s, 32767);
            ASSERT_EQ(static_cast<uint64_t>(dst[i]), want) << "v " << src[i] << " scale " << s;
        }
    }
    const int32_t positive[] = {5, 7};
    int16_t out[] = {1, 1};
    EXPECT_EQ(DspSquareRootI32ToI16Scaled(positive, out, 2, 17), DspStatusOk);
    // At scale 17 the roots of 5 and 7 are far below 1/2, so both outputs are 0 and, with no
    // negative input, the status is Ok.
    EXPECT_EQ(out[0] | out[1], 0);
}

// The int64-to-int16 member computes in double on v rounded to double; this
// is that computation written out (double arithmetic of the test's own).
int16_t OracleInt64ToInt16(int64_t v, int s) {
    // Negative inputs and scales above 32 give 0.
    if (v < 0 || s > 32) return 0;
    // Below -14 any v >= 1 gives at least 2^15 = 32768, so every positive input saturates.
    if (s < -14) return v > 0 ? 32767 : 0;
    const double d = static_cast<double>(v);
    // 1073676289 is 32767^2; above it the root exceeds 32767. Otherwise + 0.5 then truncation
    // rounds halves up.
    if (s == 0) return d > 1073676289.0 ? 32767 : static_cast<int16_t>(std::sqrt(d) + 0.5);
    if (s < 0) {
        // g = 2^-s, so g * g * d moves the scale inside the root; halves round up as at scale 0.
        const double g = std::ldexp(1.0, -s);
        const double c = std::sqrt(g * g * d);
        return c > 32767.0 ? 32767 : static_cast<int16_t>(c + 0.5);
    }
    // p is 2^-s for every positive scale up to 32.
    const double p = s == 31 ? 0.5 * std::ldexp(1.0, -30) : s == 32 ? 0.25 * std::ldexp(1.0, -30) : std::ldexp(1.0, -s);
    const double e = std::sqrt(d * (p * p));
    // Above scale 16 e stays below 23171 even for v = 2^63 - 1, so saturation can only occur at 16
    // or below.
    if (s <= 16 && e > 32767.0) return 32767;
    const double t = e + 0.5;
    auto r = static_cast<int64_t>(t);
    // An exact integer t with r odd means e was exactly r - 1/2, so the tie goes down to the even
    // r - 1: e = 0.5 gives t = 1.0 and returns 0.
    if ((r & 1) && t == static_cast<double>(r)) --r;
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

TEST(Sqrt, Int64ToInt16FollowsItsDoubleRule) {
    std::vector<uint64_t> values = ValuesNearRoots(uint64_t{kMax64}, 13);
    // 2^62 + 1 has no exact double and becomes 2^62.
    values.push_back((uint64_t{1} << 62) + 1);
    std::vector<int64_t> src(values.begin(), values.end());
    src.push_back(-7);
    std::vector<int16_t> dst(src.size());
    for (int s = -16; s <= 34; ++s) {
        ASSERT_EQ(DspSquareRootI64ToI16Scaled(src.data(), dst.data(), static_cast<int32_t>(src.size()), s), DspStatusNegativeSqrtInput);
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_EQ(dst[i], OracleInt64ToInt16(src[i], s)) << "v " << src[i] << " scale " << s;
    }
    // 2^62 + 1 is 2^62 in double: at scale 32 the root 0.5 goes to even 0.
    const int64_t v[] = {(int64_t{1} << 62) + 1, int64_t{1} << 62};
    int16_t out[2] = {9, 9};
    ASSERT_EQ(DspSquareRootI64ToI16Scaled(v, out, 2, 32), DspStatusOk);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

// ---- complex int16 ----
// Oracle: for x^2 + y^2 = l^2 the components are square roots of the
// rationals (l + x) / 2 and (l - x) / 2, decided exactly; otherwise they are
// irrational and never ties, and long double decides (cases too close to a
// half-way point to tell are counted and must not occur).
struct ComplexOracle {
    // Counts irrational cases whose value lies within a relative 1e-12 of a half-way point; the
    // test requires none.
    int undecided = 0;
    DspCplxI16 operator()(int32_t x, int32_t y, int s) {
        // At most 2 * 32768^2 = 2^31, well within int64.
        const int64_t n = int64_t{x} * x + int64_t{y} * y;
        auto l = static_cast<int64_t>(std::sqrt(static_cast<long double>(n)));
        while (l * l > n) --l;
        while ((l + 1) * (l + 1) <= n) ++l;
        // A negative imaginary part may reach -32768, so its magnitude limit is one higher.
        const uint64_t reMax = 32767, imMax = y < 0 ? 32768 : 32767;
        uint64_t re, im;
        if (l * l == n) {
            // den 2 gives sqrt((l + x) / 2) exactly through OracleRoot's integer comparisons.
            re = OracleRoot(static_cast<uint64_t>(l + x), 2, s, reMax);
            im = OracleRoot(static_cast<uint64_t>(l - x), 2, s, imMax);
        } else {
            re = Round(std::sqrt(static_cast<long double>(n)), x, y, s, reMax);
            im = Round(std::sqrt(static_cast<long double>(n)), -x, y, s, imMax);
        }
        // The imaginary part takes y's sign; y = 0 gives a non-negative imaginary part.
        return {static_cast<int16_t>(re), static_cast<int16_t>(y < 0 ? -static_cast<int64_t>(im) : static_cast<int64_t>(im))};
    }
    uint64_t Round(long double root, int32_t a, int32_t y, int s, uint64_t max) {
        // For negative a, (root + a) / 2 is computed as y^2 / (2 (root - a)), the same value by
        // (root + a)(root - a) = y^2 but without subtracting nearly equal numbers.
        const long double square = a >= 0 ? (root + a) / 2 : static_cast<long double>(y) * y / (2 * (root - a));
        const long double value = std::ldexp(std::sqrt(square), -s);
        if (value >= max + 1) return max;
        const long double below = std::floor(value);
        if (std::fabs(value - below - 0.5L) < 1e-12L * (value + 1)) ++undecided;
        // Irrational values are never exact halves, so rounding half up here decides every counted
        // case.
        const auto r = static_cast<uint64_t>(value - below > 0.5L ? below + 1 : below);
        return r > max ? max : r;
    }
};

std::vector<DspCplxI16> StructuredComplexSet() {
    std::vector<std::pair<int32_t, int32_t>> v;
    // Points on both axes in both directions.
    const int32_t axis[] = {0, 1, 2, 3, 4, 5, 8, 9, 100, 255, 256, 4096, 12345, 16384, 32767};
    for (int32_t a : axis)
        for (int32_t sign : {1, -1}) v.push_back({sign * a, 0}), v.push_back({0, sign * a});
    v.push_back({-32768, 0});
    v.push_back({0, -32768});
    // Pythagorean triples (m^2 - n^2, 2mn) and multiples, every sign and order.
    for (int32_t m = 2; m < 182; ++m)
        for (int32_t n = 1; n < m; ++n)
            for (int32_t k = 1; k * (m * m + n * n) <= 46340; k *= 3) {
                // A Pythagorean triple scaled by k (1, 3, 9, ...) with hypotenuse k (m^2 + n^2) at
                // most 46340.
                const int32_t p = k * (m * m - n * n), q = k * 2 * m * n;
                // Keeps only pairs with m * n divisible by 7 and legs that fit in int16.
                if (p > 32767 || q > 32767 || (m * n) % 7 != 0) continue;  // a thinned set
                for (int32_t sp : {1, -1})
                    for (int32_t sq : {1, -1}) v.push_back({sp * p, sq * q}), v.push_back({sq * q, sp * p});
            }
    // A 10 by 10 grid of values at and near the int16 ends and zero.
    const int32_t extremes[] = {-32768, -32767, -32766, -2, -1, 0, 1, 2, 32766, 32767};
    for (int32_t a : extremes)
        for (int32_t b : extremes) v.push_back({a, b});
    std::mt19937 rng(17);
    // 600 random pairs, each rng() result truncated to int16.
    for (int i = 0; i < 600; ++i) v.push_back({static_cast<int16_t>(rng()), static_cast<int16_t>(rng())});
    std::vector<DspCplxI16> out;
    for (auto [x, y] : v) out.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
    return out;
}

TEST(Sqrt, ComplexInt16AgainstTheOracle) {
    const std::vector<DspCplxI16> src = StructuredComplexSet();
    std::vector<DspCplxI16> dst(src.size());
    ComplexOracle oracle;
    // Scales reach -30, so many magnitudes saturate; large positive scales push results to 0.
    for (int s : {-30, -24, -23, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        ASSERT_EQ(DspSquareRootCplxI16Scaled(src.data(), dst.data(), static_cast<int32_t>(src.size()), s), DspStatusOk);
        std::vector<DspCplxI16> inPlace = src;
        ASSERT_EQ(DspSquareRootCplxI16InPlaceScaled(inPlace.data(), static_cast<int32_t>(src.size()), s), DspStatusOk);
        for (size_t i = 0; i < src.size(); ++i) {
            const DspCplxI16 want = oracle(src[i].re, src[i].im, s);
            ASSERT_TRUE(dst[i].re == want.re && dst[i].im == want.im)
                << "(" << src[i].re << ", " << src[i].im << ") scale " << s << ": (" << dst[i].re << ", " << dst[i].im
                << ") instead of (" << want.re << ", " << want.im << ")";
            // The in-place member must equal the out-of-place one exactly.
            ASSERT_TRUE(inPlace[i].re == dst[i].re && inPlace[i].im == dst[i].im);
        }
    }
    EXPECT_EQ(oracle.undecided, 0);
}

TEST(Sqrt, ComplexInt16DocumentedCases) {
    // Expected: (-4, 0) gives (0, 2), (3, 4) gives (2, 1), (0, -8) gives (2, -2), and 0 stays 0.
    std::vector<DspCplxI16> v = {{-4, 0}, {3, 4}, {0, -8}, {0, 0}};
    ASSERT_EQ(DspSquareRootCplxI16InPlaceScaled(v.data(), 4, 0), DspStatusOk);
    const DspCplxI16 want[] = {{0, 2}, {2, 1}, {2, -2}, {0, 0}};
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(v[i].re == want[i].re && v[i].im == want[i].im) << i;
    DspCplxI16 w = {0, -32768};
    // Both components are sqrt(16384) = 128, times 2^8 = 32768: the real part clamps to 32767, the
    // negative imaginary part fits as -32768.
    ASSERT_EQ(DspSquareRootCplxI16InPlaceScaled(&w, 1, -8), DspStatusOk);
    EXPECT_EQ(w.re, 32767);
    EXPECT_EQ(w.im, -32768);
    EXPECT_EQ(DspSquareRootCplxI16Scaled(&w, nullptr, 1, 0), DspStatusNullPointer);
    EXPECT_EQ(DspSquareRootCplxI16InPlaceScaled(&w, 0, 0), DspStatusBadLength);
}

// ---- float and double ----
uint32_t Bits(float f) {
    // Copying the bits lets -0.0 be told from +0.0 and NaN patterns be compared.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST(Sqrt, RealFloatMembers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[] = {4.0f, -0.0f, -1.0f, nan, 0.0f, std::numeric_limits<float>::infinity()};
    float out[6];
    // The -1.0 element makes the status DspStatusNegativeSqrtInput.
    ASSERT_EQ(DspSquareRootF32(in, out, 6), DspStatusNegativeSqrtInput);
    float inPlace[6];
    std::memcpy(inPlace, in, sizeof in);
    ASSERT_EQ(DspSquareRootF32InPlace(inPlace, 6), DspStatusNegativeSqrtInput);
    for (const float* r : {static_cast<const float*>(out), static_cast<const float*>(inPlace)}) {
        EXPECT_EQ(Bits(r[0]), Bits(2.0f));
        // -0.0 must keep its sign bit, which a plain == against 0.0 would not check.
        EXPECT_EQ(Bits(r[1]), Bits(-0.0f));
        EXPECT_EQ(Bits(r[2]), 0xffc00000u);
        EXPECT_EQ(Bits(r[3]), 0xffc00000u);
        EXPECT_EQ(Bits(r[4]), Bits(0.0f));
        EXPECT_EQ(r[5], std::numeric_limits<float>::infinity());
    }
    const float two[] = {2.0f};
    ASSERT_EQ(DspSquareRootF32(two, out, 1), DspStatusOk);
    // The float result must equal sqrt(2) computed in double and narrowed to float.
    EXPECT_EQ(out[0], static_cast<float>(std::sqrt(2.0)));

    const double din[] = {9.0, -0.0, -2.0, std::numeric_limits<double>::quiet_NaN()};
    double dout[4];
    ASSERT_EQ(DspSquareRootF64(din, dout, 4), DspStatusNegativeSqrtInput);
    EXPECT_EQ(dout[0], 3.0);
    EXPECT_EQ(Bits(dout[1]), Bits(-0.0));
    EXPECT_EQ(Bits(dout[2]), 0xfff8000000000000u);
    EXPECT_EQ(Bits(dout[3]), 0xfff8000000000000u);
    double dip[] = {16.0, 0.0};
    ASSERT_EQ(DspSquareRootF64InPlace(dip, 2), DspStatusOk);
    EXPECT_EQ(dip[0], 4.0);
    EXPECT_EQ(DspSquareRootF64InPlace(nullptr, 2), DspStatusNullPointer);
    // A zero length is a bad length.
    EXPECT_EQ(DspSquareRootF32(in, out, 0), DspStatusBadLength);
}

// The double square root is rounded once, to double.  sqrt(4 (1 - 2^-53))
// lies just below the midpoint 2 - 2^-53 of two doubles and rounds down to
// 2 - 2^-52; rounded first to the x87 unit's 64 bits it lands on the
// midpoint, and then goes to even, 2.0.
TEST(Sqrt, DoubleRootsAreRoundedOnce) {
    // 4 (1 - 2^-53) and the single-rounded result 2 - 2^-52, written in hex for exactness.
    const double x = 0x1.fffffffffffffp+1;
    const double want = 0x1.fffffffffffffp+0;
    double out = 0;
    ASSERT_EQ(DspSquareRootF64(&x, &out, 1), DspStatusOk);
    // Compared bit for bit, since a double-rounded result differs only in the last place.
    EXPECT_EQ(Bits(out), Bits(want));
    double inPlace = x;
    ASSERT_EQ(DspSquareRootF64InPlace(&inPlace, 1), DspStatusOk);
    EXPECT_EQ(Bits(inPlace), Bits(want));
    // A zero real part: both components are sqrt(b / 2).
    const DspCplxF64 z[] = {{0.0, 2 * x}};
    DspCplxF64 w[1];
    ASSERT_EQ(DspSquareRootCplxF64(z, w, 1), DspStatusOk);
    EXPECT_EQ(Bits(w[0].re), Bits(want));
    EXPECT_EQ(Bits(w[0].im), Bits(want));
}

// The principal root as defined, in double (h = a/2, k = b/2).
DspCplxF64 LiteralRoot(double a, double b) {
    const double h = a * 0.5, k = b * 0.5;
    double re, im;
    // For h > 0, t = |z| / 2, re = sqrt((|z| + a) / 2), and im = b / (2 re) avoids a second root.
    if (h > 0) {
        const double t = std::sqrt(h * h + k * k);
        re = std::sqrt(h + t);
        im = k / re;
    } else if (h < 0) {
        const double t = std::sqrt(h * h + k * k);
        const double e = std::sqrt(t - h);
        im = k >= 0 ? e : -e;
        re = k / im;
    } else if (k >= 0) {
        re = im = std::sqrt(k);
    } else {
        re = std::sqrt(-k);
        im = -re;
    }
    return {re, im};
}

TEST(Sqrt, ComplexFloatMembers) {
    const DspCplxF64 in[] = {{-4.0, 0.0}, {0.0, -8.0}, {3.0, 4.0}};
    // (-4, 0) gives (0, 2), (0, -8) gives (2, -2) and (3, 4) gives (2, 1).
    const DspCplxF64 want[] = {{0.0, 2.0}, {2.0, -2.0}, {2.0, 1.0}};
    DspCplxF64 out[3];
    ASSERT_EQ(DspSquareRootCplxF64(in, out, 3), DspStatusOk);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(out[i].re == want[i].re && out[i].im == want[i].im) << i;
    DspCplxF32 f[] = {{3.0f, 4.0f}, {-4.0f, 0.0f}};
    ASSERT_EQ(DspSquareRootCplxF32InPlace(f, 2), DspStatusOk);
    EXPECT_TRUE(f[0].re == 2.0f && f[0].im == 1.0f);
    EXPECT_TRUE(f[1].re == 0.0f && f[1].im == 2.0f);

    // A NaN real part takes the root of the imaginary part alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DspCplxF64 n[] = {{nan, 8.0}, {nan, -8.0}};
    ASSERT_EQ(DspSquareRootCplxF64InPlace(n, 2), DspStatusOk);
    // For (NaN, 8) both components are sqrt(8 / 2) = 2; a negative imaginary part gives (2, -2).
    EXPECT_TRUE(n[0].re == 2.0 && n[0].im == 2.0);
    EXPECT_TRUE(n[1].re == 2.0 && n[1].im == -2.0);

    // Ordinary values: exactly the formula.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::vector<DspCplxF64> src, dst(400);
    for (int i = 0; i < 400; ++i)
        src.push_back({std::ldexp(mantissa(rng), static_cast<int>(rng() % 200) - 100), std::ldexp(mantissa(rng), static_cast<int>(rng() % 200) - 100)});
    ASSERT_EQ(DspSquareRootCplxF64(src.data(), dst.data(), 400), DspStatusOk);
    for (int i = 0; i < 400; ++i) {
        const DspCplxF64 w = LiteralRoot(src[i].re, src[i].im);
#if defined(__x86_64__)
        // On x86-64 the result must match the formula bit for bit.
        EXPECT_TRUE(Bits(dst[i].re) == Bits(w.re) && Bits(dst[i].im) == Bits(w.im)) << i;
#else   // the generic i386 build evaluates on the x87 unit
        EXPECT_NEAR(dst[i].re, w.re, std::fabs(w.re) * 1e-15) << i;
        EXPECT_NEAR(dst[i].im, w.im, std::fabs(w.im) * 1e-15) << i;
#endif
    }
}

TEST(Sqrt, ComplexDoubleOutsideTheRangeOfTheSquares) {
    // Where h^2 + k^2 overflows or underflows, against long double.
    const DspCplxF64 in[] = {{3e300, 4e300},   {-3e300, 4e300},   {-3e300, -4e300}, {1.5e308, 1.5e308},
                             {3e-300, 4e-300}, {-3e-300, 4e-300}, {1e-310, 1e-310}, {-4.9e-324, -4.9e-324},
                             {1e200, 1e-200},  {-1e-200, 1e200}};
    for (const DspCplxF64& z : in) {
        DspCplxF64 out;
        ASSERT_EQ(DspSquareRootCplxF64(&z, &out, 1), DspStatusOk);
        // Long double with hypot gives the modulus without the overflow or underflow of squaring.
        const long double a = z.re, b = z.im, mod = std::hypot(a, b);
        long double re, im;
        if (a >= 0) {
            re = std::sqrt((mod + a) / 2);
            im = b / (2 * re);
        } else {
            im = std::sqrt((mod - a) / 2);
            if (b < 0) im = -im;
            re = b / (2 * im);
        }
        SCOPED_TRACE(testing::Message() << z.re << ", " << z.im);
        EXPECT_TRUE(std::isfinite(out.re) && std::isfinite(out.im));
        // A relative tolerance of 1e-15 allows a few ulps around the long double reference.
        EXPECT_NEAR(out.re, static_cast<double>(re), std::fabs(static_cast<double>(re)) * 1e-15);
        EXPECT_NEAR(out.im, static_cast<double>(im), std::fabs(static_cast<double>(im)) * 1e-15);
    }
}

}  // namespace
}  // namespace dsp::test
