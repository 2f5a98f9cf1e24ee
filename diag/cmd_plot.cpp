// quarix-diag plot FILE -o PICTURE [--size WxH]: one picture of the call,
// drawn by gnuplot (PNG or SVG by the picture's suffix).  Time runs along the
// bottom; the panels are the levels of Rin, Sin and Sout, the echo reduction
// (Sin level minus Sout level) and the events as marks.
//
// The records are streamed into data files in a private working directory:
// levels averaged over bins of a few blocks (at least 20 ms, more for a long
// file so that the picture gets about kTargetPoints points), the echo
// reduction over bins five times as long, and one file per kind of event.
// The script names only those files and a fixed picture name; the picture is
// then copied to PICTURE, so no outside text reaches the script but the title,
// which is quoted.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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
constexpr uint64_t kReductionBins = 5;  // an echo reduction bin spans this many level bins
// Below this Sin level there is no echo worth measuring in a bin.
constexpr double kReductionFloorDbfs = -60.0;
// A record's least size in each mode, to guess a file's block count.
constexpr uint64_t kLeastRecordBytes[] = {kHeaderBytes, kHeaderBytes + 66, kHeaderBytes + 66 + 258};
// The picture's layout, in pixels.
constexpr double kLeftPixels = 110, kRightPixels = 150, kTopPixels = 50, kBottomPixels = 55, kGapPixels = 14;
constexpr double kTicPixels = 28;  // at least this far apart
// Past this many seconds the time axis is in minutes.
constexpr double kMinutesFrom = 600;

enum StreamIndex { kRinIdx, kSinIdx, kSoutIdx, kStreamCount };

enum EventFile {
    kPassesSolved,
    kPassesOther,
    kFilters,
    kDivergences,
    kTonesRin,
    kTonesSin,
    kEventFileCount,
};
constexpr const char *kEventFileNames[kEventFileCount] = {"passes_solved.dat", "passes_other.dat", "filters.dat",
                                                          "divergences.dat",   "tones_rin.dat",    "tones_sin.dat"};

struct Options {
    std::string path, picture;
    int width = kDefaultWidth, height = kDefaultHeight;
    bool svg = false;
};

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

private:
    std::FILE *file_ = nullptr;
    uint64_t lines_ = 0;
    bool failed_ = false;
};

// Energy of each stream over a run of blocks.
struct Bin {
    double energy[kStreamCount] = {};
    uint64_t blocks = 0;
    double from = 0, to = 0;  // seconds of its first and last block
    void Clear() { *this = Bin{}; }
    void Add(const Record &r, double second) {
        if (blocks == 0) from = second;
        to = second;
        ++blocks;
        const std::optional<Samples> *streams[kStreamCount] = {&r.rin, &r.sin, &r.sout};
        for (int s = 0; s < kStreamCount; ++s) {
            if (!*streams[s]) continue;
            for (int16_t x : **streams[s]) energy[s] += static_cast<double>(x) * x;
        }
    }
    [[nodiscard]] double Level(int s) const { return LevelDbfs(energy[s], blocks * kBlockSamples); }
    [[nodiscard]] double Middle() const { return (from + to) / 2 + 0.5 * kBlockSamples / kSampleRate; }
};

class PlotData {
public:
    PlotData(const WorkDirectory &dir, uint64_t fileBytes) : dir_(dir), fileBytes_(fileBytes) {}

    [[nodiscard]] bool Open() {
        bool ok = levels_.Open(dir_.File("levels.dat"), "time_s rin_dbfs sin_dbfs sout_dbfs") &&
                  reduction_.Open(dir_.File("reduction.dat"), "time_s echo_reduction_db") &&
                  singleTalk_.Open(dir_.File("single_talk.dat"), "time_s echo_reduction_db");
        const char *headings[kEventFileCount] = {"start_s end_s", "start_s end_s", "time_s partition",
                                                 "time_s",        "start_s end_s", "start_s end_s"};
        for (int f = 0; f < kEventFileCount && ok; ++f)
            ok = events_[f].Open(dir_.File(kEventFileNames[f]), headings[f]);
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
        const double second = Second();
        last_ = second;

        summary_.Add(r);
        bin_.Add(r, second);
        reductionBin_.Add(r, second);
        if (bin_.blocks == binBlocks_) WriteBin();
        if (reductionBin_.blocks == binBlocks_ * kReductionBins) WriteReduction();

        const BlockEvents e = tracker_.Next(r);
        if (e.pass) {
            const double start = second - double(uint32_t(r.counter - e.pass->startCounter)) / kSampleRate;
            events_[e.pass->status == 0 ? kPassesSolved : kPassesOther].Line("%.4f %.4f\n", start, second);
        }
        if (e.filterTaken) events_[kFilters].Line("%.4f %d\n", second, e.filterPartition);
        if (e.divergence && e.divergence->diverged) events_[kDivergences].Line("%.4f\n", second);
        for (int side = 0; side < 2; ++side) {
            if (!e.tones[side]) continue;
            if (e.tones[side]->on && !toneFrom_[side]) toneFrom_[side] = second;
            if (!e.tones[side]->on && toneFrom_[side]) EndTone(side, second);
        }
    }

    // Writes what is pending and closes the files; false when one failed.
    [[nodiscard]] bool Finish() {
        if (bin_.blocks > 0) WriteBin();
        if (reductionBin_.blocks > 0) WriteReduction();
        for (int side = 0; side < 2; ++side)
            if (toneFrom_[side]) EndTone(side, End());
        // The echo reduction of each second over far-end single talk, as info
        // gives it, in the middle of its second.
        const Summary summary = summary_.Finish();
        const std::vector<std::optional<double>> &perSecond = summary.echoReduction.perSecond;
        for (std::size_t k = 0; k < perSecond.size(); ++k) {
            if (!perSecond[k]) continue;
            singleTalk_.Line("%.4f %.1f\n", static_cast<double>(k) + 0.5, *perSecond[k]);
            reductionLow_ = std::min(reductionLow_, *perSecond[k]);
            reductionHigh_ = std::max(reductionHigh_, *perSecond[k]);
        }
        bool ok = levels_.Close() & reduction_.Close() & singleTalk_.Close();
        for (DataFile &f : events_) ok &= f.Close();
        return ok;
    }

    [[nodiscard]] Mode mode() const { return mode_; }
    [[nodiscard]] uint64_t blocks() const { return blocks_; }
    // The end of the last block, in seconds.
    [[nodiscard]] double End() const { return last_ + double(kBlockSamples) / kSampleRate; }
    [[nodiscard]] uint64_t eventLines(int f) const { return events_[f].lines(); }
    [[nodiscard]] uint64_t reductionPoints() const { return reductionPoints_; }
    [[nodiscard]] uint64_t singleTalkPoints() const { return singleTalk_.lines(); }
    [[nodiscard]] double reductionLow() const { return reductionLow_; }
    [[nodiscard]] double reductionHigh() const { return reductionHigh_; }

private:
    // Seconds since the file's first block, from the sample counter.
    [[nodiscard]] double Second() const { return static_cast<double>(elapsed_) / kSampleRate; }

    void WriteBin() {
        const bool full = mode_ == Mode::kTdmFull, sout = mode_ != Mode::kTdmOff;
        char rin[16] = "NaN", sin[16] = "NaN", out[16] = "NaN";
        if (full) std::snprintf(rin, sizeof rin, "%.1f", bin_.Level(kRinIdx));
        if (full) std::snprintf(sin, sizeof sin, "%.1f", bin_.Level(kSinIdx));
        if (sout) std::snprintf(out, sizeof out, "%.1f", bin_.Level(kSoutIdx));
        levels_.Line("%.4f %s %s %s\n", bin_.Middle(), rin, sin, out);
        bin_.Clear();
    }

    void WriteReduction() {
        if (mode_ == Mode::kTdmFull) {
            const double sin = reductionBin_.Level(kSinIdx), sout = reductionBin_.Level(kSoutIdx);
            if (sin >= kReductionFloorDbfs) {
                reduction_.Line("%.4f %.1f\n", reductionBin_.Middle(), sin - sout);
                reductionLow_ = std::min(reductionLow_, sin - sout);
                reductionHigh_ = std::max(reductionHigh_, sin - sout);
                ++reductionPoints_;
            } else {
                reduction_.Line("%.4f NaN\n", reductionBin_.Middle());  // a gap in the line
            }
        }
        reductionBin_.Clear();
    }

    void EndTone(int side, double second) {
        events_[side == 0 ? kTonesRin : kTonesSin].Line("%.4f %.4f\n", *toneFrom_[side], second);
        toneFrom_[side].reset();
    }

    const WorkDirectory &dir_;
    uint64_t fileBytes_;
    Mode mode_ = Mode::kTdmOff;
    uint64_t blocks_ = 0, binBlocks_ = kLeastBinBlocks, reductionPoints_ = 0;
    double reductionLow_ = 0, reductionHigh_ = 0;
    uint32_t previous_ = 0;
    uint64_t elapsed_ = 0;
    double last_ = 0;
    Bin bin_, reductionBin_;
    EventTracker tracker_;
    SummaryBuilder summary_;
    std::optional<double> toneFrom_[2];
    DataFile levels_, reduction_, singleTalk_;
    DataFile events_[kEventFileCount];
};

// A step of tics for a range of `range` on an axis `pixels` high.
double TicStep(double range, double pixels) {
    const double most = std::max(2.0, pixels / kTicPixels);
    for (const double step : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0})
        if (range / step <= most) return step;
    return 100.0;
}

// The script: stacked panels sharing the time axis.
std::string Script(const Options &o, const PlotData &d, const std::string &title, const std::string &output) {
    const bool minutes = d.End() > kMinutesFrom;
    const double scale = minutes ? 60.0 : 1.0;
    const auto x = [&](const char *column) {
        return minutes ? std::string("($") + column + "/60)" : std::string("($") + column + ")";
    };
    const std::string span = minutes ? "(($2-$1)/60)" : "($2-$1)";
    char buffer[256];
    std::string s;
    const auto add = [&](const std::string &line) { s += line + "\n"; };

    if (o.svg)
        std::snprintf(buffer, sizeof buffer, "set terminal svg size %d,%d font 'sans,11' background '#ffffff'",
                      o.width, o.height);
    else
        std::snprintf(buffer, sizeof buffer, "set terminal pngcairo size %d,%d font 'sans,10' background '#ffffff'",
                      o.width, o.height);
    add(buffer);
    add("set output '" + output + "'");
    add("set grid xtics ytics lc rgb '#dddddd'");
    add("set key outside right top vertical Left reverse noenhanced samplen 2");
    // Margins in pixels, whatever the picture's size: the axis labels on the
    // left, the keys on the right, the title and the time axis.
    std::snprintf(buffer, sizeof buffer, "set lmargin at screen %.4f\nset rmargin at screen %.4f",
                  kLeftPixels / o.width, 1 - kRightPixels / o.width);
    add(buffer);
    std::snprintf(buffer, sizeof buffer, "set xrange [0:%.4f]", std::max(d.End() / scale, 1e-3));
    add(buffer);
    add("set multiplot title '" + GnuplotQuoted(title) + "' noenhanced");

    const bool levels = d.mode() != Mode::kTdmOff, reduction = d.mode() == Mode::kTdmFull;
    // Screen heights of the panels, top to bottom, between the title and the
    // time axis's labels.
    const double top = 1 - kTopPixels / o.height, bottom = kBottomPixels / o.height, gap = kGapPixels / o.height;
    const double weights[3] = {levels ? 0.5 : 0, reduction ? 0.22 : 0, 0.28};
    const double sum = weights[0] + weights[1] + weights[2];
    double at = top;
    const auto panel = [&](int i, bool last) {
        const double height = (top - bottom) * weights[i] / sum;
        std::snprintf(buffer, sizeof buffer, "set tmargin at screen %.4f\nset bmargin at screen %.4f", at,
                      at - height + (last ? 0 : gap));
        add(buffer);
        at -= height;
        if (last) {
            add("set format x '%g'");
            add(minutes ? "set xlabel 'time (min)'" : "set xlabel 'time (s)'");
        } else {
            add("set format x ''");
            add("unset xlabel");
        }
    };

    if (levels) {
        panel(0, false);
        add("set ylabel 'level (dBFS)'");
        add("set yrange [-100:5]");
        add("set ytics -80,20,0");
        const auto curve = [&](const char *column, const char *colour, const char *title) {
            return "'levels.dat' using " + x("1") + ":" + column + " with lines lw 1 lc rgb '" + colour +
                   "' title '" + title + "'";
        };
        std::string plot = "plot ";
        if (reduction) plot += curve("2", "#1f77b4", "Rin") + ", " + curve("3", "#ff7f0e", "Sin") + ", ";
        plot += curve("4", "#2ca02c", "Sout");
        add(plot);
    }
    if (reduction) {
        panel(1, false);
        add("set ylabel 'echo reduction (dB)'");
        const double height = (top - bottom) * weights[1] / sum * o.height;
        const double step = TicStep(d.reductionHigh() - d.reductionLow(), height);
        std::snprintf(buffer, sizeof buffer, "set yrange [%g:%g]\nset ytics %g",
                      std::floor(d.reductionLow() / step) * step,
                      std::max(std::ceil((d.reductionHigh() + step / 4) / step), 1.0) * step, step);
        add(buffer);
        // Sin - Sout in every block with something in Sin (double talk
        // included: there it falls towards 0), and the figure of info, over
        // far-end single talk alone, second by second.
        const std::string singleTalk = d.singleTalkPoints() > 0
                                           ? ", 'single_talk.dat' using " + x("1") +
                                                 ":2 with linespoints lw 1.5 pt 7 ps 0.7 lc rgb '#d62728' "
                                                 "title 'far end alone'"
                                           : "";
        if (d.reductionPoints() > 0)
            add("plot 'reduction.dat' using " + x("1") +
                ":2 with lines lw 1 lc rgb '#9467bd' title 'Sin - Sout'" + singleTalk +
                ", 0 with lines lc rgb '#888888' notitle");
        else
            add("set yrange [-10:50]\nplot NaN title 'Sin - Sout (no Sin above -60 dBFS)'");
    }
    panel(2, true);
    add("unset ylabel");
    add("set yrange [0.4:4.6]");
    add("set ytics ('estimation' 4, 'filter taken' 3, 'divergence' 2, '2100 Hz tone' 1)");
    add("set grid noytics");
    std::string plot;
    const auto clause = [&](const std::string &text) { plot += (plot.empty() ? "plot " : ", ") + text; };
    const auto segments = [&](int f, const std::string &y, const char *colour, const char *title) {
        if (d.eventLines(f) == 0) return;
        const std::string file = std::string("'") + kEventFileNames[f] + "'";
        clause(file + " using " + x("1") + ":(" + y + "):" + span + ":(0) with vectors nohead lw 4 lc rgb '" +
               colour + "' title '" + title + "'");
        clause(file + " using " + x("2") + ":(" + y + ") with points pt 7 ps 0.7 lc rgb '" + colour + "' notitle");
    };
    segments(kPassesSolved, "4", "#2ca02c", "pass, solved");
    segments(kPassesOther, "4", "#d62728", "pass, not solved");
    if (d.eventLines(kFilters) > 0)
        clause("'filters.dat' using " + x("1") +
               ":(3) with points pt 9 ps 1.6 lc rgb '#1f77b4' title 'filter taken'");
    if (d.eventLines(kDivergences) > 0)
        clause("'divergences.dat' using " + x("1") +
               ":(2) with points pt 2 ps 1.6 lw 2 lc rgb '#d62728' title 'divergence'");
    segments(kTonesRin, "1.15", "#8c564b", "tone on Rin");
    segments(kTonesSin, "0.85", "#e377c2", "tone on Sin");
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
    PlotData data(dir, fileBytes);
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
