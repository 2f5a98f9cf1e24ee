// Shared vocabulary of the primitive library: status codes, element types,
// rounding modes, processor codes and the processor feature record.
#pragma once

#include <cstdint>

// Result of every primitive.  Positive values are warnings, negative values
// errors.  The enum is [[nodiscard]], so every function returning it is too.
// Values outside the named ones never occur, but the type can hold any int32.
enum [[nodiscard]] DspStatus : int32_t {
    DspStatusOk = 0,
    DspStatusNegativeSqrtInput = 3,   // warning: a negative element met a square root
    DspStatusNotGenuineIntel = 20,    // warning: no CPUID or another vendor; index set anyway
    DspStatusUnknownCpuCode = 21,     // DspDispatchForce: code not accepted, index unchanged
    DspStatusBadLength = -6,          // length or count 0 or negative
    DspStatusNullPointer = -8,        // required pointer is null
    DspStatusNoMemory = -9,           // allocation inside the library failed
    DspStatusBadFftOrder = -15,       // transform order outside 0..30
    DspStatusBadFftFlag = -16,        // scaling flag other than 1, 2, 4, 8
    DspStatusWrongSpec = -17,         // specification of another kind or released
    DspStatusNegativeShift = -32,     // negative shift count
};

// Element types.  F16 is an IEEE binary16 value held in a 16-bit word.
using DspF16 = uint16_t;

// Complex values: real part first in memory; vectors are interleaved pairs.
// A complex constant argument is passed by value as such a pair.
struct DspCplxI16 { int16_t re; int16_t im; };
struct DspCplxI32 { int32_t re; int32_t im; };
struct DspCplxI64 { int64_t re; int64_t im; };
struct DspCplxF32 { float re; float im; };
struct DspCplxF64 { double re; double im; };

static_assert(sizeof(DspCplxI16) == 4 && sizeof(DspCplxI32) == 8 && sizeof(DspCplxI64) == 16);
static_assert(sizeof(DspCplxF32) == 8 && sizeof(DspCplxF64) == 16);

// DspScaleFactor: a signed 32-bit argument s scaling an exact result by 2^-s
// (see ScaleRoundEven in dsp/core/build_helpers.h, the one implementation).
using DspScaleFactor = int32_t;

// DspRoundMode: 1 rounds to nearest with ties to even; any other value
// truncates toward zero.
using DspRoundMode = int32_t;
inline constexpr DspRoundMode DspRoundNearest = 1;
inline constexpr DspRoundMode DspRoundTruncate = 0;

// DspCpuCode: the processor class computed by DspCpuDetect.
using DspCpuCode = int32_t;

// Processor feature record filled by DspCpuFeaturesRead.  Flags are 0 or 1.
struct DspCpuFeatures {
    int32_t family;           // leaf 1 EAX bits 11..8 (base family only)
    int32_t stepping;         // leaf 1 EAX bits 3..0
    int32_t model;            // leaf 1 EAX bits 7..4
    int32_t processorType;    // leaf 1 EAX bits 13..12
    int32_t leaf1Edx;         // leaf 1 EDX as read
    int32_t leaf2Eax;         // leaf 2 EAX as read
    int32_t leaf2Edx;         // leaf 2 EDX as read
    int32_t mmx;              // leaf 1 EDX bit 23
    int32_t sse;              // leaf 1 EDX bit 25
    int32_t sse2;             // leaf 1 EDX bit 26
    int32_t manyLogical;      // EDX bit 28 and EBX bits 23..16 above 1
    int32_t sse3;             // leaf 1 ECX bit 0
    int32_t longMode;         // leaf 0x80000001 EDX bit 29
    int32_t ssse3;            // leaf 1 ECX bit 9
    int32_t coresPerPackage;  // leaf 4 EAX bits 31..26 plus 1, or 1
};

// Transform specification records (dsp/fft/fft.h), declared here at global
// scope so that the rows of dsp/core/ops.def name the same types in every
// build namespace.
struct DspFftSpecI16;
struct DspFftSpecWide;
struct DspFftSpecF32;
struct DspFftSpecF64;

// One pair of the table given to DspCpuCacheDescriptorLookup; the table ends
// with a pair whose descriptor is 0.
struct DspCacheDescriptorPair {
    int32_t descriptor;
    int32_t value;
};
