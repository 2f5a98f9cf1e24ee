// A program of its own, so that nothing has touched the dispatch index yet:
// before any initialisation every entry runs the generic build.
#include <gtest/gtest.h>

#include "dsp/core/cpu.h"
#include "dsp/core/dispatch.h"

namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}

namespace {

TEST(FreshProcessTest, GenericBuildRunsBeforeAnyInit) {
    ASSERT_EQ(DspCpuVariant.load(), 0);
    // The column the entries take is the generic build's.
    EXPECT_EQ(DspDispatchTable.DspCopyI16[DspCpuVariant.load()], &dsp::gen::DspCopyI16);
    EXPECT_EQ(DspDispatchTable.DspAlignedAlloc[DspCpuVariant.load()], &dsp::gen::DspAlignedAlloc);
    int16_t src[4] = {1, -2, 3, -4}, dst[4] = {};
    ASSERT_EQ(DspCopyI16(src, dst, 4), DspStatusOk);
    EXPECT_EQ(dst[3], -4);
    EXPECT_EQ(DspCpuVariant.load(), 0);  // calling entries changes nothing

    // The first initialisation sets the index.
    const DspCpuCode code = DspCpuDetect();
    EXPECT_EQ(DspCpuVariant.load(), 0);  // detection alone has no side effect
    (void)DspDispatchInit();
    // (Which code this processor gets is checked against its own CPUID in
    // the dispatch tests; here only that the index now follows it.)
    EXPECT_EQ(DspCpuVariant.load(), dsp::InitVariantForCode(dsp::kThisDeliverable, code));
}

}  // namespace
