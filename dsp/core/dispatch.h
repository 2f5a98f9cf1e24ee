// Dispatched operations of the library and the dispatch frame.
//
// Each operation of dsp/core/ops.def has an extern "C" function under its
// name.  A dispatched one (DSP_OP) loads DspCpuVariant and continues in the
// build that the index selects; a direct one (DSP_DIRECT) runs the generic
// build.  The index is 0 (generic) until DspDispatchInit or DspDispatchForce.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/core/builds.h"
#include "dsp/core/types.h"

// Processor-level index: x86-64 0 generic, 1 SSE3, 2 SSSE3; i386 0 generic
// (x87), 1 SSE, 2 SSE2, 3 SSE3.  Written by DspDispatchInit and
// DspDispatchForce (every channel initialisation writes the same value), read
// by every entry; relaxed order is enough for a value that never changes once
// set.
extern std::atomic<int32_t> DspCpuVariant;

// One row per dispatched operation, one function pointer per build.
struct DspDispatchRows {
#define DSP_OP(row, name, result, params, args) result(*name[kDspBuildCount]) params;
#include "dsp/core/ops.def"
};
extern const DspDispatchRows DspDispatchTable;

extern "C" {
#define DSP_OP(row, name, result, params, args) result name params;
#define DSP_DIRECT(name, result, params, args) result name params;
#include "dsp/core/ops.def"

// Classifies the processor (no side effect).
DspCpuCode DspCpuDetect(void);
// Classifies the processor and stores the mapped index.  Returns
// DspStatusOk, or DspStatusNotGenuineIntel (index set all the same) when the
// processor has no CPUID instruction or another vendor.
DspStatus DspDispatchInit(void);
// Stores the index for a code this deliverable accepts and returns
// DspStatusOk; returns DspStatusUnknownCpuCode and changes nothing otherwise.
DspStatus DspDispatchForce(DspCpuCode code);
}
