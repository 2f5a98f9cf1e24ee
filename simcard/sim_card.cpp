/*
 * Simulates a card of voice channels for a device service under test, which reaches it through the
 * function table that DeviceOps returns; each entry casts `user` back to the SimCard. The
 * constructor writes a devices listing under a root directory and registers a node for each
 * channel that has one. A service then opens a node and, frame by frame, polls, reads a frame of
 * Rin and Sin drawn from the channel's deterministic ChannelSource, and writes back one Sout
 * sample per Sin sample. Per-channel plans inject faults, priority events and errors at chosen
 * frames. The card-wide maps of fds and nodes sit under cardMutex_, and each channel's state under
 * its own mutex. Logs, measurements, the summary and the dump files are read back afterwards.
 */
#include "simcard/sim_card.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace simcard {
namespace {

// Ioctl accepts this request and the next ten above it; k, the offset from this base (0 to 10),
// names the request.
constexpr unsigned long kRequestBase = _IOW('o', 0, int);
// A frame holds Rin in bytes 0 to 319 and Sin from byte 320, room for kMaxSamples 16-bit samples
// in each half.
constexpr int kFrameBytes = 640;
constexpr int kSinOffset = 320;
constexpr int kMaxSamples = 160;

// Names the set bits, joined by '|': POLLPRI|POLLIN gives "PRI|IN", and no bits gives "0".
std::string PollText(short revents) {
    std::string text;
    const std::pair<short, const char *> names[] = {
        {POLLPRI, "PRI"}, {POLLIN, "IN"}, {POLLERR, "ERR"}, {POLLHUP, "HUP"}, {POLLNVAL, "NVAL"}};
    for (const auto &[bit, name] : names) {
        if (revents & bit) text += (text.empty() ? "" : "|") + std::string(name);
    }
    return text.empty() ? "0" : text;
}

// The result is discarded, so a directory that already exists is not an error.
void MakeDirectory(const std::string &path) { (void)mkdir(path.c_str(), 0755); }

// The trampolines below turn the C-style callbacks into member calls; `user` is the `this` that
// DeviceOps put in the table.
int OpenOp(void *user, const char *path, int) { return static_cast<SimCard *>(user)->Open(path); }
int CloseOp(void *user, int fd) { return static_cast<SimCard *>(user)->Close(fd); }
int IoctlOp(void *user, int fd, unsigned long request, int32_t *value) {
    return static_cast<SimCard *>(user)->Ioctl(fd, request, value);
}
int PollOp(void *user, pollfd *fds, nfds_t count, int timeoutMs) {
    return static_cast<SimCard *>(user)->Poll(fds, count, timeoutMs);
}
ssize_t ReadOp(void *user, int fd, void *buffer, size_t bytes) {
    return static_cast<SimCard *>(user)->Read(fd, buffer, bytes);
}
ssize_t WriteOp(void *user, int fd, const void *buffer, size_t bytes) {
    return static_cast<SimCard *>(user)->Write(fd, buffer, bytes);
}
int MakeNodeOp(void *user, const char *path, unsigned major, unsigned minor) {
    return static_cast<SimCard *>(user)->MakeNode(path, major, minor);
}

}  // namespace

SimCard::SimCard(CardPlan plan) : plan_(std::move(plan)) {
    MakeDirectory(plan_.root);
    MakeDirectory(plan_.root + "/proc");
    MakeDirectory(plan_.root + "/dev");
    std::string listing = plan_.listing;
    if (listing.empty()) {
        // Without a listing from the plan, one is built with a control device at major-1 and, when
        // listed, the card at major: major 240 gives "239 quarixctl" and "240 quarix".
        listing = "Character devices:\n  1 mem\n  4 tty\n  5 /dev/tty\n 10 misc\n";
        listing += std::to_string(plan_.major - 1) + " quarixctl\n";
        if (plan_.listed) listing += std::to_string(plan_.major) + " quarix\n";
        listing += "\nBlock devices:\n  7 loop\n  8 sd\n";
    }
    std::ofstream(ProcDevicesPath()) << listing;

    if (!plan_.dumpDirectory.empty()) MakeDirectory(plan_.dumpDirectory);
    if (!plan_.truthDirectory.empty()) MakeDirectory(plan_.truthDirectory);
    for (size_t j = 0; j < plan_.channels.size(); ++j) {
        auto c = std::make_unique<Channel>(static_cast<int>(j), plan_.channels[j]);
        if (!plan_.dumpDirectory.empty()) {
            const std::string base = plan_.dumpDirectory + "/chan" + std::to_string(j);
            c->dumpSin.open(base + ".sin", std::ios::binary);
            c->dumpSout.open(base + ".sout", std::ios::binary);
            c->dumpEvents.open(base + ".events");
        }
        if (!plan_.truthDirectory.empty()) {
            const std::string file = plan_.truthDirectory + "/chan" + std::to_string(j) + ".truth";
            // Open comes first in the expression, so every channel's truth file is opened even
            // after an earlier one failed; the flag only ever goes from false to true.
            truthFailed_ = !c->truth.Open(file, static_cast<int>(j), c->source.Path()) || truthFailed_;
        }
        // Channels without a present node can only be opened after the service creates one through
        // MakeNode.
        if (c->plan.nodePresent) {
            nodes_[DevicePath(static_cast<int>(j))] = {static_cast<unsigned>(plan_.major),
                                                       static_cast<unsigned>(j)};
        }
        channels_.push_back(std::move(c));
    }
}

SimCard::~SimCard() = default;

SimCard::Channel::Channel(int index, const ChannelPlan &channelPlan)
    : plan(channelPlan),
      source(index, channelPlan.nearEnd, channelPlan.pathChangeAt),
      meter(std::clamp(channelPlan.samplesPerFrame, 1, kMaxSamples)),
      faultUsed(channelPlan.faults.size(), false),
      priorityUsed(channelPlan.priorityBefore.size(), false) {
    // The frame length is clamped to 1 to 160 samples so that a frame always fits its half of the
    // 640 bytes: 0 becomes 1 and 200 becomes 160.
    plan.samplesPerFrame = std::clamp(plan.samplesPerFrame, 1, kMaxSamples);
}

void SimCard::Note(Channel &c, const std::string &event) {
    c.events.Push(event);
    // Counts are keyed by the event's first word, so "ioctl 5 -3" is counted under "ioctl".
    ++c.log.eventCounts[event.substr(0, event.find(' '))];
    if (c.dumpEvents.is_open()) c.dumpEvents << event << '\n';
}

// Decides whether the poll for `frame` reports a priority event; once every frame has been read,
// none is reported.
bool SimCard::PriorityDue(Channel &c, uint32_t frame) {
    if (c.next >= c.plan.frames) return false;
    // Each listed frame fires once, in plan order, and the list is checked before the periodic
    // schedule. If both match one frame, a repeated poll before the read therefore reports a
    // second event.
    for (size_t i = 0; i < c.plan.priorityBefore.size(); ++i) {
        if (!c.priorityUsed[i] && c.plan.priorityBefore[i] == frame) {
            c.priorityUsed[i] = true;
            return true;
        }
    }
    const uint32_t every = c.plan.priorityEvery;
    // Fires when frame + phase is a multiple of `every`: with every 50 and phase 10, frames 40,
    // 90, 140 and so on. scheduledTaken stops repeated polls of one frame from firing again.
    if (every != 0 && c.scheduledTaken != frame && (frame % every + c.plan.priorityPhase % every) % every == 0) {
        c.scheduledTaken = frame;
        return true;
    }
    return false;
}

SvcDeviceOps SimCard::DeviceOps() {
    return {this, OpenOp, CloseOp, IoctlOp, PollOp, ReadOp, WriteOp, MakeNodeOp};
}

std::string SimCard::DevicePath(int channel) const {
    return DeviceDir() + "quarix" + std::to_string(channel);
}

// The returned pointer is used after the card lock is released; callers then take the channel's
// own lock.
SimCard::Channel *SimCard::ChannelOf(int fd) {
    std::lock_guard<std::mutex> lock(cardMutex_);
    const auto it = openFds_.find(fd);
    return it == openFds_.end() ? nullptr : channels_[it->second].get();
}

// Returns the first unused fault of the plan at that frame and kind, and marks it used, so each
// planned fault fires at most once.
const Fault *SimCard::TakeFault(Channel &c, uint32_t frame, FaultKind kind) {
    for (size_t i = 0; i < c.plan.faults.size(); ++i) {
        const Fault &f = c.plan.faults[i];
        if (!c.faultUsed[i] && f.frame == frame && f.kind == kind) {
            c.faultUsed[i] = true;
            return &f;
        }
    }
    return nullptr;
}

const Fault *SimCard::TakeFault(Channel &c, uint32_t frame, FaultKind a, FaultKind b) {
    for (size_t i = 0; i < c.plan.faults.size(); ++i) {
        const Fault &f = c.plan.faults[i];
        if (!c.faultUsed[i] && f.frame == frame && (f.kind == a || f.kind == b)) {
            c.faultUsed[i] = true;
            return &f;
        }
    }
    return nullptr;
}

// Runs onDone_ only on the first call for a channel, and runs it with the channel lock released so
// the callback may call back into the card, for example into Log, which takes the same lock. The
// caller's lock is held again on return.
void SimCard::Finish(int channel, Channel &c, std::unique_lock<std::mutex> &lock) {
    if (c.done) return;
    c.done = true;
    lock.unlock();
    if (onDone_) onDone_(channel);
    lock.lock();
}

int SimCard::Open(const char *path) {
    std::lock_guard<std::mutex> lock(cardMutex_);
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    const auto [major, minor] = it->second;
    // Nodes created through MakeNode can carry any numbers; only the card's major with a minor
    // below the channel count reaches a channel.
    if (major != static_cast<unsigned>(plan_.major) || minor >= channels_.size()) {
        errno = ENXIO;
        return -1;
    }
    Channel &c = *channels_[minor];
    std::lock_guard<std::mutex> channelLock(c.mutex);
    if (c.plan.openError != 0) {
        errno = c.plan.openError;
        return -1;
    }
    // Fds are never reused, and several fds may map to the same channel.
    const int fd = nextFd_++;
    openFds_[fd] = static_cast<int>(minor);
    anyOpened_ = true;
    ++c.log.opens;
    Note(c, "open");
    return fd;
}

int SimCard::Close(int fd) {
    int channel = -1;
    {
        std::lock_guard<std::mutex> lock(cardMutex_);
        const auto it = openFds_.find(fd);
        if (it == openFds_.end()) {
            ++badCloses_;
            errno = EBADF;
            return -1;
        }
        channel = it->second;
        openFds_.erase(it);
    }
    // The delay runs with no lock held, after the fd is gone from the map, so other channels carry
    // on meanwhile.
    if (plan_.closeDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(plan_.closeDelayMs));
    }
    Channel &c = *channels_[channel];
    std::unique_lock<std::mutex> lock(c.mutex);
    ++c.log.closes;
    Note(c, "close");
    // The first close of any fd marks the channel done.
    Finish(channel, c, lock);
    return 0;
}

int SimCard::Ioctl(int fd, unsigned long request, int32_t *value) {
    Channel *c = ChannelOf(fd);
    if (c == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (request < kRequestBase || request > kRequestBase + 10 || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const auto k = static_cast<unsigned>(request - kRequestBase);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->requests.Push({k, *value});
    Note(*c, "ioctl " + std::to_string(k) + " " + std::to_string(*value));
    // Requests 5 to 10 carry statistics into lastStatistics[0..5]: request 9, for example, stores
    // the average microseconds per frame. Only request 5 counts as a new report.
    if (k >= 5) {
        c->log.lastStatistics[k - 5] = *value;
        if (k == 5) ++c->log.statisticsReports;
    }
    return 0;
}

int SimCard::Poll(pollfd *fds, nfds_t count, int timeoutMs) {
    // Only one fd per call is served.
    if (count != 1) {
        errno = EINVAL;
        return -1;
    }
    pollfd &p = fds[0];
    p.revents = 0;
    int channel = -1;
    {
        std::lock_guard<std::mutex> lock(cardMutex_);
        const auto it = openFds_.find(p.fd);
        if (it != openFds_.end()) channel = it->second;
    }
    if (channel < 0) {
        // An unknown fd is reported as POLLNVAL with a count of 1, as poll does, not as an error.
        p.revents = POLLNVAL;
        return 1;
    }
    Channel &c = *channels_[channel];
    std::unique_lock<std::mutex> lock(c.mutex);
    // Cleared on every poll so that Read counts only reads that directly follow a priority poll.
    c.priorityPass = false;
    // Poll and Read look up faults by next+1, the frame the next read will deliver; Write uses
    // next, which after that read names the same frame.
    const uint32_t frame = c.next + 1;
    if (const Fault *f = TakeFault(c, frame, FaultKind::kPollError, FaultKind::kPollEvents)) {
        if (f->kind == FaultKind::kPollError) {
            Note(c, "poll -1 " + std::to_string(f->value));
            errno = f->value;
            return -1;
        }
        p.revents = static_cast<short>(f->value);
        Note(c, "poll " + PollText(p.revents));
        return 1;
    }
    if (PriorityDue(c, frame)) {
        c.priorityPass = true;
        ++c.log.priorityEvents;
        // A priority event restarts the truth record before the priority poll is reported.
        c.truth.Restart();
        p.revents = static_cast<short>(POLLPRI | (c.plan.priorityWithData ? POLLIN : 0));
        Note(c, "poll " + PollText(p.revents));
        return 1;
    }
    if (c.next < c.plan.frames) {
        if (plan_.realTime) {
            const auto now = std::chrono::steady_clock::now();
            if (!c.clockStarted) {
                c.clockStarted = true;
                c.start = now;
            }
            // Frame next is due next*samplesPerFrame*125 us after the first data poll, 125 us per
            // sample at 8000 Hz: with 80 samples per frame, the frame at next 3 is due at 30 ms.
            const auto due = c.start + std::chrono::microseconds(
                                           static_cast<int64_t>(c.next) * c.plan.samplesPerFrame * 125);
            if (now < due) {
                // The wait never exceeds the caller's timeout; if the frame is still early after
                // it, the poll times out with 0.
                const auto wait = std::min<std::chrono::steady_clock::duration>(
                    due - now, std::chrono::milliseconds(timeoutMs));
                lock.unlock();
                std::this_thread::sleep_for(wait);
                lock.lock();
                if (std::chrono::steady_clock::now() < due) {
                    Note(c, "poll 0");
                    return 0;
                }
            }
        }
        p.revents = POLLIN;
        Note(c, "poll IN");
        return 1;
    }
    // After the last frame, polls return 0 and the channel is finished; with idleWait the call
    // also sleeps the whole timeout, unlocked, as a blocking poll would.
    Note(c, "poll 0");
    Finish(channel, c, lock);
    if (plan_.idleWait) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    return 0;
}

ssize_t SimCard::Read(int fd, void *buffer, size_t bytes) {
    Channel *cp = ChannelOf(fd);
    if (cp == nullptr) {
        errno = EBADF;
        return -1;
    }
    Channel &c = *cp;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.priorityPass) ++c.log.readsAfterPriority;
    const uint32_t frame = c.next + 1;
    auto *out = static_cast<uint8_t *>(buffer);
    if (const Fault *f = TakeFault(c, frame, FaultKind::kReadBytes, FaultKind::kReadError)) {
        if (f->kind == FaultKind::kReadError) {
            Note(c, "read -1 " + std::to_string(f->value));
            errno = f->value;
            return -1;
        }
        // A short read returns at most the fault's byte count, filled with 0x11 rather than
        // samples.
        const size_t count = std::min(bytes, static_cast<size_t>(f->value));
        std::memset(out, 0x11, count);
        Note(c, "read " + std::to_string(count));
        return static_cast<ssize_t>(count);
    }
    const int n = c.plan.samplesPerFrame;
    // Reading past the last frame, or into a buffer smaller than a whole frame, fails with EAGAIN
    // and consumes nothing.
    if (c.next >= c.plan.frames || bytes < static_cast<size_t>(kFrameBytes)) {
        Note(c, "read -1 EAGAIN");
        errno = EAGAIN;
        return -1;
    }
    // Still awaiting an answer means no write followed the previous read.
    if (c.awaitingAnswer) ++c.log.answerMismatches;  // the previous frame got no answer
    // Unused bytes carry a pattern the service must not take for samples.
    std::memset(out, 0xA5, kFrameBytes);
    int16_t rin[kMaxSamples], sin[kMaxSamples];
    for (int i = 0; i < n; ++i) {
        // The truth record marks the change just before sample pathChangeAt is drawn, the first
        // sample on the new path: with 80 samples per frame and pathChangeAt 8000, that is the
        // first sample of frame 101.
        if (c.plan.pathChangeAt > 0 && c.samples == c.plan.pathChangeAt) c.truth.PathChange();
        const ChannelSample s = c.source.Next();
        ++c.samples;
        c.truth.Add(s);
        rin[i] = s.rin;
        sin[i] = s.sin;
        c.sinPlayed.Push(s.sin);
        c.meter.AddSin(s.sin, s.echo, s.nearEnd);
    }
    std::memcpy(out, rin, 2 * static_cast<size_t>(n));
    std::memcpy(out + kSinOffset, sin, 2 * static_cast<size_t>(n));
    if (c.dumpSin.is_open()) c.dumpSin.write(reinterpret_cast<const char *>(sin), 2 * n);
    ++c.next;
    ++c.log.framesRead;
    c.awaitingAnswer = true;
    // The answer expected is one 16-bit Sout sample for each of the n Sin samples.
    c.expectedAnswer = 2 * n;
    Note(c, "read " + std::to_string(4 * n));
    // The count returned is 4*n bytes, although Sin always starts at byte 320.
    return 4 * n;
}

ssize_t SimCard::Write(int fd, const void *buffer, size_t bytes) {
    Channel *cp = ChannelOf(fd);
    if (cp == nullptr) {
        errno = EBADF;
        return -1;
    }
    Channel &c = *cp;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (const Fault *f = TakeFault(c, c.next, FaultKind::kWriteError)) {
        Note(c, "write -1 " + std::to_string(f->value));
        // A failed write clears the pending answer, so the next read does not also count it as
        // missing.
        c.awaitingAnswer = false;
        errno = f->value;
        return -1;
    }
    if (!c.awaitingAnswer || bytes != static_cast<size_t>(c.expectedAnswer)) ++c.log.answerMismatches;
    c.awaitingAnswer = false;
    const auto *bytesIn = static_cast<const char *>(buffer);
    // A trailing odd byte is dropped from Sout, and from the dump below, while the full byte count
    // is still returned.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t sample;
        std::memcpy(&sample, bytesIn + i, 2);
        c.sout.Push(sample);
        c.meter.AddSout(sample);
    }
    if (c.dumpSout.is_open()) c.dumpSout.write(bytesIn, static_cast<std::streamsize>(bytes & ~size_t{1}));
    Note(c, "write " + std::to_string(bytes));
    return static_cast<ssize_t>(bytes);
}

int SimCard::MakeNode(const char *path, unsigned major, unsigned minor) {
    std::lock_guard<std::mutex> lock(cardMutex_);
    // The plan can make node creation fail with EPERM; a path that already exists gets EEXIST.
    if (plan_.makeNodeFails) {
        errno = EPERM;
        return -1;
    }
    if (nodes_.count(path) != 0) {
        errno = EEXIST;
        return -1;
    }
    nodes_[path] = {major, minor};
    nodesMade_.push_back({path, major, minor});
    return 0;
}

ChannelLog SimCard::Log(int channel) const {
    const Channel &c = *channels_.at(channel);
    std::lock_guard<std::mutex> lock(c.mutex);
    // The log is copied under the channel lock; the streams' tails and totals are filled in from
    // the ring buffers.
    ChannelLog log = c.log;
    log.events = c.events.Items();
    log.sinPlayed = c.sinPlayed.Items();
    log.sinPlayedTotal = c.sinPlayed.Total();
    log.sout = c.sout.Items();
    log.soutTotal = c.sout.Total();
    log.requests = c.requests.Items();
    return log;
}

std::vector<NodeMade> SimCard::NodesMade() const {
    std::lock_guard<std::mutex> lock(cardMutex_);
    return nodesMade_;
}

int SimCard::BadCloses() const {
    std::lock_guard<std::mutex> lock(cardMutex_);
    return badCloses_;
}

bool SimCard::AnyOpened() const {
    std::lock_guard<std::mutex> lock(cardMutex_);
    return anyOpened_;
}

namespace {

// A figure in dB as printed, 5 characters wide: no "-0.0", and "  inf" for
// an echo removed whole.
std::string Db(double db) {
    if (std::isinf(db)) return "  inf";
    char text[32];
    // Values within 0.05 of zero print as 0.0, so -0.03 gives "  0.0" rather than " -0.0".
    std::snprintf(text, sizeof text, "%5.1f", std::fabs(db) < 0.05 ? 0.0 : db);
    return text;
}

// One line of echo figures for channel j.
std::string EchoLine(int j, const SoutMeasure &m) {
    std::string line = "  channel " + std::to_string(j) + ": ";
    if (m.silent) return line + "Sout SILENT, every sample written back was 0 (no echo, but no near-end talker either)";
    if (m.latencyFound) {
        char latency[32];
        std::snprintf(latency, sizeof latency, "latency %3d samples", m.latency);
        line += latency;
    } else {
        line += "latency not found (Sout does not follow Sin), figures at " + std::to_string(m.latency) + " samples";
    }
    if (m.farFrames == 0) {
        line += ", echo reduction not measured (no far-end single talk)";
    } else {
        // The settled figure covers the run from kSettledFrom samples on, given in whole seconds
        // by integer division.
        const std::string after = "after " + std::to_string(kSettledFrom / kSampleRate) + " s";
        line += ", echo reduction " + Db(m.echoReductionDb) + " dB over the run, ";
        line += m.settledFarFrames == 0 ? "not measured " + after : Db(m.settledEchoReductionDb) + " dB " + after;
    }
    if (m.nearFrames == 0) {
        line += ", near end kept: not measured (no near-end single talk)";
    } else if (m.nearSoutZero) {
        line += ", near end kept: none (Sout 0)";
    } else {
        line += ", near end kept " + Db(m.nearKeptDb) + " dB";
    }
    return line;
}

}  // namespace

SoutMeasure SimCard::Measure(int channel) const {
    const Channel &c = *channels_.at(channel);
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.meter.Result();
}

void SimCard::PrintSummary(std::FILE *out, int channels, double cpuSeconds) const {
    std::fprintf(out, "\nSimulated card, per channel:\n");
    const int shown = std::min(channels, static_cast<int>(channels_.size()));
    double signalSeconds = 0.0;
    for (int j = 0; j < shown; ++j) {
        const Channel &c = *channels_[j];
        std::unique_lock<std::mutex> lock(c.mutex);
        // Only counts are copied, and the lock is dropped before printing; Measure below takes
        // each channel's lock again on its own.
        const ChannelLog log = c.log;  // the counts: the streams' tails are not needed here
        const uint64_t soutTotal = c.sout.Total();
        const uint64_t sinTotal = c.sinPlayed.Total();
        lock.unlock();
        // The path shown is the channel's own from ChannelEchoPath, even for a channel whose path
        // changes later; bulkDelay / 8.0 is milliseconds at 8000 Hz, so 40 samples print as 5.0
        // ms.
        const EchoPath path = ChannelEchoPath(j);
        std::fprintf(out, "channel %d (echo path: %.1f ms bulk delay, ERL %.0f dB)\n", j,
                     path.bulkDelay / 8.0, path.erlDb);
        std::fprintf(out, "  frames read          %u\n", log.framesRead);
        std::fprintf(out, "  Sout samples         %llu\n", static_cast<unsigned long long>(soutTotal));
        std::fprintf(out, "  priority events      %u\n", log.priorityEvents);
        signalSeconds += static_cast<double>(sinTotal) / kSampleRate;
        std::fprintf(out, "  statistics reports   %d\n", log.statisticsReports);
        if (log.statisticsReports > 0) {
            const int32_t *v = log.lastStatistics;
            std::fprintf(out,
                         "  last levels (dB)     Rin %d, Sin %d, Rin average %d, Sin average %d\n",
                         v[0], v[1], v[2], v[3]);
            std::fprintf(out, "  us per frame         average %d, maximum %d\n", v[4], v[5]);
        } else {
            std::fprintf(out, "  last levels (dB)     none reported\n");
            std::fprintf(out, "  us per frame         none reported\n");
        }
    }
    std::fprintf(out, "\nEcho figures, per channel: Sout against Sin at the latency measured between them;\n"
                      "echo reduction over far-end single talk, near end kept over near-end single talk (0 dB: all of it).\n");
    for (int j = 0; j < shown; ++j) std::fprintf(out, "%s\n", EchoLine(j, Measure(j)).c_str());
    if (cpuSeconds >= 0.0 && signalSeconds > 0.0) {
        // CPU time is divided by the Sin seconds played on all shown channels: 2 s of CPU over 100
        // channel-seconds prints 20000 us.
        std::fprintf(out, "\nWhole process: %.0f us of CPU time (user + system) per channel-second of "
                          "signal (%.2f s for %.1f channel-seconds)\n",
                     1e6 * cpuSeconds / signalSeconds, cpuSeconds, signalSeconds);
    }
}

bool SimCard::FinishDump() {
    bool written = true;
    for (const auto &c : channels_) {
        std::lock_guard<std::mutex> lock(c->mutex);
        for (std::ofstream *file : {&c->dumpSin, &c->dumpSout, &c->dumpEvents}) {
            if (!file->is_open()) continue;
            file->close();
            // A failure on any file makes the result false, yet every file is still closed.
            written = written && !file->fail();
        }
        // Close comes before the && so that every channel's truth file is closed whatever the
        // earlier results.
        written = c->truth.Close() && written;
    }
    return written && !truthFailed_;
}

}  // namespace simcard
