/*
 * Checks and decodes diagnostic records: a header whose byte 8 holds tone flags and byte 9 section
 * flags, then the parts those flags announce, in kParts order, each opened by a 16-bit length word
 * that counts itself and must equal the part's fixed length. Tables built at compile time give,
 * from the flag bytes, a record's full length and the set of parts; Walk steps through the parts,
 * and ParseRecord runs it before copying sample blocks and payloads into a Record, reusing buffers
 * parked in Record::idle. Messages are built only on failure, by HeaderFault and Describe. The
 * Read functions decode payloads at fixed byte offsets.
 */
#include "diag/record.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace diag {
namespace {

// The fixed header bytes: offset and value.
constexpr uint8_t kFixed[][2] = {{4, 0}, {5, 2}, {6, 0}, {7, 2}, {10, 0}, {11, 5}};

// Bit 6 of the section byte has no part and must be clear.
constexpr uint8_t kUndefinedSectionBits = 0x40;
// Every tone-byte bit other than kTone is undefined.
constexpr uint8_t kUndefinedToneBits = static_cast<uint8_t>(~kTone);

// The parts after the header, in their order in a record.
struct PartKind {
    bool toneByte;  // its flag is in the tone byte
    // The part's bit within its flag byte.
    uint8_t flag;
    uint16_t length;  // the length word, counting itself
    const char *name;
};

// The order is the order in the record: ParseRecord advances its pointer in this order, kPartBits
// numbers bits by it, and the tone part must stay last.
constexpr PartKind kParts[] = {
    {false, kSout, 66, "Sout section"},   {false, kStreams, 258, "streams section"},
    {false, kMark, 6, "suppression mark"}, {false, kEstimator, 1006, "estimator sub-record"},
    {false, kShadow, 18, "shadow-test sub-record"}, {false, kDivergence, 39, "divergence sub-record"},
    {false, kSettings, 255, "settings sub-record"}, {true, kTone, 76, "tone sub-record"},
};

bool Present(const PartKind &k, uint8_t toneFlags, uint8_t sectionFlags) {
    return ((k.toneByte ? toneFlags : sectionFlags) & k.flag) != 0;
}

// The header and the parts whose flags are in the section byte, by that byte.
constexpr std::array<uint16_t, 256> kSectionBytes = [] {
    // Computed for all 256 bytes, undefined bit included; RecordBytes rejects undefined bits
    // before looking here.
    std::array<uint16_t, 256> bytes{};
    for (unsigned flags = 0; flags < bytes.size(); ++flags) {
        bytes[flags] = kHeaderBytes;
        for (const PartKind &k : kParts)
            if (!k.toneByte && (flags & k.flag) != 0) bytes[flags] = static_cast<uint16_t>(bytes[flags] + k.length);
    }
    return bytes;
}();
static_assert(kParts[std::size(kParts) - 1].toneByte);
constexpr uint16_t kToneBytes = kParts[std::size(kParts) - 1].length;
// Every defined part present, tone included, is the longest record, so kMaxRecordBytes bounds
// every record's length.
static_assert(kSectionBytes[0xFF & ~kUndefinedSectionBits] + kToneBytes == kMaxRecordBytes);

// The parts present, as bits in the order of kParts (bit i for kParts[i]),
// by the section byte; the tone byte's part is the last.
constexpr std::array<uint8_t, 256> kPartBits = [] {
    // Walk takes the lowest set bit first, so parts are visited in kParts order.
    std::array<uint8_t, 256> bits{};
    for (unsigned flags = 0; flags < bits.size(); ++flags)
        for (std::size_t i = 0; i < std::size(kParts); ++i)
            if (!kParts[i].toneByte && (flags & kParts[i].flag) != 0) bits[flags] |= static_cast<uint8_t>(1u << i);
    return bits;
}();
// With eight parts this is bit 7.
constexpr unsigned kTonePartBit = 1u << (std::size(kParts) - 1);

unsigned PartBits(uint8_t toneFlags, uint8_t sectionFlags) {
    return kPartBits[sectionFlags] | ((toneFlags & kTone) != 0 ? kTonePartBit : 0u);
}

// A whole header with nothing wrong in it: the common case, at once.
bool HeaderSound(const uint8_t *h) {
    // The same conditions as kFixed and HeaderFault's flag checks, in one expression; both must be
    // changed together. A record may not carry the streams without Sout.
    return h[4] == 0 && h[5] == 2 && h[6] == 0 && h[7] == 2 && h[10] == 0 && h[11] == 5 &&
           (h[8] & kUndefinedToneBits) == 0 && (h[9] & kUndefinedSectionBits) == 0 &&
           (h[9] & (kSout | kStreams)) != kStreams;
}

// The residual's place in power-down: 0xCA 0xFE pairs.
constexpr std::array<uint8_t, 2 * kBlockSamples> kResidualFill = [] {
    // One block's samples as bytes, the residual's size in the streams part.
    std::array<uint8_t, 2 * kBlockSamples> fill{};
    for (std::size_t i = 0; i < fill.size(); i += 2) {
        fill[i] = 0xCA;
        fill[i + 1] = 0xFE;
    }
    return fill;
}();

// The sub-records' payloads in the order of kParts after the two sample
// sections, and their places in Record::idle.
constexpr std::size_t kSampleParts = 2;
using Payload = std::optional<Bytes> Record::*;
// Index i here is kParts[kSampleParts + i] and Record::idle[i]; the static_asserts below keep the
// counts in step.
constexpr Payload kPayloads[] = {&Record::mark,       &Record::estimator, &Record::shadow,
                                 &Record::divergence, &Record::settings,  &Record::tone};
static_assert(std::size(kPayloads) + kSampleParts == std::size(kParts));
static_assert(std::tuple_size_v<decltype(Record::idle)> == std::size(kPayloads));

// Into a local first: stores through `into` could alias the bytes (they are
// uint8_t), which keeps the compiler from vectorising the loop.
void LoadSamples(const uint8_t *p, std::optional<Samples> &into) {
    Samples s;
    // Sample n is the 16-bit word at byte 2n.
    for (int n = 0; n < kBlockSamples; ++n) s[n] = I16(p + 2 * n);
    into = s;
}

// A payload present: into its buffer, taking an idle one rather than a new one.
void Keep(std::optional<Bytes> &part, Bytes &idle, const uint8_t *from, std::size_t bytes) {
    // An absent payload takes the parked buffer, so its capacity is reused before assign copies
    // the bytes.
    if (!part) part.emplace(std::move(idle));
    part->assign(from, from + bytes);
}

// A payload absent: its buffer goes idle.
void Drop(std::optional<Bytes> &part, Bytes &idle) {
    // Parks the buffer for the next record that has this part.
    if (!part) return;
    idle = std::move(*part);
    part.reset();
}

std::string AtRecordByte(std::size_t at) { return " at byte " + std::to_string(at) + " of the record"; }

}  // namespace

const char *ModeName(Mode mode) {
    switch (mode) {
    case Mode::kTdmOff: return "TDM OFF";
    case Mode::kTdmSout: return "TDM SOUT";
    case Mode::kTdmFull: return "TDM FULL";
    }
    // A value outside the enum gives "?".
    return "?";
}

Mode ModeOfFlags(uint8_t sectionFlags) {
    // The streams flag decides first; a sound header never has streams without Sout.
    return (sectionFlags & kStreams) != 0 ? Mode::kTdmFull : (sectionFlags & kSout) != 0 ? Mode::kTdmSout : Mode::kTdmOff;
}

int ModeNumber(Mode mode) {
    switch (mode) {
    case Mode::kTdmOff: return 4;
    case Mode::kTdmSout: return 1;
    case Mode::kTdmFull: return 2;
    }
    return 0;
}

double LevelDbfs(double sumOfSquares, uint64_t samples) {
    // No samples or no energy gives the floor, avoiding log10 of zero.
    if (samples == 0 || sumOfSquares <= 0) return kSilenceDbfs;
    // Mean square relative to full scale 32768^2. Example: 32 samples of ±16384 sum to 32 * 2^28,
    // a mean of 2^28 against 2^30, a quarter, about -6.02 dBFS.
    const double db = 10.0 * std::log10(sumOfSquares / (static_cast<double>(samples) * 32768.0 * 32768.0));
    return db < kSilenceDbfs ? kSilenceDbfs : db;
}

double Energy(const Samples &block) {
    // In integers, which vectorise: each square is at most 2^30 and a
    // block's sum at most 2^35, exact in a double as every partial sum in
    // any order.
    int64_t sum = 0;
    // Widening to int32 first: (-32768)^2 = 2^30 would overflow int16.
    for (int16_t x : block) sum += int32_t{x} * x;
    return static_cast<double>(sum);
}

double LevelDbfs(const Samples &block) { return LevelDbfs(Energy(block), block.size()); }

std::size_t RecordBytes(uint8_t toneFlags, uint8_t sectionFlags) {
    // Undefined bits give 0 instead of a length from the table.
    if ((toneFlags & kUndefinedToneBits) != 0 || (sectionFlags & kUndefinedSectionBits) != 0) return 0;
    return kSectionBytes[sectionFlags] + ((toneFlags & kTone) != 0 ? kToneBytes : 0u);
}

std::optional<std::string> HeaderFault(const uint8_t *data, std::size_t size) {
    // Whole sound headers return at once; otherwise only the bytes present (index < size) are
    // checked, so a cut header whose bytes are all right gives nothing.
    if (size >= kHeaderBytes && HeaderSound(data)) return std::nullopt;
    for (const auto &f : kFixed) {
        if (f[0] < size && data[f[0]] != f[1])
            return "header byte " + std::to_string(f[0]) + " is " + std::to_string(data[f[0]]) + ", not " +
                   std::to_string(f[1]);
    }
    // Byte 8 exists only when size exceeds 8; the same holds for byte 9 below.
    if (size > 8 && (data[8] & kUndefinedToneBits) != 0) return "undefined tone flag bits " + std::to_string(data[8]);
    if (size > 9 && (data[9] & kUndefinedSectionBits) != 0) return "undefined section flag bit 6";
    if (size > 9 && (data[9] & (kSout | kStreams)) == kStreams) return "section flags announce the streams without Sout";
    return std::nullopt;
}

namespace {

// Where a record fails: its header, or the part at byte `at`.
struct Fault {
    RecordCheck check;
    std::size_t at;
    // With part null, `at` is 0 and the fault lies in the header.
    const PartKind *part;  // none for the header
};

// The messages, apart from the walk so that it stays small.
[[gnu::cold]] [[gnu::noinline]] std::string Describe(const Fault &f, const uint8_t *data, std::size_t size) {
    if (f.part == nullptr) {
        // A header whose present bytes are all right failed only for being short.
        if (auto fault = HeaderFault(data, size < kHeaderBytes ? size : kHeaderBytes)) return *fault;
        return "cut inside the header, after " + std::to_string(size) + " bytes";
    }
    std::string where = std::string(f.part->name) + AtRecordByte(f.at);
    if (f.check == RecordCheck::kCut) return where + ": cut short";
    // Only kBad reaches here with a part, which Walk returns for a wrong length word.
    return where + ": length word " + std::to_string(U16(data + f.at)) + ", not " + std::to_string(f.part->length);
}

// The walk of CheckRecord: kWhole with `bytes`, or where it fails.
Fault Walk(const uint8_t *data, std::size_t size, std::size_t &bytes) {
    // A short header with no wrong byte is kCut; a whole one that is not sound always has a fault
    // HeaderFault finds, so it is kBad.
    if (size < kHeaderBytes || !HeaderSound(data)) {
        const bool fault = HeaderFault(data, size < kHeaderBytes ? size : kHeaderBytes).has_value();
        if (fault || size < kHeaderBytes) return {fault ? RecordCheck::kBad : RecordCheck::kCut, 0, nullptr};
    }
    std::size_t at = kHeaderBytes;
    // bits &= bits - 1 clears the part just visited.
    for (unsigned bits = PartBits(data[8], data[9]); bits != 0; bits &= bits - 1) {
        const PartKind &k = kParts[std::countr_zero(bits)];
        // at never exceeds size, since it advances only after the whole part was found present, so
        // size - at cannot wrap.
        if (size - at < 2) return {RecordCheck::kCut, at, &k};
        // The length word is checked before completeness: a wrong word is bad even when the record
        // is cut after it.
        if (U16(data + at) != k.length) return {RecordCheck::kBad, at, &k};
        if (size - at < k.length) return {RecordCheck::kCut, at, &k};
        at += k.length;
    }
    // `bytes` is written only for a whole record.
    bytes = at;
    return {RecordCheck::kWhole, at, nullptr};
}

}  // namespace

RecordCheck CheckRecord(const uint8_t *data, std::size_t size, std::size_t &bytes, std::string &error) {
    const Fault f = Walk(data, size, bytes);
    // `error` is left alone for a whole record.
    if (f.check != RecordCheck::kWhole) error = Describe(f, data, size);
    return f.check;
}

bool ParseRecord(const uint8_t *data, std::size_t size, Record &r, std::string &error) {
    std::size_t bytes = 0;
    if (CheckRecord(data, size, bytes, error) != RecordCheck::kWhole) return false;
    r.bytes = bytes;
    r.counter = U32(data);
    r.toneFlags = data[8];
    r.sectionFlags = data[9];
    // The +2 skips the first part's length word; each step of a part's full length then lands on
    // the next payload.
    const uint8_t *p = data + kHeaderBytes + 2;  // the payload of the next part present
    if ((r.sectionFlags & kSout) != 0) {
        LoadSamples(p, r.sout);
        p += kParts[0].length;
    } else {
        r.sout.reset();
    }
    if ((r.sectionFlags & kStreams) != 0) {
        LoadSamples(p, r.rin);
        // The streams payload holds four blocks, 64 bytes apart, in the order rin, sin, residual,
        // rout.
        LoadSamples(p + 64, r.sin);
        LoadSamples(p + 128, r.residual);
        LoadSamples(p + 192, r.rout);
        // True only when every residual byte matches the 0xCA 0xFE fill.
        r.residualFill = std::memcmp(p + 128, kResidualFill.data(), kResidualFill.size()) == 0;
        p += kParts[1].length;
    } else {
        r.rin.reset();
        r.sin.reset();
        r.residual.reset();
        r.rout.reset();
        r.residualFill = false;
    }
    for (std::size_t i = 0; i < std::size(kPayloads); ++i) {
        const PartKind &k = kParts[kSampleParts + i];
        std::optional<Bytes> &part = r.*kPayloads[i];
        if (Present(k, r.toneFlags, r.sectionFlags)) {
            // The payload is the part without its two-byte length word.
            Keep(part, r.idle[i], p, k.length - 2u);
            p += k.length;
        } else {
            Drop(part, r.idle[i]);
        }
    }
    return true;
}

std::optional<Record> ParseRecord(const uint8_t *data, std::size_t size, std::string &error) {
    Record r;
    if (!ParseRecord(data, size, r, error)) return std::nullopt;
    return r;
}

std::optional<std::vector<Record>> ParseRecords(const uint8_t *data, std::size_t size, std::string &error) {
    std::vector<Record> records;
    std::size_t at = 0;
    // Every record is at least a header long, so each pass advances; the buffer must end exactly
    // at a record's end.
    while (at < size) {
        Record r;
        if (!ParseRecord(data + at, size - at, r, error)) {
            // Prefixes the record's index and offset to the message from ParseRecord.
            error = "record " + std::to_string(records.size()) + " at byte " + std::to_string(at) + ": " + error;
            return std::nullopt;
        }
        at += r.bytes;
        records.push_back(std::move(r));
    }
    return records;
}

// Fields at fixed offsets; `b` must hold an estimator payload (1004 bytes). Element k of the
// solution and of the taps is read from slot Scrambled(k).
Estimator ReadEstimator(const Bytes &b) {
    const uint8_t *p = b.data();
    Estimator e{};
    e.counter = U32(p);
    e.status = I16(p + 4);
    e.candidate = I16(p + 6);
    e.farAuto0 = I32(p + 8);
    e.candidateEnergy = I32(p + 12);
    e.lastBlockEnergy = I32(p + 16);
    e.firstBlockEnergy = I32(p + 20);
    e.rowShift = I16(p + 24);
    e.iteration = I16(p + 26);
    e.reduction = I16(p + 28);
    e.bestIteration = I16(p + 30);
    e.bestReduction = I16(p + 32);
    e.initialEnergy = I32(p + 34);
    e.initialEnergyExponent = I16(p + 38);
    e.energy = I32(p + 40);
    e.energyExponent = I16(p + 44);
    e.bestEnergy = I32(p + 46);
    e.bestEnergyExponent = I16(p + 50);
    e.tail = U16(p + 58);
    e.searchTail = I16(p + 80);
    for (int i = 0; i < 32; ++i) e.partitionEnergy[i] = I32(p + 82 + 4 * i);
    for (int k = 0; k < 128; ++k) e.solution[k] = I32(p + 210 + 4 * Scrambled(k));
    e.solutionExponent = I16(p + 722);
    e.corrShift = I16(p + 724);
    e.successCycle = I16(p + 726);
    e.shadowActiveEnergy = I32(p + 728);
    e.shadowCandidateEnergy = I32(p + 732);
    e.shadowBlocks = I16(p + 736);
    for (int k = 0; k < 128; ++k) e.taps[k] = I16(p + 738 + 2 * Scrambled(k));
    e.tapExponent = I16(p + 994);
    e.echoPartition = I16(p + 996);
    e.zerosHold = true;
    // Bytes 52–57, 60–79 and 998–999 are expected to be zero; zerosHold is false if any is not.
    for (int i : {52, 53, 54, 55, 56, 57, 998, 999}) e.zerosHold &= p[i] == 0;
    for (int i = 60; i < 80; ++i) e.zerosHold &= p[i] == 0;
    return e;
}

Shadow ReadShadow(const Bytes &b) {
    const uint8_t *p = b.data();
    return {U32(p), I32(p + 4), I32(p + 8), I16(p + 12), I16(p + 14)};
}

Divergence ReadDivergence(const Bytes &b) {
    const uint8_t *p = b.data();
    return {p[0],        U32(p + 1),  I16(p + 5),  I16(p + 7),  I16(p + 9),  I16(p + 11), I16(p + 13), I16(p + 15),
            I32(p + 17), I16(p + 21), I32(p + 23), I16(p + 27), I32(p + 29), I32(p + 33)};
}

FlagWord ReadFlagWord(uint32_t w) {
    // Known bits: 0–3, 18–20, 30 and 31; any other set bit raises the last field.
    constexpr uint32_t kKnown = 0x3u | 0xCu | 1u << 18 | 1u << 19 | 1u << 20 | 1u << 30 | 1u << 31;
    return {(w & 1u) != 0,       (w & 2u) != 0,       static_cast<int>(w >> 2 & 3u), (w >> 18 & 1u) != 0,
            (w >> 19 & 1u) != 0, (w >> 20 & 1u) != 0, (w >> 30 & 1u) != 0,          (w >> 31 & 1u) != 0,
            (w & ~kKnown) != 0};
}

SuppressionWord ReadSuppressionWord(uint32_t w) {
    // Known fields: bits 0–5, 6–8, 14–17, 18–23 and 24–26; any other set bit raises the last
    // field.
    constexpr uint32_t kKnown = 0x3Fu | 0x7u << 6 | 0x3u << 14 | 0x3u << 16 | 0x3Fu << 18 | 0x7u << 24;
    return {static_cast<int>(w & 0x3Fu),       static_cast<int>(w >> 6 & 0x7u),  static_cast<int>(w >> 14 & 0x3u),
            static_cast<int>(w >> 16 & 0x3u),  static_cast<int>(w >> 18 & 0x3Fu), static_cast<int>(w >> 24 & 0x7u),
            (w & ~kKnown) != 0};
}

// Reads with the Le readers rather than I16/I32; the 32 band values are signed bytes from byte 31.
StatsReport ReadStatsReport(const uint8_t *p) {
    StatsReport s{};
    s.estimatorCount = LeI16(p);
    s.lagAnalysisAt = LeI32(p + 4);
    s.updatedAt = LeI32(p + 8);
    s.lagCode = LeI16(p + 12);
    s.nearCorrelation = LeI16(p + 14);
    s.residualCorrelation = LeI16(p + 16);
    s.lagRatioQ16 = LeI32(p + 20);
    s.farAnalyses = LeI16(p + 24);
    for (int b = 0; b < 32; ++b) s.bandErl[b] = static_cast<int8_t>(p[31 + b]);
    s.wideBand = p[127];
    s.echoPathKnown = p[128];
    s.echoHalfPartition = p[132];
    s.restarted = p[184];
    return s;
}

Settings ReadSettings(const Bytes &b) {
    const uint8_t *p = b.data();
    Settings s;
    // The first 220 payload bytes are kept whole; the fields after them are decoded.
    s.statsImage.assign(p, p + 220);
    s.stopScore = I16(p + 220);
    s.stopReadings = I16(p + 222);
    s.stopCountLow = p[224];
    s.stopCountMid = p[225];
    s.stopCountHigh = p[226];
    s.flagWord = U32(p + 227);
    s.zero1 = U32(p + 231);
    s.zero2 = U32(p + 235);
    s.suppressionWord = U32(p + 239);
    s.erlQuotient = static_cast<int8_t>(p[243]);
    s.spareQuotient = p[244];
    s.tail = U16(p + 245);
    s.delay = U16(p + 247);
    s.searchCycle = I16(p + 249);
    s.windowGrowth = I16(p + 251);
    return s;
}

int SampleRateOf(const Settings &s) {
    // A wideBand field of 1 doubles kSampleRate; any other value keeps it.
    return ReadSuppressionWord(s.suppressionWord).wideBand == 1 ? 2 * kSampleRate : kSampleRate;
}

ToneState ReadTone(const Bytes &b, int detector) {
    // Each detector's state is a 37-byte slice of the 74-byte payload, so detector must be 0 or 1.
    const uint8_t *p = b.data() + 37 * detector;
    return {U16(p),      p[2],        p[3],        U16(p + 4),  I16(p + 6),  I32(p + 8),  I32(p + 12), I32(p + 16),
            I16(p + 20), I32(p + 22), I32(p + 26), I16(p + 30), U16(p + 32), p[34],       p[35],       p[36]};
}

}  // namespace diag
