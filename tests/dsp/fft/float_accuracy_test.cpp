// Accuracy of the float and double transforms against the long-double DFT:
// every kind, order, flag and direction, in place and out of place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/dsp/fft/float_family_api.h"
#include "tests/dsp/fft/reference_dft.h"

namespace dsp::test {
namespace {

// The four scaling flags each spec is created with; FlagFactor(flag, inverse, n) turns each one
// into the factor that the long-double oracle is multiplied by before it is compared.
constexpr int32_t kFlags[] = {DspFftScaleForward, DspFftScaleInverse, DspFftScaleBothSqrt, DspFftScaleNone};
// Head and Tail pack a real spectrum into n values, while Bins takes n + 2 (see `packed` below).
// Each layout has its own executor, indexed by the layout value.
constexpr DspFftRealLayout kLayouts[] = {DspFftLayoutHead, DspFftLayoutTail, DspFftLayoutBins};

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    // Compares raw bytes, so +0 against -0, or two NaNs with different bits, count as different.
    // Used wherever two paths must give identical results, not merely close ones.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <class T>
std::vector<CxL> ToComplex(const std::vector<T>& interleaved) {
    std::vector<CxL> out(interleaved.size() / 2);
    // Pairs the interleaved (re, im) values into long-double complex numbers. An odd trailing
    // value is dropped by the size / 2.
    for (size_t k = 0; k < out.size(); ++k) out[k] = CxL(interleaved[2 * k], interleaved[2 * k + 1]);
    return out;
}

// Work buffer of WorkSize bytes (at least one byte, so the pointer is real).
template <class Api>
std::vector<uint8_t> WorkBuffer(const typename Api::Spec* spec, FamilyKind kind) {
    int32_t bytes = -1;
    EXPECT_EQ(Api::kWorkSize[kind](spec, &bytes), DspStatusOk);
    return std::vector<uint8_t>(static_cast<size_t>(bytes) + 1);
}

template <class T>
class FloatAccuracyTest : public ::testing::Test {};
struct TypeNames {
    // Names each typed instance by the family's kName instead of its index.
    template <class T>
    static std::string GetName(int) { return FloatFamilyApi<T>::kName; }
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatAccuracyTest, FloatTypes, TypeNames);

TYPED_TEST(FloatAccuracyTest, ComplexAndSplitMatchTheDft) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    // Fixed seed, so every run and both types draw the same sequence.
    TestSignal signal(7);
    for (int32_t order = 0; order <= Api::kMaxComplexOrder; ++order) {
        const size_t n = size_t{1} << order;
        std::vector<T> x(2 * n), re(n), im(n);
        for (size_t k = 0; k < n; ++k) {
            // The interleaved and split inputs get the same rounded values, so both kinds
            // transform identical data and can be compared with each other.
            re[k] = x[2 * k] = static_cast<T>(signal.Next());
            im[k] = x[2 * k + 1] = static_cast<T>(signal.Next());
        }
        // Computed once per order and indexed by `inverse` (false gives 0, the forward DFT). Flags
        // only scale, so the oracle does not depend on them.
        const std::vector<CxL> dft[2] = {ReferenceDft(ToComplex(x), false), ReferenceDft(ToComplex(x), true)};
        for (const int32_t flag : kFlags) {
            typename Api::Spec* complexSpec = nullptr;
            typename Api::Spec* splitSpec = nullptr;
            ASSERT_EQ(Api::kCreate[kComplexKind](&complexSpec, order, flag, 0), DspStatusOk);
            ASSERT_EQ(Api::kCreate[kSplitKind](&splitSpec, order, flag, 0), DspStatusOk);
            std::vector<uint8_t> work = WorkBuffer<Api>(complexSpec, kComplexKind);
            for (const bool inverse : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag << " inverse " << inverse);
                std::vector<CxL> expected = dft[inverse];
                // Scales the oracle by the flag's factor for this direction and length n.
                for (CxL& v : expected) v *= FlagFactor(flag, inverse, n);

                std::vector<T> out(2 * n), inPlace = x, noWork(2 * n);
                ASSERT_EQ(Api::kComplex[inverse](x.data(), out.data(), complexSpec, work.data()), DspStatusOk);
                ASSERT_EQ(Api::kComplexInPlace[inverse](inPlace.data(), complexSpec, work.data()), DspStatusOk);
                // With a null work pointer the executor must still succeed and give the same bits
                // as with the buffer.
                ASSERT_EQ(Api::kComplex[inverse](x.data(), noWork.data(), complexSpec, nullptr), DspStatusOk);
                EXPECT_LE(RelativeRms(ToComplex(out), expected), Api::kTolerance);
                EXPECT_TRUE(SameBits(out, inPlace));
                EXPECT_TRUE(SameBits(out, noWork));

                std::vector<T> outRe(n), outIm(n), inRe = re, inIm = im;
                ASSERT_EQ(Api::kSplit[inverse](re.data(), im.data(), outRe.data(), outIm.data(), splitSpec, nullptr),
                          DspStatusOk);
                ASSERT_EQ(Api::kSplitInPlace[inverse](inRe.data(), inIm.data(), splitSpec, work.data()), DspStatusOk);
                std::vector<T> split(2 * n);
                for (size_t k = 0; k < n; ++k) {
                    split[2 * k] = outRe[k];
                    split[2 * k + 1] = outIm[k];
                }
                EXPECT_LE(RelativeRms(ToComplex(split), expected), Api::kTolerance);
                // Split against complex is only held to the tolerance, not to bits: the two kinds
                // may round differently.
                EXPECT_LE(RelativeRms(ToComplex(split), ToComplex(out)), Api::kTolerance);
                EXPECT_TRUE(SameBits(outRe, inRe) && SameBits(outIm, inIm));
            }
            EXPECT_EQ(Api::kDestroy[kComplexKind](complexSpec), DspStatusOk);
            EXPECT_EQ(Api::kDestroy[kSplitKind](splitSpec), DspStatusOk);
        }
    }
}

TYPED_TEST(FloatAccuracyTest, RealLayoutsMatchTheDft) {
    using T = TypeParam;
    using Api = FloatFamilyApi<T>;
    TestSignal signal(11);
    // Runs one order past the complex maximum, so the real kind is tested at every order up to
    // that bound.
    for (int32_t order = 0; order <= Api::kMaxComplexOrder + 1; ++order) {
        const size_t n = size_t{1} << order;
        // One signal and one Hermitian spectrum per order, with their oracles.
        std::vector<T> x(n);
        std::vector<CxL> xc(n);
        // xc holds the value after rounding to T, so the oracle sees exactly what the transform
        // gets.
        for (size_t k = 0; k < n; ++k) xc[k] = x[k] = static_cast<T>(signal.Next());
        const std::vector<CxL> spectrumOfX = ReferenceDft(xc, false);
        std::vector<CxL> hermitian(n);
        for (size_t k = 0; k <= n / 2; ++k) {
            const T re = static_cast<T>(signal.Next()), im = static_cast<T>(signal.Next());
            // Bins 0 and n/2 are purely real and the rest are mirrored as conjugates, which makes
            // the inverse DFT real. For n = 2: bin 0 is real, and bin 1 (2k == n) is real and its
            // own mirror.
            hermitian[k] = k == 0 || 2 * k == n ? CxL(re) : CxL(re, im);
            if (k > 0) hermitian[n - k] = std::conj(hermitian[k]);
        }
        // The inverse DFT of that spectrum; only its real parts serve as the oracle.
        const std::vector<CxL> time = ReferenceDft(hermitian, true);
        for (const int32_t flag : kFlags) {
            typename Api::Spec* spec = nullptr;
            ASSERT_EQ(Api::kCreate[kRealKind](&spec, order, flag, 0), DspStatusOk);
            std::vector<uint8_t> work = WorkBuffer<Api>(spec, kRealKind);
            const long double forwardFactor = FlagFactor(flag, false, n), inverseFactor = FlagFactor(flag, true, n);
            for (const DspFftRealLayout layout : kLayouts) {
                SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag << " layout " << layout);
                // For example, n = 8 gives 10 values under Bins, room for n/2 + 1 = 5 complex
                // pairs.
                const size_t packed = layout == DspFftLayoutBins ? n + 2 : n;

                // Forward: out of place, in place, without a work buffer.
                std::vector<long double> expected = PackRealSpectrum(spectrumOfX, layout);
                for (long double& v : expected) v *= forwardFactor;
                std::vector<T> out(packed), inPlace(packed), noWork(packed);
                // Only the first n values are filled; under Bins the last two stay zero, since the
                // transform writes them.
                std::copy(x.begin(), x.end(), inPlace.begin());
                ASSERT_EQ(Api::kReal[0][layout](x.data(), out.data(), spec, work.data()), DspStatusOk);
                ASSERT_EQ(Api::kRealInPlace[0][layout](inPlace.data(), spec, work.data()), DspStatusOk);
                ASSERT_EQ(Api::kReal[0][layout](x.data(), noWork.data(), spec, nullptr), DspStatusOk);
                EXPECT_LE(RelativeRms(out, expected), Api::kTolerance);
                EXPECT_TRUE(SameBits(out, inPlace));
                EXPECT_TRUE(SameBits(out, noWork));

                // Round trip on the same spec: x times N and both factors.
                std::vector<T> back(n);
                ASSERT_EQ(Api::kReal[1][layout](out.data(), back.data(), spec, nullptr), DspStatusOk);
                std::vector<long double> roundTrip(n);
                // An unscaled forward-then-inverse pass gives n·x, so the expected value is n
                // times both flag factors times x.
                for (size_t k = 0; k < n; ++k)
                    roundTrip[k] = static_cast<long double>(n) * forwardFactor * inverseFactor * xc[k].real();
                EXPECT_LE(RelativeRms(back, roundTrip), Api::kTolerance);

                // Inverse from the packed Hermitian spectrum.
                const std::vector<long double> spectrumL = PackRealSpectrum(hermitian, layout);
                // Rounded to T once, so all three inverse calls read the same input.
                const std::vector<T> spectrum(spectrumL.begin(), spectrumL.end());
                std::vector<long double> expectedTime(n);
                for (size_t k = 0; k < n; ++k) expectedTime[k] = time[k].real() * inverseFactor;
                std::vector<T> inv(n), invInPlace = spectrum, invNoWork(n);
                ASSERT_EQ(Api::kReal[1][layout](spectrum.data(), inv.data(), spec, work.data()), DspStatusOk);
                ASSERT_EQ(Api::kRealInPlace[1][layout](invInPlace.data(), spec, work.data()), DspStatusOk);
                ASSERT_EQ(Api::kReal[1][layout](spectrum.data(), invNoWork.data(), spec, nullptr), DspStatusOk);
                EXPECT_LE(RelativeRms(inv, expectedTime), Api::kTolerance);
                invInPlace.resize(n);
                EXPECT_TRUE(SameBits(inv, invInPlace));
                EXPECT_TRUE(SameBits(inv, invNoWork));
                if (layout == DspFftLayoutBins) {
                    // Places 1 and N+1 are ignored (N = 1: Bins is X0, 0).
                    std::vector<T> noisy = spectrum, noisyOut(n);
                    // These values must not change a single output bit.
                    noisy[1] = static_cast<T>(1234.5);
                    // For n = 1, index n + 1 would be 2, so only index 1 is changed.
                    if (n > 1) noisy[n + 1] = static_cast<T>(-987.25);
                    ASSERT_EQ(Api::kReal[1][layout](noisy.data(), noisyOut.data(), spec, nullptr), DspStatusOk);
                    EXPECT_TRUE(SameBits(inv, noisyOut));
                }
            }
            // Destroyed only after every layout has used the spec, since the one spec serves all
            // three.
            EXPECT_EQ(Api::kDestroy[kRealKind](spec), DspStatusOk);
        }
    }
}

}  // namespace
}  // namespace dsp::test
