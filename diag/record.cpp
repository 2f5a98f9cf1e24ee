#include "diag/record.h"

#include <cmath>

namespace diag {
namespace {

// The fixed header bytes: offset and value.
constexpr uint8_t kFixed[][2] = {{4, 0}, {5, 2}, {6, 0}, {7, 2}, {10, 0}, {11, 5}};

constexpr uint8_t kUndefinedSectionBits = 0x40;
constexpr uint8_t kUndefinedToneBits = static_cast<uint8_t>(~kTone);

// The parts after the header, in their order in a record.
struct PartKind {
    bool toneByte;  // its flag is in the tone byte
    uint8_t flag;
    uint16_t length;  // the length word, counting itself
    const char *name;
};

constexpr PartKind kParts[] = {
    {false, kSout, 66, "Sout section"},   {false, kStreams, 258, "streams section"},
    {false, kMark, 6, "suppression mark"}, {false, kEstimator, 1006, "estimator sub-record"},
    {false, kShadow, 18, "shadow-test sub-record"}, {false, kDivergence, 39, "divergence sub-record"},
    {false, kSettings, 255, "settings sub-record"}, {true, kTone, 76, "tone sub-record"},
};

bool Present(const PartKind &k, uint8_t toneFlags, uint8_t sectionFlags) {
    return ((k.toneByte ? toneFlags : sectionFlags) & k.flag) != 0;
}

Samples SamplesAt(const uint8_t *p) {
    Samples s{};
    for (int n = 0; n < kBlockSamples; ++n) s[n] = I16(p + 2 * n);
    return s;
}

void Assign(std::optional<Bytes> &into, const uint8_t *from, std::size_t bytes) {
    if (!into) into.emplace();
    into->assign(from, from + bytes);
}

}  // namespace

const char *ModeName(Mode mode) {
    switch (mode) {
    case Mode::kTdmOff: return "TDM OFF";
    case Mode::kTdmSout: return "TDM SOUT";
    case Mode::kTdmFull: return "TDM FULL";
    }
    return "?";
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
    if (samples == 0 || sumOfSquares <= 0) return kSilenceDbfs;
    const double db = 10.0 * std::log10(sumOfSquares / (static_cast<double>(samples) * 32768.0 * 32768.0));
    return db < kSilenceDbfs ? kSilenceDbfs : db;
}

double LevelDbfs(const Samples &block) {
    double sum = 0;
    for (int16_t x : block) sum += double{x} * x;
    return LevelDbfs(sum, block.size());
}

std::size_t RecordBytes(uint8_t toneFlags, uint8_t sectionFlags) {
    if ((toneFlags & kUndefinedToneBits) != 0 || (sectionFlags & kUndefinedSectionBits) != 0) return 0;
    std::size_t bytes = kHeaderBytes;
    for (const PartKind &k : kParts)
        if (Present(k, toneFlags, sectionFlags)) bytes += k.length;
    return bytes;
}

std::optional<std::string> HeaderFault(const uint8_t *data, std::size_t size) {
    for (const auto &f : kFixed) {
        if (f[0] < size && data[f[0]] != f[1])
            return "header byte " + std::to_string(f[0]) + " is " + std::to_string(data[f[0]]) + ", not " +
                   std::to_string(f[1]);
    }
    if (size > 8 && (data[8] & kUndefinedToneBits) != 0) return "undefined tone flag bits " + std::to_string(data[8]);
    if (size > 9 && (data[9] & kUndefinedSectionBits) != 0) return "undefined section flag bit 6";
    return std::nullopt;
}

bool ParseRecord(const uint8_t *data, std::size_t size, Record &r, std::string &error) {
    if (size < kHeaderBytes) {
        error = "short header: " + std::to_string(size) + " bytes";
        return false;
    }
    if (auto fault = HeaderFault(data, kHeaderBytes)) {
        error = *fault;
        return false;
    }
    r.counter = U32(data);
    r.toneFlags = data[8];
    r.sectionFlags = data[9];
    r.sout.reset();
    r.rin.reset();
    r.sin.reset();
    r.residual.reset();
    r.rout.reset();
    r.residualFill = false;
    for (std::optional<Bytes> *p : {&r.mark, &r.estimator, &r.shadow, &r.divergence, &r.settings, &r.tone})
        p->reset();
    std::optional<Bytes> *payloads[] = {nullptr, nullptr, &r.mark, &r.estimator, &r.shadow, &r.divergence,
                                        &r.settings, &r.tone};
    std::size_t at = kHeaderBytes;
    for (std::size_t i = 0; i < std::size(kParts); ++i) {
        const PartKind &k = kParts[i];
        if (!Present(k, r.toneFlags, r.sectionFlags)) continue;
        if (at + 2 > size) {
            error = std::string(k.name) + " at byte " + std::to_string(at) + ": cut short";
            return false;
        }
        if (U16(data + at) != k.length) {
            error = std::string(k.name) + " at byte " + std::to_string(at) + ": length word " +
                    std::to_string(U16(data + at)) + ", not " + std::to_string(k.length);
            return false;
        }
        if (at + k.length > size) {
            error = std::string(k.name) + " at byte " + std::to_string(at) + ": cut short";
            return false;
        }
        const uint8_t *payload = data + at + 2;
        if (k.flag == kSout && !k.toneByte) {
            r.sout = SamplesAt(payload);
        } else if (k.flag == kStreams && !k.toneByte) {
            r.rin = SamplesAt(payload);
            r.sin = SamplesAt(payload + 64);
            r.residual = SamplesAt(payload + 128);
            r.rout = SamplesAt(payload + 192);
            r.residualFill = true;
            for (int n = 0; n < kBlockSamples; ++n)
                r.residualFill &= payload[128 + 2 * n] == 0xCA && payload[129 + 2 * n] == 0xFE;
        } else {
            Assign(*payloads[i], payload, k.length - 2u);
        }
        at += k.length;
    }
    r.bytes = at;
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
    while (at < size) {
        Record r;
        if (!ParseRecord(data + at, size - at, r, error)) {
            error = "record " + std::to_string(records.size()) + " at byte " + std::to_string(at) + ": " + error;
            return std::nullopt;
        }
        at += r.bytes;
        records.push_back(std::move(r));
    }
    return records;
}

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
    constexpr uint32_t kKnown = 0x3u | 0xCu | 1u << 18 | 1u << 19 | 1u << 20 | 1u << 30 | 1u << 31;
    return {(w & 1u) != 0,       (w & 2u) != 0,       static_cast<int>(w >> 2 & 3u), (w >> 18 & 1u) != 0,
            (w >> 19 & 1u) != 0, (w >> 20 & 1u) != 0, (w >> 30 & 1u) != 0,          (w >> 31 & 1u) != 0,
            (w & ~kKnown) != 0};
}

SuppressionWord ReadSuppressionWord(uint32_t w) {
    constexpr uint32_t kKnown = 0x3Fu | 0x7u << 6 | 0x3u << 14 | 0x3u << 16 | 0x3Fu << 18 | 0x7u << 24;
    return {static_cast<int>(w & 0x3Fu),       static_cast<int>(w >> 6 & 0x7u),  static_cast<int>(w >> 14 & 0x3u),
            static_cast<int>(w >> 16 & 0x3u),  static_cast<int>(w >> 18 & 0x3Fu), static_cast<int>(w >> 24 & 0x7u),
            (w & ~kKnown) != 0};
}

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

ToneState ReadTone(const Bytes &b, int detector) {
    const uint8_t *p = b.data() + 37 * detector;
    return {U16(p),      p[2],        p[3],        U16(p + 4),  I16(p + 6),  I32(p + 8),  I32(p + 12), I32(p + 16),
            I16(p + 20), I32(p + 22), I32(p + 26), I16(p + 30), U16(p + 32), p[34],       p[35],       p[36]};
}

}  // namespace diag
