// 32-byte-aligned blocks and the copy, zero and fill operations.
//
// A block of n bytes is carved out of one malloc of n + 40 bytes (x86-64) or
// n + 36 bytes (i386): the block starts at (raw + 39) AND NOT 31 (i386:
// (raw + 35) AND NOT 31) and the pointer-sized word just before it holds raw,
// which is what the free operation passes to free().  The size is not kept.
//
// The dispatched members (DspAlignedAlloc, DspAlignedFree, DspCopyI16,
// DspCopyI32, DspZeroU8, DspZeroI16, DspZeroI32, DspFillI16) and the direct
// ones (DspCopyU8, DspCopyWidth4/8/16, DspZeroWidth4/8/16, the fills) are
// declared by dsp/core/dispatch.h from dsp/core/ops.def.  Every copy, zero and
// fill returns -8 for a null pointer, then -6 for len <= 0, else 0; nothing is
// written on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/core/dispatch.h"
#include "dsp/core/types.h"

extern "C" {
// The same operations as DspAlignedAlloc and DspAlignedFree under the names
// the engine calls directly; blocks of either pair may be freed by the other.
void* DspCoreAlignedAlloc(int32_t n);
void DspCoreAlignedFree(void* block);

// A block of count elements of 1, 2, 4, 8 or 16 bytes: count x width and the
// overhead are computed in size_t (so a product beyond the 32-bit size type of
// i386 gives null rather than a short block); null when count <= 0 or malloc
// fails.
void* DspAlignedAllocWidth1(int32_t count);
void* DspAlignedAllocWidth2(int32_t count);
void* DspAlignedAllocWidth4(int32_t count);
void* DspAlignedAllocWidth8(int32_t count);
void* DspAlignedAllocWidth16(int32_t count);

#if defined(__x86_64__)
// Typed allocators, the width allocators under the names of their element
// types: a block of count elements (the byte count and the
// overhead computed in size_t); null when count <= 0 or malloc fails.
uint8_t* DspAlignedAllocU8(int32_t count);
int16_t* DspAlignedAllocI16(int32_t count);
uint16_t* DspAlignedAllocU16(int32_t count);
DspF16* DspAlignedAllocF16(int32_t count);
int32_t* DspAlignedAllocI32(int32_t count);
uint32_t* DspAlignedAllocU32(int32_t count);
float* DspAlignedAllocF32(int32_t count);
DspCplxI16* DspAlignedAllocCplxI16(int32_t count);
int64_t* DspAlignedAllocI64(int32_t count);
double* DspAlignedAllocF64(int32_t count);
DspCplxI32* DspAlignedAllocCplxI32(int32_t count);
DspCplxF32* DspAlignedAllocCplxF32(int32_t count);
DspCplxI64* DspAlignedAllocCplxI64(int32_t count);
DspCplxF64* DspAlignedAllocCplxF64(int32_t count);

// The copy and zero operations of widths 4, 8 and 16 under the names of their
// element types (the same operations as DspCopyWidthN and DspZeroWidthN).
DspStatus DspCopyF32(const float* src, float* dst, int32_t len);
DspStatus DspCopyCplxI16(const DspCplxI16* src, DspCplxI16* dst, int32_t len);
DspStatus DspCopyI64(const int64_t* src, int64_t* dst, int32_t len);
DspStatus DspCopyF64(const double* src, double* dst, int32_t len);
DspStatus DspCopyCplxI32(const DspCplxI32* src, DspCplxI32* dst, int32_t len);
DspStatus DspCopyCplxF32(const DspCplxF32* src, DspCplxF32* dst, int32_t len);
DspStatus DspCopyCplxI64(const DspCplxI64* src, DspCplxI64* dst, int32_t len);
DspStatus DspCopyCplxF64(const DspCplxF64* src, DspCplxF64* dst, int32_t len);
DspStatus DspZeroF32(float* vec, int32_t len);
DspStatus DspZeroCplxI16(DspCplxI16* vec, int32_t len);
DspStatus DspZeroI64(int64_t* vec, int32_t len);
DspStatus DspZeroF64(double* vec, int32_t len);
DspStatus DspZeroCplxI32(DspCplxI32* vec, int32_t len);
DspStatus DspZeroCplxF32(DspCplxF32* vec, int32_t len);
DspStatus DspZeroCplxI64(DspCplxI64* vec, int32_t len);
DspStatus DspZeroCplxF64(DspCplxF64* vec, int32_t len);
#endif
}

namespace dsp {

// Bytes between the allocation and the block bound: 40 on x86-64, 36 on i386.
inline constexpr size_t kAlignedOverhead = 32 + sizeof(void*);
static_assert(kAlignedOverhead == (sizeof(void*) == 8 ? 40 : 36));

// The one implementation behind every aligned allocation of the library.
// AlignedAllocate returns null for n <= 0 or when malloc fails;
// AlignedAllocateBytes takes a byte count already computed in size_t.
void* AlignedAllocate(int32_t n);
void* AlignedAllocateBytes(size_t n);
void AlignedRelease(void* block);

// Test hooks of the allocator (process-wide, thread-safe).
namespace alloc_hooks {
// Number of calls that reached malloc since the process started.
int64_t AllocationCount();
// The byte count, overhead included, that the last call to reach malloc
// asked for (also when the injected failure answered it).
uint64_t LastRequestBytes();
// Number of blocks allocated and not yet released.
int64_t LiveBlockCount();
// Makes the allocation `k` calls from now (0: the next one) fail as if malloc
// had returned null; a negative k disarms.  Fires once.
void FailAllocationAfter(int64_t k);
}  // namespace alloc_hooks

}  // namespace dsp
