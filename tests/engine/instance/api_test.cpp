// The channel API: version, release, the 32-sample framing of Process and the
// statistics of a fresh instance.
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(EngineVersion, CopiesEighteenCharactersAndTwoNuls) {
    char text[QUARIX_EC_VERSION_BYTES + 4];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(QuarixEcVersionGet(text), 0u);
    EXPECT_EQ(std::memcmp(text, "QUARIX-01.04.00-PR\0\0xxxx", sizeof text), 0);
}

TEST(EngineRelease, SafeOnZeroedAndTwice) {
    QuarixEcChannelConfig c = ConfigWith(64);
    ASSERT_EQ(QuarixApiEcChannelGetInstanceSize(&c), 0u);
    std::vector<unsigned char> zeroed(static_cast<std::size_t>(c.InstanceBytes));
    EXPECT_EQ(QuarixApiEcChannelRelease(zeroed.data()), 0u);
    EXPECT_EQ(QuarixApiEcChannelRelease(zeroed.data()), 0u);

    Channel ch = Channel::Make(c);
    EXPECT_EQ(QuarixApiEcChannelRelease(ch.instance()), 0u);
    EXPECT_EQ(QuarixApiEcChannelRelease(ch.instance()), 0u);
    EXPECT_EQ(QuarixApiEcChannelInitialize(ch.instance(), &c), 0u);
    EXPECT_EQ(QuarixApiEcChannelRelease(ch.instance()), 0u);
}

// Distinct, recognisable samples of stream s at position i.
int16_t Sample(int stream, int i) { return static_cast<int16_t>(stream * 16384 + 1 + i % 16000); }

// Whatever the call size, Rout and Sout are Rin and Sin one block (32 samples)
// late, and a block step runs each time 32 samples have come in; the same
// when the caller processes in place, Rout over Rin and Sout over Sin.
TEST(EngineProcess, OneBlockLateAtEveryCallSize) {
    constexpr int kDelay = 32;
    for (const bool inPlace : {false, true})
    for (const int32_t perCall : {1, 4, 16, 32, 36, 160}) {
        SCOPED_TRACE(testing::Message() << perCall << " samples per call" << (inPlace ? ", in place" : ""));
        QuarixEcChannelConfig c = ConfigWith(64, 0, perCall);
        c.EcMode = QUARIX_EC_MODE_POWERDOWN;
        Channel ch = Channel::Make(c);
        ScopedTrace trace;
        const int calls = 2 * 160 / perCall + 3;
        std::vector<int16_t> rin(perCall), sin(perCall), rout(perCall), sout(perCall);
        int taken = 0;
        int32_t byteCount = -1;
        for (int call = 0; call < calls; ++call) {
            for (int i = 0; i < perCall; ++i) {
                rin[i] = Sample(0, taken + i);
                sin[i] = Sample(1, taken + i);
            }
            int16_t *routAt = inPlace ? rin.data() : rout.data();
            int16_t *soutAt = inPlace ? sin.data() : sout.data();
            const QuarixEcProcessBuffers io = {rin.data(), sin.data(), routAt, soutAt, &byteCount, nullptr};
            ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
            for (int i = 0; i < perCall; ++i) {
                const int k = taken + i - kDelay;
                ASSERT_EQ(routAt[i], k < 0 ? 0 : Sample(0, k)) << "call " << call << " sample " << i;
                ASSERT_EQ(soutAt[i], k < 0 ? 0 : Sample(1, k)) << "call " << call << " sample " << i;
            }
            taken += perCall;
            ASSERT_EQ(trace.steps(), static_cast<uint32_t>(taken / 32)) << "after call " << call;
            EXPECT_EQ(byteCount, 0);
        }
    }
}

TEST(EngineProcess, StepsRunWhenTheBlockFills) {
    struct Case {
        int32_t perCall;
        std::vector<uint32_t> stepsAfterCall;
    } cases[] = {
        {16, {0, 1, 1, 2}},          // in the second call
        {160, {5, 10}},              // five per call
        {36, {1, 2, 3, 4, 5, 6, 7, 9}},  // 36, 72, ..., 252, 288
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.perCall << " samples per call");
        Channel ch = Channel::Make(ConfigWith(64, 0, k.perCall));
        ScopedTrace trace;
        std::vector<int16_t> in(k.perCall), out(k.perCall);
        const QuarixEcProcessBuffers io = {in.data(), in.data(), out.data(), out.data(), nullptr, nullptr};
        for (std::size_t call = 0; call < k.stepsAfterCall.size(); ++call) {
            ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
            EXPECT_EQ(trace.steps(), k.stepsAfterCall[call]) << "call " << call;
        }
    }
    // One sample per call: one step on every 32nd call.
    Channel ch = Channel::Make(ConfigWith(64, 0, 1));
    ScopedTrace trace;
    int16_t in = 1, out = 0;
    const QuarixEcProcessBuffers io = {&in, &in, &out, &out, nullptr, nullptr};
    for (int call = 1; call <= 96; ++call) {
        ASSERT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), 0u);
        ASSERT_EQ(trace.steps(), static_cast<uint32_t>(call / 32)) << "call " << call;
    }
}

// A diagnostic mode without a buffer fails the call that fills a block: the
// samples up to that point are taken, the rest neither taken nor answered, the
// byte count is left alone, and the next call starts a new block.
TEST(EngineProcess, MissingDiagBufferFailsTheFillingCall) {
    QuarixEcChannelConfig c = ConfigWith(64, 0, 48);
    c.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    Channel ch = Channel::Make(c);
    ScopedTrace trace;
    constexpr int16_t kUntouched = 0x7777;
    constexpr int32_t kOldCount = 4321;
    std::vector<int16_t> rin(48), sin(48), rout(48, kUntouched), sout(48, kUntouched);
    for (int i = 0; i < 48; ++i) rin[i] = sin[i] = static_cast<int16_t>(i + 1);
    int32_t byteCount = kOldCount;
    const QuarixEcProcessBuffers io = {rin.data(), sin.data(), rout.data(), sout.data(), &byteCount, nullptr};

    EXPECT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), QUARIX_EC_ERR_NO_DIAG_BUFFER);
    EXPECT_EQ(byteCount, kOldCount);
    EXPECT_EQ(trace.steps(), 1u);
    EXPECT_EQ(trace.calls().size(), 1u) << "the failing step did nothing";
    const auto *inst = QuarixEcInstanceOf(ch.instance());
    EXPECT_EQ(inst->BlockFill, 0);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(rout[i], i < 32 ? 0 : kUntouched) << i;
        EXPECT_EQ(sout[i], i < 32 ? 0 : kUntouched) << i;
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(inst->RinIn[i], i + 1) << i;

    EXPECT_EQ(QuarixApiEcChannelProcess(ch.instance(), &io), QUARIX_EC_ERR_NO_DIAG_BUFFER);
    EXPECT_EQ(byteCount, kOldCount);
}

TEST(EngineStats, FreshInstanceAndLevelsOff) {
    Channel ch = Channel::Make(ConfigWith(128, 112));
    struct Case {
        int32_t levelsOff;
        int32_t level;
    } cases[] = {{0, -89}, {1, -100}, {2, -89}};
    for (const Case &k : cases) {
        QuarixEcChannelStats s = {k.levelsOff, 5, 5, 5, 5};
        ASSERT_EQ(QuarixApiEcChannelStatsGet(ch.instance(), &s), 0u);
        EXPECT_EQ(s.LevelsOff, k.levelsOff);
        EXPECT_EQ(s.SinLevel, k.level);
        EXPECT_EQ(s.RinLevel, k.level);
        EXPECT_EQ(s.SinLevelAverage, k.level);
        EXPECT_EQ(s.RinLevelAverage, k.level);
    }
}

// Levels from the histories and rings as the later stages will fill them:
// 3e - 89 with e the top bit of the rounded mean power or of the mean exponent.
TEST(EngineStats, LevelsFromHistoriesAndRings) {
    Channel ch = Channel::Make(ConfigWith(64));  // R 9
    auto *inst = QuarixEcInstanceOf(ch.instance());
    QuarixEcChannelStats s{};

    std::fill_n(inst->SinHistory, 128, int16_t{16384});  // 128 x 2^28 / 2^7 = 2^28
    std::fill_n(inst->RinSuppressedHistory, 128, int16_t{-32768});  // 2^30
    ASSERT_EQ(QuarixApiEcChannelStatsGet(ch.instance(), &s), 0u);
    EXPECT_EQ(s.SinLevel, 3 * 28 - 89);
    EXPECT_EQ(s.RinLevel, 1);

    std::fill_n(inst->SinHistory, 128, int16_t{0});
    inst->SinHistory[5] = 11;  // 121 / 128 rounds to 1
    std::fill_n(inst->RinSuppressedHistory, 128, int16_t{0});
    inst->RinSuppressedHistory[0] = 8;  // 64 / 128 rounds half to even: 0
    int8_t *farA = QuarixEcAt(*inst, inst->FarExponentRingA);
    int8_t *farB = QuarixEcAt(*inst, inst->FarExponentRingB);
    int8_t *near = QuarixEcAt(*inst, inst->NearExponentRing);
    for (int r = 0; r < 9; ++r) {
        farA[r] = 10;
        farB[r] = 21;
        near[r] = 7;
    }
    near[0] = 15;  // 71 / 9 truncates to 7
    ASSERT_EQ(QuarixApiEcChannelStatsGet(ch.instance(), &s), 0u);
    EXPECT_EQ(s.SinLevel, -89);
    EXPECT_EQ(s.RinLevel, -89);
    EXPECT_EQ(s.RinLevelAverage, 3 * 15 - 89);  // 279 / 18 truncates to 15
    EXPECT_EQ(s.SinLevelAverage, 3 * 7 - 89);
}

}  // namespace
