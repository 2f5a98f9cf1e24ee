#include "engine/comfort_noise.h"

// Not built yet: leaves the instance as it is.
QuarixEcStatus QuarixEcComfortNoise(QuarixEcInstance &, const int16_t *, int16_t) { return QUARIX_EC_OK; }
