// Diagnostic files made by the service itself: quarixd-sim runs the real
// engine in diagnostic mode on several channels, with priority events that
// re-initialise a channel and begin a new file.  Each file's block count
// follows from the run alone: a channel writes one record per 32-sample
// block, and the two blocks still inside the engine and the service when a
// priority event comes are never recorded.
#ifndef QUARIX_TESTS_DIAG_SIM_FILES_H
#define QUARIX_TESTS_DIAG_SIM_FILES_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/emulator.h"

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
    fs::path root;  // the run's directory: remove it when done
    fs::path directory;  // the diagnostic files
    std::vector<SimFile> files;  // channel by channel, oldest first
    int status = -1;  // quarixd-sim's exit status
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
    char pattern[] = "/tmp/quarix-diag-sim.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return run;
    run.root = pattern;
    run.directory = run.root / "card/tmp/velmaro";
    std::vector<std::string> args = {"--root", (run.root / "card").string(), "--engine", "real", "--quiet",
                                     "--fast", "--near-end", "--enter-when-done", "--frames",
                                     std::to_string(frames), "--frame-samples", std::to_string(kFrameSamples)};
    for (const auto &[channel, frame] : priorities) {
        args.push_back("--priority");
        args.push_back(std::to_string(channel) + ":" + std::to_string(frame));
    }
    args.insert(args.end(), {"--", "-x", "-d", "-c", std::to_string(channels)});
    args.insert(args.end(), serviceArgs.begin(), serviceArgs.end());
    run.status = quarix::test::RunProgramInto(simPath, args, (run.root / "out").string());
    if (run.status != 0) return run;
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
