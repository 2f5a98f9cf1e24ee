/*
 * Runs one engine channel over two input streams, 32-sample block by block, and collects what each
 * block's diagnostic record reports into a ScenarioRun. Prepared sets the diagnostic mode and
 * block size before Channel::Make builds the channel. Drive calls Process once per block, parses
 * the single record each call yields, and checks it against the inputs and the returned Sout. It
 * then appends the record's sections and hands it to FilterTracker, which turns the event
 * sub-records into the filter's history. A fatal fault stops the drive, and only the first fault
 * text is kept.
 */
#include "tests/e2e/scenario_runner.h"

#include "service/svc_channel.h"
#include "tests/engine/channel.h"
#include "diag/events.h"
#include "diag/record.h"

#include <algorithm>
#include <cstring>

namespace e2e {
namespace {

// Follows the filter through the event sub-records of one record after
// another, as quarix-diag reads them (diag::EventTracker: also the swaps
// whose outcome a pass's status overwrote).
class FilterTracker {
public:
    explicit FilterTracker(ScenarioRun &run) : run_(run) {}

    // Records must arrive in block order, because the EventTracker carries its state from one
    // record to the next.
    void Record(const diag::Record &r) {
        const diag::BlockEvents e = tracker_.Next(r);
        if (e.pass) ++run_.estimationPasses;
        // A pass that took the filter is an activation at the record's counter, with the tracker's
        // current partition; a filter taken outside such a pass is a swap, at the counter and
        // partition the event itself gives.
        const bool activation = e.pass && e.pass->filterTaken;
        if (activation) run_.activations.push_back({r.counter, tracker_.filterPartition()});
        if (e.filterTaken && !activation) run_.swaps.push_back({e.filterTakenCounter, e.filterPartition});
        if (e.divergence && e.divergence->diverged) run_.divergences.push_back(r.counter);
        if (e.divergence && e.divergence->filterOff) run_.switchedOff.push_back(r.counter);
        // One entry per record, so the length of filterRuns is the number of blocks driven, which
        // Blocks() reports.
        run_.filterRuns.push_back(tracker_.filterRunning() ? 1 : 0);
    }

private:
    ScenarioRun &run_;
    diag::EventTracker tracker_;
};

// Feeds the channel every whole block of rin and sin and reads the records.
void Drive(Channel &ch, std::span<const int16_t> rin, std::span<const int16_t> sin, ScenarioRun &run) {
    // The record's sample counter is checked only when the mode is not power-down.
    const bool counts = ch.config.EcMode != QUARIX_EC_MODE_POWERDOWN;
    // Samples past the last whole block of the shorter stream are dropped: 100 samples give 3
    // blocks, and 4 samples are never fed.
    const std::size_t blocks = std::min(rin.size(), sin.size()) / kBlock;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(ch.config.DiagBufferBytes));
    FilterTracker tracker(run);
    // Sized up front so Process writes each block's output straight into its place.
    run.sout.resize(blocks * kBlock);
    run.recordSout.reserve(blocks * kBlock);
    run.residual.reserve(blocks * kBlock);
    auto fault = [&run](const std::string &text) {
        if (run.fault.empty()) run.fault = text;
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = b * kBlock;
        int16_t rout[kBlock];
        // Starts at -1 so a call that never sets the count fails the range check below.
        int32_t bytes = -1;
        std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        const QuarixEcProcessBuffers io = {rin.data() + at, sin.data() + at, rout, run.sout.data() + at, &bytes,
                                           buffer.data()};
        if (const QuarixEcStatus status = QuarixApiEcChannelProcess(ch.instance(), &io); status != 0) {
            fault("Process failed at block " + std::to_string(b));
            return;
        }
        // The count must lie in 1..DiagBufferBytes; the parser below reads only this many bytes.
        if (bytes <= 0 || bytes > ch.config.DiagBufferBytes) {
            fault("block " + std::to_string(b) + " reported " + std::to_string(bytes) + " diagnostic bytes");
            return;
        }
        std::string error;
        const auto records = diag::ParseRecords(buffer.data(), static_cast<std::size_t>(bytes), error);
        if (!records || records->size() != 1) {
            fault("block " + std::to_string(b) + ": " + (records ? "not one record" : error));
            return;
        }
        const diag::Record &r = records->front();
        if (!r.sout || !r.rin || !r.sin || !r.residual) {
            fault("block " + std::to_string(b) + ": a sample section is missing");
            return;
        }
        // Block b must carry counter b·32, e.g. 96 for block 3. This fault and the two below are
        // recorded, but the loop goes on.
        if (counts && r.counter != static_cast<uint32_t>(at)) fault("block " + std::to_string(b) + ": sample counter");
        if (!std::equal(r.rin->begin(), r.rin->end(), rin.data() + at) ||
            !std::equal(r.sin->begin(), r.sin->end(), sin.data() + at))
            fault("block " + std::to_string(b) + ": the streams section does not hold the block's inputs");
        // The block's Sout leaves the API with the next call.
        if (b > 0 && !std::equal(run.recordSout.end() - kBlock, run.recordSout.end(), run.sout.data() + at))
            fault("block " + std::to_string(b) + ": Process returned another Sout than the record held");
        // Appended only after the comparison above, which reads the previous block's record Sout
        // from the tail of recordSout.
        run.recordSout.insert(run.recordSout.end(), r.sout->begin(), r.sout->end());
        run.residual.insert(run.residual.end(), r.residual->begin(), r.residual->end());
        run.records.insert(run.records.end(), buffer.begin(), buffer.begin() + bytes);
        tracker.Record(r);
    }
}

// Whatever the caller set, this forces full capture, 32 samples per call and zero for both size
// fields.
QuarixEcChannelConfig Prepared(QuarixEcChannelConfig config) {
    config.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    config.SamplesPerCall = kBlock;
    config.InstanceBytes = 0;
    config.DiagBufferBytes = 0;
    return config;
}

}  // namespace

// Returns -1 when no block ran or no filter ran in the last block. Otherwise it takes the change
// with the latest sample across both lists; because ties go to the later list, an activation and a
// swap both at sample 64 give the swap's partition.
int ScenarioRun::FinalPartition() const {
    if (filterRuns.empty() || filterRuns.back() == 0) return -1;
    const FilterChange *last = nullptr;
    for (const auto *list : {&activations, &swaps})
        for (const FilterChange &c : *list)
            if (last == nullptr || c.sample >= last->sample) last = &c;
    return last != nullptr ? last->partition : -1;
}

// Turns off non-linear processing, comfort noise and the noise reduction of both directions.
QuarixEcChannelConfig LinearConfig(int32_t tailLength, int32_t bulkDelay) {
    QuarixEcChannelConfig c = ConfigWith(tailLength, bulkDelay);
    c.Nlp = 0;
    c.Cn = 0;
    c.SoutAnr = 0;
    c.RinAnr = 0;
    return Prepared(c);
}

QuarixEcChannelConfig ServiceConfig() {
    // As the service fills a channel record before it reads its configuration file.
    SvcChannelRec record{};
    SvcChannelDefaults(record);
    return Prepared(SvcChannelConfig(QuarixEcChannelConfigDefault, record, true));
}

ScenarioRun RunScenario(const QuarixEcChannelConfig &config, std::span<const int16_t> rin,
                        std::span<const int16_t> sin) {
    ScenarioRun run;
    Channel ch = Channel::Make(Prepared(config));
    Drive(ch, rin, sin, run);
    return run;
}

// The warm-up covers the first warmupBlocks·32 samples, cut to each stream's length: 10 blocks
// take 320 samples. After the channel is released and initialised again with its own config, the
// whole streams are run from their start.
ScenarioRun RunScenarioReinitialised(const QuarixEcChannelConfig &config, std::span<const int16_t> rin,
                                     std::span<const int16_t> sin, int warmupBlocks) {
    Channel ch = Channel::Make(Prepared(config));
    ScenarioRun warmup;
    const std::size_t samples = static_cast<std::size_t>(warmupBlocks) * kBlock;
    Drive(ch, rin.first(std::min(samples, rin.size())), sin.first(std::min(samples, sin.size())), warmup);
    ScenarioRun run;
    if (QuarixApiEcChannelRelease(ch.instance()) != 0 || QuarixApiEcChannelInitialize(ch.instance(), &ch.config) != 0) {
        run.fault = "re-initialisation failed";
        return run;
    }
    // Copying the warm-up's fault first keeps it ahead of any fault of the second drive, since
    // only the first is kept.
    run.fault = warmup.fault;
    Drive(ch, rin, sin, run);
    return run;
}

}  // namespace e2e
