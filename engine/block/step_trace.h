// A record of the stage operations that block steps call, in call order, for
// the engine's tests.  Only the traced build of the engine (the library the
// tests link) records anything; in the delivered build the hook is empty.
#ifndef QUARIX_ENGINE_STEP_TRACE_H
#define QUARIX_ENGINE_STEP_TRACE_H

#if defined(QUARIX_EC_STEP_TRACE)
#include <string>
#include <vector>

struct QuarixEcStepTrace {
    std::vector<std::string> Calls;  // operation names; "block" opens each step
};

// The trace of the calling thread, or null (no recording).
QuarixEcStepTrace *&QuarixEcStepTraceOfThread();

inline void QuarixEcTraceCall(const char *name) {
    if (QuarixEcStepTrace *trace = QuarixEcStepTraceOfThread(); trace != nullptr) trace->Calls.emplace_back(name);
}
#else
inline void QuarixEcTraceCall(const char *) {}
#endif

// Records the operation, then calls it.
#define QUARIX_EC_CALL(operation, ...) (QuarixEcTraceCall(#operation), operation(__VA_ARGS__))

#endif  // QUARIX_ENGINE_STEP_TRACE_H
