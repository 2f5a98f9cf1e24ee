// The estimator sub-record of real estimation passes: a gated far end through
// a delayed, dispersive echo path, processed in ACTIVE with diagnostics on.
// The records, read with the test-side parser, appear in the blocks whose
// passes end and agree with the engine's state there; the solution and taps
// they carry agree with each other from pass to pass, and the filter is the
// echo path's response.
#include "engine/instance/instance.h"
#include "tests/engine/channel.h"
#include "diag/record.h"
#include "tests/engine/talker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 32;
constexpr int kBlocksPerSecond = 250;
constexpr int kPartitionSamples = 128;
constexpr int kTailMs = 64;          // T 4
constexpr int kBulkDelayMs = 16;     // D 1
constexpr int kBulkPartitions = 1;
constexpr int kEchoPartition = 1;
constexpr int kEchoDelay = (kBulkPartitions + kEchoPartition) * kPartitionSamples + 40;  // samples
// The filter's tap j weights the far-end sample (D + p) x 128 + 127 - j back.
constexpr int kTapZeroDelay = (kBulkPartitions + kEchoPartition) * kPartitionSamples + 127;

// The hybrid's response after the delay: about 10 dB of echo return loss.
const std::vector<double> kResponse = {0.0, 0.24, -0.17, 0.10, -0.06, 0.03, -0.015};

// A far end and its echo, a block at a time.
class EchoScene {
public:
    void Next(std::vector<int16_t> &rin, std::vector<int16_t> &sin) {
        for (int n = 0; n < kBlock; ++n) {
            far_.push_back(talker_.Next());
            rin[n] = far_.back();
            double echo = lineNoise_(lineRng_);
            for (std::size_t k = 0; k < kResponse.size(); ++k) {
                const long t = static_cast<long>(far_.size()) - 1 - kEchoDelay - static_cast<long>(k);
                if (t >= 0) echo += kResponse[k] * far_[static_cast<std::size_t>(t)];
            }
            sin[n] = static_cast<int16_t>(std::lround(echo));
        }
    }

private:
    GatedTalker talker_{2027};
    std::mt19937 lineRng_{11};
    std::normal_distribution<double> lineNoise_{0.0, 3.0};  // about -80 dBFS
    std::vector<int16_t> far_;
};

// The engine's state at the end of the block whose record carries `e`.
void ExpectEstimatorIsTheState(const diag::Estimator &e, const QuarixEcInstance &inst, uint32_t counter) {
    const QuarixEcSolverState &s = inst.Solver;
    EXPECT_EQ(e.counter, counter);
    EXPECT_EQ(e.status, inst.EstimationStatus);
    EXPECT_EQ(e.candidate, inst.CandidatePartition);
    EXPECT_EQ(e.farAuto0, QuarixEcAt(inst, inst.Search.FarAutoSpectrum)[0]);
    EXPECT_EQ(e.candidateEnergy, QuarixEcAt(inst, inst.Search.PartitionEnergy)[inst.CandidatePartition]);
    EXPECT_EQ(e.rowShift, inst.Search.RowShift);
    EXPECT_EQ(e.iteration, s.Iteration);
    EXPECT_EQ(e.bestReduction, s.BestReduction);
    EXPECT_EQ(e.energy, s.Energy);
    EXPECT_EQ(e.energyExponent, s.EnergyExponent);
    EXPECT_EQ(e.tail, 4);
    EXPECT_EQ(e.searchTail, 4);
    std::array<int32_t, 32> energies{};
    std::copy_n(QuarixEcAt(inst, inst.Search.PartitionEnergy), 4, energies.begin());
    EXPECT_EQ(e.partitionEnergy, energies);
    EXPECT_EQ(e.solution, std::to_array(s.Solution));
    EXPECT_EQ(e.solutionExponent, s.SolutionExponent);
    EXPECT_EQ(e.successCycle, inst.SuccessCycle);
    EXPECT_EQ(e.taps, std::to_array(inst.EchoTaps));
    EXPECT_EQ(e.tapExponent, inst.EchoTapExponent);
    EXPECT_EQ(e.echoPartition, inst.EchoPartition);
    EXPECT_TRUE(e.zerosHold);
}

// The taps an accepted solution gives: tap j is the upper 16 bits of solution
// value j + 1, the last tap is 0, and E is the solution's exponent + 31.
void ExpectTapsOf(const diag::Estimator &taps, const diag::Estimator &solution) {
    for (int j = 0; j < 127; ++j)
        EXPECT_EQ(taps.taps[j], static_cast<int16_t>(static_cast<uint32_t>(solution.solution[j + 1]) >> 16)) << j;
    EXPECT_EQ(taps.taps[127], 0);
    EXPECT_EQ(taps.tapExponent, solution.solutionExponent + 31);
    EXPECT_EQ(taps.echoPartition, solution.candidate);
}

// The filter a record carries against the echo path: the squared difference
// of the coefficients (tap j worth tap x 2^(E - 15) at the far-end delay
// (D + p) x 128 + 127 - j) and the response, as a share of its energy.
double MisfitOf(const diag::Estimator &e) {
    double misfit = 0, energy = 0;
    for (int j = 0; j < 128; ++j) {
        const int k = kTapZeroDelay - j - kEchoDelay;
        const double h = k >= 0 && k < static_cast<int>(kResponse.size()) ? kResponse[k] : 0.0;
        const double c = std::ldexp(e.taps[j], e.tapExponent - 15);
        misfit += (c - h) * (c - h);
        energy += h * h;
    }
    return misfit / energy;
}

TEST(EngineEstimationRecord, RealPassesAgreeWithTheEngineAndCarryTheEchoPath) {
    QuarixEcChannelConfig c = ConfigWith(kTailMs, kBulkDelayMs);
    c.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    c.RinAnr = 0;  // the far-end reference is Rin itself, without the suppression filter's delay
    Channel ch = Channel::Make(c);
    QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
    std::vector<uint8_t> buffer(static_cast<std::size_t>(ch.config.DiagBufferBytes));

    EchoScene scene;
    std::vector<int16_t> rin(kBlock), sin(kBlock), rout(kBlock), sout(kBlock);
    std::optional<diag::Estimator> previous;  // the record of the last pass
    bool swapped = false;                     // a shadow swap since that pass
    int passes = 0, installs = 0, swaps = 0;
    for (int block = 0; block < 10 * kBlocksPerSecond && (passes < 3 || swaps == 0); ++block) {
        scene.Next(rin, sin);
        const int16_t passesBefore = inst.EstimationPasses;
        const int16_t shadowEventsBefore = inst.ShadowEvents;
        const int16_t activeBefore = inst.FilterActive;
        int32_t bytes = -1;
        const QuarixEcProcessBuffers io = {rin.data(), sin.data(), rout.data(), sout.data(), &bytes, buffer.data()};
        ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
        std::string error;
        const auto records = diag::ParseRecords(buffer.data(), static_cast<std::size_t>(bytes), error);
        ASSERT_TRUE(records) << error;
        ASSERT_EQ(records->size(), 1u);
        const diag::Record &r = records->front();
        ASSERT_EQ(r.counter, static_cast<uint32_t>(kBlock * block));
        SCOPED_TRACE("block " + std::to_string(block));

        // Sub-records exactly in the blocks whose events happened.
        ASSERT_EQ(r.estimator.has_value(), inst.EstimationPasses != passesBefore);
        ASSERT_EQ(r.shadow.has_value(), inst.ShadowEvents != shadowEventsBefore);
        if (r.shadow) {
            const diag::Shadow sh = diag::ReadShadow(*r.shadow);
            EXPECT_EQ(sh.counter, r.counter);
            EXPECT_EQ(sh.status, inst.EstimationStatus);
            EXPECT_EQ(sh.activeEnergy, inst.Shadow.ShadowActiveEnergy);
            EXPECT_EQ(sh.candidateEnergy, inst.Shadow.ShadowCandidateEnergy);
            EXPECT_EQ(sh.blocks, inst.Shadow.ShadowBlocks);
            swapped |= sh.status >= 50 && sh.status <= 53;  // the candidate went in
        }
        if (!r.estimator) continue;
        ++passes;
        const diag::Estimator e = diag::ReadEstimator(*r.estimator);
        ExpectEstimatorIsTheState(e, inst, r.counter);
        if (HasFailure()) return;  // the first pass that disagrees says enough
        if (activeBefore == 0 && inst.FilterActive == 1) {
            // The first filter: the pass's own solution went in.
            ++installs;
            EXPECT_EQ(e.status, 0);
            ExpectTapsOf(e, e);
        } else if (swapped && previous) {
            // A swap put in the candidate of the pass before.
            ++swaps;
            ExpectTapsOf(e, *previous);
        }
        swapped = false;
        previous = e;
        // From then on the filter sits at the echo's partition and is the
        // echo path within 0.5 % of its energy.
        if (inst.FilterActive == 1) {
            EXPECT_EQ(e.echoPartition, kEchoPartition);
            EXPECT_LT(MisfitOf(e), 0.005);
        }
    }
    EXPECT_EQ(installs, 1);
    EXPECT_GE(swaps, 1);
    EXPECT_GE(passes, 3);
}

}  // namespace
