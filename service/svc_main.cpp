#include "service/svc_main.h"

#include "service/config_file.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"
#include "service/svc_daemon.h"
#include "service/svc_messages.h"
#include "service/svc_report.h"
#include "service/svc_signal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr char kOptions[] = "h?xlf:vdrc:";
constexpr int kRealTimePriority = 10;
constexpr unsigned kSupervisionStepUs = 50000;
constexpr int kRunningCheckAfterSteps = 40;
constexpr unsigned kLandingStepUs = 10000;
constexpr int kLandingSteps = 100;
// Writable by the service's user only: nobody else may place entries under the
// names of the next diagnostic files.
constexpr mode_t kDiagDirectoryMode = 0755;

// A context that could not be released because a channel thread may still
// use it; it stays until the process ends.
SvcContext *svcKeptContext = nullptr;

// Owns the context from its allocation to the end of SvcMain.
class ContextOwner {
public:
    explicit ContextOwner(SvcContext *context) : context_(context) {}
    ContextOwner(const ContextOwner &) = delete;
    ContextOwner &operator=(const ContextOwner &) = delete;
    ~ContextOwner() {
        if (context_ == nullptr) return;
        if (context_->configFile != nullptr) std::fclose(context_->configFile);
        if (context_->diagDirectoryFd >= 0) close(context_->diagDirectoryFd);
        delete context_;
    }
    SvcContext *get() const { return context_; }
    // Keeps the context alive for threads that have not let go of it.
    void Keep() {
        svcKeptContext = context_;
        context_ = nullptr;
    }

private:
    SvcContext *context_;
};

void PrintUsage(const SvcPlatform *p) {
    SvcPrint(p, "%s\n", "\nquarixd - Velmaro echo cancellation service for Zaptel.\n");
    SvcPrint(p, "%s\n", "Usage:");
    SvcPrint(p, "%s\n", "      $ quarixd [ -c NUM ] [ -f CONFIG ] [ -v ] [ -l ] [ -x ]\n");
    SvcPrint(p, "%s\n", "Options:");
    SvcPrint(p, "%s\n", "      -?         display this help text");
    SvcPrint(p, "%s\n", "      -h         display this help text");
    SvcPrint(p, "      -c NUM     process NUM channels, default is %d\n", kSvcDefaultChannels);
    SvcPrint(p, "%s\n",
             "      -f CONFIG  read channel config from CONFIG file instead of /etc/quarixd.conf");
    SvcPrint(p, "%s\n", "      -v         display the version information for this program");
    SvcPrint(p, "%s\n", "      -l         display the legal information for this program");
    SvcPrint(p, "%s\n",
             "      -x         run quarixd in debug mode, the server will not detach from the "
             "console\n");
}

void PrintVersion(const SvcPlatform *p, SvcContext *context) {
    (void)p->engine.versionGet(context->versionText);
    SvcPrint(p, "\nService version:  %s (%s), built on %s %s\n", kSvcServiceVersion,
             p->architecture, p->buildDate, p->buildTime);
    SvcPrint(p, "QUARIX echo canceller version:  %s\n", context->versionText);
    SvcPrint(p, "OpenSSL toolkit:  %s\n\n", p->openSslVersion);
}

void PrintLegal(const SvcPlatform *p) {
    SvcPrint(p, "%s\n", "\nquarixd, the Velmaro echo cancellation service.");
    SvcPrint(p, "%s\n", "Copyright (C) 2007 Velmaro.  All rights reserved.\n");
    SvcPrint(p, "%s\n", "This product includes software developed by the OpenSSL Project");
    SvcPrint(p, "%s\n", "for use in the OpenSSL Toolkit (http://www.openssl.org/).");
    SvcPrint(p, "%s\n", "Copyright (c) 1998-2006 The OpenSSL Project.  All rights reserved.\n");
}

// A configuration file that cannot be opened or read to its end.
void PrintConfigRefused(const SvcPlatform *p, const char *path) {
    SvcPrint(p, "\nERROR:  Channel configuration file '%s' could not be opened!\n", path);
}

// A start that failed after the options ends with status 1, unless a signal
// has recorded a status of its own.
void RecordStartFailure() {
    if (svcCaughtSignal.load() == 0) svcExitStatus.store(1);
}

// Reports every signal caught since the last call, in the order they came.
void ReportCaughtSignals(const SvcPlatform *p) {
    while (const int signalNumber = SvcSignalNextCaught()) {
        SvcReport(p, kSvcMsgCaughtSignal, SvcSignalName(signalNumber));
    }
}

const char *ErrorText(int error, char *buffer, size_t bytes) {
    return strerror_r(error, buffer, bytes);
}

// The "-c" number: leading blanks skipped, trailing characters ignored, and a
// value beyond the range of int saturated (never wrapped into a small count).
// False when the text does not begin with a number.
bool ReadCount(const char *text, int *count) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    *count = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    return true;
}

// Waits in steps of 50 ms for a reason to stop.
void Supervise(const SvcPlatform *p, SvcContext *context, int channels) {
    char errorText[128];
    for (int step = 0;; ReportCaughtSignals(p)) {
        if (svcTerminate.load() != 0) return;
        ++step;
        if (svcDaemonMode.load() != 0) {
            p->system.sleepUs(p->system.user, kSupervisionStepUs);
            if (step > kRunningCheckAfterSteps) {
                for (int j = 0; j < channels; ++j) {
                    if (context->channelRecords[j].running.load() == 0) {
                        SvcReport(p, kSvcMsgNotRunning, j);
                        RecordStartFailure();
                        svcTerminate.store(1);
                        break;
                    }
                }
            }
            continue;
        }
        fd_set input;
        FD_ZERO(&input);
        FD_SET(0, &input);
        timeval timeout{0, static_cast<suseconds_t>(kSupervisionStepUs)};
        const int ready = select(1, &input, nullptr, nullptr, &timeout);
        if (ready < 0) {
            const int error = errno;
            if (error != EINTR) {
                SvcPrint(p, "\nERROR:  main process select failure (errno %d - %s)\n  Exiting...\n",
                         error, ErrorText(error, errorText, sizeof errorText));
            }
            return;
        }
        if (ready > 0) {
            char key;
            (void)!std::fread(&key, 1, 1, stdin);
            SvcPrint(p, "Done!\n");
            return;
        }
    }
}

// Raises the shutdown flag and gives the channel threads up to one second to
// leave their loops (and the ones still starting to give up the context).
// True when every thread has let go of the context.
bool Shutdown(const SvcPlatform *p, SvcContext *context, int channels) {
    svcShutdown.store(1);
    for (int sleeps = 0;;) {
        bool busy = false;
        for (int j = 0; j < channels; ++j) {
            const SvcChannelRec &record = context->channelRecords[j];
            if (record.running.load() == 1 || record.alive.load() == 1) busy = true;
        }
        if (!busy || sleeps == kLandingSteps) break;
        p->system.sleepUs(p->system.user, kLandingStepUs);
        ++sleeps;
    }
    bool released = true;
    for (int j = 0; j < channels; ++j) {
        const SvcChannelRec &record = context->channelRecords[j];
        if (record.running.load() == 1) SvcReport(p, kSvcMsgDidNotLand, j);
        if (record.alive.load() == 1) released = false;
    }
    return released;
}

// Starts one thread per channel; false when the start failed (reported).
// The threads start with the handled signals blocked, so that a signal always
// interrupts the main thread.
bool StartChannels(const SvcPlatform *p, SvcContext *context, int channels, pthread_attr_t *attributes) {
    char errorText[128];
    sigset_t handled;
    sigset_t previous;
    SvcSignalSet(&handled);
    pthread_sigmask(SIG_BLOCK, &handled, &previous);
    bool started = true;
    for (int j = 0; j < channels; ++j) {
        SvcChannelRec &record = context->channelRecords[j];
        record.index = j;
        record.context = context;
        record.alive.store(1);
        const int result =
            pthread_create(&context->threads[j], attributes, SvcChannelThread, &record);
        if (result != 0) {
            record.alive.store(0);
            SvcReport(p, kSvcMsgThreadCreate, ErrorText(result, errorText, sizeof errorText));
            started = false;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

}  // namespace

int SvcDiagDirectoryMake(const char *path) {
    (void)mkdir(path, kDiagDirectoryMode);
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int SvcMain(int argc, char **argv, const SvcPlatform *p) {
    ContextOwner owner(new (std::nothrow) SvcContext());
    SvcContext *context = owner.get();
    if (context == nullptr) {
        SvcPrint(p, "\nERROR:  No memory for context (need %d KB)\n",
                 static_cast<int>(sizeof(SvcContext) / 1024));
        return 1;
    }
    context->platform = p;
    context->diagDirectoryFd = -1;

    int channels = 0;
    bool realTime = false;
    const char *configPath = p->paths.configFile;
    optind = 0;  // a fresh scan of argv
    for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
        switch (option) {
            case 'c': {
                int value = 0;
                if (!ReadCount(optarg, &value) || value < 0) {
                    SvcPrint(p, "ERROR:  Need valid number to 'c' option, 1 to %d channels\n",
                             kSvcMaxChannels);
                    return 1;
                }
                if (value > kSvcMaxChannels) {
                    SvcPrint(p, "ERROR:  Cannot open more then %d channels\n", kSvcMaxChannels);
                    return 1;
                }
                channels = value;
                break;
            }
            case 'd':
                svcDiagnosticMode.store(1);
                if (context->diagDirectoryFd >= 0) close(context->diagDirectoryFd);
                context->diagDirectoryFd = SvcDiagDirectoryMake(p->paths.diagDirectory);
                break;
            case 'f':
                if (context->configFile != nullptr) std::fclose(context->configFile);
                context->configFile = SvcConfigOpen(optarg);
                if (context->configFile == nullptr) {
                    PrintConfigRefused(p, optarg);
                    return 1;
                }
                configPath = optarg;
                break;
            case 'l':
                PrintLegal(p);
                return 1;
            case 'r':
                realTime = true;
                break;
            case 'v':
                PrintVersion(p, context);
                return 1;
            case 'x':
                svcDaemonMode.store(0);
                break;
            default:
                PrintUsage(p);
                return 1;
        }
    }
    if (channels == 0) channels = kSvcDefaultChannels;
    for (int j = 0; j < channels; ++j) SvcChannelDefaults(context->channelRecords[j]);

    if (context->configFile == nullptr) {
        // Only a default file that is not there at all leaves the defaults.
        context->configFile = SvcConfigOpen(configPath);
        if (context->configFile == nullptr && errno != ENOENT && errno != ENOTDIR) {
            PrintConfigRefused(p, configPath);
            return 1;
        }
    }
    const bool configRead = context->configFile != nullptr;
    if (configRead) {
        const bool readWhole = SvcConfigParse(context);
        std::fclose(context->configFile);
        context->configFile = nullptr;
        if (!readWhole) {
            PrintConfigRefused(p, configPath);
            return 1;
        }
        if (svcConfigErrorCount != 0) {
            SvcPrint(p, "\nERROR: configuration file '%s'\n", configPath);
            return 1;
        }
    }

    const bool daemon = svcDaemonMode.load() != 0;
    if (daemon) SvcPrint(p, "\nVelmaro echo canceller started (%d channel(s))\n", channels);
    SvcSignalInstall();
    SvcDaemon detached;
    if (daemon) {
        p->system.logOpen(p->system.user);
        SvcReport(p, kSvcMsgStarting, kSvcServiceVersion, p->architecture, p->buildDate,
                  p->buildTime);
        if (configRead) SvcReport(p, kSvcMsgUsingConfig, configPath);
        detached = SvcDaemonize(p, p->paths.pidFile);
    }

    bool started = false;
    bool attributesMade = false;
    pthread_attr_t attributes;
    char errorText[128];
    if (realTime) {
        if (p->system.setScheduler(p->system.user, SCHED_FIFO, kRealTimePriority) == 0) {
            SvcPrint(p, "Set to realtime thread\n");
            started = true;
        } else {
            SvcPrint(p, "\nERROR:  Unable to set high priority\n");
        }
    } else if (p->system.setScheduler(p->system.user, SCHED_OTHER, 0) == 0) {
        started = true;
    } else {
        SvcPrint(p, "\nERROR:  Unable to set normal priority\n");
    }
    // The daemon's last words on standard output are behind it.
    SvcDaemonReleaseConsole(&detached);
    if (started) {
        int result = pthread_attr_init(&attributes);
        if (result != 0) {
            SvcReport(p, kSvcMsgAttrInit, ErrorText(result, errorText, sizeof errorText));
            started = false;
        } else {
            attributesMade = true;
            result = pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
            if (result != 0) {
                SvcReport(p, kSvcMsgAttrInherit, ErrorText(result, errorText, sizeof errorText));
                started = false;
            }
        }
    }

    bool released = true;
    if (started) {
        started = StartChannels(p, context, channels, &attributes);
        if (started) {
            if (!daemon) {
                SvcPrint(p, "\nVelmaro echo canceller started (%d channel(s))\n", channels);
            }
            if (svcDiagnosticMode.load() != 0) {
                SvcReport(p, kSvcMsgDiagEnabled, p->paths.diagDirectory);
            }
            if (!daemon) SvcPrint(p, "Hit <enter> to terminate..\n");
            Supervise(p, context, channels);
            ReportCaughtSignals(p);
        }
        released = Shutdown(p, context, channels);
    }
    ReportCaughtSignals(p);
    if (!started) RecordStartFailure();
    if (attributesMade) pthread_attr_destroy(&attributes);

    if (daemon) {
        // Only the holder of its lock may remove the pid file: under process 1
        // none was taken, and the file may belong to another daemon.
        SvcDaemonRemovePidFile(&detached, p->paths.pidFile);
        SvcReport(p, kSvcMsgTerminating);
        p->system.logClose(p->system.user);
    }
    if (!released) owner.Keep();
    return svcExitStatus.load();
}
