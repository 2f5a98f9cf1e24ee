// The dispatched rows of the integer transforms in every processor build:
// each build's fixed-path threshold, and specs that run the same whichever
// build made them and whichever build executes them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dsp/core/dispatch.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/core/build_test.h"

namespace dsp::test {
namespace {

class IntTransformRowsTest : public BuildTest {};

// Highest order at which hint 0 takes the fixed path, per build.
int32_t FixedPathThreshold(const std::string& build) {
    if (build == "gen") return 8;
    if (build == "sse") return 5;
    return 3;
}

// The x86-64 builds share their float arithmetic; the i386 generic build
// computes on the x87 unit, where the last bits of a float result may differ.
constexpr int kBuildSlack = sizeof(void*) == 8 ? 0 : 1;

std::vector<int16_t> RandomSamples(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(n);
    for (int16_t& x : v) x = static_cast<int16_t>(d(rng));
    return v;
}

template <class T>
void ExpectClose(const std::vector<T>& a, const std::vector<T>& b, int slack, const std::string& what) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_LE(std::abs(static_cast<int64_t>(a[i]) - static_cast<int64_t>(b[i])), slack) << what << " at " << i;
    }
}

TEST_P(IntTransformRowsTest, HintZeroPathFollowsTheBuildThreshold) {
    const int32_t threshold = FixedPathThreshold(GetParam().name);
    for (int32_t order = 1; order <= 9; ++order) {
        DspFftSpecI16* real = nullptr;
        DspFftSpecI16* split = nullptr;
        ASSERT_EQ(DspFftCreateRealI16(&real, order, DspFftScaleNone, DspFftHintAny), DspStatusOk);
        ASSERT_EQ(DspFftCreateSplitI16(&split, order, DspFftScaleNone, DspFftHintFixed), DspStatusOk);
        EXPECT_EQ(real->floatPath, order > threshold ? 1 : 0) << "order " << order;
        EXPECT_EQ(split->floatPath, order > threshold ? 1 : 0) << "order " << order;
        int32_t bytes = 0;
        ASSERT_EQ(DspFftWorkSizeRealI16(real, &bytes), DspStatusOk);
        EXPECT_EQ(bytes, real->workBytes + 16);
        EXPECT_EQ(DspFftDestroyRealI16(real), DspStatusOk);
        EXPECT_EQ(DspFftDestroySplitI16(split), DspStatusOk);
    }
}

// Specs made by this build's Create (both paths, and the engine's float
// specs) run through the executor column of every build the processor runs,
// with results equal to those of the generic build's own spec.
TEST_P(IntTransformRowsTest, SpecsRunTheSameUnderEveryBuild) {
    struct Case { int32_t order, hint, scale; };
    for (const Case c : {Case{5, DspFftHintAny, 5}, Case{6, DspFftHintFloat, 6}, Case{8, DspFftHintFloat, 8}, Case{3, DspFftHintFixed, 0}}) {
        const size_t n = size_t{1} << c.order;
        DspFftSpecI16* mine = nullptr;
        DspFftSpecI16* generic = nullptr;
        ASSERT_EQ(DspFftCreateRealI16(&mine, c.order, DspFftScaleNone, c.hint), DspStatusOk);
        ASSERT_EQ(DSP_GENERIC(DspFftCreateRealI16)(&generic, c.order, DspFftScaleNone, c.hint), DspStatusOk);
        int32_t workBytes = 0;
        ASSERT_EQ(DspFftWorkSizeRealI16(mine, &workBytes), DspStatusOk);
        std::vector<uint8_t> work(static_cast<size_t>(workBytes));
        const std::vector<int16_t> in = RandomSamples(n, static_cast<uint32_t>(c.order));
        std::vector<int16_t> forward = in, inverse = in;
        ASSERT_EQ(DSP_GENERIC(DspFftFwdRealI16HeadInPlace)(forward.data(), generic, c.scale, nullptr), DspStatusOk);
        ASSERT_EQ(DSP_GENERIC(DspFftInvRealI16HeadInPlace)(inverse.data(), generic, c.scale, nullptr), DspStatusOk);
        const bool samePath = mine->floatPath == generic->floatPath;
        for (const BuildInfo& build : AllBuilds()) {
            if (!ProcessorRuns(build)) continue;
            std::vector<int16_t> f = in, i = in;
            ASSERT_EQ(DspDispatchTable.DspFftFwdRealI16HeadInPlace[build.variant](f.data(), mine, c.scale, work.data()), DspStatusOk);
            ASSERT_EQ(DspDispatchTable.DspFftInvRealI16HeadInPlace[build.variant](i.data(), mine, c.scale, work.data()), DspStatusOk);
            const std::string what = std::string("order ") + std::to_string(c.order) + " run by " + build.name;
            if (samePath) {
                ExpectClose(f, forward, kBuildSlack, "forward, " + what);
                ExpectClose(i, inverse, kBuildSlack, "inverse, " + what);
            }
            // Whichever build runs it, a spec gives one result.
            std::vector<int16_t> f2 = in;
            ASSERT_EQ(DspFftFwdRealI16HeadInPlace(f2.data(), mine, c.scale, nullptr), DspStatusOk);
            ExpectClose(f, f2, kBuildSlack, "forward against this build, " + what);
        }
        EXPECT_EQ(DspFftDestroyRealI16(mine), DspStatusOk);
        EXPECT_EQ(DSP_GENERIC(DspFftDestroyRealI16)(generic), DspStatusOk);
    }
}

TEST_P(IntTransformRowsTest, WideRowsRunTheSameUnderEveryBuild) {
    DspFftSpecWide* real = nullptr;
    DspFftSpecWide* split = nullptr;
    ASSERT_EQ(DspFftCreateRealI32(&real, 8, DspFftScaleNone, DspFftHintFloat), DspStatusOk);
    ASSERT_EQ(DspFftCreateSplitI32(&split, 8, DspFftScaleNone, DspFftHintFloat), DspStatusOk);
    int32_t realWork = 0, splitWork = 0;
    ASSERT_EQ(DspFftWorkSizeRealI32(real, &realWork), DspStatusOk);
    ASSERT_EQ(DspFftWorkSizeSplitI32(split, &splitWork), DspStatusOk);
    // The generic build's figures; the x86-64 SIMD builds add the work area
    // of their inner double spec: 16 bytes a point of its complex core, +16.
#if defined(__x86_64__)
    const bool simdSizes = std::string(GetParam().name) == "sse3" || std::string(GetParam().name) == "ssse3";
#else
    const bool simdSizes = false;  // the i386 SSE builds keep the generic sizes
#endif
    EXPECT_EQ(realWork, 2080 + (simdSizes ? 16 * 128 + 16 : 0));
    EXPECT_EQ(splitWork, 4112 + (simdSizes ? 16 * 256 + 16 : 0));
    std::mt19937 rng(3);
    std::vector<int32_t> spectrum(256);
    for (int32_t& v : spectrum) v = static_cast<int32_t>(rng());
    for (const int32_t scale : {8, 0}) {
        std::vector<int32_t> expected = spectrum;
        ASSERT_EQ(DSP_GENERIC(DspFftInvRealI32HeadInPlace)(expected.data(), real, scale, nullptr), DspStatusOk);
        for (const BuildInfo& build : AllBuilds()) {
            if (!ProcessorRuns(build)) continue;
            std::vector<uint8_t> work(static_cast<size_t>(realWork));
            std::vector<int32_t> data = spectrum;
            ASSERT_EQ(DspDispatchTable.DspFftInvRealI32HeadInPlace[build.variant](data.data(), real, scale, work.data()), DspStatusOk);
            ExpectClose(data, expected, kBuildSlack, std::string("run by ") + build.name);
        }
    }
    EXPECT_EQ(DspFftDestroyRealI32(real), DspStatusOk);
    EXPECT_EQ(DspFftDestroySplitI32(split), DspStatusOk);
    EXPECT_EQ(DspFftDestroySplitI32(nullptr), DspStatusNullPointer);
}

DSP_INSTANTIATE_BUILD_TEST(IntTransformRowsTest);

// Under the SSSE3 code (x86-64) or the SSE3 code (i386) a hint-0 spec of
// order 5 takes the float path.
TEST(IntTransformThresholdTest, Code0x21TakesTheFloatPathAtOrderFive) {
    const BuildInfo& top = AllBuilds().back();
    if (!ProcessorRuns(top)) GTEST_SKIP() << "this processor cannot run the " << top.label << " build";
    const int32_t saved = DspCpuVariant.load();
    ASSERT_EQ(DspDispatchForce(0x21), DspStatusOk);
    DspFftSpecI16* spec = nullptr;
    ASSERT_EQ(DspFftCreateRealI16(&spec, 5, DspFftScaleNone, DspFftHintAny), DspStatusOk);
    EXPECT_EQ(spec->floatPath, 1);
    EXPECT_EQ(DspFftDestroyRealI16(spec), DspStatusOk);
    DspCpuVariant.store(saved);
}

}  // namespace
}  // namespace dsp::test
