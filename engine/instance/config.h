// Channel configuration: the checks, the derived counts, the sizes of an
// instance and of the diagnostic buffer, and the packed form of the settings
// that an instance keeps.
#ifndef QUARIX_ENGINE_CONFIG_H
#define QUARIX_ENGINE_CONFIG_H

#include "engine/quarix_ec.h"

#include <cstdint>

// Geometry of the engine.
inline constexpr int kQuarixEcBlockSamples = 32;
inline constexpr uint32_t kQuarixEcSuperblockSamples = 128;  // one partition

// Limits of the configuration, in ms unless said otherwise.
inline constexpr uint32_t kQuarixEcTailStepMs = 16;
inline constexpr uint32_t kQuarixEcMinTailMs = 32;
inline constexpr uint32_t kQuarixEcMaxHistoryMs = 256;      // TailLength + BulkDelay
inline constexpr uint32_t kQuarixEcMaxWideHistoryMs = 128;  // the same when WideBand is 1
inline constexpr uint32_t kQuarixEcMaxBulkDelayMs = 112;
// Process counts the samples of one call in 16 bits.
inline constexpr uint32_t kQuarixEcMaxSamplesPerCall = 32767;
inline constexpr uint32_t kQuarixEcSamplesPerCallStep = 4;
// Granule: the length of one partition of 128 samples.
inline constexpr uint32_t kQuarixEcGranuleMs = 16;
inline constexpr uint32_t kQuarixEcWideGranuleMs = 8;

// Diagnostic buffer: a fixed part per call plus one record set per block.
inline constexpr uint32_t kQuarixEcDiagCallBytes = 1298;
inline constexpr uint32_t kQuarixEcDiagBlockBytesTdmSout = 123;
inline constexpr uint32_t kQuarixEcDiagBlockBytesTdmFull = 381;
inline constexpr uint32_t kQuarixEcDiagBlockBytesTdmOff = 57;

// The modes of QuarixEcConfigCheck: the full check of Initialize, or the check
// of the fields that QuarixEcChannelModify may change (any non-zero mode).
enum QuarixEcCheckMode : int { kQuarixEcCheckFull = 0, kQuarixEcCheckRunTime = 1 };

// Tests a configuration in a fixed order; the first failing test decides.
// Fields are compared as unsigned values, so negative values fail upper bounds.
[[nodiscard]] QuarixEcStatus QuarixEcConfigCheck(const QuarixEcChannelConfig *config, int mode);

[[nodiscard]] constexpr uint32_t QuarixEcA4(uint32_t bytes) { return (bytes + 3u) & ~3u; }

// Counts that follow from TailLength, BulkDelay and WideBand.  The arithmetic
// is unsigned and wraps, so the counts of an unchecked configuration are
// defined (and meaningless); R is a 16-bit value.
struct QuarixEcCounts {
    uint32_t GranuleMs;
    uint32_t TailPartitions;     // T
    uint32_t DelayPartitions;    // D
    uint32_t HistoryPartitions;  // N = T + D
    uint16_t LevelRows;          // R = D + 2T + 1
};

[[nodiscard]] constexpr uint32_t QuarixEcGranuleMs(int32_t wideBand) {
    return wideBand == 1 ? kQuarixEcWideGranuleMs : kQuarixEcGranuleMs;
}

[[nodiscard]] constexpr QuarixEcCounts QuarixEcCountsOf(int32_t tailLength, int32_t bulkDelay, int32_t wideBand) {
    const uint32_t g = QuarixEcGranuleMs(wideBand);
    const uint32_t tail = static_cast<uint32_t>(tailLength);
    const uint32_t bulk = static_cast<uint32_t>(bulkDelay);
    const uint32_t t = tail / g;
    const uint32_t d = bulk / g;
    return {g, t, d, (tail + bulk) / g, static_cast<uint16_t>(d + 2u * t + 1u)};
}

[[nodiscard]] constexpr QuarixEcCounts QuarixEcCountsOf(const QuarixEcChannelConfig &c) {
    return QuarixEcCountsOf(c.TailLength, c.BulkDelay, c.WideBand);
}

// The largest counts of any configuration the full check accepts: the
// fixed-size parts of the engine rely on them.
inline constexpr uint32_t kQuarixEcMaxHistoryPartitions = 16;  // N
inline constexpr uint32_t kQuarixEcMaxLevelRows = 33;          // R

[[nodiscard]] constexpr bool QuarixEcAcceptedCountsFit() {
    for (int32_t wideBand = 0; wideBand <= 1; ++wideBand) {
        const uint32_t maxHistory = wideBand == 1 ? kQuarixEcMaxWideHistoryMs : kQuarixEcMaxHistoryMs;
        for (uint32_t tail = kQuarixEcMinTailMs; tail <= maxHistory; tail += kQuarixEcTailStepMs) {
            for (uint32_t bulk = 0; bulk <= kQuarixEcMaxBulkDelayMs && tail + bulk <= maxHistory;
                 bulk += kQuarixEcTailStepMs) {
                const QuarixEcCounts n =
                    QuarixEcCountsOf(static_cast<int32_t>(tail), static_cast<int32_t>(bulk), wideBand);
                if (n.HistoryPartitions > kQuarixEcMaxHistoryPartitions || n.LevelRows > kQuarixEcMaxLevelRows ||
                    n.HistoryPartitions != n.TailPartitions + n.DelayPartitions)
                    return false;
            }
        }
    }
    return true;
}
static_assert(QuarixEcAcceptedCountsFit());

// Bytes of the variable areas below the instance record, in the order they are
// carved downward from the end of the caller's block.
struct QuarixEcAreaSizes {
    uint32_t FarEndRing;         // N superblocks of int16
    uint32_t PartitionEnergy;    // one int32 per tail partition
    uint32_t CrossSpectrumRows;  // T rows of 256 int32
    uint32_t SpectrumRing;       // N rows of 256 int16
    uint32_t FarSuperblocks;     // last and first far superblock, far auto-spectrum
    uint32_t LevelRing;          // R rows of 33 bytes: residual, near, far (3 rings)
    uint32_t ExponentRing;       // R bytes: far A, far B, near (3 rings)
    uint32_t FarMidLevelRing;    // R rows of 33 bytes
    uint32_t BandTrace;          // 3 rows of R + 16 bytes (3 traces)
};

inline constexpr uint32_t kQuarixEcBands = 33;
inline constexpr uint32_t kQuarixEcLevelRings = 3;
inline constexpr uint32_t kQuarixEcExponentRings = 3;
inline constexpr uint32_t kQuarixEcBandTraces = 3;
inline constexpr uint32_t kQuarixEcBandTraceRows = 3;
inline constexpr uint32_t kQuarixEcBandTraceExtra = 16;

[[nodiscard]] constexpr QuarixEcAreaSizes QuarixEcAreaSizesOf(const QuarixEcCounts &n) {
    constexpr uint32_t kI16 = sizeof(int16_t);
    constexpr uint32_t kI32 = sizeof(int32_t);
    constexpr uint32_t kSpectrumValues = 256;  // per partition
    const uint32_t t = n.TailPartitions;
    const uint32_t h = n.HistoryPartitions;
    const uint32_t r = n.LevelRows;
    return {
        h * kQuarixEcSuperblockSamples * kI16,
        t * kI32,
        t * kSpectrumValues * kI32,
        h * kSpectrumValues * kI16,
        2u * kQuarixEcSuperblockSamples * kI16 + kSpectrumValues * kI32,
        QuarixEcA4(kQuarixEcBands * r),
        QuarixEcA4(r),
        QuarixEcA4(kQuarixEcBands * r),
        QuarixEcA4(kQuarixEcBandTraceRows * (r + kQuarixEcBandTraceExtra)),
    };
}

[[nodiscard]] constexpr uint32_t QuarixEcVariableBytes(const QuarixEcCounts &n) {
    const QuarixEcAreaSizes a = QuarixEcAreaSizesOf(n);
    return a.FarEndRing + a.PartitionEnergy + a.CrossSpectrumRows + a.SpectrumRing + a.FarSuperblocks +
           kQuarixEcLevelRings * a.LevelRing + kQuarixEcExponentRings * a.ExponentRing + a.FarMidLevelRing +
           kQuarixEcBandTraces * a.BandTrace;
}

static_assert(QuarixEcVariableBytes(QuarixEcCountsOf(64, 0, 0)) == 10184);
static_assert(QuarixEcVariableBytes(QuarixEcCountsOf(128, 0, 0)) == 18520);
static_assert(QuarixEcVariableBytes(QuarixEcCountsOf(128, 112, 0)) == 24880);
static_assert(QuarixEcVariableBytes(QuarixEcCountsOf(32, 0, 0)) == 6016);

// DiagBufferBytes for a DiagMode the check accepts (0 for mode 0).
// The bytes of a block's record that always fit: the header, the sample
// sections, the suppression mark and the divergence sub-record (0 for mode 0).
[[nodiscard]] constexpr uint32_t QuarixEcDiagBlockBytes(int32_t diagMode) {
    switch (diagMode) {
        case QUARIX_EC_DIAG_TDM_SOUT: return kQuarixEcDiagBlockBytesTdmSout;
        case QUARIX_EC_DIAG_TDM_FULL: return kQuarixEcDiagBlockBytesTdmFull;
        case QUARIX_EC_DIAG_TDM_OFF: return kQuarixEcDiagBlockBytesTdmOff;
        default: return 0;
    }
}

[[nodiscard]] constexpr uint32_t QuarixEcDiagBufferBytes(int32_t samplesPerCall, int32_t diagMode) {
    const uint32_t perBlock = QuarixEcDiagBlockBytes(diagMode);
    if (perBlock == 0) return 0;
    const uint32_t blocks = static_cast<uint32_t>(samplesPerCall) / kQuarixEcBlockSamples + 1u;
    return blocks * perBlock + kQuarixEcDiagCallBytes;
}

[[nodiscard]] constexpr bool QuarixEcDiagModeValid(int32_t diagMode) {
    return diagMode == QUARIX_EC_DIAG_OFF || diagMode == QUARIX_EC_DIAG_TDM_SOUT ||
           diagMode == QUARIX_EC_DIAG_TDM_FULL || diagMode == QUARIX_EC_DIAG_TDM_OFF;
}

// The settings as an instance keeps them: only these bits reach the processing
// and the read-back.
struct QuarixEcPackedSettings {
    uint32_t FlagWord;
    uint32_t SuppressionWord;
    int8_t ErlQuotient;     // DefaultErl / 3
    uint8_t SpareQuotient;  // low 8 bits of the unsigned SpareDb / 3
    uint16_t TailPartitions;
    uint16_t DelayPartitions;
    uint16_t NoiseWindowLengths[4];
    uint8_t DiagMode;
    uint8_t ToneFlag;
    uint8_t EcMode;
    int8_t RinGainDb;
    int8_t SinGainDb;
    int8_t RoutGainDb;
    int32_t SamplesPerCall;
    int16_t RinAlcLevel;
    int16_t SoutAlcLevel;
    int16_t RinGainQ8;
    int16_t SinGainQ8;
    int16_t RoutGainQ8;
    int16_t SoutGainQ8;
    int8_t SoutGainDb;
    uint8_t WideBand;
};

// Flag word bits.
inline constexpr uint32_t kQuarixEcFlagRinNlp = 1u << 0;
inline constexpr uint32_t kQuarixEcFlagNlp = 1u << 1;
inline constexpr int kQuarixEcFlagCnShift = 2;  // 2 bits
inline constexpr uint32_t kQuarixEcFlagCnMask = 3u << kQuarixEcFlagCnShift;
inline constexpr uint32_t kQuarixEcFlagEcMode0 = 1u << 18;  // set by initialisation only
inline constexpr uint32_t kQuarixEcFlagRinDcRemoval = 1u << 19;
inline constexpr uint32_t kQuarixEcFlagSinDcRemoval = 1u << 20;
inline constexpr uint32_t kQuarixEcFlagRinAnr = 1u << 30;
inline constexpr uint32_t kQuarixEcFlagSoutAnr = 1u << 31;

// Suppression word fields: shift and width.
struct QuarixEcBitField {
    int Shift;
    int Width;
    [[nodiscard]] constexpr uint32_t Mask() const { return ((1u << Width) - 1u) << Shift; }
    [[nodiscard]] constexpr uint32_t Put(int32_t value) const {
        return (static_cast<uint32_t>(value) << Shift) & Mask();
    }
    [[nodiscard]] constexpr int32_t Get(uint32_t word) const {
        return static_cast<int32_t>((word & Mask()) >> Shift);
    }
};
inline constexpr QuarixEcBitField kQuarixEcSoutAnrSegregationBits{0, 6};
inline constexpr QuarixEcBitField kQuarixEcSoutAnrRatioBits{6, 3};
inline constexpr QuarixEcBitField kQuarixEcDiagModeBits{14, 2};
inline constexpr QuarixEcBitField kQuarixEcWideBandBits{16, 2};
inline constexpr QuarixEcBitField kQuarixEcRinAnrSegregationBits{18, 6};
inline constexpr QuarixEcBitField kQuarixEcRinAnrRatioBits{24, 3};

// Noise-floor window lengths of the spectral analysis.
inline constexpr uint16_t kQuarixEcNoiseWindowLengths[4] = {63, 64, 63, 64};
inline constexpr uint16_t kQuarixEcWideNoiseWindowLengths[4] = {127, 128, 127, 128};

// Packs a checked configuration into zeroed settings, as initialisation does.
void QuarixEcPackSettings(QuarixEcPackedSettings &s, const QuarixEcChannelConfig &c, const QuarixEcCounts &n);

// Packs the fields that a running instance may change (QuarixEcChannelModify);
// the tone flag is the caller's.
void QuarixEcPackRunTimeSettings(QuarixEcPackedSettings &s, const QuarixEcChannelConfig &c);

// Writes fields 0 to 25 from packed settings.
void QuarixEcUnpackSettings(const QuarixEcPackedSettings &s, QuarixEcChannelConfig &c);

#endif  // QUARIX_ENGINE_CONFIG_H
