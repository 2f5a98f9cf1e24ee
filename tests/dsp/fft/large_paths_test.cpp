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
// tables per bin, each angle from (j k) mod n in long double.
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
            const CxL v = w(j1 * m % n * k);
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

}  // namespace
}  // namespace dsp::test
