// Per-band suppression of the Sout and Rin passes: gains once per superblock,
// a 17-tap symmetric filter designed from them (Q13, centred on tap 8) and
// applied every block with a cross-fade from the previous filter.
#ifndef QUARIX_ENGINE_SUPPRESSION_H
#define QUARIX_ENGINE_SUPPRESSION_H

#include "engine/analysis/spectral_analysis.h"
#include "engine/quarix_ec.h"

#include <cstdint>

struct QuarixEcInstance;

inline constexpr int kQuarixEcFilterTaps = 17;
inline constexpr int kQuarixEcFilterCentre = 8;
inline constexpr int16_t kQuarixEcUnityQ13 = 8192;
// The samples before a block that the filter reads.
inline constexpr int kQuarixEcFilterOverlap = 16;
inline constexpr int kQuarixEcNoiseRingSamples = 64;
// The mode argument of the Rin pass's gains.
inline constexpr int kQuarixEcRinPassMode = 2;

enum QuarixEcSuppressionPass : int { kQuarixEcRinPass = 0, kQuarixEcSoutPass = 1 };

struct QuarixEcSuppressionGains {
    int16_t GainsQ14[kQuarixEcLevelBands];
    int16_t NoiseMagnitudes[kQuarixEcLevelBands];
    int16_t NoiseShift;
};

struct QuarixEcSuppressionFilter {
    int16_t FilterSlots[2][kQuarixEcFilterTaps];  // two tap sets, Q13
    int16_t FilterSlot;                           // the current set
    int16_t SamplesSinceChange;
};

// The band inputs of one pass, in level-code units.
struct QuarixEcSuppressionBands {
    const int16_t *NoiseFloor1;
    const int16_t *EchoEstimate;
    const int16_t *Levels;
    const int16_t *NoiseFloor2;
};

// The settings of one pass.
struct QuarixEcSuppressionSettings {
    int32_t Nlp;
    int32_t NoiseReduction;
    int32_t Segregation;
    int32_t Ratio;
    int32_t Mode;
};

// Turns the pass's band levels into 33 gains.
void QuarixEcSuppressGains(QuarixEcInstance &inst, int pass, const QuarixEcSuppressionBands &bands,
                           QuarixEcSuppressionGains &gains, int16_t *gainUpdates,
                           const QuarixEcSuppressionSettings &settings, int16_t *samplesSinceChange);

// A noise-magnitude code (level-code units) as a linear magnitude:
// 2^(q + 7) + (x & 3)·2^(q + 5) with q = x / 8 truncated, terms of negative
// exponent 0; 0x7000 above 63, 0 for -1024 ("none").
int16_t QuarixEcNoiseCodeToMagnitude(int16_t x);

// Designs the 17-tap filter of gainsQ14 into slot.
QuarixEcStatus QuarixEcSuppressFilterDesign(QuarixEcInstance &inst, const int16_t *gainsQ14, int16_t *slot);

// output := the 32-sample input (whose 16 samples before it are read) through
// the current tap set, cross-faded from the other one after a change, plus
// the noise ring.
QuarixEcStatus QuarixEcSuppressFilterApply(QuarixEcInstance &inst, const int16_t *current, const int16_t *other,
                                           int16_t *noiseRing, const int16_t *input, int16_t *samplesSinceChange,
                                           int16_t *output);

#endif  // QUARIX_ENGINE_SUPPRESSION_H
