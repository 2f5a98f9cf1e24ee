/*
 * Supplies BuildTest's parameters and hooks: AllBuilds lists each build of this deliverable with
 * its dispatch column and a code that forces it, ProcessorRuns asks the compiler's own feature
 * tests, SetUp saves the current index before forcing the build, and TearDown puts the saved index
 * back unless the test was skipped before anything was saved.
 */
#include "tests/dsp/core/build_test.h"

namespace dsp::test {

const std::vector<BuildInfo>& AllBuilds() {
#if defined(__x86_64__)
    static const std::vector<BuildInfo> builds = {
        {"gen", "generic", 0, 0},
        {"sse3", "SSE3", 1, 0x20},
        {"ssse3", "SSSE3", 2, 0x21},
    };
#else
    static const std::vector<BuildInfo> builds = {
        {"gen", "generic (x87)", 0, 0},
        {"sse", "SSE", 1, 5},
        {"sse2", "SSE2", 2, 6},
        {"sse3", "SSE3", 3, 8},
    };
#endif
    return builds;
}

bool ProcessorRuns(const BuildInfo& build) {
    __builtin_cpu_init();
    const std::string name = build.name;
    if (name == "gen") return true;
    if (name == "sse") return __builtin_cpu_supports("sse");
    if (name == "sse2") return __builtin_cpu_supports("sse2");
    if (name == "sse3") return __builtin_cpu_supports("sse3");
    if (name == "ssse3") return __builtin_cpu_supports("ssse3");
    return false;
}

std::string BuildParamName(const ::testing::TestParamInfo<BuildInfo>& info) { return info.param.name; }

void BuildTest::SetUp() {
    const BuildInfo& build = GetParam();
    if (!ProcessorRuns(build)) GTEST_SKIP() << "this processor cannot run the " << build.label << " build";
    savedVariant_ = DspCpuVariant.load(std::memory_order_relaxed);
    // Forcing and then checking the column actually chosen makes a forceCode that maps to the
    // wrong column fail here, not in the test body. TearDown still restores the index if either
    // assertion fails, because only a skip leaves it unsaved.
    ASSERT_EQ(DspDispatchForce(build.forceCode), DspStatusOk);
    ASSERT_EQ(DspCpuVariant.load(std::memory_order_relaxed), build.variant);
}

void BuildTest::TearDown() {
    if (!IsSkipped()) DspCpuVariant.store(savedVariant_, std::memory_order_relaxed);
}

}  // namespace dsp::test
