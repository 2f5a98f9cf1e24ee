#include "engine/filter_activation.h"

// Not built yet: these leave the instance as it is.
void QuarixEcFilterActivate(QuarixEcInstance &) {}
void QuarixEcShadowFilterTest(QuarixEcInstance &, const QuarixEcProcessBuffers &) {}
void QuarixEcDivergenceCheck(QuarixEcInstance &) {}
