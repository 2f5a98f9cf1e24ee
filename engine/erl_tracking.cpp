#include "engine/erl_tracking.h"

// Not built yet: these leave the instance as it is.
void QuarixEcErlReseed(QuarixEcInstance &) {}
void QuarixEcErlReseedUpper(QuarixEcInstance &) {}
