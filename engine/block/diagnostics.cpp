/*
 * Builds each block's diagnostic record in the caller's buffer, big-endian through ByteWriter.
 * QuarixEcDiagCapture writes the header and the mode's sample sections, then walks kEvents: an
 * event is due when its instance counter differs from the capture's seen copy. Space is reserved
 * up front for the non-deferrable events. Deferrable ones are written, in table order, only while
 * they fit, and a skipped one keeps its old copy so it is due again in a later record. The two
 * flag bytes of the header are filled in last, once the set of written parts is known.
 */
#include "engine/block/diagnostics.h"

#include "engine/instance/instance.h"

#include <cstring>

namespace {

constexpr int kBlock = kQuarixEcBlockSamples;
// Each section and sub-record starts with a 16-bit length that counts these 2 bytes as well.
constexpr int32_t kLengthWord = 2;
// The estimator sub-record always has 32 energy slots: slots at or past the search tail are 0, and
// a tail longer than 32 is cut to its first 32.
constexpr int kPartitionEnergySlots = 32;

// Header constants and flag bits.
constexpr uint8_t kSoutSection = 0x01;
constexpr uint8_t kStreamsSection = 0x02;
constexpr uint8_t kMarkSection = 0x04;
constexpr uint8_t kEstimatorSection = 0x08;
constexpr uint8_t kDivergenceSection = 0x10;
constexpr uint8_t kConfigSection = 0x20;
constexpr uint8_t kShadowSection = 0x80;
// Goes in the tone flag byte (record[8]); the section bits above share the section byte
// (record[9]).
constexpr uint8_t kToneRecord = 0x01;
// Repeated for all 32 residual slots, so the streams section keeps its fixed length.
constexpr uint8_t kPowerdownFill[2] = {0xCA, 0xFE};  // the residual's place in POWERDOWN

// 2 + 32 × 2 = 66 bytes.
constexpr int32_t kSoutSectionBytes = kLengthWord + kBlock * 2;
// Rin, Sin, residual and Rout: 2 + 4 × 64 = 258 bytes.
constexpr int32_t kStreamsSectionBytes = kLengthWord + 4 * kBlock * 2;
// Full mode with the mark and the divergence sub-records: 12 + 66 + 258 + 2 + 4 + 2 + 37 = 381
// bytes.
static_assert(kQuarixEcDiagHeaderBytes + kSoutSectionBytes + kStreamsSectionBytes + kLengthWord +
                  kQuarixEcDiagMarkBytes + kLengthWord + kQuarixEcDiagDivergenceBytes ==
              kQuarixEcDiagBlockBytesTdmFull);
// The same without the streams section: 123 bytes.
static_assert(kQuarixEcDiagHeaderBytes + kSoutSectionBytes + kLengthWord + kQuarixEcDiagMarkBytes + kLengthWord +
                  kQuarixEcDiagDivergenceBytes ==
              kQuarixEcDiagBlockBytesTdmSout);

// Big-endian stores, advancing.
struct ByteWriter {
    // The next byte to write; the caller must supply room, since no end is checked.
    uint8_t *at;

    void U8(uint32_t v) { *at++ = static_cast<uint8_t>(v); }
    // High byte first, so 0x1234 is stored as 12 34.
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    // 0x01020304 is stored as 01 02 03 04.
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v);
    }
    // Two's complement, so -2 is stored as FF FE.
    void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Zeros(int bytes) {
        std::memset(at, 0, static_cast<std::size_t>(bytes));
        at += bytes;
    }
    void Bytes(const uint8_t *source, int bytes) {
        std::memcpy(at, source, static_cast<std::size_t>(bytes));
        at += bytes;
    }
    void Samples(const int16_t *block) {
        for (int n = 0; n < kBlock; ++n) I16(block[n]);
    }
    // The echo path's taps or solution values, value k in slot P(k).
    template <typename T>
    void Scrambled(const T (&values)[kQuarixEcEchoTaps]) {
        // A second cursor puts each value in its permuted slot while `at` stays at the array's
        // start.
        ByteWriter slot{at};
        for (int k = 0; k < kQuarixEcEchoTaps; ++k) {
            // Byte offset is sizeof(T) × P[k]; with the 7-bit reversal, k = 1 goes to slot 64,
            // which is byte 256 for 4-byte values.
            slot.at = at + sizeof(T) * kQuarixEcDiagScramble[k];
            // The element width picks the store; anything not 4 bytes wide is written as 16 bits.
            if constexpr (sizeof(T) == 4) slot.I32(values[k]);
            else slot.I16(values[k]);
        }
        // Moves past the whole array rather than the last slot written, which can lie anywhere
        // inside it.
        at += sizeof(T) * kQuarixEcEchoTaps;
    }
    // The payload's length from its start.
    [[nodiscard]] int32_t From(const uint8_t *start) const { return static_cast<int32_t>(at - start); }
};

// The echo path's partition energy of a partition the search names; 0 when
// the name is no partition (such as the "none" marker).
int32_t PartitionEnergyOf(const QuarixEcInstance &inst, int32_t partition) {
    // A negative marker or an index past the search tail reads 0 and never leaves the array.
    if (partition < 0 || partition >= inst.SearchTailPartitions) return 0;
    return QuarixEcAt(inst, inst.Search.PartitionEnergy)[partition];
}

// 2+1+1+2+2+4+4+4+2+4+4+2+2+1+1+1 = 37 bytes per detector; U8 keeps only the low 8 bits of each
// field.
void WriteTone(ByteWriter &w, const QuarixEcToneDetectorState &t) {
    w.U16(t.Phase);
    w.U8(t.Status);
    w.U8(t.ToneOn);
    w.U16(t.HoldCount);
    w.I16(t.Duration);
    w.I32(t.InPhase);
    w.I32(t.Quadrature);
    w.I32(t.Power);
    w.I16(t.PrevAngle);
    w.I32(t.PhaseSum);
    w.I32(t.PhaseTrack);
    w.I16(t.PhaseStep);
    w.U16(t.Reversals);
    w.U8(t.ReversalArmed);
    w.U8(t.GateCount);
    w.U8(t.GateOn);
}

// An event sub-record: its trigger, its writer and its flag.  The deferrable
// ones give way when the block's capacity runs short.
struct DiagEvent {
    uint8_t flag;
    bool toneFlag;  // the flag is in the tone byte, not the section byte
    bool deferrable;
    // The length word and the capacity budget both come from this value, while the cursor advances
    // by what write returns, so the two must agree.
    int32_t payloadBytes;
    // Any inequality counts, so a counter that wrapped still triggers the event.
    bool (*moved)(const QuarixEcInstance &);
    // Called only after a write, so a deferred event keeps its old copy.
    void (*see)(QuarixEcInstance &);
    int32_t (*write)(QuarixEcInstance &, uint8_t *);
};

// Table order is write order. Deferrable events are judged one by one, so a small one can still go
// out after a larger one was deferred.
constexpr DiagEvent kEvents[] = {
    {kMarkSection, false, false, kQuarixEcDiagMarkBytes,
     [](const QuarixEcInstance &i) { return i.SoutGainUpdates != i.DiagGainUpdatesSeen; },
     [](QuarixEcInstance &i) { i.DiagGainUpdatesSeen = i.SoutGainUpdates; }, QuarixEcDiagMarkRecord},
    {kEstimatorSection, false, true, kQuarixEcDiagEstimatorBytes,
     [](const QuarixEcInstance &i) { return i.EstimationPasses != i.DiagEstimationPassesSeen; },
     [](QuarixEcInstance &i) { i.DiagEstimationPassesSeen = i.EstimationPasses; }, QuarixEcDiagEstimatorRecord},
    {kShadowSection, false, true, kQuarixEcDiagShadowBytes,
     [](const QuarixEcInstance &i) { return i.ShadowEvents != i.DiagShadowEventsSeen; },
     [](QuarixEcInstance &i) { i.DiagShadowEventsSeen = i.ShadowEvents; }, QuarixEcDiagShadowRecord},
    {kDivergenceSection, false, false, kQuarixEcDiagDivergenceBytes,
     [](const QuarixEcInstance &i) { return i.DivergeEvents != i.DiagDivergeEventsSeen; },
     [](QuarixEcInstance &i) { i.DiagDivergeEventsSeen = i.DivergeEvents; }, QuarixEcDiagDivergenceRecord},
    {kConfigSection, false, true, kQuarixEcDiagConfigBytes,
     [](const QuarixEcInstance &i) { return i.Stats.EstimatorCount != i.DiagEstimatorCountSeen; },
     [](QuarixEcInstance &i) { i.DiagEstimatorCountSeen = i.Stats.EstimatorCount; }, QuarixEcDiagConfigRecord},
    {kToneRecord, true, true, kQuarixEcDiagToneBytes,
     [](const QuarixEcInstance &i) {
         // Either detector triggers the event; both copies are refreshed together because one
         // sub-record carries both detectors.
         return i.RinTone.Events != i.RinTone.EventsSeen || i.SinTone.Events != i.SinTone.EventsSeen;
     },
     [](QuarixEcInstance &i) {
         i.RinTone.EventsSeen = i.RinTone.Events;
         i.SinTone.EventsSeen = i.SinTone.Events;
     },
     QuarixEcDiagToneRecord},
};

}  // namespace

// The mark's payload carries nothing; it is written as zeros.
int32_t QuarixEcDiagMarkRecord(QuarixEcInstance &, uint8_t *payload) {
    // Its presence, with the header's sample counter, marks the block in which SoutGainUpdates
    // changed.
    ByteWriter w{payload};
    w.Zeros(kQuarixEcDiagMarkBytes);
    return w.From(payload);
}

// The fixed fields take 236 bytes, so the two scrambled arrays must take 768 for the payload to be
// 1004.
int32_t QuarixEcDiagEstimatorRecord(QuarixEcInstance &inst, uint8_t *payload) {
    const QuarixEcSolverState &solver = inst.Solver;
    const QuarixEcSearchRecords &search = inst.Search;
    const int32_t tail = inst.SearchTailPartitions;
    ByteWriter w{payload};
    w.U32(inst.SampleCounter);
    w.I16(inst.EstimationStatus);
    w.I16(inst.CandidatePartition);
    w.I32(QuarixEcAt(inst, search.FarAutoSpectrum)[0]);
    w.I32(PartitionEnergyOf(inst, inst.CandidatePartition));
    w.I32(search.LastBlockEnergy);
    w.I32(search.FirstBlockEnergy);
    w.I16(search.RowShift);
    w.I16(solver.Iteration);
    w.I16(solver.Reduction);
    w.I16(solver.BestIteration);
    w.I16(solver.BestReduction);
    w.I32(solver.InitialEnergy);
    w.I16(solver.InitialEnergyExponent);
    w.I32(solver.Energy);
    w.I16(solver.EnergyExponent);
    w.I32(solver.BestEnergy);
    w.I16(solver.BestEnergyExponent);
    // The zero runs here and below are gaps that keep the later offsets fixed.
    w.Zeros(6);
    w.U16(inst.Settings.TailPartitions);
    w.Zeros(20);
    w.I16(inst.SearchTailPartitions);
    // Always 128 bytes, whatever the tail length.
    for (int p = 0; p < kPartitionEnergySlots; ++p) w.I32(p < tail ? PartitionEnergyOf(inst, p) : 0);
    w.Scrambled(solver.Solution);
    w.I16(solver.SolutionExponent);
    w.I16(solver.CorrShift);
    w.I16(inst.SuccessCycle);
    w.I32(inst.Shadow.ShadowActiveEnergy);
    w.I32(inst.Shadow.ShadowCandidateEnergy);
    w.I16(inst.Shadow.ShadowBlocks);
    w.Scrambled(inst.EchoTaps);
    w.I16(inst.EchoTapExponent);
    w.I16(inst.EchoPartition);
    w.Zeros(2);
    w.Zeros(4);  // reserved; a reader ignores it
    return w.From(payload);
}

int32_t QuarixEcDiagShadowRecord(QuarixEcInstance &inst, uint8_t *payload) {
    ByteWriter w{payload};
    w.U32(inst.SampleCounter);
    w.I32(inst.Shadow.ShadowActiveEnergy);
    w.I32(inst.Shadow.ShadowCandidateEnergy);
    w.I16(inst.Shadow.ShadowBlocks);
    w.I16(inst.EstimationStatus);
    return w.From(payload);
}

int32_t QuarixEcDiagDivergenceRecord(QuarixEcInstance &inst, uint8_t *payload) {
    QuarixEcDivergenceState &d = inst.Divergence;
    ByteWriter w{payload};
    w.U8(1);
    w.U32(inst.SampleCounter);
    // Reported, then cleared, so a later record shows 0 unless the step sets it again.
    w.I16(d.DivergedBlock);
    d.DivergedBlock = 0;
    w.I16(d.DivergeCount1);
    w.I16(d.DivergeCount2);
    w.I16(d.DivergeCount3);
    w.I16(d.DivergeCount4);
    w.I16(d.DivergenceBypass);
    w.I32(d.BypassStart);
    w.I16(d.BypassBlocks);
    w.I32(d.BypassRinEnergy);
    w.Zeros(2);
    w.I32(inst.ReferenceSumAbs);
    w.I32(d.BypassRefMin);
    return w.From(payload);
}

int32_t QuarixEcDiagConfigRecord(QuarixEcInstance &inst, uint8_t *payload) {
    const QuarixEcSearchStopState &stop = inst.SearchStopState;
    const QuarixEcPackedSettings &p = inst.Settings;
    ByteWriter w{payload};
    // For a 253-byte payload this copy must be 220 bytes beside the 33 written after it.
    w.Bytes(inst.Stats.StatsReport, kQuarixEcStatsReportBytes);  // little-endian as it stands
    w.I16(stop.StopScore);
    w.I16(stop.StopReadings);
    // Each stop count is cut to its low 8 bits.
    w.U8(static_cast<uint8_t>(stop.StopCountLow));
    w.U8(static_cast<uint8_t>(stop.StopCountMid));
    w.U8(static_cast<uint8_t>(stop.StopCountHigh));
    w.U32(p.FlagWord);
    w.Zeros(8);
    w.U32(p.SuppressionWord);
    w.U8(static_cast<uint8_t>(p.ErlQuotient));
    w.U8(p.SpareQuotient);
    w.U16(p.TailPartitions);
    w.U16(p.DelayPartitions);
    w.I16(inst.SearchCycle);
    w.I16(inst.WindowGrowth);
    return w.From(payload);
}

int32_t QuarixEcDiagToneRecord(QuarixEcInstance &inst, uint8_t *payload) {
    ByteWriter w{payload};
    WriteTone(w, inst.RinTone);
    WriteTone(w, inst.SinTone);
    return w.From(payload);
}

// DiagBuffer must not be null; the writer stores through it without a check.
QuarixEcStatus QuarixEcDiagCapture(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block) {
    const int mode = inst.Settings.DiagMode;
    uint8_t *const record = block.DiagBuffer;
    ByteWriter w{record};
    uint8_t toneFlags = 0;
    uint8_t sectionFlags = 0;

    // 1. The header; its flags follow once the record is known.
    w.U32(inst.SampleCounter);
    w.U8(0);
    w.U8(2);
    w.U8(0);
    w.U8(2);
    // Bytes 8 and 9 are the tone and section flag bytes: zero for now and filled in at the end.
    w.Zeros(2);
    w.U8(0);
    w.U8(5);

    // 2 and 3. The sample sections of the mode.
    if (mode == QUARIX_EC_DIAG_TDM_SOUT || mode == QUARIX_EC_DIAG_TDM_FULL) {
        w.U16(kSoutSectionBytes);
        w.Samples(block.Sout);
        sectionFlags |= kSoutSection;
    }
    if (mode == QUARIX_EC_DIAG_TDM_FULL) {
        w.U16(kStreamsSectionBytes);
        w.Samples(block.Rin);
        w.Samples(block.Sin);
        // Only POWERDOWN uses the fill; every other EcMode reads the residual history.
        if (inst.Settings.EcMode == QUARIX_EC_MODE_POWERDOWN) {
            for (int n = 0; n < kBlock; ++n) w.Bytes(kPowerdownFill, 2);
        } else {
            w.Samples(QuarixEcAt(inst, inst.ResidualHistoryBlock));
        }
        w.Samples(block.Rout);
        sectionFlags |= kStreamsSection;
    }

    // 4. The event sub-records whose counters moved, as far as they fit.
    int32_t spare = inst.DiagCapacity - w.From(record);
    // Reserving the non-deferrable events first keeps the deferrable ones from taking their space.
    // If spare goes negative, every deferrable event is skipped.
    for (const DiagEvent &e : kEvents)
        if (!e.deferrable && e.moved(inst)) spare -= kLengthWord + e.payloadBytes;
    for (const DiagEvent &e : kEvents) {
        if (!e.moved(inst)) continue;
        const int32_t bytes = kLengthWord + e.payloadBytes;
        if (e.deferrable) {
            // With spare 500, the estimator sub-record (1006 bytes) is deferred, the shadow one
            // (18) leaves 482, config (255) leaves 227 and tone (76) leaves 151.
            if (bytes > spare) continue;
            spare -= bytes;
        }
        w.U16(static_cast<uint32_t>(bytes));
        // Moves the cursor by what the writer returns.
        w.at += e.write(inst, w.at);
        e.see(inst);
        (e.toneFlag ? toneFlags : sectionFlags) |= e.flag;
    }

    record[8] = toneFlags;
    record[9] = sectionFlags;
    // 5.
    *block.DiagByteCount = w.From(record);
    return QUARIX_EC_OK;
}
