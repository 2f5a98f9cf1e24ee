#include "engine/level_control.h"

QuarixEcStatus QuarixEcAlcReset(QuarixEcAlcState &state) {
    state.GainQ14 = kQuarixEcUnityQ14;
    state.DepthQ14 = kQuarixEcUnityQ14;
    return QUARIX_EC_OK;
}

// Not built yet: leaves the control as it is.
QuarixEcStatus QuarixEcAlc(QuarixEcInstance &, int, const int16_t *) { return QUARIX_EC_OK; }
