// The instance: derived counts, packed settings, seeded state, the carving of
// the variable areas, re-initialisation, independence of instances, and a
// guarded run that must touch nothing outside its block.
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// In the sanitizer build both guard zones are poisoned, so any read or write of them by the engine
// aborts the test at that access instead of only showing up later in the canary comparison.
#define QUARIX_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QUARIX_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer these macros evaluate and discard their arguments, so the canary
// comparison at the end still catches writes into the guards, but not reads.
#define QUARIX_TEST_POISON(p, n) ((void)(p), (void)(n))
#define QUARIX_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Changes only WideBand on top of ConfigWith(tail, bulk), so the layout cases differ from each
// other in these three fields alone.
QuarixEcChannelConfig Wide(int32_t tail, int32_t bulk, int32_t wideBand) {
    QuarixEcChannelConfig c = ConfigWith(tail, bulk);
    c.WideBand = wideBand;
    return c;
}

// The record the service hands the engine for a channel with the defaults of
// its configuration file, in diagnostic mode.
QuarixEcChannelConfig ServiceRecord() {
    // Starts from the default record, so every field not set here keeps its default value; the
    // packed-settings test expects this record to differ from the default in its flag word, ERL
    // quotient, tail partitions and tone flag.
    QuarixEcChannelConfig c = QuarixEcChannelConfigDefault;
    c.RinAnr = 0;
    c.SoutAnr = 0;
    c.TailLength = 64;
    c.DefaultErl = 9;
    c.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    c.ToneDetect = 1;
    return c;
}

// Each row holds the tail and bulk delay, the wide-band switch, then the expected counts t, d, n
// and r and one pair of noise-window lengths.
TEST(EngineInstanceCounts, DerivedCountsAndWindows) {
    // The rows give t as the tail over 16 (over 8 when WideBand is set), d as the bulk delay on
    // the same scale, n = t + d and r = 2t + 1 + d. For example, 128 + 112 narrow gives t = 8, d =
    // 7, n = 15, r = 24, and 32 + 96 wide gives t = 4, d = 12, n = 16, r = 21.
    struct Case {
        int32_t tail, bulk, wideBand;
        int t, d, n, r;
        uint16_t window0, window1;
    } cases[] = {
        {64, 0, 0, 4, 0, 4, 9, 63, 64},       {128, 112, 0, 8, 7, 15, 24, 63, 64},
        {32, 0, 0, 2, 0, 2, 5, 63, 64},       {144, 112, 0, 9, 7, 16, 26, 63, 64},
        {64, 0, 1, 8, 0, 8, 17, 127, 128},    {128, 0, 1, 16, 0, 16, 33, 127, 128},
        {32, 96, 1, 4, 12, 16, 21, 127, 128},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.tail << "+" << k.bulk << " wide " << k.wideBand);
        // Each case builds its own channel, and QuarixEcInstanceOf gives the typed view of that
        // channel's raw block.
        Channel ch = Channel::Make(Wide(k.tail, k.bulk, k.wideBand));
        const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
        EXPECT_EQ(inst.Settings.TailPartitions, k.t);
        // A fresh instance starts its search over the full tail, so SearchTailPartitions must
        // equal the packed tail count.
        EXPECT_EQ(inst.SearchTailPartitions, k.t);
        EXPECT_EQ(inst.Settings.DelayPartitions, k.d);
        EXPECT_EQ(inst.RingSuperblocks, k.n);
        EXPECT_EQ(inst.LevelRows, k.r);
        // The band-trace stride is LevelRows plus 16. For example, it is 40 for 128 + 112, and 49
        // for 144 + 112.
        EXPECT_EQ(inst.BandTraceStride, k.r + 16);
        // The four noise-window lengths are one pair repeated: 63 and 64 narrow, 127 and 128 wide.
        const uint16_t windows[4] = {k.window0, k.window1, k.window0, k.window1};
        EXPECT_EQ(std::memcmp(inst.Settings.NoiseWindowLengths, windows, sizeof windows), 0);
        // The far-end ring is the first area from the end: N superblocks.
        EXPECT_EQ(inst.FarEndRing.Offset, static_cast<uint32_t>(ch.config.InstanceBytes - 256 * k.n));
        // The config read back keeps TailLength and BulkDelay as they were given, not as the
        // partition counts derived from them.
        QuarixEcChannelConfig read{};
        ASSERT_EQ(QuarixEcConfigRead(ch.instance(), &read), 0u);
        EXPECT_EQ(read.TailLength, k.tail);
        EXPECT_EQ(read.BulkDelay, k.bulk);
    }
}

// The flag and suppression words are compared as whole words against the values each record is
// expected to pack to.
TEST(EngineInstanceSettings, PackedWordsOfTheDefaultAndServiceRecords) {
    struct Case {
        const char *what;
        QuarixEcChannelConfig config;
        uint32_t flagWord, suppressionWord;
        int8_t erl;
        uint16_t t;
        uint8_t toneFlag;
    } cases[] = {
        {"default record", QuarixEcChannelConfigDefault, 0xC01C0006u, 0x02480092u, -2, 8, 0},
        {"service record", ServiceRecord(), 0x001C0006u, 0x02488092u, 3, 4, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Channel ch = Channel::Make(k.config);
        const QuarixEcPackedSettings &s = QuarixEcInstanceOf(ch.instance())->Settings;
        EXPECT_EQ(s.FlagWord, k.flagWord);
        EXPECT_EQ(s.SuppressionWord, k.suppressionWord);
        EXPECT_EQ(s.ErlQuotient, k.erl);
        EXPECT_EQ(s.SpareQuotient, 2);
        // The default record's tail packs to 8 partitions and the service record's 64 to 4;
        // neither record gives any delay partitions.
        EXPECT_EQ(s.TailPartitions, k.t);
        EXPECT_EQ(s.DelayPartitions, 0);
        EXPECT_EQ(s.ToneFlag, k.toneFlag);
        QuarixEcChannelConfig read{};
        ASSERT_EQ(QuarixEcConfigRead(ch.instance(), &read), 0u);
        // Only the leading 26 int32-sized words of the record are compared byte for byte; anything
        // after them is not checked here.
        EXPECT_EQ(std::memcmp(&read, &k.config, 26 * sizeof(int32_t)), 0) << "the record reads back as given";
    }
}

// Every seeded value, and zero everywhere else: clearing the seeded fields of
// a fresh instance leaves a block of zeros.
TEST(EngineInstanceInit, SeedsAndZerosElsewhere) {
    // One narrow record without bulk delay and two layouts with delay partitions, one of them
    // wide-band, are covered.
    for (const QuarixEcChannelConfig &c : {ServiceRecord(), Wide(128, 112, 0), Wide(32, 96, 1)}) {
        SCOPED_TRACE(testing::Message() << c.TailLength << "+" << c.BulkDelay);
        Channel ch = Channel::Make(c);
        // The instance is copied into a local image, so clearing fields below never touches the
        // live channel's block.
        std::vector<uint8_t> image(static_cast<const uint8_t *>(ch.instance()),
                                   static_cast<const uint8_t *>(ch.instance()) + ch.config.InstanceBytes);
        QuarixEcInstance &inst = *QuarixEcInstanceOf(image.data());

        EXPECT_EQ(inst.NoiseLfsrState, 0x1234);
        for (int b = 0; b < 33; ++b) EXPECT_EQ(inst.SoutGains.GainsQ14[b], 16384) << b;
        for (int slot = 0; slot < 2; ++slot) {
            for (int k = 0; k < 17; ++k) {
                // In the Sout filter only tap 8 of each 17-tap slot is seeded, to 8192; the Rin
                // filter starts entirely at zero.
                EXPECT_EQ(inst.SoutFilter.FilterSlots[slot][k], k == 8 ? 8192 : 0);
                EXPECT_EQ(inst.RinFilter.FilterSlots[slot][k], 0);
            }
        }
        for (const int16_t *w : {inst.SoutNoiseWindowA, inst.SoutNoiseWindowB, inst.RinNoiseWindowE,
                                 inst.RinNoiseWindowF}) {
            for (int b = 0; b < 32; ++b) EXPECT_EQ(w[b], -1024);
        }
        for (const QuarixEcAlcState *alc : {&inst.RinAlc, &inst.SoutAlc}) {
            EXPECT_EQ(alc->GainQ14, 16384);
            EXPECT_EQ(alc->DepthQ14, 16384);
        }
        for (const QuarixEcLevelDetector *d : {&inst.RinDetector, &inst.ResidualDetector}) {
            EXPECT_EQ(d->MinimumA, 6400);
            EXPECT_EQ(d->MinimumB, 6400);
        }
        EXPECT_EQ(inst.WindowLimit, 256);
        EXPECT_EQ(inst.WindowGrowth, 1);

        // Clear what initialisation seeds; nothing else may be non-zero.
        inst.NoiseLfsrState = 0;
        // From here on every seeded field, derived count and area reference is reset. After that,
        // any byte left non-zero in the image is state that initialisation wrote but this test
        // does not account for.
        inst.SoutGains = {};
        inst.SoutFilter = {};
        for (int16_t *w : {inst.SoutNoiseWindowA, inst.SoutNoiseWindowB, inst.RinNoiseWindowE, inst.RinNoiseWindowF})
            std::fill_n(w, 32, int16_t{0});
        inst.RinAlc = {};
        inst.SoutAlc = {};
        inst.RinDetector = {};
        inst.ResidualDetector = {};
        inst.WindowLimit = inst.WindowGrowth = 0;
        // The derived counts and the packed settings are not seeds, but they are non-zero after
        // initialisation, so they are cleared too.
        inst.LevelRows = inst.RingSuperblocks = inst.SearchTailPartitions = 0;
        inst.BandTraceStride = 0;
        inst.Settings = {};
        // Area references hold non-zero offsets into the block, so they must be cleared for the
        // all-zero check to hold.
        for (QuarixEcRef<int16_t> *r : {&inst.RinSuppressedHistoryBase, &inst.RinSuppressedHistoryBlock,
                                        &inst.SinHistoryBase, &inst.SinHistoryBlock, &inst.ResidualHistoryBase,
                                        &inst.ResidualHistoryBlock, &inst.RinHistoryBase, &inst.RinHistoryBlock,
                                        &inst.FarEndRing, &inst.Search.SpectrumRing, &inst.Search.LastFarSuperblock,
                                        &inst.Search.FirstFarSuperblock})
            *r = {};
        for (QuarixEcRef<int32_t> *r : {&inst.Search.PartitionEnergy, &inst.Search.CrossSpectrumRows,
                                        &inst.Search.FarAutoSpectrum})
            *r = {};
        for (QuarixEcRef<int8_t> *r : {&inst.FarLevelRing, &inst.NearLevelRing, &inst.ResidualLevelRing,
                                       &inst.FarExponentRingA, &inst.FarExponentRingB, &inst.NearExponentRing,
                                       &inst.FarMidLevelRing, &inst.FarBandTrace, &inst.FarMidBandTrace,
                                       &inst.NearBandTrace})
            *r = {};
        inst.TransformSet = {};
        // The transform-set record is the last area; the engine owns its contents.
        std::fill_n(image.data() + sizeof(QuarixEcInstance), sizeof(QuarixEcTransformSet), uint8_t{0});
        // An ASSERT stops at the first stray byte and reports its offset within the block.
        for (std::size_t i = 0; i < image.size(); ++i) ASSERT_EQ(image[i], 0) << "byte " << i;
    }
}

// Switching the tone detectors on resets both; a running pair is left alone.
TEST(EngineInstanceInit, ModifyResetsToneDetectorsWhenSwitchedOn) {
    // With tone detection off at initialisation, switching it on through Modify clears the
    // detector state. With it already on, Modify leaves that state as it is.
    for (const int32_t initialTone : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "ToneDetect " << initialTone << " at initialisation");
        QuarixEcChannelConfig c = ConfigWith(64);
        c.ToneDetect = initialTone;
        Channel ch = Channel::Make(c);
        QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
        // Non-zero values are planted in both detectors, so a reset shows up as zeros.
        inst.RinTone.Power = 99;
        inst.SinTone.Events = 7;
        c.ToneDetect = 1;
        ASSERT_EQ(QuarixEcChannelModify(ch.instance(), &c), 0u);
        EXPECT_EQ(inst.Settings.ToneFlag, 1);
        // When the pair was already running (initialTone 1), the planted 99 and 7 survive the
        // Modify call.
        EXPECT_EQ(inst.RinTone.Power, initialTone == 1 ? 99 : 0);
        EXPECT_EQ(inst.SinTone.Events, initialTone == 1 ? 7 : 0);
    }
}

// The areas follow each other downward from the end of the block without a
// gap, in their fixed order, down to the end of the instance record.
TEST(EngineInstanceLayout, AreasInOrderWithoutGaps) {
    // The cases cover the smallest and largest narrow layouts and two wide-band ones, one of them
    // with delay partitions.
    for (const QuarixEcChannelConfig &c : {Wide(64, 0, 0), Wide(128, 112, 0), Wide(32, 96, 1), Wide(128, 0, 1)}) {
        SCOPED_TRACE(testing::Message() << c.TailLength << "+" << c.BulkDelay << " wide " << c.WideBand);
        Channel ch = Channel::Make(c);
        const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
        const uint32_t t = inst.Settings.TailPartitions, n = inst.RingSuperblocks, r = inst.LevelRows;
        // a4 rounds a size up to a multiple of 4. For example, with r = 9 a level ring of 33 * 9 =
        // 297 bytes takes 300, and a band trace of 3 * (9 + 16) = 75 bytes takes 76.
        const auto a4 = [](uint32_t x) { return (x + 3) / 4 * 4; };
        const struct {
            const char *name;
            uint32_t offset, bytes;
        } areas[] = {
            {"FarEndRing", inst.FarEndRing.Offset, 256 * n},
            {"PartitionEnergy", inst.Search.PartitionEnergy.Offset, 4 * t},
            {"CrossSpectrumRows", inst.Search.CrossSpectrumRows.Offset, 1024 * t},
            {"SpectrumRing", inst.Search.SpectrumRing.Offset, 512 * n},
            {"LastFarSuperblock", inst.Search.LastFarSuperblock.Offset, 256},
            {"FirstFarSuperblock", inst.Search.FirstFarSuperblock.Offset, 256},
            {"FarAutoSpectrum", inst.Search.FarAutoSpectrum.Offset, 1024},
            {"ResidualLevelRing", inst.ResidualLevelRing.Offset, a4(33 * r)},
            {"NearLevelRing", inst.NearLevelRing.Offset, a4(33 * r)},
            {"FarLevelRing", inst.FarLevelRing.Offset, a4(33 * r)},
            {"FarExponentRingA", inst.FarExponentRingA.Offset, a4(r)},
            {"FarExponentRingB", inst.FarExponentRingB.Offset, a4(r)},
            {"NearExponentRing", inst.NearExponentRing.Offset, a4(r)},
            {"FarMidLevelRing", inst.FarMidLevelRing.Offset, a4(33 * r)},
            {"FarBandTrace", inst.FarBandTrace.Offset, a4(3 * (r + 16))},
            {"FarMidBandTrace", inst.FarMidBandTrace.Offset, a4(3 * (r + 16))},
            {"NearBandTrace", inst.NearBandTrace.Offset, a4(3 * (r + 16))},
            {"TransformSet", inst.TransformSet.Offset, a4(sizeof(QuarixEcTransformSet))},
        };
        // The check walks down from the end of the block, and each area must end exactly where the
        // one after it begins.
        uint32_t end = static_cast<uint32_t>(ch.config.InstanceBytes);
        for (const auto &area : areas) {
            EXPECT_EQ(area.offset, end - area.bytes) << area.name;
            end -= area.bytes;
        }
        // Once every area has been subtracted, what remains is exactly the instance record at the
        // start of the block.
        EXPECT_EQ(end, sizeof(QuarixEcInstance));
        int32_t setBytes = 0;
        EXPECT_EQ(QuarixEcTransformSetSize(&setBytes), 0u);
        // The transform-set size is twelve pointers, so it depends on the platform's pointer
        // width.
        EXPECT_EQ(setBytes, static_cast<int32_t>(12 * sizeof(void *)));
    }
}

// An instance initialised again after a run holds the same bytes as a fresh
// one (the transform set aside) and gives the same outputs.
TEST(EngineInstanceInit, ReinitialisationStartsAfresh) {
    // The records are taken by value so that DiagMode can be cleared for this test without
    // changing the shared helpers.
    for (QuarixEcChannelConfig c : {QuarixEcChannelConfigDefault, ServiceRecord(), Wide(32, 96, 1)}) {
        c.DiagMode = 0;
        SCOPED_TRACE(testing::Message() << c.TailLength << "+" << c.BulkDelay << " wide " << c.WideBand);
        Channel fresh = Channel::Make(c);
        Channel reused = Channel::Make(c);
        (void)RunRandom(reused.instance(), 7, 3000);
        // Release and Initialize are called on the same memory that just ran 3000 blocks, so any
        // state that survives re-initialisation would make it differ from the fresh block.
        ASSERT_EQ(QuarixApiEcChannelRelease(reused.instance()), 0u);
        ASSERT_EQ(QuarixApiEcChannelInitialize(reused.instance(), &c), 0u);

        const auto *a = static_cast<const uint8_t *>(fresh.instance());
        const auto *b = static_cast<const uint8_t *>(reused.instance());
        EXPECT_EQ(std::memcmp(a, b, sizeof(QuarixEcInstance)), 0);
        // The comparison skips the transform-set area, rounded up to 4 bytes as in the layout, and
        // then compares everything from its end to the end of the block.
        const std::size_t setEnd = sizeof(QuarixEcInstance) + (sizeof(QuarixEcTransformSet) + 3) / 4 * 4;
        EXPECT_EQ(std::memcmp(a + setEnd, b + setEnd, static_cast<std::size_t>(fresh.config.InstanceBytes) - setEnd), 0);

        // Both instances run the same seed 11 after different histories, so equal outputs show
        // that nothing from the earlier seed-7 run carries over.
        EXPECT_TRUE(RunRandom(fresh.instance(), 11, 3000) == RunRandom(reused.instance(), 11, 3000));
    }
}

// Instances share nothing: sixteen initialised at the same moment (each
// initialisation sets the library's dispatch level) and run at once give
// what they give one after the other.
TEST(EngineInstance, SixteenThreadsMatchSequentialRuns) {
    constexpr int kThreads = 16;
    constexpr int kBlocks = 500;
    QuarixEcChannelConfig c = QuarixEcChannelConfigDefault;
    c.ToneDetect = 1;
    // Reference outputs are made one instance at a time, each with its own Channel and its own
    // seed 100 + i.
    std::vector<BlockOut> expected[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        Channel ch = Channel::Make(c);
        expected[i] = RunRandom(ch.instance(), 100 + i, kBlocks);
    }
    // GetInstanceSize fills c.InstanceBytes, which then sizes every thread's private buffer.
    ASSERT_EQ(QuarixApiEcChannelGetInstanceSize(&c), 0u);
    std::vector<std::vector<unsigned char>> memory(kThreads, std::vector<unsigned char>(static_cast<size_t>(c.InstanceBytes)));
    std::vector<BlockOut> got[kThreads];
    QuarixEcStatus status[kThreads] = {};
    // The latch releases all sixteen threads together, so the initialisations, which each set the
    // library's dispatch level, overlap as closely as possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            status[i] = QuarixApiEcChannelInitialize(memory[i].data(), &c);
            // A thread whose initialisation failed leaves got[i] empty, so its comparison below
            // fails along with its status check.
            if (status[i] == 0) got[i] = RunRandom(memory[i].data(), 100 + i, kBlocks);
            (void)QuarixApiEcChannelRelease(memory[i].data());
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(status[i], 0u) << "thread " << i;
        EXPECT_TRUE(got[i] == expected[i]) << "thread " << i;
    }
}

// An instance of exactly InstanceBytes between two guard zones, run through
// every mode at the smallest and largest layouts: the guards stay untouched
// (and, in the sanitizer build, are never read or written).
TEST(EngineInstance, RunTouchesNothingOutsideItsBlock) {
    constexpr std::size_t kGuard = 256;
    constexpr uint8_t kCanary = 0xA5;
    for (QuarixEcChannelConfig c : {Wide(32, 0, 0), Wide(128, 112, 0), Wide(128, 0, 1), Wide(32, 96, 1)}) {
        SCOPED_TRACE(testing::Message() << c.TailLength << "+" << c.BulkDelay << " wide " << c.WideBand);
        c.ToneDetect = 1;
        c.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
        ASSERT_EQ(QuarixApiEcChannelGetInstanceSize(&c), 0u);
        const std::size_t bytes = static_cast<std::size_t>(c.InstanceBytes);
        // The whole buffer is filled with the canary, so the guard bytes keep 0xA5 unless
        // something writes to them.
        std::vector<uint8_t> memory(kGuard + bytes + kGuard, kCanary);
        uint8_t *instance = memory.data() + kGuard;
        // The diagnostic buffer is sized by the DiagBufferBytes that GetInstanceSize reported for
        // this full diagnostic mode.
        std::vector<uint8_t> diag(static_cast<std::size_t>(c.DiagBufferBytes));
        QUARIX_TEST_POISON(memory.data(), kGuard);
        QUARIX_TEST_POISON(instance + bytes, kGuard);

        ASSERT_EQ(QuarixApiEcChannelInitialize(instance, &c), 0u);
        Signal rin(1), sin(2);
        // Each mode is applied through Modify, and then 1000 blocks, a stats read and a config
        // read are run in it; the sequence returns to ACTIVE after POWERDOWN.
        for (const int32_t mode : {QUARIX_EC_MODE_ACTIVE, QUARIX_EC_MODE_RESET, QUARIX_EC_MODE_FREEZE,
                                   QUARIX_EC_MODE_POWERDOWN, QUARIX_EC_MODE_ACTIVE}) {
            c.EcMode = mode;
            ASSERT_EQ(QuarixEcChannelModify(instance, &c), 0u);
            for (int i = 0; i < 1000; ++i) (void)RunBlock(instance, rin.next(), sin.next(), diag.data());
            QuarixEcChannelStats stats{};
            ASSERT_EQ(QuarixApiEcChannelStatsGet(instance, &stats), 0u);
            QuarixEcChannelConfig read{};
            ASSERT_EQ(QuarixEcConfigRead(instance, &read), 0u);
        }
        ASSERT_EQ(QuarixApiEcChannelRelease(instance), 0u);

        // The guards must be unpoisoned before the check reads them, or the sanitizer would flag
        // the test's own reads.
        QUARIX_TEST_UNPOISON(memory.data(), kGuard);
        QUARIX_TEST_UNPOISON(instance + bytes, kGuard);
        for (std::size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(memory[i], kCanary) << "before the block, byte " << i;
            ASSERT_EQ(instance[bytes + i], kCanary) << "after the block, byte " << i;
        }
    }
}

}  // namespace
