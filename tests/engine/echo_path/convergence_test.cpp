// The echo is cancelled without outside help: linear settings (no NLP, no
// comfort noise, no noise reduction), a gated noise far end standing in for
// speech and a short dispersive echo path; the filter is found, removes the
// echo, diverges when the path flips sign and is found again.
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"
#include "tests/engine/talker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kBlocksPerSecond = 250;
constexpr int kDelay = 40;  // samples of bulk delay in the echo path

TEST(EngineConvergence, FindsTheEchoPathCancelsItAndFindsItAgainAfterAFlip) {
    QuarixEcChannelConfig c = ConfigWith(64);
    c.Nlp = 0;
    c.Cn = 0;
    c.SoutAnr = 0;
    c.RinAnr = 0;
    Channel ch = Channel::Make(c);
    QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());

    GatedTalker talker(2024);
    // 40 samples of bulk delay, then the dispersive response.
    EchoPath path(kDelay, DispersiveResponse());
    std::mt19937 lineRng(7);
    std::normal_distribution<double> lineNoise(0.0, 3.0);  // about -80 dBFS
    constexpr int kFlipSecond = 16;
    constexpr int kSeconds = 30;
    int firstActivation = -1;
    int divergedAt = -1, reactivatedAt = -1;
    double echoWindow = 0, residualWindow = 0;
    std::vector<double> erleBeforeFlip, erleAfterFlip;
    for (int block = 0; block < kSeconds * kBlocksPerSecond; ++block) {
        const double sign = block >= kFlipSecond * kBlocksPerSecond ? -1.0 : 1.0;
        Block rin{}, sin{};
        std::vector<double> echo(32);
        for (int n = 0; n < 32; ++n) {
            rin[n] = talker.Next();
            echo[n] = sign * path.Next(rin[n]);
            sin[n] = static_cast<int16_t>(std::lround(echo[n] + lineNoise(lineRng)));
        }
        const int16_t divergences = inst.DivergeEvents;
        (void)RunBlock(ch.instance(), rin, sin);
        const int16_t *residual = QuarixEcAt(inst, inst.ResidualHistoryBlock);
        if (inst.FilterActive == 1 && firstActivation < 0) firstActivation = block;
        if (block >= kFlipSecond * kBlocksPerSecond) {
            if (divergedAt < 0 && inst.DivergeEvents != divergences) divergedAt = block;
            if (divergedAt >= 0 && reactivatedAt < 0 && inst.FilterActive == 1 && inst.Divergence.DivergenceBypass == 0 &&
                block > divergedAt)
                reactivatedAt = block;
        }
        for (int n = 0; n < 32; ++n) {
            echoWindow += static_cast<double>(sin[n]) * sin[n];
            residualWindow += static_cast<double>(residual[n]) * residual[n];
        }
        if ((block + 1) % (2 * kBlocksPerSecond) == 0) {  // a 2-s window ends
            const int second = (block + 1) / kBlocksPerSecond;
            const double erle = 10 * std::log10(echoWindow / std::max(residualWindow, 1.0));
            std::printf("  %2d s: echo reduction %.1f dB\n", second, erle);
            if (second > 8 && second <= kFlipSecond) erleBeforeFlip.push_back(erle);
            if (second >= kFlipSecond + 4) erleAfterFlip.push_back(erle);
            echoWindow = residualWindow = 0;
        }
    }
    std::printf("  first activation %.2f s, divergence %.3f s after the flip, filter again %.2f s after it\n",
                firstActivation / double{kBlocksPerSecond},
                (divergedAt - kFlipSecond * kBlocksPerSecond) / double{kBlocksPerSecond},
                (reactivatedAt - kFlipSecond * kBlocksPerSecond) / double{kBlocksPerSecond});
    ASSERT_GE(firstActivation, 0) << "no filter was ever activated";
    EXPECT_LE(firstActivation, 6 * kBlocksPerSecond);
    for (double erle : erleBeforeFlip) EXPECT_GE(erle, 20.0);
    ASSERT_GE(divergedAt, 0) << "the flip was not caught";
    EXPECT_LE(divergedAt - kFlipSecond * kBlocksPerSecond, kBlocksPerSecond / 2);  // within the next burst
    ASSERT_GE(reactivatedAt, 0) << "no filter after the flip";
    // A new filter removes the flipped echo again within 4 s.
    for (double erle : erleAfterFlip) EXPECT_GE(erle, 20.0);
}

}  // namespace
