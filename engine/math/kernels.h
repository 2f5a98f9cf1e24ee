// SIMD bodies of the engine's innermost loops.  The x86-64 deliverable runs
// them on SSE2, which every x86-64 processor has; the i386 deliverable runs
// the scalar forms.  Each kernel does the operations of its scalar form in the
// same order per output, several outputs at a time, and gives the same
// integers for every input; the tests hold each against its scalar form.
#ifndef QUARIX_ENGINE_KERNELS_H
#define QUARIX_ENGINE_KERNELS_H

#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#define QUARIX_EC_SSE2_KERNELS 1
#else
#define QUARIX_EC_SSE2_KERNELS 0
#endif

// The scalar forms (the oracles of the kernels' tests; the i386 deliverable's
// code), defined beside their SSE2 bodies.  Their contracts are those of the
// routines of the same name without "Scalar" in fixed_point.h.
void QuarixEcRecursionStepScalar(int32_t *v, int16_t b, const int16_t *f, const int16_t *l);
void QuarixEcRowProductScalar(const int32_t *row, int16_t s, const int16_t *p, int32_t *out);
void QuarixEcPairPowers16Scalar(const int16_t *a, uint16_t n, uint32_t *out);
void QuarixEcSpectrumCombine16Scalar(const int16_t *a, const int16_t *b, uint16_t s, uint16_t last, int16_t *out);
void QuarixEcConjugateProducts16Scalar(const int16_t *a, const int16_t *b, uint16_t n, int16_t s, int32_t *out);

// The longest tap vector of QuarixEcSlidingDotSse2.
inline constexpr int32_t kQuarixEcSlidingTapsMax = 128;

#if QUARIX_EC_SSE2_KERNELS
// sums[k] = the exact sum over j < tapCount of x[k + j] x taps[j], for
// k = 0 .. outputs - 1; tapCount is a multiple of 8 up to 128.
void QuarixEcSlidingDotSse2(const int16_t *x, const int16_t *taps, int32_t tapCount, int32_t outputs, int64_t *sums);
// The largest output count of QuarixEcCrossfadeSse2 (the weight 2047 i stays
// within 0..32767).
inline constexpr int32_t kQuarixEcCrossfadeOutputsMax = 17;
// Outputs i = 0 .. n - 1 (n up to 17) of a 16-tap filter whose taps fade from
// A to B: weight w = 2047 i, work tap k = (B[k] w + A[k] (32767 - w)) >> 16
// (the sum modulo 2^32), sums[i] = the exact sum over k of x[i + k] x work
// tap k.  workTaps receives the last output's taps.
void QuarixEcCrossfadeSse2(const int16_t *x, const int16_t *tapsA, const int16_t *tapsB, int32_t n, int16_t *workTaps,
                           int64_t *sums);
void QuarixEcRecursionStepSse2(int32_t *v, int16_t b, const int16_t *f, const int16_t *l);
void QuarixEcRowProductSse2(const int32_t *row, int16_t s, const int16_t *p, int32_t *out);
// QuarixEcRecursionStepSse2 on v, then QuarixEcRowProductSse2 of v, in one
// pass over the row.
void QuarixEcRowStepSse2(int32_t *v, int16_t b, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                         int32_t *out);
// The solver's matrix product: QuarixEcRowStepSse2(centre - b, b, f, l, s, p,
// product + b) for the rows b = 0 .. 127 in turn.
void QuarixEcMatrixRowsSse2(int32_t *centre, const int16_t *f, const int16_t *l, int16_t s, const int16_t *p,
                            int32_t *product);
// The sum of v[i] >> 7 for i < n, n up to 128 (exact in 32 bits).
int32_t QuarixEcSumShr7Sse2(const int32_t *v, int32_t n);
void QuarixEcPairPowers16Sse2(const int16_t *a, uint16_t n, uint32_t *out);
// out[k] = a[2k]^2 + a[2k + 1]^2 for k < n, the one sum beyond int32, 2^31,
// saturated to 2^31 - 1.
void QuarixEcSaturatedPairPowers16Sse2(const int16_t *a, uint16_t n, int32_t *out);
void QuarixEcSpectrumCombine16Sse2(const int16_t *a, const int16_t *b, uint16_t s, uint16_t last, int16_t *out);
// The sum of |v[i]| (|-32768| = 32768) modulo 2^32.
uint32_t QuarixEcSumAbs16Sse2(const int16_t *v, uint16_t n);
// The largest min(|v[i]|, 32767), 0 for n = 0.
int32_t QuarixEcLargestMagnitude16Sse2(const int16_t *v, uint16_t n);
void QuarixEcConjugateProducts16Sse2(const int16_t *a, const int16_t *b, uint16_t n, int16_t s, int32_t *out);
#endif

#endif  // QUARIX_ENGINE_KERNELS_H
