#include "engine/spectral_analysis.h"

// Not built yet: these leave the instance as it is.
void QuarixEcReferenceAnalyse(QuarixEcInstance &) {}
void QuarixEcResidualAnalyse(QuarixEcInstance &) {}
