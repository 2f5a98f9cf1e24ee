#include "engine/dc_removal.h"

// Not built yet: leaves the destination and the state as they are.
QuarixEcStatus QuarixEcDcRemove(const int16_t *, int16_t *, int16_t *, int16_t *) { return QUARIX_EC_OK; }
