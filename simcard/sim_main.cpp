// quarixd-sim: the service core on a simulated card, with every path of the
// service under a temporary root.  Its own options come first, then the
// options of quarixd:
//
//   quarixd-sim [--root DIR] [--seconds S | --frames N] [--frame-samples N]
//               [--fast] [--engine real|pass] [--priority CH:FRAME[:data]]
//               [--near-end] [--enter-when-done] [--dump DIR] [--truth DIR]
//               [--path-change CH:SECONDS] [--quiet]
//               [--missing-node CH] [--unlisted] [--refuse-scheduling]
//               [--slow-close MS] [--reinit-every N] [--] [quarixd options]
//
// After the service has ended it prints, per channel, what the card measured,
// and in real time the process's CPU time per channel-second of signal.
// "--reinit-every N" gives each channel a priority event every N frames,
// staggered across the channels.  "--truth DIR" writes what the card knows
// of each channel's streams, block by block, to DIR/chanJ.truth (the talkers'
// talk spurts and the energies of Rin, echo, near-end talker and Sin; see
// simcard/truth.h).  "--path-change CH:SECONDS" changes channel CH's echo
// path to another that many seconds into its signal.
//
// In daemon mode the service detaches as quarixd does, and its pid file is
// ROOT/var/run/quarixd.pid.  The system log is the file ROOT/var/log/quarixd.log,
// one record a line: "<level> quarixd[pid]: text", where a line break in the
// text is written "\n" and a backslash "\\".
#include "engine/quarix_ec.h"
#include "service/svc_main.h"
#include "service/svc_posix.h"
#include "simcard/passthrough_engine.h"
#include "simcard/sim_card.h"

#include <fcntl.h>
#include <openssl/opensslv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <syslog.h>
#include <thread>
#include <vector>

namespace {

constexpr char kServiceOptions[] = "h?xlf:vdrc:";

struct SimOptions {
    std::string root;
    double seconds = 3.0;
    int64_t frames = 0;  // 0: from seconds
    int frameSamples = 160;
    bool fast = false;
    bool passEngine = false;
    std::vector<std::pair<int, uint32_t>> priority;
    bool priorityWithData = false;
    uint32_t reinitEvery = 0;
    bool nearEnd = false;
    bool enterWhenDone = false;
    bool quiet = false;
    std::string dump;
    std::string truth;
    std::vector<std::pair<int, double>> pathChanges;  // channel, seconds
    std::vector<int> missingNodes;  // channels whose device node does not exist
    bool unlisted = false;          // the device listing does not name the card
    bool refuseScheduling = false;  // every scheduling change is refused
    int slowCloseMs = 0;            // closing a device takes this long
};

void Usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: quarixd-sim [--root DIR] [--seconds S | --frames N] [--frame-samples N]\n"
                 "                   [--fast] [--engine real|pass] [--priority CH:FRAME[:data]]\n"
                 "                   [--near-end] [--enter-when-done] [--dump DIR] [--truth DIR]\n"
                 "                   [--path-change CH:SECONDS] [--quiet]\n"
                 "                   [--missing-node CH] [--unlisted] [--refuse-scheduling]\n"
                 "                   [--slow-close MS] [--reinit-every N] [--] [quarixd options]\n");
}

// A whole decimal number from low to high, and nothing after it.
template <typename Number>
bool ReadNumber(const char *text, Number low, Number high, Number *number) {
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high) return false;
    *number = static_cast<Number>(value);
    return true;
}

// "CH:FRAME[:data]": a channel 0..15 and a 1-based frame that fits 32 bits,
// both whole numbers, and nothing after them but ":data".
bool ReadPriority(const char *text, SimOptions *o) {
    const std::string value = text;
    const size_t first = value.find(':');
    if (first == std::string::npos) return false;
    const size_t second = value.find(':', first + 1);
    const std::string channelText = value.substr(0, first);
    const std::string frameText = value.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    int channel = 0;
    uint32_t frame = 0;
    if (!ReadNumber(channelText.c_str(), 0, 15, &channel) ||
        !ReadNumber<uint32_t>(frameText.c_str(), 1, UINT32_MAX, &frame)) {
        return false;
    }
    if (second != std::string::npos) {
        if (value.compare(second + 1, std::string::npos, "data") != 0) return false;
        o->priorityWithData = true;
    }
    o->priority.emplace_back(channel, frame);
    return true;
}

// "CH:SECONDS": a channel 0..15 and a time after the start that fits the card.
bool ReadPathChange(const char *text, SimOptions *o) {
    const std::string value = text;
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    int channel = 0;
    if (!ReadNumber(value.substr(0, colon).c_str(), 0, 15, &channel)) return false;
    const std::string secondsText = value.substr(colon + 1);
    char *end = nullptr;
    const double seconds = std::strtod(secondsText.c_str(), &end);
    if (end == secondsText.c_str() || *end != '\0' || !(seconds > 0.0) ||
        seconds * simcard::kSampleRate > simcard::kMaxChannelSamples)
        return false;
    o->pathChanges.emplace_back(channel, seconds);
    return true;
}

// Reads the simulator's own options; the index of the first service argument,
// or -1 for an unknown option or a value out of its range.
int ParseOptions(int argc, char **argv, SimOptions *o) {
    int i = 1;
    auto value = [&](const char *name) -> const char * {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "quarixd-sim: %s needs a value\n", name);
            return nullptr;
        }
        return argv[++i];
    };
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string a = argv[i];
        const char *v = nullptr;
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help") return 0;
        if (a == "--fast") {
            o->fast = true;
        } else if (a == "--near-end") {
            o->nearEnd = true;
        } else if (a == "--enter-when-done") {
            o->enterWhenDone = true;
        } else if (a == "--quiet") {
            o->quiet = true;
        } else if (a == "--unlisted") {
            o->unlisted = true;
        } else if (a == "--refuse-scheduling") {
            o->refuseScheduling = true;
        } else if (a == "--missing-node" && (v = value("--missing-node"))) {
            int channel = 0;
            if (!ReadNumber(v, 0, 15, &channel)) return -1;
            o->missingNodes.push_back(channel);
        } else if (a == "--slow-close" && (v = value("--slow-close"))) {
            if (!ReadNumber(v, 0, INT_MAX, &o->slowCloseMs)) return -1;
        } else if (a == "--root" && (v = value("--root"))) {
            o->root = v;
        } else if (a == "--dump" && (v = value("--dump"))) {
            o->dump = v;
        } else if (a == "--truth" && (v = value("--truth"))) {
            o->truth = v;
        } else if (a == "--path-change" && (v = value("--path-change"))) {
            if (!ReadPathChange(v, o)) return -1;
        } else if (a == "--seconds" && (v = value("--seconds"))) {
            char *end = nullptr;
            o->seconds = std::strtod(v, &end);
            if (end == v || *end != '\0' || !(o->seconds > 0.0) ||
                o->seconds * simcard::kSampleRate > simcard::kMaxChannelSamples) {
                return -1;
            }
        } else if (a == "--frames" && (v = value("--frames"))) {
            if (!ReadNumber<int64_t>(v, 1, simcard::kMaxChannelSamples, &o->frames)) return -1;
        } else if (a == "--frame-samples" && (v = value("--frame-samples"))) {
            if (!ReadNumber(v, 1, 160, &o->frameSamples)) return -1;
        } else if (a == "--engine" && (v = value("--engine"))) {
            if (std::strcmp(v, "pass") != 0 && std::strcmp(v, "real") != 0) return -1;
            o->passEngine = std::strcmp(v, "pass") == 0;
        } else if (a == "--reinit-every" && (v = value("--reinit-every"))) {
            if (!ReadNumber<uint32_t>(v, 1, UINT32_MAX, &o->reinitEvery)) return -1;
        } else if (a == "--priority" && (v = value("--priority"))) {
            if (!ReadPriority(v, o)) return -1;
        } else {
            return -1;
        }
    }
    // Whichever came first, the run must fit the card, and seconds must come
    // to at least one frame, also when --frames decides the run's length.
    if (o->frames * o->frameSamples > simcard::kMaxChannelSamples) return -1;
    if (std::llround(o->seconds * simcard::kSampleRate / o->frameSamples) < 1) return -1;
    return i;
}

// The channel count the service will use, read the way the service reads it.
int ServiceChannels(int argc, char **argv) {
    std::vector<char *> copy(argv, argv + argc);
    copy.push_back(nullptr);
    const int savedOpterr = opterr;
    opterr = 0;
    optind = 0;
    int channels = 0;
    for (int option; (option = getopt(argc, copy.data(), kServiceOptions)) != -1;) {
        if (option == 'c') std::sscanf(optarg, "%d", &channels);
    }
    opterr = savedOpterr;
    return channels > 0 && channels <= 16 ? channels : 8;
}

// The system log: a file under the root, opened by the service before it
// detaches and written by whichever process logs, one write per record.
int logFd = -1;
std::string logPath;

void SimLogOpen(void *) {
    if (logFd < 0) logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}
void SimLog(void *, int level, const char *text) {
    if (logFd < 0) return;
    std::string record = "<" + std::to_string(level) + "> quarixd[" + std::to_string(getpid()) + "]: ";
    for (const char *t = text; *t != '\0'; ++t) {
        if (*t == '\n') {
            record += "\\n";
        } else if (*t == '\\') {
            record += "\\\\";
        } else {
            record += *t;
        }
    }
    record += '\n';
    (void)!write(logFd, record.data(), record.size());
}
void SimLogClose(void *) {
    if (logFd >= 0) close(logFd);
    logFd = -1;
}
int RefuseScheduling(void *, int, int) {
    errno = EPERM;
    return -1;
}

// Kept for the whole process: channel threads that did not land may still
// call into them while the process ends.
simcard::SimCard *card = nullptr;
struct SimPaths {
    std::string procDevices, deviceDir, pidFile, configFile, diagDirectory;
};
const SimPaths *paths = nullptr;
SvcPlatform platform{};

}  // namespace

int main(int argc, char **argv) {
    SimOptions options;
    const int first = ParseOptions(argc, argv, &options);
    if (first < 0) {
        Usage(stderr);
        return 2;
    }
    if (first == 0) {
        Usage(stdout);
        return 0;
    }
    bool madeRoot = false;
    if (options.root.empty()) {
        char pattern[] = "/tmp/quarixd-sim.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("quarixd-sim: mkdtemp");
            return 2;
        }
        options.root = pattern;
        madeRoot = true;
    }
    // A daemon works in "/".
    std::error_code error;
    const std::string givenRoot = options.root;
    options.root = std::filesystem::absolute(givenRoot, error).lexically_normal().string();
    for (const char *sub : {"", "/etc", "/var", "/var/run", "/var/log", "/tmp"}) {
        if (error) break;
        std::filesystem::create_directories(options.root + sub, error);
    }
    if (error) {
        std::fprintf(stderr, "quarixd-sim: cannot use --root %s: %s\n", givenRoot.c_str(),
                     error.message().c_str());
        Usage(stderr);
        return 2;
    }

    std::vector<char *> serviceArgs{const_cast<char *>("quarixd")};
    for (int i = first; i < argc; ++i) serviceArgs.push_back(argv[i]);
    const int serviceArgc = static_cast<int>(serviceArgs.size());
    serviceArgs.push_back(nullptr);
    const int channels = ServiceChannels(serviceArgc, serviceArgs.data());

    simcard::CardPlan plan;
    plan.root = options.root;
    plan.realTime = !options.fast;
    plan.listed = !options.unlisted;
    plan.closeDelayMs = options.slowCloseMs;
    plan.dumpDirectory = options.dump;
    plan.truthDirectory = options.truth;
    const int64_t frames =
        options.frames > 0
            ? options.frames
            : std::llround(options.seconds * simcard::kSampleRate / options.frameSamples);
    for (int j = 0; j < channels; ++j) {
        simcard::ChannelPlan channel;
        channel.frames = static_cast<uint32_t>(std::max<int64_t>(1, frames));
        channel.samplesPerFrame = options.frameSamples;
        channel.nearEnd = options.nearEnd;
        channel.priorityWithData = options.priorityWithData;
        channel.priorityEvery = options.reinitEvery;
        channel.priorityPhase = static_cast<uint32_t>(uint64_t{options.reinitEvery} * j / channels);
        for (int missing : options.missingNodes) {
            if (missing == j) channel.nodePresent = false;
        }
        for (const auto &[c, frame] : options.priority) {
            if (c == j) channel.priorityBefore.push_back(frame);
        }
        for (const auto &[c, seconds] : options.pathChanges) {
            if (c == j) channel.pathChangeAt = std::max<int64_t>(1, std::llround(seconds * simcard::kSampleRate));
        }
        plan.channels.push_back(channel);
    }
    card = new simcard::SimCard(plan);

    int enterPipe[2] = {-1, -1};
    static std::atomic<int> channelsDone{0};
    if (options.enterWhenDone) {
        if (pipe(enterPipe) != 0 || dup2(enterPipe[0], 0) < 0) {
            std::perror("quarixd-sim: pipe");
            return 2;
        }
        close(enterPipe[0]);
        card->OnChannelDone([channels, fd = enterPipe[1]](int) {
            if (++channelsDone == channels) (void)!write(fd, "\n", 1);
        });
    }

    paths = new SimPaths{card->ProcDevicesPath(), card->DeviceDir(),
                         options.root + "/var/run/quarixd.pid", options.root + "/etc/quarixd.conf",
                         options.root + "/tmp/velmaro"};
    logPath = options.root + "/var/log/quarixd.log";
    SvcSystemOps system = SvcPosixSystemOps();
    system.logOpen = SimLogOpen;
    system.log = SimLog;
    system.logClose = SimLogClose;
    if (options.refuseScheduling) system.setScheduler = RefuseScheduling;
    const SvcEngineOps realEngine{&QuarixEcChannelConfigDefault, QuarixEcVersionGet,
                                  QuarixApiEcChannelGetInstanceSize, QuarixApiEcChannelInitialize,
                                  QuarixApiEcChannelProcess, QuarixApiEcChannelStatsGet,
                                  QuarixApiEcChannelRelease};
    platform = SvcPlatform{
        {paths->procDevices.c_str(), paths->deviceDir.c_str(), paths->pidFile.c_str(),
         paths->configFile.c_str(), paths->diagDirectory.c_str()},
        card->DeviceOps(),
        system,
        options.passEngine ? simcard::PassEngineOps() : realEngine,
        kSvcArchitecture,
        __DATE__,
        __TIME__,
        OPENSSL_VERSION_TEXT,
    };

    const int status = SvcMain(serviceArgc, serviceArgs.data(), &platform);

    if (card->AnyOpened() && !options.quiet) {
        rusage usage{};
        double cpuSeconds = -1.0;
        if (!options.fast && getrusage(RUSAGE_SELF, &usage) == 0) {
            cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        }
        card->PrintSummary(stdout, channels, cpuSeconds);
    }
    if ((!options.dump.empty() || !options.truth.empty()) && !card->FinishDump()) {
        std::fprintf(stderr, "quarixd-sim: could not write %s\n",
                     (options.dump.empty() ? options.truth : options.dump).c_str());
    }
    std::fflush(stdout);
    if (madeRoot) {
        std::error_code ignored;
        std::filesystem::remove_all(options.root, ignored);
    }
    return status;
}
