// The engine's transform set: the transform specifications and work buffers
// that each initialisation takes from the primitive library's heap.  The record
// itself lies in the caller's instance memory, in the lowest variable area.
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

// Makes the set in its record (inside a zeroed instance).
[[nodiscard]] QuarixEcStatus QuarixEcXformCreate(QuarixEcTransformSet &set);

// Releases what the set holds and clears its members.
QuarixEcStatus QuarixEcXformFree(QuarixEcTransformSet &set);

// Inverse real 256-point transform of int32 data in place (packed spectrum to
// signal), with scale 8 when flag, taken as a 16-bit value, is 1, else 0.
DspStatus QuarixEcInverseFft256Int32(const QuarixEcTransformSet &set, int32_t *data, int32_t flag);

// Inverse real 256-point transform of int16 data in place (packed spectrum to
// signal), scale 8.
DspStatus QuarixEcInverseFft256(const QuarixEcTransformSet &set, int16_t *data);

#endif  // QUARIX_ENGINE_TRANSFORM_SET_H
