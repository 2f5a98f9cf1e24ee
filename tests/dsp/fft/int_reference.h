// Oracles of the integer transforms' tests: the exact (long double) result of
// a transform on integer data, laid out as the integer executors lay it out,
// and the saturation and rounding rules applied to it.  Built on the
// long-double DFT and the packings of reference_dft.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/fft/fft.h"
#include "tests/dsp/fft/reference_dft.h"

namespace dsp::test {

using Exact = long double;

// How a test calls an integer transform: direction, real layout, scale
// factor, in place or not, with a work buffer of the caller's or none.
struct Call {
    bool forward = true;
    DspFftRealLayout layout = DspFftLayoutHead;
    int32_t scale = 0;
    bool inPlace = false;
    bool callerWork = true;
};

// The shapes of data an integer transform takes.
enum class DataShape { kComplex, kSplit, kReal };

// The unscaled transform of integer input of n points: interleaved pairs for
// complex and split data, the packed spectrum (forward) or the signal
// (inverse) for real data.
template <class T>
std::vector<Exact> ExactTransform(DataShape shape, bool forward, DspFftRealLayout layout, const std::vector<T>& in, size_t n) {
    std::vector<Exact> out;
    if (shape != DataShape::kReal) {
        std::vector<CxL> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = CxL(in[2 * i], in[2 * i + 1]);
        for (const CxL& v : ReferenceDft(x, !forward)) {
            out.push_back(v.real());
            out.push_back(v.imag());
        }
        return out;
    }
    if (forward) {
        std::vector<CxL> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = in[i];
        return PackRealSpectrum(ReferenceDft(x, false), layout);
    }
    const std::vector<Exact> packed(in.begin(), in.end());
    for (const CxL& s : ReferenceDft(UnpackRealSpectrum(packed, layout, n), true)) out.push_back(s.real());
    return out;
}

template <class Out>
Exact SaturateExact(Exact v) {
    return std::fmin(std::fmax(v, static_cast<Exact>(std::numeric_limits<Out>::min())),
                     static_cast<Exact>(std::numeric_limits<Out>::max()));
}

// Rounded half up, then saturated to Out (the 16-bit fixed path).
template <class Out>
Exact RoundHalfUpSaturated(Exact v) {
    return SaturateExact<Out>(std::floor(v + 0.5L));
}

}  // namespace dsp::test
