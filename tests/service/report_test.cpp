// The report helper over every message pair of the service, in both modes,
// and the signal handler's record of what arrived.
#include "service/svc_context.h"
#include "service/svc_messages.h"
#include "service/svc_report.h"
#include "service/svc_signal.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Collects everything the platform hooks receive during one report. Each log call is kept as its
// level and text, in call order. Console text is concatenated into one string, so a test compares
// the whole output, leading blank line included.
struct Captured {
    std::vector<std::pair<int, std::string>> log;
    std::string console;
};

// Matches the log hook's signature. user is the Captured pointer that CapturingPlatform stores, so
// each test records into its own buffer.
void CaptureLog(void *user, int level, const char *text) {
    static_cast<Captured *>(user)->log.emplace_back(level, text);
}
void CaptureConsole(void *user, const char *text) { static_cast<Captured *>(user)->console += text; }

// Value-initialises the platform, so every hook not set here stays null. Only user, log and
// console are filled. The Captured it points at must outlive every report made through the
// returned platform.
SvcPlatform CapturingPlatform(Captured *captured) {
    SvcPlatform p{};
    p.system.user = captured;
    p.system.log = CaptureLog;
    p.system.console = CaptureConsole;
    return p;
}

// kByMode messages go to exactly one sink, picked by svcDaemonMode: the log in a daemon, the
// console otherwise. kLoggedAndPrinted messages go to both sinks in either mode.
enum class Kind { kByMode, kLoggedAndPrinted };

// One message of the service. report makes the call against the test's platform. level and logText
// are what the log hook must receive. consoleText is what the console must hold, and it is
// compared only when the row is printed in that mode.
struct Row {
    const char *name;
    Kind kind;
    std::function<void(const SvcPlatform *)> report;
    int level;
    std::string logText;
    std::string consoleText;
};

// Built once in a function-local static, so the rows and their lambdas live for every test in the
// process.
const std::vector<Row> &Rows() {
    using K = Kind;
    static const std::vector<Row> rows = {
        // Supervision.
        {"starting", K::kByMode,
         [](const SvcPlatform *p) {
             // Across the table, console texts end in a newline and log texts do not. Most ERROR
             // texts also open the console output with a blank line that the log text lacks.
             SvcReport(p, kSvcMsgStarting, "QUARIX8-01.03.00-PR", "x86", "May  3 2007", "10:07:36");
         },
         LOG_INFO, "starting QUARIX8-01.03.00-PR (x86), built on May  3 2007 10:07:36",
         "starting QUARIX8-01.03.00-PR (x86), built on May  3 2007 10:07:36\n"},
        {"using config", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgUsingConfig, "/etc/quarixd.conf"); },
         LOG_INFO, "using configuration file /etc/quarixd.conf",
         "using configuration file /etc/quarixd.conf\n"},
        {"attr init", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgAttrInit, "Cannot allocate memory"); },
         LOG_ERR, "ERROR:  pthread_attr_init returned non-zero: Cannot allocate memory",
         "\nERROR:  pthread_attr_init returned non-zero: Cannot allocate memory\n"},
        {"attr inherit", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgAttrInherit, "Invalid argument"); },
         LOG_ERR, "ERROR:  pthread_attr_setinheritsched returned non-zero: Invalid argument",
         "\nERROR:  pthread_attr_setinheritsched returned non-zero: Invalid argument\n"},
        {"thread create", K::kByMode,
         [](const SvcPlatform *p) {
             // The table also records texts where the two sinks differ beyond the newlines. In
             // those rows consoleText is not logText plus a newline, and each sink is compared
             // exactly against its own text.
             SvcReport(p, kSvcMsgThreadCreate, "Resource temporarily unavailable");
         },
         LOG_ERR, "ERROR:  pthread_create returned non-zero: Resource temporarily unavailable",
         "\nERROR:  pthread_create returned non-zero: Resource temporarily unavailable\n"},
        {"diagnostic mode", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgDiagEnabled, "/tmp/velmaro"); }, LOG_ERR,
         "Diagnostic mode enabled, information logged in /tmp/velmaro",
         "Diagnostic mode enabled, information logged in /tmp/velmaro\n"},
        {"not running", K::kByMode, [](const SvcPlatform *p) { SvcReport(p, kSvcMsgNotRunning, 15); },
         LOG_ERR, "ERROR:  Channel thread #15 is not running, exiting...",
         "\nERROR:  Channel thread #15 is not running, exiting...\n"},
        {"did not land", K::kByMode, [](const SvcPlatform *p) { SvcReport(p, kSvcMsgDidNotLand, 0); },
         LOG_ERR, "ERROR:  Channel thread #0 did not land...",
         "\nERROR:  Channel thread #0 did not land...\n"},
        {"caught", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgCaughtSignal, "SIGUSR2"); }, LOG_NOTICE,
         "caught SIGUSR2, exiting..\n", "caught signal SIGUSR2, exiting..\n"},
        {"terminating", K::kByMode, [](const SvcPlatform *p) { SvcReport(p, kSvcMsgTerminating); },
         LOG_INFO, "terminating", "terminating\n"},
        // Detaching.
        {"fork", K::kLoggedAndPrinted,
         [](const SvcPlatform *p) { SvcReportAndPrint(p, kSvcMsgFork, 11, "Resource temporarily unavailable"); },
         LOG_ERR, "unable to fork daemon, code=11 (Resource temporarily unavailable)",
         "unable to fork daemon, code=11 (Resource temporarily unavailable)\n"},
        {"session", K::kLoggedAndPrinted,
         [](const SvcPlatform *p) { SvcReportAndPrint(p, kSvcMsgSession, 1, "Operation not permitted"); },
         LOG_ERR, "unable to create a new session, code 1 (Operation not permitted)",
         "unable to create a new session, code 1 (Operation not permitted)\n"},
        {"chdir", K::kLoggedAndPrinted,
         [](const SvcPlatform *p) {
             SvcReportAndPrint(p, kSvcMsgChdir, "/", 13, "Permission denied");
         },
         LOG_ERR, "unable to change directory to /, code 13 (Permission denied)",
         "unable to change directory to /, code 13 (Permission denied)\n"},
        {"lock file", K::kLoggedAndPrinted,
         [](const SvcPlatform *p) {
             SvcReportAndPrint(p, kSvcMsgLockFile, "/var/run/quarixd.pid", 30, "Read-only file system");
         },
         LOG_ERR, "unable to create lock file /var/run/quarixd.pid, code=30 (Read-only file system)",
         "unable to create lock file /var/run/quarixd.pid, code=30 (Read-only file system)\n"},
        {"already running", K::kLoggedAndPrinted,
         [](const SvcPlatform *p) { SvcReportAndPrint(p, kSvcMsgAlreadyRunning, 4321); }, LOG_ERR,
         "Quarixd is already running under PID 4321\n", "Quarixd is already running under PID 4321\n"},
        // Channel threads.
        {"instance size", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgGetInstanceSize, 0xB001003u); }, LOG_ERR,
         "ERROR - QuarixApiEcChannelGetInstanceSize: 0x0b001003",
         "ERROR - QuarixApiEcChannelGetInstanceSize: 0x0b001003\n"},
        {"instance memory", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgInstanceAlloc, 312); }, LOG_ERR,
         "ERROR:  Channel instance allocation failed (Need 312 KB)",
         "\nERROR:  Channel instance allocation failed (Need 312 KB)\n"},
        {"diagnostic buffer", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgDiagBufferAlloc, 7); }, LOG_ERR,
         "ERROR:  Diagnostic buffer allocation failed (Need 7 KB)",
         "\nERROR:  Diagnostic buffer allocation failed (Need 7 KB)\n"},
        {"initialize", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgInitialize, 0xB008002u); }, LOG_ERR,
         "ERROR - QuarixApiEcChannelInitialize: 0x0b008002",
         "ERROR - QuarixApiEcChannelInitialize: 0x0b008002\n"},
        {"initialisation exit", K::kByMode, [](const SvcPlatform *p) { SvcReport(p, kSvcMsgInitExit, 4); },
         LOG_ERR, "Channel 4 exiting due to initialization error(s)...",
         "Channel 4 exiting due to initialization error(s)...\n"},
        {"mknod", K::kByMode, [](const SvcPlatform *p) { SvcReport(p, kSvcMsgMknod); }, LOG_ERR,
         "ERROR:  mknod system call failed.  Do you have SU privilege?",
         "\nERROR:  mknod system call failed.  Do you have SU privilege?\n"},
        {"device open", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgDeviceOpen, "/dev/quarix3"); }, LOG_ERR,
         "ERROR:  could not open handle to device /dev/quarix3 (quarix module not loaded?)",
         "ERROR:  could not open handle to device /dev/quarix3 (quarix module not loaded?)\n"},
        {"poll", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgPoll, 4, "Interrupted system call", 2); },
         LOG_ERR, "ERROR:  poll failure (errno 4 - Interrupted system call)\n  Terminating channel 2...",
         "\nERROR:  poll failure (errno 4 - Interrupted system call)\n  Terminating channel 2...\n"},
        {"read", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgRead, 5, "Input/output error", 9); }, LOG_ERR,
         "ERROR:  read failure (errno 5 - Input/output error)\n  Terminating channel 9...",
         "\nERROR:  read failure (errno 5 - Input/output error)\n  Terminating channel 9...\n"},
        {"read size", K::kByMode, [](const SvcPlatform *p) { SvcReport(p, kSvcMsgReadSize, 638, 1); },
         LOG_ERR, "ERROR:  read buffer should be aligned on 4 bytes (638, chan 1)!!",
         "\nERROR:  read buffer should be aligned on 4 bytes (638).!!\n"},
        {"process", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgProcess, 0xB003005u, 6); }, LOG_ERR,
         "ERROR - QuarixApiEcChannelProcess: 0x0b003005 on channel 6",
         "ERROR - QuarixApiEcChannelProcess: 0x0b003005 on channel 6\n"},
        {"write", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgWrite, "/dev/quarix0", 32, "Broken pipe", 0); },
         LOG_ERR, "ERROR:  writing to kernel space file /dev/quarix0 (errno 32 - Broken pipe) on channel 0",
         "\nERROR:  writing to kernel space file /dev/quarix0 (errno 32 - Broken pipe)\n"},
        // Statistics reports and diagnostic files.
        {"statistics", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgStatsGet, 0xB002000u); }, LOG_ERR,
         "ERROR - QuarixApiEcChannelStatsGet: 0x0b002000",
         "ERROR - QuarixApiEcChannelStatsGet: 0x0b002000\n"},
        {"diagnostic open", K::kByMode,
         [](const SvcPlatform *p) { SvcReport(p, kSvcMsgDiagOpen, "/tmp/velmaro/x.sec"); }, LOG_ERR,
         "ERROR:  Could not open diagnostic file /tmp/velmaro/x.sec",
         "\nERROR:  Could not open diagnostic file /tmp/velmaro/x.sec\n"},
        {"diagnostic write", K::kByMode,
         [](const SvcPlatform *p) {
             SvcReport(p, kSvcMsgDiagWrite, "/tmp/velmaro/x.sec", 27, "File too large", 2);
         },
         LOG_ERR, "ERROR:  writing to diagnostic file /tmp/velmaro/x.sec (errno 27 = File too large) on channel 2",
         "\nERROR:  writing to diagnostic file /tmp/velmaro/x.sec (errno 27 = File too large)\n"},
    };
    return rows;
}

// Sets the global svcDaemonMode for one scope and restores the saved value in the destructor. A
// failing ASSERT that returns from the loop body still puts the mode back before the next row or
// test.
class ModeGuard {
public:
    explicit ModeGuard(int mode) : saved_(svcDaemonMode.load()) { svcDaemonMode.store(mode); }
    ~ModeGuard() { svcDaemonMode.store(saved_); }

private:
    int saved_;
};

TEST(Report, EveryMessagePairInBothModes) {
    for (const Row &row : Rows()) {
        // Daemon mode runs first, then console mode. Each pass gets its own guard, capture buffer
        // and platform.
        for (const int daemon : {1, 0}) {
            // Names the row and the mode in any failure message raised inside this iteration.
            SCOPED_TRACE(std::string(row.name) + (daemon ? " in a daemon" : " on a console"));
            const ModeGuard mode(daemon);
            Captured captured;
            const SvcPlatform platform = CapturingPlatform(&captured);
            row.report(&platform);
            // Example: a kByMode row with daemon 1 is logged and not printed, and with daemon 0 it
            // is printed and not logged. A kLoggedAndPrinted row is both logged and printed in
            // both passes.
            const bool logged = daemon != 0 || row.kind == Kind::kLoggedAndPrinted;
            const bool printed = daemon == 0 || row.kind == Kind::kLoggedAndPrinted;
            if (logged) {
                // Each report makes exactly one log call. Asserting the size first keeps the [0]
                // accesses below from reading an empty vector.
                ASSERT_EQ(captured.log.size(), 1u);
                EXPECT_EQ(captured.log[0].first, row.level);
                EXPECT_EQ(captured.log[0].second, row.logText);
            } else {
                EXPECT_TRUE(captured.log.empty());
            }
            // When the row is not printed in this mode the console must stay empty, so a kByMode
            // report never reaches both sinks.
            EXPECT_EQ(captured.console, printed ? row.consoleText : "");
        }
    }
}

// SvcPrint goes to the console hook only, even with svcDaemonMode set to 1. The log stays empty in
// both passes.
TEST(Report, PrintGoesToStandardOutputInBothModes) {
    for (const int daemon : {1, 0}) {
        const ModeGuard mode(daemon);
        Captured captured;
        const SvcPlatform platform = CapturingPlatform(&captured);
        // The format and argument are passed as for printf, so the console receives the argument
        // followed by one newline.
        SvcPrint(&platform, "%s\n", "\nERROR:  Unable to set high priority");
        EXPECT_TRUE(captured.log.empty());
        EXPECT_EQ(captured.console, "\nERROR:  Unable to set high priority\n");
    }
}

// Takes whatever the handler recorded so far.
std::vector<int> TakeAll() {
    // Drains the handler's record by calling SvcSignalNextCaught until it returns 0. A 0 therefore
    // marks the end, and each call removes what it returns, so a second drain right after yields
    // an empty vector.
    std::vector<int> taken;
    while (const int s = SvcSignalNextCaught()) taken.push_back(s);
    return taken;
}

TEST(Signal, HandlerRecordsStatusAndArrivalsInOrder) {
    (void)TakeAll();
    // The drain just before this empties anything left by earlier tests in the same process.
    // signals are fed to the handler in order, and status is the exit status expected afterwards.
    struct Case {
        std::vector<int> signals;
        int status;
    };
    // The last signal decides the status: SIGUSR1 leaves 0 and each other handled signal leaves 1.
    // For example {SIGTERM, SIGUSR1} ends at 0 while {SIGUSR1, SIGTERM} ends at 1. Any handled
    // signal sets svcTerminate to 1.
    const std::vector<Case> cases = {
        {{SIGINT}, 1},          {{SIGUSR1}, 0},          {{SIGUSR2}, 1},
        {{SIGALRM}, 1},         {{SIGTERM}, 1},          {{SIGTERM, SIGUSR1}, 0},
        {{SIGUSR1, SIGTERM}, 1}, {{SIGUSR1, SIGUSR1, SIGALRM, SIGUSR1}, 0},
    };
    for (const Case &c : cases) {
        svcTerminate.store(0);
        // The value -1 means no handled signal wrote a status yet, so a case whose handler skipped
        // the write fails the check below.
        svcExitStatus.store(-1);
        for (int s : c.signals) SvcSignalHandler(s);
        EXPECT_EQ(svcExitStatus.load(), c.status);
        EXPECT_EQ(svcTerminate.load(), 1);
        // Every arrival is recorded, repeats included, in arrival order. Draining here also
        // empties the record before the next case.
        EXPECT_EQ(TakeAll(), c.signals);
    }
    // A signal the service does not handle changes nothing.
    svcTerminate.store(0);
    // SIGHUP is not handled: it neither sets svcTerminate nor adds to the record.
    SvcSignalHandler(SIGHUP);
    EXPECT_EQ(svcTerminate.load(), 0);
    EXPECT_TRUE(TakeAll().empty());
    // Leaves the shared exit status at 0 for tests that run later in the same process.
    svcExitStatus.store(0);
}

// SvcSignalName returns the plain signal name for each of the five signals the handler acts on.
TEST(Signal, NamesOfTheHandledSignals) {
    EXPECT_STREQ(SvcSignalName(SIGINT), "SIGINT");
    EXPECT_STREQ(SvcSignalName(SIGUSR1), "SIGUSR1");
    EXPECT_STREQ(SvcSignalName(SIGUSR2), "SIGUSR2");
    EXPECT_STREQ(SvcSignalName(SIGALRM), "SIGALRM");
    EXPECT_STREQ(SvcSignalName(SIGTERM), "SIGTERM");
}

}  // namespace
