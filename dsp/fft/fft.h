// Fast Fourier transforms: kinds, scaling flags, hints, packed layouts and the
// specification records of the four families.  The operations themselves are
// declared by dsp/core/dispatch.h from the Transforms section of
// dsp/core/ops.def (included below).
//
// Conventions.  N = 2^order, order 0..30.  Forward X[k] = sum x[n] e^(-2 pi i nk/N),
// inverse x[n] = sum X[k] e^(+2 pi i nk/N), both unscaled unless the flag
// scales that direction.  Every operation returns a DspStatus:
//   -8  null output pointer, memory, init buffer (orders >= 4), spec or data
//   -9  the library could not have the memory (spec, scratch, work buffer),
//       or a byte count beyond the int32 range
//   -15 order outside 0..30 (Sizes tests it before the pointers)
//   -16 flag other than 1, 2, 4, 8 (Sizes does not look at the flag)
//   -17 the record's kind is not the one the operation serves (also released)
//
// Caller contracts (not tested by the library):
//   - Init's memory holds the record bytes that Sizes reports, its init buffer
//     the init bytes; the init buffer may be reused as soon as Init returns.
//   - A work buffer, when passed, holds the WorkSize bytes (WorkSize 0: none
//     is needed and the pointer is not read); null makes the executor
//     allocate and free its own.
//   - Source and destination are the same array or do not overlap.
//   - A forward transform into the Bins layout writes N+2 values; an inverse
//     from Bins reads places 0 and 2..N (place 1 is ignored, N+1 never read).
//   - A created spec is not used after its Destroy; an initialised one fails
//     with -17 after it.  A spec is read-only once built: calls on one spec
//     may run at the same time when each has its own work buffer (or none).
//
// Processor builds.  Only tests switch builds at run time; still, a spec made
// under one build runs correctly under any other: the record says which
// tables it has and where, every build's executors read either layout of
// them, and every executor takes the work area the record asks for
// (`workBytes`).  Sizes hold within one build: the x86-64 SIMD builds size
// every complex order (the core of a real one included) below their own
// large-order start (float 17 SSE3, 18 SSSE3; double 15) as one of the radix
// range: tables within a twiddle table's bytes (the large-order ones laid
// compactly) and a work area (float (8N+15) rounded down to 16 bytes, double
// 16N, for a core of N points, +16 for the rounding); the generic builds ask
// for none in the radix range and size the large orders by their paths; the
// 16-bit and wide families add their inner spec's figures.  For every order,
// kind, layout, flag and scale the x86-64 builds give the same bits in every
// output that is not a NaN (signed zeros and infinities included), and a NaN
// in exactly the same outputs; a NaN's sign and payload may differ between
// them.  The SIMD kernels form each value by the generic kernel's float
// operations, only several at a time, but some form x + y as x - (-y) or add
// a product's two terms in the other order: the same sum, but where a NaN
// arises (NaN or infinite input, or finite values that overflow inside the
// transform) another operand's NaN, or its sign flipped, may come through.
// The 16-bit and wide families' results are the same bits in every x86-64
// build: integer input never makes a NaN (its sums stay far inside the float
// and double ranges).  The i386 generic build computes on the x87 unit, its
// float results may differ from the SSE builds' in the last bits.  The
// transforms' float-to-int16 conversion of the x86-64 SIMD builds turns a NaN
// into 32767 (the others -32768).
#pragma once

#include <cstdint>

#include "dsp/core/dispatch.h"
#include "dsp/core/types.h"

// The kind in the first field of every spec; 0 marks a released spec.
enum DspFftKind : int32_t {
    DspFftKindReleased = 0,
    DspFftKindCplxI16 = 1,
    DspFftKindSplitI16 = 2,
    DspFftKindRealI16 = 3,
    DspFftKindCplxF32 = 4,
    DspFftKindSplitF32 = 5,
    DspFftKindRealF32 = 6,
    DspFftKindCplxF64 = 7,
    DspFftKindSplitF64 = 8,
    DspFftKindRealF64 = 9,
    DspFftKindCplxI32 = 0x4C4D5364,
    DspFftKindSplitI32 = 0x4C4D5365,
    DspFftKindRealI32 = 0x4C4D5366,
    DspFftKindRealI16I32 = 0x4C4D5367,
};

// Scaling flag of Create and Init.
enum DspFftScaleFlag : int32_t {
    DspFftScaleForward = 1,    // forward x 1/N, inverse unscaled
    DspFftScaleInverse = 2,    // forward unscaled, inverse x 1/N
    DspFftScaleBothSqrt = 4,   // both x 1/sqrt(N)
    DspFftScaleNone = 8,       // both unscaled
};

// Hint of Create and Init, stored in every spec.  Only the 16-bit family acts
// on it: 0 or 1 allows its fixed-point path for small orders, any other value
// takes the float path.
enum DspFftHint : int32_t {
    DspFftHintAny = 0,
    DspFftHintFixed = 1,
    DspFftHintFloat = 2,
};

// Packings of the spectrum X[0..N/2] of N real samples (M = N/2):
//   Head  N values:   X0.re, X(M).re, X1.re, X1.im, ..., X(M-1).re, X(M-1).im
//   Tail  N values:   X0.re, X1.re, X1.im, ..., X(M-1).re, X(M-1).im, X(M).re
//   Bins  N+2 values: X0.re, 0, X1.re, X1.im, ..., X(M-1).im, X(M).re, 0
// N = 1: Head and Tail hold X0, Bins X0, 0.  The layout is named by the
// operation (DspFftFwdRealF32Tail); this enum names them for tables.
enum DspFftRealLayout : int32_t {
    DspFftLayoutHead = 0,
    DspFftLayoutTail = 1,
    DspFftLayoutBins = 2,
};

// Spec of the 16-bit kinds 1, 2, 3.  Tables (fixed path) or the inner float
// spec (float path) follow the header in the record's memory.
//
// Every 16-bit transform multiplies its result by 2^-scale on the way back to
// int16 (any scale is valid).  A spec runs on one of two paths, recorded in
// `floatPath` when it is built; every build's executors follow the record:
//   - fixed path (hint 0 or 1, order up to the threshold of the build that
//     creates the record): Q14 arithmetic, rounding half up, saturation;
//   - float path (every other spec): the inner float spec, rounding half to
//     even, saturation.  Order 0 rounds half up on either.
// Thresholds: x86-64 generic build 8, SSE3 and SSSE3 builds 3; i386 generic
// build 8, SSE 5, SSE2 and SSE3 3.  Create (and WorkSize) are dispatched,
// Sizes and Init are not and use the generic threshold: under another build a
// Create with hint 0 or 1 at orders 4 to 8 (i386 SSE: 6 to 8) may build a
// float-path spec whose WorkSize differs from what Sizes predicted.  Ask the
// spec (WorkSize) for the size of its work buffer.
struct DspFftSpecI16 {
    int32_t kind;
    int32_t order;
    int32_t forwardShift;     // fixed path: extra right shift of forward results
    int32_t inverseShift;     // fixed path: extra right shift of inverse results
    int32_t invSqrt2Step;     // fixed path: 1 when one more 1/sqrt2 step is due
    int32_t hint;
    int32_t workBytes;        // work bytes the executors need
    int32_t floatPath;        // 1 float path, 0 fixed path
    int32_t ownsMemory;       // 1 created, 0 initialised in caller memory
    int32_t* swapTable;       // bit-reversal table
    int16_t* twiddles;        // Q14 twiddles
    int16_t* realTwiddles;    // Q14 twiddles of the real recombination
    DspFftSpecF32* floatSpec; // inner spec of the float path
};

// Spec of the wide kinds (int32 data over a double core, int16/int32 over a
// float core).  The inner spec follows the header in the record's memory.
struct DspFftSpecWide {
    int32_t kind;
    int32_t order;
    int32_t hint;
    int32_t workBytes;
    int32_t ownsMemory;
    void* innerSpec;          // DspFftSpecF64 (int32 kinds) or DspFftSpecF32 (RealI16I32)
};

// Spec of the float kinds 4, 5, 6.  A real spec of order k holds the tables
// of its complex transform of order k-1 and scales by its real length.
struct DspFftSpecF32 {
    int32_t kind;
    int32_t order;
    int32_t scaleForward;     // 1: forward results x scaleFactor
    int32_t scaleInverse;     // 1: inverse results x scaleFactor
    float scaleFactor;        // 1/N, 1/sqrt(N), or 0 when nothing is scaled
    int32_t hint;
    int32_t workBytes;        // 0 on the radix path
    int32_t ownsMemory;       // 1 created (separate blocks), 0 in caller memory
    int32_t* swapTable;       // bit-reversal table of the complex order
    float* twiddles;          // radix twiddle table (or the large-order area)
    float* blockMergeTable;   // large orders only
    float* crossMergeTable;   // large orders only
    float* realForwardTable;  // real kind: forward recombination table
    float* realInverseTable;  // real kind: inverse pre-processing table
    float* levelTwiddles[3];  // large orders only
    float* levelFactors[3];   // large orders only
};

// Spec of the double kinds 7, 8, 9: the float record with a double factor.
struct DspFftSpecF64 {
    int32_t kind;
    int32_t order;
    int32_t scaleForward;
    int32_t scaleInverse;
    double scaleFactor;
    int32_t hint;
    int32_t workBytes;
    int32_t ownsMemory;
    int32_t* swapTable;
    double* twiddles;
    double* blockMergeTable;
    double* crossMergeTable;
    double* realForwardTable;
    double* realInverseTable;
    double* levelTwiddles[3];
    double* levelFactors[3];
};

// The header sizes every size rule of the families is built on.
#if defined(__x86_64__)
static_assert(sizeof(DspFftSpecI16) == 72 && sizeof(DspFftSpecWide) == 32);
static_assert(sizeof(DspFftSpecF32) == 128 && sizeof(DspFftSpecF64) == 136);
#else
static_assert(sizeof(DspFftSpecI16) == 52 && sizeof(DspFftSpecWide) == 24);
static_assert(sizeof(DspFftSpecF32) == 80 && sizeof(DspFftSpecF64) == 84);
#endif
