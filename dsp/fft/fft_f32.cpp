// Float transforms: complex (kind 4), split (kind 5) and real (kind 6) specs,
// their life cycle and executors, orders 0 to 30 (above 10, real above 11,
// through dsp/fft/large_paths.h).  Front ends of the templates of
// dsp/fft/float_family.h and dsp/fft/float_kernels.h;
// fft_f64.cpp instantiates the same templates for double.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "dsp/fft/fft.h"

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"
#include "dsp/fft/fft_common.h"
#include "dsp/fft/float_kernels.h"
#include "dsp/fft/large_paths.h"
#include "dsp/fft/float_family.h"

namespace {
using F = fft::Family<float>;
}  // namespace

DspStatus DspFftSizesCplxF32(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return F::Sizes(false, order, specBytes, initBytes, workBytes);
}
DspStatus DspFftSizesSplitF32(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return F::Sizes(false, order, specBytes, initBytes, workBytes);
}
DspStatus DspFftSizesRealF32(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return F::Sizes(true, order, specBytes, initBytes, workBytes);
}

DspStatus DspFftCreateCplxF32(DspFftSpecF32** out, int32_t order, int32_t flag, int32_t hint) {
    return F::Create(out, DspFftKindCplxF32, order, flag, hint);
}
DspStatus DspFftCreateSplitF32(DspFftSpecF32** out, int32_t order, int32_t flag, int32_t hint) {
    return F::Create(out, DspFftKindSplitF32, order, flag, hint);
}
DspStatus DspFftCreateRealF32(DspFftSpecF32** out, int32_t order, int32_t flag, int32_t hint) {
    return F::Create(out, DspFftKindRealF32, order, flag, hint);
}

DspStatus DspFftInitCplxF32(DspFftSpecF32** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    return F::Init(out, DspFftKindCplxF32, order, flag, hint, memory, initBuffer);
}
DspStatus DspFftInitSplitF32(DspFftSpecF32** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    return F::Init(out, DspFftKindSplitF32, order, flag, hint, memory, initBuffer);
}
DspStatus DspFftInitRealF32(DspFftSpecF32** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    return F::Init(out, DspFftKindRealF32, order, flag, hint, memory, initBuffer);
}

DspStatus DspFftDestroyCplxF32(DspFftSpecF32* spec) { return fft::DestroyFrame(spec, DspFftKindCplxF32, F::Release); }
DspStatus DspFftDestroySplitF32(DspFftSpecF32* spec) { return fft::DestroyFrame(spec, DspFftKindSplitF32, F::Release); }
DspStatus DspFftDestroyRealF32(DspFftSpecF32* spec) { return fft::DestroyFrame(spec, DspFftKindRealF32, F::Release); }

DspStatus DspFftWorkSizeCplxF32(const DspFftSpecF32* spec, int32_t* bytes) {
    return fft::WorkSizeFrame(spec, DspFftKindCplxF32, bytes);
}
DspStatus DspFftWorkSizeSplitF32(const DspFftSpecF32* spec, int32_t* bytes) {
    return fft::WorkSizeFrame(spec, DspFftKindSplitF32, bytes);
}
DspStatus DspFftWorkSizeRealF32(const DspFftSpecF32* spec, int32_t* bytes) {
    return fft::WorkSizeFrame(spec, DspFftKindRealF32, bytes);
}

DspStatus DspFftFwdCplxF32(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::Complex<false>(src, dst, spec, work);
}
DspStatus DspFftInvCplxF32(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::Complex<true>(src, dst, spec, work);
}
DspStatus DspFftFwdCplxF32InPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::Complex<false>(data, data, spec, work);
}
DspStatus DspFftInvCplxF32InPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::Complex<true>(data, data, spec, work);
}

DspStatus DspFftFwdSplitF32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, const DspFftSpecF32* spec,
                            void* work) {
    return F::Split<false>(srcRe, srcIm, dstRe, dstIm, spec, work);
}
DspStatus DspFftInvSplitF32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, const DspFftSpecF32* spec,
                            void* work) {
    return F::Split<true>(srcRe, srcIm, dstRe, dstIm, spec, work);
}
DspStatus DspFftFwdSplitF32InPlace(float* re, float* im, const DspFftSpecF32* spec, void* work) {
    return F::Split<false>(re, im, re, im, spec, work);
}
DspStatus DspFftInvSplitF32InPlace(float* re, float* im, const DspFftSpecF32* spec, void* work) {
    return F::Split<true>(re, im, re, im, spec, work);
}

DspStatus DspFftFwdRealF32Head(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::RealForward<DspFftLayoutHead>(src, dst, spec, work);
}
DspStatus DspFftFwdRealF32Tail(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::RealForward<DspFftLayoutTail>(src, dst, spec, work);
}
DspStatus DspFftFwdRealF32Bins(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::RealForward<DspFftLayoutBins>(src, dst, spec, work);
}
DspStatus DspFftInvRealF32Head(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::RealInverse<DspFftLayoutHead>(src, dst, spec, work);
}
DspStatus DspFftInvRealF32Tail(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::RealInverse<DspFftLayoutTail>(src, dst, spec, work);
}
DspStatus DspFftInvRealF32Bins(const float* src, float* dst, const DspFftSpecF32* spec, void* work) {
    return F::RealInverse<DspFftLayoutBins>(src, dst, spec, work);
}
DspStatus DspFftFwdRealF32HeadInPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::RealForward<DspFftLayoutHead>(data, data, spec, work);
}
DspStatus DspFftFwdRealF32TailInPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::RealForward<DspFftLayoutTail>(data, data, spec, work);
}
DspStatus DspFftFwdRealF32BinsInPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::RealForward<DspFftLayoutBins>(data, data, spec, work);
}
DspStatus DspFftInvRealF32HeadInPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::RealInverse<DspFftLayoutHead>(data, data, spec, work);
}
DspStatus DspFftInvRealF32TailInPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::RealInverse<DspFftLayoutTail>(data, data, spec, work);
}
DspStatus DspFftInvRealF32BinsInPlace(float* data, const DspFftSpecF32* spec, void* work) {
    return F::RealInverse<DspFftLayoutBins>(data, data, spec, work);
}

void DspFftScaleF32(float* data, int32_t count, float factor) { fft::Scale(data, static_cast<size_t>(count), factor); }
void DspFftMultiplyCplxF32(const float* a, const float* b, float* dst, int32_t count) {
    fft::MultiplyComplex(a, b, dst, static_cast<size_t>(count));
}
void DspFftConjugateCplxF32(const float* src, float* dst, int32_t count) {
    fft::ConjugateComplex(src, dst, static_cast<size_t>(count));
}
void DspFftZeroCplxF32(float* dst, int32_t count) { fft::ZeroComplex(dst, static_cast<size_t>(count)); }

#include "dsp/core/build_end.h"
