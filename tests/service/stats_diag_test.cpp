// The statistics reports to the device and the diagnostic files of a channel
// thread, on the simulated card with the pass-through engine.
#include "service/stats_diag.h"
#include "tests/service/channel_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using channel_fixture::ChannelTest;
using simcard::CardPlan;
using simcard::ChannelLog;
using simcard::ChannelPlan;
using simcard::PassDiagByte;
using simcard::PassEngine;

// The file name, without extension, that the first diagnostic file of channel 0 gets under the
// fixture's clock. Later files in the same second add "_1", "_2" and so on. With localStepSeconds
// set, they take the next second's name instead.
constexpr char kFirstName[] = "quarix_diag_chan0_20070503_14h05m09s";

// tv_nsec is microseconds times 1000. For example At(5, 999900) is 5 s and 999900000 ns.
timespec At(int64_t seconds, int64_t microseconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(microseconds * 1000);
    return t;
}

// SvcStatsAddCall adds the time from before to after, in microseconds, to frameTime. For example 6
// s 100 us minus 5 s 999900 us is 200 us. A pair whose after precedes before adds 0.
TEST(StatsAddCall, TheWholeDifferenceInMicroseconds) {
    struct Case {
        timespec before, after;
        uint32_t want;
    };
    const Case cases[] = {
        {At(5, 0), At(5, 100), 100},
        {At(5, 999900), At(6, 100), 200},         // across a change of second
        {At(5, 200000), At(6, 700000), 1500000},  // a call of more than a second
        {At(7, 500), At(7, 400), 0},              // a clock that went back adds nothing
    };
    for (const Case &c : cases) {
        SvcChannelTiming timing{};
        // A non-zero start checks that the call adds to frameTime rather than overwriting it: 11 +
        // 200 = 211.
        timing.frameTime = 11;
        SvcStatsAddCall(&timing, c.before, c.after);
        EXPECT_EQ(timing.frameTime, 11 + c.want);
    }
}

// The statistics requests of a run, in the order sent, each with the event
// just before its group of six.
struct Report {
    // The event logged just before request 5 of this report, or an empty string if request 5 was
    // the very first event.
    std::string before;
    std::vector<int32_t> values;  // requests 5 to 10
};

// Scans the channel log for "ioctl K V" events. Request 5 opens a new report, and requests 6 to 10
// append their values. values.size() must equal K - 5, so request 7 has to arrive as the third
// value. A request above 5 seen before any request 5 fails the check and is skipped.
std::vector<Report> Reports(const ChannelLog &log) {
    std::vector<Report> reports;
    for (size_t i = 0; i < log.events.size(); ++i) {
        unsigned k = 0;
        int value = 0;
        // Events of any other form, and requests below 5, are not statistics and are skipped.
        if (std::sscanf(log.events[i].c_str(), "ioctl %u %d", &k, &value) != 2 || k < 5) continue;
        if (k == 5) reports.push_back({i > 0 ? log.events[i - 1] : "", {}});
        EXPECT_FALSE(reports.empty());
        if (reports.empty()) continue;
        EXPECT_EQ(reports.back().values.size(), k - 5) << "request " << k << " out of order";
        reports.back().values.push_back(value);
    }
    return reports;
}

// frames and samples shape the single channel, and callUs is the time each engine call appears to
// take. reports is the expected number of reports; average and maximum are the last two values of
// the last one.
struct StatsCase {
    const char *name;
    uint32_t frames;
    int samples;
    int64_t callUs;
    int reports;
    int32_t average;  // of the last report
    int32_t maximum;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const StatsCase &c, std::ostream *out) { *out << c.name; }

class StatsReportTest : public ChannelTest, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(StatsReportTest, EveryFiftyFramesAfterTheWrite) {
    const StatsCase &c = GetParam();
    // Every engine call is timed at c.callUs microseconds by the fixture's clock. One call is made
    // per block step of 32 samples, so a frame of 160 samples makes 5 calls.
    captured_.callUs = c.callUs;
    PassEngine().levels[0] = -30;  // Sin
    PassEngine().levels[1] = -41;  // Rin
    PassEngine().levels[2] = -33;  // Sin average
    PassEngine().levels[3] = -44;  // Rin average
    ChannelPlan channel;
    channel.frames = c.frames;
    channel.samplesPerFrame = c.samples;
    Run(OneChannel(channel));

    const ChannelLog log = card_->Log(0);
    EXPECT_EQ(log.framesRead, c.frames);
    const std::vector<Report> reports = Reports(log);
    ASSERT_EQ(static_cast<int>(reports.size()), c.reports);
    EXPECT_EQ(PassEngine().statsCalls.load(), c.reports);
    // Each report follows the write of the frame that triggered it. The write carries 2 bytes per
    // sample, for example 160 samples give "write 320".
    const std::string answer = "write " + std::to_string(2 * c.samples);
    for (const Report &r : reports) EXPECT_EQ(r.before, answer);
    if (c.reports > 0) {
        // The levels come out Rin before Sin, each followed by its average, then the average and
        // maximum frame time. At 5 calls of 100 us a frame both are 500.
        const std::vector<int32_t> want = {-41, -30, -44, -33, c.average, c.maximum};
        EXPECT_EQ(reports.back().values, want);
        // The request handed to the engine asks for levels (LevelsOff 0), with each level field
        // set to 65535 before the call.
        const QuarixEcChannelStats &in = PassEngine().lastStatsIn;
        EXPECT_EQ(in.LevelsOff, 0);
        EXPECT_EQ(in.SinLevel, 65535);
        EXPECT_EQ(in.RinLevel, 65535);
        EXPECT_EQ(in.SinLevelAverage, 65535);
        EXPECT_EQ(in.RinLevelAverage, 65535);
    }
    EXPECT_EQ(captured_.console, "");
    ExpectCleanEnd();
}

// A report is sent after every 50th frame, so 49 frames give none and 199 give 3. The average
// covers every frame since the start: 100 frames of 8 samples make 25 calls, 2500 us over 100
// frames, which is 25. It is not taken over the last 50 frames only.
INSTANTIATE_TEST_SUITE_P(
    Table, StatsReportTest,
    ::testing::Values(
        StatsCase{"NoneAt49", 49, 160, 100, 0, 0, 0},
        StatsCase{"FirstAt50", 50, 160, 100, 1, 500, 500},
        StatsCase{"OnePer50", 150, 160, 100, 3, 500, 500},
        StatsCase{"StillOneAt199", 199, 160, 100, 3, 500, 500},
        // 50 frames of 8 samples: 12 calls, total 1200 over 50 frames.
        StatsCase{"FramesOf8", 50, 8, 100, 1, 24, 100},
        // 100 frames of 8 samples: 25 calls, total 2500 over 100 frames.
        StatsCase{"FramesOf8Twice", 100, 8, 100, 2, 25, 100},
        // Calls of 1.5 s count whole: five of them make a frame of 7.5 s.
        StatsCase{"CallsOverASecond", 50, 160, 1500000, 1, 7500000, 7500000}),
    [](const ::testing::TestParamInfo<StatsCase> &info) { return std::string(info.param.name); });

// The first statistics query fails. The channel then ends after frame 50's write: no report is
// sent, and the device is closed.
TEST_F(ChannelTest, FailedStatisticsQueryEndsTheChannel) {
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon" : "console");
        // The fixture's SetUp runs once for both passes, so the engine, the capture buffers and
        // the shutdown flag are reset here.
        simcard::PassEngineReset();
        captured_ = {};
        svcShutdown = 0;
        svcDaemonMode = daemon ? 1 : 0;
        PassEngine().statsFailCall = 1;
        PassEngine().statsStatus = QUARIX_EC_ERR_NO_INSTANCE;
        ChannelPlan channel;
        channel.frames = 80;
        Run(OneChannel(channel));
        if (daemon) {
            EXPECT_EQ(captured_.console, "");
            ASSERT_EQ(captured_.log.size(), 1u);
            EXPECT_EQ(captured_.log[0].first, LOG_ERR);
            // The engine status is printed as eight zero-padded lowercase hex digits.
            EXPECT_EQ(captured_.log[0].second, "ERROR - QuarixApiEcChannelStatsGet: 0x0b002000");
        } else {
            EXPECT_EQ(captured_.console, "ERROR - QuarixApiEcChannelStatsGet: 0x0b002000\n");
            EXPECT_TRUE(captured_.log.empty());
        }
        const ChannelLog log = card_->Log(0);
        // Exactly 50 frames are read: the query follows the 50th frame's write and ends the
        // channel before any further read.
        EXPECT_EQ(log.framesRead, 50u);
        EXPECT_TRUE(Reports(log).empty());
        ASSERT_GE(log.events.size(), 2u);
        EXPECT_EQ(log.events[log.events.size() - 2], "write 320");
        EXPECT_EQ(log.events.back(), "close");
        ExpectCleanEnd();
    }
}

// Returns the file's contents byte for byte, with no newline translation.
std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of block steps first to last, perStep bytes each.
std::vector<uint8_t> Records(int32_t first, int32_t last, int32_t perStep) {
    // For example Records(1, 3, 381) is 1143 bytes: the 381 bytes of step 1, then those of steps 2
    // and 3.
    std::vector<uint8_t> bytes;
    for (int32_t step = first; step <= last; ++step) {
        for (int32_t i = 0; i < perStep; ++i) bytes.push_back(PassDiagByte(step, i));
    }
    return bytes;
}

// Runs each test with diagnostic mode on. Files lists the directory's names sorted, so comparisons
// do not depend on directory order. The error_code overload turns a missing directory into an
// empty list instead of an exception.
class DiagFileTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        svcDiagnosticMode = 1;
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(diagDir_, error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string PathOf(const std::string &name) const { return diagDir_ + "/" + name; }
};

// The bytes the pass-through engine emits for each block step while diagnostics are on.
constexpr int32_t kPerStep = 381;

// 20 frames of 160 samples are 3200 samples, which is 100 steps of 32. One file holds records 1 to
// 100 in order: 38100 bytes.
TEST_F(DiagFileTest, HoldsTheRecordsOfEveryCallInOrder) {
    UseDiagDirectory();
    PassEngine().diagBytesPerStep = kPerStep;
    ChannelPlan channel;
    channel.frames = 20;  // 100 block steps of 381 bytes
    Run(OneChannel(channel));
    EXPECT_EQ(captured_.console, "");
    const std::string name = std::string(kFirstName) + ".sec";
    ASSERT_EQ(Files(), std::vector<std::string>{name});
    EXPECT_EQ(ReadBytes(PathOf(name)), Records(1, 100, kPerStep));
    ExpectCleanEnd();
}

TEST_F(DiagFileTest, EachReinitialisationBeginsANewFile) {
    UseDiagDirectory();
    PassEngine().diagBytesPerStep = kPerStep;
    // Each new file is named one second later than the one before it.
    captured_.localStepSeconds = 1;
    ChannelPlan channel;
    channel.frames = 10;
    // The first file gets no records. Frames 1 to 4 are 640 samples, 20 steps, and their records
    // go to the second file. Frames 5 to 10 are 960 samples, steps 21 to 50, and go to the third
    // file.
    channel.priorityBefore = {1, 5};  // the first file stays empty
    Run(OneChannel(channel));
    EXPECT_EQ(captured_.console, "");
    const std::vector<std::string> want = {"quarix_diag_chan0_20070503_14h05m09s.sec",
                                           "quarix_diag_chan0_20070503_14h05m10s.sec",
                                           "quarix_diag_chan0_20070503_14h05m11s.sec"};
    ASSERT_EQ(Files(), want);
    EXPECT_EQ(ReadBytes(PathOf(want[0])).size(), 0u);
    EXPECT_EQ(ReadBytes(PathOf(want[1])), Records(1, 20, kPerStep));
    EXPECT_EQ(ReadBytes(PathOf(want[2])), Records(21, 50, kPerStep));
    ExpectCleanEnd();
}

TEST_F(DiagFileTest, ReinitialisationsInOneSecondNeverEmptyAFileOfTheRun) {
    UseDiagDirectory();
    // A file of an earlier run with the first name is emptied and reused; one
    // with the second name is left alone.
    const std::string first = std::string(kFirstName) + ".sec";
    // Files left over from an earlier run under the first two names the run would use.
    std::ofstream(PathOf(first)) << "an earlier run";
    std::ofstream(PathOf(std::string(kFirstName) + "_1.sec")) << "an earlier run too";
    PassEngine().diagBytesPerStep = kPerStep;
    ChannelPlan channel;
    channel.frames = 10;
    // All three files share one second. The first name is reused and gets frames 1 and 2, which
    // are 10 steps. "_1" is taken, so the next files are "_2", with steps 11 to 25, and "_3", with
    // steps 26 to 50.
    channel.priorityBefore = {3, 6};
    Run(OneChannel(channel));
    EXPECT_EQ(captured_.console, "");
    const std::string base = kFirstName;
    const std::vector<std::string> want = {base + ".sec", base + "_1.sec", base + "_2.sec",
                                           base + "_3.sec"};
    ASSERT_EQ(Files(), want);
    EXPECT_EQ(ReadBytes(PathOf(want[0])), Records(1, 10, kPerStep));
    const std::string older = "an earlier run too";
    EXPECT_EQ(ReadBytes(PathOf(want[1])), std::vector<uint8_t>(older.begin(), older.end()));
    EXPECT_EQ(ReadBytes(PathOf(want[2])), Records(11, 25, kPerStep));
    EXPECT_EQ(ReadBytes(PathOf(want[3])), Records(26, 50, kPerStep));
    ExpectCleanEnd();
}

// No bytes per step are set, so no records are written. The file made for the channel is removed
// at its end, whether or not the device could be opened. Initialisation still runs once in each
// case.
TEST_F(DiagFileTest, AChannelWithoutRecordsLeavesNoFile) {
    UseDiagDirectory();
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "ran its frames" : "device could not be opened");
        simcard::PassEngineReset();
        captured_ = {};
        svcShutdown = 0;
        ChannelPlan channel;
        channel.frames = 3;
        channel.nodePresent = opened;
        CardPlan plan = OneChannel(channel);
        plan.listed = opened;
        Run(plan);
        EXPECT_TRUE(Files().empty());
        EXPECT_EQ(PassEngine().initializeCalls.load(), 1);
        EXPECT_EQ(card_->Log(0).framesRead, opened ? 3u : 0u);
        ExpectCleanEnd();
    }
}

// The file is made before the first initialisation, which fails. The file stays empty, and no
// device is opened. The console shows the status, the configuration and the exit line.
TEST_F(DiagFileTest, AFailedFirstInitialisationLeavesTheEmptyFile) {
    UseDiagDirectory();
    PassEngine().initFailCall = 1;
    PassEngine().initStatus = QUARIX_EC_ERR_TRANSFORM_SPEC;
    ChannelPlan channel;
    channel.frames = 3;
    Run(OneChannel(channel));
    EXPECT_EQ(captured_.console,
              "ERROR - QuarixApiEcChannelInitialize: 0x0b008001\n"
              "Configuration:\n"
              "  EC mode (ACTIVE) - NLP (ON) - SoutANR (OFF) - RinANR (OFF) - AEC (OFF) - CN (ON)\n"
              "  Default ERL (9 dB) - SoutANR ratio (12 dB) - SoutANR segregation (18) - Diag "
              "mode (TDM FULL)\n"
              "  RinANR ratio (12 dB) - RinANR segregation (18)\n"
              "Channel 0 exiting due to initialization error(s)...\n");
    const std::string name = std::string(kFirstName) + ".sec";
    ASSERT_EQ(Files(), std::vector<std::string>{name});
    EXPECT_EQ(ReadBytes(PathOf(name)).size(), 0u);
    EXPECT_FALSE(card_->AnyOpened());
    ExpectCleanEnd();
}

// Two ways the file cannot be made. The first is a diagnostic directory that was never created.
// The second is a symbolic link planted under the file's name. In both, the channel reports the
// open failure, never initialises, opens no device, and leaves the link and its target untouched.
TEST_F(DiagFileTest, AFileThatCannotBeMadeKeepsTheChannelFromStarting) {
    const std::string path = diagDir_ + "/" + kFirstName + ".sec";
    const std::string target = root_ + "/precious";
    for (const bool planted : {false, true}) {
        for (const bool daemon : {false, true}) {
            SCOPED_TRACE(std::string(planted ? "link planted" : "no directory") +
                         (daemon ? ", daemon" : ", console"));
            simcard::PassEngineReset();
            captured_ = {};
            svcShutdown = 0;
            svcDaemonMode = daemon ? 1 : 0;
            if (planted) {
                UseDiagDirectory();
                std::ofstream(target) << "keep me";
                (void)unlink(path.c_str());
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            }
            ChannelPlan channel;
            channel.frames = 3;
            Run(OneChannel(channel));
            if (daemon) {
                const std::vector<std::pair<int, std::string>> want = {
                    {LOG_ERR, "ERROR:  Could not open diagnostic file " + path},
                    {LOG_ERR, "Channel 0 exiting due to initialization error(s)..."}};
                EXPECT_EQ(captured_.log, want);
                EXPECT_EQ(captured_.console, "");
            } else {
                EXPECT_EQ(captured_.console, "\nERROR:  Could not open diagnostic file " + path +
                                                 "\nChannel 0 exiting due to initialization "
                                                 "error(s)...\n");
            }
            EXPECT_EQ(PassEngine().initializeCalls.load(), 0);
            EXPECT_FALSE(card_->AnyOpened());
            if (planted) {
                const std::string kept = "keep me";
                EXPECT_EQ(ReadBytes(target), std::vector<uint8_t>(kept.begin(), kept.end()));
                EXPECT_TRUE(std::filesystem::is_symlink(path));
            }
            ExpectCleanEnd();
        }
    }
}

// A FIFO under the name of the next file is no diagnostic file: the channel
// does not wait in the open for a reader, nor write to one that is there.
TEST_F(DiagFileTest, AFifoInPlaceOfTheFileKeepsTheChannelFromStarting) {
    const std::string path = diagDir_ + "/" + kFirstName + ".sec";
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader holds it open" : "no reader");
        simcard::PassEngineReset();
        captured_ = {};
        svcShutdown = 0;
        UseDiagDirectory();
        (void)unlink(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // The reader opens non-blocking, so this thread does not wait for a writer. held is -1
        // when there is no reader.
        const int held = reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        // Should the open wait after all, a late reader lets it go on.
        std::promise<void> done;
        // If Run has not finished within 5 s, this thread opens a late reader and holds it for up
        // to 30 s more. That lets an open that waits go on, so the test fails instead of hanging.
        std::thread rescue([&path, ended = done.get_future()] {
            if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
            const int late = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            (void)ended.wait_for(std::chrono::seconds(30));
            if (late >= 0) close(late);
        });
        ChannelPlan channel;
        channel.frames = 3;
        Run(OneChannel(channel));
        // Completing the promise before join lets the rescue thread return at once.
        done.set_value();
        rescue.join();
        if (held >= 0) close(held);
        EXPECT_EQ(captured_.console, "\nERROR:  Could not open diagnostic file " + path +
                                         "\nChannel 0 exiting due to initialization error(s)...\n");
        EXPECT_EQ(PassEngine().initializeCalls.load(), 0);
        EXPECT_FALSE(card_->AnyOpened());
        struct stat status{};
        // lstat checks the name itself: the FIFO is still in place and was not replaced by a
        // regular file.
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        ExpectCleanEnd();
    }
}

TEST_F(DiagFileTest, ACountBeyondTheBufferIsAFailedWrite) {
    UseDiagDirectory();
    svcDaemonMode = 1;
    PassEngine().diagBytesPerStep = kPerStep;
    // The engine reports a byte count 2060 beyond its records, which the channel treats as a
    // failed write with errno 75.
    PassEngine().diagCountExtra = 2060;  // the buffer's size on top of the records
    ChannelPlan channel;
    channel.frames = 3;
    Run(OneChannel(channel));
    const std::string name = std::string(kFirstName) + ".sec";
    const std::vector<std::pair<int, std::string>> want = {
        {LOG_ERR, "ERROR:  writing to diagnostic file " + PathOf(name) +
                      " (errno 75 = Value too large for defined data type) on channel 0"}};
    EXPECT_EQ(captured_.log, want);
    // The first call, at sample 31 of the first frame, fails: nothing is
    // written, so the file goes at the channel's end; samples 0 to 30 are
    // answered.
    EXPECT_TRUE(Files().empty());
    const ChannelLog log = card_->Log(0);
    EXPECT_EQ(log.framesRead, 1u);
    EXPECT_EQ(log.sout.size(), 31u);
    ExpectCleanEnd();
}

// The file size limit is set in a forked child so it never applies to the test process. SIGXFSZ is
// ignored, so a write past the limit fails with errno 27 instead of ending the child. The child
// sends back console text, frames read, samples answered, live instances and closes, separated by
// "|".
TEST_F(DiagFileTest, AWriteLimitEndsTheChannelAndKeepsTheBytesWritten) {
    UseDiagDirectory();
    PassEngine().diagBytesPerStep = kPerStep;
    constexpr rlim_t kLimit = 1000;  // two records and part of the third
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        const rlimit limit{kLimit, kLimit};
        std::signal(SIGXFSZ, SIG_IGN);
        // The parent's exit-status check fails on any status other than 0.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        ChannelPlan channel;
        channel.frames = 3;
        Run(OneChannel(channel));
        const ChannelLog log = card_->Log(0);
        std::string out = captured_.console + "|" + std::to_string(log.framesRead) + "|" +
                          std::to_string(log.sout.size()) + "|" +
                          std::to_string(PassEngine().liveInstances.load()) + "|" +
                          std::to_string(log.closes);
        (void)!write(pipeFds[1], out.data(), out.size());
        _exit(0);
    }
    // Closing the parent's write end lets the read loop see end of file once the child exits.
    close(pipeFds[1]);
    std::string out;
    char buffer[512];
    // Reads until the child's end closes (0) or read fails.
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string name = std::string(kFirstName) + ".sec";
    // The third block step of frame 1 completes at sample 95: samples 0 to 94
    // are answered, then the channel ends with its device closed.
    EXPECT_EQ(out, "\nERROR:  writing to diagnostic file " + PathOf(name) +
                       " (errno 27 = File too large)\n|1|95|0|1");
    // 1000 bytes are two full records of 381 bytes, 762 in all, plus the first 238 bytes of the
    // third.
    std::vector<uint8_t> want = Records(1, 3, kPerStep);
    want.resize(kLimit);
    ASSERT_EQ(Files(), std::vector<std::string>{name});
    EXPECT_EQ(ReadBytes(PathOf(name)), want);
}

TEST_F(ChannelTest, WithoutDiagnosticModeNoBufferNoFileAndReportsAllTheSame) {
    UseDiagDirectory();
    svcDiagnosticMode = 0;
    PassEngine().diagBytesPerStep = kPerStep;
    ChannelPlan channel;
    channel.frames = 50;
    Run(OneChannel(channel));
    // With diagnostics off, the engine is configured with no diagnostic mode and no buffer. No
    // file appears even though bytes per step are set.
    EXPECT_EQ(PassEngine().lastConfig.DiagMode, 0);
    EXPECT_EQ(PassEngine().lastConfig.DiagBufferBytes, 0);
    EXPECT_TRUE(std::filesystem::is_empty(diagDir_));
    const std::vector<Report> reports = Reports(card_->Log(0));
    ASSERT_EQ(reports.size(), 1u);
    // Statistics reports still go out after 50 frames. The four levels are whatever the freshly
    // reset engine returns, and the 500 us average and maximum come from 5 calls of 100 us per
    // frame.
    EXPECT_EQ(reports[0].values, (std::vector<int32_t>{-89, -89, -89, -89, 500, 500}));
    EXPECT_EQ(captured_.console, "");
    ExpectCleanEnd();
}

}  // namespace
