// The diagnostic capture: one record per block step at the block's diagnostic
// position when DiagMode is not 0.
#ifndef QUARIX_ENGINE_DIAGNOSTICS_H
#define QUARIX_ENGINE_DIAGNOSTICS_H

#include "engine/quarix_ec.h"

struct QuarixEcInstance;

// Writes the block's record and its length into the block's byte count.
QuarixEcStatus QuarixEcDiagCapture(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block);

#endif  // QUARIX_ENGINE_DIAGNOSTICS_H
