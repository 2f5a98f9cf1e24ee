// Oracles of the transform tests: a long-double DFT (angles from (n k) mod N,
// so large products lose nothing), the packings of a real spectrum, and the
// relative RMS error.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/fft/fft.h"

namespace dsp::test {

using CxL = std::complex<long double>;

// X[k] = sum x[n] e^(-/+ 2 pi i nk/N), unscaled (inverse: the + sign).
std::vector<CxL> ReferenceDft(const std::vector<CxL>& x, bool inverse);

// The spectrum of N real samples packed as `layout` (Bins: N+2 values).
std::vector<long double> PackRealSpectrum(const std::vector<CxL>& spectrum, DspFftRealLayout layout);

// A Hermitian spectrum of N points from a packed one (Bins places 1 and N+1
// are not read).
std::vector<CxL> UnpackRealSpectrum(const std::vector<long double>& packed, DspFftRealLayout layout, size_t n);

// sqrt(sum |a - e|^2 / sum |e|^2); the absolute RMS when e is all zero.
template <class A, class E>
long double RelativeRms(const std::vector<A>& actual, const std::vector<E>& expected) {
    long double err = 0, ref = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        err += std::norm(CxL(actual[i]) - CxL(expected[i]));
        ref += std::norm(CxL(expected[i]));
    }
    return ref > 0 ? std::sqrt(err / ref) : std::sqrt(err / static_cast<long double>(expected.size()));
}

// Factor a flag applies to one direction of an N-point transform.
long double FlagFactor(int32_t flag, bool inverse, size_t n);

// Deterministic pseudo-random values in [-1, 1) (a small linear congruential
// generator, so every configuration sees the same data).
class TestSignal {
public:
    explicit TestSignal(uint32_t seed) : state_(seed) {}
    double Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    uint32_t state_;
};

}  // namespace dsp::test
