// Runs a test once per processor build of the running deliverable.
//
//   class CopyTest : public dsp::test::BuildTest {};
//   TEST_P(CopyTest, MatchesGeneric) { ... DspCopyI16(...) ... }
//   DSP_INSTANTIATE_BUILD_TEST(CopyTest);
//
// Each instance (CopyTest.MatchesGeneric/gen, /sse3, /ssse3; on i386 /gen,
// /sse, /sse2, /sse3) forces its build with DspDispatchForce, so every entry
// called in the test runs that build, and restores the previous index after
// the test.  A build the processor cannot run is skipped with a message.
// Compare with the generic build through its column of the table:
// DSP_GENERIC(DspCopyI16)(src, dst, len).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/core/dispatch.h"

namespace dsp::test {

struct BuildInfo {
    const char* name;      // namespace of the build: gen, sse3, ...
    const char* label;     // readable name
    int32_t variant;       // its column in the dispatch table
    DspCpuCode forceCode;  // a code DspDispatchForce maps to it
};

// The builds of this deliverable, in column order.
const std::vector<BuildInfo>& AllBuilds();
// True when the processor can run the build (checked without the library's
// own detection).
bool ProcessorRuns(const BuildInfo& build);
inline void PrintTo(const BuildInfo& build, std::ostream* os) { *os << build.label << " build"; }
std::string BuildParamName(const ::testing::TestParamInfo<BuildInfo>& info);

class BuildTest : public ::testing::TestWithParam<BuildInfo> {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    int32_t savedVariant_ = 0;
};

}  // namespace dsp::test

#define DSP_GENERIC(name) (DspDispatchTable.name[0])

#define DSP_INSTANTIATE_BUILD_TEST(suite) \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(::dsp::test::AllBuilds()), ::dsp::test::BuildParamName)
