// The processor builds of this deliverable, in column order of the dispatch
// table.  Column i is selected when DspCpuVariant holds i.  The same list, with
// each build's compiler flags, is in dsp/core/dsp_builds.cmake.
//
//   X(namespace, index, label)
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#define DSP_BUILD_LIST(X) \
    X(gen, 0, "generic")  \
    X(sse3, 1, "SSE3")    \
    X(ssse3, 2, "SSSE3")
inline constexpr int32_t kDspBuildCount = 3;
#elif defined(__i386__)
#define DSP_BUILD_LIST(X)      \
    X(gen, 0, "generic (x87)") \
    X(sse, 1, "SSE")           \
    X(sse2, 2, "SSE2")         \
    X(sse3, 3, "SSE3")
inline constexpr int32_t kDspBuildCount = 4;
#else
#error "the library is built for x86-64 and i386 only"
#endif
