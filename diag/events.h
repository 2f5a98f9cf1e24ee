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
// ("solved", "weak cross-correlation", "swapped, new partition", ...).
const char *EstimationStatusText(int status);
const char *ShadowStatusText(int status);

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
};

struct ShadowEvent {
    int status;    // see ShadowStatusText
    bool swapped;  // the candidate took over (50 to 53)
};

struct DivergenceEvent {
    bool diverged;  // a divergence was detected in this block
    bool bypass;    // the divergence bypass runs
};

struct BlockEvents {
    uint32_t counter = 0;
    bool mark = false;  // the Sout suppression filter was redesigned
    std::optional<PassEvent> pass;
    std::optional<ShadowEvent> shadow;
    bool filterTaken = false;  // a filter went in: a solved pass with none running, or a shadow swap
    int filterPartition = -1;  // the partition of the filter taken
    std::optional<DivergenceEvent> divergence;
    std::array<std::optional<ToneEvent>, 2> tones;  // by Side
    std::optional<Settings> settings;               // a settings sub-record (statistics report inside)
    [[nodiscard]] bool any() const {
        return mark || pass || shadow || filterTaken || divergence || tones[0] || tones[1] || settings;
    }
};

// Follows a channel's filter through its records, one block after another,
// from the start of a file (an initialisation: no filter runs, no tone).
class EventTracker {
public:
    BlockEvents Next(const Record &r);
    [[nodiscard]] bool filterRunning() const { return running_; }

private:
    bool running_ = false;
    bool bypass_ = false;
    std::array<bool, 2> toneOn_{};
};

// A pass starts this many blocks before the block that ends it: the peak
// search, then the correlation check 4 blocks later; a pass that gets past
// the check starts the solver, whose calls come 4 blocks apart.
uint32_t PassBlocks(int status, int iterations);

}  // namespace diag

#endif  // QUARIX_DIAG_EVENTS_H
