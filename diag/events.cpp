/*
 * Turns each record into the events of its block: shadow-test outcome, divergence and the end of a
 * bypass, estimation pass, tone changes and settings. EventTracker carries state from one record
 * to the next (whether a filter runs, bypass, partition, loaded candidate, last filter seen, block
 * of a lost outcome), so records must be passed in order. The text functions map status codes to
 * messages, and PassBlocks dates a pass's start back from the block that reports it.
 */
#include "diag/events.h"

#include <algorithm>

namespace diag {
namespace {

// The state machine's waits, in blocks: peak search to correlation check,
// check to solver start, start to search reset (4 each); reset to the
// solver's first call (3); one call every 4 blocks after that.
constexpr uint32_t kCheckBlocks = 4;
// Three waits of 4 blocks each: 12 blocks from peak search to search reset.
constexpr uint32_t kResetBlocks = 3 * kCheckBlocks;
constexpr uint32_t kFirstCallBlocks = 3;
constexpr uint32_t kCallBlocks = 4;
// Iteration counts are clamped to 0..64, so a pass is at most 12 + 3 + 4 * 64 = 271 blocks.
constexpr int kMostIterations = 64;

}  // namespace

const char *EstimationStatusText(int status) {
    switch (status) {
    case 0: return "solved";
    case 2: return "cross-correlation too weak";
    case 3: return "far end too weak";
    case 4: return "rejected: no usable filter";
    case 5: return "rejected: filter too loud";
    case 6: return "rejected: residual not reduced enough";
    case 7: return "first far-end superblock too loud";
    case 8: return "last far-end superblock too loud";
    // Codes 0 to 8 are pass statuses; any other code goes to the shadow texts when ShadowOutcome
    // accepts it.
    default: return ShadowOutcome(status) ? ShadowStatusText(status) : "unknown status";
    }
}

const char *ShadowStatusText(int status) {
    switch (status) {
    case 14: return "candidate not better";
    case 15: return "timed out";
    case 16: return "candidate not better, residual far above the reference";
    case 17: return "inconclusive, the test goes on";
    case 50: return "swapped, known partition, large gain";
    case 51: return "swapped, known partition";
    case 52: return "swapped, new partition";
    case 53: return "swapped, first filter";
    default:
        // A pass status in the shadow record means the pass overwrote the test's outcome in the
        // same block.
        return status >= 0 && status <= 8 ? "outcome lost: a pass ended in the same block" : "unknown status";
    }
}

const char *SideName(Side side) { return side == Side::kRin ? "Rin" : "Sin"; }

uint32_t PassBlocks(int status, int iterations) {
    // For example, a failed correlation gives 4 blocks, and a pass of 10 iterations gives 12 + 3 +
    // 40 = 55 blocks.
    if (CorrelationFailed(status)) return kCheckBlocks;
    const auto n = static_cast<uint32_t>(std::clamp(iterations, 0, kMostIterations));
    return kResetBlocks + kFirstCallBlocks + kCallBlocks * n;
}

BlockEvents EventTracker::Next(const Record &r) {
    BlockEvents e;
    e.counter = r.counter;
    // Stays this block unless a swap is inferred and dated back to lostOutcome_.
    e.filterTakenCounter = r.counter;
    e.mark = r.mark.has_value();
    // In the order the block step raises them: the shadow test and the
    // divergence check run with the echo filter, the pass ends last.
    if (r.shadow) {
        const Shadow s = ReadShadow(*r.shadow);
        e.shadow = ShadowEvent{s.status, ShadowSwapped(s.status)};
        // Remembers the block whose outcome was lost, for the inferred swap below.
        if (!ShadowOutcome(s.status)) lostOutcome_ = r.counter;
        if (e.shadow->swapped) {
            running_ = true;
            bypass_ = false;  // a filter put in place stops the bypass
            partition_ = candidate_;
            installed_ = true;
            e.filterTaken = true;
            e.filterPartition = candidate_;
        }
    }
    if (r.divergence) {
        const Divergence d = ReadDivergence(*r.divergence);
        DivergenceEvent v{d.divergedBlock == 1, d.bypass != 0};
        if (bypass_ && !v.bypass) {
            v.bypassEnded = true;
            // Unsigned subtraction, so the elapsed count is taken modulo 2^32.
            const uint32_t elapsed = r.counter - static_cast<uint32_t>(d.bypassStart);
            v.filterOff = elapsed > kBypassSamples || d.bypassBlocks > kBypassFarBlocks;
            if (v.filterOff) running_ = false;
        }
        bypass_ = v.bypass;
        e.divergence = v;
    }
    if (r.estimator) {
        const Estimator est = ReadEstimator(*r.estimator);
        const ActiveFilter active{est.taps, est.tapExponent, est.echoPartition};
        // The filter changed since the last estimator record with no swap seen in between while a
        // filter runs: a swap is inferred.
        if (running_ && lastFilter_ && !installed_ && active != *lastFilter_) {
            // A swap whose outcome the pass's status overwrote.
            partition_ = active.partition;
            bypass_ = false;
            e.filterTaken = true;
            e.filterPartition = active.partition;
            // A non-outcome status in this block's shadow record is marked swapped; otherwise the
            // take is dated to the block where the outcome was lost.
            if (e.shadow && !ShadowOutcome(e.shadow->status)) {
                e.shadow->swapped = true;
            } else if (lostOutcome_) {
                e.filterTakenCounter = *lostOutcome_;
            }
        }
        PassEvent p{};
        p.status = est.status;
        p.candidatePartition = est.candidate;
        p.iterations = CorrelationFailed(est.status) ? 0 : est.iteration;
        // Counters are in samples: a 55-block pass reported at counter C started at C - 55 *
        // kBlockSamples.
        p.startCounter = r.counter - kBlockSamples * PassBlocks(p.status, p.iterations);
        // With no filter running, a solved pass installs its candidate at once; with one running,
        // the candidate goes to the shadow test, and a later swap installs candidate_.
        if (p.status == kStatusSolved) {
            if (!running_) {
                p.filterTaken = true;
                running_ = true;
                bypass_ = false;
                partition_ = est.candidate;
                e.filterTaken = true;
                e.filterPartition = est.candidate;
            } else {
                p.shadowLoaded = true;
                candidate_ = est.candidate;
            }
        }
        e.pass = p;
        if (running_) partition_ = active.partition;  // the engine's own word
        lastFilter_ = active;
        // Each stretch up to the next estimator record is judged afresh.
        installed_ = false;
        lostOutcome_.reset();
    }
    if (r.tone) {
        // Both sides are read, and an event is raised only when a side's tone state flips.
        for (int d = 0; d < 2; ++d) {
            const ToneState t = ReadTone(*r.tone, d);
            const bool on = t.toneOn != 0;
            if (on == toneOn_[static_cast<std::size_t>(d)]) continue;
            toneOn_[static_cast<std::size_t>(d)] = on;
            e.tones[static_cast<std::size_t>(d)] = ToneEvent{static_cast<Side>(d), on, t.status, t.reversals};
        }
    }
    if (r.settings) e.settings = ReadSettings(*r.settings);
    return e;
}

}  // namespace diag
