// How the stream kernels of the SIMD builds write a block: whether they ask
// the processor for its cache size, and whether they bypass the cache with
// non-temporal stores.  Pure rules over the processor's answers (read through
// the CPUID seam, never cached), shared by the kernels and their tests.
#pragma once

#include <cstdint>

#include "dsp/core/cpu_access.h"

namespace dsp {

// The kernels and the builds they belong to.
enum class StreamKernel : uint8_t {
    // x86-64: the SSE3 build's copy, the SSSE3 build's copy, and the zero and
    // fill kernels both builds share (fills by element width in bytes).
    kCopySse3,
    kCopySsse3,
    kZero,
    kFill8,
    kFill16,
    kFill32,
    kFill64,
    kFill128,
    // i386: the SSE, SSE2 and SSE3 copies, and the SSE2/SSE3 zero and 16-bit fill.
    kCopyI386Sse,
    kCopyI386Sse2,
    kCopyI386Sse3,
    kZeroI386,
    kFill16I386,
};

// Cache descriptors of CPUID leaf 2 (second- and third-level caches), largest
// first, each with its size code: (code >> 4) << ((code & 15) + 18) bytes.
struct DspCacheDesc {
    uint8_t descriptor;
    uint8_t sizeCode;
};
inline constexpr DspCacheDesc DspCacheDescTable[24] = {
    {0x47, 0x15},                                                                   // 8 MiB
    {0x49, 0x14}, {0x29, 0x14}, {0x46, 0x14},                                       // 4 MiB
    {0x25, 0x13}, {0x7D, 0x13}, {0x85, 0x13}, {0x45, 0x13},                         // 2 MiB
    {0x23, 0x12}, {0x87, 0x12}, {0x7C, 0x12}, {0x78, 0x12}, {0x84, 0x12}, {0x44, 0x12},  // 1 MiB
    {0x22, 0x11}, {0x7B, 0x11}, {0x86, 0x11}, {0x7F, 0x11}, {0x83, 0x11}, {0x43, 0x11},  // 512 KiB
    {0x7A, 0x10}, {0x82, 0x10}, {0x3C, 0x10}, {0x42, 0x10},                         // 256 KiB
};

// The cache size the query answers (0: no size): a GenuineIntel processor's
// largest listed leaf-2 descriptor, divided by the cores of leaf 4 when
// perCore is set.
uint32_t StreamCacheSize(const CpuAccess& cpu, bool perCore);

struct StreamPlan {
    bool asked = false;        // the cache-size query ran
    uint32_t size = 0;         // its answer (0: no size)
    bool nonTemporal = false;  // the body is written with non-temporal stores
};

// The query is asked only above this count (the i386 SSE copy never asks).
constexpr uint64_t StreamAskAbove(StreamKernel kernel) {
    switch (kernel) {
        case StreamKernel::kCopySse3: return 0x80000 - 1;
        case StreamKernel::kCopySsse3: return 0x100000 - 1;
        case StreamKernel::kZero: return 0x80000;
        case StreamKernel::kFill8: return 0x80000;
        case StreamKernel::kFill16: return 0x80000;
        case StreamKernel::kFill32: return 0x40000;
        case StreamKernel::kFill64: return 0x20000;
        case StreamKernel::kFill128: return 0x10000;
        case StreamKernel::kCopyI386Sse: return UINT64_MAX;
        case StreamKernel::kCopyI386Sse2: return 0x20000;
        case StreamKernel::kCopyI386Sse3: return 0x80000 - 1;
        case StreamKernel::kZeroI386: return 0x40000;
        case StreamKernel::kFill16I386: return 0x20000;
    }
    return UINT64_MAX;
}

// The plan of `kernel` for `count` bytes (copy, zero) or elements (fills),
// counted after the head alignment where the kernel's rule says so.
StreamPlan PlanStream(StreamKernel kernel, uint64_t count, const CpuAccess& cpu);

// Test hook: forces the non-temporal path for every block that has a body
// (process-wide, thread-safe), so that its data can be checked on small blocks.
namespace stream_hooks {
void ForceNonTemporal(bool on);
bool NonTemporalForced();
}  // namespace stream_hooks

}  // namespace dsp
