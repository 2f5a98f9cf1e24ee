/*
 * Wraps the dispatch layer's Dsp routines in the engine's QuarixEc calling convention, where most
 * wrappers pass on only the low 16 bits of a length, and take scale factors and shift counts as
 * their low 16 bits, signed or unsigned by routine. A few routines are built from others: narrowed
 * or shifted 32-bit inputs go through fixed-size stack buffers before the energy or dot product,
 * and the copy-then-minimum relies on that order. The filters produce FIR outputs, FIR outputs
 * with crossfaded taps, and 32-sample echo-cancelled blocks. Each uses an SSE2 kernel when one is
 * compiled in and the tap count allows it, otherwise per-output scalar dot products. RoundScaled16
 * gives the kernel sums the rounding of the scalar dot product.
 */
#include "engine/math/primitives.h"

#include "dsp/core/dispatch.h"
#include "engine/math/fixed_math.h"
#include "engine/math/kernels.h"

#include <algorithm>
#include <cassert>

namespace {

// The length as the primitives receive it: its low 16 bits, unsigned.
constexpr int32_t Length16(int32_t length) { return static_cast<uint16_t>(length); }
// A scale factor or shift count: its low 16 bits, signed or unsigned.
constexpr int32_t Signed16(int32_t value) { return static_cast<int16_t>(value); }
// With value -1, Signed16 gives -1 and Unsigned16 gives 65535; with 65536 both give 0.
constexpr int32_t Unsigned16(int32_t value) { return static_cast<uint16_t>(value); }

// A caller's length cut to a local buffer of capacity values.
int32_t Bounded(int32_t length, int32_t capacity) {
    // A length of 65536 becomes 0 here, before the check.
    const int32_t n = Length16(length);
    assert(n <= capacity && "the length exceeds the wrapper's local buffer");
    // In a build without assertions the length is cut to capacity, so a longer call works on only
    // the first capacity values.
    return std::min(n, capacity);
}

}  // namespace

// ---- Memory ----

QuarixEcDspStatus QuarixEcZeroBytes(void *block, int32_t bytes) {
    // bytes is passed as given, without the 16-bit cut the other wrappers apply.
    return DspZeroU8(static_cast<uint8_t *>(block), bytes);
}

QuarixEcDspStatus QuarixEcZero16(int16_t *vector, int32_t length) { return DspZeroI16(vector, Length16(length)); }

QuarixEcDspStatus QuarixEcZero32(int32_t *vector, int32_t length) { return DspZeroI32(vector, Length16(length)); }

QuarixEcDspStatus QuarixEcFill16(int16_t value, int16_t *vector, int32_t length) {
    return DspFillI16(value, vector, Length16(length));
}

QuarixEcDspStatus QuarixEcCopy16(const int16_t *source, int32_t length, int16_t *destination) {
    return DspCopyI16(source, destination, Length16(length));
}

QuarixEcDspStatus QuarixEcCopy32(const int32_t *source, int32_t length, int32_t *destination) {
    return DspCopyI32(source, destination, Length16(length));
}

// ---- Sums and dot products ----

QuarixEcDspStatus QuarixEcEnergy16(const int16_t *source, int32_t length, int32_t scale, int32_t *result) {
    return DspDotProductI16ToI32Scaled(source, source, Length16(length), result, Signed16(scale));
}

QuarixEcDspStatus QuarixEcEnergy32Narrowed(const int32_t *source, int32_t length, int32_t shift, int32_t scale,
                                           int32_t *result) {
    // The narrowed values live on the stack, so Bounded cuts any length beyond
    // kQuarixEcNarrowedValues.
    int16_t narrowed[kQuarixEcNarrowedValues];
    const int32_t n = Bounded(length, kQuarixEcNarrowedValues);
    // shift goes through as its low 16 bits, unsigned; n already fits in 16 bits after Bounded.
    QuarixEcNarrow32(source, static_cast<uint16_t>(n), static_cast<uint16_t>(shift), narrowed);
    return QuarixEcEnergy16(narrowed, n, scale, result);
}

QuarixEcDspStatus QuarixEcEnergy16Clamped(const int16_t *source, int32_t length, int32_t *result) {
    int64_t sum = 0;
    // Squares are summed in 64 bits at scale 0 and then clamped; squares are never negative, so
    // only the upper bound can be passed. Three samples of -32768 sum to 3 x 2^30 and give
    // INT32_MAX. The result is written whatever status comes back, from a sum that starts at 0.
    const QuarixEcDspStatus status = DspSumOfSquaresI16ToI64Scaled(source, Length16(length), &sum, 0);
    *result = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    return status;
}

QuarixEcDspStatus QuarixEcDotProduct16(const int16_t *source1, const int16_t *source2, int32_t length, int32_t scale,
                                       int32_t *result) {
    return DspDotProductI16ToI32Scaled(source1, source2, Length16(length), result, Signed16(scale));
}

QuarixEcDspStatus QuarixEcDotProduct16Short(const int16_t *source1, const int16_t *source2, int32_t length,
                                            int32_t scale, int16_t *result) {
    return DspDotProductI16Scaled(source1, source2, Length16(length), result, Signed16(scale));
}

QuarixEcDspStatus QuarixEcDotProduct32(const int32_t *source1, const int32_t *source2, int32_t length, int32_t scale,
                                       int32_t *result) {
    return DspDotProductI32Scaled(source1, source2, Length16(length), result, Signed16(scale));
}

namespace {

// source shifted right by shift into buffer (at most 256 values); the source
// itself when the shift is 0.
const int32_t *ShiftedCopy(const int32_t *source, int32_t shift, int32_t &length,
                           int32_t (&buffer)[kQuarixEcShiftedValues]) {
    // With no shift the caller's array is read directly and length is left as it was, so the
    // 256-value cap applies only when a shift is given.
    if (shift == 0) return source;
    // length is the caller's variable, so the dot product that follows uses the cut length.
    length = Bounded(length, kQuarixEcShiftedValues);
    (void)QuarixEcCopy32(source, length, buffer);
    (void)QuarixEcShiftRight32InPlace(buffer, length, shift);
    return buffer;
}

}  // namespace

QuarixEcDspStatus QuarixEcDotProduct32Shifted(const int32_t *source1, int32_t shift, const int32_t *source2,
                                              int32_t length, int32_t scale, int32_t *result) {
    int32_t buffer[kQuarixEcShiftedValues];
    // Only source1 is shifted; source2 is read unchanged.
    const int32_t *shifted = ShiftedCopy(source1, shift, length, buffer);
    return QuarixEcDotProduct32(shifted, source2, length, scale, result);
}

QuarixEcDspStatus QuarixEcDotProduct16x32(const int32_t *source32, const int16_t *source16, int32_t length,
                                          int32_t scale, int32_t *result) {
    return DspDotProductI16I32ToI32Scaled(source16, source32, Length16(length), result, Signed16(scale));
}

QuarixEcDspStatus QuarixEcDotProduct16x32Shifted(const int32_t *source32, int32_t shift, const int16_t *source16,
                                                 int32_t length, int32_t scale, int32_t *result) {
    int32_t buffer[kQuarixEcShiftedValues];
    const int32_t *shifted = ShiftedCopy(source32, shift, length, buffer);
    return QuarixEcDotProduct16x32(shifted, source16, length, scale, result);
}

QuarixEcDspStatus QuarixEcSum16(const int16_t *source, int32_t length, int32_t *result) {
    return DspSumI16ToI32Scaled(source, Length16(length), result, 0);
}

// The same sum as QuarixEcSum32 except that scale is read as signed: 0xFFFF arrives as -1 here and
// as 65535 there.
QuarixEcDspStatus QuarixEcSum32SignedScale(const int32_t *source, int32_t length, int32_t scale, int32_t *result) {
    return DspSumI32Scaled(source, Length16(length), result, Signed16(scale));
}

QuarixEcDspStatus QuarixEcSum32(const int32_t *source, int32_t length, int32_t scale, int32_t *result) {
    return DspSumI32Scaled(source, Length16(length), result, Unsigned16(scale));
}

// ---- Element-wise arithmetic ----

QuarixEcDspStatus QuarixEcAdd16InPlace(const int16_t *source, int32_t length, int16_t *destination) {
    return DspAddI16InPlace(source, destination, Length16(length));
}

QuarixEcDspStatus QuarixEcAdd32(const int32_t *source, int32_t length, int32_t *destination) {
    return DspAddI32InPlaceScaled(source, destination, Length16(length), 0);
}

QuarixEcDspStatus QuarixEcMultiply16(const int16_t *source1, const int16_t *source2, int32_t length, int32_t scale,
                                     int16_t *destination) {
    return DspMultiplyI16Scaled(source1, source2, destination, Length16(length), Signed16(scale));
}

QuarixEcDspStatus QuarixEcApplyGain16(int32_t gain, const int16_t *source, int32_t length, int32_t scale,
                                      int16_t *destination) {
    // gain is passed as a full int32, but scale keeps only its low 16 bits, unsigned.
    return DspMultiplyConstantI16Scaled(source, gain, destination, Length16(length), Unsigned16(scale));
}

QuarixEcDspStatus QuarixEcWidenMultiply(int32_t constant, const int16_t *source, int32_t length,
                                        int32_t *destination) {
    const int32_t n = Length16(length);
    // Each int16 is sign-extended into the int32 destination first, so the in-place multiply by
    // constant works on 32-bit values; destination must hold n int32 values.
    for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
    return DspMultiplyConstantI32InPlaceScaled(constant, destination, n, 0);
}

QuarixEcDspStatus QuarixEcSquareRoot16(int16_t *vector, int32_t length) {
    return DspSquareRootI16InPlaceScaled(vector, Length16(length), 0);
}

// ---- Shifts ----

QuarixEcDspStatus QuarixEcShiftLeft16(const int16_t *source, int32_t length, int32_t shift, int16_t *destination) {
    // The left shift runs on the unsigned view of the same bits, while the in-place form below
    // calls the signed routine.
    return DspShiftLeftU16(reinterpret_cast<const uint16_t *>(source), Signed16(shift),
                           reinterpret_cast<uint16_t *>(destination), Length16(length));
}

QuarixEcDspStatus QuarixEcShiftLeft16InPlace(int16_t *vector, int32_t length, int32_t shift) {
    return DspShiftLeftI16InPlace(Signed16(shift), vector, Length16(length));
}

QuarixEcDspStatus QuarixEcShiftRight16(const int16_t *source, int32_t length, int32_t shift, int16_t *destination) {
    return DspShiftRightI16(source, Signed16(shift), destination, Length16(length));
}

QuarixEcDspStatus QuarixEcShiftRight16InPlace(int16_t *vector, int32_t length, int32_t shift) {
    return DspShiftRightI16InPlace(Signed16(shift), vector, Length16(length));
}

QuarixEcDspStatus QuarixEcShiftLeft32InPlace(int32_t *vector, int32_t length, int32_t shift) {
    return DspShiftLeftI32InPlace(Signed16(shift), vector, Length16(length));
}

QuarixEcDspStatus QuarixEcShiftRight32(const int32_t *source, int32_t length, int32_t shift, int32_t *destination) {
    return DspShiftRightI32(source, Signed16(shift), destination, Length16(length));
}

QuarixEcDspStatus QuarixEcShiftRight32InPlace(int32_t *vector, int32_t length, int32_t shift) {
    return DspShiftRightI32InPlace(Signed16(shift), vector, Length16(length));
}

// ---- Extrema ----

QuarixEcDspStatus QuarixEcMax16(const int16_t *source, int32_t length, int16_t *result) {
    return DspMaximumI16(source, Length16(length), result);
}

QuarixEcDspStatus QuarixEcMin16(const int16_t *source, int32_t length, int16_t *result) {
    return DspMinimumI16(source, Length16(length), result);
}

QuarixEcDspStatus QuarixEcMax32(const int32_t *source, int32_t length, int32_t *result) {
    return DspMaximumI32(source, Length16(length), result);
}

QuarixEcDspStatus QuarixEcMaxAbs16(const int16_t *source, int32_t length, int16_t *result) {
    return DspMaximumAbsoluteI16(source, Length16(length), result);
}

QuarixEcDspStatus QuarixEcMaxAbs32(const int32_t *source, int32_t length, int32_t *result) {
    return DspMaximumAbsoluteI32(source, Length16(length), result);
}

QuarixEcDspStatus QuarixEcMaxIndex32(const int32_t *source, int32_t length, int16_t *index) {
    int32_t value = 0;
    int32_t at = 0;
    // The maximum value itself is discarded. index is written only on DspStatusOk, and it keeps
    // the low 16 bits of the position.
    const QuarixEcDspStatus status = DspMaximumWithIndexI32(source, Length16(length), &value, &at);
    if (status == DspStatusOk) *index = static_cast<int16_t>(at);
    return status;
}

QuarixEcDspStatus QuarixEcMinimum16InPlace(const int16_t *source, int32_t length, int16_t *destination) {
    return DspElementwiseMinimumI16InPlace(source, destination, Length16(length));
}

QuarixEcDspStatus QuarixEcCopyMinimum16(const int16_t *source1, const int16_t *source2, int32_t length,
                                        int16_t *destination) {
    (void)QuarixEcCopy16(source2, length, destination);
    // The copy of source2 must come first, so that the in-place minimum leaves min(source1[i],
    // source2[i]) in each element. The copy's status is dropped and the minimum's status is
    // returned.
    return QuarixEcMinimum16InPlace(source1, length, destination);
}

// ---- Filters ----

#if QUARIX_EC_SSE2_KERNELS
namespace {

// A dot product's exact sum times 2^-scale (scale 1..31), rounded half to
// even and saturated to int16: the result QuarixEcDotProduct16Short gives.
int16_t RoundScaled16(int64_t sum, int32_t scale) {
    // bias is 2^(scale-1) - 1 plus the lowest bit of the floored quotient, so an exact half rounds
    // up only from an odd quotient. At scale 1, sum 3 (1.5) has quotient 1 and bias 1, giving 2;
    // sum 5 (2.5) has quotient 2 and bias 0, also giving 2.
    const uint64_t bias = (uint64_t{1} << (scale - 1)) - 1 + (static_cast<uint64_t>(sum >> scale) & 1);
    // The add is done in uint64, so a sum near the int64 limit wraps instead of overflowing a
    // signed value.
    return QuarixEcSat16(static_cast<int64_t>(static_cast<uint64_t>(sum) + bias) >> scale);
}

}  // namespace
#endif

void QuarixEcFir16(const int16_t *source, int32_t length, const int16_t *taps, int32_t tapCount,
                   int16_t *destination) {
    const int32_t n = Length16(length);
#if QUARIX_EC_SSE2_KERNELS
    // Only a tap count equal to kQuarixEcFirTaps takes the kernel; any other count runs the scalar
    // loop.
    if (tapCount == kQuarixEcFirTaps) {
        constexpr int32_t kOutputs = 32;  // one block, formed at a time
        int64_t sums[kOutputs];
        // Outputs are formed in blocks of 32 with a shorter last block: n = 70 runs blocks of 32,
        // 32 and 6.
        for (int32_t i = 0; i < n; i += kOutputs) {
            const int32_t count = std::min(kOutputs, n - i);
            QuarixEcSlidingDotSse2(source + i + 1, taps, kQuarixEcFirTaps, count, sums);
            for (int32_t k = 0; k < count; ++k) destination[i + k] = RoundScaled16(sums[k], kQuarixEcFirScale);
        }
        return;
    }
#endif
    // Output i reads tapCount values from source[i + 1] on, in both paths, so source must hold n +
    // tapCount values.
    for (int32_t i = 0; i < n; ++i)
        (void)QuarixEcDotProduct16Short(source + i + 1, taps, tapCount, kQuarixEcFirScale, &destination[i]);
}

void QuarixEcFirCrossfade(const int16_t *source, int32_t length, const int16_t *tapsA, const int16_t *tapsB,
                          int16_t *workTaps, int32_t tapCount, int16_t *destination) {
    constexpr int32_t kWeightStep = 2047;
    constexpr int32_t kFullWeight = 32767;
    constexpr int kWeightShift = 16;
    const int32_t n = Length16(length);
    // The dot product uses at most kQuarixEcFirTaps taps, but the scalar loop mixes all
    // kQuarixEcFirTaps work taps whatever tapCount is.
    const int32_t taps = std::min(Length16(tapCount), kQuarixEcFirTaps);
#if QUARIX_EC_SSE2_KERNELS
    // The kernel serves only the full tap count and at most kQuarixEcCrossfadeOutputsMax outputs;
    // any other call goes through the scalar loop.
    if (taps == kQuarixEcFirTaps && n <= kQuarixEcCrossfadeOutputsMax) {
        int64_t sums[kQuarixEcCrossfadeOutputsMax];
        QuarixEcCrossfadeSse2(source + 1, tapsA, tapsB, n, workTaps, sums);
        for (int32_t i = 0; i < n; ++i) destination[i] = RoundScaled16(sums[i], kQuarixEcCrossfadeScale);
        return;
    }
#endif
    for (int32_t i = 0; i < n; ++i) {
        // Output i weighs B by w = 2047 i and A by 32767 - w. At i = 0, w is 0, so a tap A[k] =
        // 1000 becomes (1000 x 32767) >> 16 = 499; at i = 16, w is 32752 and the tap is almost all
        // B.
        const int16_t w = QuarixEcWrap16(kWeightStep * i);
        for (int32_t k = 0; k < kQuarixEcFirTaps; ++k) {
            const int32_t mix = QuarixEcAddWrap32(tapsB[k] * int32_t{w}, tapsA[k] * (kFullWeight - w));
            // workTaps is rewritten for each output, so after the loop it holds the last output's
            // taps, as the kernel path leaves them.
            workTaps[k] = QuarixEcWrap16(mix >> kWeightShift);
        }
        (void)QuarixEcDotProduct16Short(source + i + 1, workTaps, taps, kQuarixEcCrossfadeScale, &destination[i]);
    }
}

namespace {

// The echo estimate acc x 2^(E - 15), exact (a right shift floors).  For
// E <= 0 the sum is shifted right by |E| first; beyond +-(2^30 - 1) there the
// estimate is +-32767, so that a sum out of range never reaches -32768, while
// a sum just inside floors to -32768 as the shift gives it.  For E > 0 the
// estimate is clamped to -32768..32767, so that a large one never turns into
// a wrapped sample of the opposite sign.
constexpr int32_t EchoEstimate(int64_t acc, int32_t exponent) {
    constexpr int64_t kLowest = -32768;
    constexpr int64_t kLargest = 32767;
    constexpr int32_t kTapScale = 15;
    constexpr int64_t kShiftedLimit = (int64_t{1} << 30) - 1;  // the shifted sum's range for E <= 0
    constexpr int32_t kOutOfRangeShift = 16;                    // shifts a non-zero sum beyond 16 bits
    if (exponent <= 0) {
        // For example, E = 0 with acc = 98304 (3 x 2^15) gives 3. E = -3 with acc = -8 x 2^30 + 8
        // shifts to -2^30 + 1, which is inside the limit, and floors to -32768.
        const int64_t shifted = QuarixEcShr64(acc, -exponent);
        if (shifted > kShiftedLimit) return static_cast<int32_t>(kLargest);
        if (shifted < -kShiftedLimit) return static_cast<int32_t>(-kLargest);
        return static_cast<int32_t>(QuarixEcShr64(shifted, kTapScale));
    }
    const int32_t up = exponent - kTapScale;
    // For E from 1 to 15 the sum shifts right by 15 - E and is clamped: E = 2 with acc = 2^28
    // gives 2^28 >> 13 = 32768, clamped to 32767.
    if (up <= 0) return static_cast<int32_t>(std::clamp(QuarixEcShr64(acc, -up), kLowest, kLargest));
    // Zero is tested before the sign-only answer below, so acc = 0 gives 0 at any large E.
    if (acc == 0) return 0;
    // From up = 16 on, any non-zero acc times 2^up has magnitude at least 2^16, beyond int16, so
    // only its sign decides.
    if (up >= kOutOfRangeShift) return static_cast<int32_t>(acc < 0 ? kLowest : kLargest);
    // For up from 1 to 15, E = 16 with acc = -16384 gives exactly -32768, and -16385 gives -32770,
    // clamped to -32768.
    return static_cast<int32_t>(std::clamp(acc * (int64_t{1} << up), kLowest, kLargest));
}

constexpr int64_t kTwo30 = int64_t{1} << 30;
// The checks below pin every boundary of EchoEstimate at compile time, so a change that moves one
// fails to build.
static_assert(EchoEstimate(kTwo30 - 1, 0) == 32767 && EchoEstimate(kTwo30, 0) == 32767);
static_assert(EchoEstimate(-kTwo30, 0) == -32767 && EchoEstimate(-kTwo30 - 1, 0) == -32767);
static_assert(EchoEstimate(-kTwo30 + 1, 0) == -32768 && EchoEstimate(-kTwo30 + 32767, 0) == -32768 &&
              EchoEstimate(-kTwo30 + 32768, 0) == -32767);
static_assert(EchoEstimate(-8 * kTwo30, -3) == -32767 && EchoEstimate(-8 * kTwo30 + 8, -3) == -32768 &&
              EchoEstimate(8 * kTwo30, -3) == 32767 && EchoEstimate(int64_t{1} << 62, -3) == 32767);
static_assert(EchoEstimate(-1, -40) == -1 && EchoEstimate(1, 35) == 32767 && EchoEstimate(-1, 35) == -32768);
static_assert(EchoEstimate(-(int64_t{1} << 28), 2) == -32768 && EchoEstimate(-(int64_t{1} << 28) - 1, 2) == -32768 &&
              EchoEstimate(int64_t{1} << 28, 2) == 32767);
static_assert(EchoEstimate(100000, 16) == 32767 && EchoEstimate(-16384, 16) == -32768 && EchoEstimate(-16385, 16) == -32768);

}  // namespace

void QuarixEcEchoFilter(const int16_t *reference, const int16_t *nearEnd, const int16_t *taps, int32_t tapExponent,
                        int16_t *destination) {
    constexpr int32_t kBlock = 32;
    // Only the low 16 bits of tapExponent count, read as signed.
    const int32_t exponent = static_cast<int16_t>(tapExponent);
    int64_t sums[kBlock];
#if QUARIX_EC_SSE2_KERNELS
    // Unlike the FIR, output k's window starts at reference[k], so reference must hold 32 +
    // kQuarixEcEchoTaps - 1 values. Without the kernel, the same 64-bit sums are formed one output
    // at a time.
    QuarixEcSlidingDotSse2(reference, taps, kQuarixEcEchoTaps, kBlock, sums);
#else
    for (int32_t k = 0; k < kBlock; ++k) (void)DspDotProductI16ToI64(reference + k, taps, kQuarixEcEchoTaps, &sums[k]);
#endif
    // Both operands lie within int16, so the difference lies in -65535..65535 and fits int32
    // before saturation: nearEnd -30000 minus an estimate of 10000 gives -40000, saturated to
    // -32768.
    for (int32_t k = 0; k < kBlock; ++k) destination[k] = QuarixEcSat16(int32_t{nearEnd[k]} - EchoEstimate(sums[k], exponent));
}
