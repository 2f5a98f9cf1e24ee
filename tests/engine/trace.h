// Test helper: records the stage operations of the block steps that run on
// this thread while it lives.
#ifndef QUARIX_TESTS_ENGINE_TRACE_H
#define QUARIX_TESTS_ENGINE_TRACE_H

#include "engine/block/step_trace.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class ScopedTrace {
public:
    ScopedTrace() { QuarixEcStepTraceOfThread() = &trace_; }
    ~ScopedTrace() { QuarixEcStepTraceOfThread() = nullptr; }
    ScopedTrace(const ScopedTrace &) = delete;
    ScopedTrace &operator=(const ScopedTrace &) = delete;

    [[nodiscard]] const std::vector<std::string> &calls() const { return trace_.Calls; }
    [[nodiscard]] uint32_t count(const std::string &name) const {
        return static_cast<uint32_t>(std::count(trace_.Calls.begin(), trace_.Calls.end(), name));
    }
    // Block steps entered.
    [[nodiscard]] uint32_t steps() const { return count("block"); }
    void clear() { trace_.Calls.clear(); }

private:
    QuarixEcStepTrace trace_;
};

#endif  // QUARIX_TESTS_ENGINE_TRACE_H
