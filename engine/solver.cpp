#include "engine/solver.h"

// Not built yet: these leave the instance as it is.
void QuarixEcCorrelationPrepare(QuarixEcInstance &) {}
void QuarixEcFilterSolveStart(QuarixEcInstance &) {}
int32_t QuarixEcFilterSolve(QuarixEcInstance &) { return 0; }
