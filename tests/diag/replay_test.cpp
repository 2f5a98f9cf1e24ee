// quarix-diag replay on the files that the service makes on the simulated
// card.  The replay's exactness is checked apart from what the tool says: its
// WAV file read back against the Sout sections of the file's own records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "diag/reader.h"
#include "diag/wav.h"
#include "tests/diag/sim_files.h"
#include "tests/emulator.h"

namespace {

namespace fs = std::filesystem;
using diagtest::SimFile;
using diagtest::SimFiles;

constexpr int kChannels = 3;
constexpr int kFrames = 300;
// Channel 0 and 1 get a priority event, so that their second files begin
// after a re-initialisation, with a block that the first instance began.
const std::vector<std::pair<int, int>> kPriorities = {{0, 120}, {1, 200}};
// The daemon's configuration gives channel 1 (2 in the file) a longer tail and
// another default ERL; the others keep the service's defaults (64 ms, 9 dB).
constexpr char kConfig[] = "# replay test\ntaillength=128\ndefaulterl=-3\nchannel=2\n";
constexpr int kConfiguredChannel = 1;

struct Output {
    int status = -1;
    std::string text;  // standard output and standard error together
};

std::vector<uint8_t> ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file's records as the reader reads them, each with its bytes.
struct RawRecord {
    diag::Record record;
    std::vector<uint8_t> bytes;
};

std::vector<RawRecord> ReadRecords(const fs::path &path) {
    const std::vector<uint8_t> all = ReadBytes(path);
    std::vector<RawRecord> records;
    diag::FileReader reader;
    EXPECT_TRUE(reader.Open(path.string())) << reader.error();
    diag::Record r;
    while (reader.Next(r) == diag::ReadStatus::kRecord) {
        const auto at = static_cast<std::ptrdiff_t>(reader.offset());
        records.push_back({r, std::vector<uint8_t>(all.begin() + at, all.begin() + at + static_cast<long>(r.bytes))});
    }
    return records;
}

std::vector<uint8_t> Join(const std::vector<RawRecord> &records, std::size_t from, std::size_t to) {
    std::vector<uint8_t> bytes;
    for (std::size_t k = from; k < to && k < records.size(); ++k)
        bytes.insert(bytes.end(), records[k].bytes.begin(), records[k].bytes.end());
    return bytes;
}

// The concatenated Sout sections of records [from, to).
std::vector<int16_t> SoutSections(const std::vector<RawRecord> &records, std::size_t from, std::size_t to) {
    std::vector<int16_t> samples;
    for (std::size_t k = from; k < to && k < records.size(); ++k)
        samples.insert(samples.end(), records[k].record.sout->begin(), records[k].record.sout->end());
    return samples;
}

std::vector<int16_t> WavSamples(const fs::path &path) {
    std::vector<int16_t> samples;
    int rate = 0;
    std::string error;
    EXPECT_TRUE(diag::ReadWav(path.string(), samples, rate, error)) << path << ": " << error;
    EXPECT_EQ(rate, 8000);
    return samples;
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string Exact(uint64_t blocks) {
    return "replayed Sout equals the recorded Sout: " + std::to_string(blocks) + " blocks, bit for bit";
}

constexpr char kRecordsEqual[] = "replayed records equal the recorded ones byte for byte";
constexpr char kNoClaim[] = "no exact replay is claimed";

class DiagReplay : public ::testing::Test {
protected:
    // One service run for every test of the program.
    static void SetUpTestSuite() {
        // The configuration file's name carries its text, so that a run kept
        // for the same arguments was made with the same file.
        uint32_t hash = 2166136261u;
        for (const char c : std::string(kConfig)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        config_ = new fs::path(fs::path(QUARIX_DIAG_REPLAY_DIR) / ("replay-" + std::to_string(hash) + ".conf"));
        if (!fs::exists(*config_)) {
            const fs::path temp = config_->string() + "." + std::to_string(getpid());
            std::ofstream(temp) << kConfig;
            fs::rename(temp, *config_);
        }
        run_ = new SimFiles(
            diagtest::MakeSimFiles(QUARIXD_SIM_PATH, kChannels, kFrames, kPriorities, {"-f", config_->string()}));
    }
    static void TearDownTestSuite() {
        if (!run_->root.empty()) fs::remove_all(run_->root);
        delete run_;
        delete config_;
    }
    void SetUp() override {
        ASSERT_EQ(run_->status, 0) << "quarixd-sim failed: see " << run_->root;
        // Two files for each channel with a priority event, one for the other.
        ASSERT_EQ(run_->files.size(), 5u);
        for (const SimFile &f : run_->files) ASSERT_GT(f.blocks, 0u);
    }

    static Output Diag(const std::vector<std::string> &args) {
        Output out;
        const fs::path log = run_->root / "diag.out";
        out.status = quarix::test::RunProgramInto(QUARIX_DIAG_PATH, args, log.string());
        std::ifstream in(log);
        out.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return out;
    }

    static const SimFile &FileOf(int channel, int index = 0) {
        for (const SimFile &f : run_->files)
            if (f.channel == channel && index-- == 0) return f;
        return run_->files.front();
    }

    static fs::path Scratch(const std::string &name) { return run_->root / name; }

    static SimFiles *run_;
    static fs::path *config_;
};

SimFiles *DiagReplay::run_ = nullptr;
fs::path *DiagReplay::config_ = nullptr;

// Every file of the run, the ones begun by a re-initialisation included,
// replays to the recorded Sout: the WAV file equals the records' Sout
// sections sample for sample, and the tool says it is exact.
TEST_F(DiagReplay, EveryFileOfTheServiceReplaysBitForBit) {
    const fs::path wav = Scratch("replayed.wav");
    for (const SimFile &f : run_->files) {
        SCOPED_TRACE(f.path.filename().string());
        const Output out = Diag({"replay", f.path.string(), "-o", wav.string()});
        EXPECT_EQ(out.status, 0) << out.text;
        EXPECT_TRUE(Has(out.text, Exact(f.blocks))) << out.text;
        EXPECT_TRUE(Has(out.text, kRecordsEqual)) << out.text;
        EXPECT_FALSE(Has(out.text, kNoClaim)) << out.text;
        // The configured channel's settings come from its own records.
        if (f.channel == kConfiguredChannel) {
            EXPECT_TRUE(Has(out.text, "tail length 128 ms (the file's), default ERL -3 dB (the file's)")) << out.text;
        }
        const std::vector<RawRecord> records = ReadRecords(f.path);
        ASSERT_EQ(records.size(), f.blocks);
        EXPECT_EQ(WavSamples(wav), SoutSections(records, 0, records.size()));
    }
}

// The daemon's own configuration file gives the same settings as the records:
// exact.  One that gives the channel other settings is replayed with them,
// says where it parts from the file, and claims nothing.
TEST_F(DiagReplay, DaemonConfigurationFile) {
    const SimFile &configured = FileOf(kConfiguredChannel, 1);  // begun by a re-initialisation
    const Output same = Diag({"replay", configured.path.string(), "--config", config_->string()});
    EXPECT_EQ(same.status, 0) << same.text;
    EXPECT_TRUE(Has(same.text, "tail length 128 ms (the configuration file's), default ERL -3 dB (the "
                               "configuration file's)"))
        << same.text;
    EXPECT_TRUE(Has(same.text, Exact(configured.blocks))) << same.text;
    EXPECT_TRUE(Has(same.text, kRecordsEqual)) << same.text;

    const fs::path other = Scratch("other.conf");
    std::ofstream(other) << "taillength=64\ndefaulterl=6\nchannels=1-3\n";
    const Output parted = Diag({"replay", configured.path.string(), "--config", other.string()});
    EXPECT_EQ(parted.status, 0) << parted.text;
    EXPECT_TRUE(Has(parted.text, "the configuration file gives tail length 64 ms, the file's settings 128 ms"))
        << parted.text;
    EXPECT_TRUE(Has(parted.text, "the configuration file gives default ERL 6 dB, the file's settings -3 dB"))
        << parted.text;
    EXPECT_TRUE(Has(parted.text, kNoClaim)) << parted.text;

    // Where the configuration file is silent, the daemon ran with its
    // defaults: no setting is the configuration file's.  A channel line with
    // no defaulterl before it gives 0 dB, the daemon's rule, named as such.
    const fs::path silent = Scratch("silent.conf");
    std::ofstream(silent) << "taillength=32\ndefaulterl=6\nchannel=1\n";
    const Output notListed = Diag({"replay", configured.path.string(), "--config", silent.string()});
    EXPECT_EQ(notListed.status, 0) << notListed.text;
    EXPECT_TRUE(Has(notListed.text, "tail length 128 ms (the file's), default ERL -3 dB (the file's)"))
        << notListed.text;
    EXPECT_FALSE(Has(notListed.text, "the configuration file's")) << notListed.text;
    EXPECT_FALSE(Has(notListed.text, "the configuration file gives")) << notListed.text;
    const fs::path noErl = Scratch("no-erl.conf");
    std::ofstream(noErl) << "taillength=128\nchannel=2\n";
    const Output rule = Diag({"replay", configured.path.string(), "--config", noErl.string()});
    EXPECT_TRUE(Has(rule.text, "tail length 128 ms (the configuration file's), default ERL 0 dB (the daemon's rule "
                               "for a configuration file without defaulterl)"))
        << rule.text;
    EXPECT_TRUE(Has(rule.text, "the daemon's rule for a configuration file without defaulterl gives default ERL 0 dB, "
                               "the file's settings -3 dB: replaying with the daemon's"))
        << rule.text;

    // Under a name the daemon does not give, the channel is unknown: the
    // configuration file is not used, the file's own settings are.
    const fs::path renamed = Scratch("renamed.sec");
    fs::copy_file(configured.path, renamed, fs::copy_options::overwrite_existing);
    const Output unnamed = Diag({"replay", renamed.string(), "--config", other.string()});
    EXPECT_EQ(unnamed.status, 0) << unnamed.text;
    EXPECT_TRUE(Has(unnamed.text, "its channel is unknown: " + other.string() + " is not used")) << unnamed.text;
    EXPECT_TRUE(Has(unnamed.text, Exact(configured.blocks))) << unnamed.text;

    // A configuration file the daemon would refuse is refused, its errors named.
    const fs::path bad = Scratch("bad.conf");
    std::ofstream(bad) << "taillength=40\nchannel=2\n";
    const Output refused = Diag({"replay", configured.path.string(), "--config", bad.string()});
    EXPECT_EQ(refused.status, 1) << refused.text;
    EXPECT_TRUE(Has(refused.text, bad.string() + ": line 1: ")) << refused.text;
}

// A longer tail than the channel's runs and sets both runs' figures side by
// side, claiming no exactness.
TEST_F(DiagReplay, LongerTailClaimsNoExactness) {
    const SimFile &f = FileOf(2);
    const fs::path wav = Scratch("longer.wav");
    const Output out = Diag({"replay", f.path.string(), "--tail", "128", "-o", wav.string()});
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_TRUE(Has(out.text, "tail length 128 ms from --tail, the file's 64 ms")) << out.text;
    EXPECT_TRUE(Has(out.text, kNoClaim)) << out.text;
    EXPECT_TRUE(Has(out.text, "recorded")) << out.text;
    EXPECT_TRUE(Has(out.text, "replayed")) << out.text;
    // The echo reduction of both columns over the recording's far-end single talk.
    EXPECT_TRUE(Has(out.text, "echo reduction: both columns over the same seconds and blocks")) << out.text;
    // The records row holds both runs' counts.
    const std::string blocks = std::to_string(f.blocks);
    EXPECT_TRUE(std::regex_search(out.text, std::regex("\\n  records +" + blocks + " +" + blocks + "\\n")))
        << out.text;
    // The WAV file holds the replay, not the recording.
    const std::vector<int16_t> replayed = WavSamples(wav);
    EXPECT_EQ(replayed.size(), f.blocks * 32);
    const std::vector<RawRecord> records = ReadRecords(f.path);
    EXPECT_NE(replayed, SoutSections(records, 0, records.size()));
}

// With another tail, both columns count the same seconds: those the
// recording's Rin and Sin show as far-end single talk (a call without a
// near-end talker, so that there are some to count).
TEST_F(DiagReplay, AnotherTailIsMeasuredOverTheRecordingsSeconds) {
    diagtest::RunOptions options;
    options.nearEnd = false;
    // The same run as the output tests' far-end call: the build keeps one.
    const SimFiles farOnly = diagtest::MakeSimFiles(QUARIXD_SIM_PATH, 1, 600, {}, {}, options);
    ASSERT_EQ(farOnly.status, 0) << "quarixd-sim failed: see " << farOnly.root;
    ASSERT_EQ(farOnly.files.size(), 1u);
    const Output out = Diag({"replay", farOnly.files[0].path.string(), "--tail", "128"});
    fs::remove_all(farOnly.root);
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_TRUE(Has(out.text, "echo reduction: both columns over the same seconds and blocks")) << out.text;
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(out.text, seconds, std::regex("\\n  echo reduction seconds +([0-9]+) from .* +([0-9]+) from ")))
        << out.text;
    EXPECT_GT(std::stoi(seconds[1].str()), 0) << out.text;
    EXPECT_EQ(seconds[1].str(), seconds[2].str()) << out.text;
}

// Files that lack what an exact replay needs, and bad input.
TEST_F(DiagReplay, RecordsThatCannotReplayExactly) {
    const SimFile &f = FileOf(2);
    const std::vector<RawRecord> records = ReadRecords(f.path);
    ASSERT_GT(records.size(), 200u);

    // TDM SOUT: the same records without their streams section.
    std::vector<uint8_t> sout;
    for (const RawRecord &r : records) {
        std::vector<uint8_t> b = r.bytes;
        b[9] &= static_cast<uint8_t>(~diag::kStreams);
        b.erase(b.begin() + 12 + 66, b.begin() + 12 + 66 + 258);
        sout.insert(sout.end(), b.begin(), b.end());
    }
    WriteBytes(Scratch("sout.sec"), sout);
    // Not from an initialisation: its first 40 records dropped.
    WriteBytes(Scratch("late.sec"), Join(records, 40, records.size()));
    // Records missing in the middle.
    std::vector<uint8_t> gap = Join(records, 0, 100);
    const std::vector<uint8_t> rest = Join(records, 110, records.size());
    gap.insert(gap.end(), rest.begin(), rest.end());
    WriteBytes(Scratch("gap.sec"), gap);
    // Cut before its first settings record: the service's defaults, which
    // are this channel's.
    WriteBytes(Scratch("early.sec"), Join(records, 0, 20));
    // Cut inside its last record.
    std::vector<uint8_t> cut = Join(records, 0, 150);
    cut.resize(cut.size() - 10);
    WriteBytes(Scratch("cut.sec"), cut);
    // A recording the engine did not make: one Sout sample changed in
    // record 60, one residual sample in record 70.  The tool says where the
    // replay parts from it, and fails, as a replay with the file's own
    // settings from an initialisation must match.
    std::vector<uint8_t> alteredSout = Join(records, 0, records.size());
    alteredSout[Join(records, 0, 60).size() + 12 + 2 + 2 * 5] ^= 0x40;
    WriteBytes(Scratch("altered-sout.sec"), alteredSout);
    std::vector<uint8_t> alteredResidual = Join(records, 0, records.size());
    alteredResidual[Join(records, 0, 70).size() + 12 + 66 + 2 + 128 + 2 * 7] ^= 0x40;
    WriteBytes(Scratch("altered-residual.sec"), alteredResidual);
    // A bad header in record 120.
    std::vector<uint8_t> bad = Join(records, 0, records.size());
    const std::size_t badAt = Join(records, 0, 120).size();
    bad[badAt + 5] = 9;
    WriteBytes(Scratch("bad.sec"), bad);

    const struct {
        const char *file;
        int status;
        std::vector<std::string> says;
        std::optional<uint64_t> exactBlocks;  // the WAV equals the Sout sections of these first records
    } kCases[] = {
        {"sout.sec", 1, {"sout.sec: a TDM SOUT file", "nothing to replay"}, std::nullopt},
        {"late.sec", 0, {"starts at sample 1280, not at an initialisation", kNoClaim}, std::nullopt},
        {"gap.sec", 0, {"from sample 3168 to 3520: records are missing", kNoClaim}, std::nullopt},
        {"early.sec", 0, {"settings unknown", "(the daemon's default)", kNoClaim, Exact(20)}, 20},
        {"cut.sec", 0, {"cut.sec: warning: cut short inside its last record", Exact(149), kRecordsEqual}, 149},
        {"altered-sout.sec",
         1,
         {"replayed Sout differs from the recorded Sout from block 60 (0.240 s): Sout (sample 5 of the block",
          "does not reproduce the recording, from block 60"},
         std::nullopt},
        {"altered-residual.sec",
         1,
         {Exact(records.size()), "replayed records differ from the recorded ones from block 70 (0.280 s): the "
                                 "residual (sample 7 of the block",
          "does not reproduce the recording, from block 70"},
         std::nullopt},
        {"bad.sec", 1, {"bad.sec: bad record 120 at byte " + std::to_string(badAt)}, std::nullopt},
    };
    const fs::path wav = Scratch("case.wav");
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.file);
        fs::remove(wav);
        const Output out = Diag({"replay", Scratch(c.file).string(), "-o", wav.string()});
        EXPECT_EQ(out.status, c.status) << out.text;
        for (const std::string &s : c.says) EXPECT_TRUE(Has(out.text, s)) << s << "\n" << out.text;
        if (c.exactBlocks) {
            EXPECT_EQ(WavSamples(wav), SoutSections(records, 0, *c.exactBlocks));
        }
    }

    // Usage errors.
    const std::string file = f.path.string();
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"replay"}, {"replay", file, file}, {"replay", file, "--tail", "40"},
             {"replay", file, "--tail", "144"}, {"replay", file, "--tail"}, {"replay", file, "--frobnicate"}}) {
        const Output out = Diag(args);
        EXPECT_EQ(out.status, 2) << args.back() << "\n" << out.text;
    }
}

}  // namespace
