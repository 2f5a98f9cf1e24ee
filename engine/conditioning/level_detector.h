// Level detectors: block energy, noise floor and activity of Rin after its
// suppression filter and of the residual.
#ifndef QUARIX_ENGINE_LEVEL_DETECTOR_H
#define QUARIX_ENGINE_LEVEL_DETECTOR_H

#include <cstdint>

struct QuarixEcInstance;

// The minima a detector starts from.
inline constexpr int32_t kQuarixEcLevelMinimumSeed = 6400;
// The block step measures 32 samples at scale 5: the mean power per sample.
inline constexpr int32_t kQuarixEcLevelScale = 5;

struct QuarixEcLevelDetector {
    int32_t MinimumA;    // smallest block energy of window A
    int32_t MinimumB;    // smallest block energy of window B
    int32_t Floor;       // min(MinimumA, MinimumB)
    int32_t Energy;      // energy of the last block
    int16_t BlockCount;  // 15 bits; bit 8 names the window
    int16_t Active;      // 1 when the last energy exceeds 80 x Floor
};

// Seeds both minima, as initialisation does.
void QuarixEcLevelDetectorSeed(QuarixEcLevelDetector &detector);

// Measures length samples at scale into the detector.
void QuarixEcLevelDetect(QuarixEcInstance &inst, const int16_t *block, int32_t length, int32_t scale,
                         QuarixEcLevelDetector &detector);

#endif  // QUARIX_ENGINE_LEVEL_DETECTOR_H
