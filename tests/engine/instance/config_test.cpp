// Configuration checks, instance and diagnostic-buffer sizes, and the packed
// settings as ConfigRead returns them.
#include "engine/instance/config.h"
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Field = int32_t QuarixEcChannelConfig::*;
// One edit to a configuration record: a pointer to one of its int32 members and the value to store
// there. A list of them describes a test case as changes to a default record.
struct Set {
    Field field;
    int32_t value;
};

// Takes the record by value and writes each Set in list order, so a later Set on the same field
// overrides an earlier one. Returns the edited copy; the caller's record is not changed.
QuarixEcChannelConfig Apply(QuarixEcChannelConfig c, const std::vector<Set> &sets) {
    for (const Set &s : sets) c.*(s.field) = s.value;
    return c;
}

constexpr QuarixEcStatus kOk = QUARIX_EC_OK;

// One configuration that both check modes are run against, with the status each mode is expected
// to return.
struct CheckCase {
    const char *what;
    std::vector<Set> sets;  // applied to the default record with TailLength 64
    // The status of the full check. The cases show it also covers TailLength, BulkDelay, WideBand,
    // DiagMode and SamplesPerCall. runTime is the status when those are not checked: every case
    // that fails only on one of them expects kOk there.
    QuarixEcStatus full;
    QuarixEcStatus runTime;
};

// Built once, on first use, as a function-local static. Where a case edits two bad fields, the
// expected code shows which check comes first. WideBand is reported before TailLength, and
// TailLength before SamplesPerCall and Nlp. With Nlp 2, EcMode 5 and tail 0, the full check
// reports the tail while the run-time check reports Nlp. Cn is reported before EcMode.
const std::vector<CheckCase> &CheckCases() {
    using C = QuarixEcChannelConfig;
    static const std::vector<CheckCase> cases = {
        {"defaults", {}, kOk, kOk},
        {"64+112 wide band", {{&C::BulkDelay, 112}, {&C::WideBand, 1}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"64+112 narrow band", {{&C::BulkDelay, 112}}, kOk, kOk},
        {"144+112 is 256", {{&C::TailLength, 144}, {&C::BulkDelay, 112}}, kOk, kOk},
        {"160+112 above 256", {{&C::TailLength, 160}, {&C::BulkDelay, 112}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"tail 272", {{&C::TailLength, 272}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"tail 24", {{&C::TailLength, 24}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"tail 16", {{&C::TailLength, 16}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"tail 0", {{&C::TailLength, 0}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        // A negative tail must not wrap the sum back into range.
        {"tail -16 bulk 32", {{&C::TailLength, -16}, {&C::BulkDelay, 32}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"tail 32 bulk -16", {{&C::TailLength, 32}, {&C::BulkDelay, -16}}, QUARIX_EC_ERR_TAIL_LENGTH, kOk},
        {"bulk 8", {{&C::BulkDelay, 8}}, QUARIX_EC_ERR_BULK_DELAY, kOk},
        {"bulk 128 tail 32", {{&C::TailLength, 32}, {&C::BulkDelay, 128}}, QUARIX_EC_ERR_BULK_DELAY, kOk},
        {"wide band 2", {{&C::WideBand, 2}}, QUARIX_EC_ERR_WIDE_BAND, kOk},
        {"wide band -1 before tail 0", {{&C::WideBand, -1}, {&C::TailLength, 0}}, QUARIX_EC_ERR_WIDE_BAND, kOk},
        {"diag mode 3", {{&C::DiagMode, 3}}, QUARIX_EC_ERR_DIAG_MODE, kOk},
        {"diag mode 4", {{&C::DiagMode, 4}}, kOk, kOk},
        {"samples 1", {{&C::SamplesPerCall, 1}}, kOk, kOk},
        {"samples 4", {{&C::SamplesPerCall, 4}}, kOk, kOk},
        {"samples 8", {{&C::SamplesPerCall, 8}}, kOk, kOk},
        {"samples 160", {{&C::SamplesPerCall, 160}}, kOk, kOk},
        {"samples 32764", {{&C::SamplesPerCall, 32764}}, kOk, kOk},
        {"samples 2", {{&C::SamplesPerCall, 2}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        {"samples 6", {{&C::SamplesPerCall, 6}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        {"samples 0", {{&C::SamplesPerCall, 0}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        // Process counts in 16 bits: larger counts are refused.
        {"samples 32768", {{&C::SamplesPerCall, 32768}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        {"samples 40000", {{&C::SamplesPerCall, 40000}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        {"samples 65540", {{&C::SamplesPerCall, 65540}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        {"samples -4", {{&C::SamplesPerCall, -4}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kOk},
        {"nlp 2", {{&C::Nlp, 2}}, QUARIX_EC_ERR_NLP, QUARIX_EC_ERR_NLP},
        {"nlp 2 and ec mode 5", {{&C::Nlp, 2}, {&C::EcMode, 5}}, QUARIX_EC_ERR_NLP, QUARIX_EC_ERR_NLP},
        {"nlp 2, ec mode 5, tail 0",
         {{&C::Nlp, 2}, {&C::EcMode, 5}, {&C::TailLength, 0}},
         QUARIX_EC_ERR_TAIL_LENGTH,
         QUARIX_EC_ERR_NLP},
        {"sout anr 2", {{&C::SoutAnr, 2}}, QUARIX_EC_ERR_SOUT_ANR, QUARIX_EC_ERR_SOUT_ANR},
        {"sout anr ratio 0", {{&C::SoutAnrRatio, 0}}, QUARIX_EC_ERR_SOUT_ANR_RATIO, QUARIX_EC_ERR_SOUT_ANR_RATIO},
        {"sout anr ratio 4", {{&C::SoutAnrRatio, 4}}, kOk, kOk},
        {"sout anr ratio 5", {{&C::SoutAnrRatio, 5}}, QUARIX_EC_ERR_SOUT_ANR_RATIO, QUARIX_EC_ERR_SOUT_ANR_RATIO},
        {"segregation 0",
         {{&C::SoutAnrSegregation, 0}},
         QUARIX_EC_ERR_SOUT_ANR_SEGREGATION,
         QUARIX_EC_ERR_SOUT_ANR_SEGREGATION},
        {"segregation 30", {{&C::SoutAnrSegregation, 30}}, kOk, kOk},
        {"segregation 31",
         {{&C::SoutAnrSegregation, 31}},
         QUARIX_EC_ERR_SOUT_ANR_SEGREGATION,
         QUARIX_EC_ERR_SOUT_ANR_SEGREGATION},
        {"erl -7", {{&C::DefaultErl, -7}}, QUARIX_EC_ERR_DEFAULT_ERL, QUARIX_EC_ERR_DEFAULT_ERL},
        {"erl -21", {{&C::DefaultErl, -21}}, kOk, kOk},
        {"erl 21", {{&C::DefaultErl, 21}}, kOk, kOk},
        {"erl -24", {{&C::DefaultErl, -24}}, QUARIX_EC_ERR_DEFAULT_ERL, QUARIX_EC_ERR_DEFAULT_ERL},
        {"erl 24", {{&C::DefaultErl, 24}}, QUARIX_EC_ERR_DEFAULT_ERL, QUARIX_EC_ERR_DEFAULT_ERL},
        {"cn 2", {{&C::Cn, 2}}, QUARIX_EC_ERR_CN, QUARIX_EC_ERR_CN},
        {"ec mode 3", {{&C::EcMode, 3}}, kOk, kOk},
        {"ec mode 4", {{&C::EcMode, 4}}, QUARIX_EC_ERR_EC_MODE, QUARIX_EC_ERR_EC_MODE},
        {"ec mode -1", {{&C::EcMode, -1}}, QUARIX_EC_ERR_EC_MODE, QUARIX_EC_ERR_EC_MODE},
        {"tone detect 2", {{&C::ToneDetect, 2}}, QUARIX_EC_ERR_TONE_DETECT, QUARIX_EC_ERR_TONE_DETECT},
        {"tone detect -1", {{&C::ToneDetect, -1}}, QUARIX_EC_ERR_TONE_DETECT, QUARIX_EC_ERR_TONE_DETECT},
        {"cn 2 before ec mode 4", {{&C::Cn, 2}, {&C::EcMode, 4}}, QUARIX_EC_ERR_CN, QUARIX_EC_ERR_CN},
        {"untested fields anything",
         {{&C::RinNlp, 7}, {&C::RinAnr, -1}, {&C::RinAnrRatio, 99}, {&C::SpareDb, -5}, {&C::RinGain, 1000}},
         kOk,
         kOk},
    };
    // Returned by reference, so every caller sees the same vector.
    return cases;
}

// The check itself, and the same codes through Initialize (full) and Modify
// (run time).  A refused Initialize leaves the caller's memory alone.
TEST(EngineConfigCheck, OrderAndCodesInBothModes) {
    // An already initialised 64 ms channel. Each case's record is applied to it with Modify, so
    // the run-time codes are checked against a live instance as well as the bare check.
    Channel running = Channel::Make(ConfigWith(64));
    QuarixEcChannelConfig largest = ConfigWith(256);
    ASSERT_EQ(QuarixApiEcChannelGetInstanceSize(&largest), 0u);
    // One block sized for a 256 ms tail, plus 64 spare bytes, reused for every case. The spare
    // bytes are part of the untouched comparison too.
    std::vector<unsigned char> memory(static_cast<std::size_t>(largest.InstanceBytes) + 64);
    for (const CheckCase &k : CheckCases()) {
        SCOPED_TRACE(k.what);
        const QuarixEcChannelConfig c = Apply(ConfigWith(64), k.sets);
        EXPECT_EQ(QuarixEcConfigCheck(&c, kQuarixEcCheckFull), k.full);
        EXPECT_EQ(QuarixEcConfigCheck(&c, kQuarixEcCheckRunTime), k.runTime);
        EXPECT_EQ(QuarixEcConfigCheck(&c, -1), k.runTime);  // any non-zero mode
        EXPECT_EQ(QuarixEcChannelModify(running.instance(), &c), k.runTime);

        // Filling with a known byte lets a refused Initialize be shown to have written nothing at
        // all. A successful one is released so the block can be filled and initialised again for
        // the next case.
        std::memset(memory.data(), 0xA5, memory.size());
        EXPECT_EQ(QuarixApiEcChannelInitialize(memory.data(), &c), k.full);
        if (k.full == kOk) {
            EXPECT_EQ(QuarixApiEcChannelRelease(memory.data()), 0u);
        } else {
            const std::vector<unsigned char> untouched(memory.size(), 0xA5);
            EXPECT_EQ(memory, untouched);
        }
    }
}

TEST(EngineConfigCheck, NullInstanceComesFirst) {
    // ConfigWith(0) has a tail length of 0, which the check refuses. Getting NO_INSTANCE from each
    // call shows the null instance is tested before the record is looked at, for StatsGet and
    // Release as well.
    QuarixEcChannelConfig bad = ConfigWith(0);
    QuarixEcChannelStats stats{};
    EXPECT_EQ(QuarixApiEcChannelInitialize(nullptr, &bad), QUARIX_EC_ERR_NO_INSTANCE);
    EXPECT_EQ(QuarixEcChannelModify(nullptr, &bad), QUARIX_EC_ERR_NO_INSTANCE);
    EXPECT_EQ(QuarixEcConfigRead(nullptr, &bad), QUARIX_EC_ERR_NO_INSTANCE);
    EXPECT_EQ(QuarixApiEcChannelStatsGet(nullptr, &stats), QUARIX_EC_ERR_NO_INSTANCE);
    EXPECT_EQ(QuarixApiEcChannelRelease(nullptr), QUARIX_EC_ERR_NO_INSTANCE);
}

// GetInstanceSize runs its own tests and writes what it has computed so far.
TEST(EngineInstanceSize, PartialWrites) {
    using C = QuarixEcChannelConfig;
    // A sentinel for both output fields: a field still holding it after the call was never
    // written.
    constexpr int32_t kUnset = -12345;
    constexpr int32_t kFixed = static_cast<int32_t>(kQuarixEcFixedBytes);
    // Fixed part plus the 10184 variable bytes that VariablePartOverTheFixedPart also expects for
    // a 64 ms narrow-band tail.
    constexpr int32_t kFull64 = kFixed + 10184;  // TailLength 64 at 8 kHz
    // Each case gives the status and both output fields after GetInstanceSize. The outputs show
    // how far the computation got before stopping. A WideBand error writes neither field. A tail
    // or sample-count error writes only the fixed part. A DiagMode error writes the full instance
    // size but no buffer size. For example, DiagMode 2 at 160 samples expects 6 * 381 + 1298 =
    // 3584 diagnostic bytes.
    struct Case {
        const char *what;
        std::vector<Set> sets;
        QuarixEcStatus status;
        int32_t instanceBytes;
        int32_t diagBytes;
    } cases[] = {
        {"defaults", {}, kOk, kFull64, 0},
        {"wide band 2: nothing written", {{&C::WideBand, 2}, {&C::TailLength, 24}}, QUARIX_EC_ERR_WIDE_BAND, kUnset, kUnset},
        {"tail 24", {{&C::TailLength, 24}, {&C::SamplesPerCall, 0}}, QUARIX_EC_ERR_TAIL_LENGTH, kFixed, kUnset},
        {"tail 24 is whole granules at 16 kHz", {{&C::TailLength, 24}, {&C::WideBand, 1}}, kOk, kFixed + 8092, 0},
        {"tail 16 is not tested here", {{&C::TailLength, 16}}, kOk, kFixed + 3924, 0},
        {"samples 0", {{&C::SamplesPerCall, 0}, {&C::DiagMode, 3}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kFixed, kUnset},
        {"samples 40000", {{&C::SamplesPerCall, 40000}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kFixed, kUnset},
        {"samples -4", {{&C::SamplesPerCall, -4}}, QUARIX_EC_ERR_SAMPLES_PER_CALL, kFixed, kUnset},
        {"samples 2 is not tested here", {{&C::SamplesPerCall, 2}}, kOk, kFull64, 0},
        {"diag mode 3", {{&C::DiagMode, 3}}, QUARIX_EC_ERR_DIAG_MODE, kFull64, kUnset},
        {"diag mode 1", {{&C::DiagMode, 1}}, kOk, kFull64, 1544},
        {"diag mode 2", {{&C::DiagMode, 2}}, kOk, kFull64, 2060},
        {"diag mode 4", {{&C::DiagMode, 4}}, kOk, kFull64, 1412},
        {"diag mode 2, 160 samples", {{&C::DiagMode, 2}, {&C::SamplesPerCall, 160}}, kOk, kFull64, 6 * 381 + 1298},
        {"diag mode 1, 1 sample", {{&C::DiagMode, 1}, {&C::SamplesPerCall, 1}}, kOk, kFull64, 123 + 1298},
    };
    // Every case starts from ConfigWith(64) with the listed edits, so a case only names what
    // differs from the defaults.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        QuarixEcChannelConfig c = Apply(ConfigWith(64), k.sets);
        // Both outputs are preset to the sentinel so a partial write can be told apart from no
        // write.
        c.InstanceBytes = kUnset;
        c.DiagBufferBytes = kUnset;
        const QuarixEcChannelConfig before = c;
        EXPECT_EQ(QuarixApiEcChannelGetInstanceSize(&c), k.status);
        EXPECT_EQ(c.InstanceBytes, k.instanceBytes);
        EXPECT_EQ(c.DiagBufferBytes, k.diagBytes);
        // The outputs are put back to their preset values. The byte comparison of the whole record
        // then fails only if the call wrote some input field.
        c.InstanceBytes = before.InstanceBytes;
        c.DiagBufferBytes = before.DiagBufferBytes;
        EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << "an input field was written";
    }
}

// The variable part: rings and areas of the tail and bulk delay, independent
// of the builds' record sizes.
TEST(EngineInstanceSize, VariablePartOverTheFixedPart) {
    // Tail and bulk delay in milliseconds, the WideBand flag, and the expected bytes above the
    // fixed part.
    struct Case {
        int32_t tail, bulk, wideBand, variable;
    } cases[] = {
        {64, 0, 0, 10184}, {128, 0, 0, 18520}, {128, 112, 0, 24880}, {32, 0, 0, 6016},
        {64, 0, 1, 18520},  // T 8, R 17: the same partitions as 128 ms at 8 kHz
    };
    // For example, 128+112 needs 6360 more variable bytes than 128+0, and a 64 ms wide-band tail
    // needs the same as a 128 ms narrow-band one.
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.tail << "+" << k.bulk << " wide " << k.wideBand);
        QuarixEcChannelConfig c = ConfigWith(k.tail, k.bulk);
        c.WideBand = k.wideBand;
        ASSERT_EQ(QuarixApiEcChannelGetInstanceSize(&c), 0u);
        // Subtracting kQuarixEcFixedBytes leaves only the part computed from tail and delay, so
        // these numbers hold however large the fixed records are.
        EXPECT_EQ(c.InstanceBytes - static_cast<int32_t>(kQuarixEcFixedBytes), k.variable);
    }
}

// The areas are carved from the end of the block downward; the last one (the
// transform-set record) ends where the instance record ends.
TEST(EngineInstanceLayout, AreasFillTheBlockDownToTheRecord) {
    Channel ch = Channel::Make(ConfigWith(64));  // T 4, N 4, R 9
    const auto *inst = QuarixEcInstanceOf(ch.instance());
    const auto *base = static_cast<const uint8_t *>(ch.instance());
    const uint8_t *end = base + ch.config.InstanceBytes;
    // Far-end ring 1024, partition energy 16, cross-spectrum rows 4096,
    // spectrum ring 2048, far superblocks 1536, three level rings of 300.
    const uint8_t *ringA = end - (1024 + 16 + 4096 + 2048 + 1536 + 900) - 12;
    // Turns an area reference into a byte pointer, so areas of different element types can be
    // compared as addresses within the block.
    const auto at = [&](auto ref) { return reinterpret_cast<const uint8_t *>(QuarixEcAt(*inst, ref)); };
    EXPECT_EQ(at(inst->FarExponentRingA), ringA);
    EXPECT_EQ(at(inst->FarExponentRingB), ringA - 12);
    EXPECT_EQ(at(inst->NearExponentRing), ringA - 24);
    // The lowest area begins right after the instance record, so nothing is left between the
    // record and the carved areas.
    EXPECT_EQ(at(inst->TransformSet), base + sizeof(QuarixEcInstance));
    EXPECT_EQ(inst->LevelRows, 9);
}

// Every field reads back as the bits the instance keeps, after Initialize and
// after Modify; Modify leaves the layout fields (and WideBand) as initialised.
TEST(EngineConfigRead, KeptBitsRoundTrip) {
    using C = QuarixEcChannelConfig;
    // value is written into the base record. afterInit and afterModify are what ConfigRead returns
    // when that record went through Initialize or through Modify. For the layout fields and
    // WideBand, afterModify is the base's own value: 64, 16, 160, 1 and 0.
    struct Case {
        const char *what;
        Field field;
        int32_t value;
        int32_t afterInit;
        int32_t afterModify;
    } cases[] = {
        {"EcMode", &C::EcMode, 3, 3, 3},
        {"EcMode 0", &C::EcMode, 0, 0, 0},
        {"Nlp", &C::Nlp, 0, 0, 0},
        {"RinNlp bit 0 of 6", &C::RinNlp, 6, 0, 0},
        {"RinNlp bit 0 of -1", &C::RinNlp, -1, 1, 1},
        {"SoutAnr", &C::SoutAnr, 0, 0, 0},
        {"SoutAnrRatio", &C::SoutAnrRatio, 4, 4, 4},
        {"SoutAnrSegregation", &C::SoutAnrSegregation, 30, 30, 30},
        {"RinAnr bit 0 of 2", &C::RinAnr, 2, 0, 0},
        {"RinAnrRatio 3 bits of 9", &C::RinAnrRatio, 9, 1, 1},
        {"RinAnrRatio 3 bits of -1", &C::RinAnrRatio, -1, 7, 7},
        {"RinAnrSegregation 6 bits of 69", &C::RinAnrSegregation, 69, 5, 5},
        {"RinAnrSegregation 63", &C::RinAnrSegregation, 63, 63, 63},
        {"DefaultErl -21", &C::DefaultErl, -21, -21, -21},
        {"DefaultErl 21", &C::DefaultErl, 21, 21, 21},
        {"SpareDb 7 in steps of 3", &C::SpareDb, 7, 6, 6},
        {"SpareDb 765", &C::SpareDb, 765, 765, 765},
        {"SpareDb 768 wraps", &C::SpareDb, 768, 0, 0},
        {"SpareDb -3 as unsigned", &C::SpareDb, -3, 0x54 * 3, 0x54 * 3},  // 0xFFFFFFFD / 3 = 0x55555554
        {"Cn", &C::Cn, 0, 0, 0},
        {"RinDcRemoval bit 0 of 2", &C::RinDcRemoval, 2, 0, 0},
        {"SinDcRemoval bit 0 of 3", &C::SinDcRemoval, 3, 1, 1},
        {"RinAlcLevel", &C::RinAlcLevel, -6, -6, -6},
        {"RinAlcLevel 16 bits of 0x12345", &C::RinAlcLevel, 0x12345, 0x2345, 0x2345},
        {"SoutAlcLevel 16 bits of 40000", &C::SoutAlcLevel, 40000, 40000 - 65536, 40000 - 65536},
        {"RinGain", &C::RinGain, 24, 24, 24},
        {"RinGain 8 bits of 300", &C::RinGain, 300, 44, 44},
        {"SinGain 8 bits of -200", &C::SinGain, -200, 56, 56},
        {"RoutGain 8 bits of 255", &C::RoutGain, 255, -1, -1},
        {"SoutGain", &C::SoutGain, -3, -3, -3},
        {"ToneDetect", &C::ToneDetect, 1, 1, 1},
        {"TailLength", &C::TailLength, 32, 32, 64},
        {"BulkDelay", &C::BulkDelay, 48, 48, 16},
        {"SamplesPerCall", &C::SamplesPerCall, 4, 4, 160},
        {"DiagMode", &C::DiagMode, 2, 2, 1},
        {"WideBand", &C::WideBand, 1, 1, 0},
    };
    // The base differs from every case value in the layout fields, so a Modify that changed them
    // would show up.
    QuarixEcChannelConfig base = ConfigWith(64, 16, 160);
    base.DiagMode = 1;
    Channel ch = Channel::Make(base);
    QuarixEcChannelConfig baseRead{};
    ASSERT_EQ(QuarixEcConfigRead(ch.instance(), &baseRead), 0u);
    // Only the leading 26 int32 fields are compared: a record that passes the check reads back
    // exactly as written.
    EXPECT_EQ(std::memcmp(&baseRead, &base, 26 * sizeof(int32_t)), 0) << "a valid record reads back unchanged";

    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const QuarixEcChannelConfig c = Apply(base, {{k.field, k.value}});
        for (const bool viaModify : {false, true}) {
            SCOPED_TRACE(viaModify ? "Modify" : "Initialize");
            // A new channel for each field and path, so no earlier case's settings carry over. The
            // Initialize path replaces it with a channel built from the edited record.
            Channel fresh = Channel::Make(base);
            if (viaModify) {
                ASSERT_EQ(QuarixEcChannelModify(fresh.instance(), &c), 0u);
            } else {
                fresh = Channel::Make(c);
            }
            QuarixEcChannelConfig read{};
            // The two size fields are preset to arbitrary values, and expected holds the same
            // values. The whole-record comparison therefore also shows ConfigRead leaves them
            // alone.
            read.InstanceBytes = 11;
            read.DiagBufferBytes = 22;
            ASSERT_EQ(QuarixEcConfigRead(fresh.instance(), &read), 0u);
            QuarixEcChannelConfig expected = baseRead;
            // Only the edited field differs from the base read. Any other field disturbed by a
            // narrow bit store would fail the comparison. Worked cases: 8 bits of 300 keep 44;
            // -200 becomes 56; 255 reads as -1; 16 bits of 40000 read as -25536; SpareDb 7 is
            // stored as 7 / 3 = 2 steps and reads as 6.
            expected.*(k.field) = viaModify ? k.afterModify : k.afterInit;
            expected.InstanceBytes = 11;
            expected.DiagBufferBytes = 22;
            EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
        }
    }
}

// The packed words that the diagnostics copy.
TEST(EngineConfigRead, PackedWordsOfTheDefaults) {
    // Beyond ConfigWith's defaults, this sets a 32 ms bulk delay, DiagMode 2, wide band and two
    // gains, so those settings show up in the packed words.
    QuarixEcChannelConfig c = ConfigWith(64, 32);
    c.DiagMode = 2;
    c.WideBand = 1;
    c.RinGain = 6;
    c.SoutGain = 7;
    Channel ch = Channel::Make(c);
    const QuarixEcPackedSettings &s = QuarixEcInstanceOf(ch.instance())->Settings;
    // Nlp, Cn 1, EcMode 1, both DC removals, RinAnr, SoutAnr.
    EXPECT_EQ(s.FlagWord, (1u << 1) | (1u << 2) | (1u << 18) | (1u << 19) | (1u << 20) | (1u << 30) | (1u << 31));
    // Segregations 18, ratios 2, DiagMode 2, WideBand 1.
    EXPECT_EQ(s.SuppressionWord, 18u | (2u << 6) | (2u << 14) | (1u << 16) | (18u << 18) | (2u << 24));
    EXPECT_EQ(s.ErlQuotient, -2);
    EXPECT_EQ(s.SpareQuotient, 2);
    // A 64 ms tail at 16 kHz packs as 8 partitions, matching the T 8 given in
    // VariablePartOverTheFixedPart.
    EXPECT_EQ(s.TailPartitions, 8);
    EXPECT_EQ(s.DelayPartitions, 4);
    EXPECT_EQ(s.NoiseWindowLengths[0], 127);
    EXPECT_EQ(s.NoiseWindowLengths[1], 128);
    // 256 is unity in Q8, so RinGain 6 gives twice unity. SinGain, left as ConfigWith set it,
    // reads as unity.
    EXPECT_EQ(s.RinGainQ8, 512);
    EXPECT_EQ(s.SinGainQ8, 256);
    EXPECT_EQ(s.SoutGainQ8, 256);  // 7 dB is not a table value
    EXPECT_EQ(s.ToneFlag, 0);
}

}  // namespace
