// The same streams give the same Sout and the same records, byte for byte:
// run twice, run after a re-initialisation of the same memory, and run on
// four channels in four threads at once.
#include "simcard/signals.h"
#include "tests/e2e/scenario_runner.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace e2e {
namespace {

// Double talk and a path change on a mu-law line, in the service's settings:
// every stage of the engine and every kind of record has its turn.
simcard::ScenarioStreams EventfulCall() {
    simcard::ScenarioSpec spec;
    spec.seed = 7;
    spec.seconds = 8;
    spec.bulkDelay = 180;
    spec.erlDb = 9;
    spec.lineNoiseDbfs = -65;
    spec.nearOn = {{3, 4.5}};
    spec.change = simcard::PathChange::Polarity;
    spec.changeAt_s = 5.5;
    spec.muLaw = true;
    return simcard::MakeScenario(spec);
}

void ExpectSameRun(const ScenarioRun &a, const ScenarioRun &b) {
    EXPECT_EQ(a.fault, "");
    EXPECT_EQ(b.fault, "");
    EXPECT_TRUE(a.sout == b.sout);
    EXPECT_TRUE(a.records == b.records);
}

TEST(EchoDeterminism, RepeatedReinitialisedAndConcurrentRunsAreByteIdentical) {
    const simcard::ScenarioStreams s = EventfulCall();
    const QuarixEcChannelConfig config = ServiceConfig();
    const ScenarioRun first = RunScenario(config, s.rin, s.sin);
    ASSERT_FALSE(first.activations.empty()) << "the call must exercise the filter";
    ASSERT_FALSE(first.divergences.empty());
    ExpectSameRun(first, RunScenario(config, s.rin, s.sin));
    ExpectSameRun(first, RunScenarioReinitialised(config, s.rin, s.sin, 1000));

    std::array<ScenarioRun, 4> concurrent;
    {
        std::array<std::jthread, 4> threads;
        for (std::size_t i = 0; i < threads.size(); ++i)
            threads[i] = std::jthread([&, i] { concurrent[i] = RunScenario(config, s.rin, s.sin); });
    }
    for (const ScenarioRun &run : concurrent) ExpectSameRun(first, run);
}

}  // namespace
}  // namespace e2e
