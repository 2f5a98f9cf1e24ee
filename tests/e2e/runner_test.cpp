/*
 * Smoke run of the end-to-end runner with linear settings; it asserts only that no fault comes
 * back and prints the run's events for a reader.
 */
#include "simcard/signals.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

TEST(E2eRunner, Smoke) {
    simcard::ChannelSource source(1, false);
    std::vector<int16_t> rin, sin;
    // 12 * 8000 samples make twelve seconds at the 8000 per second the prints divide by.
    for (int i = 0; i < 12 * 8000; ++i) {
        const auto s = source.Next();
        rin.push_back(s.rin);
        sin.push_back(s.sin);
    }
    const e2e::ScenarioRun run = e2e::RunScenario(e2e::LinearConfig(64), rin, sin);
    EXPECT_EQ(run.fault, "");
    for (auto a : run.activations) std::printf("activation %.3f s partition %d\n", a.sample / 8000.0, a.partition);
    for (auto a : run.swaps) std::printf("swap %.3f s partition %d\n", a.sample / 8000.0, a.partition);
    for (auto d : run.divergences) std::printf("divergence %.3f s\n", d / 8000.0);
    std::printf("passes %d final partition %d, path delay %d\n", run.estimationPasses, run.FinalPartition(), source.Path().bulkDelay);
    // ERLE from 8 s on is raw Sin energy over residual energy, without band filtering.
    double e = 0, r = 0;
    for (std::size_t i = 8 * 8000; i < sin.size(); ++i) { e += double(sin[i]) * sin[i]; r += double(run.residual[i]) * run.residual[i]; }
    std::printf("erle last 4 s %.1f dB\n", 10 * std::log10(e / r));
}

}  // namespace
