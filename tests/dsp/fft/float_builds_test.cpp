// The float and double transforms of every x86-64 SIMD build against the
// generic build's: the same bits for every value that is not a NaN, and a NaN
// in exactly the same places (a NaN's sign and payload are not promised across
// builds).  Complex, split and real kinds (every layout), forward and inverse,
// every flag, in place and out of place, orders through the radix range, the
// orders the SIMD builds lay compactly and into their large-order paths, on
// finite data and on data holding NaNs, infinities or values that overflow
// inside the transform.  Each spec is made by the generic build and by the
// SIMD build, and each build's executors run both: a spec runs the same
// anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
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
std::vector<T> Signal(size_t count, uint32_t seed, T magnitude = T{30000}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<T> d(-magnitude, magnitude);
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

// Edge data: negative zeros everywhere (sums of -0 stay -0, so signed zeros
// reach the outputs), then data that makes NaNs inside the transform: a
// quiet NaN with a payload, an infinity of either sign, the largest finite
// value in three places (their sums overflow, and infinities of opposite
// signs meet), and random values up to half the largest (some outputs
// overflow, others stay finite).
template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
template <class T>
T QuietNanWithPayload() {
    return std::bit_cast<T>(std::bit_cast<BitsOf<T>>(std::numeric_limits<T>::quiet_NaN()) | 1);
}
template <class T>
std::vector<T> Overflowing(size_t count, uint32_t seed) {
    return Signal<T>(count, seed, std::numeric_limits<T>::max() / 2);
}
template <class T>
std::vector<std::vector<T>> EdgeInputs(size_t count, uint32_t seed) {
    constexpr T kInf = std::numeric_limits<T>::infinity(), kMax = std::numeric_limits<T>::max();
    std::vector<T> nan(count, T{0}), infinities(count, T{0}), maxima(count, T{0});
    nan[(count / 3 + 1) % count] = QuietNanWithPayload<T>();
    infinities[(count / 3 + 1) % count] = kInf;
    infinities[count / 2] = -kInf;
    for (const size_t at : {size_t{0}, count * 5 / 32, count * 27 / 64}) maxima[at] = kMax;
    return {std::vector<T>(count, T{-0.0}), nan, infinities, maxima, Overflowing<T>(count, seed)};
}

// A value's bits in hex, for messages.
template <class T>
std::string HexBits(T v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(2 * sizeof(T)),
                  static_cast<unsigned long long>(std::bit_cast<BitsOf<T>>(v)));
    return text;
}

// What the x86-64 builds promise of one value: the same bits, or a NaN on
// both sides (its sign and payload free).  Everything else, signed zeros and
// infinities included, compares bit for bit.
template <class T>
bool SameBitsOrBothNan(T a, T b) {
    return std::bit_cast<BitsOf<T>>(a) == std::bit_cast<BitsOf<T>>(b) || (std::isnan(a) && std::isnan(b));
}

// Runs `run(src, dst)` out of place and in place in the generic build and a
// SIMD build, and requires SameBitsOrBothNan of every output.
template <class T>
using Run = std::function<DspStatus(const T*, T*)>;
template <class T>
void ExpectSameResults(const std::vector<T>& input, size_t outCount, const Run<T>& runGeneric, const Run<T>& runSimd,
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
        for (size_t i = 0; i < outCount; ++i) {
            ASSERT_TRUE(SameBitsOrBothNan(a[i], b[i]))
                << what << (inPlace ? ", in place" : ", out of place") << ": value " << i << " generic "
                << HexBits(a[i]) << ", SIMD " << HexBits(b[i]);
        }
    }
}

constexpr int32_t kFlags[] = {DspFftScaleForward, DspFftScaleInverse, DspFftScaleBothSqrt, DspFftScaleNone};

// Each test runs the SIMD builds this processor runs against the generic
// build, and is skipped where none runs.
template <class T>
class FloatBuildsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (builds_.empty()) GTEST_SKIP() << "no x86-64 SIMD build runs here";
    }
    const std::vector<Executors<T>> builds_ = SimdBuilds<T>();
    const Executors<T> generic_ = GenericExecutors<T>();
};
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
// Every order up to 10 runs the edge inputs too, orders 11 to 13 the
// overflowing random values (the rows below take non-finite input into the
// large-order paths).
template <class T>
std::vector<std::vector<T>> InputsOf(int32_t order, size_t count, uint32_t seed) {
    std::vector<std::vector<T>> inputs{Signal<T>(count, seed)};
    if (order <= 13) inputs.push_back(Impulse<T>(count, count / 3 + 1));
    if (order <= 10) {
        for (std::vector<T>& v : EdgeInputs<T>(count, seed + 1)) inputs.push_back(std::move(v));
    } else if (order <= 13) {
        inputs.push_back(Overflowing<T>(count, seed + 1));
    }
    return inputs;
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
    ExpectSameResults<T>(input, outCount, reference, [&](const T* s, T* d) { return run(simd, specs.simd, s, d); },
                         what + ", own specs");
    ExpectSameResults<T>(input, outCount, reference, [&](const T* s, T* d) { return run(simd, specs.generic, s, d); },
                         what + ", the generic build's spec");
    ExpectSameResults<T>(input, outCount, reference, [&](const T* s, T* d) { return run(generic, specs.simd, s, d); },
                         what + ", its spec under the generic build");
}

TYPED_TEST(FloatBuildsTest, ComplexAndSplitMatchTheGenericBuild) {
    using T = TypeParam;
    using Spec = typename Family<T>::Spec;
    const std::vector<Executors<T>>& builds = this->builds_;
    const Executors<T>& generic = this->generic_;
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

TYPED_TEST(FloatBuildsTest, RealMatchesTheGenericBuildInEveryLayout) {
    using T = TypeParam;
    using Spec = typename Family<T>::Spec;
    const std::vector<Executors<T>>& builds = this->builds_;
    const Executors<T>& generic = this->generic_;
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

// Rows of non-finite or overflowing input, each one call of one kind, the
// rest of the input zero (or the overflowing random values); as the SIMD
// kernels stand, each gives a NaN of another sign or payload than the
// generic build's somewhere.  The first two are the complex forward
// transform, unscaled, on a quiet NaN with a payload (float: 0x7fc00001) and
// on the largest finite value in three places.  The rows at the top order
// (the real one's core there) run in every SIMD build's large-order paths;
// below them the split kernel is the generic one.  Each row's generic result holds
// a NaN (else the row tests nothing the finite rows do not).
template <class T>
struct NonFiniteRow {
    int kind;  // 0 complex, 1 split, 2 real
    int dir;   // 0 forward, 1 inverse
    int layout;
    int32_t order, flag;
    std::vector<std::pair<size_t, T>> values;
    bool overflowing = false;  // random values up to half the largest instead of zeros
};
template <class T>
std::vector<NonFiniteRow<T>> NonFiniteRows() {
    constexpr T kInf = std::numeric_limits<T>::infinity(), kMax = std::numeric_limits<T>::max();
    const T nan = QuietNanWithPayload<T>();
    return {
        {0, 0, 0, 4, DspFftScaleNone, {{2, nan}}},
        {0, 0, 0, 5, DspFftScaleNone, {{0, kMax}, {10, kMax}, {27, kMax}}},
        {0, 1, 0, 4, DspFftScaleInverse, {{3, kInf}, {6, -kInf}}},
        {0, 0, 0, kTopOrder<T>, DspFftScaleInverse, {}, true},
        {1, 0, 0, kTopOrder<T>, DspFftScaleInverse, {{0, kMax}, {5, kMax}, {45, kMax}}},
        {2, 0, 0, kTopOrder<T> + 1, DspFftScaleInverse, {}, true},
        {2, 0, 1, 5, DspFftScaleNone, {{2, nan}}},
        {2, 1, 0, 5, DspFftScaleNone, {{2, nan}, {7, kMax}}},
    };
}

template <class T>
DspStatus RunKind(const Executors<T>& e, const NonFiniteRow<T>& row, const typename Family<T>::Spec* spec, const T* s,
                  T* d) {
    const size_t n = size_t{1} << row.order;
    if (row.kind == 0) return e.complex[row.dir](s, d, spec, nullptr);
    if (row.kind == 1) return e.split[row.dir](s, s + n, d, d + n, spec, nullptr);
    return e.real[row.dir][row.layout](s, d, spec, nullptr);
}

TYPED_TEST(FloatBuildsTest, NonFiniteRowsMatchTheGenericBuildButNanBits) {
    using T = TypeParam;
    using Spec = typename Family<T>::Spec;
    const std::vector<Executors<T>>& builds = this->builds_;
    const Executors<T>& generic = this->generic_;
    for (const NonFiniteRow<T>& row : NonFiniteRows<T>()) {
        const size_t n = size_t{1} << row.order;
        const bool real = row.kind == 2;
        const size_t count = real ? n + 2 : 2 * n;
        std::vector<T> input = row.overflowing ? Overflowing<T>(count, 7) : std::vector<T>(count, T{0});
        for (const auto& [at, value] : row.values) input[at] = value;
        const size_t out = !real ? 2 * n : row.dir == 0 && row.layout == 2 ? n + 2 : n;
        const std::string what = "kind " + std::to_string(row.kind) + (row.dir ? " inverse" : " forward") +
                                 " layout " + std::to_string(row.layout) + " order " + std::to_string(row.order) +
                                 " flag " + std::to_string(row.flag);
        const auto run = [&row](const Executors<T>& e, const Spec* spec, const T* s, T* d) {
            return RunKind(e, row, spec, s, d);
        };
        for (const Executors<T>& simd : builds) {
            const SpecPair<T> specs(generic, simd, row.kind, row.order, row.flag);
            ASSERT_TRUE(specs.generic != nullptr && specs.simd != nullptr) << what;
            std::vector<T> reference(std::max(input.size(), out));
            ASSERT_EQ(run(generic, specs.generic, input.data(), reference.data()), DspStatusOk);
            EXPECT_TRUE(std::any_of(reference.begin(), reference.begin() + out, [](T v) { return std::isnan(v); }))
                << what;
            ExpectEveryPairing<T>(input, out, generic, simd, specs, run, std::string(simd.build) + " " + what);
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
    const std::vector<Executors<T>>& builds = this->builds_;
    const Executors<T>& generic = this->generic_;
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
