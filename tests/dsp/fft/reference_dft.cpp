/*
 * Computes an unscaled N-point DFT in long double by direct summation, and converts between a full
 * spectrum and its packed real layouts. ReferenceDft fills one table of N twiddles and indexes it
 * by (j k) mod N. PackRealSpectrum builds the Head order first (re0, the real part of bin N/2,
 * then re/im pairs of bins 1 to N/2-1) and rearranges it into Tail or Bins. UnpackRealSpectrum
 * reads those places back and fills the upper half by conjugate symmetry.
 */
#include "tests/dsp/fft/reference_dft.h"

#include <cmath>

namespace dsp::test {

std::vector<CxL> ReferenceDft(const std::vector<CxL>& x, bool inverse) {
    const size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<CxL> table(n);
    for (size_t t = 0; t < n; ++t) {
        const long double angle = 2 * pi * static_cast<long double>(t) / static_cast<long double>(n);
        table[t] = CxL(std::cos(angle), inverse ? std::sin(angle) : -std::sin(angle));
    }
    // Products written out: the library's complex product checks for
    // infinities and is slow on the x87 unit.
    std::vector<CxL> out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        // t is kept equal to (j k) mod N by adding k each step; for N = 8, k = 3 it runs 0, 3, 6,
        // 1, 4, 7, 2, 5, and t + k stays below 2N before the modulo.
        for (size_t j = 0, t = 0; j < n; ++j, t = (t + k) % n) {
            const CxL a = x[j], w = table[t];
            re += a.real() * w.real() - a.imag() * w.imag();
            im += a.real() * w.imag() + a.imag() * w.real();
        }
        out[k] = CxL(re, im);
    }
    return out;
}

std::vector<long double> PackRealSpectrum(const std::vector<CxL>& spectrum, DspFftRealLayout layout) {
    const size_t n = spectrum.size(), m = n / 2;
    std::vector<long double> head;
    head.push_back(spectrum[0].real());
    if (n > 1) head.push_back(spectrum[m].real());
    for (size_t k = 1; k < m; ++k) {
        head.push_back(spectrum[k].real());
        head.push_back(spectrum[k].imag());
    }
    if (layout == DspFftLayoutHead) return head;
    std::vector<long double> out{head[0]};
    if (layout == DspFftLayoutBins) out.push_back(0);
    out.insert(out.end(), head.begin() + (n > 1 ? 2 : 1), head.end());
    if (n > 1) out.push_back(head[1]);
    if (layout == DspFftLayoutBins) out.push_back(0);
    // For one sample, Bins holds just DC and a zero: two values, not the three the steps above
    // give.
    if (layout == DspFftLayoutBins && n == 1) out = {head[0], 0};
    return out;
}

std::vector<CxL> UnpackRealSpectrum(const std::vector<long double>& packed, DspFftRealLayout layout, size_t n) {
    const size_t m = n / 2;
    std::vector<CxL> x(n);
    x[0] = packed[0];
    if (n == 1) return x;
    const size_t first = layout == DspFftLayoutTail ? 1 : 2;  // place of re1
    // Bin N/2 sits at place 1 in Head, last (N-1) in Tail, and at N in Bins, before its zero
    // imaginary part.
    x[m] = layout == DspFftLayoutHead ? packed[1] : packed[n - (layout == DspFftLayoutTail ? 1 : 0)];
    for (size_t k = 1; k < m; ++k) {
        x[k] = CxL(packed[first + 2 * (k - 1)], packed[first + 2 * (k - 1) + 1]);
        x[n - k] = std::conj(x[k]);
    }
    return x;
}

long double FlagFactor(int32_t flag, bool inverse, size_t n) {
    const long double nn = static_cast<long double>(n);
    switch (flag) {
    case DspFftScaleForward: return inverse ? 1 : 1 / nn;
    case DspFftScaleInverse: return inverse ? 1 / nn : 1;
    case DspFftScaleBothSqrt: return 1 / std::sqrt(nn);
    // Any other flag scales by 1.
    default: return 1;
    }
}

}  // namespace dsp::test
