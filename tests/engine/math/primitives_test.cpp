// The primitive wrappers where they add behaviour: fixed scales, length and
// scale narrowing, local buffers, the filters and the clamps.
#include "engine/math/primitives.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::vector<int16_t> Random16(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (int16_t &x : v) x = static_cast<int16_t>(rng() >> 16);
    return v;
}

TEST(EnginePrimitives, LengthsAndScalesAreNarrowedTo16Bits) {
    const std::array<int16_t, 4> src = {1, 2, 3, 4};
    std::array<int16_t, 4> dst{};
    EXPECT_EQ(QuarixEcCopy16(src.data(), 65536 + 4, dst.data()), DspStatusOk);
    EXPECT_EQ(dst, src);
    dst.fill(9);
    EXPECT_EQ(QuarixEcCopy16(src.data(), 65536, dst.data()), DspStatusBadLength);  // a length of 0
    EXPECT_EQ(dst[0], 9);

    // The gain's scale is unsigned: 8 + 65536 acts as 8.
    EXPECT_EQ(QuarixEcApplyGain16(512, src.data(), 4, 8 + 65536, dst.data()), DspStatusOk);
    EXPECT_EQ(dst, (std::array<int16_t, 4>{2, 4, 6, 8}));

    // The sum's scale is signed in one wrapper and unsigned in the other.
    const std::array<int32_t, 2> v = {1000, 24};
    int32_t sum = 0;
    EXPECT_EQ(QuarixEcSum32SignedScale(v.data(), 2, -1, &sum), DspStatusOk);
    EXPECT_EQ(sum, 2048);
    EXPECT_EQ(QuarixEcSum32(v.data(), 2, -1, &sum), DspStatusOk);  // scale 65535
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(QuarixEcSum32SignedScale(v.data(), 2, 65536 + 2, &sum), DspStatusOk);  // scale 2
    EXPECT_EQ(sum, 256);
}

TEST(EnginePrimitives, EnergiesAndFixedScales) {
    std::vector<int16_t> minimum(128, INT16_MIN);
    int32_t energy = 0;
    EXPECT_EQ(QuarixEcEnergy16Clamped(minimum.data(), 128, &energy), DspStatusOk);
    EXPECT_EQ(energy, 2147483647);  // 137438953472 clamped
    const std::array<int16_t, 2> small = {3, -4};
    EXPECT_EQ(QuarixEcEnergy16Clamped(small.data(), 2, &energy), DspStatusOk);
    EXPECT_EQ(energy, 25);

    EXPECT_EQ(QuarixEcEnergy16(small.data(), 2, 1, &energy), DspStatusOk);
    EXPECT_EQ(energy, 12);  // 12.5 to even

    // Narrowed: each value shifted right, low 16 bits kept, then squared.
    const std::array<int32_t, 3> wide = {0x12340003, -(5 << 4), 7 << 4};
    EXPECT_EQ(QuarixEcEnergy32Narrowed(wide.data(), 3, 4, 0, &energy), DspStatusOk);
    EXPECT_EQ(energy, 0x4000 * 0x4000 + 25 + 49);

    // Widen, then multiply with saturation at scale 0.
    const std::array<int16_t, 3> narrow = {-32768, 3, 32767};
    std::array<int32_t, 3> widened{};
    EXPECT_EQ(QuarixEcWidenMultiply(1 << 17, narrow.data(), 3, widened.data()), DspStatusOk);
    EXPECT_EQ(widened, (std::array<int32_t, 3>{INT32_MIN, 3 << 17, INT32_MAX}));

    std::array<int16_t, 3> roots = {16, 2, 32767};
    EXPECT_EQ(QuarixEcSquareRoot16(roots.data(), 3), DspStatusOk);
    EXPECT_EQ(roots, (std::array<int16_t, 3>{4, 1, 181}));
}

// The two local buffers bound the length: 262 narrowed values, 256 shifted
// ones; a longer length is cut to them (and asserts where assertions run).
TEST(EnginePrimitives, LocalBuffersBoundTheLength) {
    std::vector<int32_t> ones(300, 1 << 4), twos(300, 2);
    int32_t result = 0;
#if defined(NDEBUG)
    (void)QuarixEcEnergy32Narrowed(ones.data(), 300, 4, 0, &result);
    EXPECT_EQ(result, 262);
    (void)QuarixEcDotProduct32Shifted(ones.data(), 4, twos.data(), 300, 0, &result);
    EXPECT_EQ(result, 2 * 256);
    const std::vector<int16_t> twos16(300, 2);
    (void)QuarixEcDotProduct16x32Shifted(ones.data(), 4, twos16.data(), 300, 0, &result);
    EXPECT_EQ(result, 2 * 256);
#else
    EXPECT_DEATH((void)QuarixEcEnergy32Narrowed(ones.data(), 300, 4, 0, &result), "local buffer");
#endif
    (void)QuarixEcEnergy32Narrowed(ones.data(), 262, 4, 0, &result);
    EXPECT_EQ(result, 262);
    (void)QuarixEcDotProduct32Shifted(ones.data(), 0, twos.data(), 300, 0, &result);  // no copy
    EXPECT_EQ(result, 2 * 16 * 300);
}

TEST(EnginePrimitives, ShiftedDotProductsUseTheShiftedCopy) {
    const std::array<int32_t, 3> a = {-8, 1 << 20, 5};
    const std::array<int32_t, 3> b = {3, 2, -7};
    const std::array<int16_t, 3> b16 = {3, 2, -7};
    const int32_t want = (-8 >> 2) * 3 + ((1 << 20) >> 2) * 2 + (5 >> 2) * -7;
    int32_t result = 0;
    EXPECT_EQ(QuarixEcDotProduct32Shifted(a.data(), 2, b.data(), 3, 0, &result), DspStatusOk);
    EXPECT_EQ(result, want);
    EXPECT_EQ(QuarixEcDotProduct16x32Shifted(a.data(), 2, b16.data(), 3, 0, &result), DspStatusOk);
    EXPECT_EQ(result, want);
    EXPECT_EQ(a[0], -8);  // the source itself is untouched
}

TEST(EnginePrimitives, Fir16WithAUnityTapAtEightDelaysBySeven) {
    const std::vector<int16_t> source = Random16(16 + 32, 41);
    std::array<int16_t, 16> taps{};
    taps[8] = 8192;  // unity in Q13
    std::array<int16_t, 32> out{};
    QuarixEcFir16(source.data(), 32, taps.data(), 16, out.data());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], source[16 + i - 7]) << i;
}

TEST(EnginePrimitives, FirCrossfadeWeights) {
    // A source of 4096 (unity at scale 12) makes each output the sum of the
    // work taps: A weighted by (32767 - w) / 65536, B by w / 65536, w = 2047 i.
    const std::vector<int16_t> source(17 + 32, 4096);
    std::array<int16_t, 16> a{}, b{}, work{};
    a[0] = 16384;
    std::array<int16_t, 32> out{};
    QuarixEcFirCrossfade(source.data(), 32, a.data(), b.data(), work.data(), 16, out.data());
    EXPECT_EQ(out[0], (16384 * 32767) >> 16);          // 8191: taps A alone
    EXPECT_EQ(out[8], (16384 * (32767 - 16376)) >> 16);  // 4097
    EXPECT_EQ(out[15], (16384 * (32767 - 30705)) >> 16);  // 515
    std::swap(a, b);
    QuarixEcFirCrossfade(source.data(), 32, a.data(), b.data(), work.data(), 16, out.data());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[8], (16384 * 16376) >> 16);
    EXPECT_EQ(out[15], (16384 * 30705) >> 16);  // the weight of B is 30705 / 65536
}

TEST(EnginePrimitives, ExtremaAndMinima) {
    const std::array<int32_t, 5> v = {1, 7, 3, 7, -9};
    int16_t index = -1;
    EXPECT_EQ(QuarixEcMaxIndex32(v.data(), 5, &index), DspStatusOk);
    EXPECT_EQ(index, 1);  // the first maximum
    const std::array<int32_t, 3> low = {INT32_MIN, INT32_MIN, INT32_MIN};
    EXPECT_EQ(QuarixEcMaxIndex32(low.data(), 3, &index), DspStatusOk);
    EXPECT_EQ(index, 0);

    const std::array<int16_t, 3> s = {-32768, 5, 32767};
    int16_t r = 0;
    EXPECT_EQ(QuarixEcMaxAbs16(s.data(), 3, &r), DspStatusOk);
    EXPECT_EQ(r, 32767);
    EXPECT_EQ(QuarixEcMin16(s.data(), 3, &r), DspStatusOk);
    EXPECT_EQ(r, -32768);

    const std::array<int16_t, 3> other = {0, -2, 40000 - 65536};
    std::array<int16_t, 3> dst{};
    EXPECT_EQ(QuarixEcCopyMinimum16(s.data(), other.data(), 3, dst.data()), DspStatusOk);
    EXPECT_EQ(dst, (std::array<int16_t, 3>{-32768, -2, 40000 - 65536}));
}

// The echo filter's range at exponent 0 (a sum beyond +-(2^30 - 1) gives
// +-32767, one just inside it floors to -32768), its shifts either side and
// the clamp to -32768..32767 above exponent 0; the residual saturates.
TEST(EnginePrimitives, EchoFilterClampAndWrap) {
    struct Case {
        int16_t w0, w1, t0, t1;
        int32_t exponent;
        int16_t near, out;
    } cases[] = {
        {32767, 2, 32767, 32767, 0, 0, -32767},   // acc 2^30 - 1: acc >> 15
        {-32768, 0, -32768, 0, 0, 0, -32767},     // acc 2^30: beyond 2^30 - 1, 32767
        {-32768, 0, -32768, 0, 0, -32768, -32768},  // -32768 - 32767 saturates
        {-32768, 0, -32768, 0, -2, 0, -8192},     // acc >> 17
        {-32768, 0, -32768, 0, 2, 100, 100 - 32767},  // acc >> 13 = 2^17: clamped, not truncated
        {100, 0, 1000, 0, 16, 5, 5 - 32767},      // E above 15: acc << 1 = 200000, clamped
        {100, 0, 100, 0, 16, 5, 5 - 20000},       // acc << 1 in range
        // The low edge at E 0: a sum beyond -(2^30 - 1) gives -32767, one within
        // it as low as -32768 (the residual then shows it, unsaturated).
        {-32768, -32768, 32767, 1, 0, -1, 32766},      // acc -2^30: beyond, -32767
        {-32768, -1, 32767, 32767, 0, -1, 32767},      // acc -2^30 + 1: within, floors to -32768
        {-32768, -1, 32767, 1, 0, -1, 32767},          // acc -2^30 + 32767 floors to -32768
        {-32768, 0, 32767, 0, 0, -1, 32766},           // acc -2^30 + 32768 floors to -32767
        {-32768, -3, 32767, 10923, 0, -100, 32667},    // acc -2^30 - 1: -32767
        {-32768, -32768, 32767, 32767, 0, -100, 32667},  // acc near -2^31: -32767
        // Above E 0 the clamp: -32768 passes unchanged, below it is clamped.
        {-32768, 0, 8192, 0, 2, -1, 32767},            // E 2: -2^28 >> 13 = -32768
        {-32768, -1, 8192, 1, 2, -100, 32668},         // E 2: -32769 clamped
        {16383, 0, 1, 0, 16, 0, -32766},               // E 16: 16383 << 1 in range
        {16384, 0, 1, 0, 16, 0, -32767},               // E 16: 32768 clamped to 32767
        {-16384, 0, 1, 0, 16, -1, 32767},              // E 16: -32768 in range
        {-16385, 0, 1, 0, 16, -100, 32668},            // E 16: -32770 clamped
        {-1, 0, 1, 0, 40, -100, 32668},                // E far above 15: any negative sum clamps to -32768
    };
    for (const Case &k : cases) {
        std::array<int16_t, 160> window{};
        std::array<int16_t, 128> taps{};
        std::array<int16_t, 32> near{}, out{};
        window[0] = k.w0;
        window[1] = k.w1;
        taps[0] = k.t0;
        taps[1] = k.t1;
        near[0] = k.near;
        QuarixEcEchoFilter(window.data(), near.data(), taps.data(), k.exponent, out.data());
        EXPECT_EQ(out[0], k.out) << k.w0 << " E " << k.exponent;
    }
}

}  // namespace
