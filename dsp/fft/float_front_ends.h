// The typed extern "C" entries of the float and double families, generated
// from one list: DSP_FFT_FLOAT_FRONT_ENDS(T, Sfx) defines every public
// operation of kinds Cplx##Sfx, Split##Sfx and Real##Sfx as a one-line call
// into fft::Family<T>.  Expanded once in fft_f32.cpp (float, F32) and once in
// fft_f64.cpp (double, F64), inside the build region.
#pragma once

// Defines the five life-cycle entries of one shape: Sizes, Create, Init, Destroy and WorkSize.
// Sizes ignores its second and third arguments and passes only the `real` flag, so Cplx and Split
// (both false) make the same Sizes call. The other four pass the shape's kind constant to
// fft::Family<T> or the fft frame functions. Destroy also hands them Family<T>::Release. For
// example, (float, F32, Real, true) yields DspFftSizesRealF32 with real = true, and
// DspFftCreateRealF32 with DspFftKindRealF32.
#define DSP_FFT_FLOAT_LIFE_CYCLE(T, Sfx, Shape, real)                                                                \
    DspStatus DspFftSizes##Shape##Sfx(int32_t order, int32_t, int32_t, int32_t* specBytes, int32_t* initBytes,     \
                                      int32_t* workBytes) {                                                         \
        return fft::Family<T>::Sizes(real, order, specBytes, initBytes, workBytes);                                 \
    }                                                                                                               \
    DspStatus DspFftCreate##Shape##Sfx(DspFftSpec##Sfx** out, int32_t order, int32_t flag, int32_t hint) {        \
        return fft::Family<T>::Create(out, DspFftKind##Shape##Sfx, order, flag, hint);                              \
    }                                                                                                               \
    DspStatus DspFftInit##Shape##Sfx(DspFftSpec##Sfx** out, int32_t order, int32_t flag, int32_t hint,            \
                                     void* memory, void* initBuffer) {                                             \
        return fft::Family<T>::Init(out, DspFftKind##Shape##Sfx, order, flag, hint, memory, initBuffer);            \
    }                                                                                                               \
    DspStatus DspFftDestroy##Shape##Sfx(DspFftSpec##Sfx* spec) {                                                   \
        return fft::DestroyFrame(spec, DspFftKind##Shape##Sfx, fft::Family<T>::Release);                           \
    }                                                                                                               \
    DspStatus DspFftWorkSize##Shape##Sfx(const DspFftSpec##Sfx* spec, int32_t* bytes) {                           \
        return fft::WorkSizeFrame(spec, DspFftKind##Shape##Sfx, bytes);                                             \
    }

// Defines four transforms for one direction: interleaved and split, each out of place and in
// place. The direction is the template argument `inverse` of Family<T>::Complex or Split, so Fwd
// and Inv share one body. The in-place forms pass one pointer as both source and destination, and
// split in place passes re and im twice. The work pointer goes through unchanged, and the kernels
// decide whether they need it when source and destination coincide. Example: (double, F64, Inv,
// true) gives DspFftInvCplxF64 calling Family<double>::Complex<true>.
#define DSP_FFT_FLOAT_COMPLEX(T, Sfx, Dir, inverse)                                                                  \
    DspStatus DspFft##Dir##Cplx##Sfx(const T* src, T* dst, const DspFftSpec##Sfx* spec, void* work) {             \
        return fft::Family<T>::Complex<inverse>(src, dst, spec, work);                                              \
    }                                                                                                               \
    DspStatus DspFft##Dir##Cplx##Sfx##InPlace(T* data, const DspFftSpec##Sfx* spec, void* work) {                 \
        return fft::Family<T>::Complex<inverse>(data, data, spec, work);                                            \
    }                                                                                                               \
    DspStatus DspFft##Dir##Split##Sfx(const T* srcRe, const T* srcIm, T* dstRe, T* dstIm,                         \
                                      const DspFftSpec##Sfx* spec, void* work) {                                   \
        return fft::Family<T>::Split<inverse>(srcRe, srcIm, dstRe, dstIm, spec, work);                              \
    }                                                                                                               \
    DspStatus DspFft##Dir##Split##Sfx##InPlace(T* re, T* im, const DspFftSpec##Sfx* spec, void* work) {          \
        return fft::Family<T>::Split<inverse>(re, im, re, im, spec, work);                                          \
    }

// Defines one real transform and its in-place twin for one direction and one output layout. `Run`
// names the Family<T> member (RealForward or RealInverse), and the layout is passed as the
// template argument DspFftLayout##Layout. For example, (float, F32, Inv, RealInverse, Tail) gives
// DspFftInvRealF32Tail and DspFftInvRealF32TailInPlace, both calling
// Family<float>::RealInverse<DspFftLayoutTail>. The in-place twin passes `data` as both source and
// destination.
#define DSP_FFT_FLOAT_REAL(T, Sfx, Dir, Run, Layout)                                                                 \
    DspStatus DspFft##Dir##Real##Sfx##Layout(const T* src, T* dst, const DspFftSpec##Sfx* spec, void* work) {     \
        return fft::Family<T>::Run<DspFftLayout##Layout>(src, dst, spec, work);                                     \
    }                                                                                                               \
    DspStatus DspFft##Dir##Real##Sfx##Layout##InPlace(T* data, const DspFftSpec##Sfx* spec, void* work) {         \
        return fft::Family<T>::Run<DspFftLayout##Layout>(data, data, spec, work);                                   \
    }

// One expansion defines 39 functions. The three shapes' life cycles give 15, two directions of
// complex transforms give 8, and two directions times three layouts of real transforms give 12.
// Four element-wise helpers make up the rest. Those helpers convert their int32_t count to size_t.
// Scale's count is the number of T elements. Multiply, Conjugate and Zero count interleaved
// complex values, so they touch 2 * count elements of each array. With count 3, for example, Scale
// changes 3 values while ZeroComplex clears 6.
#define DSP_FFT_FLOAT_FRONT_ENDS(T, Sfx)                                                                             \
    DSP_FFT_FLOAT_LIFE_CYCLE(T, Sfx, Cplx, false)                                                                    \
    DSP_FFT_FLOAT_LIFE_CYCLE(T, Sfx, Split, false)                                                                   \
    DSP_FFT_FLOAT_LIFE_CYCLE(T, Sfx, Real, true)                                                                     \
    DSP_FFT_FLOAT_COMPLEX(T, Sfx, Fwd, false)                                                                        \
    DSP_FFT_FLOAT_COMPLEX(T, Sfx, Inv, true)                                                                         \
    DSP_FFT_FLOAT_REAL(T, Sfx, Fwd, RealForward, Head)                                                               \
    DSP_FFT_FLOAT_REAL(T, Sfx, Fwd, RealForward, Tail)                                                               \
    DSP_FFT_FLOAT_REAL(T, Sfx, Fwd, RealForward, Bins)                                                               \
    DSP_FFT_FLOAT_REAL(T, Sfx, Inv, RealInverse, Head)                                                               \
    DSP_FFT_FLOAT_REAL(T, Sfx, Inv, RealInverse, Tail)                                                               \
    DSP_FFT_FLOAT_REAL(T, Sfx, Inv, RealInverse, Bins)                                                               \
    void DspFftScale##Sfx(T* data, int32_t count, T factor) { fft::Scale(data, static_cast<size_t>(count), factor); } \
    void DspFftMultiplyCplx##Sfx(const T* a, const T* b, T* dst, int32_t count) {                                   \
        fft::MultiplyComplex(a, b, dst, static_cast<size_t>(count));                                                \
    }                                                                                                               \
    void DspFftConjugateCplx##Sfx(const T* src, T* dst, int32_t count) {                                            \
        fft::ConjugateComplex(src, dst, static_cast<size_t>(count));                                                \
    }                                                                                                               \
    void DspFftZeroCplx##Sfx(T* dst, int32_t count) { fft::ZeroComplex(dst, static_cast<size_t>(count)); }
