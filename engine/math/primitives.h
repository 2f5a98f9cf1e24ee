// The engine's wrappers of the primitive library: the only place where the
// engine names a vector primitive (the transform wrappers are the transform
// set's).  Each wrapper fixes the argument order, narrows lengths to unsigned
// 16-bit values (QuarixEcZeroBytes passes its length unchanged) and scale
// factors and shift counts to signed 16-bit values unless said otherwise, and
// supplies the fixed arguments.  A scale s means the result times 2^-s with
// the rounding and saturation of the primitive.  The results are the
// primitives' statuses; no caller in the engine tests them.
#ifndef QUARIX_ENGINE_PRIMITIVES_H
#define QUARIX_ENGINE_PRIMITIVES_H

#include "dsp/core/types.h"

#include <cstdint>

// The status a primitive returns: 0, a positive warning or a negative error.
using QuarixEcDspStatus = DspStatus;

// Bounds of the wrappers' local buffers; a longer length is cut to them.
inline constexpr int32_t kQuarixEcNarrowedValues = 262;
inline constexpr int32_t kQuarixEcShiftedValues = 256;
// The echo filter's taps.
inline constexpr int kQuarixEcEchoTaps = 128;
// The suppression filters' taps, and the scales of their outputs.
inline constexpr int32_t kQuarixEcFirTaps = 16;
inline constexpr int32_t kQuarixEcFirScale = 13;
inline constexpr int32_t kQuarixEcCrossfadeScale = 12;

// ---- Memory ----

// Zeroes bytes bytes at block.
QuarixEcDspStatus QuarixEcZeroBytes(void *block, int32_t bytes);
QuarixEcDspStatus QuarixEcZero16(int16_t *vector, int32_t length);
QuarixEcDspStatus QuarixEcZero32(int32_t *vector, int32_t length);
QuarixEcDspStatus QuarixEcFill16(int16_t value, int16_t *vector, int32_t length);
// destination := source.
QuarixEcDspStatus QuarixEcCopy16(const int16_t *source, int32_t length, int16_t *destination);
QuarixEcDspStatus QuarixEcCopy32(const int32_t *source, int32_t length, int32_t *destination);

// ---- Sums and dot products ----

// *result := the sum of squares of source times 2^-scale, saturated to int32.
QuarixEcDspStatus QuarixEcEnergy16(const int16_t *source, int32_t length, int32_t scale, int32_t *result);
// The same on source narrowed to 16 bits (each value shifted right by shift,
// low 16 bits kept) in a local buffer of 262 values.
QuarixEcDspStatus QuarixEcEnergy32Narrowed(const int32_t *source, int32_t length, int32_t shift, int32_t scale,
                                           int32_t *result);
// *result := the sum of squares of source, 2147483647 when it exceeds that.
QuarixEcDspStatus QuarixEcEnergy16Clamped(const int16_t *source, int32_t length, int32_t *result);
QuarixEcDspStatus QuarixEcDotProduct16(const int16_t *source1, const int16_t *source2, int32_t length, int32_t scale,
                                       int32_t *result);
// One FIR output: the dot product saturated to int16.
QuarixEcDspStatus QuarixEcDotProduct16Short(const int16_t *source1, const int16_t *source2, int32_t length,
                                            int32_t scale, int16_t *result);
QuarixEcDspStatus QuarixEcDotProduct32(const int32_t *source1, const int32_t *source2, int32_t length, int32_t scale,
                                       int32_t *result);
// As QuarixEcDotProduct32 with source1 shifted right by shift first (in a
// local copy of at most 256 values; shift 0 uses source1 itself).
QuarixEcDspStatus QuarixEcDotProduct32Shifted(const int32_t *source1, int32_t shift, const int32_t *source2,
                                              int32_t length, int32_t scale, int32_t *result);
QuarixEcDspStatus QuarixEcDotProduct16x32(const int32_t *source32, const int16_t *source16, int32_t length,
                                          int32_t scale, int32_t *result);
QuarixEcDspStatus QuarixEcDotProduct16x32Shifted(const int32_t *source32, int32_t shift, const int16_t *source16,
                                                 int32_t length, int32_t scale, int32_t *result);
// Scale 0.
QuarixEcDspStatus QuarixEcSum16(const int16_t *source, int32_t length, int32_t *result);
QuarixEcDspStatus QuarixEcSum32SignedScale(const int32_t *source, int32_t length, int32_t scale, int32_t *result);
// The scale passed as an unsigned 16-bit value.
QuarixEcDspStatus QuarixEcSum32(const int32_t *source, int32_t length, int32_t scale, int32_t *result);

// ---- Element-wise arithmetic ----

// destination += source, saturated.
QuarixEcDspStatus QuarixEcAdd16InPlace(const int16_t *source, int32_t length, int16_t *destination);
QuarixEcDspStatus QuarixEcAdd32(const int32_t *source, int32_t length, int32_t *destination);
// destination := source1 x source2 x 2^-scale.
QuarixEcDspStatus QuarixEcMultiply16(const int16_t *source1, const int16_t *source2, int32_t length, int32_t scale,
                                     int16_t *destination);
// destination := source x gain x 2^-scale, rounded half to even and saturated
// to int16; the scale is passed as an unsigned 16-bit value (the engine's Q8
// gains use scale 8).  source and destination may be the same block.
QuarixEcDspStatus QuarixEcApplyGain16(int32_t gain, const int16_t *source, int32_t length, int32_t scale,
                                      int16_t *destination);
// destination := source widened to 32 bits, times constant (scale 0).
QuarixEcDspStatus QuarixEcWidenMultiply(int32_t constant, const int16_t *source, int32_t length,
                                        int32_t *destination);
QuarixEcDspStatus QuarixEcSquareRoot16(int16_t *vector, int32_t length);

// ---- Shifts ----

QuarixEcDspStatus QuarixEcShiftLeft16(const int16_t *source, int32_t length, int32_t shift, int16_t *destination);
QuarixEcDspStatus QuarixEcShiftLeft16InPlace(int16_t *vector, int32_t length, int32_t shift);
QuarixEcDspStatus QuarixEcShiftRight16(const int16_t *source, int32_t length, int32_t shift, int16_t *destination);
QuarixEcDspStatus QuarixEcShiftRight16InPlace(int16_t *vector, int32_t length, int32_t shift);
QuarixEcDspStatus QuarixEcShiftLeft32InPlace(int32_t *vector, int32_t length, int32_t shift);
QuarixEcDspStatus QuarixEcShiftRight32(const int32_t *source, int32_t length, int32_t shift, int32_t *destination);
QuarixEcDspStatus QuarixEcShiftRight32InPlace(int32_t *vector, int32_t length, int32_t shift);

// ---- Extrema ----

QuarixEcDspStatus QuarixEcMax16(const int16_t *source, int32_t length, int16_t *result);
QuarixEcDspStatus QuarixEcMin16(const int16_t *source, int32_t length, int16_t *result);
QuarixEcDspStatus QuarixEcMax32(const int32_t *source, int32_t length, int32_t *result);
// The largest magnitude, saturated (|-32768| stores 32767).
QuarixEcDspStatus QuarixEcMaxAbs16(const int16_t *source, int32_t length, int16_t *result);
QuarixEcDspStatus QuarixEcMaxAbs32(const int32_t *source, int32_t length, int32_t *result);
// *index := the index of the first largest element.
QuarixEcDspStatus QuarixEcMaxIndex32(const int32_t *source, int32_t length, int16_t *index);
// destination := min(source, destination), element by element.
QuarixEcDspStatus QuarixEcMinimum16InPlace(const int16_t *source, int32_t length, int16_t *destination);
// destination := min(source1, source2), element by element.
QuarixEcDspStatus QuarixEcCopyMinimum16(const int16_t *source1, const int16_t *source2, int32_t length,
                                        int16_t *destination);

// ---- Filters ----

// destination[i] := the dot product of source[i + 1 .. i + tapCount] with the
// taps (Q13, scale 13), for i = 0 .. length - 1.
void QuarixEcFir16(const int16_t *source, int32_t length, const int16_t *taps, int32_t tapCount,
                   int16_t *destination);
// The same through work taps that fade from taps A to taps B: for output i the
// weight of B is w = 2047 i (16-bit), work tap k = (B[k] w + A[k] (32767 - w))
// >> 16 for the 16 taps, and the output has scale 12.
void QuarixEcFirCrossfade(const int16_t *source, int32_t length, const int16_t *tapsA, const int16_t *tapsB,
                          int16_t *workTaps, int32_t tapCount, int16_t *destination);
// destination := the near-end block minus the echo estimate of the 128 taps
// (exponent tapExponent) over the reference window, one block of 32 samples:
// output k = near[k] - sum_j reference[k + j] tap[j] x 2^(E - 15), the sum
// exact in 64 bits, the estimate floored and the difference saturated to
// int16.  For E <= 0 a sum whose shift right by |E| lies beyond
// +-(2^30 - 1) gives an estimate of +-32767 (so -32768 only from a sum within
// it); for E > 0 the estimate is clamped to -32768..32767.
void QuarixEcEchoFilter(const int16_t *reference, const int16_t *nearEnd, const int16_t *taps, int32_t tapExponent,
                        int16_t *destination);

#endif  // QUARIX_ENGINE_PRIMITIVES_H
