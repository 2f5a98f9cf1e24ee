#include "engine/instance/instance.h"

#include "engine/math/primitives.h"

#include <algorithm>
#include <cstddef>

namespace {

template <class T>
QuarixEcRef<T> RefOf(const QuarixEcInstance &inst, const T *field) {
    const auto *base = reinterpret_cast<const uint8_t *>(&inst);
    return {static_cast<uint32_t>(reinterpret_cast<const uint8_t *>(field) - base)};
}

// Carves areas downward from the end of the block.
class Carver {
public:
    explicit Carver(uint32_t end) : end_(end) {}
    template <class T>
    QuarixEcRef<T> Take(uint32_t bytes) {
        end_ -= bytes;
        return {end_};
    }

private:
    uint32_t end_;
};

}  // namespace

void QuarixEcCarveAreas(QuarixEcInstance &inst, const QuarixEcCounts &n, uint32_t instanceBytes) {
    const QuarixEcAreaSizes a = QuarixEcAreaSizesOf(n);
    constexpr uint32_t kSuperblockBytes = kQuarixEcSuperblockSamples * sizeof(int16_t);
    constexpr uint32_t kAutoSpectrumBytes = kQuarixEcSpectrumValues * sizeof(int32_t);
    static_assert(2 * kSuperblockBytes + kAutoSpectrumBytes == 1536);
    Carver c(instanceBytes);
    inst.FarEndRing = c.Take<int16_t>(a.FarEndRing);
    inst.Search.PartitionEnergy = c.Take<int32_t>(a.PartitionEnergy);
    inst.Search.CrossSpectrumRows = c.Take<int32_t>(a.CrossSpectrumRows);
    inst.Search.SpectrumRing = c.Take<int16_t>(a.SpectrumRing);
    // The far superblocks and the far auto-spectrum, in this order downward.
    inst.Search.LastFarSuperblock = c.Take<int16_t>(kSuperblockBytes);
    inst.Search.FirstFarSuperblock = c.Take<int16_t>(kSuperblockBytes);
    inst.Search.FarAutoSpectrum = c.Take<int32_t>(kAutoSpectrumBytes);
    inst.ResidualLevelRing = c.Take<int8_t>(a.LevelRing);
    inst.NearLevelRing = c.Take<int8_t>(a.LevelRing);
    inst.FarLevelRing = c.Take<int8_t>(a.LevelRing);
    inst.FarExponentRingA = c.Take<int8_t>(a.ExponentRing);
    inst.FarExponentRingB = c.Take<int8_t>(a.ExponentRing);
    inst.NearExponentRing = c.Take<int8_t>(a.ExponentRing);
    inst.FarMidLevelRing = c.Take<int8_t>(a.FarMidLevelRing);
    inst.FarBandTrace = c.Take<int8_t>(a.BandTrace);
    inst.FarMidBandTrace = c.Take<int8_t>(a.BandTrace);
    inst.NearBandTrace = c.Take<int8_t>(a.BandTrace);
    int32_t setBytes = 0;
    (void)QuarixEcTransformSetSize(&setBytes);
    inst.TransformSet = c.Take<QuarixEcTransformSet>(QuarixEcA4(static_cast<uint32_t>(setBytes)));
    // The last area ends where the instance record ends.
}

QuarixEcStatus QuarixEcInstanceInit(void *memory, const QuarixEcChannelConfig &config, const QuarixEcCounts &n,
                                    uint32_t instanceBytes) {
    // 1. Everything starts at 0 unless seeded below.
    (void)QuarixEcZeroBytes(memory, static_cast<int32_t>(instanceBytes));
    QuarixEcInstance &inst = *QuarixEcInstanceOf(memory);
    QuarixEcPackedSettings &s = inst.Settings;

    // 2. Noise generator and the counts.
    inst.NoiseLfsrState = kQuarixEcNoiseLfsrSeed;
    s.TailPartitions = static_cast<uint16_t>(n.TailPartitions & 0xFFu);
    s.SamplesPerCall = config.SamplesPerCall;
    s.DelayPartitions = static_cast<uint16_t>(n.DelayPartitions & 0xFFu);
    inst.LevelRows = static_cast<int16_t>(n.LevelRows);

    // 3. Sout gains at unity.
    std::fill_n(inst.SoutGains.GainsQ14, kQuarixEcLevelBands, kQuarixEcUnityQ14);

    // 4. Both Sout tap sets pass their input until the first design; the Rin
    // tap sets stay zero.
    for (auto &slot : inst.SoutFilter.FilterSlots) slot[kQuarixEcFilterCentre] = kQuarixEcUnityQ13;

    // 5 to 7. The packed settings, the noise-floor window lengths and EcMode.
    QuarixEcPackSettings(s, config, n);

    // 8. Noise windows that start high.
    for (int16_t *window : {inst.SoutNoiseWindowA, inst.SoutNoiseWindowB, inst.RinNoiseWindowE, inst.RinNoiseWindowF})
        std::fill_n(window, kQuarixEcFloorBands, kQuarixEcNoiseWindowSeed);

    // 9. Level controls.
    (void)QuarixEcAlcReset(inst.RinAlc);
    (void)QuarixEcAlcReset(inst.SoutAlc);

    // 10. Search window, level detectors, histories and search records.
    inst.WindowLimit = kQuarixEcWindowLimitSeed;
    QuarixEcLevelDetectorSeed(inst.RinDetector);
    QuarixEcLevelDetectorSeed(inst.ResidualDetector);
    inst.RinSuppressedHistoryBase = inst.RinSuppressedHistoryBlock = RefOf(inst, inst.RinSuppressedHistory);
    inst.SinHistoryBase = inst.SinHistoryBlock = RefOf(inst, inst.SinHistory);
    inst.ResidualHistoryBase = RefOf(inst, inst.ResidualHistory + kQuarixEcFilterOverlap);
    inst.ResidualHistoryBlock = inst.ResidualHistoryBase;
    inst.RinHistoryBase = inst.RinHistoryBlock = RefOf(inst, inst.RinHistory + kQuarixEcFilterOverlap);
    inst.WindowGrowth = kQuarixEcWindowGrowthSeed;
    inst.RingSuperblocks = static_cast<int16_t>(n.TailPartitions + n.DelayPartitions);
    inst.SearchTailPartitions = static_cast<int16_t>(n.TailPartitions);

    // 11. The variable areas.
    QuarixEcCarveAreas(inst, n, instanceBytes);
    inst.BandTraceStride = static_cast<uint8_t>(n.LevelRows + kQuarixEcBandTraceExtra);

    // 12. DiagMode is packed with the settings.
    // 13. The transform set in the last area.
    if (const QuarixEcStatus st = QuarixEcXformCreate(*QuarixEcAt(inst, inst.TransformSet)); st != QUARIX_EC_OK)
        return st;

    // 14. Tone detectors.
    if (config.ToneDetect == 1) {
        (void)QuarixEcToneDetectorReset(inst.RinTone);
        (void)QuarixEcToneDetectorReset(inst.SinTone);
        s.ToneFlag = 1;
    } else {
        s.ToneFlag = 0;
    }
    return QUARIX_EC_OK;
}
