// Test helper: a reader of the engine's diagnostic records, written from the
// record layout alone (it shares no code with the engine).  A record is a
// big-endian byte stream: a 12-byte header, then the sections and
// sub-records its flags announce, each beginning with a 16-bit length that
// counts itself.
#ifndef QUARIX_TESTS_ENGINE_DIAG_PARSER_H
#define QUARIX_TESTS_ENGINE_DIAG_PARSER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diag {

using Samples = std::array<int16_t, 32>;
using Bytes = std::vector<uint8_t>;

// Reads big-endian: the first byte is the high one, so bytes 0x12 0x34 give 0x1234. U32 joins two
// such halves, and I16 and I32 take the same bits as two's complement, so 0xFF 0xFF reads as -1.
inline uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t U32(const uint8_t *p) { return uint32_t{U16(p)} << 16 | U16(p + 2); }
inline int16_t I16(const uint8_t *p) { return static_cast<int16_t>(U16(p)); }
inline int32_t I32(const uint8_t *p) { return static_cast<int32_t>(U32(p)); }

// The scramble of the estimator's solution and taps: entry P[k] holds value
// k, P[k] being k with its 7 bits reversed.
inline int Scrambled(int k) {
    // The loop moves bit 0 of k into bit 6, bit 1 into bit 5, and so on. For example, 1 becomes 64
    // and 3 becomes 96. Reversing twice gives k back, so one function maps both ways over 0..127.
    int r = 0;
    for (int bit = 6; bit >= 0; --bit, k >>= 1) r |= (k & 1) << bit;
    return r;
}

// Section flags (header byte 9) and the tone flag (byte 8).
enum : uint8_t {
    // Only bit 0 of the tone byte is defined. Bit 0x40 of the section byte is unused, and
    // ParseRecord rejects a record that sets it.
    kSout = 0x01,
    kStreams = 0x02,
    kMark = 0x04,
    kEstimator = 0x08,
    kDivergence = 0x10,
    kSettings = 0x20,
    kShadow = 0x80,
    kTone = 0x01,
};

// Each optional is filled only when its flag is set and its part parsed. bytes is how far the
// parser advanced, and ParseRecords steps by it to the next record.
struct Record {
    std::size_t bytes = 0;  // the whole record
    uint32_t counter = 0;
    uint8_t toneFlags = 0;
    uint8_t sectionFlags = 0;
    std::optional<Samples> sout;
    std::optional<Samples> rin, sin, residual, rout;
    bool residualFill = false;  // the residual's place held 0xCA 0xFE pairs
    // Payloads of the sub-records present, after their length words.
    std::optional<Bytes> mark, estimator, shadow, divergence, settings, tone;
};

// Reads one record from data[0..size); on a fault returns nothing and says why.
inline std::optional<Record> ParseRecord(const uint8_t *data, std::size_t size, std::string &error) {
    // A buffer of fewer than 12 bytes cannot hold the header, so this check comes before any read
    // of bytes 4..11.
    if (size < 12) {
        error = "short header";
        return std::nullopt;
    }
    // Each pair is a byte index and the value it must hold. Bytes 4..7 must read 0, 2, 0, 2 and
    // bytes 10 and 11 must read 0 and 5. On a mismatch the error names the byte and what it held.
    const uint8_t fixed[][2] = {{4, 0}, {5, 2}, {6, 0}, {7, 2}, {10, 0}, {11, 5}};
    for (const auto &f : fixed) {
        if (data[f[0]] != f[1]) {
            error = "header byte " + std::to_string(f[0]) + " is " + std::to_string(data[f[0]]);
            return std::nullopt;
        }
    }
    Record r;
    r.counter = U32(data);
    r.toneFlags = data[8];
    r.sectionFlags = data[9];
    if ((r.toneFlags & ~kTone) != 0 || (r.sectionFlags & 0x40) != 0) {
        error = "undefined flag bits";
        return std::nullopt;
    }
    // Parts begin right after the 12-byte header. at is the running offset into data.
    std::size_t at = 12;
    // Takes the part at `at` with its expected length word; its payload.
    auto take = [&](uint16_t length, const char *name) -> std::optional<Bytes> {
        // The length word counts its own two bytes, so the payload is length - 2 bytes. For
        // example, the 66-byte Sout part is the word plus 32 samples of 2 bytes. The word must be
        // readable, equal to the expected length, and the whole part must fit in size.
        if (at + 2 > size || U16(data + at) != length || at + length > size) {
            error = std::string(name) + " at " + std::to_string(at) + ": bad length or truncated";
            return std::nullopt;
        }
        Bytes payload(data + at + 2, data + at + length);
        at += length;
        return payload;
    };
    // Decodes 32 big-endian samples starting at offset. The 256-byte streams payload holds four
    // such blocks, at 0, 64, 128 and 192.
    auto samples = [](const Bytes &b, std::size_t offset) {
        Samples s{};
        for (int n = 0; n < 32; ++n) s[n] = I16(b.data() + offset + 2 * n);
        return s;
    };
    // Parts are read in this fixed order: Sout, streams, then the table below. This is their order
    // in the byte stream, not flag-bit order; for example, shadow (0x80) comes before divergence
    // (0x10).
    if (r.sectionFlags & kSout) {
        const auto p = take(66, "Sout section");
        if (!p) return std::nullopt;
        r.sout = samples(*p, 0);
    }
    if (r.sectionFlags & kStreams) {
        const auto p = take(258, "streams section");
        if (!p) return std::nullopt;
        r.rin = samples(*p, 0);
        r.sin = samples(*p, 64);
        r.residual = samples(*p, 128);
        r.rout = samples(*p, 192);
        // The residual is decoded either way. residualFill stays true only if all 32 of its word
        // pairs are 0xCA 0xFE.
        r.residualFill = true;
        for (int n = 0; n < 32; ++n) r.residualFill &= (*p)[128 + 2 * n] == 0xCA && (*p)[129 + 2 * n] == 0xFE;
    }
    // into refers to a field of r, so the loop stores each payload directly in the record.
    struct Sub {
        bool present;
        uint16_t length;
        const char *name;
        std::optional<Bytes> &into;
    } subs[] = {
        {(r.sectionFlags & kMark) != 0, 6, "suppression mark", r.mark},
        {(r.sectionFlags & kEstimator) != 0, 1006, "estimator", r.estimator},
        {(r.sectionFlags & kShadow) != 0, 18, "shadow test", r.shadow},
        {(r.sectionFlags & kDivergence) != 0, 39, "divergence", r.divergence},
        {(r.sectionFlags & kSettings) != 0, 255, "settings", r.settings},
        {(r.toneFlags & kTone) != 0, 76, "tone", r.tone},
    };
    // The first absent-length or truncated sub-record ends the parse. The error from take is
    // already set.
    for (Sub &s : subs) {
        if (!s.present) continue;
        s.into = take(s.length, s.name);
        if (!s.into) return std::nullopt;
    }
    r.bytes = at;
    return r;
}

// Reads records back to back; every byte must belong to a record.
inline std::optional<std::vector<Record>> ParseRecords(const uint8_t *data, std::size_t size, std::string &error) {
    std::vector<Record> records;
    std::size_t at = 0;
    // A parsed record spans at least its 12 header bytes, so at always advances and the loop ends.
    // A partial record at the tail fails rather than being dropped.
    while (at < size) {
        auto r = ParseRecord(data + at, size - at, error);
        if (!r) {
            // The inner error gets a prefix naming the record's index and its starting byte.
            error = "record " + std::to_string(records.size()) + " at byte " + std::to_string(at) + ": " + error;
            return std::nullopt;
        }
        at += r->bytes;
        records.push_back(std::move(*r));
    }
    return records;
}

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

// Reads at fixed offsets with no size check, so b must be the full estimator payload (1004 bytes).
// Offsets 52..57, 60..79 and 998..999 hold no field and are only checked by zerosHold.
inline Estimator ReadEstimator(const Bytes &b) {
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
    // solution[k] is read from slot Scrambled(k). For example, value 1 sits at 210 + 4 × 64 = 466.
    // The 128 words fill bytes 210..721, and the taps below fill 738..993 the same way.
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

struct Shadow {
    uint32_t counter;
    int32_t activeEnergy, candidateEnergy;
    int16_t blocks, status;
};

inline Shadow ReadShadow(const Bytes &b) {
    const uint8_t *p = b.data();
    // The shadow payload is 16 bytes: a counter, two energies, a block count and a status, in that
    // order.
    return {U32(p), I32(p + 4), I32(p + 8), I16(p + 12), I16(p + 14)};
}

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

inline Divergence ReadDivergence(const Bytes &b) {
    const uint8_t *p = b.data();
    // The divergence payload (37 bytes) opens with a single byte, so every later field starts at
    // an odd offset. The last word ends at byte 36.
    return {p[0],         U32(p + 1),  I16(p + 5),  I16(p + 7),  I16(p + 9),  I16(p + 11), I16(p + 13), I16(p + 15),
            I32(p + 17),  I16(p + 21), I32(p + 23), I16(p + 27), I32(p + 29), I32(p + 33)};
}

struct Settings {
    Bytes statsImage;  // 220 bytes, little-endian inside
    int16_t stopScore, stopReadings;
    uint8_t stopCountLow, stopCountMid, stopCountHigh;
    uint32_t flagWord, zero1, zero2, suppressionWord;
    int8_t erlQuotient;
    uint8_t spareQuotient;
    uint16_t tail, delay;
    int16_t searchCycle, windowGrowth;
};

inline Settings ReadSettings(const Bytes &b) {
    const uint8_t *p = b.data();
    Settings s;
    // The 220-byte image is copied undecoded. The fields after it run to byte 252 of the 253-byte
    // payload.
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
    // This byte is read as signed, unlike the spare quotient beside it.
    s.erlQuotient = static_cast<int8_t>(p[243]);
    s.spareQuotient = p[244];
    s.tail = U16(p + 245);
    s.delay = U16(p + 247);
    s.searchCycle = I16(p + 249);
    s.windowGrowth = I16(p + 251);
    return s;
}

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
inline ToneState ReadTone(const Bytes &b, int detector) {
    // The 74-byte tone payload holds two 37-byte detector blocks back to back. detector must be 0
    // or 1, and it selects offset 0 or 37.
    const uint8_t *p = b.data() + 37 * detector;
    return {U16(p),      p[2],        p[3],        U16(p + 4),  I16(p + 6),  I32(p + 8),  I32(p + 12), I32(p + 16),
            I16(p + 20), I32(p + 22), I32(p + 26), I16(p + 30), U16(p + 32), p[34],       p[35],       p[36]};
}

}  // namespace diag

#endif  // QUARIX_TESTS_ENGINE_DIAG_PARSER_H
