// A fake processor for the CPUID seam: vendor, family, feature bits, leaf 2
// and leaf 4 values, or no CPUID at all.  Install it with ScopedCpu.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "dsp/core/cpu.h"

namespace dsp::test {

enum class CpuFeature { kTsc, kMmx, kSse, kSse2, kSse3, kSsse3, kLongMode, kManyLogical };

class FakeCpu final : public CpuAccess {
public:
    bool hasCpuid = true;
    std::string vendor = "GenuineIntel";  // 12 characters
    uint32_t maxBasicLeaf = 4;
    uint32_t maxExtendedLeaf = 0x80000008u;
    CpuidRegs leaf1;                      // EAX: family/model/stepping; EBX, ECX, EDX: features
    uint32_t extendedLeaf1Edx = 0;        // leaf 0x80000001 EDX
    CpuidRegs leaf2{1, 0, 0, 0};
    uint32_t leaf4Eax = 0;

    // A GenuineIntel processor of `family` with the given features.
    static FakeCpu Intel(int family, std::initializer_list<CpuFeature> features = {});
    // A processor of another vendor (family 15) with the given features.
    static FakeCpu OtherVendor(std::initializer_list<CpuFeature> features = {});
    // A processor without the CPUID instruction.
    static FakeCpu NoCpuid();

    FakeCpu& Family(int family);
    FakeCpu& With(CpuFeature feature);
    FakeCpu& Without(CpuFeature feature);

    bool IdFlagToggles() const override { return hasCpuid; }
    CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override;
};

// Installs a copy of `cpu` for the scope's lifetime, then restores the
// previous processor.  cpu() changes the installed copy.
class ScopedCpu {
public:
    explicit ScopedCpu(FakeCpu cpu) : cpu_(std::move(cpu)), previous_(SetCpuAccess(&cpu_)) {}
    ~ScopedCpu() { SetCpuAccess(previous_); }
    ScopedCpu(const ScopedCpu&) = delete;
    ScopedCpu& operator=(const ScopedCpu&) = delete;
    FakeCpu& cpu() { return cpu_; }

private:
    FakeCpu cpu_;
    const CpuAccess* previous_;
};

}  // namespace dsp::test
