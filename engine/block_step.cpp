/*
 * Checks the block's buffers, then passes both streams through unchanged whatever the mode, clears
 * the diagnostic byte count and counts the step. A failed check returns before anything is
 * written.
 */
#include "engine/block_step.h"

#include <algorithm>

namespace {

// The first missing buffer decides the error. The diagnostic buffer is required only when DiagMode
// is not off.
[[nodiscard]] QuarixEcStatus CheckBlock(const QuarixEcInstance &inst, const QuarixEcProcessBuffers &block) {
    if (block.Rin == nullptr) return QUARIX_EC_ERR_NO_RIN_BLOCK;
    if (block.Sin == nullptr) return QUARIX_EC_ERR_NO_SIN_BLOCK;
    if (block.Rout == nullptr) return QUARIX_EC_ERR_NO_ROUT_BLOCK;
    if (block.Sout == nullptr) return QUARIX_EC_ERR_NO_SOUT_BLOCK;
    if (inst.Settings.DiagMode != QUARIX_EC_DIAG_OFF && block.DiagBuffer == nullptr)
        return QUARIX_EC_ERR_NO_DIAG_BUFFER;
    return QUARIX_EC_OK;
}

// Both streams pass through unchanged (the POWERDOWN step).
void CopyThrough(const QuarixEcProcessBuffers &block) {
    std::copy_n(block.Rin, kQuarixEcBlockSamples, block.Rout);
    std::copy_n(block.Sin, kQuarixEcBlockSamples, block.Sout);
}

}  // namespace

// Until the processing stages land, every mode runs the POWERDOWN step.
QuarixEcStatus QuarixEcBlockStep(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block) {
    if (const QuarixEcStatus st = CheckBlock(inst, block); st != QUARIX_EC_OK) return st;
    *block.DiagByteCount = 0;
    CopyThrough(block);
    // Only steps that pass the checks are counted.
    ++inst.BlockStepCount;
    return QUARIX_EC_OK;
}
