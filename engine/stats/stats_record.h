// The statistics' record: the state the root and the trackers share, its
// report image with the little-endian writes into it, and the 15-bit pieces of
// a normalised correlation.
#ifndef QUARIX_ENGINE_STATS_RECORD_H
#define QUARIX_ENGINE_STATS_RECORD_H

#include <cstdint>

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

// Byte offsets of the report image.  Multi-byte fields are little-endian in
// every build; the far-end lag analysis clears everything after the first
// field, and what no line here names stays 0.
enum QuarixEcReportOffset : int {
    kQuarixEcReportEstimatorCount = 0,        // int16
    kQuarixEcReportLagTime = 4,               // int32: sample counter - 128 K - 96 at the far-end analysis
    kQuarixEcReportRingTime = 8,              // int32: sample counter + 32 at the last ring update
    kQuarixEcReportFarCode = 12,              // int16
    kQuarixEcReportNearCorrelation = 14,      // int16: NearCorrelation >> 4
    kQuarixEcReportResidualCorrelation = 16,  // int16: ResidualCorrelation >> 4
    kQuarixEcReportZero = 18,                 // int16: 0
    kQuarixEcReportFarRatio = 20,             // int32: lag 0 over the later peak, 65536 = 1
    kQuarixEcReportFarCrossRuns = 24,         // int16
    kQuarixEcReportWindows = 27,              // echo first, last, near first, last
    kQuarixEcReportBandErl = 31,              // 32 int8
    kQuarixEcReportMeasuredErl = 63,          // 32 int8
    kQuarixEcReportErlCount = 95,             // 32 uint8
    kQuarixEcReportWideBand = 127,            // then EchoPathKnown, the known window, 0
    kQuarixEcReportEchoHalfPartition = 132,
    kQuarixEcReportTrackWindow = 148,   // first, last
    kQuarixEcReportTrackerRan = 150,    // 1 once an echo-return-loss tracker has run
    kQuarixEcReportRestarted = 184,     // 1 after a restart
    kQuarixEcReportErlNearCount = 187,  // 32 int8
};

// Values of the far-end classification (FarCode).
inline constexpr int16_t kQuarixEcFarUsable = 0;
inline constexpr int16_t kQuarixEcFarFewCrossings = 0x81;
inline constexpr int16_t kQuarixEcFarNoPeriod = 0x82;
inline constexpr int16_t kQuarixEcFarFewRuns = 0x85;
inline constexpr int16_t kQuarixEcFarMostlyPositive = 0x86;

inline constexpr int kQuarixEcLagCount = 128;
inline constexpr int32_t kQuarixEcCorrelationOne = 65536;
inline constexpr int16_t kQuarixEcEmptyPercentile = 0x457;

// The even right shift that brings a non-negative energy within 15 bits, and
// the rounded square root of such a value: the pieces of a normalised
// correlation.
[[nodiscard]] int QuarixEcEvenShiftTo15Bits(int32_t energy);
[[nodiscard]] int16_t QuarixEcRootOf15Bits(int32_t value);

// Little-endian writes into the report image.
inline void QuarixEcReportPut8(QuarixEcEchoStats &s, int offset, int32_t value) {
    s.StatsReport[offset] = static_cast<uint8_t>(static_cast<uint32_t>(value));
}
inline void QuarixEcReportPutLe(QuarixEcEchoStats &s, int offset, int32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k)
        QuarixEcReportPut8(s, offset + k, static_cast<int32_t>(static_cast<uint32_t>(value) >> (8 * k)));
}
inline void QuarixEcReportPut16(QuarixEcEchoStats &s, int offset, int32_t value) {
    QuarixEcReportPutLe(s, offset, value, 2);
}
inline void QuarixEcReportPut32(QuarixEcEchoStats &s, int offset, int32_t value) {
    QuarixEcReportPutLe(s, offset, value, 4);
}

#endif  // QUARIX_ENGINE_STATS_RECORD_H
