// The simulated card's signals and its measurement of the Sout it gets back,
// driven through its device operations by a stand-in service whose answers are
// known, and quarixd-sim's echo figures with both engines.  The oracle is the
// whole run held at once: every stream of a channel generated in one piece and
// measured over the complete Sin and Sout at the latency the answers were
// given.
#include "simcard/signals.h"
#include "simcard/sim_card.h"

#include "tests/emulator.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using simcard::CardPlan;
using simcard::ChannelPlan;
using simcard::SimCard;
using simcard::SoutMeasure;

constexpr int kLatency = 64;  // the service's: the engine's block and its own

// A channel's streams for a whole run, made in one piece: the talkers, the
// noise and the echo path of the channel, the echo a convolution over the
// complete Rin.
struct WholeRun {
    std::vector<int16_t> rin, sin;
    std::vector<double> echo, nearEnd;
};

int16_t Rounded(double v) { return static_cast<int16_t>(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0)); }

WholeRun MakeWholeRun(int channel, int samples, bool nearEnd) {
    const auto seed = static_cast<uint32_t>(channel);
    simcard::Talker far(0x1234567u + 7919u * seed, 2500.0, 0.1);
    simcard::Talker near(0x7654321u + 104729u * seed, 1500.0, 1.4);
    simcard::Random noise(0xABCDEFu + 31u * seed);
    const simcard::EchoPath path = simcard::ChannelEchoPath(channel);
    WholeRun s;
    s.rin.resize(samples);
    s.sin.resize(samples);
    s.echo.assign(samples, 0.0);
    s.nearEnd.assign(samples, 0.0);
    for (int t = 0; t < samples; ++t) s.rin[t] = Rounded(far.Next());
    for (int t = 0; t < samples; ++t) {
        for (size_t k = 0; k < path.response.size() && t - path.bulkDelay - static_cast<int>(k) >= 0; ++k) {
            s.echo[t] += path.response[k] * s.rin[t - path.bulkDelay - k];
        }
        // The talker and the noise draw in this order, sample by sample.
        if (nearEnd) s.nearEnd[t] = near.Next();
        s.sin[t] = Rounded(s.echo[t] + s.nearEnd[t] + path.noiseRms * noise.Gaussian());
    }
    return s;
}

// The measurement over a whole run: per frame of n Sin samples played, the
// Sout samples latency later; far-end single talk (also from 2 s on) and
// near-end single talk.
SoutMeasure MeasureWholeRun(const WholeRun &s, const std::vector<int16_t> &sinPlayed,
                            const std::vector<int16_t> &sout, int n, int latency) {
    SoutMeasure m;
    m.silent = std::all_of(sout.begin(), sout.end(), [](int16_t v) { return v == 0; });
    m.latency = latency;
    const double speech = n * 900.0;
    double farSin = 0, farSout = 0, lateSin = 0, lateSout = 0, nearTalker = 0, nearSout = 0;
    for (size_t first = 0; first + n <= sinPlayed.size() && first + n + latency <= sout.size(); first += n) {
        double echo = 0, nearEnd = 0, in = 0, out = 0;
        for (size_t t = first; t < first + n; ++t) {
            echo += s.echo[t] * s.echo[t];
            nearEnd += s.nearEnd[t] * s.nearEnd[t];
            in += double(sinPlayed[t]) * sinPlayed[t];
            out += double(sout[t + latency]) * sout[t + latency];
        }
        if (echo >= speech && nearEnd == 0.0) {
            farSin += in;
            farSout += out;
            ++m.farFrames;
            if (first >= 16000) {
                lateSin += in;
                lateSout += out;
                ++m.settledFarFrames;
            }
        } else if (nearEnd >= speech && echo < speech / 100.0) {
            nearTalker += nearEnd;
            nearSout += out;
            ++m.nearFrames;
        }
    }
    const auto db = [](double in, double out) { return out > 0 ? 10.0 * std::log10(in / out) : HUGE_VAL; };
    if (m.farFrames > 0) m.echoReductionDb = db(farSin, farSout);
    if (m.settledFarFrames > 0) m.settledEchoReductionDb = db(lateSin, lateSout);
    if (m.nearFrames > 0) {
        m.nearSoutZero = nearSout == 0.0;
        if (nearSout > 0) m.nearKeptDb = 10.0 * std::log10(nearSout / nearTalker);
    }
    return m;
}

TEST(SimCardSignals, StreamedChannelsEqualTheWholeRun) {
    constexpr int kSamples = 3 * simcard::kSampleRate;
    for (int channel = 0; channel < 6; ++channel) {  // every bulk delay, echo return loss and ring
        for (const bool nearEnd : {false, true}) {
            SCOPED_TRACE("channel " + std::to_string(channel) + (nearEnd ? " with" : " without") +
                         " a near-end talker");
            const WholeRun whole = MakeWholeRun(channel, kSamples, nearEnd);
            simcard::ChannelSource source(channel, nearEnd);
            int wrong = 0;
            for (int t = 0; t < kSamples; ++t) {
                const simcard::ChannelSample s = source.Next();
                wrong += s.rin != whole.rin[t] || s.sin != whole.sin[t] || s.echo != whole.echo[t] ||
                         s.nearEnd != whole.nearEnd[t];
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// What the stand-in service answers: Sin as it came, Sin with the channel's
// echo taken out, the near-end talker alone, 0, or noise that follows nothing.
enum class Answer { kPassThrough, kEchoRemoved, kNearEndOnly, kZeros, kNoise };

struct Played {
    SoutMeasure measure;        // the card's
    SoutMeasure wholeRun;       // the oracle's, over what was played and answered
    std::vector<int16_t> sin;   // Sin as read from the card
    std::vector<int16_t> sout;  // Sout as answered
    std::string summary;
    int signalMismatches = 0;   // samples read that differ from the whole run
};

struct PlayPlan {
    Answer answer = Answer::kPassThrough;
    int frames = 150;
    int n = 160;
    int latency = kLatency;   // the answers' delay
    uint32_t lostAnswer = 0;  // a frame whose answer fails
};

// Plays every frame of channel 0 and answers each Sin sample latency samples
// late.  A write fault loses one answer: every later Sout sample then lines up
// one frame early.
Played Play(const std::string &root, const PlayPlan &play) {
    const int n = play.n;
    CardPlan plan;
    plan.root = root;
    plan.idleWait = false;
    ChannelPlan channel;
    channel.frames = play.frames;
    channel.samplesPerFrame = n;
    channel.nearEnd = true;
    if (play.lostAnswer != 0) channel.faults = {{play.lostAnswer, simcard::FaultKind::kWriteError, EIO}};
    plan.channels = {channel};
    SimCard card(plan);
    const WholeRun s = MakeWholeRun(0, play.frames * n, true);
    simcard::Random noise(99);

    Played p;
    const int fd = card.Open(card.DevicePath(0).c_str());
    EXPECT_GE(fd, 0);
    for (int f = 0; f < play.frames; ++f) {
        pollfd event{fd, POLLIN, 0};
        EXPECT_EQ(card.Poll(&event, 1, 0), 1);
        int16_t frame[320];
        EXPECT_EQ(card.Read(fd, frame, sizeof frame), 4 * n);
        std::vector<int16_t> out(n);
        for (int i = 0; i < n; ++i) {
            const int t = f * n + i;
            p.signalMismatches += frame[i] != s.rin[t] || frame[160 + i] != s.sin[t];
            p.sin.push_back(frame[160 + i]);
            const int from = t - play.latency;
            double v = 0.0;
            if (play.answer == Answer::kNoise) {
                v = 300.0 * noise.Gaussian();
            } else if (from >= 0 && play.answer != Answer::kZeros) {
                v = s.sin[from];
                if (play.answer == Answer::kEchoRemoved) v -= s.echo[from];
                if (play.answer == Answer::kNearEndOnly) v = s.nearEnd[from];
            }
            out[i] = Rounded(v);
        }
        const ssize_t wrote = card.Write(fd, out.data(), 2 * out.size());
        if (static_cast<uint32_t>(f + 1) == play.lostAnswer) {
            EXPECT_EQ(wrote, -1);
        } else {
            EXPECT_EQ(wrote, 2 * n);
            p.sout.insert(p.sout.end(), out.begin(), out.end());
        }
    }
    EXPECT_EQ(card.Close(fd), 0);

    char *text = nullptr;
    size_t bytes = 0;
    std::FILE *out = open_memstream(&text, &bytes);
    card.PrintSummary(out, 1);
    std::fclose(out);
    p.summary = std::string(text, bytes);
    std::free(text);
    p.measure = card.Measure(0);
    p.wholeRun = MeasureWholeRun(s, p.sin, p.sout, n, play.latency);
    return p;
}

// Bit for bit where doubles are evaluated as doubles; x87 arithmetic (i386)
// keeps intermediates in extended precision where the compiler chooses, so
// that the last bits of two equal sums may differ there.
void ExpectSameDb(double got, double want) {
    if (std::isinf(want)) {
        EXPECT_EQ(got, want);
        return;
    }
#if FLT_EVAL_METHOD == 0
    EXPECT_EQ(got, want);
#else
    EXPECT_NEAR(got, want, 1e-9);
#endif
}

// The figures; the latency is the test's to check.
void ExpectSameFigures(const SoutMeasure &got, const SoutMeasure &want) {
    EXPECT_EQ(got.silent, want.silent);
    EXPECT_EQ(got.farFrames, want.farFrames);
    ExpectSameDb(got.echoReductionDb, want.echoReductionDb);
    EXPECT_EQ(got.settledFarFrames, want.settledFarFrames);
    ExpectSameDb(got.settledEchoReductionDb, want.settledEchoReductionDb);
    EXPECT_EQ(got.nearFrames, want.nearFrames);
    ExpectSameDb(got.nearKeptDb, want.nearKeptDb);
    EXPECT_EQ(got.nearSoutZero, want.nearSoutZero);
}

class SimCardMeasure : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarix-simcard-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string root_;
};

TEST_F(SimCardMeasure, EchoReductionNearEndKeptAndSilence) {
    Played p = Play(root_ + "/pass", {});
    EXPECT_FALSE(p.measure.silent);
    EXPECT_TRUE(p.measure.latencyFound);
    EXPECT_EQ(p.measure.latency, kLatency);
    EXPECT_GT(p.measure.farFrames, 10);
    EXPECT_GT(p.measure.settledFarFrames, 5);
    EXPECT_GT(p.measure.nearFrames, 10);
    EXPECT_NEAR(p.measure.echoReductionDb, 0.0, 1e-9);  // Sout is Sin
    EXPECT_NEAR(p.measure.settledEchoReductionDb, 0.0, 1e-9);
    EXPECT_NEAR(p.measure.nearKeptDb, 0.0, 0.3);        // the talker plus line noise
    EXPECT_NE(p.summary.find("\n  channel 0: latency  64 samples, echo reduction   0.0 dB over the run,   0.0 dB "
                             "after 2 s, near end kept   0.0 dB\n"),
              std::string::npos)
        << p.summary;

    p = Play(root_ + "/removed", {.answer = Answer::kEchoRemoved});
    EXPECT_FALSE(p.measure.silent);
    EXPECT_EQ(p.measure.latency, kLatency);
    EXPECT_GT(p.measure.echoReductionDb, 20.0);  // only line noise is left
    EXPECT_GT(p.measure.settledEchoReductionDb, 20.0);
    EXPECT_NEAR(p.measure.nearKeptDb, 0.0, 0.3);

    // Sout that follows nothing: no latency, the figures at the service's.
    p = Play(root_ + "/noise", {.answer = Answer::kNoise});
    EXPECT_FALSE(p.measure.latencyFound);
    EXPECT_EQ(p.measure.latency, kLatency);
    ExpectSameFigures(p.measure, p.wholeRun);
    EXPECT_NE(p.summary.find("\n  channel 0: latency not found (Sout does not follow Sin), figures at 64 samples, "
                             "echo reduction "),
              std::string::npos)
        << p.summary;

    p = Play(root_ + "/zeros", {.answer = Answer::kZeros});
    EXPECT_TRUE(p.measure.silent);
    EXPECT_NE(p.summary.find("\n  channel 0: Sout SILENT"), std::string::npos) << p.summary;
    EXPECT_EQ(p.summary.find(", echo reduction"), std::string::npos) << p.summary;

    // Sout 0 wherever the far end talks alone: all of the echo removed.
    p = Play(root_ + "/near", {.answer = Answer::kNearEndOnly});
    EXPECT_EQ(p.measure.latency, kLatency);
    EXPECT_EQ(p.measure.echoReductionDb, HUGE_VAL);
    EXPECT_NE(p.summary.find("echo reduction   inf dB over the run,   inf dB after 2 s, near end kept   0.0 dB"),
              std::string::npos)
        << p.summary;

    // Too short for any frame from 2 s on, or for the near-end talker.
    p = Play(root_ + "/short", {.answer = Answer::kPassThrough, .frames = 20});
    EXPECT_EQ(p.measure.settledFarFrames, 0);
    EXPECT_NE(p.summary.find(" dB over the run, not measured after 2 s, near end kept: not measured (no near-end "
                             "single talk)\n"),
              std::string::npos)
        << p.summary;
}

// The card's figures are those of the whole run at the latency the answers
// were given, bit for bit, and that latency is the one the card measures:
// whatever the frame size (windows that straddle frames differently), at
// the ends of the range searched, and after a lost answer late in the run
// (which shifts the rest of the run by a frame).
TEST_F(SimCardMeasure, LatencyAndFiguresEqualTheWholeRun) {
    const PlayPlan plans[] = {
        {Answer::kPassThrough, 200, 160, 64, 0},  {Answer::kEchoRemoved, 400, 80, 71, 0},
        {Answer::kEchoRemoved, 700, 50, 0, 0},    {Answer::kPassThrough, 3000, 8, 1, 0},
        {Answer::kEchoRemoved, 600, 160, 64, 560}, {Answer::kPassThrough, 22000, 1, 256, 0},
        {Answer::kEchoRemoved, 200, 160, 129, 0}, {Answer::kPassThrough, 260, 160, 250, 0},
    };
    int i = 0;
    for (const PlayPlan &plan : plans) {
        SCOPED_TRACE("frames of " + std::to_string(plan.n) + ", latency " + std::to_string(plan.latency) +
                     ", lost answer " + std::to_string(plan.lostAnswer));
        const Played p = Play(root_ + "/" + std::to_string(i++), plan);
        EXPECT_EQ(p.signalMismatches, 0);
        EXPECT_TRUE(p.measure.latencyFound);
        EXPECT_EQ(p.measure.latency, plan.latency);
        EXPECT_GT(p.wholeRun.farFrames, 0);
        EXPECT_GT(p.wholeRun.nearFrames, 0);
        ExpectSameFigures(p.measure, p.wholeRun);
    }
}

std::vector<char> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<char> Bytes(const std::vector<int16_t> &samples) {
    const auto *p = reinterpret_cast<const char *>(samples.data());
    return {p, p + 2 * samples.size()};
}

// A run longer than the log keeps: the log holds the last samples, events and
// requests with counts over the whole run, and the dump has every one of them.
TEST_F(SimCardMeasure, LogKeepsTheRecentPartAndTheDumpTheWholeRun) {
    constexpr int kFrames = 1500;  // 240,000 samples and 6,002 events
    CardPlan plan;
    plan.root = root_ + "/card";
    plan.idleWait = false;
    plan.dumpDirectory = root_ + "/dump";
    ChannelPlan channel;
    channel.frames = kFrames;
    plan.channels = {channel};
    SimCard card(plan);
    const int fd = card.Open(card.DevicePath(0).c_str());
    ASSERT_GE(fd, 0);
    std::vector<int16_t> sin, sout;
    std::vector<std::pair<unsigned, int32_t>> requests;
    for (int f = 0; f < kFrames; ++f) {
        pollfd event{fd, POLLIN, 0};
        ASSERT_EQ(card.Poll(&event, 1, 0), 1);
        int16_t frame[320];
        ASSERT_EQ(card.Read(fd, frame, sizeof frame), 640);
        sin.insert(sin.end(), frame + 160, frame + 320);
        int16_t answer[160];
        for (int i = 0; i < 160; ++i) answer[i] = static_cast<int16_t>(f * 7 + i);
        sout.insert(sout.end(), answer, answer + 160);
        ASSERT_EQ(card.Write(fd, answer, sizeof answer), 320);
        int32_t value = f;
        ASSERT_EQ(card.Ioctl(fd, _IOW('o', 5, int), &value), 0);
        requests.emplace_back(5u, f);
    }
    ASSERT_EQ(card.Close(fd), 0);
    ASSERT_TRUE(card.FinishDump());

    const simcard::ChannelLog log = card.Log(0);
    constexpr size_t kTail = simcard::ChannelLog::kSampleTail;
    EXPECT_EQ(log.framesRead, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(log.sinPlayedTotal, sin.size());
    EXPECT_EQ(log.soutTotal, sout.size());
    EXPECT_EQ(log.sinPlayed, std::vector<int16_t>(sin.end() - kTail, sin.end()));
    EXPECT_EQ(log.sout, std::vector<int16_t>(sout.end() - kTail, sout.end()));
    EXPECT_EQ(log.requests, decltype(requests)(requests.end() - simcard::ChannelLog::kRequestTail, requests.end()));
    const std::map<std::string, uint64_t> counts = {
        {"open", 1}, {"poll", kFrames}, {"read", kFrames}, {"write", kFrames}, {"ioctl", kFrames}, {"close", 1}};
    EXPECT_EQ(log.eventCounts, counts);
    ASSERT_EQ(log.events.size(), simcard::ChannelLog::kEventTail);
    EXPECT_EQ(log.events.back(), "close");
    const std::vector<std::string> lastFrame = {"poll IN", "read 640", "write 320", "ioctl 5 1499"};
    EXPECT_TRUE(std::equal(lastFrame.begin(), lastFrame.end(), log.events.end() - 5));
    EXPECT_EQ(log.events.front(), lastFrame[(4 * kFrames + 1 - log.events.size()) % 4]);

    EXPECT_EQ(FileBytes(root_ + "/dump/chan0.sin"), Bytes(sin));
    EXPECT_EQ(FileBytes(root_ + "/dump/chan0.sout"), Bytes(sout));
    std::ifstream events(root_ + "/dump/chan0.events");
    std::vector<std::string> lines;
    for (std::string line; std::getline(events, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u * kFrames + 2);
    EXPECT_EQ(lines.front(), "open");
    EXPECT_TRUE(std::equal(log.events.begin(), log.events.end(), lines.end() - log.events.size()));
}

// Priority events: the single ones asked for and one every N frames from a
// phase, each in its own poll before the frame, never after the last frame.
TEST_F(SimCardMeasure, PriorityEventsComeAtTheirFrames) {
    CardPlan plan;
    plan.root = root_ + "/card";
    plan.idleWait = false;
    ChannelPlan channel;
    channel.frames = 23;
    channel.samplesPerFrame = 40;
    channel.priorityBefore = {4, 8};
    channel.priorityEvery = 5;
    channel.priorityPhase = 7;  // frames 3, 8, 13, 18 and 23
    plan.channels = {channel};
    SimCard card(plan);
    const int fd = card.Open(card.DevicePath(0).c_str());
    ASSERT_GE(fd, 0);
    std::vector<uint32_t> before;
    uint32_t frame = 1;
    for (int pass = 0; pass < 40; ++pass) {
        pollfd event{fd, POLLIN | POLLPRI, 0};
        ASSERT_EQ(card.Poll(&event, 1, 0), frame <= 23 ? 1 : 0);
        if (event.revents & POLLPRI) {
            before.push_back(frame);
        } else if (event.revents & POLLIN) {
            int16_t buffer[320];
            ASSERT_EQ(card.Read(fd, buffer, sizeof buffer), 160);
            ASSERT_EQ(card.Write(fd, buffer, 80), 80);
            ++frame;
        }
    }
    EXPECT_EQ(before, (std::vector<uint32_t>{3, 4, 8, 8, 13, 18, 23}));
    EXPECT_EQ(card.Log(0).priorityEvents, 7u);
    EXPECT_EQ(card.Close(fd), 0);
}

// quarixd-sim's echo line of each channel.
struct EchoLine {
    int latency = -1;
    double run = NAN, settled = NAN, nearKept = NAN;
};

// Runs quarixd-sim on four channels with a near-end talker for 8 s of
// signal, as fast as it answers, and reads its echo figures.
std::vector<EchoLine> SimEchoLines(const std::string &root, const std::string &engine) {
    const std::vector<std::string> args = {"--root", root + "/card", "--fast", "--seconds", "8", "--near-end",
                                           "--engine", engine, "--enter-when-done", "--", "-x", "-c", "4"};
    std::filesystem::create_directories(root);
    const std::string output = root + "/out";
    EXPECT_EQ(quarix::test::RunProgramInto(QUARIXD_SIM_PATH, args, output), 0) << "quarixd-sim: see " << output;
    std::ifstream in(output);
    std::vector<EchoLine> lines;
    for (std::string text; std::getline(in, text);) {
        EchoLine e;
        int channel = -1;
        if (std::sscanf(text.c_str(),
                        "  channel %d: latency %d samples, echo reduction %lf dB over the run, %lf dB after 2 s, "
                        "near end kept %lf dB",
                        &channel, &e.latency, &e.run, &e.settled, &e.nearKept) == 5 &&
            channel == static_cast<int>(lines.size())) {
            lines.push_back(e);
        }
    }
    return lines;
}

// The service's latency is its block and the engine's (64 samples); the real
// engine's suppression filter adds 7.  The pass-through engine hands Sin back
// whole; the real one removes the echo once it has found the path, within the
// first 2 s.  Bounds: the real engine measured, over 8 channels of 10 and 20
// s, 34.7 to 51.6 dB from 2 s on and 15.3 to 51.9 dB over the run (the first
// second or two carry echo), and kept the near end within -0.4 to -0.9 dB.
TEST_F(SimCardMeasure, QuarixdSimMeasuresItsEnginesLatencyAndEchoFigures) {
    const std::vector<EchoLine> pass = SimEchoLines(root_ + "/pass", "pass");
    ASSERT_EQ(pass.size(), 4u) << "no echo line per channel in " << root_ << "/pass/out";
    for (const EchoLine &e : pass) {
        EXPECT_EQ(e.latency, 64);
        EXPECT_NEAR(e.run, 0.0, 0.05);
        EXPECT_NEAR(e.settled, 0.0, 0.05);
        EXPECT_NEAR(e.nearKept, 0.0, 0.3);
    }
    const std::vector<EchoLine> real = SimEchoLines(root_ + "/real", "real");
    ASSERT_EQ(real.size(), 4u) << "no echo line per channel in " << root_ << "/real/out";
    for (size_t j = 0; j < real.size(); ++j) {
        SCOPED_TRACE("channel " + std::to_string(j));
        EXPECT_EQ(real[j].latency, 71);
        EXPECT_GT(real[j].settled, 25.0);
        EXPECT_GT(real[j].run, 10.0);
        EXPECT_GT(real[j].nearKept, -3.0);
        EXPECT_LT(real[j].nearKept, 1.0);
    }
}

}  // namespace
