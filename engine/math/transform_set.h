// The engine's transform set: the transform specifications and work buffers
// that each initialisation takes from the primitive library's heap, and the
// four transforms the processing runs on them.  The record itself lies in the
// caller's instance memory, in the lowest variable area.
#ifndef QUARIX_ENGINE_TRANSFORM_SET_H
#define QUARIX_ENGINE_TRANSFORM_SET_H

#include "dsp/core/types.h"
#include "engine/quarix_ec.h"

#include <cstdint>

struct DspFftSpecI16;
struct DspFftSpecWide;

struct QuarixEcTransformSet {
    DspFftSpecI16 *RealI16Order6;
    DspFftSpecI16 *RealI16Order8;
    DspFftSpecWide *RealI32Order8;
    void *WorkRealI16Order6;
    void *WorkRealI16Order8;
    void *WorkRealI32Order8;
    DspFftSpecI16 *SplitI16Order6;
    DspFftSpecI16 *SplitI16Order8;
    DspFftSpecWide *SplitI32Order8;
    void *WorkSplitI16Order6;
    void *WorkSplitI16Order8;
    void *WorkSplitI32Order8;
};

// Writes the byte size of the record.
QuarixEcStatus QuarixEcTransformSetSize(int32_t *bytes);

// Makes the set in its record (inside a zeroed instance): the library's
// dispatch, six specifications (no scaling, float path) and their six work
// buffers.  0, or 0xB008000 (dispatch set-up), 0xB008001 (a specification or
// a work-size query), 0xB008002 (a work buffer); a failure releases what was
// made.
[[nodiscard]] QuarixEcStatus QuarixEcXformCreate(QuarixEcTransformSet &set);

// Releases what the set holds and clears its members; a second call, or a
// set never made, finds nothing.  Returns 0.
QuarixEcStatus QuarixEcXformFree(QuarixEcTransformSet &set);

// The transforms of the processing, in place on the set's specifications
// with their own work buffers; the primitive's status (a released set gives
// the null-specification status and leaves the data alone).
DspStatus QuarixEcInverseFft256(const QuarixEcTransformSet &set, int16_t *data);           // scale 8
DspStatus QuarixEcInverseFft64(const QuarixEcTransformSet &set, int16_t *data);            // scale 6
DspStatus QuarixEcInverseFft256Int32(const QuarixEcTransformSet &set, int32_t *data,
                                     int32_t flag);  // scale 8 when flag's low 16 bits are 1, else 0
DspStatus QuarixEcForwardFft256(const QuarixEcTransformSet &set, int16_t *data);           // scale 8

// The library entries the set is made, released and run through.  Production
// uses the dispatch entries; a test may install a table of its own (null
// restores the production one) and returns the previous table.
struct QuarixEcTransformEntries {
    DspCpuCode (*cpuDetect)();
    DspStatus (*dispatchInit)();
    DspStatus (*createRealI16)(DspFftSpecI16 **out, int32_t order, int32_t flag, int32_t hint);
    DspStatus (*createRealI32)(DspFftSpecWide **out, int32_t order, int32_t flag, int32_t hint);
    DspStatus (*createSplitI16)(DspFftSpecI16 **out, int32_t order, int32_t flag, int32_t hint);
    DspStatus (*createSplitI32)(DspFftSpecWide **out, int32_t order, int32_t flag, int32_t hint);
    DspStatus (*workSizeRealI16)(const DspFftSpecI16 *spec, int32_t *bytes);
    DspStatus (*workSizeRealI32)(const DspFftSpecWide *spec, int32_t *bytes);
    DspStatus (*workSizeSplitI16)(const DspFftSpecI16 *spec, int32_t *bytes);
    DspStatus (*workSizeSplitI32)(const DspFftSpecWide *spec, int32_t *bytes);
    void *(*coreAlignedAlloc)(int32_t bytes);
    void (*coreAlignedFree)(void *block);
    void *(*alignedAlloc)(int32_t bytes);
    void (*alignedFree)(void *block);
    DspStatus (*destroyRealI16)(DspFftSpecI16 *spec);
    DspStatus (*destroyRealI32)(DspFftSpecWide *spec);
    DspStatus (*destroySplitI16)(DspFftSpecI16 *spec);
    DspStatus (*destroySplitI32)(DspFftSpecWide *spec);
};
const QuarixEcTransformEntries &QuarixEcTransformEntriesDefault();
const QuarixEcTransformEntries *QuarixEcSetTransformEntries(const QuarixEcTransformEntries *entries);

#endif  // QUARIX_ENGINE_TRANSFORM_SET_H
