#include "engine/fixed_point.h"

// Not built yet: leaves out as it is.
void QuarixEcSumAbs16(const int16_t *, uint16_t, int32_t *) {}
