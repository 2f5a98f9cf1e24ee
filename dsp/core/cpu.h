// Processor detection and the processor utilities.
#pragma once

#include <cstdint>

#include "dsp/core/cpu_access.h"
#include "dsp/core/types.h"

extern "C" {
// 1 when the flags register's ID bit can be changed (CPUID exists), else 0.
int32_t DspCpuidAvailable(void);
// 1 when CPUID leaf 0 names the vendor "GenuineIntel", else 0.
int32_t DspCpuIsGenuineIntel(void);
// Fills *features (leaf 1, 0x80000000/0x80000001, 0 and 4, then 2); a null
// pointer is ignored.  Without CPUID every field is 0 and cores is 1.
void DspCpuFeaturesRead(DspCpuFeatures* features);

// CPUID queries.  Without CPUID each answers as for an absent feature (0;
// 1 for the core counts).
int32_t DspCpuMaxLeaf(void);
int32_t DspCpuHasTsc(void);
int32_t DspCpuHasMmx(void);
int32_t DspCpuHasSse(void);
int32_t DspCpuHasSse2(void);
int32_t DspCpuHasManyLogical(void);
int32_t DspCpuHasSse3(void);
int32_t DspCpuHasSsse3(void);
int32_t DspCpuHasLongMode(void);
int32_t DspCpuCoresPerPackage(void);
int32_t DspCpuCoreCount(void);

// The time-stamp counter (RDTSC); DspCpuClocks reads it through the former.
uint64_t DspReadTimeStampCounter(void);
uint64_t DspCpuClocks(void);

// 1 when the FXSAVE image's MXCSR_MASK is non-zero with bit 6
// (denormals-are-zero) set, else 0.
int32_t DspCpuHasDaz(void);

// Looks up CPUID leaf 2's cache descriptors in `table` (pairs ended by
// descriptor 0): the value of the first pair, in table order, whose
// descriptor's low byte is among the descriptors; -1 when none matches, when
// leaf 2 must be executed more than once, or when no register is valid.
int32_t DspCpuCacheDescriptorLookup(const DspCacheDescriptorPair* table);

// SSE control and status register (MXCSR) of the calling thread.  Every value
// loaded is masked with the processor's MXCSR mask, so reserved bits never
// reach the register (loading them would fault).
uint32_t DspSseControlRead(void);
uint32_t DspSseControlReset(void);                              // 0x1f80; returns the old MXCSR
uint32_t DspSseControlUpdate(uint32_t value, uint32_t mask);    // returns the old MXCSR
uint32_t DspSseRoundingSet(uint32_t value);                     // rounding field only; returns the old MXCSR
void DspSseControlRestore(uint32_t value);

// x87 control and status words of the calling thread.
uint32_t DspFpuControlQuery(void);
uint32_t DspFpuControlUpdate(uint32_t value, uint32_t mask);   // returns the old word
uint32_t DspFpuControlSet(uint32_t value, uint32_t mask);      // returns the old word
void DspFpuControlLoad(uint32_t value);
uint32_t DspFpuStatusRead(void);
uint32_t DspFpuStatusReadClear(void);
// The portable flag layout: exceptions 0x10 invalid, 0x8 division by zero,
// 0x4 overflow, 0x2 underflow, 0x1 inexact, 0x80000 denormal operand;
// 0x300 rounding (0 nearest, 0x100 down, 0x200 up, 0x300 toward zero);
// 0x30000 precision (0 64-bit, 0x10000 53-bit, 0x20000 24-bit mantissa);
// 0x40000 infinity control.
int32_t DspFpuControlUpdatePortable(int32_t value, int32_t mask);
int32_t DspFpuStatusReadPortable(void);
int32_t DspFpuStatusReadClearPortable(void);

int32_t DspIsNanF64(double value);
int32_t DspIsFiniteF64(double value);
int32_t DspConstantOne(void);
int32_t DspStoreOne(int32_t* target);
}

namespace dsp {

enum class Deliverable { kX86_64, kI386 };
#if defined(__x86_64__)
inline constexpr Deliverable kThisDeliverable = Deliverable::kX86_64;
#else
inline constexpr Deliverable kThisDeliverable = Deliverable::kI386;
#endif

// What the classification reads: whether CPUID exists, the vendor and the
// feature record.
struct CpuSnapshot {
    bool hasCpuid = false;
    bool genuineIntel = false;
    DspCpuFeatures features{};
};

CpuSnapshot ReadCpuSnapshot();

// The processor class of `cpu` under the rules of `deliverable` (a pure
// function; both deliverables' rules are available in each build).
DspCpuCode ClassifyCpu(Deliverable deliverable, const CpuSnapshot& cpu);
// DspDispatchInit's mapping of a code to an index (0 for unknown codes).
int32_t InitVariantForCode(Deliverable deliverable, DspCpuCode code);
// DspDispatchForce's mapping; -1 for a code the deliverable refuses.
int32_t ForceVariantForCode(Deliverable deliverable, DspCpuCode code);

// Whether CPUID leaf 0's vendor string is "GenuineIntel".
bool IsGenuineIntel(const CpuidRegs& leaf0);

// The descriptor bytes of CPUID leaf 2's registers in the order they are
// searched: registers with bit 31 set and zero registers dropped, bytes of
// EAX, EBX, ECX, EDX low byte first, without EAX's low byte.  Returns the
// count (at most 15); -1 when EAX's low byte is not 1.
int32_t CacheDescriptorBytes(const CpuidRegs& leaf2, uint8_t (&bytes)[15]);
// DspCpuCacheDescriptorLookup on given leaf-2 registers.
int32_t LookupCacheDescriptor(const CpuidRegs& leaf2, const DspCacheDescriptorPair* table);

// Translations between the x87 words and the portable layout.
int32_t FpuControlToPortable(uint32_t controlWord);
uint32_t PortableToFpuControl(int32_t portable);
int32_t FpuStatusToPortable(uint32_t statusWord);

}  // namespace dsp
