#include "engine/echo_filter.h"

// Not built yet: these leave the instance and their outputs as they are.
void QuarixEcReferenceFetch(QuarixEcInstance &, int32_t, int16_t *) {}
void QuarixEcFilterCommit(QuarixEcInstance &) {}
