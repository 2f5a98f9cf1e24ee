// The block step: the engine's processing of one 32-sample block of each
// stream, run by Process whenever its input blocks are full.
#ifndef QUARIX_ENGINE_BLOCK_STEP_H
#define QUARIX_ENGINE_BLOCK_STEP_H

#include "engine/instance.h"
#include "engine/quarix_ec.h"

// block: the engine's four blocks, the block's own diagnostic byte count and
// the diagnostic position in the caller's buffer.
[[nodiscard]] QuarixEcStatus QuarixEcBlockStep(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block);

#endif  // QUARIX_ENGINE_BLOCK_STEP_H
