// The guards of the echo filter: activation of a committed solution at the
// end of a block, scripted shadow tests, the divergence grades and the bypass.
#include "engine/delay_search.h"
#include "engine/filter_activation.h"
#include "engine/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"
#include "tests/engine/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTaps = 128;

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

Channel MakeChannel(int32_t mode = QUARIX_EC_MODE_ACTIVE, int32_t wideBand = 0) {
    QuarixEcChannelConfig c = ConfigWith(64);  // T 4
    c.EcMode = mode;
    c.WideBand = wideBand;
    return Channel::Make(c);
}

// A block whose QuarixEcEnergy16 at scale 5 is exactly energy: its squares
// sum to 32 x energy (largest squares first), all samples of one sign.
Block BlockOfEnergy(int64_t energy, int sign = 1) {
    Block b{};
    int64_t rest = 32 * energy;
    for (int16_t &x : b) {
        auto v = static_cast<int64_t>(std::sqrt(static_cast<double>(rest)));
        while (v * v > rest) --v;
        while ((v + 1) * (v + 1) <= rest) ++v;
        v = std::min<int64_t>(v, 32767);
        x = static_cast<int16_t>(sign * v);
        rest -= v * v;
    }
    EXPECT_EQ(rest, 0) << "energy " << energy << " needs more than 32 squares";
    return b;
}

Block Constant(int16_t v) {
    Block b;
    b.fill(v);
    return b;
}

int16_t *ResidualBlock(QuarixEcInstance &inst) { return QuarixEcAt(inst, inst.ResidualHistoryBlock); }

// ---- Activation through the end of a block ----

// Solution value m: (m - 64) x 300 in its upper 16 bits, 12345 below them.
int32_t SolutionValue(int m) { return (m - 64) * 300 * 65536 + 12345; }

// A finished pass: the best iterate, which the commit copies into the
// committed filter (written into both, so the test does not lean on it).
void FinishPass(QuarixEcInstance &inst, int16_t exponent, int16_t bestReduction, int16_t reduction, bool zero = false) {
    QuarixEcSolverState &st = inst.Solver;
    for (int m = 0; m < kTaps; ++m) st.BestSolution[m] = st.Solution[m] = zero ? 0 : SolutionValue(m);
    st.BestExponent = st.SolutionExponent = exponent;
    st.BestReduction = bestReduction;
    st.Reduction = reduction;
    inst.EstimationState = kQuarixEcEstimationFinished;
    inst.EstimationStatus = 0;
}

void RunSilentBlock(const Channel &ch) {
    const Block zero{};
    (void)RunBlock(ch.instance(), zero, zero);
}

TEST(EngineFilterActivation, ValidationTable) {
    struct Case {
        int16_t exponent, bestReduction, reduction;
        bool zero;
        int16_t status, tapExponent;
    } cases[] = {
        {-15, 11, 1, false, 0, 16},  // x = 0
        {-20, 11, 1, false, 0, 11},
        {-14, 11, 1, false, 5, 0},   // x = 1
        {-11, 11, 1, false, 5, 0},   // x = 4
        {-11, 10, 1, false, 6, 0},
        {-10, 11, 1, false, 4, 0},   // x = 5
        {-10, 0, -5, false, 4, 0},   // whatever the reductions
        {0, 11, 1, true, 4, 0},      // the all-zero solution
        {-15, 10, 1, false, 6, 0},
        {-15, 11, 0, false, 6, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "exponent " << k.exponent << ", reductions " << k.bestReduction << "/"
                                        << k.reduction);
        Channel ch = MakeChannel();
        QuarixEcInstance &inst = Inst(ch);
        std::fill_n(inst.EchoTaps, kTaps, int16_t{999});
        inst.CandidatePartition = 2;
        inst.Divergence.DivergenceBypass = 1;
        inst.SearchStopState.StopScore = 37;
        inst.SearchStopState.StopMaxA = 5;
        inst.SearchStopState.StopMaxB = 6;
        inst.EstimationPasses = 7;
        FinishPass(inst, k.exponent, k.bestReduction, k.reduction, k.zero);
        RunSilentBlock(ch);
        EXPECT_EQ(inst.EstimationStatus, k.status);
        EXPECT_EQ(inst.EstimationPasses, 8);
        EXPECT_EQ(inst.EstimationState, kQuarixEcEstimationIdle);
        EXPECT_EQ(inst.Shadow.ShadowActive, 0);
        const bool accepted = k.status == 0;
        EXPECT_EQ(inst.FilterActive, accepted ? 1 : 0);
        if (!accepted) {
            EXPECT_TRUE(std::all_of(inst.EchoTaps, inst.EchoTaps + kTaps, [](int16_t t) { return t == 999; }));
            EXPECT_EQ(inst.Divergence.DivergenceBypass, 1);
            continue;
        }
        for (int j = 0; j < kTaps - 1; ++j) ASSERT_EQ(inst.EchoTaps[j], (j + 1 - 64) * 300) << "tap " << j;
        EXPECT_EQ(inst.EchoTaps[kTaps - 1], 0);
        EXPECT_EQ(inst.EchoTapExponent, k.tapExponent);
        EXPECT_EQ(inst.EchoPartition, 2);
        EXPECT_EQ(inst.Divergence.DivergenceBypass, 0);
        EXPECT_EQ(inst.Divergence.ActivationScore, 37);
        EXPECT_EQ(inst.SearchStopState.StopMaxA, 0);
        EXPECT_EQ(inst.SearchStopState.StopMaxB, 0);
    }
}

// Installations record the partition (1 first, 2 the same again, 3 a new one)
// and re-seed the echo return loss each time; start-up state 2 becomes 3.
TEST(EngineFilterActivation, PartitionRecordOfInstallations) {
    Channel ch = MakeChannel();
    QuarixEcInstance &inst = Inst(ch);
    struct Step {
        int16_t partition, kind, known;
    } steps[] = {{1, 1, 1}, {1, 2, 1}, {3, 3, 3}};
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "partition " << s.partition);
        inst.FilterActive = 0;
        inst.StartupState = 2;
        inst.CandidatePartition = s.partition;
        FinishPass(inst, -15, 11, 1);
        ScopedTrace trace;
        RunSilentBlock(ch);
        EXPECT_EQ(inst.EstimationStatus, 0);
        EXPECT_EQ(inst.Stats.EchoPathKnown, 1);
        EXPECT_EQ(inst.Stats.ActivationKind, s.kind);
        EXPECT_EQ(inst.Stats.KnownPartition, s.known);
        EXPECT_EQ(inst.StartupState, 3);
        EXPECT_EQ(trace.count("QuarixEcErlReseed"), 1u);
    }
}

// With a filter running, an accepted solution becomes the shadow candidate
// and the active filter stays.
TEST(EngineFilterActivation, CandidateLoadsAsShadow) {
    Channel ch = MakeChannel();
    QuarixEcInstance &inst = Inst(ch);
    inst.FilterActive = 1;
    std::fill_n(inst.EchoTaps, kTaps, int16_t{0});
    inst.EchoTaps[5] = 999;
    inst.EchoTapExponent = 3;
    inst.EchoPartition = 1;
    inst.CandidatePartition = 2;
    inst.Stats.EchoPathKnown = 1;
    inst.Stats.KnownPartition = 1;
    inst.Stats.ActivationKind = 2;
    inst.StartupState = 2;
    QuarixEcShadowState &sh = inst.Shadow;
    sh.ShadowActiveSum = sh.ShadowCandidateSum = 123;
    sh.ShadowActiveEnergy = sh.ShadowCandidateEnergy = 123;
    sh.ShadowBlocks = sh.ShadowMeasures = sh.ShadowActiveWins = sh.ShadowCandidateWins = 9;
    sh.ShadowReference = 4444;
    FinishPass(inst, -17, 11, 1);
    ScopedTrace trace;
    RunSilentBlock(ch);
    EXPECT_EQ(inst.EstimationStatus, 0);
    EXPECT_EQ(sh.ShadowActive, 1);
    EXPECT_EQ(sh.ShadowExponent, 14);
    EXPECT_EQ(sh.ShadowPartition, 2);
    for (int j = 0; j < kTaps - 1; ++j) ASSERT_EQ(sh.ShadowTaps[j], (j + 1 - 64) * 300) << j;
    EXPECT_EQ(sh.ShadowTaps[kTaps - 1], 0);
    EXPECT_EQ(sh.ShadowActiveSum, 0);
    EXPECT_EQ(sh.ShadowCandidateSum, 0);
    EXPECT_EQ(sh.ShadowActiveEnergy, 0);
    EXPECT_EQ(sh.ShadowCandidateEnergy, 0);
    EXPECT_EQ(sh.ShadowBlocks, 0);
    EXPECT_EQ(sh.ShadowMeasures, 0);
    EXPECT_EQ(sh.ShadowActiveWins, 0);
    EXPECT_EQ(sh.ShadowCandidateWins, 0);
    EXPECT_EQ(sh.ShadowReference, 4444);
    EXPECT_EQ(inst.EchoTaps[5], 999);
    EXPECT_EQ(inst.EchoTapExponent, 3);
    EXPECT_EQ(inst.EchoPartition, 1);
    EXPECT_EQ(inst.Stats.ActivationKind, 2);
    EXPECT_EQ(inst.StartupState, 2);
    EXPECT_EQ(trace.count("QuarixEcErlReseed"), 0u);
}

// ---- Shadow test, block by block ----

// The active filter at partition active with a loaded all-zero candidate at
// partition candidate (whose residual is therefore the Sin block), driven by
// blocks of constant samples.
struct ShadowRig {
    Channel ch;
    QuarixEcInstance &inst;
    Block sin{};
    int blocks = 0;

    explicit ShadowRig(int16_t active, int16_t candidate, int32_t wideBand = 0)
        : ch(MakeChannel(QUARIX_EC_MODE_ACTIVE, wideBand)), inst(Inst(ch)) {
        inst.FilterActive = 1;
        std::fill_n(inst.EchoTaps, kTaps, int16_t{999});
        inst.EchoTapExponent = 3;
        inst.EchoPartition = active;
        inst.CandidatePartition = candidate;
        inst.SearchStopState.StopScore = 41;
        FinishPass(inst, -15, 11, 1, true);
        QuarixEcFilterActivate(inst);
        EXPECT_EQ(inst.Shadow.ShadowActive, 1);
    }

    // One block: the active residual and Sin at constant levels, the far end
    // active or not.  Returns ShadowActive afterwards.
    bool Step(int16_t activeLevel, int16_t sinLevel, bool farActive) {
        ++blocks;
        const Block residual = Constant(activeLevel);
        std::copy(residual.begin(), residual.end(), ResidualBlock(inst));
        sin = Constant(sinLevel);
        inst.RinDetector.Energy = farActive ? 500001 : 0;
        inst.RinDetector.Floor = 0;
        int32_t bytes = 0;
        const QuarixEcProcessBuffers io = {inst.RinIn, inst.SinIn, inst.RoutOut, sin.data(), &bytes, nullptr};
        QuarixEcShadowFilterTest(inst, io);
        return inst.Shadow.ShadowActive == 1;
    }

    // Blocks until the test ends (at most limit); returns the block that ended it.
    int RunUntilDecided(int16_t activeLevel, int16_t sinLevel, bool farActive, int limit = 1000) {
        while (blocks < limit) {
            if (!Step(activeLevel, sinLevel, farActive)) return blocks;
        }
        return 0;
    }
};

TEST(EngineShadowTest, ScriptedRuns) {
    struct Case {
        const char *name;
        int32_t wideBand;
        int16_t active, candidate, warmup;
        int16_t known, knownPartition;
        int16_t activeLevel, sinLevel;
        bool far;
        int endBlock;
        int16_t status;
        bool swapped;
        uint32_t reseeds, upperReseeds;
    } cases[] = {
        // Far-end activity is measured P + 1 blocks later: from block 2 at
        // partition 0, so the 100th measured block is block 101.
        {"first record", 0, 0, 0, 0, 0, 0, 2000, 1000, true, 101, 53, true, 1, 0},
        {"recorded partition, large gain", 0, 0, 0, 0, 1, 0, 1141, 1000, true, 101, 50, true, 0, 1},
        {"recorded partition", 0, 0, 0, 0, 1, 0, 1049, 1000, true, 101, 51, true, 0, 0},
        {"new partition", 0, 1, 1, 0, 1, 2, 2000, 1000, true, 102, 52, true, 1, 0},
        {"worse candidate", 0, 0, 0, 0, 0, 0, 900, 1000, true, 101, 14, false, 0, 0},
        {"warm-up of the larger partition", 0, 0, 2, 0, 0, 0, 2000, 1000, true, 102, 53, true, 1, 0},
        {"equal partitions keep the warm-up", 0, 1, 1, 5, 0, 0, 2000, 1000, true, 105, 53, true, 1, 0},
        {"no far end", 0, 0, 0, 0, 0, 0, 2000, 1000, false, 201, 15, false, 0, 0},
        {"no far end at 16 kHz", 1, 0, 0, 0, 0, 0, 2000, 1000, false, 401, 15, false, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ShadowRig rig(k.active, k.candidate, k.wideBand);
        QuarixEcInstance &inst = rig.inst;
        inst.Shadow.ShadowWarmup = k.warmup;
        inst.Stats.EchoPathKnown = k.known;
        inst.Stats.KnownPartition = k.knownPartition;
        inst.StartupState = 2;
        ScopedTrace trace;
        EXPECT_EQ(rig.RunUntilDecided(k.activeLevel, k.sinLevel, k.far), k.endBlock);
        EXPECT_EQ(inst.EstimationStatus, k.status);
        EXPECT_EQ(inst.ShadowEvents, 1);
        EXPECT_EQ(trace.count("QuarixEcErlReseed"), k.reseeds);
        EXPECT_EQ(trace.count("QuarixEcErlReseedUpper"), k.upperReseeds);
        if (!k.swapped) {
            EXPECT_EQ(inst.EchoTaps[0], 999);
            EXPECT_EQ(inst.EchoPartition, k.active);
            EXPECT_EQ(inst.StartupState, 2);
            continue;
        }
        EXPECT_TRUE(std::all_of(inst.EchoTaps, inst.EchoTaps + kTaps, [](int16_t t) { return t == 0; }));
        EXPECT_EQ(inst.EchoTapExponent, 16);
        EXPECT_EQ(inst.EchoPartition, k.candidate);
        EXPECT_EQ(inst.FilterActive, 1);
        EXPECT_EQ(inst.Stats.EchoPathKnown, 1);
        EXPECT_EQ(inst.Stats.KnownPartition, k.candidate);
        EXPECT_EQ(inst.Divergence.ActivationScore, 41);
        EXPECT_EQ(inst.StartupState, 3);
        EXPECT_EQ(inst.Shadow.ShadowReference, 100 * 1000 * 1000);
    }
}

// An inconclusive evaluation (the active filter wins more blocks but loses on
// energy) clears the counts; the next block without a measurement evaluates
// the cleared counts and ends the test.
TEST(EngineShadowTest, InconclusiveThenNotBetter) {
    ShadowRig rig(0, 0);
    QuarixEcInstance &inst = rig.inst;
    for (int b = 1; b <= 101; ++b) {
        const bool loud = b % 5 < 2;  // 40 of the 100 measured blocks
        ASSERT_TRUE(rig.Step(loud ? 3000 : 900, 1000, b <= 100)) << "block " << b;
    }
    EXPECT_EQ(inst.EstimationStatus, 17);
    EXPECT_EQ(inst.ShadowEvents, 1);
    EXPECT_EQ(inst.Shadow.ShadowActiveSum, 0);
    EXPECT_EQ(inst.Shadow.ShadowCandidateSum, 0);
    EXPECT_EQ(inst.Shadow.ShadowActiveWins, 0);
    EXPECT_EQ(inst.Shadow.ShadowCandidateWins, 0);
    EXPECT_EQ(inst.Shadow.ShadowMeasures, 100);
    EXPECT_FALSE(rig.Step(3000, 1000, false));
    EXPECT_EQ(inst.EstimationStatus, 14);
    EXPECT_EQ(inst.ShadowEvents, 2);
}

// Loud double talk: 100 blocks at 4700 put the active energy past 2^31.  The
// sums still compare as they are (the candidate at 4000 is better); the
// diagnostic copies saturate.
TEST(EngineShadowTest, EnergiesBeyondThirtyOneBits) {
    ShadowRig rig(0, 0);
    EXPECT_EQ(rig.RunUntilDecided(4700, 4000, true), 101);
    const QuarixEcShadowState &sh = rig.inst.Shadow;
    EXPECT_EQ(rig.inst.EstimationStatus, 53);
    EXPECT_EQ(sh.ShadowActiveSum, int64_t{100} * 4700 * 4700);
    EXPECT_EQ(sh.ShadowActiveEnergy, INT32_MAX);
    EXPECT_EQ(sh.ShadowCandidateEnergy, 100 * 4000 * 4000);
    EXPECT_EQ(sh.ShadowReference, 100 * 4000 * 4000);
}

// The active energy against 1000 times the reference of the last swap, taken
// in 64 bits: a reference of 3000000 is not exceeded, so the narrow margin
// applies and the candidate swaps in; a reference of 1000 is, so the wide
// margin applies and the test ends with status 16.
TEST(EngineShadowTest, LoudActiveAgainstTheReference) {
    for (const auto &[reference, status] : {std::pair{3000000, 53}, std::pair{1000, 16}, std::pair{0, 53}}) {
        SCOPED_TRACE(testing::Message() << "reference " << reference);
        ShadowRig rig(0, 0);
        rig.inst.Shadow.ShadowReference = reference;
        // Active 100 x 3163^2 = 1000456900; candidate 100 x 3000^2 = 900000000,
        // margins 956250000 (>> 4) and 1012500000 (>> 3).
        EXPECT_EQ(rig.RunUntilDecided(3163, 3000, true), 101);
        EXPECT_EQ(rig.inst.EstimationStatus, status);
        EXPECT_EQ(rig.inst.FilterActive, 1);
    }
}

// A new peak search moves CandidatePartition while the test runs: the test
// and the swap keep the partition the candidate was solved for.
TEST(EngineShadowTest, CandidateKeepsItsPartition) {
    ShadowRig rig(0, 2);
    rig.inst.CandidatePartition = 1;
    EXPECT_EQ(rig.RunUntilDecided(2000, 1000, true), 102);  // warm-up 2, not 1
    EXPECT_EQ(rig.inst.EstimationStatus, 53);
    EXPECT_EQ(rig.inst.EchoPartition, 2);
    EXPECT_EQ(rig.inst.Stats.KnownPartition, 2);
}

// ---- Divergence check ----

enum Effect { kDecay, kGrade1, kGrade2, kGrade3, kGrade4, kSevere };

struct DivergeRig {
    Channel ch;
    QuarixEcInstance &inst;

    explicit DivergeRig(int32_t wideBand = 0) : ch(MakeChannel(QUARIX_EC_MODE_ACTIVE, wideBand)), inst(Inst(ch)) {
        inst.FilterActive = 1;
        inst.SearchCycle = 60;
    }

    // Ei and Er as given (the residual non-positive, Sin non-negative, so that
    // the peak rule stays out), then one check.
    void Check(int64_t ei, int64_t er) { Check(BlockOfEnergy(ei), BlockOfEnergy(er, -1)); }
    void Check(const Block &sin, const Block &residual) {
        std::copy(sin.begin(), sin.end(), inst.SinGainBlock);
        std::copy(residual.begin(), residual.end(), ResidualBlock(inst));
        QuarixEcDivergenceCheck(inst);
    }
    void SetCounts(int16_t c1, int16_t c2, int16_t c3, int16_t c4) {
        QuarixEcDivergenceState &d = inst.Divergence;
        d.DivergeCount1 = c1;
        d.DivergeCount2 = c2;
        d.DivergeCount3 = c3;
        d.DivergeCount4 = c4;
    }
    std::vector<int16_t> Counts() const {
        const QuarixEcDivergenceState &d = inst.Divergence;
        return {d.DivergeCount1, d.DivergeCount2, d.DivergeCount3, d.DivergeCount4};
    }
};

struct GradeRow {
    int64_t ei, er;
    std::vector<Effect> effects;  // in the order the rules apply
};

// Boundary rows of one band: each grade starts where Er >> shift first
// exceeds Ei, that is at Er = (Ei + 1) << shift (shifts from grade 1 up to
// severe).
void AddShiftRows(std::vector<GradeRow> &rows, int64_t ei, const std::vector<int> &shifts) {
    Effect below = kDecay;
    for (std::size_t g = 0; g < shifts.size(); ++g) {
        const int64_t start = (ei + 1) << shifts[g];
        const auto effect = static_cast<Effect>(kSevere - static_cast<int>(shifts.size()) + 1 + static_cast<int>(g));
        rows.push_back({ei, start - 1, {below}});
        rows.push_back({ei, start, {effect}});
        below = effect;
    }
}

std::vector<GradeRow> GradeRows() {
    std::vector<GradeRow> rows = {
        // Ei <= 49 applies its own rule, then that of the next band.
        {0, 500, {kDecay, kDecay}},
        {49, 500, {kDecay, kDecay}},
        {49, 501, {kGrade2, kDecay}},
        {49, 5001, {kGrade2, kGrade1}},
        {0, 300001, {kGrade2, kSevere}},
        {50, 501, {kDecay}},
    };
    for (const int64_t ei : {50, 499}) {
        const int64_t limits[] = {5000, 10000, 50000, 100000, 300000};
        for (int g = 0; g < 5; ++g) {
            rows.push_back({ei, limits[g], {static_cast<Effect>(g)}});
            rows.push_back({ei, limits[g] + 1, {static_cast<Effect>(g + 1)}});
        }
    }
    for (const int64_t ei : {500, 1999}) AddShiftRows(rows, ei, {2, 4, 6, 8, 10});
    for (const int64_t ei : {2000, 4999}) AddShiftRows(rows, ei, {2, 3, 4, 5, 6});
    for (const int64_t ei : {5000, 1000000}) {
        rows.push_back({ei, ei + ei / 4, {kDecay}});
        rows.push_back({ei, ei + ei / 4 + 1, {kGrade1}});
        // Grade 1 by the ratio rule above; the shifts start at grade 2.
        const int64_t start = (ei + 1) << 1;
        rows.push_back({ei, start - 1, {kGrade1}});
        rows.push_back({ei, start, {kGrade2}});
        const int shifts[] = {2, 3, 4};
        const Effect effects[] = {kGrade3, kGrade4, kSevere};
        for (int g = 0; g < 3; ++g) {
            const int64_t s = (ei + 1) << shifts[g];
            rows.push_back({ei, s - 1, {static_cast<Effect>(effects[g] - 1)}});
            rows.push_back({ei, s, {effects[g]}});
        }
    }
    return rows;
}

// Every band edge and shift: which counter grows, or all decay, or the severe
// path.  The counts start at {1, 1, 0, 0}, a score of 2.
TEST(EngineDivergenceCheck, GradingTable) {
    for (const GradeRow &row : GradeRows()) {
        SCOPED_TRACE(testing::Message() << "Ei " << row.ei << ", Er " << row.er);
        DivergeRig rig;
        rig.SetCounts(1, 1, 0, 0);
        rig.Check(row.ei, row.er);
        const QuarixEcDivergenceState &d = rig.inst.Divergence;
        ASSERT_EQ(d.DivergeInputEnergy, row.ei);
        ASSERT_EQ(d.DivergeResidualEnergy, row.er);
        std::vector<int16_t> want = {1, 1, 0, 0};
        int16_t events = 0;
        bool severe = false;
        for (const Effect e : row.effects) {
            if (e == kDecay) {
                for (int16_t &c : want) c = static_cast<int16_t>(std::max(0, c - 1));
            } else if (e == kSevere) {
                severe = true;
                ++events;
            } else {
                ++want[e - kGrade1];
                ++events;
            }
        }
        if (severe) {
            want = {0, 0, 0, 0};
            events += 2;  // the divergence and the first bypass block
        }
        EXPECT_EQ(rig.Counts(), want);
        EXPECT_EQ(rig.inst.DivergeEvents, events);
        EXPECT_EQ(d.DivergedBlock, severe ? 1 : 0);
        EXPECT_EQ(d.DivergenceBypass, severe ? 1 : 0);
    }
}

// The score (count 1 weighs 1/8, then 2, 4, 8) diverges above 16, or above
// 32 at 16 kHz.
TEST(EngineDivergenceCheck, ScoreTable) {
    struct Case {
        int32_t wideBand;
        int16_t c1, c4;
        int64_t er;  // with Ei 500: 2004 grade 1, 8016 grade 2
        bool diverges;
    } cases[] = {
        {0, 0, 2, 2004, false},  // 16
        {0, 0, 2, 8016, true},   // 18
        {0, 135, 0, 2004, true}, // 136 >> 3 = 17
        {0, 134, 0, 2004, false},
        {1, 0, 4, 2004, false},  // 32
        {1, 0, 4, 8016, true},   // 34
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << k.wideBand << " counts " << k.c1 << "/" << k.c4 << " Er "
                                        << k.er);
        DivergeRig rig(k.wideBand);
        rig.SetCounts(k.c1, 0, 0, k.c4);
        rig.Check(500, k.er);
        EXPECT_EQ(rig.inst.Divergence.DivergedBlock, k.diverges ? 1 : 0);
        EXPECT_EQ(rig.inst.Divergence.DivergenceBypass, k.diverges ? 1 : 0);
        if (k.diverges) {
            EXPECT_EQ(rig.Counts(), (std::vector<int16_t>{0, 0, 0, 0}));
        }
    }
}

// From Ei 5000 on, a residual whose largest value lies more than 2000 above
// the largest Sin value adds to count 4 without an event.  Largest values,
// not magnitudes.
TEST(EngineDivergenceCheck, PeakRuleOfTheLoudBand) {
    struct Case {
        int16_t sinLevel, residualPeak;
        int16_t count4;
    } cases[] = {
        {1000, 3001, 1},
        {1000, 3000, 0},
        {-1000, 1001, 1},
        {-1000, 1000, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "Sin " << k.sinLevel << ", residual peak " << k.residualPeak);
        DivergeRig rig;
        rig.SetCounts(1, 1, 0, 0);
        Block residual = Constant(-900);
        residual[17] = k.residualPeak;
        rig.Check(Constant(k.sinLevel), residual);
        ASSERT_GE(rig.inst.Divergence.DivergeInputEnergy, 5000);
        EXPECT_EQ(rig.Counts(), (std::vector<int16_t>{0, 0, 0, k.count4}));  // decay, then the peak rule
        EXPECT_EQ(rig.inst.DivergeEvents, 0);
    }
}

// The severe path: what a divergence resets, and the start of the bypass.  At
// search cycle 50 the search restarts; at 51 its window only freezes; with
// the bypass already running it does not restart.
TEST(EngineDivergenceCheck, DivergenceEffects) {
    struct Case {
        int16_t cycle;
        bool bypassRunning;
        int32_t refMinBefore, refMinAfter;
    } cases[] = {
        {50, false, 0, 5000},
        {51, false, 3000, 3000},
        {50, false, 7000, 5000},
        {50, true, 7000, 7000},
    };
    const Block residual = BlockOfEnergy(300001, -1);  // with Ei 0: grade 2, then severe
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "cycle " << k.cycle << (k.bypassRunning ? ", bypass running" : ""));
        DivergeRig rig;
        QuarixEcInstance &inst = rig.inst;
        rig.SetCounts(3, 2, 1, 0);
        inst.Shadow.ShadowReference = 77;
        inst.Stats.EchoPathKnown = 1;
        inst.SearchCycle = k.cycle;
        inst.SpectrumRingIndex = 3;
        inst.SearchStop = 0;
        inst.Search.PeakHysteresis = 2;
        inst.SearchStopState.StopMaxA = 5;
        inst.SearchStopState.StopMaxB = 6;
        QuarixEcDivergenceState &d = inst.Divergence;
        d.ActivationScore = 9;
        d.DivergenceBypass = k.bypassRunning ? 1 : 0;
        d.BypassStart = 90000;
        d.BypassBlocks = 4;
        d.BypassRefMin = k.refMinBefore;
        std::fill_n(inst.BypassBlock, 32, int16_t{5});
        inst.RinDetector.Energy = 4321;
        inst.RinDetector.Active = 1;
        inst.SampleCounter = 96000;
        inst.ReferenceSumAbs = 5000;
        ScopedTrace trace;
        rig.Check(Block{}, residual);

        EXPECT_EQ(rig.Counts(), (std::vector<int16_t>{0, 0, 0, 0}));
        EXPECT_EQ(inst.DivergeEvents, 4);  // grade 2, severe, divergence, bypass block
        EXPECT_EQ(inst.Shadow.ShadowReference, 0);
        EXPECT_EQ(inst.Stats.EchoPathKnown, 0);
        EXPECT_EQ(trace.count("QuarixEcErlReseed"), 1u);
        const bool restarts = k.cycle <= 50 && !k.bypassRunning;
        EXPECT_EQ(trace.count("QuarixEcDelaySearchReset"), restarts ? 1u : 0u);
        EXPECT_EQ(inst.SearchCycle, restarts ? 0 : k.cycle);
        EXPECT_EQ(inst.SpectrumRingIndex, restarts ? 0 : 3);
        EXPECT_EQ(inst.SearchStop, k.cycle > 50 ? 1 : 0);
        EXPECT_EQ(inst.Search.PeakHysteresis, 0);
        EXPECT_EQ(d.DivergedBlock, 1);
        EXPECT_EQ(inst.SearchStopState.StopMaxA, 0);
        EXPECT_EQ(inst.SearchStopState.StopMaxB, 0);
        EXPECT_EQ(d.ActivationScore, 0);
        EXPECT_EQ(d.DivergenceBypass, 1);
        EXPECT_EQ(inst.FilterActive, 1);
        EXPECT_EQ(d.BypassRefMin, k.refMinAfter);
        const int16_t *out = ResidualBlock(inst);
        if (k.bypassRunning) {
            EXPECT_EQ(d.BypassStart, 90000);
            EXPECT_EQ(d.BypassBlocks, 5);
            EXPECT_TRUE(std::all_of(out, out + 32, [](int16_t v) { return v == 5; })) << "the earlier bypass block";
        } else {
            EXPECT_EQ(d.BypassStart, 96000);
            EXPECT_EQ(d.BypassRinEnergy, 4321);
            EXPECT_EQ(d.BypassBlocks, 1);  // counted in its first block
            EXPECT_TRUE(std::equal(out, out + 32, residual.begin())) << "the first block keeps its residual";
            EXPECT_TRUE(std::equal(inst.BypassBlock, inst.BypassBlock + 32, residual.begin()));
        }
    }
}

// A running bypass: off after more than 15000 samples (the count taken
// unsigned) or 200 far-active blocks, back to the filter when the residual
// falls below a quarter of the input, otherwise the bypass block passes.
TEST(EngineDivergenceCheck, BypassLifeCycle) {
    enum Outcome { kPasses, kRecovers, kOff };
    struct Case {
        const char *name;
        int32_t start;
        uint32_t counter;
        int16_t blocks, rinActive;
        int64_t ei, er;
        Outcome outcome;
    } cases[] = {
        {"15000 samples", 1000, 16000, 0, 0, 0, 0, kPasses},
        {"15001 samples", 1000, 16001, 0, 0, 0, 0, kOff},
        {"15001 samples across the wrap", -100, 14901, 0, 0, 0, 0, kOff},
        {"201st far-active block", 1000, 1032, 200, 1, 0, 0, kOff},
        {"far end quiet", 1000, 1032, 200, 0, 0, 0, kPasses},
        {"residual below a quarter", 1000, 1032, 0, 0, 1000, 249, kRecovers},
        {"residual at a quarter", 1000, 1032, 0, 0, 1000, 250, kPasses},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        DivergeRig rig;
        QuarixEcInstance &inst = rig.inst;
        QuarixEcDivergenceState &d = inst.Divergence;
        d.DivergenceBypass = 1;
        d.BypassStart = k.start;
        d.BypassBlocks = k.blocks;
        inst.SampleCounter = k.counter;
        inst.RinDetector.Active = k.rinActive;
        std::fill_n(inst.BypassBlock, 32, int16_t{7});
        const Block residual = BlockOfEnergy(k.er, -1);
        rig.Check(BlockOfEnergy(k.ei), residual);
        EXPECT_EQ(inst.DivergeEvents, 1);
        EXPECT_EQ(d.DivergedBlock, 0);
        EXPECT_EQ(d.DivergenceBypass, k.outcome == kPasses ? 1 : 0);
        EXPECT_EQ(inst.FilterActive, k.outcome == kOff ? 0 : 1);
        if (k.outcome == kRecovers) {
            EXPECT_EQ(inst.Stats.EchoPathKnown, 1);
        }
        const int16_t *out = ResidualBlock(inst);
        if (k.outcome == kPasses) {
            EXPECT_TRUE(std::all_of(out, out + 32, [](int16_t v) { return v == 7; }));
        } else {
            EXPECT_TRUE(std::equal(out, out + 32, residual.begin()));
        }
    }
}

// ---- Through the block step, over the far-end history ----

// True when QuarixEcReferenceFetch reads the far-end ring.
bool FetchReadsTheRing(QuarixEcInstance &inst) {
    int16_t *ring = QuarixEcAt(inst, inst.FarEndRing);
    const int n = inst.RingSuperblocks * 128;
    const std::vector<int16_t> saved(ring, ring + n);
    std::fill_n(ring, n, int16_t{1234});
    std::vector<int16_t> window(160, 0);
    QuarixEcReferenceFetch(inst, 0, window.data());
    std::copy(saved.begin(), saved.end(), ring);
    return window[0] == 1234;
}

#define REQUIRE_FAR_END_HISTORY(inst) \
    if (!FetchReadsTheRing(inst)) GTEST_SKIP() << "needs the far-end history"

QuarixEcChannelConfig PlainPaths(int32_t mode) {
    QuarixEcChannelConfig c = ConfigWith(64);  // T 4, D 0
    c.EcMode = mode;
    c.RinAlcLevel = 12;
    c.RinDcRemoval = 0;
    c.SinDcRemoval = 0;
    c.RinAnr = 0;
    return c;  // Rout-out = Rin and Sout-out = Sin at step 11
}

// In RESET the ring keeps what the test wrote: a constant far end that a
// single tap turns into an estimate of 5000 against a quiet Sin.  The first
// bypass block keeps its diverged residual; from the second on the residual
// is the Sin block.
TEST(EngineDivergenceCheck, BypassPassesSinThroughTheBlockStep) {
    Channel ch = Channel::Make(PlainPaths(QUARIX_EC_MODE_RESET));
    QuarixEcInstance &inst = Inst(ch);
    REQUIRE_FAR_END_HISTORY(inst);
    std::fill_n(QuarixEcAt(inst, inst.FarEndRing), inst.RingSuperblocks * 128, int16_t{10000});
    inst.FilterActive = 1;
    inst.EchoTaps[60] = 16384;  // E 0: half the far end
    inst.EchoTapExponent = 0;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> small(-60, 60);  // Ei below 5000
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        Block sin;
        for (int16_t &x : sin) x = static_cast<int16_t>(small(rng));
        (void)RunBlock(ch.instance(), Block{}, sin);
        const int16_t *residual = inst.ResidualHistory + 16 + 32 * b;
        EXPECT_EQ(inst.Divergence.DivergenceBypass, 1);
        for (int k = 0; k < 32; ++k) {
            ASSERT_EQ(residual[k], b == 0 ? sin[k] - 5000 : sin[k]) << "sample " << k;
        }
    }
}

// In FREEZE, a candidate that is the true echo path (half the far end 27
// samples back: tap 100 of partition 0) beside an active filter of zero taps
// swaps in after 100 measured blocks; the residual is then exactly 0.
TEST(EngineShadowTest, TrueEchoPathSwapsInThroughTheBlockStep) {
    Channel ch = Channel::Make(PlainPaths(QUARIX_EC_MODE_FREEZE));
    QuarixEcInstance &inst = Inst(ch);
    REQUIRE_FAR_END_HISTORY(inst);
    inst.FilterActive = 1;
    QuarixEcShadowState &sh = inst.Shadow;
    sh.ShadowTaps[100] = 16384;
    sh.ShadowExponent = 0;
    sh.ShadowPartition = 0;
    sh.ShadowActive = 1;
    constexpr int kDelay = 127 - 100;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> far(-8000, 8000);
    std::vector<int16_t> rin;
    int swappedAt = 0;
    for (int b = 0; b < 110; ++b) {
        Block r, s;
        for (int k = 0; k < 32; ++k) {
            rin.push_back(static_cast<int16_t>(far(rng)));
            r[k] = rin.back();
            const int n = static_cast<int>(rin.size()) - 1 - kDelay;
            s[k] = static_cast<int16_t>(n < 0 ? 0 : rin[n] >> 1);
        }
        (void)RunBlock(ch.instance(), r, s);
        if (swappedAt == 0 && sh.ShadowActive == 0) swappedAt = b + 1;
        if (swappedAt != 0 && b + 1 > swappedAt) {
            const int16_t *residual = ResidualBlock(inst);
            ASSERT_TRUE(std::all_of(residual, residual + 32, [](int16_t v) { return v == 0; })) << "block " << b;
        }
    }
    EXPECT_EQ(swappedAt, 101);
    EXPECT_EQ(inst.EstimationStatus, 53);
    EXPECT_EQ(inst.EchoTaps[100], 16384);
    EXPECT_EQ(inst.EchoTapExponent, 0);
}

}  // namespace
