// Transforms above the radix range: sizes, shapes, accuracy against sampled
// bins of a long-double DFT, the work-area rules, the column factors and the
// orders too large to be sized.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/core/memory.h"
#include "tests/dsp/fft/float_family_api.h"
#include "tests/dsp/fft/reference_dft.h"

namespace dsp::test {
namespace {

constexpr int32_t kFlags[] = {DspFftScaleNone, DspFftScaleForward, DspFftScaleInverse, DspFftScaleBothSqrt};

// The sanitizer and i386 configurations stop at order 16; the normal one
// runs every order up to 2^22 floats (double: 2^21), those above 20 once.
#if defined(__SANITIZE_ADDRESS__) || defined(__i386__)
constexpr int32_t kLargestOrder[2] = {16, 16};
#else
constexpr int32_t kLargestOrder[2] = {22, 21};
#endif

template <class T>
constexpr int32_t kLargest = kLargestOrder[sizeof(T) == 8 ? 1 : 0];

// The flags an order runs with: all four, once (both directions scaled) above
// order 20.
std::vector<int32_t> FlagsOf(int32_t order) {
    if (order > 20) return {DspFftScaleBothSqrt};
    return {std::begin(kFlags), std::end(kFlags)};
}

// Bins k of the forward DFT of n complex values (interleaved re, im), n a
// power of two.  With j = j1 m + j0, W^(jk) = W^(j1 m k) W^(j0 k): two short
// tables per bin, each angle from (j k) mod n in long double (a product that
// wraps size_t keeps its value mod n, n dividing 2^32).
template <class T>
std::vector<CxL> DftBins(const T* x, size_t n, const std::vector<size_t>& bins) {
    const long double pi = 3.141592653589793238462643383279502884L;
    const size_t m = std::min<size_t>(n, 2048), outer = n / m;
    const auto w = [&](size_t t) {
        const long double angle = 2 * pi * static_cast<long double>(t % n) / static_cast<long double>(n);
        return CxL(std::cos(angle), -std::sin(angle));
    };
    std::vector<CxL> out, inner(m);
    for (const size_t k : bins) {
        for (size_t j0 = 0; j0 < m; ++j0) inner[j0] = w(j0 * k);
        long double re = 0, im = 0;
        for (size_t j1 = 0; j1 < outer; ++j1) {
            long double sre = 0, sim = 0;
            for (size_t j0 = 0; j0 < m; ++j0) {
                const long double a = x[2 * (j1 * m + j0)], b = x[2 * (j1 * m + j0) + 1];
                sre += a * inner[j0].real() - b * inner[j0].imag();
                sim += a * inner[j0].imag() + b * inner[j0].real();
            }
            const CxL v = w(j1 * m * k);
            re += sre * v.real() - sim * v.imag();
            im += sre * v.imag() + sim * v.real();
        }
        out.emplace_back(re, im);
    }
    return out;
}

std::vector<size_t> RandomBins(size_t n, uint32_t seed) {
    TestSignal signal(seed);
    std::vector<size_t> bins{0, 1, n / 2, n - 1};
    while (bins.size() < 64) bins.push_back(static_cast<size_t>((signal.Next() + 1) / 2 * static_cast<double>(n)) % n);
    return bins;
}

template <class T>
std::vector<CxL> Pick(const std::vector<T>& interleaved, const std::vector<size_t>& bins) {
    std::vector<CxL> out;
    for (const size_t k : bins) out.emplace_back(interleaved[2 * k], interleaved[2 * k + 1]);
    return out;
}

template <class T>
long double Energy(const std::vector<T>& v) {
    long double e = 0;
    for (const T x : v) e += static_cast<long double>(x) * x;
    return e;
}

// sqrt(sum (a - g r)^2 / sum (g r)^2) over whole vectors.
template <class T>
long double Deviation(const std::vector<T>& actual, const std::vector<T>& reference, long double gain) {
    long double err = 0, ref = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const long double e = gain * reference[i], d = actual[i] - e;
        err += d * d;
        ref += e * e;
    }
    return std::sqrt(err / ref);
}

template <class T>
std::vector<uint8_t> WorkBuffer(const typename FloatFamilyApi<T>::Spec* spec, FamilyKind kind) {
    int32_t bytes = -1;
    EXPECT_EQ(FloatFamilyApi<T>::kWorkSize[kind](spec, &bytes), DspStatusOk);
    return std::vector<uint8_t>(static_cast<size_t>(bytes) + 1);
}

template <class T>
class LargeTransformTest : public ::testing::Test {};
struct TypeNames {
    template <class T>
    static std::string GetName(int) { return FloatFamilyApi<T>::kName; }
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LargeTransformTest, FloatTypes, TypeNames);

// Complex and split, forward and inverse, every flag: 64 sampled bins of the
// DFT, Parseval, the round trip, and split equal to complex.  The inverse of
// x at bin k is the forward DFT at bin n - k.
TYPED_TEST(LargeTransformTest, ComplexAndSplitMatchSampledBins) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    const long double tolerance = 4 * Api::kTolerance;
    for (int32_t order = Api::kMaxComplexOrder + 1; order <= kLargest<T>; ++order) {
        const size_t n = size_t{1} << order;
        TestSignal signal(static_cast<uint32_t>(order));
        std::vector<T> x(2 * n), re(n), im(n);
        for (size_t k = 0; k < n; ++k) {
            re[k] = x[2 * k] = static_cast<T>(signal.Next());
            im[k] = x[2 * k + 1] = static_cast<T>(signal.Next());
        }
        const std::vector<size_t> bins = RandomBins(n, static_cast<uint32_t>(order) + 100);
        std::vector<size_t> mirrored;
        for (const size_t k : bins) mirrored.push_back((n - k) & (n - 1));
        const std::vector<CxL> forwardBins = DftBins(x.data(), n, bins);
        const long double energy = Energy(x);
        for (const int32_t flag : FlagsOf(order)) {
            typename Api::Spec* complexSpec = nullptr;
            typename Api::Spec* splitSpec = nullptr;
            ASSERT_EQ(Api::kCreate[kComplexKind](&complexSpec, order, flag, 0), DspStatusOk);
            ASSERT_EQ(Api::kCreate[kSplitKind](&splitSpec, order, flag, 0), DspStatusOk);
            std::vector<uint8_t> work = WorkBuffer<T>(complexSpec, kComplexKind);
            std::vector<T> out[2];
            for (const bool inverse : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag << " inverse " << inverse);
                const long double factor = FlagFactor(flag, inverse, n);
                std::vector<CxL> expected = forwardBins;
                for (CxL& v : expected) v *= factor;
                out[inverse].resize(2 * n);
                std::vector<T>& y = out[inverse];
                ASSERT_EQ(Api::kComplex[inverse](x.data(), y.data(), complexSpec, work.data()), DspStatusOk);
                EXPECT_LE(RelativeRms(Pick(y, inverse ? mirrored : bins), expected), tolerance);
                const long double parseval = static_cast<long double>(n) * energy * factor * factor;
                EXPECT_NEAR(Energy(y) / parseval, 1.0L, tolerance);

                std::vector<T> sre = re, sim = im;
                ASSERT_EQ(Api::kSplitInPlace[inverse](sre.data(), sim.data(), splitSpec, work.data()), DspStatusOk);
                std::vector<T> split(2 * n);
                for (size_t k = 0; k < n; ++k) {
                    split[2 * k] = sre[k];
                    split[2 * k + 1] = sim[k];
                }
                EXPECT_LE(Deviation(split, y, 1), tolerance);
            }
            // Forward then inverse: x times n and both factors.
            ASSERT_EQ(Api::kComplexInPlace[1](out[0].data(), complexSpec, work.data()), DspStatusOk);
            const long double gain = static_cast<long double>(n) * FlagFactor(flag, false, n) * FlagFactor(flag, true, n);
            EXPECT_LE(Deviation(out[0], x, gain), tolerance) << "order " << order << " flag " << flag;
            EXPECT_EQ(Api::kDestroy[kComplexKind](complexSpec), DspStatusOk);
            EXPECT_EQ(Api::kDestroy[kSplitKind](splitSpec), DspStatusOk);
        }
    }
}

// Real transforms whose complex half runs the large paths: forward Head
// against sampled bins, Parseval over the packed spectrum, and the round trip.
TYPED_TEST(LargeTransformTest, RealMatchesSampledBins) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    const long double tolerance = 4 * Api::kTolerance;
    for (int32_t order = Api::kMaxComplexOrder + 2; order <= std::min(kLargest<T>, Api::kMaxComplexOrder + 10); ++order) {
        const size_t n = size_t{1} << order;
        TestSignal signal(static_cast<uint32_t>(order) + 50);
        std::vector<T> x(n), xc(2 * n);
        for (size_t k = 0; k < n; ++k) xc[2 * k] = x[k] = static_cast<T>(signal.Next());
        std::vector<size_t> bins = RandomBins(n, static_cast<uint32_t>(order) + 200);
        for (size_t& k : bins) k = std::min(k, n - k);  // 0..n/2, Nyquist included
        const std::vector<CxL> dft = DftBins(xc.data(), n, bins);
        const long double energy = Energy(x);
        for (const int32_t flag : FlagsOf(order)) {
            SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag);
            typename Api::Spec* spec = nullptr;
            ASSERT_EQ(Api::kCreate[kRealKind](&spec, order, flag, 0), DspStatusOk);
            std::vector<uint8_t> work = WorkBuffer<T>(spec, kRealKind);
            const long double factor = FlagFactor(flag, false, n);
            std::vector<T> y(n);
            ASSERT_EQ(Api::kReal[0][DspFftLayoutHead](x.data(), y.data(), spec, work.data()), DspStatusOk);
            std::vector<CxL> actual, expected;
            for (size_t i = 0; i < bins.size(); ++i) {
                const size_t k = bins[i];
                actual.push_back(k == 0 ? CxL(y[0]) : 2 * k == n ? CxL(y[1]) : CxL(y[2 * k], y[2 * k + 1]));
                expected.push_back(dft[i] * factor);
            }
            EXPECT_LE(RelativeRms(actual, expected), tolerance);
            long double packed = static_cast<long double>(y[0]) * y[0] + static_cast<long double>(y[1]) * y[1];
            for (size_t k = 2; k < n; ++k) packed += 2 * static_cast<long double>(y[k]) * y[k];
            EXPECT_NEAR(packed / (static_cast<long double>(n) * energy * factor * factor), 1.0L, tolerance);

            std::vector<T> back(n);
            ASSERT_EQ(Api::kReal[1][DspFftLayoutHead](y.data(), back.data(), spec, nullptr), DspStatusOk);
            EXPECT_LE(Deviation(back, x, static_cast<long double>(n) * factor * FlagFactor(flag, true, n)), tolerance);
            EXPECT_EQ(Api::kDestroy[kRealKind](spec), DspStatusOk);
        }
    }
}

// ---- Shapes and sizes ----

struct ShapeCase {
    int32_t order;
    std::vector<int32_t> splits;  // log2 of the row count per level, from the top
    int32_t leaf;                 // order of the deepest rows (blocked above the leaf limit)
};

// The shapes as the design lists them: "A x B" rows of points, blocked
// leaves, nested levels.
const std::vector<ShapeCase> kFloatShapes = {
    {11, {}, 11},       {12, {}, 12},       {13, {5}, 8},      {14, {6}, 8},      {15, {7}, 8},
    {16, {8}, 8},       {17, {8}, 9},       {18, {8}, 10},     {19, {10}, 9},     {20, {10}, 10},
    {21, {10}, 11},     {22, {10}, 12},     {23, {8, 7}, 8},   {24, {8, 8}, 8},   {25, {10, 7}, 8},
    {26, {10, 8}, 8},   {27, {10, 8}, 9},   {28, {10, 8}, 10}, {29, {10, 10}, 9}, {30, {10, 10}, 10}};
const std::vector<ShapeCase> kDoubleShapes = {
    {10, {}, 10},     {11, {}, 11},     {12, {4}, 8},     {13, {5}, 8},     {14, {6}, 8},     {15, {7}, 8},
    {16, {7}, 9},     {17, {8}, 9},     {18, {9}, 9},     {19, {9}, 10},    {20, {9}, 11},    {21, {8, 5}, 8},
    {22, {8, 6}, 8},  {23, {9, 6}, 8},  {24, {9, 7}, 8},  {25, {9, 7}, 9},  {26, {9, 8}, 9},  {27, {9, 9}, 9},
    {28, {9, 9}, 10}, {29, {9, 9}, 11}, {30, {9, 8, 5}, 8}};

TEST(LargeShapeTest, EveryOrderHasItsShape) {
    for (const auto& [shape, cases] : {std::pair{&DspFftLargeShapeF32, &kFloatShapes}, std::pair{&DspFftLargeShapeF64, &kDoubleShapes}}) {
        for (const ShapeCase& c : *cases) {
            int32_t splits[3] = {-1, -1, -1}, leaf = -1;
            const int32_t levels = shape(c.order, splits, &leaf);
            EXPECT_EQ(std::vector<int32_t>(splits, splits + std::max(levels, 0)), c.splits) << "order " << c.order;
            EXPECT_EQ(leaf, c.leaf) << "order " << c.order;
        }
    }
}

// The double size rules, computed level by level from the shape table above.
void DoubleRules(const ShapeCase& shape, int64_t& tables, int64_t& init, int64_t& work) {
    const int64_t leafPoints = int64_t{1} << shape.leaf;
    tables = shape.leaf <= 9 ? (leafPoints + 1) * 16 : (leafPoints / 4) * 16 + 8208;
    init = 0;
    work = 0;
    int32_t order = shape.leaf;
    for (size_t level = shape.splits.size(); level-- > 0;) {
        const int64_t rows = int64_t{1} << shape.splits[level];
        order += shape.splits[level];
        tables += 16 * (int64_t{1} << order) + 16 * (rows + 1);
        init += (4 * (rows / 4) + 19) / 16 * 16 + 64 * rows;
        work = std::max(work, 64 * rows);
    }
}

TEST(LargeSizesTest, TableAreaScratchAndWork) {
    struct Case {
        int32_t order, tables, init, work;
    };
    for (const Case& c : {Case{11, 12304, 0, 0}, Case{12, 16400, 0, 0}, Case{13, 67872, 1072, 1024},
                          Case{16, 528416, 8464, 8192}, Case{23, 67376176, 12704, 8192}}) {
        int32_t tables = -1, init = -1, work = -1;
        ASSERT_EQ(DspFftLargeSizesF32(c.order, &tables, &init, &work), DspStatusOk);
        EXPECT_TRUE(tables == c.tables && init == c.init && work == c.work) << "order " << c.order;
    }
    for (const int32_t order : {10, 11, 12, 16, 20, 26}) {
        int64_t tables = 0, init = 0, work = 0;
        DoubleRules(kDoubleShapes[static_cast<size_t>(order - 10)], tables, init, work);
        int32_t t = -1, i = -1, w = -1;
        ASSERT_EQ(DspFftLargeSizesF64(order, &t, &i, &w), DspStatusOk);
        EXPECT_TRUE(t == tables && i == init && w == work) << "order " << order << ": " << t << " " << i << " " << w;
    }
    // The family adds the swap table, the header and the sine table.
    int32_t spec = -1, init = -1, work = -1;
    ASSERT_EQ(DspFftSizesCplxF32(13, DspFftScaleNone, 0, &spec, &init, &work), DspStatusOk);
    EXPECT_EQ(spec, 76224 - (128 - static_cast<int32_t>(sizeof(DspFftSpecF32))));
    EXPECT_EQ(init, 9296);
    EXPECT_EQ(work, 1040);
}

// From float order 28 and double order 27 a count passes int32: every kind
// refuses the order in Sizes, Create and Init before allocating anything.
TYPED_TEST(LargeTransformTest, OversizeOrdersAreRefused) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    const int32_t first = sizeof(T) == 4 ? 28 : 27;
    for (const FamilyKind kind : {kComplexKind, kSplitKind, kRealKind}) {
        int32_t spec = -1, init = -1, work = -1;
        EXPECT_EQ(Api::kSizes[kind](first - 1, DspFftScaleNone, 0, &spec, &init, &work), DspStatusOk) << "kind " << kind;
        for (int32_t order = first; order <= 30; ++order) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " order " << order);
            spec = init = work = -1;
            std::vector<uint8_t> memory(256), scratch(256);
            typename Api::Spec* const kept = reinterpret_cast<typename Api::Spec*>(uintptr_t{0x40});
            typename Api::Spec* out = kept;
            const int64_t before = alloc_hooks::AllocationCount();
            EXPECT_EQ(Api::kSizes[kind](order, DspFftScaleNone, 0, &spec, &init, &work), DspStatusNoMemory);
            EXPECT_EQ(Api::kCreate[kind](&out, order, DspFftScaleNone, 0), DspStatusNoMemory);
            EXPECT_EQ(Api::kInit[kind](&out, order, DspFftScaleNone, 0, memory.data(), scratch.data()), DspStatusNoMemory);
            EXPECT_EQ(alloc_hooks::AllocationCount(), before);
            EXPECT_TRUE(spec == -1 && init == -1 && work == -1 && out == kept);
            EXPECT_EQ(memory, std::vector<uint8_t>(256));
        }
    }
}

// Every allocation of Create failing in turn at the first decomposed order
// (the table area and its scratch among them): -9, *out unchanged, and
// nothing left behind (the sanitizer configuration's leak check).
TYPED_TEST(LargeTransformTest, AllocationFailureSweep) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    const int32_t order = Api::kMaxComplexOrder + 3;
    for (const FamilyKind kind : {kComplexKind, kRealKind}) {
        typename Api::Spec* const kept = reinterpret_cast<typename Api::Spec*>(uintptr_t{0x40});
        int64_t failures = 0;
        for (int64_t k = 0; k < 16; ++k) {
            typename Api::Spec* out = kept;
            alloc_hooks::FailAllocationAfter(k);
            const DspStatus st = Api::kCreate[kind](&out, kind == kRealKind ? order + 1 : order, DspFftScaleForward, 0);
            alloc_hooks::FailAllocationAfter(-1);
            if (st == DspStatusOk) {
                EXPECT_EQ(Api::kDestroy[kind](out), DspStatusOk);
                break;
            }
            EXPECT_EQ(st, DspStatusNoMemory) << "kind " << kind << " k " << k;
            EXPECT_EQ(out, kept);
            ++failures;
        }
        EXPECT_GE(failures, 5) << "kind " << kind;  // header, sine, swap table, area, scratch
    }
}

// ---- Work areas and tables ----

// The blocked orders (float 11 and 12, double 10 and 11; real one more) need
// no work area and allocate nothing per transform.
TYPED_TEST(LargeTransformTest, BlockedOrdersNeedNoWorkArea) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    for (const int32_t order : {Api::kMaxComplexOrder + 1, Api::kMaxComplexOrder + 2}) {
        const size_t n = size_t{1} << order;
        typename Api::Spec* specs[3] = {};
        for (const FamilyKind kind : {kComplexKind, kSplitKind, kRealKind}) {
            ASSERT_EQ(Api::kCreate[kind](&specs[kind], kind == kRealKind ? order + 1 : order, DspFftScaleBothSqrt, 0),
                      DspStatusOk);
            int32_t bytes = -1;
            ASSERT_EQ(Api::kWorkSize[kind](specs[kind], &bytes), DspStatusOk);
            EXPECT_EQ(bytes, 0) << "kind " << kind << " order " << order;
            EXPECT_EQ(specs[kind]->workBytes, 0);
        }
        std::vector<T> data(2 * n + 2, T{1});
        const int64_t before = alloc_hooks::AllocationCount();
        for (const bool inverse : {false, true}) {
            ASSERT_EQ(Api::kComplexInPlace[inverse](data.data(), specs[kComplexKind], nullptr), DspStatusOk);
            ASSERT_EQ(Api::kSplitInPlace[inverse](data.data(), data.data() + n, specs[kSplitKind], nullptr), DspStatusOk);
            ASSERT_EQ(Api::kRealInPlace[inverse][DspFftLayoutBins](data.data(), specs[kRealKind], nullptr), DspStatusOk);
        }
        EXPECT_EQ(alloc_hooks::AllocationCount(), before) << "order " << order;
        for (const FamilyKind kind : {kComplexKind, kSplitKind, kRealKind})
            EXPECT_EQ(Api::kDestroy[kind](specs[kind]), DspStatusOk);
    }
}

// Float order 13 decomposes into 32 rows of 256: a work area of 32 x 4
// complex values.  Without a caller buffer the executor allocates exactly one
// and frees it (the sanitizer configuration's leak check); when it cannot,
// -9 and the destination stays as it was.
TEST(LargeWorkAreaTest, Order13AllocatesItsOwnWorkArea) {
    constexpr int32_t kOrder = 13;
    constexpr size_t kN = size_t{1} << kOrder;
    DspFftSpecF32* spec = nullptr;
    ASSERT_EQ(DspFftCreateCplxF32(&spec, kOrder, DspFftScaleForward, 0), DspStatusOk);
    EXPECT_EQ(spec->workBytes, 1024);
    int32_t bytes = -1;
    ASSERT_EQ(DspFftWorkSizeCplxF32(spec, &bytes), DspStatusOk);
    EXPECT_EQ(bytes, 1040);

    TestSignal signal(3);
    std::vector<float> x(2 * kN), withBuffer(2 * kN), own(2 * kN, -5.0f);
    for (float& v : x) v = static_cast<float>(signal.Next());
    std::vector<uint8_t> work(static_cast<size_t>(bytes));
    ASSERT_EQ(DspFftFwdCplxF32(x.data(), withBuffer.data(), spec, work.data() + 1), DspStatusOk);  // rounded up to 16

    alloc_hooks::FailAllocationAfter(0);
    EXPECT_EQ(DspFftFwdCplxF32(x.data(), own.data(), spec, nullptr), DspStatusNoMemory);
    alloc_hooks::FailAllocationAfter(-1);
    EXPECT_EQ(own, std::vector<float>(2 * kN, -5.0f));

    const int64_t before = alloc_hooks::AllocationCount();
    ASSERT_EQ(DspFftFwdCplxF32(x.data(), own.data(), spec, nullptr), DspStatusOk);
    EXPECT_EQ(alloc_hooks::AllocationCount() - before, 1);
    EXPECT_EQ(std::memcmp(own.data(), withBuffer.data(), own.size() * sizeof(float)), 0);
    EXPECT_EQ(DspFftDestroyCplxF32(spec), DspStatusOk);
}

// Float order 13 (32 rows of 256): the leaf's 256-point twiddles, then the
// 32-point twiddles and the column factors, each at the 16-aligned end of the
// one before.  Entry (group g, row r) holds W^(c rev5(r)) of N = 8192 for the
// columns c = 4g..4g+3; the first is (1.0, +0.0) four times, the zero formed
// as 0 - S[0].
TEST(LargeTablesTest, ColumnFactorsOfOrder13) {
    constexpr int32_t kN = 8192, kRows = 32, kCols = 256;
    DspFftSpecF32* spec = nullptr;
    ASSERT_EQ(DspFftCreateCplxF32(&spec, 13, DspFftScaleNone, 0), DspStatusOk);
    const auto twiddleBytes = [](int32_t m) { return (6 * (m / 4 + 1) * 4 + 15) / 16 * 16; };
    const auto* area = reinterpret_cast<const uint8_t*>(spec->twiddles);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->levelTwiddles[0]), area + twiddleBytes(kCols));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->levelFactors[0]), area + twiddleBytes(kCols) + twiddleBytes(kRows));
    EXPECT_TRUE(spec->levelFactors[1] == nullptr && spec->blockMergeTable == nullptr && spec->crossMergeTable == nullptr);

    const float* f = spec->levelFactors[0];
    const float one = 1.0f, zero = 0.0f;
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(std::memcmp(&f[2 * t], &one, sizeof one), 0) << t;
        EXPECT_EQ(std::memcmp(&f[2 * t + 1], &zero, sizeof zero), 0) << t;
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    long double worst = 0;
    for (int32_t g = 0; g < kCols / 4; ++g) {
        for (int32_t r = 0; r < kRows; ++r) {
            int32_t j = 0;  // r with its 5 bits reversed
            for (int32_t b = 0; b < 5; ++b) j |= ((r >> b) & 1) << (4 - b);
            for (int32_t t = 0; t < 4; ++t, f += 2) {
                const long double angle = 2 * pi * static_cast<long double>((4 * g + t) * j) / kN;
                worst = std::max({worst, std::fabs(f[0] - std::cos(angle)), std::fabs(f[1] + std::sin(angle))});
            }
        }
    }
    EXPECT_LE(worst, 6e-8L);  // the sine table's float rounding
    EXPECT_EQ(DspFftDestroyCplxF32(spec), DspStatusOk);
}

}  // namespace
}  // namespace dsp::test
