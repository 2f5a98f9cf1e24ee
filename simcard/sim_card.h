// A simulated telephony card: one character device per channel that speaks the
// card's protocol (frames of Rin and Sin, Sout answers, priority events for a
// fresh start, the settings and statistics requests), with injectable faults,
// a device listing and device nodes under a temporary root, and a measurement
// of how much echo the service removed and how much of the near end it kept.
#ifndef QUARIX_SIMCARD_SIM_CARD_H
#define QUARIX_SIMCARD_SIM_CARD_H

#include "service/svc_platform.h"
#include "simcard/signals.h"
#include "simcard/sout_measure.h"
#include "simcard/tail.h"
#include "simcard/truth.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simcard {

enum class FaultKind {
    kPollError,   // poll fails with errno value
    kPollEvents,  // poll answers only the events in value
    kReadBytes,   // read returns value bytes
    kReadError,   // read fails with errno value
    kWriteError,  // the answer of the frame fails with errno value
};

struct Fault {
    uint32_t frame;  // 1-based: poll and read faults come before this frame, write faults at its answer
    FaultKind kind;
    int value;
};

// The card makes each channel's streams for its whole run up front: at most
// this many samples, counted in 64 bits.  A longer plan is cut to its whole
// frames within it.
constexpr int64_t kMaxChannelSamples = INT32_MAX;

struct ChannelPlan {
    uint32_t frames = 150;
    int samplesPerFrame = 160;            // 1 to 160
    std::vector<uint32_t> priorityBefore;  // 1-based frames that a priority event precedes
    // A priority event also precedes every frame f with (f + priorityPhase) a
    // multiple of priorityEvery (0: none).
    uint32_t priorityEvery = 0;
    uint32_t priorityPhase = 0;
    bool priorityWithData = false;         // the priority event comes with POLLIN
    bool nodePresent = true;               // the device node exists from the start
    int openError = 0;                     // opening the existing node fails with it
    bool nearEnd = false;                  // a near-end talker in Sin
    int64_t pathChangeAt = 0;              // the echo path changes at this card sample (0: never)
    std::vector<Fault> faults;
};

struct CardPlan {
    std::string root;         // temporary root: root + "/proc/devices", root + "/dev/"
    int major = 241;
    bool listed = true;       // the device listing names "quarix"
    std::string listing;      // replaces the whole listing when not empty
    bool makeNodeFails = false;
    bool realTime = false;    // frames due every n/8 ms, else as fast as answered
    bool idleWait = true;     // after the last frame, poll waits its timeout
    int closeDelayMs = 0;     // closing a device takes this long
    // When not empty, every Sin played, Sout written and event of channel j
    // goes to the files chanj.sin, chanj.sout and chanj.events in it as it
    // happens (samples in host byte order, one event a line).
    std::string dumpDirectory;
    // When not empty, what the card knows of channel j's streams goes to the
    // file chanj.truth in it, block by block (simcard/truth.h).
    std::string truthDirectory;
    std::vector<ChannelPlan> channels;
};

struct NodeMade {
    std::string path;
    unsigned major;
    unsigned minor;
};

// What one channel's device saw: counts over the whole run, and the recent
// part of each stream (the whole of a short run).
struct ChannelLog {
    static constexpr size_t kEventTail = 4096;
    static constexpr size_t kSampleTail = size_t{1} << 16;
    static constexpr size_t kRequestTail = 1024;

    std::vector<std::string> events;  // the last ones: "open", "poll IN", "read 640", "write 320", "ioctl 0 64", ...
    std::map<std::string, uint64_t> eventCounts;  // per first word of the event, over the whole run
    std::vector<int16_t> sinPlayed;   // Sin of the last frames read
    std::vector<int16_t> sout;        // the last Sout samples written
    uint64_t sinPlayedTotal = 0;      // samples, over the whole run
    uint64_t soutTotal = 0;
    std::vector<std::pair<unsigned, int32_t>> requests;  // the last ones
    int opens = 0;
    int closes = 0;
    uint32_t framesRead = 0;
    uint32_t priorityEvents = 0;
    int answerMismatches = 0;    // answers that were not 2n bytes for a read of 4n
    int readsAfterPriority = 0;  // reads in the pass of a priority event
    int statisticsReports = 0;   // requests 5 seen
    int32_t lastStatistics[6] = {};  // requests 5 to 10
};

class SimCard {
public:
    explicit SimCard(CardPlan plan);
    ~SimCard();
    SimCard(const SimCard &) = delete;
    SimCard &operator=(const SimCard &) = delete;

    SvcDeviceOps DeviceOps();
    std::string ProcDevicesPath() const { return plan_.root + "/proc/devices"; }
    std::string DeviceDir() const { return plan_.root + "/dev/"; }
    std::string DevicePath(int channel) const;

    // Called once per channel, from its thread, when the channel has played all
    // its frames or closed its device.
    void OnChannelDone(std::function<void(int)> callback) { onDone_ = std::move(callback); }

    ChannelLog Log(int channel) const;
    std::vector<NodeMade> NodesMade() const;
    int BadCloses() const;
    bool AnyOpened() const;
    // The latency from Sin to Sout, and at that latency the echo reduction
    // over the frames with far-end speech and no near-end speech (over the run
    // and from 2 s on), and how much of the near-end talker Sout kept over the
    // frames with near-end speech and no echo.
    SoutMeasure Measure(int channel) const;

    // Per channel what it saw; then one line per channel of what it measured
    // in Sout; with cpuSeconds (user and system time of the process) not
    // negative, also the cost per channel-second of signal.
    void PrintSummary(std::FILE *out, int channels, double cpuSeconds = -1.0) const;
    // Closes the dump and truth files; false when one could not be written completely.
    bool FinishDump();

    // Device operations.
    int Open(const char *path);
    int Close(int fd);
    int Ioctl(int fd, unsigned long request, int32_t *value);
    int Poll(pollfd *fds, nfds_t count, int timeoutMs);
    ssize_t Read(int fd, void *buffer, size_t bytes);
    ssize_t Write(int fd, const void *buffer, size_t bytes);
    int MakeNode(const char *path, unsigned major, unsigned minor);

private:
    struct Channel {
        Channel(int index, const ChannelPlan &channelPlan);
        mutable std::mutex mutex;
        ChannelPlan plan;
        ChannelSource source;
        SoutMeter meter;
        ChannelLog log;  // its streams are in the tails below
        Tail<std::string> events{ChannelLog::kEventTail};
        Tail<int16_t> sinPlayed{ChannelLog::kSampleTail};
        Tail<int16_t> sout{ChannelLog::kSampleTail};
        Tail<std::pair<unsigned, int32_t>> requests{ChannelLog::kRequestTail};
        std::ofstream dumpSin, dumpSout, dumpEvents;
        TruthWriter truth;
        int64_t samples = 0;  // card samples played
        std::vector<bool> faultUsed;
        std::vector<bool> priorityUsed;
        uint32_t scheduledTaken = 0;  // the last frame a scheduled priority event preceded
        uint32_t next = 0;  // 0-based frame to read next
        bool priorityPass = false;
        bool awaitingAnswer = false;
        int expectedAnswer = 0;
        bool done = false;
        bool clockStarted = false;
        std::chrono::steady_clock::time_point start;
    };

    Channel *ChannelOf(int fd);
    // The first unused fault of kind for frame; marks it used.
    const Fault *TakeFault(Channel &c, uint32_t frame, FaultKind kind);
    const Fault *TakeFault(Channel &c, uint32_t frame, FaultKind a, FaultKind b);
    void Finish(int channel, Channel &c, std::unique_lock<std::mutex> &lock);
    static void Note(Channel &c, const std::string &event);
    static bool PriorityDue(Channel &c, uint32_t frame);

    CardPlan plan_;
    std::vector<std::unique_ptr<Channel>> channels_;
    mutable std::mutex cardMutex_;
    std::map<std::string, std::pair<unsigned, unsigned>> nodes_;
    std::map<int, int> openFds_;  // descriptor -> channel
    std::vector<NodeMade> nodesMade_;
    int nextFd_ = 1000;
    int badCloses_ = 0;
    bool truthFailed_ = false;  // a truth file could not be made
    bool anyOpened_ = false;
    std::function<void(int)> onDone_;
};

}  // namespace simcard

#endif
