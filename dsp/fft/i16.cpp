// 16-bit transforms: complex (kind 1), split (kind 2) and real (kind 3) int16
// data, each result multiplied by 2^-scale on its way back to 16 bits.
//
// A spec takes one of two paths, chosen once when it is built and recorded in
// `floatPath`; the executors follow the record, never the build that runs
// them, so a spec made in one processor build runs the same in any other:
//   - the fixed path (hint 0 or 1, order up to this build's threshold): the
//     data widened, the Q14 radix-4 kernel (dsp/fft/q14.cpp), narrowed back
//     with rounding half up and saturation;
//   - the float path (every other spec): the data converted to float, the
//     inner float spec of the same kind and order laid right after the
//     header, converted back with rounding half to even and saturation.
// Order 0 takes neither: its one value is narrowed with shift = scale.
//
// Memory of a spec: the header, then the fixed path's tables (the swap table
// directly after the header, each further table at the previous end rounded
// up to 16) or the inner float spec (its init rounds the address up to 16).
#include <algorithm>
#include <array>

#include "dsp/fft/fft.h"

#include "dsp/core/build_begin.h"
#include "dsp/fft/fft_common.h"
#include "dsp/fft/int_front_ends.h"
#include "dsp/fft/q14.h"

namespace {

using namespace fft;

// Highest order at which hint 0 or 1 takes the fixed path in this build.
#if defined(__SSE3__)
constexpr int32_t kFixedPathMaxOrder = 3;
#elif defined(__x86_64__)
constexpr int32_t kFixedPathMaxOrder = 8;
#elif defined(__SSE2__)
constexpr int32_t kFixedPathMaxOrder = 3;
#elif defined(__SSE__)
constexpr int32_t kFixedPathMaxOrder = 5;
#else
constexpr int32_t kFixedPathMaxOrder = 8;
#endif
static_assert(kFixedPathMaxOrder <= kQ14MaxOrder);

bool TakesFixedPath(int32_t order, int32_t hint) {
    return (hint == DspFftHintAny || hint == DspFftHintFixed) && order <= kFixedPathMaxOrder;
}

// The header rounded up to 16: where a created spec's tables or inner spec
// end up, and the part of Create's block that the core sizes do not count.
constexpr int64_t kHeaderBlock = (int64_t{sizeof(DspFftSpecI16)} + 15) & ~int64_t{15};

// What distinguishes the three kinds.
enum class Shape { kComplex, kSplit, kReal };

template <Shape S>
struct KindOf;
template <>
struct KindOf<Shape::kComplex> {
    static constexpr DspFftKind kKind = DspFftKindCplxI16;
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesCplxF32(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(DspFftSpecF32** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitCplxF32)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const DspFftSpecF32* spec, int32_t* bytes) { return (DspFftWorkSizeCplxF32)(spec, bytes); }
};
template <>
struct KindOf<Shape::kSplit> {
    static constexpr DspFftKind kKind = DspFftKindSplitI16;
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesSplitF32(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(DspFftSpecF32** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitSplitF32)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const DspFftSpecF32* spec, int32_t* bytes) { return (DspFftWorkSizeSplitF32)(spec, bytes); }
};
template <>
struct KindOf<Shape::kReal> {
    static constexpr DspFftKind kKind = DspFftKindRealI16;
    static DspStatus InnerSizes(int32_t k, int32_t flag, int32_t* s, int32_t* i, int32_t* w) {
        return DspFftSizesRealF32(k, flag, 0, s, i, w);
    }
    static DspStatus InnerInit(DspFftSpecF32** out, int32_t k, int32_t flag, void* memory, void* init) {
        return (DspFftInitRealF32)(out, k, flag, 0, memory, init);
    }
    static DspStatus InnerWorkSize(const DspFftSpecF32* spec, int32_t* bytes) { return (DspFftWorkSizeRealF32)(spec, bytes); }
};

// Bytes of data the executors keep in the work buffer ahead of the inner
// spec's work area on the float path: 2N floats, or N+2 floats for real data.
template <Shape S>
constexpr int64_t FloatDataBytes(int64_t n) {
    return S == Shape::kReal ? 4 * n + 8 : 8 * n;
}

// `workBytes` of the fixed path: room for 2N int32, plus N int16 pairs for
// split data, or N+2 int32.  The figure is part of the sizes callers plan
// with; the executors themselves carry the fixed path's values in 64 bits on
// the stack and leave the buffer alone.
template <Shape S>
constexpr int64_t FixedWorkBytes(int64_t n) {
    if constexpr (S == Shape::kComplex) return 8 * n;
    if constexpr (S == Shape::kSplit) return 12 * n;
    return 4 * n + 8;
}

// Core sizes of an order >= 1 (DspFftSizesCoreI16, DspFftSizesCoreRealI16):
// the tables or the inner spec, the init scratch, the work buffer.
struct CoreSizes {
    int64_t spec = 0, init = 0, work = 0;
};

// The figures Sizes reports for core sizes (order >= 1).
CoreSizes Reported(const CoreSizes& core) { return {core.spec + kHeaderBlock + 16, core.init + 16, core.work + 16}; }

// -9 when a reported figure would leave the int32 range.
DspStatus CheckReported(const CoreSizes& core) {
    const CoreSizes r = Reported(core);
    int32_t unused = 0;
    for (const int64_t bytes : {r.spec, r.init, r.work}) {
        if (const DspStatus st = StoreByteCount(bytes, &unused); st != DspStatusOk) return st;
    }
    return DspStatusOk;
}

template <Shape S>
DspStatus CoreSizesOf(int32_t order, int32_t flag, int32_t hint, CoreSizes* core) {
    const int64_t n = Points(order);
    if (TakesFixedPath(order, hint)) {
        const int64_t sine = RoundDown16(2 * (n / 4) + 17);
        if constexpr (S == Shape::kReal) {
            *core = {RoundDown16(4 * n + 15) + RoundDown16(4 * (n / 8) + 19) + RoundDown16(8 * n + 15), sine, FixedWorkBytes<S>(n)};
        } else {
            *core = {RoundDown16(8 * n + 15) + RoundDown16(4 * (n / 4) + 19), sine, FixedWorkBytes<S>(n)};
        }
        return DspStatusOk;
    }
    int32_t s = 0, i = 0, w = 0;
    if (const DspStatus st = KindOf<S>::InnerSizes(order, flag, &s, &i, &w); st != DspStatusOk) return st;
    *core = {s, i, w + FloatDataBytes<S>(n)};
    return CheckReported(*core);
}

template <Shape S>
DspStatus Sizes(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
    return SizesFrame(order, specBytes, initBytes, workBytes, [&](int64_t& spec, int64_t& init, int64_t& work) {
        if (order == 0) {
            spec = int64_t{sizeof(DspFftSpecI16)} + 16;
            return DspStatusOk;
        }
        CoreSizes core;
        if (const DspStatus st = CoreSizesOf<S>(order, flag, hint, &core); st != DspStatusOk) return st;
        const CoreSizes r = Reported(core);
        spec = r.spec, init = r.init, work = r.work;
        return DspStatusOk;
    });
}

// DspFftReleaseI16: the record is one block.
void Release(DspFftSpecI16* spec) { ReleaseOneBlock(spec); }

// A zeroed header with kind, order, hint and ownership, and the shift fields
// of the flag.  -16 for another flag (the header then stays for the caller
// to release).
template <Shape S>
DspStatus StartHeader(DspFftSpecI16* spec, int32_t order, int32_t flag, int32_t hint, int32_t ownsMemory) {
    static_cast<void>(DspZeroU8(reinterpret_cast<uint8_t*>(spec), static_cast<int32_t>(sizeof(DspFftSpecI16))));
    spec->kind = KindOf<S>::kKind;
    spec->order = order;
    spec->hint = hint;
    spec->ownsMemory = ownsMemory;
    switch (flag) {
    case DspFftScaleForward: spec->forwardShift = order; break;
    case DspFftScaleInverse: spec->inverseShift = order; break;
    case DspFftScaleBothSqrt:
        spec->forwardShift = order >> 1;
        spec->inverseShift = order >> 1;
        spec->invSqrt2Step = order & 1;
        break;
    case DspFftScaleNone: break;
    default: return DspStatusBadFftFlag;
    }
    return DspStatusOk;
}

// DspFftTablesQ14: the swap table of order m right at `memory`, then the
// twiddles of order m from the sine table of order s; returns their end.
uint8_t* TablesQ14(DspFftSpecI16* spec, int32_t m, const int16_t* sine, int32_t s, uint8_t* memory) {
    spec->swapTable = reinterpret_cast<int32_t*>(memory);
    uint8_t* twiddles = RoundUp16(reinterpret_cast<uint8_t*>((DspBitRevTableInit)(m, spec->swapTable)));
    spec->twiddles = reinterpret_cast<int16_t*>(twiddles);
    return DspFftTwiddlesQ14(m, sine, s, twiddles);
}

// The part of create and init after the header (order >= 1): the inner float
// spec or the Q14 tables in the memory after the header, with `scratch` (16
// aligned, or null where the inner spec needs none) for the tables' build.
template <Shape S>
DspStatus BuildBody(DspFftSpecI16* spec, int32_t flag, uint8_t* scratch) {
    const int32_t k = spec->order;
    const int64_t n = Points(k);
    uint8_t* memory = reinterpret_cast<uint8_t*>(spec) + sizeof(DspFftSpecI16);
    if (!TakesFixedPath(k, spec->hint)) {
        spec->floatPath = 1;
        if (const DspStatus st = KindOf<S>::InnerInit(&spec->floatSpec, k, flag, memory, scratch); st != DspStatusOk) return st;
        int32_t inner = 0;
        if (const DspStatus st = KindOf<S>::InnerWorkSize(spec->floatSpec, &inner); st != DspStatusOk) return st;
        spec->workBytes = static_cast<int32_t>(FloatDataBytes<S>(n) + inner);
        return DspStatusOk;
    }
    int16_t* sine = reinterpret_cast<int16_t*>(scratch);
    (void)DspSinTableQ14(k, sine);
    if constexpr (S == Shape::kReal) {
        uint8_t* end = TablesQ14(spec, k - 1, sine, k, memory);
        spec->realTwiddles = reinterpret_cast<int16_t*>(end);
        (void)DspFftTwiddlesQ14(k, sine, k, end);
    } else {
        (void)TablesQ14(spec, k, sine, k, memory);
    }
    spec->workBytes = static_cast<int32_t>(FixedWorkBytes<S>(n));
    return DspStatusOk;
}

template <Shape S>
DspStatus Create(DspFftSpecI16** out, int32_t order, int32_t flag, int32_t hint) {
    if (const DspStatus st = CheckCreate(out, order); st != DspStatusOk) return st;
    CoreSizes core;
    if (order > 0) {
        if (const DspStatus st = CoreSizesOf<S>(order, flag, hint, &core); st != DspStatusOk) return st;
    }
    auto* spec = static_cast<DspFftSpecI16*>(DspAlignedAlloc(static_cast<int32_t>(core.spec + kHeaderBlock)));
    if (spec == nullptr) return DspStatusNoMemory;
    DspStatus st = StartHeader<S>(spec, order, flag, hint, 1);
    if (st == DspStatusOk && order > 0) {
        uint8_t* scratch = nullptr;
        if (core.init > 0) {
            scratch = static_cast<uint8_t*>(DspAlignedAlloc(static_cast<int32_t>(core.init)));
            if (scratch == nullptr) st = DspStatusNoMemory;
        }
        if (st == DspStatusOk) st = BuildBody<S>(spec, flag, scratch);
        if (scratch != nullptr) DspAlignedFree(scratch);
    }
    if (st != DspStatusOk) {
        Release(spec);
        return st;
    }
    *out = spec;
    return DspStatusOk;
}

template <Shape S>
DspStatus Init(DspFftSpecI16** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    if (const DspStatus st = CheckInit(out, order, memory); st != DspStatusOk) return st;
    CoreSizes core;
    if (order > 0) {
        if (const DspStatus st = CoreSizesOf<S>(order, flag, hint, &core); st != DspStatusOk) return st;
    }
    auto* spec = reinterpret_cast<DspFftSpecI16*>(RoundUp16(static_cast<uint8_t*>(memory)));
    if (const DspStatus st = StartHeader<S>(spec, order, flag, hint, 0); st != DspStatusOk) {
        Release(spec);
        return st;
    }
    if (order > 0) {
        // Every order from 1 needs the init buffer, on either path.
        if (initBuffer == nullptr) return DspStatusNullPointer;
        if (const DspStatus st = BuildBody<S>(spec, flag, RoundUp16(static_cast<uint8_t*>(initBuffer))); st != DspStatusOk) {
            Release(spec);
            return st;
        }
    }
    *out = spec;
    return DspStatusOk;
}

template <Shape S>
DspStatus Destroy(DspFftSpecI16* spec) {
    return DestroyFrame(spec, KindOf<S>::kKind, Release);
}

template <Shape S>
DspStatus WorkSize(const DspFftSpecI16* spec, int32_t* bytes) {
    return WorkSizeFrame(spec, KindOf<S>::kKind, bytes);
}

// ---- Executors ----

enum class Direction { kForward, kInverse };

// The narrowing shift of the fixed path: scale + the flag's shift of the
// direction + the widening shift, formed in 64 bits (any scale is valid).
int64_t FixedNarrowShift(const DspFftSpecI16* spec, Direction dir, DspScaleFactor scale, int32_t widen) {
    const int32_t field = dir == Direction::kForward ? spec->forwardShift : spec->inverseShift;
    return int64_t{scale} + field + widen;
}

// The fixed path of complex and split data: z holds N values widened by
// 15 - min(k, 15); afterwards the transform in natural order, still wide.
void FixedComplexCore(const DspFftSpecI16* spec, Direction dir, Q14Value* z) {
    const int32_t n = int32_t{1} << spec->order;
    DspFftRadixQ14(z, n, dir == Direction::kForward ? 1 : -1, reinterpret_cast<const Q14Twiddle*>(spec->twiddles));
    if (spec->invSqrt2Step == 1) DspFftScaleInvSqrt2Q15(z, n);
    (DspBitRevInPlace128)(z, n, spec->swapTable);
}

int32_t ComplexWiden(int32_t order) { return 15 - std::min(order, 15); }
int32_t RealWiden(int32_t order) { return 16 - std::min(order, 15); }

using Q14Block = std::array<Q14Value, kQ14MaxPoints>;

DspStatus FixedComplex(const DspFftSpecI16* spec, Direction dir, const int16_t* src, int16_t* dst, DspScaleFactor scale) {
    const int32_t n = int32_t{1} << spec->order, widen = ComplexWiden(spec->order);
    Q14Block z{};
    for (int32_t i = 0; i < n; ++i) z[i] = {Q14Widen(src[2 * i], widen), Q14Widen(src[2 * i + 1], widen)};
    FixedComplexCore(spec, dir, z.data());
    const int64_t shift = FixedNarrowShift(spec, dir, scale, widen);
    for (int32_t i = 0; i < n; ++i) {
        dst[2 * i] = Q14Narrow(z[i].re, shift);
        dst[2 * i + 1] = Q14Narrow(z[i].im, shift);
    }
    return DspStatusOk;
}

DspStatus FixedSplit(const DspFftSpecI16* spec, Direction dir, const int16_t* srcRe, const int16_t* srcIm, int16_t* dstRe,
                     int16_t* dstIm, DspScaleFactor scale) {
    const int32_t n = int32_t{1} << spec->order, widen = ComplexWiden(spec->order);
    Q14Block z{};
    for (int32_t i = 0; i < n; ++i) z[i] = {Q14Widen(srcRe[i], widen), Q14Widen(srcIm[i], widen)};
    FixedComplexCore(spec, dir, z.data());
    const int64_t shift = FixedNarrowShift(spec, dir, scale, widen);
    for (int32_t i = 0; i < n; ++i) {
        dstRe[i] = Q14Narrow(z[i].re, shift);
        dstIm[i] = Q14Narrow(z[i].im, shift);
    }
    return DspStatusOk;
}

// Place of Head value h (0..N-1) in a layout of N (Head, Tail) or N+2 (Bins)
// values: Tail moves the Nyquist value (h = 1) to the end and everything
// after it one place down, Bins moves it to place N.
int32_t LayoutPlace(DspFftRealLayout layout, int32_t h, int32_t n) {
    switch (layout) {
    case DspFftLayoutTail: return h == 1 ? n - 1 : (h == 0 ? 0 : h - 1);
    case DspFftLayoutBins: return h == 1 ? n : h;
    default: return h;
    }
}

DspStatus FixedRealForward(const DspFftSpecI16* spec, DspFftRealLayout layout, const int16_t* src, int16_t* dst,
                           DspScaleFactor scale) {
    const int32_t k = spec->order, n = int32_t{1} << k, m = n / 2, widen = RealWiden(k);
    Q14Block z{};
    for (int32_t i = 0; i < m; ++i) z[i] = {Q14Widen(src[2 * i], widen), Q14Widen(src[2 * i + 1], widen)};
    if (m > 1) {
        DspFftRadixQ14(z.data(), m, 1, reinterpret_cast<const Q14Twiddle*>(spec->twiddles));
        (DspBitRevInPlace128)(z.data(), m, spec->swapTable);
        DspFftRealPostQ14(z.data(), m, reinterpret_cast<const Q14Twiddle*>(spec->realTwiddles));
    }
    z[0] = {z[0].re + z[0].im, z[0].re - z[0].im};  // DC and Nyquist
    if (spec->invSqrt2Step == 1) DspFftScaleInvSqrt2Q15(z.data(), m);
    const int64_t shift = FixedNarrowShift(spec, Direction::kForward, scale, widen);
    for (int32_t i = 0; i < m; ++i) {
        dst[LayoutPlace(layout, 2 * i, n)] = Q14Narrow(z[i].re, shift);
        dst[LayoutPlace(layout, 2 * i + 1, n)] = Q14Narrow(z[i].im, shift);
    }
    if (layout == DspFftLayoutBins) dst[1] = dst[n + 1] = 0;
    return DspStatusOk;
}

DspStatus FixedRealInverse(const DspFftSpecI16* spec, DspFftRealLayout layout, const int16_t* src, int16_t* dst,
                           DspScaleFactor scale) {
    const int32_t k = spec->order, n = int32_t{1} << k, m = n / 2, widen = RealWiden(k);
    Q14Block z{};
    const auto head = [&](int32_t h) { return Q14Widen(src[LayoutPlace(layout, h, n)], widen); };
    for (int32_t i = 0; i < m; ++i) z[i] = {head(2 * i), head(2 * i + 1)};
    z[0] = {z[0].re + z[0].im, z[0].re - z[0].im};
    if (m > 1) {
        DspFftRealPreQ14(z.data(), m, reinterpret_cast<const Q14Twiddle*>(spec->realTwiddles));
        DspFftRadixQ14(z.data(), m, 1, reinterpret_cast<const Q14Twiddle*>(spec->twiddles));
    }
    if (spec->invSqrt2Step == 1) DspFftScaleInvSqrt2Q15(z.data(), m);
    (DspBitRevInPlace128)(z.data(), m, spec->swapTable);
    const int64_t shift = FixedNarrowShift(spec, Direction::kInverse, scale, widen);
    for (int32_t i = 0; i < m; ++i) {
        dst[2 * i] = Q14Narrow(z[i].re, shift);
        dst[2 * i + 1] = Q14Narrow(z[i].im, shift);
    }
    return DspStatusOk;
}

// ---- Float path ----

// The inner float transforms on the converted data (src = dst = the data at
// the start of the work buffer, the inner work area after it).
using RealF32Executor = DspStatus (*)(const float*, float*, const DspFftSpecF32*, void*);

RealF32Executor RealF32For(Direction dir, DspFftRealLayout layout) {
    static constexpr RealF32Executor kForward[] = {DspFftFwdRealF32Head, DspFftFwdRealF32Tail, DspFftFwdRealF32Bins};
    static constexpr RealF32Executor kInverse[] = {DspFftInvRealF32Head, DspFftInvRealF32Tail, DspFftInvRealF32Bins};
    return (dir == Direction::kForward ? kForward : kInverse)[layout];
}

DspStatus FloatComplex(const DspFftSpecI16* spec, Direction dir, const int16_t* src, int16_t* dst, DspScaleFactor scale,
                       uint8_t* work) {
    const int32_t n = int32_t{1} << spec->order;
    float* data = reinterpret_cast<float*>(work);
    uint8_t* innerWork = work + FloatDataBytes<Shape::kComplex>(n);
    if (const DspStatus st = DspFftConvertI16ToF32(src, data, 2 * n); st != DspStatusOk) return st;
    const DspStatus st = dir == Direction::kForward ? (DspFftFwdCplxF32)(data, data, spec->floatSpec, innerWork)
                                                    : (DspFftInvCplxF32)(data, data, spec->floatSpec, innerWork);
    if (st != DspStatusOk) return st;
    return DspFftConvertF32ToI16(data, dst, 2 * n, scale);
}

DspStatus FloatSplit(const DspFftSpecI16* spec, Direction dir, const int16_t* srcRe, const int16_t* srcIm, int16_t* dstRe,
                     int16_t* dstIm, DspScaleFactor scale, uint8_t* work) {
    const int32_t n = int32_t{1} << spec->order;
    float* re = reinterpret_cast<float*>(work);
    float* im = re + n;
    uint8_t* innerWork = work + FloatDataBytes<Shape::kSplit>(n);
    if (const DspStatus st = DspFftConvertI16ToF32(srcRe, re, n); st != DspStatusOk) return st;
    if (const DspStatus st = DspFftConvertI16ToF32(srcIm, im, n); st != DspStatusOk) return st;
    const DspStatus st = dir == Direction::kForward ? (DspFftFwdSplitF32)(re, im, re, im, spec->floatSpec, innerWork)
                                                    : (DspFftInvSplitF32)(re, im, re, im, spec->floatSpec, innerWork);
    if (st != DspStatusOk) return st;
    if (const DspStatus s = DspFftConvertF32ToI16(re, dstRe, n, scale); s != DspStatusOk) return s;
    return DspFftConvertF32ToI16(im, dstIm, n, scale);
}

DspStatus FloatReal(const DspFftSpecI16* spec, Direction dir, DspFftRealLayout layout, const int16_t* src, int16_t* dst,
                    DspScaleFactor scale, uint8_t* work) {
    const int32_t n = int32_t{1} << spec->order;
    const bool bins = layout == DspFftLayoutBins;
    const bool forward = dir == Direction::kForward;
    float* data = reinterpret_cast<float*>(work);
    uint8_t* innerWork = work + 4 * int64_t{n} + (bins ? 8 : 0);
    // An inverse from Bins reads places 0..N (place 1 is ignored, N+1 never
    // read); a forward one writes N+2 values.
    const int32_t in = !forward && bins ? n + 1 : n;
    const int32_t out = forward && bins ? n + 2 : n;
    if (const DspStatus st = DspFftConvertI16ToF32(src, data, in); st != DspStatusOk) return st;
    if (const DspStatus st = RealF32For(dir, layout)(data, data, spec->floatSpec, innerWork); st != DspStatusOk) return st;
    return DspFftConvertF32ToI16(data, dst, out, scale);
}

// ---- Order 0 and the frame ----

int16_t NarrowOrder0(int16_t v, DspScaleFactor scale) { return Q14Narrow(v, scale); }

// The executor frame: the checks, order 0, then the path.  The fixed path
// computes on the stack and needs no work buffer; the float path takes the
// caller's (rounded up to 16) or allocates `workBytes` for the call.
template <Shape S, class Order0, class Fixed, class Float, class... P>
DspStatus Execute(const DspFftSpecI16* spec, void* work, Order0 order0, Fixed fixed, Float floating, const P*... data) {
    if (const DspStatus st = CheckExecutor(spec, KindOf<S>::kKind, data...); st != DspStatusOk) return st;
    if (spec->order == 0) {
        order0();
        return DspStatusOk;
    }
    if (spec->floatPath == 0) return fixed();
    DspStatus result = DspStatusOk;
    if (const DspStatus st = WithWorkArea(work, spec->workBytes, [&](uint8_t* area) { result = floating(area); }); st != DspStatusOk) {
        return st;
    }
    return result;
}

DspStatus Complex(Direction dir, const int16_t* src, int16_t* dst, const DspFftSpecI16* spec, DspScaleFactor scale, void* work) {
    return Execute<Shape::kComplex>(
        spec, work,
        [&] {
            const int16_t re = src[0], im = src[1];
            dst[0] = NarrowOrder0(re, scale);
            dst[1] = NarrowOrder0(im, scale);
        },
        [&] { return FixedComplex(spec, dir, src, dst, scale); },
        [&](uint8_t* w) { return FloatComplex(spec, dir, src, dst, scale, w); }, src, dst);
}

DspStatus Split(Direction dir, const int16_t* srcRe, const int16_t* srcIm, int16_t* dstRe, int16_t* dstIm,
                const DspFftSpecI16* spec, DspScaleFactor scale, void* work) {
    return Execute<Shape::kSplit>(
        spec, work,
        [&] {
            const int16_t re = srcRe[0], im = srcIm[0];
            dstRe[0] = NarrowOrder0(re, scale);
            dstIm[0] = NarrowOrder0(im, scale);
        },
        [&] { return FixedSplit(spec, dir, srcRe, srcIm, dstRe, dstIm, scale); },
        [&](uint8_t* w) { return FloatSplit(spec, dir, srcRe, srcIm, dstRe, dstIm, scale, w); }, srcRe, srcIm, dstRe, dstIm);
}

DspStatus Real(Direction dir, DspFftRealLayout layout, const int16_t* src, int16_t* dst, const DspFftSpecI16* spec,
               DspScaleFactor scale, void* work) {
    return Execute<Shape::kReal>(
        spec, work,
        [&] {
            dst[0] = NarrowOrder0(src[0], scale);
            if (dir == Direction::kForward && layout == DspFftLayoutBins) dst[1] = 0;
        },
        [&] {
            return dir == Direction::kForward ? FixedRealForward(spec, layout, src, dst, scale)
                                              : FixedRealInverse(spec, layout, src, dst, scale);
        },
        [&](uint8_t* w) { return FloatReal(spec, dir, layout, src, dst, scale, w); }, src, dst);
}

constexpr Direction kFwd = Direction::kForward;
constexpr Direction kInv = Direction::kInverse;

}  // namespace

DSP_FFT_INT_LIFE_CYCLE(CplxI16, DspFftSpecI16, Shape::kComplex)
DSP_FFT_INT_LIFE_CYCLE(SplitI16, DspFftSpecI16, Shape::kSplit)
DSP_FFT_INT_LIFE_CYCLE(RealI16, DspFftSpecI16, Shape::kReal)
DSP_FFT_INT_EXECUTORS(I16, int16_t, DspFftSpecI16)

#include "dsp/core/build_end.h"
