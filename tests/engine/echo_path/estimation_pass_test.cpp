// The estimation state machine through the block step: when each step of a
// pass runs (read from the step trace), a failed check, the hold of RESET and
// FREEZE, and the first peak search on a delayed far end.
#include "engine/echo_path/delay_search.h"
#include "engine/instance/instance.h"
#include "tests/engine/channel.h"
#include "tests/engine/echo_path/search_fixture.h"
#include "tests/engine/signals.h"
#include "tests/engine/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kLags = 128;

const std::set<std::string> &PassOps() {
    static const std::set<std::string> ops = {
        "QuarixEcDelaySearchPeak",  "QuarixEcDelayCorrelate", "QuarixEcCorrelationPrepare",
        "QuarixEcStatsRestart",     "QuarixEcFilterSolveStart", "QuarixEcDelaySearchReset",
        "QuarixEcFilterSolve",      "QuarixEcFilterCommit",   "QuarixEcFilterActivate",
    };
    return ops;
}

// A channel with T 4 and D 2 whose window stops growing in its first block:
// e = D, the cycle has e + T + 2 = 8 superblocks and ends (c - 1 = T + e) in
// block 4 x 7 - 1 = 27.  Row 1 is a flat spectrum of 100 and the far-end
// spectrum a flat one of 1000: the check passes with or without transforms.
class Pass {
public:
    static constexpr int kCycleEnd = 27;

    explicit Pass(bool crossSpectrum) : ch_(SearchChannel(4, 2)) {
        QuarixEcInstance &inst = Inst(ch_);
        inst.SearchStop = 1;
        if (crossSpectrum) FlatSpectrum(Row(inst, 1), 100);
        FlatSpectrum(FarAuto(inst), 1000);
    }

    QuarixEcInstance &inst() const { return Inst(ch_); }

    // Runs blocks of silence; returns the pass operations of each block.
    std::vector<std::vector<std::string>> Run(int blocks) {
        std::vector<std::vector<std::string>> ops;
        const Block zero{};
        for (int i = 0; i < blocks; ++i) {
            ScopedTrace trace;
            (void)RunBlock(ch_.instance(), zero, zero);
            std::vector<std::string> calls;
            for (const std::string &name : trace.calls())
                if (PassOps().count(name) != 0) calls.push_back(name);
            ops.push_back(calls);
            ++block_;
        }
        return ops;
    }
    int block() const { return block_; }

private:
    Channel ch_;
    int block_ = 0;
};

using OpsByBlock = std::map<int, std::vector<std::string>>;

void ExpectOps(const std::vector<std::vector<std::string>> &ops, int first, const OpsByBlock &want) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const int block = first + static_cast<int>(i);
        const auto it = want.find(block);
        EXPECT_EQ(ops[i], it == want.end() ? std::vector<std::string>{} : it->second) << "block " << block;
    }
}

// Peak search when the cycle ends (block b), correlation check at b + 4,
// solver start at b + 8, search reset at b + 12, the first solver iteration at
// b + 15 and then every fourth block; commit and activation at the end of the
// block in which the solve ended.
TEST(EngineEstimationPass, PassTiming) {
    Pass pass(true);
    QuarixEcInstance &inst = pass.inst();
    constexpr int b = Pass::kCycleEnd;
    const auto before = pass.Run(b);
    ExpectOps(before, 0, {});
    EXPECT_EQ(inst.SearchCycle, 6);
    EXPECT_EQ(inst.WindowEnd, 2);

    ExpectOps(pass.Run(1), b, {{b, {"QuarixEcDelaySearchPeak"}}});
    EXPECT_EQ(inst.EstimationState, 1);
    EXPECT_EQ(inst.CandidatePartition, 1);
    EXPECT_EQ(inst.SearchStop, 0);
    EXPECT_EQ(inst.StateBlocks, 1);

    ExpectOps(pass.Run(4), b + 1, {{b + 4, {"QuarixEcDelayCorrelate", "QuarixEcCorrelationPrepare"}}});
    EXPECT_EQ(inst.EstimationState, 2);
    EXPECT_EQ(inst.EstimationStatus, 0);
    // The peak search let the window grow again: e = 3 in block b + 4, whose
    // phase 3 moved c from 7 to 8.
    EXPECT_EQ(inst.SuccessCycle, 8);
    EXPECT_EQ(inst.EstimationPasses, 0);

    ExpectOps(pass.Run(4), b + 5, {{b + 8, {"QuarixEcFilterSolveStart"}}});
    EXPECT_EQ(inst.EstimationState, 3);
    ExpectOps(pass.Run(4), b + 9, {{b + 12, {"QuarixEcDelaySearchReset"}}});
    EXPECT_EQ(inst.EstimationState, 4);
    EXPECT_EQ(inst.SearchCycle, 0);
    EXPECT_EQ(inst.WindowLimit, 256);
    EXPECT_TRUE(std::all_of(Row(inst, 0), Row(inst, 4), [](int32_t v) { return v == 0; }));

    // Solver iterations from b + 15, every fourth block, until one of them
    // ends the solve: the commit and the activation close that block, and
    // the pass is over.
    const auto solving = pass.Run(48);
    bool ended = false;
    for (std::size_t i = 0; i < solving.size(); ++i) {
        const int after = 13 + static_cast<int>(i);
        std::vector<std::string> want;
        if (!ended && after >= 15 && (after - 15) % 4 == 0) {
            want.push_back("QuarixEcFilterSolve");
            if (solving[i].size() == 3) {
                want.insert(want.end(), {"QuarixEcFilterCommit", "QuarixEcFilterActivate"});
                ended = true;
            }
        }
        EXPECT_EQ(solving[i], want) << "block b + " << after;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(inst.EstimationState, 0);
}

// A failed check ends the pass in its own block: no commit, the pass counted,
// the statistics restarted, state 0 at the end of the block.  Nothing reset
// the cycle, and since the peak search the window grows in step with c, so
// the next superblock ends a cycle again.  The far-end spectrum stays what was
// accumulated (silence adds nothing to the flat spectrum).
TEST(EngineEstimationPass, FailedCheckEndsThePass) {
    Pass pass(false);  // no cross-spectrum: status 2
    QuarixEcInstance &inst = pass.inst();
    constexpr int b = Pass::kCycleEnd;
    std::vector<int32_t> spectrum(kWords);
    FlatSpectrum(spectrum.data(), 1000);
    const std::vector<std::string> failed = {"QuarixEcDelayCorrelate", "QuarixEcCorrelationPrepare",
                                             "QuarixEcStatsRestart"};
    ExpectOps(pass.Run(b + 5), 0, {{b, {"QuarixEcDelaySearchPeak"}}, {b + 4, failed}});
    EXPECT_EQ(inst.EstimationStatus, 2);
    EXPECT_EQ(inst.EstimationState, 0);
    EXPECT_EQ(inst.EstimationPasses, 1);
    EXPECT_EQ(inst.StateTransition, 0);
    EXPECT_EQ(inst.SearchCycle - 1, 4 + inst.WindowEnd);
    EXPECT_EQ(std::vector<int32_t>(FarAuto(inst), FarAuto(inst) + kWords), spectrum);
    ExpectOps(pass.Run(8), b + 5, {{b + 8, {"QuarixEcDelaySearchPeak"}}, {b + 12, failed}});
    EXPECT_EQ(inst.EstimationPasses, 2);
    EXPECT_EQ(inst.EstimationState, 0);
    EXPECT_EQ(std::vector<int32_t>(FarAuto(inst), FarAuto(inst) + kWords), spectrum);
    EXPECT_EQ(inst.SolverAutocorr[0], 256 * 1000) << "each check sees the same autocorrelation";
    EXPECT_EQ(inst.SolverAutocorr[1], 0);
}

// Failed checks one after the other (a silent near end: status 2), then an
// echo appears and, once the window has grown to its limit and a new cycle
// has gathered the echo, a check passes.  The far-end autocorrelation that
// reaches the solver has the shape of the far end's own: the sample
// autocorrelation of a coloured far end (first order, pole 0.9), computed
// from its samples, within a few hundredths after normalising both by lag 0.
TEST(EngineEstimationPass, AutocorrelationAfterFailedChecks) {
    constexpr int kTail = 4;
    constexpr int kEchoDelay = 300;  // partition 2
    for (const int failures : {1, 6}) {
        SCOPED_TRACE(testing::Message() << failures << " failed checks first");
        QuarixEcChannelConfig c = ConfigWith(16 * kTail);
        c.RinAlcLevel = 12;
        c.RinDcRemoval = 0;
        c.SinDcRemoval = 0;
        c.RinAnr = 0;
        Channel ch = Channel::Make(c);
        QuarixEcInstance &inst = Inst(ch);
        ASSERT_TRUE(TransformSetRuns(inst)) << "the transform set does not run";
        inst.WindowLimit = 24;

        std::mt19937 rng(static_cast<uint32_t>(failures));
        std::normal_distribution<double> drive(0.0, 450.0);  // about -30 dBFS after the pole
        std::vector<double> far;
        double state = 0;
        int failed = 0;
        bool passed = false;
        for (int block = 0; block < 4000 && !passed; ++block) {
            Block rin{}, sin{};
            for (int n = 0; n < 32; ++n) {
                state = 0.9 * state + drive(rng);
                const auto x = static_cast<int16_t>(std::clamp(std::lround(state), -32768L, 32767L));
                far.push_back(x);
                const long t = static_cast<long>(far.size()) - 1 - kEchoDelay;
                rin[static_cast<std::size_t>(n)] = x;
                if (failed >= failures && t >= 0)
                    sin[static_cast<std::size_t>(n)] = static_cast<int16_t>(far[static_cast<std::size_t>(t)] / 2);
            }
            ScopedTrace trace;
            (void)RunBlock(ch.instance(), rin, sin);
            if (trace.count("QuarixEcDelayCorrelate") == 0) continue;
            if (inst.EstimationStatus == 0) {
                passed = true;
            } else if (failed < failures) {
                EXPECT_EQ(inst.EstimationStatus, 2);
                ++failed;
            }
        }
        ASSERT_TRUE(passed);
        std::vector<double> oracle(kLags, 0.0);
        for (int l = 0; l < kLags; ++l)
            for (std::size_t n = 0; n + static_cast<std::size_t>(l) < far.size(); ++n) oracle[l] += far[n] * far[n + l];
        ASSERT_GT(inst.SolverAutocorr[0], 0);
        double worst = 0;
        for (int l = 0; l < kLags; ++l) {
            const double got = static_cast<double>(inst.SolverAutocorr[l]) / inst.SolverAutocorr[0];
            worst = std::max(worst, std::abs(got - oracle[l] / oracle[0]));
        }
        EXPECT_LT(worst, 0.03);
    }
}

// RESET and FREEZE hold the pass where it stands; only c moves.  Back in
// ACTIVE the pass goes on from there.
TEST(EngineEstimationPass, PassHeldOutsideActive) {
    for (const int32_t mode : {QUARIX_EC_MODE_RESET, QUARIX_EC_MODE_FREEZE}) {
        SCOPED_TRACE(mode == QUARIX_EC_MODE_RESET ? "RESET" : "FREEZE");
        Pass pass(true);
        QuarixEcInstance &inst = pass.inst();
        constexpr int b = Pass::kCycleEnd;
        (void)pass.Run(b + 6);
        ASSERT_EQ(inst.EstimationState, 2);
        const QuarixEcInstance held = inst;
        inst.Settings.EcMode = static_cast<uint8_t>(mode);
        ExpectOps(pass.Run(8), b + 6, {});
        EXPECT_EQ(inst.EstimationState, held.EstimationState);
        EXPECT_EQ(inst.StateBlocks, held.StateBlocks);
        EXPECT_EQ(inst.StateTransition, held.StateTransition);
        EXPECT_EQ(inst.WindowGrowth, held.WindowGrowth);
        EXPECT_EQ(inst.WindowLimit, held.WindowLimit);
        EXPECT_EQ(inst.WindowEnd, held.WindowEnd);
        EXPECT_EQ(inst.SpectrumRingIndex, held.SpectrumRingIndex);
        EXPECT_EQ(inst.SearchCycle, (held.SearchCycle + 2) % (held.WindowEnd + 4 + 2)) << "c moves";
        inst.Settings.EcMode = QUARIX_EC_MODE_ACTIVE;
        // Two blocks of state 2 were counted before the hold.
        ExpectOps(pass.Run(4), b + 14, {{b + 16, {"QuarixEcFilterSolveStart"}}});
    }
}

// The first peak search on a white-noise far end at -20 dBFS whose echo is
// the far end itself, d samples late, picks the partition whose lags hold
// delays (D + i) 128 + 1 to (D + i + 1) 128: ceil(d / 128) - 1 - D.  The
// window is limited to 40 superblocks, so that the cycle ends after about
// 44; the pass then goes on as timed above.
TEST(EngineEstimationPass, FirstPeakOnADelayedFarEnd) {
    constexpr int kTail = 4;
    constexpr int kWindow = 40;
    struct Case {
        int delay, d;
    } cases[] = {{0, 50}, {0, 128}, {0, 129}, {0, 300}, {0, 500}, {2, 256 + 60}, {2, 256 + 200}, {2, 256 + 511}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "D " << k.delay << " d " << k.d);
        QuarixEcChannelConfig c = ConfigWith(16 * kTail, 16 * k.delay);
        c.RinDcRemoval = 0;
        c.SinDcRemoval = 0;
        c.RinAnr = 0;
        Channel ch = Channel::Make(c);
        QuarixEcInstance &inst = Inst(ch);
        ASSERT_TRUE(TransformSetRuns(inst)) << "the transform set does not run";
        inst.WindowLimit = kWindow;

        std::mt19937 rng(static_cast<uint32_t>(k.d));
        std::normal_distribution<double> noise(0.0, 3277.0);  // -20 dBFS
        std::vector<int16_t> far;
        std::vector<std::string> passOps;
        int peakBlock = -1;
        int16_t status = -1;
        bool solved = false;
        for (int block = 0; block < 4 * (kWindow + 30); ++block) {
            Block rin{}, sin{};
            for (int n = 0; n < 32; ++n) {
                far.push_back(static_cast<int16_t>(std::clamp(std::lround(noise(rng)), -32768L, 32767L)));
                const long t = static_cast<long>(far.size()) - 1 - k.d;
                rin[static_cast<std::size_t>(n)] = far.back();
                sin[static_cast<std::size_t>(n)] = t >= 0 ? far[static_cast<std::size_t>(t)] : 0;
            }
            ScopedTrace trace;
            (void)RunBlock(ch.instance(), rin, sin);
            if (trace.count("QuarixEcDelaySearchPeak") != 0 && peakBlock < 0) {
                peakBlock = block;
                EXPECT_EQ(inst.CandidatePartition, (k.d + 127) / 128 - 1 - k.delay);
            }
            if (trace.count("QuarixEcDelayCorrelate") != 0) {
                EXPECT_EQ(block, peakBlock + 4);
                status = inst.EstimationStatus;
            }
            if (peakBlock >= 0 && status == 0 && !solved) {
                const int after = block - peakBlock;
                EXPECT_EQ(trace.count("QuarixEcFilterSolveStart"), after == 8 ? 1u : 0u) << "block b + " << after;
                EXPECT_EQ(trace.count("QuarixEcDelaySearchReset"), after == 12 ? 1u : 0u) << "block b + " << after;
                EXPECT_EQ(trace.count("QuarixEcFilterSolve"), after >= 15 && (after - 15) % 4 == 0 ? 1u : 0u)
                    << "block b + " << after;
                solved = trace.count("QuarixEcFilterCommit") != 0;  // the solve ended: the pass is over
            }
        }
        EXPECT_GE(peakBlock, 0) << "no cycle end";
        EXPECT_EQ(status, 0) << "correlation check of a clean echo";
    }
}

}  // namespace
