// The filter solver: a conjugate-gradient iteration in block floating point
// on the normal equations of one tail partition.  A vector is stored as
// integers with one exponent, a scalar as a normalised mantissa with one.
#ifndef QUARIX_ENGINE_SOLVER_H
#define QUARIX_ENGINE_SOLVER_H

#include "engine/echo_path/echo_filter.h"

#include <cstdint>

struct QuarixEcSolverState {
    int32_t Residual[kQuarixEcEchoTaps];
    int32_t Product[kQuarixEcEchoTaps];
    int32_t Energy;
    int32_t InitialEnergy;
    int32_t PreviousEnergy;
    int32_t Solution[kQuarixEcEchoTaps];  // after the commit: the committed filter
    int32_t BestSolution[kQuarixEcEchoTaps];
    int32_t BestEnergy;
    int16_t Direction[kQuarixEcEchoTaps];
    int16_t ProductExponent;
    int16_t DirectionExponent;
    int16_t ResidualExponent;
    int16_t StepMantissa;
    int16_t StepExponent;
    int16_t RatioMantissa;
    int16_t RatioExponent;
    int16_t EnergyExponent;
    int16_t InitialEnergyExponent;
    int16_t PreviousEnergyExponent;
    int16_t CurvatureMantissa;
    int16_t CurvatureExponent;
    int16_t SolutionExponent;
    int16_t CorrShift;
    int16_t Iteration;
    int16_t Reduction;
    int16_t BestExponent;
    int16_t BestIteration;
    int16_t BestReduction;
    int16_t BestEnergyExponent;
    int16_t IterationMark;
};

struct QuarixEcInstance;

// Where the correlation check leaves the far-end autocorrelation (256 values,
// lags 0..127 first) for QuarixEcCorrelationPrepare in the same block: the
// start of the int32 view of the scratch area.
int32_t *QuarixEcFarAutocorrelation(QuarixEcInstance &inst);
// Turns the correlation check's result (the far-end autocorrelation it left in
// QuarixEcFarAutocorrelation) into the solver's normal equations; run by every
// outcome of the check.
void QuarixEcCorrelationPrepare(QuarixEcInstance &inst);
// Starts a solve (estimation state 2 to 3).
void QuarixEcFilterSolveStart(QuarixEcInstance &inst);
// One iteration; sets the estimation state to 5 when the solve ends.
int32_t QuarixEcFilterSolve(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_SOLVER_H
