// The service in diagnostic mode on the simulated card with the real engine:
// each channel's diagnostic files hold the engine's records back to back, and
// their sample streams are the card's.
#include "engine/instance/instance.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"
#include "simcard/signals.h"
#include "tests/engine/channel.h"
#include "diag/record.h"
#include "tests/diag/sim_files.h"

#include "tests/emulator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 150;
constexpr int kFrameSamples = 160;
constexpr int kRestartFrame = 100;  // channel 1 gets a priority event before it
constexpr int kBlocksPerFrame = kFrameSamples / 32;
constexpr int kLatency = 64;  // the engine's block and the service's

std::vector<uint8_t> ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> ReadSamples(const fs::path &path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// The channel's diagnostic files, oldest first.
std::vector<fs::path> DiagFiles(const fs::path &directory, int channel) {
    return diagtest::ChannelFiles(directory, channel);
}

std::vector<diag::Record> ParseFile(const fs::path &path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::string error;
    auto records = diag::ParseRecords(bytes.data(), bytes.size(), error);
    EXPECT_TRUE(records.has_value()) << path << ": " << error;
    return records.value_or(std::vector<diag::Record>{});
}

// The streams of a run of records, from sample `first` of the card's streams.
void ExpectStreams(const std::vector<diag::Record> &records, const std::vector<int16_t> &rin,
                   const std::vector<int16_t> &sin, std::size_t first) {
    for (std::size_t k = 0; k < records.size(); ++k) {
        const diag::Record &r = records[k];
        ASSERT_EQ(r.counter, 32u * k) << "record " << k;
        ASSERT_TRUE(r.sout && r.rin && r.sin && r.residual && r.rout) << "record " << k;
        EXPECT_EQ(r.sectionFlags & 0x03, 0x03);
        const std::size_t at = first + 32 * k;
        ASSERT_LE(at + 32, sin.size());
        EXPECT_TRUE(std::equal(r.sin->begin(), r.sin->end(), sin.begin() + static_cast<long>(at))) << "record " << k;
        EXPECT_TRUE(std::equal(r.rin->begin(), r.rin->end(), rin.begin() + static_cast<long>(at))) << "record " << k;
    }
}

// The Sout sections of records that begin at card sample `first` against the
// card's Sout up to sample `end`.
void ExpectSoutSections(const std::vector<diag::Record> &records, const std::vector<int16_t> &sout,
                        std::size_t first, std::size_t end) {
    std::vector<int16_t> sections;
    for (const diag::Record &r : records) sections.insert(sections.end(), r.sout->begin(), r.sout->end());
    const std::size_t compared = std::min(sections.size(), end - first - kLatency);
    ASSERT_GT(compared, 0u);
    EXPECT_TRUE(std::equal(sections.begin(), sections.begin() + static_cast<long>(compared),
                           sout.begin() + static_cast<long>(first + kLatency)));
}

// The settings words of the service's default channel in diagnostic mode:
// Nlp, Cn 1, EcMode bit 0 and both DC removals; both segregations 18, both
// ratios 2, DiagMode 2; DefaultErl 9; T 4 (64 ms), D 0.
void ExpectServiceSettingsWords(const uint8_t *payload) {
    EXPECT_EQ(diag::U32(payload + 227), 0x001C0006u);
    EXPECT_EQ(diag::U32(payload + 239), 0x02488092u);
    EXPECT_EQ(static_cast<int8_t>(payload[243]), 3);
    EXPECT_EQ(diag::U16(payload + 245), 4);
    EXPECT_EQ(diag::U16(payload + 247), 0);
}

TEST(QuarixdSimDiagFiles, RecordsOfEveryBlockInTheChannelsFiles) {
    char pattern[] = "/tmp/quarix-diag-files.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    // In real time, so that the file begun at the priority event (2 s in)
    // gets a name of its own.
    const std::vector<std::string> args = {
        "--root", (root / "card").string(), "--engine", "real", "--quiet", "--enter-when-done",
        "--frames", std::to_string(kFrames), "--frame-samples", std::to_string(kFrameSamples),
        "--priority", "1:" + std::to_string(kRestartFrame), "--dump", (root / "dump").string(),
        "--", "-x", "-d", "-c", "2"};
    ASSERT_EQ(quarix::test::RunProgramInto(QUARIXD_SIM_PATH, args, (root / "out").string()), 0)
        << "quarixd-sim: see " << (root / "out");
    const fs::path directory = root / "card/tmp/velmaro";

    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const std::string base = (root / "dump" / ("chan" + std::to_string(channel))).string();
        const std::vector<int16_t> sin = ReadSamples(base + ".sin");
        const std::vector<int16_t> sout = ReadSamples(base + ".sout");
        simcard::ChannelSource source(channel, false);
        std::vector<int16_t> rin(kFrames * kFrameSamples);
        for (int16_t &sample : rin) sample = source.Next().rin;
        ASSERT_EQ(sin.size(), static_cast<std::size_t>(kFrames * kFrameSamples));

        const std::vector<fs::path> files = DiagFiles(directory, channel);
        ASSERT_EQ(files.size(), channel == 1 ? 2u : 1u);
        const std::vector<diag::Record> records = ParseFile(files[0]);
        const std::size_t firstRun = channel == 1 ? (kRestartFrame - 1) * kBlocksPerFrame : kFrames * kBlocksPerFrame;
        ASSERT_EQ(records.size(), firstRun);
        ExpectStreams(records, rin, sin, 0);

        // The Sout sections are what the card gets back 64 samples later
        // (the last two blocks before a restart never go out).
        ExpectSoutSections(records, sout, 0, channel == 1 ? (kRestartFrame - 1) * kFrameSamples : sout.size());

        // The statistics and the echo-path search report as the echo is
        // found: a settings sub-record at each move of EstimatorCount (the
        // first field of the little-endian image), with the service's
        // settings words, and estimator sub-records of the estimation passes.
        int settings = 0, estimators = 0;
        for (const diag::Record &r : records) {
            if (r.estimator) {
                ++estimators;
                const diag::Estimator e = diag::ReadEstimator(*r.estimator);
                EXPECT_EQ(e.counter, r.counter);
                EXPECT_EQ(e.tail, 4);
                EXPECT_TRUE(e.zerosHold);
            }
            if (!r.settings) continue;
            ++settings;
            const uint8_t *payload = r.settings->data();
            EXPECT_EQ(payload[0] | payload[1] << 8, settings) << "record at sample " << r.counter;
            ExpectServiceSettingsWords(payload);
        }
        EXPECT_GT(settings, 0);
        EXPECT_GT(estimators, 0);

        if (channel == 1) {
            // The fresh instance starts a file of its own, from sample counter 0.
            const std::vector<diag::Record> after = ParseFile(files[1]);
            ASSERT_EQ(after.size(), static_cast<std::size_t>((kFrames - kRestartFrame + 1) * kBlocksPerFrame));
            ExpectStreams(after, rin, sin, (kRestartFrame - 1) * kFrameSamples);
            ExpectSoutSections(after, sout, (kRestartFrame - 1) * kFrameSamples, sout.size());
        }
    }
    fs::remove_all(root);
}

// The settings sub-record of an engine configured as the service configures
// a channel by default, in diagnostic mode.
TEST(QuarixdSimDiagFiles, SettingsWordsOfTheServiceConfiguration) {
    SvcChannelRec record{};
    SvcChannelDefaults(record);
    Channel ch = Channel::Make(SvcChannelConfig(QuarixEcChannelConfigDefault, record, true));
    ++QuarixEcInstanceOf(ch.instance())->Stats.EstimatorCount;  // the statistics reported
    std::vector<uint8_t> buffer(static_cast<std::size_t>(ch.config.DiagBufferBytes));
    const std::vector<int16_t> zero(32);
    std::vector<int16_t> out(32);
    int32_t bytes = 0;
    const QuarixEcProcessBuffers io = {zero.data(), zero.data(), out.data(), out.data(), &bytes, buffer.data()};
    ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
    std::string error;
    const auto records = diag::ParseRecords(buffer.data(), static_cast<std::size_t>(bytes), error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 1u);
    ASSERT_TRUE((*records)[0].settings);
    ExpectServiceSettingsWords((*records)[0].settings->data());
}

}  // namespace
