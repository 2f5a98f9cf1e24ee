/*
 * Defines the per-thread step-trace pointer, built only with QUARIX_EC_STEP_TRACE.
 */
#include "engine/step_trace.h"

#if defined(QUARIX_EC_STEP_TRACE)
thread_local QuarixEcStepTrace *quarixEcStepTrace = nullptr;
#endif
