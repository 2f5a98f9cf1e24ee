#include "engine/dtmf_guard.h"

// Not built yet: leaves the instance as it is.
QuarixEcStatus QuarixEcDtmfGuard(QuarixEcInstance &) { return QUARIX_EC_OK; }
