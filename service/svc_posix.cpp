/*
 * Binds the platform record's device and system calls to the real POSIX and C library calls. Each
 * wrapper ignores its user pointer, which both factory functions set to nullptr, and returns what
 * the underlying call returns, so -1 with errno set passes straight through to the service core.
 */
#include "service/svc_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace {

int Open(void *, const char *path, int flags) { return open(path, flags); }
int Close(void *, int fd) { return close(fd); }
int Ioctl(void *, int fd, unsigned long request, int32_t *value) {
    return ioctl(fd, request, value);
}
int Poll(void *, pollfd *fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); }
ssize_t Read(void *, int fd, void *buffer, size_t bytes) { return read(fd, buffer, bytes); }
ssize_t Write(void *, int fd, const void *buffer, size_t bytes) {
    return write(fd, buffer, bytes);
}
int MakeNode(void *, const char *path, unsigned major, unsigned minor) {
    // The node is a character device with permissions 0666, reduced by the process's umask;
    // makedev packs the two numbers into one dev_t.
    return mknod(path, S_IFCHR | 0666, makedev(major, minor));
}

int MonotonicTime(void *, timespec *now) { return clock_gettime(CLOCK_MONOTONIC, now); }
int LocalTime(void *, tm *now) {
    const time_t seconds = time(nullptr);
    // localtime_r fills the caller's struct rather than a shared one; a null result becomes the -1
    // the record expects.
    return localtime_r(&seconds, now) != nullptr ? 0 : -1;
}
void SleepUs(void *, unsigned microseconds) { usleep(microseconds); }
int SetScheduler(void *, int policy, int priority) {
    sched_param parameters{};
    parameters.sched_priority = priority;
    return sched_setscheduler(0, policy, &parameters);
}
void LogOpen(void *) { openlog("quarixd", LOG_PID, LOG_LOCAL5); }
// The text goes in as the argument of "%s", so a percent sign inside it is printed rather than
// read as a conversion.
void Log(void *, int level, const char *text) { syslog(level, "%s", text); }
void LogClose(void *) { closelog(); }
void Console(void *, const char *text) {
    std::fputs(text, stdout);
    // Flushing shows each message at once even when standard output is a pipe or file and so fully
    // buffered.
    std::fflush(stdout);
}

}  // namespace

SvcDeviceOps SvcPosixDeviceOps() {
    return {nullptr, Open, Close, Ioctl, Poll, Read, Write, MakeNode};
}

SvcSystemOps SvcPosixSystemOps() {
    return {nullptr, MonotonicTime, LocalTime, SleepUs, SetScheduler, LogOpen, Log, LogClose, Console};
}
