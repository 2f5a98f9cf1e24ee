/*
 * Implements a pass-through engine behind SvcEngineOps. Initialize zeroes caller-owned Instance
 * memory and marks it live. Process gathers Rin and Sin into 32-sample blocks and returns the
 * block completed before. Release marks the instance released. All instances share one
 * process-wide PassEngineControl: its atomic fault settings are read on each call, its counters
 * record calls, block steps and live instances, and its two plain records are written under
 * recordsMutex.
 */
#include "simcard/passthrough_engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace simcard {
namespace {

constexpr int kBlock = 32;
constexpr uint32_t kLive = 0x51A55A11u;
constexpr uint32_t kReleased = 0xDEADu;

// Lives in caller memory of InstanceBytes. fill is the next slot in all four arrays, and the
// outputs are refreshed from the inputs only when a block completes.
struct Instance {
    uint32_t state;  // kLive after Initialize, kReleased after Release
    int32_t fill;
    int32_t samplesPerCall;
    int32_t diagMode;
    int32_t diagBufferBytes;
    int32_t steps;
    int16_t rinIn[kBlock];
    int16_t sinIn[kBlock];
    int16_t routOut[kBlock];
    int16_t soutOut[kBlock];
};

PassEngineControl control;
// Guards the two records of the control that every channel's thread writes.
std::mutex recordsMutex;

const QuarixEcChannelConfig kDefaultConfig = {
    1, 1, 0, 1, 2, 18, 1, 2, 18, -6, 6, 1, 128, 0, 32, 0, 1, 1, 12, 12, 0, 0, 0, 0, 0, 0, 0, 0};

QuarixEcStatus VersionGet(char *text) {
    std::memcpy(text, kPassEngineVersion, sizeof kPassEngineVersion);
    text[19] = 0;
    return QUARIX_EC_OK;
}

// The diagnostic buffer's size for a configuration; -1 for an unknown mode.
int32_t DiagBufferBytes(const QuarixEcChannelConfig &config) {
    int32_t k = 0;
    switch (config.DiagMode) {
        case 0: return 0;
        case 1: k = 123; break;
        case 2: k = 381; break;
        case 4: k = 57; break;
        default: return -1;
    }
    // For SamplesPerCall 80 in mode 1: (80 / 32 + 1) * 123 + 1298 = 1667 bytes.
    return (config.SamplesPerCall / kBlock + 1) * k + 1298;
}

QuarixEcStatus GetInstanceSize(QuarixEcChannelConfig *config) {
    // A nonzero injected sizeStatus is returned before any argument is checked.
    if (const uint32_t status = control.sizeStatus.load()) return status;
    if (config->SamplesPerCall == 0) return QUARIX_EC_ERR_SAMPLES_PER_CALL;
    config->InstanceBytes = static_cast<int32_t>(sizeof(Instance));
    const int32_t diagBytes = DiagBufferBytes(*config);
    if (diagBytes < 0) return QUARIX_EC_ERR_DIAG_MODE;
    config->DiagBufferBytes = diagBytes;
    return QUARIX_EC_OK;
}

QuarixEcStatus Initialize(void *memory, const QuarixEcChannelConfig *config) {
    // The count rises before validation, so rejected calls also count toward initFailCall.
    const int32_t call = ++control.initializeCalls;
    if (memory == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    if (config->TailLength < 32 || config->TailLength % 16 != 0) return QUARIX_EC_ERR_TAIL_LENGTH;
    // The injected failure comes after the argument checks but before lastConfig and the instance
    // are touched.
    if (call == control.initFailCall.load()) return control.initStatus.load();
    {
        const std::lock_guard<std::mutex> lock(recordsMutex);
        control.lastConfig = *config;
    }
    auto *instance = static_cast<Instance *>(memory);
    // Undoing the earlier live count stops liveInstances from counting the same memory twice after
    // the increment below.
    if (instance->state == kLive) {  // initialised again without a release
        ++control.unreleasedReinits;
        --control.liveInstances;
    }
    // Zeroing makes the first output block silent and restarts fill and steps at 0.
    std::memset(instance, 0, sizeof *instance);
    instance->state = kLive;
    instance->samplesPerCall = config->SamplesPerCall;
    instance->diagMode = config->DiagMode;
    // An unknown mode gives a budget of 0 bytes rather than -1.
    instance->diagBufferBytes = std::max(DiagBufferBytes(*config), 0);
    ++control.liveInstances;
    return QUARIX_EC_OK;
}

QuarixEcStatus Process(void *memory, const QuarixEcProcessBuffers *buffers) {
    auto *instance = static_cast<Instance *>(memory);
    const int n = static_cast<int16_t>(instance->samplesPerCall);
    const int p0 = instance->fill;
    int32_t total = 0;
    for (int i = 0; i < n; ++i) {
        // Slot q takes the new input and gives up the output stored there at the last completed
        // block, so each sample leaves 32 samples after it arrives. With fill 30 and 4 samples,
        // slots 30 and 31 complete a block, then slots 0 and 1 start the next.
        const int q = (p0 + i) % kBlock;
        instance->rinIn[q] = buffers->Rin[i];
        instance->sinIn[q] = buffers->Sin[i];
        buffers->Rout[i] = instance->routOut[q];
        buffers->Sout[i] = instance->soutOut[q];
        if (++instance->fill < kBlock) continue;
        instance->fill = 0;
        // blockSteps counts the steps of all instances since the reset, so the diagnostic bytes
        // depend on the order in which channels step.
        const int32_t step = ++control.blockSteps;
        if (instance->diagMode != 0 && buffers->DiagBuffer == nullptr) {
            return QUARIX_EC_ERR_NO_DIAG_BUFFER;
        }
        // steps counts this instance's blocks only. The injected status returns before the block
        // is copied and without setting DiagByteCount.
        if (++instance->steps == control.processFailStep.load()) return control.processStatus.load();
        std::memcpy(instance->routOut, instance->rinIn, sizeof instance->routOut);
        std::memcpy(instance->soutOut, instance->sinIn, sizeof instance->soutOut);
        if (instance->diagMode != 0) {
            // total runs over all blocks of this call, so the bytes stay within diagBufferBytes.
            // With 1000 per step against 1667, the blocks get 1000 and then 667.
            const int32_t bytes =
                std::min(control.diagBytesPerStep.load(), instance->diagBufferBytes - total);
            for (int32_t b = 0; b < bytes; ++b) {
                buffers->DiagBuffer[total + b] = PassDiagByte(step, b);
            }
            total += bytes;
        }
    }
    // Left untouched when no pointer is given; diagCountExtra is added only with a diagnostic
    // mode.
    if (buffers->DiagByteCount != nullptr) {
        *buffers->DiagByteCount = total + (instance->diagMode != 0 ? control.diagCountExtra.load() : 0);
    }
    return QUARIX_EC_OK;
}

QuarixEcStatus StatsGet(void *memory, QuarixEcChannelStats *stats) {
    const int32_t call = ++control.statsCalls;
    if (memory == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    {
        const std::lock_guard<std::mutex> lock(recordsMutex);
        // Recorded before the injected failure, so tests see the request even on a failing call.
        control.lastStatsIn = *stats;
    }
    if (call == control.statsFailCall.load()) return control.statsStatus.load();
    // A LevelsOff of 1 reports -100 for all four levels in place of the set ones.
    const bool off = stats->LevelsOff == 1;
    stats->SinLevel = off ? -100 : control.levels[0].load();
    stats->RinLevel = off ? -100 : control.levels[1].load();
    stats->SinLevelAverage = off ? -100 : control.levels[2].load();
    stats->RinLevelAverage = off ? -100 : control.levels[3].load();
    return QUARIX_EC_OK;
}

QuarixEcStatus Release(void *memory) {
    ++control.releaseCalls;
    auto *instance = static_cast<Instance *>(memory);
    // A null pointer or an instance that is not live only counts the call, so a second Release of
    // the same memory leaves liveInstances unchanged.
    if (instance != nullptr && instance->state == kLive) {
        instance->state = kReleased;
        --control.liveInstances;
    }
    return QUARIX_EC_OK;
}

}  // namespace

PassEngineControl &PassEngine() { return control; }

void PassEngineReset() {
    control.sizeStatus = 0;
    control.initFailCall = 0;
    control.initStatus = 0;
    control.processFailStep = 0;
    control.processStatus = 0;
    control.initializeCalls = 0;
    control.releaseCalls = 0;
    control.blockSteps = 0;
    control.liveInstances = 0;
    control.unreleasedReinits = 0;
    const std::lock_guard<std::mutex> lock(recordsMutex);
    control.lastConfig = {};
    control.statsFailCall = 0;
    control.statsStatus = 0;
    control.diagBytesPerStep = 0;
    control.diagCountExtra = 0;
    for (auto &level : control.levels) level = -89;
    control.statsCalls = 0;
    control.lastStatsIn = {};
}

SvcEngineOps PassEngineOps() {
    return {&kDefaultConfig, VersionGet, GetInstanceSize, Initialize, Process, StatsGet, Release};
}

}  // namespace simcard
