// One telephone channel: its engine instance, its device and the loop that
// moves every frame through the engine and back.
#ifndef QUARIX_SERVICE_SVC_CHANNEL_H
#define QUARIX_SERVICE_SVC_CHANNEL_H

#include "engine/quarix_ec.h"
#include "service/svc_context.h"

#include <sys/ioctl.h>

// Device requests: _IOW('o', k, int) with a pointer to one int32.
constexpr unsigned long kSvcRequestBase = _IOW('o', 0, int);
static_assert(kSvcRequestBase == 0x40046F00);
enum SvcRequest : unsigned {
    kSvcRequestTailLength = 0,
    kSvcRequestBulkDelay = 1,
    kSvcRequestDefaultErl = 2,
    kSvcRequestRinAnr = 3,
    kSvcRequestSoutAnr = 4,
    kSvcRequestRinLevel = 5,
    kSvcRequestSinLevel = 6,
    kSvcRequestRinLevelAverage = 7,
    kSvcRequestSinLevelAverage = 8,
    kSvcRequestAverageTime = 9,
    kSvcRequestMaximumTime = 10,
};

constexpr int kSvcFrameBytes = 640;        // largest device frame
constexpr int kSvcSinOffset = 320;         // the Sin half of a frame begins here
constexpr int kSvcMaxFrameSamples = 160;   // per stream
constexpr int kSvcBlockSamples = 32;       // one engine call
constexpr int kSvcPollTimeoutMs = 50;
constexpr unsigned kSvcPollPauseUs = 50000;  // after an error event without data

// A channel's settings before the configuration file is read: no noise
// reduction either way, the default tail length and echo return loss.
void SvcChannelDefaults(SvcChannelRec &record);

// The engine configuration of a channel: the defaults with the channel's
// settings and the service's fixed choices.
QuarixEcChannelConfig SvcChannelConfig(const QuarixEcChannelConfig &defaults,
                                       const SvcChannelRec &record, bool diagnosticMode);

// Runs the channel of record from start to end in the calling thread; when it
// returns, everything of the channel is released and running is 0.
void SvcChannelRun(SvcChannelRec *record);

// Thread start routine around SvcChannelRun; ends with the thread-exit call.
extern "C" void *SvcChannelThread(void *record);

// The major number of the exact "quarix" entry among the character devices of
// a "/proc/devices" listing, or -1.
int SvcQuarixMajor(const char *procDevicesPath);

#endif
