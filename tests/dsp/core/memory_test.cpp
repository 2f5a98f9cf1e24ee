// Aligned blocks, copy, zero and fill, in every build.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "dsp/core/memory.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/guarded_buffer.h"

namespace dsp::test {
namespace {

// Bytes of a value as stored in memory (little-endian).
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    // Multi-byte fill patterns are built from the value's own bytes, so they match what a fill
    // stores on this target.
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

enum class Kind { kCopy, kZero, kFill };

// One copy, zero or fill entry behind a uniform signature.  For a fill,
// `pattern` is the element the entry stores.
struct Entry {
    const char* name;
    Kind kind;
    // Bytes per element: Sweep multiplies the length by it, and pattern repeats with this period.
    size_t width;
    // Zero and fill entries ignore src; copy entries read len elements from it.
    DspStatus (*call)(const void* src, void* dst, int32_t len);
    std::vector<uint8_t> pattern;
};

template <class T>
const T* In(const void* p) { return static_cast<const T*>(p); }
template <class T>
T* Out(void* p) { return static_cast<T*>(p); }

constexpr int16_t kFill16 = -2;
// 0x1c3 checks truncation: DspFillU8 must store 0xc3, as the entry's pattern expects.
constexpr int32_t kFillU8 = 0x1c3;  // low 8 bits stored
constexpr int32_t kFill32 = 0x12345678;
constexpr int64_t kFill64 = 0x0123456789abcdefLL;
const float kNegZeroF = -0.0f;
// The patterns require each NaN's exact bits, payload included, so a fill must move them
// unchanged.
const float kNanF = std::bit_cast<float>(0x7fc12345u);      // quiet NaN with a payload
const double kNanD = std::bit_cast<double>(0x7ff8000000abcdefULL);
constexpr DspCplxI16 kFillC16{1, -2};
constexpr DspCplxI32 kFillC32{-3, 0x7fffffff};
constexpr DspCplxI64 kFillC64{-5, 0x1122334455667788LL};

// The dispatched entries: they run the build the fixture forced.
std::vector<Entry> DispatchedEntries() {
    return {
        {"DspCopyI16", Kind::kCopy, 2, [](const void* s, void* d, int32_t n) { return DspCopyI16(In<int16_t>(s), Out<int16_t>(d), n); }, {}},
        {"DspCopyI32", Kind::kCopy, 4, [](const void* s, void* d, int32_t n) { return DspCopyI32(In<int32_t>(s), Out<int32_t>(d), n); }, {}},
        {"DspZeroU8", Kind::kZero, 1, [](const void*, void* d, int32_t n) { return DspZeroU8(Out<uint8_t>(d), n); }, {}},
        {"DspZeroI16", Kind::kZero, 2, [](const void*, void* d, int32_t n) { return DspZeroI16(Out<int16_t>(d), n); }, {}},
        {"DspZeroI32", Kind::kZero, 4, [](const void*, void* d, int32_t n) { return DspZeroI32(Out<int32_t>(d), n); }, {}},
        {"DspFillI16", Kind::kFill, 2, [](const void*, void* d, int32_t n) { return DspFillI16(kFill16, Out<int16_t>(d), n); }, BytesOf(kFill16)},
    };
}

// The entries called directly by name (they run the generic build).
std::vector<Entry> DirectEntries() {
    // Fill patterns are written out byte by byte, little-endian; for example, DspFillCplxI16 with
    // {1, -2} expects 01 00 fe ff per element.
    std::vector<Entry> e = {
        {"DspCopyU8", Kind::kCopy, 1, [](const void* s, void* d, int32_t n) { return DspCopyU8(In<uint8_t>(s), Out<uint8_t>(d), n); }, {}},
        {"DspCopyWidth4", Kind::kCopy, 4, [](const void* s, void* d, int32_t n) { return DspCopyWidth4(s, d, n); }, {}},
        {"DspCopyWidth8", Kind::kCopy, 8, [](const void* s, void* d, int32_t n) { return DspCopyWidth8(s, d, n); }, {}},
        {"DspCopyWidth16", Kind::kCopy, 16, [](const void* s, void* d, int32_t n) { return DspCopyWidth16(s, d, n); }, {}},
        {"DspZeroWidth4", Kind::kZero, 4, [](const void*, void* d, int32_t n) { return DspZeroWidth4(d, n); }, {}},
        {"DspZeroWidth8", Kind::kZero, 8, [](const void*, void* d, int32_t n) { return DspZeroWidth8(d, n); }, {}},
        {"DspZeroWidth16", Kind::kZero, 16, [](const void*, void* d, int32_t n) { return DspZeroWidth16(d, n); }, {}},
        {"DspFillU8", Kind::kFill, 1, [](const void*, void* d, int32_t n) { return DspFillU8(kFillU8, Out<uint8_t>(d), n); }, {0xc3}},
        {"DspFillI32", Kind::kFill, 4, [](const void*, void* d, int32_t n) { return DspFillI32(kFill32, Out<int32_t>(d), n); }, BytesOf(kFill32)},
        {"DspFillF32", Kind::kFill, 4, [](const void*, void* d, int32_t n) { return DspFillF32(kNegZeroF, Out<float>(d), n); }, {0, 0, 0, 0x80}},
        {"DspFillF32Nan", Kind::kFill, 4, [](const void*, void* d, int32_t n) { return DspFillF32(kNanF, Out<float>(d), n); }, BytesOf(0x7fc12345u)},
        {"DspFillI64", Kind::kFill, 8, [](const void*, void* d, int32_t n) { return DspFillI64(kFill64, Out<int64_t>(d), n); }, BytesOf(kFill64)},
        {"DspFillF64", Kind::kFill, 8, [](const void*, void* d, int32_t n) { return DspFillF64(kNanD, Out<double>(d), n); }, BytesOf(0x7ff8000000abcdefULL)},
        {"DspFillCplxI16", Kind::kFill, 4, [](const void*, void* d, int32_t n) { return DspFillCplxI16(kFillC16, Out<DspCplxI16>(d), n); }, {0x01, 0x00, 0xfe, 0xff}},
        {"DspFillCplxI32", Kind::kFill, 8, [](const void*, void* d, int32_t n) { return DspFillCplxI32(kFillC32, Out<DspCplxI32>(d), n); }, {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        {"DspFillCplxF32", Kind::kFill, 8, [](const void*, void* d, int32_t n) { return DspFillCplxF32({kNegZeroF, kNanF}, Out<DspCplxF32>(d), n); }, {0, 0, 0, 0x80, 0x45, 0x23, 0xc1, 0x7f}},
        {"DspFillCplxI64", Kind::kFill, 16, [](const void*, void* d, int32_t n) { return DspFillCplxI64(kFillC64, Out<DspCplxI64>(d), n); }, {0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"DspFillCplxF64", Kind::kFill, 16, [](const void*, void* d, int32_t n) { return DspFillCplxF64({-0.0, kNanD}, Out<DspCplxF64>(d), n); }, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xef, 0xcd, 0xab, 0, 0, 0, 0xf8, 0x7f}},
    };
#if defined(__x86_64__)
    // The element-type names of widths 4, 8 and 16.
    e.push_back({"DspCopyCplxF64", Kind::kCopy, 16, [](const void* s, void* d, int32_t n) { return DspCopyCplxF64(In<DspCplxF64>(s), Out<DspCplxF64>(d), n); }, {}});
    e.push_back({"DspCopyF32", Kind::kCopy, 4, [](const void* s, void* d, int32_t n) { return DspCopyF32(In<float>(s), Out<float>(d), n); }, {}});
    e.push_back({"DspZeroCplxI32", Kind::kZero, 8, [](const void*, void* d, int32_t n) { return DspZeroCplxI32(Out<DspCplxI32>(d), n); }, {}});
#endif
    return e;
}

// Runs `entry` for lengths 1..300 with destinations 0..31 bytes past a
// 64-byte boundary (sources at another offset), checking every byte of the
// result against an independent expectation and the guards around it.
void Sweep(const Entry& entry) {
    SCOPED_TRACE(entry.name);
    // 300 lengths times 32 destination offsets gives 9600 runs per entry, each with fresh buffers.
    for (int32_t len = 1; len <= 300; ++len) {
        const size_t bytes = static_cast<size_t>(len) * entry.width;
        for (size_t mis = 0; mis < 32; ++mis) {
            // The source offset (mis*7+3)%32 never equals mis, since that would need 6*mis to
            // equal 29 mod 32, and an even number cannot. For example, mis 0 pairs with 3 and mis
            // 1 pairs with 10.
            GuardedBuffer src(bytes, (mis * 7 + 3) % 32);
            // Bytes vary with both index and length, so a copy from the wrong place or from an
            // earlier run does not match.
            for (size_t i = 0; i < bytes; ++i) src.data()[i] = static_cast<uint8_t>(i * 37 + len);
            const std::vector<uint8_t> srcBefore = src.Bytes();
            // 0x5a occurs in no zero or fill result, so a payload byte those entries leave
            // unwritten fails the comparison.
            GuardedBuffer dst(bytes, mis, 0x5a);
            std::vector<uint8_t> expected(bytes);
            switch (entry.kind) {
            case Kind::kCopy: expected = src.Bytes(); break;
            // expected was value-initialised to zeros, which is already the zero result.
            case Kind::kZero: break;
            case Kind::kFill:
                for (size_t i = 0; i < bytes; ++i) expected[i] = entry.pattern[i % entry.width];
                break;
            }
            // ASSERT_* in this helper returns from Sweep only; the caller's loop goes on to the
            // next entry.
            ASSERT_EQ(entry.call(src.data(), dst.data(), len), DspStatusOk) << "len " << len << " offset " << mis;
            ASSERT_EQ(dst.Bytes(), expected) << "len " << len << " offset " << mis;
            ASSERT_TRUE(dst.GuardsIntact()) << "len " << len << " offset " << mis;
            // The source's payload and guards must also be unchanged, since a copy may only read
            // from it.
            ASSERT_TRUE(src.GuardsIntact() && src.Bytes() == srcBefore);
        }
    }
}

// Null pointers are reported before the length; nothing is written on failure.
void CheckStatuses(const Entry& entry) {
    SCOPED_TRACE(entry.name);
    GuardedBuffer src(64, 0);
    GuardedBuffer dst(64, 0, 0x5a);
    const std::vector<uint8_t> before = dst.Bytes();
    // A null destination must give DspStatusNullPointer even with length 0, which would otherwise
    // be DspStatusBadLength; zero and fill entries get a real src, which they ignore.
    EXPECT_EQ(entry.call(entry.kind == Kind::kCopy ? nullptr : src.data(), nullptr, 0), DspStatusNullPointer);
    EXPECT_EQ(entry.call(entry.kind == Kind::kCopy ? nullptr : src.data(), nullptr, 4), DspStatusNullPointer);
    if (entry.kind == Kind::kCopy) {
        EXPECT_EQ(entry.call(nullptr, dst.data(), 4), DspStatusNullPointer);
        EXPECT_EQ(entry.call(src.data(), nullptr, -1), DspStatusNullPointer);
    }
    // With valid pointers, lengths of 0 and below are rejected, so an empty request is an error
    // rather than a no-op.
    EXPECT_EQ(entry.call(src.data(), dst.data(), 0), DspStatusBadLength);
    EXPECT_EQ(entry.call(src.data(), dst.data(), -1), DspStatusBadLength);
    EXPECT_EQ(entry.call(src.data(), dst.data(), INT32_MIN), DspStatusBadLength);
    // dst was filled with 0x5a, and every failing call must have left it and its guards untouched.
    EXPECT_EQ(dst.Bytes(), before);
    EXPECT_TRUE(dst.GuardsIntact());
}

class MemoryBuildTest : public BuildTest {};

TEST_P(MemoryBuildTest, CopyZeroFillSweepWithGuards) {
    for (const Entry& entry : DispatchedEntries()) Sweep(entry);
}

TEST_P(MemoryBuildTest, StatusOrder) {
    for (const Entry& entry : DispatchedEntries()) CheckStatuses(entry);
}

// The Part's examples: exact byte counts at awkward addresses.
TEST_P(MemoryBuildTest, ExactExtents) {
    GuardedBuffer src(6, 0);
    GuardedBuffer dst(6, 0, 0x5a);
    for (size_t i = 0; i < 6; ++i) src.data()[i] = static_cast<uint8_t>(i + 1);
    // Three int16 elements are exactly six bytes at a 64-byte-aligned address, and the guards
    // right after byte 6 catch any overrun.
    ASSERT_EQ(DspCopyI16(src.as<int16_t>(), dst.as<int16_t>(), 3), DspStatusOk);
    EXPECT_EQ(dst.Bytes(), src.Bytes());
    EXPECT_TRUE(dst.GuardsIntact());

    // 37 bytes starting one past a 64-byte boundary, so neither end of the payload is aligned.
    GuardedBuffer zero(37, 1);
    ASSERT_EQ(DspZeroU8(zero.data(), 37), DspStatusOk);
    EXPECT_EQ(zero.Bytes(), std::vector<uint8_t>(37, 0));
    EXPECT_TRUE(zero.GuardsIntact());

    GuardedBuffer fill(38, 2);
    ASSERT_EQ(DspFillI16(-2, fill.as<int16_t>(), 19), DspStatusOk);
    // -2 as int16 is 0xfffe, stored little-endian as fe then ff across all 38 bytes.
    for (size_t i = 0; i < 38; ++i) EXPECT_EQ(fill.data()[i], i % 2 == 0 ? 0xfe : 0xff);
    EXPECT_TRUE(fill.GuardsIntact());
}

TEST_P(MemoryBuildTest, CopyOntoItself) {
    std::vector<int32_t> v = {1, -2, 3, -4, 5};
    // Source and destination may be the same array, and the values must come through unchanged.
    ASSERT_EQ(DspCopyI32(v.data(), v.data(), 5), DspStatusOk);
    EXPECT_EQ(v, (std::vector<int32_t>{1, -2, 3, -4, 5}));
}

TEST_P(MemoryBuildTest, AlignedBlocks) {
    // Zero and negative sizes give null, and DspAlignedFree(nullptr) must be accepted.
    EXPECT_EQ(DspAlignedAlloc(0), nullptr);
    EXPECT_EQ(DspAlignedAlloc(-5), nullptr);
    EXPECT_EQ(DspAlignedAlloc(INT32_MIN), nullptr);
    DspAlignedFree(nullptr);
    for (int32_t n : {1, 2, 31, 32, 33, 100, 4096, 100000}) {
        auto* block = static_cast<uint8_t*>(DspAlignedAlloc(n));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u) << n;
        // The word before the block holds the allocation, 4/8 to 35/39 bytes back.
        uint8_t* raw;
        // The allocator's own pointer is read from the word just before the block; the gap back to
        // it is at least that word and less than kAlignedOverhead.
        std::memcpy(&raw, block - sizeof(void*), sizeof(void*));
        EXPECT_GE(block - raw, static_cast<ptrdiff_t>(sizeof(void*)));
        EXPECT_LE(block - raw, static_cast<ptrdiff_t>(kAlignedOverhead - 1));
        std::memset(block, 0x77, static_cast<size_t>(n));  // the whole block is usable
        DspAlignedFree(block);
    }
}

// Runs each TEST_P above once for each parameter the macro supplies.
DSP_INSTANTIATE_BUILD_TEST(MemoryBuildTest);

// The same sweep and status checks, for the entries called by name instead of through the dispatch
// index.
TEST(DirectMemoryTest, CopyZeroFillSweepWithGuards) {
    for (const Entry& entry : DirectEntries()) Sweep(entry);
}

TEST(DirectMemoryTest, StatusOrder) {
    for (const Entry& entry : DirectEntries()) CheckStatuses(entry);
}

// Blocks from DspCoreAlignedAlloc and DspAlignedAlloc are freed through the other family's free,
// so both must use one block layout.
TEST(AlignedAllocTest, CoreNamesInterchangeWithDispatchedOnes) {
    void* a = DspCoreAlignedAlloc(64);
    void* b = DspAlignedAlloc(64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(DspCoreAlignedAlloc(0), nullptr);
    DspAlignedFree(a);
    DspCoreAlignedFree(b);
    DspCoreAlignedFree(nullptr);
}

TEST(AlignedAllocTest, FailureInjectorAndCounter) {
    const int64_t start = alloc_hooks::AllocationCount();
    EXPECT_EQ(DspAlignedAlloc(0), nullptr);  // refused before reaching the allocator
    EXPECT_EQ(alloc_hooks::AllocationCount(), start);

    // Armed with 1, one allocation succeeds, the next fails and later ones succeed again; the
    // refused attempt still counts, hence start + 3.
    alloc_hooks::FailAllocationAfter(1);
    void* first = DspAlignedAlloc(16);
    void* second = DspCoreAlignedAlloc(16);
    void* third = DspAlignedAlloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);  // the failure fires once
    EXPECT_EQ(alloc_hooks::AllocationCount(), start + 3);
    DspAlignedFree(first);
    DspAlignedFree(third);

    // Arming with 0 and then -1 shows that -1 cancels a pending failure, so fourth succeeds.
    alloc_hooks::FailAllocationAfter(0);
    alloc_hooks::FailAllocationAfter(-1);  // disarmed again
    void* fourth = DspAlignedAlloc(16);
    EXPECT_NE(fourth, nullptr);
    DspAlignedFree(fourth);
}

// The width allocators: null for count <= 0 before the allocator is reached;
// otherwise an aligned block of count x width usable bytes, the request being
// count x width + the overhead in size_t, never a wrapped 32-bit product.  A
// product beyond the size type (i386) is refused without a call.
TEST(AlignedAllocTest, WidthAllocators) {
    struct Width {
        void* (*alloc)(int32_t);
        uint64_t bytes;
    } const widths[] = {{DspAlignedAllocWidth1, 1},
                        {DspAlignedAllocWidth2, 2},
                        {DspAlignedAllocWidth4, 4},
                        {DspAlignedAllocWidth8, 8},
                        {DspAlignedAllocWidth16, 16}};
    for (const Width& w : widths) {
        SCOPED_TRACE(testing::Message() << "width " << w.bytes);
        const int64_t start = alloc_hooks::AllocationCount();
        // Counts of 0 and below return null without moving the allocation counter.
        for (int32_t count : {0, -1, INT32_MIN}) EXPECT_EQ(w.alloc(count), nullptr) << count;
        EXPECT_EQ(alloc_hooks::AllocationCount(), start);

        for (int32_t count : {1, 3, 257}) {
            auto* block = static_cast<uint8_t*>(w.alloc(count));
            ASSERT_NE(block, nullptr);
            // The request is count x width plus kAlignedOverhead; for example, count 257 at width
            // 16 asks for 4112 bytes plus the overhead.
            EXPECT_EQ(alloc_hooks::LastRequestBytes(), count * w.bytes + kAlignedOverhead);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
            std::memset(block, 0x5a, static_cast<size_t>(count * w.bytes));  // every byte is the block's
            DspAlignedFree(block);
        }

        // Large counts: the answer of the allocator is made a failure so that
        // nothing is allocated; what matters is the size asked for.
        for (int32_t count : {INT32_MAX / 16 + 1, INT32_MAX}) {
            // want is computed in 64 bits. INT32_MAX/16+1 is 134217728, and times 16 that gives
            // 2^31, which a 32-bit product would wrap. INT32_MAX at width 16 is about 3.4e10
            // bytes, beyond SIZE_MAX on i386, so there the allocator must not be called at all.
            const uint64_t want = uint64_t(uint32_t(count)) * w.bytes + kAlignedOverhead;
            const int64_t before = alloc_hooks::AllocationCount();
            // The next allocation is forced to fail so nothing is really allocated; -1 disarms it
            // again before the checks.
            alloc_hooks::FailAllocationAfter(0);
            EXPECT_EQ(w.alloc(count), nullptr) << count;
            alloc_hooks::FailAllocationAfter(-1);
            if (want <= SIZE_MAX) {
                EXPECT_EQ(alloc_hooks::AllocationCount(), before + 1) << count;
                EXPECT_EQ(alloc_hooks::LastRequestBytes(), want) << count;
            } else {
                EXPECT_EQ(alloc_hooks::AllocationCount(), before) << count;  // refused: it does not fit
            }
        }
    }
}

#if defined(__x86_64__)
// x86-64 only, like the element-type names in DirectEntries; the typed allocators must return
// 32-byte-aligned blocks that are usable in full and can be freed by either free.
TEST(AlignedAllocTest, TypedAllocators) {
    EXPECT_EQ(DspAlignedAllocI16(0), nullptr);
    EXPECT_EQ(DspAlignedAllocCplxF64(-1), nullptr);
    int16_t* a = DspAlignedAllocI16(7);
    DspCplxF64* b = DspAlignedAllocCplxF64(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    std::memset(a, 1, 7 * sizeof(int16_t));
    std::memset(b, 1, 3 * sizeof(DspCplxF64));
    DspAlignedFree(a);
    DspCoreAlignedFree(b);
}
#endif

}  // namespace
}  // namespace dsp::test
