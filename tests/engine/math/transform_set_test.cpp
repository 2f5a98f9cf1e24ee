// The engine's transform set: made and released whole (every failure point,
// live blocks counted), the four transform wrappers against a long-double
// DFT, and the life cycle through the channel API (release, re-initialisation,
// processing after release, many channels at once).
#include "dsp/core/memory.h"
#include "dsp/fft/fft.h"
#include "engine/instance/instance.h"
#include "engine/math/transform_set.h"
#include "engine/quarix_ec.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/fake_cpu.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using dsp::alloc_hooks::LiveBlockCount;

bool AllNull(const QuarixEcTransformSet &set) {
    const void *members[] = {set.RealI16Order6,     set.RealI16Order8,     set.RealI32Order8,
                             set.WorkRealI16Order6, set.WorkRealI16Order8, set.WorkRealI32Order8,
                             set.SplitI16Order6,    set.SplitI16Order8,    set.SplitI32Order8,
                             set.WorkSplitI16Order6, set.WorkSplitI16Order8, set.WorkSplitI32Order8};
    for (const void *m : members)
        if (m != nullptr) return false;
    return true;
}

// Installs a table of entries for the scope.
class ScopedEntries {
public:
    explicit ScopedEntries(const QuarixEcTransformEntries &entries)
        : entries_(entries), previous_(QuarixEcSetTransformEntries(&entries_)) {}
    ~ScopedEntries() { QuarixEcSetTransformEntries(previous_); }

private:
    QuarixEcTransformEntries entries_;
    const QuarixEcTransformEntries *previous_;
};

// The k-th call of a replaced entry (counting from 0) fails.
int gCalls = 0;
int gFailAt = -1;
bool FailsNow() { return gCalls++ == gFailAt; }

TEST(TransformSet, MadeWholeAndReleasedWhole) {
    QuarixEcTransformSet set{};
    const int64_t live = LiveBlockCount();
    ASSERT_EQ(QuarixEcXformCreate(set), QUARIX_EC_OK);
    EXPECT_GT(LiveBlockCount(), live + 11);  // at least one block a member
    const void *members[] = {set.RealI16Order6,     set.RealI16Order8,     set.RealI32Order8,
                             set.WorkRealI16Order6, set.WorkRealI16Order8, set.WorkRealI32Order8,
                             set.SplitI16Order6,    set.SplitI16Order8,    set.SplitI32Order8,
                             set.WorkSplitI16Order6, set.WorkSplitI16Order8, set.WorkSplitI32Order8};
    for (const void *m : members) EXPECT_NE(m, nullptr);
    EXPECT_EQ(QuarixEcXformFree(set), QUARIX_EC_OK);
    EXPECT_TRUE(AllNull(set));
    EXPECT_EQ(LiveBlockCount(), live);
    EXPECT_EQ(QuarixEcXformFree(set), QUARIX_EC_OK);  // nothing left to release
}

TEST(TransformSet, AFailingSecondSpecificationReleasesTheFirst) {
    QuarixEcTransformEntries entries = QuarixEcTransformEntriesDefault();
    entries.createRealI16 = [](DspFftSpecI16 **out, int32_t order, int32_t flag, int32_t hint) {
        return FailsNow() ? DspStatusNoMemory : QuarixEcTransformEntriesDefault().createRealI16(out, order, flag, hint);
    };
    const ScopedEntries scoped(entries);
    gCalls = 0;
    gFailAt = 1;
    const int64_t live = LiveBlockCount();
    QuarixEcTransformSet set{};
    EXPECT_EQ(QuarixEcXformCreate(set), QUARIX_EC_ERR_TRANSFORM_SPEC);
    EXPECT_EQ(set.RealI16Order6, nullptr);
    EXPECT_TRUE(AllNull(set));
    EXPECT_EQ(LiveBlockCount(), live);
}

// Every allocation of the set failing in turn: a specification's gives
// 0xB008001, a work buffer's 0xB008002; nothing stays behind.
TEST(TransformSet, EveryAllocationFailureReleasesEverything) {
    QuarixEcTransformSet probe{};
    const int64_t before = dsp::alloc_hooks::AllocationCount();
    ASSERT_EQ(QuarixEcXformCreate(probe), QUARIX_EC_OK);
    const int64_t allocations = dsp::alloc_hooks::AllocationCount() - before;
    (void)QuarixEcXformFree(probe);
    ASSERT_GE(allocations, 12);
    int specFailures = 0, workFailures = 0;
    for (int64_t k = 0; k < allocations; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k);
        const int64_t live = LiveBlockCount();
        QuarixEcTransformSet set{};
        dsp::alloc_hooks::FailAllocationAfter(k);
        const QuarixEcStatus st = QuarixEcXformCreate(set);
        dsp::alloc_hooks::FailAllocationAfter(-1);
        // The last six allocations are the work buffers.
        EXPECT_EQ(st, k < allocations - 6 ? QUARIX_EC_ERR_TRANSFORM_SPEC : QUARIX_EC_ERR_TRANSFORM_WORK);
        (st == QUARIX_EC_ERR_TRANSFORM_SPEC ? specFailures : workFailures) += 1;
        EXPECT_TRUE(AllNull(set));
        EXPECT_EQ(LiveBlockCount(), live);
    }
    EXPECT_EQ(workFailures, 6);
}

// Every work-size query failing in turn gives 0xB008001 and releases all.
TEST(TransformSet, EveryWorkSizeFailureReleasesEverything) {
    QuarixEcTransformEntries entries = QuarixEcTransformEntriesDefault();
    entries.workSizeRealI16 = [](const DspFftSpecI16 *spec, int32_t *bytes) {
        return FailsNow() ? DspStatusNullPointer : QuarixEcTransformEntriesDefault().workSizeRealI16(spec, bytes);
    };
    entries.workSizeRealI32 = [](const DspFftSpecWide *spec, int32_t *bytes) {
        return FailsNow() ? DspStatusNullPointer : QuarixEcTransformEntriesDefault().workSizeRealI32(spec, bytes);
    };
    entries.workSizeSplitI16 = [](const DspFftSpecI16 *spec, int32_t *bytes) {
        return FailsNow() ? DspStatusNullPointer : QuarixEcTransformEntriesDefault().workSizeSplitI16(spec, bytes);
    };
    entries.workSizeSplitI32 = [](const DspFftSpecWide *spec, int32_t *bytes) {
        return FailsNow() ? DspStatusNullPointer : QuarixEcTransformEntriesDefault().workSizeSplitI32(spec, bytes);
    };
    const ScopedEntries scoped(entries);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(testing::Message() << "query " << k);
        gCalls = 0;
        gFailAt = k;
        const int64_t live = LiveBlockCount();
        QuarixEcTransformSet set{};
        EXPECT_EQ(QuarixEcXformCreate(set), QUARIX_EC_ERR_TRANSFORM_SPEC);
        EXPECT_EQ(gCalls, k + 1);  // the first failing query ends it
        EXPECT_TRUE(AllNull(set));
        EXPECT_EQ(LiveBlockCount(), live);
    }
}

TEST(TransformSet, AnotherVendorGetsACompleteSet) {
    const dsp::test::ScopedCpu cpu(dsp::test::FakeCpu::OtherVendor({dsp::test::CpuFeature::kSse, dsp::test::CpuFeature::kSse2}));
    QuarixEcTransformSet set{};
    EXPECT_EQ(QuarixEcXformCreate(set), QUARIX_EC_OK);
    EXPECT_NE(set.WorkSplitI32Order8, nullptr);
    EXPECT_EQ(QuarixEcXformFree(set), QUARIX_EC_OK);
}

// The unnormalised inverse DFT of a Head-packed Hermitian spectrum, in long
// double: N times the signal.
std::vector<long double> InverseOfHead(const std::vector<long double> &head) {
    const size_t n = head.size(), m = n / 2;
    std::vector<long double> out(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (size_t t = 0; t < n; ++t) {
        long double sum = head[0] + head[1] * ((t % 2) ? -1.0L : 1.0L);
        for (size_t k = 1; k < m; ++k) {
            const long double angle = 2 * pi * static_cast<long double>((k * t) % n) / static_cast<long double>(n);
            sum += 2 * (head[2 * k] * std::cos(angle) - head[2 * k + 1] * std::sin(angle));
        }
        out[t] = sum;
    }
    return out;
}

// The forward DFT of real samples, Head-packed.
std::vector<long double> ForwardToHead(const std::vector<long double> &x) {
    const size_t n = x.size(), m = n / 2;
    std::vector<long double> head(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (size_t k = 0; k <= m; ++k) {
        long double re = 0, im = 0;
        for (size_t t = 0; t < n; ++t) {
            const long double angle = 2 * pi * static_cast<long double>((k * t) % n) / static_cast<long double>(n);
            re += x[t] * std::cos(angle);
            im -= x[t] * std::sin(angle);
        }
        if (k == 0) head[0] = re;
        else if (k == m) head[1] = re;
        else head[2 * k] = re, head[2 * k + 1] = im;
    }
    return head;
}

class TransformWrappers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QuarixEcXformCreate(set_), QUARIX_EC_OK); }
    void TearDown() override { (void)QuarixEcXformFree(set_); }
    QuarixEcTransformSet set_{};
};

// Each wrapper against the long-double transform scaled by its factor, in
// place, within one unit of the last place.
TEST_F(TransformWrappers, AgreeWithALongDoubleTransform) {
    std::mt19937 rng(7);
    {  // forward 256, scale 8
        std::vector<int16_t> data(256);
        std::vector<long double> x(256);
        for (size_t i = 0; i < 256; ++i) x[i] = data[i] = static_cast<int16_t>(rng() % 20001) - 10000;
        EXPECT_EQ(QuarixEcForwardFft256(set_, data.data()), DspStatusOk);
        const std::vector<long double> want = ForwardToHead(x);
        for (size_t i = 0; i < 256; ++i) EXPECT_NEAR(data[i], want[i] / 256, 1.0) << "forward bin value " << i;
    }
    for (const int order : {6, 8}) {  // inverse 64 (scale 6) and 256 (scale 8)
        const size_t n = size_t{1} << order;
        std::vector<int16_t> data(n);
        std::vector<long double> head(n);
        for (size_t i = 0; i < n; ++i) head[i] = data[i] = static_cast<int16_t>(rng() % 2001) - 1000;
        EXPECT_EQ(order == 6 ? QuarixEcInverseFft64(set_, data.data()) : QuarixEcInverseFft256(set_, data.data()),
                  DspStatusOk);
        const std::vector<long double> want = InverseOfHead(head);
        for (size_t i = 0; i < n; ++i) EXPECT_NEAR(data[i], want[i] / n, 1.0) << "order " << order << " sample " << i;
    }
    // The wide inverse: scale 8 for a flag whose low 16 bits are 1 (65537),
    // scale 0 otherwise (2).
    for (const int32_t flag : {65537, 2}) {
        std::vector<int32_t> data(256);
        std::vector<long double> head(256);
        for (size_t i = 0; i < 256; ++i) head[i] = data[i] = static_cast<int32_t>(rng() % 200001) - 100000;
        EXPECT_EQ(QuarixEcInverseFft256Int32(set_, data.data(), flag), DspStatusOk);
        const std::vector<long double> want = InverseOfHead(head);
        const long double scale = flag == 65537 ? 256.0L : 1.0L;
        for (size_t i = 0; i < 256; ++i) {
            const long double expected = std::fmin(std::fmax(want[i] / scale, -2147483648.0L), 2147483647.0L);
            EXPECT_NEAR(data[i], expected, 1.0) << "flag " << flag << " sample " << i;
        }
    }
}

// A flat spectrum of 0x4000 gives the unit impulse of the suppression filter.
TEST_F(TransformWrappers, FlatSpectrumOf64IsAnImpulse) {
    std::vector<int16_t> data(64, 0);
    data[0] = data[1] = 0x4000;                               // DC and Nyquist
    for (int k = 1; k < 32; ++k) data[2 * k] = 0x4000;        // real parts; imaginary parts 0
    EXPECT_EQ(QuarixEcInverseFft64(set_, data.data()), DspStatusOk);
    EXPECT_EQ(data[0], 0x4000);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(data[i], 0) << i;
}

// After a release the wrappers find null specifications: the data is left alone.
TEST_F(TransformWrappers, AReleasedSetLeavesTheDataAlone) {
    (void)QuarixEcXformFree(set_);
    std::vector<int16_t> data(256, 123);
    EXPECT_EQ(QuarixEcForwardFft256(set_, data.data()), DspStatusNullPointer);
    EXPECT_EQ(QuarixEcInverseFft64(set_, data.data()), DspStatusNullPointer);
    for (int16_t v : data) EXPECT_EQ(v, 123);
}

// Through the channel API: Initialize takes exactly the set's blocks and
// Release gives them back; a loop without Release grows by one set a pass.
TEST(TransformSetLifeCycle, InitializeAndReleaseBalance) {
    QuarixEcChannelConfig c = ConfigWith(64);
    ASSERT_EQ(QuarixApiEcChannelGetInstanceSize(&c), 0u);
    std::vector<unsigned char> memory(static_cast<size_t>(c.InstanceBytes));
    QuarixEcTransformSet probe{};
    const int64_t start = LiveBlockCount();
    ASSERT_EQ(QuarixEcXformCreate(probe), QUARIX_EC_OK);
    const int64_t setBlocks = LiveBlockCount() - start;
    (void)QuarixEcXformFree(probe);

    std::vector<int16_t> rin(32, 100), sin(32, -50), rout(32), sout(32);
    int32_t bytes = 0;
    const QuarixEcProcessBuffers io = {rin.data(), sin.data(), rout.data(), sout.data(), &bytes, nullptr};
    for (int pass = 0; pass < 1000; ++pass) {
        ASSERT_EQ(QuarixApiEcChannelInitialize(memory.data(), &c), 0u);
        if (pass == 0) {
            EXPECT_EQ(LiveBlockCount(), start + setBlocks);
        }
        for (int b = 0; b < 10; ++b) ASSERT_EQ(QuarixApiEcChannelProcess(memory.data(), &io), 0u);
        ASSERT_EQ(QuarixApiEcChannelRelease(memory.data()), 0u);
    }
    EXPECT_EQ(LiveBlockCount(), start);

    // Without Release every initialisation leaves its set behind: why Release
    // exists.  The sets are freed afterwards through saved copies.
    std::vector<QuarixEcTransformSet> leftBehind;
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_EQ(QuarixApiEcChannelInitialize(memory.data(), &c), 0u);
        QuarixEcInstance &inst = *QuarixEcInstanceOf(memory.data());
        leftBehind.push_back(*QuarixEcAt(inst, inst.TransformSet));
        EXPECT_EQ(LiveBlockCount(), start + (pass + 1) * setBlocks);
    }
    for (QuarixEcTransformSet &set : leftBehind) (void)QuarixEcXformFree(set);
    EXPECT_EQ(LiveBlockCount(), start);
}

// Processing after Release is a caller's error, but stays memory-safe.
TEST(TransformSetLifeCycle, ProcessAfterReleaseIsSafe) {
    QuarixEcChannelConfig c = ConfigWith(64);
    Channel ch = Channel::Make(c);
    ASSERT_EQ(QuarixApiEcChannelRelease(ch.instance()), 0u);
    std::mt19937 rng(3);
    std::vector<int16_t> rin(32), sin(32), rout(32), sout(32);
    int32_t bytes = 0;
    const QuarixEcProcessBuffers io = {rin.data(), sin.data(), rout.data(), sout.data(), &bytes, nullptr};
    for (int b = 0; b < 100; ++b) {
        for (int i = 0; i < 32; ++i) rin[i] = static_cast<int16_t>(rng()), sin[i] = static_cast<int16_t>(rng());
        ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
    }
}

// Under each processor build (forced, and kept through the set's own
// dispatch initialisation): the set is made whole, every specification asks
// for a work buffer, the four wrappers run without an allocation, and their
// bytes are those of a set made and run under the generic build.
class TransformSetBuilds : public dsp::test::BuildTest {};

DspStatus KeepTheForcedBuild() { return DspStatusOk; }

struct WrapperOutputs {
    std::vector<int16_t> forward256, inverse256, inverse64;
    std::vector<int32_t> inverseWide;
};

WrapperOutputs RunWrappers(const QuarixEcTransformSet &set) {
    std::mt19937 rng(11);
    WrapperOutputs out{std::vector<int16_t>(256), std::vector<int16_t>(256), std::vector<int16_t>(64),
                       std::vector<int32_t>(256)};
    for (int16_t &v : out.forward256) v = static_cast<int16_t>(rng());
    for (int16_t &v : out.inverse256) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
    for (int16_t &v : out.inverse64) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
    for (int32_t &v : out.inverseWide) v = static_cast<int32_t>(rng() % 2000001) - 1000000;
    const int64_t before = dsp::alloc_hooks::AllocationCount();
    EXPECT_EQ(QuarixEcForwardFft256(set, out.forward256.data()), DspStatusOk);
    EXPECT_EQ(QuarixEcInverseFft256(set, out.inverse256.data()), DspStatusOk);
    EXPECT_EQ(QuarixEcInverseFft64(set, out.inverse64.data()), DspStatusOk);
    EXPECT_EQ(QuarixEcInverseFft256Int32(set, out.inverseWide.data(), 65537), DspStatusOk);
    EXPECT_EQ(dsp::alloc_hooks::AllocationCount(), before) << "a wrapper allocated";
    return out;
}

TEST_P(TransformSetBuilds, MadeAndRunAsUnderTheGenericBuild) {
    QuarixEcTransformEntries entries = QuarixEcTransformEntriesDefault();
    entries.dispatchInit = &KeepTheForcedBuild;
    const ScopedEntries scoped(entries);

    QuarixEcTransformSet set{};
    ASSERT_EQ(QuarixEcXformCreate(set), QUARIX_EC_OK);
    EXPECT_EQ(DspCpuVariant.load(), GetParam().variant);
    for (const DspFftSpecI16 *spec : {set.RealI16Order6, set.RealI16Order8, set.SplitI16Order6, set.SplitI16Order8})
        EXPECT_EQ(spec->floatPath, 1);
    int32_t bytes[6] = {};
    ASSERT_EQ(DspFftWorkSizeRealI16(set.RealI16Order6, &bytes[0]), DspStatusOk);
    ASSERT_EQ(DspFftWorkSizeRealI16(set.RealI16Order8, &bytes[1]), DspStatusOk);
    ASSERT_EQ(DspFftWorkSizeSplitI16(set.SplitI16Order6, &bytes[2]), DspStatusOk);
    ASSERT_EQ(DspFftWorkSizeSplitI16(set.SplitI16Order8, &bytes[3]), DspStatusOk);
    ASSERT_EQ(DspFftWorkSizeRealI32(set.RealI32Order8, &bytes[4]), DspStatusOk);
    ASSERT_EQ(DspFftWorkSizeSplitI32(set.SplitI32Order8, &bytes[5]), DspStatusOk);
    for (const int32_t b : bytes) EXPECT_GT(b, 0);
    const WrapperOutputs mine = RunWrappers(set);
    EXPECT_EQ(QuarixEcXformFree(set), QUARIX_EC_OK);

    ASSERT_EQ(DspDispatchForce(dsp::test::AllBuilds().front().forceCode), DspStatusOk);
    QuarixEcTransformSet genericSet{};
    ASSERT_EQ(QuarixEcXformCreate(genericSet), QUARIX_EC_OK);
    const WrapperOutputs generic = RunWrappers(genericSet);
    EXPECT_EQ(QuarixEcXformFree(genericSet), QUARIX_EC_OK);

    EXPECT_EQ(mine.forward256, generic.forward256);
    EXPECT_EQ(mine.inverse256, generic.inverse256);
    EXPECT_EQ(mine.inverse64, generic.inverse64);
    EXPECT_EQ(mine.inverseWide, generic.inverseWide);
}

DSP_INSTANTIATE_BUILD_TEST(TransformSetBuilds);

}  // namespace
