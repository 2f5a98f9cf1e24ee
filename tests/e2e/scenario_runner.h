// End-to-end test helper: one engine channel driven over whole streams, 32
// samples per call, with the full diagnostic capture on.  Everything the tests
// judge is read back from the diagnostic records through the test-side parser
// (diag/record.h), never from the engine's instance: the
// residual (Sin less the echo estimate) from the streams section, and the
// filter's life (activations and their partitions, shadow swaps,
// divergences, the filter switched off) from the event sub-records.
#ifndef QUARIX_TESTS_E2E_SCENARIO_RUNNER_H
#define QUARIX_TESTS_E2E_SCENARIO_RUNNER_H

#include "engine/quarix_ec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace e2e {

constexpr int kBlock = 32;
constexpr int kRate = 8000;
constexpr int kSuperblock = 128;  // one tail partition

// A filter installed or swapped in: the first sample of its block and the
// tail partition it sits at.
struct FilterChange {
    int64_t sample = 0;
    int partition = 0;
};

struct ScenarioRun {
    // What the channel API returned: one block behind the inputs.
    std::vector<int16_t> sout;
    // From the records, aligned with the inputs sample for sample.
    std::vector<int16_t> recordSout;  // the Sout section: Sout before the call's block buffering
    std::vector<int16_t> residual;    // the streams section: conditioned Sin less the echo estimate
    std::vector<uint8_t> records;     // every record, back to back
    // The filter's life, from the event sub-records.
    std::vector<FilterChange> activations;  // a filter installed while none ran
    std::vector<FilterChange> swaps;        // a shadow candidate swapped in
    std::vector<int64_t> divergences;       // blocks in which a divergence was detected
    std::vector<int64_t> switchedOff;       // a bypass that ran out and switched the filter off
    std::vector<uint8_t> filterRuns;        // per block: 1 while a filter runs (bypass included)
    int estimationPasses = 0;               // estimator sub-records seen
    // Empty, or the first fault found in the records or the API calls.
    std::string fault;

    int64_t Blocks() const { return static_cast<int64_t>(filterRuns.size()); }
    // The partition of the filter running at the end of the run, or -1.
    int FinalPartition() const;
};

// The linear settings: no suppression of either direction, no comfort noise.
QuarixEcChannelConfig LinearConfig(int32_t tailLength, int32_t bulkDelay = 0);

// The settings the service gives a channel that its configuration file does
// not mention, with the full diagnostic capture.
QuarixEcChannelConfig ServiceConfig();

// Runs a fresh channel of `config` (its DiagMode, SamplesPerCall and the
// outputs are set here) over rin and sin, whole blocks only.
ScenarioRun RunScenario(const QuarixEcChannelConfig &config, std::span<const int16_t> rin,
                        std::span<const int16_t> sin);

// The same on a channel that first ran `warmup` blocks of the given streams
// and was then initialised again on the same memory.
ScenarioRun RunScenarioReinitialised(const QuarixEcChannelConfig &config, std::span<const int16_t> rin,
                                     std::span<const int16_t> sin, int warmupBlocks);

}  // namespace e2e

#endif  // QUARIX_TESTS_E2E_SCENARIO_RUNNER_H
