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

inline constexpr int kQuarixEcRampPatternBytes = 1563;

// Far-end, mid, Rin and Sin analyses of the superblock.
void QuarixEcReferenceAnalyse(QuarixEcInstance &inst);
// Residual analysis, echo estimate and noise floors.
void QuarixEcResidualAnalyse(QuarixEcInstance &inst);

// Band analysis of 128 samples: work (256 values) receives their spectrum at
// the samples' scale, codes (33) their band levels; the normalisation shift
// goes to NormShift.  Runs the far-end DTMF test when it is requested.
void QuarixEcBandAnalyse(QuarixEcInstance &inst, const int16_t *samples, int16_t *work, int8_t *codes);
// Sets NoiseRestartInhibit for a strongly periodic near end.
void QuarixEcPeakLevelTest(QuarixEcInstance &inst);
// Fills kQuarixEcRampPatternBytes bytes with 0, 1, ... 255, 0, 1, ...; returns 0.
int32_t QuarixEcRampPatternFill(uint8_t *buffer);
// The power spectrum of a packed spectrum, QuarixEcPowerSpectrum, is a
// fixed-point routine (engine/math/fixed_point.h): the DTMF guard uses it too.

// Inputs of the echo-level statistics made during the analysis: the
// half-superblock levels, exponent rings, floors and activity of both ends;
// and the cross-spectrum of the previous and current spectrum (overwriting
// out, 256 values) whose inverse is their correlation.
void QuarixEcBlockLevels(QuarixEcInstance &inst);
void QuarixEcCrossSpectrum(QuarixEcInstance &inst, const int16_t *previous, const int16_t *current, int32_t *out);
// 1 when a 256-value power spectrum is broadband (its inverse transform is
// dominated by lag 0), else 0; uses the scratch.
int32_t QuarixEcBroadbandCheck(QuarixEcInstance &inst, const int32_t *spectrum);

#endif  // QUARIX_ENGINE_SPECTRAL_ANALYSIS_H
