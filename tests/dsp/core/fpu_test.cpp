// MXCSR and x87 control: every field round-trips, and every test leaves the
// processor state as it found it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/core/cpu.h"
#include "tests/emulator.h"

namespace dsp::test {
namespace {

uint32_t RawMxcsr() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void RawLoadMxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }
// The bits MXCSR accepts, from the FXSAVE image (0 there means 0xffbf).
uint32_t ProcessorMxcsrMask() {
    alignas(16) unsigned char image[512] = {};
    asm volatile("fxsave %0" : "+m"(image));
    uint32_t mask;
    std::memcpy(&mask, image + 28, 4);
    return mask != 0 ? mask : 0xffbfu;
}
uint16_t RawFpuControl() {
    uint16_t v;
    asm volatile("fnstcw %0" : "=m"(v));
    return v;
}
void RawLoadFpuControl(uint16_t v) { asm volatile("fldcw %0" : : "m"(v)); }

// Saves MXCSR and the x87 control word, restores them and clears the x87
// exception flags afterwards, whatever the test did.
class FpuStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        mxcsr_ = RawMxcsr();
        control_ = RawFpuControl();
        asm volatile("fnclex");
    }
    void TearDown() override {
        RawLoadMxcsr(mxcsr_);
        RawLoadFpuControl(control_);
        asm volatile("fnclex");
    }

private:
    uint32_t mxcsr_ = 0;
    uint16_t control_ = 0;
};

TEST_F(FpuStateTest, SseControlRoundTripsEveryField) {
    const uint32_t start = RawMxcsr();
    EXPECT_EQ(DspSseControlRead(), start);
    // Rounding field, through the rounding setter.
    for (uint32_t rounding : {0x2000u, 0x4000u, 0x6000u, 0x0u}) {
        const uint32_t before = RawMxcsr();
        EXPECT_EQ(DspSseRoundingSet(rounding), before);
        EXPECT_EQ(RawMxcsr(), (before & ~0x6000u) | rounding);
    }
    // Exception masks, flush-to-zero and the exception flags, through Update.
    // Nothing between the calls does floating-point work, so an unmasked
    // exception cannot fire; the register is restored before any check.
    for (uint32_t field : {0x1f80u, 0x0080u, 0x1000u, 0x8000u, 0x003fu, 0x0001u}) {
        RawLoadMxcsr(0x1f80u & ~field);
        const uint32_t old1 = DspSseControlUpdate(field, field);
        const uint32_t after1 = RawMxcsr();
        const uint32_t old2 = DspSseControlUpdate(0, field);
        const uint32_t after2 = RawMxcsr();
        RawLoadMxcsr(0x1f80u);
        EXPECT_EQ(old1, 0x1f80u & ~field) << std::hex << field;
        EXPECT_EQ(after1, 0x1f80u | field) << std::hex << field;
        EXPECT_EQ(old2, 0x1f80u | field) << std::hex << field;
        EXPECT_EQ(after2, 0x1f80u & ~field) << std::hex << field;
    }
    if (DspCpuHasDaz()) {
        DspSseControlUpdate(0x40, 0x40);
        EXPECT_EQ(RawMxcsr() & 0x40u, 0x40u);
        DspSseControlUpdate(0, 0x40);
    }
    DspSseControlRestore(0x1f80 | 0x6000);
    EXPECT_EQ(DspSseControlReset(), 0x1f80u | 0x6000u);
    EXPECT_EQ(RawMxcsr(), 0x1f80u);
}

TEST_F(FpuStateTest, ReservedMxcsrBitsNeverReachTheRegister) {
    const uint32_t accepted = ProcessorMxcsrMask();
    ASSERT_EQ(accepted & 0x10000u, 0u) << "bit 16 is reserved on every processor so far";
    // Loading bit 16 would raise a protection fault.
    DspSseControlRestore(0x1f80 | 0x10000);
    EXPECT_EQ(RawMxcsr(), 0x1f80u);
    DspSseControlUpdate(0xffffffffu, 0xffff0000u);
    EXPECT_EQ(RawMxcsr(), 0x1f80u | (0xffff0000u & accepted));
    DspSseControlUpdate(0xffffffffu, 0xffffffffu);  // every exception stays masked
    const uint32_t all = RawMxcsr();
    RawLoadMxcsr(0x1f80u);
    EXPECT_EQ(all, accepted);
    // The rounding setter touches the rounding field only.
    DspSseRoundingSet(0x6000 | 0x8000 | 0x10000 | 0x3f);
    EXPECT_EQ(RawMxcsr(), 0x1f80u | 0x6000u);
}

TEST_F(FpuStateTest, FpuControlWordFunctions) {
    RawLoadFpuControl(0x037f);
    EXPECT_EQ(DspFpuControlQuery(), 0x037fu);
    EXPECT_EQ(DspFpuControlUpdate(0x0c00, 0x0c00), 0x037fu);  // round toward zero
    EXPECT_EQ(RawFpuControl(), 0x0f7f);
    EXPECT_EQ(DspFpuControlSet(0x0200, 0x0300), 0x0f7fu);    // 53-bit precision
    EXPECT_EQ(RawFpuControl(), 0x0e7f);
    DspFpuControlLoad(0x027f);
    EXPECT_EQ(RawFpuControl(), 0x027f);
}

// The portable layout of the Part, field by field: (portable value, mask,
// x87 control-word bits it stands for, what the word reads back as).
TEST_F(FpuStateTest, PortableControlRoundTripsEveryField) {
    struct Field { int32_t portable, mask; uint16_t x87Bits, x87Mask; int32_t readBack; };
    const Field fields[] = {
        {0x10, 0x10, 0x0001, 0x0001, 0x10},           {0x8, 0x8, 0x0004, 0x0004, 0x8},
        {0x4, 0x4, 0x0008, 0x0008, 0x4},              {0x2, 0x2, 0x0010, 0x0010, 0x2},
        {0x1, 0x1, 0x0020, 0x0020, 0x1},              {0x80000, 0x80000, 0x0002, 0x0002, 0x80000},
        {0x000, 0x300, 0x0000, 0x0c00, 0x000},        {0x100, 0x300, 0x0400, 0x0c00, 0x100},
        {0x200, 0x300, 0x0800, 0x0c00, 0x200},        {0x300, 0x300, 0x0c00, 0x0c00, 0x300},
        {0x00000, 0x30000, 0x0300, 0x0300, 0x00000},  {0x10000, 0x30000, 0x0200, 0x0300, 0x10000},
        {0x20000, 0x30000, 0x0000, 0x0300, 0x20000},  {0x30000, 0x30000, 0x0000, 0x0300, 0x20000},
        {0x40000, 0x40000, 0x1000, 0x1000, 0x40000},
    };
    for (const Field& f : fields) {
        RawLoadFpuControl(0x037f);
        // Clear the field first so that every setting is a change.
        DspFpuControlUpdatePortable(0, f.mask);
        const int32_t updated = DspFpuControlUpdatePortable(f.portable, f.mask);
        EXPECT_EQ(updated & f.mask, f.portable) << std::hex << f.portable;
        EXPECT_EQ(RawFpuControl() & f.x87Mask, f.x87Bits) << std::hex << f.portable;
        EXPECT_EQ(FpuControlToPortable(RawFpuControl()) & f.mask, f.readBack) << std::hex << f.portable;
    }
}

TEST_F(FpuStateTest, PortableTranslations) {
    // The power-on control word: all exceptions masked, nearest, 64-bit.
    EXPECT_EQ(FpuControlToPortable(0x037f), 0x8001f);
    EXPECT_EQ(PortableToFpuControl(0x8001f), 0x033fu);  // bit 6 is outside the layout
    EXPECT_EQ(FpuControlToPortable(0x0100) & 0x30000, 0);  // reserved precision reads as 64-bit
    EXPECT_EQ(FpuControlToPortable(0x1e40), 0x40000 | 0x300 | 0x10000);
    for (int32_t p = 0; p < 0x100000; p += 0x1001) {
        const int32_t layout = p & (0x8001f | 0x300 | 0x30000 | 0x40000);
        const int32_t precision = (layout & 0x30000) == 0x30000 ? 0x20000 : layout & 0x30000;
        EXPECT_EQ(FpuControlToPortable(PortableToFpuControl(p)), (layout & ~0x30000) | precision) << std::hex << p;
    }
}

// Raises an x87 exception with long double arithmetic (on the x87 unit in
// both deliverables) and reads it back in the portable layout.
struct StatusCase { const char* what; long double (*op)(); int32_t expected; };

void CheckStatusFlags(const StatusCase& c) {
    SCOPED_TRACE(c.what);
    asm volatile("fnclex");
    volatile long double sink = c.op();
    (void)sink;
    EXPECT_EQ(DspFpuStatusReadPortable(), c.expected);
    EXPECT_EQ(DspFpuStatusRead() & 0x3fu, static_cast<uint32_t>(PortableToFpuControl(c.expected) & 0x3f));
    EXPECT_EQ(DspFpuStatusReadClearPortable(), c.expected);
    EXPECT_EQ(DspFpuStatusReadPortable(), 0);
}

TEST_F(FpuStateTest, PortableStatusFlags) {
    const StatusCase cases[] = {
        {"inexact", [] { volatile long double a = 1, b = 3; return a / b; }, 0x1},
        {"division by zero", [] { volatile long double a = 1, b = 0; return a / b; }, 0x8},
        {"invalid", [] { volatile long double a = 0, b = 0; return a / b; }, 0x10},
        {"overflow", [] { volatile long double a = std::numeric_limits<long double>::max(); return a * a; }, 0x4 | 0x1},
        {"underflow", [] { volatile long double a = std::numeric_limits<long double>::min(); return a * a; }, 0x2 | 0x1},
    };
    for (const StatusCase& c : cases) CheckStatusFlags(c);
    volatile long double a = 1, b = 0;
    volatile long double sink = a / b;
    (void)sink;
    EXPECT_EQ(DspFpuStatusReadClear() & 0x4u, 0x4u);
    EXPECT_EQ(DspFpuStatusRead() & 0x3fu, 0u);
}

TEST_F(FpuStateTest, PortableStatusFlagDenormalOperand) {
    if (quarix::test::UnderEmulator()) GTEST_SKIP() << "the emulator's x87 does not raise the denormal-operand flag";
    CheckStatusFlags({"denormal operand",
                      [] { volatile long double a = std::numeric_limits<long double>::denorm_min(), b = 1; return a + b; },
                      0x80000 | 0x1});
}

TEST(FloatBitsTest, NanFiniteAndConstants) {
    struct Case { uint64_t bits; int32_t nan, finite; };
    const Case cases[] = {
        {0x0000000000000000ULL, 0, 1}, {0x8000000000000000ULL, 0, 1}, {0x3ff0000000000000ULL, 0, 1},
        {0x0000000000000001ULL, 0, 1}, {0x7fefffffffffffffULL, 0, 1}, {0x7ff0000000000000ULL, 0, 0},
        {0xfff0000000000000ULL, 0, 0}, {0x7ff8000000000000ULL, 1, 0}, {0x7ff0000000000001ULL, 1, 0},
        {0xffffffffffffffffULL, 1, 0},
    };
    for (const Case& c : cases) {
        const double d = std::bit_cast<double>(c.bits);
        EXPECT_EQ(DspIsNanF64(d), c.nan) << std::hex << c.bits;
        EXPECT_EQ(DspIsFiniteF64(d), c.finite) << std::hex << c.bits;
    }
    EXPECT_EQ(DspConstantOne(), 1);
    int32_t target = 7;
    EXPECT_EQ(DspStoreOne(&target), 1);
    EXPECT_EQ(target, 1);
}

}  // namespace
}  // namespace dsp::test
