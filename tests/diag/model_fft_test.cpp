// The talk judge's transforms (diag/model_fft.h): against a DFT in long
// double on random input, at every size whose path differs (fewer
// butterflies than lanes, stages before the bit reversal, the echo model's
// size with its constants) and at the sizes the judge uses; and, where
// floats are computed as written, the same bits as the plain radix-2 form
// whose results the talk judge's figures were tuned with.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "diag/model_fft.h"

namespace {

using CxL = std::complex<long double>;

// X[k] = sum x[n] e^(-/+ 2 pi i nk/N), unscaled (inverse: the + sign); the
// angles from (n k) mod N, so that large products lose nothing.
std::vector<CxL> Dft(const std::vector<CxL> &x, bool inverse) {
    const std::size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> cos(n), sin(n);
    for (std::size_t t = 0; t < n; ++t) {
        const long double a = 2 * pi * static_cast<long double>(t) / static_cast<long double>(n);
        cos[t] = std::cos(a);
        sin[t] = inverse ? std::sin(a) : -std::sin(a);
    }
    std::vector<CxL> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (std::size_t j = 0, t = 0; j < n; ++j, t = (t + k) % n) {
            re += x[j].real() * cos[t] - x[j].imag() * sin[t];
            im += x[j].real() * sin[t] + x[j].imag() * cos[t];
        }
        out[k] = CxL(re, im);
    }
    return out;
}

// sqrt(sum |a - e|^2 / sum |e|^2).
long double RelativeRms(const std::vector<CxL> &actual, const std::vector<CxL> &expected) {
    long double error = 0, norm = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        error += std::norm(actual[k] - expected[k]);
        norm += std::norm(expected[k]);
    }
    return std::sqrt(error / norm);
}

// Samples of the size of speech, the same in every configuration.
std::vector<float> Random(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> x(n);
    for (float &v : x) v = static_cast<float>(static_cast<int32_t>(rng() >> 16) - 32768);
    return x;
}

// A float transform's rounding, with room: a wrong twiddle or a butterfly
// on the wrong pair is off by a good share of the whole.
constexpr long double kMostRelativeRms = 2e-6L;

TEST(DiagModelFft, ComplexTransformIsTheDft) {
    for (const int size : {1, 2, 4, 8, 16, 32, 64, 512}) {
        const diag::Fft fft(size);
        ASSERT_EQ(fft.size(), size);
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << (inverse ? " inverse" : " forward"));
            const auto n = static_cast<std::size_t>(size);
            std::vector<float> re = Random(n, 11u + n), im = Random(n, 12u + n);
            std::vector<CxL> x(n);
            for (std::size_t k = 0; k < n; ++k) x[k] = CxL(re[k], im[k]);
            fft.Run(re.data(), im.data(), inverse);
            std::vector<CxL> got(n);
            for (std::size_t k = 0; k < n; ++k) got[k] = CxL(re[k], im[k]);
            EXPECT_LE(RelativeRms(got, Dft(x, inverse)), kMostRelativeRms);
        }
    }
}

// Forward: bins 0 to 32 of 64 real samples; back: the samples, times 64,
// of a real signal's bins.
TEST(DiagModelFft, RealTransformIsTheDftOfTheSamples) {
    const diag::RealFft fft;
    constexpr auto kSize = static_cast<std::size_t>(diag::RealFft::kSize);
    constexpr auto kBins = static_cast<std::size_t>(diag::RealFft::kBins);
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const std::vector<float> x = Random(kSize, seed);
        std::vector<CxL> signal(kSize);
        for (std::size_t n = 0; n < kSize; ++n) signal[n] = x[n];
        const std::vector<CxL> spectrum = Dft(signal, false);

        std::vector<float> re(kBins), im(kBins);
        fft.Forward(x.data(), re.data(), im.data());
        std::vector<CxL> got(kBins);
        for (std::size_t k = 0; k < kBins; ++k) got[k] = CxL(re[k], im[k]);
        EXPECT_LE(RelativeRms(got, std::vector<CxL>(spectrum.begin(), spectrum.begin() + kBins)), kMostRelativeRms);

        // The bins in float, as the echo model holds them, and their exact
        // inverse.
        std::vector<float> br(kBins), bi(kBins);
        std::vector<CxL> bins(kSize);
        for (std::size_t k = 0; k < kBins; ++k) {
            br[k] = static_cast<float>(spectrum[k].real());
            bi[k] = k == 0 || k == kBins - 1 ? 0.0f : static_cast<float>(spectrum[k].imag());
            bins[k] = CxL(br[k], bi[k]);
            if (k > 0 && k < kBins - 1) bins[kSize - k] = std::conj(bins[k]);
        }
        std::vector<float> back(kSize);
        fft.Inverse(br.data(), bi.data(), back.data());
        std::vector<CxL> samples(kSize);
        for (std::size_t n = 0; n < kSize; ++n) samples[n] = back[n];
        EXPECT_LE(RelativeRms(samples, Dft(bins, true)), kMostRelativeRms);
    }
}

// The plain form: the bit reversal, then each stage's butterflies in turn,
// with the same twiddles.
class PlainFft {
public:
    explicit PlainFft(int size) : size_(size), cos_(Index(size)), sin_(Index(size)) {
        for (int half = 1, step = size / 2; half < size; half *= 2, step /= 2) {
            for (int k = 0; k < half; ++k) {
                const double a = -2.0 * 3.14159265358979323846 * (k * step) / size;
                cos_[Index(half + k)] = static_cast<float>(std::cos(a));
                sin_[Index(half + k)] = static_cast<float>(std::sin(a));
            }
        }
    }
    void Run(float *re, float *im, bool inverse) const {
        for (int i = 0, j = 0; i < size_; ++i) {
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
            int bit = size_ / 2;
            for (; bit > 0 && (j & bit) != 0; bit /= 2) j &= ~bit;
            j |= bit;
        }
        for (int half = 1; half < size_; half *= 2) {
            for (int start = 0; start < size_; start += 2 * half) {
                for (int k = 0; k < half; ++k) {
                    const float c = cos_[Index(half + k)];
                    const float s = inverse ? -sin_[Index(half + k)] : sin_[Index(half + k)];
                    float &ar = re[start + k], &ai = im[start + k];
                    float &br = re[start + half + k], &bi = im[start + half + k];
                    const float tr = br * c - bi * s;
                    const float ti = br * s + bi * c;
                    br = ar - tr;
                    bi = ai - ti;
                    ar += tr;
                    ai += ti;
                }
            }
        }
    }

private:
    static std::size_t Index(int i) { return static_cast<std::size_t>(i); }
    int size_;
    std::vector<float> cos_, sin_;
};

bool SameBits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(DiagModelFft, SameBitsAsThePlainForm) {
    if (FLT_EVAL_METHOD != 0)
        GTEST_SKIP() << "floats carried in wider registers (the x87 unit): the last bits follow the compiler's "
                        "choice of what it stores";
    for (const int size : {2, 8, 16, 32, 64, 4096}) {
        const diag::Fft fft(size);
        const PlainFft plain(size);
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << (inverse ? " inverse" : " forward"));
            const auto n = static_cast<std::size_t>(size);
            std::vector<float> re = Random(n, 21u), im = Random(n, 22u);
            std::vector<float> pr = re, pi = im;
            fft.Run(re.data(), im.data(), inverse);
            plain.Run(pr.data(), pi.data(), inverse);
            EXPECT_TRUE(SameBits(re, pr));
            EXPECT_TRUE(SameBits(im, pi));
        }
    }

    // The real transform: the same split and merge of the bins around the
    // plain complex one of half the size.
    const diag::RealFft fft;
    const PlainFft plain(diag::RealFft::kHalf);
    constexpr int kHalf = diag::RealFft::kHalf;
    std::vector<float> cos(kHalf + 1), sin(kHalf + 1);
    for (int k = 0; k <= kHalf; ++k) {
        const double a = -2.0 * 3.14159265358979323846 * k / diag::RealFft::kSize;
        cos[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
        sin[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
    }
    const std::vector<float> x = Random(diag::RealFft::kSize, 23u);
    std::vector<float> re(kHalf + 1), im(kHalf + 1), zr(kHalf), zi(kHalf), pr(kHalf + 1), pi(kHalf + 1);
    fft.Forward(x.data(), re.data(), im.data());
    for (std::size_t n = 0; n < zr.size(); ++n) {
        zr[n] = x[2 * n];
        zi[n] = x[2 * n + 1];
    }
    plain.Run(zr.data(), zi.data(), false);
    for (std::size_t k = 0; k < pr.size(); ++k) {
        const std::size_t i = k % zr.size(), j = (zr.size() - k) % zr.size();
        const float er = 0.5f * (zr[i] + zr[j]), ei = 0.5f * (zi[i] - zi[j]);
        const float orr = 0.5f * (zi[i] + zi[j]), oi = -0.5f * (zr[i] - zr[j]);
        pr[k] = er + cos[k] * orr - sin[k] * oi;
        pi[k] = ei + cos[k] * oi + sin[k] * orr;
    }
    EXPECT_TRUE(SameBits(re, pr));
    EXPECT_TRUE(SameBits(im, pi));

    std::vector<float> back(diag::RealFft::kSize), plainBack(diag::RealFft::kSize);
    fft.Inverse(re.data(), im.data(), back.data());
    for (std::size_t k = 0; k < zr.size(); ++k) {
        const std::size_t j = zr.size() - k;
        const float er = 0.5f * (re[k] + re[j]), ei = 0.5f * (im[k] - im[j]);
        const float dr = 0.5f * (re[k] - re[j]), di = 0.5f * (im[k] + im[j]);
        const float orr = dr * cos[k] + di * sin[k], oi = di * cos[k] - dr * sin[k];
        zr[k] = er - oi;
        zi[k] = ei + orr;
    }
    plain.Run(zr.data(), zi.data(), true);
    for (std::size_t n = 0; n < zr.size(); ++n) {
        plainBack[2 * n] = 2.0f * zr[n];
        plainBack[2 * n + 1] = 2.0f * zi[n];
    }
    EXPECT_TRUE(SameBits(back, plainBack));
}

}  // namespace
