// The diagnostic record reader (diag/reader.h, diag/record.h) and the
// daemon's file names (diag/file_name.h).
//
// Every file of a service run on the simulated card reads back with the block
// count that the run gave it; a table of bad files, each made from a real one
// by an edit at a known place, so that the offset of the fault is known apart
// from the reader; and cut and flipped real files, whose every outcome must be
// what a model of the format written here from the layout alone says (the
// point of these is the sanitizer build: nothing may be read past a buffer).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diag/file_name.h"
#include "diag/reader.h"
#include "diag/record.h"
#include "tests/diag/sim_files.h"
#include "tests/emulator.h"

namespace {

namespace fs = std::filesystem;
using diag::ReadStatus;
using Bytes = std::vector<uint8_t>;

// One run for the whole program: 3 channels of 300 frames; a priority event
// on channel 1 before frame 120 and on channel 2 before frame 200.
constexpr int kChannels = 3;
constexpr int kFrames = 300;
constexpr int kBlockSamples = 32;

Bytes ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t CounterAt(const Bytes &file, std::size_t at) {
    return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
}

// 32 big-endian samples.
diag::Samples SamplesAt(const Bytes &file, std::size_t at) {
    diag::Samples s;
    for (int n = 0; n < kBlockSamples; ++n) s[n] = static_cast<int16_t>(file[at + 2 * n] << 8 | file[at + 2 * n + 1]);
    return s;
}

void SetCounterAt(Bytes &file, std::size_t at, uint32_t counter) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
}

// ---------------------------------------------------------------------------
// The model: the record format read from the layout alone, the whole file in
// memory at once.  The parts after the 12-byte header in their order, with
// the header byte and bit of their flag and their length word.
struct Part {
    int flagByte;
    uint8_t bit;
    unsigned length;
};
constexpr Part kLayout[] = {{9, 0x01, 66},   {9, 0x02, 258}, {9, 0x04, 6},   {9, 0x08, 1006},
                            {9, 0x80, 18},   {9, 0x10, 39},  {9, 0x20, 255}, {8, 0x01, 76}};
constexpr unsigned kHeader = 12;
constexpr unsigned kSoutAt = kHeader;               // a TDM FULL record's Sout section
constexpr unsigned kStreamsAt = kHeader + 66;       // its streams section
constexpr unsigned kFirstEventAt = kStreamsAt + 258;  // its first event sub-record

struct Expected {
    ReadStatus status;
    uint64_t records;  // read before the status
    uint64_t offset;
    std::vector<uint64_t> starts;  // of the records read
};

// What reading `file` must give.  Header faults (as far as the header goes)
// first; then, from a whole header, the sample sections must be those of the
// first record and the counter must not run backwards (a step of 2^31 or
// more is backwards); then the length words that there is room for; a record
// cut short is a truncated file, unless no whole record came before it.
Expected Model(const Bytes &file) {
    Expected e{ReadStatus::kEnd, 0, 0, {}};
    int firstSections = -1;
    uint32_t last = 0;
    std::size_t at = 0;
    const auto stop = [&](ReadStatus status) {
        e.status = status;
        e.records = e.starts.size();
        e.offset = at;
        return e;
    };
    for (;;) {
        const std::size_t have = file.size() - at;
        if (have == 0) return stop(e.starts.empty() ? ReadStatus::kBad : ReadStatus::kEnd);
        const uint8_t *h = file.data() + at;
        const std::size_t header = std::min<std::size_t>(have, kHeader);
        const uint8_t fixed[][2] = {{4, 0}, {5, 2}, {6, 0}, {7, 2}, {10, 0}, {11, 5}};
        bool fault = false;
        for (const auto &f : fixed) fault |= f[0] < header && h[f[0]] != f[1];
        if (header > 8) fault |= (h[8] & 0xFE) != 0;
        if (header > 9) fault |= (h[9] & 0x40) != 0 || (h[9] & 0x03) == 0x02;
        if (fault) return stop(ReadStatus::kBad);
        const ReadStatus cut = e.starts.empty() ? ReadStatus::kBad : ReadStatus::kTruncated;
        if (have < kHeader) return stop(cut);
        const int sections = h[9] & 0x03;
        const uint32_t counter = CounterAt(file, at);
        if (firstSections >= 0 && (sections != firstSections || counter - last >= 0x80000000u))
            return stop(ReadStatus::kBad);
        std::size_t length = kHeader;
        for (const Part &p : kLayout) {
            if ((h[p.flagByte] & p.bit) == 0) continue;
            if (have < length + 2) return stop(cut);
            if ((unsigned{h[length]} << 8 | h[length + 1]) != p.length) return stop(ReadStatus::kBad);
            length += p.length;
            if (have < length) return stop(cut);
        }
        if (firstSections < 0) firstSections = sections;
        last = counter;
        e.starts.push_back(at);
        at += length;
    }
}

// ---------------------------------------------------------------------------
// What FileReader makes of a file.
struct Outcome {
    bool opened = false;
    ReadStatus status = ReadStatus::kBad;
    uint64_t records = 0, offset = 0, bytes = 0;
    std::string error;
    std::vector<uint64_t> starts;  // offset() after each record
    std::vector<uint32_t> counters;
};

Outcome Read(const fs::path &path, uint64_t size) {
    Outcome o;
    diag::FileReader reader;
    o.opened = reader.Open(path.string());
    o.error = reader.error();
    if (!o.opened) return o;
    diag::Record r;
    // Every record is at least a header: more calls than that is a hang.
    for (uint64_t calls = 0;; ++calls) {
        if (calls > size / kHeader + 1) {
            ADD_FAILURE() << "the reader does not stop: " << calls << " records from " << size << " bytes";
            break;
        }
        o.status = reader.Next(r);
        if (o.status != ReadStatus::kRecord) break;
        o.starts.push_back(reader.offset());
        o.counters.push_back(r.counter);
    }
    o.records = reader.records();
    o.offset = reader.offset();
    o.bytes = reader.bytes();
    o.error = reader.error();
    return o;
}

const char *Name(ReadStatus s) {
    switch (s) {
    case ReadStatus::kRecord: return "kRecord";
    case ReadStatus::kEnd: return "kEnd";
    case ReadStatus::kTruncated: return "kTruncated";
    case ReadStatus::kBad: return "kBad";
    }
    return "?";
}

// The reader's outcome on `file` is the model's, and sane on its own terms.
void ExpectAsModel(const fs::path &path, const Bytes &file, const std::string &what) {
    WriteBytes(path, file);
    const Expected want = Model(file);
    const Outcome got = Read(path, file.size());
    ASSERT_TRUE(got.opened) << what << ": " << got.error;
    EXPECT_EQ(Name(got.status), std::string(Name(want.status))) << what << ": " << got.error;
    EXPECT_EQ(got.records, want.records) << what;
    EXPECT_EQ(got.offset, want.offset) << what;
    EXPECT_EQ(got.starts, want.starts) << what;
    // On its own terms: the offset is within the file, on the boundary after
    // the records read, and a fault says something.
    EXPECT_LE(got.offset, file.size()) << what;
    EXPECT_EQ(got.offset, got.bytes) << what;
    EXPECT_EQ(got.records, got.starts.size()) << what;
    if (got.status != ReadStatus::kEnd) {
        EXPECT_GT(got.error.size(), 8u) << what;
    }
    // The records in memory, from a block of exactly the file's bytes (so that
    // the sanitizers see a byte read past it).
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<std::size_t>(file.size(), 1)]);
    std::copy(file.begin(), file.end(), exact.get());
    std::string error;
    const auto records = diag::ParseRecords(exact.get(), file.size(), error);
    if (want.status == ReadStatus::kEnd) {
        EXPECT_TRUE(records && records->size() == want.records) << what << ": " << error;
    }
}

// ---------------------------------------------------------------------------
class DiagReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new diagtest::SimFiles(diagtest::MakeSimFiles(QUARIXD_SIM_PATH, kChannels, kFrames, {{1, 120}, {2, 200}}));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!run_->root.empty()) fs::remove_all(run_->root, ignored);
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(run_->status, 0) << "quarixd-sim failed; see " << run_->root / "out";
        ASSERT_EQ(run_->files.size(), 5u);
        scratch_ = run_->root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(scratch_);
    }

    static const diagtest::SimFiles &Run() { return *run_; }
    // Channel 0's file: 300 frames without a re-initialisation.
    static const diagtest::SimFile &Whole() { return run_->files.front(); }
    fs::path Scratch(const std::string &name) const { return scratch_ / name; }

private:
    static diagtest::SimFiles *run_;
    fs::path scratch_;
};

diagtest::SimFiles *DiagReader::run_ = nullptr;

// The payloads present are those the flags announce, at their lengths.
void ExpectPartsOfFlags(const diag::Record &r) {
    const std::optional<Bytes> *parts[] = {&r.mark, &r.estimator, &r.shadow, &r.divergence, &r.settings};
    const uint8_t bits[] = {0x04, 0x08, 0x80, 0x10, 0x20};
    const std::size_t lengths[] = {4, 1004, 16, 37, 253};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i]->has_value(), (r.sectionFlags & bits[i]) != 0) << i;
        if (parts[i]->has_value()) {
            EXPECT_EQ((*parts[i])->size(), lengths[i]) << i;
        }
    }
    EXPECT_EQ(r.tone.has_value(), (r.toneFlags & 1) != 0);
    if (r.tone) {
        EXPECT_EQ(r.tone->size(), 74u);
    }
}

void ExpectSameRecord(const diag::Record &a, const diag::Record &b) {
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(a.toneFlags, b.toneFlags);
    EXPECT_EQ(a.sectionFlags, b.sectionFlags);
    EXPECT_EQ(a.sout, b.sout);
    EXPECT_EQ(a.rin, b.rin);
    EXPECT_EQ(a.sin, b.sin);
    EXPECT_EQ(a.residual, b.residual);
    EXPECT_EQ(a.rout, b.rout);
    EXPECT_EQ(a.residualFill, b.residualFill);
    EXPECT_EQ(a.mark, b.mark);
    EXPECT_EQ(a.estimator, b.estimator);
    EXPECT_EQ(a.shadow, b.shadow);
    EXPECT_EQ(a.divergence, b.divergence);
    EXPECT_EQ(a.settings, b.settings);
    EXPECT_EQ(a.tone, b.tone);
}

// Every file of the run: as many records as the run wrote blocks, the counter
// of record k is 32 k (every file starts at an initialisation), TDM FULL,
// and the end of the file at the end of the last record.  One Record reused
// from record to record holds what a fresh one does.  The model reads each
// file the same way.
TEST_F(DiagReader, EveryFileOfAServiceRunReadsBackWithItsBlockCount) {
    for (const diagtest::SimFile &f : Run().files) {
        SCOPED_TRACE(f.path.filename().string());
        const Bytes bytes = ReadBytes(f.path);
        diag::FileReader reader;
        ASSERT_TRUE(reader.Open(f.path.string())) << reader.error();
        diag::Record r;
        uint64_t n = 0, at = 0;
        ReadStatus status;
        while ((status = reader.Next(r)) == ReadStatus::kRecord) {
            ASSERT_EQ(r.counter, uint32_t(kBlockSamples * n));
            ASSERT_EQ(r.mode(), diag::Mode::kTdmFull);
            ASSERT_EQ(reader.offset(), at);
            ExpectPartsOfFlags(r);
            const std::optional<diag::Samples> *streams[] = {&r.sout, &r.rin, &r.sin, &r.residual, &r.rout};
            for (int i = 0; i < 5; ++i)
                ASSERT_EQ(**streams[i], SamplesAt(bytes, i == 0 ? at + kSoutAt + 2 : at + kStreamsAt + 2 + 64 * (i - 1))) << i;
            std::string error;
            const std::optional<diag::Record> fresh = diag::ParseRecord(bytes.data() + at, bytes.size() - at, error);
            ASSERT_TRUE(fresh) << error;
            ExpectSameRecord(r, *fresh);
            at += r.bytes;
            ++n;
        }
        EXPECT_EQ(Name(status), std::string("kEnd")) << reader.error();
        EXPECT_EQ(n, f.blocks);
        EXPECT_EQ(reader.records(), f.blocks);
        EXPECT_EQ(reader.bytes(), bytes.size());
        EXPECT_EQ(reader.offset(), bytes.size());
        EXPECT_EQ(reader.mode(), diag::Mode::kTdmFull);
        EXPECT_EQ(reader.Next(r), ReadStatus::kEnd) << "a read after the end";

        const Expected model = Model(bytes);
        EXPECT_EQ(model.status, ReadStatus::kEnd);
        EXPECT_EQ(model.records, f.blocks);
    }
}

// Through a pipe that delivers the file in pieces of 1 to 97 bytes, a file
// reads as it does from the disk.
TEST_F(DiagReader, AFileThroughAPipeInSmallPiecesReadsTheSame) {
    const Bytes bytes = ReadBytes(Whole().path);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early fails the test, not the program
    std::thread writer([&] {
        std::mt19937 rng(5);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 97);
            const ssize_t wrote = write(ends[1], bytes.data() + at, piece);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        close(ends[1]);
    });
    const Outcome got = Read("/dev/fd/" + std::to_string(ends[0]), bytes.size());
    close(ends[0]);
    writer.join();
    ASSERT_TRUE(got.opened) << got.error;
    EXPECT_EQ(Name(got.status), std::string("kEnd")) << got.error;
    EXPECT_EQ(got.records, Whole().blocks);
    EXPECT_EQ(got.starts, Model(bytes).starts);
}

// Bad input, each file made from channel 0's by an edit at a known place.
TEST_F(DiagReader, BadInputIsNamedWithTheOffsetOfTheFirstBadRecord) {
    const Bytes good = ReadBytes(Whole().path);
    const std::vector<uint64_t> starts = Model(good).starts;
    ASSERT_EQ(starts.size(), Whole().blocks);
    // Record 10 of the file, and the first from 5 on that carries a
    // suppression mark (the first event sub-record after the streams).
    const std::size_t k = 10;
    std::size_t m = 5;
    while (m < starts.size() && (good[starts[m] + 9] & 0x04) == 0) ++m;
    ASSERT_LT(m, starts.size());
    const std::size_t at = starts[k];
    const uint32_t counterBefore = CounterAt(good, starts[k - 1]);
    ASSERT_EQ(counterBefore, 32u * (k - 1));

    struct Case {
        const char *what;
        std::function<void(Bytes &)> edit;  // of a copy of the good file
        ReadStatus status;
        uint64_t records;  // read before the status
        uint64_t offset;
        const char *says;  // in error()
    };
    const auto all = starts.size();
    const auto end = good.size();
    const Case cases[] = {
        {"text", [](Bytes &b) { b.assign({'A', 'n', ' ', 'o', 'r', 'd', 'i', 'n', 'a', 'r', 'y', ' ', 't',
                                          'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', '.', '\n'}); },
         ReadStatus::kBad, 0, 0, "header byte 4"},
        {"empty file", [](Bytes &b) { b.clear(); }, ReadStatus::kBad, 0, 0, "empty"},
        {"wrong length word of a sub-record",
         [&](Bytes &b) { b[starts[m] + kFirstEventAt + 1] = 7; }, ReadStatus::kBad, m, starts[m], "length word 7"},
        {"wrong length word of the streams", [&](Bytes &b) { b[at + kStreamsAt + 1] = 3; },
         ReadStatus::kBad, k, at, "length word 259"},
        {"undefined section flag bit", [&](Bytes &b) { b[at + 9] |= 0x40; }, ReadStatus::kBad, k, at, "flag"},
        {"undefined tone flag bit", [&](Bytes &b) { b[at + 8] |= 0x10; }, ReadStatus::kBad, k, at, "flag"},
        {"streams without Sout", [&](Bytes &b) { b[at + 9] &= 0xFE; }, ReadStatus::kBad, k, at, "without Sout"},
        {"wrong fixed header byte", [&](Bytes &b) { b[at + 11] = 6; }, ReadStatus::kBad, k, at, "header byte 11"},
        {"another mode in the middle",
         [&](Bytes &b) {
             b[at + 9] &= 0xFD;  // no streams: a TDM SOUT record
             b.erase(b.begin() + static_cast<long>(at + kStreamsAt), b.begin() + static_cast<long>(at + kFirstEventAt));
         },
         ReadStatus::kBad, k, at, "mode TDM SOUT in a file of mode TDM FULL"},
        {"counter runs backwards", [&](Bytes &b) { SetCounterAt(b, at, counterBefore - 32); }, ReadStatus::kBad, k,
         at, "backwards"},
        {"counter stands still (power-down)", [&](Bytes &b) { SetCounterAt(b, at, counterBefore); },
         ReadStatus::kEnd, all, end, ""},
        {"counter wraps at 2^32",
         [&](Bytes &b) {
             for (std::size_t i = 0; i < starts.size(); ++i)
                 SetCounterAt(b, starts[i], uint32_t(0xFFFFFFE0u - 32u * k + 32u * i));
         },
         ReadStatus::kEnd, all, end, ""},
        {"cut inside its last record", [&](Bytes &b) { b.resize(at + 100); }, ReadStatus::kTruncated, k, at,
         "ends 100 bytes into a record"},
        {"cut inside the header of its last record", [&](Bytes &b) { b.resize(at + 7); }, ReadStatus::kTruncated,
         k, at, "header"},
        {"cut right after a length word", [&](Bytes &b) { b.resize(at + kStreamsAt + 2); },
         ReadStatus::kTruncated, k, at, "streams section at byte 78 of the record: cut short"},
        {"cut, with a wrong length word before the cut",
         [&](Bytes &b) {
             b.resize(at + 100);
             b[at + kSoutAt] = 1;
         },
         ReadStatus::kBad, k, at, "length word 322"},
        {"cut inside its first record", [](Bytes &b) { b.resize(100); }, ReadStatus::kBad, 0, 0, "first record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        c.edit(bad);
        const fs::path path = Scratch("bad.sec");
        WriteBytes(path, bad);
        const Outcome got = Read(path, bad.size());
        ASSERT_TRUE(got.opened) << got.error;
        EXPECT_EQ(Name(got.status), std::string(Name(c.status))) << got.error;
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.offset, c.offset);
        EXPECT_NE(got.error.find(c.says), std::string::npos) << got.error;
        // The records before the fault read as they were written.
        for (std::size_t i = 0; i < got.counters.size(); ++i)
            ASSERT_EQ(got.counters[i], CounterAt(bad, got.starts[i])) << i;
        // The model, written apart from the reader, agrees on every row.
        const Expected model = Model(bad);
        EXPECT_EQ(Name(model.status), std::string(Name(c.status)));
        EXPECT_EQ(model.records, c.records);
        EXPECT_EQ(model.offset, c.offset);
        EXPECT_EQ(got.starts, model.starts);
    }

    // Paths that are no file to read.
    const struct {
        fs::path path;
        const char *says;
    } paths[] = {{Scratch("."), "directory"}, {Scratch("no such file.sec"), "No such file"}};
    for (const auto &p : paths) {
        diag::FileReader reader;
        EXPECT_FALSE(reader.Open(p.path.string())) << p.path;
        EXPECT_NE(reader.error().find(p.says), std::string::npos) << reader.error();
        diag::Record r;
        EXPECT_EQ(reader.Next(r), ReadStatus::kBad);
    }
}

// ---------------------------------------------------------------------------
// Fuzzing.  The files: a compact one of real records, channel 0's first eight
// and the first three that carry each kind of event sub-record, counters
// renumbered, with a tone sub-record added to one record so that every part
// of the format occurs; and one of over 2 MiB (channel 0's records four times
// over, the counter running on) whose records straddle the reader's reads.
struct FuzzFiles {
    Bytes compact, large;
    std::vector<std::size_t> compactStarts;
    std::vector<std::size_t> lengthWords;  // offsets of every length word in `compact`
};

FuzzFiles MakeFuzzFiles(const Bytes &whole) {
    const std::vector<uint64_t> starts = Model(whole).starts;
    const auto recordOf = [&](std::size_t i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : whole.size();
        return Bytes(whole.begin() + static_cast<long>(starts[i]), whole.begin() + static_cast<long>(end));
    };
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < 8; ++i) picked.push_back(i);
    for (uint8_t bit : {0x04, 0x08, 0x80, 0x10, 0x20}) {
        std::size_t i = 8;
        while (i < starts.size() && (whole[starts[i] + 9] & bit) == 0) ++i;
        for (std::size_t j = i; j < i + 3 && j < starts.size(); ++j) picked.push_back(j);
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    FuzzFiles f;
    for (std::size_t n = 0; n < picked.size(); ++n) {
        Bytes record = recordOf(picked[n]);
        SetCounterAt(record, 0, uint32_t(kBlockSamples * n));
        if (n == 3) {  // a tone event: the last part of a record
            record[8] |= 0x01;
            record.push_back(0);
            record.push_back(76);
            for (int i = 0; i < 74; ++i) record.push_back(static_cast<uint8_t>(i * 37));
        }
        f.compactStarts.push_back(f.compact.size());
        std::size_t at = kHeader;
        for (const Part &p : kLayout) {
            if ((record[p.flagByte] & p.bit) == 0) continue;
            f.lengthWords.push_back(f.compact.size() + at);
            at += p.length;
        }
        f.compact.insert(f.compact.end(), record.begin(), record.end());
    }
    for (int copy = 0; copy < 4; ++copy) {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            Bytes record = recordOf(i);
            SetCounterAt(record, 0, uint32_t(kBlockSamples * (copy * starts.size() + i)));
            f.large.insert(f.large.end(), record.begin(), record.end());
        }
    }
    return f;
}

// One random edit: a bit flipped or a byte overwritten anywhere, or aimed at
// the flag bytes, the length words or the counters.
void Mutate(Bytes &b, const FuzzFiles &f, std::mt19937 &rng) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::size_t record = f.compactStarts[pick(f.compactStarts.size())];
    std::size_t at = 0;
    switch (rng() % 6) {
    case 0: at = pick(b.size()); b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); return;
    case 1: at = pick(b.size()); b[at] = static_cast<uint8_t>(rng()); return;
    case 2: at = record + 8 + pick(2); b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
    case 3: at = f.lengthWords[pick(f.lengthWords.size())] + pick(2); b[at] = static_cast<uint8_t>(rng()); break;
    case 4: at = record + pick(4); b[at] = static_cast<uint8_t>(rng()); break;
    case 5: b.resize(pick(b.size())); return;
    }
}

TEST_F(DiagReader, CutAndFlippedFilesGiveAStatusAtASaneOffsetAndNeverReadPastTheirBytes) {
    const FuzzFiles f = MakeFuzzFiles(ReadBytes(Whole().path));
    const fs::path path = Scratch("fuzz.sec");
    // Under an emulator everything is tens of times slower.
    const int scale = quarix::test::UnderEmulator() ? 10 : 1;

    ASSERT_EQ(Model(f.compact).status, ReadStatus::kEnd);
    ASSERT_EQ(Model(f.large).records, 4 * Whole().blocks);
    ExpectAsModel(path, f.compact, "compact, whole");
    ExpectAsModel(path, f.large, "large, whole");

    // Every length up to the end of the fifth record, a sample of lengths over
    // the rest; around the reader's 1 MiB reads of the large file.
    const std::size_t everyTo = f.compactStarts[5 / scale + 1];
    for (std::size_t n = 0; n <= everyTo && !HasFailure(); ++n)
        ExpectAsModel(path, Bytes(f.compact.begin(), f.compact.begin() + static_cast<long>(n)), "cut at " + std::to_string(n));
    std::mt19937 rng(2026);
    for (int i = 0; i < 200 / scale && !HasFailure(); ++i) {
        const std::size_t n = everyTo + rng() % (f.compact.size() - everyTo);
        ExpectAsModel(path, Bytes(f.compact.begin(), f.compact.begin() + static_cast<long>(n)), "cut at " + std::to_string(n));
    }
    const std::size_t mib = std::size_t{1} << 20;
    for (std::size_t n : {mib - 1737, mib - 1, mib, mib + 1, mib + 11, mib + 1737, f.large.size() - 1})
        ExpectAsModel(path, Bytes(f.large.begin(), f.large.begin() + static_cast<long>(n)), "large cut at " + std::to_string(n));

    // Random edits, one to three at a time.
    for (int i = 0; i < 3000 / scale && !HasFailure(); ++i) {
        Bytes b = f.compact;
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !b.empty(); --edits) Mutate(b, f, rng);
        ExpectAsModel(path, b, "edit " + std::to_string(i));
    }
    // A few in the large file, near the first 1 MiB read's end.
    for (int i = 0; i < 20 / scale && !HasFailure(); ++i) {
        Bytes b = f.large;
        b[mib - 2000 + rng() % 4000] = static_cast<uint8_t>(rng());
        ExpectAsModel(path, b, "large edit " + std::to_string(i));
    }
}

// A file past 4 GiB (sparse: one record, then zeros) opens and reads on every
// build, the 32-bit one included.
TEST_F(DiagReader, AFilePast4GiBOpensAndReads) {
    const fs::path path = Scratch("large.sec");
    WriteBytes(path, {0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 5});  // a TDM OFF record, no events
    std::error_code error;
    fs::resize_file(path, (uintmax_t{5} << 30) + 3, error);
    if (error) GTEST_SKIP() << "no sparse file of 5 GiB here: " << error.message();
    diag::FileReader reader;
    ASSERT_TRUE(reader.Open(path.string())) << reader.error();
    diag::Record r;
    EXPECT_EQ(reader.Next(r), ReadStatus::kRecord) << reader.error();
    EXPECT_EQ(reader.Next(r), ReadStatus::kBad);
    EXPECT_EQ(reader.offset(), 12u);
    EXPECT_NE(reader.error().find("header byte 5"), std::string::npos) << reader.error();
    fs::remove(path);
}

// ---------------------------------------------------------------------------
// The daemon's names, with and without the suffix that keeps two files of
// one second apart, and names that are not its.
TEST(DiagFileName, TheDaemonsNamesAndNoOthers) {
    const struct {
        const char *path;
        int channel;
        const char *start;
        int suffix;
    } good[] = {
        {"quarix_diag_chan3_20070503_14h05m09s.sec", 3, "2007-05-03 14:05:09", 0},
        {"/tmp/velmaro/quarix_diag_chan0_20261213_23h59m59s_2.sec", 0, "2026-12-13 23:59:59", 2},
        {"logs/quarix_diag_chan15_19700101_00h00m00s_9999.sec", 15, "1970-01-01 00:00:00", 9999},
        {"quarix_diag_chan1_20241231_12h30m60s_10.sec", 1, "2024-12-31 12:30:60", 10},  // a leap second
    };
    for (const auto &g : good) {
        const std::optional<diag::FileName> name = diag::ParseFileName(g.path);
        ASSERT_TRUE(name) << g.path;
        EXPECT_EQ(name->channel, g.channel) << g.path;
        EXPECT_EQ(name->start, g.start) << g.path;
        EXPECT_EQ(name->suffix, g.suffix) << g.path;
    }
    const char *bad[] = {
        "",
        ".sec",
        "quarix_diag_chan3_20070503_14h05m09s",
        "quarix_diag_chan3_20070503_14h05m09s.sec.bak",
        "quarix_diag_chan3_20070503_14h05m09s.SEC",
        "xquarix_diag_chan3_20070503_14h05m09s.sec",
        "quarix_diag_chan3_20070503_14h05m09s.sec/",
        "quarix_diag_chan3_20070503_14h05m09s.sec/other",
        "quarix_diag_chan_20070503_14h05m09s.sec",
        "quarix_diag_chanX_20070503_14h05m09s.sec",
        "quarix_diag_chan-1_20070503_14h05m09s.sec",
        "quarix_diag_chan03_20070503_14h05m09s.sec",
        "quarix_diag_chan3_2007053_14h05m09s.sec",
        "quarix_diag_chan3_200705031_14h05m09s.sec",
        "quarix_diag_chan3_20071303_14h05m09s.sec",
        "quarix_diag_chan3_20070500_14h05m09s.sec",
        "quarix_diag_chan3_20070532_14h05m09s.sec",
        "quarix_diag_chan3_20070503_24h05m09s.sec",
        "quarix_diag_chan3_20070503_14h60m09s.sec",
        "quarix_diag_chan3_20070503_14h05m61s.sec",
        "quarix_diag_chan3_20070503_14h05m09.sec",
        "quarix_diag_chan3_20070503_14-05-09.sec",
        "quarix_diag_chan3_20070503_14h05m09s_.sec",
        "quarix_diag_chan3_20070503_14h05m09s_0.sec",
        "quarix_diag_chan3_20070503_14h05m09s_01.sec",
        "quarix_diag_chan3_20070503_14h05m09s_10000.sec",
        "quarix_diag_chan3_20070503_14h05m09s_1x.sec",
        "quarix_diag_chan3_20070503_14h05m09s_1_2.sec",
    };
    for (const char *path : bad) EXPECT_FALSE(diag::ParseFileName(path)) << '"' << path << '"';
}

}  // namespace
