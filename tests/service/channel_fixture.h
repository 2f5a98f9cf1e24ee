// A channel thread run in process against the simulated card and the
// pass-through engine, with a fake clock, a fake local time and the messages
// captured: the fixture of the channel and statistics tests.
#ifndef QUARIX_TESTS_SERVICE_CHANNEL_FIXTURE_H
#define QUARIX_TESTS_SERVICE_CHANNEL_FIXTURE_H

#include "service/svc_channel.h"
#include "service/svc_context.h"
#include "service/svc_main.h"
#include "service/svc_platform.h"
#include "simcard/passthrough_engine.h"
#include "simcard/sim_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace channel_fixture {

using simcard::CardPlan;
using simcard::ChannelLog;
using simcard::ChannelPlan;
using simcard::PassEngine;

struct Captured {
    std::string console;
    std::vector<std::pair<int, std::string>> log;
    std::vector<unsigned> sleeps;
    // The monotonic clock: the channel reads it before and after every engine
    // call; a call takes callUs, the time between calls gapUs.
    int64_t clockUs = 0;
    int64_t callUs = 100;
    int64_t gapUs = 37;
    int64_t clockReads = 0;
    // The local time: 14:05:09 on 3 May 2007, stepSeconds later at every reading.
    int localStepSeconds = 0;
    int localReads = 0;
};

inline int FakeTime(void *user, timespec *now) {
    auto *c = static_cast<Captured *>(user);
    c->clockUs += c->clockReads++ % 2 == 0 ? c->gapUs : c->callUs;
    now->tv_sec = static_cast<time_t>(c->clockUs / 1000000);
    now->tv_nsec = static_cast<long>(c->clockUs % 1000000) * 1000 + 999;
    return 0;
}
inline int FakeLocalTime(void *user, tm *now) {
    auto *c = static_cast<Captured *>(user);
    const int seconds = 9 + c->localStepSeconds * c->localReads++;
    *now = tm{};
    now->tm_year = 107;
    now->tm_mon = 4;
    now->tm_mday = 3;
    now->tm_hour = 14;
    now->tm_min = 5 + seconds / 60;
    now->tm_sec = seconds % 60;
    return 0;
}
inline void FakeSleep(void *user, unsigned us) { static_cast<Captured *>(user)->sleeps.push_back(us); }
inline int FakeScheduler(void *, int, int) { return 0; }
inline void FakeLogOpen(void *) {}
inline void FakeLog(void *user, int level, const char *text) {
    static_cast<Captured *>(user)->log.emplace_back(level, text);
}
inline void FakeLogClose(void *) {}
inline void FakeConsole(void *user, const char *text) { static_cast<Captured *>(user)->console += text; }

class ChannelTest : public ::testing::Test {
public:
    // The engine behind the channel: the pass-through engine unless a test
    // puts the real one here before it runs.
    SvcEngineOps engine_ = simcard::PassEngineOps();

protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarix-channel-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        diagDir_ = root_ + "/velmaro";
        simcard::PassEngineReset();
        svcShutdown = 0;
        svcDaemonMode = 0;
        svcDiagnosticMode = 0;
    }
    void TearDown() override {
        svcDaemonMode = 1;
        svcDiagnosticMode = 0;
        svcShutdown = 0;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Runs channel `index` of a card made from plan until the channel ends;
    // the channel stops by itself or once it has played its frames.
    void Run(CardPlan plan, int index = 0, int32_t tailLength = 64, int32_t defaultErl = 9) {
        plan.root = root_ + "/card";
        plan.idleWait = false;
        card_ = std::make_unique<simcard::SimCard>(plan);
        card_->OnChannelDone([](int) { svcShutdown = 1; });
        procDevices_ = card_->ProcDevicesPath();
        deviceDir_ = card_->DeviceDir();
        platform_ = SvcPlatform{
            {procDevices_.c_str(), deviceDir_.c_str(), "/nonexistent/quarixd.pid",
             "/nonexistent/quarixd.conf", diagDir_.c_str()},
            card_->DeviceOps(),
            {&captured_, FakeTime, FakeLocalTime, FakeSleep, FakeScheduler, FakeLogOpen, FakeLog,
             FakeLogClose, FakeConsole},
            engine_,
            "x86-64",
            "May  3 2007",
            "10:14:08",
            "OpenSSL test",
        };
        context_ = std::make_unique<SvcContext>();
        context_->platform = &platform_;
        context_->diagDirectoryFd = diagDirectory_ ? SvcDiagDirectoryMake(diagDir_.c_str()) : -1;
        if (diagDirectory_) {
            EXPECT_GE(context_->diagDirectoryFd, 0);
        }
        SvcChannelRec &record = context_->channelRecords[index];
        record.index = index;
        record.context = context_.get();
        record.tailLength = tailLength;
        record.defaultErl = defaultErl;
        record.running = 7;  // must end 0 whatever happens
        record_ = &record;
        SvcChannelRun(&record);
        if (context_->diagDirectoryFd >= 0) close(context_->diagDirectoryFd);
        context_->diagDirectoryFd = -1;
    }

    // The diagnostic directory exists (made as "-d" makes it) and the channel
    // gets it.
    void UseDiagDirectory() {
        diagDirectory_ = true;
        const int fd = SvcDiagDirectoryMake(diagDir_.c_str());
        ASSERT_GE(fd, 0);
        close(fd);
    }

    // What every channel end must show: the descriptor closed once if it was
    // opened, every engine instance released, running 0.
    void ExpectCleanEnd(int index = 0) const {
        const ChannelLog log = card_->Log(index);
        EXPECT_EQ(log.closes, log.opens);
        EXPECT_LE(log.opens, 1);
        EXPECT_EQ(card_->BadCloses(), 0);
        EXPECT_EQ(PassEngine().liveInstances.load(), 0);
        EXPECT_EQ(PassEngine().unreleasedReinits.load(), 0);
        EXPECT_EQ(PassEngine().releaseCalls.load() >= PassEngine().initializeCalls.load(), true);
        EXPECT_EQ(record_->running.load(), 0);
    }

    static CardPlan OneChannel(ChannelPlan channel) {
        CardPlan plan;
        plan.channels = {channel};
        return plan;
    }

    std::string root_;
    std::string procDevices_, deviceDir_, diagDir_;
    bool diagDirectory_ = false;
    Captured captured_;
    SvcPlatform platform_{};
    std::unique_ptr<simcard::SimCard> card_;
    std::unique_ptr<SvcContext> context_;
    SvcChannelRec *record_ = nullptr;
};

}  // namespace channel_fixture

#endif
