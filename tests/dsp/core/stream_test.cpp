// The stream kernels of the SIMD builds: bit-identical to the generic build at
// every length and misalignment (ordinary and non-temporal stores), and the
// plan that decides when they ask for the cache size and bypass the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsp/core/builds.h"
#include "dsp/core/dispatch.h"
#include "dsp/core/memory.h"
#include "dsp/core/stream_plan.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/fake_cpu.h"

// Every build's own copies of the operations, direct names included.
#define DSP_DECLARE_BUILD(ns) namespace dsp::ns {
DSP_DECLARE_BUILD(gen)
#include "dsp/core/build_decls.inc"
}
#if defined(__x86_64__)
DSP_DECLARE_BUILD(sse3)
#include "dsp/core/build_decls.inc"
}
DSP_DECLARE_BUILD(ssse3)
#include "dsp/core/build_decls.inc"
}
#else
DSP_DECLARE_BUILD(sse)
#include "dsp/core/build_decls.inc"
}
DSP_DECLARE_BUILD(sse2)
#include "dsp/core/build_decls.inc"
}
DSP_DECLARE_BUILD(sse3)
#include "dsp/core/build_decls.inc"
}
#endif
#undef DSP_DECLARE_BUILD

namespace dsp::test {
namespace {

// One copy, zero or fill of one build behind a uniform signature; width in
// bytes per element.
struct Op {
    std::string name;
    bool copies;
    size_t width;
    std::function<DspStatus(const void*, void*, int32_t)> call;
};

template <class T>
const T* In(const void* p) { return static_cast<const T*>(p); }
template <class T>
T* Out(void* p) { return static_cast<T*>(p); }

// Every copy, zero and fill operation of the build in namespace ns.
#define DSP_BUILD_OPS(ns)                                                                                               \
    std::vector<Op> {                                                                                                   \
        {"DspCopyU8", true, 1, [](const void* s, void* d, int32_t n) { return ns::DspCopyU8(In<uint8_t>(s), Out<uint8_t>(d), n); }}, \
        {"DspCopyI16", true, 2, [](const void* s, void* d, int32_t n) { return ns::DspCopyI16(In<int16_t>(s), Out<int16_t>(d), n); }}, \
        {"DspCopyI32", true, 4, [](const void* s, void* d, int32_t n) { return ns::DspCopyI32(In<int32_t>(s), Out<int32_t>(d), n); }}, \
        {"DspCopyWidth4", true, 4, [](const void* s, void* d, int32_t n) { return ns::DspCopyWidth4(s, d, n); }},        \
        {"DspCopyWidth8", true, 8, [](const void* s, void* d, int32_t n) { return ns::DspCopyWidth8(s, d, n); }},        \
        {"DspCopyWidth16", true, 16, [](const void* s, void* d, int32_t n) { return ns::DspCopyWidth16(s, d, n); }},     \
        {"DspZeroU8", false, 1, [](const void*, void* d, int32_t n) { return ns::DspZeroU8(Out<uint8_t>(d), n); }},      \
        {"DspZeroI16", false, 2, [](const void*, void* d, int32_t n) { return ns::DspZeroI16(Out<int16_t>(d), n); }},    \
        {"DspZeroI32", false, 4, [](const void*, void* d, int32_t n) { return ns::DspZeroI32(Out<int32_t>(d), n); }},    \
        {"DspZeroWidth4", false, 4, [](const void*, void* d, int32_t n) { return ns::DspZeroWidth4(d, n); }},            \
        {"DspZeroWidth8", false, 8, [](const void*, void* d, int32_t n) { return ns::DspZeroWidth8(d, n); }},            \
        {"DspZeroWidth16", false, 16, [](const void*, void* d, int32_t n) { return ns::DspZeroWidth16(d, n); }},         \
        {"DspFillU8", false, 1, [](const void*, void* d, int32_t n) { return ns::DspFillU8(0x1c3, Out<uint8_t>(d), n); }}, \
        {"DspFillI16", false, 2, [](const void*, void* d, int32_t n) { return ns::DspFillI16(-2, Out<int16_t>(d), n); }}, \
        {"DspFillI32", false, 4, [](const void*, void* d, int32_t n) { return ns::DspFillI32(0x12345678, Out<int32_t>(d), n); }}, \
        {"DspFillF32", false, 4, [](const void*, void* d, int32_t n) { return ns::DspFillF32(-0.0f, Out<float>(d), n); }}, \
        {"DspFillCplxI16", false, 4, [](const void*, void* d, int32_t n) { return ns::DspFillCplxI16({1, -2}, Out<DspCplxI16>(d), n); }}, \
        {"DspFillI64", false, 8, [](const void*, void* d, int32_t n) { return ns::DspFillI64(0x0123456789abcdefLL, Out<int64_t>(d), n); }}, \
        {"DspFillF64", false, 8, [](const void*, void* d, int32_t n) { return ns::DspFillF64(-1.5e300, Out<double>(d), n); }}, \
        {"DspFillCplxI32", false, 8, [](const void*, void* d, int32_t n) { return ns::DspFillCplxI32({-3, 0x7fffffff}, Out<DspCplxI32>(d), n); }}, \
        {"DspFillCplxF32", false, 8, [](const void*, void* d, int32_t n) { return ns::DspFillCplxF32({-0.0f, 3.5f}, Out<DspCplxF32>(d), n); }}, \
        {"DspFillCplxI64", false, 16, [](const void*, void* d, int32_t n) { return ns::DspFillCplxI64({-5, 0x1122334455667788LL}, Out<DspCplxI64>(d), n); }}, \
        {"DspFillCplxF64", false, 16, [](const void*, void* d, int32_t n) { return ns::DspFillCplxF64({-0.0, 2.25}, Out<DspCplxF64>(d), n); }}, \
    }

struct BuildOps {
    const char* build;
    std::vector<Op> ops;
};

// The SIMD builds' operations, each beside the generic build's.
const std::vector<BuildOps>& SimdBuilds() {
#if defined(__x86_64__)
    static const std::vector<BuildOps> builds = {{"sse3", DSP_BUILD_OPS(dsp::sse3)}, {"ssse3", DSP_BUILD_OPS(dsp::ssse3)}};
#else
    static const std::vector<BuildOps> builds = {
        {"sse", DSP_BUILD_OPS(dsp::sse)}, {"sse2", DSP_BUILD_OPS(dsp::sse2)}, {"sse3", DSP_BUILD_OPS(dsp::sse3)}};
#endif
    return builds;
}

const std::vector<Op>& GenericOps() {
    static const std::vector<Op> ops = DSP_BUILD_OPS(dsp::gen);
    return ops;
}

const BuildInfo& InfoOf(const char* build) {
    for (const BuildInfo& b : AllBuilds())
        if (std::string(b.name) == build) return b;
    return AllBuilds().front();
}

// Scoped force of the non-temporal path.
class ForcedNonTemporal {
public:
    explicit ForcedNonTemporal(bool on) { stream_hooks::ForceNonTemporal(on); }
    ~ForcedNonTemporal() { stream_hooks::ForceNonTemporal(false); }
};

// Runs op and the generic one on the same source into two destinations that
// start as the same canary bytes, and compares the whole destinations (the
// canaries around the block included; the generic build's stay intact).
class Comparer {
public:
    explicit Comparer(size_t maxBytes) : src_(maxBytes + 64), a_(maxBytes + 128), b_(maxBytes + 128) {
        for (size_t i = 0; i < src_.size(); ++i) src_[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 1);
    }

    // True when both agree; len in elements, offsets in bytes (0..63).
    bool Same(const Op& op, const Op& generic, int32_t len, size_t srcOffset, size_t dstOffset) {
        const size_t bytes = static_cast<size_t>(len) * op.width;
        const size_t span = bytes + 96;
        uint8_t* const a = Aligned(a_.data());
        uint8_t* const b = Aligned(b_.data());
        std::memset(a, 0x5a, span);
        std::memset(b, 0x5a, span);
        uint8_t* const srcBlock = Aligned(src_.data()) + srcOffset;
        if (op.call(srcBlock, a + 16 + dstOffset, len) != DspStatusOk) return false;
        if (generic.call(srcBlock, b + 16 + dstOffset, len) != DspStatusOk) return false;
        return std::memcmp(a, b, span) == 0;
    }

private:
    // 16-byte aligned start within the first 16 bytes of a vector's data.
    static uint8_t* Aligned(uint8_t* p) {
        return p + ((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15);
    }
    std::vector<uint8_t> src_, a_, b_;
};

void SweepBuild(const BuildOps& build) {
    Comparer compare(200 * 16 + 64);
    const std::vector<Op>& generic = GenericOps();
    for (size_t k = 0; k < build.ops.size(); ++k) {
        const Op& op = build.ops[k];
        SCOPED_TRACE(std::string(build.build) + " " + op.name);
        const size_t srcOffsets = op.copies ? 16 : 1;
        for (int32_t len = 1; len <= 200; ++len) {
            for (size_t d = 0; d < 16; ++d) {
                for (size_t s = 0; s < srcOffsets; ++s) {
                    ASSERT_TRUE(compare.Same(op, generic[k], len, s, d)) << "len " << len << " dst +" << d << " src +" << s;
                }
            }
        }
    }
}

class StreamSweep : public ::testing::TestWithParam<bool> {};

// Lengths 1..200 at every destination and source offset 0..15, with ordinary
// stores and with the non-temporal path forced.  A build this processor
// cannot run is left out; the test is then reported as skipped, with the
// builds it left out, unless a build it ran failed.
TEST_P(StreamSweep, EveryBuildMatchesTheGenericOneAtEveryOffset) {
    const ForcedNonTemporal forced(GetParam());
    std::string notRun;
    for (const BuildOps& build : SimdBuilds()) {
        if (!ProcessorRuns(InfoOf(build.build))) {
            notRun += std::string(notRun.empty() ? "" : ", ") + build.build;
            continue;
        }
        SweepBuild(build);
        if (HasFatalFailure()) return;
    }
    if (!notRun.empty() && !HasFailure()) GTEST_SKIP() << "this processor cannot run the " << notRun << " build(s)";
}

INSTANTIATE_TEST_SUITE_P(, StreamSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "NonTemporal" : "Ordinary"; });

// Large blocks through the non-temporal bodies: around one 16-byte block
// count, the 256 KiB chunk and a megabyte, at a few offsets.
TEST(StreamLargeBlocks, NonTemporalBodiesMatchTheGenericOne) {
    const ForcedNonTemporal forced(true);
    const size_t byteCounts[] = {65535, 65536, 65537, 0x40000 - 1, 0x40000, 0x40000 + 1, 0x100000 + 13};
    Comparer compare(0x100000 + 64);
    const std::vector<Op>& generic = GenericOps();
    for (const BuildOps& build : SimdBuilds()) {
        if (!ProcessorRuns(InfoOf(build.build))) continue;
        for (size_t k = 0; k < build.ops.size(); ++k) {
            const Op& op = build.ops[k];
            for (size_t bytes : byteCounts) {
                const auto len = static_cast<int32_t>(bytes / op.width);
                for (const auto& [s, d] : {std::pair<size_t, size_t>{0, 0}, {4, 0}, {3, 9}, {0, 8}}) {
                    ASSERT_TRUE(compare.Same(op, generic[k], len, s, d))
                        << build.build << " " << op.name << " len " << len << " src +" << s << " dst +" << d;
                }
            }
        }
    }
}

// A fake processor whose answers the plan reads.
FakeCpu IntelWithCache(uint8_t descriptor, uint32_t cores = 1) {
    FakeCpu cpu = FakeCpu::Intel(6, {CpuFeature::kSse, CpuFeature::kSse2, CpuFeature::kSse3});
    cpu.leaf2 = {0x01u | (static_cast<uint32_t>(descriptor) << 8), 0, 0, 0};
    cpu.leaf4Eax = (cores - 1) << 26;
    return cpu;
}

TEST(StreamPlanTest, CacheDescriptorTable) {
    // Sizes by descriptor, and the table's order deciding between two.
    struct Case { uint32_t eax, ebx; uint32_t size; };
    const Case cases[] = {
        {0x00004701, 0, 8u << 20}, {0x00004901, 0, 4u << 20}, {0x00002501, 0, 2u << 20},
        {0x00002301, 0, 1u << 20}, {0x00002201, 0, 512u << 10}, {0x00007a01, 0, 256u << 10},
        {0x00007d01, 0x22, 2u << 20}, {0x00002201, 0x7d, 2u << 20},  // 0x22 and 0x7D: 2 MiB either way
        {0x00003001, 0, 0},                                           // a first-level descriptor only
        {0x00004702, 0, 0},                                           // leaf 2 to be run twice
        {0x80004701, 0x7a, 256u << 10},                               // EAX dropped: bit 31
    };
    for (const Case& c : cases) {
        FakeCpu cpu = FakeCpu::Intel(6);
        cpu.leaf2 = {c.eax, c.ebx, 0, 0};
        EXPECT_EQ(StreamCacheSize(cpu, false), c.size) << std::hex << c.eax << " " << c.ebx;
    }
    FakeCpu other = FakeCpu::OtherVendor();
    other.leaf2 = {0x00004701, 0, 0, 0};
    EXPECT_EQ(StreamCacheSize(other, false), 0u);
    EXPECT_EQ(StreamCacheSize(IntelWithCache(0x25, 2), true), 1u << 20);
    EXPECT_EQ(StreamCacheSize(IntelWithCache(0x25, 2), false), 2u << 20);
    FakeCpu fewLeaves = IntelWithCache(0x25, 2);
    fewLeaves.maxBasicLeaf = 3;  // no leaf 4: one core
    EXPECT_EQ(StreamCacheSize(fewLeaves, true), 2u << 20);
}

TEST(StreamPlanTest, ThresholdsTable) {
    using K = StreamKernel;
    struct Case { const char* what; K kernel; uint64_t count; FakeCpu cpu; bool asked; bool nonTemporal; };
    const FakeCpu big = IntelWithCache(0x47);  // 8 MiB
    const Case cases[] = {
        {"zero 16 MiB, 8 MiB cache", K::kZero, 16u << 20, big, true, true},
        {"zero 4 MiB, 8 MiB cache", K::kZero, 4u << 20, big, true, false},
        {"zero at the query limit", K::kZero, 0x80000, big, false, false},
        {"zero of another vendor", K::kZero, 16u << 20, FakeCpu::OtherVendor(), true, false},
        {"SSE3 copy 1 MiB, two cores, 2 MiB", K::kCopySse3, 1u << 20, IntelWithCache(0x25, 2), true, true},
        {"SSE3 copy 1 MiB, one core, 8 MiB", K::kCopySse3, 1u << 20, big, true, false},
        {"SSE3 copy 400 KiB", K::kCopySse3, 400u << 10, IntelWithCache(0x7a), false, false},
        {"SSE3 copy 512 KiB, 256 KiB cache", K::kCopySse3, 0x80000, IntelWithCache(0x7a), true, true},
        {"SSSE3 copy below 1 MiB", K::kCopySsse3, 0xfffff, IntelWithCache(0x7a), false, false},
        {"SSSE3 copy 1 MiB, two cores, 2 MiB", K::kCopySsse3, 1u << 20, IntelWithCache(0x25, 2), true, true},
        {"8-bit fill at its limit", K::kFill8, 0x80000, IntelWithCache(0x7a), false, false},
        {"8-bit fill above it", K::kFill8, 0x80001, IntelWithCache(0x7a), true, true},
        {"16-bit fill, count = size / 2", K::kFill16, 0x80001, IntelWithCache(0x23), true, true},
        {"16-bit fill at its limit", K::kFill16, 0x80000, IntelWithCache(0x7a), false, false},
        {"16-bit fill, share of 2 MiB not passed", K::kFill16, 0x80001, IntelWithCache(0x25), true, false},
        {"32-bit fill at its limit", K::kFill32, 0x40000, IntelWithCache(0x7a), false, false},
        {"32-bit fill above it", K::kFill32, 0x40001, IntelWithCache(0x7a), true, true},
        {"32-bit fill, 2 MiB: share 512 K", K::kFill32, 0x80000, IntelWithCache(0x25), true, false},
        {"64-bit fill at its limit", K::kFill64, 0x20000, IntelWithCache(0x7a), false, false},
        {"64-bit fill above it", K::kFill64, 0x20001, IntelWithCache(0x7a), true, true},
        {"128-bit fill at its limit", K::kFill128, 0x10000, IntelWithCache(0x7a), false, false},
        {"128-bit fill above it", K::kFill128, 0x10001, IntelWithCache(0x7a), true, true},
        {"i386 SSE copy from 64 bytes", K::kCopyI386Sse, 64, FakeCpu::OtherVendor(), false, true},
        {"i386 SSE copy below 64 bytes", K::kCopyI386Sse, 63, big, false, false},
        {"i386 SSE2 copy at its limit", K::kCopyI386Sse2, 0x20000, IntelWithCache(0x7a), false, false},
        {"i386 SSE2 copy above it", K::kCopyI386Sse2, 0x20001, IntelWithCache(0x7a), true, true},
        {"i386 SSE2 copy, cores ignored", K::kCopyI386Sse2, 0x20001, IntelWithCache(0x23, 4), true, false},
        {"i386 SSE3 copy below 512 KiB", K::kCopyI386Sse3, 0x7ffff, IntelWithCache(0x7a), false, false},
        {"i386 SSE3 copy at 512 KiB", K::kCopyI386Sse3, 0x80000, IntelWithCache(0x7a), true, true},
        {"i386 zero at its limit", K::kZeroI386, 0x40000, IntelWithCache(0x7a), false, false},
        {"i386 zero, two cores", K::kZeroI386, 0x40001, IntelWithCache(0x7a, 2), true, true},
        {"i386 zero, 1 MiB over two cores", K::kZeroI386, 0x40001, IntelWithCache(0x23, 2), true, false},
        {"i386 16-bit fill above its limit", K::kFill16I386, 0x20001, IntelWithCache(0x7a), true, true},
        {"i386 16-bit fill, cores", K::kFill16I386, 0x20001, IntelWithCache(0x22, 2), true, true},
        {"i386 16-bit fill, share not passed", K::kFill16I386, 0x20001, IntelWithCache(0x23), true, false},
    };
    for (const Case& c : cases) {
        const StreamPlan plan = PlanStream(c.kernel, c.count, c.cpu);
        EXPECT_EQ(plan.asked, c.asked) << c.what;
        EXPECT_EQ(plan.nonTemporal, c.nonTemporal) << c.what;
    }
    // A processor reporting none of the table's descriptors never streams.
    FakeCpu none = FakeCpu::Intel(6);
    none.leaf2 = {0x00003001, 0, 0, 0};
    for (K kernel : {K::kZero, K::kCopySse3, K::kCopySsse3, K::kFill8, K::kFill128, K::kZeroI386}) {
        EXPECT_FALSE(PlanStream(kernel, 64u << 20, none).nonTemporal);
    }
}

// Counts the leaf-2 reads of the processor it forwards to.
class CountingCpu final : public CpuAccess {
public:
    explicit CountingCpu(const FakeCpu& cpu) : cpu_(cpu) {}
    bool IdFlagToggles() const override { return cpu_.IdFlagToggles(); }
    CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
        if (leaf == 2) ++leaf2Reads;
        return cpu_.Cpuid(leaf, subleaf);
    }
    mutable int leaf2Reads = 0;

private:
    FakeCpu cpu_;
};

class StreamRealSize : public BuildTest {};

// With a 256 KiB cache reported, a 1 MiB copy from a misaligned source to an
// aligned destination goes through the non-temporal body of the dispatched
// copy; the query is asked on every call.
TEST_P(StreamRealSize, OneMegabyteCopyAsksOnEveryCall) {
    if (GetParam().variant == 0) GTEST_SKIP() << "the generic build has no stream kernels";
    CountingCpu cpu(IntelWithCache(0x7a));
    const CpuAccess* previous = SetCpuAccess(&cpu);
    constexpr int32_t kLen = 1 << 19;  // int16 elements: 1 MiB
    std::vector<int16_t> src(kLen + 8), dst(kLen + 8), expected(kLen + 8);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(i * 2654435761u >> 16);
    auto* aligned = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(dst.data()) + 15) & ~uintptr_t{15});
    auto* reference = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(expected.data()) + 15) & ~uintptr_t{15});
    const int16_t* from = src.data() + 3;
    EXPECT_EQ(DspCopyI16(from, aligned, kLen), DspStatusOk);
    EXPECT_EQ(DspCopyI16(from, aligned, kLen), DspStatusOk);
    SetCpuAccess(previous);
    ASSERT_EQ(DSP_GENERIC(DspCopyI16)(from, reference, kLen), DspStatusOk);
    EXPECT_EQ(std::memcmp(aligned, reference, sizeof(int16_t) * kLen), 0);
    // The i386 SSE copy never asks; every other build asks once per call.
#if defined(__i386__)
    const int expectedReads = GetParam().variant == 1 ? 0 : 2;
#else
    const int expectedReads = 2;
#endif
    EXPECT_EQ(cpu.leaf2Reads, expectedReads);
}

// Whether a copy of 1 MiB asks the query depends on the pointers: a destination
// aligned from the start always asks; a misaligned one is aligned first, and
// when the source is then aligned too the body is copied without asking.  The
// same in every build that asks at all (the i386 SSE copy never does).
TEST_P(StreamRealSize, CopyAsksOnlyWhenTheSourceStaysMisaligned) {
    if (GetParam().variant == 0) GTEST_SKIP() << "the generic build has no stream kernels";
    struct Case {
        int dstOffset, srcOffset;  // bytes past a 16-byte boundary
        bool asks;
    } const cases[] = {
        {0, 0, true},    // aligned from the start
        {0, 6, true},
        {6, 6, false},   // aligned together by the destination's head
        {10, 10, false},
        {6, 2, true},    // the source stays 12 bytes off
        {2, 10, true},   // and 8 bytes off
    };
    constexpr size_t kBytes = (size_t{1} << 20) + 256;  // 1 MiB and more after the head
    std::vector<uint8_t> src(kBytes + 64), dst(kBytes + 64), expected(kBytes + 64);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const auto at = [](std::vector<uint8_t>& v, int offset) {
        return reinterpret_cast<uint8_t*>(((reinterpret_cast<uintptr_t>(v.data()) + 15) & ~uintptr_t{15}) + offset);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dst +" << c.dstOffset << " src +" << c.srcOffset);
        const auto* from = reinterpret_cast<const int16_t*>(at(src, c.srcOffset));
        auto* to = reinterpret_cast<int16_t*>(at(dst, c.dstOffset));
        constexpr int32_t kLen = static_cast<int32_t>(kBytes / 2);
        std::fill(dst.begin(), dst.end(), uint8_t{0});
        CountingCpu cpu(IntelWithCache(0x7a));
        const CpuAccess* previous = SetCpuAccess(&cpu);
        EXPECT_EQ(DspCopyI16(from, to, kLen), DspStatusOk);
        SetCpuAccess(previous);
#if defined(__i386__)
        const bool asks = c.asks && GetParam().variant != 1;
#else
        const bool asks = c.asks;
#endif
        EXPECT_EQ(cpu.leaf2Reads, asks ? 1 : 0);
        auto* reference = reinterpret_cast<int16_t*>(at(expected, c.dstOffset));
        ASSERT_EQ(DSP_GENERIC(DspCopyI16)(from, reference, kLen), DspStatusOk);
        EXPECT_EQ(std::memcmp(to, reference, kBytes), 0);
    }
}

DSP_INSTANTIATE_BUILD_TEST(StreamRealSize);

#if defined(__i386__)
// The i386 SSE copy's 8-byte non-temporal stores go through the MMX
// registers, which alias the x87 stack: it must leave the x87 unit empty.
TEST(StreamX87, SseCopyLeavesTheX87RegistersEmpty) {
    if (!ProcessorRuns(InfoOf("sse"))) GTEST_SKIP() << "this processor cannot run the SSE build";
    std::vector<int16_t> src(2048 + 8, 7), dst(2048 + 8);
    ASSERT_EQ(dsp::sse::DspCopyI16(src.data(), dst.data(), 2048), DspStatusOk);  // 4 KiB
    uint16_t env[14] = {};
    asm volatile("fnstenv %0" : "=m"(env));
    asm volatile("fldenv %0" : : "m"(env));
    EXPECT_EQ(env[4], 0xffff) << "x87 tag word";
    volatile double a = 1.5, b = 2.25;
    EXPECT_EQ(a * b, 3.375);
    EXPECT_EQ(dst[2047], 7);
}
#endif

}  // namespace
}  // namespace dsp::test
