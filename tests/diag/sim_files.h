// Diagnostic files made by the service itself: quarixd-sim runs the real
// engine in diagnostic mode on several channels, with priority events that
// re-initialise a channel and begin a new file.  Each file's block count
// follows from the run alone: a channel writes one record per 32-sample
// block, and the two blocks still inside the engine and the service when a
// priority event comes are never recorded.
#ifndef QUARIX_TESTS_DIAG_SIM_FILES_H
#define QUARIX_TESTS_DIAG_SIM_FILES_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/reader.h"
#include "diag/summary.h"
#include "simcard/truth.h"
#include "tests/emulator.h"

// Where the runs are kept (the build's tests/diag directory).
#ifndef QUARIX_DIAG_SIM_CACHE
#define QUARIX_DIAG_SIM_CACHE "/tmp/quarix-diag-sim-cache"
#endif

namespace diagtest {

namespace fs = std::filesystem;

inline constexpr int kFrameSamples = 160;
inline constexpr int kBlocksPerFrame = kFrameSamples / 32;

struct SimFile {
    fs::path path;
    int channel;
    uint64_t blocks;  // records the run gave the file
};

struct SimFiles {
    fs::path root;       // a directory of the caller's own for what it writes: remove it when done
    fs::path directory;  // the diagnostic files (shared by the tests of the build: never change them)
    fs::path truth;      // the card's truth files, chanJ.truth (when asked for)
    std::vector<SimFile> files;  // channel by channel, oldest first
    int status = -1;             // quarixd-sim's exit status
};

// The channel's diagnostic files, oldest first.
inline std::vector<fs::path> ChannelFiles(const fs::path &directory, int channel) {
    const std::string prefix = "quarix_diag_chan" + std::to_string(channel) + "_";
    std::vector<fs::path> files;
    for (const fs::directory_entry &e : fs::directory_iterator(directory)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".sec")
            files.push_back(e.path());
    }
    // A second file of the same second carries "_1" before ".sec", which
    // sorts after the plain name.
    std::sort(files.begin(), files.end());
    return files;
}

// How a run is made beyond its length and channels.
struct RunOptions {
    bool nearEnd = true;
    bool truth = false;                    // the card writes its truth (SimFiles::truth)
    std::vector<std::string> simArgs;      // more quarixd-sim options (--path-change CH:S, --reinit-every N)
};

// Runs quarixd-sim (its path in QUARIXD_SIM_PATH) for `frames` frames of
// 160 samples on `channels` channels, as fast as it goes, with a near-end
// talker unless `options` says otherwise; `priorities` lists (channel, frame)
// priority events, at most one per channel.  Extra quarixd options (-f
// CONFIG) go in `serviceArgs`.
inline SimFiles MakeSimFiles(const std::string &simPath, int channels, int frames,
                             const std::vector<std::pair<int, int>> &priorities,
                             const std::vector<std::string> &serviceArgs = {}, const RunOptions &options = {}) {
    SimFiles run;
    char pattern[] = "/tmp/quarix-diag-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return run;
    run.root = pattern;
    std::vector<std::string> args = {"--engine", "real", "--quiet", "--fast", "--enter-when-done",
                                     "--frames", std::to_string(frames), "--frame-samples",
                                     std::to_string(kFrameSamples)};
    if (options.nearEnd) args.push_back("--near-end");
    args.insert(args.end(), options.simArgs.begin(), options.simArgs.end());
    for (const auto &[channel, frame] : priorities) {
        args.push_back("--priority");
        args.push_back(std::to_string(channel) + ":" + std::to_string(frame));
    }
    args.insert(args.end(), {"--", "-x", "-d", "-c", std::to_string(channels)});
    args.insert(args.end(), serviceArgs.begin(), serviceArgs.end());

    // Every test of the build that asks for the same run shares its files:
    // each test is a process of its own, and a run under an emulator costs.
    // The key holds the arguments and the program's size and time, so a new
    // build of it makes new files.
    std::error_code ec;
    std::string key;
    for (const std::string &a : args) key += a + '\x1f';
    if (options.truth) key += "truth\x1f";
    key += std::to_string(fs::file_size(simPath, ec)) + '/' +
           std::to_string(fs::last_write_time(simPath, ec).time_since_epoch().count());
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "sim-%016llx", static_cast<unsigned long long>(hash));
    const fs::path cache = fs::path(QUARIX_DIAG_SIM_CACHE) / name;
    if (!fs::exists(cache / "done")) {
        fs::create_directories(QUARIX_DIAG_SIM_CACHE, ec);
        std::string temp = (fs::path(QUARIX_DIAG_SIM_CACHE) / "making.XXXXXX").string();
        if (mkdtemp(temp.data()) == nullptr) return run;
        std::vector<std::string> withRoot = {"--root", (fs::path(temp) / "card").string()};
        if (options.truth) withRoot.insert(withRoot.end(), {"--truth", (fs::path(temp) / "truth").string()});
        withRoot.insert(withRoot.end(), args.begin(), args.end());
        run.status = quarix::test::RunProgramInto(simPath, withRoot, (fs::path(temp) / "out").string());
        if (run.status != 0) return run;
        std::FILE *done = std::fopen((fs::path(temp) / "done").c_str(), "w");
        if (done != nullptr) std::fclose(done);
        // The first run to finish publishes its files; a later one finds them there.
        if (std::rename(temp.c_str(), cache.c_str()) != 0) fs::remove_all(temp, ec);
    }
    run.status = fs::exists(cache / "done") ? 0 : -1;
    if (run.status != 0) return run;
    run.directory = cache / "card/tmp/velmaro";
    if (options.truth) run.truth = cache / "truth";
    for (int channel = 0; channel < channels; ++channel) {
        const std::vector<fs::path> paths = ChannelFiles(run.directory, channel);
        int restart = 0;
        for (const auto &[c, frame] : priorities)
            if (c == channel) restart = frame;
        if (restart == 0) {
            for (const fs::path &p : paths) run.files.push_back({p, channel, uint64_t(frames) * kBlocksPerFrame});
        } else if (paths.size() == 2) {
            run.files.push_back({paths[0], channel, uint64_t(restart - 1) * kBlocksPerFrame});
            run.files.push_back({paths[1], channel, uint64_t(frames - restart + 1) * kBlocksPerFrame});
        } else {
            for (const fs::path &p : paths) run.files.push_back({p, channel, 0});  // fails the count
        }
    }
    return run;
}

// ---- The echo reduction by the card's truth ----

// One second of a diagnostic file as the card knew it: its blocks where the
// far end talked alone and the energies of the file's Sin and Sout in them
// (the same record: Sout is the engine's answer to that block's Sin), and its
// blocks of double talk.
struct TruthSecond {
    int farSingle = 0, doubleTalk = 0;
    double sin = 0, sout = 0;
    [[nodiscard]] bool Counted() const { return farSingle >= diag::kSingleTalkBlocksPerSecond; }
    [[nodiscard]] double Db() const { return 10 * std::log10(sin / sout); }
};

inline double BlockEnergy(const diag::Samples &x) {
    double sum = 0;
    for (int16_t v : x) sum += static_cast<double>(v) * v;
    return sum;
}

// The latency from Sin to Sout in a file's records, in samples: the peak of
// their cross-correlation (0 to diag::kMostSoutLatency) over the blocks where
// the truth says the far end is silent, so that Sout is Sin passed through
// (the near-end talker, line noise).
inline int TruthLatency(const fs::path &file, int64_t start, const simcard::Truth &truth) {
    diag::FileReader reader;
    if (!reader.Open(file.string())) return 0;
    double correlation[diag::kMostSoutLatency + 1] = {};
    std::vector<int16_t> sin, sout;
    std::vector<char> quiet;
    diag::Record r;
    uint32_t first = 0;
    auto block = truth.blocks.begin();
    for (diag::ReadStatus s; (s = reader.Next(r)) == diag::ReadStatus::kRecord;) {
        if (reader.records() == 1) first = r.counter;
        if (!r.sin || !r.sout) continue;
        const int64_t sample = start + static_cast<uint32_t>(r.counter - first);
        block = std::lower_bound(block, truth.blocks.end(), sample,
                                 [](const simcard::TruthBlock &b, int64_t at) { return b.sample < at; });
        const bool far = block != truth.blocks.end() && block->sample == sample && block->far;
        sin.insert(sin.end(), r.sin->begin(), r.sin->end());
        sout.insert(sout.end(), r.sout->begin(), r.sout->end());
        quiet.insert(quiet.end(), diag::kBlockSamples, far ? 0 : 1);
    }
    for (std::size_t n = 0; n + diag::kMostSoutLatency < sin.size(); ++n) {
        if (!quiet[n]) continue;
        for (int lag = 0; lag <= diag::kMostSoutLatency; ++lag) correlation[lag] += double(sin[n]) * sout[n + lag];
    }
    return static_cast<int>(std::max_element(std::begin(correlation), std::end(correlation)) - std::begin(correlation));
}

// The seconds of each of a channel's diagnostic files (oldest first), and
// the file's summary as info makes it.  The first file begins at card sample
// 0, each later one at the card's next restart; a record's card sample is
// its file's start and its sample counter since the file's first.  A block's
// Sout is the one that came of its Sin: at the file's latency (TruthLatency),
// taking the next record's first samples.  False with `error` set when a
// record has no block of the truth.
struct TruthFile {
    std::vector<TruthSecond> seconds;
    diag::Summary summary;
    int latency = 0;
};
inline bool TruthOfFiles(const std::vector<fs::path> &files, const simcard::Truth &truth,
                         std::vector<TruthFile> &out, std::string &error) {
    out.clear();
    if (files.size() > truth.restarts.size() + 1) {
        error = std::to_string(files.size()) + " files, " + std::to_string(truth.restarts.size()) + " restarts";
        return false;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int64_t start = i == 0 ? 0 : truth.restarts[i - 1];
        diag::FileReader reader;
        if (!reader.Open(files[i].string())) {
            error = reader.error();
            return false;
        }
        TruthFile f;
        f.latency = TruthLatency(files[i], start, truth);
        const int latency = f.latency;
        diag::SummaryBuilder builder;
        diag::Record r;
        uint32_t first = 0;
        auto block = truth.blocks.begin();
        // The block waiting for the next record's Sout.
        struct Held {
            std::size_t second;
            uint32_t counter;
            bool counted;
            double sin;
            diag::Samples sout;
        };
        std::optional<Held> held;
        const auto release = [&f, &held, latency](const diag::Samples *next) {
            if (!held) return;
            if (held->counted) {
                double sout = 0;
                for (int n = latency; n < diag::kBlockSamples; ++n) sout += double(held->sout[n]) * held->sout[n];
                for (int n = 0; n < latency; ++n) {
                    const int16_t v = next ? (*next)[n] : held->sout[diag::kBlockSamples - latency + n];
                    sout += double(v) * v;
                }
                TruthSecond &second = f.seconds[held->second];
                ++second.farSingle;
                second.sin += held->sin;
                second.sout += sout;
            }
            held.reset();
        };
        for (diag::ReadStatus s; (s = reader.Next(r)) == diag::ReadStatus::kRecord;) {
            if (reader.records() == 1) first = r.counter;
            builder.Add(r);
            if (!r.sin || !r.sout) continue;
            release(held && r.counter - held->counter == diag::kBlockSamples ? &*r.sout : nullptr);
            const int64_t sample = start + static_cast<uint32_t>(r.counter - first);
            block = std::lower_bound(block, truth.blocks.end(), sample,
                                     [](const simcard::TruthBlock &b, int64_t at) { return b.sample < at; });
            if (block == truth.blocks.end() || block->sample != sample) {
                error = files[i].string() + ": no truth for card sample " + std::to_string(sample);
                return false;
            }
            const auto k = static_cast<std::size_t>((r.counter - first) / diag::kSampleRate);
            if (f.seconds.size() <= k) f.seconds.resize(k + 1);
            TruthSecond &second = f.seconds[k];
            if (block->far && block->near) ++second.doubleTalk;
            held = Held{k, r.counter, block->far && !block->near && !r.residualFill, BlockEnergy(*r.sin), *r.sout};
        }
        release(nullptr);
        f.summary = builder.Finish();
        out.push_back(std::move(f));
    }
    return true;
}

// How info's per-second figures of a file agree with the truth's, from 2 s on.
struct Agreement {
    int both = 0, within3 = 0;   // seconds both measure; of them within 3 dB
    double largest = 0;          // the largest difference of those
    int infoCounted = 0;         // seconds info measures
    int nearCounted = 0;         // of them, seconds the truth does not count for the near end's talk
    std::optional<double> infoMedian, truthMedian, infoWorst, truthWorst;
};

inline std::optional<double> Median(std::vector<double> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline Agreement Agree(const TruthFile &f) {
    Agreement a;
    std::vector<double> infoDb, truthDb;
    const std::vector<diag::EchoSecond> &info = f.summary.echoReduction.perSecond;
    for (std::size_t k = static_cast<std::size_t>(diag::kSettledSeconds); k < f.seconds.size(); ++k) {
        const TruthSecond &t = f.seconds[k];
        const bool truthMeasures = t.Counted() && t.sout > 0 && t.sin > 0;
        if (truthMeasures) truthDb.push_back(t.Db());
        if (k >= info.size() || info[k].state != diag::EchoSecondState::kMeasured) continue;
        ++a.infoCounted;
        infoDb.push_back(info[k].db);
        if (!t.Counted() && t.doubleTalk > 0) ++a.nearCounted;
        if (!truthMeasures) continue;
        ++a.both;
        const double d = std::fabs(info[k].db - t.Db());
        a.largest = std::max(a.largest, d);
        if (d <= 3.0) ++a.within3;
    }
    a.infoMedian = Median(infoDb);
    a.truthMedian = Median(truthDb);
    if (!infoDb.empty()) a.infoWorst = *std::min_element(infoDb.begin(), infoDb.end());
    if (!truthDb.empty()) a.truthWorst = *std::min_element(truthDb.begin(), truthDb.end());
    return a;
}

}  // namespace diagtest

#endif  // QUARIX_TESTS_DIAG_SIM_FILES_H
