// What happened to a channel's echo canceller in each block, read from the
// event sub-records of its diagnostic records: the estimation passes and
// their results, the shadow filter's tests, the filters taken, divergences,
// 2100 Hz tones and the suppression filter's redesigns.
#ifndef QUARIX_DIAG_EVENTS_H
#define QUARIX_DIAG_EVENTS_H

#include <array>
#include <cstdint>
#include <optional>

#include "diag/record.h"

namespace diag {

// Short texts of the estimation and shadow-test outcome codes
// ("solved", "cross-correlation too weak", "swapped, new partition", ...).
// EstimationStatusText knows the shadow codes too; ShadowStatusText says of
// a pass's code that the test's own outcome was overwritten (a pass ended in
// the same block, and both sub-records carry its status).
const char *EstimationStatusText(int status);
const char *ShadowStatusText(int status);

// The outcome codes.
inline constexpr int kStatusSolved = 0;
[[nodiscard]] constexpr bool CorrelationFailed(int status) {
    return status == 2 || status == 3 || status == 7 || status == 8;
}
[[nodiscard]] constexpr bool ShadowSwapped(int status) { return status >= 50 && status <= 53; }
[[nodiscard]] constexpr bool ShadowOutcome(int status) {
    return (status >= 14 && status <= 17) || ShadowSwapped(status);
}

enum class Side { kRin = 0, kSin = 1 };
const char *SideName(Side side);  // "Rin", "Sin"

// A 2100 Hz detector's tone started or stopped.
struct ToneEvent {
    Side side;
    bool on;             // started (true) or stopped
    int status;          // the detector's status: 1 tone, 2 tone with phase reversals
    unsigned reversals;  // phase reversals counted in the tone so far
};

// An estimation pass ended in this block.
struct PassEvent {
    uint32_t startCounter;  // sample counter of the block in which the pass began (its peak search)
    int status;             // 0 solved; see EstimationStatusText
    int candidatePartition;
    bool filterTaken;   // the pass put its filter in place (no filter ran)
    bool shadowLoaded;  // the pass loaded its filter as the shadow candidate (a filter ran)
    int iterations = 0;  // solver iterations (0 for a pass that failed its correlation check)
};

struct ShadowEvent {
    int status;    // see ShadowStatusText
    bool swapped;  // the candidate took over (50 to 53)
};

// The active filter as an estimator sub-record shows it.
struct ActiveFilter {
    std::array<int16_t, 128> taps{};
    int exponent = 0, partition = -1;
    bool operator==(const ActiveFilter &) const = default;
};

struct DivergenceEvent {
    bool diverged;  // a divergence was detected in this block
    bool bypass;    // the divergence bypass runs
    // The bypass ended in this block: the filter works again, or it ran too
    // long and the filter was switched off (until the next pass puts one in).
    bool bypassEnded = false;
    bool filterOff = false;
};

struct BlockEvents {
    uint32_t counter = 0;
    bool mark = false;  // the Sout suppression filter was redesigned
    std::optional<PassEvent> pass;
    std::optional<ShadowEvent> shadow;
    bool filterTaken = false;  // a filter went in: a solved pass with none running, or a shadow swap
    int filterPartition = -1;  // the partition of the filter taken
    // The block in which it went in: this one, but for a swap found only at
    // a later pass's end (see EventTracker) the block of the shadow test's
    // overwritten outcome.
    uint32_t filterTakenCounter = 0;
    std::optional<DivergenceEvent> divergence;
    std::array<std::optional<ToneEvent>, 2> tones;  // by Side
    std::optional<Settings> settings;               // a settings sub-record (statistics report inside)
    [[nodiscard]] bool any() const {
        return mark || pass || shadow || filterTaken || divergence || tones[0] || tones[1] || settings;
    }
};

// Follows a channel's filter through its records, one block after another,
// from the start of a file (an initialisation: no filter runs, no tone).
//
// A shadow test's outcome and the end of a pass in the same block leave the
// pass's status in both sub-records, so a swap can go unrecorded.  Only a
// swap or a pass putting its filter in place changes the active filter, so
// an estimator sub-record whose active filter differs from the one the last
// showed, with neither recorded between, tells of such a swap: it is reported
// as a filter taken (and the shadow test of the block, if any, as swapped).
// A correlation check that succeeds in the block of a shadow test's outcome
// overwrites it too; the swap is then found at the pass's end, and dated back
// to that block (filterTakenCounter).
class EventTracker {
public:
    BlockEvents Next(const Record &r);
    [[nodiscard]] bool filterRunning() const { return running_; }
    // The partition of the filter in place (-1 when none, or not known).
    [[nodiscard]] int filterPartition() const { return running_ ? partition_ : -1; }

private:
    bool running_ = false;
    bool bypass_ = false;
    int partition_ = -1;
    int candidate_ = -1;  // of the shadow candidate under test
    std::optional<ActiveFilter> lastFilter_;  // at the last estimator sub-record
    bool installed_ = false;  // a filter taken recorded since then
    std::optional<uint32_t> lostOutcome_;  // the block of an overwritten shadow outcome since then
    std::array<bool, 2> toneOn_{};
};

// A pass starts this many blocks before the block that ends it: the peak
// search, then the correlation check 4 blocks later; a pass that gets past
// the check starts the solver 4 blocks after it and resets the search 4
// blocks after that; the solver's first call comes 3 blocks after the reset,
// then one every 4 blocks, and the call after the last iteration ends the
// pass.  So a failed check ends its pass 4 blocks after the peak search, and
// a pass of n iterations ends 15 + 4n blocks after it.
uint32_t PassBlocks(int status, int iterations);

// The bypass of a divergence switches the filter off after this long.
inline constexpr uint32_t kBypassSamples = 15000;
inline constexpr int kBypassFarBlocks = 200;

}  // namespace diag

#endif  // QUARIX_DIAG_EVENTS_H
