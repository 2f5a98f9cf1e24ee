#include "diag/model_fft.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace diag {
namespace {

constexpr double kPi = 3.14159265358979323846;

// i with its lowest `bits` bits in reverse order.
constexpr uint32_t Reversed(uint32_t i, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    return r;
}

constexpr int BitsOf(int size) {
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    return bits;
}

// One butterfly: b times the twiddle (c, s) taken from a and added to it.
inline void Butterfly(float &ar, float &ai, float &br, float &bi, float c, float s) {
    const float tr = br * c - bi * s;
    const float ti = br * s + bi * c;
    br = ar - tr;
    bi = ai - ti;
    ar += tr;
    ai += ti;
}

// `count` butterflies between the runs a and b, the k-th with the twiddle
// (c[k], s[k]), or all with (c[0], s[0]) where kOneTwiddle.  Each group of
// kFftLanes is loaded whole, computed and stored whole, so that it makes one
// vector per run however the runs may lie in memory.
template <bool kOneTwiddle>
[[gnu::always_inline]] inline void Butterflies(float *ar, float *ai, float *br, float *bi, const float *c, const float *s,
                                               int count) {
    int i = 0;
    for (; i + kFftLanes <= count; i += kFftLanes) {
        float xr[kFftLanes], xi[kFftLanes], yr[kFftLanes], yi[kFftLanes], wc[kFftLanes], ws[kFftLanes];
        for (int l = 0; l < kFftLanes; ++l) {
            xr[l] = ar[i + l];
            xi[l] = ai[i + l];
            yr[l] = br[i + l];
            yi[l] = bi[i + l];
            wc[l] = c[kOneTwiddle ? 0 : i + l];
            ws[l] = s[kOneTwiddle ? 0 : i + l];
        }
        for (int l = 0; l < kFftLanes; ++l) Butterfly(xr[l], xi[l], yr[l], yi[l], wc[l], ws[l]);
        for (int l = 0; l < kFftLanes; ++l) ar[i + l] = xr[l];
        for (int l = 0; l < kFftLanes; ++l) ai[i + l] = xi[l];
        for (int l = 0; l < kFftLanes; ++l) br[i + l] = yr[l];
        for (int l = 0; l < kFftLanes; ++l) bi[i + l] = yi[l];
    }
    for (; i < count; ++i) Butterfly(ar[i], ai[i], br[i], bi[i], c[kOneTwiddle ? 0 : i], s[kOneTwiddle ? 0 : i]);
}

// The stages before the bit reversal (Fft::Sized) for a size known when
// compiling: every block's offset and twiddle a constant.
template <int kSize, int kHalf = 1, int kBits = 0>
[[gnu::always_inline]] inline void EarlyStages(float *re, float *im, const float *cos, const float *sin) {
    if constexpr (8 * kHalf <= kSize) {
        constexpr int kDistance = kSize / (2 * kHalf);
        [&]<int... kBlock>(std::integer_sequence<int, kBlock...>) {
            (Butterflies<true>(re + 2 * kDistance * kBlock, im + 2 * kDistance * kBlock,
                               re + 2 * kDistance * kBlock + kDistance, im + 2 * kDistance * kBlock + kDistance,
                               cos + kHalf + Reversed(kBlock, kBits), sin + kHalf + Reversed(kBlock, kBits), kDistance),
             ...);
        }(std::make_integer_sequence<int, kHalf>{});
        EarlyStages<kSize, 2 * kHalf, kBits + 1>(re, im, cos, sin);
    }
}

// The bit reversal's swaps of a size known when compiling.
template <int kSize>
constexpr auto ReversalSwaps() {
    constexpr int kCount = [] {
        int count = 0;
        for (int i = 0; i < kSize; ++i) count += Reversed(i, BitsOf(kSize)) > static_cast<uint32_t>(i) ? 1 : 0;
        return count;
    }();
    std::array<std::pair<int, int>, kCount> swaps{};
    std::size_t n = 0;
    for (int i = 0; i < kSize; ++i) {
        const auto r = static_cast<int>(Reversed(i, BitsOf(kSize)));
        if (r > i) swaps[n++] = {i, r};
    }
    return swaps;
}

// Bin k of a real signal's spectrum from Z[k] (`a`) and Z[half - k] (`b`) of
// the complex transform of its even (real part) and odd (imaginary part)
// samples: E = (Z[k] + conj Z[half-k]) / 2, O = (Z[k] - conj Z[half-k]) / 2i,
// X[k] = E + W^k O.
inline void SplitBin(float ar, float ai, float br, float bi, float c, float s, float &re, float &im) {
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
    const float orr = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
    re = er + c * orr - s * oi;
    im = ei + c * oi + s * orr;
}

// The other way: Z[k] from X[k] (`a`) and X[half - k] (`b`):
// E = (X[k] + conj X[half-k]) / 2, O = (X[k] - conj X[half-k]) / 2 times
// W^-k, Z = E + i O.
inline void MergeBin(float ar, float ai, float br, float bi, float c, float s, float &zr, float &zi) {
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
    const float dr = 0.5f * (ar - br), di = 0.5f * (ai + bi);
    const float orr = dr * c + di * s, oi = di * c - dr * s;
    zr = er - oi;
    zi = ei + orr;
}

// Bins 0 to half - 1 of `outRe`, `outIm`: `bin` of bin k and bin half - k of
// `re`, `im` (which hold half + 1) with the twiddle (c[k], s[k]), a group of
// kFftLanes loaded whole, computed and stored whole.
template <int kHalf, class Bin>
[[gnu::always_inline]] inline void PairBins(const float *re, const float *im, const float *c, const float *s,
                                            float *outRe, float *outIm, Bin bin) {
    for (int k = 0; k < kHalf; k += kFftLanes) {
        float ar[kFftLanes], ai[kFftLanes], br[kFftLanes], bi[kFftLanes], wc[kFftLanes], ws[kFftLanes];
        float xr[kFftLanes], xi[kFftLanes];
        for (int l = 0; l < kFftLanes; ++l) {
            ar[l] = re[k + l];
            ai[l] = im[k + l];
            br[l] = re[kHalf - k - l];
            bi[l] = im[kHalf - k - l];
            wc[l] = c[k + l];
            ws[l] = s[k + l];
        }
        for (int l = 0; l < kFftLanes; ++l) bin(ar[l], ai[l], br[l], bi[l], wc[l], ws[l], xr[l], xi[l]);
        for (int l = 0; l < kFftLanes; ++l) outRe[k + l] = xr[l];
        for (int l = 0; l < kFftLanes; ++l) outIm[k + l] = xi[l];
    }
}

}  // namespace

Fft::Fft(int size)
    : size_(size),
      cos_(static_cast<std::size_t>(size)),
      reversed_(static_cast<std::size_t>(size)) {
    for (auto &sin : sin_) sin.resize(static_cast<std::size_t>(size));
    for (int half = 1, step = size / 2; half < size; half *= 2, step /= 2) {
        for (int k = 0; k < half; ++k) {
            const double a = -2.0 * kPi * (k * step) / size;
            const auto at = static_cast<std::size_t>(half + k);
            cos_[at] = static_cast<float>(std::cos(a));
            sin_[0][at] = static_cast<float>(std::sin(a));
            sin_[1][at] = -sin_[0][at];
        }
    }
    bits_ = BitsOf(size);
    for (int i = 0; i < size; ++i) {
        const uint32_t r = Reversed(static_cast<uint32_t>(i), bits_);
        reversed_[static_cast<std::size_t>(i)] = r;
        if (r > static_cast<uint32_t>(i)) swaps_.emplace_back(static_cast<uint32_t>(i), r);
    }
}

template <int kSize>
void Fft::Sized(float *re, float *im, bool inverse) const {
    const int size = kSize > 0 ? kSize : size_;
    const float *cos = cos_.data();
    const float *sin = sin_[inverse ? 1 : 0].data();
    // The stages up to the last two, on the samples in their own order: the
    // stage of `half` (the half of a butterfly group once reversed) pairs
    // samples `distance` apart, in blocks of twice that, and block b's
    // butterflies take the stage's twiddle of b reversed in its bits.
    int half = 1;
    if constexpr (kSize > 0) {
        EarlyStages<kSize>(re, im, cos, sin);
        while (8 * half <= size) half *= 2;
        static constexpr auto kSwaps = ReversalSwaps<kSize>();
        for (const auto &[i, r] : kSwaps) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    } else {
        for (int bits = 0; 8 * half <= size; half *= 2, ++bits) {
            const int distance = size / (2 * half);
            for (int block = 0; block < half; ++block) {
                const auto k = static_cast<int>(reversed_[static_cast<std::size_t>(block)] >> (bits_ - bits));
                float *ar = re + 2 * distance * block, *ai = im + 2 * distance * block;
                Butterflies<true>(ar, ai, ar + distance, ai + distance, cos + half + k, sin + half + k, distance);
            }
        }
        for (const auto &[i, r] : swaps_) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    // The last two in the reversed order, each group's twiddles in a row.
    for (; half < size; half *= 2) {
        for (int start = 0; start < size; start += 2 * half)
            Butterflies<false>(re + start, im + start, re + start + half, im + start + half, cos + half, sin + half,
                               half);
    }
}

template void Fft::Sized<0>(float *re, float *im, bool inverse) const;
template void Fft::Sized<RealFft::kHalf>(float *re, float *im, bool inverse) const;

RealFft::RealFft() {
    for (int k = 0; k <= kHalf; ++k) {
        const double a = -2.0 * kPi * k / kSize;
        cos_[k] = static_cast<float>(std::cos(a));
        sin_[k] = static_cast<float>(std::sin(a));
    }
}

void RealFft::Forward(const float *x, float *re, float *im) const {
    // Z[half] = Z[0] after the transform: bins 0 to half - 1 read Z[half - k]
    // in one run.
    float zr[kHalf + 1], zi[kHalf + 1];
    for (int n = 0; n < kHalf; ++n) {
        zr[n] = x[2 * n];
        zi[n] = x[2 * n + 1];
    }
    fft_.Sized<kHalf>(zr, zi, false);
    zr[kHalf] = zr[0];
    zi[kHalf] = zi[0];
    PairBins<kHalf>(zr, zi, cos_, sin_, re, im, SplitBin);
    SplitBin(zr[0], zi[0], zr[0], zi[0], cos_[kHalf], sin_[kHalf], re[kHalf], im[kHalf]);
}

void RealFft::Inverse(const float *re, const float *im, float *x) const {
    float zr[kHalf], zi[kHalf];
    PairBins<kHalf>(re, im, cos_, sin_, zr, zi, MergeBin);
    fft_.Sized<kHalf>(zr, zi, true);
    for (int n = 0; n < kHalf; ++n) {
        x[2 * n] = 2.0f * zr[n];
        x[2 * n + 1] = 2.0f * zi[n];
    }
}

}  // namespace diag
