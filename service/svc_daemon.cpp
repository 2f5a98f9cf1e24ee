#include "service/svc_daemon.h"

#include "service/svc_messages.h"
#include "service/svc_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Writes all of text at the start of fd, then cuts the file to its length: the
// file never reads empty, and no digits of a longer earlier number stay behind.
bool Rewrite(int fd, const char *text) {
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
    return ftruncate(fd, static_cast<off_t>(bytes)) == 0;
}

// fd, unless fstat fails or refused(its status) names an error: then fd is
// closed and -1 returned with errno set to that error.
template <class Refusal>
int KeepUnlessRefused(int fd, Refusal refused) {
    struct stat status{};
    const int error = fstat(fd, &status) != 0 ? errno : refused(status);
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

// The directory of path, opened (its last link followed, as /var/run often
// is one), when no other user can put a file of its own or remove ours there:
// it belongs to the daemon's user or to root, and one writable by group or
// others must have the sticky bit.  Judged on the directory opened, so that a
// link swapped meanwhile cannot lead elsewhere.  base receives the name within
// it.  -1 with errno set (EPERM for a directory of another user or an open
// one) otherwise.
int OpenPidDirectory(const char *path, const char **base) {
    const char *slash = std::strrchr(path, '/');
    char directory[PATH_MAX];
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        *base = path;
    } else {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof directory) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(directory, path, length);
        directory[length] = '\0';
        *base = slash + 1;
    }
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    return KeepUnlessRefused(fd, [](const struct stat &status) {
        const bool trusted = status.st_uid == geteuid() || status.st_uid == 0;
        const bool open = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0;
        return trusted && !open ? 0 : EPERM;
    });
}

// Opens the pid file, creating it when missing, but never through a link and
// never waiting for a FIFO or a device in its place: anything but a regular
// file of one name is refused (EINVAL), so that no other file is locked or
// written.  A file that another user owns (made there beforehand, so that he
// could write another number into it later or hold its lock) is refused with
// EPERM, as is a directory of another user or an open one (OpenPidDirectory).  -1 with errno set on
// failure.
int OpenPidFile(const char *path) {
    const char *base = nullptr;
    const int directory = OpenPidDirectory(path, &base);
    if (directory < 0) return -1;
    int fd;
    do {
        fd = openat(directory, base, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    kPidFileMode);
    } while (fd < 0 && errno == EINTR);
    const int openError = errno;
    close(directory);
    if (fd < 0) {
        errno = openError;
        return -1;
    }
    return KeepUnlessRefused(fd, [](const struct stat &status) {
        if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return EINVAL;
        return status.st_uid != geteuid() ? EPERM : 0;
    });
}

// The process id of the daemon that holds the lock of fd: the holder of the
// lock as the system names it, asked first, since the number in the file may
// still be a stale one that the holder has not yet written over; the number at
// the start of the file only when the system cannot name the holder (it lives
// in another pid namespace, or has just let go).
int RunningPid(int fd) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid > 0) {
        return static_cast<int>(lock.l_pid);
    }
    char held[kPidReadBytes + 1] = {};
    const ssize_t got = pread(fd, held, kPidReadBytes, 0);
    if (got > 0) held[got] = '\0';
    int pid = 0;
    return std::sscanf(held, "%d", &pid) == 1 ? pid : 0;
}

// Opens and locks the pid file and writes the process id into it; the
// descriptor, which keeps the lock.  Ends the process when another daemon
// holds the lock or the file cannot be had.
int LockPidFile(const SvcPlatform *p, const char *path) {
    const int fd = OpenPidFile(path);
    if (fd < 0) FailOn(p, kSvcMsgLockFile, path, errno);
    if (lockf(fd, F_TLOCK, 0) != 0) {
        const int error = errno;
        if (error != EACCES && error != EAGAIN) FailOn(p, kSvcMsgLockFile, path, error);
        SvcReportAndPrint(p, kSvcMsgAlreadyRunning, RunningPid(fd));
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
    // Whoever started the daemon may stop reading its output at any time: a
    // write to that pipe fails with EPIPE instead of ending the daemon.
    std::signal(SIGPIPE, SIG_IGN);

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

void SvcDaemonRemovePidFile(const SvcDaemon *daemon, const char *pidPath) {
    if (daemon->pidFd < 0) return;
    struct stat held{};
    struct stat named{};
    if (fstat(daemon->pidFd, &held) == 0 && lstat(pidPath, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        (void)unlink(pidPath);
    }
}
