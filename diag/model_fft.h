// The talk judge's transforms in single precision: `Fft`, a complex FFT of a
// power of two (the echo locator's segments), and `RealFft`, the echo model's
// real transform of two blocks through a complex one of half the size.
//
// Both are radix 2, decimation in time, each butterfly
//   t = b W,  b = a - t,  a = a + t   (t = (br c - bi s, br s + bi c))
// The butterflies go kFftLanes side by side, so that the compiler makes whole
// vectors of them (SSE2 on x86-64) without knowing how the arrays lie; each
// lane does the operations of the plain form in its order, so the results
// are those of the plain form to the bit.  The stages whose butterflies lie
// far apart in the samples' own order come before the bit reversal, the last
// two after it, so that no stage pairs neighbours.
#ifndef QUARIX_DIAG_MODEL_FFT_H
#define QUARIX_DIAG_MODEL_FFT_H

#include <cstdint>
#include <utility>
#include <vector>

#include "diag/record.h"

namespace diag {

// The echo model's transform size: two blocks (overlap-save).
inline constexpr int kModelFft = 2 * kBlockSamples;
// Butterflies and bins side by side: four floats, an SSE2 vector.
inline constexpr int kFftLanes = 4;

class Fft {
public:
    // `size`: a power of two.
    explicit Fft(int size);
    [[nodiscard]] int size() const { return size_; }
    // Forward, in place (inverse: the conjugate twiddles, no scaling).
    void Run(float *re, float *im, bool inverse) const { Sized<0>(re, im, inverse); }
    // The same with the size known when compiling (kSize == size()), so
    // that its loops unroll; the echo model's.
    template <int kSize>
    void Sized(float *re, float *im, bool inverse) const;

private:
    int size_;
    int bits_ = 0;
    // Each stage's twiddles side by side, forward and inverse (negated
    // sines): stage half's twiddle k at [half + k] (index 0 unused).
    std::vector<float> cos_, sin_[2];
    std::vector<uint32_t> reversed_;                      // of each index, in bits_ bits
    std::vector<std::pair<uint32_t, uint32_t>> swaps_;  // the bit reversal: i < reversed(i)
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
    static_assert(kHalf % kFftLanes == 0, "the bins go in whole vectors");
    RealFft();
    void Forward(const float *x, float *re, float *im) const;
    void Inverse(const float *re, const float *im, float *x) const;

private:
    Fft fft_{kHalf};
    float cos_[kBins], sin_[kBins];  // W^k = exp(-2 pi i k / size)
};

}  // namespace diag

#endif  // QUARIX_DIAG_MODEL_FFT_H
