// Automatic level control of Rin (before its fixed gain) and of Sout (before
// its fixed gain).  Gains and depths are Q14 (16384 is unity).
#ifndef QUARIX_ENGINE_LEVEL_CONTROL_H
#define QUARIX_ENGINE_LEVEL_CONTROL_H

#include "engine/quarix_ec.h"

#include <cstdint>

struct QuarixEcInstance;

inline constexpr int16_t kQuarixEcUnityQ14 = 16384;
// The level setting that switches a control off.
inline constexpr int16_t kQuarixEcAlcOff = 12;

struct QuarixEcAlcState {
    int16_t Active;     // 1 while the control holds a reduced gain
    int16_t GainQ14;    // current gain
    int16_t DepthQ14;   // reduction depth
    int16_t Hold;       // blocks left of the recovery hold
    int16_t Countdown;  // blocks left of the current reduction step
    int16_t Quiet;      // consecutive quiet blocks while active
};

enum QuarixEcAlcDirection : int { kQuarixEcAlcRin = 0, kQuarixEcAlcSout = 1 };

// Gain and depth to unity.
QuarixEcStatus QuarixEcAlcReset(QuarixEcAlcState &state);

// Measures one block of 32 samples and updates the direction's state; the
// block step applies the gain.
QuarixEcStatus QuarixEcAlc(QuarixEcInstance &inst, int direction, const int16_t *block);

#endif  // QUARIX_ENGINE_LEVEL_CONTROL_H
