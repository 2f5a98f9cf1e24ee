// A stand-in engine that passes Rin and Sin through unchanged, keeping the real
// engine's outer frame exactly: 32-sample blocks, one block of delay, a fresh
// (zero) output block after every initialisation.  Faults can be injected, and
// the calls are counted, so that tests reach engine failures and see that every
// instance is released.
#ifndef QUARIX_SIMCARD_PASSTHROUGH_ENGINE_H
#define QUARIX_SIMCARD_PASSTHROUGH_ENGINE_H

#include "engine/quarix_ec.h"
#include "service/svc_platform.h"

#include <atomic>
#include <cstdint>

namespace simcard {

struct PassEngineControl {
    // Faults, read at every call.
    std::atomic<uint32_t> sizeStatus{0};     // GetInstanceSize returns it when not 0
    std::atomic<int32_t> initFailCall{0};    // the n-th Initialize call fails (1-based; 0: none)
    std::atomic<uint32_t> initStatus{0};     // with this status
    std::atomic<int32_t> processFailStep{0}; // the n-th block step of an instance fails
    std::atomic<uint32_t> processStatus{0};  // with this status
    std::atomic<int32_t> statsFailCall{0};   // the n-th StatsGet call fails (1-based; 0: none)
    std::atomic<uint32_t> statsStatus{0};    // with this status
    // Diagnostic records: with a diagnostic mode, every block step leaves
    // diagBytesPerStep bytes of PassDiagByte(step, i) in the buffer, step
    // counting every block step since the reset from 1; the count handed back
    // is the bytes written plus diagCountExtra.
    std::atomic<int32_t> diagBytesPerStep{0};
    std::atomic<int32_t> diagCountExtra{0};
    // The levels StatsGet reports: Sin, Rin, Sin average, Rin average.
    std::atomic<int32_t> levels[4] = {-89, -89, -89, -89};
    // Counts.
    std::atomic<int32_t> initializeCalls{0};
    std::atomic<int32_t> releaseCalls{0};
    std::atomic<int32_t> blockSteps{0};
    std::atomic<int32_t> liveInstances{0};  // initialised and not yet released
    std::atomic<int32_t> unreleasedReinits{0};  // Initialize on a live instance
    std::atomic<int32_t> statsCalls{0};
    QuarixEcChannelStats lastStatsIn{};     // the record as StatsGet received it (one channel only)
    QuarixEcChannelConfig lastConfig{};     // of the last Initialize call (one channel only)
};

// Byte i of the diagnostic records of block step `step`.
inline uint8_t PassDiagByte(int32_t step, int32_t i) {
    return static_cast<uint8_t>(static_cast<uint32_t>(step) * 37u + static_cast<uint32_t>(i));
}

// The process-wide control of the stand-in engine.
PassEngineControl &PassEngine();
// Clears faults and counts.
void PassEngineReset();
// The engine operations of the platform record.
SvcEngineOps PassEngineOps();

// The version text that the stand-in reports.
inline constexpr char kPassEngineVersion[] = "PASS-THROUGH-00.00";

}  // namespace simcard

#endif
