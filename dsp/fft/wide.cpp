// Wide-integer transforms: int32 data over a double core (complex, split and
// real kinds) and an int16 signal with an int32 spectrum over a float core.
//
// Every executor converts its input into the work buffer, runs the inner
// spec's transform in place there (the inner work area after the data) and,
// only when that succeeded, converts the result into the destination:
// value x 2^-scale, saturated, rounded half to even.  The flag is the inner
// spec's business (it scales the float or double results and rejects a bad
// flag); the hint is stored and handed on as 0.  Order 0 needs no case of its
// own: the inner transforms have one.
//
// Memory of a spec: the header, then the inner spec, initialised at the
// first byte after the header (its init rounds that up to 16).
#include "dsp/fft/fft.h"

#include "dsp/core/build_begin.h"
#include "dsp/fft/fft_common.h"
#include "dsp/fft/int_front_ends.h"

namespace {

using namespace fft;

constexpr int64_t kHeaderBlock = (int64_t{sizeof(DspFftSpecWide)} + 15) & ~int64_t{15};

enum class Shape { kComplex, kSplit, kReal, kRealI16 };

template <Shape S>
struct WideKind;
template <>
struct WideKind<Shape::kComplex> {
    static constexpr DspFftKind kKind = DspFftKindCplxI32;
    using Inner = DspFftSpecF64;
    static constexpr int64_t DataBytes(int64_t n) { return 16 * n; }  // 2N doubles
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesCplxF64(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(Inner** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitCplxF64)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const Inner* spec, int32_t* bytes) { return (DspFftWorkSizeCplxF64)(spec, bytes); }
};
template <>
struct WideKind<Shape::kSplit> {
    static constexpr DspFftKind kKind = DspFftKindSplitI32;
    using Inner = DspFftSpecF64;
    static constexpr int64_t DataBytes(int64_t n) { return 16 * n; }  // N doubles per array
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesSplitF64(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(Inner** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitSplitF64)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const Inner* spec, int32_t* bytes) { return (DspFftWorkSizeSplitF64)(spec, bytes); }
};
template <>
struct WideKind<Shape::kReal> {
    static constexpr DspFftKind kKind = DspFftKindRealI32;
    using Inner = DspFftSpecF64;
    static constexpr int64_t DataBytes(int64_t n) { return 8 * n + 16; }  // N+1 doubles, rounded to 16
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesRealF64(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(Inner** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitRealF64)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const Inner* spec, int32_t* bytes) { return (DspFftWorkSizeRealF64)(spec, bytes); }
};
template <>
struct WideKind<Shape::kRealI16> {
    static constexpr DspFftKind kKind = DspFftKindRealI16I32;
    using Inner = DspFftSpecF32;
    static constexpr int64_t DataBytes(int64_t n) { return 4 * n + 8; }  // N+1 floats, rounded to 8
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesRealF32(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(Inner** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitRealF32)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const Inner* spec, int32_t* bytes) { return (DspFftWorkSizeRealF32)(spec, bytes); }
};

// DspFftSizesCoreCplxI32 (complex and split), DspFftSizesCoreRealI32,
// DspFftSizesCoreRealI16I32: the inner family's sizes, the work grown by the
// converted data.
struct CoreSizes {
    int64_t spec = 0, init = 0, work = 0;
};

// The figures Sizes reports: the header and 16 bytes of slack for the
// rounding of each address (an init size of 0 stays 0).
CoreSizes Reported(const CoreSizes& core) {
    return {core.spec + kHeaderBlock + 16, core.init > 0 ? core.init + 16 : 0, core.work + 16};
}

template <Shape S>
DspStatus CoreSizesOf(int32_t order, int32_t flag, CoreSizes* core) {
    int32_t s = 0, i = 0, w = 0;
    if (const DspStatus st = WideKind<S>::InnerSizes(order, flag, &s, &i, &w); st != DspStatusOk) return st;
    *core = {s, i, w + WideKind<S>::DataBytes(Points(order))};
    // -9 when a reported figure would leave the int32 range.
    const CoreSizes r = Reported(*core);
    int32_t unused = 0;
    for (const int64_t bytes : {r.spec, r.init, r.work}) {
        if (const DspStatus st = StoreByteCount(bytes, &unused); st != DspStatusOk) return st;
    }
    return DspStatusOk;
}

// The hint does not change the sizes of a wide spec.
template <Shape S>
DspStatus Sizes(int32_t order, int32_t flag, int32_t, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return SizesFrame(order, specBytes, initBytes, workBytes, [&](int64_t& spec, int64_t& init, int64_t& work) {
        CoreSizes core;
        if (const DspStatus st = CoreSizesOf<S>(order, flag, &core); st != DspStatusOk) return st;
        const CoreSizes r = Reported(core);
        spec = r.spec, init = r.init, work = r.work;
        return DspStatusOk;
    });
}

// DspFftReleaseWide: the record is one block.
void Release(DspFftSpecWide* spec) { ReleaseOneBlock(spec); }

// A zeroed header with kind, order, hint and ownership.
template <Shape S>
DspStatus StartHeader(DspFftSpecWide* spec, int32_t order, int32_t hint, int32_t ownsMemory) {
    static_cast<void>(DspZeroU8(reinterpret_cast<uint8_t*>(spec), static_cast<int32_t>(sizeof(DspFftSpecWide))));
    spec->kind = WideKind<S>::kKind;
    spec->order = order;
    spec->hint = hint;
    spec->ownsMemory = ownsMemory;
    return DspStatusOk;
}

// The inner spec right after the header and the work need; the scratch
// (null where the inner init needs none) is handed on as it is.
template <Shape S>
DspStatus BuildInner(DspFftSpecWide* spec, int32_t flag, void* scratch) {
    typename WideKind<S>::Inner* inner = nullptr;
    uint8_t* memory = reinterpret_cast<uint8_t*>(spec) + sizeof(DspFftSpecWide);
    if (const DspStatus st = WideKind<S>::InnerInit(&inner, spec->order, flag, memory, scratch); st != DspStatusOk) return st;
    spec->innerSpec = inner;
    int32_t innerWork = 0;
    if (const DspStatus st = WideKind<S>::InnerWorkSize(inner, &innerWork); st != DspStatusOk) return st;
    spec->workBytes = static_cast<int32_t>(innerWork + WideKind<S>::DataBytes(Points(spec->order)));
    return DspStatusOk;
}

template <Shape S>
DspStatus Create(DspFftSpecWide** out, int32_t order, int32_t flag, int32_t hint) {
    if (const DspStatus st = CheckCreate(out, order); st != DspStatusOk) return st;
    CoreSizes core;
    if (const DspStatus st = CoreSizesOf<S>(order, flag, &core); st != DspStatusOk) return st;
    auto* spec = static_cast<DspFftSpecWide*>(DspAlignedAlloc(static_cast<int32_t>(core.spec + kHeaderBlock)));
    if (spec == nullptr) return DspStatusNoMemory;
    DspStatus st = StartHeader<S>(spec, order, hint, 1);
    void* scratch = nullptr;
    if (core.init > 0) {
        scratch = DspAlignedAlloc(static_cast<int32_t>(core.init));
        if (scratch == nullptr) st = DspStatusNoMemory;
    }
    if (st == DspStatusOk) st = BuildInner<S>(spec, flag, scratch);
    if (scratch != nullptr) DspAlignedFree(scratch);
    if (st != DspStatusOk) {
        Release(spec);
        return st;
    }
    *out = spec;
    return DspStatusOk;
}

template <Shape S>
DspStatus Init(DspFftSpecWide** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    if (const DspStatus st = CheckInit(out, order, memory); st != DspStatusOk) return st;
    CoreSizes core;
    if (const DspStatus st = CoreSizesOf<S>(order, flag, &core); st != DspStatusOk) return st;
    auto* spec = reinterpret_cast<DspFftSpecWide*>(RoundUp16(static_cast<uint8_t*>(memory)));
    DspStatus st = StartHeader<S>(spec, order, hint, 0);
    if (st == DspStatusOk) st = BuildInner<S>(spec, flag, initBuffer);
    if (st != DspStatusOk) {
        Release(spec);
        return st;
    }
    *out = spec;
    return DspStatusOk;
}

template <Shape S>
DspStatus Destroy(DspFftSpecWide* spec) {
    return DestroyFrame(spec, WideKind<S>::kKind, Release);
}

template <Shape S>
DspStatus WorkSize(const DspFftSpecWide* spec, int32_t* bytes) {
    return WorkSizeFrame(spec, WideKind<S>::kKind, bytes);
}

// ---- Executors ----

// The frame: spec, kind, data pointers, the work buffer (the caller's rounded
// up to 16, or `workBytes` allocated for the call), then the body with the
// spec's inner spec.
template <Shape S, class Body, class... P>
DspStatus Execute(const DspFftSpecWide* spec, void* work, Body body, const P*... data) {
    if (const DspStatus st = CheckExecutor(spec, WideKind<S>::kKind, data...); st != DspStatusOk) return st;
    const auto* inner = static_cast<const typename WideKind<S>::Inner*>(spec->innerSpec);
    DspStatus result = DspStatusOk;
    if (const DspStatus st = WithWorkArea(work, spec->workBytes, [&](uint8_t* area) { result = body(inner, area); }); st != DspStatusOk) {
        return st;
    }
    return result;
}

int32_t PointsOf(const DspFftSpecWide* spec) { return int32_t{1} << spec->order; }

// Head to Bins on the int32 result: the Nyquist value from place 1 to N,
// zeros at 1 and N+1 (N = 1: only place 1).
void HeadToBins(int32_t* dst, int32_t n) {
    if (n > 1) {
        dst[n] = dst[1];
        dst[n + 1] = 0;
    }
    dst[1] = 0;
}

enum class Direction { kForward, kInverse };
constexpr Direction kFwd = Direction::kForward;
constexpr Direction kInv = Direction::kInverse;

DspStatus Complex(Direction dir, const int32_t* src, int32_t* dst, const DspFftSpecWide* spec, DspScaleFactor scale, void* work) {
    return Execute<Shape::kComplex>(spec, work, [&](const DspFftSpecF64* inner, uint8_t* w) {
        const int32_t n = PointsOf(spec);
        double* data = reinterpret_cast<double*>(w);
        uint8_t* innerWork = w + WideKind<Shape::kComplex>::DataBytes(n);
        if (const DspStatus st = DspFftConvertI32ToF64(src, data, 2 * n); st != DspStatusOk) return st;
        const DspStatus st = dir == kFwd ? (DspFftFwdCplxF64)(data, data, inner, innerWork) : (DspFftInvCplxF64)(data, data, inner, innerWork);
        if (st != DspStatusOk) return st;
        return DspFftConvertF64ToI32(data, dst, 2 * n, scale);
    }, src, dst);
}

DspStatus Split(Direction dir, const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm,
                const DspFftSpecWide* spec, DspScaleFactor scale, void* work) {
    return Execute<Shape::kSplit>(spec, work, [&](const DspFftSpecF64* inner, uint8_t* w) {
        const int32_t n = PointsOf(spec);
        double* re = reinterpret_cast<double*>(w);
        double* im = re + n;
        uint8_t* innerWork = w + WideKind<Shape::kSplit>::DataBytes(n);
        if (const DspStatus st = DspFftConvertI32ToF64(srcRe, re, n); st != DspStatusOk) return st;
        if (const DspStatus st = DspFftConvertI32ToF64(srcIm, im, n); st != DspStatusOk) return st;
        const DspStatus st = dir == kFwd ? (DspFftFwdSplitF64)(re, im, re, im, inner, innerWork)
                                         : (DspFftInvSplitF64)(re, im, re, im, inner, innerWork);
        if (st != DspStatusOk) return st;
        if (const DspStatus s = DspFftConvertF64ToI32(re, dstRe, n, scale); s != DspStatusOk) return s;
        return DspFftConvertF64ToI32(im, dstIm, n, scale);
    }, srcRe, srcIm, dstRe, dstIm);
}

using RealF64Executor = DspStatus (*)(const double*, double*, const DspFftSpecF64*, void*);

// The real int32 kind.  A forward Bins transform runs the inner Head one and
// rearranges the int32 result; an inverse from Bins converts places 0..N
// (the inner transform ignores place 1) and runs the inner Bins one.
DspStatus Real(Direction dir, DspFftRealLayout layout, const int32_t* src, int32_t* dst, const DspFftSpecWide* spec,
               DspScaleFactor scale, void* work) {
    return Execute<Shape::kReal>(spec, work, [&](const DspFftSpecF64* inner, uint8_t* w) {
        static constexpr RealF64Executor kForward[] = {DspFftFwdRealF64Head, DspFftFwdRealF64Tail, DspFftFwdRealF64Head};
        static constexpr RealF64Executor kInverse[] = {DspFftInvRealF64Head, DspFftInvRealF64Tail, DspFftInvRealF64Bins};
        const int32_t n = PointsOf(spec);
        const bool binsIn = dir == kInv && layout == DspFftLayoutBins;
        double* data = reinterpret_cast<double*>(w);
        uint8_t* innerWork = w + 8 * int64_t{n} + (binsIn ? 16 : 0);
        if (const DspStatus st = DspFftConvertI32ToF64(src, data, binsIn ? n + 1 : n); st != DspStatusOk) return st;
        const RealF64Executor transform = (dir == kFwd ? kForward : kInverse)[layout];
        if (const DspStatus st = transform(data, data, inner, innerWork); st != DspStatusOk) return st;
        if (const DspStatus st = DspFftConvertF64ToI32(data, dst, n, scale); st != DspStatusOk) return st;
        if (dir == kFwd && layout == DspFftLayoutBins) HeadToBins(dst, n);
        return DspStatusOk;
    }, src, dst);
}

DspStatus ForwardI16I32(const int16_t* src, int32_t* dst, const DspFftSpecWide* spec, DspScaleFactor scale, void* work) {
    return Execute<Shape::kRealI16>(spec, work, [&](const DspFftSpecF32* inner, uint8_t* w) {
        const int32_t n = PointsOf(spec);
        float* data = reinterpret_cast<float*>(w);
        if (const DspStatus st = DspFftConvertI16ToF32(src, data, n); st != DspStatusOk) return st;
        if (const DspStatus st = (DspFftFwdRealF32Head)(data, data, inner, w + 4 * int64_t{n}); st != DspStatusOk) return st;
        if (const DspStatus st = DspConvertF32ToI32Scaled(data, dst, n, DspRoundNearest, scale); st != DspStatusOk) return st;
        HeadToBins(dst, n);
        return DspStatusOk;
    }, src, dst);
}

DspStatus InverseI16I32(const int32_t* src, int16_t* dst, const DspFftSpecWide* spec, DspScaleFactor scale, void* work) {
    return Execute<Shape::kRealI16>(spec, work, [&](const DspFftSpecF32* inner, uint8_t* w) {
        const int32_t n = PointsOf(spec);
        float* data = reinterpret_cast<float*>(w);
        if (const DspStatus st = DspConvertI32ToF32(src, data, n + 1); st != DspStatusOk) return st;
        if (const DspStatus st = (DspFftInvRealF32Bins)(data, data, inner, w + 4 * int64_t{n} + 8); st != DspStatusOk) return st;
        return DspFftConvertF32ToI16(data, dst, n, scale);
    }, src, dst);
}

}  // namespace

DSP_FFT_INT_LIFE_CYCLE(CplxI32, DspFftSpecWide, Shape::kComplex)
DSP_FFT_INT_LIFE_CYCLE(SplitI32, DspFftSpecWide, Shape::kSplit)
DSP_FFT_INT_LIFE_CYCLE(RealI32, DspFftSpecWide, Shape::kReal)
DSP_FFT_INT_LIFE_CYCLE(RealI16I32, DspFftSpecWide, Shape::kRealI16)
DSP_FFT_INT_EXECUTORS(I32, int32_t, DspFftSpecWide)

// ---- Real int16 signal, int32 spectrum ----
DspStatus DspFftFwdRealI16I32(const int16_t* src, int32_t* dst, const DspFftSpecWide* spec, DspScaleFactor scale, void* work) {
    return ForwardI16I32(src, dst, spec, scale, work);
}
DspStatus DspFftInvRealI16I32(const int32_t* src, int16_t* dst, const DspFftSpecWide* spec, DspScaleFactor scale, void* work) {
    return InverseI16I32(src, dst, spec, scale, work);
}

#include "dsp/core/build_end.h"
