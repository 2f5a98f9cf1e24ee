// The block step: the engine's processing of one 32-sample block of each
// stream, run by Process whenever its input blocks are full.  The operating
// mode (EcMode) decides which parts of the step run.
#ifndef QUARIX_ENGINE_BLOCK_STEP_H
#define QUARIX_ENGINE_BLOCK_STEP_H

#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"

#include <array>

// What each operating mode runs, beyond the checks and the tone detection,
// which run in every mode.
struct QuarixEcModeRow {
    bool CopyThrough;      // both streams pass unchanged; statistics reset
    bool Processing;       // conditioning, histories, suppression, echo subtraction, analyses
    bool RingWrite;        // the far-end ring receives Rout
    bool DivergenceCheck;  // of an active filter
    bool Estimation;       // search accumulation, window growth, state machine, stop check
    bool Commit;           // commit and activation of a solved filter
    bool CountersAdvance;  // sample counter, phase, superblock counter
};

//                                        copy   proc   ring   diverge estim  commit count
inline constexpr std::array<QuarixEcModeRow, 4> kQuarixEcModeTable = {{
    /* POWERDOWN */ {true, false, false, false, false, false, false},
    /* ACTIVE    */ {false, true, true, true, true, true, true},
    /* RESET     */ {false, true, false, true, false, false, true},
    /* FREEZE    */ {false, true, true, false, false, false, true},
}};

// The row of a packed EcMode.  The checks admit 0 to 3 only; anything else
// would pass the streams through.
[[nodiscard]] constexpr const QuarixEcModeRow &QuarixEcModeRowOf(uint32_t ecMode) {
    return ecMode < kQuarixEcModeTable.size() ? kQuarixEcModeTable[ecMode]
                                              : kQuarixEcModeTable[QUARIX_EC_MODE_POWERDOWN];
}

// block: the engine's four blocks, the block's own diagnostic byte count and
// the diagnostic position in the caller's buffer.
[[nodiscard]] QuarixEcStatus QuarixEcBlockStep(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block);

#endif  // QUARIX_ENGINE_BLOCK_STEP_H
