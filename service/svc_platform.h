// Everything the service core needs from outside itself, in one record: the
// fixed paths, the channel devices, the system facilities whose timing and
// output a test must control, and the echo-canceller engine.  The program
// fills it with the real calls and fixed paths; a simulated card fills it with
// its own devices and a temporary root.
#ifndef QUARIX_SERVICE_SVC_PLATFORM_H
#define QUARIX_SERVICE_SVC_PLATFORM_H

#include "engine/quarix_ec.h"

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <time.h>

struct SvcPaths {
    const char *procDevices;    // "/proc/devices"
    const char *deviceDir;      // "/dev/": a device path is deviceDir, "quarix", channel
    const char *pidFile;        // "/var/run/quarixd.pid"
    const char *configFile;     // "/etc/quarixd.conf"
    const char *diagDirectory;  // "/tmp/velmaro"
};

// The channel devices.  Each call answers like its system call: -1 with errno
// set on failure.
struct SvcDeviceOps {
    void *user;
    int (*open)(void *user, const char *path, int flags);
    int (*close)(void *user, int fd);
    int (*ioctl)(void *user, int fd, unsigned long request, int32_t *value);
    int (*poll)(void *user, struct pollfd *fds, nfds_t count, int timeoutMs);
    ssize_t (*read)(void *user, int fd, void *buffer, size_t bytes);
    ssize_t (*write)(void *user, int fd, const void *buffer, size_t bytes);
    // Creates the character-device node path with the given numbers.
    int (*makeNode)(void *user, const char *path, unsigned major, unsigned minor);
};

struct SvcSystemOps {
    void *user;
    // A clock that never steps (CLOCK_MONOTONIC): the timing of engine calls.
    int (*monotonicTime)(void *user, struct timespec *now);
    // The current local time; 0, or -1 when it cannot be had.
    int (*localTime)(void *user, struct tm *now);
    void (*sleepUs)(void *user, unsigned microseconds);
    // Scheduling policy of the whole process: 0, or -1 with errno set.
    int (*setScheduler)(void *user, int policy, int priority);
    void (*logOpen)(void *user);
    void (*log)(void *user, int level, const char *text);  // the system log
    void (*logClose)(void *user);
    void (*console)(void *user, const char *text);  // standard output
};

// The engine's channel API (same shapes as in engine/quarix_ec.h).
struct SvcEngineOps {
    const QuarixEcChannelConfig *defaultConfig;  // every channel starts from it
    QuarixEcStatus (*versionGet)(char *text);
    QuarixEcStatus (*getInstanceSize)(QuarixEcChannelConfig *config);
    QuarixEcStatus (*initialize)(void *instance, const QuarixEcChannelConfig *config);
    QuarixEcStatus (*process)(void *instance, const QuarixEcProcessBuffers *buffers);
    QuarixEcStatus (*statsGet)(void *instance, QuarixEcChannelStats *stats);
    QuarixEcStatus (*release)(void *instance);
};

struct SvcPlatform {
    SvcPaths paths;
    SvcDeviceOps device;
    SvcSystemOps system;
    SvcEngineOps engine;
    const char *architecture;    // "x86-64" or "x86"
    const char *buildDate;       // the compiler's date stamp of the program
    const char *buildTime;       // and its time stamp
    const char *openSslVersion;  // version text of the OpenSSL headers
};

#endif
