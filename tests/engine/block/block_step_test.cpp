// The block step: what each operating mode runs, the order of the stages, the
// counters, the far-end ring, the histories and the gain path.
#include "engine/block/block_step.h"
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"
#include "tests/engine/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

// Stage operations and how often each mode runs them over one superblock
// (four blocks from a fresh instance) with the tone detectors and the
// diagnostics on, Rin suppression and Rin level control off, the Sout level
// control on, an active filter under a shadow test, a finished estimation
// pass waiting and a new statistics entry.
struct OpCounts {
    uint32_t p, a, r, f;
};
const std::map<std::string, OpCounts> &ExpectedOps() {
    static const std::map<std::string, OpCounts> ops = {
        {"block", {4, 4, 4, 4}},
        {"QuarixEcToneDetect", {8, 8, 8, 8}},
        {"QuarixEcStatsReset", {4, 0, 0, 0}},
        {"QuarixEcDiagCapture", {4, 4, 4, 4}},
        {"QuarixEcAlc", {0, 4, 4, 4}},
        {"QuarixEcDcRemove", {0, 4, 4, 4}},
        {"QuarixEcLevelDetect", {0, 8, 8, 8}},
        {"FarEndRingWrite", {0, 4, 0, 4}},
        {"QuarixEcReferenceFetch", {0, 4, 4, 4}},
        {"QuarixEcEchoFilter", {0, 4, 4, 4}},
        {"QuarixEcShadowFilterTest", {0, 4, 4, 4}},
        {"QuarixEcDivergenceCheck", {0, 4, 4, 0}},
        {"QuarixEcDtmfGuard", {0, 2, 2, 2}},
        {"QuarixEcReferenceAnalyse", {0, 1, 1, 1}},
        {"QuarixEcResidualAnalyse", {0, 1, 1, 1}},
        {"QuarixEcCrossSpectrumAccumulate", {0, 1, 0, 0}},
        {"QuarixEcStartupState", {0, 4, 0, 0}},
        {"QuarixEcEstimationStep", {0, 4, 0, 0}},
        // The steps of an estimation pass (their blocks: the estimation tests).
        {"QuarixEcDelaySearchPeak", {0, 0, 0, 0}},
        {"QuarixEcDelayCorrelate", {0, 0, 0, 0}},
        {"QuarixEcCorrelationPrepare", {0, 0, 0, 0}},
        {"QuarixEcStatsRestart", {0, 0, 0, 0}},
        {"QuarixEcFilterSolveStart", {0, 0, 0, 0}},
        {"QuarixEcDelaySearchReset", {0, 0, 0, 0}},
        {"QuarixEcFilterSolve", {0, 0, 0, 0}},
        {"QuarixEcStatsUpdate", {0, 1, 1, 1}},
        {"QuarixEcSearchStopCheck", {0, 1, 0, 0}},
        {"QuarixEcSuppressGains", {0, 1, 1, 1}},
        {"QuarixEcSuppressFilterDesign", {0, 1, 1, 1}},
        {"QuarixEcSuppressFilterApply", {0, 4, 4, 4}},
        {"QuarixEcComfortNoise", {0, 2, 2, 2}},
        {"QuarixEcFilterCommit", {0, 1, 0, 0}},
        {"QuarixEcFilterActivate", {0, 1, 0, 0}},
    };
    return ops;
}

uint32_t CountFor(const OpCounts &k, int32_t mode) {
    switch (mode) {
        case QUARIX_EC_MODE_POWERDOWN: return k.p;
        case QUARIX_EC_MODE_ACTIVE: return k.a;
        case QUARIX_EC_MODE_RESET: return k.r;
        default: return k.f;
    }
}

class EngineModeTable : public testing::TestWithParam<int32_t> {};

TEST_P(EngineModeTable, StagesCountersRingAndOutputs) {
    const int32_t mode = GetParam();
    const bool powerdown = mode == QUARIX_EC_MODE_POWERDOWN;
    const bool ringMode = mode == QUARIX_EC_MODE_ACTIVE || mode == QUARIX_EC_MODE_FREEZE;
    QuarixEcChannelConfig c = ConfigWith(64);  // T 4, N 4
    c.EcMode = mode;
    c.ToneDetect = 1;
    c.DiagMode = QUARIX_EC_DIAG_TDM_SOUT;
    c.RinDcRemoval = 0;
    c.RinAnr = 0;
    c.RoutGain = 6;  // the ring takes Rout before this gain; POWERDOWN ignores it
    c.Nlp = 0;
    c.Cn = 0;
    c.SoutAlcLevel = -6;
    Channel ch = Channel::Make(c);
    QuarixEcInstance &inst = Inst(ch);
    inst.FilterActive = 1;
    inst.Shadow.ShadowActive = 1;
    inst.EstimationState = kQuarixEcEstimationFinished;
    inst.Stats.EstimatorCount = 1;
    inst.StartupState = 1;  // a loud residual holds it there, so it runs in every block
    std::vector<uint8_t> diag(static_cast<std::size_t>(ch.config.DiagBufferBytes));

    ScopedTrace trace;
    Signal rin(3), sin(4);
    Block rinPrev{}, sinPrev{};
    std::vector<Block> rins;
    const int16_t superblockAfter[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "block " << i);
        const Block r = rin.next(), s = sin.next();
        const BlockOut out = RunBlock(ch.instance(), r, s, diag.data());
        if (powerdown) {
            EXPECT_EQ(out.rout, rinPrev);
            EXPECT_EQ(out.sout, sinPrev);
        }
        EXPECT_EQ(inst.SampleCounter, powerdown ? 0u : 32u * (i + 1));
        EXPECT_EQ(inst.Phase, powerdown ? 0 : (i + 1) % 4);
        EXPECT_EQ(inst.SuperblockCounter, powerdown ? 0 : superblockAfter[i]);
        rinPrev = r;
        sinPrev = s;
        rins.push_back(r);
    }

    for (const auto &[name, counts] : ExpectedOps()) EXPECT_EQ(trace.count(name), CountFor(counts, mode)) << name;
    for (const std::string &name : trace.calls()) EXPECT_TRUE(ExpectedOps().count(name)) << "unexpected " << name;

    // The first superblock fills slot 1 of the far-end ring with Rout, before
    // the Rout gain.
    const int16_t *ring = QuarixEcAt(inst, inst.FarEndRing);
    for (int slot = 0; slot < 4; ++slot) {
        for (int k = 0; k < 128; ++k) {
            const int16_t want = ringMode && slot == 1 ? rins[k / 32][k % 32] : 0;
            ASSERT_EQ(ring[128 * slot + k], want) << "slot " << slot << " sample " << k;
        }
    }
    EXPECT_EQ(inst.FarEndRingSlot, ringMode ? 1 : 0);

    // Estimation counters move in ACTIVE only; the search cycle outside POWERDOWN.
    const bool active = mode == QUARIX_EC_MODE_ACTIVE;
    EXPECT_EQ(inst.WindowGrowth, active ? 2 : 1);
    EXPECT_EQ(inst.WindowEnd, active ? 1 : 0);  // D - 1 + growth
    EXPECT_EQ(inst.SpectrumRingIndex, active ? 1 : 0);
    EXPECT_EQ(inst.SearchCycle, powerdown ? 0 : 1);
    EXPECT_EQ(inst.EstimationState, active ? kQuarixEcEstimationIdle : kQuarixEcEstimationFinished);
    EXPECT_EQ(inst.SearchStopState.StopCounterSeen, active ? 1 : 0);
}

std::string ModeName(const testing::TestParamInfo<int32_t> &info) {
    static const char *const names[] = {"Powerdown", "Active", "Reset", "Freeze"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineModeTable,
                         testing::Values(QUARIX_EC_MODE_POWERDOWN, QUARIX_EC_MODE_ACTIVE, QUARIX_EC_MODE_RESET,
                                         QUARIX_EC_MODE_FREEZE),
                         ModeName);

// The stages of a block that completes a superblock, in ACTIVE mode with every
// optional stage switched on.
TEST(EngineBlockStep, StageOrderAtPhaseThree) {
    for (const bool oldestPartition : {true, false}) {
        SCOPED_TRACE(oldestPartition ? "filter at partition T - 1" : "filter at partition 0");
        QuarixEcChannelConfig c = ConfigWith(64);  // T 4
        c.ToneDetect = 1;
        c.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
        c.Nlp = 0;
        c.Cn = 0;
        c.RinAlcLevel = -6;
        c.SoutAlcLevel = -6;
        Channel ch = Channel::Make(c);
        QuarixEcInstance &inst = Inst(ch);
        std::vector<uint8_t> diag(static_cast<std::size_t>(ch.config.DiagBufferBytes));
        Signal rin(5), sin(6);
        for (int i = 0; i < 3; ++i) (void)RunBlock(ch.instance(), rin.next(), sin.next(), diag.data());
        ASSERT_EQ(inst.Phase, 3);
        inst.FilterActive = 1;
        inst.EchoPartition = oldestPartition ? 3 : 0;
        inst.Shadow.ShadowActive = 1;
        inst.EstimationState = kQuarixEcEstimationFinished;
        inst.Stats.EstimatorCount = 1;
        inst.StartupState = 1;  // a loud residual holds it there

        ScopedTrace trace;
        (void)RunBlock(ch.instance(), rin.next(), sin.next(), diag.data());
        std::vector<std::string> want = {
            "block",
            "QuarixEcToneDetect", "QuarixEcToneDetect",              // 2: Sin, then Rin
            "QuarixEcAlc",                                           // 4
            "QuarixEcDcRemove", "QuarixEcDcRemove",                  // 6
            "QuarixEcSuppressGains", "QuarixEcSuppressFilterDesign",  // 8
            "QuarixEcSuppressFilterApply",
            "QuarixEcLevelDetect",                                   // 9
            "QuarixEcReferenceFetch", "FarEndRingWrite",             // 10, 11
            "QuarixEcEchoFilter", "QuarixEcShadowFilterTest", "QuarixEcDivergenceCheck",
            "QuarixEcDtmfGuard",                                     // 12
            "QuarixEcReferenceAnalyse", "QuarixEcResidualAnalyse",   // 13
            "QuarixEcCrossSpectrumAccumulate", "QuarixEcStartupState", "QuarixEcEstimationStep",  // 14
            "QuarixEcStatsUpdate", "QuarixEcSearchStopCheck",        // 15
            "QuarixEcSuppressGains", "QuarixEcSuppressFilterDesign",
            "QuarixEcLevelDetect",                                   // 16
            "QuarixEcComfortNoise",                                  // 17
            "QuarixEcSuppressFilterApply",                           // 19
            "QuarixEcAlc",                                           // 20
            "QuarixEcFilterCommit", "QuarixEcFilterActivate",        // 22
            "QuarixEcDiagCapture",                                   // 23
        };
        if (!oldestPartition) std::swap(want[10], want[11]);  // the ring write does not wait
        EXPECT_EQ(trace.calls(), want);
        EXPECT_EQ(inst.SoutFilter.FilterSlot, 1);
        EXPECT_EQ(inst.RinFilter.FilterSlot, 1);
    }
}

// The 15-bit superblock counter wraps when the phase becomes 3.
TEST(EngineBlockStep, SuperblockCounterWraps) {
    Channel ch = Channel::Make(ConfigWith(64));
    Inst(ch).SuperblockCounter = 0x7FFF;
    const Block zero{};
    for (int i = 0; i < 2; ++i) (void)RunBlock(ch.instance(), zero, zero);
    EXPECT_EQ(Inst(ch).SuperblockCounter, 0x7FFF);
    (void)RunBlock(ch.instance(), zero, zero);
    EXPECT_EQ(Inst(ch).SuperblockCounter, 0);
}

int16_t RoundHalfEvenSaturated(double v) {
    return static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
}

// With the level controls off the Rin path is the fixed gains alone: Rin-gain
// is Rin times its factor, and with DC removal and Rin suppression off Rout is
// that times the Rout factor, one block late.  At 0 dB both are exact copies.
TEST(EngineBlockStep, FixedGainPathOfRin) {
    struct Case {
        int32_t rinGainDb, routGainDb, sinGainDb;
        double rinFactor, routFactor, sinFactor;
    } cases[] = {
        {0, 0, 0, 1.0, 1.0, 1.0},
        {6, -6, 6, 2.0, 0.5, 2.0},
        {-6, 12, -24, 0.5, 4.0, 16.0 / 256},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "Rin " << k.rinGainDb << " dB, Rout " << k.routGainDb << " dB");
        QuarixEcChannelConfig c = ConfigWith(64);
        c.RinDcRemoval = 0;
        c.RinAnr = 0;
        c.RinGain = k.rinGainDb;
        c.RoutGain = k.routGainDb;
        c.SinGain = k.sinGainDb;
        Channel ch = Channel::Make(c);
        QuarixEcInstance &inst = Inst(ch);
        Signal rin(8), sin(9);
        Block expectedRout{};
        for (int i = 0; i < 600; ++i) {
            inst.RinAlc.GainQ14 = 1000;  // level 12 holds the control at unity
            const Block r = rin.next(), s = sin.next();
            const BlockOut out = RunBlock(ch.instance(), r, s);
            ASSERT_EQ(inst.RinAlc.GainQ14, 16384);
            ASSERT_EQ(out.rout, expectedRout) << "block " << i;
            for (int n = 0; n < 32; ++n) {
                const int16_t gained = RoundHalfEvenSaturated(r[n] * k.rinFactor);
                ASSERT_EQ(inst.RinGainBlock[n], gained) << "block " << i << " sample " << n;
                ASSERT_EQ(inst.SinGainBlock[n], RoundHalfEvenSaturated(s[n] * k.sinFactor));
                expectedRout[n] = RoundHalfEvenSaturated(gained * k.routFactor);
            }
            if (k.rinGainDb == 0 && k.routGainDb == 0) {
                ASSERT_EQ(expectedRout, r);
            }
        }
    }
}

// The histories of a superblock hold its blocks in time order; at phase 3 the
// last 16 samples of the residual and Rin histories move ahead of them.
TEST(EngineBlockStep, HistoriesAndOverlaps) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.RinDcRemoval = 0;
    c.SinDcRemoval = 0;
    c.RinAnr = 0;
    Channel ch = Channel::Make(c);
    const QuarixEcInstance &inst = Inst(ch);
    Signal rin(12), sin(13);
    std::vector<Block> rins, sins;
    for (int i = 0; i < 4; ++i) {
        rins.push_back(rin.next());
        sins.push_back(sin.next());
        (void)RunBlock(ch.instance(), rins.back(), sins.back());
    }
    for (int k = 0; k < 128; ++k) {
        const int16_t r = rins[k / 32][k % 32], s = sins[k / 32][k % 32];
        ASSERT_EQ(inst.SinHistory[k], s) << k;
        ASSERT_EQ(inst.ResidualHistory[16 + k], s) << k;  // no active filter
        ASSERT_EQ(inst.RinHistory[16 + k], r) << k;
        ASSERT_EQ(inst.RinSuppressedHistory[k], r) << k;  // no Rin suppression
    }
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(inst.ResidualHistory[k], sins[3][16 + k]) << k;
        EXPECT_EQ(inst.RinHistory[k], rins[3][16 + k]) << k;
    }
    for (int k = 0; k < 32; ++k) EXPECT_EQ(inst.DtmfSinBlock[k], sins[2][k]) << "the Sin block of phase 2";
}

// While a near-end key tone holds the bypass, the current Sout tap set is the
// pass-through filter and the comfort-noise ring is silent.
TEST(EngineBlockStep, DtmfBypassPassesSoutThrough) {
    Channel ch = Channel::Make(ConfigWith(64));
    QuarixEcInstance &inst = Inst(ch);
    for (auto &slot : inst.SoutFilter.FilterSlots) std::fill_n(slot, 17, int16_t{1234});
    std::fill_n(inst.SoutNoise.NoiseRing, 64, int16_t{77});
    inst.DtmfBypassHold = 1;
    const Block zero{};
    (void)RunBlock(ch.instance(), zero, zero);
    const int16_t *current = inst.SoutFilter.FilterSlots[inst.SoutFilter.FilterSlot];
    for (int k = 0; k < 16; ++k) EXPECT_EQ(current[k], k == 8 ? 8192 : 0) << k;
    const int16_t *other = inst.SoutFilter.FilterSlots[1 - inst.SoutFilter.FilterSlot];
    for (int k = 0; k < 17; ++k) EXPECT_EQ(other[k], 1234) << "the other set is left alone, tap " << k;
    for (int k = 0; k < 64; ++k) EXPECT_EQ(inst.SoutNoise.NoiseRing[k], 0) << k;
}

}  // namespace
