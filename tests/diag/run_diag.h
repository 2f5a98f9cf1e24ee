// Runs quarix-diag (its path in QUARIX_DIAG_PATH) as a user would, with its
// standard output and error apart.
#ifndef QUARIX_TESTS_DIAG_RUN_DIAG_H
#define QUARIX_TESTS_DIAG_RUN_DIAG_H

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/emulator.h"

namespace diagtest {

struct Outcome {
    int status = -1;  // the exit status; -1 when it did not start or ended by a signal
    std::string out, err;
};

inline std::string ReadWhole(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `path`, when given, replaces the PATH it sees; standard input comes from
// `input`; standard output goes to `output` when one is given (and is not
// read back).
inline Outcome RunDiag(const std::vector<std::string> &args, const std::filesystem::path &scratch,
                       const std::string *path = nullptr, const std::string &input = "/dev/null",
                       const std::string &output = "") {
    const std::filesystem::path outFile = output.empty() ? scratch / "stdout" : std::filesystem::path(output);
    const std::filesystem::path errFile = scratch / "stderr";
    Outcome run;
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (path != nullptr) setenv("PATH", path->c_str(), 1);
        quarix::test::ExecProgram(QUARIX_DIAG_PATH, args);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (output.empty()) run.out = ReadWhole(outFile);
    run.err = ReadWhole(errFile);
    return run;
}

// Whether gnuplot is on PATH, for the cases that draw; without it they are
// skipped with kNoGnuplot.
inline bool HaveGnuplot() {
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at && access((std::filesystem::path(dirs.substr(at, end - at)) / "gnuplot").c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}
inline constexpr char kNoGnuplot[] = "gnuplot is not on PATH (scripts/setup.sh installs gnuplot-nox)";

}  // namespace diagtest

#endif  // QUARIX_TESTS_DIAG_RUN_DIAG_H
