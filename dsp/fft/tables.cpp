// Quarter-wave sine tables and the tables computed from them.
//
// A sine table of order a (N = 2^a, a >= 2) holds S[i] = sin(2 pi i/N) for
// i = 0..N/4: sin(i x) up to N/8 and cos((N/4 - i) x) above, x = 2 pi/N, each
// evaluated in double (float tables round the double value).  S[0] = +0.0,
// S[N/4] = 1.0.  Every twiddle of the float and double families is an entry
// or its negation, formed as 0 - v so that a zero stays +0.0.  All tables are
// built with the x87 unit held to double precision, so every processor build
// lays bit-identical tables.
#include <cmath>

#include "dsp/fft/fft.h"

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"
#include "dsp/fft/fft_common.h"

namespace {

template <class T>
uint8_t* EndOf(T* values, int64_t count) {
    return fft::RoundUp16(reinterpret_cast<uint8_t*>(values + count));
}

template <class T>
T* SinTable(int32_t a, T* out) {
    X87Precision<double> precision;
    const int64_t n = fft::Points(a), quarter = n / 4, eighth = n / 8;
    const double x = 6.283185307179586 / static_cast<double>(n);
    for (int64_t i = 0; i <= eighth; ++i) out[i] = static_cast<T>(std::sin(static_cast<double>(i) * x));
    for (int64_t i = eighth + 1; i <= quarter; ++i)
        out[i] = static_cast<T>(std::cos(static_cast<double>(quarter - i) * x));
    return reinterpret_cast<T*>(EndOf(out, quarter + 1));
}

// W^t = e^(-2 pi i t/M) for 0 <= t <= 3M/4 from the sine table read with
// stride e (table order s, M = 2^s / e).
template <class T>
struct CircleReader {
    const T* sine;
    int64_t stride;
    int64_t m;
    void At(int64_t t, T* out) const {
        const int64_t q = m / 4;
        const auto s = [this](int64_t i) { return sine[i * stride]; };
        if (t <= q) {
            out[0] = s(q - t);
            out[1] = T{0} - s(t);
        } else if (t <= 2 * q) {
            out[0] = T{0} - s(t - q);
            out[1] = T{0} - s(2 * q - t);
        } else {
            out[0] = T{0} - s(3 * q - t);
            out[1] = s(t - 2 * q);
        }
    }
};

// Radix twiddle table of order m: entries j = 0..M/4 of (W^j, W^2j, W^3j).
template <class T>
uint8_t* Twiddles(int32_t m, const T* sine, int32_t sineOrder, uint8_t* out) {
    X87Precision<double> precision;
    const int64_t count = fft::Points(m);
    const CircleReader<T> circle{sine, fft::Points(sineOrder - m), count};
    T* table = reinterpret_cast<T*>(out);
    for (int64_t j = 0; j <= count / 4; ++j) {
        circle.At(j, table + 6 * j);
        circle.At(2 * j, table + 6 * j + 2);
        circle.At(3 * j, table + 6 * j + 4);
    }
    return EndOf(table, 6 * (count / 4 + 1));
}

// Forward recombination table of a real transform of order k (N = 2^k):
// T[j] = (0.5 cos(2 pi j/N), 0.5 - 0.5 sin(2 pi j/N)), j < N/4, evaluated in
// double and rounded to T.
template <class T>
uint8_t* RealForwardTable(int32_t order, const T* sine, uint8_t* out) {
    X87Precision<double> precision;
    const int64_t quarter = fft::Points(order) / 4;
    T* table = reinterpret_cast<T*>(out);
    for (int64_t j = 0; j < quarter; ++j) {
        table[2 * j] = static_cast<T>(0.5 * static_cast<double>(sine[quarter - j]));
        table[2 * j + 1] = static_cast<T>(0.5 - 0.5 * static_cast<double>(sine[j]));
    }
    return EndOf(table, 2 * quarter);
}

// Inverse pre-processing table: U[j] = (cos(2 pi j/N), -sin(2 pi j/N)).
template <class T>
uint8_t* RealInverseTable(int32_t order, const T* sine, uint8_t* out) {
    const int64_t quarter = fft::Points(order) / 4;
    T* table = reinterpret_cast<T*>(out);
    for (int64_t j = 0; j < quarter; ++j) {
        table[2 * j] = sine[quarter - j];
        table[2 * j + 1] = T{0} - sine[j];
    }
    return EndOf(table, 2 * quarter);
}

}  // namespace

float* DspSinTableF32(int32_t a, float* out) { return SinTable(a, out); }
double* DspSinTableF64(int32_t a, double* out) { return SinTable(a, out); }

uint8_t* DspFftTwiddlesF32(int32_t order, const float* sineTable, int32_t sineOrder, uint8_t* out) {
    return Twiddles(order, sineTable, sineOrder, out);
}
uint8_t* DspFftTwiddlesF64(int32_t order, const double* sineTable, int32_t sineOrder, uint8_t* out) {
    return Twiddles(order, sineTable, sineOrder, out);
}

uint8_t* DspFftRealFwdTableF32(int32_t order, const float* sineTable, uint8_t* out) {
    return RealForwardTable(order, sineTable, out);
}
uint8_t* DspFftRealFwdTableF64(int32_t order, const double* sineTable, uint8_t* out) {
    return RealForwardTable(order, sineTable, out);
}
uint8_t* DspFftRealInvTableF32(int32_t order, const float* sineTable, uint8_t* out) {
    return RealInverseTable(order, sineTable, out);
}
uint8_t* DspFftRealInvTableF64(int32_t order, const double* sineTable, uint8_t* out) {
    return RealInverseTable(order, sineTable, out);
}

#include "dsp/core/build_end.h"
