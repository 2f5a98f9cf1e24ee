/*
 * Checks a channel configuration and converts it to and from the packed settings an instance
 * keeps. QuarixEcConfigCheck tests fields in a fixed order, and the full mode first adds the
 * layout fields that initialisation fixes. QuarixEcPackSettings runs QuarixEcPackRunTimeSettings
 * and then adds the layout fields. QuarixEcChannelModify runs only the run-time pack, which clears
 * just the run-time bits, so fields set at initialisation survive. QuarixEcUnpackSettings reverses
 * the packing and rebuilds the millisecond lengths from partition counts.
 */
#include "engine/instance/config.h"

#include "engine/conditioning/gain.h"

namespace {

// Reading a signed field as unsigned turns a negative value into a huge one, so a single
// upper-bound test rejects both ends.
constexpr uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

constexpr uint32_t kMaxFlag = 1;
constexpr uint32_t kMaxEcMode = QUARIX_EC_MODE_FREEZE;
constexpr uint32_t kMinAnrRatio = 1, kMaxAnrRatio = 4;
constexpr uint32_t kMinAnrSegregation = 1, kMaxAnrSegregation = 30;
constexpr int32_t kErlStepDb = 3;
constexpr uint32_t kMaxErlMagnitudeDb = 21;
constexpr uint32_t kSpareStepDb = 3;

constexpr int8_t LowByte(int32_t v) { return static_cast<int8_t>(v); }

// Each on/off field contributes only its low bit. Cn keeps two bits, so Cn = 1 gives 1 << 2 = 4.
uint32_t RunTimeFlagBits(const QuarixEcChannelConfig &c) {
    uint32_t w = 0;
    if (U(c.RinNlp) & 1u) w |= kQuarixEcFlagRinNlp;
    if (U(c.Nlp) & 1u) w |= kQuarixEcFlagNlp;
    w |= (U(c.Cn) << kQuarixEcFlagCnShift) & kQuarixEcFlagCnMask;
    if (U(c.RinDcRemoval) & 1u) w |= kQuarixEcFlagRinDcRemoval;
    if (U(c.SinDcRemoval) & 1u) w |= kQuarixEcFlagSinDcRemoval;
    if (U(c.RinAnr) & 1u) w |= kQuarixEcFlagRinAnr;
    if (U(c.SoutAnr) & 1u) w |= kQuarixEcFlagSoutAnr;
    return w;
}
// Every bit RunTimeFlagBits can set. The run-time pack clears exactly these, so
// kQuarixEcFlagEcMode0 is kept across QuarixEcChannelModify.
constexpr uint32_t kRunTimeFlagMask = kQuarixEcFlagRinNlp | kQuarixEcFlagNlp | kQuarixEcFlagCnMask |
                                      kQuarixEcFlagRinDcRemoval | kQuarixEcFlagSinDcRemoval |
                                      kQuarixEcFlagRinAnr | kQuarixEcFlagSoutAnr;

// Put masks each value to its field width; values the check accepts (segregation up to 30, ratio
// up to 4) fit without loss.
uint32_t RunTimeSuppressionBits(const QuarixEcChannelConfig &c) {
    return kQuarixEcSoutAnrSegregationBits.Put(c.SoutAnrSegregation) |
           kQuarixEcSoutAnrRatioBits.Put(c.SoutAnrRatio) |
           kQuarixEcRinAnrSegregationBits.Put(c.RinAnrSegregation) | kQuarixEcRinAnrRatioBits.Put(c.RinAnrRatio);
}
constexpr uint32_t kRunTimeSuppressionMask =
    kQuarixEcSoutAnrSegregationBits.Mask() | kQuarixEcSoutAnrRatioBits.Mask() |
    kQuarixEcRinAnrSegregationBits.Mask() | kQuarixEcRinAnrRatioBits.Mask();

bool Flag(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

}  // namespace

QuarixEcStatus QuarixEcConfigCheck(const QuarixEcChannelConfig *config, int mode) {
    const QuarixEcChannelConfig &c = *config;
    if (mode == kQuarixEcCheckFull) {
        if (U(c.WideBand) > kMaxFlag) return QUARIX_EC_ERR_WIDE_BAND;
        // The sum is taken in 64 bits: a negative TailLength must not wrap into range.
        const uint64_t history = uint64_t{U(c.TailLength)} + U(c.BulkDelay);
        // The history limit is halved for wide band because the granule is halved, which keeps the
        // partition counts within the fixed maxima.
        const uint32_t maxHistory = c.WideBand == 1 ? kQuarixEcMaxWideHistoryMs : kQuarixEcMaxHistoryMs;
        if (history > maxHistory) return QUARIX_EC_ERR_TAIL_LENGTH;
        if (U(c.TailLength) % kQuarixEcTailStepMs != 0) return QUARIX_EC_ERR_TAIL_LENGTH;
        if (U(c.TailLength) < kQuarixEcMinTailMs) return QUARIX_EC_ERR_TAIL_LENGTH;
        if (U(c.BulkDelay) % kQuarixEcTailStepMs != 0 || U(c.BulkDelay) > kQuarixEcMaxBulkDelayMs)
            return QUARIX_EC_ERR_BULK_DELAY;
        if (!QuarixEcDiagModeValid(c.DiagMode)) return QUARIX_EC_ERR_DIAG_MODE;
        const uint32_t spc = U(c.SamplesPerCall);
        // One sample per call is allowed; any other count must be a multiple of 4.
        if (spc == 0 || (spc % kQuarixEcSamplesPerCallStep != 0 && spc != 1) || spc > kQuarixEcMaxSamplesPerCall)
            return QUARIX_EC_ERR_SAMPLES_PER_CALL;
    }
    if (U(c.Nlp) > kMaxFlag) return QUARIX_EC_ERR_NLP;
    if (U(c.SoutAnr) > kMaxFlag) return QUARIX_EC_ERR_SOUT_ANR;
    // A single unsigned comparison gives a range test for 1..4. A ratio of 0 becomes 0xFFFFFFFF
    // and fails, while 4 becomes 3 and passes.
    if (U(c.SoutAnrRatio) - kMinAnrRatio > kMaxAnrRatio - kMinAnrRatio) return QUARIX_EC_ERR_SOUT_ANR_RATIO;
    if (U(c.SoutAnrSegregation) - kMinAnrSegregation > kMaxAnrSegregation - kMinAnrSegregation)
        return QUARIX_EC_ERR_SOUT_ANR_SEGREGATION;
    // Accepts -21..21 dB in 3-dB steps. For -6, 0xFFFFFFFA + 21 wraps to 15, which is within 42.
    // For -7, the sum is 14, but -7 % 3 is -1, so it fails.
    if (U(c.DefaultErl) + kMaxErlMagnitudeDb > 2 * kMaxErlMagnitudeDb || c.DefaultErl % kErlStepDb != 0)
        return QUARIX_EC_ERR_DEFAULT_ERL;
    if (U(c.Cn) > kMaxFlag) return QUARIX_EC_ERR_CN;
    if (U(c.EcMode) > kMaxEcMode) return QUARIX_EC_ERR_EC_MODE;
    if (U(c.ToneDetect) > kMaxFlag) return QUARIX_EC_ERR_TONE_DETECT;
    return QUARIX_EC_OK;
}

void QuarixEcPackRunTimeSettings(QuarixEcPackedSettings &s, const QuarixEcChannelConfig &c) {
    // Bits outside the run-time mask, such as the EcMode0 flag, are left as they were.
    s.FlagWord = (s.FlagWord & ~kRunTimeFlagMask) | RunTimeFlagBits(c);
    s.SuppressionWord = (s.SuppressionWord & ~kRunTimeSuppressionMask) | RunTimeSuppressionBits(c);
    // The check guarantees a multiple of 3, so the division is exact: -6 gives -2, and unpacking
    // gives back -6.
    s.ErlQuotient = LowByte(c.DefaultErl / kErlStepDb);
    // SpareDb is never checked, so only the low 8 bits of the quotient are kept. A SpareDb of 7
    // stores 2 and reads back as 6.
    s.SpareQuotient = static_cast<uint8_t>(U(c.SpareDb) / kSpareStepDb);
    s.EcMode = static_cast<uint8_t>(c.EcMode);
    s.RinGainDb = LowByte(c.RinGain);
    s.SinGainDb = LowByte(c.SinGain);
    s.RoutGainDb = LowByte(c.RoutGain);
    s.SoutGainDb = LowByte(c.SoutGain);
    s.RinGainQ8 = QuarixEcGainFromDb(c.RinGain);
    s.SinGainQ8 = QuarixEcGainFromDb(c.SinGain);
    s.RoutGainQ8 = QuarixEcGainFromDb(c.RoutGain);
    s.SoutGainQ8 = QuarixEcGainFromDb(c.SoutGain);
    s.RinAlcLevel = static_cast<int16_t>(c.RinAlcLevel);
    s.SoutAlcLevel = static_cast<int16_t>(c.SoutAlcLevel);
}

void QuarixEcPackSettings(QuarixEcPackedSettings &s, const QuarixEcChannelConfig &c, const QuarixEcCounts &n) {
    QuarixEcPackRunTimeSettings(s, c);
    // This is the only place the EcMode0 bit is set.
    if (U(c.EcMode) & 1u) s.FlagWord |= kQuarixEcFlagEcMode0;
    // These fields are OR-ed in, so the settings must start zeroed, as the declaration requires.
    s.SuppressionWord |= kQuarixEcDiagModeBits.Put(c.DiagMode) | kQuarixEcWideBandBits.Put(c.WideBand);
    // Only the low 8 bits are kept; the accepted maximum of 16 partitions fits easily.
    s.TailPartitions = static_cast<uint16_t>(n.TailPartitions & 0xFFu);
    s.DelayPartitions = static_cast<uint16_t>(n.DelayPartitions & 0xFFu);
    const uint16_t *lengths = c.WideBand == 1 ? kQuarixEcWideNoiseWindowLengths : kQuarixEcNoiseWindowLengths;
    for (int i = 0; i < 4; ++i) s.NoiseWindowLengths[i] = lengths[i];
    s.DiagMode = static_cast<uint8_t>(c.DiagMode);
    s.SamplesPerCall = c.SamplesPerCall;
    s.WideBand = static_cast<uint8_t>(c.WideBand);
}

void QuarixEcUnpackSettings(const QuarixEcPackedSettings &s, QuarixEcChannelConfig &c) {
    const uint32_t f = s.FlagWord;
    const uint32_t w = s.SuppressionWord;
    const int32_t wideBand = kQuarixEcWideBandBits.Get(w);
    // The granule comes from the WideBand bits of the suppression word. These bits are written
    // only by QuarixEcPackSettings.
    const int32_t granule = static_cast<int32_t>(QuarixEcGranuleMs(wideBand));
    c.EcMode = s.EcMode;
    c.Nlp = Flag(f, kQuarixEcFlagNlp);
    c.RinNlp = Flag(f, kQuarixEcFlagRinNlp);
    c.SoutAnr = Flag(f, kQuarixEcFlagSoutAnr);
    c.SoutAnrRatio = kQuarixEcSoutAnrRatioBits.Get(w);
    c.SoutAnrSegregation = kQuarixEcSoutAnrSegregationBits.Get(w);
    c.RinAnr = Flag(f, kQuarixEcFlagRinAnr);
    c.RinAnrRatio = kQuarixEcRinAnrRatioBits.Get(w);
    c.RinAnrSegregation = kQuarixEcRinAnrSegregationBits.Get(w);
    c.DefaultErl = s.ErlQuotient * kErlStepDb;
    c.SpareDb = s.SpareQuotient * static_cast<int32_t>(kSpareStepDb);
    c.Cn = static_cast<int32_t>((f & kQuarixEcFlagCnMask) >> kQuarixEcFlagCnShift);
    // Rebuilt from partition counts. For example, 8 partitions times 16 ms gives 128 ms, the
    // default tail length.
    c.TailLength = s.TailPartitions * granule;
    c.BulkDelay = s.DelayPartitions * granule;
    c.SamplesPerCall = s.SamplesPerCall;
    c.DiagMode = s.DiagMode;
    c.RinDcRemoval = Flag(f, kQuarixEcFlagRinDcRemoval);
    c.SinDcRemoval = Flag(f, kQuarixEcFlagSinDcRemoval);
    c.RinAlcLevel = s.RinAlcLevel;
    c.SoutAlcLevel = s.SoutAlcLevel;
    c.RinGain = s.RinGainDb;
    c.SinGain = s.SinGainDb;
    c.RoutGain = s.RoutGainDb;
    c.SoutGain = s.SoutGainDb;
    c.WideBand = wideBand;
    // ToneFlag is written only by QuarixEcChannelModify, so an instance that has never been
    // modified reads back 0.
    c.ToneDetect = s.ToneFlag;
}
