// The calling thread's floating-point control: MXCSR and the x87 words.
#include <cstring>

#include "dsp/core/cpu.h"

namespace {

constexpr uint32_t kMxcsrDefault = 0x1f80;
constexpr uint32_t kMxcsrRounding = 0x6000;
// MXCSR mask of processors whose FXSAVE image leaves the mask word 0.
constexpr uint32_t kMxcsrMaskDefault = 0xffbf;

// The instructions below run on the real processor, so their availability is
// the real one (a fake processor installed for detection tests does not
// change it).  On i386 a processor without FXSAVE or SSE answers 0 and its
// MXCSR functions do nothing.
bool HasFxsave() {
#if defined(__x86_64__)
    return true;
#else
    static const bool has = [] {
        const dsp::CpuAccess& cpu = dsp::RealCpu();
        return cpu.IdFlagToggles() && ((cpu.Cpuid(1, 0).edx >> 24) & 1) != 0;
    }();
    return has;
#endif
}

bool HasMxcsr() {
#if defined(__x86_64__)
    return true;
#else
    static const bool has = [] {
        const dsp::CpuAccess& cpu = dsp::RealCpu();
        return cpu.IdFlagToggles() && ((cpu.Cpuid(1, 0).edx >> 25) & 1) != 0;
    }();
    return has;
#endif
}

// The MXCSR_MASK word of an FXSAVE image (0 without FXSAVE).
uint32_t FxsaveMxcsrMask() {
    if (!HasFxsave()) return 0;
    alignas(16) unsigned char image[512] = {};
    asm volatile("fxsave %0" : "+m"(image));
    uint32_t mask;
    std::memcpy(&mask, image + 28, sizeof mask);
    return mask;
}

// The bits MXCSR accepts: loading any other bit raises a protection fault.
uint32_t MxcsrMask() {
    static const uint32_t mask = [] {
        const uint32_t m = FxsaveMxcsrMask();
        return m != 0 ? m : kMxcsrMaskDefault;
    }();
    return mask;
}

uint32_t ReadMxcsr() {
    if (!HasMxcsr()) return 0;
    uint32_t value;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void LoadMxcsr(uint32_t value) {
    if (!HasMxcsr()) return;
    const uint32_t safe = value & MxcsrMask();
    asm volatile("ldmxcsr %0" : : "m"(safe));
}

uint32_t ReadFpuControl() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void LoadFpuControl(uint32_t value) {
    const uint16_t word = static_cast<uint16_t>(value);
    asm volatile("fldcw %0" : : "m"(word));
}

uint32_t ReadFpuStatus() {
    uint16_t word;
    asm volatile("fnstsw %0" : "=m"(word));
    return word;
}

void ClearFpuExceptions() { asm volatile("fnclex"); }

// x87 exception bits (mask bits in the control word, flags in the status
// word) and their portable flags.
struct BitMap {
    uint32_t x87;
    int32_t portable;
};
constexpr BitMap kExceptionBits[] = {
    {1u << 0, 0x10},      // invalid operation
    {1u << 2, 0x8},       // division by zero
    {1u << 3, 0x4},       // overflow
    {1u << 4, 0x2},       // underflow
    {1u << 5, 0x1},       // inexact
    {1u << 1, 0x80000},   // denormal operand
};
constexpr uint32_t kRoundingControl = 0xc00;     // bits 11..10
constexpr uint32_t kPrecisionControl = 0x300;    // bits 9..8
constexpr uint32_t kInfinityControl = 1u << 12;
constexpr int32_t kPortableRounding = 0x300;
constexpr int32_t kPortablePrecision = 0x30000;
constexpr int32_t kPortableInfinity = 0x40000;

int32_t ExceptionsToPortable(uint32_t word) {
    int32_t p = 0;
    for (const BitMap& b : kExceptionBits)
        if (word & b.x87) p |= b.portable;
    return p;
}

}  // namespace

namespace dsp {

int32_t FpuControlToPortable(uint32_t cw) {
    int32_t p = ExceptionsToPortable(cw);
    p |= static_cast<int32_t>((cw & kRoundingControl) >> 2);
    switch (cw & kPrecisionControl) {
    case 0x200: p |= 0x10000; break;   // 53-bit
    case 0x000: p |= 0x20000; break;   // 24-bit
    default: break;                    // 64-bit, and the reserved 0x100
    }
    if (cw & kInfinityControl) p |= kPortableInfinity;
    return p;
}

uint32_t PortableToFpuControl(int32_t p) {
    uint32_t cw = 0;
    for (const BitMap& b : kExceptionBits)
        if (p & b.portable) cw |= b.x87;
    cw |= static_cast<uint32_t>(p & kPortableRounding) << 2;
    switch (p & kPortablePrecision) {
    case 0x00000: cw |= 0x300; break;  // 64-bit
    case 0x10000: cw |= 0x200; break;  // 53-bit
    default: break;                    // 0x20000 and 0x30000: 24-bit
    }
    if (p & kPortableInfinity) cw |= kInfinityControl;
    return cw;
}

int32_t FpuStatusToPortable(uint32_t sw) { return ExceptionsToPortable(sw); }

}  // namespace dsp

extern "C" int32_t DspCpuHasDaz(void) {
    const uint32_t mask = FxsaveMxcsrMask();
    return mask != 0 && (mask & 0x40) != 0 ? 1 : 0;
}

extern "C" uint32_t DspSseControlRead(void) { return ReadMxcsr(); }

extern "C" uint32_t DspSseControlReset(void) {
    const uint32_t old = ReadMxcsr();
    LoadMxcsr(kMxcsrDefault);
    return old;
}

extern "C" uint32_t DspSseControlUpdate(uint32_t value, uint32_t mask) {
    const uint32_t old = ReadMxcsr();
    LoadMxcsr((old & ~mask) | (value & mask));
    return old;
}

extern "C" uint32_t DspSseRoundingSet(uint32_t value) {
    const uint32_t old = ReadMxcsr();
    const uint32_t rounding = value & kMxcsrRounding;
    if ((old & kMxcsrRounding) != rounding) LoadMxcsr((old & ~kMxcsrRounding) | rounding);
    return old;
}

extern "C" void DspSseControlRestore(uint32_t value) { LoadMxcsr(value); }

extern "C" uint32_t DspFpuControlQuery(void) { return ReadFpuControl(); }

extern "C" uint32_t DspFpuControlUpdate(uint32_t value, uint32_t mask) {
    const uint32_t old = ReadFpuControl();
    LoadFpuControl((old & ~mask) | (value & mask));
    return old;
}

extern "C" uint32_t DspFpuControlSet(uint32_t value, uint32_t mask) {
    const uint32_t old = ReadFpuControl();
    if ((old & mask) != value) LoadFpuControl((old & ~mask) | value);
    return old;
}

extern "C" void DspFpuControlLoad(uint32_t value) { LoadFpuControl(value); }

extern "C" uint32_t DspFpuStatusRead(void) { return ReadFpuStatus(); }

extern "C" uint32_t DspFpuStatusReadClear(void) {
    const uint32_t status = ReadFpuStatus();
    ClearFpuExceptions();
    return status;
}

extern "C" int32_t DspFpuControlUpdatePortable(int32_t value, int32_t mask) {
    const int32_t p = dsp::FpuControlToPortable(ReadFpuControl());
    const int32_t updated = (value & mask) | (p & ~mask);
    LoadFpuControl(dsp::PortableToFpuControl(updated));
    return updated;
}

extern "C" int32_t DspFpuStatusReadPortable(void) { return dsp::FpuStatusToPortable(ReadFpuStatus()); }

extern "C" int32_t DspFpuStatusReadClearPortable(void) {
    const int32_t p = dsp::FpuStatusToPortable(ReadFpuStatus());
    ClearFpuExceptions();
    return p;
}
