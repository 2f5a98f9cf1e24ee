// The DTMF guard: lets near-end key tones pass the Sout suppression untouched
// and ignores near-end hits while a far-end key tone and its echo last.
#ifndef QUARIX_ENGINE_DTMF_GUARD_H
#define QUARIX_ENGINE_DTMF_GUARD_H

#include "engine/quarix_ec.h"

#include <cstdint>

struct QuarixEcInstance;

// Tests the Sin blocks of the last two phases; runs at phases 1 and 3.
QuarixEcStatus QuarixEcDtmfGuard(QuarixEcInstance &inst);

// 1 when the power spectrum P (128 values of a 256-point transform) holds a
// dual tone, else 0.  The third argument (1 from the far end) is not used.
int32_t QuarixEcDtmfCheck(const QuarixEcInstance &inst, const int32_t *power, int32_t farEnd);

#endif  // QUARIX_ENGINE_DTMF_GUARD_H
