// Pictures drawn by gnuplot: a private working directory for the script, its
// data files and the picture, and gnuplot run on the script there.  The
// caller only ever names files inside the directory, with names it chose, so
// no outside text reaches a path or a command line.
#ifndef QUARIX_DIAG_GNUPLOT_H
#define QUARIX_DIAG_GNUPLOT_H

#include <optional>
#include <string>

namespace diag {

// A directory made with mkdtemp under $TMPDIR (or /tmp), removed with all it
// holds when the object goes.
class WorkDirectory {
public:
    WorkDirectory() = default;
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory &) = delete;
    WorkDirectory &operator=(const WorkDirectory &) = delete;

    // False with `error` set when the directory cannot be made.
    [[nodiscard]] bool Make(std::string &error);
    // The full path of a file inside it.
    [[nodiscard]] std::string File(const std::string &name) const { return path_ + "/" + name; }
    [[nodiscard]] const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The first executable file `name` in a search path (a PATH value: entries
// separated by ':', an empty entry meaning the current directory), as the
// shell would find it, as an absolute path; nothing when none is there.
std::optional<std::string> FindOnPath(const std::string &name, const std::string &searchPath);

enum class GnuplotStatus {
    kDone,
    kNotFound,  // no gnuplot on PATH
    kFailed,    // it could not be started, ended by a signal or with an error: `message` says what it said
};

struct GnuplotResult {
    GnuplotStatus status = GnuplotStatus::kFailed;
    std::string message;
};

// Runs "gnuplot -d SCRIPT" (no initialisation file read) with `directory` as its working directory, its
// standard input from /dev/null, its standard output and error kept aside,
// and waits for it.  gnuplot is looked for on the PATH of this process.
[[nodiscard]] GnuplotResult RunGnuplot(const WorkDirectory &directory, const std::string &script);

// Text for a single-quoted gnuplot string: quotes doubled, control
// characters replaced by '?'.
std::string GnuplotQuoted(const std::string &text);

}  // namespace diag

#endif  // QUARIX_DIAG_GNUPLOT_H
