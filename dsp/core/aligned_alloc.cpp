// The aligned-block allocator and the direct names around it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dsp/core/memory.h"

namespace dsp {
namespace {
// Counts every request that passes the size test, including those refused by the injected failure,
// so it can exceed the number of blocks handed out.
std::atomic<int64_t> gAllocationCount{0};
// Raised only after malloc succeeds and lowered by AlignedRelease, so it counts the blocks not yet
// released.
std::atomic<int64_t> gLiveBlocks{0};
std::atomic<uint64_t> gLastRequest{0};
// Calls left before the injected failure; negative when disarmed.
std::atomic<int64_t> gFailCountdown{-1};

// Decrements the countdown atomically and reports failure only for the call that moves it from 0
// to -1, which also disarms it. With FailAllocationAfter(2), the first two calls see 2 and 1 and
// pass, the third sees 0 and fails, and later calls find -1 and pass.
bool InjectedFailure() {
    int64_t left = gFailCountdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        // On a lost race compare_exchange_weak reloads left, and the loop retries or ends once
        // another thread has disarmed the countdown.
        if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 0;
    }
    return false;
}
}  // namespace

void* AlignedAllocateBytes(size_t n) {
    // Zero is refused, and so is any n whose sum with the overhead would wrap size_t.
    if (n == 0 || n > SIZE_MAX - kAlignedOverhead) return nullptr;
    gAllocationCount.fetch_add(1, std::memory_order_relaxed);
    gLastRequest.store(n + kAlignedOverhead, std::memory_order_relaxed);
    if (InjectedFailure()) return nullptr;
    void* raw = std::malloc(n + kAlignedOverhead);
    if (raw == nullptr) return nullptr;
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    // Adds kAlignedOverhead - 1 and clears the low five bits, giving a 32-byte-aligned address
    // inside the allocation; malloc's pointer is stored in the pointer-sized slot just below it
    // for AlignedRelease.
    const uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + kAlignedOverhead - 1) & ~uintptr_t{31};
    std::memcpy(reinterpret_cast<void*>(block - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(block);
}

void* AlignedAllocate(int32_t n) {
    if (n <= 0) return nullptr;
    return AlignedAllocateBytes(static_cast<size_t>(n));
}

// Accepts only null or a block from AlignedAllocateBytes, because it reads the malloc pointer from
// the slot below the block.
void AlignedRelease(void* block) {
    if (block == nullptr) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
    std::free(raw);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

namespace alloc_hooks {
int64_t AllocationCount() { return gAllocationCount.load(std::memory_order_relaxed); }
uint64_t LastRequestBytes() { return gLastRequest.load(std::memory_order_relaxed); }
int64_t LiveBlockCount() { return gLiveBlocks.load(std::memory_order_relaxed); }
// Any negative k disarms; k >= 0 lets k more calls pass and fails the next one.
void FailAllocationAfter(int64_t k) { gFailCountdown.store(k < 0 ? -1 : k, std::memory_order_relaxed); }
}  // namespace alloc_hooks

}  // namespace dsp

extern "C" void* DspCoreAlignedAlloc(int32_t n) { return dsp::AlignedAllocate(n); }
extern "C" void DspCoreAlignedFree(void* block) { dsp::AlignedRelease(block); }

namespace {
// count elements of `width` bytes; the product is formed in size_t and refused
// when it does not fit (only possible with the 32-bit size type of i386).
template <size_t width>
void* AllocateWidth(int32_t count) {
    // With a 32-bit size_t and width 16 the limit is SIZE_MAX / 16 = 268435455, so a count of
    // 300000000 returns null; with a 64-bit size_t every positive int32 passes.
    if (count <= 0 || static_cast<size_t>(count) > SIZE_MAX / width) return nullptr;
    return dsp::AlignedAllocateBytes(static_cast<size_t>(count) * width);
}
}  // namespace

extern "C" void* DspAlignedAllocWidth1(int32_t count) { return AllocateWidth<1>(count); }
extern "C" void* DspAlignedAllocWidth2(int32_t count) { return AllocateWidth<2>(count); }
extern "C" void* DspAlignedAllocWidth4(int32_t count) { return AllocateWidth<4>(count); }
extern "C" void* DspAlignedAllocWidth8(int32_t count) { return AllocateWidth<8>(count); }
extern "C" void* DspAlignedAllocWidth16(int32_t count) { return AllocateWidth<16>(count); }

#if defined(__x86_64__)
namespace {
template <class T>
T* AllocateElements(int32_t count) {
    return static_cast<T*>(AllocateWidth<sizeof(T)>(count));
}
}  // namespace

// Each use defines an extern C DspAlignedAlloc<token> for count elements of type, e.g.
// DspAlignedAllocF32 for float.
#define DSP_TYPED_ALLOC(token, type) \
    extern "C" type* DspAlignedAlloc##token(int32_t count) { return AllocateElements<type>(count); }
DSP_TYPED_ALLOC(U8, uint8_t)
DSP_TYPED_ALLOC(I16, int16_t)
DSP_TYPED_ALLOC(U16, uint16_t)
DSP_TYPED_ALLOC(F16, DspF16)
DSP_TYPED_ALLOC(I32, int32_t)
DSP_TYPED_ALLOC(U32, uint32_t)
DSP_TYPED_ALLOC(F32, float)
DSP_TYPED_ALLOC(CplxI16, DspCplxI16)
DSP_TYPED_ALLOC(I64, int64_t)
DSP_TYPED_ALLOC(F64, double)
DSP_TYPED_ALLOC(CplxI32, DspCplxI32)
DSP_TYPED_ALLOC(CplxF32, DspCplxF32)
DSP_TYPED_ALLOC(CplxI64, DspCplxI64)
DSP_TYPED_ALLOC(CplxF64, DspCplxF64)
#undef DSP_TYPED_ALLOC

#define DSP_COPY_ZERO_ALIAS(token, type, width)                                 \
    extern "C" DspStatus DspCopy##token(const type* src, type* dst, int32_t len) { \
        return DspCopyWidth##width(src, dst, len);                                 \
    }                                                                              \
    extern "C" DspStatus DspZero##token(type* vec, int32_t len) { return DspZeroWidth##width(vec, len); }
DSP_COPY_ZERO_ALIAS(F32, float, 4)
DSP_COPY_ZERO_ALIAS(CplxI16, DspCplxI16, 4)
DSP_COPY_ZERO_ALIAS(I64, int64_t, 8)
DSP_COPY_ZERO_ALIAS(F64, double, 8)
DSP_COPY_ZERO_ALIAS(CplxI32, DspCplxI32, 8)
DSP_COPY_ZERO_ALIAS(CplxF32, DspCplxF32, 8)
DSP_COPY_ZERO_ALIAS(CplxI64, DspCplxI64, 16)
DSP_COPY_ZERO_ALIAS(CplxF64, DspCplxF64, 16)
#undef DSP_COPY_ZERO_ALIAS
#endif
