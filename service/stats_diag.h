// Where the statistics report and the diagnostic file hook into a channel
// thread.  The hooks run in the channel's own thread only.
#ifndef QUARIX_SERVICE_STATS_DIAG_H
#define QUARIX_SERVICE_STATS_DIAG_H

#include "service/svc_context.h"
#include "service/svc_platform.h"

#include <cstdint>
#include <cstdio>

// Processing-time figures of one channel, in microseconds.
struct SvcChannelTiming {
    uint32_t frameTime;  // engine calls of the current frame
    uint64_t totalTime;  // sum of the frame times since the loop started
    uint32_t maxTime;    // largest frame time seen
};

struct SvcDiagFile {
    char path[256];
    std::FILE *stream;  // null when no file is open
};

// After every frame, also one that ended in a failure: accounts the frame time
// and every 50 frames sends the statistics to the device.  Returns 0, or the
// engine status that ends the channel.
[[nodiscard]] QuarixEcStatus SvcStatsFrameDone(const SvcPlatform *platform, SvcChannelRec *record,
                                               void *instance, int fd, SvcChannelTiming *timing);

// Forms the path of the channel's next diagnostic file from the local time.
void SvcDiagFileFormPath(const SvcPlatform *platform, int channel, SvcDiagFile *file);
// Creates the file of the formed path; false after a reported failure.
[[nodiscard]] bool SvcDiagFileCreate(const SvcContext *context, int channel, SvcDiagFile *file);
// Appends one engine call's records; false after a reported short write.
[[nodiscard]] bool SvcDiagFileAppend(const SvcContext *context, int channel, SvcDiagFile *file,
                                     const uint8_t *bytes, int32_t count);
// Begins a new file after a re-initialisation; false after a reported failure.
[[nodiscard]] bool SvcDiagFileRotate(const SvcContext *context, int channel, SvcDiagFile *file);
// Closes the file; removes it when it stayed empty and removeWhenEmpty is set.
void SvcDiagFileFinish(SvcDiagFile *file, bool removeWhenEmpty);

#endif
