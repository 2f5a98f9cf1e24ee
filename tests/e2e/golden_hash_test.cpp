// Golden hashes of whole engine runs: every Sout, Rout and diagnostic byte of
// a set of scenarios, one per settings group of the end-to-end tests and both
// sample rates, hashed and compared with values kept here.  A guard while the
// engine is made faster: no such change may move one of them.  They are not an
// oracle (the oracle tests sit beside them) and change only in a commit that
// changes the engine's output on purpose and says why.
//
// Each processor build of the library runs every scenario (the channel's
// initialisation forces the build instead of detecting one), and each must give
// the same bytes: a channel's output must not depend on the processor it runs on.
// The one exception is the generic build of the i386 deliverable, whose float
// core is the x87 unit: it keeps values of its own.  The SSE builds of the i386
// deliverable give the x86-64 values.
//
// QUARIX_GOLDEN_PRINT=1 prints the table as it should read for the running
// build, for a commit that changes the output on purpose.
#include "dsp/core/dispatch.h"
#include "engine/quarix_ec.h"
#include "engine/math/transform_set.h"
#include "simcard/signals.h"
#include "tests/dsp/core/build_test.h"
#include "tests/e2e/scenario_runner.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

struct GoldenCase {
    const char *name;
    uint64_t sse;  // every build with an SSE float core (all of x86-64, the SSE builds of i386)
    uint64_t x87;  // the generic build of the i386 deliverable
};

// clang-format off
constexpr GoldenCase kGolden[] = {
    {"linear-128-double-talk-polarity", 0x535E73C6779744F0u, 0x25D604E6DF48E96Fu},
    {"linear-64-bulk-mulaw-shape",      0x6CBEFE77509D1FABu, 0x5D2A7E541AF7EA3Eu},
    {"linear-32-pink-delay",            0xFA1774DA8D85C835u, 0x851CD32F0A19D816u},
    {"service-eventful",                0xA1E2901F450D0FC2u, 0x735AE9ED2928BCE4u},
    {"service-beyond-tail",             0x8A623F7EEB51DA0Cu, 0xBA55EA5F46F92CBBu},
    {"every-stage-tone",                0xEE417FF64B84F459u, 0xA9944E509BBF794Fu},
    {"wideband-defaults",               0x9E25E21A1B31BD64u, 0x9E25E21A1B31BD64u},
    {"wideband-service",                0x38E8A5398D3C547Du, 0xE8A57CCB1DE87633u},
};
// clang-format on

// FNV-1a, 64 bits.
class Hash {
public:
    void Add(const void *data, std::size_t bytes) {
        const auto *p = static_cast<const uint8_t *>(data);
        for (std::size_t i = 0; i < bytes; ++i) value_ = (value_ ^ p[i]) * 0x100000001B3u;
    }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325u;
};

struct Scenario {
    QuarixEcChannelConfig config;
    simcard::ScenarioStreams streams;
};

// A 2100 Hz tone with a phase reversal every 450 ms added to Rin over
// [from, to) at 8000 samples per second: the answer tone of a modem, for the
// tone detector.  Integer arithmetic only, so that both deliverables make the
// same samples: y[n] = 2 cos(w) y[n-1] - y[n-2] with 2 cos(w) in Q14.
void AddAnswerTone(std::vector<int16_t> &rin, double from_s, double to_s) {
    constexpr int32_t kTwoCosQ14 = -2571;  // 2 cos(2 pi 2100 / 8000)
    constexpr int32_t kReversal = 3600;    // samples
    const auto first = static_cast<std::size_t>(from_s * simcard::kSampleRate);
    const auto last = std::min(rin.size(), static_cast<std::size_t>(to_s * simcard::kSampleRate));
    int32_t y1 = 0, y2 = -8000;  // a start of amplitude 8000
    for (std::size_t i = first; i < last; ++i) {
        const int32_t y = (kTwoCosQ14 * y1) / 16384 - y2;
        y2 = y1, y1 = y;
        const int32_t sign = ((i - first) / kReversal) % 2 == 0 ? 1 : -1;
        rin[i] = static_cast<int16_t>(std::clamp(rin[i] / 4 + sign * y, -32768, 32767));
    }
}

// The scenarios, in the order of kGolden.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> out;
    const auto add = [&out](QuarixEcChannelConfig config, const simcard::ScenarioSpec &spec) {
        out.push_back({config, simcard::MakeScenario(spec)});
    };
    simcard::ScenarioSpec s;

    // Linear settings: double talk and a polarity flip, a 128 ms tail.
    s = {};
    s.seed = 11, s.seconds = 6, s.bulkDelay = 40, s.erlDb = 6, s.lineNoiseDbfs = -70;
    s.nearOn = {{2.5, 3.5}}, s.change = simcard::PathChange::Polarity, s.changeAt_s = 4;
    add(LinearConfig(128), s);

    // A bulk delay, mu-law and a new hybrid.
    s = {};
    s.seed = 12, s.seconds = 6, s.bulkDelay = 300, s.erlDb = 12, s.muLaw = true, s.lineNoiseDbfs = -60;
    s.change = simcard::PathChange::Shape, s.changeAt_s = 4;
    add(LinearConfig(64, 32), s);

    // The shortest tail on pink noise, the path's delay moving.
    s = {};
    s.seed = 13, s.seconds = 5, s.far = simcard::FarKind::PinkNoise, s.bulkDelay = 20, s.erlDb = 9;
    s.change = simcard::PathChange::Delay, s.changeDelay = 90, s.changeAt_s = 3;
    add(LinearConfig(32), s);

    // The service's settings over double talk and a path change.
    s = {};
    s.seed = 7, s.seconds = 6, s.bulkDelay = 180, s.erlDb = 9, s.lineNoiseDbfs = -65;
    s.nearOn = {{2.5, 3.5}}, s.change = simcard::PathChange::Polarity, s.changeAt_s = 4.5, s.muLaw = true;
    add(ServiceConfig(), s);

    // The service's settings with the echo beyond the tail, over double talk.
    s = {};
    s.seed = 8, s.seconds = 6, s.bulkDelay = 640, s.erlDb = 6, s.lineNoiseDbfs = -68;
    s.nearOn = {{3, 4.5}};
    add(ServiceConfig(), s);

    // Every stage on: suppression both ways, level control, gains, the tone detector.
    s = {};
    s.seed = 14, s.seconds = 6, s.bulkDelay = 60, s.erlDb = 6, s.lineNoiseDbfs = -62;
    s.farOn = {{0, 2}, {3.5, 6}}, s.nearOn = {{1.5, 3}};
    {
        QuarixEcChannelConfig c = QuarixEcChannelConfigDefault;
        c.RinNlp = 1, c.RinAlcLevel = -24, c.SoutAlcLevel = -18;
        c.RinGain = 3, c.SinGain = -3, c.RoutGain = 6, c.SoutGain = 2, c.ToneDetect = 1;
        add(c, s);
        AddAnswerTone(out.back().streams.rin, 4.0, 5.5);
    }

    // 16 kHz: the engine's defaults and the service's settings.
    s = {};
    s.seed = 15, s.seconds = 4, s.sampleRate = 16000, s.bulkDelay = 100, s.erlDb = 6, s.lineNoiseDbfs = -66;
    s.nearOn = {{2, 3}};
    {
        QuarixEcChannelConfig c = QuarixEcChannelConfigDefault;
        c.WideBand = 1;
        add(c, s);
        c = ServiceConfig();
        c.WideBand = 1;
        s.seed = 16, s.change = simcard::PathChange::Polarity, s.changeAt_s = 3;
        add(c, s);
    }
    return out;
}

// Runs a fresh channel over the scenario and hashes every output byte.
uint64_t RunAndHash(const Scenario &sc) {
    QuarixEcChannelConfig config = sc.config;
    config.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    config.SamplesPerCall = kBlock;
    config.InstanceBytes = 0;
    config.DiagBufferBytes = 0;
    Channel ch = Channel::Make(config);
    std::vector<uint8_t> diag(static_cast<std::size_t>(ch.config.DiagBufferBytes));
    Hash hash;
    const std::vector<int16_t> &rin = sc.streams.rin, &sin = sc.streams.sin;
    const std::size_t blocks = std::min(rin.size(), sin.size()) / kBlock;
    for (std::size_t b = 0; b < blocks; ++b) {
        int16_t rout[kBlock], sout[kBlock];
        int32_t bytes = -1;
        const QuarixEcProcessBuffers io = {rin.data() + b * kBlock, sin.data() + b * kBlock, rout, sout, &bytes,
                                           diag.data()};
        if (QuarixApiEcChannelProcess(ch.instance(), &io) != 0 || bytes < 0 ||
            bytes > static_cast<int32_t>(diag.size())) {
            ADD_FAILURE() << "block " << b << " failed";
            return 0;
        }
        hash.Add(sout, sizeof sout);
        hash.Add(rout, sizeof rout);
        hash.Add(diag.data(), static_cast<std::size_t>(bytes));
    }
    return hash.value();
}

// The channel's initialisation asks the library for the processor's build;
// here it gets the build under test instead.
DspCpuCode gForcedCode;
DspStatus ForceBuild() { return DspDispatchForce(gForcedCode); }

class GoldenHash : public dsp::test::BuildTest {};

TEST_P(GoldenHash, EveryScenarioGivesItsKeptHash) {
    const std::vector<Scenario> scenarios = Scenarios();
    ASSERT_EQ(scenarios.size(), std::size(kGolden));

    gForcedCode = GetParam().forceCode;
    QuarixEcTransformEntries entries = QuarixEcTransformEntriesDefault();
    entries.dispatchInit = ForceBuild;
    const QuarixEcTransformEntries *saved = QuarixEcSetTransformEntries(&entries);

    // One thread per scenario: the channels share nothing but the build.
    std::vector<uint64_t> hashes(scenarios.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < scenarios.size(); ++i)
            threads.emplace_back([&, i] { hashes[i] = RunAndHash(scenarios[i]); });
    }
    QuarixEcSetTransformEntries(saved);

    const bool x87 = sizeof(void *) == 4 && GetParam().variant == 0;
    const bool print = std::getenv("QUARIX_GOLDEN_PRINT") != nullptr;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const GoldenCase &g = kGolden[i];
        EXPECT_EQ(hashes[i], x87 ? g.x87 : g.sse)
            << g.name << " in the " << GetParam().label << " build: 0x" << std::hex << hashes[i];
        if (print) {
            const uint64_t sse = x87 ? g.sse : hashes[i], x87Value = x87 ? hashes[i] : g.x87;
            const std::string quoted = std::string("\"") + g.name + "\",";
            std::printf("    {%-34s 0x%016" PRIX64 "u, 0x%016" PRIX64 "u},\n", quoted.c_str(), sse, x87Value);
        }
    }
}

DSP_INSTANTIATE_BUILD_TEST(GoldenHash);

}  // namespace
}  // namespace e2e
