// Suppression gains, the suppression filter's design and its application.
//
// Formats: band levels, estimates and floors in level-code units (quarter
// steps of 3 dB); gains Q14 (0x4000 = 1); noise magnitudes first as level
// codes, then linear; filter taps Q13 (0x2000 = 1) centred on tap 8; tables
// Q15.  Loops of the engine's own wrap modulo 2^16.
#include "engine/suppression/suppression.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/primitives.h"
#include "engine/math/transform_set.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kBands = kQuarixEcLevelBands;  // 33: DC, 31 bands, Nyquist
constexpr int kGainBands = 32;               // bands 0..31 of the pattern rules
constexpr int16_t kNone = -1024;              // "no level" / "not noise"
constexpr int16_t kUnity = 0x4000;
// Start-up shifting never leaves a gain below this, about 0.01 in Q14, even when a shift of 15 or
// more gives 0.
constexpr int16_t kStartupGainFloor = 160;
// Equal to the formula's own value at code 63, 2^14 + 3·2^12 = 28672, so magnitudes go flat above
// it.
constexpr int16_t kMagnitudeCap = 0x7000;
constexpr int kBlock = kQuarixEcBlockSamples;
constexpr int kFirTaps = 16;
constexpr int kCrossfadeSamples = 16;
constexpr int kDesignPoints = 64;
constexpr int kStartupQuietEnergy = 199;  // Rin block energy below which the residual is near-end noise
constexpr int16_t kStartupAnalysisMaxState = 2;

// The filter's taper from the centre outwards, Q15.
constexpr int16_t kTaper[8] = {16384, 15759, 13984, 11326, 8191, 5056, 2399, 623};

[[nodiscard]] bool FlagOn(const QuarixEcInstance &inst, uint32_t flag) { return (inst.Settings.FlagWord & flag) != 0; }

// Step 2: each band's gain and noise code from its level, the echo estimate
// around it and the noise floors.
void BandRules(QuarixEcInstance &inst, int pass, const QuarixEcSuppressionBands &bands,
               QuarixEcSuppressionGains &g, const QuarixEcSuppressionSettings &settings) {
    // Without noise reduction, noise bands keep unity and the margin is -1024, so a band is noise
    // only when it lies 1024 codes or more under NoiseFloor2. With noise reduction they get unity
    // >> Ratio (clamped to 0..15), so Ratio 2 gives 0x1000.
    int16_t attenuation = kUnity;
    int16_t margin = kNone;
    if (settings.NoiseReduction == 1) {
        margin = static_cast<int16_t>(settings.Segregation);
        attenuation = static_cast<int16_t>(kUnity >> std::clamp(settings.Ratio, 0, 15));
    }
    const int16_t *e = bands.EchoEstimate;
    const int16_t *l = bands.Levels;
    const int16_t *a = bands.NoiseFloor1;
    const int16_t *n = bands.NoiseFloor2;
    const int c0 = inst.StartupCompare;
    const bool startupShift = pass == kQuarixEcSoutPass && inst.StartupState <= kStartupAnalysisMaxState && c0 > 1;
    for (int i = 0; i < kGainBands; ++i) {
        const int16_t previous = i == 0 ? int16_t{0} : e[i - 1];
        // A zero NoiseFloor1 gives threshold -1024, which no level above -1024 reaches.
        const int16_t threshold = a[i] != 0 ? QuarixEcWrap16(int32_t{margin} + n[i]) : kNone;
        // NLP zeroes a band whose level is at or under the larger of its own echo estimate and the
        // smaller neighbour estimate, with 0 below band 0: e[i-1] 10, e[i] 5 and e[i+1] 20 give
        // bound 10.
        if (settings.Nlp == 1 && l[i] <= std::max(std::min(previous, e[i + 1]), e[i])) {
            g.GainsQ14[i] = 0;
            g.NoiseMagnitudes[i] = a[i];
            // Zeroing band 1 also overrides band 0's earlier result.
            if (i == 1) g.GainsQ14[0] = 0, g.NoiseMagnitudes[0] = a[0];
            continue;
        }
        if (threshold >= l[i]) {
            g.GainsQ14[i] = attenuation;
            // The code drops bits 2-3 and shifts bits 4 and up down two places: 37 becomes (2 <<
            // 2) | 1 = 9.
            g.NoiseMagnitudes[i] =
                a[i] == kNone ? kNone : static_cast<int16_t>(((a[i] >> 4) << 2) | (a[i] & 3));
        } else {
            g.GainsQ14[i] = kUnity;
            g.NoiseMagnitudes[i] = kNone;
        }
        if (startupShift) {
            // The shift is StartupCompare / 8: 20 gives 2, which turns unity into 4096.
            const int shift = c0 >> 3;
            const int16_t shifted = shift >= 15 ? int16_t{0} : static_cast<int16_t>(g.GainsQ14[i] >> shift);
            g.GainsQ14[i] = std::max(shifted, kStartupGainFloor);
        }
    }
}

// Step 4: raise the noise codes so that the lowest is 0, remembering the shift.
void NoiseLevel(QuarixEcSuppressionGains &g) {
    // Band 0 is left out of the minimum but shifted with the rest; with no codes, lowest stays
    // 32767 and nothing moves.
    int16_t lowest = 32767;
    for (int j = 1; j < kBands; ++j)
        if (g.NoiseMagnitudes[j] != kNone) lowest = std::min(lowest, g.NoiseMagnitudes[j]);
    if (lowest >= 0) {
        g.NoiseShift = 0;
        return;
    }
    for (int16_t &m : g.NoiseMagnitudes)
        if (m != kNone) m = QuarixEcWrap16(int32_t{m} - lowest);
    // A lowest code of -20 raises every code by 20 and records shift 20 >> 3 = 2.
    g.NoiseShift = static_cast<int16_t>((-lowest) >> 3);
}

}  // namespace

// q truncates toward zero: x = 10 gives q 1 and x & 3 = 2, so 2^8 + 2·2^6 = 384.
int16_t QuarixEcNoiseCodeToMagnitude(int16_t x) {
    if (x > 63) return kMagnitudeCap;
    if (x == kNone) return 0;
    const int q = x / 8;
    const auto power = [](int exponent) { return exponent < 0 ? int32_t{0} : QuarixEcShl32(1, exponent); };
    return QuarixEcWrap16(int64_t{power(q + 7)} + int64_t{x & 3} * power(q + 5));
}

namespace {

// The count, lowest passing bin and largest gap of the passing bins 31..0.
struct Pattern {
    // lo stays the caller's value when nothing passes; gap stays -1 with fewer than two passing
    // bins.
    int k = 0;
    int lo = kGainBands;
    int gap = -1;
};

// Bins 30, 25 and 24 passing give k 3, lo 24 and gap 5.
Pattern Measure(const int16_t *gains, int oldLo) {
    Pattern p;
    p.lo = oldLo;
    int last = -1;
    for (int b = kGainBands - 1; b >= 0; --b) {
        if (gains[b] <= 0) continue;
        ++p.k;
        p.lo = b;
        if (last >= 0) p.gap = std::max(p.gap, last - b);
        last = b;
    }
    return p;
}

void SuppressAll(int16_t *gains) { std::fill_n(gains, kGainBands, int16_t{0}); }

int NonZero(const int16_t *gains, int first, int last) {
    return static_cast<int>(std::count_if(gains + first, gains + last + 1, [](int16_t v) { return v != 0; }));
}

// Steps 9 to 14: the pattern rules, the activity hold and NLP spreading.
void PatternRules(QuarixEcInstance &inst, const QuarixEcSuppressionBands &bands, QuarixEcSuppressionGains &g,
                  int nlp) {
    int16_t *gains = g.GainsQ14;
    const int16_t *e = bands.EchoEstimate;
    const int16_t *l = bands.Levels;
    // Steps 10 and 11 use this measure, taken before the clear.
    Pattern p = Measure(gains, kGainBands);                                                          // 9
    if (p.k <= 5) SuppressAll(gains);
    // lo == 32 - k holds exactly when the passing bins are the top k, and also when none pass (k
    // 0, lo 32). The last clause is blocked by SparseFlag1, so that clause cannot fire on two
    // calls in a row.
    const bool first = (p.k <= 4 && p.lo > 15) || (p.lo == kGainBands - p.k && p.k <= 8) ||       // 10
                       (p.k <= 8 && p.gap > 12) || (p.k <= 6 && p.lo > 13) ||
                       (p.k >= 7 && p.k <= 12 && p.lo > 17 && inst.SparseFlag1 == 0);
    if (first) {
        SuppressAll(gains);
        inst.SparseFlag1 = p.k > 4 ? 1 : 0;
    } else {
        inst.SparseFlag1 = 0;
    }
    const int tonal = inst.Spectral.TonalBand;                                                       // 11
    if (tonal >= 1 && tonal <= 127) {
        const auto prune = [&](int margin, bool strict, bool passingOnly) {
            for (int m = 0; m < kGainBands; ++m) {
                if (passingOnly && gains[m] == 0) continue;
                // Level codes are quarter steps of 3 dB, so margin 3 here is 9 dB and margin 2 is
                // 6 dB; the non-strict form also zeroes a band that lies exactly at echo plus
                // margin.
                const int echo = (e[m] >> 2) + margin, level = l[m] >> 2;
                if (strict ? echo > level : echo >= level) gains[m] = 0;
            }
        };
        // This pruning covers every band, passing or not, and its conditions read k from before
        // any clear.
        if (tonal <= 9 && NonZero(gains, 16, 31) > (p.k >> 1) && p.k <= 15) prune(3, false, false);
        if ((p.gap > 5 && p.k <= 9) || (p.gap <= 5 && p.k <= 6)) prune(3, true, true);
        if (p.k <= 17) prune(2, true, true);
        p = Measure(gains, p.lo);
    }
    const bool second = p.k <= 12 && ((p.k <= 8 && (p.lo > 13 || p.gap > 12)) ||                 // 12
                                      (p.k >= 9 && p.lo > 17));
    // A clear with more than four passing bins sets SparseFlag2, which skips the next call's clear
    // and is then reset.
    if (second && inst.SparseFlag2 == 0 && p.k > 0) {
        SuppressAll(gains);
        inst.SparseFlag2 = p.k > 4 ? 1 : 0;
    } else {
        inst.SparseFlag2 = 0;
    }
    const bool wide = inst.Settings.WideBand == 1;                                                   // 13
    const int h = NonZero(gains, 0, kGainBands - 1);
    // The hold counts calls: more than 20 open bands re-arm it to 30 (60 wideband). Otherwise it
    // counts down, and each call that leaves it at 0 with any band open clears all gains,
    // re-arming it when more than 6 were open. Hold 1 with 10 open bands becomes 0, clears the
    // gains and re-arms to 20.
    if (h > 20) {
        inst.ActivityHold = wide ? 60 : 30;
    } else {
        inst.ActivityHold = static_cast<int16_t>(std::max(inst.ActivityHold - 1, 0));
        if (h > 0 && inst.ActivityHold == 0) {
            SuppressAll(gains);
            if (h > 6) inst.ActivityHold = wide ? 40 : 20;
        }
    }
    // Spreading reads a copy, so earlier writes feed no later bin. Bins 1..20 take the non-zero
    // gain of highest index in x-2..x+2 clipped to 3..20, else 0. Bins 21 and 22 look in 19..20
    // and in 20, keeping their own gain when those are 0. The gain taken is the one of highest
    // index, not the largest value.
    if (nlp == 1) {                                                                                   // 14
        std::array<int16_t, kBands> source{};
        std::copy_n(gains, kBands, source.begin());
        const auto highest = [&source](int from, int to, int16_t otherwise) {
            for (int b = to; b >= from; --b)
                if (source[b] != 0) return source[b];
            return otherwise;
        };
        gains[0] = 0;
        for (int x = 1; x <= 20; ++x) gains[x] = highest(std::max(3, x - 2), std::min(20, x + 2), 0);
        for (int x = 21; x <= 22; ++x) gains[x] = highest(x - 2, 20, source[x]);
    }
}

}  // namespace

void QuarixEcSuppressGains(QuarixEcInstance &inst, int pass, const QuarixEcSuppressionBands &bands,
                           QuarixEcSuppressionGains &g, int16_t *gainUpdates,
                           const QuarixEcSuppressionSettings &settings, int16_t *samplesSinceChange) {
    const bool sout = pass == kQuarixEcSoutPass;
    const bool startup = sout && inst.StartupOver == 0;
    const bool active = settings.Mode == QUARIX_EC_MODE_ACTIVE;
    *samplesSinceChange = 0;                                                                          // 1
    BandRules(inst, pass, bands, g, settings);                                                       // 2
    // BandRules writes only bands 0..31, so Nyquist band 32 copies band 31's gain.
    g.GainsQ14[kBands - 1] = g.GainsQ14[kBands - 2];                                                 // 3
    // After start-up, both edge bands make no noise and DC copies band 1's gain.
    if (startup) {
        g.NoiseMagnitudes[kBands - 1] = g.NoiseMagnitudes[kBands - 2];
    } else {
        g.NoiseMagnitudes[kBands - 1] = kNone;
        g.GainsQ14[0] = g.GainsQ14[1];
        g.NoiseMagnitudes[0] = kNone;
    }
    NoiseLevel(g);                                                                                    // 4
    // The residual superblock's energy fills the next of 16 ring slots, chosen by index & 15; the
    // index itself counts modulo 2^15.
    if (startup && active && inst.RinDetector.Energy <= kStartupQuietEnergy) {                       // 5
        inst.ResidualEnergyIndex = static_cast<int16_t>((inst.ResidualEnergyIndex + 1) & 0x7fff);
        (void)QuarixEcEnergy16(QuarixEcAt(inst, inst.ResidualHistoryBase), kQuarixEcSuperblockSamples, 0,
                               &inst.ResidualEnergyRing[inst.ResidualEnergyIndex & 15]);
    }
    int32_t mean = 0;
    (void)QuarixEcSum32(inst.ResidualEnergyRing, kQuarixEcResidualEnergySlots, 4, &mean);
    // 6. Codes to linear magnitudes.  During start-up without noise
    //    reduction the comfort noise follows the measured near-end noise:
    //    8·√r, r = (mean >> 7) limited to 32767 (wrapping it to a negative
    //    value silenced the noise or made it wrong above about -45 dBFS).
    const bool measured = startup && active && !FlagOn(inst, kQuarixEcFlagSoutAnr);
    int16_t root = static_cast<int16_t>(std::min<int32_t>(mean >> 7, 32767));
    if (measured) (void)QuarixEcSquareRoot16(&root, 1);
    // Measured mode gives every band that had a code the same 8·root and sets NoiseShift to 0;
    // kNone bands stay 0.
    for (int16_t &m : g.NoiseMagnitudes) {
        const bool fromNone = m == kNone;
        m = QuarixEcNoiseCodeToMagnitude(m);
        if (measured && !fromNone) {
            m = QuarixEcWrap16(8 * int32_t{root});
            g.NoiseShift = 0;
        }
    }
    if (sout && inst.StartupOver == 1) g.NoiseMagnitudes[1] = 0;                                     // 7
    if ((inst.Settings.FlagWord & kQuarixEcFlagCnMask) == 0) std::fill_n(g.NoiseMagnitudes, kBands, int16_t{0});
    *gainUpdates = QuarixEcWrap16(int32_t{*gainUpdates} + 1);                                       // 8
    // These rules change gains only, so a band they clear keeps its noise magnitude.
    PatternRules(inst, bands, g, settings.Nlp);                                                      // 9-14
}

// Packs a real spectrum before the 64-point inverse transform: DC in slot 0, Nyquist in slot 1,
// bands 1..31 in the even slots and zeros in the odd ones.
QuarixEcStatus QuarixEcSuppressFilterDesign(QuarixEcInstance &inst, const int16_t *gainsQ14, int16_t *slot) {
    int16_t h[kDesignPoints] = {};
    h[0] = gainsQ14[0];
    h[1] = gainsQ14[kBands - 1];
    for (int i = 1; i < kBands - 1; ++i) h[2 * i] = gainsQ14[i];
    (void)QuarixEcInverseFft64(*QuarixEcAt(inst, inst.TransformSet), h);
    (void)QuarixEcMultiply16(h, kTaper, 8, 15, slot + kQuarixEcFilterCentre);  // taps 8..15, rounded
    // Runs after the rounded write, so centre tap 8 ends with the truncated product of h[0].
    for (int i = 0; i < 8; ++i) {
        slot[kQuarixEcFilterCentre - i] = QuarixEcWrap16((int32_t{h[i]} * kTaper[i]) >> 15);  // taps 8..1, shifted
    }
    return QUARIX_EC_OK;
}

QuarixEcStatus QuarixEcSuppressFilterApply(QuarixEcInstance &inst, const int16_t *current, const int16_t *other,
                                           int16_t *noiseRing, const int16_t *input, int16_t *samplesSinceChange,
                                           int16_t *output) {
    // Phases 0 and 2 add ring samples 32..63; phases 1 and 3 add samples 0..31.
    const int offset = (kBlock * inst.Phase + kBlock) % kQuarixEcNoiseRingSamples;
    const int16_t *x = input - kQuarixEcFilterOverlap;
    (void)QuarixEcZero16(output, kBlock);
    // QuarixEcSuppressGains zeroes the count, so only the first block after new gains cross-fades
    // its first 16 samples from the other tap set; the count then rises by 32 per block.
    if (*samplesSinceChange > 0) {
        QuarixEcFir16(x, kBlock, current, kFirTaps, output);
    } else {
        int16_t work[kFirTaps];
        QuarixEcFirCrossfade(x, kCrossfadeSamples, other, current, work, kFirTaps, output);
        QuarixEcFir16(x + kCrossfadeSamples, kBlock - kCrossfadeSamples, current, kFirTaps, output + kCrossfadeSamples);
    }
    (void)QuarixEcAdd16InPlace(noiseRing + offset, kBlock, output);
    *samplesSinceChange = QuarixEcWrap16(int32_t{*samplesSinceChange} + kBlock);
    return QUARIX_EC_OK;
}
