// The typed extern "C" entries of the 16-bit and wide families, generated
// from one list.  A family's file defines, in its anonymous namespace, the
// templates Sizes<S>(order, flag, hint, ...), Create<S>, Init<S>, Destroy<S>
// and WorkSize<S>, the executors Complex(dir, ...), Split(dir, ...) and
// Real(dir, layout, ...) and the directions kFwd and kInv; the macros below
// are expanded after them, inside the build region.
#pragma once

// Sizes, Create, Init, Destroy and WorkSize of kind Name (spec record Spec).
#define DSP_FFT_INT_LIFE_CYCLE(Name, Spec, shape)                                                                    \
    DspStatus DspFftSizes##Name(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,  \
                                int32_t* workBytes) {                                                                \
        return Sizes<shape>(order, flag, hint, specBytes, initBytes, workBytes);                                     \
    }                                                                                                                \
    DspStatus DspFftCreate##Name(Spec** out, int32_t order, int32_t flag, int32_t hint) {                           \
        return Create<shape>(out, order, flag, hint);                                                                \
    }                                                                                                                \
    DspStatus DspFftInit##Name(Spec** out, int32_t order, int32_t flag, int32_t hint, void* memory,                 \
                               void* initBuffer) {                                                                   \
        return Init<shape>(out, order, flag, hint, memory, initBuffer);                                              \
    }                                                                                                                \
    DspStatus DspFftDestroy##Name(Spec* spec) { return Destroy<shape>(spec); }                                      \
    DspStatus DspFftWorkSize##Name(const Spec* spec, int32_t* bytes) { return WorkSize<shape>(spec, bytes); }

// The complex and split executors of element type T (kinds Cplx##Sfx, Split##Sfx).
#define DSP_FFT_INT_COMPLEX(Dir, dir, Sfx, T, Spec)                                                                  \
    DspStatus DspFft##Dir##Cplx##Sfx(const T* src, T* dst, const Spec* spec, DspScaleFactor scale, void* work) {    \
        return Complex(dir, src, dst, spec, scale, work);                                                            \
    }                                                                                                                \
    DspStatus DspFft##Dir##Cplx##Sfx##InPlace(T* data, const Spec* spec, DspScaleFactor scale, void* work) {        \
        return Complex(dir, data, data, spec, scale, work);                                                          \
    }                                                                                                                \
    DspStatus DspFft##Dir##Split##Sfx(const T* srcRe, const T* srcIm, T* dstRe, T* dstIm, const Spec* spec,         \
                                      DspScaleFactor scale, void* work) {                                           \
        return Split(dir, srcRe, srcIm, dstRe, dstIm, spec, scale, work);                                            \
    }                                                                                                                \
    DspStatus DspFft##Dir##Split##Sfx##InPlace(T* re, T* im, const Spec* spec, DspScaleFactor scale, void* work) {  \
        return Split(dir, re, im, re, im, spec, scale, work);                                                        \
    }

// The real executors of one direction and layout (kind Real##Sfx).
#define DSP_FFT_INT_REAL(Dir, dir, Layout, Sfx, T, Spec)                                                             \
    DspStatus DspFft##Dir##Real##Sfx##Layout(const T* src, T* dst, const Spec* spec, DspScaleFactor scale,          \
                                             void* work) {                                                           \
        return Real(dir, DspFftLayout##Layout, src, dst, spec, scale, work);                                         \
    }                                                                                                                \
    DspStatus DspFft##Dir##Real##Sfx##Layout##InPlace(T* data, const Spec* spec, DspScaleFactor scale, void* work) { \
        return Real(dir, DspFftLayout##Layout, data, data, spec, scale, work);                                       \
    }

// Every executor of the complex, split and real kinds of one family.
#define DSP_FFT_INT_EXECUTORS(Sfx, T, Spec)                \
    DSP_FFT_INT_COMPLEX(Fwd, kFwd, Sfx, T, Spec)           \
    DSP_FFT_INT_COMPLEX(Inv, kInv, Sfx, T, Spec)           \
    DSP_FFT_INT_REAL(Fwd, kFwd, Head, Sfx, T, Spec)        \
    DSP_FFT_INT_REAL(Fwd, kFwd, Tail, Sfx, T, Spec)        \
    DSP_FFT_INT_REAL(Fwd, kFwd, Bins, Sfx, T, Spec)        \
    DSP_FFT_INT_REAL(Inv, kInv, Head, Sfx, T, Spec)        \
    DSP_FFT_INT_REAL(Inv, kInv, Tail, Sfx, T, Spec)        \
    DSP_FFT_INT_REAL(Inv, kInv, Bins, Sfx, T, Spec)
