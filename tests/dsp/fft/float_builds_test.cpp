// The float transforms of every x86-64 SIMD build against the generic build's,
// bit for bit: complex, split and real kinds (every layout), forward and
// inverse, every flag, in place and out of place, orders through the radix
// range and into the large-order paths.  Specs are made once by the public
// Create: every build reads the same tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/core/dispatch.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/core/build_test.h"

namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}
#if defined(__x86_64__)
namespace dsp::sse3 {
#include "dsp/core/build_decls.inc"
}
namespace dsp::ssse3 {
#include "dsp/core/build_decls.inc"
}
#endif

namespace dsp::test {
namespace {

using Complex = DspStatus (*)(const float*, float*, const DspFftSpecF32*, void*);
using Split = DspStatus (*)(const float*, const float*, float*, float*, const DspFftSpecF32*, void*);

struct FloatExecutors {
    const char* build;
    Complex complex[2];   // forward, inverse
    Split split[2];
    Complex real[2][3];   // [direction][Head, Tail, Bins]
};

#define DSP_FLOAT_EXECUTORS(ns)                                                                       \
    FloatExecutors {                                                                                  \
        #ns, {&dsp::ns::DspFftFwdCplxF32, &dsp::ns::DspFftInvCplxF32},                                \
            {&dsp::ns::DspFftFwdSplitF32, &dsp::ns::DspFftInvSplitF32},                               \
            {{&dsp::ns::DspFftFwdRealF32Head, &dsp::ns::DspFftFwdRealF32Tail, &dsp::ns::DspFftFwdRealF32Bins}, \
             {&dsp::ns::DspFftInvRealF32Head, &dsp::ns::DspFftInvRealF32Tail, &dsp::ns::DspFftInvRealF32Bins}} \
    }

// The SIMD builds this processor runs.
std::vector<FloatExecutors> SimdBuilds() {
    std::vector<FloatExecutors> builds;
#if defined(__x86_64__)
    for (const BuildInfo& build : AllBuilds()) {
        if (!ProcessorRuns(build)) continue;
        if (std::string(build.name) == "sse3") builds.push_back(DSP_FLOAT_EXECUTORS(sse3));
        if (std::string(build.name) == "ssse3") builds.push_back(DSP_FLOAT_EXECUTORS(ssse3));
    }
#endif
    return builds;
}

std::vector<float> Signal(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-30000.0f, 30000.0f);
    std::vector<float> v(count);
    for (float& x : v) x = d(rng);
    return v;
}
std::vector<float> Impulse(size_t count, size_t at) {
    std::vector<float> v(count, 0.0f);
    v[at % count] = 32767.0f;
    return v;
}

// Runs `run(src, dst)` once out of place and once in place for both builds
// and requires identical bytes.
using Run = std::function<DspStatus(const float*, float*)>;
void ExpectSameBits(const std::vector<float>& input, size_t outCount, const Run& runGeneric, const Run& runSimd,
                    const std::string& what) {
    for (const bool inPlace : {false, true}) {
        const size_t size = std::max(input.size(), outCount);
        std::vector<float> a(size, -7.0f), b(size, -7.0f);
        std::vector<float> srcA(input), srcB(input);
        srcA.resize(size, -7.0f);
        srcB.resize(size, -7.0f);
        if (inPlace) {
            std::copy(input.begin(), input.end(), a.begin());
            std::copy(input.begin(), input.end(), b.begin());
            ASSERT_EQ(runGeneric(a.data(), a.data()), DspStatusOk) << what;
            ASSERT_EQ(runSimd(b.data(), b.data()), DspStatusOk) << what;
        } else {
            ASSERT_EQ(runGeneric(srcA.data(), a.data()), DspStatusOk) << what;
            ASSERT_EQ(runSimd(srcB.data(), b.data()), DspStatusOk) << what;
        }
        ASSERT_EQ(std::memcmp(a.data(), b.data(), outCount * sizeof(float)), 0)
            << what << (inPlace ? ", in place" : ", out of place");
    }
}

constexpr int32_t kFlags[] = {DspFftScaleForward, DspFftScaleInverse, DspFftScaleBothSqrt, DspFftScaleNone};

TEST(FloatBuildsTest, ComplexAndSplitBitIdenticalToTheGenericBuild) {
    const std::vector<FloatExecutors> builds = SimdBuilds();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const FloatExecutors generic = DSP_FLOAT_EXECUTORS(gen);
    for (int32_t order = 0; order <= 13; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : kFlags) {
            DspFftSpecF32 *complexSpec = nullptr, *splitSpec = nullptr;
            ASSERT_EQ(DspFftCreateCplxF32(&complexSpec, order, flag, 0), DspStatusOk);
            ASSERT_EQ(DspFftCreateSplitF32(&splitSpec, order, flag, 0), DspStatusOk);
            for (const auto& input : {Signal(2 * n, static_cast<uint32_t>(order * 16 + flag)), Impulse(2 * n, 2 * n / 3 + 1)}) {
                for (const FloatExecutors& simd : builds) {
                    for (int dir = 0; dir < 2; ++dir) {
                        const std::string what = std::string(simd.build) + " complex order " + std::to_string(order) +
                                                 " flag " + std::to_string(flag) + (dir ? " inverse" : " forward");
                        ExpectSameBits(
                            input, 2 * n,
                            [&](const float* s, float* d) { return generic.complex[dir](s, d, complexSpec, nullptr); },
                            [&](const float* s, float* d) { return simd.complex[dir](s, d, complexSpec, nullptr); }, what);
                        // Split: the first half of the input as real parts, the second as imaginary.
                        ExpectSameBits(
                            input, 2 * n,
                            [&](const float* s, float* d) {
                                return generic.split[dir](s, s + n, d, d + n, splitSpec, nullptr);
                            },
                            [&](const float* s, float* d) { return simd.split[dir](s, s + n, d, d + n, splitSpec, nullptr); },
                            "split " + what);
                    }
                }
            }
            ASSERT_EQ(DspFftDestroyCplxF32(complexSpec), DspStatusOk);
            ASSERT_EQ(DspFftDestroySplitF32(splitSpec), DspStatusOk);
        }
    }
}

TEST(FloatBuildsTest, RealBitIdenticalToTheGenericBuildInEveryLayout) {
    const std::vector<FloatExecutors> builds = SimdBuilds();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const FloatExecutors generic = DSP_FLOAT_EXECUTORS(gen);
    for (int32_t order = 0; order <= 14; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : kFlags) {
            DspFftSpecF32* spec = nullptr;
            ASSERT_EQ(DspFftCreateRealF32(&spec, order, flag, 0), DspStatusOk);
            for (const auto& input : {Signal(n + 2, static_cast<uint32_t>(order * 16 + flag + 1000)), Impulse(n + 2, n / 3 + 1)}) {
                for (const FloatExecutors& simd : builds) {
                    for (int dir = 0; dir < 2; ++dir) {
                        for (int layout = 0; layout < 3; ++layout) {
                            const size_t out = dir == 0 && layout == 2 ? n + 2 : n;
                            const std::string what = std::string(simd.build) + " real order " + std::to_string(order) +
                                                     " flag " + std::to_string(flag) + (dir ? " inverse" : " forward") +
                                                     " layout " + std::to_string(layout);
                            ExpectSameBits(
                                input, out,
                                [&](const float* s, float* d) { return generic.real[dir][layout](s, d, spec, nullptr); },
                                [&](const float* s, float* d) { return simd.real[dir][layout](s, d, spec, nullptr); }, what);
                        }
                    }
                }
            }
            ASSERT_EQ(DspFftDestroyRealF32(spec), DspStatusOk);
        }
    }
}

}  // namespace
}  // namespace dsp::test
