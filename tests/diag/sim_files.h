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
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// Runs quarixd-sim (its path in QUARIXD_SIM_PATH) for `frames` frames of
// 160 samples on `channels` channels, as fast as it goes, with a near-end
// talker; `priorities` lists (channel, frame) priority events, at most one
// per channel.  Extra quarixd options (-f CONFIG) go in `serviceArgs`.
inline SimFiles MakeSimFiles(const std::string &simPath, int channels, int frames,
                             const std::vector<std::pair<int, int>> &priorities,
                             const std::vector<std::string> &serviceArgs = {}) {
    SimFiles run;
    char pattern[] = "/tmp/quarix-diag-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return run;
    run.root = pattern;
    std::vector<std::string> args = {"--engine", "real", "--quiet", "--fast", "--near-end", "--enter-when-done",
                                     "--frames", std::to_string(frames), "--frame-samples",
                                     std::to_string(kFrameSamples)};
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

}  // namespace diagtest

#endif  // QUARIX_TESTS_DIAG_SIM_FILES_H
