// The engine's own small fixed-point routines on caller-owned arrays: block
// exponents and normalisation, narrowing of 32-bit data, dot products to a
// normalised mantissa and exponent, division, the row steps of the filter
// solver, level and log-code conversions, the noise shift register, polar to
// rectangular conversion and zero crossings.
//
// Conventions: counts n are unsigned 16-bit values and a count of 0 does
// nothing (single-value results become 0 unless said otherwise); right shifts
// are arithmetic; "the low 16 bits" of a value is its truncation to int16
// without saturation; sums of products accumulate in 64 bits unless said
// otherwise; a mantissa m with exponent x stands for m x 2^x.  Nothing
// saturates unless said so.
#ifndef QUARIX_ENGINE_FIXED_POINT_H
#define QUARIX_ENGINE_FIXED_POINT_H

#include <array>
#include <cstdint>

// Samples beyond this magnitude count as clipped.
inline constexpr int16_t kQuarixEcClipLevel = 31000;

// ---- Bit positions and block exponents ----

// 14 minus the highest set bit among bits 14..0 of a's pattern; 15 when none is
// set (for a > 0 the left shift that brings its leading bit to bit 14).
void QuarixEcNormShift16(int16_t a, int16_t *out);

// The highest set bit among bits 30..0 of a; -1 when none is set.
void QuarixEcHighBit32(int32_t a, int16_t *out);

// The position of the highest set bit of the largest magnitude (0 for none);
// the most negative value counts as the largest magnitude and gives 30 (14).
void QuarixEcExponent32(const int32_t *v, uint16_t n, int16_t *out);
void QuarixEcExponent16(const int16_t *v, uint16_t n, int16_t *out);

// Shift 128 values so that their block exponent becomes 14 (30, 14) and
// return the change of the vector's exponent (e - 14, e - 30, e - 14).  An
// all-zero vector returns -14 (-30, -14).
int16_t QuarixEcNormalise16(int16_t *v);
int16_t QuarixEcNormalise32(int32_t *v);
int16_t QuarixEcNormalise32To14(int32_t *v);

// ---- Solver rows ----

// v[i + 1] += L[i] x L[b - 1] - F[i] x F[b - 1] for i = 0..126, modulo 2^32;
// b is 1..128.
void QuarixEcRecursionStep(int32_t *v, int16_t b, const int16_t *f, const int16_t *l);

// The sum over 128 j of (low 16 bits of row[j] >> s) x p[j], shifted right by
// 7, low 32 bits.
void QuarixEcRowProduct(const int32_t *row, int16_t s, const int16_t *p, int32_t *out);

// QuarixEcRecursionStep(v, b, f, l) (nothing for b = 0), then
// QuarixEcRowProduct(v, s, p, out): one row of the solver's matrix product.
void QuarixEcRowStep(int32_t *v, int16_t b, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                     int32_t *out);

// QuarixEcRowStep(centre - b, b, f, l, s, p, product + b) for b = 0 .. 127
// in turn: the solver's whole matrix product.
void QuarixEcMatrixRows(int32_t *centre, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                        int32_t *product);

// ---- Dot products ----

// The sum of (b[i] >> s1) x (a[i] >> s1), each product modulo 2^32, shifted
// right by s2, low 32 bits; 0 for n = 0.
void QuarixEcDotShifted32(const int32_t *a, const int32_t *b, int16_t s1, uint16_t n, int32_t s2, int32_t *out);

// The same sum (unshifted) as a mantissa with its leading bit at bit 30 and an
// exponent; a zero sum (or n = 0) gives m = 0, x = -31.
void QuarixEcDotProduct32Norm(const int32_t *a, const int32_t *b, int16_t s, uint16_t n, int32_t *m, int16_t *x);

// The sum of a[i] x b[i] (products modulo 2^32) as a mantissa with its leading
// bit at bit 14 and an exponent; a zero sum gives m = 0, x = -15.
void QuarixEcDotProduct16x32Norm(const int16_t *a, const int32_t *b, uint16_t n, int16_t *m, int16_t *x);

// Pairs k = 0..n-1: a[k] times the conjugate of b[k], each part's 32-bit
// wrapping sum shifted right by s (counts below 1 shift nothing).
void QuarixEcConjugateProducts16(const int16_t *a, const int16_t *b, uint16_t n, int16_t s, int32_t *out);

// Pairs k = 1..n-1: a[k] times the conjugate of b[k] (32-bit products, wrapping
// sums); pair 0: out[0] = a[0] x b[0] and out[1] = a[1] x b[1], the Nyquist
// term with the sign the cross-spectrum accumulations use.
void QuarixEcCrossSpectrum16(const int16_t *a, const int16_t *b, uint16_t n, int32_t *out);

// out[k] = a[2k]^2 + a[2k + 1]^2 for k = 0..n-1, exact (at most 2^31).
void QuarixEcPairPowers16(const int16_t *a, uint16_t n, uint32_t *out);

// ---- Division ----

// a / b as a mantissa (16384 <= |m| <= 32767) and exponent; b = 0 gives
// +-32767 with exponent 14, a = 0 gives 0 with exponent 0.
void QuarixEcDivide(int32_t a, int16_t b, int16_t *m, int16_t *x);
void QuarixEcDivideVector(const int32_t *a, const int16_t *b, uint16_t n, int16_t *m, int16_t *x);

// ---- Narrowing, shifts and element-wise steps ----

// out[i] = low 16 bits of v[i] << s.
void QuarixEcShiftLeftNarrow32(const int32_t *v, uint16_t n, uint16_t s, int16_t *out);
// out[i] = low 16 bits of v[i].
void QuarixEcTruncate32To16(const int32_t *v, uint16_t n, int16_t *out);
// out[-i] = low 16 bits of (a[i] x b[-i]) >> 15 for i = 0..n-1: b and out point
// at the last element of their ranges and are walked backwards.
void QuarixEcMultiplyReversed16(const int16_t *a, const int16_t *b, int16_t n, int16_t *out);
// b[i] = max(b[i], a[i]), in place.
void QuarixEcMaxInt8To16(const int8_t *a, uint16_t n, int16_t *b);
// out[i] = lim when a[i] >= lim, else a[i].
void QuarixEcClampInt8(const int8_t *a, uint16_t n, int8_t lim, int8_t *out);
// v[i] += c modulo 2^16.
void QuarixEcAddConstant16(int16_t c, int16_t *v, uint16_t n);
// Sums (groups at 0, 4, 8, ...) and differences (pairs at 2, 6, 10, ...) of
// two packed spectra, b shifted right by s, modulo 2^16; last is the index of
// the last word written (255 for a full 256-word spectrum).
void QuarixEcSpectrumCombine16(const int16_t *a, const int16_t *b, uint16_t s, uint16_t last, int16_t *out);

// ---- Counts and sums ----

// The number of v[i] above 31000 or below -31000.
void QuarixEcClipCount(const int16_t *v, uint16_t n, int16_t *out);
// The sum of |v[i]| (|-32768| = 32768), 32-bit.
void QuarixEcSumAbs16(const int16_t *v, uint16_t n, int32_t *out);
// Sign changes of v (0 counts as positive): count in both directions, first =
// the index of the first positive-to-negative change (0 for none).
void QuarixEcZeroCrossings(const int16_t *v, int16_t n, int16_t *count, int16_t *first);

// ---- Levels and codes ----

// The 128 powers re² + im² of a packed 256-point spectrum (the first is
// DC² + Nyquist²), saturated to int32.
void QuarixEcPowerSpectrum(const int16_t *spectrum, int32_t *power);

// out[i] = 3 x e - 84, e the bit position of v[i].
void QuarixEcPowerToDbAlt(const int32_t *v, uint16_t n, int32_t *out);
// The level of the channel statistics for a power whose highest set bit is e
// (0 for a power of 0): 3 dB per bit, from -89.
[[nodiscard]] constexpr int32_t QuarixEcExponentToDb(int32_t e) { return 3 * e - 89; }
// out[i] = 3 x e - 89, e the bit position of v[i].
void QuarixEcPowerToDb(const int32_t *v, uint16_t n, int32_t *out);
// 8-bit log codes in quarter steps of a power of two (about 0.75 dB):
// 4 x (e - 2s) plus, for e > 3, the two bits below the leading bit; s is the
// normalisation shift of the analysed block.
void QuarixEcPowerToLogCode(const int32_t *v, uint16_t n, int16_t s, uint8_t *out);
// The decibel entry of the low 5 bits of value.
[[nodiscard]] int32_t QuarixEcRatioToDb(int32_t value);

// ---- Noise and phases ----

// A 16-bit maximal-length Fibonacci register (taps 15, 13, 12, 10): for
// k = 1..n-1 it steps *state and writes out[k] = state & 63.  out[0] is not
// written; n <= 1 does nothing.  The state lives with the caller, so that
// successive calls continue one sequence.
void QuarixEcNoiseLfsr(uint16_t n, uint16_t *state, int16_t *out);

// out[2i] = low 16 bits of (mag[i] x COS[phase[i]]) >> 15, out[2i + 1] the same
// with SIN; phases are 0..63 (only their low 6 bits count).
void QuarixEcPolarToRect(const int16_t *mag, uint16_t n, const int16_t *phase, int16_t *out);

// The fixed Q15 tables of the polar conversion (close to, but not equal to,
// rounded 32767 cos and sin of 2 pi i / 64).
extern const std::array<int16_t, 64> kQuarixEcCosTable;
extern const std::array<int16_t, 64> kQuarixEcSinTable;

#endif  // QUARIX_ENGINE_FIXED_POINT_H
