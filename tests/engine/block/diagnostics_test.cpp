// Diagnostic records through the channel API, read back with the test-side
// parser: the record structure, the scenarios of the modes, the capacity bound
// and the contents of every sub-record.
#include "engine/instance/instance.h"
#include "tests/engine/channel.h"
#include "diag/record.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The extra bytes kept past the diagnostic capacity. Call sets them to kGuard before each call and
// checks them afterwards, so any write beyond DiagBufferBytes fails the test.
constexpr std::size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0x5A;

// A channel with a diagnostic buffer (and guard bytes behind it) that is
// pre-filled with `fill` before every call.
class DiagChannel {
public:
    // The buffer is the channel's DiagBufferBytes plus the guard bytes. Before each call the
    // capacity part is refilled with `fill`, so bytes the engine leaves unwritten keep that value
    // and show up when a test expects zeros.
    explicit DiagChannel(const QuarixEcChannelConfig &config, uint8_t fill = 0xA5)
        : ch_(Channel::Make(config)), fill_(fill) {
        buffer_.resize(static_cast<std::size_t>(ch_.config.DiagBufferBytes) + kGuardBytes);
    }
    // This gives direct access to the engine state, so a test can move counters or seed fields
    // between calls.
    QuarixEcInstance &inst() { return *QuarixEcInstanceOf(ch_.instance()); }
    int capacity() const { return ch_.config.DiagBufferBytes; }
    int samplesPerCall() const { return ch_.config.SamplesPerCall; }

    // One call; the records it wrote, checked for guard bytes and gaps.
    std::vector<diag::Record> Call(const std::vector<int16_t> &rin, const std::vector<int16_t> &sin,
                                   std::vector<int16_t> *rout = nullptr, std::vector<int16_t> *sout = nullptr) {
        // The buffer is refilled on every call, so bytes left over from an earlier record cannot
        // pass as part of this one.
        std::fill(buffer_.begin(), buffer_.end() - kGuardBytes, fill_);
        std::fill(buffer_.end() - kGuardBytes, buffer_.end(), kGuard);
        std::vector<int16_t> r(rin.size()), s(sin.size());
        // The count starts at -1, so a call that never stores a count fails the check that it is
        // at least 0.
        int32_t bytes = -1;
        // This is positional initialisation, taken in the field order of QuarixEcProcessBuffers:
        // Rin, Sin, Rout and Sout, then the byte count, then the diagnostic buffer.
        const QuarixEcProcessBuffers io = {rin.data(), sin.data(), r.data(), s.data(), &bytes, buffer_.data()};
        EXPECT_EQ(QuarixApiEcChannelProcess(ch_.instance(), &io), 0u);
        if (rout) *rout = r;
        if (sout) *sout = s;
        // The count is kept even when parsing fails, so tests can compare it with sizes and with
        // the sum of record lengths.
        lastBytes = bytes;
        EXPECT_GE(bytes, 0);
        EXPECT_LE(bytes, capacity());
        for (std::size_t i = buffer_.size() - kGuardBytes; i < buffer_.size(); ++i)
            EXPECT_EQ(buffer_[i], kGuard) << "guard byte " << i;
        std::string error;
        // A negative count is clamped to 0 before the size_t conversion. On a parse failure the
        // empty vector returned below makes the callers' size assertions fail instead of reading
        // missing records.
        auto records = diag::ParseRecords(buffer_.data(), static_cast<std::size_t>(std::max(bytes, 0)), error);
        EXPECT_TRUE(records.has_value()) << error;
        return records.value_or(std::vector<diag::Record>{});
    }
    // A call of silence, or of the next samples of two random streams.
    std::vector<diag::Record> Call() {
        // Both inputs are SamplesPerCall zero samples.
        const std::vector<int16_t> zero(static_cast<std::size_t>(samplesPerCall()));
        return Call(zero, zero);
    }

    const uint8_t *buffer() const { return buffer_.data(); }
    // This is overwritten by every Call with the byte count the engine reported.
    int32_t lastBytes = 0;

private:
    // This owns the instance memory, which is released and freed when the DiagChannel goes out of
    // scope.
    Channel ch_;
    uint8_t fill_;
    std::vector<uint8_t> buffer_;
};

// The config uses a 64 tail, no bulk delay and 32 samples per call unless stated, with the given
// diagnostic and echo-canceller modes.
QuarixEcChannelConfig DiagConfig(int32_t diagMode, int32_t ecMode = QUARIX_EC_MODE_ACTIVE, int32_t samplesPerCall = 32) {
    QuarixEcChannelConfig c = ConfigWith(64, 0, samplesPerCall);
    c.DiagMode = diagMode;
    c.EcMode = ecMode;
    return c;
}

// Each counter is raised by one. In the tests below, a call after this yields section flags 0xBF
// with TDM_FULL and 0xBC with TDM_OFF, so every optional sub-record is written.
void MoveEveryCounter(QuarixEcInstance &inst) {
    ++inst.SoutGainUpdates;
    ++inst.EstimationPasses;
    ++inst.ShadowEvents;
    ++inst.DivergeEvents;
    ++inst.Stats.EstimatorCount;
    ++inst.SinTone.Events;
}

// Each sample is the top 16 bits of a 32-bit mt19937 output, so the whole int16 range, negatives
// included, occurs. A fixed seed repeats the stream.
std::vector<int16_t> Noise(std::mt19937 &rng, int n) {
    std::vector<int16_t> v(static_cast<std::size_t>(n));
    for (int16_t &x : v) x = static_cast<int16_t>(rng() >> 16);
    return v;
}

// The parser refuses what the layout forbids.
TEST(EngineDiagRecords, ParserRefusesBrokenRecords) {
    // One Sout gain update in the first block adds the gain-update section: flags 0x05, as
    // TdmSoutInActive shows for that case.
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_SOUT));
    ++ch.inst().SoutGainUpdates;
    (void)ch.Call();
    // 84 is the 78 bytes of a plain TDM_SOUT record plus the 6 bytes that TdmSoutInActive sees
    // when the gain-update section is present.
    ASSERT_EQ(ch.lastBytes, 84);
    std::vector<uint8_t> good(ch.buffer(), ch.buffer() + 84);
    std::string error;
    ASSERT_TRUE(diag::ParseRecords(good.data(), good.size(), error));
    // Each entry overwrites the single byte at `at` with `value` in a copy of the good record.
    // Every such copy must be refused.
    const struct {
        std::size_t at;
        uint8_t value;
    } faults[] = {{5, 3}, {11, 4}, {9, 0x41}, {9, 0x05 | 0x08}, {13, 67}, {79, 7}, {8, 1}};
    for (const auto &f : faults) {
        std::vector<uint8_t> bad = good;
        bad[f.at] = f.value;
        EXPECT_FALSE(diag::ParseRecords(bad.data(), bad.size(), error)) << f.at;
    }
    // A record cut short by one byte must be refused as well.
    EXPECT_FALSE(diag::ParseRecords(good.data(), good.size() - 1, error));
}

TEST(EngineDiagRecords, TdmOffInPowerdownIsHeadersAlone) {
    // In powerdown with TDM off, each call yields a 12-byte header alone, with no section or tone
    // flags.
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_OFF, QUARIX_EC_MODE_POWERDOWN));
    for (int k = 0; k < 12; ++k) {
        const auto records = ch.Call();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(ch.lastBytes, 12);
        EXPECT_EQ(records[0].sectionFlags, 0);
        EXPECT_EQ(records[0].toneFlags, 0);
        // The sample counter stays 0 in powerdown, as it also does in the TDM_FULL powerdown test.
        EXPECT_EQ(records[0].counter, 0u);
    }
}

TEST(EngineDiagRecords, TdmSoutInActive) {
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_SOUT));
    QuarixEcInstance &inst = ch.inst();
    // The stats report gets a distinct pattern, 7i+1 modulo 256 (i=1 gives 8, i=37 gives 4), so a
    // settings image copying it can be compared byte for byte.
    for (int i = 0; i < kQuarixEcStatsReportBytes; ++i) inst.Stats.StatsReport[i] = static_cast<uint8_t>(7 * i + 1);
    std::mt19937 rng(3);
    std::vector<int16_t> previousSout;
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        // Phase is read before the call. Blocks taken in phase 3 carry the gain-update section:
        // flags 0x05 and 84 bytes, against 0x01 and 78 bytes otherwise.
        const bool phase3 = inst.Phase == 3;
        if (phase3) ++inst.SoutGainUpdates;  // the Sout pass runs once per superblock
        // Moving EstimatorCount before call 9 makes that record carry the settings section: flag
        // 0x20 and 255 more bytes.
        if (k == 9) ++inst.Stats.EstimatorCount;
        std::vector<int16_t> sout;
        const auto records = ch.Call(Noise(rng, 32), Noise(rng, 32), nullptr, &sout);
        ASSERT_EQ(records.size(), 1u);
        const diag::Record &r = records[0];
        // The counter advances 32 samples per block, so record 3 carries 96.
        EXPECT_EQ(r.counter, 32u * k);
        // 255 is the settings section's size in bytes; any nonzero value also selects the 0x20
        // flag.
        const int settings = k == 9 ? 255 : 0;
        EXPECT_EQ(r.sectionFlags, (phase3 ? 0x05 : 0x01) | (settings ? 0x20 : 0));
        EXPECT_EQ(ch.lastBytes, (phase3 ? 84 : 78) + settings);
        if (settings) {
            // The first 220 bytes of the settings image are the stats report unchanged.
            EXPECT_TRUE(std::equal(inst.Stats.StatsReport, inst.Stats.StatsReport + 220,
                                   diag::ReadSettings(*r.settings).statsImage.begin()));
        }
        // The Sout section of a block is what the next call hands out.
        if (!previousSout.empty()) {
            // The Sout samples returned by call k are the Sout section of record k-1, one block
            // later.
            EXPECT_TRUE(std::equal(previousSout.begin(), previousSout.end(), sout.begin()));
        }
        previousSout.assign(r.sout->begin(), r.sout->end());
    }
}

TEST(EngineDiagRecords, TdmFullInPowerdownMarksTheResidual) {
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_FULL, QUARIX_EC_MODE_POWERDOWN));
    std::mt19937 rng(4);
    for (int k = 0; k < 6; ++k) {
        const std::vector<int16_t> rin = Noise(rng, 32), sin = Noise(rng, 32);
        const auto records = ch.Call(rin, sin);
        ASSERT_EQ(records.size(), 1u);
        const diag::Record &r = records[0];
        // 12 + 66 + 258 = 336 bytes: the same size EveryEventInOneRecord sees once the events are
        // reported.
        EXPECT_EQ(ch.lastBytes, 12 + 66 + 258);
        EXPECT_EQ(r.sectionFlags, 0x03);
        EXPECT_EQ(r.counter, 0u);
        // The residual-fill mark is set here in powerdown and is false in the ACTIVE test below.
        EXPECT_TRUE(r.residualFill);
        EXPECT_TRUE(std::equal(rin.begin(), rin.end(), r.rin->begin()));
        EXPECT_TRUE(std::equal(sin.begin(), sin.end(), r.sin->begin()));
        EXPECT_EQ(*r.rout, *r.rin);  // POWERDOWN copies the streams through
        EXPECT_EQ(*r.sout, *r.sin);
    }
}

TEST(EngineDiagRecords, TdmFullStreamsFollowTheInputs) {
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_FULL));
    std::mt19937 rng(5);
    std::vector<int16_t> previousRout;
    for (int k = 0; k < 12; ++k) {
        const std::vector<int16_t> rin = Noise(rng, 32), sin = Noise(rng, 32);
        std::vector<int16_t> rout;
        const auto records = ch.Call(rin, sin, &rout);
        ASSERT_EQ(records.size(), 1u);
        const diag::Record &r = records[0];
        EXPECT_EQ(r.counter, 32u * k);
        EXPECT_FALSE(r.residualFill);
        EXPECT_TRUE(std::equal(rin.begin(), rin.end(), r.rin->begin()));
        EXPECT_TRUE(std::equal(sin.begin(), sin.end(), r.sin->begin()));
        if (!previousRout.empty()) {
            // Rout lags by one block in the same way Sout does in TdmSoutInActive.
            EXPECT_TRUE(std::equal(previousRout.begin(), previousRout.end(), rout.begin()));
        }
        previousRout.assign(r.rout->begin(), r.rout->end());
    }
}

TEST(EngineDiagRecords, SeveralBlocksPerCallLieBackToBack) {
    // 160 samples per call are five 32-sample blocks, so each call yields five records.
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_SOUT, QUARIX_EC_MODE_ACTIVE, 160));
    for (int call = 0; call < 3; ++call) {
        const auto records = ch.Call();
        ASSERT_EQ(records.size(), 5u);
        std::size_t sum = 0;
        for (std::size_t b = 0; b < records.size(); ++b) {
            sum += records[b].bytes;
            // The counter of block b in call c is 32(5c+b); call 1, block 2 gives 224.
            EXPECT_EQ(records[b].counter, 32u * (5 * call + b));
        }
        // The record sizes sum to the call's byte count, so nothing lies between consecutive
        // records.
        EXPECT_EQ(sum, static_cast<std::size_t>(ch.lastBytes));
    }
}

TEST(EngineDiagRecords, EveryEventInOneRecord) {
    // Tone detection is on, so the tone flag 0x01 can appear.
    QuarixEcChannelConfig c = DiagConfig(QUARIX_EC_DIAG_TDM_FULL);
    c.ToneDetect = 1;
    DiagChannel ch(c);  // pre-filled with 0xA5
    (void)ch.Call();
    MoveEveryCounter(ch.inst());
    auto records = ch.Call();
    ASSERT_EQ(records.size(), 1u);
    // 1736 bytes with flags 0xBF: every sub-record in one record.
    EXPECT_EQ(ch.lastBytes, 1736);
    EXPECT_EQ(records[0].sectionFlags, 0xBF);
    EXPECT_EQ(records[0].toneFlags, 0x01);
    // The bytes the layout leaves open are written, as zeros.
    EXPECT_EQ(*records[0].mark, diag::Bytes(4, 0));
    EXPECT_EQ(diag::Bytes(records[0].estimator->end() - 4, records[0].estimator->end()), diag::Bytes(4, 0));
    EXPECT_TRUE(diag::ReadEstimator(*records[0].estimator).zerosHold);
    // Each event is reported once.
    records = ch.Call();
    ASSERT_EQ(records.size(), 1u);
    // The record is back to the plain 336 bytes, since none of the moved counters is reported a
    // second time.
    EXPECT_EQ(ch.lastBytes, 336);
}

// With fewer than 32 samples per call a record with every sub-record would
// overrun the buffer: the last that does not fit waits for the next record.
TEST(EngineDiagRecords, CapacityDefersWhatDoesNotFit) {
    // At 4 samples per call a block completes every 8 calls. The 1679-byte capacity is below the
    // 1736 bytes of a record carrying every sub-record.
    DiagChannel ch(DiagConfig(QUARIX_EC_DIAG_TDM_FULL, QUARIX_EC_MODE_ACTIVE, 4));
    ASSERT_EQ(ch.capacity(), 1679);
    std::vector<diag::Record> all;
    for (int call = 0; call < 8 * 4; ++call) {
        // Call 7 is the eighth call, the one that completes the first block (8 × 4 = 32 samples),
        // so the counters move just before that block's record is built.
        if (call == 7) MoveEveryCounter(ch.inst());  // before the first block's call
        for (diag::Record &r : ch.Call()) all.push_back(std::move(r));
    }
    // 32 calls × 4 samples = 128 samples, which is four blocks and so four records.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].sectionFlags, 0xBF);
    EXPECT_EQ(all[0].toneFlags, 0);
    // The first record stops 76 bytes short of the full 1736, at 1660, which fits in 1679. Its
    // tone report (toneFlags 0) waits and comes with the next record, which has toneFlags 0x01.
    EXPECT_EQ(all[0].bytes, 1736u - 76);
    EXPECT_EQ(all[1].sectionFlags, 0x03);
    EXPECT_EQ(all[1].toneFlags, 0x01);
    EXPECT_EQ(all[2].toneFlags, 0);

    // Every counter moving in every block: no call goes past the buffer
    // (Call checks the count and the guard bytes).
    for (int call = 0; call < 8 * 6; ++call) {
        // The counters move before every block-completing call, over six blocks, so each record
        // tries to carry everything.
        if (call % 8 == 7) MoveEveryCounter(ch.inst());
        for (const diag::Record &r : ch.Call()) EXPECT_LE(r.bytes, 1679u);
    }
}

// Distinct values in every field a sub-record copies, read back through the
// parser.
TEST(EngineDiagRecords, SubRecordsCopyTheEngineState) {
    // With TDM off the stream sections are absent, so only the sub-records driven by the moved
    // counters appear (0xBC).
    QuarixEcChannelConfig c = DiagConfig(QUARIX_EC_DIAG_TDM_OFF);  // detectors off: their states stay as set
    DiagChannel ch(c);
    QuarixEcInstance &inst = ch.inst();
    (void)ch.Call();
    const uint32_t counter = inst.SampleCounter;
    const int tail = inst.SearchTailPartitions;
    ASSERT_EQ(tail, 4);

    // Every field gets a distinct value, many negative or wider than 16 bits, so a truncated or
    // misplaced field reads back wrong.
    inst.EstimationStatus = -3;
    inst.CandidatePartition = 2;
    int32_t *energies = QuarixEcAt(inst, inst.Search.PartitionEnergy);
    // The energies are 100000, 200001, 300002 and 400003. With CandidatePartition 2 the
    // estimator's candidateEnergy is 300002.
    for (int p = 0; p < tail; ++p) energies[p] = 100000 * (p + 1) + p;
    QuarixEcAt(inst, inst.Search.FarAutoSpectrum)[0] = -123456789;
    inst.Search.LastBlockEnergy = 0x01020304;
    inst.Search.FirstBlockEnergy = -0x01020304;
    inst.Search.RowShift = -7;
    QuarixEcSolverState &s = inst.Solver;
    s.Iteration = 11;
    s.Reduction = -12;
    s.BestIteration = 13;
    s.BestReduction = 14;
    s.InitialEnergy = 15151515;
    s.InitialEnergyExponent = -16;
    s.Energy = 17171717;
    s.EnergyExponent = 18;
    s.BestEnergy = -19191919;
    s.BestEnergyExponent = -20;
    // The solution values span 1000003k − 64000000: k=0 gives −64000000 and k=127 gives 63000381,
    // all within int32.
    for (int k = 0; k < 128; ++k) s.Solution[k] = 1000003 * k - 64000000;
    // The exponent is stored as 16 bits, so −32 reads back raw as 0xFFE0 at byte 722 of the
    // estimator.
    s.SolutionExponent = -32;  // 0xFFE0
    s.CorrShift = 21;
    inst.SuccessCycle = 22;
    inst.Shadow.ShadowActiveEnergy = 23232323;
    inst.Shadow.ShadowCandidateEnergy = -24242424;
    inst.Shadow.ShadowBlocks = 25;
    // The taps run 257k − 16000, from −16000 to 16639 at k=127, which fits int16.
    for (int k = 0; k < 128; ++k) inst.EchoTaps[k] = static_cast<int16_t>(257 * k - 16000);
    inst.EchoTapExponent = -26;
    inst.EchoPartition = 3;
    QuarixEcDivergenceState &d = inst.Divergence;
    d.DivergedBlock = 27;
    d.DivergeCount1 = 28;
    d.DivergeCount2 = 29;
    d.DivergeCount3 = -30;
    d.DivergeCount4 = 31;
    d.DivergenceBypass = 1;
    d.BypassStart = 32323232;
    d.BypassBlocks = 33;
    d.BypassRinEnergy = 34343434;
    inst.ReferenceSumAbs = 35353535;
    d.BypassRefMin = -36363636;
    QuarixEcSearchStopState &stop = inst.SearchStopState;
    stop.StopScore = -37;
    stop.StopReadings = 38;
    stop.StopCountLow = 0x1239;
    stop.StopCountMid = -2;
    // Only the low byte of each stop count reaches the settings: 0x1239 gives 0x39, −2 gives 0xFE
    // and 0x0141 gives 0x41.
    stop.StopCountHigh = 0x0141;
    inst.SearchCycle = 42;
    inst.WindowGrowth = 43;
    for (int i = 0; i < 220; ++i) inst.Stats.StatsReport[i] = static_cast<uint8_t>(255 - i);
    // These aggregate values come back through ReadTone(…, 0) field by field below. The Sin values
    // include 32767, 65535 and −65535 to test the field widths.
    inst.RinTone = {0xFEDC, 2, 1, 499, -44, -45454545, 46464646, 47474747, -480, -49494, 50505, -51, 52, 1, 3, 1, 0, 0};
    inst.SinTone = {1, 0, 0, 0, 6150, 1, -1, 0, 32767, 65535, -65535, 5999, 0, 0, 4, 0, 9, 0};
    // The counters move after seeding, so this call writes the estimator, shadow, divergence,
    // settings and tone sub-records.
    MoveEveryCounter(inst);

    const auto records = ch.Call();
    ASSERT_EQ(records.size(), 1u);
    const diag::Record &r = records[0];
    EXPECT_EQ(r.sectionFlags, 0xBC);
    ASSERT_TRUE(r.estimator && r.shadow && r.divergence && r.settings && r.tone);

    const diag::Estimator e = diag::ReadEstimator(*r.estimator);
    EXPECT_EQ(e.counter, counter);
    EXPECT_EQ(e.status, -3);
    EXPECT_EQ(e.candidate, 2);
    EXPECT_EQ(e.farAuto0, -123456789);
    EXPECT_EQ(e.candidateEnergy, 300002);
    EXPECT_EQ(e.lastBlockEnergy, 0x01020304);
    EXPECT_EQ(e.firstBlockEnergy, -0x01020304);
    EXPECT_EQ(e.rowShift, -7);
    EXPECT_EQ(e.iteration, 11);
    EXPECT_EQ(e.reduction, -12);
    EXPECT_EQ(e.bestIteration, 13);
    EXPECT_EQ(e.bestReduction, 14);
    EXPECT_EQ(e.initialEnergy, 15151515);
    EXPECT_EQ(e.initialEnergyExponent, -16);
    EXPECT_EQ(e.energy, 17171717);
    EXPECT_EQ(e.energyExponent, 18);
    EXPECT_EQ(e.bestEnergy, -19191919);
    EXPECT_EQ(e.bestEnergyExponent, -20);
    EXPECT_EQ(e.tail, 4);
    EXPECT_EQ(e.searchTail, 4);
    // Only the first `tail` of the 32 partition slots carry energy; the rest read zero.
    for (int p = 0; p < 32; ++p) EXPECT_EQ(e.partitionEnergy[p], p < tail ? 100000 * (p + 1) + p : 0) << p;
    for (int k = 0; k < 128; ++k) EXPECT_EQ(e.solution[k], 1000003 * k - 64000000) << k;
    EXPECT_EQ(diag::U16(r.estimator->data() + 722), 0xFFE0);
    EXPECT_EQ(e.corrShift, 21);
    EXPECT_EQ(e.successCycle, 22);
    EXPECT_EQ(e.shadowActiveEnergy, 23232323);
    EXPECT_EQ(e.shadowCandidateEnergy, -24242424);
    EXPECT_EQ(e.shadowBlocks, 25);
    for (int k = 0; k < 128; ++k) EXPECT_EQ(e.taps[k], 257 * k - 16000) << k;
    EXPECT_EQ(e.tapExponent, -26);
    EXPECT_EQ(e.echoPartition, 3);
    EXPECT_TRUE(e.zerosHold);
    // The scramble is not the identity: value 1 lies at entry 64.
    EXPECT_EQ(diag::I32(r.estimator->data() + 210 + 4 * 64), s.Solution[1]);

    const diag::Shadow sh = diag::ReadShadow(*r.shadow);
    EXPECT_EQ(sh.counter, counter);
    EXPECT_EQ(sh.activeEnergy, 23232323);
    EXPECT_EQ(sh.candidateEnergy, -24242424);
    EXPECT_EQ(sh.blocks, 25);
    EXPECT_EQ(sh.status, -3);

    const diag::Divergence dv = diag::ReadDivergence(*r.divergence);
    EXPECT_EQ(dv.one, 1);
    EXPECT_EQ(dv.counter, counter);
    EXPECT_EQ(dv.divergedBlock, 27);
    // The engine clears DivergedBlock once the divergence sub-record has carried it.
    EXPECT_EQ(d.DivergedBlock, 0);  // reported, so cleared
    EXPECT_EQ(dv.count1, 28);
    EXPECT_EQ(dv.count2, 29);
    EXPECT_EQ(dv.count3, -30);
    EXPECT_EQ(dv.count4, 31);
    EXPECT_EQ(dv.bypass, 1);
    EXPECT_EQ(dv.bypassStart, 32323232);
    EXPECT_EQ(dv.bypassBlocks, 33);
    EXPECT_EQ(dv.bypassRinEnergy, 34343434);
    EXPECT_EQ(dv.zero, 0);
    EXPECT_EQ(dv.referenceSumAbs, 35353535);
    EXPECT_EQ(dv.bypassRefMin, -36363636);

    const diag::Settings st = diag::ReadSettings(*r.settings);
    for (int i = 0; i < 220; ++i) EXPECT_EQ(st.statsImage[i], 255 - i) << i;
    EXPECT_EQ(st.stopScore, -37);
    EXPECT_EQ(st.stopReadings, 38);
    EXPECT_EQ(st.stopCountLow, 0x39);
    EXPECT_EQ(st.stopCountMid, 0xFE);
    EXPECT_EQ(st.stopCountHigh, 0x41);
    EXPECT_EQ(st.zero1, 0u);
    EXPECT_EQ(st.zero2, 0u);
    EXPECT_EQ(st.erlQuotient, -2);    // DefaultErl -6
    EXPECT_EQ(st.spareQuotient, 2);   // SpareDb 6
    EXPECT_EQ(st.tail, 4);
    // The delay is 0 because ConfigWith sets BulkDelay 0.
    EXPECT_EQ(st.delay, 0);
    EXPECT_EQ(st.searchCycle, 42);
    EXPECT_EQ(st.windowGrowth, 43);

    const diag::ToneState rt = diag::ReadTone(*r.tone, 0), stn = diag::ReadTone(*r.tone, 1);
    EXPECT_EQ(rt.phase, 0xFEDC);
    EXPECT_EQ(rt.status, 2);
    EXPECT_EQ(rt.toneOn, 1);
    EXPECT_EQ(rt.holdCount, 499);
    EXPECT_EQ(rt.duration, -44);
    EXPECT_EQ(rt.inPhase, -45454545);
    EXPECT_EQ(rt.quadrature, 46464646);
    EXPECT_EQ(rt.power, 47474747);
    EXPECT_EQ(rt.prevAngle, -480);
    EXPECT_EQ(rt.phaseSum, -49494);
    EXPECT_EQ(rt.phaseTrack, 50505);
    EXPECT_EQ(rt.phaseStep, -51);
    EXPECT_EQ(rt.reversals, 52);
    EXPECT_EQ(rt.reversalArmed, 1);
    EXPECT_EQ(rt.gateCount, 3);
    EXPECT_EQ(rt.gateOn, 1);
    EXPECT_EQ(stn.phase, 1);
    EXPECT_EQ(stn.duration, 6150);
    EXPECT_EQ(stn.inPhase, 1);
    EXPECT_EQ(stn.quadrature, -1);
    EXPECT_EQ(stn.prevAngle, 32767);
    EXPECT_EQ(stn.phaseSum, 65535);
    EXPECT_EQ(stn.phaseTrack, -65535);
    EXPECT_EQ(stn.phaseStep, 5999);
    EXPECT_EQ(stn.gateCount, 4);
    // After the tone sub-record is written, EventsSeen catches up with Events, so the same events
    // are not reported again.
    EXPECT_EQ(inst.RinTone.EventsSeen, inst.RinTone.Events);
    EXPECT_EQ(inst.SinTone.EventsSeen, inst.SinTone.Events);
}

}  // namespace
