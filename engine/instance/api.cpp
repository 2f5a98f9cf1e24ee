// The channel API of the echo-canceller engine.
#include "engine/quarix_ec.h"

#include "engine/block/block_step.h"
#include "engine/instance/config.h"
#include "engine/instance/instance.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kVersionText[] = "QUARIX-01.04.00-PR";
static_assert(sizeof(kVersionText) == 19);

constexpr int32_t kLevelsOffDb = -100;
constexpr int kHistoryEnergyScale = 7;  // the mean power of 128 samples

int32_t HistoryLevel(const int16_t *history) {
    int32_t energy = 0;
    (void)QuarixEcEnergy16(history, kQuarixEcSuperblockSamples, kHistoryEnergyScale, &energy);
    int32_t level = 0;
    QuarixEcPowerToDb(&energy, 1, &level);
    return level;
}

}  // namespace

extern "C" const QuarixEcChannelConfig QuarixEcChannelConfigDefault = {
    /* EcMode */ QUARIX_EC_MODE_ACTIVE,
    /* Nlp */ 1,
    /* RinNlp */ 0,
    /* SoutAnr */ 1,
    /* SoutAnrRatio */ 2,
    /* SoutAnrSegregation */ 18,
    /* RinAnr */ 1,
    /* RinAnrRatio */ 2,
    /* RinAnrSegregation */ 18,
    /* DefaultErl */ -6,
    /* SpareDb */ 6,
    /* Cn */ 1,
    /* TailLength */ 128,
    /* BulkDelay */ 0,
    /* SamplesPerCall */ 32,
    /* DiagMode */ QUARIX_EC_DIAG_OFF,
    /* RinDcRemoval */ 1,
    /* SinDcRemoval */ 1,
    /* RinAlcLevel */ 12,
    /* SoutAlcLevel */ 12,
    /* RinGain */ 0,
    /* SinGain */ 0,
    /* RoutGain */ 0,
    /* SoutGain */ 0,
    /* WideBand */ 0,
    /* ToneDetect */ 0,
    /* InstanceBytes */ 0,
    /* DiagBufferBytes */ 0,
};

extern "C" QuarixEcStatus QuarixEcVersionGet(char *text) {
    std::memcpy(text, kVersionText, sizeof(kVersionText));
    text[19] = 0;
    return QUARIX_EC_OK;
}

extern "C" QuarixEcStatus QuarixApiEcChannelGetInstanceSize(QuarixEcChannelConfig *config) {
    QuarixEcChannelConfig &c = *config;
    if (c.WideBand != 0 && c.WideBand != 1) return QUARIX_EC_ERR_WIDE_BAND;
    c.InstanceBytes = static_cast<int32_t>(kQuarixEcFixedBytes);
    const QuarixEcCounts n = QuarixEcCountsOf(c);
    if (static_cast<uint32_t>(c.TailLength) % n.GranuleMs != 0) return QUARIX_EC_ERR_TAIL_LENGTH;
    // Process counts the samples of a call in 16 bits.
    if (c.SamplesPerCall == 0 || static_cast<uint32_t>(c.SamplesPerCall) > kQuarixEcMaxSamplesPerCall)
        return QUARIX_EC_ERR_SAMPLES_PER_CALL;
    c.InstanceBytes = static_cast<int32_t>(QuarixEcInstanceBytes(n));
    if (!QuarixEcDiagModeValid(c.DiagMode)) return QUARIX_EC_ERR_DIAG_MODE;
    c.DiagBufferBytes = static_cast<int32_t>(QuarixEcDiagBufferBytes(c.SamplesPerCall, c.DiagMode));
    return QUARIX_EC_OK;
}

extern "C" QuarixEcStatus QuarixApiEcChannelInitialize(void *instance, const QuarixEcChannelConfig *config) {
    if (instance == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    if (const QuarixEcStatus st = QuarixEcConfigCheck(config, kQuarixEcCheckFull); st != QUARIX_EC_OK) return st;
    const QuarixEcCounts n = QuarixEcCountsOf(*config);
    if (static_cast<uint32_t>(config->TailLength) % n.GranuleMs != 0) return QUARIX_EC_ERR_TAIL_LENGTH;
    return QuarixEcInstanceInit(instance, *config, n, QuarixEcInstanceBytes(n));
}

extern "C" QuarixEcStatus QuarixApiEcChannelProcess(void *instance, const QuarixEcProcessBuffers *buffers) {
    QuarixEcInstance &inst = *QuarixEcInstanceOf(instance);
    const QuarixEcProcessBuffers &io = *buffers;
    const int n = static_cast<int16_t>(inst.Settings.SamplesPerCall);
    const uint32_t diagBytes = QuarixEcDiagBufferBytes(inst.Settings.SamplesPerCall, inst.Settings.DiagMode);
    const uint32_t diagBlockBytes = QuarixEcDiagBlockBytes(inst.Settings.DiagMode);
    uint32_t total = 0;
    for (int i = 0; i < n;) {
        // The samples up to the end of the block at once.  All of a run's
        // inputs are read before its outputs are written, so that a caller
        // may process in place, Rout over Rin and Sout over Sin.
        const int q = inst.BlockFill;
        const int run = std::min(n - i, kQuarixEcBlockSamples - q);
        std::memcpy(inst.RinIn + q, io.Rin + i, sizeof(int16_t) * static_cast<size_t>(run));
        std::memcpy(inst.SinIn + q, io.Sin + i, sizeof(int16_t) * static_cast<size_t>(run));
        std::memcpy(io.Rout + i, inst.RoutOut + q, sizeof(int16_t) * static_cast<size_t>(run));
        std::memcpy(io.Sout + i, inst.SoutOut + q, sizeof(int16_t) * static_cast<size_t>(run));
        i += run;
        if (q + run < kQuarixEcBlockSamples) {
            inst.BlockFill = static_cast<int16_t>(q + run);
            continue;
        }
        // A block's record may take what the call's earlier records left,
        // less what every later block of the call is sure to need.
        const uint32_t laterBlocks = static_cast<uint32_t>(n - i) / kQuarixEcBlockSamples;
        const uint32_t capacity = diagBytes - total - laterBlocks * diagBlockBytes;
        inst.DiagCapacity = static_cast<int16_t>(std::min<uint32_t>(capacity, INT16_MAX));  // far above any record
        int32_t blockBytes = 0;
        const QuarixEcProcessBuffers block = {
            inst.RinIn, inst.SinIn, inst.RoutOut, inst.SoutOut, &blockBytes,
            io.DiagBuffer == nullptr ? nullptr : io.DiagBuffer + total,
        };
        const QuarixEcStatus st = QuarixEcBlockStep(inst, block);
        inst.BlockFill = 0;
        if (st != QUARIX_EC_OK) return st;
        total += static_cast<uint32_t>(blockBytes);
    }
    if (io.DiagByteCount != nullptr) *io.DiagByteCount = static_cast<int32_t>(total);
    return QUARIX_EC_OK;
}

extern "C" QuarixEcStatus QuarixApiEcChannelStatsGet(void *instance, QuarixEcChannelStats *stats) {
    if (instance == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    const QuarixEcInstance &inst = *QuarixEcInstanceOf(instance);
    const int32_t rows = inst.LevelRows;
    int32_t far = 0;
    int32_t near = 0;
    for (int32_t r = 0; r < rows; ++r) {
        far += QuarixEcAt(inst, inst.FarExponentRingA)[r] + QuarixEcAt(inst, inst.FarExponentRingB)[r];
        near += QuarixEcAt(inst, inst.NearExponentRing)[r];
    }
    stats->RinLevelAverage = QuarixEcExponentToDb(far / (2 * rows));
    stats->SinLevelAverage = QuarixEcExponentToDb(near / rows);
    stats->RinLevel = HistoryLevel(inst.RinSuppressedHistory);
    stats->SinLevel = HistoryLevel(inst.SinHistory);
    if (stats->LevelsOff == 1) {
        stats->RinLevelAverage = stats->SinLevelAverage = stats->RinLevel = stats->SinLevel = kLevelsOffDb;
    }
    return QUARIX_EC_OK;
}

extern "C" QuarixEcStatus QuarixApiEcChannelRelease(void *instance) {
    if (instance == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    // The set's members are cleared as they are released, so that a second
    // call and a zeroed instance find nothing to release.
    QuarixEcInstance &inst = *QuarixEcInstanceOf(instance);
    if (inst.TransformSet.Offset == 0) return QUARIX_EC_OK;  // never initialised
    return QuarixEcXformFree(*QuarixEcAt(inst, inst.TransformSet));
}

extern "C" QuarixEcStatus QuarixEcConfigRead(void *instance, QuarixEcChannelConfig *config) {
    if (instance == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    QuarixEcUnpackSettings(QuarixEcInstanceOf(instance)->Settings, *config);
    return QUARIX_EC_OK;
}

extern "C" QuarixEcStatus QuarixEcChannelModify(void *instance, const QuarixEcChannelConfig *config) {
    if (instance == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    if (const QuarixEcStatus st = QuarixEcConfigCheck(config, kQuarixEcCheckRunTime); st != QUARIX_EC_OK) return st;
    QuarixEcPackedSettings &s = QuarixEcInstanceOf(instance)->Settings;
    // TailLength, BulkDelay, SamplesPerCall, DiagMode and WideBand keep their
    // values from initialisation: the layout and the granule depend on them.
    QuarixEcPackRunTimeSettings(s, *config);
    QuarixEcInstance &inst = *QuarixEcInstanceOf(instance);
    if (config->ToneDetect == 1 && s.ToneFlag == 0) {
        if (const QuarixEcStatus st = QuarixEcToneDetectorReset(inst.RinTone); st != QUARIX_EC_OK) return st;
        if (const QuarixEcStatus st = QuarixEcToneDetectorReset(inst.SinTone); st != QUARIX_EC_OK) return st;
    }
    s.ToneFlag = static_cast<uint8_t>(config->ToneDetect);
    return QUARIX_EC_OK;
}
