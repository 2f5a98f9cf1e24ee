// The float and double transforms of every x86-64 SIMD build against the
// generic build's, bit for bit: complex, split and real kinds (every layout),
// forward and inverse, every flag, in place and out of place, orders through
// the radix range, the orders the SIMD builds lay compactly and into their
// large-order paths.  Each spec is made by the generic build and by the SIMD
// build, and each build's executors run both: a spec runs the same anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/core/dispatch.h"
#include "dsp/core/memory.h"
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
    using Create = DspStatus (*)(Spec**, int32_t, int32_t, int32_t);
    using Complex = DspStatus (*)(const T*, T*, const Spec*, void*);
    using Split = DspStatus (*)(const T*, const T*, T*, T*, const Spec*, void*);
    const char* build;
    Create create[3];    // complex, split, real
    Complex complex[2];  // forward, inverse
    Split split[2];
    Complex real[2][3];  // [direction][Head, Tail, Bins]
};

#define DSP_EXECUTORS(ns, T, Sfx)                                                                                 \
    Executors<T> {                                                                                                \
        #ns, {&dsp::ns::DspFftCreateCplx##Sfx, &dsp::ns::DspFftCreateSplit##Sfx, &dsp::ns::DspFftCreateReal##Sfx}, \
            {&dsp::ns::DspFftFwdCplx##Sfx, &dsp::ns::DspFftInvCplx##Sfx},                                         \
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

// The orders each family runs to: float to 18 and double to 16, past the
// first order of the SIMD builds' large-order paths (float 17 SSE3, 18 SSSE3;
// double 15).  Above order 13 one flag (forward unscaled, inverse scaled) and
// random data only, to keep the largest orders cheap.
template <class T>
constexpr int32_t kTopOrder = std::is_same_v<T, float> ? 18 : 16;
std::vector<int32_t> FlagsOf(int32_t order) {
    if (order > 13) return {DspFftScaleInverse};
    return {std::begin(kFlags), std::end(kFlags)};
}
template <class T>
std::vector<std::vector<T>> InputsOf(int32_t order, size_t count, uint32_t seed) {
    if (order > 13) return {Signal<T>(count, seed)};
    return {Signal<T>(count, seed), Impulse<T>(count, count / 3 + 1)};
}

// A kind's specs made by the generic build and by a SIMD build.
template <class T>
struct SpecPair {
    using Spec = typename Family<T>::Spec;
    Spec *generic = nullptr, *simd = nullptr;
    int kind;
    SpecPair(const Executors<T>& g, const Executors<T>& s, int k, int32_t order, int32_t flag) : kind(k) {
        EXPECT_EQ(g.create[kind](&generic, order, flag, 0), DspStatusOk);
        EXPECT_EQ(s.create[kind](&simd, order, flag, 0), DspStatusOk);
    }
    ~SpecPair() {
        for (Spec* spec : {generic, simd}) {
            if (spec != nullptr) {
                EXPECT_EQ(Family<T>::kDestroy[kind](spec), DspStatusOk);
            }
        }
    }
    SpecPair(const SpecPair&) = delete;
    SpecPair& operator=(const SpecPair&) = delete;
};

// The generic executor on the generic build's spec against the SIMD
// executor on either build's spec and the generic executor on the SIMD
// build's spec.  run(executors, spec, src, dst).
template <class T, class RunOn>
void ExpectEveryPairing(const std::vector<T>& input, size_t outCount, const Executors<T>& generic,
                        const Executors<T>& simd, const SpecPair<T>& specs, const RunOn& run, const std::string& what) {
    const Run<T> reference = [&](const T* s, T* d) { return run(generic, specs.generic, s, d); };
    ExpectSameBits<T>(input, outCount, reference, [&](const T* s, T* d) { return run(simd, specs.simd, s, d); },
                      what + ", own specs");
    ExpectSameBits<T>(input, outCount, reference, [&](const T* s, T* d) { return run(simd, specs.generic, s, d); },
                      what + ", the generic build's spec");
    ExpectSameBits<T>(input, outCount, reference, [&](const T* s, T* d) { return run(generic, specs.simd, s, d); },
                      what + ", its spec under the generic build");
}

TYPED_TEST(FloatBuildsTest, ComplexAndSplitBitIdenticalToTheGenericBuild) {
    using T = TypeParam;
    using Spec = typename Family<T>::Spec;
    const std::vector<Executors<T>> builds = SimdBuilds<T>();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const Executors<T> generic = GenericExecutors<T>();
    for (int32_t order = 0; order <= kTopOrder<T>; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : FlagsOf(order)) {
            for (const Executors<T>& simd : builds) {
                const SpecPair<T> complexSpecs(generic, simd, 0, order, flag), splitSpecs(generic, simd, 1, order, flag);
                ASSERT_FALSE(this->HasFailure());
                for (const auto& input : InputsOf<T>(order, 2 * n, static_cast<uint32_t>(order * 16 + flag))) {
                    for (int dir = 0; dir < 2; ++dir) {
                        const std::string what = std::string(simd.build) + " order " + std::to_string(order) +
                                                 " flag " + std::to_string(flag) + (dir ? " inverse" : " forward");
                        ExpectEveryPairing<T>(
                            input, 2 * n, generic, simd, complexSpecs,
                            [dir](const Executors<T>& e, const Spec* spec, const T* s, T* d) {
                                return e.complex[dir](s, d, spec, nullptr);
                            },
                            "complex " + what);
                        // Split: the first half of the input as real parts, the second as imaginary.
                        ExpectEveryPairing<T>(
                            input, 2 * n, generic, simd, splitSpecs,
                            [dir, n](const Executors<T>& e, const Spec* spec, const T* s, T* d) {
                                return e.split[dir](s, s + n, d, d + n, spec, nullptr);
                            },
                            "split " + what);
                    }
                }
            }
        }
    }
}

TYPED_TEST(FloatBuildsTest, RealBitIdenticalToTheGenericBuildInEveryLayout) {
    using T = TypeParam;
    using Spec = typename Family<T>::Spec;
    const std::vector<Executors<T>> builds = SimdBuilds<T>();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const Executors<T> generic = GenericExecutors<T>();
    for (int32_t order = 0; order <= kTopOrder<T> + 1; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : FlagsOf(order)) {
            for (const Executors<T>& simd : builds) {
                const SpecPair<T> specs(generic, simd, 2, order, flag);
                ASSERT_FALSE(this->HasFailure());
                for (const auto& input : InputsOf<T>(order, n + 2, static_cast<uint32_t>(order * 16 + flag + 1000))) {
                    for (int dir = 0; dir < 2; ++dir) {
                        for (int layout = 0; layout < 3; ++layout) {
                            const size_t out = dir == 0 && layout == 2 ? n + 2 : n;
                            ExpectEveryPairing<T>(
                                input, out, generic, simd, specs,
                                [dir, layout](const Executors<T>& e, const Spec* spec, const T* s, T* d) {
                                    return e.real[dir][layout](s, d, spec, nullptr);
                                },
                                std::string(simd.build) + " real order " + std::to_string(order) + " flag " +
                                    std::to_string(flag) + (dir ? " inverse" : " forward") + " layout " +
                                    std::to_string(layout));
                        }
                    }
                }
            }
        }
    }
}

// ---- Size rules of each build ----

// The rules' r16: a byte count rounded down to a multiple of 16.
constexpr int64_t R16(int64_t v) { return v / 16 * 16; }

struct Sizes3 {
    int64_t spec, init, work;
    bool operator==(const Sizes3&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sizes3& s) {
    return os << "(" << s.spec << ", " << s.init << ", " << s.work << ")";
}

// The last complex order a build sizes as one of the radix range: the
// generic build float 10 and double 9 (the large-order paths' own sizes
// above), the x86-64 SIMD builds float 16 (SSE3) or 17 (SSSE3) and double 14.
struct RadixSized {
    int32_t f32, f64;
};
constexpr RadixSized kGenericSized{10, 9}, kSse3Sized{16, 14}, kSsse3Sized{17, 14};

// Sizes of the float (double) complex, split or real kind of order k from the
// rules of the family, written out on their own: up to the build's last
// radix-sized order a twiddle table of the complex core (M points) and, in
// the x86-64 SIMD builds, a work area of (8M+15) rounded down to 16 bytes
// (double: 16M); above it the large-order path's tables, scratch and work
// (their own rules are tested with the paths).
template <class T>
Sizes3 RuleSizes(bool real, int32_t k, const RadixSized& sized, bool simd) {
    constexpr bool isFloat = std::is_same_v<T, float>;
    if (k <= 3) return {isFloat ? 144 : 152, 0, 0};
    const int32_t core = real ? k - 1 : k;
    const int64_t n = int64_t{1} << k, m = real ? n / 2 : n;
    int64_t tables = isFloat ? R16(8 * m + 23) : (m + 1) * 16, scratch = 0;
    int64_t work = !simd ? 0 : isFloat ? R16(8 * m + 15) : 16 * m;
    if (core > (isFloat ? sized.f32 : sized.f64)) {
        int32_t t = -1, i = -1, w = -1;
        EXPECT_EQ((isFloat ? DspFftLargeSizesF32 : DspFftLargeSizesF64)(core, &t, &i, &w), DspStatusOk);
        tables = t;
        scratch = i;
        work = w;
    }
    const int64_t swap = R16((m / 4) * 4 + 19);
    const int64_t realTables = !real ? 0 : isFloat ? 2 * R16((n / 4) * 8 + 15) : (n / 4) * 32;
    const int64_t sine = isFloat ? R16((n / 4) * 4 + 19) : R16((n / 4) * 8 + 23);
    return {tables + swap + realTables + (isFloat ? 144 : 160), sine + scratch + 16, work > 0 ? work + 16 : 0};
}

using SizesFn = DspStatus (*)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
struct BuildSizes {
    const char* build;
    bool simd;
    RadixSized sized;
    SizesFn f32[3], f64[3];  // complex, split, real
    SizesFn realI16, splitI16, realI32, splitI32;
    decltype(&DspFftCreateCplxF32) createF32[3];
    decltype(&DspFftWorkSizeCplxF32) workF32[3];
    decltype(&DspFftCreateCplxF64) createF64[3];
    decltype(&DspFftWorkSizeCplxF64) workF64[3];
    decltype(&DspFftInitCplxF32) initF32[3];
    decltype(&DspFftInitCplxF64) initF64[3];
};
#define DSP_BUILD_SIZES(ns, simd, sized)                                                                             \
    BuildSizes {                                                                                                     \
        #ns, simd, sized, {&dsp::ns::DspFftSizesCplxF32, &dsp::ns::DspFftSizesSplitF32, &dsp::ns::DspFftSizesRealF32},      \
            {&dsp::ns::DspFftSizesCplxF64, &dsp::ns::DspFftSizesSplitF64, &dsp::ns::DspFftSizesRealF64},             \
            &dsp::ns::DspFftSizesRealI16, &dsp::ns::DspFftSizesSplitI16, &dsp::ns::DspFftSizesRealI32,               \
            &dsp::ns::DspFftSizesSplitI32,                                                                           \
            {&dsp::ns::DspFftCreateCplxF32, &dsp::ns::DspFftCreateSplitF32, &dsp::ns::DspFftCreateRealF32},          \
            {&dsp::ns::DspFftWorkSizeCplxF32, &dsp::ns::DspFftWorkSizeSplitF32, &dsp::ns::DspFftWorkSizeRealF32},    \
            {&dsp::ns::DspFftCreateCplxF64, &dsp::ns::DspFftCreateSplitF64, &dsp::ns::DspFftCreateRealF64},          \
            {&dsp::ns::DspFftWorkSizeCplxF64, &dsp::ns::DspFftWorkSizeSplitF64, &dsp::ns::DspFftWorkSizeRealF64},    \
            {&dsp::ns::DspFftInitCplxF32, &dsp::ns::DspFftInitSplitF32, &dsp::ns::DspFftInitRealF32},                \
            {&dsp::ns::DspFftInitCplxF64, &dsp::ns::DspFftInitSplitF64, &dsp::ns::DspFftInitRealF64},                \
    }

// The generic build and every SIMD build this processor runs.
std::vector<BuildSizes> SizeBuilds() {
    std::vector<BuildSizes> builds{DSP_BUILD_SIZES(gen, false, kGenericSized)};
#if defined(__x86_64__)
    for (const BuildInfo& build : AllBuilds()) {
        if (!ProcessorRuns(build)) continue;
        const std::string name = build.name;
        if (name == "sse3") builds.push_back(DSP_BUILD_SIZES(sse3, true, kSse3Sized));
        if (name == "ssse3") builds.push_back(DSP_BUILD_SIZES(ssse3, true, kSsse3Sized));
    }
#endif
    return builds;
}

// The figures below are the x86-64 deliverable's (its records, its SIMD
// builds); the i386 deliverable's records are smaller and its builds keep the
// generic sizes (the size tests of the float and double families hold them).
#if defined(__x86_64__)
Sizes3 Query(SizesFn f, int32_t order, int32_t flag, int32_t hint) {
    int32_t s = -1, i = -1, w = -1;
    EXPECT_EQ(f(order, flag, hint, &s, &i, &w), DspStatusOk);
    return {s, i, w};
}

// Every kind of both families from order 0 past the first order of each
// build's large-order paths (float complex and split to order 17, real to 18;
// double 15 and 16): Sizes against the rules, and the WorkSize of a spec the
// same build created, or initialised in exactly the reported bytes between
// guard bytes, against the work figure.  One family of one build, kind by
// kind, through the orders up to top (the real kind one more).
template <class T, class Spec, class Create, class Work, class Init>
void ExpectFamilyFollowsTheRules(const BuildSizes& b, const SizesFn (&sizes)[3], const Create (&create)[3],
                                 const Work (&work)[3], const Init (&init)[3], int32_t top) {
    for (int kind = 0; kind < 3; ++kind) {
        const bool real = kind == 2;
        for (int32_t order = 0; order <= top + (real ? 1 : 0); ++order) {
            SCOPED_TRACE(std::string(b.build) + (std::is_same_v<T, float> ? " float" : " double") + " kind " +
                         std::to_string(kind) + " order " + std::to_string(order));
            const Sizes3 want = RuleSizes<T>(real, order, b.sized, b.simd);
            EXPECT_EQ(Query(sizes[kind], order, DspFftScaleNone, 0), want);
            Spec* spec = nullptr;
            ASSERT_EQ(create[kind](&spec, order, DspFftScaleNone, 0), DspStatusOk);
            int32_t bytes = -1;
            EXPECT_EQ(work[kind](spec, &bytes), DspStatusOk);
            EXPECT_EQ(bytes, want.work);
            ASSERT_EQ(Family<T>::kDestroy[kind](spec), DspStatusOk);

            constexpr size_t kGuard = 16;
            constexpr uint8_t kPattern = 0xA5;
            std::vector<uint8_t> memory(static_cast<size_t>(want.spec) + 2 * kGuard, kPattern);
            std::vector<uint8_t> scratch(static_cast<size_t>(want.init) + 2 * kGuard, kPattern);
            ASSERT_EQ(init[kind](&spec, order, DspFftScaleNone, 0, memory.data() + kGuard,
                                 want.init > 0 ? scratch.data() + kGuard : nullptr),
                      DspStatusOk);
            bytes = -1;
            EXPECT_EQ(work[kind](spec, &bytes), DspStatusOk);
            EXPECT_EQ(bytes, want.work);
            const auto guardsKept = [&](const std::vector<uint8_t>& v) {
                return std::all_of(v.begin(), v.begin() + kGuard, [&](uint8_t x) { return x == kPattern; }) &&
                       std::all_of(v.end() - kGuard, v.end(), [&](uint8_t x) { return x == kPattern; });
            };
            EXPECT_TRUE(guardsKept(memory) && guardsKept(scratch));
        }
    }
}

TEST(FloatBuildSizes, EveryKindFollowsItsBuildsRules) {
    for (const BuildSizes& b : SizeBuilds()) {
        ExpectFamilyFollowsTheRules<float, DspFftSpecF32>(b, b.f32, b.createF32, b.workF32, b.initF32, 17);
        ExpectFamilyFollowsTheRules<double, DspFftSpecF64>(b, b.f64, b.createF64, b.workF64, b.initF64, 15);
    }
}

#endif  // __x86_64__

// The published figures of the generic build, as a check on the rules above.
TEST(FloatBuildSizes, RulesGiveThePublishedGenericFigures) {
    EXPECT_EQ(RuleSizes<float>(false, 4, kGenericSized, false), (Sizes3{320, 48, 0}));
    EXPECT_EQ(RuleSizes<float>(false, 10, kGenericSized, false), (Sizes3{9392, 1056, 0}));
    EXPECT_EQ(RuleSizes<float>(true, 6, kGenericSized, false), (Sizes3{720, 96, 0}));
    EXPECT_EQ(RuleSizes<float>(true, 8, kGenericSized, false), (Sizes3{2352, 288, 0}));
    EXPECT_EQ(RuleSizes<float>(true, 11, kGenericSized, false), (Sizes3{17584, 2080, 0}));
    EXPECT_EQ(RuleSizes<double>(false, 4, kGenericSized, false), (Sizes3{464, 64, 0}));
    EXPECT_EQ(RuleSizes<double>(false, 9, kGenericSized, false), (Sizes3{8896, 1056, 0}));
    EXPECT_EQ(RuleSizes<double>(true, 8, kGenericSized, false), (Sizes3{4416, 544, 0}));
    EXPECT_EQ(RuleSizes<double>(true, 10, kGenericSized, false), (Sizes3{17088, 2080, 0}));
}

#if defined(__x86_64__)
// The integer families at the engine's orders take their inner sizes from
// the build: the 16-bit float path grows the inner work by its float data
// (real N+2 floats, split 2N), the wide kinds over the double core by theirs
// (real N+2 doubles, split 2N).
TEST(FloatBuildSizes, IntegerFamiliesTakeTheirBuildsInnerSizes) {
    constexpr int32_t kFloatPathHint = 2;
    for (const BuildSizes& b : SizeBuilds()) {
        for (const int32_t order : {6, 8}) {
            const int64_t n = int64_t{1} << order;
            const std::string what = std::string(b.build) + " order " + std::to_string(order);
            const Sizes3 realF = RuleSizes<float>(true, order, b.sized, b.simd), cplxF = RuleSizes<float>(false, order, b.sized, b.simd);
            EXPECT_EQ(Query(b.realI16, order, DspFftScaleNone, kFloatPathHint),
                      (Sizes3{realF.spec + 96, realF.init + 16, realF.work + 4 * n + 8 + 16}))
                << "real int16 " << what;
            EXPECT_EQ(Query(b.splitI16, order, DspFftScaleNone, kFloatPathHint),
                      (Sizes3{cplxF.spec + 96, cplxF.init + 16, cplxF.work + 8 * n + 16}))
                << "split int16 " << what;
            if (order != 8) continue;
            const Sizes3 realD = RuleSizes<double>(true, order, b.sized, b.simd), cplxD = RuleSizes<double>(false, order, b.sized, b.simd);
            EXPECT_EQ(Query(b.realI32, order, DspFftScaleNone, 0),
                      (Sizes3{realD.spec + 48, realD.init + 16, realD.work + 8 * n + 16 + 16}))
                << "real int32 " << what;
            EXPECT_EQ(Query(b.splitI32, order, DspFftScaleNone, 0),
                      (Sizes3{cplxD.spec + 48, cplxD.init + 16, cplxD.work + 16 * n + 16}))
                << "split int32 " << what;
        }
    }
}
#endif  // __x86_64__

// A SIMD build's own spec asks for a work area: given none, the executor
// allocates exactly one and gives the generic build's bits; when that
// allocation fails it returns -9 and leaves the destination alone.
TYPED_TEST(FloatBuildsTest, ASimdSpecWithoutWorkAreaAllocatesOnce) {
    using T = TypeParam;
    const std::vector<Executors<T>> builds = SimdBuilds<T>();
    if (builds.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    const Executors<T> generic = GenericExecutors<T>();
    for (const BuildSizes& b : SizeBuilds()) {
        if (!b.simd) continue;
        const Executors<T>* simd = nullptr;
        for (const Executors<T>& e : builds)
            if (std::string(e.build) == b.build) simd = &e;
        ASSERT_NE(simd, nullptr);
        for (const int32_t order : {4, 7, 8, 13}) {  // 13: a compact decomposition
            const size_t n = size_t{1} << order;
            typename Family<T>::Spec *mine = nullptr, *reference = nullptr;
            if constexpr (std::is_same_v<T, float>) ASSERT_EQ(b.createF32[0](&mine, order, DspFftScaleForward, 0), DspStatusOk);
            else ASSERT_EQ(b.createF64[0](&mine, order, DspFftScaleForward, 0), DspStatusOk);
            ASSERT_EQ(Family<T>::kCreate[0](&reference, order, DspFftScaleForward, 0), DspStatusOk);
            const std::vector<T> input = Signal<T>(2 * n, static_cast<uint32_t>(order));
            std::vector<T> want(2 * n), got(2 * n, T{-7});
            ASSERT_EQ(generic.complex[0](input.data(), want.data(), reference, nullptr), DspStatusOk);
            const int64_t before = alloc_hooks::AllocationCount();
            ASSERT_EQ(simd->complex[0](input.data(), got.data(), mine, nullptr), DspStatusOk);
            EXPECT_EQ(alloc_hooks::AllocationCount() - before, 1) << b.build << " order " << order;
            EXPECT_EQ(std::memcmp(want.data(), got.data(), 2 * n * sizeof(T)), 0) << b.build << " order " << order;
            std::vector<T> untouched(2 * n, T{-7});
            alloc_hooks::FailAllocationAfter(0);
            EXPECT_EQ(simd->complex[0](input.data(), untouched.data(), mine, nullptr), DspStatusNoMemory);
            alloc_hooks::FailAllocationAfter(-1);
            EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](T v) { return v == T{-7}; }));
            ASSERT_EQ(Family<T>::kDestroy[0](mine), DspStatusOk);
            ASSERT_EQ(Family<T>::kDestroy[0](reference), DspStatusOk);
        }
    }
}

}  // namespace
}  // namespace dsp::test
