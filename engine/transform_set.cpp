#include "engine/transform_set.h"

QuarixEcStatus QuarixEcTransformSetSize(int32_t *bytes) {
    *bytes = static_cast<int32_t>(sizeof(QuarixEcTransformSet));
    return QUARIX_EC_OK;
}

// Not built yet: the set stays empty.
QuarixEcStatus QuarixEcXformCreate(QuarixEcTransformSet &) { return QUARIX_EC_OK; }
QuarixEcStatus QuarixEcXformFree(QuarixEcTransformSet &) { return QUARIX_EC_OK; }

// Not built yet: no specification to run, as for a null one.
DspStatus QuarixEcInverseFft256Int32(const QuarixEcTransformSet &, int32_t *, int32_t) { return DspStatusNullPointer; }
DspStatus QuarixEcInverseFft256(const QuarixEcTransformSet &, int16_t *) { return DspStatusNullPointer; }
