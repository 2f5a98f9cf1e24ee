// The card's measurement of the Sout it gets back, driven through its device
// operations by a stand-in service whose answers are known.
#include "simcard/signals.h"
#include "simcard/sim_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using simcard::CardPlan;
using simcard::ChannelPlan;
using simcard::SimCard;
using simcard::SoutMeasure;

enum class Answer { kPassThrough, kEchoRemoved, kZeros };

constexpr int kFrames = 150;
constexpr int kSamples = 160;
constexpr int kLatency = 64;

// Plays every frame of channel 0 and answers each Sin sample 64 samples late:
// as it came, with the channel's echo taken out, or as 0.
SoutMeasure PlayAndMeasure(const std::string &root, Answer answer, std::string *summary) {
    CardPlan plan;
    plan.root = root;
    plan.idleWait = false;
    ChannelPlan channel;
    channel.frames = kFrames;
    channel.samplesPerFrame = kSamples;
    channel.nearEnd = true;
    plan.channels = {channel};
    SimCard card(plan);
    // The same signals as the card's, made independently here.
    const simcard::ChannelSignals s = simcard::MakeChannelSignals(0, kFrames * kSamples, true);

    const int fd = card.Open(card.DevicePath(0).c_str());
    EXPECT_GE(fd, 0);
    std::vector<int16_t> sent;
    for (int f = 0; f < kFrames; ++f) {
        pollfd event{fd, POLLIN, 0};
        EXPECT_EQ(card.Poll(&event, 1, 0), 1);
        uint8_t frame[640];
        EXPECT_EQ(card.Read(fd, frame, sizeof frame), 4 * kSamples);
        int16_t out[kSamples];
        for (int i = 0; i < kSamples; ++i) {
            const int t = f * kSamples + i - kLatency;
            double v = 0.0;
            if (t >= 0 && answer != Answer::kZeros) {
                v = s.sin[t];
                if (answer == Answer::kEchoRemoved) v -= s.echo[t];
            }
            out[i] = static_cast<int16_t>(std::lround(v));
        }
        EXPECT_EQ(card.Write(fd, out, sizeof out), static_cast<ssize_t>(sizeof out));
    }
    EXPECT_EQ(card.Close(fd), 0);

    char *text = nullptr;
    size_t bytes = 0;
    std::FILE *out = open_memstream(&text, &bytes);
    card.PrintSummary(out, 1);
    std::fclose(out);
    *summary = std::string(text, bytes);
    std::free(text);
    return card.Measure(0);
}

TEST(SimCardMeasure, EchoReductionNearEndKeptAndSilence) {
    char pattern[] = "/tmp/quarix-simcard-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    std::string summary;

    SoutMeasure m = PlayAndMeasure(root + "/pass", Answer::kPassThrough, &summary);
    EXPECT_FALSE(m.silent);
    EXPECT_GT(m.farFrames, 10);
    EXPECT_GT(m.nearFrames, 10);
    EXPECT_NEAR(m.echoReductionDb, 0.0, 1e-9);  // Sout is Sin
    EXPECT_NEAR(m.nearKeptDb, 0.0, 0.3);        // the talker plus line noise
    EXPECT_NE(summary.find("  echo reduction       0.0 dB"), std::string::npos) << summary;
    EXPECT_NE(summary.find("  near-end kept        0.0 dB"), std::string::npos) << summary;

    m = PlayAndMeasure(root + "/removed", Answer::kEchoRemoved, &summary);
    EXPECT_FALSE(m.silent);
    EXPECT_GT(m.echoReductionDb, 20.0);  // only line noise is left
    EXPECT_NEAR(m.nearKeptDb, 0.0, 0.3);

    m = PlayAndMeasure(root + "/zeros", Answer::kZeros, &summary);
    EXPECT_TRUE(m.silent);
    EXPECT_NE(summary.find("  Sout                 SILENT"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("echo reduction"), std::string::npos) << summary;

    std::filesystem::remove_all(root);
}

}  // namespace
