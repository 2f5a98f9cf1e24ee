#include "diag/events.h"

namespace diag {

const char *EstimationStatusText(int) { return "?"; }
const char *ShadowStatusText(int) { return "?"; }
const char *SideName(Side side) { return side == Side::kRin ? "Rin" : "Sin"; }

BlockEvents EventTracker::Next(const Record &r) {
    BlockEvents e;
    e.counter = r.counter;
    e.mark = r.mark.has_value();
    return e;
}

uint32_t PassBlocks(int, int) { return 0; }

}  // namespace diag
