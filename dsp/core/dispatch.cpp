// The dispatch table, the entry points and the index.
#include "dsp/core/dispatch.h"

#include <iterator>

#include "dsp/core/cpu.h"

// Declarations of every build's kernels, one namespace per build.
#if defined(__x86_64__)
namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse3 {
#include "dsp/core/build_decls.inc"
}
namespace dsp::ssse3 {
#include "dsp/core/build_decls.inc"
}
// Column order follows builds.h, so DspCpuVariant i selects the i-th build's kernel in every row.
#define DSP_COLUMNS(name) {&dsp::gen::name, &dsp::sse3::name, &dsp::ssse3::name}
#else
namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse2 {
#include "dsp/core/build_decls.inc"
}
namespace dsp::sse3 {
#include "dsp/core/build_decls.inc"
}
#define DSP_COLUMNS(name) {&dsp::gen::name, &dsp::sse::name, &dsp::sse2::name, &dsp::sse3::name}
#endif

// Stops the build when the column count of builds.h differs from DSP_BUILD_COUNT, which would
// leave rows with the wrong number of pointers.
static_assert(kDspBuildCount == DSP_BUILD_COUNT, "dsp/core/builds.h and dsp/core/dsp_builds.cmake disagree");

// Starts at 0, so entries called before DspDispatchInit run the generic build.
std::atomic<int32_t> DspCpuVariant{0};

// constinit fills the table at compile time, so entries called during static initialisation of
// other files never see empty pointers.
constinit const DspDispatchRows DspDispatchTable = {
#define DSP_OP(row, name, result, params, args) DSP_COLUMNS(name),
#include "dsp/core/ops.def"
};

// Each row number appears once.
namespace {
// Compares every pair of rows at compile time; the quadratic cost is paid only once per build.
constexpr bool RowsUnique() {
    constexpr int rows[] = {
#define DSP_OP(row, name, result, params, args) row,
#include "dsp/core/ops.def"
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        for (size_t j = i + 1; j < std::size(rows); ++j)
            if (rows[i] == rows[j]) return false;
    return true;
}
static_assert(RowsUnique(), "a row number of dsp/core/ops.def appears twice");
}  // namespace

// The entries: one load of the index, one indirect jump; arguments untouched.
#define DSP_OP(row, name, result, params, args)                                   \
    extern "C" result name params {                                               \
        return DspDispatchTable.name[DspCpuVariant.load(std::memory_order_relaxed)] args; \
    }
// Direct operations bypass DspCpuVariant and always call the generic build.
#define DSP_DIRECT(name, result, params, args) \
    extern "C" result name params { return dsp::gen::name args; }
#include "dsp/core/ops.def"

extern "C" DspCpuCode DspCpuDetect(void) { return dsp::ClassifyCpu(dsp::kThisDeliverable, dsp::ReadCpuSnapshot()); }

extern "C" DspStatus DspDispatchInit(void) {
    const dsp::CpuSnapshot cpu = dsp::ReadCpuSnapshot();
    const DspCpuCode code = dsp::ClassifyCpu(dsp::kThisDeliverable, cpu);
    // The index is stored before the vendor test, so it changes even when the status is
    // DspStatusNotGenuineIntel.
    DspCpuVariant.store(dsp::InitVariantForCode(dsp::kThisDeliverable, code), std::memory_order_relaxed);
    // An x86-64 processor of another vendor with long mode and SSSE3 gets code 0x21 and index 2,
    // yet the call returns DspStatusNotGenuineIntel.
    return cpu.hasCpuid && cpu.genuineIntel ? DspStatusOk : DspStatusNotGenuineIntel;
}

extern "C" DspStatus DspDispatchForce(DspCpuCode code) {
    const int32_t variant = dsp::ForceVariantForCode(dsp::kThisDeliverable, code);
    // A refused code returns before the store, leaving the current index in place.
    if (variant < 0) return DspStatusUnknownCpuCode;
    DspCpuVariant.store(variant, std::memory_order_relaxed);
    return DspStatusOk;
}
