// The echo-path search: cross-spectrum accumulation over a growing window of
// far-end superblocks, the search stop check, the start-up state and the
// estimation state machine that turns a finished search into a filter.
#ifndef QUARIX_ENGINE_DELAY_SEARCH_H
#define QUARIX_ENGINE_DELAY_SEARCH_H

#include "engine/echo_path/search_state.h"

#include <cstdint>

struct QuarixEcInstance;

// Saves the far-end superblocks for the solver, stores the window spectrum of
// the previous and current far-end superblocks (packed 256-point spectra) and
// accumulates the far-end auto-spectrum; phase 3 of an ACTIVE block.
void QuarixEcSpectrumStore(QuarixEcInstance &inst, const int16_t *previous, const int16_t *current);
// Adds the cross-spectrum of the near-end superblock with the far-end window
// of each tail partition inside the search window to that partition's row.
void QuarixEcCrossSpectrumAccumulate(QuarixEcInstance &inst);
// Restarts the search: clears the accumulators and the window.
void QuarixEcDelaySearchReset(QuarixEcInstance &inst);
// Picks the candidate partition: the strongest row, held by a hysteresis
// while a peak straddles the echo with a neighbour.
void QuarixEcDelaySearchPeak(QuarixEcInstance &inst);
// Checks the candidate's cross-correlation and the far end; sets
// EstimationStatus and, on success, the solver's right-hand side.  Returns 0.
// The far-end autocorrelation comes from a copy of FarAutoSpectrum, which
// stays a spectrum: a failed check leaves the accumulation going on in the
// domain it was started in.
[[nodiscard]] int32_t QuarixEcDelayCorrelate(QuarixEcInstance &inst);
// It leaves the far-end autocorrelation where the solver takes it from
// (QuarixEcFarAutocorrelation, engine/echo_path/solver.h).
// Start-up state from the residual level; every ACTIVE block while it is 0 or
// 1 and neither Nlp nor comfort noise is on.
void QuarixEcStartupState(QuarixEcInstance &inst);
// Clears the start-up state and its activity counters.
void QuarixEcStartupReset(QuarixEcInstance &inst);
// Freezes the window growth once the statistics' similarity readings hold up.
void QuarixEcSearchStopCheck(QuarixEcInstance &inst);
// One step of the estimation state machine: at most one transition per block.
void QuarixEcEstimationStep(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_DELAY_SEARCH_H
