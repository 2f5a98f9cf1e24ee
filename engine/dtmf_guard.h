// The DTMF guard: lets near-end key tones pass the Sout suppression untouched
// and ignores near-end hits while a far-end key tone and its echo last.
#ifndef QUARIX_ENGINE_DTMF_GUARD_H
#define QUARIX_ENGINE_DTMF_GUARD_H

#include "engine/quarix_ec.h"

struct QuarixEcInstance;

// Tests the Sin blocks of the last two phases; runs at phases 1 and 3.
QuarixEcStatus QuarixEcDtmfGuard(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_DTMF_GUARD_H
