// quarix-diag wav, csv and plot on files the service made on the simulated
// card, checked against the records as the reader gives them and against
// figures computed here from the samples.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "diag/events.h"
#include "diag/reader.h"
#include "diag/record.h"
#include "diag/summary.h"
#include "diag/wav.h"
#include "tests/diag/run_diag.h"
#include "tests/diag/sim_files.h"
#include "tests/emulator.h"

namespace {

namespace fs = std::filesystem;
using diagtest::SimFile;
using diagtest::HaveGnuplot;
using diagtest::SimFiles;

constexpr int kChannels = 2;
constexpr int kFrames = 300;
constexpr int kPriorityFrame = 150;
// Long enough for seconds of far-end single talk after the first few, which
// the echo model of info needs to learn the echo.
constexpr int kFarOnlyFrames = 600;

// The columns documented at the top of diag/cmd_csv.cpp.
const std::vector<std::string> kStreamColumns = {"rin_dbfs", "sin_dbfs", "residual_dbfs", "rout_dbfs", "sout_dbfs"};
const std::vector<std::string> kEventColumns = {
    "estimation_start", "estimation_end", "estimation_result", "candidate_partition",
    "shadow_test",      "shadow_result",  "filter_taken",      "divergence",
    "bypass",           "tone_rin",       "tone_sin",          "mark"};
const std::vector<std::string> kStatsColumns = {
    "stats_estimator_count", "stats_lag_code",        "stats_near_correlation",    "stats_residual_correlation",
    "stats_lag_ratio",       "stats_echo_path_known", "stats_echo_half_partition", "stats_restart",
    "band_erl_min_db",       "band_erl_mean_db",      "band_erl_max_db",           "band_erl_db"};

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using diagtest::Outcome;

// Runs quarix-diag; `path`, when given, replaces the PATH it sees.
Outcome Diag(const std::vector<std::string> &args, const fs::path &scratch, const std::string *path = nullptr) {
    return diagtest::RunDiag(args, scratch, path);
}

std::vector<diag::Record> ReadRecords(const fs::path &path) {
    diag::FileReader reader;
    std::vector<diag::Record> records;
    if (!reader.Open(path.string())) return records;
    diag::Record r;
    while (reader.Next(r) == diag::ReadStatus::kRecord) records.push_back(r);
    return records;
}

// The raw records of a file, each as its bytes.
std::vector<std::string> SplitRecords(const std::string &file) {
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at + diag::kHeaderBytes <= file.size()) {
        const auto *p = reinterpret_cast<const uint8_t *>(file.data() + at);
        const std::size_t bytes = diag::RecordBytes(p[8], p[9]);
        if (bytes == 0 || at + bytes > file.size()) break;
        records.push_back(file.substr(at, bytes));
        at += bytes;
    }
    return records;
}

// A TDM FULL record made into the record of another mode: its sample
// sections dropped, the header's flags to match.
std::string WithoutSections(const std::string &record, bool dropSout, bool dropStreams) {
    const uint8_t flags = static_cast<uint8_t>(record[9]);
    std::string out = record.substr(0, diag::kHeaderBytes);
    std::size_t at = diag::kHeaderBytes;
    uint8_t kept = flags;
    if (flags & diag::kSout) {
        if (dropSout)
            kept &= static_cast<uint8_t>(~diag::kSout);
        else
            out += record.substr(at, 66);
        at += 66;
    }
    if (flags & diag::kStreams) {
        if (dropStreams)
            kept &= static_cast<uint8_t>(~diag::kStreams);
        else
            out += record.substr(at, 258);
        at += 258;
    }
    out += record.substr(at);
    out[9] = static_cast<char>(kept);
    return out;
}

// A TDM FULL record whose residual holds the power-down filler.
std::string WithFiller(std::string record) {
    const std::size_t residual = diag::kHeaderBytes + 66 + 2 + 128;
    for (int n = 0; n < diag::kBlockSamples; ++n) {
        record[residual + 2 * n] = static_cast<char>(0xCA);
        record[residual + 2 * n + 1] = static_cast<char>(0xFE);
    }
    return record;
}

// A record whose settings sub-record, if it has one, says wide band (16 kHz):
// a file of such records is the same call at twice the rate.
std::string WideBand(std::size_t, const std::string &record) {
    const auto flags = static_cast<uint8_t>(record[9]);
    if ((flags & diag::kSettings) == 0) return record;
    // The parts before the settings sub-record, and their lengths.
    constexpr struct {
        uint8_t flag;
        std::size_t bytes;
    } kBefore[] = {{diag::kSout, 66},      {diag::kStreams, 258}, {diag::kMark, 6},
                   {diag::kEstimator, 1006}, {diag::kShadow, 18},  {diag::kDivergence, 39}};
    std::size_t at = diag::kHeaderBytes + 2;  // past its length word
    for (const auto &part : kBefore)
        if ((flags & part.flag) != 0) at += part.bytes;
    std::string out = record;
    char &bits = out.at(at + 240);  // bits 16 to 23 of the big-endian suppression word at 239
    bits = static_cast<char>((static_cast<uint8_t>(bits) & ~0x03u) | 0x01u);
    return out;
}

// A block's level in dBFS, from its samples.
double Level(const diag::Samples &s) {
    double sum = 0;
    for (int16_t x : s) sum += double(x) * double(x);
    if (sum == 0) return -120.0;
    return std::max(-120.0, 10 * std::log10(sum / (32.0 * 32768.0 * 32768.0)));
}

std::vector<std::string> Cells(const std::string &line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                cells.back() += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                cells.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The CSV as rows of cells by column name.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    [[nodiscard]] int Column(const std::string &name) const {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        return -1;
    }
    [[nodiscard]] const std::string &At(std::size_t row, const std::string &name) const {
        static const std::string kMissing = "<no such column>";
        const int c = Column(name);
        return c < 0 || c >= static_cast<int>(rows[row].size()) ? kMissing : rows[row][c];
    }
};

Table ParseCsv(const std::string &text) {
    Table t;
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return t;
    t.header = Cells(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) t.rows.push_back(Cells(lines[i]));
    return t;
}

std::vector<std::string> ExpectedHeader(diag::Mode mode) {
    std::vector<std::string> h = {"counter", "time_s"};
    if (mode == diag::Mode::kTdmFull) h.insert(h.end(), kStreamColumns.begin(), kStreamColumns.end());
    if (mode == diag::Mode::kTdmSout) h.push_back("sout_dbfs");
    h.insert(h.end(), kEventColumns.begin(), kEventColumns.end());
    h.insert(h.end(), kStatsColumns.begin(), kStatsColumns.end());
    return h;
}

class DiagOutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimFiles(diagtest::MakeSimFiles(QUARIXD_SIM_PATH, kChannels, kFrames, {{1, kPriorityFrame}}));
    }
    static void TearDownTestSuite() {
        for (SimFiles **run : {&sim_, &farOnly_}) {
            if (*run != nullptr && !(*run)->root.empty()) fs::remove_all((*run)->root);
            delete *run;
            *run = nullptr;
        }
    }

    void SetUp() override {
        ASSERT_EQ(sim_->status, 0) << ReadFile(sim_->root / "out");
        ASSERT_EQ(sim_->files.size(), 3u);
        char pattern[] = "/tmp/quarix-diag-output.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }

    // A file made of the first records of the first sim file, each changed by `change`.
    fs::path Handmade(const std::string &name, std::size_t records,
                      const std::function<std::string(std::size_t, const std::string &)> &change,
                      const fs::path &from = {}) {
        const std::vector<std::string> raw = SplitRecords(ReadFile(from.empty() ? sim_->files[0].path : from));
        std::string bytes;
        for (std::size_t i = 0; i < records && i < raw.size(); ++i) bytes += change(i, raw[i]);
        const fs::path path = scratch_ / name;
        WriteFile(path, bytes);
        return path;
    }

    // A run of one channel without a near-end talker: far-end single talk to
    // measure (made on first use).
    static const SimFiles &FarOnly() {
        if (farOnly_ == nullptr) {
            diagtest::RunOptions options;
            options.nearEnd = false;
            farOnly_ = new SimFiles(diagtest::MakeSimFiles(QUARIXD_SIM_PATH, 1, kFarOnlyFrames, {}, {}, options));
        }
        return *farOnly_;
    }

    static SimFiles *sim_;
    static SimFiles *farOnly_;
    fs::path scratch_;
};

SimFiles *DiagOutputTest::sim_ = nullptr;
SimFiles *DiagOutputTest::farOnly_ = nullptr;

// Every stream of every file read back from its WAV file equals the
// records' samples, block after block.
TEST_F(DiagOutputTest, WavFilesHoldTheRecordsSamplesExactly) {
    const char *names[] = {"rin", "sin", "residual", "rout", "sout"};
    for (const diagtest::SimFile &f : sim_->files) {
        SCOPED_TRACE(f.path.string());
        const fs::path dir = scratch_ / f.path.stem();
        fs::create_directory(dir);
        const Outcome run = Diag({"wav", f.path.string(), "-o", dir.string()}, scratch_);
        ASSERT_EQ(run.status, 0) << run.err;

        const std::vector<diag::Record> records = ReadRecords(f.path);
        ASSERT_EQ(records.size(), f.blocks);
        std::vector<int16_t> expected[5];
        for (const diag::Record &r : records) {
            const std::optional<diag::Samples> *streams[] = {&r.rin, &r.sin, &r.residual, &r.rout, &r.sout};
            for (int s = 0; s < 5; ++s) {
                ASSERT_TRUE(streams[s]->has_value());
                expected[s].insert(expected[s].end(), (*streams[s])->begin(), (*streams[s])->end());
            }
        }
        for (int s = 0; s < 5; ++s) {
            const fs::path wav = dir / (f.path.stem().string() + "_" + names[s] + ".wav");
            std::vector<int16_t> samples;
            int rate = 0;
            std::string error;
            ASSERT_TRUE(diag::ReadWav(wav.string(), samples, rate, error)) << wav << ": " << error;
            EXPECT_EQ(rate, 8000);
            EXPECT_EQ(samples.size(), f.blocks * 32);
            EXPECT_TRUE(samples == expected[s]) << names[s];
            EXPECT_NE(run.out.find(wav.string() + ": " + std::to_string(f.blocks * 32) + " samples"),
                      std::string::npos)
                << run.out;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
    }
}

// Power-down filler stays out of the residual file; a TDM SOUT file gives
// Sout alone; a TDM OFF file gives nothing; a cut file gives what it holds.
TEST_F(DiagOutputTest, WavStreamsFollowTheFilesMode) {
    constexpr std::size_t kRecords = 300;
    const auto fillerEvery3rd = [](std::size_t i, const std::string &r) { return i % 3 == 0 ? WithFiller(r) : r; };
    const fs::path some = Handmade("some_filler.sec", kRecords, fillerEvery3rd);
    const fs::path all =
        Handmade("all_filler.sec", kRecords, [](std::size_t, const std::string &r) { return WithFiller(r); });
    const fs::path sout = Handmade("sout.sec", kRecords,
                                   [](std::size_t, const std::string &r) { return WithoutSections(r, false, true); });
    const fs::path off = Handmade("off.sec", kRecords,
                                  [](std::size_t, const std::string &r) { return WithoutSections(r, true, true); });
    const fs::path out = scratch_ / "out";
    fs::create_directory(out);
    const auto wav = [&](const std::string &name) { return out / (name + ".wav"); };

    // Some filler: the residual file holds the other blocks' residual.
    Outcome run = Diag({"wav", some.string(), "-o", out.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("100 of 300 blocks"), std::string::npos) << run.err;
    std::vector<int16_t> residual, samples;
    for (const diag::Record &r : ReadRecords(some)) {
        EXPECT_EQ(r.residualFill, r.counter / 32 % 3 == 0);  // the sim file starts at counter 0
        if (!r.residualFill) residual.insert(residual.end(), r.residual->begin(), r.residual->end());
    }
    int rate = 0;
    std::string error;
    ASSERT_TRUE(diag::ReadWav(wav("some_filler_residual").string(), samples, rate, error)) << error;
    EXPECT_EQ(samples.size(), 200u * 32);
    EXPECT_TRUE(samples == residual);
    ASSERT_TRUE(diag::ReadWav(wav("some_filler_rin").string(), samples, rate, error)) << error;
    EXPECT_EQ(samples.size(), kRecords * 32);

    // All filler: no residual file, and a note saying so.
    run = Diag({"wav", all.string(), "-o", out.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("every one of its 300 blocks"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(wav("all_filler_residual")));
    EXPECT_TRUE(fs::exists(wav("all_filler_sout")));

    // TDM SOUT: Sout alone, the same samples as the full file's Sout.
    run = Diag({"wav", sout.string(), "-o", out.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<int16_t> fullSout;
    ASSERT_TRUE(diag::ReadWav(wav("some_filler_sout").string(), fullSout, rate, error)) << error;
    ASSERT_TRUE(diag::ReadWav(wav("sout_sout").string(), samples, rate, error)) << error;
    EXPECT_TRUE(samples == fullSout);
    for (const char *name : {"sout_rin", "sout_sin", "sout_residual", "sout_rout"})
        EXPECT_FALSE(fs::exists(wav(name))) << name;

    // TDM OFF: no stream, said so, status 1.
    run = Diag({"wav", off.string(), "-o", out.string()}, scratch_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(off.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TDM OFF"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;

    // Cut inside record 100: the 100 whole records, a warning, status 0.
    const std::vector<std::string> raw = SplitRecords(ReadFile(sim_->files[0].path));
    std::string cutBytes;
    for (int i = 0; i < 100; ++i) cutBytes += raw[i];
    cutBytes += raw[100].substr(0, 40);
    const fs::path cut = scratch_ / "cut.sec";
    WriteFile(cut, cutBytes);
    run = Diag({"wav", cut.string(), "-o", out.string()}, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
    ASSERT_TRUE(diag::ReadWav(wav("cut_sin").string(), samples, rate, error)) << error;
    EXPECT_EQ(samples.size(), 100u * 32);

    // A bad record 50: the error names the file and its offset; no file stays.
    std::string badBytes;
    for (int i = 0; i < 100; ++i) badBytes += raw[i];
    std::size_t offset50 = 0;
    for (int i = 0; i < 50; ++i) offset50 += raw[i].size();
    badBytes[offset50 + 5] = 7;  // a fixed header byte
    const fs::path bad = scratch_ / "bad.sec";
    WriteFile(bad, badBytes);
    const fs::path badOut = scratch_ / "bad_out";
    fs::create_directory(badOut);
    run = Diag({"wav", bad.string(), "-o", badOut.string()}, scratch_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(bad.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("byte " + std::to_string(offset50)), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(badOut));

    // Usage.
    EXPECT_EQ(Diag({"wav"}, scratch_).status, 2);
    EXPECT_EQ(Diag({"wav", some.string(), "--bogus"}, scratch_).status, 2);
    EXPECT_EQ(Diag({"wav", some.string(), "-o", (scratch_ / "no_such_dir").string()}, scratch_).status, 1);
}

// One row per record, the counters, times and levels of the records, the
// marks and the statistics report where the records carry them, and each
// event where the tracker puts it.
TEST_F(DiagOutputTest, CsvHasARowPerBlockWithItsLevelsAndEvents) {
    for (const diagtest::SimFile &f : sim_->files) {
        SCOPED_TRACE(f.path.string());
        const Outcome run = Diag({"csv", f.path.string()}, scratch_);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        const Table t = ParseCsv(run.out);
        ASSERT_EQ(t.header, ExpectedHeader(diag::Mode::kTdmFull));
        const std::vector<diag::Record> records = ReadRecords(f.path);
        ASSERT_EQ(records.size(), f.blocks);
        ASSERT_EQ(t.rows.size(), records.size());

        diag::EventTracker tracker;
        std::set<uint32_t> starts;
        std::size_t settingsRows = 0, markRows = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const diag::Record &r = records[i];
            ASSERT_EQ(t.rows[i].size(), t.header.size()) << "row " << i;
            ASSERT_EQ(t.At(i, "counter"), std::to_string(r.counter)) << "row " << i;
            EXPECT_NEAR(std::stod(t.At(i, "time_s")), (r.counter - records[0].counter) / 8000.0, 0.0005);
            const diag::Samples *streams[] = {&*r.rin, &*r.sin, &*r.residual, &*r.rout, &*r.sout};
            for (int s = 0; s < 5; ++s)
                EXPECT_NEAR(std::stod(t.At(i, kStreamColumns[s])), Level(*streams[s]), 0.05 + 1e-9)
                    << "row " << i << " " << kStreamColumns[s];

            EXPECT_EQ(t.At(i, "mark"), r.mark ? "1" : "") << "row " << i;
            markRows += r.mark.has_value();
            if (r.settings) {
                ++settingsRows;
                const auto *image = r.settings->data();
                const int count = static_cast<int16_t>(image[0] | image[1] << 8);
                EXPECT_EQ(t.At(i, "stats_estimator_count"), std::to_string(count)) << "row " << i;
                for (const std::string &c : kStatsColumns) EXPECT_FALSE(t.At(i, c).empty()) << "row " << i << c;
                std::istringstream bands(t.At(i, "band_erl_db"));
                int band = 0;
                for (int v; bands >> v; ++band) EXPECT_EQ(v, 3 * static_cast<int8_t>(image[31 + band]));
                EXPECT_EQ(band, 32);
            } else {
                for (const std::string &c : kStatsColumns) EXPECT_EQ(t.At(i, c), "") << "row " << i << c;
            }

            const diag::BlockEvents e = tracker.Next(r);
            EXPECT_EQ(t.At(i, "estimation_end"), e.pass ? std::to_string(e.pass->status) : "") << "row " << i;
            if (e.pass) starts.insert(e.pass->startCounter);
            EXPECT_EQ(t.At(i, "filter_taken"), e.filterTaken ? std::to_string(e.filterPartition) : "");
            EXPECT_EQ(t.At(i, "shadow_test"), e.shadow ? std::to_string(e.shadow->status) : "");
            EXPECT_EQ(t.At(i, "divergence"), e.divergence ? (e.divergence->diverged ? "1" : "0") : "");
            EXPECT_EQ(t.At(i, "tone_rin").empty(), !e.tones[0]);
            EXPECT_EQ(t.At(i, "tone_sin").empty(), !e.tones[1]);
        }
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(t.At(i, "estimation_start"), starts.count(records[i].counter) ? "1" : "") << "row " << i;
        // The engine marks every 4th block and updates its statistics
        // within the first second.
        EXPECT_GE(markRows, records.size() / 4 - 1);
        EXPECT_GT(settingsRows, 0u);
    }
}

// Other modes and inputs: the columns follow the mode; a residual of filler
// is an empty cell; a cut file gives its whole records; bad input is an
// error on standard error with nothing but CSV on standard output.
TEST_F(DiagOutputTest, CsvFollowsTheModeAndTheInput) {
    constexpr std::size_t kRecords = 60;
    const fs::path filler = Handmade(
        "filler.sec", kRecords, [](std::size_t i, const std::string &r) { return i % 2 == 0 ? WithFiller(r) : r; });
    const fs::path sout = Handmade("sout.sec", kRecords,
                                   [](std::size_t, const std::string &r) { return WithoutSections(r, false, true); });
    const fs::path off = Handmade("off.sec", kRecords,
                                  [](std::size_t, const std::string &r) { return WithoutSections(r, true, true); });

    Outcome run = Diag({"csv", filler.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    Table t = ParseCsv(run.out);
    ASSERT_EQ(t.rows.size(), kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
        EXPECT_EQ(t.At(i, "residual_dbfs").empty(), i % 2 == 0) << "row " << i;
        EXPECT_FALSE(t.At(i, "sin_dbfs").empty());
    }

    const std::vector<diag::Record> full = ReadRecords(sim_->files[0].path);
    run = Diag({"csv", sout.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    t = ParseCsv(run.out);
    EXPECT_EQ(t.header, ExpectedHeader(diag::Mode::kTdmSout));
    ASSERT_EQ(t.rows.size(), kRecords);
    for (std::size_t i = 0; i < kRecords; ++i)
        EXPECT_NEAR(std::stod(t.At(i, "sout_dbfs")), Level(*full[i].sout), 0.05 + 1e-9);

    run = Diag({"csv", off.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    t = ParseCsv(run.out);
    EXPECT_EQ(t.header, ExpectedHeader(diag::Mode::kTdmOff));
    EXPECT_EQ(t.rows.size(), kRecords);

    // Cut short inside its 40th record.
    const std::vector<std::string> offRecords = SplitRecords(ReadFile(off));
    std::string cutBytes;
    for (int i = 0; i < 39; ++i) cutBytes += offRecords[i];
    cutBytes += offRecords[39].substr(0, 5);
    const fs::path cut = scratch_ / "cut.sec";
    WriteFile(cut, cutBytes);
    run = Diag({"csv", cut.string()}, scratch_);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
    EXPECT_EQ(ParseCsv(run.out).rows.size(), 39u);

    // Not a diagnostic file, a directory, a missing file.
    const fs::path text = scratch_ / "notes.txt";
    WriteFile(text, "this is not a diagnostic file\n");
    for (const fs::path &p : {text, scratch_, scratch_ / "missing.sec"}) {
        run = Diag({"csv", p.string()}, scratch_);
        EXPECT_EQ(run.status, 1) << p;
        EXPECT_EQ(run.err.rfind("quarix-diag: " + p.string() + ": ", 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(Diag({"csv"}, scratch_).status, 2);
    EXPECT_EQ(Diag({"csv", text.string(), text.string()}, scratch_).status, 2);
}

uint32_t BigEndian32(const std::string &bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// A PNG and an SVG at the asked sizes and the default, through gnuplot.
TEST_F(DiagOutputTest, PlotMakesPngAndSvgAtTheAskedSize) {
    if (!HaveGnuplot()) GTEST_SKIP() << diagtest::kNoGnuplot;
    const std::string file = sim_->files[1].path.string();
    struct Case {
        const char *name;  // a quote and a space in one
        const char *size;  // none: the default
        uint32_t width, height;
    };
    for (const Case &c : {Case{"call picture's.PNG", "800x500", 800, 500}, Case{"call.png", nullptr, 1200, 800},
                          Case{"small.png", "640x480", 640, 480}}) {
        const fs::path png = scratch_ / c.name;
        std::vector<std::string> args = {"plot", file, "-o", png.string()};
        if (c.size != nullptr) args.insert(args.end(), {"--size", c.size});
        const Outcome run = Diag(args, scratch_);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = ReadFile(png);
        ASSERT_GE(bytes.size(), 24u) << c.name;
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(BigEndian32(bytes, 16), c.width) << c.name;
        EXPECT_EQ(BigEndian32(bytes, 20), c.height) << c.name;
    }

    // A file name that gnuplot must not read as anything but text.
    const fs::path awkward = scratch_ / "it's a \"call\" \\ $(touch x) `y` {z}_@^.sec";
    fs::copy_file(file, awkward);
    for (const Case &c : {Case{"call.svg", nullptr, 1200, 800}, Case{"call-small.svg", "800x500", 800, 500}}) {
        const fs::path svg = scratch_ / c.name;
        std::vector<std::string> args = {"plot", awkward.string(), "-o", svg.string()};
        if (c.size != nullptr) args.insert(args.end(), {"--size", c.size});
        const Outcome run = Diag(args, scratch_);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = ReadFile(svg);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("<svg[^>]*width=\"(\\d+)\"[^>]*height=\"(\\d+)\"")));
        EXPECT_EQ(m[1], std::to_string(c.width));
        EXPECT_EQ(m[2], std::to_string(c.height));
        EXPECT_NE(text.find("viewBox=\"0 0 " + std::to_string(c.width) + " " + std::to_string(c.height) + "\""),
                  std::string::npos);
        EXPECT_EQ(text.rfind("</svg>"), text.find_last_not_of(" \n") - 5) << "the document is closed";
        EXPECT_NE(text.find("$(touch x) `y` {z}_@^.sec (TDM FULL"), std::string::npos);  // the title, as it is
        // The three panels and their keys.
        for (const char *words : {"level (dBFS)", "echo reduction", "estimation", "shadow test", "filter taken",
                                  "divergence", ">Rin<", ">Sout<"})
            EXPECT_NE(text.find(words), std::string::npos) << words;
    }

    // The working directory goes away; nothing else appears beside the pictures.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), fs::directory_iterator()), 8);  // + stdout, stderr

    // Files without Rin and Sin, or without samples at all: fewer panels.
    for (const bool dropSout : {false, true}) {
        const fs::path other = Handmade(dropSout ? "off.sec" : "sout.sec", sim_->files[0].blocks,
                                        [&](std::size_t, const std::string &r) {
                                            return WithoutSections(r, dropSout, true);
                                        });
        const fs::path png = scratch_ / (dropSout ? "off.png" : "sout.png");
        const Outcome run = Diag({"plot", other.string(), "-o", png.string(), "--size", "800x500"}, scratch_);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = ReadFile(png);
        ASSERT_GE(bytes.size(), 24u);
        EXPECT_EQ(BigEndian32(bytes, 16), 800u);
        EXPECT_EQ(BigEndian32(bytes, 20), 500u);
    }

    // A bad file stays an error of the file.
    const fs::path notes = scratch_ / "notes.sec";
    WriteFile(notes, "not records");
    const Outcome run = Diag({"plot", notes.string(), "-o", (scratch_ / "x.png").string()}, scratch_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(notes.string()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "x.png"));
}

// A directory to stand for PATH, with nothing in it but what the emulator
// needs to start (it finds qemu on PATH).
fs::path BareBin(const fs::path &scratch, const std::string &name) {
    const fs::path bin = scratch / name;
    fs::create_directory(bin);
    if (quarix::test::UnderEmulator()) {
        const char *path = std::getenv("PATH");
        std::istringstream dirs(path != nullptr ? path : "");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (!dir.empty() && access((fs::path(dir) / "qemu-i386").c_str(), X_OK) == 0) {
                fs::create_symlink(fs::path(dir) / "qemu-i386", bin / "qemu-i386");
                break;
            }
        }
    }
    return bin;
}

// Without gnuplot on PATH the tool says which package brings it; a gnuplot
// that fails has its words shown; a picture of another kind, or no picture,
// is a usage error.
TEST_F(DiagOutputTest, PlotWithoutAWorkingGnuplotOrWithABadPicture) {
    const std::string file = sim_->files[0].path.string();
    const fs::path picture = scratch_ / "p.png";
    const std::string bare = BareBin(scratch_, "bare").string();
    Outcome run = Diag({"plot", file, "-o", picture.string()}, scratch_, &bare);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("gnuplot not found: install the Debian package gnuplot-nox"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(picture));

    // A stand-in that complains, and one that says nothing and draws nothing.
    const fs::path failing = BareBin(scratch_, "failing"), silent = BareBin(scratch_, "silent");
    WriteFile(failing / "gnuplot", "#!/bin/sh\necho \"line 7: undefined variable: mystery\" >&2\nexit 1\n");
    WriteFile(silent / "gnuplot", "#!/bin/sh\nexit 0\n");
    const std::string failingPath = failing.string(), silentPath = silent.string();
    fs::permissions(failing / "gnuplot", fs::perms::owner_all);
    fs::permissions(silent / "gnuplot", fs::perms::owner_all);
    run = Diag({"plot", file, "-o", picture.string()}, scratch_, &failingPath);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("line 7: undefined variable: mystery"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(picture));
    run = Diag({"plot", file, "-o", picture.string()}, scratch_, &silentPath);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_NE(run.err.find("no picture"), std::string::npos) << run.err;

    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"plot", file, "-o", (scratch_ / "p.jpg").string()},
             {"plot", file, "-o", (scratch_ / "png").string()},
             {"plot", file},
             {"plot", "-o", (scratch_ / "p.png").string()},
             {"plot", file, "-o", (scratch_ / "p.png").string(), "--size", "12x"},
             {"plot", file, "-o", (scratch_ / "p.png").string(), "--size", "0x800"},
         }) {
        run = Diag(args, scratch_);
        EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
        EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
    }
}

// What plot hands to gnuplot: a stand-in first on PATH keeps the script and
// its data files, then leaves a picture of one byte.
struct Handed {
    Outcome run;
    std::string script;
    fs::path directory;
    // The rows of a data file, its comment line left out.
    [[nodiscard]] std::vector<std::vector<double>> Rows(const std::string &name) const {
        std::vector<std::vector<double>> rows;
        for (const std::string &line : Lines(ReadFile(directory / name))) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            rows.emplace_back();
            for (double v; in >> v;) rows.back().push_back(v);
        }
        return rows;
    }
    // The clauses of the script's plot commands that name `file`.
    [[nodiscard]] std::vector<std::string> Clauses(const std::string &file) const {
        std::vector<std::string> found;
        for (const std::string &line : Lines(script)) {
            if (line.rfind("plot ", 0) != 0) continue;
            std::size_t at = 0;
            while ((at = line.find("'" + file + "'", at)) != std::string::npos) {
                const std::size_t next = line.find(", '", at + 1);
                found.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
                at = next == std::string::npos ? line.size() : next;
            }
        }
        return found;
    }
    // A number the script sets ("set rmargin at screen 0.86"), every time.
    [[nodiscard]] std::vector<double> Settings(const std::string &prefix) const {
        std::vector<double> values;
        for (const std::string &line : Lines(script))
            if (line.rfind(prefix, 0) == 0) values.push_back(std::atof(line.c_str() + prefix.size()));
        return values;
    }
};

Handed HandedToGnuplot(const fs::path &scratch, const std::string &file, const std::vector<std::string> &more = {}) {
    Handed h;
    const fs::path bin = scratch / "keeping";
    h.directory = scratch / "kept";
    fs::remove_all(h.directory);
    fs::create_directories(bin);
    WriteFile(bin / "gnuplot", "#!/bin/sh\nmkdir '" + h.directory.string() + "' && cp ./*.gp ./*.dat '" +
                                   h.directory.string() + "/' && echo x >picture.png && echo x >picture.svg\n");
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
    const char *path = std::getenv("PATH");
    const std::string searchPath = bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    std::vector<std::string> args = {"plot", file, "-o", (scratch / "handed.png").string()};
    args.insert(args.end(), more.begin(), more.end());
    h.run = Diag(args, scratch, &searchPath);
    h.script = ReadFile(h.directory / "plot.gp");
    return h;
}

diag::Summary SummaryOf(const fs::path &file) {
    diag::SummaryBuilder builder;
    for (const diag::Record &r : ReadRecords(file)) builder.Add(r);
    return builder.Finish();
}

// The picture's frames and keys: every key right of the frames, the panels
// apart and tall enough for their labels, at the least size and the default.
void ExpectLayout(const Handed &h, int height) {
    const std::vector<double> right = h.Settings("set rmargin at screen ");
    const std::vector<double> tops = h.Settings("set tmargin at screen "), bottoms = h.Settings("set bmargin at screen ");
    ASSERT_EQ(right.size(), 1u);
    ASSERT_EQ(tops.size(), bottoms.size());
    for (const std::string &line : Lines(h.script)) {
        if (line.rfind("set key ", 0) != 0) continue;
        EXPECT_NE(line.find("set key at screen "), std::string::npos) << line;  // placed, never inside a frame
        EXPECT_GT(std::atof(line.c_str() + std::strlen("set key at screen ")), right[0]) << line;
    }
    for (std::size_t i = 0; i < tops.size(); ++i) {
        EXPECT_GE((tops[i] - bottoms[i]) * height, 100.0) << "panel " << i;  // two lines of label and more
        if (i > 0) {
            EXPECT_LT(tops[i], bottoms[i - 1]) << "panel " << i;
        }
    }
}

// The echo reduction drawn is info's, second by second: a point for each
// measured second and none elsewhere (so no line across the seconds without
// a measurement), the near-end talk shaded, the data in every file the
// script names; and the layout holds at the least size and the default.
TEST_F(DiagOutputTest, PlotDrawsInfosSecondsAndOnlyThem) {
    ASSERT_EQ(FarOnly().status, 0);
    ASSERT_EQ(FarOnly().files.size(), 1u);
    int measuredSeconds = 0, talking = 0;
    // A call without a near-end talker at the least size, one with it at the default.
    for (const auto &[file, size] : {std::pair{FarOnly().files[0].path, "800x500"},
                                     std::pair{sim_->files[0].path, "1200x800"}}) {
        const diag::Summary summary = SummaryOf(file);
        const std::vector<diag::EchoSecond> &seconds = summary.echoReduction.perSecond;
        const Handed h = HandedToGnuplot(scratch_, file.string(), {"--size", size});
        ASSERT_EQ(h.run.status, 0) << h.run.err;
        ExpectLayout(h, std::atoi(std::strchr(size, 'x') + 1));

        std::vector<std::vector<double>> measured;
        for (std::size_t k = 0; k < seconds.size(); ++k)
            if (seconds[k].state == diag::EchoSecondState::kMeasured)
                measured.push_back({k + 0.5, seconds[k].db, seconds[k].db, 1});
        const std::vector<std::vector<double>> echo = h.Rows("echo.dat");
        ASSERT_EQ(echo.size(), measured.size());
        measuredSeconds += static_cast<int>(measured.size());
        for (std::size_t i = 0; i < echo.size(); ++i) {
            ASSERT_EQ(echo[i].size(), 4u);
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(echo[i][c], measured[i][c], 0.006) << "row " << i;
        }
        // Sout silent where info says so and nowhere else (the engine's first
        // second may be).
        std::vector<double> silent;
        for (std::size_t k = 0; k < seconds.size(); ++k)
            if (seconds[k].state == diag::EchoSecondState::kSoutSilent) silent.push_back(static_cast<double>(k));
        const std::vector<std::vector<double>> marked = h.Rows("sout_silent.dat");
        ASSERT_EQ(marked.size(), silent.size());
        for (std::size_t i = 0; i < marked.size(); ++i) EXPECT_DOUBLE_EQ(marked[i][0], silent[i]);
        // Points only: a line would join seconds across the unmeasured ones.
        const std::vector<std::string> clauses = h.Clauses("echo.dat");
        EXPECT_EQ(clauses.empty(), measured.empty()) << h.script;
        for (const std::string &c : clauses) {
            EXPECT_NE(c.find(" with points "), std::string::npos) << c;
            EXPECT_EQ(c.find("lines"), std::string::npos) << c;
        }

        // The shades: every second in which the near end talks through at
        // least half of it, and none without near-end talk.
        std::set<int> shaded;
        for (const char *name : {"double_talk.dat", "near_only.dat"})
            for (const std::vector<double> &row : h.Rows(name)) {
                ASSERT_EQ(row.size(), 3u);
                EXPECT_DOUBLE_EQ(row[1] - row[0], 1.0);
                shaded.insert(static_cast<int>(row[0]));
            }
        for (std::size_t k = 0; k < seconds.size(); ++k) {
            const int near = seconds[k].doubleTalkBlocks + seconds[k].nearOnlyBlocks;
            talking += 2 * near >= seconds[k].blocks && seconds[k].blocks > 0;
            const bool expected = 2 * near >= seconds[k].blocks && seconds[k].blocks > 0;
            if (near == 0 || expected) {
                EXPECT_EQ(shaded.count(static_cast<int>(k)), expected ? 1u : 0u) << k;
            }
        }

        // Every file the script names is there.
        std::smatch m;
        for (std::string rest = h.script; std::regex_search(rest, m, std::regex("'([a-z_]+\\.dat)'"));
             rest = m.suffix())
            EXPECT_TRUE(fs::exists(h.directory / m[1].str())) << m[1];
        EXPECT_NE(h.script.find("set xlabel 'time (s)'"), std::string::npos);
    }
    EXPECT_GT(measuredSeconds, 0) << "no measured second: the points are not tried";
    EXPECT_GT(talking, 0) << "no second of near-end talk: the shades are not tried";
}

// A wide-band file is drawn on info's seconds (16000 samples each), every
// series alike: the same records flagged 16 kHz give the levels and the
// events at half the times of the 8 kHz file, the measured seconds are
// info's, and the time axis ends where info's call does.
TEST_F(DiagOutputTest, PlotDrawsAWideBandFileOnInfosSeconds) {
    ASSERT_EQ(FarOnly().status, 0);
    const SimFile &far = FarOnly().files.at(0);
    const fs::path wide = Handmade("wide.sec", far.blocks, WideBand, far.path);
    const diag::Summary narrowSummary = SummaryOf(far.path), summary = SummaryOf(wide);
    ASSERT_EQ(narrowSummary.sampleRate, 8000);
    ASSERT_EQ(summary.sampleRate, 16000) << "no settings sub-record made the copy wide band";
    ASSERT_DOUBLE_EQ(summary.seconds, narrowSummary.seconds / 2);

    // Each data file with its leading columns of time.
    const std::pair<const char *, int> kTimed[] = {
        {"levels.dat", 1},         {"passes_solved.dat", 2}, {"passes_other.dat", 2}, {"shadow_swapped.dat", 1},
        {"shadow_kept.dat", 1},    {"filters.dat", 1},       {"divergences.dat", 1},  {"tones_rin.dat", 2},
        {"tones_sin.dat", 2}};
    std::map<std::string, std::vector<std::vector<double>>> narrow;
    {
        const Handed h = HandedToGnuplot(scratch_, far.path.string());
        ASSERT_EQ(h.run.status, 0) << h.run.err;
        for (const auto &[name, timed] : kTimed) narrow[name] = h.Rows(name);
    }
    const Handed h = HandedToGnuplot(scratch_, wide.string());
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    std::size_t events = 0;
    for (const auto &[name, timed] : kTimed) {
        SCOPED_TRACE(name);
        const std::vector<std::vector<double>> rows = h.Rows(name);
        ASSERT_EQ(rows.size(), narrow[name].size());
        if (std::string(name) != "levels.dat") events += rows.size();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), narrow[name][i].size());
            for (std::size_t c = 0; c < rows[i].size(); ++c) {
                const bool time = c < static_cast<std::size_t>(timed);
                EXPECT_NEAR(rows[i][c], time ? narrow[name][i][c] / 2 : narrow[name][i][c], time ? 1e-4 : 0.0)
                    << "row " << i << " column " << c;
                if (time) {
                    EXPECT_TRUE(rows[i][c] >= 0 && rows[i][c] <= summary.seconds) << "row " << i;
                }
            }
        }
    }
    ASSERT_FALSE(h.Rows("levels.dat").empty());
    EXPECT_NEAR(h.Rows("levels.dat").back()[0], summary.seconds, 0.05) << "the last level is not at the call's end";
    EXPECT_GT(events, 0u) << "no event: the events are not tried";
    // The passes at info's seconds.
    std::vector<std::vector<double>> passes = h.Rows("passes_solved.dat"), other = h.Rows("passes_other.dat");
    passes.insert(passes.end(), other.begin(), other.end());
    std::sort(passes.begin(), passes.end());
    ASSERT_EQ(passes.size(), summary.passes.size());
    std::size_t i = 0;
    for (const diag::TimedEvent &p : summary.passes) {
        EXPECT_NEAR(passes[i][0], p.startSecond.value_or(-1), 1e-4) << "pass " << i;
        EXPECT_NEAR(passes[i][1], p.second, 1e-4) << "pass " << i;
        ++i;
    }
    // The measured seconds are info's.
    std::vector<std::vector<double>> measured;
    const std::vector<diag::EchoSecond> &seconds = summary.echoReduction.perSecond;
    for (std::size_t k = 0; k < seconds.size(); ++k)
        if (seconds[k].state == diag::EchoSecondState::kMeasured) measured.push_back({k + 0.5, seconds[k].db});
    const std::vector<std::vector<double>> echo = h.Rows("echo.dat");
    ASSERT_FALSE(measured.empty()) << "no measured second: the points are not tried";
    ASSERT_EQ(echo.size(), measured.size());
    for (std::size_t r = 0; r < echo.size(); ++r) {
        EXPECT_NEAR(echo[r][0], measured[r][0], 1e-4) << "row " << r;
        EXPECT_NEAR(echo[r][1], measured[r][1], 0.006) << "row " << r;
    }
    // The time axis and the title: info's length of the call.
    ASSERT_EQ(h.Settings("set xrange [0:").size(), 1u);
    EXPECT_NEAR(h.Settings("set xrange [0:")[0], summary.seconds, 1e-4);
    char title[32];
    std::snprintf(title, sizeof title, "(TDM FULL, %.1f s)", summary.seconds);
    EXPECT_NE(h.script.find(title), std::string::npos) << h.script;
}

// A wide-band file is written at its rate, as info counts it: csv's times
// are the counter's samples at 16 kHz (the rows held before the first
// settings record too) and end where info's call does, with nothing else in
// the rows moved; every WAV file, replay's included, says 16000 and lasts
// info's seconds, holding the same samples.
TEST_F(DiagOutputTest, CsvWavAndReplayFollowAWideBandFilesRate) {
    ASSERT_EQ(FarOnly().status, 0);
    const SimFile &far = FarOnly().files.at(0);
    const fs::path wide = Handmade("wide.sec", far.blocks, WideBand, far.path);
    const diag::Summary summary = SummaryOf(wide);
    ASSERT_EQ(summary.sampleRate, 16000) << "no settings sub-record made the copy wide band";
    const std::vector<diag::Record> records = ReadRecords(wide);
    ASSERT_EQ(records.size(), far.blocks);
    std::size_t firstSettings = 0;
    while (firstSettings < records.size() && !records[firstSettings].settings) ++firstSettings;
    ASSERT_GT(firstSettings, 0u) << "no row before the first settings record: holding them is not tried";
    ASSERT_LT(firstSettings, records.size());
    const double blockSeconds = 32 / 16000.0;

    const Outcome narrowCsv = Diag({"csv", far.path.string()}, scratch_);
    const Outcome wideCsv = Diag({"csv", wide.string()}, scratch_);
    ASSERT_EQ(narrowCsv.status, 0) << narrowCsv.err;
    ASSERT_EQ(wideCsv.status, 0) << wideCsv.err;
    EXPECT_TRUE(wideCsv.err.empty()) << wideCsv.err;
    const Table narrow = ParseCsv(narrowCsv.out), t = ParseCsv(wideCsv.out);
    ASSERT_EQ(t.header, narrow.header);
    ASSERT_EQ(t.rows.size(), records.size());
    ASSERT_EQ(narrow.rows.size(), records.size());
    const int time = t.Column("time_s");
    ASSERT_GE(time, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_NEAR(std::stod(t.At(i, "time_s")), (records[i].counter - records[0].counter) / 16000.0, 1e-9)
            << "row " << i;
        std::vector<std::string> cells = t.rows[i], narrowCells = narrow.rows[i];
        cells.erase(cells.begin() + time);
        narrowCells.erase(narrowCells.begin() + time);
        EXPECT_EQ(cells, narrowCells) << "row " << i;
    }
    EXPECT_NEAR(std::stod(t.At(records.size() - 1, "time_s")) + blockSeconds, summary.seconds, 1e-9);

    const char *names[] = {"rin", "sin", "residual", "rout", "sout"};
    std::vector<int16_t> expected[5];
    for (const diag::Record &r : records) {
        ASSERT_FALSE(r.residualFill);
        const std::optional<diag::Samples> *streams[] = {&r.rin, &r.sin, &r.residual, &r.rout, &r.sout};
        for (int s = 0; s < 5; ++s) expected[s].insert(expected[s].end(), (*streams[s])->begin(), (*streams[s])->end());
    }
    const fs::path dir = scratch_ / "wav";
    fs::create_directory(dir);
    const Outcome run = Diag({"wav", wide.string(), "-o", dir.string()}, scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    char length[64];
    std::snprintf(length, sizeof length, ": %zu samples, %.3f s\n", records.size() * 32, summary.seconds);
    for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE(names[s]);
        const fs::path wav = dir / ("wide_" + std::string(names[s]) + ".wav");
        std::vector<int16_t> samples;
        int rate = 0;
        std::string error;
        ASSERT_TRUE(diag::ReadWav(wav.string(), samples, rate, error)) << error;
        EXPECT_EQ(rate, 16000);
        EXPECT_DOUBLE_EQ(static_cast<double>(samples.size()) / rate, summary.seconds);
        EXPECT_TRUE(samples == expected[s]);
        EXPECT_NE(run.out.find(wav.string() + length), std::string::npos) << run.out;
    }

    // The replay runs the engine at the file's rate, and its Sout is written
    // at it; on the file's first second or so, which costs less under an
    // emulator.  A tail other than the file's, so that the doctored file is
    // not expected to replay exactly.
    const fs::path shortWide = Handmade("wide_short.sec", firstSettings + 500, WideBand, far.path);
    const diag::Summary shortSummary = SummaryOf(shortWide);
    ASSERT_EQ(shortSummary.sampleRate, 16000);
    const int tail = summary.settings.at(0).tailMs == 32 ? 48 : 32;
    const fs::path replayed = scratch_ / "replayed.wav";
    const Outcome replay =
        Diag({"replay", shortWide.string(), "--tail", std::to_string(tail), "-o", replayed.string()}, scratch_);
    ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
    char settingsAt[64];
    std::snprintf(settingsAt, sizeof settingsAt, "settings record: block %zu (%.3f s)", firstSettings,
                  firstSettings * blockSeconds);
    EXPECT_NE(replay.out.find(settingsAt), std::string::npos) << replay.out;
    std::vector<int16_t> samples;
    int rate = 0;
    std::string error;
    ASSERT_TRUE(diag::ReadWav(replayed.string(), samples, rate, error)) << error;
    EXPECT_EQ(rate, 16000);
    EXPECT_DOUBLE_EQ(static_cast<double>(samples.size()) / rate, shortSummary.seconds);
}

// A file whose settings change the band part way has no one rate: csv
// writes the rows before the change and wav no file, each saying where, with
// status 1, either way round.
TEST_F(DiagOutputTest, CsvAndWavRefuseAFileWhoseBandChanges) {
    const std::vector<diag::Record> records = ReadRecords(sim_->files[0].path);
    std::vector<std::size_t> settingsAt;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].settings) settingsAt.push_back(i);
    ASSERT_GE(settingsAt.size(), 2u);
    const std::size_t change = settingsAt[1];
    const struct {
        const char *name;
        bool wideFirst;
        const char *from, *to;
    } kCases[] = {{"narrow_wide.sec", false, "8 kHz", "16 kHz (wide band)"},
                  {"wide_narrow.sec", true, "16 kHz (wide band)", "8 kHz"}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Handmade(c.name, change + 20, [&](std::size_t i, const std::string &r) {
            return (i < change) == c.wideFirst ? WideBand(i, r) : r;
        });
        const std::string says = "the settings change the band at block " + std::to_string(change) +
                                 " (sample counter " + std::to_string(records[change].counter) + "), from " + c.from +
                                 " to " + c.to;
        const Outcome csv = Diag({"csv", file.string()}, scratch_);
        EXPECT_EQ(csv.status, 1);
        EXPECT_NE(csv.err.find("quarix-diag: " + file.string() + ": " + says), std::string::npos) << csv.err;
        const Table t = ParseCsv(csv.out);
        ASSERT_EQ(t.rows.size(), change);
        const double rate = c.wideFirst ? 16000.0 : 8000.0;
        EXPECT_NEAR(std::stod(t.At(change - 1, "time_s")), (records[change - 1].counter - records[0].counter) / rate,
                    1e-9);

        const fs::path dir = scratch_ / (std::string(c.name) + ".wav");
        fs::create_directory(dir);
        const Outcome wav = Diag({"wav", file.string(), "-o", dir.string()}, scratch_);
        EXPECT_EQ(wav.status, 1);
        EXPECT_NE(wav.err.find("quarix-diag: " + file.string() + ": " + says), std::string::npos) << wav.err;
        EXPECT_NE(wav.err.find("a WAV file has one rate"), std::string::npos) << wav.err;
        EXPECT_TRUE(wav.out.empty()) << wav.out;
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

// A Sout of digital silence is drawn as such, never as a figure: the seconds
// of far-end single talk are marked Sout silent, and the picture is made.
TEST_F(DiagOutputTest, PlotMarksSoutSilenceWithoutAFigure) {
    ASSERT_EQ(FarOnly().status, 0);
    const SimFile &far = FarOnly().files.at(0);
    const fs::path file = Handmade(
        "silent.sec", far.blocks,
        [](std::size_t, const std::string &r) {
            std::string out = r;
            if (static_cast<uint8_t>(r[9]) & diag::kSout)
                std::fill(out.begin() + diag::kHeaderBytes + 2, out.begin() + diag::kHeaderBytes + 66, '\0');
            return out;
        },
        far.path);
    const diag::Summary summary = SummaryOf(file);
    std::vector<std::vector<double>> silent;
    for (std::size_t k = 0; k < summary.echoReduction.perSecond.size(); ++k) {
        EXPECT_NE(summary.echoReduction.perSecond[k].state, diag::EchoSecondState::kMeasured) << k;
        if (summary.echoReduction.perSecond[k].state == diag::EchoSecondState::kSoutSilent)
            silent.push_back({double(k), double(k + 1)});
    }
    ASSERT_FALSE(silent.empty()) << "no second of far-end single talk: the test shows nothing";

    const Handed h = HandedToGnuplot(scratch_, file.string());
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    EXPECT_TRUE(h.Rows("echo.dat").empty());
    EXPECT_TRUE(h.Clauses("echo.dat").empty()) << h.script;
    const std::vector<std::vector<double>> marked = h.Rows("sout_silent.dat");
    ASSERT_EQ(marked.size(), silent.size());
    for (std::size_t i = 0; i < marked.size(); ++i) {
        EXPECT_DOUBLE_EQ(marked[i][0], silent[i][0]);
        EXPECT_NEAR(marked[i][1], silent[i][1], 0.004) << "the last second ends with the file";
    }
    ASSERT_EQ(h.Clauses("sout_silent.dat").size(), 1u);
    EXPECT_NE(h.Clauses("sout_silent.dat")[0].find("title 'Sout silent'"), std::string::npos);
    EXPECT_NE(h.script.find("Sout silent wherever"), std::string::npos) << h.script;

    if (!HaveGnuplot()) GTEST_SKIP() << diagtest::kNoGnuplot;
    const Outcome run = Diag({"plot", file.string(), "-o", (scratch_ / "silent.png").string()}, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(BigEndian32(ReadFile(scratch_ / "silent.png"), 16), 1200u);
}

// An hour-long call (a few seconds of a call, then an hour's gap in the
// counter, then the rest) is drawn in bins: a point and a worst second per
// bin, passes and shadow tests as bars per bin, the time in minutes.
TEST_F(DiagOutputTest, PlotDrawsAnHourInBins) {
    constexpr uint32_t kHourSamples = 3600u * 8000u;
    ASSERT_EQ(FarOnly().status, 0);
    const SimFile &far = FarOnly().files.at(0);
    const std::size_t half = far.blocks / 2;
    const fs::path file = Handmade(
        "hour.sec", far.blocks,
        [&](std::size_t i, const std::string &r) {
            if (i < half) return r;
            std::string out = r;
            const uint32_t counter = BigEndian32(r, 0) + kHourSamples;
            for (int b = 0; b < 4; ++b) out[b] = static_cast<char>(counter >> (24 - 8 * b));
            return out;
        },
        far.path);
    const diag::Summary summary = SummaryOf(file);
    ASSERT_GT(summary.seconds, 3600.0);
    ASSERT_FALSE(summary.passes.empty());

    for (const char *size : {"800x500"}) {  // the default size below, drawn
        const Handed h = HandedToGnuplot(scratch_, file.string(), {"--size", size});
        ASSERT_EQ(h.run.status, 0) << h.run.err;
        ExpectLayout(h, std::atoi(std::strchr(size, 'x') + 1));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(h.script, m, std::regex("set xlabel 'time \\(min\\); bars: passes and shadow "
                                                              "tests per (\\d+) s")))
            << h.script;
        const int bin = std::stoi(m[1]);
        EXPECT_GE(bin, 2);
        EXPECT_LE(3600 / bin, 800) << "a bin of a few pixels at least";

        // Each bin's median and worst of the seconds measured in it.
        std::map<int, std::vector<double>> byBin;
        for (std::size_t k = 0; k < summary.echoReduction.perSecond.size(); ++k)
            if (summary.echoReduction.perSecond[k].state == diag::EchoSecondState::kMeasured)
                byBin[static_cast<int>(k) / bin].push_back(summary.echoReduction.perSecond[k].db);
        const std::vector<std::vector<double>> echo = h.Rows("echo.dat");
        ASSERT_FALSE(byBin.empty());
        ASSERT_EQ(echo.size(), byBin.size());
        std::size_t i = 0;
        for (auto &[b, dbs] : byBin) {
            std::sort(dbs.begin(), dbs.end());
            const double median = dbs.size() % 2 ? dbs[dbs.size() / 2] : (dbs[dbs.size() / 2 - 1] + dbs[dbs.size() / 2]) / 2;
            EXPECT_NEAR(echo[i][0], (b + 0.5) * bin, 0.5 * bin);
            EXPECT_NEAR(echo[i][1], median, 0.006);
            EXPECT_NEAR(echo[i][2], dbs.front(), 0.006);
            EXPECT_EQ(echo[i][3], static_cast<double>(dbs.size()));
            ++i;
        }
        for (const std::string &c : h.Clauses("echo.dat")) EXPECT_EQ(c.find("lines"), std::string::npos) << c;

        // The passes as bars in their row, as many as the passes in them.
        EXPECT_TRUE(h.Rows("passes_solved.dat").empty());
        EXPECT_TRUE(h.Rows("passes_other.dat").empty());
        const std::vector<std::vector<double>> bars = h.Rows("pass_bars.dat");
        ASSERT_FALSE(bars.empty());
        std::set<int> busy;
        for (const diag::TimedEvent &p : summary.passes) busy.insert(static_cast<int>(p.second) / bin);
        EXPECT_EQ(bars.size(), busy.size());
        for (const std::vector<double> &bar : bars) {
            ASSERT_EQ(bar.size(), 5u);
            EXPECT_EQ(busy.count(static_cast<int>(bar[0]) / bin), 1u) << bar[0];
            EXPECT_LT(bar[0], bar[1]);
            EXPECT_LE(bar[1] - bar[0], bin);
            EXPECT_TRUE(4.5 <= bar[2] && bar[2] <= bar[3] && bar[3] <= bar[4] && bar[4] <= 5.5) << bar[2];
        }
        ASSERT_FALSE(h.Clauses("pass_bars.dat").empty());
    }

    if (!HaveGnuplot()) GTEST_SKIP() << diagtest::kNoGnuplot;
    const Outcome run = Diag({"plot", file.string(), "-o", (scratch_ / "hour.png").string()}, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFile(scratch_ / "hour.png");
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(BigEndian32(bytes, 16), 1200u);
    EXPECT_EQ(BigEndian32(bytes, 20), 800u);
}

}  // namespace
