// The float and double transforms of every x86-64 SIMD build against the
// generic build's, bit for bit: complex, split and real kinds (every layout),
// forward and inverse, every flag, in place and out of place, orders through
// the radix range and into the large-order paths.  Specs are made once by the public
// Create: every build reads the same tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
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

template <class T>
struct Family;
#define DSP_TEST_FAMILY(T, Sfx)                                                                                  \
    template <>                                                                                                 \
    struct Family<T> {                                                                                          \
        using Spec = DspFftSpec##Sfx;                                                                           \
        static constexpr decltype(&DspFftCreateCplx##Sfx) kCreate[3] = {&DspFftCreateCplx##Sfx, &DspFftCreateSplit##Sfx, \
                                                                       &DspFftCreateReal##Sfx};                \
        static constexpr decltype(&DspFftDestroyCplx##Sfx) kDestroy[3] = {                                      \
            &DspFftDestroyCplx##Sfx, &DspFftDestroySplit##Sfx, &DspFftDestroyReal##Sfx};                        \
    };
DSP_TEST_FAMILY(float, F32)
DSP_TEST_FAMILY(double, F64)
#undef DSP_TEST_FAMILY

template <class T>
struct Executors {
    using Spec = typename Family<T>::Spec;
    using Complex = DspStatus (*)(const T*, T*, const Spec*, void*);
    using Split = DspStatus (*)(const T*, const T*, T*, T*, const Spec*, void*);
    const char* build;
    Complex complex[2];  // forward, inverse
    Split split[2];
    Complex real[2][3];  // [direction][Head, Tail, Bins]
};

#define DSP_EXECUTORS(ns, T, Sfx)                                                                                 \
    Executors<T> {                                                                                                \
        #ns, {&dsp::ns::DspFftFwdCplx##Sfx, &dsp::ns::DspFftInvCplx##Sfx},                                        \
            {&dsp::ns::DspFftFwdSplit##Sfx, &dsp::ns::DspFftInvSplit##Sfx},                                       \
            {{&dsp::ns::DspFftFwdReal##Sfx##Head, &dsp::ns::DspFftFwdReal##Sfx##Tail, &dsp::ns::DspFftFwdReal##Sfx##Bins}, \
             {&dsp::ns::DspFftInvReal##Sfx##Head, &dsp::ns::DspFftInvReal##Sfx##Tail, &dsp::ns::DspFftInvReal##Sfx##Bins}} \
    }

template <class T>
Executors<T> GenericExecutors() {
    if constexpr (std::is_same_v<T, float>) return DSP_EXECUTORS(gen, float, F32);
    else return DSP_EXECUTORS(gen, double, F64);
}

// The SIMD builds this processor runs.
template <class T>
std::vector<Executors<T>> SimdBuilds() {
    std::vector<Executors<T>> builds;
#if defined(__x86_64__)
    for (const BuildInfo& build : AllBuilds()) {
        if (!ProcessorRuns(build)) continue;
        const std::string name = build.name;
        if constexpr (std::is_same_v<T, float>) {
            if (name == "sse3") builds.push_back(DSP_EXECUTORS(sse3, float, F32));
            if (name == "ssse3") builds.push_back(DSP_EXECUTORS(ssse3, float, F32));
        } else {
            if (name == "sse3") builds.push_back(DSP_EXECUTORS(sse3, double, F64));
            if (name == "ssse3") builds.push_back(DSP_EXECUTORS(ssse3, double, F64));
        }
    }
#endif
    return builds;
}

template <class T>
std::vector<T> Signal(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<T> d(-30000, 30000);
    std::vector<T> v(count);
    for (T& x : v) x = d(rng);
    return v;
}
template <class T>
std::vector<T> Impulse(size_t count, size_t at) {
    std::vector<T> v(count, T{0});
    v[at % count] = T{32767};
    return v;
}

// Runs `run(src, dst)` out of place and in place in the generic build and a
// SIMD build, and requires identical bytes.
template <class T>
using Run = std::function<DspStatus(const T*, T*)>;
template <class T>
void ExpectSameBits(const std::vector<T>& input, size_t outCount, const Run<T>& runGeneric, const Run<T>& runSimd,
                    const std::string& what) {
    for (const bool inPlace : {false, true}) {
        const size_t size = std::max(input.size(), outCount);
        std::vector<T> a(size, T{-7}), b(size, T{-7});
        std::vector<T> srcA(input), srcB(input);
        srcA.resize(size, T{-7});
        srcB.resize(size, T{-7});
        if (inPlace) {
            std::copy(input.begin(), input.end(), a.begin());
            std::copy(input.begin(), input.end(), b.begin());
            ASSERT_EQ(runGeneric(a.data(), a.data()), DspStatusOk) << what;
            ASSERT_EQ(runSimd(b.data(), b.data()), DspStatusOk) << what;
        } else {
            ASSERT_EQ(runGeneric(srcA.data(), a.data()), DspStatusOk) << what;
            ASSERT_EQ(runSimd(srcB.data(), b.data()), DspStatusOk) << what;
        }
        ASSERT_EQ(std::memcmp(a.data(), b.data(), outCount * sizeof(T)), 0)
            << what << (inPlace ? ", in place" : ", out of place");
    }
}

constexpr int32_t kFlags[] = {DspFftScaleForward, DspFftScaleInverse, DspFftScaleBothSqrt, DspFftScaleNone};

template <class T>
class FloatBuildsTest : public ::testing::Test {};
struct TypeNames {
    template <class T>
    static std::string GetName(int) { return std::is_same_v<T, float> ? "float" : "double"; }
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatBuildsTest, FloatTypes, TypeNames);

TYPED_TEST(FloatBuildsTest, ComplexAndSplitBitIdenticalToTheGenericBuild) {
    using T = TypeParam;
    using F = Family<T>;
    const std::vector<Executors<T>> builds = SimdBuilds<T>();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const Executors<T> generic = GenericExecutors<T>();
    for (int32_t order = 0; order <= 13; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : kFlags) {
            typename F::Spec *complexSpec = nullptr, *splitSpec = nullptr;
            ASSERT_EQ(F::kCreate[0](&complexSpec, order, flag, 0), DspStatusOk);
            ASSERT_EQ(F::kCreate[1](&splitSpec, order, flag, 0), DspStatusOk);
            for (const auto& input : {Signal<T>(2 * n, static_cast<uint32_t>(order * 16 + flag)), Impulse<T>(2 * n, 2 * n / 3 + 1)}) {
                for (const Executors<T>& simd : builds) {
                    for (int dir = 0; dir < 2; ++dir) {
                        const std::string what = std::string(simd.build) + " complex order " + std::to_string(order) +
                                                 " flag " + std::to_string(flag) + (dir ? " inverse" : " forward");
                        ExpectSameBits<T>(
                            input, 2 * n, [&](const T* s, T* d) { return generic.complex[dir](s, d, complexSpec, nullptr); },
                            [&](const T* s, T* d) { return simd.complex[dir](s, d, complexSpec, nullptr); }, what);
                        // Split: the first half of the input as real parts, the second as imaginary.
                        ExpectSameBits<T>(
                            input, 2 * n,
                            [&](const T* s, T* d) { return generic.split[dir](s, s + n, d, d + n, splitSpec, nullptr); },
                            [&](const T* s, T* d) { return simd.split[dir](s, s + n, d, d + n, splitSpec, nullptr); },
                            "split " + what);
                    }
                }
            }
            ASSERT_EQ(F::kDestroy[0](complexSpec), DspStatusOk);
            ASSERT_EQ(F::kDestroy[1](splitSpec), DspStatusOk);
        }
    }
}

TYPED_TEST(FloatBuildsTest, RealBitIdenticalToTheGenericBuildInEveryLayout) {
    using T = TypeParam;
    using F = Family<T>;
    const std::vector<Executors<T>> builds = SimdBuilds<T>();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const Executors<T> generic = GenericExecutors<T>();
    for (int32_t order = 0; order <= 14; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : kFlags) {
            typename F::Spec* spec = nullptr;
            ASSERT_EQ(F::kCreate[2](&spec, order, flag, 0), DspStatusOk);
            for (const auto& input : {Signal<T>(n + 2, static_cast<uint32_t>(order * 16 + flag + 1000)), Impulse<T>(n + 2, n / 3 + 1)}) {
                for (const Executors<T>& simd : builds) {
                    for (int dir = 0; dir < 2; ++dir) {
                        for (int layout = 0; layout < 3; ++layout) {
                            const size_t out = dir == 0 && layout == 2 ? n + 2 : n;
                            const std::string what = std::string(simd.build) + " real order " + std::to_string(order) +
                                                     " flag " + std::to_string(flag) + (dir ? " inverse" : " forward") +
                                                     " layout " + std::to_string(layout);
                            ExpectSameBits<T>(
                                input, out, [&](const T* s, T* d) { return generic.real[dir][layout](s, d, spec, nullptr); },
                                [&](const T* s, T* d) { return simd.real[dir][layout](s, d, spec, nullptr); }, what);
                        }
                    }
                }
            }
            ASSERT_EQ(F::kDestroy[2](spec), DspStatusOk);
        }
    }
}

}  // namespace
}  // namespace dsp::test
