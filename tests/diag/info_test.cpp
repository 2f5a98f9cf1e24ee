// The per-block events and `quarix-diag info`: files the service made on the
// simulated card read back with the run's counts and settings; the pass
// timing and the filter's state against the real engine, block by block;
// the echo reduction against properties that do not trust it; bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diag/events.h"
#include "diag/reader.h"
#include "diag/summary.h"
#include "diag/talk_judge.h"
#include "diag/record.h"
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "service/svc_channel.h"
#include "simcard/signals.h"
#include "simcard/truth.h"
#include "tests/diag/run_diag.h"
#include "tests/diag/sim_files.h"
#include "tests/emulator.h"
#include "tests/engine/channel.h"

namespace {

namespace fs = std::filesystem;
using diagtest::SimFile;
using diagtest::SimFiles;

constexpr int kBlock = 32;

// ---- A strict JSON reader (RFC 8259), written for this test ----

struct Json {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> fields;

    [[nodiscard]] bool Has(const std::string &name) const {
        return std::any_of(fields.begin(), fields.end(), [&name](const auto &f) { return f.first == name; });
    }
    const Json &operator[](const std::string &name) const {
        static const Json kMissing;
        for (const auto &f : fields)
            if (f.first == name) return f.second;
        ADD_FAILURE() << "no field " << name;
        return kMissing;
    }
    const Json &operator[](std::size_t k) const { return items.at(k); }
    [[nodiscard]] bool IsNull() const { return kind == Kind::kNull; }
    [[nodiscard]] int64_t Int() const { return static_cast<int64_t>(number); }
};

class JsonParser {
public:
    explicit JsonParser(const std::string &text) : s_(text) {}

    // The document, or nothing with error() set.
    std::optional<Json> Document() {
        Json v;
        if (!Value(v, 0)) return std::nullopt;
        Space();
        if (at_ != s_.size()) {
            Fail("text after the document");
            return std::nullopt;
        }
        return v;
    }
    [[nodiscard]] const std::string &error() const { return error_; }

private:
    bool Fail(const std::string &what) {
        if (error_.empty()) error_ = what + " at byte " + std::to_string(at_);
        return false;
    }
    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool Literal(const char *word) {
        const std::string w = word;
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool Value(Json &v, int depth) {
        if (depth > 64) return Fail("nested too deep");
        Space();
        if (at_ >= s_.size()) return Fail("no value");
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.kind = Json::Kind::kString;
            return String(v.text);
        }
        if (Literal("true") || Literal("false")) {
            v.kind = Json::Kind::kBool;
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        if (Literal("null")) return true;
        return Number(v);
    }
    bool Object(Json &v, int depth) {
        v.kind = Json::Kind::kObject;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            Space();
            std::string name;
            if (at_ >= s_.size() || s_[at_] != '"' || !String(name)) return Fail("no member name");
            Space();
            if (at_ >= s_.size() || s_[at_++] != ':') return Fail("no colon");
            Json member;
            if (!Value(member, depth + 1)) return false;
            v.fields.emplace_back(std::move(name), std::move(member));
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return Fail("no comma or brace");
        }
    }
    bool Array(Json &v, int depth) {
        v.kind = Json::Kind::kArray;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            Json item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            return Fail("no comma or bracket");
        }
    }
    bool Hex4(unsigned &u) {
        u = 0;
        for (int k = 0; k < 4; ++k, ++at_) {
            if (at_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_]))) return false;
            const char c = s_[at_];
            u = u * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : (c | 0x20) - 'a' + 10);
        }
        return true;
    }
    static void Utf8(std::string &out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // A whole UTF-8 sequence at at_ (no overlong forms, no surrogates).
    bool Utf8Sequence(std::string &out) {
        const auto c = static_cast<unsigned char>(s_[at_]);
        const std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                                : c >= 0xE0 && c <= 0xEF ? 3
                                : c >= 0xF0 && c <= 0xF4 ? 4
                                                         : 0;
        if (len == 0 || at_ + len > s_.size()) return false;
        unsigned cp = c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s_[at_ + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        out.append(s_, at_, len);
        at_ += len;
        return true;
    }
    bool String(std::string &out) {
        ++at_;  // the quote
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') return ++at_, true;
            if (c < 0x20) return Fail("a control character in a string");
            if (c >= 0x80) {
                if (!Utf8Sequence(out)) return Fail("not UTF-8");
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned u = 0;
                if (!Hex4(u)) return Fail("a bad \\u escape");
                if (u >= 0xD800 && u <= 0xDBFF) {
                    unsigned low = 0;
                    if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return Fail("a lone surrogate");
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    return Fail("a lone surrogate");
                }
                Utf8(out, u);
                break;
            }
            default: return Fail("a bad escape");
            }
        }
        return Fail("an unterminated string");
    }
    bool Number(Json &v) {
        const std::size_t from = at_;
        auto digits = [this] {
            const std::size_t d = at_;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
            return at_ > d;
        };
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return Fail("not a value");
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits()) return Fail("no digits after the point");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return Fail("no exponent digits");
        }
        v.kind = Json::Kind::kNumber;
        v.number = std::strtod(s_.substr(from, at_ - from).c_str(), nullptr);
        return true;
    }

    const std::string &s_;
    std::size_t at_ = 0;
    std::string error_;
};

TEST(DiagJsonReader, TakesValidDocumentsAndRefusesBrokenOnes) {
    const std::pair<const char *, bool> cases[] = {
        {R"([{"a": 1, "b": [true, false, null], "c": "x\"\\\u00e9\ud83d\ude00"}, -0.5e+3])", true},
        {"[]", true},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"[\"\x01\"]", false},
        {"[\"\xff\"]", false},
        {"[01]", false},
        {"[1] x", false},
        {"[\"\\ud800\"]", false},
        {"[nan]", false},
    };
    for (const auto &[text, valid] : cases) {
        const std::string t = text;
        EXPECT_EQ(JsonParser(t).Document().has_value(), valid) << text;
    }
    const std::string t = R"({"s": "a\u00e9\ud83d\ude00"})";
    EXPECT_EQ((*JsonParser(t).Document())["s"].text, "a\xc3\xa9\xf0\x9f\x98\x80");
}

// ---- Files and programs ----

std::vector<uint8_t> ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The byte offset of every record, from the header flags and the part
// lengths of the format (not through the reader under test).
std::vector<std::size_t> RecordOffsets(const std::vector<uint8_t> &file) {
    const std::pair<uint8_t, std::size_t> sections[] = {{0x01, 66}, {0x02, 258}, {0x04, 6},  {0x08, 1006},
                                                        {0x80, 18}, {0x10, 39},  {0x20, 255}};
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    while (at + 12 <= file.size()) {
        offsets.push_back(at);
        std::size_t length = 12 + ((file[at + 8] & 1) != 0 ? 76 : 0);
        for (const auto &[flag, bytes] : sections)
            if ((file[at + 9] & flag) != 0) length += bytes;
        at += length;
    }
    return offsets;
}

// Where the samples of a TDM FULL record lie.
constexpr std::size_t kSoutAt = 14, kRinAt = 80, kSinAt = 144;

int16_t SampleAt(const std::vector<uint8_t> &f, std::size_t at) {
    return static_cast<int16_t>(f[at] << 8 | f[at + 1]);
}
void PutSample(std::vector<uint8_t> &f, std::size_t at, int16_t v) {
    f[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    f[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

using Result = diagtest::Outcome;
using diagtest::RunDiag;

std::optional<Json> InfoJson(const std::vector<std::string> &files, const fs::path &scratch, Result *result = nullptr) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const Result r = RunDiag(args, scratch);
    if (result != nullptr) *result = r;
    JsonParser parser(r.out);
    auto doc = parser.Document();
    EXPECT_TRUE(doc.has_value()) << parser.error() << "\n" << r.out.substr(0, 2000);
    return doc;
}

// One service run for the whole program: 3 channels of 400 frames (8 s), a
// priority event on channels 1 and 2, so five files.
class DiagInfoOnServiceFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new SimFiles(diagtest::MakeSimFiles(QUARIXD_SIM_PATH, 3, kFrames, {{1, 150}, {2, 300}}));
        scratch_ = new fs::path(run_->root / "scratch");
        fs::create_directories(*scratch_);
        if (run_->files.empty()) return;
        // The first records of the whole file, under its name.
        const std::vector<uint8_t> whole = ReadBytes(Whole().path);
        const std::vector<std::size_t> offsets = RecordOffsets(whole);
        if (offsets.size() <= kShortRecords) return;
        WriteBytes(Short(), std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                                  offsets[kShortRecords])));
    }
    static void TearDownTestSuite() {
        if (run_ != nullptr && !run_->root.empty()) fs::remove_all(run_->root);
        delete run_;
        delete scratch_;
        run_ = nullptr;
        scratch_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(run_->status, 0) << ReadText(run_->root / "out");
        ASSERT_EQ(run_->files.size(), 5u);
    }
    // The channel with no priority event: its one file spans the run.
    static const SimFile &Whole() { return run_->files.front(); }
    // Its first kShortRecords records, for the cases that need no more (the
    // program under the i386 emulator takes its time).
    static fs::path Short() { return *scratch_ / Whole().path.filename(); }
    static constexpr std::size_t kShortRecords = 300;
    static fs::path Scratch(const std::string &name) { return *scratch_ / name; }

    static constexpr int kFrames = 400;
    static SimFiles *run_;
    static fs::path *scratch_;
};

SimFiles *DiagInfoOnServiceFiles::run_ = nullptr;
fs::path *DiagInfoOnServiceFiles::scratch_ = nullptr;

TEST_F(DiagInfoOnServiceFiles, ReadsBackTheRunsCountsNamesAndSettings) {
    std::vector<std::string> paths;
    for (const SimFile &f : run_->files) paths.push_back(f.path.string());
    Result r;
    const auto doc = InfoJson(paths, *scratch_, &r);
    ASSERT_TRUE(doc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(doc->items.size(), run_->files.size());
    for (std::size_t k = 0; k < run_->files.size(); ++k) {
        const SimFile &f = run_->files[k];
        SCOPED_TRACE(f.path.filename().string());
        const Json &o = (*doc)[k];
        EXPECT_EQ(o["file"].text, f.path.string());
        EXPECT_FALSE(o["failed"].boolean);
        EXPECT_EQ(o["name"]["channel"].Int(), f.channel);
        const std::string start = o["name"]["start"].text;  // YYYY-MM-DD HH:MM:SS from ..._YYYYMMDD_HHhMMmSSs
        const std::string stem = f.path.filename().string();
        const std::size_t date = stem.find('_', std::string("quarix_diag_chan").size()) + 1;
        EXPECT_EQ(start, stem.substr(date, 4) + "-" + stem.substr(date + 4, 2) + "-" + stem.substr(date + 6, 2) + " " +
                             stem.substr(date + 9, 2) + ":" + stem.substr(date + 12, 2) + ":" +
                             stem.substr(date + 15, 2));
        const Json &s = o["summary"];
        EXPECT_EQ(s["mode"].text, "TDM FULL");
        EXPECT_EQ(s["records"].Int(), static_cast<int64_t>(f.blocks));
        EXPECT_EQ(s["blocks"].Int(), static_cast<int64_t>(f.blocks));
        EXPECT_EQ(s["bytes"].Int(), static_cast<int64_t>(fs::file_size(f.path)));
        EXPECT_DOUBLE_EQ(s["seconds"].number, static_cast<double>(f.blocks) * kBlock / 8000);
        EXPECT_EQ(s["firstCounter"].Int(), 0);  // each file begins at an initialisation
        EXPECT_EQ(s["lastCounter"].Int(), static_cast<int64_t>(f.blocks - 1) * kBlock);
        EXPECT_FALSE(s["truncated"].boolean);
        EXPECT_EQ(s["powerDownBlocks"].Int(), 0);
        EXPECT_TRUE(s["gaps"].items.empty());
        // The service's settings: tail 64 ms, ERL 9 dB, and its two words.
        ASSERT_FALSE(s["settings"].items.empty());
        for (const Json &x : s["settings"].items) {
            EXPECT_EQ(x["tailPartitions"].Int(), 4);
            EXPECT_EQ(x["tailMs"].Int(), 64);
            EXPECT_EQ(x["delayPartitions"].Int(), 0);
            EXPECT_EQ(x["defaultErlDb"].Int(), 9);
            EXPECT_EQ(x["flagWord"].text, "0x001C0006");
            EXPECT_EQ(x["suppressionWord"].text, "0x02488092");
            // 0x001C0006: Nlp, Cn 1, EcMode bit, both DC removals; no Rin NLP, no ANR.
            EXPECT_TRUE(x["nlp"].boolean);
            EXPECT_FALSE(x["rinNlp"].boolean);
            EXPECT_EQ(x["comfortNoise"].Int(), 1);
            EXPECT_TRUE(x["rinDcRemoval"].boolean);
            EXPECT_TRUE(x["sinDcRemoval"].boolean);
            EXPECT_FALSE(x["soutAnr"].boolean);
            EXPECT_FALSE(x["rinAnr"].boolean);
            EXPECT_FALSE(x["flagWordUndefinedBits"].boolean);
            // 0x02488092: ratios 2, segregations 18, diagnostic mode 2, 8 kHz.
            EXPECT_EQ(x["soutAnrRatio"].Int(), 2);
            EXPECT_EQ(x["soutAnrSegregation"].Int(), 18);
            EXPECT_EQ(x["rinAnrRatio"].Int(), 2);
            EXPECT_EQ(x["rinAnrSegregation"].Int(), 18);
            EXPECT_EQ(x["diagModeBits"].Int(), 2);
            EXPECT_EQ(x["wideBand"].Int(), 0);
            EXPECT_FALSE(x["suppressionWordUndefinedBits"].boolean);
        }
        // The filter's life holds together: a filter goes in first by a
        // solved pass, each pass began before it ended and within the file,
        // every swap is a shadow test's outcome.
        const Json &passes = s["passes"], &taken = s["filtersTaken"], &tests = s["shadowTests"];
        int solvedTaken = 0, swaps = 0;
        for (const Json &p : passes.items) {
            EXPECT_GE(p["startSecond"].number, 0.0);
            EXPECT_LT(p["startSecond"].number, p["second"].number);
            if (p["text"].text.find("filter taken") != std::string::npos) ++solvedTaken;
        }
        for (const Json &t : tests.items) swaps += t["status"].Int() >= 50 && t["status"].Int() <= 53;
        EXPECT_EQ(static_cast<int>(taken.items.size()), solvedTaken + swaps);
        if (!taken.items.empty()) {
            EXPECT_EQ(taken[0]["status"].Int(), 0);
        }
    }
    // The whole run's channel found and kept its filter.
    const Json &whole = (*doc)[0]["summary"];
    EXPECT_GE(whole["passes"].items.size(), 2u);
    EXPECT_GE(whole["filtersTaken"].items.size(), 1u);
}

TEST_F(DiagInfoOnServiceFiles, TextFormShowsTheSameFigures) {
    const Result r = RunDiag({"info", Short().string()}, *scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string &t = r.out;
    EXPECT_EQ(t.rfind(Short().string() + "\n", 0), 0u);
    for (const char *row : {"channel                  0", "records                  300",
                                   "tail                   4 partitions, 64 ms", "default ERL            9 dB",
                                   "flag word              0x001C0006", "suppression word       0x02488092",
                                   "NLP                    on", "comfort noise          on (1)",
                                   "Sout ANR               off (ratio 2 = 12 dB, segregation 18)",
                                   "diagnostic mode        2 (TDM FULL)",
                            "echo reduction           no second from 2 s on with enough far-end single talk"})
        EXPECT_NE(t.find(row), std::string::npos) << row << "\n" << t;
}

// Records 100 to 109 taken out (a gap of ten blocks) and the counter of record
// 200 on held at 32 samples less (a power-down block: its counter repeats).
TEST_F(DiagInfoOnServiceFiles, GapsAndPowerDownBlocks) {
    const std::vector<uint8_t> good = ReadBytes(Short());
    std::vector<std::size_t> offsets = RecordOffsets(good);
    offsets.push_back(good.size());
    std::vector<uint8_t> edited;
    for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
        if (k >= 100 && k < 110) continue;
        std::vector<uint8_t> record(good.begin() + static_cast<std::ptrdiff_t>(offsets[k]),
                                    good.begin() + static_cast<std::ptrdiff_t>(offsets[k + 1]));
        const uint32_t counter = static_cast<uint32_t>(k >= 200 ? k - 1 : k) * kBlock;
        for (int i = 0; i < 4; ++i) record[static_cast<std::size_t>(i)] = static_cast<uint8_t>(counter >> (24 - 8 * i));
        edited.insert(edited.end(), record.begin(), record.end());
    }
    WriteBytes(Scratch("gaps.sec"), edited);
    Result r;
    const auto doc = InfoJson({Scratch("gaps.sec").string()}, *scratch_, &r);
    ASSERT_TRUE(doc);
    EXPECT_EQ(r.status, 0) << r.err;
    const Json &s = (*doc)[0]["summary"];
    EXPECT_EQ(s["records"].Int(), static_cast<int64_t>(kShortRecords - 10));
    EXPECT_EQ(s["blocks"].Int(), static_cast<int64_t>(kShortRecords));
    EXPECT_EQ(s["powerDownBlocks"].Int(), 1);
    ASSERT_EQ(s["gaps"].items.size(), 1u);
    EXPECT_EQ(s["gaps"][0]["from"].Int(), 99 * kBlock);
    EXPECT_EQ(s["gaps"][0]["to"].Int(), 110 * kBlock);
    EXPECT_DOUBLE_EQ(s["gaps"][0]["second"].number, 110.0 * kBlock / 8000);
    EXPECT_EQ(s["lastCounter"].Int(), static_cast<int64_t>(kShortRecords - 2) * kBlock);
    EXPECT_DOUBLE_EQ(s["seconds"].number, static_cast<double>(kShortRecords - 1) * kBlock / 8000);

    // Every record a leap of almost 2^31 samples forward (the largest step
    // that is not backwards): the timeline spans years, the per-second list
    // stops after a week, and the gaps listed are the first and the last
    // hundred, with the count of those between them (memory stays flat).
    constexpr uint32_t kLeap = (1u << 31) - kBlock;
    std::vector<uint8_t> leaps = good;
    for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
        const uint32_t counter = static_cast<uint32_t>(k) * kLeap;
        for (std::size_t i = 0; i < 4; ++i) leaps[offsets[k] + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    }
    WriteBytes(Scratch("leaps.sec"), leaps);
    const auto leapDoc = InfoJson({Scratch("leaps.sec").string()}, *scratch_, &r);
    ASSERT_TRUE(leapDoc);
    EXPECT_EQ(r.status, 0) << r.err;
    const Json &l = (*leapDoc)[0]["summary"];
    EXPECT_EQ(l["records"].Int(), static_cast<int64_t>(kShortRecords));
    constexpr std::size_t kKept = 100;
    static_assert(kShortRecords - 1 > 2 * kKept);
    const Json &listed = l["gaps"];
    ASSERT_EQ(listed.items.size(), 2 * kKept);
    EXPECT_EQ(l["gapsOmitted"].Int(), static_cast<int64_t>(kShortRecords - 1 - 2 * kKept));
    for (const std::size_t k : {std::size_t{0}, kKept - 1, kKept, 2 * kKept - 1}) {
        // The gap before record j: counters (j - 1) and j leaps.
        const std::size_t j = k < kKept ? k + 1 : kShortRecords - 2 * kKept + k;
        EXPECT_EQ(listed[k]["from"].Int(), static_cast<uint32_t>((j - 1) * kLeap)) << k;
        EXPECT_EQ(listed[k]["to"].Int(), static_cast<uint32_t>(j * kLeap)) << k;
    }
    EXPECT_FALSE(s.Has("gapsOmitted"));
    const Result text = RunDiag({"info", Scratch("leaps.sec").string()}, *scratch_);
    EXPECT_EQ(text.status, 0) << text.err;
    for (const std::string &row : {"  gaps" + std::string(21, ' ') + std::to_string(kShortRecords - 1) + "\n",
                                   "... " + std::to_string(kShortRecords - 1 - 6) + " more (the first and last " +
                                       std::to_string(kKept) + " in --json)\n"})
        EXPECT_NE(text.out.find(row), std::string::npos) << row << text.out;
    const auto records = static_cast<int64_t>(kShortRecords);
    EXPECT_EQ(l["blocks"].Int(), records + (records - 1) * (kLeap / kBlock - 1));
    EXPECT_DOUBLE_EQ(l["seconds"].number, (static_cast<double>(kShortRecords - 1) * kLeap + kBlock) / 8000);
    EXPECT_EQ(l["echoReduction"]["perSecondDb"].items.size(), 7u * 24 * 3600);
}

// ---- Echo reduction ----

// Sout rewritten from Sin block by block: f(the block's Sin, the Sin `delay`
// blocks before).
template <typename F>
fs::path RewriteSout(const fs::path &from, const fs::path &to, int delayBlocks, F f) {
    std::vector<uint8_t> file = ReadBytes(from);
    const std::vector<std::size_t> offsets = RecordOffsets(file);
    std::vector<std::vector<int16_t>> sin;
    for (std::size_t at : offsets) {
        std::vector<int16_t> block(kBlock);
        for (int n = 0; n < kBlock; ++n) block[n] = SampleAt(file, at + kSinAt + 2 * n);
        sin.push_back(block);
    }
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        for (int n = 0; n < kBlock; ++n) {
            const int16_t before = k >= static_cast<std::size_t>(delayBlocks) ? sin[k - delayBlocks][n] : 0;
            PutSample(file, offsets[k] + kSoutAt + 2 * n, f(sin[k][n], before));
        }
    }
    WriteBytes(to, file);
    return to;
}

// A run kept for the rest of the program; its own directory goes when the
// program ends (a failed assertion ends only its test).
struct KeptRun {
    SimFiles run;
    ~KeptRun() {
        std::error_code ignored;
        if (!run.root.empty()) fs::remove_all(run.root, ignored);
    }
};

// A run without a near-end talker, with the card's truth: 2 channels of 8 s,
// channel 1's echo path changed 5 s in (shared by the tests below).
const SimFiles &FarOnlyRun() {
    static const KeptRun kept{
        diagtest::MakeSimFiles(QUARIXD_SIM_PATH, 2, 400, {}, {}, {false, true, {"--path-change", "1:5"}})};
    return kept.run;
}

// Far-end single talk is judged from Rin and Sin alone, so the seconds that
// count do not depend on Sout; Sout = Sin gives 0 dB in each of them, Sout =
// Sin / 4 gives 12 dB, Sin 64 samples late (the stand-in engine) about 0 dB,
// Sout all zeros "Sout silent" (never a number), and the real engine well
// above 20 dB.  (On a call without a near-end talker: the echo model takes
// longer than these 8 s to learn a path with the near end talking.)
TEST_F(DiagInfoOnServiceFiles, EchoReductionHoldsToPropertiesThatDoNotTrustIt) {
    const SimFiles &run = FarOnlyRun();
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.files.size(), 2u);
    const fs::path whole = run.files[0].path;
    const fs::path same = RewriteSout(whole, Scratch("same.sec"), 0, [](int16_t s, int16_t) { return s; });
    const fs::path quarter = RewriteSout(whole, Scratch("quarter.sec"), 0,
                                         [](int16_t s, int16_t) { return static_cast<int16_t>(s / 4); });
    const fs::path late = RewriteSout(whole, Scratch("late.sec"), 2, [](int16_t, int16_t b) { return b; });
    const fs::path zeros = RewriteSout(whole, Scratch("zeros.sec"), 0, [](int16_t, int16_t) { return int16_t{0}; });
    const auto doc = InfoJson({whole.string(), same.string(), quarter.string(), late.string(), zeros.string()},
                              *scratch_);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->items.size(), 5u);
    const Json &real = (*doc)[0]["summary"]["echoReduction"];
    ASSERT_TRUE(real["measurable"].boolean);
    ASSERT_GE(real["secondsCounted"].Int(), 2) << "too little far-end single talk found";
    EXPECT_GT(real["medianDb"].number, 20.0);
    EXPECT_GT(real["worstDb"].number, 10.0);
    const auto &seconds = real["perSecondDb"].items;
    EXPECT_EQ(seconds.size(), static_cast<std::size_t>(std::ceil(kFrames * 160 / 8000.0)));
    for (std::size_t k = 1; k < 4; ++k) {
        const Json &e = (*doc)[k]["summary"]["echoReduction"];
        ASSERT_EQ(e["perSecondDb"].items.size(), seconds.size());
        for (std::size_t j = 0; j < seconds.size(); ++j) {
            const Json &v = e["perSecondDb"][j];
            EXPECT_EQ(v.IsNull(), seconds[j].IsNull()) << "file " << k << " second " << j;
            if (v.IsNull()) continue;
            const double expected = k == 2 ? 20 * std::log10(4.0) : 0.0;
            const double within = k == 1 ? 0.005 : k == 2 ? 0.3 : 3.0;
            EXPECT_NEAR(v.number, expected, within) << "file " << k << " second " << j;
        }
    }
    EXPECT_NEAR((*doc)[3]["summary"]["echoReduction"]["medianDb"].number, 0.0, 1.0);
    // Sout silent: the same seconds, each "Sout silent", no figure.
    const Json &silent = (*doc)[4]["summary"]["echoReduction"];
    ASSERT_EQ(silent["perSecondDb"].items.size(), seconds.size());
    for (std::size_t j = 0; j < seconds.size(); ++j) {
        const Json &v = silent["perSecondDb"][j];
        EXPECT_EQ(v.IsNull(), seconds[j].IsNull()) << "second " << j;
        if (!v.IsNull()) {
            EXPECT_EQ(v.text, "Sout silent") << "second " << j;
        }
    }
    EXPECT_TRUE(silent["medianDb"].IsNull());
    EXPECT_EQ(silent["secondsCounted"].Int(), 0);
    EXPECT_EQ(silent["secondsSoutSilent"].Int(), real["secondsCounted"].Int());
    const Result text = RunDiag({"info", zeros.string()}, *scratch_);
    EXPECT_NE(text.out.find("Sout silent in every second"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("100.0 dB"), std::string::npos) << text.out;
}

// Against the card's truth (the far end alone, so every second the truth
// counts is far-end single talk): the seconds info measures on channel 0 are
// within 3 dB of the truth's.  On channel 1 the card changes the echo path
// 5 s in, which its truth records.
TEST_F(DiagInfoOnServiceFiles, EchoReductionAgreesWithTheCardsTruth) {
    const SimFiles &run = FarOnlyRun();
    ASSERT_EQ(run.status, 0);
    std::vector<diagtest::TruthFile> channels;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        simcard::Truth truth;
        std::string error;
        ASSERT_TRUE(simcard::ReadTruth((run.truth / ("chan" + std::to_string(channel) + ".truth")).string(), truth,
                                       error))
            << error;
        EXPECT_EQ(truth.pathChanges, (channel == 1 ? std::vector<int64_t>{5 * 8000} : std::vector<int64_t>{}));
        EXPECT_TRUE(truth.restarts.empty());
        std::vector<diagtest::TruthFile> files;
        ASSERT_TRUE(diagtest::TruthOfFiles(diagtest::ChannelFiles(run.directory, channel), truth, files, error))
            << error;
        ASSERT_EQ(files.size(), 1u);
        channels.push_back(std::move(files[0]));
    }
    const diagtest::Agreement a = diagtest::Agree(channels[0]);
    EXPECT_GE(a.both, 2);
    EXPECT_EQ(a.within3, a.both) << "largest difference " << a.largest << " dB";
    ASSERT_TRUE(a.infoMedian && a.truthMedian);
    EXPECT_NEAR(*a.infoMedian, *a.truthMedian, 3.0);  // over 6 s: a few seconds each
}

// A call whose echo path changes 5 s in to one that the filter fits far
// worse (channel 1's of the card; 20 s, the far end alone), with the card's
// truth: the channel's one file's seconds, and the truth's median before the
// change.
constexpr std::size_t kPathChangeSecond = 5;
const SimFiles &PathChangeRun() {
    static const KeptRun kept{diagtest::MakeSimFiles(
        QUARIXD_SIM_PATH, 2, 1000, {}, {}, {false, true, {"--path-change", "1:" + std::to_string(kPathChangeSecond)}})};
    return kept.run;
}

// The one file of `channel`, whose echo path the card changed at
// `changeSecond`, with the card's truth.
void ReadPathChangeFile(const SimFiles &run, int channel, std::size_t changeSecond, diagtest::TruthFile &file) {
    ASSERT_EQ(run.status, 0);
    simcard::Truth truth;
    std::string error;
    const std::string name = "chan" + std::to_string(channel) + ".truth";
    ASSERT_TRUE(simcard::ReadTruth((run.truth / name).string(), truth, error)) << error;
    ASSERT_EQ(truth.pathChanges, std::vector<int64_t>{static_cast<int64_t>(changeSecond) * 8000});
    std::vector<diagtest::TruthFile> files;
    ASSERT_TRUE(diagtest::TruthOfFiles(diagtest::ChannelFiles(run.directory, channel), truth, files, error)) << error;
    ASSERT_EQ(files.size(), 1u);
    file = std::move(files[0]);
}

void ReadPathChange(diagtest::TruthFile &file, double &before) {
    ASSERT_NO_FATAL_FAILURE(ReadPathChangeFile(PathChangeRun(), 1, kPathChangeSecond, file));
    std::vector<double> settled;
    for (std::size_t k = static_cast<std::size_t>(diag::kSettledSeconds); k < kPathChangeSecond; ++k)
        if (file.seconds.at(k).Counted()) settled.push_back(file.seconds[k].Db());
    ASSERT_FALSE(settled.empty());
    before = *diagtest::Median(settled);
}

// The seconds after the change in which the truth's figure is low, 20 dB
// below the median before it: the engine's filter no longer fits the path.
std::vector<std::size_t> LowAfterTheChange(const diagtest::TruthFile &file, double before) {
    std::vector<std::size_t> low;
    for (std::size_t k = kPathChangeSecond; k < file.seconds.size(); ++k)
        if (file.seconds[k].Counted() && file.seconds[k].Db() < before - 20) low.push_back(k);
    return low;
}

// After the echo path changes, info counts seconds again (once its own echo
// model has learned the new path), and none it counts reads better than the
// truth: a filter that no longer fits is never shown as a good one.
TEST_F(DiagInfoOnServiceFiles, EchoReductionAfterAnEchoPathChange) {
    diagtest::TruthFile file;
    double before = 0;
    ASSERT_NO_FATAL_FAILURE(ReadPathChange(file, before));
    ASSERT_FALSE(LowAfterTheChange(file, before).empty()) << "the filter still fits: the change shows nothing";
    const std::vector<diag::EchoSecond> &info = file.summary.echoReduction.perSecond;
    int counted = 0;
    for (std::size_t k = kPathChangeSecond; k < std::min(info.size(), file.seconds.size()); ++k) {
        if (info[k].state != diag::EchoSecondState::kMeasured || !file.seconds[k].Counted()) continue;
        ++counted;
        EXPECT_LE(info[k].db, file.seconds[k].Db() + 3.0) << "second " << k;
    }
    EXPECT_GE(counted, 3) << "info counts too few seconds after the change to show anything";
}

// The same with a near-end talker (channel 0's path changes 20 s into a 40 s
// call): the near end's talk must not hide the change, so that the model
// learns the new path and info counts seconds again within a few seconds,
// none better than the truth.
TEST_F(DiagInfoOnServiceFiles, EchoReductionAfterAnEchoPathChangeWhileTheNearEndTalks) {
    constexpr std::size_t kChangeSecond = 20, kCountsWithin = 6;
    static const KeptRun kept{diagtest::MakeSimFiles(QUARIXD_SIM_PATH, 1, 2000, {}, {},
                                                     {true, true, {"--path-change", "0:" + std::to_string(kChangeSecond)}})};
    diagtest::TruthFile file;
    ASSERT_NO_FATAL_FAILURE(ReadPathChangeFile(kept.run, 0, kChangeSecond, file));
    const std::vector<diag::EchoSecond> &info = file.summary.echoReduction.perSecond;
    std::optional<std::size_t> first;
    for (std::size_t k = kChangeSecond; k < std::min(info.size(), file.seconds.size()); ++k) {
        if (info[k].state != diag::EchoSecondState::kMeasured) continue;
        if (!first) first = k;
        if (file.seconds[k].Counted()) {
            EXPECT_LE(info[k].db, file.seconds[k].Db() + 3.0) << "second " << k;
        }
    }
    ASSERT_TRUE(first) << "info counts no second after the change";
    EXPECT_LE(*first, kChangeSecond + kCountsWithin);
}

// And info measures the seconds in which the filter no longer fits, low as
// the truth's: its echo model learns the new path more slowly than the
// engine's filter does, and the blocks it took for near-end talk until then
// are judged again once it has.
TEST_F(DiagInfoOnServiceFiles, EchoReductionShowsTheSecondsOfAFilterThatNoLongerFits) {
    diagtest::TruthFile file;
    double before = 0;
    ASSERT_NO_FATAL_FAILURE(ReadPathChange(file, before));
    const std::vector<std::size_t> low = LowAfterTheChange(file, before);
    ASSERT_FALSE(low.empty()) << "the filter still fits: the change shows nothing";
    const std::vector<diag::EchoSecond> &info = file.summary.echoReduction.perSecond;
    for (const std::size_t k : low) {
        ASSERT_LT(k, info.size());
        EXPECT_EQ(info[k].state, diag::EchoSecondState::kMeasured) << "second " << k;
        if (info[k].state == diag::EchoSecondState::kMeasured) {
            EXPECT_NEAR(info[k].db, file.seconds[k].Db(), 3.0) << "second " << k;
        }
    }
}

// Another run's Sout summed over this file's judgement (what replay sets
// beside the recording): the file's own Sout gives its own figures, a Sout a
// quarter of it 12 dB more in exactly the same seconds.
TEST_F(DiagInfoOnServiceFiles, AnotherSoutIsMeasuredOverTheSameSeconds) {
    const SimFiles &run = FarOnlyRun();
    ASSERT_EQ(run.status, 0);
    diag::FileReader reader;
    ASSERT_TRUE(reader.Open(run.files[0].path.string())) << reader.error();
    diag::SummaryBuilder same, quarter;
    diag::Record r;
    while (reader.Next(r) == diag::ReadStatus::kRecord) {
        same.Add(r, *r.sout);
        diag::Samples more = *r.sout;
        for (int16_t &v : more) v = static_cast<int16_t>(std::clamp(4 * v, -32768, 32767));
        quarter.Add(r, more);
    }
    const diag::Summary s = same.Finish();
    (void)quarter.Finish();
    const diag::EchoReduction own = s.echoReduction, other = same.OtherEchoReduction(), q = quarter.OtherEchoReduction();
    ASSERT_GE(own.secondsCounted, 2);
    ASSERT_EQ(other.perSecond.size(), own.perSecond.size());
    ASSERT_EQ(q.perSecond.size(), own.perSecond.size());
    for (std::size_t k = 0; k < own.perSecond.size(); ++k) {
        EXPECT_EQ(other.perSecond[k].state, own.perSecond[k].state) << k;
        EXPECT_EQ(q.perSecond[k].state, own.perSecond[k].state) << k;
        if (own.perSecond[k].state != diag::EchoSecondState::kMeasured) continue;
        EXPECT_DOUBLE_EQ(other.perSecond[k].db, own.perSecond[k].db) << k;
        EXPECT_NEAR(q.perSecond[k].db, own.perSecond[k].db - 20 * std::log10(4.0), 0.3) << k;
    }
}

// A file without Rin and Sin (TDM SOUT: the streams sections taken out) says
// the reduction cannot be measured.
TEST_F(DiagInfoOnServiceFiles, EchoReductionNeedsTheStreams) {
    const std::vector<uint8_t> full = ReadBytes(Whole().path);
    const std::vector<std::size_t> offsets = RecordOffsets(full);
    std::vector<uint8_t> sout;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        const std::size_t at = offsets[k], end = k + 1 < offsets.size() ? offsets[k + 1] : full.size();
        std::vector<uint8_t> record(full.begin() + static_cast<std::ptrdiff_t>(at),
                                    full.begin() + static_cast<std::ptrdiff_t>(end));
        record[9] &= static_cast<uint8_t>(~0x02);
        record.erase(record.begin() + 78, record.begin() + 78 + 258);
        sout.insert(sout.end(), record.begin(), record.end());
    }
    WriteBytes(Scratch("sout.sec"), sout);
    Result r;
    const auto doc = InfoJson({Scratch("sout.sec").string()}, *scratch_, &r);
    ASSERT_TRUE(doc);
    EXPECT_EQ(r.status, 0) << r.err;
    const Json &s = (*doc)[0]["summary"];
    EXPECT_EQ(s["mode"].text, "TDM SOUT");
    EXPECT_EQ(s["records"].Int(), static_cast<int64_t>(Whole().blocks));
    EXPECT_FALSE(s["echoReduction"]["measurable"].boolean);
    EXPECT_TRUE(s["echoReduction"]["medianDb"].IsNull());
    const Result text = RunDiag({"info", Scratch("sout.sec").string()}, *scratch_);
    EXPECT_NE(text.out.find("cannot be measured"), std::string::npos) << text.out;
}

// ---- Bad input ----

struct BadCase {
    const char *name;
    // Makes the file from the good one; the byte offset the message must
    // name (or -1 for none), and a text the message must hold.
    std::function<std::vector<uint8_t>(std::vector<uint8_t>, const std::vector<std::size_t> &, long &)> make;
    const char *says;
};

TEST_F(DiagInfoOnServiceFiles, BadFilesNameTheFileAndTheOffsetOfTheFirstBadRecord) {
    constexpr std::size_t kBad = 123;  // the record that is spoilt
    const BadCase cases[] = {
        {"not_diagnostic.sec",
         [](std::vector<uint8_t>, const auto &, long &at) {
             at = 0;
             const std::string t = "hello, this is not a diagnostic file\n";
             return std::vector<uint8_t>(t.begin(), t.end());
         },
         "header byte"},
        {"empty.sec", [](std::vector<uint8_t>, const auto &, long &) { return std::vector<uint8_t>{}; }, "empty"},
        {"length_word.sec",
         [](std::vector<uint8_t> f, const auto &offsets, long &at) {
             at = static_cast<long>(offsets[kBad]);
             f[offsets[kBad] + 13] = 67;  // the Sout section's length word: 66
             return f;
         },
         "length word 67"},
        {"undefined_flag.sec",
         [](std::vector<uint8_t> f, const auto &offsets, long &at) {
             at = static_cast<long>(offsets[kBad]);
             f[offsets[kBad] + 9] |= 0x40;
             return f;
         },
         "undefined"},
        {"backwards.sec",
         [](std::vector<uint8_t> f, const auto &offsets, long &at) {
             at = static_cast<long>(offsets[kBad]);
             const uint32_t earlier = (kBad - 2) * kBlock;
             for (int i = 0; i < 4; ++i) f[offsets[kBad] + i] = static_cast<uint8_t>(earlier >> (24 - 8 * i));
             return f;
         },
         "backwards"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        long at = -1;
        const std::vector<uint8_t> good = ReadBytes(Short());
        WriteBytes(Scratch(c.name), c.make(good, RecordOffsets(good), at));
        const Result r = RunDiag({"info", Scratch(c.name).string()}, *scratch_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("quarix-diag: " + Scratch(c.name).string() + ": ", 0), 0u) << r.err;
        if (at >= 0) {
            EXPECT_NE(r.err.find("at byte " + std::to_string(at) + ":"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Paths that cannot be read at all.
    const std::pair<fs::path, const char *> paths[] = {{*scratch_, "directory"},
                                                       {*scratch_ / "no/such/dir/file.sec", "No such file"}};
    for (const auto &[path, says] : paths) {
        const Result r = RunDiag({"info", path.string()}, *scratch_);
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err.rfind("quarix-diag: " + path.string() + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

TEST_F(DiagInfoOnServiceFiles, UnreadableFileIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads a file of mode 000 all the same";
    const fs::path path = Scratch("unreadable.sec");
    fs::copy_file(Short(), path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0);
    const Result r = RunDiag({"info", path.string()}, *scratch_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quarix-diag: " + path.string() + ": Permission denied"), std::string::npos) << r.err;
}

// A file cut inside its last record is read up to it, with a warning; one
// whose sample counter wraps at 2^32 is whole.  Among several files a bad one
// is reported and the others are still shown.
TEST_F(DiagInfoOnServiceFiles, CutAndWrappingFilesAndABadOneAmongOthers) {
    std::vector<uint8_t> good = ReadBytes(Short());
    const std::vector<std::size_t> offsets = RecordOffsets(good);
    const std::size_t last = offsets.back();
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(last + 100));
    WriteBytes(Scratch("cut.sec"), cut);
    std::vector<uint8_t> wrap = good;
    const uint32_t shift = 0u - 50u * kBlock;  // the 51st record's counter wraps to 0
    for (std::size_t at : offsets) {
        const uint32_t c = (uint32_t{wrap[at]} << 24 | uint32_t{wrap[at + 1]} << 16 | uint32_t{wrap[at + 2]} << 8 |
                            wrap[at + 3]) + shift;
        for (int i = 0; i < 4; ++i) wrap[at + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
    }
    WriteBytes(Scratch("wrap.sec"), wrap);
    WriteBytes(Scratch("bad.sec"), {'x', 'y', 'z', 'z', 'y', 0, 0, 0, 0, 0, 0, 0, 0});

    Result r;
    const auto doc = InfoJson({Scratch("cut.sec").string(), Scratch("bad.sec").string(), Scratch("wrap.sec").string()},
                              *scratch_, &r);
    ASSERT_TRUE(doc);
    EXPECT_EQ(r.status, 1);
    const std::string cutWarning = "quarix-diag: " + Scratch("cut.sec").string() +
                                   ": warning: cut short inside its last record at byte " + std::to_string(last);
    EXPECT_NE(r.err.find(cutWarning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quarix-diag: " + Scratch("bad.sec").string() +
                         ": not a diagnostic file: bad record 0 at byte 0"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(doc->items.size(), 3u);
    const Json &c = (*doc)[0]["summary"];
    EXPECT_TRUE(c["truncated"].boolean);
    EXPECT_EQ(c["records"].Int(), static_cast<int64_t>(offsets.size() - 1));
    EXPECT_EQ(c["bytes"].Int(), static_cast<int64_t>(last));
    EXPECT_TRUE((*doc)[1]["failed"].boolean);
    EXPECT_TRUE((*doc)[1]["summary"].IsNull());
    EXPECT_TRUE((*doc)[1]["name"].IsNull());
    const Json &w = (*doc)[2]["summary"];
    EXPECT_EQ(w["records"].Int(), static_cast<int64_t>(offsets.size()));
    EXPECT_EQ(w["blocks"].Int(), static_cast<int64_t>(offsets.size()));
    EXPECT_TRUE(w["gaps"].items.empty());
    EXPECT_EQ(w["firstCounter"].Int(), static_cast<int64_t>(shift));

    // A cut file alone: a warning, status 0; the text form of all three.
    EXPECT_EQ(RunDiag({"info", Scratch("cut.sec").string()}, *scratch_).status, 0);
    const Result text =
        RunDiag({"info", Scratch("cut.sec").string(), Scratch("bad.sec").string(), Scratch("wrap.sec").string()},
                *scratch_);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(Scratch("cut.sec").string() + "\n"), std::string::npos);
    EXPECT_NE(text.out.find(Scratch("wrap.sec").string() + "\n"), std::string::npos);
    EXPECT_EQ(text.out.find(Scratch("bad.sec").string()), std::string::npos);
    EXPECT_NE(text.out.find("name                     not a daemon's diagnostic file name"), std::string::npos);
}

TEST_F(DiagInfoOnServiceFiles, UsageErrors) {
    const std::vector<std::string> cases[] = {{"info"}, {"info", "--json"}, {"info", "--bogus", Short().string()}};
    for (const auto &args : cases) {
        const Result r = RunDiag(args, *scratch_);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: quarix-diag info"), std::string::npos) << r.err;
    }
    // After "--" a name that looks like an option is a file.
    const Result r = RunDiag({"info", "--", "--json"}, *scratch_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quarix-diag: --json: "), std::string::npos) << r.err;
}

// A file name with quotes, a backslash, a control character and bytes that
// are not UTF-8 comes out as a valid JSON string, each maximal invalid
// subsequence of bytes one U+FFFD (Unicode's recommended practice, its table
// 3-8: a lead byte that cannot begin a sequence is one on its own, a cut
// sequence is one, a surrogate's bytes are three); the text form shows the
// control character as '?'.
TEST_F(DiagInfoOnServiceFiles, JsonEscapesFileNames) {
    const std::string kFffd = "\xef\xbf\xbd";
    const struct {
        const char *name, *json;
    } cases[] = {
        {"odd \"name\" \\ \t \xff\xfe \xc3\xa9.sec", "odd \"name\" \\ \t @@ \xc3\xa9.sec"},
        {"f8-\xf8\x80\x80.sec", "f8-@@@.sec"},  // not a lead byte, and two lone continuations
        {"cut-\xe2\x82x\xf0\x9f\x98.sec", "cut-@x@.sec"},
        {"surrogate-\xed\xa0\x80 over-\xc0\xaf.sec", "surrogate-@@@ over-@@.sec"},
        {"whole-\xf0\x9f\x98\x80\xe2\x82\xac.sec", "whole-\xf0\x9f\x98\x80\xe2\x82\xac.sec"},
    };
    std::vector<std::string> paths;
    for (const auto &c : cases) {
        const fs::path odd = *scratch_ / c.name;
        fs::copy_file(Short(), odd, fs::copy_options::overwrite_existing);
        paths.push_back(odd.string());
    }
    const auto doc = InfoJson(paths, *scratch_);
    ASSERT_TRUE(doc);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        std::string expected = (*scratch_ / "").string();
        for (const char *p = cases[k].json; *p != '\0'; ++p) expected += *p == '@' ? kFffd : std::string(1, *p);
        EXPECT_EQ((*doc)[k]["file"].text, expected) << cases[k].name;
        EXPECT_EQ((*doc)[k]["summary"]["records"].Int(), static_cast<int64_t>(kShortRecords));
    }
    const Result text = RunDiag({"info", paths[0]}, *scratch_);
    EXPECT_EQ(text.out.rfind((*scratch_ / "odd \"name\" \\ ? \xff\xfe \xc3\xa9.sec\n").string(), 0), 0u);
}

// ---- The events against the real engine, block by block ----

struct EngineCheck {
    int blocks = 0;
    std::vector<uint32_t> starts;     // blocks in which EstimationState left 0
    std::vector<diag::PassEvent> passes;
    int shadowTests = 0, swaps = 0, taken = 0, divergences = 0, filtersOff = 0;
    std::vector<diag::ToneEvent> tones;
    int stateMismatches = 0;
    std::string firstMismatch;
};

// The engine's active filter.
struct ActiveFilter {
    std::array<int16_t, kQuarixEcEchoTaps> taps{};
    int exponent = 0, partition = 0;
    bool operator==(const ActiveFilter &) const = default;
};

ActiveFilter ActiveFilterOf(const QuarixEcInstance &inst) {
    ActiveFilter f;
    std::copy(std::begin(inst.EchoTaps), std::end(inst.EchoTaps), f.taps.begin());
    f.exponent = inst.EchoTapExponent;
    f.partition = inst.EchoPartition;
    return f;
}

// Feeds the engine block by block in TDM FULL and follows its records with
// the EventTracker, comparing with the instance after every block.
EngineCheck Follow(QuarixEcChannelConfig config, const std::vector<int16_t> &rin, const std::vector<int16_t> &sin) {
    config.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    config.SamplesPerCall = kBlock;
    config.ToneDetect = 1;
    Channel ch = Channel::Make(config);
    const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
    std::vector<uint8_t> buffer(static_cast<std::size_t>(ch.config.DiagBufferBytes));
    diag::EventTracker tracker;
    EngineCheck check;
    std::array<uint8_t, 2> toneOn{};
    auto mismatch = [&check](const std::string &what) {
        if (check.stateMismatches++ == 0) check.firstMismatch = what;
    };
    int16_t state = 0;
    ActiveFilter engineFilter;
    bool wasActive = false;
    bool outcomeLost = false;  // a shadow outcome overwritten, no pass's end since
    std::vector<uint32_t> engineTaken, trackerTaken;
    for (std::size_t at = 0; at + kBlock <= std::min(rin.size(), sin.size()); at += kBlock) {
        int16_t rout[kBlock], sout[kBlock];
        int32_t bytes = 0;
        const QuarixEcProcessBuffers io = {rin.data() + at, sin.data() + at, rout, sout, &bytes, buffer.data()};
        if (QuarixApiEcChannelProcess(ch.instance(), &io) != 0) {
            ADD_FAILURE() << "Process failed at sample " << at;
            break;
        }
        std::string error;
        const auto r = diag::ParseRecord(buffer.data(), static_cast<std::size_t>(bytes), error);
        if (!r) {
            ADD_FAILURE() << error;
            break;
        }
        const auto counter = static_cast<uint32_t>(at);
        const std::string where = "block at sample " + std::to_string(at);
        if (state == 0 && inst.EstimationState != 0) check.starts.push_back(counter);
        state = inst.EstimationState;
        const diag::BlockEvents e = tracker.Next(*r);
        if (e.counter != counter) mismatch(where + ": counter " + std::to_string(e.counter));
        // A filter is taken where the engine's active filter changed (a
        // swap whose outcome was overwritten is found at the next pass's
        // end and dated back).
        const ActiveFilter now = ActiveFilterOf(inst);
        if (inst.FilterActive == 1 && (now != engineFilter || !wasActive)) engineTaken.push_back(counter);
        if (e.filterTaken) trackerTaken.push_back(e.filterTakenCounter);
        engineFilter = now;
        wasActive = inst.FilterActive == 1;
        if (e.shadow && !diag::ShadowOutcome(e.shadow->status) && !e.pass) outcomeLost = true;
        if (e.pass) outcomeLost = false;
        if (tracker.filterRunning() != (inst.FilterActive == 1))
            mismatch(where + ": the tracker says the filter " + (tracker.filterRunning() ? "runs" : "is off"));
        if (tracker.filterRunning() && !outcomeLost && tracker.filterPartition() != inst.EchoPartition)
            mismatch(where + ": partition " + std::to_string(tracker.filterPartition()) + ", the engine's " +
                     std::to_string(inst.EchoPartition));
        if (e.pass) {
            check.passes.push_back(*e.pass);
            if (check.starts.empty() || e.pass->startCounter != check.starts.back())
                mismatch(where + ": a pass said to begin at " + std::to_string(e.pass->startCounter) +
                         ", the engine left idle at " +
                         (check.starts.empty() ? std::string("none") : std::to_string(check.starts.back())));
        }
        if (e.shadow) {
            ++check.shadowTests;
            check.swaps += e.shadow->swapped;
        }
        check.taken += e.filterTaken;
        if (e.divergence) {
            check.divergences += e.divergence->diverged;
            check.filtersOff += e.divergence->filterOff;
        }
        const uint8_t engineOn[2] = {inst.RinTone.ToneOn, inst.SinTone.ToneOn};
        for (int d = 0; d < 2; ++d) {
            const bool changed = engineOn[d] != toneOn[static_cast<std::size_t>(d)];
            toneOn[static_cast<std::size_t>(d)] = engineOn[d];
            const auto &t = e.tones[static_cast<std::size_t>(d)];
            if (changed != t.has_value() || (t && t->on != (engineOn[d] == 1)))
                mismatch(where + ": tone event of detector " + std::to_string(d));
            if (t) check.tones.push_back(*t);
        }
        ++check.blocks;
    }
    if (trackerTaken != engineTaken)
        mismatch("filters taken in " + std::to_string(trackerTaken.size()) + " blocks, the engine's changed in " +
                 std::to_string(engineTaken.size()));
    return check;
}

// Three calls between them show every turn of the filter's life: a far end
// silent for the first 4.5 s (a pass that fails its correlation check, then
// one that solves); a service channel's far and near talkers (passes that
// solve or are rejected, shadow tests, and a swap whose outcome a pass
// overwrote); a path whose polarity flips while the far end talks over line
// noise (a swap, a divergence, the bypass, the filter switched off when the
// bypass lasts, and a filter again).
struct Call {
    const char *name;
    std::function<void(std::vector<int16_t> &, std::vector<int16_t> &, QuarixEcChannelConfig &)> make;
    int failed, solved, shadowTests, swaps, taken, divergences, filtersOff;  // at least
};

void PrintTo(const Call &c, std::ostream *os) { *os << c.name; }

// A service channel's streams, as the service runs its engine.
void ServiceChannel(int channel, int seconds, std::vector<int16_t> &rin, std::vector<int16_t> &sin,
                    QuarixEcChannelConfig &config) {
    simcard::ChannelSource source(channel, true);
    for (int t = 0; t < seconds * 8000; ++t) {
        const simcard::ChannelSample x = source.Next();
        rin.push_back(x.rin);
        sin.push_back(x.sin);
    }
    SvcChannelRec record{};
    SvcChannelDefaults(record);
    config = SvcChannelConfig(QuarixEcChannelConfigDefault, record, true);
}

void Scenario(const simcard::ScenarioSpec &spec, std::vector<int16_t> &rin, std::vector<int16_t> &sin,
              QuarixEcChannelConfig &config) {
    const simcard::ScenarioStreams s = simcard::MakeScenario(spec);
    rin = s.rin;
    sin = s.sin;
    config.Nlp = 0;
    config.Cn = 0;
}

const Call kCalls[] = {
    // The search window grows over the silence to its limit; the pass at its
    // end finds no cross-correlation.
    {"SilenceThenTalk",
     [](std::vector<int16_t> &rin, std::vector<int16_t> &sin, QuarixEcChannelConfig &config) {
         simcard::ScenarioSpec spec;
         spec.seconds = 10;
         spec.farOn = {{4.5, 10}};
         spec.erlDb = 9;
         spec.lineNoiseDbfs = -64;
         Scenario(spec, rin, sin, config);
     },
     1, 1, 0, 0, 1, 0, 0},
    // At 21.3 s (in the x86-64 build's streams) a shadow test swaps in its
    // candidate in the block in which the next pass's correlation check
    // succeeds, which overwrites the outcome: the swap shows only in the
    // active filter of that pass's end, the second filter taken, dated back
    // to the block in which the engine's changed.
    {"ServiceChannel11",
     [](std::vector<int16_t> &rin, std::vector<int16_t> &sin, QuarixEcChannelConfig &config) {
         ServiceChannel(11, 23, rin, sin, config);
     },
     0, 2, 1, 0, 2, 0, 0},
    {"PolarityFlip",
     [](std::vector<int16_t> &rin, std::vector<int16_t> &sin, QuarixEcChannelConfig &config) {
         simcard::ScenarioSpec spec;
         spec.seed = 4;
         spec.seconds = 12;
         spec.bulkDelay = 60;
         spec.shape = 3;
         spec.erlDb = 9;
         spec.lineNoiseDbfs = -40;
         spec.change = simcard::PathChange::Polarity;
         spec.changeAt_s = 5;
         Scenario(spec, rin, sin, config);
     },
     0, 2, 1, 1, 2, 1, 1},
};

class DiagEventsAgainstTheEngine : public ::testing::TestWithParam<Call> {};

TEST_P(DiagEventsAgainstTheEngine, PassesBeginWhereTheEngineLeftIdleAndTheFilterIsTheEngines) {
    const Call &call = GetParam();
    std::vector<int16_t> rin, sin;
    QuarixEcChannelConfig config = ConfigWith(64);
    call.make(rin, sin, config);
    const EngineCheck check = Follow(config, rin, sin);
    EXPECT_EQ(check.stateMismatches, 0) << check.firstMismatch;
    int failed = 0, solved = 0;
    for (const diag::PassEvent &p : check.passes) {
        failed += diag::CorrelationFailed(p.status);
        solved += p.status == diag::kStatusSolved;
    }
    std::printf("%zu passes (%d solved, %d failed the check), %d shadow tests (%d swaps), %d filters taken, "
                "%d divergences, %d filters switched off\n",
                check.passes.size(), solved, failed, check.shadowTests, check.swaps, check.taken, check.divergences,
                check.filtersOff);
    // The call shows what the timing and the tracking are about.
    EXPECT_GE(failed, call.failed);
    EXPECT_GE(solved, call.solved);
    EXPECT_GE(check.shadowTests, call.shadowTests);
    EXPECT_GE(check.swaps, call.swaps);
    EXPECT_GE(check.taken, call.taken);
    EXPECT_GE(check.divergences, call.divergences);
    EXPECT_GE(check.filtersOff, call.filtersOff);
    EXPECT_GE(check.passes.size() + 1, check.starts.size());  // all but a pass still running at the end
}

INSTANTIATE_TEST_SUITE_P(Calls, DiagEventsAgainstTheEngine, ::testing::ValuesIn(kCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// A 2100 Hz tone with its phase inverted every 450 ms on Rin, a plain one on
// Sin a little later: the events follow each detector's ToneOn, and the
// stop of the Rin tone tells its phase reversals.
TEST(DiagToneEvents, FollowTheDetectors) {
    constexpr double kPi = 3.14159265358979323846;
    const std::size_t n = 8000 * 3;
    std::vector<int16_t> rin(n, 0), sin(n, 0);
    const double amplitude = 32768 * std::pow(10.0, -10 / 20.0) * std::sqrt(2.0);  // -10 dBFS rms
    for (std::size_t t = 0; t < n; ++t) {
        const double phase = 2 * kPi * 2100 * static_cast<double>(t) / 8000;
        if (t < 8000 * 2) {
            const double sign = (t / 3600) % 2 == 0 ? 1.0 : -1.0;  // a reversal every 450 ms
            rin[t] = static_cast<int16_t>(std::lround(sign * amplitude * std::sin(phase)));
        }
        if (t >= 4000 && t < 12000) sin[t] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
    }
    const EngineCheck check = Follow(ConfigWith(64), rin, sin);
    EXPECT_EQ(check.stateMismatches, 0) << check.firstMismatch;
    ASSERT_EQ(check.tones.size(), 4u);
    std::map<diag::Side, std::vector<diag::ToneEvent>> by;
    for (const diag::ToneEvent &t : check.tones) by[t.side].push_back(t);
    ASSERT_EQ(by[diag::Side::kRin].size(), 2u);
    ASSERT_EQ(by[diag::Side::kSin].size(), 2u);
    EXPECT_TRUE(by[diag::Side::kRin][0].on);
    EXPECT_FALSE(by[diag::Side::kRin][1].on);
    EXPECT_EQ(by[diag::Side::kRin][1].status, 2);  // with phase reversals
    EXPECT_TRUE(by[diag::Side::kSin][0].on);
    EXPECT_FALSE(by[diag::Side::kSin][1].on);
    EXPECT_EQ(by[diag::Side::kSin][1].status, 1);  // plain
}

TEST(DiagPassBlocks, FollowsTheStateMachinesWaits) {
    // A failed check ends its pass 4 blocks after the peak search; a solved
    // pass of n iterations 4 + 4 + 4 + 3 + 4n blocks after it.
    for (int status : {2, 3, 7, 8}) EXPECT_EQ(diag::PassBlocks(status, 17), 4u);
    for (int status : {0, 4, 5, 6}) {
        EXPECT_EQ(diag::PassBlocks(status, 0), 15u);
        EXPECT_EQ(diag::PassBlocks(status, 1), 19u);
        EXPECT_EQ(diag::PassBlocks(status, 64), 15u + 4 * 64);
    }
}

}  // namespace

// ---- The echo reduction against the card's truth ----

namespace {

// The agreement over every channel of a run: the share of seconds within
// 3 dB of the truth, the largest differences of the medians and worst
// seconds, and the counted seconds the truth gives to the near end.
struct RunAgreement {
    int channels = 0, both = 0, within3 = 0, infoCounted = 0, nearCounted = 0;
    int leastLatency = diag::kMostSoutLatency + 1, mostLatency = -1;  // samples, over the files
    double largest = 0, medianDiff = 0, worstDiff = 0;
    std::string worstAt;
};

RunAgreement AgreeRun(const fs::path &directory, const fs::path &truthDirectory, int channels,
                      std::string *details = nullptr) {
    RunAgreement run;
    for (int channel = 0; channel < channels; ++channel) {
        simcard::Truth truth;
        std::string error;
        const std::string name = "chan" + std::to_string(channel);
        EXPECT_TRUE(simcard::ReadTruth((truthDirectory / (name + ".truth")).string(), truth, error)) << error;
        std::vector<diagtest::TruthFile> files;
        EXPECT_TRUE(diagtest::TruthOfFiles(diagtest::ChannelFiles(directory, channel), truth, files, error))
            << error;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const diagtest::Agreement a = diagtest::Agree(files[i]);
            const std::string where = name + " file " + std::to_string(i);
            ++run.channels;
            run.leastLatency = std::min(run.leastLatency, files[i].latency);
            run.mostLatency = std::max(run.mostLatency, files[i].latency);
            run.both += a.both;
            run.within3 += a.within3;
            run.infoCounted += a.infoCounted;
            run.nearCounted += a.nearCounted;
            run.largest = std::max(run.largest, a.largest);
            if (a.infoMedian && a.truthMedian)
                run.medianDiff = std::max(run.medianDiff, std::fabs(*a.infoMedian - *a.truthMedian));
            if (a.infoWorst && a.truthWorst && std::fabs(*a.infoWorst - *a.truthWorst) > run.worstDiff) {
                run.worstDiff = std::fabs(*a.infoWorst - *a.truthWorst);
                run.worstAt = where;
            }
            if (details != nullptr && std::getenv("QUARIX_DIAG_TRUTH_SECONDS") != nullptr) {
                const auto &info = files[i].summary.echoReduction.perSecond;
                for (std::size_t k = 0; k < files[i].seconds.size(); ++k) {
                    const diagtest::TruthSecond &s = files[i].seconds[k];
                    char line[160];
                    std::snprintf(line, sizeof line, "  %s second %zu: truth %s (%d blocks), info %s (%d blocks)\n",
                                  where.c_str(), k, s.Counted() ? std::to_string(s.Db()).c_str() : "-",
                                  s.farSingle,
                                  k < info.size() && info[k].state == diag::EchoSecondState::kMeasured
                                      ? std::to_string(info[k].db).c_str()
                                      : "-",
                                  k < info.size() ? info[k].farSingleBlocks : 0);
                    *details += line;
                }
            }
            if (details != nullptr) {
                char line[256];
                std::snprintf(line, sizeof line,
                              "%s: both %d, within 3 dB %d, largest %.1f, median %.1f/%.1f, worst %.1f/%.1f, "
                              "info %d, near %d, latency %d\n",
                              where.c_str(), a.both, a.within3, a.largest, a.infoMedian.value_or(NAN),
                              a.truthMedian.value_or(NAN), a.infoWorst.value_or(NAN), a.truthWorst.value_or(NAN),
                              a.infoCounted, a.nearCounted, files[i].latency);
                *details += line;
            }
        }
    }
    return run;
}

void PrintRun(const char *name, const RunAgreement &r) {
    std::printf("%-28s files %3d  seconds both %5d  within 3 dB %6.2f %%  largest %5.1f dB  median diff %4.2f dB  "
                "worst diff %4.2f dB (%s)  near-end seconds %d of %d\n",
                name, r.channels, r.both, r.both > 0 ? 100.0 * r.within3 / r.both : 0.0, r.largest, r.medianDiff,
                r.worstDiff, r.worstAt.c_str(), r.nearCounted, r.infoCounted);
}

}  // namespace

// Runs made by hand with quarixd-sim --root ROOT --truth ROOT/truth (ROOT
// holding tmp/velmaro, or card/tmp/velmaro, and truth/), listed in QUARIX_DIAG_TRUTH_RUNS separated by
// colons: the figures of long runs, for the record.  Skipped without it.
TEST(DiagEchoAgainstTruth, RunsGivenByHand) {
    const char *runs = std::getenv("QUARIX_DIAG_TRUTH_RUNS");
    if (runs == nullptr || *runs == '\0') GTEST_SKIP() << "QUARIX_DIAG_TRUTH_RUNS not set";
    std::string list = runs;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const fs::path root = list.substr(at, end - at);
        at = end + 1;
        int channels = 0;
        while (fs::exists(root / "truth" / ("chan" + std::to_string(channels) + ".truth"))) ++channels;
        std::string details;
        const fs::path files = fs::exists(root / "card") ? root / "card/tmp/velmaro" : root / "tmp/velmaro";
        const RunAgreement r = AgreeRun(files, root / "truth", channels, &details);
        if (std::getenv("QUARIX_DIAG_TRUTH_DETAILS") != nullptr) std::printf("%s", details.c_str());
        PrintRun(root.filename().c_str(), r);
    }
}

// ---- Short runs against the card's truth, for every configuration ----

namespace {

// Six channels: tails 32, 32, 64, 64, 128 and 128 ms; the card's echo return
// losses 6, 9, 12, 15, 6 and 9 dB; channel 5 re-initialised half-way (a new
// file).  20 s each: cheap under the sanitizers and the emulator.
constexpr char kTruthConfig[] =
    "# truth scenarios\ntaillength=32\nchannels=1-2\ntaillength=64\nchannels=3-4\ntaillength=128\nchannels=5-6\n";
constexpr int kTruthChannels = 6;
constexpr int kTruthFrames = 1000;
constexpr int kTruthRestartFrame = 500;

// The configuration file in the run cache, named by its text (the cache's key
// holds its path, not its text).
std::string TruthConfig() {
    uint32_t hash = 2166136261u;
    for (const char c : std::string(kTruthConfig)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    const fs::path path = fs::path(QUARIX_DIAG_SIM_CACHE) / ("truth-" + std::to_string(hash) + ".conf");
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        const fs::path temp = path.string() + "." + std::to_string(getpid());
        std::ofstream(temp) << kTruthConfig;
        fs::rename(temp, path);
    }
    return path.string();
}

SimFiles MakeTruthRun(bool nearEnd) {
    return diagtest::MakeSimFiles(QUARIXD_SIM_PATH, kTruthChannels, kTruthFrames, {{5, kTruthRestartFrame}},
                                  {"-f", TruthConfig()}, {nearEnd, true, {}});
}

const SimFiles &TruthRun(bool nearEnd) {
    if (nearEnd) {
        static const KeptRun kept{MakeTruthRun(true)};
        return kept.run;
    }
    static const KeptRun kept{MakeTruthRun(false)};
    return kept.run;
}

}  // namespace

// What info's judgement of talk gives against the truth's, over all the
// channels of a short run.  The bounds are what the judgement meets on such
// runs today, with a margin (the i386 build counts a few seconds more or
// fewer); the one-hour and 120 s figures are in the notes.
TEST(DiagEchoAgainstTruth, ShortRunsOfEveryTailAndEchoReturnLoss) {
    struct Scenario {
        const char *name;
        bool nearEnd;
        int leastBoth;           // seconds both count, at least
        double leastWithin3;     // share of them within 3 dB
        // dB, per file (info's and the truth's medians over their own
        // seconds); NaN: not met on such runs, not asserted.
        double mostMedianDiff, mostWorstDiff;
        double mostNearShare;    // counted seconds the truth gives to the near end
    };
    const Scenario scenarios[] = {
        {"far end alone", false, 95, 0.95, 3.0, 3.0, 0.0},
        // A file counts 3 to 13 seconds here: its median and worst are not
        // yet a figure.
        {"near-end talker", true, 45, 0.85, NAN, NAN, 0.01},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        const SimFiles &run = TruthRun(s.nearEnd);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.files.size(), static_cast<std::size_t>(kTruthChannels + 1));
        const RunAgreement r = AgreeRun(run.directory, run.truth, kTruthChannels);
        EXPECT_EQ(r.channels, kTruthChannels + 1);
        // Sout follows Sin by the engine's output filter (a file with little
        // but line noise where the far end is silent may peak elsewhere).
        EXPECT_GT(r.mostLatency, 0);
        std::printf("%-16s seconds both %d, within 3 dB %d, largest %.1f dB, median diff %.2f dB, worst diff %.2f dB, "
                    "near-end seconds %d of %d\n",
                    s.name, r.both, r.within3, r.largest, r.medianDiff, r.worstDiff, r.nearCounted, r.infoCounted);
        EXPECT_GE(r.both, s.leastBoth);
        EXPECT_GE(r.within3, s.leastWithin3 * r.both);
        if (!std::isnan(s.mostMedianDiff)) {
            EXPECT_LE(r.medianDiff, s.mostMedianDiff);
        }
        if (!std::isnan(s.mostWorstDiff)) {
            EXPECT_LE(r.worstDiff, s.mostWorstDiff) << r.worstAt;
        }
        EXPECT_LE(r.nearCounted, s.mostNearShare * r.infoCounted);
    }
}

// ---- The judgement of talk on signals made here ----

// Far-end bursts (0.8 s in every 1.2 s, speech-like colour) through a short
// echo path behind `bulk` samples, line noise, and from `nearFrom` seconds on
// near-end bursts of rms `nearRms` in the far end's talk, judged over a reach
// of `reachPartitions`: how many blocks from `countFrom` seconds to the end
// are far-end single talk and judged so, and are the near end's bursts and
// judged its talk.
struct BurstJudgement {
    int given = 0, farSingle = 0, farSingleJudged = 0, nearBlocks = 0, nearJudged = 0;
};

struct Bursts {
    int bulk = 40;
    double nearRms = 1000;
    int reachPartitions = 8;
    double nearFrom = 20, countFrom = 10;
    int seconds = 40;
};

BurstJudgement JudgeBursts(const Bursts &b) {
    const int kBlocks = b.seconds * diag::kSampleRate / diag::kBlockSamples;
    std::mt19937 random(7);
    const auto coloured = [&random](double &state, double rms) {
        const double white = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
        state = 0.9 * state + white;
        return state * rms * 0.75;
    };
    // The echo path: 0.3 r^k sin(0.7 k + 0.3) behind the bulk delay, r = e^(-1/25),
    // as the second-order recursion whose impulse response it is.
    const auto bulk = static_cast<std::size_t>(b.bulk);
    const double decay = std::exp(-1 / 25.0);
    const double b0 = 0.3 * std::sin(0.3), b1 = 0.3 * decay * std::sin(0.7 - 0.3);
    const double a1 = 2 * decay * std::cos(0.7), a2 = -decay * decay;
    double echo1 = 0, echo2 = 0;
    std::vector<double> rin(static_cast<std::size_t>(kBlocks) * diag::kBlockSamples, 0.0);
    double far = 0, near = 0;
    for (std::size_t t = 0; t < rin.size(); ++t) {
        const double second = static_cast<double>(t) / diag::kSampleRate;
        rin[t] = std::fmod(second, 1.2) < 0.8 ? coloured(far, 3000) : 0.0;
    }
    const auto nearTalks = [&b](int block) {
        const double second = static_cast<double>(block) * diag::kBlockSamples / diag::kSampleRate;
        return second >= b.nearFrom && std::fmod(second, 3.6) >= 0.2 && std::fmod(second, 3.6) < 0.7;
    };
    diag::TalkJudge judge;
    judge.SetReach(b.reachPartitions);
    BurstJudgement j;
    const auto take = [&](const diag::Talk &talk) {
        const int block = j.given++;
        const double second = static_cast<double>(block) * diag::kBlockSamples / diag::kSampleRate;
        if (second < b.countFrom) return;
        const bool farOn = std::fmod(second, 1.2) < 0.8 && std::fmod(second, 1.2) > 0.1;
        if (farOn && !nearTalks(block)) {
            ++j.farSingle;
            j.farSingleJudged += talk.far && !talk.near;
        }
        if (nearTalks(block)) {
            ++j.nearBlocks;
            j.nearJudged += talk.near;
        }
    };
    for (int block = 0; block < kBlocks; ++block) {
        diag::Samples r{}, s{};
        for (int n = 0; n < diag::kBlockSamples; ++n) {
            const std::size_t t = static_cast<std::size_t>(block * diag::kBlockSamples + n);
            const double echo = a1 * echo1 + a2 * echo2 + (t >= bulk ? b0 * rin[t - bulk] : 0.0) +
                                (t >= bulk + 1 ? b1 * rin[t - bulk - 1] : 0.0);
            echo2 = echo1;
            echo1 = echo;
            double sin = echo + std::uniform_real_distribution<double>(-5.0, 5.0)(random);
            if (nearTalks(block)) sin += coloured(near, b.nearRms);
            r[static_cast<std::size_t>(n)] = static_cast<int16_t>(std::lround(rin[t]));
            s[static_cast<std::size_t>(n)] = static_cast<int16_t>(std::lround(sin));
        }
        judge.Add(r, s, false);
        for (diag::Talk talk; judge.Next(talk);) take(talk);
    }
    judge.Finish();

    for (diag::Talk talk; judge.Next(talk);) take(talk);
    EXPECT_EQ(j.given, kBlocks);
    EXPECT_GT(j.farSingle, 0);
    EXPECT_GT(j.nearBlocks, 0);
    return j;
}

// The judge finds the echo wherever in the settings' reach it lies (1536
// samples and the margin): with the bulk delay from the reach's start to its
// end, the far end's single talk is judged so and the near end's bursts, 7 dB
// under the echo, are judged its talk.
TEST(DiagTalkJudge, FindsTheEchoAnywhereInTheReach) {
    for (const int bulk : {40, 520, 1000, 1380}) {
        SCOPED_TRACE("bulk delay " + std::to_string(bulk) + " samples");
        const BurstJudgement j = JudgeBursts({.bulk = bulk, .reachPartitions = 12});
        EXPECT_GE(j.farSingleJudged, 0.9 * j.farSingle) << j.farSingleJudged << " of " << j.farSingle;
        EXPECT_GE(j.nearJudged, 0.95 * j.nearBlocks) << j.nearJudged << " of " << j.nearBlocks;
    }
}

// A near-end talker 35 dB under the echo (and 23 dB over the line noise)
// changes Sin's level by a thousandth of a dB: the judge hears it against what
// its model is expected to leave of the echo, and still judges the far end's
// single talk so.
TEST(DiagTalkJudge, HearsANearEndTalkerFarUnderTheEcho) {
    const double echoRms = 3000 * 0.75;  // about what the path makes of the far end's 3000
    const BurstJudgement j = JudgeBursts({.nearRms = echoRms * std::pow(10.0, -35 / 20.0)});
    EXPECT_GE(j.farSingleJudged, 0.9 * j.farSingle) << j.farSingleJudged << " of " << j.farSingle;
    EXPECT_GE(j.nearJudged, 0.9 * j.nearBlocks) << j.nearJudged << " of " << j.nearBlocks;
}

// The same talker from the call's first second: the blocks judged while the
// model was still learning are looked at again once it is good.

// The far end's talk goes on through a pause of a block or two (the quiet
// middle of a syllable), not through a longer one: silent gaps of 1 to 4
// blocks in its talk, no echo and no near end.
TEST(DiagTalkJudge, AShortPauseOfTheFarEndIsItsTalk) {
    constexpr int kTalkBlocks = 40, kRounds = 8;
    std::mt19937 random(11);
    // Per block: the length of the gap it is in, 0 where the far end talks;
    // silence first, as on a line, to know Rin's floor by.
    std::vector<int> gap(4, 4);
    for (int round = 0; round < kRounds; ++round) {
        for (int length = 1; length <= 4; ++length) {
            gap.insert(gap.end(), kTalkBlocks, 0);
            gap.insert(gap.end(), static_cast<std::size_t>(length), length);
        }
    }
    gap.insert(gap.end(), kTalkBlocks, 0);
    diag::TalkJudge judge;
    std::vector<diag::Talk> talks;
    for (const int g : gap) {
        diag::Samples rin{}, sin{};
        for (int n = 0; n < diag::kBlockSamples; ++n) {
            if (g == 0) rin[static_cast<std::size_t>(n)] = static_cast<int16_t>(std::normal_distribution<double>(0, 3000)(random));
            sin[static_cast<std::size_t>(n)] = static_cast<int16_t>(std::lround(std::uniform_real_distribution<double>(-5, 5)(random)));
        }
        judge.Add(rin, sin, false);
        for (diag::Talk talk; judge.Next(talk);) talks.push_back(talk);
    }
    judge.Finish();
    for (diag::Talk talk; judge.Next(talk);) talks.push_back(talk);
    ASSERT_EQ(talks.size(), gap.size());
    int judged[5] = {}, blocks[5] = {};
    for (std::size_t k = 0; k < gap.size(); ++k) {
        ++blocks[gap[k]];
        judged[gap[k]] += talks[k].far;
        EXPECT_FALSE(talks[k].near) << "block " << k;
    }
    EXPECT_EQ(judged[0], blocks[0]);
    EXPECT_EQ(judged[1], blocks[1]);
    EXPECT_EQ(judged[2], blocks[2]);
    EXPECT_EQ(judged[3], 0);
    EXPECT_EQ(judged[4], 0);
}
