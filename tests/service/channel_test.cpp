// A channel thread run in process against the simulated card and the
// pass-through engine: the frame road, the device protocol, the failure table
// and the opening of the device.
#include "tests/service/channel_fixture.h"

#include "dsp/core/memory.h"
#include "engine/quarix_ec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using simcard::CardPlan;
using simcard::ChannelLog;
using simcard::ChannelPlan;
using simcard::Fault;
using simcard::FaultKind;
using simcard::PassEngine;
using channel_fixture::ChannelTest;

// The engine configuration every channel hands to the engine, field by field.
QuarixEcChannelConfig ExpectedConfig(int32_t tailLength, int32_t defaultErl, int32_t diagMode) {
    // Starts from value-initialised zeros, so every field this function does not name is expected
    // to be zero in the 26-word comparison the tests make. Only DefaultErl, TailLength and
    // DiagMode vary with the arguments.
    QuarixEcChannelConfig c{};
    c.EcMode = 1;
    c.Nlp = 1;
    c.RinNlp = 0;
    c.SoutAnr = 0;
    c.SoutAnrRatio = 2;
    c.SoutAnrSegregation = 18;
    c.RinAnr = 0;
    c.RinAnrRatio = 2;
    c.RinAnrSegregation = 18;
    c.DefaultErl = defaultErl;
    c.SpareDb = 6;
    c.Cn = 1;
    c.TailLength = tailLength;
    c.BulkDelay = 0;
    // Blocks of 32 samples: the same block length that ExpectedSout and the block-step counts in
    // the tests below assume.
    c.SamplesPerCall = 32;
    // The tests pass 2 when svcDiagnosticMode is set and 0 otherwise.
    c.DiagMode = diagMode;
    c.RinDcRemoval = 1;
    c.SinDcRemoval = 1;
    c.RinAlcLevel = 12;
    c.SoutAlcLevel = 12;
    c.WideBand = 0;
    c.ToneDetect = 1;
    return c;
}

// The Sout that a pass-through engine behind the service must give: Sin 64
// samples late, with zeros first; a re-initialisation in block b loses the
// engine's held block, so positions 32(b+1) to 32(b+2)-1 are zero too.
std::vector<int16_t> ExpectedSout(const std::vector<int16_t> &sin, size_t length,
                                  const std::vector<size_t> &reinitAtSample) {
    // Zero-filled, so the first 64 positions stay silent as the pass-through delay requires, and
    // any position not copied below reads as zero.
    std::vector<int16_t> out(length, 0);
    for (size_t t = 64; t < length; ++t) out[t] = sin[t - 64];
    for (size_t s : reinitAtSample) {
        // First sample of the block after the one holding s. For s = 80, 80 / 32 = 2 is the block
        // 64..95, so from = 96 and positions 96 to 127 are cleared.
        const size_t from = (s / 32 + 1) * 32;
        // Bounded by length, so a re-initialisation in one of the last blocks cannot index past
        // the end of out.
        for (size_t t = from; t < from + 32 && t < length; ++t) out[t] = 0;
    }
    return out;
}

// Twenty frames of 160 samples are 3200 samples, and 3200 / 32 = 100 block steps, five per frame.
TEST_F(ChannelTest, FramesOf160RunFiveBlocksAndComeBack64SamplesLate) {
    ChannelPlan channel;
    channel.frames = 20;
    channel.samplesPerFrame = 160;
    // A non-default tail length of 128 and an ERL of -3 show that both travel from the channel
    // record to the device settings and to the engine configuration.
    Run(OneChannel(channel), 0, 128, -3);
    const ChannelLog log = card_->Log(0);
    EXPECT_EQ(log.framesRead, 20u);
    EXPECT_EQ(record_->frameCount, 20u);
    EXPECT_EQ(log.answerMismatches, 0);
    EXPECT_EQ(PassEngine().blockSteps.load(), 100);
    ASSERT_EQ(log.sout.size(), 3200u);
    EXPECT_EQ(log.sout, ExpectedSout(log.sinPlayed, 3200, {}));
    // The settings sent to the device as (request, value) pairs, in order: tail length 128 and ERL
    // -3 appear in the first and third, and the other three carry 0.
    const std::vector<std::pair<unsigned, int32_t>> settings = {
        {0, 128}, {1, 0}, {2, -3}, {3, 0}, {4, 0}};
    EXPECT_EQ(log.requests, settings);
    ASSERT_GE(log.events.size(), 6u);
    EXPECT_EQ(log.events[0], "open");
    const QuarixEcChannelConfig want = ExpectedConfig(128, -3, 0);
    // Compares only the first 26 int32 words of the configuration the engine last received.
    EXPECT_EQ(std::memcmp(&PassEngine().lastConfig, &want, 26 * sizeof(int32_t)), 0);
    EXPECT_EQ(captured_.console, "");
    // Exactly one initialisation: without a priority event, the instance made at the start serves
    // every block.
    EXPECT_EQ(PassEngine().initializeCalls.load(), 1);
    ExpectCleanEnd();
}

TEST_F(ChannelTest, FramesOf8RunABlockEveryFourthFrame) {
    ChannelPlan channel;
    channel.frames = 12;
    // Twelve frames of 8 samples are 96 samples, so 96 / 32 = 3 blocks, one completed on every
    // fourth frame.
    channel.samplesPerFrame = 8;
    Run(OneChannel(channel));
    const ChannelLog log = card_->Log(0);
    EXPECT_EQ(PassEngine().blockSteps.load(), 3);
    int writes = 0;
    for (const std::string &e : log.events) {
        // rfind at position 0 is a prefix test: it picks out the write events whatever their byte
        // count.
        if (e.rfind("write", 0) == 0) {
            // Every frame is answered with a write of its own size, 8 samples of 2 bytes,
            // including the frames in which no block completed: twelve writes against three
            // blocks.
            EXPECT_EQ(e, "write 16");
            ++writes;
        }
    }
    EXPECT_EQ(writes, 12);
    EXPECT_EQ(log.sout, ExpectedSout(log.sinPlayed, 96, {}));
    ExpectCleanEnd();
}

TEST_F(ChannelTest, DiagnosticModeHandsTheEngineABuffer) {
    // Set before Run, so the channel starts in diagnostic mode and hands the engine DiagMode 2.
    svcDiagnosticMode = 1;
    UseDiagDirectory();
    ChannelPlan channel;
    channel.frames = 4;
    Run(OneChannel(channel));
    const QuarixEcChannelConfig want = ExpectedConfig(64, 9, 2);
    EXPECT_EQ(std::memcmp(&PassEngine().lastConfig, &want, 26 * sizeof(int32_t)), 0);
    // Without a buffer the stand-in engine would fail every block, as the real one does.
    EXPECT_EQ(captured_.console, "");
    // Four frames of the default 160 samples give 640 Sout samples: all four frames were answered.
    EXPECT_EQ(card_->Log(0).sout.size(), 640u);
    ExpectCleanEnd();
}

TEST_F(ChannelTest, PriorityEventStartsAFreshInstanceThatFinishesTheHalfBlock) {
    // Run is called twice in one test while SetUp ran only once, so the pass-through engine's
    // counters and the shutdown flag are reset by hand before each run.
    for (const bool withData : {true, false}) {
        SCOPED_TRACE(withData ? "POLLPRI with POLLIN" : "POLLPRI alone");
        simcard::PassEngineReset();
        svcShutdown = 0;
        ChannelPlan channel;
        channel.frames = 10;
        channel.samplesPerFrame = 80;
        // With 80-sample frames, the event is expected after the first frame, at sample 80, which
        // is where ExpectedSout places the re-initialisation below.
        channel.priorityBefore = {2};
        channel.priorityWithData = withData;
        Run(OneChannel(channel));
        const ChannelLog log = card_->Log(0);
        EXPECT_EQ(log.readsAfterPriority, 0);
        // One initialisation at the start and one for the priority event.
        EXPECT_EQ(PassEngine().initializeCalls.load(), 2);
        EXPECT_EQ(log.framesRead, 10u);
        // The block that was half full (samples 64 to 79) when the event came
        // is finished in the new instance: only the engine's held block is lost.
        EXPECT_EQ(log.sout, ExpectedSout(log.sinPlayed, 800, {80}));
        EXPECT_EQ(captured_.console, "");
        ExpectCleanEnd();
    }
}

// Behind the real engine every re-initialisation releases the previous
// instance's transform set, and the end of the channel releases the last: no
// library block stays behind.
TEST_F(ChannelTest, RealEngineReinitialisationsKeepNoBlocks) {
    // Swaps the pass-through operations for the real engine's entry points. Run copies engine_
    // into the platform, so the swap must happen before Run.
    engine_ = {&QuarixEcChannelConfigDefault, QuarixEcVersionGet, QuarixApiEcChannelGetInstanceSize,
               QuarixApiEcChannelInitialize, QuarixApiEcChannelProcess, QuarixApiEcChannelStatsGet,
               QuarixApiEcChannelRelease};
    // Baseline of live library blocks, taken before the channel starts, so that blocks held
    // elsewhere do not count.
    const int64_t live = dsp::alloc_hooks::LiveBlockCount();
    ChannelPlan channel;
    channel.frames = 40;
    channel.samplesPerFrame = 160;
    // Six priority events give six re-initialisations on top of the first. Each must release the
    // instance it replaces for the count to come back to the baseline.
    channel.priorityBefore = {5, 10, 15, 20, 25, 30};
    Run(OneChannel(channel));
    EXPECT_EQ(card_->Log(0).framesRead, 40u);
    EXPECT_EQ(dsp::alloc_hooks::LiveBlockCount(), live);
}

struct FailureCase {
    const char *name;
    std::vector<Fault> faults;
    int samplesPerFrame;
    int32_t tailLength;
    int32_t initFailCall;
    int32_t processFailStep;
    uint32_t sizeStatus;
    bool daemon;
    // Text expected on the console (daemon: the log text at LOG_ERR); "@" is
    // replaced by the device path.
    const char *report;
    uint32_t framesRead;       // frames read before the channel ended (or all 6)
    std::vector<int> answers;  // bytes of every Sout write, in order
};

// Lets gtest name a parameter by the case's name rather than printing the struct's bytes.
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class ChannelFailureTest : public ChannelTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChannelFailureTest, EndsAsItShould) {
    const FailureCase &f = GetParam();
    // Daemon mode sends the report to the log; otherwise it goes to the console, which is what the
    // branch below checks.
    svcDaemonMode = f.daemon ? 1 : 0;
    // Sets up the pass-through engine's injected failures and the status codes they return. The
    // table leaves initFailCall, processFailStep and sizeStatus at 0 where it injects none.
    PassEngine().initFailCall = f.initFailCall;
    PassEngine().initStatus = QUARIX_EC_ERR_TRANSFORM_SPEC;
    PassEngine().processFailStep = f.processFailStep;
    PassEngine().processStatus = QUARIX_EC_ERR_NO_DIAG_BUFFER;
    PassEngine().sizeStatus = f.sizeStatus;
    ChannelPlan channel;
    channel.frames = 6;
    channel.samplesPerFrame = f.samplesPerFrame;
    channel.faults = f.faults;
    // A second initialisation only happens after a priority event, so a case that fails call 2
    // gets one before frame 3. The table expects two frames read before that failure ends the
    // channel.
    if (f.initFailCall == 2) channel.priorityBefore = {3};
    Run(OneChannel(channel), 0, f.tailLength);

    std::string report = f.report;
    // Only the first '@' is replaced; each report holds at most one.
    if (const size_t at = report.find('@'); at != std::string::npos) {
        report.replace(at, 1, card_->DevicePath(0));
    }
    if (f.daemon) {
        EXPECT_EQ(captured_.console, "");
        // Exactly one log entry, at LOG_ERR, while the console stays empty.
        ASSERT_EQ(captured_.log.size(), 1u);
        EXPECT_EQ(captured_.log[0].first, LOG_ERR);
        EXPECT_EQ(captured_.log[0].second, report);
    } else {
        EXPECT_EQ(captured_.console, report);
        EXPECT_TRUE(captured_.log.empty());
    }
    const ChannelLog log = card_->Log(0);
    EXPECT_EQ(log.framesRead, f.framesRead);
    std::vector<int> answers;
    for (const std::string &e : log.events) {
        // Writes recorded with -1 are left out, which is why WriteErrorGoesOn expects five answers
        // for six frames.
        if (e.rfind("write ", 0) == 0 && e.rfind("write -1", 0) != 0) {
            // The byte count follows the six characters of "write ".
            answers.push_back(std::atoi(e.c_str() + 6));
        }
    }
    EXPECT_EQ(answers, f.answers);
    ExpectCleanEnd();
}

const std::vector<int> kAll6x320(6, 320);

// A read or poll failing with EINTR ends the channel at the same point as with EIO, but prints
// nothing. A write failing with EIO is reported and the channel goes on to all six frames, while
// EINTR on a write ends it after two frames are read. POLLNVAL is reported as errno 9. A failing
// block step shortens that frame's answer, to 190 bytes of 2-byte samples. A failure in the first
// initialisation or in the size query ends the channel before any frame is read.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelFailureTest,
    ::testing::Values(
        FailureCase{"ReadOf6Bytes", {{3, FaultKind::kReadBytes, 6}}, 160, 64, 0, 0, 0, false,
                    "\nERROR:  read buffer should be aligned on 4 bytes (6).!!\n", 2, {320, 320}},
        FailureCase{"ReadOf6BytesDaemon", {{3, FaultKind::kReadBytes, 6}}, 160, 64, 0, 0, 0, true,
                    "ERROR:  read buffer should be aligned on 4 bytes (6, chan 0)!!", 2, {320, 320}},
        FailureCase{"ReadOf0Bytes", {{1, FaultKind::kReadBytes, 0}}, 160, 64, 0, 0, 0, false,
                    "\nERROR:  read buffer should be aligned on 4 bytes (0).!!\n", 0, {}},
        FailureCase{"ReadError", {{2, FaultKind::kReadError, EIO}}, 160, 64, 0, 0, 0, false,
                    "\nERROR:  read failure (errno 5 - Input/output error)\n  Terminating channel 0...\n",
                    1, {320}},
        FailureCase{"ReadInterrupted", {{2, FaultKind::kReadError, EINTR}}, 160, 64, 0, 0, 0, false,
                    "", 1, {320}},
        FailureCase{"PollError", {{4, FaultKind::kPollError, EIO}}, 160, 64, 0, 0, 0, false,
                    "\nERROR:  poll failure (errno 5 - Input/output error)\n  Terminating channel 0...\n",
                    3, {320, 320, 320}},
        FailureCase{"PollErrorDaemon", {{4, FaultKind::kPollError, EIO}}, 160, 64, 0, 0, 0, true,
                    "ERROR:  poll failure (errno 5 - Input/output error)\n  Terminating channel 0...",
                    3, {320, 320, 320}},
        FailureCase{"PollInterrupted", {{4, FaultKind::kPollError, EINTR}}, 160, 64, 0, 0, 0, false,
                    "", 3, {320, 320, 320}},
        FailureCase{"PollInvalid", {{2, FaultKind::kPollEvents, POLLNVAL}}, 160, 64, 0, 0, 0, false,
                    "\nERROR:  poll failure (errno 9 - Bad file descriptor)\n  Terminating channel 0...\n",
                    1, {320}},
        FailureCase{"WriteErrorGoesOn", {{2, FaultKind::kWriteError, EIO}}, 160, 64, 0, 0, 0, false,
                    "\nERROR:  writing to kernel space file @ (errno 5 - Input/output error)\n", 6,
                    {320, 320, 320, 320, 320}},
        FailureCase{"WriteErrorDaemon", {{2, FaultKind::kWriteError, EIO}}, 160, 64, 0, 0, 0, true,
                    "ERROR:  writing to kernel space file @ (errno 5 - Input/output error) on channel 0",
                    6, {320, 320, 320, 320, 320}},
        FailureCase{"WriteInterruptedEnds", {{2, FaultKind::kWriteError, EINTR}}, 160, 64, 0, 0, 0,
                    false,
                    "\nERROR:  writing to kernel space file @ (errno 4 - Interrupted system call)\n",
                    2, {320}},
        // Block step 8 is the third block of frame 2: it completes at sample 95.
        FailureCase{"ProcessFailsMidFrame", {}, 160, 64, 0, 8, 0, false,
                    "ERROR - QuarixApiEcChannelProcess: 0x0b003005 on channel 0\n", 2, {320, 190}},
        // Frames of 31 samples: the first block completes at sample 0 of frame 2.
        FailureCase{"ProcessFailsAtSample0", {}, 31, 64, 0, 1, 0, false,
                    "ERROR - QuarixApiEcChannelProcess: 0x0b003005 on channel 0\n", 2, {62}},
        FailureCase{"InitializeFailsOnPriority", {}, 160, 64, 2, 0, 0, false,
                    "ERROR - QuarixApiEcChannelInitialize: 0x0b008001\n", 2, {320, 320}},
        FailureCase{"TailLength0RefusedAtStart", {}, 160, 0, 0, 0, 0, false,
                    "ERROR - QuarixApiEcChannelInitialize: 0x0b001001\n"
                    "Configuration:\n"
                    "  EC mode (ACTIVE) - NLP (ON) - SoutANR (OFF) - RinANR (OFF) - AEC (OFF) - CN (ON)\n"
                    "  Default ERL (9 dB) - SoutANR ratio (12 dB) - SoutANR segregation (18) - Diag "
                    "mode (OFF)\n"
                    "  RinANR ratio (12 dB) - RinANR segregation (18)\n"
                    "Channel 0 exiting due to initialization error(s)...\n",
                    0, {}},
        FailureCase{"GetInstanceSizeFails", {}, 160, 64, 0, 0, QUARIX_EC_ERR_WIDE_BAND, false,
                    "ERROR - QuarixApiEcChannelGetInstanceSize: 0x0b001000\n"
                    "Channel 0 exiting due to initialization error(s)...\n",
                    0, {}}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A poll that returns POLLHUP or POLLERR without data costs one 50000-microsecond sleep through
// FakeSleep, and the channel then goes on. Two such polls give two sleeps, and all five frames are
// still read.
TEST_F(ChannelTest, ErrorOrHangUpWithoutDataWaitsAPollPeriod) {
    ChannelPlan channel;
    channel.frames = 5;
    channel.faults = {{2, FaultKind::kPollEvents, POLLHUP}, {3, FaultKind::kPollEvents, POLLERR}};
    Run(OneChannel(channel));
    EXPECT_EQ(card_->Log(0).framesRead, 5u);
    EXPECT_EQ(captured_.sleeps, (std::vector<unsigned>{50000, 50000}));
    EXPECT_EQ(captured_.console, "");
    ExpectCleanEnd();
}

struct OpenCase {
    const char *name;
    bool nodePresent;
    bool listed;
    std::string listing;  // replaces the card's listing when not empty
    // Fault injections for the card: node creation failing, and the errno an open of the node
    // fails with (0 for none).
    bool makeNodeFails;
    int openError;
    // Expected outcome: whether a node was created, and whether the channel opened its device.
    bool nodeMade;
    bool opened;
    const char *report;  // "@" stands for the device path
};

void PrintTo(const OpenCase &c, std::ostream *out) { *out << c.name; }

class ChannelOpenTest : public ChannelTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ChannelOpenTest, FindsOrMakesTheNode) {
    const OpenCase &c = GetParam();
    // A channel other than 0, so that the expected node minor number 2 is not mistaken for a
    // default.
    constexpr int kIndex = 2;
    CardPlan plan;
    // The major number the card's listing gives for the module; a created node must carry it.
    plan.major = 241;
    plan.listed = c.listed;
    plan.listing = c.listing;
    plan.makeNodeFails = c.makeNodeFails;
    for (int j = 0; j < 3; ++j) {
        ChannelPlan channel;
        channel.frames = 3;
        channel.nodePresent = c.nodePresent;
        channel.openError = c.openError;
        plan.channels.push_back(channel);
    }
    // All three channels are planned alike, but only channel 2 runs.
    Run(plan, kIndex);
    std::string report = c.report;
    if (const size_t at = report.find('@'); at != std::string::npos) {
        report.replace(at, 1, card_->DevicePath(kIndex));
    }
    EXPECT_EQ(captured_.console, report);
    const std::vector<simcard::NodeMade> nodes = card_->NodesMade();
    if (c.nodeMade) {
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].path, card_->DevicePath(kIndex));
        EXPECT_EQ(nodes[0].major, 241u);
        EXPECT_EQ(nodes[0].minor, static_cast<unsigned>(kIndex));
    } else {
        EXPECT_TRUE(nodes.empty());
    }
    const ChannelLog log = card_->Log(kIndex);
    EXPECT_EQ(log.opens, c.opened ? 1 : 0);
    // An opened channel reads all three planned frames; one that never opened reads none.
    EXPECT_EQ(log.framesRead, c.opened ? 3u : 0u);
    ExpectCleanEnd(kIndex);
}

constexpr char kCouldNotOpen[] =
    "ERROR:  could not open handle to device @ (quarix module not loaded?)\n";

// OnlyLookAlikeEntries lists names that merely contain the module's name, plus its major number
// under block devices, and none of them leads to a node. EntryAmongOthers finds the exact
// character-device entry 241 among others. When the node exists but the open fails, no node is
// made. When the node is missing, gets made, and the open still fails, one node is recorded but
// nothing opens.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelOpenTest,
    ::testing::Values(
        OpenCase{"NodePresent", true, true, "", false, 0, false, true, ""},
        OpenCase{"NodeMissingModuleListed", false, true, "", false, 0, true, true, ""},
        OpenCase{"NodeMissingModuleNotListed", false, false, "", false, 0, false, false,
                 kCouldNotOpen},
        OpenCase{"NodeCreationFails", false, true, "", true, 0, false, false,
                 "\nERROR:  mknod system call failed.  Do you have SU privilege?\n"
                 "ERROR:  could not open handle to device @ (quarix module not loaded?)\n"},
        OpenCase{"OpenRefusedNoNodeTried", true, true, "", false, EACCES, false, false,
                 kCouldNotOpen},
        OpenCase{"SecondOpenFails", false, true, "", false, EACCES, true, false, kCouldNotOpen},
        OpenCase{"OnlyLookAlikeEntries", false, true,
                 "Character devices:\n 240 quarixctl\n 250 xquarix\n\nBlock devices:\n 241 quarix\n",
                 false, 0, false, false, kCouldNotOpen},
        OpenCase{"EntryAmongOthers", false, true,
                 "Character devices:\n  1 mem\n 240 quarixctl\n 241 quarix\n\nBlock devices:\n"
                 "  8 sd\n",
                 false, 0, true, true, ""}),
    [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

// SvcDiagDirectoryMake returns an open descriptor for a directory it accepts and -1 otherwise;
// each accepted descriptor is closed here.
TEST(DiagnosticDirectory, OnlyADirectoryOfOurOwnCounts) {
    char pattern[] = "/tmp/quarix-diagdir-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;

    const std::string made = root + "/velmaro";
    int fd = SvcDiagDirectoryMake(made.c_str());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(std::filesystem::is_directory(made));
    if (fd >= 0) close(fd);
    // A directory made by an earlier call is accepted as it is.
    fd = SvcDiagDirectoryMake(made.c_str());  // exists already: fine
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);

    const std::string link = root + "/link";
    // A symbolic link is refused, even though its target is accepted when named directly.
    ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
    EXPECT_EQ(SvcDiagDirectoryMake(link.c_str()), -1);

    const std::string file = root + "/file";
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_EQ(SvcDiagDirectoryMake(file.c_str()), -1);

    // Handing a directory to another owner needs root, so the foreign-owner check runs only under
    // effective uid 0.
    if (geteuid() == 0) {
        const std::string foreign = root + "/foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(SvcDiagDirectoryMake(foreign.c_str()), -1);
    }

    // Writable by its group or by others, sticky or not: others could place
    // entries under the names of the next files.
    for (const mode_t mode : {0777, 01777, 0775, 0757}) {
        const std::string open = root + "/mode" + std::to_string(mode);
        // Made 0700 and then chmod-ed, because mkdir's mode is masked by the umask and might lose
        // the group and others write bits under test.
        ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
        ASSERT_EQ(chmod(open.c_str(), mode), 0);
        EXPECT_EQ(SvcDiagDirectoryMake(open.c_str()), -1) << std::oct << mode;
    }
    // One that the service makes under a permissive umask is its own all the same.
    const std::string fresh = root + "/fresh";
    // With umask 0, nothing masks the mode the service asks for when it creates the directory, and
    // the call must still return a descriptor. The previous mask is restored at once, so the rest
    // of the process keeps it.
    const mode_t previous = umask(0);
    fd = SvcDiagDirectoryMake(fresh.c_str());
    umask(previous);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    std::filesystem::remove_all(root);
}

}  // namespace
