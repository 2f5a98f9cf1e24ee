// The diagnostic record format of the echo canceller, as a reader sees it.
//
// A channel's diagnostic file is a plain sequence of records, one per 32-sample
// block.  A record is a big-endian byte stream: a 12-byte header, then the
// sections and sub-records that its two flag bytes announce, in a fixed order,
// each beginning with a 16-bit length that counts itself.  Every length is
// fixed by the part's kind, so the header alone tells how long the record is.
//
//   header     counter (u32), 0 2 0 2, tone flags, section flags, 0 5
//   Sout       66   32 int16 (mode TDM SOUT and TDM FULL)
//   streams    258  32 int16 each of Rin, Sin, residual, Rout (TDM FULL)
//   mark       6    suppression filter redesigned (payload undefined)
//   estimator  1006 an estimation pass ended
//   shadow     18   the shadow filter's test gave an outcome
//   divergence 39   the divergence check saw something
//   settings   255  the echo statistics were updated (little-endian image inside)
//   tone       76   a 2100 Hz detector's tone started or stopped
//
// This reader is written from the format alone and shares no code with the
// engine that writes it, so that each checks the other.
#ifndef QUARIX_DIAG_RECORD_H
#define QUARIX_DIAG_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diag {

inline constexpr int kBlockSamples = 32;
inline constexpr int kSampleRate = 8000;
inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr std::size_t kMaxRecordBytes = 1736;

using Samples = std::array<int16_t, kBlockSamples>;
using Bytes = std::vector<uint8_t>;

inline uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t U32(const uint8_t *p) { return uint32_t{U16(p)} << 16 | U16(p + 2); }
inline int16_t I16(const uint8_t *p) { return static_cast<int16_t>(U16(p)); }
inline int32_t I32(const uint8_t *p) { return static_cast<int32_t>(U32(p)); }
// Little-endian, inside the statistics image of the settings sub-record.
inline uint16_t LeU16(const uint8_t *p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline int16_t LeI16(const uint8_t *p) { return static_cast<int16_t>(LeU16(p)); }
inline int32_t LeI32(const uint8_t *p) { return static_cast<int32_t>(uint32_t{LeU16(p + 2)} << 16 | LeU16(p)); }

// The scramble of the estimator's solution and taps: entry P[k] holds value
// k, P[k] being k with its 7 bits reversed.
inline int Scrambled(int k) {
    int r = 0;
    for (int bit = 6; bit >= 0; --bit, k >>= 1) r |= (k & 1) << bit;
    return r;
}

// Section flags (header byte 9) and the tone flag (byte 8).
enum : uint8_t {
    kSout = 0x01,
    kStreams = 0x02,
    kMark = 0x04,
    kEstimator = 0x08,
    kDivergence = 0x10,
    kSettings = 0x20,
    kShadow = 0x80,
    kTone = 0x01,
};

// The sample sections of a record, as the engine's diagnostic mode chose them.
enum class Mode { kTdmOff, kTdmSout, kTdmFull };
const char *ModeName(Mode mode);  // "TDM OFF", "TDM SOUT", "TDM FULL"
// The diagnostic mode number the engine's configuration gives it (4, 1, 2).
int ModeNumber(Mode mode);

struct Record {
    std::size_t bytes = 0;  // the whole record
    uint32_t counter = 0;
    uint8_t toneFlags = 0;
    uint8_t sectionFlags = 0;
    std::optional<Samples> sout;
    std::optional<Samples> rin, sin, residual, rout;
    bool residualFill = false;  // the residual's place held 0xCA 0xFE pairs (power-down)
    // Payloads of the sub-records present, after their length words.
    std::optional<Bytes> mark, estimator, shadow, divergence, settings, tone;
    // The buffers of the sub-records absent from the record last read into
    // this one (mark, estimator, shadow, divergence, settings, tone), kept
    // so that reading record after record into one Record allocates nothing
    // once each kind has been seen.
    std::array<Bytes, 6> idle;

    [[nodiscard]] Mode mode() const {
        return rin ? Mode::kTdmFull : sout ? Mode::kTdmSout : Mode::kTdmOff;
    }
};

// The sum of squares of a block's samples.
double Energy(const Samples &block);
// A block's level in dB relative to full scale (a square wave at full scale
// is 0 dBFS); kSilenceDbfs for a block of zeros.
inline constexpr double kSilenceDbfs = -120.0;
double LevelDbfs(const Samples &block);
// The same for a sum of squares over `samples` samples.
double LevelDbfs(double sumOfSquares, uint64_t samples);

// The whole length of a record whose header flag bytes are these, or 0 when
// the flags hold a bit the format does not define.
std::size_t RecordBytes(uint8_t toneFlags, uint8_t sectionFlags);

// The mode that a record's section flags give it.
Mode ModeOfFlags(uint8_t sectionFlags);

// Checks the fixed bytes and the flag bytes of a header; the first `size`
// bytes of it only (a header may be cut short).  Says what is wrong, or
// nothing.
std::optional<std::string> HeaderFault(const uint8_t *data, std::size_t size);

// How the record that begins at data[0] holds up within data[0..size),
// before anything of it is read: its header and every length word there is
// room for.
enum class RecordCheck {
    kWhole,  // a whole record of `bytes` bytes
    kCut,    // no fault, but size ends inside it (`error` says where)
    kBad,    // a fault: `error` says what, at which byte of the record
};
[[nodiscard]] RecordCheck CheckRecord(const uint8_t *data, std::size_t size, std::size_t &bytes,
                                      std::string &error);

// Reads one whole record from data[0..size); on a fault (or a record cut
// short) returns false with `into` unchanged and says why in `error`, with
// the offset of the fault within the record.  `into` is reused: its buffers
// keep their memory from record to record.
[[nodiscard]] bool ParseRecord(const uint8_t *data, std::size_t size, Record &into, std::string &error);
std::optional<Record> ParseRecord(const uint8_t *data, std::size_t size, std::string &error);

// Reads records back to back; every byte must belong to a record.
std::optional<std::vector<Record>> ParseRecords(const uint8_t *data, std::size_t size, std::string &error);

// The estimator sub-record's fields.
struct Estimator {
    uint32_t counter;
    int16_t status, candidate;
    int32_t farAuto0, candidateEnergy, lastBlockEnergy, firstBlockEnergy;
    int16_t rowShift, iteration, reduction, bestIteration, bestReduction;
    int32_t initialEnergy;
    int16_t initialEnergyExponent;
    int32_t energy;
    int16_t energyExponent;
    int32_t bestEnergy;
    int16_t bestEnergyExponent;
    uint16_t tail;
    int16_t searchTail;
    std::array<int32_t, 32> partitionEnergy;
    std::array<int32_t, 128> solution;  // unscrambled: solution[k] is value k
    int16_t solutionExponent, corrShift, successCycle;
    int32_t shadowActiveEnergy, shadowCandidateEnergy;
    int16_t shadowBlocks;
    std::array<int16_t, 128> taps;  // unscrambled
    int16_t tapExponent, echoPartition;
    bool zerosHold;  // the bytes the layout fixes at 0 are 0 (52..57, 60..79, 998..999)
};
Estimator ReadEstimator(const Bytes &b);

struct Shadow {
    uint32_t counter;
    int32_t activeEnergy, candidateEnergy;
    int16_t blocks, status;
};
Shadow ReadShadow(const Bytes &b);

struct Divergence {
    uint8_t one;
    uint32_t counter;
    int16_t divergedBlock, count1, count2, count3, count4, bypass;
    int32_t bypassStart;
    int16_t bypassBlocks;
    int32_t bypassRinEnergy;
    int16_t zero;
    int32_t referenceSumAbs, bypassRefMin;
};
Divergence ReadDivergence(const Bytes &b);

// The settings words, as named fields.
struct FlagWord {
    bool rinNlp, nlp;
    int cn;  // 0..3
    bool ecModeBit0, rinDcRemoval, sinDcRemoval, rinAnr, soutAnr;
    bool otherBits;  // a bit the layout keeps at 0 is set
};
FlagWord ReadFlagWord(uint32_t word);

struct SuppressionWord {
    int soutAnrSegregation, soutAnrRatio, diagMode, wideBand, rinAnrSegregation, rinAnrRatio;
    bool otherBits;
};
SuppressionWord ReadSuppressionWord(uint32_t word);

// The statistics report image: the fields with a meaning of their own.
struct StatsReport {
    int16_t estimatorCount;
    int32_t lagAnalysisAt;  // sample counter minus 128 (T + D) minus 96 at the far-end lag analysis
    int32_t updatedAt;      // sample counter plus 32 at the update
    int16_t lagCode;
    int16_t nearCorrelation, residualCorrelation;  // normalised, shifted right by 4
    int32_t lagRatioQ16;
    int16_t farAnalyses;
    std::array<int8_t, 32> bandErl;
    uint8_t wideBand, echoPathKnown, echoHalfPartition;
    uint8_t restarted;
};
StatsReport ReadStatsReport(const uint8_t *image220);

struct Settings {
    Bytes statsImage;  // 220 bytes, little-endian inside
    int16_t stopScore, stopReadings;
    uint8_t stopCountLow, stopCountMid, stopCountHigh;
    uint32_t flagWord, zero1, zero2, suppressionWord;
    int8_t erlQuotient;     // DefaultErl / 3
    uint8_t spareQuotient;  // SpareDb / 3
    uint16_t tail, delay;   // partitions of 16 ms (8 ms at 16 kHz)
    int16_t searchCycle, windowGrowth;
};
Settings ReadSettings(const Bytes &b);

// The sample rate that settings say: twice kSampleRate where the suppression
// word says wide band (1), kSampleRate for any other value.
int SampleRateOf(const Settings &s);

// One detector's 37 bytes of the tone sub-record.
struct ToneState {
    uint16_t phase;
    uint8_t status, toneOn;
    uint16_t holdCount;
    int16_t duration;
    int32_t inPhase, quadrature, power;
    int16_t prevAngle;
    int32_t phaseSum, phaseTrack;
    int16_t phaseStep;
    uint16_t reversals;
    uint8_t reversalArmed, gateCount, gateOn;
};
// detector 0 is Rin, 1 is Sin.
ToneState ReadTone(const Bytes &b, int detector);

}  // namespace diag

#endif  // QUARIX_DIAG_RECORD_H
