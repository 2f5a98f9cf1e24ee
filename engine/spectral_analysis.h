// Spectral analysis, once per superblock: band levels of the far end, Rin,
// Sin and the residual in level codes (signed 8-bit, quarter steps of 3 dB),
// the echo estimate and the noise floors of both suppression passes.
#ifndef QUARIX_ENGINE_SPECTRAL_ANALYSIS_H
#define QUARIX_ENGINE_SPECTRAL_ANALYSIS_H

#include <cstdint>

struct QuarixEcInstance;

inline constexpr int kQuarixEcLevelBands = 33;  // DC, 31 bands, Nyquist
inline constexpr int kQuarixEcFloorBands = 32;  // bands 0 to 31
inline constexpr int kQuarixEcSpectrumValues = 256;
inline constexpr int16_t kQuarixEcNoiseWindowSeed = -1024;

// The analysis state that the level rings, the band arrays of the passes and
// the noise windows do not hold.
struct QuarixEcSpectralState {
    int16_t FarSpectrum[kQuarixEcSpectrumValues];
    int16_t RinSpectrum[kQuarixEcSpectrumValues];
    int16_t NearSpectrum[kQuarixEcSpectrumValues];
    int16_t ResidualSpectrum[kQuarixEcSpectrumValues];
    int16_t PrevSpectrum[kQuarixEcSpectrumValues];
    int16_t FarSecondHalf[64];
    int16_t SoutNoiseFloor2[kQuarixEcFloorBands];
    int16_t RinNoiseFloor2[kQuarixEcFloorBands];
    int16_t NormShift;
    int16_t PrevFarNormShift;
    int8_t RinBandLevels[kQuarixEcLevelBands];
    uint8_t TonalBand;  // 255 for none
    uint8_t NoiseRestartInhibit;
};

// Far-end, mid, Rin and Sin analyses of the superblock.
void QuarixEcReferenceAnalyse(QuarixEcInstance &inst);
// Residual analysis, echo estimate and noise floors.
void QuarixEcResidualAnalyse(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_SPECTRAL_ANALYSIS_H
