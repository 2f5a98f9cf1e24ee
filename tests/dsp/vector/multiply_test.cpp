// Multiply family: edge cases in every build, the scaled integer members
// against the scale-factor oracle, shortcuts that write nothing, and the
// dispatched rows against the generic build.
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

constexpr int16_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

class MultiplyTest : public BuildTest {};

TEST_P(MultiplyTest, EdgeCasesOfTheScaledInt16AndInt32Members) {
    struct Case { int16_t a, b; int32_t scale; int16_t want; };
    for (const Case& c : {Case{kI16Min, kI16Min, 0, 32767}, Case{kI16Min, kI16Min, 15, 32767},
                          Case{kI16Min, kI16Min, 16, 16384}, Case{kI16Min, kI16Min, 30, 1},
                          Case{kI16Min, kI16Min, 31, 0}}) {
        int16_t out = 99;
        ASSERT_EQ(DspMultiplyI16Scaled(&c.a, &c.b, &out, 1, c.scale), DspStatusOk);
        EXPECT_EQ(out, c.want) << "scale " << c.scale;
    }
    struct ConstCase { int32_t constant; int16_t x; int32_t scale; int16_t want; };
    for (const ConstCase& c : {ConstCase{3, 5, 1, 8}, ConstCase{1, 5, 1, 2}, ConstCase{1, 7, 1, 4},
                               ConstCase{1, -5, 1, -2}, ConstCase{3, 5, -11, 30720}, ConstCase{3, 5, -12, 32767},
                               ConstCase{-3, 5, -20, -32768}, ConstCase{0, 5, -40, 0}, ConstCase{0, 5, 0, 0},
                               ConstCase{0x10003, 5, 1, 8} /* low 16 bits */}) {
        int16_t out = 99;
        ASSERT_EQ(DspMultiplyConstantI16Scaled(&c.x, c.constant, &out, 1, c.scale), DspStatusOk);
        EXPECT_EQ(out, c.want) << c.constant << " x " << c.x << " at scale " << c.scale;
    }
    for (const auto& [scale, want] : {std::pair{0, 2147483647}, std::pair{62, 1}, std::pair{63, 0}}) {
        int32_t v = kI32Min;
        ASSERT_EQ(DspMultiplyConstantI32InPlaceScaled(kI32Min, &v, 1, scale), DspStatusOk);
        EXPECT_EQ(v, want) << "scale " << scale;
    }
}

TEST_P(MultiplyTest, EdgeCasesOfTheOtherScaledMembers) {
    // (-32768, -32768)^2 = 0 + 2^31 i, the imaginary part taken as 2^31 - 1.
    const int32_t minPair = static_cast<int32_t>(0x80008000u);
    for (const auto& [scale, im] : {std::pair{0, 32767}, std::pair{17, 16384}, std::pair{31, 1}, std::pair{32, 0}}) {
        DspCplxI16 v{kI16Min, kI16Min};
        ASSERT_EQ(DspMultiplyConstantCplxI16InPlaceScaled(minPair, &v, 1, scale), DspStatusOk);
        EXPECT_EQ(v.re, 0);
        EXPECT_EQ(v.im, im) << "scale " << scale;
    }
    struct U8Case { uint8_t x; int32_t scale; uint8_t want; };
    for (const U8Case& c : {U8Case{255, 8, 254}, U8Case{255, 16, 1}, U8Case{255, 17, 0}, U8Case{255, -8, 255},
                            U8Case{0, -8, 0}}) {
        uint8_t v = c.x;
        ASSERT_EQ(DspMultiplyConstantU8InPlaceScaled(255, &v, 1, c.scale), DspStatusOk);
        EXPECT_EQ(v, c.want) << int{c.x} << " at scale " << c.scale;
    }
    // The complex int32 pair (min, min)^2: imaginary 2^63 taken as 2^63 - 1.
    const DspCplxI32 m{kI32Min, kI32Min};
    for (const auto& [scale, im] : {std::pair{0, 2147483647}, std::pair{32, 2147483647}, std::pair{62, 2},
                                    std::pair{63, 1}, std::pair{64, 0}}) {
        DspCplxI32 out{9, 9};
        ASSERT_EQ(DspMultiplyCplxI32Scaled(&m, &m, &out, 1, scale), DspStatusOk);
        EXPECT_EQ(out.re, 0);
        EXPECT_EQ(out.im, im) << "scale " << scale;
    }
    // uint16 by int16 at the bottom of its range.
    const uint16_t u = 65535;
    const int16_t s = kI16Min;
    int16_t out = 0;
    ASSERT_EQ(DspMultiplyU16I16ToI16Scaled(&u, &s, &out, 1, 31), DspStatusOk);
    EXPECT_EQ(out, -1);  // -2147450880 / 2^31 = -0.99998...
    uint16_t wide = 0;
    const uint8_t x = 255;
    ASSERT_EQ(DspMultiplyU8ToU16(&x, &x, &wide, 1), DspStatusOk);
    EXPECT_EQ(wide, 65025);
}

TEST_P(MultiplyTest, FloatMembers) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v = {inf, nan, -1.0f};
    ASSERT_EQ(DspMultiplyConstantF32InPlace(-0.0f, v.data(), 3), DspStatusOk);
    for (float x : v) {
        EXPECT_EQ(x, 0.0f);
        EXPECT_FALSE(std::signbit(x));
    }
    const DspCplxF64 a{1.5, -2.0}, b{4.0, 0.25};
    DspCplxF64 p{};
    ASSERT_EQ(DspMultiplyConstantCplxF64(&a, b.re, b.im, &p, 1), DspStatusOk);
    EXPECT_EQ(p.re, 6.5);    // 6 + 0.5
    EXPECT_EQ(p.im, -7.625);  // 0.375 - 8
    const int16_t i1 = -32768, i2 = 3;
    float f = 0;
    ASSERT_EQ(DspMultiplyI16ToF32(&i1, &i2, &f, 1), DspStatusOk);
    EXPECT_EQ(f, -98304.0f);
}

TEST_P(MultiplyTest, FloatToInt16RoundsAsSpecifiedAndNeverConvertsOutOfRange) {
    const std::vector<float> src = {2.5f, 3.5f, -2.5f, 0.49999997f, 40000.0f, -40000.0f,
                                    3.0e9f, -3.0e9f, std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(), 1.0e30f, std::nextafter(1.5f, 0.0f)};
    const std::vector<int16_t> want = {3, 4, -3, 1, 32767, -32768, 32767, -32768, 32767, 0, 32767, 2};
    std::vector<int16_t> out(src.size());
    ASSERT_EQ(DspMultiplyConstantF32ToI16(src.data(), 1.0f, out.data(), static_cast<int32_t>(src.size())),
              DspStatusOk);
    EXPECT_EQ(out, want);

    // Scaled: the constant times 2^-scale, then clamped.
    struct Case { float c, x; int32_t scale; int16_t want; };
    // The scale factor is the constant times 2^-scale. Scale 150 makes 2^-150, below the smallest
    // positive float, so the result is 0. Scale -128 makes 2^128, past float's range, yet the
    // result still saturates to -32768. The int32 extremes used as scales saturate or vanish. A
    // zero constant gives 0 even at scale -200, and with an infinite input at the most negative
    // scale, where IEEE multiplication would give NaN. A NaN input gives 0.
    for (const Case& k : {Case{3.0f, 5.0f, 1, 8}, Case{3.0f, 5.0f, -12, 32767}, Case{-3.0f, 5.0f, -20, -32768},
                          Case{1.0f, 1.0f, 150, 0}, Case{1.0f, 3.0f, -127, 32767}, Case{1.0f, -3.0f, -128, -32768},
                          Case{1.0f, 3.0f, std::numeric_limits<int32_t>::min(), 32767},
                          Case{1.0f, 3.0f, std::numeric_limits<int32_t>::max(), 0},
                          Case{0.0f, 3.0f, -200, 0},
                          Case{0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::min(), 0},
                          Case{2.0f, std::numeric_limits<float>::quiet_NaN(), 0, 0}}) {
        int16_t r = 99;
        ASSERT_EQ(DspMultiplyConstantF32ToI16Scaled(&k.x, k.c, &r, 1, k.scale), DspStatusOk);
        EXPECT_EQ(r, k.want) << k.c << " x " << k.x << " at scale " << k.scale;
    }
}

TEST_P(MultiplyTest, ChecksComeFirstAndWriteNothing) {
    ReadOnlyVector<int16_t> v({1, 2, 3});
    int16_t* none = nullptr;
    EXPECT_EQ(DspMultiplyConstantI16Scaled(none, 0, v.data(), 0, 40), DspStatusNullPointer);
    EXPECT_EQ(DspMultiplyConstantI16Scaled(v.data(), 0, none, 3, 40), DspStatusNullPointer);
    EXPECT_EQ(DspMultiplyConstantI16Scaled(v.data(), 0, v.data(), 0, 40), DspStatusBadLength);
    EXPECT_EQ(DspMultiplyI16Scaled(v.data(), v.data(), v.data(), -1, 0), DspStatusBadLength);
    EXPECT_EQ(DspMultiplyConstantI32InPlaceScaled(0, nullptr, 0, 0), DspStatusNullPointer);
    EXPECT_EQ(DspMultiplyConstantF32InPlace(0.0f, nullptr, 5), DspStatusNullPointer);
    EXPECT_EQ(DspMultiplyConstantF32ToI16Scaled(nullptr, 1.0f, v.data(), 0, 0), DspStatusNullPointer);
    EXPECT_EQ(DspMultiplyCplxI32Scaled(nullptr, nullptr, nullptr, 0, 0), DspStatusNullPointer);
}

TEST_P(MultiplyTest, ConstantOneAtScaleZeroInPlaceWritesNothing) {
    ReadOnlyVector<uint8_t> u8({5, 255});
    EXPECT_EQ(DspMultiplyConstantU8InPlaceScaled(0x101, u8.data(), 2, 0), DspStatusOk);
    ReadOnlyVector<int16_t> i16({5, kI16Min});
    EXPECT_EQ(DspMultiplyConstantI16InPlaceScaled(1, i16.data(), 2, 0), DspStatusOk);
    EXPECT_EQ(DspMultiplyConstantI16InPlace(0x10001, i16.data(), 2), DspStatusOk);
    ReadOnlyVector<int32_t> i32({5, kI32Min});
    EXPECT_EQ(DspMultiplyConstantI32InPlaceScaled(1, i32.data(), 2, 0), DspStatusOk);
    ReadOnlyVector<float> f32({std::numeric_limits<float>::quiet_NaN(), -0.0f});
    EXPECT_EQ(DspMultiplyConstantF32InPlace(1.0f, f32.data(), 2), DspStatusOk);
    ReadOnlyVector<double> f64({std::numeric_limits<double>::infinity(), 2.0});
    EXPECT_EQ(DspMultiplyConstantF64InPlace(1.0, f64.data(), 2), DspStatusOk);
    EXPECT_EQ(i16.values(), (std::vector<int16_t>{5, kI16Min}));
    // Out of place, a constant of 1 copies.
    std::vector<int16_t> copy(2, 0);
    EXPECT_EQ(DspMultiplyConstantI16Scaled(i16.data(), 1, copy.data(), 2, 0), DspStatusOk);
    EXPECT_EQ(copy, i16.values());
}

// The members the other tables do not reach, on small worked-out cases:
// (1+2i)(5+6i) = -7 + 16i; every float value is exact.
TEST_P(MultiplyTest, RemainingMembers) {
    const uint8_t u[2] = {200, 3};
    uint8_t ud[2] = {2, 100};
    ASSERT_EQ(DspMultiplyU8InPlaceScaled(u, ud, 2, 1), DspStatusOk);
    EXPECT_EQ(ud[0], 200);
    EXPECT_EQ(ud[1], 150);

    const DspCplxI16 p16{1, 2};
    DspCplxI16 q16{5, 6};
    ASSERT_EQ(DspMultiplyCplxI16InPlaceScaled(&p16, &q16, 1, 1), DspStatusOk);
    EXPECT_EQ(q16.re, -4);  // -3.5 to even
    EXPECT_EQ(q16.im, 8);

    const int32_t x[2] = {3, -5};
    int32_t y[2] = {0, 0};
    ASSERT_EQ(DspMultiplyConstantI32Scaled(x, 7, y, 2, 1), DspStatusOk);
    EXPECT_EQ(y[0], 10);  // 10.5 to even
    EXPECT_EQ(y[1], -18);  // -17.5 to even
    ASSERT_EQ(DspMultiplyConstantI32Scaled(x, 1, y, 2, 0), DspStatusOk);
    EXPECT_EQ(y[0], 3);
    EXPECT_EQ(y[1], -5);
    y[0] = y[1] = 7;
    ASSERT_EQ(DspMultiplyI32InPlaceScaled(x, y, 2, 1), DspStatusOk);
    EXPECT_EQ(y[0], 10);
    EXPECT_EQ(y[1], -18);

    DspCplxI32 c32{7, -5};
    ASSERT_EQ(DspMultiplyI32CplxI32InPlaceScaled(x, &c32, 1, 1), DspStatusOk);
    EXPECT_EQ(c32.re, 10);  // 21 / 2
    EXPECT_EQ(c32.im, -8);  // -15 / 2
    const DspCplxI32 p32{1, 2};
    ASSERT_EQ(DspMultiplyConstantCplxI32Scaled(&p32, (int64_t{6} << 32) | 5, &c32, 1, 0), DspStatusOk);
    EXPECT_EQ(c32.re, -7);
    EXPECT_EQ(c32.im, 16);

    const int16_t a[3] = {kI16Min, 300, -300}, b[3] = {kI16Min, 200, 200};
    int16_t s[3] = {};
    ASSERT_EQ(DspMultiplyI16(a, b, s, 3), DspStatusOk);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], 32767);
    EXPECT_EQ(s[2], -32768);
    int16_t t[3] = {kI16Min, 2, 200};
    ASSERT_EQ(DspMultiplyI16InPlace(a, t, 3), DspStatusOk);
    EXPECT_EQ(t[0], 32767);
    EXPECT_EQ(t[1], 600);
    EXPECT_EQ(t[2], -32768);

    const float f[2] = {2.0f, -4.0f};
    float g[2] = {0.5f, 3.0f};
    float h[2] = {};
    ASSERT_EQ(DspMultiplyConstantF32(f, 2.5f, h, 2), DspStatusOk);
    EXPECT_EQ(h[0], 5.0f);
    EXPECT_EQ(h[1], -10.0f);
    ASSERT_EQ(DspMultiplyConstantF32(f, 1.0f, h, 2), DspStatusOk);  // copies
    EXPECT_EQ(h[1], -4.0f);
    ASSERT_EQ(DspMultiplyF32(f, g, h, 2), DspStatusOk);
    EXPECT_EQ(h[0], 1.0f);
    EXPECT_EQ(h[1], -12.0f);
    ASSERT_EQ(DspMultiplyF32InPlace(f, g, 2), DspStatusOk);
    EXPECT_EQ(g[1], -12.0f);

    const DspCplxF32 pf{1, 2}, kf{5, 6};
    DspCplxF32 qf{5, 6}, rf{};
    ASSERT_EQ(DspMultiplyConstantCplxF32(&pf, kf, &rf, 1), DspStatusOk);
    EXPECT_EQ(rf.re, -7.0f);
    EXPECT_EQ(rf.im, 16.0f);
    ASSERT_EQ(DspMultiplyCplxF32(&pf, &kf, &rf, 1), DspStatusOk);
    EXPECT_EQ(rf.im, 16.0f);
    ASSERT_EQ(DspMultiplyCplxF32InPlace(&pf, &qf, 1), DspStatusOk);
    EXPECT_EQ(qf.re, -7.0f);
    EXPECT_EQ(qf.im, 16.0f);
    qf = pf;
    ASSERT_EQ(DspMultiplyConstantCplxF32InPlace(kf, &qf, 1), DspStatusOk);
    EXPECT_EQ(qf.re, -7.0f);
    EXPECT_EQ(qf.im, 16.0f);

    const double d[2] = {2.0, -4.0};
    double e[2] = {0.5, 3.0};
    double o[2] = {9, 9};
    ASSERT_EQ(DspMultiplyConstantF64(d, -0.0, o, 2), DspStatusOk);  // +0.0 whatever the sign
    EXPECT_FALSE(std::signbit(o[0]) || std::signbit(o[1]));
    EXPECT_EQ(o[0] + o[1], 0.0);
    ASSERT_EQ(DspMultiplyConstantF64(d, 0.25, o, 2), DspStatusOk);
    EXPECT_EQ(o[1], -1.0);
    ASSERT_EQ(DspMultiplyF64(d, e, o, 2), DspStatusOk);
    EXPECT_EQ(o[1], -12.0);
    ASSERT_EQ(DspMultiplyF64InPlace(d, e, 2), DspStatusOk);
    EXPECT_EQ(e[0], 1.0);
    EXPECT_EQ(e[1], -12.0);
    const DspCplxF64 pd{1, 2};
    DspCplxF64 qd{5, 6}, rd{};
    ASSERT_EQ(DspMultiplyCplxF64(&pd, &qd, &rd, 1), DspStatusOk);
    EXPECT_EQ(rd.re, -7.0);
    EXPECT_EQ(rd.im, 16.0);
    ASSERT_EQ(DspMultiplyCplxF64InPlace(&pd, &qd, 1), DspStatusOk);
    EXPECT_EQ(qd.re, -7.0);
    EXPECT_EQ(qd.im, 16.0);
    qd = pd;
    ASSERT_EQ(DspMultiplyConstantCplxF64InPlace(5.0, 6.0, &qd, 1), DspStatusOk);
    EXPECT_EQ(qd.re, -7.0);
    EXPECT_EQ(qd.im, 16.0);
}

DSP_INSTANTIATE_BUILD_TEST(MultiplyTest);

// ---- The scaled integer members against the oracle, scales -70..100 ----

constexpr int kMinScale = -70, kMaxScale = 100;
constexpr int32_t kSweepLen = 61;

template <class T>
std::vector<T> SweepData(uint32_t seed, size_t n = kSweepLen) {
    std::vector<T> v(n);
    FillWithExtremes(v.data(), n, seed);
    return v;
}

// Runs `call(scale, out)` for every scale and checks out[i] against
// OracleScale(product(i), scale) with the output type's limits.
template <class Out, class Call, class Product>
void SweepScales(size_t n, Call call, Product product) {
    using L = std::numeric_limits<Out>;
    for (int scale = kMinScale; scale <= kMaxScale; ++scale) {
        std::vector<Out> out(n);
        ASSERT_EQ(call(scale, out.data()), DspStatusOk);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], OracleScale(product(i), scale, L::min(), L::max())) << "element " << i << ", scale " << scale;
    }
}

TEST(MultiplyOracle, RealMembers) {
    const auto u1 = SweepData<uint8_t>(1), u2 = SweepData<uint8_t>(2);
    const auto a = SweepData<int16_t>(3), b = SweepData<int16_t>(5);
    const auto x = SweepData<int32_t>(7), y = SweepData<int32_t>(9);
    const auto w = SweepData<uint16_t>(11);
    const int32_t n = kSweepLen;
    for (int32_t c : {255, 3, 200}) {
        SweepScales<uint8_t>(n, [&](int s, uint8_t* o) { return DspMultiplyConstantU8Scaled(u1.data(), c, o, n, s); },
                             [&](size_t i) { return int64_t{u1[i]} * c; });
    }
    SweepScales<uint8_t>(n, [&](int s, uint8_t* o) { return DspMultiplyU8Scaled(u1.data(), u2.data(), o, n, s); },
                         [&](size_t i) { return int64_t{u1[i]} * u2[i]; });
    for (int32_t c : {-32768, 32767, -3})
        SweepScales<int16_t>(n, [&](int s, int16_t* o) { return DspMultiplyConstantI16Scaled(a.data(), c, o, n, s); },
                             [&](size_t i) { return int64_t{a[i]} * c; });
    for (int32_t c : {kI32Min, 2147483647, -196613}) {
        SweepScales<int32_t>(n, [&](int s, int32_t* o) {
            std::copy(x.begin(), x.end(), o);
            return DspMultiplyConstantI32InPlaceScaled(c, o, n, s);
        }, [&](size_t i) { return int64_t{x[i]} * c; });
    }
    SweepScales<int16_t>(n, [&](int s, int16_t* o) { return DspMultiplyI16Scaled(a.data(), b.data(), o, n, s); },
                         [&](size_t i) { return int64_t{a[i]} * b[i]; });
    SweepScales<int16_t>(n, [&](int s, int16_t* o) {
        std::copy(b.begin(), b.end(), o);
        return DspMultiplyI16InPlaceScaled(a.data(), o, n, s);
    }, [&](size_t i) { return int64_t{a[i]} * b[i]; });
    SweepScales<int32_t>(n, [&](int s, int32_t* o) { return DspMultiplyI16ToI32Scaled(a.data(), b.data(), o, n, s); },
                         [&](size_t i) { return int64_t{a[i]} * b[i]; });
    SweepScales<int16_t>(n, [&](int s, int16_t* o) { return DspMultiplyU16I16ToI16Scaled(w.data(), a.data(), o, n, s); },
                         [&](size_t i) { return int64_t{w[i]} * a[i]; });
    SweepScales<int32_t>(n, [&](int s, int32_t* o) { return DspMultiplyI32Scaled(x.data(), y.data(), o, n, s); },
                         [&](size_t i) { return int64_t{x[i]} * y[i]; });
}

// Exact complex products (the one that does not fit int64 taken as its max).
template <class C>
std::pair<int64_t, int64_t> ExactCplx(const C& p, const C& q) {
    const long double re = static_cast<long double>(int64_t{p.re} * q.re) - static_cast<long double>(int64_t{p.im} * q.im);
    const long double im = static_cast<long double>(int64_t{p.re} * q.im) + static_cast<long double>(int64_t{p.im} * q.re);
    const long double top = static_cast<long double>(std::numeric_limits<int64_t>::max());
    return {static_cast<int64_t>(re), im > top ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(im)};
}

template <class C, class Call, class Exact>
void SweepCplx(size_t n, Call call, Exact exact) {
    using Base = decltype(C{}.re);
    SweepScales<Base>(2 * n, [&](int s, Base* o) { return call(s, reinterpret_cast<C*>(o)); },
                      [&](size_t k) { const auto p = exact(k / 2); return k % 2 == 0 ? p.first : p.second; });
}

TEST(MultiplyOracle, ComplexMembers) {
    const int32_t n = kSweepLen;
    const auto a = SweepData<int16_t>(13, 2 * n), b = SweepData<int16_t>(15, 2 * n);
    const auto x = SweepData<int32_t>(17, 2 * n), y = SweepData<int32_t>(19, 2 * n);
    const auto* ca = reinterpret_cast<const DspCplxI16*>(a.data());
    const auto* cb = reinterpret_cast<const DspCplxI16*>(b.data());
    const auto* cx = reinterpret_cast<const DspCplxI32*>(x.data());
    const auto* cy = reinterpret_cast<const DspCplxI32*>(y.data());
    SweepCplx<DspCplxI16>(n, [&](int s, DspCplxI16* o) { return DspMultiplyCplxI16Scaled(ca, cb, o, n, s); },
                          [&](size_t i) { return ExactCplx(ca[i], cb[i]); });
    const DspCplxI16 k16{-32768, 12345};
    SweepCplx<DspCplxI16>(n, [&](int s, DspCplxI16* o) {
        return DspMultiplyConstantCplxI16Scaled(ca, static_cast<int32_t>(0x30398000u), o, n, s);
    }, [&](size_t i) { return ExactCplx(ca[i], k16); });
    SweepCplx<DspCplxI32>(n, [&](int s, DspCplxI32* o) { return DspMultiplyCplxI32Scaled(cx, cy, o, n, s); },
                          [&](size_t i) { return ExactCplx(cx[i], cy[i]); });
    const DspCplxI32 k32{kI32Min, -7};
    const int64_t packed = static_cast<int64_t>((uint64_t{static_cast<uint32_t>(-7)} << 32) | 0x80000000u);
    SweepCplx<DspCplxI32>(n, [&](int s, DspCplxI32* o) {
        std::copy(cx, cx + n, o);
        return DspMultiplyConstantCplxI32InPlaceScaled(packed, o, n, s);
    }, [&](size_t i) { return ExactCplx(cx[i], k32); });
    SweepCplx<DspCplxI32>(n, [&](int s, DspCplxI32* o) {
        return DspMultiplyI32CplxI32ToCplxI32Scaled(x.data(), cy, o, n, s);
    }, [&](size_t i) { return std::pair{int64_t{x[i]} * cy[i].re, int64_t{x[i]} * cy[i].im}; });
}

// Zero fills of the complex int32 members count elements, not words.
TEST(MultiplyZeroFill, ComplexInt32CountsElements) {
    GuardedBuffer buf(3 * sizeof(DspCplxI32), 4, 0x11);
    auto* v = buf.as<DspCplxI32>();
    ASSERT_EQ(DspMultiplyCplxI32InPlaceScaled(v, v, 3, 64), DspStatusOk);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i].re | v[i].im, 0);
    EXPECT_TRUE(buf.GuardsIntact());
}

// ---- Dispatched rows 8, 25, 48 against the generic build ----

int32_t SweepScaleOf(const EquivalenceCase& c) { return static_cast<int32_t>(c.seed % 48) - 16; }

TEST(MultiplyEquivalence, DispatchedRowsMatchTheGenericBuild) {
    CheckBuildsAgainstGeneric([](const EquivalenceCase& c) {
        const size_t bytes = static_cast<size_t>(c.len) * sizeof(int16_t);
        GuardedBuffer src1(bytes, ElementOffset<int16_t>(c.srcOffset)),
            src2(bytes, ElementOffset<int16_t>((c.srcOffset + 6) % 16)), dst(bytes, ElementOffset<int16_t>(c.dstOffset));
        FillWithExtremes(src1.as<int16_t>(), c.len, c.seed);
        FillWithExtremes(src2.as<int16_t>(), c.len, c.seed + 7);
        Outcome out;
        int16_t* target = c.inPlace ? src1.as<int16_t>() : dst.as<int16_t>();
        const int32_t constant = static_cast<int32_t>(c.seed * 2654435761u) >> 12;
        out.status = DspMultiplyI16Scaled(src1.as<int16_t>(), src2.as<int16_t>(), target, c.len, SweepScaleOf(c));
        out.status |= DspMultiplyConstantI16Scaled(src2.as<int16_t>(), constant, target, c.len, SweepScaleOf(c) + 3);
        out.bytes = c.inPlace ? src1.Bytes() : dst.Bytes();
        EXPECT_TRUE(src1.GuardsIntact() && dst.GuardsIntact());
        return out;
    });
    CheckBuildsAgainstGeneric([](const EquivalenceCase& c) {
        GuardedBuffer v(static_cast<size_t>(c.len) * sizeof(int32_t), ElementOffset<int32_t>(c.dstOffset));
        FillWithExtremes(v.as<int32_t>(), c.len, c.seed);
        const int32_t constant = static_cast<int32_t>(c.seed * 2654435761u);
        Outcome out;
        out.status = DspMultiplyConstantI32InPlaceScaled(constant, v.as<int32_t>(), c.len, SweepScaleOf(c) * 2 + 8);
        out.bytes = v.Bytes();
        EXPECT_TRUE(v.GuardsIntact());
        return out;
    }, OutOfPlaceCases());
}

}  // namespace
}  // namespace dsp::test
