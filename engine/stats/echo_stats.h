// Echo-level statistics, once per superblock: half-superblock levels, the
// activity of both ends, the lag shapes of far end, near end and residual and
// how closely they follow each other.
#ifndef QUARIX_ENGINE_ECHO_STATS_H
#define QUARIX_ENGINE_ECHO_STATS_H

#include "engine/stats/stats_record.h"

#include <cstdint>

struct QuarixEcInstance;

// The root, at phase 3 outside POWERDOWN.
void QuarixEcStatsUpdate(QuarixEcInstance &inst);
// Full reset; every POWERDOWN block runs it.
void QuarixEcStatsReset(QuarixEcInstance &inst);
// Partial restart after the echo location changed, a failed delay check or a
// re-seed of the echo return loss.
void QuarixEcStatsRestart(QuarixEcInstance &inst);

// Lags 0 to 127 of a 256-value cross-spectrum: narrowed to 16 bits around
// its block exponent in work (256 values), inverse transformed there.
void QuarixEcLagsFromSpectrum(QuarixEcInstance &inst, const int32_t *spectrum, int16_t *work, int16_t *lags);

// out[i] = the normalised correlation (65536 = 1) of p with vectors[i], all
// of length n (count at most 4); a correlation with an all-zero vector is 0.
void QuarixEcNormCorrelation(const int16_t *p, const int16_t *const *vectors, int n, int count, int32_t *out);

// Classifies FarLags (the FarCode values of stats_record.h), keeping FarPeriodic and
// FarColourCount and writing the lag ratio into the report.
[[nodiscard]] int16_t QuarixEcFarLagClassify(QuarixEcInstance &inst);

// The lag analysis of the far end, or of the near end or the residual.
enum QuarixEcLagKind : int { kQuarixEcLagFar = 0, kQuarixEcLagNear = 1 };
enum QuarixEcLagSource : int { kQuarixEcSourceNear = 0, kQuarixEcSourceResidual = 1 };
void QuarixEcLagAnalyse(QuarixEcInstance &inst, int kind, int source);

// A new similarity value into the ring and the histogram, the report, and the
// near-end echo-return-loss measurement and tracking.
void QuarixEcCorrelationRingUpdate(QuarixEcInstance &inst);
// Counts the newest ring value and moves Percentile40.
void QuarixEcCorrelationHistogram(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_ECHO_STATS_H
