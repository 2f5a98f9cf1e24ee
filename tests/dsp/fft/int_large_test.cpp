// The 16-bit and wide-integer families above the radix range: their inner
// float and double transforms take the large-order paths, and the results
// still follow the exact transform.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/fft/int_reference.h"

namespace dsp::test {
namespace {

// Both tests use this order, kN = 4096 points.
constexpr int32_t kOrder = 12;
constexpr size_t kN = size_t{1} << kOrder;

TEST(IntegerLargeOrders, ComplexInt16OfOrder12) {
    DspFftSpecI16* spec = nullptr;
    ASSERT_EQ(DspFftCreateCplxI16(&spec, kOrder, 8, 2), DspStatusOk);
    std::mt19937 rng(12);
    std::vector<int16_t> in(2 * kN), out(2 * kN);
    // rng() % 4001 - 2000 keeps each input in [-2000, 2000].
    for (int16_t& v : in) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
    // The scale argument is kOrder; the check below matches it by dividing the exact transform by
    // kN = 2^12.
    ASSERT_EQ(DspFftFwdCplxI16(in.data(), out.data(), spec, kOrder, nullptr), DspStatusOk);
    const std::vector<Exact> exact = ExactTransform(DataShape::kComplex, true, DspFftLayoutHead, in, kN);
    for (size_t i = 0; i < 2 * kN; ++i) {
        // Each value may be off by one from the exact, saturated quotient, leaving room for the
        // executor's rounding.
        ASSERT_NEAR(out[i], SaturateExact<int16_t>(exact[i] / kN), 1.0) << "value " << i;
    }
    EXPECT_EQ(DspFftDestroyCplxI16(spec), DspStatusOk);
}

TEST(IntegerLargeOrders, RealInt32OfOrder12) {
    DspFftSpecWide* spec = nullptr;
    ASSERT_EQ(DspFftCreateRealI32(&spec, kOrder, 8, 2), DspStatusOk);
    std::mt19937 rng(13);
    std::vector<int32_t> in(kN), out(kN);
    // Inputs stay in [-10000, 10000], so no bin exceeds 4096 x 10000 in magnitude and all fit in
    // int32.
    for (int32_t& v : in) v = static_cast<int32_t>(rng() % 20001) - 10000;
    // Scale 0 here, so the packed Head output is compared with the unscaled exact spectrum.
    ASSERT_EQ(DspFftFwdRealI32Head(in.data(), out.data(), spec, 0, nullptr), DspStatusOk);
    const std::vector<Exact> exact = ExactTransform(DataShape::kReal, true, DspFftLayoutHead, in, kN);
    for (size_t i = 0; i < kN; ++i) ASSERT_NEAR(out[i], exact[i], 1.0) << "value " << i;
    EXPECT_EQ(DspFftDestroyRealI32(spec), DspStatusOk);
}

}  // namespace
}  // namespace dsp::test
