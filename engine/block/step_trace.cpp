/*
 * Each thread gets its own trace pointer, null until a test sets it.
 */
#include "engine/block/step_trace.h"

#if defined(QUARIX_EC_STEP_TRACE)
QuarixEcStepTrace *&QuarixEcStepTraceOfThread() {
    thread_local QuarixEcStepTrace *trace = nullptr;
    return trace;
}
#endif
