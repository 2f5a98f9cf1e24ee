// Aligned blocks, copy, zero and fill: the kernels of every build.
//
// The generic bodies move whole 8-byte words through memcpy of a constant
// size (plain loads and stores) and never call the C library's block
// functions.  The SIMD builds hand their copies, zeros and fills to the stream
// kernels (dsp/core/stream_kernels.h), with the same results.
#include <immintrin.h>

#include <algorithm>

#include "dsp/core/cpu_access.h"
#include "dsp/core/memory.h"
#include "dsp/core/stream_plan.h"

#include "dsp/core/build_begin.h"

namespace {

// Copies n bytes front to back.  Source and destination may be the same
// vector; other overlaps are outside the contract.
void CopyBytes(const void* from, void* to, size_t n) {
    if (from == to) return;
    auto* src = static_cast<const unsigned char*>(from);
    auto* dst = static_cast<unsigned char*>(to);
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t word;
        std::memcpy(&word, src + i, 8);
        std::memcpy(dst + i, &word, 8);
    }
    for (; i < n; ++i) dst[i] = src[i];
}

void ZeroBytes(void* to, size_t n) {
    auto* dst = static_cast<unsigned char*>(to);
    size_t i = 0;
    const uint64_t zero = 0;
    for (; n - i >= 8; i += 8) std::memcpy(dst + i, &zero, 8);
    for (; i < n; ++i) dst[i] = 0;
}

// Stores the bit pattern of `value` into count elements, front to back.
template <class T>
void FillElements(const T& value, void* to, size_t count) {
    unsigned char pattern[sizeof(T)];
    std::memcpy(pattern, &value, sizeof(T));
    auto* dst = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * sizeof(T), pattern, sizeof(T));
}

#include "dsp/core/stream_kernels.h"

template <size_t Width>
DspStatus Copy(const void* src, void* dst, int32_t len) {
    if (const DspStatus s = CheckArgs(len, src, dst); s != DspStatusOk) return s;
    if constexpr (kStreamCopies<Width>) {
        DspStreamCopy(src, dst, ByteCount(len, Width));
    } else {
        CopyBytes(src, dst, ByteCount(len, Width));
    }
    return DspStatusOk;
}

template <size_t Width>
DspStatus Zero(void* vec, int32_t len) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    if constexpr (kStreamZeros<Width>) {
        DspStreamZero(vec, ByteCount(len, Width));
    } else {
        ZeroBytes(vec, ByteCount(len, Width));
    }
    return DspStatusOk;
}

template <class T>
DspStatus Fill(const T& value, void* vec, int32_t len) {
    if (const DspStatus s = CheckArgs(len, vec); s != DspStatusOk) return s;
    if constexpr (kStreamFills<sizeof(T)>) {
        DspStreamFill(value, vec, static_cast<size_t>(len));
    } else {
        FillElements(value, vec, static_cast<size_t>(len));
    }
    return DspStatusOk;
}

}  // namespace

void* DspAlignedAlloc(int32_t n) { return dsp::AlignedAllocate(n); }
void DspAlignedFree(void* block) { dsp::AlignedRelease(block); }

DspStatus DspCopyU8(const uint8_t* src, uint8_t* dst, int32_t len) { return Copy<1>(src, dst, len); }
DspStatus DspCopyI16(const int16_t* src, int16_t* dst, int32_t len) { return Copy<2>(src, dst, len); }
DspStatus DspCopyI32(const int32_t* src, int32_t* dst, int32_t len) { return Copy<4>(src, dst, len); }
DspStatus DspCopyWidth4(const void* src, void* dst, int32_t len) { return Copy<4>(src, dst, len); }
DspStatus DspCopyWidth8(const void* src, void* dst, int32_t len) { return Copy<8>(src, dst, len); }
DspStatus DspCopyWidth16(const void* src, void* dst, int32_t len) { return Copy<16>(src, dst, len); }

DspStatus DspZeroU8(uint8_t* vec, int32_t len) { return Zero<1>(vec, len); }
DspStatus DspZeroI16(int16_t* vec, int32_t len) { return Zero<2>(vec, len); }
DspStatus DspZeroI32(int32_t* vec, int32_t len) { return Zero<4>(vec, len); }
DspStatus DspZeroWidth4(void* vec, int32_t len) { return Zero<4>(vec, len); }
DspStatus DspZeroWidth8(void* vec, int32_t len) { return Zero<8>(vec, len); }
DspStatus DspZeroWidth16(void* vec, int32_t len) { return Zero<16>(vec, len); }

// The value is stored as its bit pattern (a float -0.0 or NaN included): the
// kernels copy it from the argument's bytes and never load it as a number.
DspStatus DspFillU8(int32_t value, uint8_t* vec, int32_t len) {
    return Fill(static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xffu), vec, len);
}
DspStatus DspFillI16(int16_t value, int16_t* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillI32(int32_t value, int32_t* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillF32(float value, float* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillI64(int64_t value, int64_t* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillF64(double value, double* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillCplxI16(DspCplxI16 value, DspCplxI16* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillCplxI32(DspCplxI32 value, DspCplxI32* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillCplxF32(DspCplxF32 value, DspCplxF32* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillCplxI64(DspCplxI64 value, DspCplxI64* vec, int32_t len) { return Fill(value, vec, len); }
DspStatus DspFillCplxF64(DspCplxF64 value, DspCplxF64* vec, int32_t len) { return Fill(value, vec, len); }

#include "dsp/core/build_end.h"
