// Guards of the echo filter: activation of a solved filter, the shadow test of
// a candidate beside the active filter, and the divergence check.
#ifndef QUARIX_ENGINE_FILTER_ACTIVATION_H
#define QUARIX_ENGINE_FILTER_ACTIVATION_H

#include "engine/echo_path/echo_filter.h"
#include "engine/quarix_ec.h"

#include <cstdint>

struct QuarixEcInstance;

struct QuarixEcShadowState {
    int16_t ShadowTaps[kQuarixEcEchoTaps];  // candidate taps; tap 127 stays 0
    int16_t ShadowActive;                   // 1 while the test runs
    int16_t ShadowBlocks;
    int16_t ShadowResidual[32];
    int16_t ShadowExponent;
    int16_t ShadowMeasures;
    int16_t ShadowWarmup;
    int16_t ShadowActiveWins;
    int16_t ShadowCandidateWins;
    int32_t ActiveHistory;
    int32_t CandidateHistory;
    int32_t ShadowReference;                // candidate energy of the last swap
    int32_t ShadowActiveEnergy;             // the sums below, saturated (diagnostics)
    int32_t ShadowCandidateEnergy;
    int64_t ShadowActiveSum;                // residual energies accumulated by the test
    int64_t ShadowCandidateSum;
    int16_t ShadowPartition;                // the partition the candidate was solved for
};

struct QuarixEcDivergenceState {
    int32_t DivergeInputEnergy;
    int32_t DivergeResidualEnergy;
    int16_t DivergeCount1;
    int16_t DivergeCount2;
    int16_t DivergeCount3;
    int16_t DivergeCount4;
    int16_t DivergedBlock;
    int16_t DivergenceBypass;  // 1 while the bypass runs
    int32_t BypassStart;
    int16_t BypassBlocks;
    int32_t BypassRinEnergy;
    int32_t BypassRefMin;
    int16_t ActivationScore;
};

// Validates the committed solution and installs it or loads it as a shadow
// candidate.
void QuarixEcFilterActivate(QuarixEcInstance &inst);

// Fetches the candidate's reference window into QuarixEcShadowWindow.  The
// block step runs it beside the active filter's fetch and, like that one,
// before the block enters the far-end ring when the candidate sits at the
// oldest partition, whose samples the block is about to replace.
void QuarixEcShadowReferenceFetch(QuarixEcInstance &inst);
// The candidate's reference window: the scratch words after the active
// filter's window.
int16_t *QuarixEcShadowWindow(QuarixEcInstance &inst);
// Runs the candidate beside the active filter on the block, over the window
// that QuarixEcShadowReferenceFetch fetched.
void QuarixEcShadowFilterTest(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block);

// Grades the residual against the near-end input of the block.
void QuarixEcDivergenceCheck(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_FILTER_ACTIVATION_H
