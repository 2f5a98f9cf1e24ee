// The service's shared records: one context per process with one record per
// channel, and the process-wide flags.  The flags are lock-free atomics: the
// signal handler writes some of them and other threads poll them.
#ifndef QUARIX_SERVICE_SVC_CONTEXT_H
#define QUARIX_SERVICE_SVC_CONTEXT_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr int kSvcMaxChannels = 16;
constexpr int kSvcDefaultChannels = 8;
constexpr int kSvcDefaultTailLength = 64;  // ms
constexpr int kSvcDefaultErl = 9;          // dB

struct SvcContext;
struct SvcPlatform;

struct SvcChannelRec {
    int32_t index;                 // 0-based channel number
    std::atomic<int32_t> running;  // 1 while the channel thread is in its loop
    uint64_t frameCount;           // device frames read
    int32_t blockFill;             // samples already in the current 32-sample block
    int32_t rinAnr;
    int32_t soutAnr;
    int32_t tailLength;            // ms
    int32_t defaultErl;            // dB
    SvcContext *context;
    // 1 from just before the channel's thread is created until that thread has
    // let go of the context for good (its last touch of any shared record).
    std::atomic<int32_t> alive;
};

struct SvcContext {
    char versionText[64];
    SvcChannelRec channelRecords[kSvcMaxChannels];
    pthread_t threads[kSvcMaxChannels];
    std::FILE *configFile;
    const SvcPlatform *platform;  // paths, device, system and engine operations
    // The diagnostic directory, opened without following links once it was
    // found to be a directory of the service's own user; -1 when it is missing
    // or unusable, and then every diagnostic file fails to open.
    int diagDirectoryFd;
};

static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern std::atomic<int> svcDaemonMode;      // 1: daemon, 0: console ("-x")
extern std::atomic<int> svcDiagnosticMode;  // "-d"
extern std::atomic<int> svcExitStatus;      // written by the signal handler
extern std::atomic<int> svcTerminate;       // leave the supervision loop
extern std::atomic<int> svcShutdown;        // channel threads leave their loops
extern std::atomic<int> svcCaughtSignal;    // the last handled signal, 0 for none

#endif
