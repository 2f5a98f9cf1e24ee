// The dispatch index: forcing, and detection on the real processor.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>

#include "dsp/core/cpu.h"
#include "dsp/core/dispatch.h"

namespace dsp::test {
namespace {

// Saves the global dispatch index before each test and stores it back afterwards, because every
// test here overwrites it (by forcing, by detection or by direct stores) and later tests in the
// process read it.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = DspCpuVariant.load(); }
    void TearDown() override { DspCpuVariant.store(saved_); }

private:
    int32_t saved_ = 0;
};

// kRefused: DspDispatchForce returns 21 and keeps the index.
constexpr int32_t kRefused = -1;

// One processor code with the index each deliverable's force table gives it, or kRefused. For
// example, code 0x20 forces 1 on x86-64 and 3 on i386, while 0x22 is accepted on x86-64 only.
struct ForceRow {
    DspCpuCode code;
    int32_t x86_64;
    int32_t i386;
};
constexpr ForceRow kForceRows[] = {
    {-1, 0, 0},          {0, 0, 0},           {1, kRefused, 0},    {2, kRefused, 0},    {3, kRefused, 0},
    {4, kRefused, 0},    {5, kRefused, 1},    {6, kRefused, 2},    {7, kRefused, 2},    {8, kRefused, 3},
    {9, kRefused, 2},    {10, kRefused, 3},   {0x10, kRefused, 1}, {0x11, kRefused, 1}, {0x20, 1, 3},
    {0x21, 2, 3},        {0x22, 2, kRefused}, {0x40, kRefused, 1}, {0x41, kRefused, 2}, {0x42, kRefused, 3},
    {0x43, 0, kRefused}, {0x44, kRefused, kRefused}, {-2, kRefused, kRefused}, {11, kRefused, kRefused},
    {0x7fffffff, kRefused, kRefused},
};

// ForceVariantForCode is queried for both deliverables, so a single build also checks the other
// deliverable's table.
TEST_F(DispatchTest, ForceTablesOfBothDeliverables) {
    for (const ForceRow& r : kForceRows) {
        EXPECT_EQ(ForceVariantForCode(Deliverable::kX86_64, r.code), r.x86_64) << r.code;
        EXPECT_EQ(ForceVariantForCode(Deliverable::kI386, r.code), r.i386) << r.code;
    }
}

TEST_F(DispatchTest, ForceStoresOrRefuses) {
    for (const ForceRow& r : kForceRows) {
        const int32_t expected = kThisDeliverable == Deliverable::kX86_64 ? r.x86_64 : r.i386;
        // Presetting 1 makes a refusal observable: a refused code must leave 1 in place, whereas
        // an accepted code must overwrite it with the row's value.
        DspCpuVariant.store(1);
        const DspStatus status = DspDispatchForce(r.code);
        if (expected == kRefused) {
            EXPECT_EQ(status, DspStatusUnknownCpuCode) << r.code;
            EXPECT_EQ(DspCpuVariant.load(), 1) << r.code;
        } else {
            EXPECT_EQ(status, DspStatusOk) << r.code;
            EXPECT_EQ(DspCpuVariant.load(), expected) << r.code;
        }
    }
}

// Expectations from the processor's own CPUID, read here without the library.
struct RealCpu {
    bool intel = false;
    bool sse = false, sse2 = false, sse3 = false, ssse3 = false, longMode = false;
    unsigned family = 0;
};

// The vendor name is EBX, EDX and ECX of leaf 0 in that order, terminated by the zeroed 13th byte.
// Family is only EAX bits 8-11 of leaf 1, with no extended-family field. Long mode stays false
// unless leaf 0x80000000 reports that leaf 0x80000001 exists.
RealCpu ReadRealCpu() {
    RealCpu r;
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    r.intel = std::strcmp(vendor, "GenuineIntel") == 0;
    __cpuid(1, a, b, c, d);
    r.family = (a >> 8) & 0xf;
    r.sse = (d >> 25) & 1;
    r.sse2 = (d >> 26) & 1;
    r.sse3 = c & 1;
    r.ssse3 = (c >> 9) & 1;
    __cpuid(0x80000000u, a, b, c, d);
    if (a >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        r.longMode = (d >> 29) & 1;
    }
    return r;
}

TEST_F(DispatchTest, RealProcessorDetection) {
    const RealCpu cpu = ReadRealCpu();
    DspCpuCode code;
    int32_t variant;
#if defined(__x86_64__)
    // Every x86-64 processor has long mode.
    code = cpu.ssse3 ? 0x21 : cpu.intel ? 0x20 : 0x43;
    variant = cpu.ssse3 ? 2 : cpu.intel ? 1 : 0;
#else
    // Intel family 6 with SSE2 and SSE3 expects code 10 and index 3. Other vendors take the code
    // of their highest feature and the index InitVariantForCode derives from it. Other Intel
    // families are skipped.
    if (cpu.intel && cpu.family == 6 && cpu.sse2 && cpu.sse3) {
        code = 10;
        variant = 3;
    } else if (!cpu.intel) {
        code = cpu.ssse3 ? 0x21 : cpu.sse3 ? 0x42 : cpu.sse2 ? 0x41 : cpu.sse ? 0x40 : 0;
        variant = InitVariantForCode(Deliverable::kI386, code);
    } else {
        GTEST_SKIP() << "no expectation written for this Intel family " << cpu.family;
    }
#endif
    EXPECT_EQ(DspCpuidAvailable(), 1);
    EXPECT_EQ(DspCpuIsGenuineIntel(), cpu.intel ? 1 : 0);
    EXPECT_EQ(DspCpuDetect(), code);
    // For another vendor Init reports DspStatusNotGenuineIntel, yet the next check still expects
    // the detected index to have been stored.
    EXPECT_EQ(DspDispatchInit(), cpu.intel ? DspStatusOk : DspStatusNotGenuineIntel);
    EXPECT_EQ(DspCpuVariant.load(), variant);
    // Every call stores the same value again.
    EXPECT_EQ(DspDispatchInit(), cpu.intel ? DspStatusOk : DspStatusNotGenuineIntel);
    EXPECT_EQ(DspCpuVariant.load(), variant);

    DspCpuFeatures f;
    DspCpuFeaturesRead(&f);
    EXPECT_EQ(f.sse2, cpu.sse2 ? 1 : 0);
    EXPECT_EQ(f.ssse3, cpu.ssse3 ? 1 : 0);
    EXPECT_EQ(f.longMode, cpu.longMode ? 1 : 0);
    EXPECT_EQ(f.family, static_cast<int32_t>(cpu.family));
    EXPECT_GE(DspCpuCoreCount(), 1);
}

TEST_F(DispatchTest, TimeStampCounterAdvances) {
    const uint64_t a = DspReadTimeStampCounter();
    const uint64_t b = DspCpuClocks();
    EXPECT_GT(b, a);
}

TEST_F(DispatchTest, EntriesFollowTheIndex) {
    // The table's columns are distinct builds; each entry reaches the
    // column the index selects (observed through the row's pointers).
    for (int32_t v = 0; v < kDspBuildCount; ++v)
        for (int32_t w = v + 1; w < kDspBuildCount; ++w)
            EXPECT_NE(DspDispatchTable.DspCopyI16[v], DspDispatchTable.DspCopyI16[w]);
    int16_t src[3] = {1, 2, 3}, dst[3] = {};
    for (int32_t v = 0; v < kDspBuildCount; ++v) {
        // Storing the index directly reaches every column from 0 to kDspBuildCount-1 without going
        // through a processor code.
        DspCpuVariant.store(v);
        ASSERT_EQ(DspCopyI16(src, dst, 3), DspStatusOk);
        EXPECT_EQ(dst[2], 3);
    }
}

}  // namespace
}  // namespace dsp::test
