// quarixd-sim as a daemon and on a console, stopped by signals.  The test
// process makes itself a child subreaper, so the detached daemon becomes its
// child once the starter has exited, and its real exit status can be waited
// for.  (Never the real quarixd in daemon mode: its paths are the real ones.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kPatience = std::chrono::seconds(20);  // for anything that should happen
const std::string kBanner1 = "\nVelmaro echo canceller started (1 channel(s))\n";

#if defined(__x86_64__)
const std::string kArchitecture = "x86-64";
#else
const std::string kArchitecture = "x86";
#endif

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct LogRecord {
    int level = -1;
    int pid = -1;
    std::string text;  // with its line breaks
};

// The simulator's system log: "<level> quarixd[pid]: text", a line break of
// the text written "\n" and a backslash "\\".
std::vector<LogRecord> ReadLog(const std::string &path) {
    std::vector<LogRecord> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        LogRecord r;
        int used = 0;
        if (std::sscanf(line.c_str(), "<%d> quarixd[%d]: %n", &r.level, &r.pid, &used) != 2 ||
            used == 0) {
            ADD_FAILURE() << "log line " << line;
            continue;
        }
        for (size_t i = static_cast<size_t>(used); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                r.text += line[i + 1] == 'n' ? '\n' : line[i + 1];
                ++i;
            } else {
                r.text += line[i];
            }
        }
        records.push_back(r);
    }
    return records;
}

// The exit status of child, -1 when a signal ended it, -2 when it did not end
// in time (then it is killed).
int WaitExit(pid_t child, std::chrono::milliseconds patience = milliseconds(20000)) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0) return -3;
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// The signal that ended child, 0 when it exited, -2 when it did not end in time.
int WaitSignal(pid_t child) {
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

bool StillRunning(pid_t child) {
    int status = 0;
    return waitpid(child, &status, WNOHANG) == 0;
}

constexpr uid_t kSameUser = static_cast<uid_t>(-1);

// Makes this process user's, group and all (a group of the same number, no
// other groups); false when it may not (only root may).
bool BecomeUser(uid_t user) {
    return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(user)) == 0 && setuid(user) == 0;
}

// Starts quarixd-sim with args, as user unless kSameUser; standard input and
// output on the descriptors given, standard error on err.
pid_t Launch(const std::vector<std::string> &args, int in, int out, int err,
             uid_t user = kSameUser) {
    const pid_t child = fork();
    if (child == 0) {
        if (user != kSameUser && !BecomeUser(user)) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        quarix::test::ExecProgram(QUARIXD_SIM_PATH, args);
    }
    return child;
}

// Reads what fd offers within the time left until deadline; false when the
// stream ended or the time ran out.
bool ReadSome(int fd, Clock::time_point deadline, std::string *got) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got->append(buffer, static_cast<size_t>(n));
    return true;
}

// Reads fd until text has appeared (true), the stream ended or the patience
// ran out; appends to got.
bool ReadUntil(int fd, const std::string &text, std::string *got) {
    const auto deadline = Clock::now() + kPatience;
    while (got->find(text) == std::string::npos) {
        if (!ReadSome(fd, deadline, got)) return false;
    }
    return true;
}

// Reads fd to its end; false when it did not end in time.
bool ReadToEnd(int fd, std::string *got) {
    const auto deadline = Clock::now() + kPatience;
    while (ReadSome(fd, deadline, got)) {
    }
    return Clock::now() < deadline;
}

class Process : public ::testing::Test {
protected:
    // The daemons the tests start become our children when they detach, so
    // that their exit statuses can be read.
    static void SetUpTestSuite() { subreaper_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

    void SetUp() override {
        // A user-mode emulator runs the daemon's threads as its own: a signal
        // sent to the process may reach none of them, and a process ending
        // with threads still running may end with 127 after its last word.
        // The daemon's life as a process is tested where the kernel runs it.
        if (quarix::test::UnderEmulator()) {
            GTEST_SKIP() << "a signal sent to a threaded process under the emulator may be lost, and its exit "
                            "status replaced";
        }
        ASSERT_TRUE(subreaper_) << "cannot become a child subreaper";
        std::string pattern = "/tmp/quarix-daemon.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/var/run");
        pidFile_ = root_ + "/var/run/quarixd.pid";
        logFile_ = root_ + "/var/log/quarixd.log";
    }

    void TearDown() override {
        for (pid_t pid : daemons_) {
            if (StillRunning(pid)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        std::filesystem::remove_all(root_);
    }

    // Starts a daemon on the simulated card with the service options given,
    // as user unless kSameUser; its standard output goes to the file out.  The
    // starter's exit status.
    int Start(const std::vector<std::string> &serviceOptions, const std::string &out,
              const std::vector<std::string> &simOptions = {}, uid_t user = kSameUser) {
        std::vector<std::string> args{"--root", root_, "--fast", "--engine", "pass", "--quiet",
                                      "--frames", "50"};
        args.insert(args.end(), simOptions.begin(), simOptions.end());
        args.push_back("--");
        args.insert(args.end(), serviceOptions.begin(), serviceOptions.end());
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t starter = Launch(args, null, file, null, user);
        close(null);
        close(file);
        return WaitExit(starter);
    }

    // The pid the pid file names once it holds a whole line naming a child of
    // this process (the detached daemon, adopted after its starter ended).
    pid_t WaitPidFile() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            const std::string text = ReadFile(pidFile_);
            int pid = 0;
            char end = 0;
            if (std::sscanf(text.c_str(), "%d%c", &pid, &end) == 2 && end == '\n' && pid > 0 &&
                Status(pid, "PPid") == std::to_string(getpid())) {
                daemons_.push_back(pid);
                return pid;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }

    // Two daemons started at the same moment over a pid file holding left
    // (none when empty); both are stopped again.
    void StartOverThePidFile(int error, uid_t user = kSameUser);
    void StartTwoTogether(const std::string &left);

    // A line of /proc/<pid>/status, after its name.
    static std::string Status(pid_t pid, const std::string &name) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(name + ":", 0) == 0) {
                const size_t start = line.find_first_not_of(" \t", name.size() + 1);
                return start == std::string::npos ? "" : line.substr(start);
            }
        }
        return "";
    }

    // Waits until the daemon has set its signal dispositions (SIGHUP ignored):
    // the last step of detaching.
    static bool WaitDetached(pid_t pid) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            const unsigned long long ignored = std::stoull("0" + Status(pid, "SigIgn"), nullptr, 16);
            if ((ignored >> (SIGHUP - 1)) & 1) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // True once the process has a thread besides its main one, and every such
    // thread blocks the five handled signals.
    static bool OtherThreadsBlockTheSignals(pid_t pid) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            int others = 0;
            bool blocked = true;
            for (const auto &entry : std::filesystem::directory_iterator(tasks)) {
                const std::string tid = entry.path().filename();
                if (tid == std::to_string(pid)) continue;
                ++others;
                std::ifstream in(entry.path() / "status");
                unsigned long long mask = 0;
                for (std::string line; std::getline(in, line);) {
                    if (line.rfind("SigBlk:", 0) == 0) mask = std::stoull(line.substr(7), nullptr, 16);
                }
                for (int s : {SIGUSR1, SIGUSR2, SIGALRM, SIGINT, SIGTERM}) {
                    if (((mask >> (s - 1)) & 1) == 0) blocked = false;
                }
            }
            if (others > 0) return blocked;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Waits until the main thread blocks no signal (after the channels'
    // start).
    static bool MainThreadBlocksNone(pid_t pid) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (std::strtoull(Status(pid, "SigBlk").c_str(), nullptr, 16) == 0) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Waits until signal s is pending neither for the process nor for any of
    // its threads.
    static bool NotPending(pid_t pid, int s) {
        const auto pending = [s](const std::string &mask) { return (std::strtoull(mask.c_str(), nullptr, 16) >> (s - 1)) & 1; };
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            bool any = pending(Status(pid, "ShdPnd"));
            for (const auto &entry : std::filesystem::directory_iterator(tasks)) {
                std::ifstream in(entry.path() / "status");
                for (std::string line; std::getline(in, line);) {
                    if (line.rfind("SigPnd:", 0) == 0 && pending(line.substr(7))) any = true;
                }
            }
            if (!any) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Waits until the daemon's standard output is /dev/null.
    static bool WaitOutputReleased(pid_t pid) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", error) == "/dev/null") return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // The daemon's own log records, after the starter's.
    std::vector<LogRecord> LogOf(pid_t pid) {
        std::vector<LogRecord> own;
        for (const LogRecord &r : ReadLog(logFile_)) {
            if (r.pid == pid) own.push_back(r);
        }
        return own;
    }

    static inline bool subreaper_ = false;
    std::string root_;
    std::string pidFile_;
    std::string logFile_;
    std::vector<pid_t> daemons_;
};

void ExpectStarting(const LogRecord &r) {
    EXPECT_EQ(r.level, LOG_INFO);
    EXPECT_EQ(r.text.rfind("starting QUARIX8-01.03.00-PR (" + kArchitecture + "), built on ", 0), 0u)
        << r.text;
}

// Every handled signal stops the daemon with its exit status; SIGHUP does not.
TEST_F(Process, DaemonStopsOnSignalsWithTheirStatus) {
    struct Case {
        int signal;
        const char *name;
        int status;
        int config;  // 0: none, 1: "-f", 2: the default file
    };
    const Case cases[] = {{SIGTERM, "SIGTERM", 1, 1},
                          {SIGUSR1, "SIGUSR1", 0, 2},
                          {SIGUSR2, "SIGUSR2", 1, 0},
                          {SIGALRM, "SIGALRM", 1, 0},
                          {SIGINT, "SIGINT", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile_);
        std::filesystem::remove(root_ + "/etc/quarixd.conf");
        std::vector<std::string> options{"-c", "1"};
        std::string configPath;
        if (c.config == 1) {
            configPath = root_ + "/given.conf";
            options.insert(options.end(), {"-f", configPath});
        } else if (c.config == 2) {
            configPath = root_ + "/etc/quarixd.conf";
            std::filesystem::create_directories(root_ + "/etc");
        }
        if (!configPath.empty()) std::ofstream(configPath) << "taillength=32\nchannel=1\n";

        const std::string out = root_ + "/out";
        ASSERT_EQ(Start(options, out), 0);
        const pid_t pid = WaitPidFile();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitDetached(pid));
        EXPECT_EQ(ReadFile(pidFile_), std::to_string(pid) + "\n");
        EXPECT_EQ(getsid(pid), pid);  // a session of its own
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");
        EXPECT_EQ(Status(pid, "Umask"), "0027");
        EXPECT_TRUE(OtherThreadsBlockTheSignals(pid));  // the signal comes to the main thread

        // SIGHUP is ignored: discarded when sent, never left pending.  Were
        // it fatal, the stop signal below could not give its own status.
        kill(pid, SIGHUP);
        EXPECT_TRUE(NotPending(pid, SIGHUP));
        ASSERT_TRUE(StillRunning(pid));
        // Standard output let go once the daemon had printed its last (it
        // may still be on its way there on a slow or emulated machine).
        EXPECT_TRUE(WaitOutputReleased(pid));

        kill(pid, c.signal);
        EXPECT_EQ(WaitExit(pid), c.status);
        EXPECT_FALSE(std::filesystem::exists(pidFile_));
        EXPECT_EQ(ReadFile(out), kBanner1);

        const std::vector<LogRecord> all = ReadLog(logFile_);
        ASSERT_EQ(all.size(), configPath.empty() ? 3u : 4u);
        const pid_t starter = all[0].pid;
        EXPECT_NE(starter, pid);
        ExpectStarting(all[0]);
        size_t next = 1;
        if (!configPath.empty()) {
            EXPECT_EQ(all[1].pid, starter);
            EXPECT_EQ(all[1].level, LOG_INFO);
            EXPECT_EQ(all[1].text, "using configuration file " + configPath);
            next = 2;
        }
        EXPECT_EQ(all[next].pid, pid);
        EXPECT_EQ(all[next].level, LOG_NOTICE);
        EXPECT_EQ(all[next].text, std::string("caught ") + c.name + ", exiting..\n");
        EXPECT_EQ(all[next + 1].pid, pid);
        EXPECT_EQ(all[next + 1].level, LOG_INFO);
        EXPECT_EQ(all[next + 1].text, "terminating");
    }
}

// A starter whose standard output is a pipe reads the banner once, and the
// pipe ends while the daemon runs on.
TEST_F(Process, DaemonStartersPipeEndsWhileTheDaemonRuns) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t starter = Launch({"--root", root_, "--fast", "--engine", "pass", "--quiet", "--",
                                  "-c", "1"},
                                 null, pipeFds[1], null);
    close(null);
    close(pipeFds[1]);
    std::string got;
    EXPECT_TRUE(ReadToEnd(pipeFds[0], &got));
    close(pipeFds[0]);
    EXPECT_EQ(WaitExit(starter), 0);
    EXPECT_EQ(got, kBanner1);
    const pid_t pid = WaitPidFile();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(StillRunning(pid));
    ASSERT_TRUE(WaitDetached(pid));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 1);
}

// The handled signals come to the main thread, which blocks none of them.
TEST_F(Process, DaemonMainThreadTakesTheSignals) {
    ASSERT_EQ(Start({"-c", "1"}, root_ + "/out"), 0);
    const pid_t pid = WaitPidFile();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitDetached(pid));
    EXPECT_TRUE(OtherThreadsBlockTheSignals(pid));
    // The main thread blocks the signals only while it starts the channels.
    EXPECT_TRUE(MainThreadBlocksNone(pid)) << Status(pid, "SigBlk");
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 1);
}

// A second daemon finds the first one's lock, says so and leaves the first
// alone; a stale pid file with a longer number is rewritten whole.
TEST_F(Process, DaemonOneAtATime) {
    std::ofstream(pidFile_) << "1234567\n";
    ASSERT_EQ(Start({"-c", "1"}, root_ + "/out1"), 0);
    const pid_t first = WaitPidFile();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitDetached(first));
    EXPECT_EQ(ReadFile(pidFile_), std::to_string(first) + "\n");

    const std::string running = "Quarixd is already running under PID " + std::to_string(first) + "\n";
    ASSERT_EQ(Start({"-c", "2"}, root_ + "/out2"), 0);
    pid_t second = -1;
    const auto deadline = Clock::now() + kPatience;
    while (second < 0 && Clock::now() < deadline) {
        for (const LogRecord &r : ReadLog(logFile_)) {
            if (r.text == running) {
                EXPECT_EQ(r.level, LOG_ERR);
                second = r.pid;
            }
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(WaitExit(second), 0);
    EXPECT_EQ(ReadFile(root_ + "/out2"),
              "\nVelmaro echo canceller started (2 channel(s))\n" + running);

    EXPECT_TRUE(StillRunning(first));
    EXPECT_EQ(ReadFile(pidFile_), std::to_string(first) + "\n");
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 1);
    EXPECT_FALSE(std::filesystem::exists(pidFile_));
}

// The pid of the process that logged text, once it has (-1 when none did in
// time).
pid_t WaitLogged(const std::string &logFile, const std::string &text, int level = LOG_ERR) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        for (const LogRecord &r : ReadLog(logFile)) {
            if (r.text == text) {
                EXPECT_EQ(r.level, level);
                return r.pid;
            }
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return -1;
}

// Only a regular file of one name is taken as the pid file: in place of
// anything else the detached child stops with status 1, and neither the link
// nor what it names is touched.
TEST_F(Process, DaemonTakesOnlyARegularPidFile) {
    struct Case {
        const char *name;
        int error;  // 0: the file is taken
    };
    const Case cases[] = {{"link to a file", ELOOP}, {"dangling link", ELOOP},
                          {"second name of a file", EINVAL}, {"FIFO", EINVAL},
                          {"directory", EISDIR}, {"regular file", 0}};
    const std::string target = root_ + "/precious";
    const std::string kept = "keep me\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(pidFile_);
        std::filesystem::remove(target);
        std::filesystem::remove(logFile_);
        const std::string name = c.name;
        if (name != "dangling link") std::ofstream(target) << kept;
        if (name == "link to a file" || name == "dangling link") {
            ASSERT_EQ(symlink(target.c_str(), pidFile_.c_str()), 0);
        } else if (name == "second name of a file") {
            ASSERT_EQ(link(target.c_str(), pidFile_.c_str()), 0);
        } else if (name == "FIFO") {
            ASSERT_EQ(mkfifo(pidFile_.c_str(), 0640), 0);
        } else if (name == "directory") {
            std::filesystem::create_directories(pidFile_);
        } else {
            std::ofstream(pidFile_) << "1234567\n";
        }
        const std::filesystem::file_type kind = std::filesystem::symlink_status(pidFile_).type();

        StartOverThePidFile(c.error);
        if (c.error != 0) {
            EXPECT_EQ(std::filesystem::symlink_status(pidFile_).type(), kind);
        }
        if (name == "dangling link") {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_EQ(ReadFile(target), kept);
        }
    }
}

// Who owns a directory or a file, or runs the daemon: the test's own user
// (root or not), or another one.
enum class User { kNone, kTest, kOther };

constexpr uid_t kOtherUser = 4711;  // a user that is not the test's

uid_t UidOf(User user) { return user == User::kOther ? kOtherUser : geteuid(); }
gid_t GidOf(User user) { return user == User::kOther ? static_cast<gid_t>(kOtherUser) : getegid(); }

struct PidDirectoryCase {
    const char *name;
    mode_t mode;      // of the pid file's directory
    User owner;       // of that directory
    bool link;        // ROOT/var/run is a link to it, as /var/run to /run
    User planted;     // of a file left in place, mode 0666 (kNone: none)
    bool locked;      // and a process holds the planted file's lock
    User daemon;      // who runs the daemon
    int error;        // 0: the file is taken
};

// A pid file that another user could write later, or hold locked to keep
// every daemon out, is refused with status 1: one that another user owns
// (planted beforehand, readable and writable by all, locked or not), any in
// a directory that another user owns (he could move the daemon's file away
// and put one of his own in its place), also through a link, and any in a
// directory that group or others may write without the sticky bit.  The
// planted file is left as it was.  A directory that is safe takes the file:
// the daemon's own or root's, the sticky one that all may write, through a
// link, with a file of the daemon's left behind.  The rows that need another
// user need root and are skipped without.
const PidDirectoryCase kPidDirectoryCases[] = {
    {"FileOfAnotherUser", 0755, User::kTest, false, User::kOther, false, User::kTest, EPERM},
    {"FileOfAnotherUserLocked", 0755, User::kTest, false, User::kOther, true, User::kTest, EPERM},
    {"DirectoryWritableByAll", 0777, User::kTest, false, User::kNone, false, User::kTest, EPERM},
    {"DirectoryWritableByTheGroup", 0775, User::kTest, false, User::kNone, false, User::kTest, EPERM},
    {"DirectoryOfAnotherUser", 0755, User::kOther, false, User::kNone, false, User::kTest, EPERM},
    {"StickyDirectoryOfAnotherUser", 01777, User::kOther, false, User::kNone, false, User::kTest, EPERM},
    {"LinkToADirectoryOfAnotherUser", 0755, User::kOther, true, User::kNone, false, User::kTest, EPERM},
    {"WritableByAllSticky", 01777, User::kTest, false, User::kNone, false, User::kTest, 0},
    {"WritableByAllStickyWithTheDaemonsFile", 01777, User::kTest, false, User::kTest, false, User::kTest, 0},
    {"WritableByTheOwnerOnly", 0755, User::kTest, false, User::kNone, false, User::kTest, 0},
    {"LinkToADirectoryOfTheDaemonsUser", 0755, User::kTest, true, User::kNone, false, User::kTest, 0},
    // The test runs as root here: a directory of root, the daemon another user's.
    {"StickyDirectoryOfRoot", 01777, User::kTest, false, User::kNone, false, User::kOther, 0},
    {"StickyDirectoryOfRootWithTheDaemonsFile", 01777, User::kTest, false, User::kOther, false, User::kOther, 0},
};

void PrintTo(const PidDirectoryCase &c, std::ostream *out) { *out << c.name; }

class PidDirectory : public Process, public ::testing::WithParamInterface<PidDirectoryCase> {
protected:
    // Whether a file can be given to another user here (root can).
    bool CanGiveAwayAFile() {
        const std::string probe = root_ + "/probe";
        std::ofstream(probe) << "";
        const bool given = chown(probe.c_str(), kOtherUser, kOtherUser) == 0;
        std::filesystem::remove(probe);
        return given;
    }

    // Whether quarixd-sim can be started as another user here (by root, with
    // the program where that user reaches it).
    static bool CanRunAsAnotherUser() {
        const pid_t probe = fork();
        if (probe == 0) _exit(BecomeUser(kOtherUser) && access(QUARIXD_SIM_PATH, X_OK) == 0 ? 0 : 1);
        return WaitExit(probe) == 0;
    }

    // Gives everything under root_ to user, links not followed.
    void GiveTheRootTo(User user) {
        ASSERT_EQ(lchown(root_.c_str(), UidOf(user), GidOf(user)), 0);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root_)) {
            ASSERT_EQ(lchown(entry.path().c_str(), UidOf(user), GidOf(user)), 0) << entry.path();
        }
    }
};

TEST_P(PidDirectory, DaemonRefusesAPidFileOthersCanControl) {
    const PidDirectoryCase &c = GetParam();
    if (c.daemon == User::kOther) {
        if (!CanRunAsAnotherUser()) GTEST_SKIP() << "cannot start a program as another user here (not root)";
        GiveTheRootTo(User::kOther);  // the daemon's paths are its own
    } else if ((c.owner == User::kOther || c.planted == User::kOther) && !CanGiveAwayAFile()) {
        GTEST_SKIP() << "cannot give a file to another user here (not root)";
    }
    std::string directory = root_ + "/var/run";
    if (c.link) {
        const std::string linked = directory;
        directory = root_ + "/run";
        ASSERT_TRUE(std::filesystem::remove(linked));
        ASSERT_TRUE(std::filesystem::create_directory(directory));
        ASSERT_EQ(symlink("../run", linked.c_str()), 0);
    }
    ASSERT_EQ(chown(directory.c_str(), UidOf(c.owner), GidOf(c.owner)), 0);
    ASSERT_EQ(chmod(directory.c_str(), c.mode), 0);
    const std::string planted = "4242\n";
    pid_t holder = -1;
    if (c.planted != User::kNone) {
        std::ofstream(pidFile_) << planted;
        ASSERT_EQ(chmod(pidFile_.c_str(), 0666), 0);
        ASSERT_EQ(chown(pidFile_.c_str(), UidOf(c.planted), GidOf(c.planted)), 0);
        if (c.locked) {
            int ready[2];
            ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
            holder = fork();
            if (holder == 0) {
                const int fd = open(pidFile_.c_str(), O_RDWR);
                if (fd >= 0 && lockf(fd, F_LOCK, 0) == 0) (void)!write(ready[1], "x", 1);
                pause();
                _exit(0);
            }
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
        }
    }

    StartOverThePidFile(c.error, c.daemon == User::kOther ? kOtherUser : kSameUser);
    if (c.error != 0) {
        if (c.planted != User::kNone) {
            struct stat status{};
            ASSERT_EQ(stat(pidFile_.c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, UidOf(c.planted));
            EXPECT_EQ(ReadFile(pidFile_), planted);
        } else {
            EXPECT_FALSE(std::filesystem::exists(pidFile_));
        }
    }
    if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PidDirectory, ::testing::ValuesIn(kPidDirectoryCases),
                         [](const ::testing::TestParamInfo<PidDirectoryCase> &info) {
                             return std::string(info.param.name);
                         });

// Whoever started the daemon may stop reading its output while the daemon
// still has a message for it: the write fails, and the daemon goes on (with
// the right to real-time scheduling) or ends its start as it would anyway.
// The starter's pipe is filled up to the banner, so that the daemon's next
// message waits until the reader has gone.
TEST_F(Process, DaemonOutlivesTheEndOfItsStartersPipe) {
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "real-time scheduling granted" : "real-time scheduling refused");
        if (granted) {
            const pid_t probe = fork();
            if (probe == 0) {
                sched_param parameters{};
                parameters.sched_priority = 10;
                _exit(sched_setscheduler(0, SCHED_FIFO, &parameters) == 0 ? 0 : 1);
            }
            if (WaitExit(probe) != 0) GTEST_SKIP() << "no right to real-time scheduling here";
        }
        std::filesystem::remove(logFile_);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        (void)fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
        const int capacity = fcntl(pipeFds[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity, static_cast<int>(kBanner1.size()));
        const std::string filler(static_cast<size_t>(capacity) - kBanner1.size(), 'x');
        ASSERT_EQ(write(pipeFds[1], filler.data(), filler.size()),
                  static_cast<ssize_t>(filler.size()));

        std::vector<std::string> args{"--root", root_, "--fast", "--engine", "pass", "--quiet",
                                      "--frames", "50"};
        if (!granted) args.push_back("--refuse-scheduling");
        args.insert(args.end(), {"--", "-r", "-c", "1"});
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t starter = Launch(args, null, pipeFds[1], null);
        close(null);
        close(pipeFds[1]);
        EXPECT_EQ(WaitExit(starter), 0);
        int queued = 0;
        EXPECT_EQ(ioctl(pipeFds[0], FIONREAD, &queued), 0);
        EXPECT_EQ(queued, capacity);  // the banner is in, nothing more fits
        close(pipeFds[0]);

        pid_t pid = -1;
        if (granted) {
            pid = WaitPidFile();
            ASSERT_GT(pid, 0);
            // Past the failed write it lets its standard output go and
            // starts its channel.
            EXPECT_TRUE(WaitOutputReleased(pid));
            EXPECT_TRUE(OtherThreadsBlockTheSignals(pid));
            EXPECT_TRUE(StillRunning(pid));
            kill(pid, SIGTERM);
            ASSERT_GT(WaitLogged(logFile_, "terminating", LOG_INFO), 0);
        } else {
            // It ends by itself, as a refused start does.
            pid = WaitLogged(logFile_, "terminating", LOG_INFO);
            ASSERT_GT(pid, 0);
            daemons_.push_back(pid);
        }
        EXPECT_EQ(WaitExit(pid), 1);
        EXPECT_FALSE(std::filesystem::exists(pidFile_));
    }
}

// Starts a daemon over the pid file as it stands, as user unless kSameUser.
// With error 0 the daemon takes the file, writes its pid into it, and removes
// it when stopped; else the detached child logs and prints the refusal with
// that error and stops with status 1.
void Process::StartOverThePidFile(int error, uid_t user) {
    const std::string out = root_ + "/out";
    ASSERT_EQ(Start({"-c", "1"}, out, {}, user), 0);
    if (error == 0) {
        const pid_t pid = WaitPidFile();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitDetached(pid));
        EXPECT_EQ(ReadFile(pidFile_), std::to_string(pid) + "\n");
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid), 1);
        EXPECT_FALSE(std::filesystem::exists(pidFile_));
        return;
    }
    const std::string failure = "unable to create lock file " + pidFile_ + ", code=" +
                                std::to_string(error) + " (" + std::strerror(error) + ")";
    const pid_t child = WaitLogged(logFile_, failure);
    ASSERT_GT(child, 0);
    daemons_.push_back(child);
    EXPECT_EQ(WaitExit(child), 1);
    EXPECT_EQ(ReadFile(out), kBanner1 + failure + "\n");
}

// Starts two daemons at the same moment through one gate, over a pid file
// holding `left` when it is not empty: whichever loses must name the winner,
// never a number that it found in the file (stale, empty or half written).
// Both are stopped again.
void Process::StartTwoTogether(const std::string &left) {
    const std::string &root = root_;
    const std::string &pidFile = pidFile_;
    const std::string &logFile = logFile_;
    std::filesystem::remove(logFile);
    if (!left.empty()) std::ofstream(pidFile) << left;
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t starters[2];
    for (pid_t &starter : starters) {
        starter = fork();
        if (starter == 0) {
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1);  // until both are ready
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            quarix::test::ExecProgram(QUARIXD_SIM_PATH,
                                      {"--root", root, "--fast", "--engine", "pass", "--quiet",
                                       "--frames", "50", "--", "-c", "1"});
        }
    }
    close(null);
    close(gate[0]);
    close(gate[1]);  // both go
    for (const pid_t starter : starters) EXPECT_EQ(WaitExit(starter), 0);

    const pid_t winner = WaitPidFile();
    ASSERT_GT(winner, 0);
    const pid_t loser =
        WaitLogged(logFile, "Quarixd is already running under PID " + std::to_string(winner) + "\n");
    if (loser < 0) {
        for (const LogRecord &r : ReadLog(logFile)) ADD_FAILURE() << r.pid << ": " << r.text;
    }
    ASSERT_GT(loser, 0);
    daemons_.push_back(loser);
    EXPECT_EQ(WaitExit(loser), 0);
    // Stopped once its start is behind it: while the main thread starts the
    // channels it blocks the signals, and a sanitizer may hand one that comes
    // then to a thread of its own.
    ASSERT_TRUE(WaitDetached(winner));
    ASSERT_TRUE(OtherThreadsBlockTheSignals(winner));
    ASSERT_TRUE(MainThreadBlocksNone(winner));
    kill(winner, SIGTERM);
    ASSERT_EQ(WaitExit(winner), 1);
    ASSERT_FALSE(std::filesystem::exists(pidFile));
}

// Two daemons started at the same moment: whichever loses always names the
// winner, never a pid file that it found empty or half written.
TEST_F(Process, DaemonsStartedTogetherNameTheWinner) {
    constexpr int kTries = 20;
    for (int attempt = 0; attempt < kTries && !HasFatalFailure(); ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        StartTwoTogether("");
    }
}

// The same over the pid file of a daemon that is gone (killed, crashed, or
// the machine lost its power): the number left in it is never named, however
// the two starts interleave, since the loser asks the lock who holds it.
// Nothing here waits on a time but the patience for what must happen.
TEST_F(Process, DaemonsStartedTogetherOverAStalePidFileNameTheWinner) {
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries && !HasFatalFailure(); ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        StartTwoTogether("99999\n");
    }
}

// A daemon whose pid file was deleted from outside leaves the file of the
// daemon started after it alone when it stops; that one still keeps a third
// from starting.
TEST_F(Process, StoppingLeavesALaterDaemonsPidFile) {
    ASSERT_EQ(Start({"-c", "1"}, root_ + "/out1"), 0);
    const pid_t first = WaitPidFile();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitDetached(first));
    ASSERT_TRUE(std::filesystem::remove(pidFile_));

    ASSERT_EQ(Start({"-c", "1"}, root_ + "/out2"), 0);
    const pid_t second = WaitPidFile();
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    ASSERT_TRUE(WaitDetached(second));

    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 1);
    EXPECT_EQ(ReadFile(pidFile_), std::to_string(second) + "\n");

    ASSERT_EQ(Start({"-c", "1"}, root_ + "/out3"), 0);
    const pid_t third = WaitLogged(
        logFile_, "Quarixd is already running under PID " + std::to_string(second) + "\n");
    ASSERT_GT(third, 0);
    daemons_.push_back(third);
    EXPECT_EQ(WaitExit(third), 0);

    EXPECT_TRUE(StillRunning(second));
    kill(second, SIGTERM);
    EXPECT_EQ(WaitExit(second), 1);
    EXPECT_FALSE(std::filesystem::exists(pidFile_));
}

// From its 41st step on the supervision notices the channel that never
// started and stops the daemon with status 1.
TEST_F(Process, DaemonStopsWhenAChannelIsNotRunning) {
    const auto started = Clock::now();
    ASSERT_EQ(Start({"-c", "3"}, root_ + "/out", {"--missing-node", "1", "--unlisted"}), 0);
    // Found by its log record, not its pid file: on a slow machine the daemon
    // may be gone, pid file and all, before its starter's end is seen.
    const pid_t pid = WaitLogged(logFile_, "ERROR:  Channel thread #1 is not running, exiting...");
    ASSERT_GT(pid, 0);
    daemons_.push_back(pid);
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_GE(Clock::now() - started, milliseconds(2000));
    EXPECT_FALSE(std::filesystem::exists(pidFile_));
    const std::vector<LogRecord> own = LogOf(pid);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0].level, LOG_ERR);
    EXPECT_EQ(own[0].text, "ERROR:  could not open handle to device " + root_ +
                               "/dev/quarix1 (quarix module not loaded?)");
    EXPECT_EQ(own[1].level, LOG_ERR);
    EXPECT_EQ(own[1].text, "ERROR:  Channel thread #1 is not running, exiting...");
    EXPECT_EQ(own[2].level, LOG_INFO);
    EXPECT_EQ(own[2].text, "terminating");
    const std::vector<LogRecord> all = ReadLog(logFile_);
    ASSERT_FALSE(all.empty());
    ExpectStarting(all[0]);
}

// On a console a signal is printed and ends the run; a second signal during
// the shutdown is printed as well and its status wins.  SIGHUP keeps its
// default action there.
TEST_F(Process, ConsoleSignalsArePrintedInOrder) {
    struct Case {
        std::vector<int> signals;
        std::string printed;
        int status;  // exit status, or -SIG for a process ended by SIG
    };
    const std::string head = kBanner1 + "Hit <enter> to terminate..\n";
    const std::vector<Case> cases = {
        {{SIGTERM}, head + "caught signal SIGTERM, exiting..\n", 1},
        {{SIGTERM, SIGUSR1},
         head + "caught signal SIGTERM, exiting..\ncaught signal SIGUSR1, exiting..\n", 0},
        {{SIGUSR1, SIGINT}, head + "caught signal SIGUSR1, exiting..\ncaught signal SIGINT, exiting..\n",
         1},
        {{SIGHUP}, head, -SIGHUP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printed);
        int in[2];
        int out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // Closing a device takes 400 ms: time for the second signal to come
        // while the service waits for its channel.
        const pid_t child = Launch({"--root", root_, "--fast", "--engine", "pass", "--quiet", "--frames", "50",
                                    "--slow-close", "400", "--", "-x", "-c", "1"},
                                   in[0], out[1], null);
        close(null);
        close(in[0]);
        close(out[1]);
        std::string got;
        ASSERT_TRUE(ReadUntil(out[0], head, &got)) << got;
        for (size_t i = 0; i < c.signals.size(); ++i) {
            kill(child, c.signals[i]);
            if (i + 1 < c.signals.size()) {
                // The next one once this one is reported, as it arrived first.
                const std::string caught =
                    c.printed.substr(head.size(), c.printed.find('\n', head.size()) + 1 - head.size());
                ASSERT_TRUE(ReadUntil(out[0], caught, &got)) << got;
            }
        }
        EXPECT_TRUE(ReadToEnd(out[0], &got));
        close(out[0]);
        close(in[1]);
        EXPECT_EQ(got, c.printed);
        if (c.status >= 0) {
            EXPECT_EQ(WaitExit(child), c.status);
        } else {
            EXPECT_EQ(WaitSignal(child), -c.status);
        }
    }
}

}  // namespace
