// The conversions of the integer transforms in every processor build, against
// the library's conversions: int16 -> float exact, float -> int16 rounded to
// nearest (ties to even) and saturated as DspConvertF32ToI16Scaled for every
// non-NaN float (a NaN gives 32767 in the x86-64 SIMD builds), int32 <->
// double as DspConvertI32ToF64 and DspConvertF64ToI32Scaled, NaN included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"

// Each build's copy of the operations, as dsp::<build>::name.
#if defined(__x86_64__)
namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse3 {
#include "dsp/core/build_decls.inc"
}
namespace dsp::ssse3 {
#include "dsp/core/build_decls.inc"
}
#else
namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse2 {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse3 {
#include "dsp/core/build_decls.inc"
}
#endif

namespace dsp::test {
namespace {

// One build's four transform conversions. nanGivesMax marks the builds where the tests expect a
// NaN to convert to 32767 rather than to the library's value.
struct Kernels {
    DspStatus (*i16ToF32)(const int16_t*, float*, int32_t);
    DspStatus (*f32ToI16)(const float*, int16_t*, int32_t, DspScaleFactor);
    DspStatus (*i32ToF64)(const int32_t*, double*, int32_t);
    DspStatus (*f64ToI32)(const double*, int32_t*, int32_t, DspScaleFactor);
    bool nanGivesMax;  // the x86-64 SIMD builds
};

// Takes the addresses of one build namespace's copies of the conversions.
#define DSP_KERNELS(ns, simd) \
    Kernels{&dsp::ns::DspFftConvertI16ToF32, &dsp::ns::DspFftConvertF32ToI16, &dsp::ns::DspFftConvertI32ToF64, \
            &dsp::ns::DspFftConvertF64ToI32, simd}

// Maps a build name to its kernels. On x86-64, sse3 and ssse3 have their own entries and are the
// NaN-to-32767 builds. Elsewhere sse, sse2 and sse3 have entries, all without that flag. Any other
// name falls back to gen.
Kernels KernelsOf(const std::string& build) {
#if defined(__x86_64__)
    if (build == "sse3") return DSP_KERNELS(sse3, true);
    if (build == "ssse3") return DSP_KERNELS(ssse3, true);
#else
    if (build == "sse") return DSP_KERNELS(sse, false);
    if (build == "sse2") return DSP_KERNELS(sse2, false);
    if (build == "sse3") return DSP_KERNELS(sse3, false);
#endif
    return DSP_KERNELS(gen, false);
}

class TransformConvertTest : public BuildTest {
protected:
    // Chosen once per test from the build name carried by the parameter.
    Kernels k_ = KernelsOf(GetParam().name);
};

bool IsNan(float x) { return std::isnan(x); }

// Runs both conversions on `in` at `scale`, in lengths 1 up to in.size() (every
// tail of the blocked loops), and compares each element with the library.
void CompareF32ToI16(const Kernels& k, const std::vector<float>& in, DspScaleFactor scale) {
    // The library converts the whole vector once with round-to-nearest, and each shorter run is
    // compared with a prefix of that result.
    std::vector<int16_t> want(in.size()), got(in.size());
    ASSERT_EQ(DspConvertF32ToI16Scaled(in.data(), want.data(), static_cast<int32_t>(in.size()), DspRoundNearest, scale),
              DspStatusOk);
    // Lengths go from 1 to 20 one at a time, then in steps of 7 (27, 34, ...) up to the vector's
    // size.
    for (size_t len = 1; len <= in.size(); len += (len < 20 ? 1 : 7)) {
        // The filler shows up any element written at or beyond len.
        std::fill(got.begin(), got.end(), int16_t{0x5a5a});
        ASSERT_EQ(k.f32ToI16(in.data(), got.data(), static_cast<int32_t>(len), scale), DspStatusOk);
        for (size_t i = 0; i < in.size(); ++i) {
            if (i >= len) {
                ASSERT_EQ(got[i], int16_t{0x5a5a}) << "written beyond the length " << len;
                continue;
            }
            // Only a NaN in a build with nanGivesMax is allowed to differ from the library's
            // result.
            const int16_t expected = IsNan(in[i]) && k.nanGivesMax ? int16_t{32767} : want[i];
            ASSERT_EQ(got[i], expected) << "x = " << in[i] << " (bits " << std::hex << std::bit_cast<uint32_t>(in[i])
                                        << std::dec << "), scale " << scale << ", element " << i << " of " << len;
        }
    }
}

TEST_P(TransformConvertTest, FloatToInt16EdgesAtEveryScale) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float maxF = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Covers exact ties, values just below a half, the int16 limits and their halves, infinities,
    // NaNs of both signs, the float extremes and denormals.
    std::vector<float> in = {0.0f, -0.0f, 2.5f, 3.5f, -2.5f, -3.5f, 0.5f, -0.5f, 1.5f, 0.49999997f, -0.49999997f,
                             0.99999994f, 32766.5f, 32767.0f, 32767.49f, 32767.5f, 40000.0f, -32768.0f, -32768.5f,
                             -32767.5f, -40000.0f, inf, -inf, nan, -nan, maxF, -maxF, tiny, -tiny,
                             std::numeric_limits<float>::min(), 8388607.5f, 8388608.0f, 1e9f, -1e9f, 1234.5f, -1234.5f,
                             4194303.5f, -4194303.5f};
    // Ties and their neighbours at the engine's scales.
    for (float base : {640.0f, 1664.0f, -896.0f, 8388480.0f}) {
        // Each base goes in with the floats just above and below it, so a tie after scaling is
        // checked together with its neighbours.
        in.push_back(base);
        in.push_back(std::nextafter(base, inf));
        in.push_back(std::nextafter(base, -inf));
    }
    // Positive scales shrink values by 2^scale and negative ones enlarge them, the same relation
    // the sweep's exponent arithmetic uses.
    for (DspScaleFactor scale : {0, 1, -1, 6, 8, 15, 16, 24, -15, -16, 126, 127, 149, 150, 200, -126, -127, -128, -200}) {
        SCOPED_TRACE(scale);
        CompareF32ToI16(k_, in, scale);
    }
}

TEST_P(TransformConvertTest, FloatToInt16RandomPatterns) {
    std::mt19937 rng(36);
    std::vector<float> in(4099);
    // Random bit patterns cover every exponent, infinities and NaNs included.
    for (float& x : in) x = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    std::uniform_real_distribution<float> d(-70000.0f * 256, 70000.0f * 256);
    std::vector<float> near(4099);
    // Values rounded to halves within plus or minus 70000 x 256; at scale 8 they reach past the
    // int16 range on both sides.
    for (float& x : near) x = std::round(d(rng) * 2.0f) / 2.0f;  // many ties
    for (DspScaleFactor scale : {0, 6, 8, -3, 31}) {
        SCOPED_TRACE(scale);
        CompareF32ToI16(k_, in, scale);
        CompareF32ToI16(k_, near, scale);
    }
}

TEST_P(TransformConvertTest, Int16ToFloatIsExactForEveryValue) {
    std::vector<int16_t> in(65536 + 3);
    // Every int16 value, counting up from 0 and wrapping to -32768 at index 32768, plus three more
    // so that the length 65539 leaves a tail.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(static_cast<uint16_t>(i));
    std::vector<float> got(in.size() + 1, -1.0f);
    ASSERT_EQ(k_.i16ToF32(in.data(), got.data(), static_cast<int32_t>(in.size())), DspStatusOk);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(in[i])) << i;
    // The extra element is still -1, so nothing was written past the length.
    EXPECT_EQ(got.back(), -1.0f);
}

TEST_P(TransformConvertTest, Int32AndDoubleAsTheLibrary) {
    std::mt19937 rng(43);
    std::vector<int32_t> ints = {0, 1, -1, 2147483647, -2147483647 - 1, 65536, -65537};
    while (ints.size() < 1027) ints.push_back(static_cast<int32_t>(rng()));
    std::vector<double> got(ints.size()), want(ints.size());
    // The library supplies the reference; the kernel runs at short lengths to cover the tails and
    // at the full length.
    ASSERT_EQ(DspConvertI32ToF64(ints.data(), want.data(), static_cast<int32_t>(ints.size())), DspStatusOk);
    for (size_t len : {size_t{1}, size_t{3}, size_t{5}, ints.size()}) {
        ASSERT_EQ(k_.i32ToF64(ints.data(), got.data(), static_cast<int32_t>(len)), DspStatusOk);
        for (size_t i = 0; i < len; ++i) ASSERT_EQ(got[i], want[i]) << i;
    }

    const double inf = std::numeric_limits<double>::infinity();
    // Ties, the int32 limits and their halves, values out of range, infinities, NaN and the
    // smallest denormal.
    std::vector<double> in = {0.0, -0.0, 2.5, 3.5, -2.5, -3.5, 0.49999999999999994, 2147483646.5, 2147483647.0,
                              2147483647.5, 2147483648.0, -2147483648.0, -2147483648.5, -2147483649.0, 1e300, -1e300,
                              inf, -inf, std::numeric_limits<double>::quiet_NaN(), 4.9e-324, 1073741823.5};
    std::uniform_real_distribution<double> d(-3e9 * 256, 3e9 * 256);
    while (in.size() < 1029) {
        const double x = d(rng);
        // Raw values alternate with values rounded to halves, so at scale 0 half the random inputs
        // are exact ties.
        in.push_back(in.size() % 2 == 0 ? x : std::round(x * 2.0) / 2.0);
    }
    std::vector<int32_t> wantI(in.size()), gotI(in.size());
    for (DspScaleFactor scale : {0, 1, -1, 6, 8, 31, 32, 1074, 1075, -1023, -1024, -2000}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(DspConvertF64ToI32Scaled(in.data(), wantI.data(), static_cast<int32_t>(in.size()), DspRoundNearest,
                                           scale),
                  DspStatusOk);
        for (size_t len : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, in.size()}) {
            ASSERT_EQ(k_.f64ToI32(in.data(), gotI.data(), static_cast<int32_t>(len), scale), DspStatusOk);
            for (size_t i = 0; i < len; ++i) ASSERT_EQ(gotI[i], wantI[i]) << "x = " << in[i] << ", length " << len;
        }
    }
}

TEST_P(TransformConvertTest, StatusesAsTheLibrary) {
    float f[2] = {};
    int16_t s[2] = {};
    double d[2] = {};
    int32_t w[2] = {};
    // Null pointers give DspStatusNullPointer, and a zero or negative length gives
    // DspStatusBadLength.
    EXPECT_EQ(k_.f32ToI16(nullptr, s, 2, 6), DspStatusNullPointer);
    EXPECT_EQ(k_.f32ToI16(f, nullptr, 2, 6), DspStatusNullPointer);
    EXPECT_EQ(k_.f32ToI16(f, s, 0, 6), DspStatusBadLength);
    EXPECT_EQ(k_.i16ToF32(s, nullptr, 2), DspStatusNullPointer);
    EXPECT_EQ(k_.i16ToF32(s, f, -1), DspStatusBadLength);
    EXPECT_EQ(k_.f64ToI32(d, nullptr, 2, 8), DspStatusNullPointer);
    EXPECT_EQ(k_.i32ToF64(w, d, 0), DspStatusBadLength);
}

// Instantiates the suite over the builds that BuildTest provides.
DSP_INSTANTIATE_BUILD_TEST(TransformConvertTest);

// Every float bit pattern at the engine's scales (6 and 8), each SIMD build
// against the rule.  A block of 2^16 consecutive patterns shares sign and
// exponent: where every magnitude scales below 0.5 the rule gives 0, where
// every one scales to 32768 or more (infinities included) it saturates by the
// sign, NaNs give 32767; the exponents between go through the library's
// conversion.  Slow without optimisation, so not in the sanitizer
// configuration.
#if !defined(__SANITIZE_ADDRESS__)
TEST(TransformConvertSweep, FloatToInt16EveryPatternAtTheEngineScales) {
    // Only builds with nanGivesMax that this processor can run take part, each checked against the
    // rule below.
    std::vector<Kernels> simd;
    for (const BuildInfo& build : AllBuilds()) {
        if (KernelsOf(build.name).nanGivesMax && ProcessorRuns(build)) simd.push_back(KernelsOf(build.name));
    }
    if (simd.empty()) GTEST_SKIP() << "no SIMD build of the transforms' conversions runs here";
    // Within a block of 2^16 patterns starting at a multiple of 2^16, bits 16 to 31 stay fixed, so
    // sign and exponent do too; 2^16 such blocks cover every pattern.
    constexpr size_t kBlock = size_t{1} << 16;
    std::vector<float> in(kBlock);
    std::vector<int16_t> want(kBlock), got(kBlock);
    size_t mismatches = 0;
    for (uint64_t start = 0; start < (uint64_t{1} << 32); start += kBlock) {
        for (size_t i = 0; i < kBlock; ++i) in[i] = std::bit_cast<float>(static_cast<uint32_t>(start + i));
        const bool negative = (start >> 31) != 0;
        const auto exponent = static_cast<int32_t>((start >> 23) & 0xff);
        for (DspScaleFactor scale : {6, 8}) {
            // Magnitudes of the block after scaling: [2^p, 2^(p+1)).
            const int32_t p = exponent - 127 - scale;
            // Exponent 255 holds the infinities and NaNs: NaN and +inf give 32767, and -inf gives
            // -32768.
            if (exponent == 255) {
                for (size_t i = 0; i < kBlock; ++i) {
                    want[i] = IsNan(in[i]) || !negative ? int16_t{32767} : int16_t{-32768};
                }
            } else if (exponent == 0 || p < -1) {
                std::fill(want.begin(), want.end(), int16_t{0});
            } else if (p >= 15) {
                std::fill(want.begin(), want.end(), negative ? int16_t{-32768} : int16_t{32767});
            } else {
                (void)DspConvertF32ToI16Scaled(in.data(), want.data(), kBlock, DspRoundNearest, scale);
            }
            for (const Kernels& k : simd) {
                (void)k.f32ToI16(in.data(), got.data(), kBlock, scale);
                // When the whole block matches, the element scan is skipped.
                if (std::memcmp(want.data(), got.data(), sizeof(int16_t) * kBlock) == 0) continue;
                for (size_t i = 0; i < kBlock; ++i) {
                    // Every mismatch is counted, but only the first five are reported one by one.
                    if (got[i] != want[i] && ++mismatches <= 5) {
                        ADD_FAILURE() << "bits " << std::hex << (start + i) << std::dec << ", scale " << scale << ": "
                                      << got[i] << " instead of " << want[i];
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}
#endif

}  // namespace
}  // namespace dsp::test
