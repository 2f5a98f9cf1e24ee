#include "engine/echo_stats.h"

// Not built yet: these leave the instance as it is.
void QuarixEcStatsUpdate(QuarixEcInstance &) {}
void QuarixEcStatsReset(QuarixEcInstance &) {}
void QuarixEcStatsRestart(QuarixEcInstance &) {}
