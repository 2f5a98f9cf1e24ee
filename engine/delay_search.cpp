#include "engine/delay_search.h"

// Not built yet: these leave the instance as it is.
void QuarixEcSpectrumStore(QuarixEcInstance &, const int16_t *, const int16_t *) {}
void QuarixEcDelaySearchReset(QuarixEcInstance &) {}
void QuarixEcCrossSpectrumAccumulate(QuarixEcInstance &) {}
void QuarixEcStartupState(QuarixEcInstance &) {}
void QuarixEcSearchStopCheck(QuarixEcInstance &) {}
void QuarixEcEstimationStep(QuarixEcInstance &) {}
