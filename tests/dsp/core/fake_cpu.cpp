/*
 * Serves scripted CPUID answers from plain fields: the factories and Family, With and Without edit
 * a leaf-1 register image, extendedLeaf1Edx and the vendor string, and Cpuid returns them per
 * leaf. With and Without look up each feature's register and bit in kFeatureBits, except
 * kManyLogical, which is handled on its own. Leaves above maxBasicLeaf or maxExtendedLeaf, and
 * leaves with no modelled value, answer all zeros.
 */
#include "tests/dsp/core/fake_cpu.h"

#include <cstring>

namespace dsp::test {
namespace {

struct FeatureBit {
    CpuFeature feature;
    int reg;  // 2 ECX, 3 EDX of leaf 1; 4 EDX of leaf 0x80000001
    int bit;
};
constexpr FeatureBit kFeatureBits[] = {
    {CpuFeature::kTsc, 3, 4},     {CpuFeature::kMmx, 3, 23},  {CpuFeature::kSse, 3, 25},
    {CpuFeature::kSse2, 3, 26},   {CpuFeature::kSse3, 2, 0},  {CpuFeature::kSsse3, 2, 9},
    {CpuFeature::kLongMode, 4, 29},
};

// Needs at least at+4 bytes in s, so Cpuid relies on vendor holding 12 characters.
uint32_t Word(const std::string& s, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, s.data() + at, 4);
    return w;
}

}  // namespace

FakeCpu FakeCpu::Intel(int family, std::initializer_list<CpuFeature> features) {
    FakeCpu cpu;
    cpu.Family(family);
    for (CpuFeature f : features) cpu.With(f);
    return cpu;
}

FakeCpu FakeCpu::OtherVendor(std::initializer_list<CpuFeature> features) {
    FakeCpu cpu = Intel(15, features);
    cpu.vendor = "AuthenticAMD";
    return cpu;
}

FakeCpu FakeCpu::NoCpuid() {
    FakeCpu cpu;
    cpu.hasCpuid = false;
    return cpu;
}

FakeCpu& FakeCpu::Family(int family) {
    // Only four bits are kept: Family(6) on a zero EAX gives 0x600, and Family(16) gives family 0.
    leaf1.eax = (leaf1.eax & ~0xf00u) | (static_cast<uint32_t>(family & 0xf) << 8);
    return *this;
}

FakeCpu& FakeCpu::With(CpuFeature feature) {
    if (feature == CpuFeature::kManyLogical) {
        leaf1.edx |= 1u << 28;
        // Also sets the logical-processor count field, EBX bits 16-23, to 2; Without clears only
        // the EDX bit and leaves this count in place.
        leaf1.ebx = (leaf1.ebx & ~0xff0000u) | (2u << 16);
        return *this;
    }
    for (const FeatureBit& b : kFeatureBits) {
        if (b.feature != feature) continue;
        uint32_t& reg = b.reg == 2 ? leaf1.ecx : b.reg == 3 ? leaf1.edx : extendedLeaf1Edx;
        reg |= 1u << b.bit;
    }
    return *this;
}

FakeCpu& FakeCpu::Without(CpuFeature feature) {
    if (feature == CpuFeature::kManyLogical) {
        leaf1.edx &= ~(1u << 28);
        return *this;
    }
    for (const FeatureBit& b : kFeatureBits) {
        if (b.feature != feature) continue;
        uint32_t& reg = b.reg == 2 ? leaf1.ecx : b.reg == 3 ? leaf1.edx : extendedLeaf1Edx;
        reg &= ~(1u << b.bit);
    }
    return *this;
}

CpuidRegs FakeCpu::Cpuid(uint32_t leaf, uint32_t subleaf) const {
    (void)subleaf;
    if (leaf >= 0x80000000u) {
        if (leaf > maxExtendedLeaf) return {};
        if (leaf == 0x80000000u) return {maxExtendedLeaf, 0, 0, 0};
        if (leaf == 0x80000001u) return {0, 0, 0, extendedLeaf1Edx};
        return {};
    }
    if (leaf > maxBasicLeaf) return {};
    switch (leaf) {
    // Leaf 0 returns the vendor in EBX, EDX, ECX order, so bytes 8-11 go in ECX and bytes 4-7 in
    // EDX.
    case 0: return {maxBasicLeaf, Word(vendor, 0), Word(vendor, 8), Word(vendor, 4)};
    case 1: return leaf1;
    case 2: return leaf2;
    case 4: return {leaf4Eax, 0, 0, 0};
    default: return {};
    }
}

}  // namespace dsp::test
