// Double transforms: complex (kind 7), split (kind 8) and real (kind 9) specs,
// orders 0 to 30 (the large-order paths above 9, real above 10): the float
// family's templates instantiated for double (see fft_f32.cpp;
// FamilyTraits<double> and LargeTraits<double> hold the differences).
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
using F = fft::Family<double>;
}  // namespace

DspStatus DspFftSizesCplxF64(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return F::Sizes(false, order, specBytes, initBytes, workBytes);
}
DspStatus DspFftSizesSplitF64(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return F::Sizes(false, order, specBytes, initBytes, workBytes);
}
DspStatus DspFftSizesRealF64(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return F::Sizes(true, order, specBytes, initBytes, workBytes);
}

DspStatus DspFftCreateCplxF64(DspFftSpecF64** out, int32_t order, int32_t flag, int32_t hint) {
    return F::Create(out, DspFftKindCplxF64, order, flag, hint);
}
DspStatus DspFftCreateSplitF64(DspFftSpecF64** out, int32_t order, int32_t flag, int32_t hint) {
    return F::Create(out, DspFftKindSplitF64, order, flag, hint);
}
DspStatus DspFftCreateRealF64(DspFftSpecF64** out, int32_t order, int32_t flag, int32_t hint) {
    return F::Create(out, DspFftKindRealF64, order, flag, hint);
}

DspStatus DspFftInitCplxF64(DspFftSpecF64** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    return F::Init(out, DspFftKindCplxF64, order, flag, hint, memory, initBuffer);
}
DspStatus DspFftInitSplitF64(DspFftSpecF64** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    return F::Init(out, DspFftKindSplitF64, order, flag, hint, memory, initBuffer);
}
DspStatus DspFftInitRealF64(DspFftSpecF64** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    return F::Init(out, DspFftKindRealF64, order, flag, hint, memory, initBuffer);
}

DspStatus DspFftDestroyCplxF64(DspFftSpecF64* spec) { return fft::DestroyFrame(spec, DspFftKindCplxF64, F::Release); }
DspStatus DspFftDestroySplitF64(DspFftSpecF64* spec) { return fft::DestroyFrame(spec, DspFftKindSplitF64, F::Release); }
DspStatus DspFftDestroyRealF64(DspFftSpecF64* spec) { return fft::DestroyFrame(spec, DspFftKindRealF64, F::Release); }

DspStatus DspFftWorkSizeCplxF64(const DspFftSpecF64* spec, int32_t* bytes) {
    return fft::WorkSizeFrame(spec, DspFftKindCplxF64, bytes);
}
DspStatus DspFftWorkSizeSplitF64(const DspFftSpecF64* spec, int32_t* bytes) {
    return fft::WorkSizeFrame(spec, DspFftKindSplitF64, bytes);
}
DspStatus DspFftWorkSizeRealF64(const DspFftSpecF64* spec, int32_t* bytes) {
    return fft::WorkSizeFrame(spec, DspFftKindRealF64, bytes);
}

DspStatus DspFftFwdCplxF64(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::Complex<false>(src, dst, spec, work);
}
DspStatus DspFftInvCplxF64(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::Complex<true>(src, dst, spec, work);
}
DspStatus DspFftFwdCplxF64InPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::Complex<false>(data, data, spec, work);
}
DspStatus DspFftInvCplxF64InPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::Complex<true>(data, data, spec, work);
}

DspStatus DspFftFwdSplitF64(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, const DspFftSpecF64* spec,
                            void* work) {
    return F::Split<false>(srcRe, srcIm, dstRe, dstIm, spec, work);
}
DspStatus DspFftInvSplitF64(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, const DspFftSpecF64* spec,
                            void* work) {
    return F::Split<true>(srcRe, srcIm, dstRe, dstIm, spec, work);
}
DspStatus DspFftFwdSplitF64InPlace(double* re, double* im, const DspFftSpecF64* spec, void* work) {
    return F::Split<false>(re, im, re, im, spec, work);
}
DspStatus DspFftInvSplitF64InPlace(double* re, double* im, const DspFftSpecF64* spec, void* work) {
    return F::Split<true>(re, im, re, im, spec, work);
}

DspStatus DspFftFwdRealF64Head(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::RealForward<DspFftLayoutHead>(src, dst, spec, work);
}
DspStatus DspFftFwdRealF64Tail(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::RealForward<DspFftLayoutTail>(src, dst, spec, work);
}
DspStatus DspFftFwdRealF64Bins(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::RealForward<DspFftLayoutBins>(src, dst, spec, work);
}
DspStatus DspFftInvRealF64Head(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::RealInverse<DspFftLayoutHead>(src, dst, spec, work);
}
DspStatus DspFftInvRealF64Tail(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::RealInverse<DspFftLayoutTail>(src, dst, spec, work);
}
DspStatus DspFftInvRealF64Bins(const double* src, double* dst, const DspFftSpecF64* spec, void* work) {
    return F::RealInverse<DspFftLayoutBins>(src, dst, spec, work);
}
DspStatus DspFftFwdRealF64HeadInPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::RealForward<DspFftLayoutHead>(data, data, spec, work);
}
DspStatus DspFftFwdRealF64TailInPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::RealForward<DspFftLayoutTail>(data, data, spec, work);
}
DspStatus DspFftFwdRealF64BinsInPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::RealForward<DspFftLayoutBins>(data, data, spec, work);
}
DspStatus DspFftInvRealF64HeadInPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::RealInverse<DspFftLayoutHead>(data, data, spec, work);
}
DspStatus DspFftInvRealF64TailInPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::RealInverse<DspFftLayoutTail>(data, data, spec, work);
}
DspStatus DspFftInvRealF64BinsInPlace(double* data, const DspFftSpecF64* spec, void* work) {
    return F::RealInverse<DspFftLayoutBins>(data, data, spec, work);
}

void DspFftScaleF64(double* data, int32_t count, double factor) { fft::Scale(data, static_cast<size_t>(count), factor); }
void DspFftMultiplyCplxF64(const double* a, const double* b, double* dst, int32_t count) {
    fft::MultiplyComplex(a, b, dst, static_cast<size_t>(count));
}
void DspFftConjugateCplxF64(const double* src, double* dst, int32_t count) {
    fft::ConjugateComplex(src, dst, static_cast<size_t>(count));
}
void DspFftZeroCplxF64(double* dst, int32_t count) { fft::ZeroComplex(dst, static_cast<size_t>(count)); }

#include "dsp/core/build_end.h"
