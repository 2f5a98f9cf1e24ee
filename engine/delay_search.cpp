#include "engine/delay_search.h"

// Not built yet: these leave the instance as it is.
void QuarixEcCrossSpectrumAccumulate(QuarixEcInstance &) {}
void QuarixEcStartupState(QuarixEcInstance &) {}
void QuarixEcSearchStopCheck(QuarixEcInstance &) {}
void QuarixEcEstimationStep(QuarixEcInstance &) {}
