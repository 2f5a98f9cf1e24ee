// Helpers of every transform family: the order and flag tests, the rounding
// rules of the size queries, byte counts in 64 bits, the work area and the
// check-order skeletons of the life cycle and the executors.
//
// Build-local: included inside the build region of a kernel file (after
// dsp/core/build_begin.h), so each processor build has its own copy.
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif
#ifndef DSP_FFT_COMMON_H
#define DSP_FFT_COMMON_H

namespace fft {
namespace {  // one translation unit per build uses these: no symbol leaves it

inline constexpr int32_t kMaxOrder = 30;

constexpr bool OrderValid(int32_t order) { return order >= 0 && order <= kMaxOrder; }

// N = 2^order as a 64-bit count (order 0..30).
constexpr int64_t Points(int32_t order) { return int64_t{1} << order; }

// The scaling that a flag asks for; the families turn the factor into their
// own element type.
enum class ScaleFactorKind { kNone, kInverseN, kInverseSqrtN };
struct ScaleChoice {
    int32_t forward = 0;
    int32_t inverse = 0;
    ScaleFactorKind factor = ScaleFactorKind::kNone;
};

// Decodes a scaling flag: -16 for anything but 1, 2, 4 and 8.
constexpr DspStatus DecodeFlag(int32_t flag, ScaleChoice* choice) {
    switch (flag) {
    case DspFftScaleForward: *choice = {1, 0, ScaleFactorKind::kInverseN}; return DspStatusOk;
    case DspFftScaleInverse: *choice = {0, 1, ScaleFactorKind::kInverseN}; return DspStatusOk;
    case DspFftScaleBothSqrt: *choice = {1, 1, ScaleFactorKind::kInverseSqrtN}; return DspStatusOk;
    case DspFftScaleNone: *choice = {0, 0, ScaleFactorKind::kNone}; return DspStatusOk;
    default: return DspStatusBadFftFlag;
    }
}

// r16: v rounded down to a multiple of 16 (the size rules' reservations).
constexpr int64_t RoundDown16(int64_t v) { return v & ~int64_t{15}; }

// An address rounded up to the next multiple of 16; an aligned one stays.
template <class T>
T* RoundUp16(T* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((a + 15) & ~uintptr_t{15});
}

// A byte count computed in 64 bits, stored when it fits in int32 (else -9:
// the library cannot have that memory).
constexpr DspStatus StoreByteCount(int64_t bytes, int32_t* out) {
    if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max()) return DspStatusNoMemory;
    *out = static_cast<int32_t>(bytes);
    return DspStatusOk;
}

// Size query frame: the order first (-15), then the three pointers (-8), then
// the counts of `compute` (int64 spec, init, work), each within int32 (-9).
// Nothing is written on failure.
template <class Compute>
DspStatus SizesFrame(int32_t order, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes, Compute compute) {
    if (!OrderValid(order)) return DspStatusBadFftOrder;
    if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr) return DspStatusNullPointer;
    int64_t spec = 0, init = 0, work = 0;
    if (const DspStatus st = compute(spec, init, work); st != DspStatusOk) return st;
    int32_t s = 0, i = 0, w = 0;
    if (const DspStatus st = StoreByteCount(spec, &s); st != DspStatusOk) return st;
    if (const DspStatus st = StoreByteCount(init, &i); st != DspStatusOk) return st;
    if (const DspStatus st = StoreByteCount(work, &w); st != DspStatusOk) return st;
    *specBytes = s;
    *initBytes = i;
    *workBytes = w;
    return DspStatusOk;
}

// Creation checks: the output pointer, then the order.
template <class Spec>
constexpr DspStatus CheckCreate(Spec** out, int32_t order) {
    if (out == nullptr) return DspStatusNullPointer;
    if (!OrderValid(order)) return DspStatusBadFftOrder;
    return DspStatusOk;
}

// Init checks: the output pointer, the order, then the memory.
template <class Spec>
constexpr DspStatus CheckInit(Spec** out, int32_t order, const void* memory) {
    if (const DspStatus st = CheckCreate(out, order); st != DspStatusOk) return st;
    if (memory == nullptr) return DspStatusNullPointer;
    return DspStatusOk;
}

// Release of a family whose spec is one block: clear the kind, free the block
// when the library allocated it.
template <class Spec>
void ReleaseOneBlock(Spec* spec) {
    const int32_t owns = spec->ownsMemory;
    spec->kind = DspFftKindReleased;
    if (owns == 1) DspAlignedFree(static_cast<void*>(spec));
}

// Destroy frame: -8 null, -17 another kind (also a released spec), then the
// family's release.
template <class Spec, class Release>
DspStatus DestroyFrame(Spec* spec, int32_t kind, Release release) {
    if (spec == nullptr) return DspStatusNullPointer;
    if (spec->kind != kind) return DspStatusWrongSpec;
    release(spec);
    return DspStatusOk;
}

// WorkSize: -8 when either pointer is null, -17 another kind; the stored
// need plus 16 bytes of alignment slack, or 0 when none is needed.
template <class Spec>
DspStatus WorkSizeFrame(const Spec* spec, int32_t kind, int32_t* bytes) {
    if (spec == nullptr || bytes == nullptr) return DspStatusNullPointer;
    if (spec->kind != kind) return DspStatusWrongSpec;
    *bytes = spec->workBytes > 0 ? spec->workBytes + 16 : 0;
    return DspStatusOk;
}

// Executor checks: the record pointer (-8), its kind (-17), the data (-8).
template <class Spec, class... P>
DspStatus CheckExecutor(const Spec* spec, int32_t kind, const P*... data) {
    if (spec == nullptr) return DspStatusNullPointer;
    if (spec->kind != kind) return DspStatusWrongSpec;
    if (((data == nullptr) || ...)) return DspStatusNullPointer;
    return DspStatusOk;
}

// Runs body(area) with the work area of one executor call: none (null) when
// the record needs none, the caller's buffer rounded up to 16, or a block of
// its own, freed when the body returns.  When that block cannot be had the
// result is -9 and the body does not run, so no data is touched.  (Written
// without a destructor: the library has no unwinding to clean up after.)
template <class Body>
DspStatus WithWorkArea(void* caller, int32_t workBytes, Body body) {
    if (workBytes < 1) {
        body(static_cast<uint8_t*>(nullptr));
        return DspStatusOk;
    }
    if (caller != nullptr) {
        body(RoundUp16(static_cast<uint8_t*>(caller)));
        return DspStatusOk;
    }
    void* owned = DspAlignedAlloc(workBytes);
    if (owned == nullptr) return DspStatusNoMemory;
    body(static_cast<uint8_t*>(owned));
    DspAlignedFree(owned);
    return DspStatusOk;
}

}  // namespace
}  // namespace fft

#endif  // DSP_FFT_COMMON_H
