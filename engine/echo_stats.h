// Echo-level statistics, once per superblock: half-superblock levels, the
// activity of both ends, the lag shapes of far end, near end and residual and
// how closely they follow each other.
#ifndef QUARIX_ENGINE_ECHO_STATS_H
#define QUARIX_ENGINE_ECHO_STATS_H

#include <cstdint>

struct QuarixEcInstance;

inline constexpr int kQuarixEcStatsReportBytes = 220;
inline constexpr int kQuarixEcCorrelationRingSlots = 10;
inline constexpr int kQuarixEcHistogramBins = 13;

struct QuarixEcEchoStats {
    int32_t StatsTotal;
    int32_t StatsCount;
    int32_t ErlUpdates;
    int32_t LevelCount;
    int32_t FarCrossSpectrum[256];
    int32_t NearCrossSpectrum[256];
    int32_t ResidualCrossSpectrum[256];
    int32_t NearCorrelation;
    int32_t ResidualCorrelation;
    int32_t CorrelationRing[kQuarixEcCorrelationRingSlots];
    int32_t LatestCorrelation;
    int32_t CorrelationHistogram[kQuarixEcHistogramBins];
    int32_t HistogramTotal;
    int16_t FarLags[128];
    int16_t TrackerAge;
    int16_t TrackerBlocked;
    int16_t FarCode;
    int16_t Percentile40;
    int16_t EstimatorCount;  // echo-return-loss updates
    int16_t KnownPartition;
    int16_t EchoPathKnown;   // 1 while a filter found by the search is in use
    int16_t ActivationKind;
    uint8_t KnownMeasureRequest;
    int8_t RegionLength;
    uint8_t NearAnalysisDelay;
    uint8_t ResidualAnalysisDelay;
    uint8_t FarHalfLevels[2];
    uint8_t NearHalfLevels[2];
    uint8_t FarFloorA;
    uint8_t FarFloorB;
    uint8_t NearFloorA;
    uint8_t NearFloorB;
    uint8_t FarActive;
    uint8_t NearActive;
    uint8_t FarCrossCount;
    uint8_t NearCrossCount;
    uint8_t ResidualCrossCount;
    uint8_t FarCrossRuns;
    uint8_t FarPeriodic;
    uint8_t FarColourCount;
    uint8_t NearPeriodicCount;
    uint8_t CorrelationRingIndex;
    uint8_t StatsReport[kQuarixEcStatsReportBytes];  // little-endian image copied by the diagnostics
};

// The root, at phase 3 outside POWERDOWN.
void QuarixEcStatsUpdate(QuarixEcInstance &inst);
// Full reset; every POWERDOWN block runs it.
void QuarixEcStatsReset(QuarixEcInstance &inst);
// Partial restart after the echo location changed, a failed delay check or a
// re-seed of the echo return loss.
void QuarixEcStatsRestart(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_ECHO_STATS_H
