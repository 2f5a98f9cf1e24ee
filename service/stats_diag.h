// The two duties of a channel thread beside the samples: timing the engine
// calls with a statistics report to the device every 50 frames, and, in
// diagnostic mode, the files that keep the engine's diagnostic records.  Every
// function runs in the channel's own thread only.
#ifndef QUARIX_SERVICE_STATS_DIAG_H
#define QUARIX_SERVICE_STATS_DIAG_H

#include "service/svc_context.h"
#include "service/svc_platform.h"

#include <cstdint>
#include <ctime>
#include <string>

constexpr uint64_t kSvcStatsEveryFrames = 50;
constexpr int32_t kSvcStatsLevelPreset = 0xFFFF;  // a level the engine did not write

// Processing-time figures of one channel, in microseconds.
struct SvcChannelTiming {
    uint32_t frameTime;  // engine calls of the current frame
    uint64_t totalTime;  // sum of the frame times since the loop started
    uint32_t maxTime;    // largest frame time seen
};

// Adds one engine call to the frame time: the whole difference of the two
// monotonic readings taken around it, in microseconds.
void SvcStatsAddCall(SvcChannelTiming *timing, const timespec &before, const timespec &after);

// After every frame, also one that ended in a failure: accounts the frame time
// and after every 50th frame sends the statistics to the device (requests 5 to
// 10).  Returns 0, or the reported engine status that ends the channel.
[[nodiscard]] QuarixEcStatus SvcStatsFrameDone(const SvcPlatform *platform,
                                               const SvcChannelRec *record, void *instance,
                                               int fd, SvcChannelTiming *timing);

// Room for "quarix_diag_chan%d_" with any int and two times of up to 31
// characters; a name adds at most "_9999.sec".
constexpr int kSvcDiagBaseBytes = 96;
constexpr int kSvcDiagNameBytes = kSvcDiagBaseBytes + 16;

// One channel's diagnostic file.  Files are made inside the checked
// diagnostic directory of the context, never through a link.
struct SvcDiagFile {
    char base[kSvcDiagBaseBytes] = {};    // "quarix_diag_chan%d_<date>_<time>" of the next file
    char name[kSvcDiagNameBytes] = {};    // of the file made last, inside the directory
    std::string path;                     // the directory and name, for the messages
    char latest[kSvcDiagBaseBytes] = {};  // the latest base name made in this run
    int fd = -1;                          // -1 when no file is open
};

// Forms the base name and path of the channel's next file from the local time.
void SvcDiagFileFormPath(const SvcPlatform *platform, int channel, SvcDiagFile *file);
// Makes the file of the formed name, emptying a file of that name left by an
// earlier run but never one that this run made: a name this run may have used
// gets "_1", "_2", ... before ".sec".  False after a reported failure.
[[nodiscard]] bool SvcDiagFileCreate(const SvcContext *context, SvcDiagFile *file);
// Appends the count bytes that one engine call left in a buffer of capacity
// bytes; false after a reported failure (a count beyond the buffer included),
// with the bytes written so far kept.
[[nodiscard]] bool SvcDiagFileAppend(const SvcContext *context, int channel, SvcDiagFile *file,
                                     const uint8_t *bytes, int32_t count, int32_t capacity);
// After a re-initialisation: closes the current file as it is and makes the
// next one from the current local time; false after a reported failure, with
// no file open.
[[nodiscard]] bool SvcDiagFileRotate(const SvcContext *context, int channel, SvcDiagFile *file);
// Closes the open file, if any; removes it when nothing was written to it and
// removeWhenEmpty is set.
void SvcDiagFileFinish(const SvcContext *context, SvcDiagFile *file, bool removeWhenEmpty);

#endif
