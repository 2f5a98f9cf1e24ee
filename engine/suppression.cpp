#include "engine/suppression.h"

// Not built yet: these leave the instance and their outputs as they are.
void QuarixEcSuppressGains(QuarixEcInstance &, int, const QuarixEcSuppressionBands &, QuarixEcSuppressionGains &,
                           int16_t *, const QuarixEcSuppressionSettings &, int16_t *) {}

QuarixEcStatus QuarixEcSuppressFilterDesign(QuarixEcInstance &, const int16_t *, int16_t *) { return QUARIX_EC_OK; }

QuarixEcStatus QuarixEcSuppressFilterApply(QuarixEcInstance &, const int16_t *, const int16_t *, int16_t *,
                                           const int16_t *, int16_t *, int16_t *) {
    return QUARIX_EC_OK;
}
