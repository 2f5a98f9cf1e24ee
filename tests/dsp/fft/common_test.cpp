// The helpers every transform family shares, checked as a build region of
// their own, and the life-cycle conformance suite run on a small kind made
// from them for the purpose (int32 data; the forward transform adds a table
// built at init, the inverse subtracts it; both stage the data through the
// work area).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp/core/memory.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/fft/conformance.h"

#include "dsp/core/build_begin.h"
// (a build region named unit_test: the helpers as a kernel file sees them)
#include "dsp/fft/fft_common.h"
#include "dsp/core/build_end.h"

namespace dsp::unit_test {

// The region's allocator is the library's.
void* DspAlignedAlloc(int32_t n) { return ::DspAlignedAlloc(n); }
// Forwards to the library's free; TestCreate pairs it with DspAlignedAlloc to release the scratch
// table.
void DspAlignedFree(void* block) { ::DspAlignedFree(block); }

namespace {

// Kind tag stored as the first header field; the destroy, work-size and executor frames are given
// it to compare with a record's kind.
constexpr int32_t kTestKind = 0x7E57;

// Header of one record: ownsMemory is 1 from TestCreate and 0 from TestInit, scaled keeps only the
// forward choice of the decoded flag, workBytes is 4 bytes per point (0 at order 0), and table
// points to the first 16-byte boundary past the header.
struct TestSpec {
    int32_t kind;
    int32_t order;
    int32_t hint;
    int32_t workBytes;
    int32_t ownsMemory;
    int32_t scaled;
    int32_t* table;
};

// Computes the sizes in 64-bit arithmetic inside SizesFrame and ignores the flag and hint. The
// spec size holds the header, 32 spare bytes for rounding the header and the table up to 16, and a
// table of 4 bytes per point. The init and work sizes add 16 so a caller's buffer can be rounded
// up. Order 4 gives a table of 64, init 80 and work 80; order 0 gives init and work 0. At order 29
// the table alone is 2^31 bytes, past INT32_MAX, and the call gives DspStatusNoMemory with the
// outputs left unset.
DspStatus TestSizes(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return fft::SizesFrame(order, specBytes, initBytes, workBytes, [&](int64_t& spec, int64_t& init, int64_t& work) {
        const int64_t table = 4 * fft::Points(order);
        spec = static_cast<int64_t>(sizeof(TestSpec)) + 32 + table;
        init = order >= 4 ? table + 16 : 0;
        work = order >= 1 ? table + 16 : 0;
        return DspStatusOk;
    });
}

// Header fields; -16 for a bad flag.
DspStatus FillHeader(TestSpec* spec, int32_t order, int32_t flag, int32_t hint, int32_t owns) {
    // Zeroes the whole header first, so the table pointer and every field not set below start at
    // zero.
    std::memset(spec, 0, sizeof *spec);
    spec->kind = kTestKind;
    spec->order = order;
    spec->hint = hint;
    spec->ownsMemory = owns;
    fft::ScaleChoice choice;
    // An invalid flag returns after kind, order, hint and ownership are already stored; both
    // callers then hand the header to ReleaseOneBlock.
    if (const DspStatus st = fft::DecodeFlag(flag, &choice); st != DspStatusOk) return st;
    spec->scaled = choice.forward;
    // The same 4 bytes per point as the size rule's table, without its 16 alignment bytes; order 0
    // records a work size of 0.
    spec->workBytes = order >= 1 ? static_cast<int32_t>(4 * fft::Points(order)) : 0;
    return DspStatusOk;
}

// The table after the header, computed in the scratch first (order >= 4).
void BuildTable(TestSpec* spec, int32_t* scratch) {
    // The table starts at the first 16-byte boundary after the header, inside the 32 spare bytes
    // that the spec size reserves.
    spec->table = fft::RoundUp16(reinterpret_cast<int32_t*>(spec + 1));
    const int64_t n = fft::Points(spec->order);
    // Builds the values 3*i+1 in the scratch when one is given and then copies them over, so an
    // Init caller's buffer really is written. Order 3 gives 1, 4, 7, ..., 22.
    int32_t* build = scratch != nullptr ? scratch : spec->table;
    for (int64_t i = 0; i < n; ++i) build[i] = static_cast<int32_t>(3 * i + 1);
    if (scratch != nullptr) std::memcpy(spec->table, scratch, static_cast<size_t>(4 * n));
}

DspStatus TestCreate(TestSpec** out, int32_t order, int32_t flag, int32_t hint) {
    // Null out and a bad order are refused first, then an overflowing size. Only after that is
    // memory allocated, so a refused call allocates nothing and leaves *out as it was.
    if (const DspStatus st = fft::CheckCreate(out, order); st != DspStatusOk) return st;
    int32_t bytes = 0, init = 0, work = 0;
    if (const DspStatus st = TestSizes(order, flag, hint, &bytes, &init, &work); st != DspStatusOk) return st;
    // Asks for 16 bytes fewer than the reported spec size. Those 16 pay for rounding caller memory
    // up, which TestInit does and this block does not, since it is used from its start.
    auto* spec = static_cast<TestSpec*>(DspAlignedAlloc(bytes - 16));
    if (spec == nullptr) return DspStatusNoMemory;
    if (const DspStatus st = FillHeader(spec, order, flag, hint, 1); st != DspStatusOk) {
        fft::ReleaseOneBlock(spec);
        return st;
    }
    // Scratch is allocated only when the size rule reports init bytes, from order 4 on; if that
    // allocation fails, the spec block is released before returning.
    int32_t* scratch = nullptr;
    if (init > 0 && (scratch = static_cast<int32_t*>(DspAlignedAlloc(init))) == nullptr) {
        fft::ReleaseOneBlock(spec);
        return DspStatusNoMemory;
    }
    BuildTable(spec, scratch);
    if (scratch != nullptr) DspAlignedFree(scratch);
    *out = spec;
    return DspStatusOk;
}

DspStatus TestInit(TestSpec** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    if (const DspStatus st = fft::CheckInit(out, order, memory); st != DspStatusOk) return st;
    // The header goes at the first 16-byte boundary of the caller's memory, which is the address
    // the suite's RoundUp16Of expects.
    auto* spec = reinterpret_cast<TestSpec*>(fft::RoundUp16(static_cast<uint8_t*>(memory)));
    if (const DspStatus st = FillHeader(spec, order, flag, hint, 0); st != DspStatusOk) {
        fft::ReleaseOneBlock(spec);
        return st;
    }
    // Checked after the flag, so a bad flag is reported even when no init buffer is given; orders
    // 0 to 3 build the table in place and need no init buffer.
    if (order >= 4 && initBuffer == nullptr) return DspStatusNullPointer;
    // The init buffer is rounded up in the same way as the memory, which uses the 16 extra bytes
    // of the init size.
    BuildTable(spec, order >= 4 ? fft::RoundUp16(static_cast<int32_t*>(initBuffer)) : nullptr);
    *out = spec;
    return DspStatusOk;
}

// Destroy and work size go through the shared frames, which check the record against kTestKind.
DspStatus TestDestroy(TestSpec* spec) { return fft::DestroyFrame(spec, kTestKind, fft::ReleaseOneBlock<TestSpec>); }
DspStatus TestWorkSize(const TestSpec* spec, int32_t* bytes) { return fft::WorkSizeFrame(spec, kTestKind, bytes); }

// Computes dst = src + table element by element, unscaled. CheckExecutor tests the record, then
// its kind, then src and dst. WithWorkArea hands the lambda either the caller's work area or one
// it allocates. On a failed allocation dst is not touched, as TransformHelpersTest checks. When no
// area is handed over, the data is staged in dst itself.
DspStatus TestForward(const void* opaque, const void* src, void* dst, void* work) {
    const auto* spec = static_cast<const TestSpec*>(opaque);
    if (const DspStatus st = fft::CheckExecutor(spec, kTestKind, src, dst); st != DspStatusOk) return st;
    return fft::WithWorkArea(work, spec->workBytes, [&](uint8_t* area) {
        const size_t n = static_cast<size_t>(fft::Points(spec->order));
        int32_t* staged = area != nullptr ? reinterpret_cast<int32_t*>(area) : static_cast<int32_t*>(dst);
        std::memcpy(staged, src, 4 * n);
        for (size_t i = 0; i < n; ++i) static_cast<int32_t*>(dst)[i] = staged[i] + spec->table[i];
    });
}

// Subtracts the table in place, undoing TestForward element by element.
DspStatus TestInverse(const void* opaque, void* data, void* work) {
    const auto* spec = static_cast<const TestSpec*>(opaque);
    if (const DspStatus st = fft::CheckExecutor(spec, kTestKind, data); st != DspStatusOk) return st;
    return fft::WithWorkArea(work, spec->workBytes, [&](uint8_t* area) {
        const size_t n = static_cast<size_t>(fft::Points(spec->order));
        int32_t* staged = area != nullptr ? reinterpret_cast<int32_t*>(area) : static_cast<int32_t*>(data);
        std::memcpy(staged, data, 4 * n);
        for (size_t i = 0; i < n; ++i) static_cast<int32_t*>(data)[i] = staged[i] - spec->table[i];
    });
}

// Four bytes per point, 2^order int32 values: 64 bytes at order 4.
size_t TestDataBytes(int32_t order) { return size_t{4} << order; }

using dsp::test::KindUnderTest;
// The adapters turn the typed TestSpec operations into the type-erased signatures that the suite
// calls.
const KindUnderTest kTestKindRecord{
    "TestKind",
    kTestKind,
    &TestSizes,
    &dsp::test::CreateAdapter<TestSpec, &TestCreate>,
    &dsp::test::InitAdapter<TestSpec, &TestInit>,
    &dsp::test::DestroyAdapter<TestSpec, &TestDestroy>,
    &dsp::test::WorkSizeAdapter<TestSpec, &TestWorkSize>,
    &TestForward,
    &TestInverse,
    &TestDataBytes,
};

using dsp::test::TransformLifeCycleTest;
// Runs every TransformLifeCycleTest case once on this record and names the instance after it.
INSTANTIATE_TEST_SUITE_P(Helpers, TransformLifeCycleTest, ::testing::Values(kTestKindRecord), dsp::test::KindName());

TEST(TransformHelpersTest, RoundingRules) {
    // r16 rounds down (the size rules' reservations); addresses round up and
    // an aligned one stays.
    for (const auto& [v, r] : {std::pair<int64_t, int64_t>{0, 0}, {15, 0}, {16, 16}, {35, 32}, {47, 32}, {8215, 8208}})
        EXPECT_EQ(fft::RoundDown16(v), r) << v;
    // Each offset k from 0 to 31 rounds up to the next multiple of 16: k 0 stays, 1 to 16 give 16,
    // and 17 to 31 give 32. Above, 8215 drops to 8208, which is 513 x 16.
    alignas(16) uint8_t block[64];
    for (size_t k = 0; k < 32; ++k) EXPECT_EQ(fft::RoundUp16(block + k), block + (k + 15) / 16 * 16) << k;
    // Orders and flags.
    for (const int32_t order : {-1, 31, INT32_MIN}) EXPECT_FALSE(fft::OrderValid(order));
    // Orders 0 through 30 are valid; the neighbouring values -1 and 31 are not.
    for (const int32_t order : {0, 30}) EXPECT_TRUE(fft::OrderValid(order));
    fft::ScaleChoice choice;
    // Flags outside the defined set, negative ones included, give DspStatusBadFftFlag.
    for (const int32_t flag : {0, 3, 5, 16, -1}) EXPECT_EQ(fft::DecodeFlag(flag, &choice), DspStatusBadFftFlag);
    ASSERT_EQ(fft::DecodeFlag(DspFftScaleBothSqrt, &choice), DspStatusOk);
    EXPECT_TRUE(choice.forward == 1 && choice.inverse == 1 && choice.factor == fft::ScaleFactorKind::kInverseSqrtN);
    ASSERT_EQ(fft::DecodeFlag(DspFftScaleInverse, &choice), DspStatusOk);
    EXPECT_TRUE(choice.forward == 0 && choice.inverse == 1 && choice.factor == fft::ScaleFactorKind::kInverseN);
    // Byte counts: the int32 range and no further.
    int32_t out = -1;
    // StoreByteCount accepts INT32_MAX itself; one more gives DspStatusNoMemory, and the output
    // keeps its earlier value.
    EXPECT_EQ(fft::StoreByteCount(INT32_MAX, &out), DspStatusOk);
    EXPECT_EQ(out, INT32_MAX);
    EXPECT_EQ(fft::StoreByteCount(int64_t{INT32_MAX} + 1, &out), DspStatusNoMemory);
    EXPECT_EQ(out, INT32_MAX);
}

TEST(TransformHelpersTest, OverflowingSizeIsRefusedBeforeAnyAllocation) {
    // 4 x 2^29 table bytes pass INT32_MAX.
    int32_t spec = -1, init = -1, work = -1;
    // The allocation counter shows that the refusal happens before any allocation.
    const int64_t before = alloc_hooks::AllocationCount();
    EXPECT_EQ(TestSizes(29, 8, 0, &spec, &init, &work), DspStatusNoMemory);
    EXPECT_TRUE(spec == -1 && init == -1 && work == -1);
    TestSpec* out = nullptr;
    EXPECT_EQ(TestCreate(&out, 29, 8, 0), DspStatusNoMemory);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(alloc_hooks::AllocationCount(), before);
    // Order 28 still fits: 2^30 table bytes plus the header and the spare bytes.
    EXPECT_EQ(TestSizes(28, 8, 0, &spec, &init, &work), DspStatusOk);
}

TEST(TransformHelpersTest, FailedWorkAllocationWritesNothing) {
    TestSpec* spec = nullptr;
    ASSERT_EQ(TestCreate(&spec, 3, 8, 0), DspStatusOk);
    const std::vector<int32_t> src{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int32_t> dst(8, -7);
    // Makes the next allocation fail, which is the work area of a call given no work pointer; -1
    // turns the injected failure off again.
    alloc_hooks::FailAllocationAfter(0);
    EXPECT_EQ(TestForward(spec, src.data(), dst.data(), nullptr), DspStatusNoMemory);
    alloc_hooks::FailAllocationAfter(-1);
    EXPECT_EQ(dst, std::vector<int32_t>(8, -7));
    // With the allocation: the work area is freed again (the leak check of
    // the sanitizer configuration sees it).
    EXPECT_EQ(TestForward(spec, src.data(), dst.data(), nullptr), DspStatusOk);
    // Input i+1 plus table value 3i+1 gives 4i+2.
    EXPECT_EQ(dst, (std::vector<int32_t>{2, 6, 10, 14, 18, 22, 26, 30}));
    EXPECT_EQ(TestDestroy(spec), DspStatusOk);
}

}  // namespace
}  // namespace dsp::unit_test
