// Shift family: every element shifted by one count, keeping its width.  Left
// shifts keep the low bits, logical right shifts fill with zeros, arithmetic
// right shifts with copies of the sign bit; nothing rounds or saturates.
//
// The order of the tests is part of each operation's contract (four
// patterns below): counts at or beyond the width, and a count of 0 out of
// place, are answered before the pointers are tested, by the zero-fill or copy
// entry that then tests them itself.  Counts are never reduced modulo the
// width.
#include <algorithm>

#if defined(__SSE3__) && defined(__x86_64__)
// The SSE3 and SSSE3 builds of x86-64: 16- and 32-bit elements a vector at a
// time.
#define DSP_SHIFT_SIMD 1
#include <emmintrin.h>
#endif

#include "dsp/core/build_begin.h"

namespace {

template <class T>
constexpr int32_t kWidth = static_cast<int32_t>(sizeof(T) * 8);

// The copy and zero entries of an element width.
DspStatus CopyOf(const uint8_t* src, uint8_t* dst, int32_t len) { return DspCopyU8(src, dst, len); }
DspStatus CopyOf(const int16_t* src, int16_t* dst, int32_t len) { return DspCopyI16(src, dst, len); }
DspStatus CopyOf(const uint16_t* src, uint16_t* dst, int32_t len) {
    return DspCopyI16(reinterpret_cast<const int16_t*>(src), reinterpret_cast<int16_t*>(dst), len);
}
DspStatus CopyOf(const int32_t* src, int32_t* dst, int32_t len) { return DspCopyI32(src, dst, len); }
DspStatus ZeroOf(uint8_t* vec, int32_t len) { return DspZeroU8(vec, len); }
DspStatus ZeroOf(int16_t* vec, int32_t len) { return DspZeroI16(vec, len); }
DspStatus ZeroOf(uint16_t* vec, int32_t len) { return DspZeroI16(reinterpret_cast<int16_t*>(vec), len); }
DspStatus ZeroOf(int32_t* vec, int32_t len) { return DspZeroI32(vec, len); }

enum class Shift { kLeft, kRight };

// One element shifted by 0 < s < width.  Left shifts wrap through the
// unsigned type; a right shift is logical on unsigned and arithmetic on signed
// elements.
template <Shift D, class T>
T Shifted(T v, int32_t s) {
    if constexpr (D == Shift::kLeft) {
        return ShiftLeftWrap(v, s);
    } else {
        return static_cast<T>(v >> s);
    }
}

#if defined(DSP_SHIFT_SIMD)
// The vector form of Shifted for 16- and 32-bit lanes.
template <Shift D, class T>
__m128i ShiftedLanes(__m128i v, __m128i count) {
    if constexpr (D == Shift::kLeft) {
        return sizeof(T) == 2 ? _mm_sll_epi16(v, count) : _mm_sll_epi32(v, count);
    } else if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 2 ? _mm_sra_epi16(v, count) : _mm_sra_epi32(v, count);
    } else {
        return sizeof(T) == 2 ? _mm_srl_epi16(v, count) : _mm_srl_epi32(v, count);
    }
}
#endif

// Element i is read before it is written, so dst may be src.
template <Shift D, class T>
void ShiftAll(const T* src, T* dst, size_t n, int32_t s) {
    size_t i = 0;
#if defined(DSP_SHIFT_SIMD)
    if constexpr (sizeof(T) == 2 || sizeof(T) == 4) {
        constexpr size_t kLanes = 16 / sizeof(T);
        const __m128i count = _mm_cvtsi32_si128(s);
        for (; n - i >= kLanes; i += kLanes) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), ShiftedLanes<D, T>(v, count));
        }
    }
#endif
    for (; i < n; ++i) dst[i] = Shifted<D>(src[i], s);
}

// In-place left shifts and logical right shifts.
template <Shift D, class T>
DspStatus ShiftInPlaceZeroing(int32_t shift, T* vec, int32_t len) {
    if (shift >= kWidth<T>) return ZeroOf(vec, len);
    if (const DspStatus st = CheckArgs(len, vec); st != DspStatusOk) return st;
    if (shift < 0) return DspStatusNegativeShift;
    if (shift == 0) return DspStatusOk;
    ShiftAll<D>(vec, vec, static_cast<size_t>(len), shift);
    return DspStatusOk;
}

// Out-of-place left shifts and logical right shifts.
template <Shift D, class T>
DspStatus ShiftZeroing(const T* src, int32_t shift, T* dst, int32_t len) {
    if (shift == 0) return CopyOf(src, dst, len);
    if (shift >= kWidth<T>) return src == nullptr ? DspStatusNullPointer : ZeroOf(dst, len);
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    if (shift < 0) return DspStatusNegativeShift;
    ShiftAll<D>(src, dst, static_cast<size_t>(len), shift);
    return DspStatusOk;
}

// In-place arithmetic right shifts: counts at or beyond the width leave each
// element's sign (0 or -1).
template <class T>
DspStatus ShiftRightSignedInPlace(int32_t shift, T* vec, int32_t len) {
    if (const DspStatus st = CheckArgs(len, vec); st != DspStatusOk) return st;
    if (shift < 0) return DspStatusNegativeShift;
    if (shift == 0) return DspStatusOk;
    ShiftAll<Shift::kRight>(vec, vec, static_cast<size_t>(len), std::min(shift, kWidth<T> - 1));
    return DspStatusOk;
}

// Out-of-place arithmetic right shifts.
template <class T>
DspStatus ShiftRightSigned(const T* src, int32_t shift, T* dst, int32_t len) {
    if (shift == 0) return CopyOf(src, dst, len);
    if (const DspStatus st = CheckArgs(len, src, dst); st != DspStatusOk) return st;
    if (shift < 0) return DspStatusNegativeShift;
    ShiftAll<Shift::kRight>(src, dst, static_cast<size_t>(len), std::min(shift, kWidth<T> - 1));
    return DspStatusOk;
}

}  // namespace

DspStatus DspShiftLeftU8InPlace(int32_t shift, uint8_t* vec, int32_t len) {
    return ShiftInPlaceZeroing<Shift::kLeft>(shift, vec, len);
}
DspStatus DspShiftLeftU8(const uint8_t* src, int32_t shift, uint8_t* dst, int32_t len) {
    return ShiftZeroing<Shift::kLeft>(src, shift, dst, len);
}
DspStatus DspShiftLeftI16InPlace(int32_t shift, int16_t* vec, int32_t len) {
    return ShiftInPlaceZeroing<Shift::kLeft>(shift, vec, len);
}
DspStatus DspShiftLeftU16(const uint16_t* src, int32_t shift, uint16_t* dst, int32_t len) {
    return ShiftZeroing<Shift::kLeft>(src, shift, dst, len);
}
DspStatus DspShiftLeftI32InPlace(int32_t shift, int32_t* vec, int32_t len) {
    return ShiftInPlaceZeroing<Shift::kLeft>(shift, vec, len);
}
DspStatus DspShiftLeftI32(const int32_t* src, int32_t shift, int32_t* dst, int32_t len) {
    return ShiftZeroing<Shift::kLeft>(src, shift, dst, len);
}
DspStatus DspShiftRightU8InPlace(int32_t shift, uint8_t* vec, int32_t len) {
    return ShiftInPlaceZeroing<Shift::kRight>(shift, vec, len);
}
DspStatus DspShiftRightU8(const uint8_t* src, int32_t shift, uint8_t* dst, int32_t len) {
    return ShiftZeroing<Shift::kRight>(src, shift, dst, len);
}
DspStatus DspShiftRightU16InPlace(int32_t shift, uint16_t* vec, int32_t len) {
    return ShiftInPlaceZeroing<Shift::kRight>(shift, vec, len);
}
DspStatus DspShiftRightU16(const uint16_t* src, int32_t shift, uint16_t* dst, int32_t len) {
    return ShiftZeroing<Shift::kRight>(src, shift, dst, len);
}
DspStatus DspShiftRightI16InPlace(int32_t shift, int16_t* vec, int32_t len) {
    return ShiftRightSignedInPlace(shift, vec, len);
}
DspStatus DspShiftRightI16(const int16_t* src, int32_t shift, int16_t* dst, int32_t len) {
    return ShiftRightSigned(src, shift, dst, len);
}
DspStatus DspShiftRightI32InPlace(int32_t shift, int32_t* vec, int32_t len) {
    return ShiftRightSignedInPlace(shift, vec, len);
}
DspStatus DspShiftRightI32(const int32_t* src, int32_t shift, int32_t* dst, int32_t len) {
    return ShiftRightSigned(src, shift, dst, len);
}

#include "dsp/core/build_end.h"
