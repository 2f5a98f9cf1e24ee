// quarix-diag csv FILE: one row per block on standard output, after a header
// row.  Nothing but CSV goes to standard output; warnings and errors go to
// standard error.
//
// Columns, in this order (a cell is empty where the block has nothing to say):
//   counter              the record's sample counter
//   time_s               seconds since the file's first block, from the sample
//                        counter (it stands still in power-down), 3 decimals,
//                        at the file's rate as info counts it: 16 kHz where
//                        its settings say wide band
//   rin_dbfs, sin_dbfs, residual_dbfs, rout_dbfs, sout_dbfs
//                        the block's level in dBFS, one decimal, -120.0 for a
//                        block of zeros; only the streams the file holds:
//                        all five in TDM FULL, sout_dbfs alone in TDM SOUT,
//                        none in TDM OFF.  residual_dbfs is empty in a block
//                        whose residual is power-down filler.
//   estimation_start     1 in the block where an estimation pass began (its
//                        peak search); written once the pass has ended
//   estimation_end       the outcome code of a pass that ended in this block
//                        (0 solved)
//   estimation_result    that outcome in words
//   candidate_partition  the partition the pass worked on
//   shadow_test          the outcome code of a shadow-filter test
//   shadow_result        that outcome in words
//   filter_taken         the partition of a filter that went in (a solved
//                        pass with no filter running, or a shadow swap)
//   divergence           1 when a divergence was detected, 0 for a
//                        divergence record without one
//   bypass               1 while the divergence bypass runs, 0 when not
//                        (with a divergence record)
//   tone_rin, tone_sin   a 2100 Hz tone on that side: "on", "on reversal"
//                        (with phase reversals) or "off"
//   mark                 1 when the Sout suppression filter was redesigned
//   The echo statistics report, in the blocks that carry a settings record:
//   stats_estimator_count       the report's update count
//   stats_lag_code              the far-end lag analysis's code (0x00 usable,
//                               0x81, 0x82, 0x85, 0x86; 0x0a no echo path)
//   stats_near_correlation      far-end/near-end lag correlation (1 = same shape)
//   stats_residual_correlation  far-end/residual lag correlation
//   stats_lag_ratio             lag 0 over the later peak of the far end
//   stats_echo_path_known       1 when an echo path is known
//   stats_echo_half_partition   the echo's half partition, "none" when unset
//   stats_restart               1 when the statistics restarted since the
//                               last far-end lag analysis
//   band_erl_min_db, band_erl_mean_db, band_erl_max_db
//                               the per-band echo return loss over the 32
//                               bands, dB (steps of 3 dB)
//   band_erl_db                 the 32 bands' echo return loss, dB, lowest
//                               band first, separated by spaces
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "diag/events.h"
#include "diag/options.h"
#include "diag/tool.h"

namespace diag::tool {
namespace {

// Rows held back so that a pass's start can be written in its own row; a
// few more than the longest pass the estimator can make.
constexpr int kMostIterations = 64;
constexpr std::size_t kExtraRows = 8;
constexpr std::size_t kFlushBytes = 1 << 16;
constexpr int kBandCount = 32;
constexpr double kErlStepDb = 3.0;
constexpr uint8_t kNoHalfPartition = 246;

enum StreamIndex { kRinIdx, kSinIdx, kResidualIdx, kRoutIdx, kSoutIdx, kStreamCount };
constexpr const char *kStreamColumns[kStreamCount] = {"rin_dbfs", "sin_dbfs", "residual_dbfs", "rout_dbfs",
                                                      "sout_dbfs"};

constexpr const char *kEventColumns[] = {
    "estimation_start", "estimation_end", "estimation_result", "candidate_partition",
    "shadow_test",      "shadow_result",  "filter_taken",      "divergence",
    "bypass",           "tone_rin",       "tone_sin",          "mark",
};
constexpr const char *kStatsColumns[] = {
    "stats_estimator_count", "stats_lag_code",        "stats_near_correlation",    "stats_residual_correlation",
    "stats_lag_ratio",       "stats_echo_path_known", "stats_echo_half_partition", "stats_restart",
    "band_erl_min_db",       "band_erl_mean_db",      "band_erl_max_db",           "band_erl_db",
};

// Appends to a string whose capacity is kept from row to row.
void Put(std::string &out, const char *text) { out.append(text); }
void Put(std::string &out, char c) { out.push_back(c); }

template <typename Int>
void PutInt(std::string &out, Int value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void PutFixed(std::string &out, double value, int decimals);

// A level with one decimal, rounded to nearest.
void PutTenths(std::string &out, double value) {
    long tenths = std::lround(value * 10);
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    PutInt(out, tenths / 10);
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
}

// Seconds with three decimals from a count of samples at `rate` (a whole
// number of kHz).
void PutSeconds(std::string &out, uint64_t samples, int rate) {
    const auto samplesPerMs = static_cast<uint64_t>(rate / 1000);
    if (samples % samplesPerMs != 0) {
        PutFixed(out, static_cast<double>(samples) / rate, 3);
        return;
    }
    const uint64_t ms = samples / samplesPerMs;
    PutInt(out, ms / 1000);
    const auto fraction = static_cast<unsigned>(ms % 1000);
    out += '.';
    out += static_cast<char>('0' + fraction / 100);
    out += static_cast<char>('0' + fraction / 10 % 10);
    out += static_cast<char>('0' + fraction % 10);
}

// A block's level from an exact integer sum of squares.
double BlockLevel(const Samples &block) {
    int64_t sum = 0;
    for (int16_t x : block) sum += int32_t{x} * x;
    return LevelDbfs(static_cast<double>(sum), kBlockSamples);
}

void PutFixed(std::string &out, double value, int decimals) {
    char digits[48];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    out.append(digits, result.ptr);
}

// A text cell, quoted when it holds a comma, a quote or a line break.
void PutText(std::string &out, const char *text) {
    if (std::strpbrk(text, ",\"\r\n") == nullptr) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"') out.push_back('"');
        out.push_back(*c);
    }
    out.push_back('"');
}

void PutHex(std::string &out, int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%02x", static_cast<unsigned>(value) & 0xFFFFu);
    out.append(digits);
}

// One row waiting in the delay line: its counter and samples since the
// first block (the time_s cell, once the rate is known), and the rest of its
// text in two parts around the estimation_start cell.
struct Row {
    uint32_t counter = 0;
    uint64_t samples = 0;
    bool passStart = false;
    std::string head, tail;  // head starts with the comma after time_s, ends with the one before the cell
};

// A row past the delay line, held until the file's rate is known.
struct HeldRow {
    uint32_t counter;
    uint64_t samples;
    std::string rest;  // from the comma after time_s to the line break
};

class CsvWriter {
public:
    explicit CsvWriter(std::FILE *out) : out_(out) {
        buffer_.reserve(kFlushBytes + 4096);
        const std::size_t rows = std::size_t{PassBlocks(0, kMostIterations)} + kExtraRows;
        line_.resize(rows);
    }

    // Takes a record's row; false, with nothing taken, when its settings
    // change the file's rate (rate().ChangeText() says how).
    [[nodiscard]] bool Add(const Record &r) {
        const uint64_t block = blocks_++;
        switch (rate_.See(r, block)) {
        case FileRate::Seen::kChanged: return false;
        case FileRate::Seen::kLearnt: WriteHeld(); break;
        case FileRate::Seen::kNothing: break;
        }
        if (first_) Start(r);
        elapsed_ += uint32_t(r.counter - previous_);
        previous_ = r.counter;
        const BlockEvents e = tracker_.Next(r);
        if (e.pass) MarkStart(e.pass->startCounter);
        if (used_ == line_.size()) Emit();
        Row &row = line_[(oldest_ + used_) % line_.size()];
        ++used_;
        Format(r, e, row);
        return true;
    }

    // Writes the rows still held (and the header row of a file without a
    // whole record when `header`); false when standard output failed.  A
    // file none of whose settings records came is timed at kSampleRate, as
    // info times it.
    [[nodiscard]] bool Finish(bool header) {
        if (first_ && header) Header(Mode::kTdmOff);
        if (!rate_.rate()) rate_.TakeDefault();
        WriteHeld();
        while (used_ > 0) Emit();
        Flush();
        return std::fflush(out_) == 0 && !failed_;
    }

    [[nodiscard]] uint64_t lostStarts() const { return lostStarts_; }
    [[nodiscard]] const FileRate &rate() const { return rate_; }

private:
    void Start(const Record &r) {
        first_ = false;
        previous_ = r.counter;
        Header(r.mode());
    }

    void Header(Mode mode) {
        for (int s = 0; s < kStreamCount; ++s) present_[s] = false;
        if (mode == Mode::kTdmFull)
            for (bool &p : present_) p = true;
        if (mode == Mode::kTdmSout) present_[kSoutIdx] = true;
        buffer_.append("counter,time_s");
        for (int s = 0; s < kStreamCount; ++s)
            if (present_[s]) (buffer_ += ',') += kStreamColumns[s];
        for (const char *c : kEventColumns) (buffer_ += ',') += c;
        for (const char *c : kStatsColumns) (buffer_ += ',') += c;
        buffer_ += '\n';
    }

    void MarkStart(uint32_t startCounter) {
        for (std::size_t i = used_; i-- > 0;) {
            Row &row = line_[(oldest_ + i) % line_.size()];
            if (row.counter == startCounter) {
                row.passStart = true;
                return;
            }
        }
        ++lostStarts_;
    }

    // The oldest row of the delay line out: written, or held while the
    // rate is unknown (up to kHeldBeforeSettingsBytes; past that the rate
    // is taken as kSampleRate).
    void Emit() {
        Row &row = line_[oldest_];
        oldest_ = (oldest_ + 1) % line_.size();
        --used_;
        if (!rate_.rate()) {
            HeldRow &held = held_.emplace_back(HeldRow{row.counter, row.samples, {}});
            held.rest.reserve(row.head.size() + 1 + row.tail.size());
            (held.rest += row.head) += row.passStart ? "1" : "";
            held.rest += row.tail;
            heldBytes_ += sizeof(HeldRow) + held.rest.capacity();
            if (heldBytes_ >= kHeldBeforeSettingsBytes) {
                rate_.TakeDefault();
                WriteHeld();
            }
            return;
        }
        StartLine(row.counter, row.samples);
        buffer_ += row.head;
        if (row.passStart) buffer_ += '1';
        buffer_ += row.tail;
        if (buffer_.size() >= kFlushBytes) Flush();
    }

    // The held rows, once the rate is known.
    void WriteHeld() {
        for (; !held_.empty(); held_.pop_front()) {
            StartLine(held_.front().counter, held_.front().samples);
            buffer_ += held_.front().rest;
            if (buffer_.size() >= kFlushBytes) Flush();
        }
        heldBytes_ = 0;
    }

    // The counter and time_s cells.
    void StartLine(uint32_t counter, uint64_t samples) {
        PutInt(buffer_, counter);
        buffer_ += ',';
        PutSeconds(buffer_, samples, *rate_.rate());
    }

    void Flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }

    void Format(const Record &r, const BlockEvents &e, Row &row) {
        row.counter = r.counter;
        row.samples = elapsed_;
        row.passStart = false;
        std::string &h = row.head;
        h.clear();
        const std::optional<Samples> *streams[kStreamCount] = {&r.rin, &r.sin, &r.residual, &r.rout, &r.sout};
        for (int s = 0; s < kStreamCount; ++s) {
            if (!present_[s]) continue;
            h += ',';
            const bool filler = s == kResidualIdx && r.residualFill;
            if (*streams[s] && !filler) PutTenths(h, BlockLevel(**streams[s]));
        }
        h += ',';  // estimation_start follows

        std::string &t = row.tail;
        t.clear();
        t += ',';
        if (e.pass) {
            PutInt(t, e.pass->status);
            t += ',';
            PutText(t, EstimationStatusText(e.pass->status));
            t += ',';
            PutInt(t, e.pass->candidatePartition);
        } else {
            t += ",,";
        }
        t += ',';
        if (e.shadow) {
            PutInt(t, e.shadow->status);
            t += ',';
            PutText(t, ShadowStatusText(e.shadow->status));
        } else {
            t += ',';
        }
        t += ',';
        if (e.filterTaken) PutInt(t, e.filterPartition);
        t += ',';
        if (e.divergence) {
            Put(t, e.divergence->diverged ? '1' : '0');
            t += ',';
            Put(t, e.divergence->bypass ? '1' : '0');
        } else {
            t += ',';
        }
        for (const std::optional<ToneEvent> &tone : e.tones) {
            t += ',';
            if (tone) Put(t, !tone->on ? "off" : tone->status == 2 ? "on reversal" : "on");
        }
        t += ',';
        if (e.mark) t += '1';
        if (r.settings && r.settings->size() >= 220) {
            FormatStats(ReadStatsReport(r.settings->data()), t);
        } else {
            for (std::size_t i = 0; i < std::size(kStatsColumns); ++i) t += ',';
        }
        t += '\n';
    }

    static void FormatStats(const StatsReport &s, std::string &t) {
        constexpr double kCorrelationOne = 65536.0 / 16;  // the report keeps the correlation shifted right by 4
        constexpr double kRatioOne = 65536.0;
        t += ',';
        PutInt(t, s.estimatorCount);
        t += ',';
        PutHex(t, s.lagCode);
        t += ',';
        PutFixed(t, s.nearCorrelation / kCorrelationOne, 3);
        t += ',';
        PutFixed(t, s.residualCorrelation / kCorrelationOne, 3);
        t += ',';
        PutFixed(t, s.lagRatioQ16 / kRatioOne, 3);
        t += ',';
        PutInt(t, int{s.echoPathKnown});
        t += ',';
        if (s.echoHalfPartition == kNoHalfPartition)
            t += "none";
        else
            PutInt(t, int{s.echoHalfPartition});
        t += ',';
        PutInt(t, int{s.restarted});
        int low = s.bandErl[0], high = s.bandErl[0], sum = 0;
        for (int8_t v : s.bandErl) {
            low = std::min<int>(low, v);
            high = std::max<int>(high, v);
            sum += v;
        }
        t += ',';
        PutInt(t, static_cast<int>(low * kErlStepDb));
        t += ',';
        PutFixed(t, sum * kErlStepDb / kBandCount, 1);
        t += ',';
        PutInt(t, static_cast<int>(high * kErlStepDb));
        t += ',';
        for (int b = 0; b < kBandCount; ++b) {
            if (b > 0) t += ' ';
            PutInt(t, static_cast<int>(s.bandErl[b] * kErlStepDb));
        }
    }

    std::FILE *out_;
    std::string buffer_;
    std::vector<Row> line_;
    std::size_t oldest_ = 0, used_ = 0;
    bool first_ = true, failed_ = false;
    bool present_[kStreamCount] = {};
    uint32_t previous_ = 0;
    uint64_t elapsed_ = 0;
    uint64_t lostStarts_ = 0;
    uint64_t blocks_ = 0;
    FileRate rate_;
    std::deque<HeldRow> held_;
    std::size_t heldBytes_ = 0;
    EventTracker tracker_;
};

}  // namespace

const CommandSpec kCsvSpec = {"csv", "csv FILE", "one row per block: levels, events and statistics reports", 1, {}};

int Csv(int argc, char **argv) {
    CommandLine line;
    if (const std::optional<int> status = ReadCommandLine(kCsvSpec, argc, argv, line)) return *status;
    const std::string &path = line.files.front();
    CsvWriter writer(stdout);
    ReadEnd end;
    const int status = ForEachRecord(path, [&](const Record &r) { return writer.Add(r); }, end);
    // A band change stops the rows before it: one time column has one rate.
    const bool written = writer.Finish(status == kDone);
    if (writer.lostStarts() > 0)
        FileWarning(path, std::to_string(writer.lostStarts()) +
                              " estimation pass(es) began too long before their end to mark their start");
    if (!written) {
        Error("csv: could not write the standard output");
        return kFailed;
    }
    if (end.stopped) {
        FileError(path, writer.rate().ChangeText() + ": the rows stop before it, a time column has one rate");
        return kFailed;
    }
    return status;
}

}  // namespace diag::tool
