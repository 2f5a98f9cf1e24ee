/*
 * Builds and tears down the engine's transform set through a replaceable table of library entries,
 * and runs four in-place real transforms on it. Create sets up dispatch, makes six specifications,
 * queries each work size and allocates its buffer, then checks all buffers; any failure calls
 * Free. Free releases buffers before specifications and nulls each member, so it can follow a
 * partial Create or run twice. Create and Free each read the table installed when they start,
 * while the transforms call the library directly.
 */
#include "engine/math/transform_set.h"

#include <atomic>

#include "dsp/core/dispatch.h"
#include "dsp/core/memory.h"
#include "dsp/fft/fft.h"

namespace {

// Every specification: no scaling, and the int16 transforms on their float path.
constexpr int32_t kNoScaling = 8;
constexpr int32_t kFloatPath = 2;
constexpr int32_t kOrder64 = 6;
constexpr int32_t kOrder256 = 8;
// A scale equal to the order divides by the transform length: scale 6 is 2^-6 = 1/64 for the
// 64-point transform, scale 8 is 1/256 for the 256-point one.
constexpr DspScaleFactor kScale64 = 6;
constexpr DspScaleFactor kScale256 = 8;

// Positional aggregate initialisation, so the order must match the member order of
// QuarixEcTransformEntries exactly.
constexpr QuarixEcTransformEntries kDispatchEntries = {
    DspCpuDetect,           DspDispatchInit,        DspFftCreateRealI16,     DspFftCreateRealI32,
    DspFftCreateSplitI16,   DspFftCreateSplitI32,   DspFftWorkSizeRealI16,   DspFftWorkSizeRealI32,
    DspFftWorkSizeSplitI16, DspFftWorkSizeSplitI32, DspCoreAlignedAlloc,     DspCoreAlignedFree,
    DspAlignedAlloc,        DspAlignedFree,         DspFftDestroyRealI16,    DspFftDestroyRealI32,
    DspFftDestroySplitI16,  DspFftDestroySplitI32,
};

// Null stands for the production table; acquire and acq_rel make a table written before its
// installation visible in full to a later reader.
std::atomic<const QuarixEcTransformEntries *> gEntries{nullptr};

const QuarixEcTransformEntries &Entries() {
    const QuarixEcTransformEntries *e = gEntries.load(std::memory_order_acquire);
    return e != nullptr ? *e : kDispatchEntries;
}

// Releases one member through `release` and clears it.
template <class T, class Release>
void ReleaseMember(T *&member, Release release) {
    // Skipping null members lets Free run on a zeroed set, after a partial Create, or a second
    // time.
    if (member == nullptr) return;
    (void)release(member);
    member = nullptr;
}

}  // namespace

const QuarixEcTransformEntries &QuarixEcTransformEntriesDefault() { return kDispatchEntries; }

const QuarixEcTransformEntries *QuarixEcSetTransformEntries(const QuarixEcTransformEntries *entries) {
    // Hands back the previous table, null if the production one was in use.
    return gEntries.exchange(entries, std::memory_order_acq_rel);
}

QuarixEcStatus QuarixEcTransformSetSize(int32_t *bytes) {
    *bytes = static_cast<int32_t>(sizeof(QuarixEcTransformSet));
    return QUARIX_EC_OK;
}

QuarixEcStatus QuarixEcXformCreate(QuarixEcTransformSet &set) {
    const QuarixEcTransformEntries &lib = Entries();
    // 1. The processor level of every dispatched call (20: not GenuineIntel,
    //    the level is set all the same).
    (void)lib.cpuDetect();
    // NotGenuineIntel counts as success because the dispatch level is set anyway.
    if (const DspStatus st = lib.dispatchInit(); st != DspStatusOk && st != DspStatusNotGenuineIntel) {
        return QUARIX_EC_ERR_DISPATCH_INIT;
    }
    // 2. The specifications.
    const bool made = lib.createRealI16(&set.RealI16Order6, kOrder64, kNoScaling, kFloatPath) == DspStatusOk &&
                      lib.createRealI16(&set.RealI16Order8, kOrder256, kNoScaling, kFloatPath) == DspStatusOk &&
                      lib.createRealI32(&set.RealI32Order8, kOrder256, kNoScaling, kFloatPath) == DspStatusOk &&
                      lib.createSplitI16(&set.SplitI16Order6, kOrder64, kNoScaling, kFloatPath) == DspStatusOk &&
                      lib.createSplitI16(&set.SplitI16Order8, kOrder256, kNoScaling, kFloatPath) == DspStatusOk &&
                      lib.createSplitI32(&set.SplitI32Order8, kOrder256, kNoScaling, kFloatPath) == DspStatusOk;
    // The && chain stops at the first failed create, so later members keep their prior value; the
    // set must start zeroed or Free would release garbage.
    if (!made) {
        (void)QuarixEcXformFree(set);
        return QUARIX_EC_ERR_TRANSFORM_SPEC;
    }
    // 3. Each work size, then its buffer.
    int32_t bytes = 0;
    // A failed work-size query shares the specification error code and the cleanup.
    const auto fail = [&set] {
        (void)QuarixEcXformFree(set);
        return QUARIX_EC_ERR_TRANSFORM_SPEC;
    };
    // Allocation results are not tested here; a null buffer does not stop the later queries and is
    // caught in step 4.
    if (lib.workSizeRealI16(set.RealI16Order6, &bytes) != DspStatusOk) return fail();
    set.WorkRealI16Order6 = lib.coreAlignedAlloc(bytes);
    if (lib.workSizeRealI16(set.RealI16Order8, &bytes) != DspStatusOk) return fail();
    set.WorkRealI16Order8 = lib.coreAlignedAlloc(bytes);
    if (lib.workSizeRealI32(set.RealI32Order8, &bytes) != DspStatusOk) return fail();
    set.WorkRealI32Order8 = lib.coreAlignedAlloc(bytes);
    if (lib.workSizeSplitI16(set.SplitI16Order6, &bytes) != DspStatusOk) return fail();
    set.WorkSplitI16Order6 = lib.alignedAlloc(bytes);
    if (lib.workSizeSplitI16(set.SplitI16Order8, &bytes) != DspStatusOk) return fail();
    set.WorkSplitI16Order8 = lib.alignedAlloc(bytes);
    if (lib.workSizeSplitI32(set.SplitI32Order8, &bytes) != DspStatusOk) return fail();
    set.WorkSplitI32Order8 = lib.alignedAlloc(bytes);
    // 4. The buffers, in member order.
    for (const void *buffer : {set.WorkRealI16Order6, set.WorkRealI16Order8, set.WorkRealI32Order8,
                               set.WorkSplitI16Order6, set.WorkSplitI16Order8, set.WorkSplitI32Order8}) {
        // The first null buffer releases everything and reports the work-buffer error.
        if (buffer == nullptr) {
            (void)QuarixEcXformFree(set);
            return QUARIX_EC_ERR_TRANSFORM_WORK;
        }
    }
    return QUARIX_EC_OK;
}

QuarixEcStatus QuarixEcXformFree(QuarixEcTransformSet &set) {
    const QuarixEcTransformEntries &lib = Entries();
    // Buffers go before the specifications they were sized for, with the free routine matching
    // each allocator.
    ReleaseMember(set.WorkRealI16Order6, lib.coreAlignedFree);
    ReleaseMember(set.WorkRealI16Order8, lib.coreAlignedFree);
    ReleaseMember(set.WorkRealI32Order8, lib.coreAlignedFree);
    ReleaseMember(set.WorkSplitI16Order6, lib.alignedFree);
    ReleaseMember(set.WorkSplitI16Order8, lib.alignedFree);
    ReleaseMember(set.WorkSplitI32Order8, lib.alignedFree);
    ReleaseMember(set.RealI16Order6, lib.destroyRealI16);
    ReleaseMember(set.RealI16Order8, lib.destroyRealI16);
    ReleaseMember(set.RealI32Order8, lib.destroyRealI32);
    ReleaseMember(set.SplitI16Order6, lib.destroySplitI16);
    ReleaseMember(set.SplitI16Order8, lib.destroySplitI16);
    ReleaseMember(set.SplitI32Order8, lib.destroySplitI32);
    return QUARIX_EC_OK;
}

DspStatus QuarixEcInverseFft256(const QuarixEcTransformSet &set, int16_t *data) {
    return DspFftInvRealI16HeadInPlace(data, set.RealI16Order8, kScale256, set.WorkRealI16Order8);
}

DspStatus QuarixEcInverseFft64(const QuarixEcTransformSet &set, int16_t *data) {
    return DspFftInvRealI16HeadInPlace(data, set.RealI16Order6, kScale64, set.WorkRealI16Order6);
}

DspStatus QuarixEcInverseFft256Int32(const QuarixEcTransformSet &set, int32_t *data, int32_t flag) {
    // Only the low 16 bits of flag are compared: 0x10001 gives scale 8 (divide by 256), while 2 or
    // 0 gives scale 0, no scaling.
    const DspScaleFactor scale = static_cast<int16_t>(flag) == 1 ? kScale256 : 0;
    return DspFftInvRealI32HeadInPlace(data, set.RealI32Order8, scale, set.WorkRealI32Order8);
}

DspStatus QuarixEcForwardFft256(const QuarixEcTransformSet &set, int16_t *data) {
    return DspFftFwdRealI16HeadInPlace(data, set.RealI16Order8, kScale256, set.WorkRealI16Order8);
}
