/*
 * Runs each KindUnderTest record through one parameterised suite of life-cycle checks. It checks
 * which status each bad argument gets and in what order the arguments are tested. It also checks
 * that a failed call leaves *out as it was and that every operation refuses a destroyed record.
 * The canary run initialises a record in exactly the reported bytes at each memory offset,
 * surrounds every buffer with guard bytes, and compares the forward-then-inverse result with that
 * of a created record. The record's function pointers are the only link to the kind, and Pattern
 * supplies reproducible input.
 */
#include "tests/dsp/fft/conformance.h"

#include <cstring>
#include <vector>

#include "dsp/core/memory.h"
#include "tests/dsp/core/guarded_buffer.h"

namespace dsp::test {
namespace {

// Flags that every kind must refuse with DspStatusBadFftFlag, at any valid order.
constexpr int32_t kBadFlags[] = {0, 3, 16};

// Reproducible bytes from a linear congruential generator, keeping the top byte of each state; the
// caller's seed gives each order its own input.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 24);
    }
    // Whole elements of small magnitude: the bytes are read as int16, int32,
    // float or double values, so keep every fourth and eighth byte tame.
    for (size_t i = 3; i < bytes; i += 4) v[i] = 0x3c;
    return v;
}

// Sizes of an order, or the -9 of an order the kind does not build.
struct Sizes {
    // Status of the size query; the three sizes mean something only when it is DspStatusOk.
    DspStatus status;
    int32_t spec = 0, init = 0, work = 0;
};
// Queries with DspFftScaleNone and hint 0, the same arguments the canary run initialises with.
Sizes SizesOf(const KindUnderTest& k, int32_t order) {
    Sizes s{DspStatusOk};
    s.status = k.sizes(order, DspFftScaleNone, 0, &s.spec, &s.init, &s.work);
    return s;
}

TEST_P(TransformLifeCycleTest, SizeQueryChecksOrderThenPointers) {
    const KindUnderTest& k = GetParam();
    int32_t a = -1, b = -1, c = -1;
    // The order is checked before any pointer, so all-null outputs still give
    // DspStatusBadFftOrder.
    for (const int32_t order : {-1, 31}) EXPECT_EQ(k.sizes(order, 8, 0, nullptr, nullptr, nullptr), DspStatusBadFftOrder);
    // Each output pointer that is missing on its own gives DspStatusNullPointer.
    EXPECT_EQ(k.sizes(4, 8, 0, nullptr, &b, &c), DspStatusNullPointer);
    EXPECT_EQ(k.sizes(4, 8, 0, &a, nullptr, &c), DspStatusNullPointer);
    EXPECT_EQ(k.sizes(4, 8, 0, &a, &b, nullptr), DspStatusNullPointer);
    // The flag is not examined.
    EXPECT_EQ(k.sizes(4, 3, 0, &a, &b, &c), k.sizes(4, 8, 0, &a, &b, &c));
}

TEST_P(TransformLifeCycleTest, CreateChecksInOrderAndLeavesOutAloneOnFailure) {
    const KindUnderTest& k = GetParam();
    // A sentinel address that is only compared, never dereferenced; it shows that failed calls do
    // not write *out.
    void* const kept = reinterpret_cast<void*>(uintptr_t{0x1230});
    void* out = kept;
    // Null out wins over a bad order and a bad flag, and a bad order wins over a bad flag.
    EXPECT_EQ(k.create(nullptr, 31, 3, 0), DspStatusNullPointer);
    EXPECT_EQ(k.create(&out, 31, 3, 0), DspStatusBadFftOrder);
    EXPECT_EQ(k.create(&out, -1, 8, 0), DspStatusBadFftOrder);
    // The flag is checked only once out and the order are good, here at order 0 and at a larger
    // order.
    for (const int32_t order : {0, 5}) {
        for (const int32_t flag : kBadFlags) {
            EXPECT_EQ(k.create(&out, order, flag, 0), DspStatusBadFftFlag) << "order " << order << " flag " << flag;
            EXPECT_EQ(out, kept);
        }
    }
}

TEST_P(TransformLifeCycleTest, InitChecksInOrder) {
    const KindUnderTest& k = GetParam();
    const Sizes s = SizesOf(k, 5);
    ASSERT_EQ(s.status, DspStatusOk);
    // The scratch is one byte larger than the init size, so its data() is a real buffer even for a
    // kind whose init size is 0.
    std::vector<uint8_t> memory(static_cast<size_t>(s.spec)), scratch(static_cast<size_t>(s.init) + 1);
    void* const kept = reinterpret_cast<void*>(uintptr_t{0x1230});
    void* out = kept;
    // Init's argument order: out, then the order, then memory, then the flag, then the init
    // buffer.
    EXPECT_EQ(k.init(nullptr, 31, 3, 0, nullptr, nullptr), DspStatusNullPointer);
    EXPECT_EQ(k.init(&out, 31, 3, 0, nullptr, nullptr), DspStatusBadFftOrder);
    EXPECT_EQ(k.init(&out, 5, 3, 0, nullptr, nullptr), DspStatusNullPointer);
    for (const int32_t flag : kBadFlags) {
        // Refilling the memory before each call shows that the kind field read below was written
        // by this call and not left from an earlier one.
        std::fill(memory.begin(), memory.end(), uint8_t{0x5a});
        EXPECT_EQ(k.init(&out, 5, flag, 0, memory.data(), scratch.data()), DspStatusBadFftFlag);
        // The header was written, its kind cleared.
        int32_t kind = -1;
        std::memcpy(&kind, RoundUp16Of(memory.data()), sizeof kind);
        EXPECT_EQ(kind, 0);
    }
    // A missing init buffer is reported only once the flag is good, and none of the failures so
    // far wrote *out.
    EXPECT_EQ(k.init(&out, 5, 8, 0, memory.data(), nullptr), DspStatusNullPointer);
    EXPECT_EQ(out, kept);
    ASSERT_EQ(k.init(&out, 5, 8, 0, memory.data(), scratch.data()), DspStatusOk);
    EXPECT_EQ(out, RoundUp16Of(memory.data()));
}

TEST_P(TransformLifeCycleTest, ReleasedSpecsAreRefused) {
    const KindUnderTest& k = GetParam();
    const Sizes s = SizesOf(k, 4);
    ASSERT_EQ(s.status, DspStatusOk);
    // The record lives in these vectors, so its bytes stay readable after destroy, and the later
    // calls examine a released header rather than freed memory.
    std::vector<uint8_t> memory(static_cast<size_t>(s.spec)), scratch(static_cast<size_t>(s.init));
    std::vector<uint8_t> data(k.dataBytes(4));
    void* spec = nullptr;
    int32_t bytes = -1;
    EXPECT_EQ(k.destroy(nullptr), DspStatusNullPointer);
    EXPECT_EQ(k.workSize(nullptr, &bytes), DspStatusNullPointer);
    ASSERT_EQ(k.init(&spec, 4, 8, 0, memory.data(), scratch.data()), DspStatusOk);
    EXPECT_EQ(k.workSize(spec, nullptr), DspStatusNullPointer);
    // Executors: the record first, then its kind, then the data.
    EXPECT_EQ(k.forward(nullptr, nullptr, nullptr, nullptr), DspStatusNullPointer);
    EXPECT_EQ(k.forward(spec, nullptr, data.data(), nullptr), DspStatusNullPointer);
    EXPECT_EQ(k.forward(spec, data.data(), nullptr, nullptr), DspStatusNullPointer);
    EXPECT_EQ(k.inverse(spec, nullptr, nullptr), DspStatusNullPointer);
    EXPECT_EQ(k.destroy(spec), DspStatusOk);
    // A second destroy and every later use of the released record give DspStatusWrongSpec, and the
    // failed work-size query leaves bytes alone.
    EXPECT_EQ(k.destroy(spec), DspStatusWrongSpec);
    EXPECT_EQ(k.workSize(spec, &bytes), DspStatusWrongSpec);
    EXPECT_EQ(k.forward(spec, nullptr, nullptr, nullptr), DspStatusWrongSpec);
    EXPECT_EQ(k.inverse(spec, data.data(), nullptr), DspStatusWrongSpec);
    EXPECT_EQ(bytes, -1);
}

// Every order 0..12 and memory offset 0..15: a spec initialised in exactly
// the reported bytes, an init buffer and a work buffer of exactly their sizes,
// and data buffers between guard bytes.  Nothing is written outside them, and
// the initialised spec computes what a created one does, bit for bit.  An
// order the kind does not build is refused by Sizes, Create and Init alike
// with -9 and without allocating.
TEST_P(TransformLifeCycleTest, CanaryRunInExactSizes) {
    const KindUnderTest& k = GetParam();
    for (int32_t order = 0; order <= 12; ++order) {
        SCOPED_TRACE(::testing::Message() << k.name << " order " << order);
        const Sizes s = SizesOf(k, order);
        // When a kind does not build an order, its size query must report DspStatusNoMemory, and
        // Create and Init must give the same status without allocating or writing out.
        if (s.status != DspStatusOk) {
            EXPECT_EQ(s.status, DspStatusNoMemory);
            std::vector<uint8_t> memory(64), scratch(64);
            void* out = nullptr;
            const int64_t before = alloc_hooks::AllocationCount();
            EXPECT_EQ(k.create(&out, order, 8, 0), DspStatusNoMemory);
            EXPECT_EQ(k.init(&out, order, 8, 0, memory.data(), scratch.data()), DspStatusNoMemory);
            EXPECT_EQ(alloc_hooks::AllocationCount(), before);
            EXPECT_EQ(out, nullptr);
            continue;
        }
        const size_t dataBytes = k.dataBytes(order);
        const std::vector<uint8_t> input = Pattern(dataBytes, static_cast<uint32_t>(order + 1));

        // The reference comes from a created record: forward into reference with a work buffer 16
        // bytes larger than reported, then inverse in place without a work buffer.
        void* created = nullptr;
        ASSERT_EQ(k.create(&created, order, DspFftScaleNone, 0), DspStatusOk);
        int32_t createdWork = -1;
        ASSERT_EQ(k.workSize(created, &createdWork), DspStatusOk);
        std::vector<uint8_t> reference(dataBytes), referenceWork(static_cast<size_t>(createdWork) + 16);
        ASSERT_EQ(k.forward(created, input.data(), reference.data(), referenceWork.data()), DspStatusOk);
        ASSERT_EQ(k.inverse(created, reference.data(), nullptr), DspStatusOk);
        ASSERT_EQ(k.destroy(created), DspStatusOk);

        for (size_t offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset);
            // Memory and scratch start offset bytes into their guarded blocks and are exactly the
            // reported sizes, so Init's rounding up has to fit inside them.
            GuardedBuffer memory(static_cast<size_t>(s.spec), offset), scratch(static_cast<size_t>(s.init), offset);
            void* spec = nullptr;
            // Kinds whose init size is 0 get a null init buffer.
            ASSERT_EQ(k.init(&spec, order, DspFftScaleNone, 0, memory.data(), s.init > 0 ? scratch.data() : nullptr),
                      DspStatusOk);
            int32_t work = -1;
            ASSERT_EQ(k.workSize(spec, &work), DspStatusOk);
            // An initialised record must need the same work area as a created one.
            EXPECT_EQ(work, createdWork);
            GuardedBuffer workBuffer(static_cast<size_t>(work), offset);
            // Data arrays hold whole elements: 8-aligned, one of them on 16.
            GuardedBuffer src(dataBytes, offset & 8), dst(dataBytes, 8 - (offset & 8));
            std::memcpy(src.data(), input.data(), dataBytes);
            // A zero work size passes a null work pointer rather than an empty buffer.
            void* workPointer = work > 0 ? workBuffer.data() : nullptr;
            ASSERT_EQ(k.forward(spec, src.data(), dst.data(), workPointer), DspStatusOk);
            ASSERT_EQ(k.inverse(spec, dst.data(), workPointer), DspStatusOk);
            // Forward then inverse must match the created record's result byte for byte.
            EXPECT_EQ(dst.Bytes(), reference);
            EXPECT_TRUE(memory.GuardsIntact());
            EXPECT_TRUE(scratch.GuardsIntact());
            EXPECT_TRUE(workBuffer.GuardsIntact());
            EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact());
            EXPECT_EQ(k.destroy(spec), DspStatusOk);
        }
    }
}

}  // namespace
}  // namespace dsp::test
