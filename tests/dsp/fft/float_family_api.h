// The public operations of the float and double families as one record per
// element type, so that one test template covers both.
#pragma once

#include "dsp/fft/fft.h"

namespace dsp::test {

// The primary template is declared but never defined, so only the float and double specializations
// below can be named; any other element type fails to compile.
template <class T>
struct FloatFamilyApi;

// The specialization is built by pasting the suffix S onto each library function name. Sizes,
// create, init, destroy and work size are arrays indexed by FamilyKind: 0 complex, 1 split, 2
// real. Executors are indexed by direction, 0 forward and 1 inverse, and the real ones also by
// layout. Each array takes its pointer type from its first entry, so every function in one array
// must share that signature. kTolerance is the relative RMS bound the tests apply.
#define DSP_TEST_FAMILY_API(T, S, SpecType, tolerance, maxOrder)                                                       \
    template <>                                                                                               \
    struct FloatFamilyApi<T> {                                                                                \
        using Spec = SpecType;                                                                                \
        static constexpr const char* kName = #S;                                                              \
        static constexpr long double kTolerance = tolerance;                                                  \
        static constexpr int32_t kMaxComplexOrder = maxOrder; /* the radix range; real: one more */          \
        static constexpr decltype(&DspFftSizesCplx##S) kSizes[3] = {&DspFftSizesCplx##S, &DspFftSizesSplit##S,  \
                                                                   &DspFftSizesReal##S};                      \
        static constexpr decltype(&DspFftCreateCplx##S) kCreate[3] = {&DspFftCreateCplx##S,                   \
                                                                      &DspFftCreateSplit##S, &DspFftCreateReal##S}; \
        static constexpr decltype(&DspFftInitCplx##S) kInit[3] = {&DspFftInitCplx##S, &DspFftInitSplit##S,     \
                                                                  &DspFftInitReal##S};                        \
        static constexpr decltype(&DspFftDestroyCplx##S) kDestroy[3] = {                                      \
            &DspFftDestroyCplx##S, &DspFftDestroySplit##S, &DspFftDestroyReal##S};                            \
        static constexpr decltype(&DspFftWorkSizeCplx##S) kWorkSize[3] = {                                    \
            &DspFftWorkSizeCplx##S, &DspFftWorkSizeSplit##S, &DspFftWorkSizeReal##S};                         \
        static constexpr decltype(&DspFftFwdCplx##S) kComplex[2] = {&DspFftFwdCplx##S, &DspFftInvCplx##S};     \
        static constexpr decltype(&DspFftFwdCplx##S##InPlace) kComplexInPlace[2] = {&DspFftFwdCplx##S##InPlace, \
                                                                                    &DspFftInvCplx##S##InPlace}; \
        static constexpr decltype(&DspFftFwdSplit##S) kSplit[2] = {&DspFftFwdSplit##S, &DspFftInvSplit##S};   \
        static constexpr decltype(&DspFftFwdSplit##S##InPlace) kSplitInPlace[2] = {                           \
            &DspFftFwdSplit##S##InPlace, &DspFftInvSplit##S##InPlace};                                        \
        /* [direction][layout Head, Tail, Bins] */                                                            \
        static constexpr decltype(&DspFftFwdReal##S##Head) kReal[2][3] = {                                    \
            {&DspFftFwdReal##S##Head, &DspFftFwdReal##S##Tail, &DspFftFwdReal##S##Bins},                      \
            {&DspFftInvReal##S##Head, &DspFftInvReal##S##Tail, &DspFftInvReal##S##Bins}};                     \
        static constexpr decltype(&DspFftFwdReal##S##HeadInPlace) kRealInPlace[2][3] = {                      \
            {&DspFftFwdReal##S##HeadInPlace, &DspFftFwdReal##S##TailInPlace, &DspFftFwdReal##S##BinsInPlace}, \
            {&DspFftInvReal##S##HeadInPlace, &DspFftInvReal##S##TailInPlace, &DspFftInvReal##S##BinsInPlace}}; \
    };

// Float gets a relative tolerance of 1e-6 and complex orders up to 10. Double gets 1e-14 and stops
// at order 9. The macro is undefined right after, so it cannot collide with code that includes
// this header.
DSP_TEST_FAMILY_API(float, F32, DspFftSpecF32, 1e-6L, 10)
DSP_TEST_FAMILY_API(double, F64, DspFftSpecF64, 1e-14L, 9)
#undef DSP_TEST_FAMILY_API

// Index of the three kinds in the records above.
enum FamilyKind { kComplexKind = 0, kSplitKind = 1, kRealKind = 2 };

}  // namespace dsp::test
