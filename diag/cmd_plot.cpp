// quarix-diag plot FILE -o PICTURE [--size WxH]: one picture of the call,
// drawn by gnuplot (PNG or SVG by the picture's suffix).  Time runs along the
// bottom of three panels:
//  - the levels of Rin, Sin and Sout;
//  - the echo reduction as info gives it, second by second: Sin over Sout in
//    the seconds with enough far-end single talk, a point each and nothing
//    between them.  Shaded behind: the seconds in which the near end talks
//    (double talk, or the near end alone), the deeper the more of the second;
//    hatched: the seconds whose Sout was digital silence, which have no
//    figure;
//  - the canceller's events, a row each: estimation passes (from the peak
//    search to the end), shadow tests, filters taken, divergences and
//    2100 Hz tones.
// A long call, where a second gets less than a few pixels, is drawn in bins
// of several seconds instead: the median of the measured seconds of each bin
// as a point and its worst second as a dash, the shading by the bin's share
// of near-end talk, and passes and shadow tests as bars as high as their
// count in the bin (each row to its busiest bin).
//
// The levels are streamed into a data file in a private working directory,
// averaged over bins of a few blocks (at least 20 ms, more for a long file so
// that the picture gets about kTargetPoints points), placed by the sample
// counter until the summary knows the file's rate (a wide-band file's
// second is 16000 samples, as info counts it) and then written out in
// seconds; the rest comes from the summary that info prints, one data file
// per thing drawn.  Everything is drawn on info's seconds.  The script names
// only those files and a fixed picture name; the picture is then copied to
// PICTURE, so no outside text reaches the script but the title, which is
// quoted.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diag/events.h"
#include "diag/summary.h"
#include "diag/gnuplot.h"
#include "diag/options.h"
#include "diag/tool.h"

namespace diag::tool {
namespace {

enum PlotOption { kPictureOption, kSizeOption };
constexpr char kMissingGnuplot[] = "gnuplot not found: install the Debian package gnuplot-nox";
constexpr int kDefaultWidth = 1200, kDefaultHeight = 800;
constexpr int kLeastWidth = 640, kLeastHeight = 480, kMostSide = 20000;

constexpr uint64_t kLeastBinBlocks = 5;  // 20 ms
constexpr uint64_t kTargetPoints = 2000;
// A record's least size in each mode, to guess a file's block count.
constexpr uint64_t kLeastRecordBytes[] = {kHeaderBytes, kHeaderBytes + 66, kHeaderBytes + 66 + 258};
// The picture's layout, in pixels.  The keys stand in the right margin,
// kKeyGapPixels right of the frames.
constexpr double kLeftPixels = 110, kRightPixels = 165, kTopPixels = 50, kBottomPixels = 55, kGapPixels = 14;
constexpr double kKeyGapPixels = 12;
constexpr double kTicPixels = 28;  // at least this far apart
// The echo reduction axis spans this much at least.
constexpr double kLeastEchoSpanDb = 20;
// Past this many seconds the time axis is in minutes.
constexpr double kMinutesFrom = 600;

// A call drawn second by second needs this many pixels of the time axis a
// second at least (a pass every second or so stays apart from the next);
// past it, in bins of kBinSeconds, each at least kLeastBinPixels wide.
constexpr double kLeastSecondPixels = 4;
constexpr double kLeastBinPixels = 6;
constexpr int kBinSeconds[] = {2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 43200, 86400};
// A bin is shaded for near-end talk when this share of its blocks has it;
// the shade deepens with the share.
constexpr double kTalkShare = 0.1;
constexpr double kLightestShade = 0.15, kDeepestShade = 0.5;  // opacity
constexpr uint32_t kDoubleTalkColour = 0x9467BD, kNearOnlyColour = 0x17BECF;
// The events' rows (y), and the bars of a long call in them.
constexpr double kPassRow = 5, kShadowRow = 4, kFilterRow = 3, kDivergenceRow = 2, kToneRow = 1;
constexpr double kLeastBar = 0.15, kMostBar = 0.8, kBarGap = 0.12;  // of a bin

enum StreamIndex { kRinIdx, kSinIdx, kSoutIdx, kStreamCount };

enum DataFileIndex {
    kLevels,
    kEcho,
    kDoubleTalk,
    kNearOnly,
    kSoutSilent,
    kPassesSolved,
    kPassesOther,
    kPassBars,
    kShadowSwapped,
    kShadowKept,
    kShadowBars,
    kFilters,
    kDivergences,
    kTonesRin,
    kTonesSin,
    kDataFileCount,
};
struct DataFileName {
    const char *name, *heading;
};
// The levels by the sample counter, until Finish writes kLevels.
constexpr DataFileName kLevelsBySample = {"levels_by_sample.part", "sample rin_dbfs sin_dbfs sout_dbfs"};
constexpr DataFileName kDataFiles[kDataFileCount] = {
    {"levels.dat", "time_s rin_dbfs sin_dbfs sout_dbfs"},
    {"echo.dat", "time_s median_db worst_db measured_seconds"},
    {"double_talk.dat", "from_s to_s argb"},
    {"near_only.dat", "from_s to_s argb"},
    {"sout_silent.dat", "from_s to_s"},
    {"passes_solved.dat", "start_s end_s"},
    {"passes_other.dat", "start_s end_s"},
    {"pass_bars.dat", "from_s to_s y_low y_solved y_high"},
    {"shadow_swapped.dat", "time_s"},
    {"shadow_kept.dat", "time_s"},
    {"shadow_bars.dat", "from_s to_s y_low y_swapped y_high"},
    {"filters.dat", "time_s partition"},
    {"divergences.dat", "time_s"},
    {"tones_rin.dat", "start_s end_s"},
    {"tones_sin.dat", "start_s end_s"},
};

struct Options {
    std::string path, picture;
    int width = kDefaultWidth, height = kDefaultHeight;
    bool svg = false;
};

// The width of the frames, in pixels.
double FramePixels(int width) { return width - kLeftPixels - kRightPixels; }

// A data file written with stdio; the first failure is kept.
class DataFile {
public:
    ~DataFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool Open(const std::string &path, const char *heading) {
        file_ = std::fopen(path.c_str(), "w");
        if (file_ == nullptr) return false;
        std::fprintf(file_, "# %s\n", heading);
        return true;
    }
    template <typename... Args>
    void Line(const char *format, Args... args) {
        if (file_ != nullptr && std::fprintf(file_, format, args...) < 0) failed_ = true;
        ++lines_;
    }
    [[nodiscard]] bool Close() {
        const bool ok = file_ != nullptr && std::fclose(file_) == 0 && !failed_;
        file_ = nullptr;
        return ok;
    }
    [[nodiscard]] uint64_t lines() const { return lines_; }
    void Failed() { failed_ = true; }

private:
    std::FILE *file_ = nullptr;
    uint64_t lines_ = 0;
    bool failed_ = false;
};

// Energy of each stream over a run of blocks.
struct Bin {
    double energy[kStreamCount] = {};
    uint64_t blocks = 0;
    uint64_t from = 0, to = 0;  // samples since the file's first block, of its first and last block
    void Clear() { *this = Bin{}; }
    void Add(const Record &r, uint64_t sample) {
        if (blocks == 0) from = sample;
        to = sample;
        ++blocks;
        const std::optional<Samples> *streams[kStreamCount] = {&r.rin, &r.sin, &r.sout};
        for (int s = 0; s < kStreamCount; ++s) {
            if (!*streams[s]) continue;
            for (int16_t x : **streams[s]) energy[s] += static_cast<double>(x) * x;
        }
    }
    [[nodiscard]] double Level(int s) const { return LevelDbfs(energy[s], blocks * kBlockSamples); }
    // In samples since the file's first block.
    [[nodiscard]] double Middle() const {
        return (static_cast<double>(from) + static_cast<double>(to) + kBlockSamples) / 2;
    }
};

// A colour of gnuplot's "rgb variable" with an opacity: its top byte is the
// transparency.
uint32_t Shade(uint32_t rgb, double opacity) {
    const auto transparency = static_cast<uint32_t>(std::lround((1 - std::clamp(opacity, 0.0, 1.0)) * 255));
    return transparency << 24 | (rgb & 0xFFFFFF);
}

// Counts of two kinds of event per bin, as bars stacked in a row of the
// events panel.
struct BarCounts {
    std::vector<uint32_t> first, second;
    explicit BarCounts(std::size_t bins) : first(bins), second(bins) {}
};

class PlotData {
public:
    PlotData(const WorkDirectory &dir, uint64_t fileBytes, int width)
        : dir_(dir), fileBytes_(fileBytes), framePixels_(FramePixels(width)) {}

    [[nodiscard]] bool Open() {
        bool ok = levelsBySample_.Open(dir_.File(kLevelsBySample.name), kLevelsBySample.heading);
        for (int f = 0; f < kDataFileCount && ok; ++f)
            ok = files_[f].Open(dir_.File(kDataFiles[f].name), kDataFiles[f].heading);
        return ok;
    }

    void Add(const Record &r) {
        if (blocks_ == 0) {
            mode_ = r.mode();
            previous_ = r.counter;
            const uint64_t estimate = fileBytes_ / kLeastRecordBytes[static_cast<int>(mode_)];
            binBlocks_ = std::max(kLeastBinBlocks, (estimate + kTargetPoints - 1) / kTargetPoints);
        }
        ++blocks_;
        elapsed_ += uint32_t(r.counter - previous_);
        previous_ = r.counter;
        summary_.Add(r);
        bin_.Add(r, elapsed_);
        if (bin_.blocks == binBlocks_) WriteLevels();
    }

    // Writes what is pending and the summary's figures, and closes the
    // files; false when one failed.
    [[nodiscard]] bool Finish() {
        if (bin_.blocks > 0) WriteLevels();
        const Summary summary = summary_.Finish();
        end_ = summary.seconds;
        bool ok = levelsBySample_.Close();
        if (ok) WriteLevelsInSeconds(summary.sampleRate);
        const double secondPixels = framePixels_ / std::max(End(), 1e-3);
        if (secondPixels < kLeastSecondPixels) {
            binSeconds_ = kBinSeconds[std::size(kBinSeconds) - 1];
            for (const int seconds : kBinSeconds) {
                if (seconds * secondPixels >= kLeastBinPixels) {
                    binSeconds_ = seconds;
                    break;
                }
            }
        }
        if (mode_ == Mode::kTdmFull) WriteEcho(summary.echoReduction);
        WriteEvents(summary);
        for (DataFile &f : files_) ok &= f.Close();
        return ok;
    }

    [[nodiscard]] Mode mode() const { return mode_; }
    [[nodiscard]] uint64_t blocks() const { return blocks_; }
    // The end of the last block, in info's seconds (after Finish).
    [[nodiscard]] double End() const { return end_; }
    [[nodiscard]] bool Has(int f) const { return files_[f].lines() > 0; }
    // Seconds per bin: 1 for a call drawn second by second.
    [[nodiscard]] int binSeconds() const { return binSeconds_; }
    [[nodiscard]] bool binned() const { return binSeconds_ > 1; }
    // The measured figures' range (none measured: both empty).
    [[nodiscard]] std::optional<double> echoLow() const { return echoLow_; }
    [[nodiscard]] std::optional<double> echoHigh() const { return echoHigh_; }
    // A second before the median's start was measured.
    [[nodiscard]] bool earlyEcho() const { return earlyEcho_; }
    [[nodiscard]] uint32_t mostPasses() const { return mostPasses_; }
    [[nodiscard]] uint32_t mostShadowTests() const { return mostShadowTests_; }

private:
    void WriteLevels() {
        const bool full = mode_ == Mode::kTdmFull, sout = mode_ != Mode::kTdmOff;
        char rin[16] = "NaN", sin[16] = "NaN", out[16] = "NaN";
        if (full) std::snprintf(rin, sizeof rin, "%.1f", bin_.Level(kRinIdx));
        if (full) std::snprintf(sin, sizeof sin, "%.1f", bin_.Level(kSinIdx));
        if (sout) std::snprintf(out, sizeof out, "%.1f", bin_.Level(kSoutIdx));
        levelsBySample_.Line("%.1f %s %s %s\n", bin_.Middle(), rin, sin, out);
        bin_.Clear();
    }

    // The levels placed by the sample counter, at `rate` samples a second.
    void WriteLevelsInSeconds(int rate) {
        std::FILE *in = std::fopen(dir_.File(kLevelsBySample.name).c_str(), "r");
        if (in == nullptr) {
            files_[kLevels].Failed();
            return;
        }
        char line[128];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            if (line[0] == '#') continue;
            char *rest = nullptr;
            const double sample = std::strtod(line, &rest);
            files_[kLevels].Line("%.4f%s", sample / rate, rest);
        }
        if (std::ferror(in)) files_[kLevels].Failed();
        std::fclose(in);
    }

    // The seconds of info's echo reduction, bin by bin: a point where one
    // was measured (the median, and the worst), the near-end talk as shades,
    // Sout silence as its own mark.
    void WriteEcho(const EchoReduction &er) {
        const std::size_t seconds = er.perSecond.size(), bin = static_cast<std::size_t>(binSeconds_);
        std::vector<double> measured;
        for (std::size_t from = 0; from < seconds; from += bin) {
            const std::size_t to = std::min(from + bin, seconds);
            measured.clear();
            bool silent = false;
            uint64_t blocks = 0, doubleTalk = 0, nearOnly = 0;
            for (std::size_t k = from; k < to; ++k) {
                const EchoSecond &e = er.perSecond[k];
                if (e.state == EchoSecondState::kMeasured) measured.push_back(e.db);
                silent |= e.state == EchoSecondState::kSoutSilent;
                blocks += e.blocks;
                doubleTalk += e.doubleTalkBlocks;
                nearOnly += e.nearOnlyBlocks;
            }
            const double start = static_cast<double>(from), end = std::min(static_cast<double>(to), End());
            if (!measured.empty()) {
                std::sort(measured.begin(), measured.end());
                const std::size_t n = measured.size();
                const double median = n % 2 == 1 ? measured[n / 2] : (measured[n / 2 - 1] + measured[n / 2]) / 2;
                files_[kEcho].Line("%.4f %.2f %.2f %zu\n", (start + end) / 2, median, measured.front(), n);
                earlyEcho_ |= start < kSettledSeconds;
                echoLow_ = std::min(echoLow_.value_or(measured.front()), measured.front());
                echoHigh_ = std::max(echoHigh_.value_or(measured.back()), measured.back());
            }
            if (silent) files_[kSoutSilent].Line("%.4f %.4f\n", start, end);
            const double share = blocks > 0 ? static_cast<double>(doubleTalk + nearOnly) / blocks : 0.0;
            if (share >= kTalkShare) {
                const double opacity = kLightestShade + (kDeepestShade - kLightestShade) * std::min(share, 1.0);
                const bool isDouble = doubleTalk >= nearOnly;
                files_[isDouble ? kDoubleTalk : kNearOnly].Line(
                    "%.4f %.4f %u\n", start, end, static_cast<unsigned>(Shade(isDouble ? kDoubleTalkColour : kNearOnlyColour, opacity)));
            }
        }
    }

    [[nodiscard]] std::size_t BinOf(double second) const {
        return static_cast<std::size_t>(std::max(second, 0.0) / binSeconds_);
    }
    [[nodiscard]] std::size_t Bins() const { return BinOf(End()) + 1; }

    // Stacked bars of a row: the first kind from the bottom, the second on
    // it, the whole as high as the bin's count against the busiest bin.
    uint32_t WriteBars(DataFile &file, const BarCounts &counts, double row) {
        uint32_t most = 0;
        for (std::size_t b = 0; b < counts.first.size(); ++b) most = std::max(most, counts.first[b] + counts.second[b]);
        for (std::size_t b = 0; b < counts.first.size(); ++b) {
            const uint32_t total = counts.first[b] + counts.second[b];
            if (total == 0) continue;
            const double height = kLeastBar + (kMostBar - kLeastBar) * (total - 1) / std::max(most - 1, 1u);
            const double low = row - kMostBar / 2, split = low + height * counts.first[b] / total;
            // A gap between neighbours, so that busy bins read as bars.
            const double start = static_cast<double>(b) * binSeconds_, end = std::min(start + binSeconds_, End());
            const double gap = kBarGap * (end - start);
            file.Line("%.4f %.4f %.4f %.4f %.4f\n", start + gap, end - gap, low, split, low + height);
        }
        return most;
    }

    void WriteEvents(const Summary &s) {
        if (binned()) {
            BarCounts passes(Bins()), shadow(Bins());
            for (const TimedEvent &p : s.passes) ++(p.code == kStatusSolved ? passes.first : passes.second)[BinOf(p.second)];
            for (const TimedEvent &t : s.shadowTests) ++(Swapped(t) ? shadow.first : shadow.second)[BinOf(t.second)];
            mostPasses_ = WriteBars(files_[kPassBars], passes, kPassRow);
            mostShadowTests_ = WriteBars(files_[kShadowBars], shadow, kShadowRow);
        } else {
            for (const TimedEvent &p : s.passes)
                files_[p.code == kStatusSolved ? kPassesSolved : kPassesOther].Line(
                    "%.4f %.4f\n", p.startSecond.value_or(p.second), p.second);
            for (const TimedEvent &t : s.shadowTests)
                files_[Swapped(t) ? kShadowSwapped : kShadowKept].Line("%.4f\n", t.second);
        }
        for (const TimedEvent &f : s.filtersTaken) files_[kFilters].Line("%.4f %d\n", f.second, f.partition);
        for (const TimedEvent &d : s.divergences) files_[kDivergences].Line("%.4f\n", d.second);
        std::optional<double> toneFrom[2];
        for (const TimedEvent &t : s.tones) {
            const int side = t.code == static_cast<int>(Side::kSin) ? 1 : 0;
            if (t.on && !toneFrom[side]) toneFrom[side] = t.second;
            if (!t.on && toneFrom[side]) {
                files_[kTonesRin + side].Line("%.4f %.4f\n", *toneFrom[side], t.second);
                toneFrom[side].reset();
            }
        }
        for (int side = 0; side < 2; ++side)
            if (toneFrom[side]) files_[kTonesRin + side].Line("%.4f %.4f\n", *toneFrom[side], End());
    }

    [[nodiscard]] static bool Swapped(const TimedEvent &t) { return ShadowSwapped(t.code) || t.partition >= 0; }

    const WorkDirectory &dir_;
    uint64_t fileBytes_;
    double framePixels_;
    Mode mode_ = Mode::kTdmOff;
    uint64_t blocks_ = 0, binBlocks_ = kLeastBinBlocks;
    uint32_t previous_ = 0;
    uint64_t elapsed_ = 0;  // samples since the first block, by the counter
    double end_ = 0;
    int binSeconds_ = 1;
    std::optional<double> echoLow_, echoHigh_;
    bool earlyEcho_ = false;
    uint32_t mostPasses_ = 0, mostShadowTests_ = 0;
    Bin bin_;
    SummaryBuilder summary_{kKeepAll};  // every event, for the bins
    DataFile levelsBySample_;
    DataFile files_[kDataFileCount];
};

// A step of tics for a range of `range` on an axis `pixels` high.
double TicStep(double range, double pixels) {
    const double most = std::max(2.0, pixels / kTicPixels);
    for (const double step : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0})
        if (range / step <= most) return step;
    return 100.0;
}

std::string Format(const char *format, double a, double b = 0, double c = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// The script: stacked panels sharing the time axis, each with its key in
// the right margin beside its top.
std::string Script(const Options &o, const PlotData &d, const std::string &title, const std::string &output) {
    const bool minutes = d.End() > kMinutesFrom;
    const double scale = minutes ? 60.0 : 1.0;
    const auto x = [&](const std::string &expression) {
        return minutes ? "((" + expression + ")/60)" : "(" + expression + ")";
    };
    std::string s;
    const auto add = [&](const std::string &line) { s += line + "\n"; };
    const auto file = [](int f) { return std::string("'") + kDataFiles[f].name + "'"; };

    if (o.svg)
        add("set terminal svg size " + std::to_string(o.width) + "," + std::to_string(o.height) +
            " font 'sans,11' background '#ffffff'");
    else
        add("set terminal pngcairo size " + std::to_string(o.width) + "," + std::to_string(o.height) +
            " font 'sans,10' background '#ffffff'");
    add("set output '" + output + "'");
    add("set grid xtics ytics lc rgb '#dddddd'");
    // Margins in pixels, whatever the picture's size: the axis labels on the
    // left, the keys on the right, the title and the time axis.
    add(Format("set lmargin at screen %.4f\nset rmargin at screen %.4f", kLeftPixels / o.width,
               1 - kRightPixels / o.width));
    add(Format("set xrange [0:%.4f]", std::max(d.End() / scale, 1e-3)));
    add("set style fill solid 1.0 noborder");
    add("set multiplot title '" + GnuplotQuoted(title) + "' noenhanced");

    const bool levels = d.mode() != Mode::kTdmOff, reduction = d.mode() == Mode::kTdmFull;
    // Screen heights of the panels, top to bottom, between the title and the
    // time axis's labels.
    const double top = 1 - kTopPixels / o.height, bottom = kBottomPixels / o.height, gap = kGapPixels / o.height;
    const double weights[3] = {levels ? (reduction ? 0.36 : 0.55) : 0, reduction ? 0.32 : 0, 0.32};
    const double sum = weights[0] + weights[1] + weights[2];
    const double keyAt = 1 - (kRightPixels - kKeyGapPixels) / o.width;
    double at = top;
    const auto panel = [&](int i, bool last) {
        const double height = (top - bottom) * weights[i] / sum;
        add(Format("set tmargin at screen %.4f\nset bmargin at screen %.4f", at, at - height + (last ? 0 : gap)));
        add(Format("set key at screen %.4f, screen %.4f left top vertical Left reverse noenhanced samplen 1.5 "
                   "spacing 1.1 nobox",
                   keyAt, at));
        at -= height;
        if (last) {
            add("set format x '%g'");
            std::string label = minutes ? "time (min)" : "time (s)";
            if (d.binned())
                label += "; bars: passes and shadow tests per " + std::to_string(d.binSeconds()) + " s (most " +
                         std::to_string(d.mostPasses()) + ", " + std::to_string(d.mostShadowTests()) + ")";
            add("set xlabel '" + label + "'");
        } else {
            add("set format x ''");
            add("unset xlabel");
        }
        return height * o.height;
    };

    if (levels) {
        panel(0, false);
        add("set ylabel 'level (dBFS)'");
        add("set yrange [-100:5]");
        add("set ytics -80,20,0");
        const auto curve = [&](const char *column, const char *colour, const char *name) {
            return file(kLevels) + " using " + x("$1") + ":" + column + " with lines lw 1 lc rgb '" + colour +
                   "' title '" + name + "'";
        };
        std::string plot = "plot ";
        if (reduction) plot += curve("2", "#1f77b4", "Rin") + ", " + curve("3", "#ff7f0e", "Sin") + ", ";
        plot += curve("4", "#2ca02c", "Sout");
        add(plot);
    }
    if (reduction) {
        const double pixels = panel(1, false);
        add("set ylabel \"echo reduction\\n(dB)\"");
        double low = 0, high = 60, step = 10;
        if (d.echoLow()) {
            // At least kLeastEchoSpanDb, so that a few close seconds do not
            // look far apart.
            const double middle = (*d.echoLow() + *d.echoHigh()) / 2;
            const double from = std::min(*d.echoLow(), middle - kLeastEchoSpanDb / 2);
            const double to = std::max(*d.echoHigh(), middle + kLeastEchoSpanDb / 2);
            step = TicStep(to - from, pixels);
            low = std::floor(from / step - 0.25) * step;
            high = std::ceil(to / step + 0.25) * step;
        }
        add(Format("set yrange [%g:%g]\nset ytics %g", low, high, step));
        // The shades first, the figures on them; a bin spans its seconds and
        // the whole height.
        const std::string box = " using " + x("($1+$2)/2") + ":(" + Format("%g", (low + high) / 2) + "):" + x("$1") +
                                ":" + x("$2") + Format(":(%g):(%g)", low, high);
        std::string plot;
        const auto clause = [&](const std::string &text) { plot += (plot.empty() ? "plot " : ", ") + text; };
        if (d.Has(kDoubleTalk))
            clause(file(kDoubleTalk) + box + ":3 with boxxyerror lc rgb variable title 'double talk'");
        if (d.Has(kNearOnly))
            clause(file(kNearOnly) + box + ":3 with boxxyerror lc rgb variable title 'near end alone'");
        if (d.Has(kSoutSilent))
            clause(file(kSoutSilent) + box +
                   " with boxxyerror fs transparent pattern 5 border lc rgb '#555555' lc rgb '#555555' "
                   "title 'Sout silent'");
        if (d.Has(kEcho) && d.binned()) {
            const std::string per = " per " + std::to_string(d.binSeconds()) + " s";
            clause(file(kEcho) + " using " + x("$1") + ":2 with points pt 7 ps 0.5 lc rgb '#d62728' title 'median" +
                   per + "'");
            clause(file(kEcho) + " using " + x("$1-" + Format("%g", d.binSeconds() * 0.4)) + ":3:" +
                   Format("(%g)", d.binSeconds() * 0.8 / scale) +
                   ":(0) with vectors nohead lw 1.5 lc rgb '#7b0000' title 'worst" + per + "'");
        } else if (d.Has(kEcho)) {
            // The seconds before info's median begins, hollow.
            const std::string settled = Format("%g", kSettledSeconds);
            clause(file(kEcho) + " using " + x("$1") + ":($1 >= " + settled +
                   " ? $2 : NaN) with points pt 7 ps 0.6 lc rgb '#d62728' title 'far end alone'");
            if (d.earlyEcho())
                clause(file(kEcho) + " using " + x("$1") + ":($1 < " + settled +
                       " ? $2 : NaN) with points pt 6 ps 0.6 lc rgb '#d62728' title 'settling, < " + settled + " s'");
        } else {
            add(std::string("set label 1 '") +
                (d.Has(kSoutSilent) ? "no figure: Sout silent wherever the far end talked alone"
                                    : "no second with enough far-end single talk to measure") +
                "' at graph 0.5, graph 0.5 center front");
            clause("NaN notitle");
        }
        add(plot);
        add("unset label 1");
    }
    panel(2, true);
    add("unset ylabel");
    add(Format("set yrange [%g:%g]", kToneRow - 0.6, kPassRow + 0.6));
    add(Format("set ytics ('estimation' %g, 'shadow test' %g, 'filter taken' %g, ", kPassRow, kShadowRow,
               kFilterRow) +
        Format("'divergence' %g, '2100 Hz tone' %g)", kDivergenceRow, kToneRow));
    add("set grid noytics");
    std::string plot;
    const auto clause = [&](const std::string &text) { plot += (plot.empty() ? "plot " : ", ") + text; };
    const std::string span = x("$2-$1");
    const auto segments = [&](int f, double y, const char *colour, const char *name) {
        if (!d.Has(f)) return;
        const std::string row = Format("(%g)", y);
        clause(file(f) + " using " + x("$1") + ":" + row + ":" + span + ":(0) with vectors nohead lw 4 lc rgb '" +
               colour + "' title '" + name + "'");
        clause(file(f) + " using " + x("$2") + ":" + row + " with points pt 7 ps 0.6 lc rgb '" + colour + "' notitle");
    };
    const auto bars = [&](int f, const char *first, const char *firstName, const char *second,
                          const char *secondName) {
        if (!d.Has(f)) return;
        const std::string at = " using " + x("($1+$2)/2") + ":3:" + x("$1") + ":" + x("$2");
        clause(file(f) + at + ":3:4 with boxxyerror lc rgb '" + first + "' title '" + firstName + "'");
        clause(file(f) + at + ":4:5 with boxxyerror lc rgb '" + second + "' title '" + secondName + "'");
    };
    if (d.binned()) {
        bars(kPassBars, "#2ca02c", "passes solved", "#d62728", "not solved");
        bars(kShadowBars, "#1f77b4", "tests swapped", "#aaaaaa", "not swapped");
    } else {
        segments(kPassesSolved, kPassRow, "#2ca02c", "pass solved");
        segments(kPassesOther, kPassRow, "#d62728", "pass not solved");
        if (d.Has(kShadowSwapped))
            clause(file(kShadowSwapped) + " using " + x("$1") + Format(":(%g)", kShadowRow) +
                   " with points pt 7 ps 1.0 lc rgb '#1f77b4' title 'test swapped'");
        if (d.Has(kShadowKept))
            clause(file(kShadowKept) + " using " + x("$1") + Format(":(%g)", kShadowRow) +
                   " with points pt 6 ps 1.0 lc rgb '#555555' title 'not swapped'");
    }
    if (d.Has(kFilters))
        clause(file(kFilters) + " using " + x("$1") + Format(":(%g)", kFilterRow) +
               " with points pt 13 ps 1.3 lc rgb '#1f77b4' notitle");
    if (d.Has(kDivergences))
        clause(file(kDivergences) + " using " + x("$1") + Format(":(%g)", kDivergenceRow) +
               " with points pt 2 ps 1.3 lw 2 lc rgb '#d62728' notitle");
    segments(kTonesRin, kToneRow + 0.15, "#8c564b", "tone on Rin");
    segments(kTonesSin, kToneRow - 0.15, "#e377c2", "tone on Sin");
    if (plot.empty()) plot = "set label 1 'no events' at graph 0.5, graph 0.5 center\nplot NaN notitle";
    add(plot);
    add("unset multiplot");
    return s;
}

bool ParseSize(const std::string &text, int &width, int &height) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != x && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    if (x > 6 || text.size() - x - 1 > 6) return false;
    width = std::atoi(text.substr(0, x).c_str());
    height = std::atoi(text.substr(x + 1).c_str());
    return width >= kLeastWidth && width <= kMostSide && height >= kLeastHeight && height <= kMostSide;
}

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads the options; nothing, or the usage error to report.
std::optional<std::string> ParseOptions(const CommandLine &line, Options &o) {
    o.path = line.files.front();
    o.picture = line.Value(kPictureOption).value_or("");
    if (const std::optional<std::string> value = line.Value(kSizeOption)) {
        if (!ParseSize(*value, o.width, o.height))
            return "bad size '" + *value + "': WIDTHxHEIGHT, from " + std::to_string(kLeastWidth) + "x" +
                   std::to_string(kLeastHeight) + " to " + std::to_string(kMostSide) + "x" +
                   std::to_string(kMostSide);
    }
    if (o.picture.empty()) return "no picture: -o PICTURE";
    if (auto wrong = SuffixFault(o.picture, {".png", ".svg"}, "the picture")) return wrong;
    o.svg = Lower(std::filesystem::path(o.picture).extension().string()) == ".svg";
    return std::nullopt;
}

}  // namespace

const CommandSpec kPlotSpec = {
    "plot", "plot FILE -o PICTURE [--size WxH]",
    "a picture of the call: levels, echo reduction and events (PNG or SVG by PICTURE's suffix; needs gnuplot)", 1,
    {{nullptr, 'o', "PICTURE", "the picture to write: a name ending in .png or .svg"},
     {"size", '\0', "WxH", "its size in pixels, 640x480 to 20000x20000 (1200x800 by default)"}}};

int Plot(int argc, char **argv) {
    CommandLine line;
    if (const std::optional<int> status = ReadCommandLine(kPlotSpec, argc, argv, line)) return *status;
    Options o;
    if (const std::optional<std::string> wrong = ParseOptions(line, o)) return UsageError(kPlotSpec, *wrong);
    if (const std::optional<std::string> fault = OutputFault(o.picture)) {
        FileError(o.picture, *fault);
        return kFailed;
    }
    const char *searchPath = std::getenv("PATH");
    if (!FindOnPath("gnuplot", searchPath != nullptr ? searchPath : "/bin:/usr/bin")) {
        Error(kMissingGnuplot);
        return kFailed;
    }
    WorkDirectory dir;
    std::string why;
    if (!dir.Make(why)) {
        Error("plot: " + why);
        return kFailed;
    }
    // The file's size guesses its length, for the bins; a pipe has none.
    std::error_code sizeError;
    uint64_t fileBytes = 0;
    if (std::filesystem::is_regular_file(o.path, sizeError)) {
        const auto bytes = std::filesystem::file_size(o.path, sizeError);
        if (!sizeError) fileBytes = static_cast<uint64_t>(bytes);
    }
    PlotData data(dir, fileBytes, o.width);
    if (!data.Open()) {
        Error("plot: cannot write the data files in " + dir.path());
        return kFailed;
    }
    const int status = ForEachRecord(o.path, [&](const Record &r) { data.Add(r); });
    if (!data.Finish()) {
        Error("plot: cannot write the data files in " + dir.path());
        return kFailed;
    }
    if (status != kDone) return status;
    if (data.blocks() == 0) {
        FileError(o.path, "no whole record in the file: nothing to draw");
        return kFailed;
    }

    const std::string output = o.svg ? "picture.svg" : "picture.png";
    const std::string name = std::filesystem::path(o.path).filename().string();
    char detail[96];
    std::snprintf(detail, sizeof detail, " (%s, %.1f s)", ModeName(data.mode()), data.End());
    {
        std::FILE *script = std::fopen(dir.File("plot.gp").c_str(), "w");
        const std::string text = Script(o, data, name + detail, output);
        const bool written = script != nullptr && std::fwrite(text.data(), 1, text.size(), script) == text.size();
        if (script == nullptr || std::fclose(script) != 0 || !written) {
            Error("plot: cannot write the script in " + dir.path());
            return kFailed;
        }
    }
    const GnuplotResult run = RunGnuplot(dir, "plot.gp");
    if (run.status == GnuplotStatus::kNotFound) {
        Error(kMissingGnuplot);
        return kFailed;
    }
    if (run.status != GnuplotStatus::kDone) {
        Error("plot: " + run.message);
        return kFailed;
    }
    std::error_code made;
    if (std::filesystem::file_size(dir.File(output), made) == 0 || made) {
        Error("plot: gnuplot made no picture" + (run.message.empty() ? std::string() : ":\n" + run.message));
        return kFailed;
    }
    std::error_code copied;
    std::filesystem::copy_file(dir.File(output), o.picture, std::filesystem::copy_options::overwrite_existing,
                               copied);
    if (copied) {
        FileError(o.picture, "cannot write the picture: " + copied.message());
        return kFailed;
    }
    std::printf("%s: %dx%d %s\n", Printable(o.picture).c_str(), o.width, o.height, o.svg ? "SVG" : "PNG");
    return CheckedOutput("plot", kDone);
}

}  // namespace diag::tool
