/*
 * Runs one echo-cancellation channel on its own thread: SvcChannelThread hands the channel record
 * to SvcChannelRun, which builds a heap Channel and calls Run. Run forms the diagnostic path and
 * the device path, then Start sizes, allocates and initialises the engine, and makes the
 * diagnostic file when the engine asks for a diagnostic buffer. Next OpenDevice opens the device,
 * creating its node when needed, and SendSettings passes the settings to it by ioctl. Loop then
 * polls, reads frames, runs them through the engine block by block in ProcessFrame, and writes the
 * output back. Shared state lives in the record (frameCount, blockFill, running, alive) and in the
 * global flags svcShutdown, svcDiagnosticMode and svcDaemonMode.
 */
#include "service/svc_channel.h"

#include "service/stats_diag.h"
#include "service/svc_messages.h"
#include "service/svc_platform.h"
#include "service/svc_report.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Used twice: for the node name, "quarix" followed by the channel index, and as the name matched
// in the character section of the devices listing.
constexpr char kDeviceName[] = "quarix";

// The instance and the diagnostic buffer come from calloc and malloc, so they must be returned
// with free, not delete.
struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// Callers must print the returned pointer, not the buffer: this form of strerror_r may return a
// static string and leave the buffer untouched.
const char *ErrorText(int error, char *buffer, size_t bytes) {
    return strerror_r(error, buffer, bytes);
}

// Any mode other than the three listed prints as POWERDOWN.
const char *EcModeText(int32_t mode) {
    switch (mode) {
        case QUARIX_EC_MODE_ACTIVE: return "ACTIVE";
        case QUARIX_EC_MODE_RESET: return "RESET";
        case QUARIX_EC_MODE_FREEZE: return "FREEZE";
        default: return "POWERDOWN";
    }
}

const char *OnOff(bool on) { return on ? "ON" : "OFF"; }

// Ratios 2, 3 and 4 give 12, 18 and 24 dB; any other value, 1 included, prints as 6 dB.
const char *RatioText(int32_t ratio) {
    switch (ratio) {
        case 2: return "12 dB";
        case 3: return "18 dB";
        case 4: return "24 dB";
        default: return "6 dB";
    }
}

// Any mode other than the three TDM modes prints as OFF.
const char *DiagModeText(int32_t mode) {
    switch (mode) {
        case QUARIX_EC_DIAG_TDM_SOUT: return "TDM SOUT";
        case QUARIX_EC_DIAG_TDM_FULL: return "TDM FULL";
        case QUARIX_EC_DIAG_TDM_OFF: return "TDM OFF";
        default: return "OFF";
    }
}

// Everything one channel thread owns.
class Channel {
public:
    // Holds references only, so the record, and through it the context and platform, must outlive
    // the Channel.
    explicit Channel(SvcChannelRec *record)
        : record_(*record), context_(*record->context), platform_(*context_.platform) {}

    void Run();

private:
    bool Start();
    void PrintConfiguration() const;
    int OpenDevice();
    void SendSettings();
    void Loop();
    // Moves the frame's samples through the engine; the samples to write back.
    int ProcessFrame(int samples, uint32_t *loopStatus);
    void ReleaseEngine();
    void InitializationExit() { SvcReport(&platform_, kSvcMsgInitExit, record_.index); }

    SvcChannelRec &record_;
    SvcContext &context_;
    const SvcPlatform &platform_;

    QuarixEcChannelConfig config_{};  // as sized by the engine
    // A copy is used so that whatever the engine does with the pointer it gets leaves config_ as
    // sized; config_.DiagBufferBytes still bounds every append.
    QuarixEcChannelConfig initConfig_{};  // handed to every initialisation
    HeapBytes instance_;
    // Non-null only when the engine asked for diagnostic bytes; Loop and ProcessFrame treat null
    // as "no diagnostic file".
    HeapBytes diagBuffer_;
    SvcDiagFile diagFile_{};
    // Valid only between OpenDevice and the close in Run.
    int fd_ = -1;
    std::string devicePath_;  // whole, however long the device directory

    // The engine reads Rin and Sin and writes Rout and Sout through buffers_, which points at
    // these four arrays.
    int16_t rinBlock_[kSvcBlockSamples] = {};
    int16_t sinBlock_[kSvcBlockSamples] = {};
    int16_t routBlock_[kSvcBlockSamples] = {};
    int16_t soutBlock_[kSvcBlockSamples] = {};
    int32_t diagByteCount_ = 0;
    QuarixEcProcessBuffers buffers_{};
    // A read frame holds the Rin samples from byte 0 and the Sin samples from kSvcSinOffset, two
    // bytes each, so four bytes make one sample.
    uint8_t frame_[kSvcFrameBytes] = {};
    int16_t soutFrame_[kSvcMaxFrameSamples] = {};
    SvcChannelTiming timing_{};
};

// frameCount and blockFill restart for each run. The path is formed before Start because Start may
// create the file. When Start fails it has already cleaned up, so nothing is left to release.
void Channel::Run() {
    record_.frameCount = 0;
    record_.blockFill = 0;
    SvcDiagFileFormPath(&platform_, record_.index, &diagFile_);
    devicePath_ = std::string(platform_.paths.deviceDir) + kDeviceName + std::to_string(record_.index);
    if (!Start()) return;

    fd_ = OpenDevice();
    if (fd_ >= 0) {
        SendSettings();
        // Set only once the settings have been sent; SvcChannelRun clears it after Run returns.
        record_.running.store(1);
        timing_.totalTime = 0;
        Loop();
        platform_.device.close(platform_.device.user, fd_);
        fd_ = -1;
    }
    // Reached even when the device could not be opened, so the engine is released and an empty
    // diagnostic file is removed.
    ReleaseEngine();
    SvcDiagFileFinish(&context_, &diagFile_, true);
}

// Sizes, allocates and initialises the engine instance; false when the channel
// took the initialisation exit.
bool Channel::Start() {
    const SvcEngineOps &engine = platform_.engine;
    // Diagnostic mode is on only when the flag is exactly 1. getInstanceSize then fills in
    // InstanceBytes and DiagBufferBytes in config_.
    config_ = SvcChannelConfig(*engine.defaultConfig, record_, svcDiagnosticMode.load() == 1);
    QuarixEcStatus status = engine.getInstanceSize(&config_);
    if (status != QUARIX_EC_OK) {
        SvcReport(&platform_, kSvcMsgGetInstanceSize, status);
        InitializationExit();
        return false;
    }
    // Zeroed, so that releasing an instance whose initialisation never ran is safe.
    instance_.reset(static_cast<uint8_t *>(
        config_.InstanceBytes > 0 ? std::calloc(1, static_cast<size_t>(config_.InstanceBytes))
                                  : nullptr));
    // A size of 0 or less gives no allocation and is reported as a failed allocation, in whole KB
    // rounded down.
    if (!instance_) {
        SvcReport(&platform_, kSvcMsgInstanceAlloc, config_.InstanceBytes / 1024);
        InitializationExit();
        return false;
    }
    // A size of 0 means no diagnostic output. A negative size gets no buffer and is reported as a
    // failed allocation.
    if (config_.DiagBufferBytes != 0) {
        diagBuffer_.reset(static_cast<uint8_t *>(
            config_.DiagBufferBytes > 0 ? std::malloc(static_cast<size_t>(config_.DiagBufferBytes))
                                        : nullptr));
        if (!diagBuffer_) {
            SvcReport(&platform_, kSvcMsgDiagBufferAlloc, config_.DiagBufferBytes / 1024);
            instance_.reset();
            InitializationExit();
            return false;
        }
        if (!SvcDiagFileCreate(&context_, &diagFile_)) {
            instance_.reset();
            diagBuffer_.reset();
            InitializationExit();
            return false;
        }
    }
    initConfig_ = config_;
    status = engine.initialize(instance_.get(), &initConfig_);
    // On failure the configuration is printed only outside daemon mode. The diagnostic file is
    // kept even when it is empty.
    if (status != QUARIX_EC_OK) {
        SvcReport(&platform_, kSvcMsgInitialize, status);
        if (svcDaemonMode.load() == 0) PrintConfiguration();
        ReleaseEngine();
        SvcDiagFileFinish(&context_, &diagFile_, false);
        InitializationExit();
        return false;
    }
    // These point into this object, so the Channel must stay where it is; it lives on the heap
    // behind a unique_ptr.
    buffers_.Rin = rinBlock_;
    buffers_.Sin = sinBlock_;
    buffers_.Rout = routBlock_;
    buffers_.Sout = soutBlock_;
    buffers_.DiagByteCount = &diagByteCount_;
    buffers_.DiagBuffer = diagBuffer_.get();
    return true;
}

void Channel::PrintConfiguration() const {
    const QuarixEcChannelConfig &c = initConfig_;
    SvcPrint(&platform_, "Configuration:\n");
    SvcPrint(&platform_,
             "  EC mode (%s) - NLP (%s) - SoutANR (%s) - RinANR (%s) - AEC (%s) - CN (%s)\n",
             EcModeText(c.EcMode), OnOff(c.Nlp != 0), OnOff(c.SoutAnr != 0), OnOff(c.RinAnr != 0),
             OnOff(false), OnOff(c.Cn == 1));
    // AEC always prints OFF, and CN prints ON only when its value is exactly 1.
    SvcPrint(&platform_,
             "  Default ERL (%d dB) - SoutANR ratio (%s) - SoutANR segregation (%d) - Diag mode "
             "(%s)\n",
             static_cast<int>(c.DefaultErl), RatioText(c.SoutAnrRatio),
             static_cast<int>(c.SoutAnrSegregation), DiagModeText(c.DiagMode));
    SvcPrint(&platform_, "  RinANR ratio (%s) - RinANR segregation (%d)\n",
             RatioText(c.RinAnrRatio), static_cast<int>(c.RinAnrSegregation));
}

// Opens the channel's device, creating its node when it does not exist.
int Channel::OpenDevice() {
    // The node is made only when the open fails with ENOENT. Its major number comes from the
    // devices listing and its minor is the channel index: channel 3 with major 240 gives deviceDir
    // + "quarix3" as 240:3. A missing major skips the node and ends in the open report.
    const SvcDeviceOps &device = platform_.device;
    int fd = device.open(device.user, devicePath_.c_str(), O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        const int major = SvcQuarixMajor(platform_.paths.procDevices);
        if (major >= 0) {
            if (device.makeNode(device.user, devicePath_.c_str(), static_cast<unsigned>(major),
                                static_cast<unsigned>(record_.index)) != 0) {
                SvcReport(&platform_, kSvcMsgMknod);
            } else {
                fd = device.open(device.user, devicePath_.c_str(), O_RDWR);
            }
        }
    }
    if (fd < 0) {
        SvcReport(&platform_, kSvcMsgDeviceOpen, devicePath_.c_str());
        return -1;
    }
    return fd;
}

// Request kSvcRequestBase + k carries values[k], in the order tail length, bulk delay, default
// ERL, RinANR, SoutANR. The ioctl results are ignored.
void Channel::SendSettings() {
    const int32_t values[] = {initConfig_.TailLength, initConfig_.BulkDelay,
                              initConfig_.DefaultErl, initConfig_.RinAnr, initConfig_.SoutAnr};
    static_assert(kSvcRequestSoutAnr == 4);
    for (unsigned k = kSvcRequestTailLength; k <= kSvcRequestSoutAnr; ++k) {
        int32_t value = values[k];
        (void)platform_.device.ioctl(platform_.device.user, fd_, kSvcRequestBase + k, &value);
    }
}

// svcShutdown is checked once per pass, so the poll timeout bounds how long a shutdown waits. A
// poll or read that fails with EINTR also ends the loop, just without a report.
void Channel::Loop() {
    const SvcDeviceOps &device = platform_.device;
    char errorText[128];
    uint32_t loopStatus = 0;
    while (svcShutdown.load() == 0 && loopStatus == 0) {
        pollfd event{fd_, POLLIN | POLLPRI, 0};
        const int ready = device.poll(device.user, &event, 1, kSvcPollTimeoutMs);
        if (ready < 0) {
            const int error = errno;
            if (error != EINTR) {
                SvcReport(&platform_, kSvcMsgPoll, error,
                          ErrorText(error, errorText, sizeof errorText), record_.index);
            }
            break;
        }
        if (ready == 0) continue;

        // Checked before POLLIN, so data that arrived in the same event is read on the next pass.
        if (event.revents & POLLPRI) {
            // The module asks for a fresh start: a new instance in the same
            // memory; the partly filled block goes on into it.
            (void)platform_.engine.release(instance_.get());
            const QuarixEcStatus status = platform_.engine.initialize(instance_.get(), &initConfig_);
            if (status != QUARIX_EC_OK) {
                SvcReport(&platform_, kSvcMsgInitialize, status);
                break;
            }
            // Only a channel with a diagnostic buffer starts a new file. Failing to do so ends the
            // loop.
            if (diagBuffer_ && !SvcDiagFileRotate(&context_, record_.index, &diagFile_)) break;
            continue;
        }
        if (!(event.revents & POLLIN)) {
            // POLLNVAL means the descriptor is not open; it is reported as EBADF.
            if (event.revents & POLLNVAL) {
                SvcReport(&platform_, kSvcMsgPoll, EBADF,
                          ErrorText(EBADF, errorText, sizeof errorText), record_.index);
                break;
            }
            // An error or hang-up without data: wait before looking again.
            if (event.revents & (POLLERR | POLLHUP)) {
                platform_.system.sleepUs(platform_.system.user, kSvcPollPauseUs);
            }
            continue;
        }

        const ssize_t got = device.read(device.user, fd_, frame_, sizeof frame_);
        if (got < 0) {
            const int error = errno;
            if (error != EINTR) {
                SvcReport(&platform_, kSvcMsgRead, error,
                          ErrorText(error, errorText, sizeof errorText), record_.index);
            }
            break;
        }
        // A read of 6 bytes, for example, is not a whole number of samples and ends the loop.
        if (got == 0 || got % 4 != 0 || got > kSvcFrameBytes) {
            SvcReport(&platform_, kSvcMsgReadSize, static_cast<int>(got), record_.index);
            break;
        }
        // Counted before processing, so the statistics step sees 50, 100, and so on.
        ++record_.frameCount;
        timing_.frameTime = 0;
        const int answer = ProcessFrame(static_cast<int>(got / 4), &loopStatus);

        bool interrupted = false;
        // A frame that failed on its first sample returns 0, and nothing is written.
        if (answer > 0) {
            const ssize_t put = device.write(device.user, fd_, soutFrame_,
                                             static_cast<size_t>(answer) * sizeof soutFrame_[0]);
            // A write failure is reported and the loop goes on, except on EINTR, which ends it
            // after the statistics step.
            if (put == -1) {
                const int error = errno;
                SvcReport(&platform_, kSvcMsgWrite, devicePath_.c_str(), error,
                          ErrorText(error, errorText, sizeof errorText), record_.index);
                interrupted = error == EINTR;
            }
        }
        // Runs for a frame whose processing failed too; loopStatus then ends the loop at the while
        // test.
        const QuarixEcStatus statsStatus =
            SvcStatsFrameDone(&platform_, &record_, instance_.get(), fd_, &timing_);
        if (statsStatus != QUARIX_EC_OK || interrupted) break;
    }
}

// blockFill carries over between frames, so a block may span reads. The sample taken at position k
// goes out as soutBlock_[k], written by the previous engine call, so the output lags the input by
// one block and starts as zeros.
int Channel::ProcessFrame(int samples, uint32_t *loopStatus) {
    const SvcEngineOps &engine = platform_.engine;
    const SvcSystemOps &system = platform_.system;
    for (int i = 0; i < samples; ++i) {
        const int k = record_.blockFill;
        record_.blockFill = k + 1;
        // memcpy reads the 16-bit samples from byte positions that may not be aligned.
        std::memcpy(&rinBlock_[k], frame_ + 2 * i, sizeof(int16_t));
        std::memcpy(&sinBlock_[k], frame_ + kSvcSinOffset + 2 * i, sizeof(int16_t));
        soutFrame_[i] = soutBlock_[k];
        if (record_.blockFill < kSvcBlockSamples) continue;

        timespec before{};
        timespec after{};
        (void)system.monotonicTime(system.user, &before);
        const QuarixEcStatus status = engine.process(instance_.get(), &buffers_);
        // Returning i writes back only the samples before this one, and blockFill stays full
        // because the loop is ending.
        if (status != QUARIX_EC_OK) {
            SvcReport(&platform_, kSvcMsgProcess, status, record_.index);
            *loopStatus = status;
            return i;
        }
        (void)system.monotonicTime(system.user, &after);
        SvcStatsAddCall(&timing_, before, after);
        // Bytes are appended only when the engine reported some for this call.
        if (diagBuffer_ && diagByteCount_ != 0 &&
            !SvcDiagFileAppend(&context_, record_.index, &diagFile_, diagBuffer_.get(),
                               diagByteCount_, config_.DiagBufferBytes)) {
            *loopStatus = 1;
            return i;
        }
        record_.blockFill = 0;
    }
    return samples;
}

// The engine is released before the diagnostic buffer is freed. A second call finds no instance
// and only resets empty pointers.
void Channel::ReleaseEngine() {
    if (instance_) (void)platform_.engine.release(instance_.get());
    instance_.reset();
    diagBuffer_.reset();
}

}  // namespace

// ANR off and the built-in tail length and ERL; the configuration file may then replace these.
void SvcChannelDefaults(SvcChannelRec &record) {
    record.rinAnr = 0;
    record.soutAnr = 0;
    record.tailLength = kSvcDefaultTailLength;
    record.defaultErl = kSvcDefaultErl;
}

// Starts from the engine's defaults, overrides the fields set per channel, and always turns on
// tone detection and the active EC mode.
QuarixEcChannelConfig SvcChannelConfig(const QuarixEcChannelConfig &defaults,
                                       const SvcChannelRec &record, bool diagnosticMode) {
    QuarixEcChannelConfig config = defaults;
    config.EcMode = QUARIX_EC_MODE_ACTIVE;
    config.SoutAnr = record.soutAnr;
    config.RinAnr = record.rinAnr;
    config.DefaultErl = record.defaultErl;
    config.TailLength = record.tailLength;
    config.DiagMode = diagnosticMode ? QUARIX_EC_DIAG_TDM_FULL : QUARIX_EC_DIAG_OFF;
    config.ToneDetect = 1;
    return config;
}

// running drops to 0 however Run ended.
void SvcChannelRun(SvcChannelRec *record) {
    // About 2 KB of blocks and buffers: on the heap, not the thread's stack.
    auto channel = std::make_unique<Channel>(record);
    channel->Run();
    record->running.store(0);
}

// C linkage so that pthread_create can take it as a thread start routine.
extern "C" void *SvcChannelThread(void *argument) {
    auto *record = static_cast<SvcChannelRec *>(argument);
    SvcChannelRun(record);
    // The last touch of the context: after it SvcMain may release it.
    record->alive.store(0);
    pthread_exit(nullptr);
}

// Returns the first major whose name is exactly "quarix" in the "Character devices:" section: a
// line "240 quarix" gives 240. A missing listing or no match gives -1.
int SvcQuarixMajor(const char *procDevicesPath) {
    std::FILE *listing = std::fopen(procDevicesPath, "r");
    if (listing == nullptr) return -1;
    char line[256];
    bool characterSection = false;
    int found = -1;
    while (found < 0 && std::fgets(line, sizeof line, listing) != nullptr) {
        if (std::strncmp(line, "Character devices:", 18) == 0) {
            characterSection = true;
            continue;
        }
        // Any line with a colon is taken as a section heading, such as "Block devices:", and ends
        // the character section.
        if (std::strchr(line, ':') != nullptr) {  // the next section's heading
            characterSection = false;
            continue;
        }
        int major = -1;
        char name[64];
        if (characterSection && std::sscanf(line, "%d %63s", &major, name) == 2 &&
            std::strcmp(name, kDeviceName) == 0 && major >= 0) {
            found = major;
        }
    }
    std::fclose(listing);
    return found;
}
