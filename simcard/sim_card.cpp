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

constexpr unsigned long kRequestBase = _IOW('o', 0, int);
constexpr int kFrameBytes = 640;
constexpr int kSinOffset = 320;
constexpr int kServiceLatency = 64;  // samples from Sin in to Sout out

std::string PollText(short revents) {
    std::string text;
    const std::pair<short, const char *> names[] = {
        {POLLPRI, "PRI"}, {POLLIN, "IN"}, {POLLERR, "ERR"}, {POLLHUP, "HUP"}, {POLLNVAL, "NVAL"}};
    for (const auto &[bit, name] : names) {
        if (revents & bit) text += (text.empty() ? "" : "|") + std::string(name);
    }
    return text.empty() ? "0" : text;
}

void MakeDirectory(const std::string &path) { (void)mkdir(path.c_str(), 0755); }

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
        listing = "Character devices:\n  1 mem\n  4 tty\n  5 /dev/tty\n 10 misc\n";
        listing += std::to_string(plan_.major - 1) + " quarixctl\n";
        if (plan_.listed) listing += std::to_string(plan_.major) + " quarix\n";
        listing += "\nBlock devices:\n  7 loop\n  8 sd\n";
    }
    std::ofstream(ProcDevicesPath()) << listing;

    for (size_t j = 0; j < plan_.channels.size(); ++j) {
        auto c = std::make_unique<Channel>();
        c->plan = plan_.channels[j];
        c->plan.samplesPerFrame = std::clamp(c->plan.samplesPerFrame, 1, 160);
        const int64_t samplesPerFrame = c->plan.samplesPerFrame;
        if (c->plan.frames * samplesPerFrame > kMaxChannelSamples) {
            c->plan.frames = static_cast<uint32_t>(kMaxChannelSamples / samplesPerFrame);
        }
        c->signals = MakeChannelSignals(static_cast<int>(j),
                                        static_cast<int>(c->plan.frames * samplesPerFrame),
                                        c->plan.nearEnd);
        c->faultUsed.assign(c->plan.faults.size(), false);
        c->priorityUsed.assign(c->plan.priorityBefore.size(), false);
        if (c->plan.nodePresent) {
            nodes_[DevicePath(static_cast<int>(j))] = {static_cast<unsigned>(plan_.major),
                                                       static_cast<unsigned>(j)};
        }
        channels_.push_back(std::move(c));
    }
}

SimCard::~SimCard() = default;

SvcDeviceOps SimCard::DeviceOps() {
    return {this, OpenOp, CloseOp, IoctlOp, PollOp, ReadOp, WriteOp, MakeNodeOp};
}

std::string SimCard::DevicePath(int channel) const {
    return DeviceDir() + "quarix" + std::to_string(channel);
}

SimCard::Channel *SimCard::ChannelOf(int fd) {
    std::lock_guard<std::mutex> lock(cardMutex_);
    const auto it = openFds_.find(fd);
    return it == openFds_.end() ? nullptr : channels_[it->second].get();
}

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
    const int fd = nextFd_++;
    openFds_[fd] = static_cast<int>(minor);
    anyOpened_ = true;
    ++c.log.opens;
    c.log.events.push_back("open");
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
    if (plan_.closeDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(plan_.closeDelayMs));
    }
    Channel &c = *channels_[channel];
    std::unique_lock<std::mutex> lock(c.mutex);
    ++c.log.closes;
    c.log.events.push_back("close");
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
    c->log.requests.emplace_back(k, *value);
    c->log.events.push_back("ioctl " + std::to_string(k) + " " + std::to_string(*value));
    if (k >= 5) {
        c->log.lastStatistics[k - 5] = *value;
        if (k == 5) ++c->log.statisticsReports;
    }
    return 0;
}

int SimCard::Poll(pollfd *fds, nfds_t count, int timeoutMs) {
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
        p.revents = POLLNVAL;
        return 1;
    }
    Channel &c = *channels_[channel];
    std::unique_lock<std::mutex> lock(c.mutex);
    c.priorityPass = false;
    const uint32_t frame = c.next + 1;
    if (const Fault *f = TakeFault(c, frame, FaultKind::kPollError, FaultKind::kPollEvents)) {
        if (f->kind == FaultKind::kPollError) {
            c.log.events.push_back("poll -1 " + std::to_string(f->value));
            errno = f->value;
            return -1;
        }
        p.revents = static_cast<short>(f->value);
        c.log.events.push_back("poll " + PollText(p.revents));
        return 1;
    }
    for (size_t i = 0; i < c.plan.priorityBefore.size(); ++i) {
        if (!c.priorityUsed[i] && c.plan.priorityBefore[i] == frame && c.next < c.plan.frames) {
            c.priorityUsed[i] = true;
            c.priorityPass = true;
            p.revents = static_cast<short>(POLLPRI | (c.plan.priorityWithData ? POLLIN : 0));
            c.log.events.push_back("poll " + PollText(p.revents));
            return 1;
        }
    }
    if (c.next < c.plan.frames) {
        if (plan_.realTime) {
            const auto now = std::chrono::steady_clock::now();
            if (!c.clockStarted) {
                c.clockStarted = true;
                c.start = now;
            }
            const auto due = c.start + std::chrono::microseconds(
                                           static_cast<int64_t>(c.next) * c.plan.samplesPerFrame * 125);
            if (now < due) {
                const auto wait = std::min<std::chrono::steady_clock::duration>(
                    due - now, std::chrono::milliseconds(timeoutMs));
                lock.unlock();
                std::this_thread::sleep_for(wait);
                lock.lock();
                if (std::chrono::steady_clock::now() < due) {
                    c.log.events.push_back("poll 0");
                    return 0;
                }
            }
        }
        p.revents = POLLIN;
        c.log.events.push_back("poll IN");
        return 1;
    }
    c.log.events.push_back("poll 0");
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
            c.log.events.push_back("read -1 " + std::to_string(f->value));
            errno = f->value;
            return -1;
        }
        const size_t count = std::min(bytes, static_cast<size_t>(f->value));
        std::memset(out, 0x11, count);
        c.log.events.push_back("read " + std::to_string(count));
        return static_cast<ssize_t>(count);
    }
    const int n = c.plan.samplesPerFrame;
    if (c.next >= c.plan.frames || bytes < static_cast<size_t>(kFrameBytes)) {
        c.log.events.push_back("read -1 EAGAIN");
        errno = EAGAIN;
        return -1;
    }
    if (c.awaitingAnswer) ++c.log.answerMismatches;  // the previous frame got no answer
    // Unused bytes carry a pattern the service must not take for samples.
    std::memset(out, 0xA5, kFrameBytes);
    const size_t first = static_cast<size_t>(c.next) * n;
    std::memcpy(out, &c.signals.rin[first], 2 * static_cast<size_t>(n));
    std::memcpy(out + kSinOffset, &c.signals.sin[first], 2 * static_cast<size_t>(n));
    c.log.sinPlayed.insert(c.log.sinPlayed.end(), c.signals.sin.begin() + first,
                           c.signals.sin.begin() + first + n);
    ++c.next;
    ++c.log.framesRead;
    c.awaitingAnswer = true;
    c.expectedAnswer = 2 * n;
    c.log.events.push_back("read " + std::to_string(4 * n));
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
        c.log.events.push_back("write -1 " + std::to_string(f->value));
        c.awaitingAnswer = false;
        errno = f->value;
        return -1;
    }
    if (!c.awaitingAnswer || bytes != static_cast<size_t>(c.expectedAnswer)) ++c.log.answerMismatches;
    c.awaitingAnswer = false;
    const auto *samples = static_cast<const int16_t *>(buffer);
    c.log.sout.insert(c.log.sout.end(), samples, samples + bytes / 2);
    c.log.events.push_back("write " + std::to_string(bytes));
    return static_cast<ssize_t>(bytes);
}

int SimCard::MakeNode(const char *path, unsigned major, unsigned minor) {
    std::lock_guard<std::mutex> lock(cardMutex_);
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
    return c.log;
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
// A figure in dB as printed: no "-0.0".
double Shown(double db) { return std::fabs(db) < 0.05 ? 0.0 : db; }
}  // namespace

SoutMeasure SimCard::Measure(int channel) const {
    const Channel &c = *channels_.at(channel);
    std::lock_guard<std::mutex> lock(c.mutex);
    const int n = c.plan.samplesPerFrame;
    const ChannelSignals &s = c.signals;
    const std::vector<int16_t> &sout = c.log.sout;
    const size_t played = c.log.sinPlayed.size();
    // Speech well above the line noise in a frame.
    const double speech = n * 30.0 * 30.0;
    double farSin = 0.0, farSout = 0.0, nearTalker = 0.0, nearSout = 0.0;
    SoutMeasure result;
    result.silent = std::all_of(sout.begin(), sout.end(), [](int16_t v) { return v == 0; });
    for (size_t first = 0; first + n <= played; first += n) {
        if (first + n + kServiceLatency > sout.size()) break;
        double echo = 0.0, nearEnd = 0.0, in = 0.0, out = 0.0;
        for (int i = 0; i < n; ++i) {
            echo += s.echo[first + i] * s.echo[first + i];
            nearEnd += s.nearEnd[first + i] * s.nearEnd[first + i];
            in += double(c.log.sinPlayed[first + i]) * c.log.sinPlayed[first + i];
            out += double(sout[first + i + kServiceLatency]) * sout[first + i + kServiceLatency];
        }
        if (echo >= speech && nearEnd == 0.0) {
            farSin += in;
            farSout += out;
            ++result.farFrames;
        } else if (nearEnd >= speech && echo < speech / 100.0) {
            nearTalker += nearEnd;
            nearSout += out;
            ++result.nearFrames;
        }
    }
    if (result.farFrames > 0 && farSout > 0.0) {
        result.echoReductionDb = 10.0 * std::log10(farSin / farSout);
    }
    if (result.nearFrames > 0) {
        result.nearSoutZero = nearSout == 0.0;
        if (nearSout > 0.0) result.nearKeptDb = 10.0 * std::log10(nearSout / nearTalker);
    }
    return result;
}

void SimCard::PrintSummary(std::FILE *out, int channels) const {
    std::fprintf(out, "\nSimulated card, per channel:\n");
    for (int j = 0; j < channels && j < static_cast<int>(channels_.size()); ++j) {
        const ChannelLog log = Log(j);
        const EchoPath path = ChannelEchoPath(j);
        std::fprintf(out, "channel %d (echo path: %.1f ms bulk delay, ERL %.0f dB)\n", j,
                     path.bulkDelay / 8.0, path.erlDb);
        std::fprintf(out, "  frames read          %u\n", log.framesRead);
        std::fprintf(out, "  Sout samples         %zu\n", log.sout.size());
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
        const SoutMeasure m = Measure(j);
        if (m.silent) {
            std::fprintf(out, "  Sout                 SILENT: every sample written back was 0 (no echo, "
                              "but no near-end talker either)\n");
            continue;
        }
        if (m.farFrames == 0) {
            std::fprintf(out, "  echo reduction       not measured (no frame of far-end single talk)\n");
        } else {
            std::fprintf(out, "  echo reduction       %.1f dB (Sout against Sin 64 samples before, %d "
                              "frames of far-end single talk)\n",
                         Shown(m.echoReductionDb), m.farFrames);
            if (std::fabs(m.echoReductionDb) < 3.0) {
                std::fprintf(out, "                       about 0 dB: the echo came back unreduced\n");
            }
        }
        if (m.nearFrames == 0) {
            std::fprintf(out, "  near-end kept        not measured (no frame of near-end single talk)\n");
        } else if (m.nearSoutZero) {
            std::fprintf(out, "  near-end kept        none: Sout was 0 in all %d frames of near-end "
                              "single talk\n", m.nearFrames);
        } else {
            std::fprintf(out, "  near-end kept        %.1f dB (0 dB: all of it; Sout against the near-end "
                              "talker 64 samples before, %d frames of near-end single talk)\n",
                         Shown(m.nearKeptDb), m.nearFrames);
        }
    }
}

bool SimCard::Dump(const std::string &directory, int channels) const {
    MakeDirectory(directory);
    for (int j = 0; j < channels && j < static_cast<int>(channels_.size()); ++j) {
        const ChannelLog log = Log(j);
        const std::string base = directory + "/chan" + std::to_string(j);
        std::ofstream sin(base + ".sin", std::ios::binary);
        sin.write(reinterpret_cast<const char *>(log.sinPlayed.data()),
                  static_cast<std::streamsize>(2 * log.sinPlayed.size()));
        std::ofstream sout(base + ".sout", std::ios::binary);
        sout.write(reinterpret_cast<const char *>(log.sout.data()),
                   static_cast<std::streamsize>(2 * log.sout.size()));
        std::ofstream events(base + ".events");
        for (const std::string &e : log.events) events << e << '\n';
        if (!sin || !sout || !events) return false;
    }
    return true;
}

}  // namespace simcard
