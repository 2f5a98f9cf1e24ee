// Life cycle, sizes, exact values and allocations of the float and double
// transforms (kinds 4 to 9).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/core/memory.h"
#include "tests/dsp/core/guarded_buffer.h"
#include "tests/dsp/fft/conformance.h"
#include "tests/dsp/fft/float_family_api.h"
#include "tests/dsp/fft/reference_dft.h"

namespace dsp::test {
namespace {

// ---- Conformance: kinds 4 to 9 plugged into the life-cycle suite ----

template <class T, FamilyKind K>
DspStatus Forward(const void* spec, const void* src, void* dst, void* work) {
    using Api = FloatFamilyApi<T>;
    // The life-cycle suite passes type-erased pointers; they are cast back here to the family's
    // spec and element type. K is a compile-time constant, so each instantiation reaches exactly
    // one of the three executor calls below.
    const auto* s = static_cast<const typename Api::Spec*>(spec);
    const auto* from = static_cast<const T*>(src);
    auto* to = static_cast<T*>(dst);
    // The real kind is driven through the Head layout only, with direction index 0.
    if (K == kRealKind) return Api::kReal[0][DspFftLayoutHead](from, to, s, work);
    if (K == kComplexKind) return Api::kComplex[0](from, to, s, work);
    // Split: the buffers hold the real parts, then the imaginary parts.
    const size_t n = s != nullptr && s->kind != 0 ? size_t{1} << s->order : 0;
    // n is 1 << order, or 0 when the spec is null or its kind is 0, so no header field is read in
    // those cases. A null buffer stays null instead of becoming null + n, leaving the executor to
    // report it. Example: order 3 puts the real parts at from[0..7] and the imaginary parts at
    // from[8..15].
    return Api::kSplit[0](from, from == nullptr ? nullptr : from + n, to, to == nullptr ? nullptr : to + n, s, work);
}

// Mirrors Forward, but runs the in-place inverse (direction index 1) on a single buffer.
template <class T, FamilyKind K>
DspStatus Inverse(const void* spec, void* data, void* work) {
    using Api = FloatFamilyApi<T>;
    const auto* s = static_cast<const typename Api::Spec*>(spec);
    auto* d = static_cast<T*>(data);
    if (K == kRealKind) return Api::kRealInPlace[1][DspFftLayoutHead](d, s, work);
    if (K == kComplexKind) return Api::kComplexInPlace[1](d, s, work);
    // This is the same guard as in Forward: a null or kind-0 spec gives n = 0, and the split
    // planes are taken at offsets 0 and n.
    const size_t n = s != nullptr && s->kind != 0 ? size_t{1} << s->order : 0;
    return Api::kSplitInPlace[1](d, d == nullptr ? nullptr : d + n, s, work);
}

// Bytes in one data buffer: the real kind holds N values, while complex and split hold 2N.
// Multiplication binds tighter than the shift, so float complex at order 4 gives (2 * 4) << 4 =
// 128.
template <class T, FamilyKind K>
size_t DataBytes(int32_t order) {
    return (K == kRealKind ? 1 : 2) * sizeof(T) << order;
}

// Builds the suite's descriptor for one kind. The adapter templates from conformance.h take the
// typed create, init, destroy and work-size functions as template arguments, which works because
// the tables are constexpr. Forward, Inverse and DataBytes supply the executors and the buffer
// size.
template <class T, FamilyKind K>
KindUnderTest Kind(const char* name, int32_t kind) {
    using Api = FloatFamilyApi<T>;
    using Spec = typename Api::Spec;
    return {name,
            kind,
            Api::kSizes[K],
            &CreateAdapter<Spec, Api::kCreate[K]>,
            &InitAdapter<Spec, Api::kInit[K]>,
            &DestroyAdapter<Spec, Api::kDestroy[K]>,
            &WorkSizeAdapter<Spec, Api::kWorkSize[K]>,
            &Forward<T, K>,
            &Inverse<T, K>,
            &DataBytes<T, K>};
}

// Runs the whole life-cycle suite once for each of the six kinds. The second field of each
// descriptor is the library's own kind constant, and KindName() turns the first field into the
// test name.
INSTANTIATE_TEST_SUITE_P(FloatKinds, TransformLifeCycleTest,
                         ::testing::Values(Kind<float, kComplexKind>("CplxF32", DspFftKindCplxF32),
                                           Kind<float, kSplitKind>("SplitF32", DspFftKindSplitF32),
                                           Kind<float, kRealKind>("RealF32", DspFftKindRealF32),
                                           Kind<double, kComplexKind>("CplxF64", DspFftKindCplxF64),
                                           Kind<double, kSplitKind>("SplitF64", DspFftKindSplitF64),
                                           Kind<double, kRealKind>("RealF64", DspFftKindRealF64)),
                         KindName());

// ---- Sizes ----

struct SizeCase {
    // One expected row: the kind and order to query, plus the three byte counts the sizes function
    // must report.
    FamilyKind kind;
    int32_t order;
    // These are the expected values of the sizes function's three outputs, in the order of its
    // output arguments.
    int32_t spec, init, work;
};

template <class T>
void CheckSizes(const std::vector<SizeCase>& cases) {
    using Api = FloatFamilyApi<T>;
    for (const SizeCase& c : cases) {
        // The outputs start at -1, so a function that returns Ok without writing them fails the
        // comparisons.
        int32_t spec = -1, init = -1, work = -1;
        // The query is unscaled, with 0 as the last argument. A failing status makes ASSERT return
        // from CheckSizes, which skips the remaining rows, since their outputs would mean nothing.
        ASSERT_EQ(Api::kSizes[c.kind](c.order, DspFftScaleNone, 0, &spec, &init, &work), DspStatusOk);
        EXPECT_EQ(spec, c.spec) << Api::kName << " kind " << c.kind << " order " << c.order;
        EXPECT_EQ(init, c.init) << Api::kName << " kind " << c.kind << " order " << c.order;
        EXPECT_EQ(work, c.work) << Api::kName << " kind " << c.kind << " order " << c.order;
    }
}

// The expected values are exact byte counts that depend on the target's header layout. Any change
// to the spec struct or to its table layout must update this table.
TEST(FloatTransformSizesTest, SizeTable) {
#if defined(__x86_64__)
    // On x86_64 the larger rows are used exactly as written, with nothing subtracted.
    constexpr int32_t kSmallF32 = 144, kSmallF64 = 152, kLessF32 = 0, kLessF64 = 0;
#else
    // The i386 headers are 48 and 52 bytes shorter: 96 and 100 for orders
    // up to 3; above, the tables start 48 and 48 bytes earlier.
    constexpr int32_t kSmallF32 = 96, kSmallF64 = 100, kLessF32 = 48, kLessF64 = 48;
#endif
    std::vector<SizeCase> f32, f64;
    // Every kind at orders 0 to 3 needs only the header, with no init buffer and no work area.
    for (const FamilyKind kind : {kComplexKind, kSplitKind, kRealKind})
        for (int32_t order = 0; order <= 3; ++order) {
            f32.push_back({kind, order, kSmallF32, 0, 0});
            f64.push_back({kind, order, kSmallF64, 0, 0});
        }
    // Larger float orders: the spec size is reduced by the platform difference, the init buffer is
    // nonzero, and the work area is still 0 throughout.
    f32.insert(f32.end(), {{kComplexKind, 4, 320 - kLessF32, 48, 0},
                           {kSplitKind, 4, 320 - kLessF32, 48, 0},
                           {kComplexKind, 10, 9392 - kLessF32, 1056, 0},
                           {kRealKind, 6, 720 - kLessF32, 96, 0},
                           {kRealKind, 8, 2352 - kLessF32, 288, 0},
                           {kRealKind, 11, 17584 - kLessF32, 2080, 0}});
    // The double rows follow the same pattern; they stop at order 9 for complex and split and at
    // order 10 for real.
    f64.insert(f64.end(), {{kComplexKind, 4, 464 - kLessF64, 64, 0},
                           {kSplitKind, 9, 8896 - kLessF64, 1056, 0},
                           {kComplexKind, 9, 8896 - kLessF64, 1056, 0},
                           {kRealKind, 8, 4416 - kLessF64, 544, 0},
                           {kRealKind, 10, 17088 - kLessF64, 2080, 0}});
    CheckSizes<float>(f32);
    CheckSizes<double>(f64);
}

// ---- Exact values ----

template <class T>
class FloatExactTest : public ::testing::Test {};
// Names each typed instance by the family suffix, F32 or F64, instead of gtest's numeric index.
struct TypeNames {
    template <class T>
    static std::string GetName(int) { return FloatFamilyApi<T>::kName; }
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatExactTest, FloatTypes, TypeNames);

// Creates a spec through the table. If creation fails, EXPECT records it and the result is nullptr
// unless create wrote something, so later calls see a null spec instead of garbage.
template <class T>
typename FloatFamilyApi<T>::Spec* Create(FamilyKind kind, int32_t order, int32_t flag) {
    typename FloatFamilyApi<T>::Spec* spec = nullptr;
    EXPECT_EQ(FloatFamilyApi<T>::kCreate[kind](&spec, order, flag, 0), DspStatusOk);
    return spec;
}

TYPED_TEST(FloatExactTest, EightPointRealExampleInEveryLayout) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    // Samples 1 to 8, so N = 8 at order 3.
    const T x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const double b1 = 9.65685424949238, b3 = 1.65685424949238;  // 4 (1 + sqrt2), 4 (sqrt2 - 1)
    // The spectrum of 1..8 has X0 = 36, X4 = -4, and Xk = -4 + i*(b1, 4, b3) for k = 1..3. Head
    // stores X0, then X4, then the pairs. Tail stores X0, then the pairs, then X4. Bins stores all
    // five bins as pairs, with zero imaginary parts at X0 and X4.
    const std::vector<std::vector<double>> expected = {
        {36, -4, -4, b1, -4, 4, -4, b3}, {36, -4, b1, -4, 4, -4, b3, -4}, {36, 0, -4, b1, -4, 4, -4, b3, -4, 0}};
    auto* spec = Create<T>(kRealKind, 3, DspFftScaleNone);
    for (const DspFftRealLayout layout : {DspFftLayoutHead, DspFftLayoutTail, DspFftLayoutBins}) {
        // The buffer is sized to the layout (8 or 10 values) and filled with -9, so any value the
        // transform leaves unwritten cannot match.
        std::vector<T> out(expected[layout].size(), T{-9});
        ASSERT_EQ(Api::kReal[0][layout](x, out.data(), spec, nullptr), DspStatusOk);
        // The bound is an absolute 1e-5, the same for both families.
        for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], expected[layout][k], 1e-5) << layout << " " << k;
    }
    EXPECT_EQ(Api::kDestroy[kRealKind](spec), DspStatusOk);

    // N = 1 and 2: Head and Tail are the samples' sums; Bins adds zeros.
    const T one[1] = {T(2.5)}, two[2] = {T(3), T(-1)};
    auto* spec0 = Create<T>(kRealKind, 0, DspFftScaleNone);
    auto* spec1 = Create<T>(kRealKind, 1, DspFftScaleNone);
    T out[4] = {-9, -9, -9, -9};
    // N = 1 in Bins gives a single bin, the sample with imaginary part 0. out[2] still holding -9
    // shows that only two values were written.
    ASSERT_EQ(Api::kReal[0][DspFftLayoutBins](one, out, spec0, nullptr), DspStatusOk);
    EXPECT_TRUE(out[0] == T(2.5) && out[1] == 0 && out[2] == -9);
    // N = 2: X0 = 3 + (-1) = 2 and X1 = 3 - (-1) = 4, compared exactly.
    ASSERT_EQ(Api::kReal[0][DspFftLayoutTail](two, out, spec1, nullptr), DspStatusOk);
    EXPECT_TRUE(out[0] == 2 && out[1] == 4);
    ASSERT_EQ(Api::kReal[0][DspFftLayoutBins](two, out, spec1, nullptr), DspStatusOk);
    // Bins writes both bins as pairs, four values, with zero imaginary parts.
    EXPECT_TRUE(out[0] == 2 && out[1] == 0 && out[2] == 4 && out[3] == 0);
    // The inverse from Bins of N = 1 reads only the first value.
    const T bins[2] = {T(2.5), T(77)};
    // Unscaled at N = 1, the inverse returns the bin unchanged; the 77 in the imaginary slot has
    // no effect on out[0].
    ASSERT_EQ(Api::kReal[1][DspFftLayoutBins](bins, out, spec0, nullptr), DspStatusOk);
    EXPECT_EQ(out[0], T(2.5));
    EXPECT_EQ(Api::kDestroy[kRealKind](spec0), DspStatusOk);
    EXPECT_EQ(Api::kDestroy[kRealKind](spec1), DspStatusOk);
}

TYPED_TEST(FloatExactTest, ImpulseAtOneGivesTheForwardSignConvention) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    // Order 2 exactly: (1, 0), (0, -1), (-1, 0), (0, 1); the inverse conjugates.
    auto* spec2 = Create<T>(kComplexKind, 2, DspFftScaleNone);
    // Interleaved pairs with N = 4: index 2 is the real part of sample 1, and every other value is
    // 0.
    const T impulse4[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    T out[8];
    ASSERT_EQ(Api::kComplex[0](impulse4, out, spec2, nullptr), DspStatusOk);
    // This is compared with exact equality, so any rounding on the order-2 path fails the test.
    EXPECT_EQ(std::vector<T>(out, out + 8), (std::vector<T>{1, 0, 0, -1, -1, 0, 0, 1}));
    ASSERT_EQ(Api::kComplex[1](impulse4, out, spec2, nullptr), DspStatusOk);
    EXPECT_EQ(std::vector<T>(out, out + 8), (std::vector<T>{1, 0, 0, 1, -1, 0, 0, -1}));
    EXPECT_EQ(Api::kDestroy[kComplexKind](spec2), DspStatusOk);
    // Every order: X[k] = e^(-2 pi i k/N), complex and real.
    const long double pi = 3.141592653589793238462643383279502884L;
    // From order 1 up to the family's limit, a complex spec and a real spec of the same order are
    // checked against one reference.
    for (int32_t order = 1; order <= Api::kMaxComplexOrder; ++order) {
        const size_t n = size_t{1} << order;
        auto* spec = Create<T>(kComplexKind, order, DspFftScaleNone);
        auto* real = Create<T>(kRealKind, order, DspFftScaleNone);
        std::vector<T> x(2 * n, T{0}), y(2 * n), r(n, T{0}), ry(n);
        // Sets the real part of complex sample 1; r[1] below is the same impulse for the real
        // transform.
        x[2] = 1;
        r[1] = 1;
        ASSERT_EQ(Api::kComplex[0](x.data(), y.data(), spec, nullptr), DspStatusOk);
        ASSERT_EQ(Api::kReal[0][DspFftLayoutHead](r.data(), ry.data(), real, nullptr), DspStatusOk);
        std::vector<CxL> expected(n);
        for (size_t k = 0; k < n; ++k) {
            const long double angle = -2 * pi * static_cast<long double>(k) / static_cast<long double>(n);
            // The reference is computed in long double. For example, N = 8 and k = 1 give angle
            // -pi/4, so the expected value is (0.7071, -0.7071).
            expected[k] = CxL(std::cos(angle), std::sin(angle));
        }
        std::vector<CxL> got(n);
        for (size_t k = 0; k < n; ++k) got[k] = CxL(y[2 * k], y[2 * k + 1]);
        EXPECT_LE(RelativeRms(got, expected), Api::kTolerance) << "order " << order;
        // The real result is compared with the complex reference packed into the Head layout, so
        // both kinds share one expected spectrum.
        const std::vector<long double> head = PackRealSpectrum(expected, DspFftLayoutHead);
        EXPECT_LE(RelativeRms(ry, head), Api::kTolerance) << "order " << order;
        EXPECT_EQ(Api::kDestroy[kComplexKind](spec), DspStatusOk);
        EXPECT_EQ(Api::kDestroy[kRealKind](real), DspStatusOk);
    }
}

TEST(FloatSpecTest, ScaleFactors) {
    // 1/sqrt(32): rounded to float for the float family, kept in double for
    // the double family.  1/N for flags 1 and 2, 0 for flag 8.
    DspFftSpecF32* f = nullptr;
    DspFftSpecF64* d = nullptr;
    ASSERT_EQ(DspFftCreateCplxF32(&f, 5, DspFftScaleBothSqrt, 0), DspStatusOk);
    ASSERT_EQ(DspFftCreateRealF64(&d, 5, DspFftScaleBothSqrt, 0), DspStatusOk);
    EXPECT_EQ(f->scaleFactor, 0.176776692f);
    EXPECT_EQ(d->scaleFactor, 0.17677669529663687);
    // BothSqrt sets both direction flags, so the factor applies each way.
    EXPECT_TRUE(f->scaleForward == 1 && f->scaleInverse == 1);
    EXPECT_EQ(DspFftDestroyCplxF32(f), DspStatusOk);
    EXPECT_EQ(DspFftDestroyRealF64(d), DspStatusOk);
    ASSERT_EQ(DspFftCreateSplitF32(&f, 7, DspFftScaleInverse, 0), DspStatusOk);
    // DspFftScaleInverse at order 7 stores 1/128 and marks only the inverse for scaling.
    EXPECT_TRUE(f->scaleFactor == 1.0f / 128 && f->scaleForward == 0 && f->scaleInverse == 1);
    EXPECT_EQ(DspFftDestroySplitF32(f), DspStatusOk);
    ASSERT_EQ(DspFftCreateCplxF64(&d, 3, DspFftScaleNone, 0), DspStatusOk);
    // Unscaled, the stored factor is 0, not 1, and both direction flags are clear.
    EXPECT_TRUE(d->scaleFactor == 0.0 && d->scaleForward == 0 && d->scaleInverse == 0);
    EXPECT_EQ(DspFftDestroyCplxF64(d), DspStatusOk);
    // Order 0, scaled: the factor 1 multiplies the single value.
    for (const int32_t flag : {DspFftScaleForward, DspFftScaleInverse, DspFftScaleBothSqrt}) {
        // Order 0 means N = 1, so every flag gives a factor of 1.
        ASSERT_EQ(DspFftCreateCplxF32(&f, 0, flag, 0), DspStatusOk);
        const float x[2] = {1.5f, -2.25f};
        float y[2] = {0, 0};
        ASSERT_EQ(DspFftFwdCplxF32(x, y, f, nullptr), DspStatusOk);
        // The check uses exact equality, so even a rounding change to the value would fail.
        EXPECT_TRUE(y[0] == 1.5f && y[1] == -2.25f);
        EXPECT_EQ(DspFftDestroyCplxF32(f), DspStatusOk);
    }
}

TEST(FloatSpecTest, EveryExecutorRefusesAnotherKind) {
    DspFftSpecF32* f[3] = {};
    DspFftSpecF64* d[3] = {};
    // All six specs use order 4 and the same flag argument, so the only difference the executors
    // can reject is the kind or the family.
    ASSERT_EQ(DspFftCreateCplxF32(&f[0], 4, 8, 0), DspStatusOk);
    ASSERT_EQ(DspFftCreateSplitF32(&f[1], 4, 8, 0), DspStatusOk);
    ASSERT_EQ(DspFftCreateRealF32(&f[2], 4, 8, 0), DspStatusOk);
    ASSERT_EQ(DspFftCreateCplxF64(&d[0], 4, 8, 0), DspStatusOk);
    ASSERT_EQ(DspFftCreateSplitF64(&d[1], 4, 8, 0), DspStatusOk);
    ASSERT_EQ(DspFftCreateRealF64(&d[2], 4, 8, 0), DspStatusOk);
    // 64 elements cover every call below; the split planes sit at offsets 0 and 16, with 16 points
    // at order 4.
    std::vector<float> fd(64);
    std::vector<double> dd(64);
    // A float spec handed to a double executor (through its bytes) and the
    // reverse; and within a family, every kind to every other kind's executor.
    const auto asF64 = [&](int i) { return reinterpret_cast<const DspFftSpecF64*>(f[i]); };
    const auto asF32 = [&](int i) { return reinterpret_cast<const DspFftSpecF32*>(d[i]); };
    for (int spec = 0; spec < 3; ++spec) {
        for (int exec = 0; exec < 3; ++exec) {
            // Each executor is called twice, once forward and once inverse, mixing in-place and
            // out-of-place entry points and several real layouts. This way the kind check is
            // exercised on more than one path.
            const auto checkF32 = [&](const DspFftSpecF32* s, bool same) {
                const DspStatus want = same ? DspStatusOk : DspStatusWrongSpec;
                const DspStatus got[2] = {
                    exec == 0 ? DspFftFwdCplxF32InPlace(fd.data(), s, nullptr)
                    : exec == 1 ? DspFftFwdSplitF32InPlace(fd.data(), fd.data() + 16, s, nullptr)
                                : DspFftFwdRealF32BinsInPlace(fd.data(), s, nullptr),
                    exec == 0 ? DspFftInvCplxF32(fd.data(), fd.data(), s, nullptr)
                    : exec == 1 ? DspFftInvSplitF32(fd.data(), fd.data() + 16, fd.data(), fd.data() + 16, s, nullptr)
                                : DspFftInvRealF32Tail(fd.data(), fd.data(), s, nullptr)};
                EXPECT_TRUE(got[0] == want && got[1] == want) << "spec " << spec << " executor " << exec;
            };
            const auto checkF64 = [&](const DspFftSpecF64* s, bool same) {
                const DspStatus want = same ? DspStatusOk : DspStatusWrongSpec;
                const DspStatus got[2] = {
                    exec == 0 ? DspFftFwdCplxF64(dd.data(), dd.data(), s, nullptr)
                    : exec == 1 ? DspFftFwdSplitF64(dd.data(), dd.data() + 16, dd.data(), dd.data() + 16, s, nullptr)
                                : DspFftFwdRealF64Head(dd.data(), dd.data(), s, nullptr),
                    exec == 0 ? DspFftInvCplxF64InPlace(dd.data(), s, nullptr)
                    : exec == 1 ? DspFftInvSplitF64InPlace(dd.data(), dd.data() + 16, s, nullptr)
                                : DspFftInvRealF64HeadInPlace(dd.data(), s, nullptr)};
                EXPECT_TRUE(got[0] == want && got[1] == want) << "spec " << spec << " executor " << exec;
            };
            // The spec must succeed only with its own kind's executor (spec == exec); any other
            // executor must return DspStatusWrongSpec.
            checkF32(f[spec], spec == exec);
            checkF64(d[spec], spec == exec);
            // A header from the other family must fail even when the kind index matches.
            checkF32(asF32(spec), false);
            checkF64(asF64(spec), false);
        }
    }
    for (int i = 0; i < 3; ++i) {
        // All six specs are destroyed through the family tables, matching each spec to its kind
        // index.
        EXPECT_EQ(FloatFamilyApi<float>::kDestroy[i](f[i]), DspStatusOk);
        EXPECT_EQ(FloatFamilyApi<double>::kDestroy[i](d[i]), DspStatusOk);
    }
}

// ---- Init in caller memory ----

TYPED_TEST(FloatExactTest, InitLayout) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    using Spec = typename Api::Spec;
    // The header size is the full Spec struct, so the layout checks below follow any change to it.
    constexpr size_t kHeader = sizeof(Spec);
    // Orders up to 3: no init buffer needed, header + 16 bytes suffice, and a
    // memory address 8 mod 16 puts the header 8 bytes further.
    for (int32_t order = 0; order <= 3; ++order) {
        // The buffer has room for the header plus 16 bytes of alignment slack, and its second
        // argument is 8.
        GuardedBuffer memory(kHeader + 16, 8);
        Spec* spec = nullptr;
        // Forward scaling with a null init buffer, which orders up to 3 accept.
        ASSERT_EQ(Api::kInit[kComplexKind](&spec, order, DspFftScaleForward, 0, memory.data(), nullptr), DspStatusOk);
        // The header is moved 8 bytes so that it lands on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(spec), memory.data() + 8);
        std::vector<T> data(16, T{1});
        ASSERT_EQ(Api::kComplexInPlace[0](data.data(), spec, nullptr), DspStatusOk);
        // N ones give the sum N in bin 0, and forward scaling divides by N. For example, order 3
        // gives 8 * 1/8 = 1.
        EXPECT_EQ(data[0], T{1});  // the sum of N ones, divided by N
        // Intact guards show that nothing was written outside the header plus 16 bytes.
        EXPECT_TRUE(memory.GuardsIntact());
        // The memory belongs to the caller, so the spec records that it does not own it.
        EXPECT_EQ(spec->ownsMemory, 0);
    }
    // Order 4 needs the init buffer; the header's kind is already set.
    std::vector<uint8_t> memory(4096);
    Spec* spec = nullptr;
    // At order 4 a null init buffer is refused with DspStatusNullPointer, and spec stays null.
    EXPECT_EQ(Api::kInit[kComplexKind](&spec, 4, DspFftScaleNone, 0, memory.data(), nullptr), DspStatusNullPointer);
    EXPECT_EQ(spec, nullptr);
    // 16-aligned memory: the swap table right after the header, the twiddles
    // at the next multiple of 16 after the swap table's Q + 1 slots.
    alignas(16) uint8_t block[4096];
    std::vector<uint8_t> scratch(1024);
    for (const int32_t order : {4, 7}) {
        ASSERT_EQ(Api::kInit[kComplexKind](&spec, order, DspFftScaleNone, 0, block, scratch.data()), DspStatusOk);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(spec), block);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(spec->swapTable), block + kHeader);
        // The swap table has Q + 1 entries, where Q = N/4 = 1 << (order - 2). Order 4 gives Q = 4,
        // so 5 entries, and the twiddles start at the end of the table rounded up to 16.
        const uintptr_t swapEnd = reinterpret_cast<uintptr_t>(spec->swapTable + (size_t{1} << (order - 2)) + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(spec->twiddles), (swapEnd + 15) & ~uintptr_t{15});
        // A complex spec leaves the real-only tables unset.
        EXPECT_TRUE(spec->realForwardTable == nullptr && spec->levelTwiddles[0] == nullptr);
    }
}

// ---- Allocations ----

TYPED_TEST(FloatExactTest, CreationAndTransformAllocations) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    for (int32_t order = 0; order <= 3; ++order) {
        for (const FamilyKind kind : {kComplexKind, kSplitKind, kRealKind}) {
            const int64_t before = alloc_hooks::AllocationCount();
            auto* spec = Create<T>(kind, order, DspFftScaleNone);
            // Each kind at orders 0 to 3 makes exactly one allocation.
            EXPECT_EQ(alloc_hooks::AllocationCount() - before, 1) << "order " << order;  // the header
            EXPECT_EQ(Api::kDestroy[kind](spec), DspStatusOk);
        }
    }
    // The radix range runs without a work area and allocates nothing.
    for (int32_t order = 4; order <= Api::kMaxComplexOrder; ++order) {
        const size_t n = size_t{1} << order;
        auto* complex = Create<T>(kComplexKind, order, DspFftScaleBothSqrt);
        // The real spec is one order above the complex one, so it covers the radix range plus one.
        auto* real = Create<T>(kRealKind, order + 1, DspFftScaleBothSqrt);
        // -1 shows whether the work-size call wrote its output.
        int32_t bytes = -1;
        ASSERT_EQ(Api::kWorkSize[kComplexKind](complex, &bytes), DspStatusOk);
        EXPECT_EQ(bytes, 0);
        ASSERT_EQ(Api::kWorkSize[kRealKind](real, &bytes), DspStatusOk);
        EXPECT_EQ(bytes, 0);
        // Real order + 1 has 2N samples, and Bins writes N + 1 pairs = 2N + 2 values. This also
        // covers the N pairs of the complex buffer.
        std::vector<T> data(2 * n + 2, T{1});
        uint8_t work[32];
        // The count is taken after setup, so only allocations made by the executors are counted.
        const int64_t before = alloc_hooks::AllocationCount();
        // Both a null work area and a supplied 32-byte one must run without allocating.
        for (void* w : {static_cast<void*>(nullptr), static_cast<void*>(work)}) {
            ASSERT_EQ(Api::kComplexInPlace[0](data.data(), complex, w), DspStatusOk);
            ASSERT_EQ(Api::kComplexInPlace[1](data.data(), complex, w), DspStatusOk);
            ASSERT_EQ(Api::kRealInPlace[0][DspFftLayoutBins](data.data(), real, w), DspStatusOk);
            ASSERT_EQ(Api::kRealInPlace[1][DspFftLayoutTail](data.data(), real, w), DspStatusOk);
        }
        EXPECT_EQ(alloc_hooks::AllocationCount(), before) << "order " << order;
        EXPECT_EQ(Api::kDestroy[kComplexKind](complex), DspStatusOk);
        EXPECT_EQ(Api::kDestroy[kRealKind](real), DspStatusOk);
    }
}

// Every allocation of Create failing in turn: -9, *out unchanged, and
// nothing left behind (the sanitizer configuration's leak check).
TYPED_TEST(FloatExactTest, AllocationFailureSweep) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    for (const FamilyKind kind : {kComplexKind, kRealKind}) {
        // Order 3 takes the header-only path, 8 a table path, and the last order is one above the
        // complex limit.
        for (const int32_t order : {3, 8, Api::kMaxComplexOrder + 1}) {
            // This is a non-null marker that is never dereferenced; it detects whether a failing
            // create writes *out.
            typename Api::Spec* const kept = reinterpret_cast<typename Api::Spec*>(uintptr_t{0x40});
            int64_t failures = 0;
            // k is the number of allocations allowed before the failure. The loop ends at the
            // first k whose create succeeds, after at most 16 tries.
            for (int64_t k = 0; k < 16; ++k) {
                typename Api::Spec* out = kept;
                alloc_hooks::FailAllocationAfter(k);
                const DspStatus st = Api::kCreate[kind](&out, order, DspFftScaleForward, 0);
                // Normal allocation is restored before any check, so the EXPECT calls and Destroy
                // can allocate.
                alloc_hooks::FailAllocationAfter(-1);
                if (st == DspStatusOk) {
                    EXPECT_EQ(Api::kDestroy[kind](out), DspStatusOk);
                    break;
                }
                EXPECT_EQ(st, DspStatusNoMemory) << "kind " << kind << " order " << order << " k " << k;
                EXPECT_EQ(out, kept);
                ++failures;
            }
            // Order 3 makes one allocation, the header, so even the smallest case must fail at k =
            // 0.
            EXPECT_GE(failures, 1) << "kind " << kind << " order " << order;
        }
    }
}

// ---- The engine's roads ----

// Float real orders 6 and 8, unscaled and in place, on int16 magnitudes.
TEST(FloatEngineRoadTest, RealOrders6And8AtInt16Magnitudes) {
    TestSignal signal(5);
    for (const int32_t order : {6, 8}) {
        const size_t n = size_t{1} << order;
        DspFftSpecF32* spec = nullptr;
        ASSERT_EQ(DspFftCreateRealF32(&spec, order, DspFftScaleNone, 2), DspStatusOk);
        std::vector<float> data(n);
        std::vector<CxL> x(n);
        // Samples are scaled by 32767 and rounded, so the input is whole-valued. x keeps a long
        // double complex copy for the reference.
        for (size_t k = 0; k < n; ++k) x[k] = data[k] = std::round(static_cast<float>(signal.Next() * 32767));
        ASSERT_EQ(DspFftFwdRealF32HeadInPlace(data.data(), spec, nullptr), DspStatusOk);
        // This is the reference spectrum of the same samples, computed in long double.
        const std::vector<CxL> spectrum = ReferenceDft(x, false);
        EXPECT_LE(RelativeRms(data, PackRealSpectrum(spectrum, DspFftLayoutHead)), 1e-6L) << order;
        ASSERT_EQ(DspFftInvRealF32HeadInPlace(data.data(), spec, nullptr), DspStatusOk);
        std::vector<long double> back(n);
        // An unscaled forward then inverse returns N times the input. For example, order 6
        // multiplies each sample by 64.
        for (size_t k = 0; k < n; ++k) back[k] = static_cast<long double>(n) * x[k].real();
        EXPECT_LE(RelativeRms(data, back), 1e-6L) << order;
        EXPECT_EQ(DspFftDestroyRealF32(spec), DspStatusOk);
    }
}

// Double inverse real Head of order 8, unscaled and in place, on spectra of
// int32 magnitude.
TEST(FloatEngineRoadTest, DoubleInverseRealOrder8AtInt32Magnitudes) {
    TestSignal signal(9);
    const size_t n = 256;
    DspFftSpecF64* spec = nullptr;
    ASSERT_EQ(DspFftCreateRealF64(&spec, 8, DspFftScaleNone, 0), DspStatusOk);
    std::vector<double> data(n);
    // Whole values scaled by 2147483647 are treated as a Head-packed spectrum.
    for (double& v : data) v = std::round(signal.Next() * 2147483647.0);
    std::vector<long double> packed(data.begin(), data.end());
    // The Head data is unpacked into N complex bins, and the reference inverse gives the expected
    // time signal.
    const std::vector<CxL> time = ReferenceDft(UnpackRealSpectrum(packed, DspFftLayoutHead, n), true);
    ASSERT_EQ(DspFftInvRealF64HeadInPlace(data.data(), spec, nullptr), DspStatusOk);
    // Double is held to a tighter 1e-12 relative RMS bound at these magnitudes.
    EXPECT_LE(RelativeRms(data, time), 1e-12L);
    EXPECT_EQ(DspFftDestroyRealF64(spec), DspStatusOk);
}

}  // namespace
}  // namespace dsp::test
