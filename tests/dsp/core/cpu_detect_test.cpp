// Processor classification against fake processors, for both deliverables.
#include <gtest/gtest.h>

#include "dsp/core/cpu.h"
#include "dsp/core/dispatch.h"
#include "tests/dsp/core/fake_cpu.h"

namespace dsp::test {
namespace {

using F = CpuFeature;

// One fake processor with the code each rule set should give it. A single snapshot of it is
// classified under both rules, so the i386 and x86-64 rules are both checked whichever deliverable
// runs the test.
struct DetectCase {
    const char* what;
    FakeCpu cpu;
    DspCpuCode x86_64;  // code under the x86-64 rules
    DspCpuCode i386;    // code under the i386 rules
};

std::vector<DetectCase> DetectCases() {
    // The expected codes match "Intel family 6 SSE3" (0x42, 10), so setting all eight
    // extended-family bits of leaf 1 EAX must leave the classification unchanged.
    FakeCpu extendedFamily = FakeCpu::Intel(6, {F::kSse, F::kSse2, F::kSse3});
    extendedFamily.leaf1.eax |= 0x0ff00000u;  // extended family bits are not read
    FakeCpu noExtendedLeaf = FakeCpu::Intel(15, {F::kSse, F::kSse2, F::kSse3, F::kLongMode});
    // With 0x80000000 as the highest extended leaf, leaf 0x80000001, which carries the long-mode
    // bit, cannot be asked. The expected codes then equal those of "Intel family 15 SSE3 no long
    // mode".
    noExtendedLeaf.maxExtendedLeaf = 0x80000000u;  // long-mode bit present but unreachable
    FakeCpu oneLogical = FakeCpu::Intel(15, {F::kSse, F::kSse2});
    // EDX bit 28 claims hyper-threading, but EBX bits 16-23 give a logical count of 1. The case
    // expects 6 on i386, as for one logical processor, and not the 7 of kManyLogical.
    oneLogical.leaf1.edx |= 1u << 28;  // hyper-threading bit with a count of 1
    oneLogical.leaf1.ebx |= 1u << 16;
    // The family changes the result: under the i386 rules, long mode with SSE3 gives 10 on family
    // 6 but 0x20 on family 15. The x86-64 rules give 0x20 for both.
    return {
        {"no CPUID", FakeCpu::NoCpuid(), 0, 0},
        {"Intel long mode SSSE3", FakeCpu::Intel(6, {F::kMmx, F::kSse, F::kSse2, F::kSse3, F::kSsse3, F::kLongMode}), 0x21, 10},
        {"Intel long mode SSE3", FakeCpu::Intel(6, {F::kMmx, F::kSse, F::kSse2, F::kSse3, F::kLongMode}), 0x20, 10},
        {"Intel long mode without SSE3", FakeCpu::Intel(6, {F::kSse, F::kSse2, F::kLongMode}), 0x20, 9},
        {"Intel long mode, no extensions at all", FakeCpu::Intel(6, {F::kLongMode}), 0x20, 3},
        {"Intel family 15 long mode SSE3", FakeCpu::Intel(15, {F::kSse, F::kSse2, F::kSse3, F::kLongMode}), 0x20, 0x20},
        {"Intel family 15 long mode SSSE3", FakeCpu::Intel(15, {F::kSse, F::kSse2, F::kSse3, F::kSsse3, F::kLongMode}), 0x21, 0x21},
        {"Intel family 15 SSE3 no long mode", FakeCpu::Intel(15, {F::kSse, F::kSse2, F::kSse3}), 0x42, 8},
        {"Intel family 15 SSE2 one logical", FakeCpu::Intel(15, {F::kSse, F::kSse2}), 0x41, 6},
        {"Intel family 15 SSE2 count of one", oneLogical, 0x41, 6},
        {"Intel family 15 SSE2 many logical", FakeCpu::Intel(15, {F::kSse, F::kSse2, F::kManyLogical}), 0x41, 7},
        {"Intel family 15 without SSE2", FakeCpu::Intel(15, {F::kMmx, F::kSse}), 0x40, 0x11},
        {"Intel family 15 nothing", FakeCpu::Intel(15), 0, 0x11},
        {"Intel family 15 long mode unreachable", noExtendedLeaf, 0x42, 8},
        {"Intel family 7", FakeCpu::Intel(7, {F::kSse}), 0x40, 0x10},
        {"Intel family 6 SSSE3 no long mode", FakeCpu::Intel(6, {F::kSse, F::kSse2, F::kSse3, F::kSsse3}), 0x21, 10},
        {"Intel family 6 SSE3", FakeCpu::Intel(6, {F::kSse, F::kSse2, F::kSse3}), 0x42, 10},
        {"Intel family 6 SSE2", FakeCpu::Intel(6, {F::kMmx, F::kSse, F::kSse2}), 0x41, 9},
        {"Intel family 6 SSE", FakeCpu::Intel(6, {F::kMmx, F::kSse}), 0x40, 5},
        {"Intel family 6 MMX", FakeCpu::Intel(6, {F::kMmx}), 0, 4},
        {"Intel family 6 nothing", FakeCpu::Intel(6), 0, 3},
        {"Intel family 6, extended family bits set", extendedFamily, 0x42, 10},
        {"Intel family 5 MMX", FakeCpu::Intel(5, {F::kMmx}), 0, 2},
        {"Intel family 5", FakeCpu::Intel(5), 0, 1},
        {"Intel family 4", FakeCpu::Intel(4), 0, 0},
        {"Intel family 4 with SSE2", FakeCpu::Intel(4, {F::kSse, F::kSse2}), 0x41, 0x41},
        {"other vendor long mode SSE3", FakeCpu::OtherVendor({F::kSse, F::kSse2, F::kSse3, F::kLongMode}), 0x43, 0x42},
        {"other vendor long mode SSSE3", FakeCpu::OtherVendor({F::kSse, F::kSse2, F::kSse3, F::kSsse3, F::kLongMode}), 0x21, 0x21},
        {"other vendor SSE3", FakeCpu::OtherVendor({F::kSse, F::kSse2, F::kSse3}), 0x42, 0x42},
        {"other vendor SSE2", FakeCpu::OtherVendor({F::kSse, F::kSse2}), 0x41, 0x41},
        {"other vendor SSE", FakeCpu::OtherVendor({F::kSse}), 0x40, 0x40},
        {"other vendor nothing", FakeCpu::OtherVendor(), 0, 0},
    };
}

TEST(CpuDetectTest, ClassifiesFakeProcessorsUnderBothRuleSets) {
    for (const DetectCase& c : DetectCases()) {
        SCOPED_TRACE(c.what);
        // Each case installs its own fake for one loop iteration only, so no case sees the
        // processor of the one before it.
        ScopedCpu installed(c.cpu);
        const CpuSnapshot snapshot = ReadCpuSnapshot();
        EXPECT_EQ(ClassifyCpu(Deliverable::kX86_64, snapshot), c.x86_64);
        EXPECT_EQ(ClassifyCpu(Deliverable::kI386, snapshot), c.i386);
        // DspCpuDetect applies only the rules of the deliverable this test was built as, so it
        // must match that column of the case.
        EXPECT_EQ(DspCpuDetect(), kThisDeliverable == Deliverable::kX86_64 ? c.x86_64 : c.i386);
    }
}

// DspDispatchInit on fake processors: the index it stores and its status.
TEST(CpuDetectTest, DispatchInitOnFakeProcessors) {
    // DspDispatchInit writes the process-wide index, so the real value is saved here and put back
    // after the loop.
    const int32_t saved = DspCpuVariant.load();
    for (const DetectCase& c : DetectCases()) {
        SCOPED_TRACE(c.what);
        ScopedCpu installed(c.cpu);
        const DspCpuCode code = kThisDeliverable == Deliverable::kX86_64 ? c.x86_64 : c.i386;
        // No row of InitMappingOfEveryCode maps to -7, so an init that never wrote the index would
        // fail the next check.
        DspCpuVariant.store(-7);
        const DspStatus status = DspDispatchInit();
        EXPECT_EQ(DspCpuVariant.load(), InitVariantForCode(kThisDeliverable, code));
        // The status depends only on the vendor: a processor without CPUID also gets
        // DspStatusNotGenuineIntel. The index is still set in that case.
        const bool intel = c.cpu.hasCpuid && c.cpu.vendor == "GenuineIntel";
        EXPECT_EQ(status, intel ? DspStatusOk : DspStatusNotGenuineIntel);
    }
    DspCpuVariant.store(saved);
}

TEST(CpuDetectTest, PartEdgeCases) {
    const int32_t saved = DspCpuVariant.load();
    // Two separate blocks, so the first fake is gone before the second one is installed.
    if (kThisDeliverable == Deliverable::kX86_64) {
        // Another vendor without SSSE3: generic build, status 20.
        ScopedCpu other(FakeCpu::OtherVendor({F::kSse, F::kSse2, F::kSse3, F::kLongMode}));
        // The row table maps 0x43 to column 0 on x86-64, which is why the index below is 0.
        EXPECT_EQ(DspCpuDetect(), 0x43);
        EXPECT_EQ(DspDispatchInit(), DspStatusNotGenuineIntel);
        EXPECT_EQ(DspCpuVariant.load(), 0);
    }
    if (kThisDeliverable == Deliverable::kX86_64) {
        // ... with SSSE3: the SSSE3 build, still status 20.
        ScopedCpu other(FakeCpu::OtherVendor({F::kSse, F::kSse2, F::kSse3, F::kSsse3, F::kLongMode}));
        EXPECT_EQ(DspDispatchInit(), DspStatusNotGenuineIntel);
        // The other vendor's code here is 0x21, which the row table maps to column 2 on x86-64,
        // the SSSE3 build.
        EXPECT_EQ(DspCpuVariant.load(), 2);
    }
    {
        ScopedCpu none(FakeCpu::NoCpuid());
        EXPECT_EQ(DspDispatchInit(), DspStatusNotGenuineIntel);
        EXPECT_EQ(DspCpuVariant.load(), 0);
    }
    DspCpuVariant.store(saved);
}

// Every code of the code table and where DspDispatchInit maps it.
TEST(CpuDetectTest, InitMappingOfEveryCode) {
    // Worked contrast: 0x20 is column 1 on x86-64 but column 3 on i386, and 0x22 is column 2 on
    // x86-64 but column 0 on i386. Codes outside the table (-1, 0x44, 11, 0x12) fall to column 0
    // under both rules.
    struct Row { DspCpuCode code; int32_t x86_64, i386; };
    const Row rows[] = {
        {0, 0, 0},   {1, 0, 0},   {2, 0, 0},    {3, 0, 0},    {4, 0, 0},    {5, 0, 1},    {6, 0, 2},
        {7, 0, 2},   {8, 0, 3},   {9, 0, 2},    {10, 0, 3},   {0x10, 0, 1}, {0x11, 0, 1}, {0x20, 1, 3},
        {0x21, 2, 3}, {0x22, 2, 0}, {0x40, 0, 1}, {0x41, 0, 2}, {0x42, 0, 3}, {0x43, 0, 0}, {-1, 0, 0},
        {0x44, 0, 0}, {11, 0, 0},  {0x12, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(InitVariantForCode(Deliverable::kX86_64, r.code), r.x86_64) << r.code;
        EXPECT_EQ(InitVariantForCode(Deliverable::kI386, r.code), r.i386) << r.code;
    }
}

TEST(CpuDetectTest, FeatureRecordFromRegisters) {
    FakeCpu cpu = FakeCpu::Intel(15, {F::kMmx, F::kSse, F::kSse2, F::kSse3, F::kSsse3, F::kLongMode, F::kManyLogical});
    // In leaf 1 EAX, bits 0-3 are the stepping, 4-7 the model and 12-13 the type. The OR adds
    // these fields next to the family bits that Intel(15) set.
    cpu.leaf1.eax |= 0x2000u | 0x50u | 0x7u;  // type 2, model 5, stepping 7
    cpu.leaf2 = {0x665b5001u, 0, 0, 0x007c7040u};
    // Leaf 4 EAX bits 26-31 hold cores per package minus one, so 3 here reads back as 4.
    cpu.leaf4Eax = 3u << 26;
    ScopedCpu installed(cpu);
    DspCpuFeatures f;
    DspCpuFeaturesRead(&f);
    EXPECT_EQ(f.family, 15);
    EXPECT_EQ(f.stepping, 7);
    EXPECT_EQ(f.model, 5);
    EXPECT_EQ(f.processorType, 2);
    EXPECT_EQ(static_cast<uint32_t>(f.leaf1Edx), cpu.leaf1.edx);
    EXPECT_EQ(static_cast<uint32_t>(f.leaf2Eax), 0x665b5001u);
    EXPECT_EQ(static_cast<uint32_t>(f.leaf2Edx), 0x007c7040u);
    // All seven requested features must read as present at once.
    EXPECT_EQ(f.mmx + f.sse + f.sse2 + f.sse3 + f.ssse3 + f.longMode + f.manyLogical, 7);
    EXPECT_EQ(f.coresPerPackage, 4);

    // Editing the installed fake through cpu() changes what the next read sees. With leaf 4 out of
    // range the core count falls back to 1, and with no extended leaf long mode reads 0.
    installed.cpu().maxBasicLeaf = 3;  // no leaf 4: one core
    installed.cpu().maxExtendedLeaf = 0x80000000u;
    DspCpuFeaturesRead(&f);
    EXPECT_EQ(f.coresPerPackage, 1);
    EXPECT_EQ(f.longMode, 0);
    // A null destination is accepted and writes nothing.
    DspCpuFeaturesRead(nullptr);  // ignored

    // Without CPUID, a second read of the same record zeroes the family and the features, and
    // leaves one core per package.
    ScopedCpu none(FakeCpu::NoCpuid());
    DspCpuFeaturesRead(&f);
    EXPECT_EQ(f.family, 0);
    EXPECT_EQ(f.sse2, 0);
    EXPECT_EQ(f.coresPerPackage, 1);
}

TEST(CpuDetectTest, QueriesOnFakeProcessors) {
    // SSE2 and SSSE3 are set without SSE, MMX or SSE3, so each query is shown to read its own bit
    // rather than infer it from another.
    FakeCpu cpu = FakeCpu::Intel(6, {F::kTsc, F::kSse2, F::kSsse3, F::kLongMode});
    // 7 in bits 26-31 means 8 cores, and 0xb as the highest basic leaf keeps leaf 4 reachable.
    cpu.leaf4Eax = 7u << 26;
    cpu.maxBasicLeaf = 0xb;
    {
        ScopedCpu installed(cpu);
        EXPECT_EQ(DspCpuidAvailable(), 1);
        EXPECT_EQ(DspCpuIsGenuineIntel(), 1);
        EXPECT_EQ(DspCpuMaxLeaf(), 0xb);
        EXPECT_EQ(DspCpuHasTsc(), 1);
        EXPECT_EQ(DspCpuHasMmx(), 0);
        EXPECT_EQ(DspCpuHasSse(), 0);
        EXPECT_EQ(DspCpuHasSse2(), 1);
        EXPECT_EQ(DspCpuHasSse3(), 0);
        EXPECT_EQ(DspCpuHasSsse3(), 1);
        EXPECT_EQ(DspCpuHasLongMode(), 1);
        EXPECT_EQ(DspCpuHasManyLogical(), 0);
        EXPECT_EQ(DspCpuCoresPerPackage(), 8);
        EXPECT_EQ(DspCpuCoreCount(), 8);
    }
    {
        // Another vendor is not GenuineIntel, yet its feature bits such as many-logical are still
        // reported.
        ScopedCpu installed(FakeCpu::OtherVendor({F::kManyLogical}));
        EXPECT_EQ(DspCpuIsGenuineIntel(), 0);
        EXPECT_EQ(DspCpuHasManyLogical(), 1);
    }
    {
        ScopedCpu installed(FakeCpu::NoCpuid());
        EXPECT_EQ(DspCpuidAvailable(), 0);
        EXPECT_EQ(DspCpuIsGenuineIntel(), 0);
        EXPECT_EQ(DspCpuMaxLeaf(), 0);
        EXPECT_EQ(DspCpuHasSse2(), 0);
        EXPECT_EQ(DspCpuHasLongMode(), 0);
        // Without CPUID both core counts fall back to 1, not 0.
        EXPECT_EQ(DspCpuCoreCount(), 1);
        EXPECT_EQ(DspCpuCoresPerPackage(), 1);
    }
}

TEST(CpuDetectTest, CacheDescriptorLookup) {
    // Table order decides (largest first), not the order of the descriptors.
    const DspCacheDescriptorPair table[] = {{0x47, 8}, {0x7d, 2}, {0x22, 512}, {0, 0}};
    struct Case { const char* what; CpuidRegs leaf2; int32_t expected; };
    // Worked case: EAX 0x00227d01 holds the bytes 01, 7d, 22. 0x7d comes first in the table, so
    // the result is 2. A repeat count of 02 gives -1, and a register with bit 31 set gives no
    // descriptors at all.
    const Case cases[] = {
        {"0x22 before 0x7d", {0x00227d01u, 0, 0, 0}, 2},
        {"0x7d before 0x22", {0x007d2201u, 0, 0, 0}, 2},
        {"only 0x22, in EDX", {0x00000001u, 0, 0, 0x00002200u}, 512},
        {"no match", {0x00304001u, 0x50, 0, 0}, -1},
        {"leaf must run twice", {0x00227d02u, 0, 0, 0}, -1},
        {"register with bit 31 dropped", {0x00000001u, 0x80004700u, 0, 0}, -1},
        {"all registers dropped", {0x80470001u, 0, 0x80000047u, 0}, -1},
        {"0x47 in ECX", {0x00000001u, 0, 0x47000000u, 0}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCpu cpu = FakeCpu::Intel(6);
        cpu.leaf2 = c.leaf2;
        ScopedCpu installed(cpu);
        EXPECT_EQ(DspCpuCacheDescriptorLookup(table), c.expected);
    }
    {
        // EAX's low byte (the repeat count) is no descriptor; a pair compares
        // the low byte of its descriptor.
        const DspCacheDescriptorPair lowBytes[] = {{0x01, 77}, {0x147, 88}, {0, 0}};
        FakeCpu cpu = FakeCpu::Intel(6);
        cpu.leaf2 = {0x00000001u, 0x00000047u, 0, 0};
        ScopedCpu installed(cpu);
        EXPECT_EQ(DspCpuCacheDescriptorLookup(lowBytes), 88);
    }
    // Without CPUID there are no descriptors to find, so the lookup gives -1.
    ScopedCpu none(FakeCpu::NoCpuid());
    EXPECT_EQ(DspCpuCacheDescriptorLookup(table), -1);
}

}  // namespace
}  // namespace dsp::test
