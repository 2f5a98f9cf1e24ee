#include "service/svc_daemon.h"

#include "service/svc_messages.h"
#include "service/svc_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr mode_t kDaemonUmask = 027;
constexpr mode_t kPidFileMode = 0640;
constexpr size_t kPidReadBytes = 15;  // of a pid file held by another daemon
constexpr char kRootDirectory[] = "/";

const char *ErrorText(int error, char *buffer, size_t bytes) {
    return strerror_r(error, buffer, bytes);
}

[[noreturn]] void Leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// Logs and prints message with errno and its text, and ends the process with
// status 1.
[[noreturn]] void Fail(const SvcPlatform *p, const SvcMessage &message, int error) {
    char text[128];
    SvcReportAndPrint(p, message, error, ErrorText(error, text, sizeof text));
    Leave(1);
}

[[noreturn]] void FailOn(const SvcPlatform *p, const SvcMessage &message, const char *path,
                         int error) {
    char text[128];
    SvcReportAndPrint(p, message, path, error, ErrorText(error, text, sizeof text));
    Leave(1);
}

// Writes all of text at the start of fd, after dropping what it held.
bool Rewrite(int fd, const char *text) {
    if (ftruncate(fd, 0) != 0) return false;
    const size_t bytes = std::strlen(text);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t wrote = pwrite(fd, text + done, bytes - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Opens and locks the pid file and writes the process id into it; the
// descriptor, which keeps the lock.  Ends the process when another daemon
// holds the lock or the file cannot be had.
int LockPidFile(const SvcPlatform *p, const char *path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, kPidFileMode);
    if (fd < 0) FailOn(p, kSvcMsgLockFile, path, errno);
    if (lockf(fd, F_TLOCK, 0) != 0) {
        const int error = errno;
        if (error != EACCES && error != EAGAIN) FailOn(p, kSvcMsgLockFile, path, error);
        char held[kPidReadBytes + 1] = {};
        const ssize_t got = pread(fd, held, kPidReadBytes, 0);
        if (got > 0) held[got] = '\0';
        int runningPid = 0;
        if (std::sscanf(held, "%d", &runningPid) != 1) runningPid = 0;
        SvcReportAndPrint(p, kSvcMsgAlreadyRunning, runningPid);
        Leave(0);
    }
    char text[24];
    std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (!Rewrite(fd, text)) {
        const int error = errno;
        (void)unlink(path);  // ours: the lock is held
        FailOn(p, kSvcMsgLockFile, path, error);
    }
    return fd;
}

}  // namespace

SvcDaemon SvcDaemonize(const SvcPlatform *p, const char *pidPath) {
    SvcDaemon daemon;
    if (getppid() == 1) return daemon;

    // What is buffered now would otherwise be written by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) Fail(p, kSvcMsgFork, errno);
    if (child > 0) Leave(0);
    daemon.detached = true;

    if (setsid() < 0) Fail(p, kSvcMsgSession, errno);
    // Standard output still reaches the starter until the daemon has printed
    // its last message (SvcDaemonReleaseConsole).
    daemon.nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    umask(kDaemonUmask);
    if (chdir(kRootDirectory) != 0) FailOn(p, kSvcMsgChdir, kRootDirectory, errno);
    if (pidPath != nullptr && pidPath[0] != '\0') daemon.pidFd = LockPidFile(p, pidPath);

    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGTSTP, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    return daemon;
}

void SvcDaemonReleaseConsole(SvcDaemon *daemon) {
    if (daemon->nullFd < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd != daemon->nullFd) (void)dup2(daemon->nullFd, fd);
    }
    if (daemon->nullFd > 2) {
        close(daemon->nullFd);
    } else {
        (void)fcntl(daemon->nullFd, F_SETFD, 0);  // a standard descriptor now
    }
    daemon->nullFd = -1;
}
