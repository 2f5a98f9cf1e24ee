// The one way the library reads the processor's identification: the CPUID
// instruction and the flags register's identification bit.  Tests replace it
// with a fake processor; everything that classifies or reports the processor
// reads through Cpu().
#pragma once

#include <cstdint>

namespace dsp {

struct CpuidRegs {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

class CpuAccess {
public:
    virtual ~CpuAccess() = default;
    // True when the flags register's ID bit (0x200000) can be changed, i.e.
    // the processor has the CPUID instruction.
    virtual bool IdFlagToggles() const = 0;
    // CPUID with EAX = leaf, ECX = subleaf.  Only called when IdFlagToggles().
    virtual CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
};

// The processor the program runs on.
const CpuAccess& RealCpu();
// The access in use: the real processor unless a test installed another.
const CpuAccess& Cpu();
// Installs `access` (nullptr: the real processor) and returns the previous
// one.  For tests; the object must outlive its installation.
const CpuAccess* SetCpuAccess(const CpuAccess* access);

}  // namespace dsp
