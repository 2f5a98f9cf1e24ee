// The divergence check of the echo filter: the grades, the score, the peak
// rule, what a divergence resets, and the bypass.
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

}  // namespace
