// The filter solver: normal equations handed over as the correlation check
// hands them, solved one conjugate-gradient iteration per call, against exact
// integer evaluation of the matrix rows and a double-precision iteration.
#include "engine/echo_path/delay_search.h"
#include "engine/echo_path/solver.h"
#include "engine/instance/instance.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kN = 128;

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

double Pow2(int e) { return std::ldexp(1.0, e); }

int HighestBit(uint64_t v) { return static_cast<int>(std::bit_width(v)) - 1; }

// The normal equations of one partition: the far-end autocorrelation, the
// two far-end superblocks at the solver's scale and the correlation X.
struct System {
    std::vector<int32_t> autocorr = std::vector<int32_t>(kN, 0);
    std::vector<int16_t> first = std::vector<int16_t>(kN, 0);
    std::vector<int16_t> last = std::vector<int16_t>(kN, 0);
    std::vector<int32_t> x = std::vector<int32_t>(kN, 0);
};

// Loads the system as the correlation check leaves it (shift s from the
// largest of |X| and |A|, Residual = X << (16 - s), Direction = low 16 bits of
// X >> s) and starts the solve.
void Start(QuarixEcInstance &inst, const System &sys) {
    std::copy(sys.autocorr.begin(), sys.autocorr.end(), inst.SolverAutocorr);
    std::copy(sys.first.begin(), sys.first.end(), inst.SolverFirstBlock);
    std::copy(sys.last.begin(), sys.last.end(), inst.SolverLastBlock);
    uint64_t largest = 0;
    for (int l = 0; l < kN; ++l) {
        largest = std::max(largest, static_cast<uint64_t>(std::abs(int64_t{sys.x[l]})));
        largest = std::max(largest, static_cast<uint64_t>(std::abs(int64_t{sys.autocorr[l]})));
    }
    const int s = largest > 32767 ? HighestBit(largest) - 14 : 0;
    QuarixEcSolverState &st = inst.Solver;
    st.CorrShift = static_cast<int16_t>(s);
    for (int l = 0; l < kN; ++l) {
        st.Residual[l] = static_cast<int32_t>(static_cast<uint32_t>(sys.x[l]) << (16 - s));
        st.Direction[l] = static_cast<int16_t>(sys.x[l] >> s);
    }
    QuarixEcFilterSolveStart(inst);
}

// Value of an integer vector with an exponent.
template <class T>
std::vector<double> Values(const T *v, int exponent) {
    std::vector<double> out(kN);
    for (int i = 0; i < kN; ++i) out[i] = v[i] * Pow2(exponent);
    return out;
}

double Norm2(const std::vector<double> &v) {
    double s = 0;
    for (double x : v) s += x * x;
    return s;
}

// Relative squared error of a against b.
double RelativeError(const std::vector<double> &a, const std::vector<double> &b) {
    double e = 0;
    for (int i = 0; i < kN; ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
    return e / Norm2(b);
}

// The exponent of the block exponent's leading bit, as the routines define it.
int LeadingBit32(const int32_t *v) {
    uint32_t m = 0;
    for (int i = 0; i < kN; ++i) m = std::max(m, std::min(static_cast<uint32_t>(std::abs(int64_t{v[i]})), 0x7FFFFFFFu));
    return HighestBit(m);
}

// An AR(1) far end: autocorrelation scale x rho^|k|.
System ArSystem(double rho, double scale, const std::vector<std::pair<int, double>> &taps, std::vector<double> &h) {
    System sys;
    for (int k = 0; k < kN; ++k) sys.autocorr[k] = static_cast<int32_t>(std::lround(scale * std::pow(rho, k)));
    h.assign(kN, 0.0);
    for (const auto &[i, v] : taps) h[i] = v;
    for (int l = 0; l < kN; ++l) {
        double r = 0;
        for (int j = 0; j < kN; ++j) r += sys.autocorr[std::abs(l - j)] * h[j];
        sys.x[l] = static_cast<int32_t>(std::lround(r));
    }
    return sys;
}

// With a diagonal matrix the first step is the solution; the next call ends
// the solve, the first iterate being the best.
TEST(EngineSolver, DiagonalSystemSolvedInOneIteration) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    System sys;
    const double a = 1 << 20;
    sys.autocorr[0] = static_cast<int32_t>(a);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> dist(-(1 << 20), 1 << 20);
    for (int32_t &v : sys.x) v = dist(rng);
    Start(inst, sys);
    std::vector<double> want(kN);
    for (int i = 0; i < kN; ++i) want[i] = sys.x[i] / a;

    EXPECT_EQ(QuarixEcFilterSolve(inst), 0);
    EXPECT_EQ(inst.EstimationState, kQuarixEcEstimationIdle);
    EXPECT_EQ(inst.Solver.Iteration, 1);
    EXPECT_LT(RelativeError(Values(inst.Solver.Solution, inst.Solver.SolutionExponent), want), 1e-7);
    EXPECT_GT(inst.Solver.Reduction, 19);

    EXPECT_EQ(QuarixEcFilterSolve(inst), 0);
    EXPECT_EQ(inst.EstimationState, kQuarixEcEstimationFinished);
    EXPECT_EQ(inst.Solver.Iteration, 1);
    EXPECT_EQ(inst.Solver.BestIteration, 0);
    EXPECT_LT(RelativeError(Values(inst.Solver.BestSolution, inst.Solver.BestExponent), want), 1e-7);
}

// A double-precision conjugate gradient on the matrix the solver uses (the
// autocorrelation shifted right by s, low 16 bits) and the right-hand side
// X x 2^-s: the log2 of the residual energy before each iteration.
std::vector<double> DoubleCgEnergies(const System &sys, int s, int iterations) {
    std::vector<double> phi(kN * kN);
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) phi[i * kN + j] = static_cast<int16_t>(sys.autocorr[std::abs(i - j)] >> s);
    std::vector<double> g(kN), p(kN), q(kN);
    for (int i = 0; i < kN; ++i) g[i] = p[i] = sys.x[i] * Pow2(-s);
    std::vector<double> log2Energy = {std::log2(Norm2(g))};
    double delta = Norm2(g);
    for (int n = 0; n < iterations; ++n) {
        double pi = 0;
        for (int i = 0; i < kN; ++i) {
            q[i] = 0;
            for (int j = 0; j < kN; ++j) q[i] += phi[i * kN + j] * p[j];
            pi += p[i] * q[i];
        }
        const double alpha = delta / pi;
        for (int i = 0; i < kN; ++i) g[i] -= alpha * q[i];
        const double next = Norm2(g);
        for (int i = 0; i < kN; ++i) p[i] = g[i] + next / delta * p[i];
        delta = next;
        log2Energy.push_back(std::log2(delta));
    }
    return log2Energy;
}

// Each iteration's updates against their formulas evaluated in double from
// the solver's own scalars: h += alpha p, g -= alpha q, p = g + beta p, none
// wrapped; the residual leads at bit 30, the direction stays within 16 bits,
// and the best reduction never falls.
void CheckIteration(const QuarixEcSolverState &before, const QuarixEcSolverState &after) {
    const double alpha = after.StepMantissa * Pow2(after.StepExponent);
    const double beta = after.RatioMantissa * Pow2(after.RatioExponent);
    const auto pOld = Values(before.Direction, before.DirectionExponent);
    const auto hOld = Values(before.Solution, before.SolutionExponent);
    const auto gOld = Values(before.Residual, before.ResidualExponent);
    const auto q = Values(after.Product, after.ProductExponent);
    const auto h = Values(after.Solution, after.SolutionExponent);
    const auto g = Values(after.Residual, after.ResidualExponent);
    const auto p = Values(after.Direction, after.DirectionExponent);
    const int hUlp = after.SolutionExponent + 2;
    const int gUlp = std::max(before.ResidualExponent + 1, after.StepExponent + after.ProductExponent) + 2;
    const int pUlp = after.DirectionExponent + 2;
    for (int i = 0; i < kN; ++i) {
        ASSERT_NEAR(h[i], hOld[i] + alpha * pOld[i], Pow2(hUlp)) << "solution " << i;
        ASSERT_NEAR(g[i], gOld[i] - alpha * q[i], Pow2(gUlp)) << "residual " << i;
        ASSERT_NEAR(p[i], g[i] + beta * pOld[i], Pow2(pUlp)) << "direction " << i;
    }
    if (std::any_of(after.Residual, after.Residual + kN, [](int32_t v) { return v != 0; })) {
        EXPECT_EQ(LeadingBit32(after.Residual), 30);
    }
    EXPECT_GE(after.BestReduction, before.BestReduction);
}

// h of four taps under an AR(1) far end (rho 0.9): within -30 dB of h when
// the solve ends, within 64 iterations, with reductions that follow a double
// conjugate gradient over the first ten iterations.  Later the 15 significant
// bits of the product and the direction slow it down (a double iteration with
// those roundings lags the same way: about 20 steps at iteration 40 against 31).
TEST(EngineSolver, ArOneSystemConverges) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::vector<double> h;
    const System sys = ArSystem(0.9, std::ldexp(1.0, 24), {{10, 0.5}, {11, -0.3}, {12, 0.2}, {40, 0.1}}, h);
    Start(inst, sys);
    ASSERT_GT(inst.Solver.CorrShift, 0);
    const std::vector<double> reference = DoubleCgEnergies(sys, inst.Solver.CorrShift, 64);
    constexpr int kExactIterations = 10;

    int calls = 0;
    while (inst.EstimationState != kQuarixEcEstimationFinished && calls < 65) {
        const QuarixEcSolverState before = inst.Solver;
        EXPECT_EQ(QuarixEcFilterSolve(inst), 0);
        ++calls;
        if (inst.EstimationState == kQuarixEcEstimationFinished) break;
        SCOPED_TRACE(testing::Message() << "iteration " << before.Iteration);
        CheckIteration(before, inst.Solver);
        const int n = inst.Solver.Iteration;
        const double doubleReduction = reference[0] - reference[n];
        if (n <= kExactIterations) {
            EXPECT_NEAR(inst.Solver.Reduction, doubleReduction, 1.5) << "iteration " << n;
        }
    }
    ASSERT_EQ(inst.EstimationState, kQuarixEcEstimationFinished);
    EXPECT_LE(inst.Solver.Iteration, 64);
    const double error = RelativeError(Values(inst.Solver.BestSolution, inst.Solver.BestExponent), h);
    EXPECT_LT(10 * std::log10(error), -30.0);
}

// With non-zero far-end superblocks, Product is the matrix of the row
// corrections times the direction: element (b, j) of the matrix is
// A[|j - b|] + the sum over i < b with j - b + i >= 0 of
// L[j - b + i] L[i] - F[j - b + i] F[i], modulo 2^32, evaluated directly.
TEST(EngineSolver, RowCorrectionsMatchDirectEvaluation) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> small(-128, 127), wide(-(1 << 21), 1 << 21);
    System sys;
    for (int k = 0; k < kN; ++k) {
        sys.autocorr[k] = wide(rng);
        sys.first[k] = static_cast<int16_t>(small(rng));
        sys.last[k] = static_cast<int16_t>(small(rng));
        sys.x[k] = wide(rng);
    }
    Start(inst, sys);
    const int s = inst.Solver.CorrShift;
    for (int iteration = 0; iteration < 3; ++iteration) {
        SCOPED_TRACE(testing::Message() << "iteration " << iteration);
        const QuarixEcSolverState before = inst.Solver;
        inst.SolverStop = 0;  // keep iterating whatever the energies do
        (void)QuarixEcFilterSolve(inst);
        ASSERT_EQ(inst.Solver.Iteration, iteration + 1);
        int64_t raw[kN];
        for (int b = 0; b < kN; ++b) {
            int64_t sum = 0;
            for (int j = 0; j < kN; ++j) {
                uint32_t e = static_cast<uint32_t>(sys.autocorr[std::abs(j - b)]);
                for (int i = 0; i < b; ++i) {
                    const int k = j - b + i;
                    if (k < 0) continue;
                    e += static_cast<uint32_t>(sys.last[k] * sys.last[i] - sys.first[k] * sys.first[i]);
                }
                const auto element = static_cast<int16_t>(static_cast<int32_t>(e) >> s);
                sum += int64_t{element} * before.Direction[j];
            }
            raw[b] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum >> 7)));
        }
        uint64_t largest = 0;
        for (int64_t v : raw) largest = std::max(largest, static_cast<uint64_t>(std::min<int64_t>(std::abs(v), INT32_MAX)));
        const int x = std::max(HighestBit(largest), 0);
        EXPECT_EQ(inst.Solver.ProductExponent, before.DirectionExponent + x - 14 + 7);
        for (int b = 0; b < kN; ++b) {
            const int64_t want = x > 14 ? raw[b] >> (x - 14) : raw[b] * (int64_t{1} << (14 - x));
            ASSERT_EQ(inst.Solver.Product[b], want) << "row " << b;
        }
    }
}

// A tridiagonal system (A = [1024, ratio x 1024, 0, ...]) with g = p = e0 of
// 2^14: the first step leaves g = -2^14 x ratio e1, an energy ratio^2 times the
// first.
System Tridiagonal(int32_t offDiagonal) {
    System sys;
    sys.autocorr[0] = 1024;
    sys.autocorr[1] = offDiagonal;
    sys.x[0] = 16384;
    return sys;
}

// The stop rules of the first call of a solve and the bookkeeping of the best
// iterate: Reduction = the drop of the energy exponent, floor(log2) of the
// energies 2^28 and ratio^2 x 2^28.
TEST(EngineSolver, FirstIterationReductionTable) {
    struct Case {
        int32_t offDiagonal;  // ratio x 1024
        int reduction;
        bool stops, best;
    } cases[] = {
        {3072, -3, true, false},   // 9 x 2^28: three steps up
        {2253, -2, false, false},  // 4.84 x 2^28
        {1229, 0, false, true},    // 1.44 x 2^28: equal to the start, replaces the best
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "off-diagonal " << k.offDiagonal);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        Start(inst, Tridiagonal(k.offDiagonal));
        ASSERT_EQ(inst.Solver.CorrShift, 0);
        inst.Solver.BestIteration = -1;
        (void)QuarixEcFilterSolve(inst);
        EXPECT_EQ(inst.Solver.Reduction, k.reduction);
        EXPECT_EQ(inst.SolverStop, k.stops ? 1 : 0);
        EXPECT_EQ(inst.Solver.BestIteration, k.best ? 0 : -1);
        // h = e0 / 1024 after the first step whatever the off-diagonal.
        EXPECT_EQ(inst.Solver.Solution[0] * Pow2(inst.Solver.SolutionExponent), 16.0);
        const bool zeroBest = std::all_of(inst.Solver.BestSolution, inst.Solver.BestSolution + kN,
                                          [](int32_t v) { return v == 0; });
        EXPECT_EQ(zeroBest, !k.best);
        (void)QuarixEcFilterSolve(inst);
        if (k.stops) {
            EXPECT_EQ(inst.EstimationState, kQuarixEcEstimationFinished);
            EXPECT_EQ(inst.Solver.Iteration, 1);
            EXPECT_EQ(inst.Solver.BestExponent, 0);
            EXPECT_TRUE(zeroBest);
        }
    }
}

// Calls that end a solve change nothing but the estimation state.
TEST(EngineSolver, StopTestTable) {
    struct Case {
        const char *name;
        int16_t iteration;
        int16_t energyDrop;  // InitialEnergyExponent - EnergyExponent
        int16_t stop;
        bool ends;
    } cases[] = {
        {"64 iterations done", 64, 0, 0, true},
        {"63 iterations done", 63, 0, 0, false},
        {"energy 20 steps down", 5, 20, 0, true},
        {"energy 19 steps down", 5, 19, 0, false},
        {"stop flag", 5, 0, 1, true},
    };
    std::vector<double> h;
    const System sys = ArSystem(0.5, std::ldexp(1.0, 20), {{3, 0.5}}, h);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        Start(inst, sys);
        inst.Solver.Iteration = k.iteration;
        inst.Solver.EnergyExponent = static_cast<int16_t>(inst.Solver.InitialEnergyExponent - k.energyDrop);
        inst.SolverStop = k.stop;
        inst.EstimationState = kQuarixEcEstimationSolving;
        const QuarixEcSolverState before = inst.Solver;
        EXPECT_EQ(QuarixEcFilterSolve(inst), 0);
        EXPECT_EQ(inst.EstimationState, k.ends ? kQuarixEcEstimationFinished : kQuarixEcEstimationSolving);
        EXPECT_EQ(inst.Solver.Iteration, k.ends ? k.iteration : k.iteration + 1);
        if (k.ends) {
            EXPECT_EQ(std::memcmp(&before, &inst.Solver, sizeof before), 0);
        }
    }
}

// A later iteration whose Reduction equals the best one replaces the best
// iterate; one step short of it does not.
TEST(EngineSolver, EqualReductionReplacesTheBest) {
    std::vector<double> h;
    const System sys = ArSystem(0.9, std::ldexp(1.0, 24), {{10, 0.5}, {30, -0.25}}, h);
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    Start(inst, sys);
    for (int i = 0; i < 3; ++i) (void)QuarixEcFilterSolve(inst);
    const QuarixEcSolverState saved = inst.Solver;
    (void)QuarixEcFilterSolve(inst);
    const int16_t reduction = inst.Solver.Reduction;
    for (const int offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "best reduction " << reduction + offset);
        inst.Solver = saved;
        inst.SolverStop = 0;
        inst.Solver.BestReduction = static_cast<int16_t>(reduction + offset);
        inst.Solver.BestIteration = -1;
        (void)QuarixEcFilterSolve(inst);
        ASSERT_EQ(inst.Solver.Reduction, reduction);
        EXPECT_EQ(inst.Solver.BestIteration, offset == 0 ? 3 : -1);
        EXPECT_EQ(inst.Solver.BestReduction, reduction + offset);
        if (offset == 0) {
            EXPECT_EQ(std::memcmp(inst.Solver.BestSolution, inst.Solver.Solution, sizeof inst.Solver.Solution), 0);
            EXPECT_EQ(inst.Solver.BestExponent, inst.Solver.SolutionExponent);
            EXPECT_EQ(inst.Solver.BestEnergyExponent, inst.Solver.EnergyExponent);
        }
    }
}

// The prepare step takes lags 0..127 of the correlation check's far-end
// autocorrelation and the two far-end superblocks shifted right by 8; the
// start clears the iterates and measures the residual energy at exponent -16.
TEST(EngineSolver, PrepareAndStart) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    int32_t *spectrum = QuarixEcFarAutocorrelation(inst);
    int16_t *first = QuarixEcAt(inst, inst.Search.FirstFarSuperblock);
    int16_t *last = QuarixEcAt(inst, inst.Search.LastFarSuperblock);
    for (int i = 0; i < 256; ++i) spectrum[i] = (i - 100) * 99991;
    for (int i = 0; i < kN; ++i) {
        first[i] = static_cast<int16_t>(i * 511 - 32768);
        last[i] = static_cast<int16_t>(32767 - i * 411);
    }
    QuarixEcCorrelationPrepare(inst);
    for (int i = 0; i < kN; ++i) {
        ASSERT_EQ(inst.SolverAutocorr[i], (i - 100) * 99991);
        ASSERT_EQ(inst.SolverFirstBlock[i], static_cast<int>(std::floor((i * 511 - 32768) / 256.0)));
        ASSERT_EQ(inst.SolverLastBlock[i], static_cast<int>(std::floor((32767 - i * 411) / 256.0)));
    }

    QuarixEcSolverState &st = inst.Solver;
    std::fill_n(st.Solution, kN, 5);
    std::fill_n(st.BestSolution, kN, 6);
    st.Iteration = st.IterationMark = st.BestReduction = 9;
    st.SolutionExponent = st.BestExponent = 3;
    inst.SolverStop = 1;
    double energy = 0;
    for (int l = 0; l < kN; ++l) {
        st.Residual[l] = (l - 64) * 1000003;
        energy += std::pow(std::floor(st.Residual[l] / 65536.0), 2);
    }
    QuarixEcFilterSolveStart(inst);
    EXPECT_TRUE(std::all_of(st.Solution, st.Solution + kN, [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(st.BestSolution, st.BestSolution + kN, [](int32_t v) { return v == 0; }));
    EXPECT_EQ(st.Iteration, 0);
    EXPECT_EQ(st.IterationMark, 0);
    EXPECT_EQ(st.BestReduction, 0);
    EXPECT_EQ(st.SolutionExponent, 0);
    EXPECT_EQ(st.BestExponent, 0);
    EXPECT_EQ(inst.SolverStop, 0);
    EXPECT_EQ(st.ResidualExponent, -16);
    EXPECT_EQ(st.DirectionExponent, 0);
    EXPECT_EQ(HighestBit(static_cast<uint32_t>(st.Energy)), 30);
    EXPECT_DOUBLE_EQ(st.Energy * Pow2(st.EnergyExponent), energy);  // exact: fewer than 31 significant bits lost
    EXPECT_EQ(st.InitialEnergy, st.Energy);
    EXPECT_EQ(st.InitialEnergyExponent, st.EnergyExponent);
}

}  // namespace
