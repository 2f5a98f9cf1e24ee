// Number formats: an integer vector v with exponent x stands for v x 2^x, a
// mantissa m with exponent x for m x 2^x.  Residual and Solution are int32
// vectors, Direction an int16 vector; Residual is kept with its leading bit at
// bit 30, Direction at bit 14 and Product at bit 14.
#include "engine/echo_path/solver.h"

#include "engine/echo_path/search_state.h"
#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"

namespace {

constexpr int kTaps = kQuarixEcEchoTaps;
constexpr int kLastLag = kTaps - 1;
// The matrix diagonals S(k), k = -127..127, in the int32 view of Scratch.
constexpr int kDiagonals = 2 * kTaps - 1;
static_assert(kDiagonals <= kQuarixEcScratchValues / 2);

// The far-end superblocks enter the row corrections at this right shift.
constexpr int32_t kSuperblockShift = 8;
// The residual energy is summed over the residual shifted right by this.
constexpr int16_t kEnergyPreShift = 16;
constexpr int16_t kResidualExponentStart = -16;
// QuarixEcRowProduct shifts its sums right by this.
constexpr int32_t kRowProductShift = 7;
// The upper 16 bits of the energy divide the next energy.
constexpr int32_t kUpperHalf = 16;
// The direction update sums at bit 30 and keeps the upper 16 bits, one
// step for the halving of both terms.
constexpr int32_t kDirectionDrop = 17;
constexpr int32_t kFullBit = int32_t{1} << 30;

// Stop rules.
constexpr int16_t kMaxIterations = 64;
constexpr int32_t kMaxReduction = 19;  // energy exponent steps below the first (about 57 dB)
constexpr int32_t kMaxGrowth = -2;     // a Reduction below this stops: the energy grew
constexpr int32_t kMaxSetback = 10;    // steps below the best Reduction that stop

int16_t Exponent(int32_t v) { return QuarixEcWrap16(v); }

// v >>= 1 and its exponent + 1 when bit 30 of its largest magnitude is set,
// so that the update that follows cannot wrap.
void MakeHeadroom(int32_t *v, int16_t &exponent) {
    int32_t largest = 0;
    (void)QuarixEcMaxAbs32(v, kTaps, &largest);
    if ((largest & kFullBit) == 0) return;
    (void)QuarixEcShiftRight32InPlace(v, kTaps, 1);
    exponent = Exponent(exponent + 1);
}

// 0. Any of the stop rules ends the solve before an iteration.
bool SolveEnds(const QuarixEcInstance &inst) {
    const QuarixEcSolverState &st = inst.Solver;
    return st.Iteration >= kMaxIterations || st.InitialEnergyExponent - st.EnergyExponent > kMaxReduction ||
           inst.SolverStop != 0;
}

// 1 and 2. Product = Phi x Direction, row by row.  Row b of Phi is
// S(-b .. 127 - b) of the Toeplitz diagonals of the far-end autocorrelation,
// corrected by the first and last far-end superblocks of the window; the
// corrections stay in S, so each row carries those of the rows before it.
void MultiplyMatrix(QuarixEcInstance &inst) {
    QuarixEcSolverState &st = inst.Solver;
    int32_t *centre = inst.Scratch32 + kLastLag;  // S(0)
    for (int k = 0; k < kTaps; ++k) centre[k] = centre[-k] = inst.SolverAutocorr[k];
    QuarixEcMatrixRows(centre, inst.SolverFirstBlock, inst.SolverLastBlock, st.CorrShift, st.Direction, st.Product);
}

// 3 to 5. The product at bit 14, the curvature pi = p.q and the step length
// alpha = delta / pi.
void StepLength(QuarixEcSolverState &st) {
    st.ProductExponent = Exponent(st.DirectionExponent + QuarixEcNormalise32To14(st.Product) + kRowProductShift);
    int16_t y = 0;
    QuarixEcDotProduct16x32Norm(st.Direction, st.Product, kTaps, &st.CurvatureMantissa, &y);
    st.CurvatureExponent = Exponent(y + st.ProductExponent + st.DirectionExponent);
    int16_t z = 0;
    QuarixEcDivide(st.Energy, st.CurvatureMantissa, &st.StepMantissa, &z);
    st.StepExponent = Exponent(z + st.EnergyExponent - st.CurvatureExponent);
}

// 6. h += alpha p.  The two terms meet at the larger exponent; a term more
// than 31 steps below it drops out.
void UpdateSolution(QuarixEcSolverState &st) {
    MakeHeadroom(st.Solution, st.SolutionExponent);
    int32_t step[kTaps];  // alpha p, exact
    (void)QuarixEcWidenMultiply(st.StepMantissa, st.Direction, kTaps, step);
    const int32_t t = st.StepExponent + st.DirectionExponent;
    const int32_t u = st.SolutionExponent;
    if (st.Iteration == 0) {
        (void)QuarixEcCopy32(step, kTaps, st.Solution);
        st.SolutionExponent = Exponent(t);
        return;
    }
    for (int i = 0; i < kTaps; ++i) {
        st.Solution[i] = t > u ? QuarixEcAddWrap32(QuarixEcAlignShr32(st.Solution[i], t - u), step[i])
                               : QuarixEcAddWrap32(st.Solution[i], QuarixEcAlignShr32(step[i], u - t));
    }
    if (t > u) st.SolutionExponent = Exponent(t);
}

// 7. g -= alpha q, then the residual's leading bit back to bit 30.
void UpdateResidual(QuarixEcSolverState &st) {
    MakeHeadroom(st.Residual, st.ResidualExponent);
    const int32_t t = st.StepExponent + st.ProductExponent;
    const int32_t u = st.ResidualExponent;
    for (int i = 0; i < kTaps; ++i) {
        const int32_t step = QuarixEcMulWrap32(st.StepMantissa, st.Product[i]);
        st.Residual[i] = t > u ? QuarixEcSubWrap32(QuarixEcAlignShr32(st.Residual[i], t - u), step)
                               : QuarixEcSubWrap32(st.Residual[i], QuarixEcAlignShr32(step, u - t));
    }
    if (t > u) st.ResidualExponent = Exponent(t);
    st.ResidualExponent = Exponent(st.ResidualExponent + QuarixEcNormalise32(st.Residual));
}

// 8 and 9. The new residual energy and beta = its ratio to the previous one.
void EnergyRatio(QuarixEcSolverState &st) {
    st.PreviousEnergy = st.Energy >> kUpperHalf;
    st.PreviousEnergyExponent = Exponent(st.EnergyExponent + kUpperHalf);
    int16_t y = 0;
    QuarixEcDotProduct32Norm(st.Residual, st.Residual, kEnergyPreShift, kTaps, &st.Energy, &y);
    st.EnergyExponent = Exponent(y + 2 * kEnergyPreShift + 2 * st.ResidualExponent);
    int16_t z = 0;
    QuarixEcDivide(st.Energy, static_cast<int16_t>(st.PreviousEnergy), &st.RatioMantissa, &z);
    st.RatioExponent = Exponent(z + st.EnergyExponent - st.PreviousEnergyExponent);
}

// 10. p = g + beta p, summed at bit 30 (each term halved) and narrowed to its
// upper 16 bits.
void UpdateDirection(QuarixEcSolverState &st) {
    st.DirectionExponent = Exponent(st.DirectionExponent + QuarixEcNormalise16(st.Direction));
    const int32_t t = st.RatioExponent + st.DirectionExponent;
    const int32_t u = st.ResidualExponent;
    for (int i = 0; i < kTaps; ++i) {
        const int32_t scaled = QuarixEcMul16x16(st.Direction[i], st.RatioMantissa);
        const int32_t sum = t > u ? QuarixEcAddWrap32(scaled >> 1, QuarixEcAlignShr32(st.Residual[i], t + 1 - u))
                                  : QuarixEcAddWrap32(QuarixEcAlignShr32(scaled, u + 1 - t), st.Residual[i] >> 1);
        st.Direction[i] = QuarixEcWrap16(sum >> kUpperHalf);
    }
    st.DirectionExponent = Exponent((t > u ? t : u) + kDirectionDrop);
}

// 11. The best iterate so far (the later one on a tie), and the rules that
// stop a solve going the wrong way.
void TrackProgress(QuarixEcInstance &inst) {
    QuarixEcSolverState &st = inst.Solver;
    st.Reduction = Exponent(st.InitialEnergyExponent - st.EnergyExponent);
    if (st.Reduction >= st.BestReduction) {
        st.BestReduction = st.Reduction;
        st.BestIteration = st.Iteration;
        (void)QuarixEcCopy32(st.Solution, kTaps, st.BestSolution);
        st.BestExponent = st.SolutionExponent;
        st.BestEnergy = st.Energy;
        st.BestEnergyExponent = st.EnergyExponent;
    }
    if (st.Reduction < kMaxGrowth || st.Reduction < st.BestReduction - kMaxSetback) inst.SolverStop = 1;
}

}  // namespace

int32_t *QuarixEcFarAutocorrelation(QuarixEcInstance &inst) { return inst.Scratch32; }

void QuarixEcCorrelationPrepare(QuarixEcInstance &inst) {
    const QuarixEcSearchRecords &search = inst.Search;
    (void)QuarixEcCopy32(QuarixEcFarAutocorrelation(inst), kTaps, inst.SolverAutocorr);
    (void)QuarixEcShiftRight16(QuarixEcAt(inst, search.FirstFarSuperblock), kTaps, kSuperblockShift,
                               inst.SolverFirstBlock);
    (void)QuarixEcShiftRight16(QuarixEcAt(inst, search.LastFarSuperblock), kTaps, kSuperblockShift,
                               inst.SolverLastBlock);
}

void QuarixEcFilterSolveStart(QuarixEcInstance &inst) {
    QuarixEcSolverState &st = inst.Solver;
    st.Iteration = 0;
    st.IterationMark = 0;
    (void)QuarixEcZero32(st.Solution, kTaps);
    (void)QuarixEcZero32(st.BestSolution, kTaps);
    st.SolutionExponent = 0;
    st.BestExponent = 0;
    st.BestReduction = 0;
    inst.SolverStop = 0;
    st.ResidualExponent = kResidualExponentStart;
    st.DirectionExponent = 0;
    QuarixEcDotProduct32Norm(st.Residual, st.Residual, kEnergyPreShift, kTaps, &st.Energy, &st.EnergyExponent);
    st.InitialEnergy = st.Energy;
    st.InitialEnergyExponent = st.EnergyExponent;
}

int32_t QuarixEcFilterSolve(QuarixEcInstance &inst) {
    if (SolveEnds(inst)) {
        inst.EstimationState = kQuarixEcEstimationFinished;
        return 0;
    }
    QuarixEcSolverState &st = inst.Solver;
    MultiplyMatrix(inst);
    StepLength(st);
    UpdateSolution(st);
    UpdateResidual(st);
    EnergyRatio(st);
    UpdateDirection(st);
    TrackProgress(inst);
    ++st.Iteration;
    st.IterationMark = st.Iteration;
    return 0;
}
