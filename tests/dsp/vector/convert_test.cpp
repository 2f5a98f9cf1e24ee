// Conversions: exhaustive half-float tests against independent decoders and
// encoders, the boundary tables, float-to-integer edges (extreme scales
// included) and an oracle sweep in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"

namespace {

// Checks the DSP conversion routines against references built here. Integer-to-float and
// half-float conversions run over every input code and are compared bit for bit with DecodeHalf,
// IsNanHalf and EncodeMagnitude. Float-to-integer conversions are checked on listed cases, on
// scales so large or small that the factor 2^-scale overflows or vanishes, and on a random sweep
// compared with Reference in long double. Round mode 1 is expected to round to nearest with ties
// to even, and the other mode values the tests pass (0, 2, -1) are expected to truncate toward
// zero. Scaled results are divided by 2^scale, rounded, then saturated to the target range, with
// NaN giving the target's minimum.
constexpr DspRoundMode kNearest = 1;
constexpr DspRoundMode kTruncate = 0;

// Bit reinterpretation in both directions lets the tests build NaN payloads and compare NaN
// results exactly, which == on floats cannot do.
float FloatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// ---- Independent half-float references ----

// Exact value of a finite or infinite half (NaN is the caller's business).
double DecodeHalf(uint16_t h) {
    const int e = (h >> 10) & 31;
    const int f = h & 0x3ff;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    // Every e == 31 code returns infinity, NaN codes included, so callers test IsNanHalf first.
    if (e == 31) return sign * std::numeric_limits<double>::infinity();
    // Subnormal: f units of 2^-24, e.g. 0x0001 is 2^-24 and 0x03ff is 1023 * 2^-24.
    if (e == 0) return sign * std::ldexp(f, -24);
    // Normal: the implicit leading bit gives (f + 1024) * 2^(e - 25), e.g. 0x3c00 has e = 15 and f
    // = 0, so 1024 * 2^-10 = 1.
    return sign * std::ldexp(f + 1024, e - 25);
}
// A NaN code has all exponent bits set and a non-zero fraction; all exponent bits with fraction 0
// is infinity.
bool IsNanHalf(uint16_t h) { return ((h >> 10) & 31) == 31 && (h & 0x3ff) != 0; }

// The non-negative half codes 0..0x7c00 with their values (the infinity
// standing at 65536, one step beyond 65504), in increasing order.
const std::vector<double>& HalfLadder() {
    // Built once on first use. Index k holds the value of code k, because non-negative half codes
    // grow with their values, so the table is sorted for binary search.
    static const std::vector<double> ladder = [] {
        std::vector<double> v;
        for (uint32_t code = 0; code < 0x7c00; ++code) v.push_back(DecodeHalf(static_cast<uint16_t>(code)));
        // Infinity sits at 65536 = 65504 + 32, one top-binade step past the largest finite half,
        // so 65520 becomes a tie between 0x7bff and 0x7c00 and rounds to the even code, infinity.
        v.push_back(65536.0);
        return v;
    }();
    return ladder;
}

// Half code of a magnitude m >= 0: the largest code not above m (truncation)
// or the nearest with ties to the even code; 0x7c00 from 65536 on.
uint16_t EncodeMagnitude(double m, bool nearest) {
    const std::vector<double>& ladder = HalfLadder();
    // ladder[0] is 0 and m >= 0, so the first entry above m is never the first entry, and lower
    // below is always a valid index.
    auto above = std::upper_bound(ladder.begin(), ladder.end(), m);
    // m at or above 65536 has no larger entry; both modes give infinity, so even truncating 65536
    // yields 0x7c00.
    if (above == ladder.end()) return 0x7c00;
    // lower is the largest code whose value is <= m, which is the truncated result.
    const auto lower = static_cast<uint16_t>(above - ladder.begin() - 1);
    if (!nearest) return lower;
    const double down = m - ladder[lower];
    const double up = *above - m;
    if (down < up) return lower;
    if (up < down) return static_cast<uint16_t>(lower + 1);
    // Exact tie: take the even code. 2049 lies between 2048 (0x6800) and 2050 (0x6801) and gives
    // 0x6800; 2051 gives 0x6802.
    return (lower & 1) ? static_cast<uint16_t>(lower + 1) : lower;
}

// ---- Statuses ----

TEST(ConvertStatus, NullPointersThenLength) {
    using Call = std::function<DspStatus(bool srcNull, bool dstNull, int32_t len)>;
    // Sixteen 8-aligned bytes hold two elements of any type used here, double included, for the
    // length-2 call.
    alignas(8) uint8_t src[16] = {}, dst[16] = {};
    auto s = [&](bool null) { return null ? nullptr : src; };
    auto d = [&](bool null) { return null ? nullptr : dst; };
    // p reinterprets the byte buffer as the element type of its second argument, a typed null
    // pointer passed only for its type.
    auto p = [](uint8_t* q, auto* type) { return reinterpret_cast<std::remove_pointer_t<decltype(type)>*>(q); };
    const std::vector<Call> calls = {
        [&](bool a, bool b, int32_t n) { return DspConvertI8ToF32(p(s(a), (int8_t*)0), p(d(b), (float*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertU8ToF32(s(a), p(d(b), (float*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertI16ToF32(p(s(a), (int16_t*)0), p(d(b), (float*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertU16ToF32(p(s(a), (uint16_t*)0), p(d(b), (float*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertI32ToF32(p(s(a), (int32_t*)0), p(d(b), (float*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertI32ToF64(p(s(a), (int32_t*)0), p(d(b), (double*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertF32ToI8Scaled(p(s(a), (float*)0), p(d(b), (int8_t*)0), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertF32ToU8Scaled(p(s(a), (float*)0), d(b), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertF32ToI16Scaled(p(s(a), (float*)0), p(d(b), (int16_t*)0), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertF32ToU16Scaled(p(s(a), (float*)0), p(d(b), (uint16_t*)0), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertF32ToI32Scaled(p(s(a), (float*)0), p(d(b), (int32_t*)0), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertF64ToI32Scaled(p(s(a), (double*)0), p(d(b), (int32_t*)0), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertF16ToI16Scaled(p(s(a), (DspF16*)0), p(d(b), (int16_t*)0), n, 1, 0); },
        [&](bool a, bool b, int32_t n) { return DspConvertI16ToF16(p(s(a), (int16_t*)0), p(d(b), (DspF16*)0), n, 1); },
        [&](bool a, bool b, int32_t n) { return DspConvertF16ToF32(p(s(a), (DspF16*)0), p(d(b), (float*)0), n); },
        [&](bool a, bool b, int32_t n) { return DspConvertF32ToF16(p(s(a), (float*)0), p(d(b), (DspF16*)0), n, 1); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // Filled with 0x5a so the check after the failing calls can see any byte they wrote.
        std::memset(dst, 0x5a, sizeof dst);
        EXPECT_EQ(calls[i](true, false, 1), DspStatusNullPointer);
        EXPECT_EQ(calls[i](false, true, 1), DspStatusNullPointer);
        // Both pointers null with length 0 must still report the null pointer, so the pointer
        // checks come before the length check.
        EXPECT_EQ(calls[i](true, true, 0), DspStatusNullPointer);
        EXPECT_EQ(calls[i](false, false, 0), DspStatusBadLength);
        EXPECT_EQ(calls[i](false, false, -4), DspStatusBadLength);
        EXPECT_TRUE(std::all_of(dst, dst + 16, [](uint8_t b) { return b == 0x5a; })) << "written on failure";
        // A valid two-element call on the zeroed input must succeed; what it writes is reset by
        // the next round's memset.
        EXPECT_EQ(calls[i](false, false, 2), DspStatusOk);
    }
}

// ---- Integer to floating point ----

TEST(ConvertToFloat, BytesAndShortsExhaustively) {
    std::vector<int8_t> i8(256);
    std::vector<uint8_t> u8(256);
    for (int k = 0; k < 256; ++k) {
        i8[k] = static_cast<int8_t>(k - 128);
        u8[k] = static_cast<uint8_t>(k);
    }
    // One buffer sized for the 16-bit inputs is reused by all four conversions.
    std::vector<float> out(65536);
    ASSERT_EQ(DspConvertI8ToF32(i8.data(), out.data(), 256), DspStatusOk);
    // Every 8- and 16-bit value is below 2^24, so float holds it exactly and equality is exact.
    for (int k = 0; k < 256; ++k) ASSERT_EQ(out[k], static_cast<float>(k - 128));
    ASSERT_EQ(DspConvertU8ToF32(u8.data(), out.data(), 256), DspStatusOk);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(out[k], static_cast<float>(k));

    std::vector<int16_t> i16(65536);
    std::vector<uint16_t> u16(65536);
    for (int k = 0; k < 65536; ++k) {
        i16[k] = static_cast<int16_t>(k - 32768);
        u16[k] = static_cast<uint16_t>(k);
    }
    ASSERT_EQ(DspConvertI16ToF32(i16.data(), out.data(), 65536), DspStatusOk);
    for (int k = 0; k < 65536; ++k) ASSERT_EQ(out[k], static_cast<float>(k - 32768));
    ASSERT_EQ(DspConvertU16ToF32(u16.data(), out.data(), 65536), DspStatusOk);
    for (int k = 0; k < 65536; ++k) ASSERT_EQ(out[k], static_cast<float>(k));
}

TEST(ConvertToFloat, Int32RoundsToNearestEven) {
    // 16777217 = 2^24 + 1 ties between 2^24 and 2^24 + 2 and goes to the even mantissa 2^24;
    // 16777219 goes up to 16777220; 2147483584 = 2^31 - 64 ties between 2147483520 (odd mantissa)
    // and 2^31 and rounds to 2^31, as does INT32_MAX.
    const int32_t in[] = {0, -1, 16777217, 16777219, -16777217, INT32_MAX, INT32_MIN, 2147483520, 2147483584};
    const float want[] = {0.0f, -1.0f, 16777216.0f, 16777220.0f, -16777216.0f, 2147483648.0f, -2147483648.0f,
                          2147483520.0f, 2147483648.0f};
    float out[9];
    ASSERT_EQ(DspConvertI32ToF32(in, out, 9), DspStatusOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
    double wide[9];
    ASSERT_EQ(DspConvertI32ToF64(in, wide, 9), DspStatusOk);
    // Every int32 fits double's 53-bit significand, so the wide conversion must be exact.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(wide[i], static_cast<double>(in[i]));
}

// ---- Half floats ----

TEST(ConvertHalf, F16ToF32AllHalves) {
    std::vector<DspF16> halves(65536);
    for (uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<DspF16>(h);
    // The output is read as uint32 so NaN results can be compared bit for bit.
    std::vector<uint32_t> out(65536);
    ASSERT_EQ(DspConvertF16ToF32(halves.data(), reinterpret_cast<float*>(out.data()), 65536), DspStatusOk);
    for (uint32_t h = 0; h < 65536; ++h) {
        const auto half = static_cast<uint16_t>(h);
        // NaN halves: the sign moves to bit 31, the exponent becomes all ones, and the 10-bit
        // fraction is shifted left by 13 to the top of the 23-bit fraction, so the payload is kept
        // unchanged.
        const uint32_t want = IsNanHalf(half) ? ((h & 0x8000u) << 16) | 0x7f800000u | ((h & 0x3ffu) << 13)
                                              : BitsOf(static_cast<float>(DecodeHalf(half)));
        ASSERT_EQ(out[h], want) << std::hex << "half 0x" << h;
    }
    // The listed cases, spelled out.
    EXPECT_EQ(out[0x0001], BitsOf(std::ldexp(1.0f, -24)));
    EXPECT_EQ(out[0x8000], 0x80000000u);
    // 0x7e00 has fraction 0x200, which lands at 0x200 << 13 in the float fraction.
    EXPECT_EQ(out[0x7e00], 0x7f800000u | (0x200u << 13));
}

TEST(ConvertHalf, F16ToI16AllHalvesScalesAndModes) {
    std::vector<DspF16> halves(65536);
    for (uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<DspF16>(h);
    std::vector<int16_t> out(65536);
    for (DspRoundMode mode : {kNearest, kTruncate}) {
        // Positive scales divide by 2^scale and negative ones multiply: 61 scales in two modes
        // over all 65536 codes.
        for (int32_t scale = -30; scale <= 30; ++scale) {
            ASSERT_EQ(DspConvertF16ToI16Scaled(halves.data(), out.data(), 65536, mode, scale), DspStatusOk);
            for (uint32_t h = 0; h < 65536; ++h) {
                const auto half = static_cast<uint16_t>(h);
                int64_t want;
                if (IsNanHalf(half)) {
                    want = -32768;
                } else {
                    const double v = std::ldexp(DecodeHalf(half), -scale);  // exact
                    const double r = mode == kNearest ? std::nearbyint(v) : std::trunc(v);
                    // The clamp follows rounding: 32767.6 rounds to 32768 in nearest mode and is
                    // then held at 32767, and infinities fall through to saturate by sign.
                    want = r >= 32767.0 ? 32767 : (r <= -32768.0 ? -32768 : static_cast<int64_t>(r));
                }
                ASSERT_EQ(out[h], want) << std::hex << "half 0x" << h << std::dec << " scale " << scale << " mode " << mode;
            }
        }
    }
}

TEST(ConvertHalf, F16ToI16Table) {
    struct Case { uint16_t h; DspRoundMode mode; int32_t scale; int16_t want; };
    // 0x3800 is 0.5 and 0x3e00 is 1.5, ties that go to the even 0 and 2. At INT_MIN the factor is
    // infinite, so non-zero values saturate by sign while zeros stay 0 rather than turning into
    // NaN. At INT_MAX the factor is 0, so finite values become 0 but infinity still saturates. NaN
    // gives -32768 whatever its sign.
    const Case cases[] = {
        {0x3800, kNearest, 0, 0},          {0x3e00, kNearest, 0, 2},        {0x7c00, kNearest, 0, 32767},
        {0xfc00, kNearest, 0, -32768},     {0x7e00, kNearest, 0, -32768},   {0x7bff, kNearest, 0, 32767},
        {0x0001, kNearest, -10, 0},        {0x0001, kNearest, -24, 1},      {0x03ff, kNearest, 0, 0},
        {0x8001, kTruncate, INT_MIN, -32768}, {0x0001, kTruncate, INT_MIN, 32767}, {0x7bff, kNearest, INT_MAX, 0},
        {0x0000, kNearest, INT_MIN, 0},    {0x8000, kNearest, INT_MIN, 0},  {0x7c00, kNearest, INT_MAX, 32767},
        {0xfe01, kTruncate, INT_MAX, -32768},
    };
    for (const Case& c : cases) {
        // Seeded with a value no case expects, so an unwritten output cannot pass.
        int16_t out = 0x1234;
        ASSERT_EQ(DspConvertF16ToI16Scaled(&c.h, &out, 1, c.mode, c.scale), DspStatusOk);
        EXPECT_EQ(out, c.want) << std::hex << "half 0x" << c.h << std::dec << " scale " << c.scale;
    }
}

TEST(ConvertHalf, I16ToF16AllValuesBothModes) {
    std::vector<int16_t> values(65536);
    for (int k = 0; k < 65536; ++k) values[k] = static_cast<int16_t>(k - 32768);
    std::vector<DspF16> out(65536);
    // Mode 2 is expected to truncate just like mode 0.
    for (DspRoundMode mode : {kNearest, kTruncate, 2}) {
        ASSERT_EQ(DspConvertI16ToF16(values.data(), out.data(), 65536, mode), DspStatusOk);
        for (int k = 0; k < 65536; ++k) {
            const int v = k - 32768;
            // Results are sign-magnitude: only the magnitude is encoded, so truncation goes toward
            // zero for negatives too. abs(-32768) = 32768 is exactly 0x7800.
            const uint16_t magnitude = EncodeMagnitude(std::abs(v), mode == kNearest);
            const uint16_t want = static_cast<uint16_t>((v < 0 ? 0x8000 : 0) | magnitude);
            ASSERT_EQ(out[k], want) << v << " mode " << mode;
        }
    }
    const int16_t listed[] = {2049, 2051, 32767};
    DspF16 h[3];
    ASSERT_EQ(DspConvertI16ToF16(listed, h, 3, kNearest), DspStatusOk);
    EXPECT_EQ(h[0], 0x6800);
    EXPECT_EQ(h[1], 0x6802);
    // 32767 is 1 below 32768 and 31 above 32736 in a binade of spacing 32, so it rounds up to
    // 0x7800.
    EXPECT_EQ(h[2], 0x7800);
    ASSERT_EQ(DspConvertI16ToF16(listed, h, 3, kTruncate), DspStatusOk);
    EXPECT_EQ(h[1], 0x6801);
}

TEST(ConvertHalf, F32ToF16Boundaries) {
    const float kMaxFloat = std::numeric_limits<float>::max();
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case { float x; DspRoundMode mode; uint16_t want; };
    // 65520 is the midpoint between 65504 and the infinity step and rounds to infinity. 2^-25 is
    // half the smallest subnormal and ties down to 0, while anything above it gives 0x0001. 1.5
    // and 2.5 units of 2^-24 both give 0x0002 by ties to even. In truncation mode only values from
    // 65536 up become infinity. NaN of either sign gives the fixed code 0x7dff carrying the
    // input's sign.
    const Case cases[] = {
        {65519.0f, kNearest, 0x7bff},  {65520.0f, kNearest, 0x7c00},  {kMaxFloat, kNearest, 0x7c00},
        {-65520.0f, kNearest, 0xfc00}, {65504.0f, kNearest, 0x7bff},  {std::ldexp(1.0f, -25), kNearest, 0x0000},
        {std::ldexp(1.0f, -24), kNearest, 0x0001},                    {-0.0f, kNearest, 0x8000},
        {std::nextafter(std::ldexp(1.0f, -25), 1.0f), kNearest, 0x0001},
        {std::ldexp(1.5f, -24), kNearest, 0x0002},                    {std::ldexp(2.5f, -24), kNearest, 0x0002},
        {std::ldexp(1.0f, -14), kNearest, 0x0400},
        {std::nextafter(std::ldexp(1.0f, -14), 0.0f), kNearest, 0x0400},
        {std::nextafter(std::ldexp(1.0f, -14), 0.0f), kTruncate, 0x03ff},
        {1.0f + std::ldexp(1.0f, -11), kNearest, 0x3c00},             {1.0f + std::ldexp(3.0f, -11), kNearest, 0x3c02},
        {kNan, kNearest, 0x7dff},      {-kNan, kNearest, 0xfdff},     {kInf, kNearest, 0x7c00},
        {-kInf, kNearest, 0xfc00},     {FloatOf(0x00000001u), kNearest, 0x0000},
        {65536.0f, kTruncate, 0x7c00}, {std::nextafter(65536.0f, 0.0f), kTruncate, 0x7bff},
        {65520.0f, kTruncate, 0x7bff}, {65504.0f, kTruncate, 0x7bff}, {kMaxFloat, kTruncate, 0x7c00},
        {std::ldexp(1.0f, -24), kTruncate, 0x0001},
        {std::nextafter(std::ldexp(1.0f, -24), 0.0f), kTruncate, 0x0000},
        {-std::ldexp(1.0f, -25), kTruncate, 0x8000},                  {kNan, kTruncate, 0x7dff},
        {-kInf, kTruncate, 0xfc00},    {-1.9990234f, kTruncate, 0xbfff},
    };
    for (const Case& c : cases) {
        DspF16 h = 0x1234;
        ASSERT_EQ(DspConvertF32ToF16(&c.x, &h, 1, c.mode), DspStatusOk);
        EXPECT_EQ(h, c.want) << std::hex << "float 0x" << BitsOf(c.x) << " mode " << c.mode;
    }
    // A signalling NaN with the sign set, read as bits.
    const uint32_t sNan = 0xff800001u;
    DspF16 h = 0;
    // The pattern is handed over as bits through a pointer, and the expected code matches the
    // quiet-NaN cases with the sign kept.
    ASSERT_EQ(DspConvertF32ToF16(reinterpret_cast<const float*>(&sNan), &h, 1, kNearest), DspStatusOk);
    EXPECT_EQ(h, 0xfdff);
}

// Every finite half survives F16 -> F32 -> F16 in both modes; random floats
// of every magnitude match the independent encoder.
TEST(ConvertHalf, F32ToF16RoundTripAndOracle) {
    std::vector<DspF16> halves(65536), back(65536);
    std::vector<float> floats(65536);
    for (uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<DspF16>(h);
    ASSERT_EQ(DspConvertF16ToF32(halves.data(), floats.data(), 65536), DspStatusOk);
    for (DspRoundMode mode : {kNearest, kTruncate}) {
        // Each non-NaN half widens exactly, so both modes must give the same code back; NaN halves
        // lose their payload and return as sign | 0x7dff.
        ASSERT_EQ(DspConvertF32ToF16(floats.data(), back.data(), 65536, mode), DspStatusOk);
        for (uint32_t h = 0; h < 65536; ++h) {
            const auto half = static_cast<uint16_t>(h);
            const uint16_t want = IsNanHalf(half) ? static_cast<uint16_t>((h & 0x8000u) | 0x7dffu) : half;
            ASSERT_EQ(back[h], want) << std::hex << "half 0x" << h;
        }
    }

    std::mt19937 rng(77);
    std::vector<uint32_t> bits(200000);
    for (size_t i = 0; i < bits.size(); ++i) {
        // Half of them uniform over all patterns, half with exponents around
        // the half-float range (2^-27 .. 2^17).
        const uint32_t r = rng();
        // Even indices keep the sign and fraction but force exponent fields 100..144, i.e.
        // unbiased -27..17. Odd indices are raw patterns, so NaNs, infinities and float subnormals
        // also occur.
        bits[i] = (i & 1) ? r : (r & 0x807fffffu) | ((100u + rng() % 45u) << 23);
    }
    std::vector<DspF16> out(bits.size());
    for (DspRoundMode mode : {kNearest, kTruncate}) {
        ASSERT_EQ(DspConvertF32ToF16(reinterpret_cast<const float*>(bits.data()), out.data(),
                                     static_cast<int32_t>(bits.size()), mode),
                  DspStatusOk);
        for (size_t i = 0; i < bits.size(); ++i) {
            const uint16_t sign = static_cast<uint16_t>((bits[i] >> 16) & 0x8000u);
            const uint32_t magnitudeBits = bits[i] & 0x7fffffffu;
            uint16_t want;
            // NaN patterns expect sign | 0x7dff and infinity sign | 0x7c00. Finite magnitudes go
            // through EncodeMagnitude on their exact double value and then take the sign.
            if (magnitudeBits > 0x7f800000u)
                want = sign | 0x7dff;
            else if (magnitudeBits == 0x7f800000u)
                want = sign | 0x7c00;
            else
                want = sign | EncodeMagnitude(static_cast<double>(FloatOf(magnitudeBits)), mode == kNearest);
            ASSERT_EQ(out[i], want) << std::hex << "float 0x" << bits[i] << " mode " << mode;
        }
    }
}

// ---- Floating point to integer ----

template <class In, class Out>
using ToIntFn = DspStatus (*)(const In*, Out*, int32_t, DspRoundMode, DspScaleFactor);

template <class In, class Out>
Out ConvertOne(ToIntFn<In, Out> fn, In x, DspRoundMode mode, int32_t scale) {
    // EXPECT is used rather than ASSERT, because gtest's ASSERT needs a void function; out starts
    // at zero, so a failing call returns 0.
    Out out{};
    EXPECT_EQ(fn(&x, &out, 1, mode, scale), DspStatusOk);
    return out;
}

TEST(ConvertToInt, ListedCases) {
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    // Nearest mode ties to even: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 2.5f, kNearest, 0), 2);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 3.5f, kNearest, 0), 4);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, -2.5f, kNearest, 0), -2);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 32766.5f, kNearest, 0), 32766);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 40000.0f, kNearest, 0), 32767);
    // NaN gives the target's minimum: -32768 here, and 0 for the unsigned targets below.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, kNan, kNearest, 0), -32768);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, -2.7f, kTruncate, 0), -2);
    // Scale 1 divides by 2, so 5 -> 2.5 -> 2 and 7 -> 3.5 -> 4; scale -1 doubles 20000 to 40000,
    // which saturates.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 5.0f, kNearest, 1), 2);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 7.0f, kNearest, 1), 4);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 20000.0f, kNearest, -1), 32767);
    // 0.49999997f is the largest float below 0.5. Adding 0.5f to it in float rounds to 1.0f, so
    // this case catches rounding done by adding one half.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI16Scaled, 0.49999997f, kNearest, 0), 0);
    EXPECT_EQ(ConvertOne(DspConvertF32ToU8Scaled, 0.5f, kNearest, 0), 0);
    EXPECT_EQ(ConvertOne(DspConvertF32ToU8Scaled, 1.5f, kNearest, 0), 2);
    EXPECT_EQ(ConvertOne(DspConvertF32ToU8Scaled, -3.0f, kNearest, 0), 0);
    EXPECT_EQ(ConvertOne(DspConvertF32ToU8Scaled, 300.0f, kNearest, 0), 255);
    EXPECT_EQ(ConvertOne(DspConvertF32ToU8Scaled, kNan, kNearest, 0), 0);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI8Scaled, -128.5f, kNearest, 0), -128);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI8Scaled, 126.5f, kNearest, 0), 126);
    EXPECT_EQ(ConvertOne(DspConvertF32ToU16Scaled, 65534.5f, kNearest, 0), 65534);
    EXPECT_EQ(ConvertOne(DspConvertF64ToI32Scaled, 2147483646.5, kNearest, 0), 2147483646);
    // -2147483648.7 rounds to -2147483649, below the range, and saturates; -2147483647.5 ties and
    // goes to the even -2147483648.
    EXPECT_EQ(ConvertOne(DspConvertF64ToI32Scaled, -2147483648.7, kNearest, 0), INT32_MIN);
    EXPECT_EQ(ConvertOne(DspConvertF64ToI32Scaled, 1e300, kNearest, 0), INT32_MAX);
    EXPECT_EQ(ConvertOne(DspConvertF64ToI32Scaled, -2147483647.5, kNearest, 0), INT32_MIN);
    // 2147483648.0f is 2^31, one past INT32_MAX, so it saturates. -2^31 is exactly INT32_MIN, and
    // 2147483520 is the largest float below 2^31 and converts exactly.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, 2147483648.0f, kNearest, 0), INT32_MAX);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, -2147483648.0f, kNearest, 0), INT32_MIN);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, 2147483520.0f, kTruncate, 0), 2147483520);
}

// Scales whose factor is 0 or infinite (INT_MIN and INT_MAX included): a
// zero stays 0, infinities and non-zero values saturate by their sign, NaN
// gives the minimum (0 for unsigned targets).
template <class In, class Out>
void CheckExtremeScales(ToIntFn<In, Out> fn) {
    using L = std::numeric_limits<Out>;
    constexpr In kInf = std::numeric_limits<In>::infinity();
    const In x[] = {In(0), In(-0.0), In(1), In(-1), kInf, -kInf, std::numeric_limits<In>::quiet_NaN(),
                    std::numeric_limits<In>::max(), std::numeric_limits<In>::denorm_min()};
    // big holds the results when the factor is infinite. denorm_min saturates to max because the
    // factor itself overflows in the input's precision, even though the exact product would be
    // below 1.
    const Out big[] = {0, 0, L::max(), L::min(), L::max(), L::min(), L::min(), L::max(), L::max()};
    // small holds the results when the factor is 0: only infinities and NaN escape the zero.
    const Out small[] = {0, 0, 0, 0, L::max(), L::min(), L::min(), 0, 0};
    // For float this is -128, the first power of two float cannot hold; for double it is -1024.
    constexpr int32_t kFirstInfinite = -(std::numeric_limits<In>::max_exponent + 0);           // 2^128, 2^1024
    // For float 1 + 125 + 24 = 150, half of denorm_min's exponent step; for double 1 + 1021 + 53 =
    // 1075.
    constexpr int32_t kFirstZero = 1 - std::numeric_limits<In>::min_exponent + std::numeric_limits<In>::digits;  // 2^-150
    for (DspRoundMode mode : {kNearest, kTruncate}) {
        // Unsigned targets have minimum 0, so negatives and NaN give 0 there.
        for (int32_t scale : {INT_MIN, -100000, kFirstInfinite}) {
            Out out[9];
            ASSERT_EQ(fn(x, out, 9, mode, scale), DspStatusOk);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], big[i]) << "scale " << scale << " element " << i;
        }
        // kFirstZero + 2 is 152 for float and 1077 for double, both past the first zero factor.
        for (int32_t scale : {INT_MAX, 100000, kFirstZero + 2}) {
            Out out[9];
            ASSERT_EQ(fn(x, out, 9, mode, scale), DspStatusOk);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], small[i]) << "scale " << scale << " element " << i;
        }
    }
}

TEST(ConvertToInt, ExtremeScales) {
    CheckExtremeScales<float, int8_t>(DspConvertF32ToI8Scaled);
    CheckExtremeScales<float, uint8_t>(DspConvertF32ToU8Scaled);
    CheckExtremeScales<float, int16_t>(DspConvertF32ToI16Scaled);
    CheckExtremeScales<float, uint16_t>(DspConvertF32ToU16Scaled);
    CheckExtremeScales<double, int32_t>(DspConvertF64ToI32Scaled);
    // F32 -> I32 works in double: a float scaled by 2^1000 is still finite.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, 1.0f, kNearest, INT_MIN), INT32_MAX);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, -0.0f, kNearest, INT_MIN), 0);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, std::numeric_limits<float>::infinity(), kNearest, INT_MAX), INT32_MAX);
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, -std::numeric_limits<float>::infinity(), kTruncate, INT_MAX), INT32_MIN);
    // The factor 2^-1000 is finite in double, and 3e38 * 2^-1000 rounds to 0.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, 3.0e38f, kNearest, 1000), 0);
    // Scale 100 brings 3e38 to about 2.4e8, inside int32, checked against the same double
    // computation.
    EXPECT_EQ(ConvertOne(DspConvertF32ToI32Scaled, 3.0e38f, kNearest, 100),
              static_cast<int32_t>(std::nearbyint(std::ldexp(static_cast<double>(3.0e38f), -100))));
}

// The working precision's factor in the reference: 2^-s is representable
// (normal or subnormal) or it became 0 or +Inf.
template <class P>
long double Reference(long double x, int32_t s, bool nearest, long double lo, long double hi, bool* saturatedNan) {
    *saturatedNan = false;
    // Negated in 64 bits, so s = INT_MIN gives e = 2^31 without overflow.
    const int64_t e = -static_cast<int64_t>(s);
    // 2^e overflows P once e reaches max_exponent: 128 for float, 1024 for double.
    const bool factorInfinite = e >= std::numeric_limits<P>::max_exponent;
    // 2^e falls below P's denorm_min, i.e. becomes zero, once e < min_exponent - digits: -149 for
    // float, -1074 for double.
    const bool factorZero = e < std::numeric_limits<P>::min_exponent - std::numeric_limits<P>::digits;
    long double v;
    // NaN is handled first and maps to lo, the target's minimum.
    if (std::isnan(x)) {
        *saturatedNan = true;
        return lo;
    }
    if (s == 0) {
        v = x;
    } else if (factorInfinite || factorZero) {
        // Zero times an infinite factor and infinity times a zero factor keep x instead of
        // becoming NaN, matching the expected saturation.
        if (x == 0 || std::isinf(x)) v = x;
        else v = factorZero ? 0.0L : std::copysign(std::numeric_limits<long double>::infinity(), x);
    } else {
        v = std::ldexp(x, static_cast<int>(e));
    }
    // The clamp comes before rounding, so infinities and huge values never reach nearbyint or
    // trunc; in-range values are rounded afterwards, e.g. -32767.5 ties to -32768.
    if (v >= hi) return hi;
    if (v <= lo) return lo;
    return nearest ? std::nearbyint(v) : std::trunc(v);
}

template <class In, class Out, class P>
void SweepToInt(ToIntFn<In, Out> fn, const std::vector<In>& values, const std::vector<int32_t>& scales) {
    using L = std::numeric_limits<Out>;
    std::vector<Out> out(values.size());
    // Modes 2 and -1 are expected to truncate, since the reference rounds to nearest only when the
    // mode equals kNearest.
    for (DspRoundMode mode : {kNearest, kTruncate, 2, -1}) {
        for (int32_t s : scales) {
            ASSERT_EQ(fn(values.data(), out.data(), static_cast<int32_t>(values.size()), mode, s), DspStatusOk);
            for (size_t i = 0; i < values.size(); ++i) {
                bool nan;
                const long double want = Reference<P>(values[i], s, mode == kNearest, L::min(), L::max(), &nan);
                // The comparison is in long double, which holds every value of the five target
                // types exactly.
                ASSERT_EQ(static_cast<long double>(out[i]), want)
                    << "value " << values[i] << " (" << i << ") scale " << s << " mode " << mode;
            }
        }
    }
}

template <class F>
std::vector<F> SweepValues(uint32_t seed, int maxExponent) {
    std::mt19937 rng(seed);
    // Fixed edge values: ties at and just past each target's limits (126.5 and 127.5 for int8,
    // 255.5 for uint8, 32766.5, 32767.5 and -32768.5 for int16, 65534.5 and 65535.5 for uint16),
    // plus both zeros, infinities, NaN and the extreme magnitudes.
    std::vector<F> v = {F(0), F(-0.0), F(0.5), F(1.5), F(2.5), F(-2.5), F(126.5), F(127.5), F(255.5), F(32766.5),
                        F(32767.5), F(-32768.5), F(65534.5), F(65535.5), std::numeric_limits<F>::infinity(),
                        -std::numeric_limits<F>::infinity(), std::numeric_limits<F>::quiet_NaN(),
                        std::numeric_limits<F>::max(), -std::numeric_limits<F>::max(),
                        std::numeric_limits<F>::denorm_min(), std::numeric_limits<F>::min()};
    // 3000 rounds, each adding two values after the fixed ones.
    for (int i = 0; i < 3000; ++i) {
        const F unit = static_cast<F>(rng() >> 8) / F(16777216.0);  // [0, 1)
        // The magnitude is (1 + unit) * 2^k with k uniform over -maxExponent..maxExponent, and the
        // next draw picks the sign.
        const F x = std::ldexp(F(1) + unit, static_cast<int>(rng() % (2 * maxExponent + 1)) - maxExponent);
        v.push_back((rng() & 1) ? -x : x);
        // Exact halves and near-halves of small integers.
        v.push_back(static_cast<F>(static_cast<int32_t>(rng() % 80000) - 40000) + F(0.5));
    }
    return v;
}

TEST(ConvertToInt, SweepAgainstReference) {
    std::vector<int32_t> scales;
    // Scales -40..40 cover ordinary shifts in both directions.
    for (int32_t s = -40; s <= 40; ++s) scales.push_back(s);
    // Extra scales sit on each side of the factor limits. -127 is the last finite float factor and
    // -128 the first infinite one; 149 gives denorm_min and 150 the first zero. -1023/-1024 and
    // 1074/1075 do the same for double, plus INT_MIN and INT_MAX.
    for (int32_t s : {-126, -127, -128, 148, 149, 150, 151, -1022, -1023, -1024, 1073, 1074, 1075, INT_MIN, INT_MAX})
        scales.push_back(s);
    // Fixed seeds keep the sweep identical on every run.
    const std::vector<float> f = SweepValues<float>(3, 40);
    SweepToInt<float, int8_t, float>(DspConvertF32ToI8Scaled, f, scales);
    SweepToInt<float, uint8_t, float>(DspConvertF32ToU8Scaled, f, scales);
    SweepToInt<float, int16_t, float>(DspConvertF32ToI16Scaled, f, scales);
    SweepToInt<float, uint16_t, float>(DspConvertF32ToU16Scaled, f, scales);
    // F32 -> I32 is checked with double as the working precision, so its float inputs meet the
    // double factor limits.
    SweepToInt<float, int32_t, double>(DspConvertF32ToI32Scaled, f, scales);
    std::vector<double> d = SweepValues<double>(4, 60);
    // Added double values are ties at the int32 limits and magnitudes far beyond them.
    for (double x : {2147483646.5, 2147483647.5, -2147483648.5, -2147483647.5, 1e300, -1e300}) d.push_back(x);
    SweepToInt<double, int32_t, double>(DspConvertF64ToI32Scaled, d, scales);
}

}  // namespace
