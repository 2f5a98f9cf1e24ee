/*
 * Runs gnuplot on a script inside a private temporary directory. WorkDirectory makes the directory
 * with mkdtemp and removes it, contents included, when destroyed. RunGnuplot finds gnuplot through
 * FindOnPath and spawns it with its standard input from /dev/null, its output and error going to
 * two files in that directory, and that directory as its working directory. It then waits and
 * builds a result from the exit status and the captured error text. GnuplotQuoted fits text into a
 * single-quoted gnuplot string.
 */
#include "diag/gnuplot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the child so gnuplot gets this process's environment.
extern char **environ;

namespace diag {
namespace {

constexpr char kErrorFile[] = "gnuplot.stderr";
constexpr char kOutputFile[] = "gnuplot.stdout";
// The search path execvp takes when PATH is not set at all.
constexpr char kDefaultPath[] = "/bin:/usr/bin";
constexpr std::size_t kMostMessageBytes = 4000;
constexpr int kExecFailed = 127;  // what a child that could not exec reports

// A directory with its execute bit set does not count: it must be a regular file too.
bool Executable(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A file that cannot be opened gives empty text. Trailing newlines, carriage returns and spaces
// are dropped, and of 5000 bytes only the last 4000 stay, after "...".
std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.size() > kMostMessageBytes) text = "..." + text.substr(text.size() - kMostMessageBytes);
    return text;
}

// Frees the spawn attributes whatever way the function leaves.
struct FileActions {
    posix_spawn_file_actions_t actions;
    bool ok;
    FileActions() : ok(posix_spawn_file_actions_init(&actions) == 0) {}
    ~FileActions() {
        if (ok) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

WorkDirectory::~WorkDirectory() {
    // An empty path means Make never succeeded, so there is nothing to remove. Errors are ignored
    // so the destructor does not throw.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool WorkDirectory::Make(std::string &error) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        (tmp != nullptr && tmp[0] != '\0' ? std::string(tmp) : std::string("/tmp")) + "/quarix-diag-plot.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        error = "cannot make a working directory " + pattern + ": " + std::strerror(errno);
        return false;
    }
    path_ = buffer.data();
    return true;
}

// Each ':'-separated entry is tried in turn: "/usr/bin::/opt" tries /usr/bin/gnuplot, ./gnuplot,
// then /opt/gnuplot, and a trailing ':' adds the current directory last. If making the path
// absolute fails, the relative candidate is returned.
std::optional<std::string> FindOnPath(const std::string &name, const std::string &searchPath) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = searchPath.find(':', from);
        const std::string entry =
            searchPath.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        const std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
        if (Executable(candidate)) {
            // Absolute: the program starts in another working directory.
            std::error_code error;
            const std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
            return error ? candidate : absolute.lexically_normal().string();
        }
        if (colon == std::string::npos) return std::nullopt;
        from = colon + 1;
    }
}

GnuplotResult RunGnuplot(const WorkDirectory &directory, const std::string &script) {
    GnuplotResult result;
    const char *path = std::getenv("PATH");
    // An unset PATH falls back to kDefaultPath. A set but empty PATH is one empty entry, so only
    // the current directory is searched.
    const std::optional<std::string> program = FindOnPath("gnuplot", path != nullptr ? path : kDefaultPath);
    if (!program) {
        result.status = GnuplotStatus::kNotFound;
        result.message = "gnuplot not found on PATH";
        return result;
    }
    // result starts as kFailed, so every early return below reports failure.
    FileActions files;
    // The actions run in order in the child: the three standard streams are opened by full path
    // first, then the chdir, after which the relative script name resolves inside the directory.
    if (!files.ok || posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&files.actions, 1, directory.File(kOutputFile).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
        posix_spawn_file_actions_addopen(&files.actions, 2, directory.File(kErrorFile).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
        posix_spawn_file_actions_addchdir_np(&files.actions, directory.path().c_str()) != 0) {
        result.message = "cannot prepare to run gnuplot";
        return result;
    }
    // The program's full path: the spawn searches nothing, and the script
    // is named relative to the working directory.
    // -d: the user's initialisation files stay out of it.
    std::vector<char> programArg(program->begin(), program->end()), scriptArg(script.begin(), script.end());
    programArg.push_back('\0');
    scriptArg.push_back('\0');
    char defaults[] = "-d";
    char *argv[] = {programArg.data(), defaults, scriptArg.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, programArg.data(), &files.actions, nullptr, argv, environ);
    if (spawned != 0) {
        result.message = "cannot run " + *program + ": " + std::strerror(spawned);
        return result;
    }
    int status = 0;
    // Retried when a signal interrupts the wait. Without WUNTRACED the wait returns only once the
    // child has ended, so it either exited or was killed by a signal.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            result.message = std::string("waiting for gnuplot failed: ") + std::strerror(errno);
            return result;
        }
    }
    const std::string said = ReadText(directory.File(kErrorFile));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.status = GnuplotStatus::kDone;
        result.message = said;  // warnings, if any
        return result;
    }
    // With no stderr text, exit status 127 is read as a failure to start the program. When there
    // is text, the status is reported as it is.
    if (WIFSIGNALED(status))
        result.message = *program + " ended by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) == kExecFailed && said.empty())
        result.message = "cannot run " + *program;
    else
        result.message = *program + " failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (!said.empty()) result.message += ":\n" + said;
    return result;
}

// The cast keeps bytes at or above 0x80 as they are, since char may be signed. Example: it's
// followed by a newline becomes it''s?.
std::string GnuplotQuoted(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\'')
            out += "''";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += '?';
        else
            out += c;
    }
    return out;
}

}  // namespace diag
