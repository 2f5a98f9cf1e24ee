#include "engine/transform_set.h"

QuarixEcStatus QuarixEcTransformSetSize(int32_t *bytes) {
    *bytes = static_cast<int32_t>(sizeof(QuarixEcTransformSet));
    return QUARIX_EC_OK;
}

// Not built yet: the set stays empty.
QuarixEcStatus QuarixEcXformCreate(QuarixEcTransformSet &) { return QUARIX_EC_OK; }
QuarixEcStatus QuarixEcXformFree(QuarixEcTransformSet &) { return QUARIX_EC_OK; }
