// Processor identification: the access seam, the feature record, the
// classification rules of both deliverables and the CPUID queries.
#include "dsp/core/cpu.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <atomic>
#include <bit>

namespace dsp {
// "Genu" "ineI" "ntel" in EBX, EDX, ECX of leaf 0.
bool IsGenuineIntel(const CpuidRegs& leaf0) {
    return leaf0.ebx == 0x756e6547 && leaf0.edx == 0x49656e69 && leaf0.ecx == 0x6c65746e;
}

namespace {

constexpr uint32_t kIdFlag = 0x200000;

class RealProcessor final : public CpuAccess {
public:
    // Flips the ID bit, reads the flags back and restores the original value, so the probe leaves
    // the flags unchanged; the answer is whether the bit actually moved.
    bool IdFlagToggles() const override {
#if defined(__x86_64__)
        const uint64_t before = __builtin_ia32_readeflags_u64();
        __builtin_ia32_writeeflags_u64(before ^ kIdFlag);
        const uint64_t after = __builtin_ia32_readeflags_u64();
        __builtin_ia32_writeeflags_u64(before);
#else
        const uint32_t before = __builtin_ia32_readeflags_u32();
        __builtin_ia32_writeeflags_u32(before ^ kIdFlag);
        const uint32_t after = __builtin_ia32_readeflags_u32();
        __builtin_ia32_writeeflags_u32(before);
#endif
        return ((before ^ after) & kIdFlag) != 0;
    }
    CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
        CpuidRegs r;
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
        return r;
    }
};

// Default access, used whenever gCpuAccess holds null.
const RealProcessor gRealProcessor;
std::atomic<const CpuAccess*> gCpuAccess{nullptr};

constexpr uint32_t Bit(uint32_t value, int bit) { return (value >> bit) & 1u; }

// Needs EDX bit 28 set and the count in EBX bits 16 to 23 above 1.
bool ManyLogical(const CpuidRegs& leaf1) { return Bit(leaf1.edx, 28) && ((leaf1.ebx >> 16) & 0xff) > 1; }

int32_t LongMode(const CpuAccess& cpu) {
    // Reads the highest extended leaf first, so leaf 0x80000001 is queried only when it exists;
    // EDX bit 29 is the answer.
    if (cpu.Cpuid(0x80000000u, 0).eax < 0x80000001u) return 0;
    return static_cast<int32_t>(Bit(cpu.Cpuid(0x80000001u, 0).edx, 29));
}

int32_t CoresPerPackage(const CpuAccess& cpu) {
    // Below max leaf 4 the count stays 1; otherwise EAX bits 26 to 31 plus one, so a field of 3
    // gives 4.
    if (cpu.Cpuid(0, 0).eax < 4) return 1;
    return static_cast<int32_t>(cpu.Cpuid(4, 0).eax >> 26) + 1;
}

// Leaf 1 register `reg` (0 EAX .. 3 EDX) bit `bit`, 0 without CPUID.
int32_t Leaf1Bit(int reg, int bit) {
    // Goes through Cpu(), so a test fake answers too; reg indexes EAX to EDX, e.g. DspCpuHasSse3
    // asks for (2, 0), ECX bit 0.
    const CpuAccess& cpu = Cpu();
    if (!cpu.IdFlagToggles()) return 0;
    const CpuidRegs r = cpu.Cpuid(1, 0);
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    return static_cast<int32_t>(Bit(regs[reg], bit));
}

// Without long mode, or on the i386 build's other families and vendors.
DspCpuCode ExtensionsPath(const DspCpuFeatures& f) {
    // Tested from the highest extension down, so a processor with SSSE3 gets 0x21 whatever lower
    // extensions it also has.
    if (f.ssse3) return 0x21;
    if (f.sse3) return 0x42;
    if (f.sse2) return 0x41;
    if (f.sse) return 0x40;
    return 0;
}

DspCpuCode ClassifyX86_64(const CpuSnapshot& cpu) {
    const DspCpuFeatures& f = cpu.features;
    // With long mode only SSSE3 and the vendor matter: SSSE3 gives 0x21, otherwise Intel gives
    // 0x20 and other vendors 0x43, which kInitX86_64 does not list and so maps to the generic
    // build.
    if (f.longMode) {
        if (f.ssse3) return 0x21;
        return cpu.genuineIntel ? 0x20 : 0x43;
    }
    return ExtensionsPath(f);
}

DspCpuCode ClassifyI386(const CpuSnapshot& cpu) {
    const DspCpuFeatures& f = cpu.features;
    // Other vendors skip the family rules and are classified by their extensions alone.
    if (!cpu.genuineIntel) return ExtensionsPath(f);
    switch (f.family) {
    case 5:
        return f.mmx ? 2 : 1;
    case 6:
        if (f.sse2) return f.sse3 ? 10 : 9;
        if (f.sse) return 5;
        return f.mmx ? 4 : 3;
    case 7:
        return 0x10;
    case 15:
        // Family 15 trace: SSE2, SSE3 and long mode without SSSE3 reach 0x20, which kInitI386 maps
        // to 3, the SSE3 build.
        if (!f.sse2) return 0x11;
        if (!f.sse3) return f.manyLogical ? 7 : 6;
        if (!f.longMode) return 8;
        return f.ssse3 ? 0x21 : 0x20;
    default:
        return ExtensionsPath(f);
    }
}

struct CodeVariant {
    DspCpuCode code;
    int32_t variant;
};

// DspDispatchInit: codes not listed map to 0.
constexpr CodeVariant kInitX86_64[] = {{0x20, 1}, {0x21, 2}, {0x22, 2}};
// Each code is listed once, so Find's first match is the only one.
constexpr CodeVariant kInitI386[] = {
    {5, 1}, {0x10, 1}, {0x11, 1}, {0x40, 1},                // SSE build
    {6, 2}, {7, 2}, {9, 2}, {0x41, 2},                      // SSE2 build
    {8, 3}, {10, 3}, {0x20, 3}, {0x21, 3}, {0x42, 3},       // SSE3 build
};
// DspDispatchForce: codes not listed are refused.
constexpr CodeVariant kForceX86_64[] = {{-1, 0}, {0, 0}, {0x43, 0}, {0x20, 1}, {0x21, 2}, {0x22, 2}};
// Unlike the init tables, codes of the generic build are listed here so that forcing them
// succeeds; DspDispatchForce(0x40) on x86-64 finds no entry and is refused.
constexpr CodeVariant kForceI386[] = {
    {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},
    {5, 1}, {0x10, 1}, {0x11, 1}, {0x40, 1},
    {6, 2}, {7, 2}, {9, 2}, {0x41, 2},
    {8, 3}, {10, 3}, {0x20, 3}, {0x21, 3}, {0x42, 3},
};

template <size_t N>
int32_t Find(const CodeVariant (&table)[N], DspCpuCode code, int32_t missing) {
    // Linear scan in table order; `missing` is returned when no entry carries the code.
    for (const CodeVariant& e : table)
        if (e.code == code) return e.variant;
    return missing;
}

}  // namespace

const CpuAccess& RealCpu() { return gRealProcessor; }

const CpuAccess& Cpu() {
    // The acquire load pairs with SetCpuAccess's exchange, so a fake installed by another thread
    // is seen fully built.
    const CpuAccess* access = gCpuAccess.load(std::memory_order_acquire);
    return access != nullptr ? *access : gRealProcessor;
}

const CpuAccess* SetCpuAccess(const CpuAccess* access) {
    return gCpuAccess.exchange(access, std::memory_order_acq_rel);
}

CpuSnapshot ReadCpuSnapshot() {
    CpuSnapshot s;
    // Reads through the C entry points, which in turn read through Cpu(); genuineIntel is false
    // whenever CPUID is absent.
    s.hasCpuid = DspCpuidAvailable() != 0;
    s.genuineIntel = s.hasCpuid && DspCpuIsGenuineIntel() != 0;
    DspCpuFeaturesRead(&s.features);
    return s;
}

DspCpuCode ClassifyCpu(Deliverable deliverable, const CpuSnapshot& cpu) {
    // Without CPUID both deliverables give 0.
    if (!cpu.hasCpuid) return 0;
    return deliverable == Deliverable::kX86_64 ? ClassifyX86_64(cpu) : ClassifyI386(cpu);
}

int32_t InitVariantForCode(Deliverable deliverable, DspCpuCode code) {
    return deliverable == Deliverable::kX86_64 ? Find(kInitX86_64, code, 0) : Find(kInitI386, code, 0);
}

int32_t ForceVariantForCode(Deliverable deliverable, DspCpuCode code) {
    return deliverable == Deliverable::kX86_64 ? Find(kForceX86_64, code, -1) : Find(kForceI386, code, -1);
}

int32_t CacheDescriptorBytes(const CpuidRegs& leaf2, uint8_t (&bytes)[15]) {
    // EAX's low byte is the number of times leaf 2 must be executed; only 1 is accepted.
    if ((leaf2.eax & 0xff) != 1) return -1;
    const uint32_t regs[4] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
    int32_t count = 0;
    for (int r = 0; r < 4; ++r) {
        // A register with bit 31 set or equal to zero adds no bytes; if EAX has bit 31 set, EBX
        // and ECX are zero and EDX is valid, the count is 4.
        if (regs[r] == 0 || Bit(regs[r], 31)) continue;
        // EAX yields at most three bytes (its low byte is skipped) and each other register four,
        // so bytes[15] cannot overflow.
        for (int b = (r == 0 ? 1 : 0); b < 4; ++b) bytes[count++] = static_cast<uint8_t>(regs[r] >> (8 * b));
    }
    return count;
}

int32_t LookupCacheDescriptor(const CpuidRegs& leaf2, const DspCacheDescriptorPair* table) {
    uint8_t bytes[15];
    const int32_t count = CacheDescriptorBytes(leaf2, bytes);
    // An empty descriptor list or a null table both give -1.
    if (count <= 0 || table == nullptr) return -1;
    // The table must end with descriptor 0; table order decides the result, since any matching
    // byte returns the same pair's value.
    for (const DspCacheDescriptorPair* pair = table; pair->descriptor != 0; ++pair) {
        const uint8_t wanted = static_cast<uint8_t>(pair->descriptor & 0xff);
        for (int32_t i = count - 1; i >= 0; --i)
            if (bytes[i] == wanted) return pair->value;
    }
    return -1;
}

}  // namespace dsp

using dsp::Cpu;

extern "C" int32_t DspCpuidAvailable(void) { return Cpu().IdFlagToggles() ? 1 : 0; }

extern "C" int32_t DspCpuIsGenuineIntel(void) {
    const dsp::CpuAccess& cpu = Cpu();
    return cpu.IdFlagToggles() && dsp::IsGenuineIntel(cpu.Cpuid(0, 0)) ? 1 : 0;
}

extern "C" void DspCpuFeaturesRead(DspCpuFeatures* features) {
    if (features == nullptr) return;
    // Built in a local and copied at the end, so *features receives a whole record;
    // coresPerPackage starts at 1 for the no-CPUID case.
    DspCpuFeatures f{};
    f.coresPerPackage = 1;
    const dsp::CpuAccess& cpu = Cpu();
    if (cpu.IdFlagToggles()) {
        const dsp::CpuidRegs l1 = cpu.Cpuid(1, 0);
        // Only the base family, model and stepping fields of EAX are taken.
        f.family = static_cast<int32_t>((l1.eax >> 8) & 0xf);
        f.stepping = static_cast<int32_t>(l1.eax & 0xf);
        f.model = static_cast<int32_t>((l1.eax >> 4) & 0xf);
        f.processorType = static_cast<int32_t>((l1.eax >> 12) & 0x3);
        f.leaf1Edx = static_cast<int32_t>(l1.edx);
        f.mmx = static_cast<int32_t>(dsp::Bit(l1.edx, 23));
        f.sse = static_cast<int32_t>(dsp::Bit(l1.edx, 25));
        f.sse2 = static_cast<int32_t>(dsp::Bit(l1.edx, 26));
        f.manyLogical = dsp::ManyLogical(l1) ? 1 : 0;
        f.sse3 = static_cast<int32_t>(dsp::Bit(l1.ecx, 0));
        f.ssse3 = static_cast<int32_t>(dsp::Bit(l1.ecx, 9));
        f.longMode = dsp::LongMode(cpu);
        f.coresPerPackage = dsp::CoresPerPackage(cpu);
        const dsp::CpuidRegs l2 = cpu.Cpuid(2, 0);
        f.leaf2Eax = static_cast<int32_t>(l2.eax);
        f.leaf2Edx = static_cast<int32_t>(l2.edx);
    }
    *features = f;
}

extern "C" int32_t DspCpuMaxLeaf(void) {
    const dsp::CpuAccess& cpu = Cpu();
    return cpu.IdFlagToggles() ? static_cast<int32_t>(cpu.Cpuid(0, 0).eax) : 0;
}
extern "C" int32_t DspCpuHasTsc(void) { return dsp::Leaf1Bit(3, 4); }
extern "C" int32_t DspCpuHasMmx(void) { return dsp::Leaf1Bit(3, 23); }
extern "C" int32_t DspCpuHasSse(void) { return dsp::Leaf1Bit(3, 25); }
extern "C" int32_t DspCpuHasSse2(void) { return dsp::Leaf1Bit(3, 26); }
extern "C" int32_t DspCpuHasSse3(void) { return dsp::Leaf1Bit(2, 0); }
extern "C" int32_t DspCpuHasSsse3(void) { return dsp::Leaf1Bit(2, 9); }

extern "C" int32_t DspCpuHasManyLogical(void) {
    const dsp::CpuAccess& cpu = Cpu();
    return cpu.IdFlagToggles() && dsp::ManyLogical(cpu.Cpuid(1, 0)) ? 1 : 0;
}

extern "C" int32_t DspCpuHasLongMode(void) {
    const dsp::CpuAccess& cpu = Cpu();
    return cpu.IdFlagToggles() ? dsp::LongMode(cpu) : 0;
}

extern "C" int32_t DspCpuCoresPerPackage(void) {
    const dsp::CpuAccess& cpu = Cpu();
    return cpu.IdFlagToggles() ? dsp::CoresPerPackage(cpu) : 1;
}

// Same result as DspCpuCoresPerPackage, which already answers 1 without CPUID.
extern "C" int32_t DspCpuCoreCount(void) { return DspCpuidAvailable() ? DspCpuCoresPerPackage() : 1; }

extern "C" uint64_t DspReadTimeStampCounter(void) { return __rdtsc(); }
extern "C" uint64_t DspCpuClocks(void) { return DspReadTimeStampCounter(); }

extern "C" int32_t DspCpuCacheDescriptorLookup(const DspCacheDescriptorPair* table) {
    const dsp::CpuAccess& cpu = Cpu();
    if (!cpu.IdFlagToggles()) return -1;
    return dsp::LookupCacheDescriptor(cpu.Cpuid(2, 0), table);
}

// NaN means an exponent of all ones with a non-zero fraction; an infinity has a zero fraction and
// gives 0.
extern "C" int32_t DspIsNanF64(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    return ((bits >> 52) & 0x7ff) == 0x7ff && (bits & 0xfffffffffffffULL) != 0 ? 1 : 0;
}

// An exponent of all ones gives 0, so both infinities and every NaN count as not finite.
extern "C" int32_t DspIsFiniteF64(double value) {
    return ((std::bit_cast<uint64_t>(value) >> 52) & 0x7ff) == 0x7ff ? 0 : 1;
}

extern "C" int32_t DspConstantOne(void) { return 1; }

// target must point to writable storage; it receives 1 and 1 is returned.
extern "C" int32_t DspStoreOne(int32_t* target) {
    *target = 1;
    return 1;
}
