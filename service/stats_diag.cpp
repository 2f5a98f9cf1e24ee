#include "service/stats_diag.h"

#include "service/svc_channel.h"
#include "service/svc_messages.h"
#include "service/svc_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kNanosecondsPerMicrosecond = 1000;
constexpr int kTimeTextBytes = 32;
constexpr int kMaxNameSuffix = 9999;
constexpr mode_t kDiagFileMode = 0666;  // before the umask
constexpr int kIntDigits = 11;          // "-2147483648"

// Base names and names are never cut short.
static_assert(sizeof "quarix_diag_chan" + kIntDigits + 2 * kTimeTextBytes <= kSvcDiagBaseBytes);
static_assert(kSvcDiagBaseBytes + sizeof "_9999.sec" - 1 <= kSvcDiagNameBytes);
// A channel-hour of records is about 320 MB: a file must be able to pass 2 GiB.
static_assert(sizeof(off_t) == 8, "diagnostic files need 64-bit file offsets");

int64_t Microseconds(const timespec &t) {
    return static_cast<int64_t>(t.tv_sec) * kMicrosecondsPerSecond +
           static_cast<int64_t>(t.tv_nsec) / kNanosecondsPerMicrosecond;
}

// Opens name in the diagnostic directory for writing without following a
// link and without waiting for a FIFO or a device of that name, which is
// refused (EINVAL) as anything but a regular file is; exclusive: only when no
// entry of that name exists.
int OpenInDirectory(int directory, const char *name, bool exclusive) {
    if (directory < 0) {
        errno = ENOENT;
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (exclusive ? O_EXCL : O_TRUNC);
    int fd;
    do {
        fd = openat(directory, name, flags, kDiagFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat status{};
    const int error = fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void ReportWriteFailure(const SvcContext *context, int channel, const SvcDiagFile &file,
                        int error) {
    char errorText[128];
    SvcReport(context->platform, kSvcMsgDiagWrite, file.path.c_str(), error,
              strerror_r(error, errorText, sizeof errorText), channel);
}

}  // namespace

void SvcStatsAddCall(SvcChannelTiming *timing, const timespec &before, const timespec &after) {
    const int64_t elapsed = Microseconds(after) - Microseconds(before);
    if (elapsed <= 0) return;
    const uint64_t sum = static_cast<uint64_t>(timing->frameTime) + static_cast<uint64_t>(elapsed);
    timing->frameTime = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

QuarixEcStatus SvcStatsFrameDone(const SvcPlatform *platform, const SvcChannelRec *record,
                                 void *instance, int fd, SvcChannelTiming *timing) {
    timing->totalTime += timing->frameTime;
    if (timing->frameTime > timing->maxTime) timing->maxTime = timing->frameTime;
    if (record->frameCount == 0 || record->frameCount % kSvcStatsEveryFrames != 0) {
        return QUARIX_EC_OK;
    }

    QuarixEcChannelStats stats{};
    stats.LevelsOff = 0;
    stats.SinLevel = stats.RinLevel = kSvcStatsLevelPreset;
    stats.SinLevelAverage = stats.RinLevelAverage = kSvcStatsLevelPreset;
    const QuarixEcStatus status = platform->engine.statsGet(instance, &stats);
    if (status != QUARIX_EC_OK) {
        SvcReport(platform, kSvcMsgStatsGet, status);
        return status;
    }
    const auto average = static_cast<int32_t>(timing->totalTime / record->frameCount);
    const int32_t values[] = {stats.RinLevel,         stats.SinLevel, stats.RinLevelAverage,
                              stats.SinLevelAverage,  average,
                              static_cast<int32_t>(timing->maxTime)};
    static_assert(kSvcRequestMaximumTime - kSvcRequestRinLevel + 1 == sizeof values / sizeof values[0]);
    for (unsigned k = kSvcRequestRinLevel; k <= kSvcRequestMaximumTime; ++k) {
        int32_t value = values[k - kSvcRequestRinLevel];
        (void)platform->device.ioctl(platform->device.user, fd, kSvcRequestBase + k, &value);
    }
    return QUARIX_EC_OK;
}

void SvcDiagFileFormPath(const SvcPlatform *platform, int channel, SvcDiagFile *file) {
    tm now{};
    if (platform->system.localTime(platform->system.user, &now) != 0) {
        now = tm{};
        now.tm_year = 70;  // the epoch, when the local time cannot be had
        now.tm_mday = 1;
    }
    char date[kTimeTextBytes] = {};
    char time[kTimeTextBytes] = {};
    // A time that does not fit leaves its text empty (never undefined).
    if (std::strftime(date, sizeof date, "%Y%m%d", &now) == 0) date[0] = '\0';
    if (std::strftime(time, sizeof time, "%Hh%Mm%Ss", &now) == 0) time[0] = '\0';
    std::snprintf(file->base, sizeof file->base, "quarix_diag_chan%d_%s_%s", channel, date, time);
    file->path = std::string(platform->paths.diagDirectory) + "/" + file->base + ".sec";
}

bool SvcDiagFileCreate(const SvcContext *context, SvcDiagFile *file) {
    // Names sort by time, so only a base name not later than the latest one
    // made in this run can name a file of this run: such a name is taken only
    // while it is free.
    const bool mayCollide = file->latest[0] != '\0' && std::strcmp(file->base, file->latest) <= 0;
    int fd = -1;
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
        if (suffix == 0) {
            std::snprintf(file->name, sizeof file->name, "%s.sec", file->base);
        } else {
            std::snprintf(file->name, sizeof file->name, "%s_%d.sec", file->base, suffix);
        }
        fd = OpenInDirectory(context->diagDirectoryFd, file->name, mayCollide);
        if (fd >= 0 || !mayCollide || errno != EEXIST) break;
    }
    file->path = std::string(context->platform->paths.diagDirectory) + "/" + file->name;
    if (fd < 0) {
        SvcReport(context->platform, kSvcMsgDiagOpen, file->path.c_str());
        return false;
    }
    file->fd = fd;
    if (std::strcmp(file->base, file->latest) > 0) {
        std::memcpy(file->latest, file->base, sizeof file->latest);
    }
    return true;
}

bool SvcDiagFileAppend(const SvcContext *context, int channel, SvcDiagFile *file,
                       const uint8_t *bytes, int32_t count, int32_t capacity) {
    if (count < 0 || count > capacity) {
        ReportWriteFailure(context, channel, *file, EOVERFLOW);
        return false;
    }
    if (file->fd < 0) {
        ReportWriteFailure(context, channel, *file, EBADF);
        return false;
    }
    // Straight to the descriptor: nothing waits in a buffer, so the file on
    // disk is complete after every call and a failure shows here.
    size_t left = static_cast<size_t>(count);
    while (left > 0) {
        const ssize_t put = write(file->fd, bytes, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ReportWriteFailure(context, channel, *file, put < 0 ? errno : EIO);
            return false;
        }
        bytes += put;
        left -= static_cast<size_t>(put);
    }
    return true;
}

bool SvcDiagFileRotate(const SvcContext *context, int channel, SvcDiagFile *file) {
    SvcDiagFileFormPath(context->platform, channel, file);
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    return SvcDiagFileCreate(context, file);
}

void SvcDiagFileFinish(const SvcContext *context, SvcDiagFile *file, bool removeWhenEmpty) {
    if (file->fd < 0) return;
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    struct stat opened{};
    const bool known = fstat(file->fd, &opened) == 0;
    close(file->fd);
    file->fd = -1;
    if (!removeWhenEmpty || position != 0 || !known) return;
    // Remove the name only while it still names the file this channel made.
    struct stat named{};
    const int directory = context->diagDirectoryFd;
    if (directory >= 0 && fstatat(directory, file->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        (void)unlinkat(directory, file->name, 0);
    }
}
