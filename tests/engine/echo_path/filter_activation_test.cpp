// The guards of the echo filter, first two: activation of a committed
// solution at the end of a block, and scripted shadow tests.
#include "engine/echo_path/delay_search.h"
#include "engine/echo_path/filter_activation.h"
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/echo_path/filter_guards.h"
#include "tests/engine/signals.h"
#include "tests/engine/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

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

// ---- Through the block step, over the far-end history ----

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
