// The talk judge's transforms: a complex FFT of a power of two in single
// precision (the echo locator's segments) and the echo model's real transform
// of two blocks.
#ifndef QUARIX_DIAG_MODEL_FFT_H
#define QUARIX_DIAG_MODEL_FFT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "diag/record.h"

namespace diag {

// The echo model's transform size: two blocks (overlap-save).
inline constexpr int kModelFft = 2 * kBlockSamples;

// An FFT of a power of two in single precision (radix 2, in place, split
// real and imaginary parts): the echo model's blocks and the locator's
// segments.
class Fft {
public:
    explicit Fft(int size) : size_(size), cos_(static_cast<std::size_t>(size)), reversed_(static_cast<std::size_t>(size)) {
        for (auto &sin : sin_) sin.resize(static_cast<std::size_t>(size));
        // Each stage's twiddles side by side, forward and inverse (negated
        // sines), so that a stage's butterflies go in whole vectors: stage
        // half's twiddle k at [half + k] (index 0 unused).
        for (int half = 1, step = size / 2; half < size; half *= 2, step /= 2) {
            for (int k = 0; k < half; ++k) {
                const double a = -2.0 * 3.14159265358979323846 * (k * step) / size;
                const auto at = static_cast<std::size_t>(half + k);
                cos_[at] = static_cast<float>(std::cos(a));
                sin_[0][at] = static_cast<float>(std::sin(a));
                sin_[1][at] = -sin_[0][at];
            }
        }
        int bits = 0;
        while ((1 << bits) < size) ++bits;
        for (int i = 0; i < size; ++i) {
            uint32_t r = 0;
            for (int b = 0; b < bits; ++b) r |= ((static_cast<uint32_t>(i) >> b) & 1u) << (bits - 1 - b);
            reversed_[static_cast<std::size_t>(i)] = r;
        }
    }
    [[nodiscard]] int size() const { return size_; }
    // Forward (inverse: the conjugate twiddles, no scaling).
    void Run(float *re, float *im, bool inverse) const {
        // The echo model's size with every loop's length known when compiling.
        if (size_ == kModelFft / 2)
            Sized<kModelFft / 2>(re, im, inverse);
        else
            Sized<0>(re, im, inverse);
    }

private:
    // kSize: the size where known when compiling (0: size_).
    template <int kSize>
    void Sized(float *re, float *im, bool inverse) const {
        const int size = kSize > 0 ? kSize : size_;
        for (int i = 0; i < size; ++i) {
            const auto r = static_cast<int>(reversed_[static_cast<std::size_t>(i)]);
            if (r > i) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
        const float *sin = sin_[inverse ? 1 : 0].data();
        // The first stages with their sizes known, so that their short loops unroll.
        if (size >= 2) Stage<1, kSize>(1, re, im, sin);
        if (size >= 4) Stage<2, kSize>(2, re, im, sin);
        if (size >= 8) Stage<4, kSize>(4, re, im, sin);
        if (size >= 16) Stage<8, kSize>(8, re, im, sin);
        if (size >= 32) Stage<16, kSize>(16, re, im, sin);
        if (size >= 64) Stage<32, kSize>(32, re, im, sin);
        for (int half = 64; half < size; half *= 2) Stage<0, kSize>(half, re, im, sin);
    }

    // kHalf: the stage's half size where known when compiling (0: `half`).
    template <int kHalf, int kSize>
    void Stage(int half, float *re, float *im, const float *sin) const {
        if constexpr (kHalf > 0) half = kHalf;
        const int size = kSize > 0 ? kSize : size_;
        const float *c = cos_.data() + half;
        const float *s = sin + half;
        for (int start = 0; start < size; start += 2 * half) {
            float *ar = re + start, *ai = im + start, *br = ar + half, *bi = ai + half;
            for (int k = 0; k < half; ++k) {
                const float tr = br[k] * c[k] - bi[k] * s[k];
                const float ti = br[k] * s[k] + bi[k] * c[k];
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }

    int size_;
    std::vector<float> cos_, sin_[2];
    std::vector<uint32_t> reversed_;
};

// The whole spectrum of a real signal from its first half (bins 0 to size/2);
// `re`, `im` may be `hr`, `hi`.
inline void FullSpectrum(int size, const float *hr, const float *hi, float *re, float *im) {
    for (int f = 0; f <= size / 2; ++f) {
        re[f] = hr[f];
        im[f] = hi[f];
    }
    for (int f = size / 2 + 1; f < size; ++f) {
        re[f] = hr[size - f];
        im[f] = -hi[size - f];
    }
}

// The echo model's transform of kModelFft real samples, through a complex
// one of half the size: bins 0 to kModelFft / 2 forward, and back the
// signal times kModelFft (unscaled, as Fft's inverse).
class RealFft {
public:
    static constexpr int kSize = kModelFft, kHalf = kModelFft / 2, kBins = kHalf + 1;
    RealFft() {
        for (int k = 0; k <= kHalf; ++k) {
            const double a = -2.0 * 3.14159265358979323846 * k / kSize;
            cos_[k] = static_cast<float>(std::cos(a));
            sin_[k] = static_cast<float>(std::sin(a));
        }
    }
    void Forward(const float *x, float *re, float *im) const {
        float zr[kHalf], zi[kHalf];
        for (int n = 0; n < kHalf; ++n) {
            zr[n] = x[2 * n];
            zi[n] = x[2 * n + 1];
        }
        fft_.Run(zr, zi, false);
        for (int k = 0; k <= kHalf; ++k) {
            // Z[k] and Z[half - k]: the even samples' spectrum E and the odd
            // ones' O, then X[k] = E + W^k O.
            const int j = (kHalf - k) % kHalf, i = k % kHalf;
            const float er = 0.5f * (zr[i] + zr[j]), ei = 0.5f * (zi[i] - zi[j]);
            const float orr = 0.5f * (zi[i] + zi[j]), oi = -0.5f * (zr[i] - zr[j]);
            re[k] = er + cos_[k] * orr - sin_[k] * oi;
            im[k] = ei + cos_[k] * oi + sin_[k] * orr;
        }
    }
    void Inverse(const float *re, const float *im, float *x) const {
        float zr[kHalf], zi[kHalf];
        for (int k = 0; k < kHalf; ++k) {
            // X[k] and conj X[half - k]: E = (X[k] + conj X[half-k]) / 2,
            // O = (X[k] - conj X[half-k]) / 2 times W^-k; Z = E + i O.
            const int j = kHalf - k;
            const float er = 0.5f * (re[k] + re[j]), ei = 0.5f * (im[k] - im[j]);
            const float dr = 0.5f * (re[k] - re[j]), di = 0.5f * (im[k] + im[j]);
            const float orr = dr * cos_[k] + di * sin_[k], oi = di * cos_[k] - dr * sin_[k];
            zr[k] = er - oi;
            zi[k] = ei + orr;
        }
        fft_.Run(zr, zi, true);
        for (int n = 0; n < kHalf; ++n) {
            x[2 * n] = 2.0f * zr[n];
            x[2 * n + 1] = 2.0f * zi[n];
        }
    }

private:
    Fft fft_{kHalf};
    float cos_[kBins], sin_[kBins];  // W^k = exp(-2 pi i k / size)
};

}  // namespace diag

#endif  // QUARIX_DIAG_MODEL_FFT_H
