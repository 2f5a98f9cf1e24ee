// Number formats: the oscillator tables are Q15, angles and phases are on the
// 65536 turn, the smoothed products are in sample units (Q0).
#include "engine/analysis/tone_detector.h"

#include "engine/math/fixed_math.h"
#include "engine/math/primitives.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr int kBlock = 32;

// One turn of the oscillator in 32 steps, Q15; the second half is the first
// negated, less one.
constexpr std::array<int16_t, 32> kSin32 = {
    0,      6393,   12539,  18204,  23170,  27245,  30273,  32137,  32767,  32137,  30273,
    27245,  23170,  18204,  12539,  6393,   0,      -6392,  -12538, -18203, -23169, -27244,
    -30272, -32136, -32766, -32136, -30272, -27244, -23169, -18203, -12538, -6392,
};
static_assert([] {
    for (int i = 17; i < 32; ++i)
        if (kSin32[i] != 1 - kSin32[i - 16]) return false;
    return true;
}());
constexpr int kTableShift = 11;       // the phase's top 5 bits index the table
constexpr uint16_t kQuarterTurn = 16384;
constexpr uint16_t kPhaseStep = 17203;  // 2100 Hz at 8 kHz

// atan(2^-i) on the 65536 turn, truncated.
constexpr std::array<int16_t, 10> kAtan = {8192, 4836, 2555, 1297, 651, 325, 162, 81, 40, 20};

constexpr int kSmoothShift = 5;
constexpr uint32_t kGatePercent = 100;  // the tone's energy against 100/256 of the power
constexpr int kGateShift = 8;
constexpr uint8_t kGateFull = 4;
constexpr uint32_t kLoudPower = 32721;
constexpr int16_t kDurationStep = 82;
constexpr int16_t kDurationConfirmed = 6149;  // exceeded in the 75th loud gated block
constexpr int32_t kStepWindow = 5999;         // phase changes that steer the predicted step
constexpr int32_t kTurn = 65536;
constexpr int32_t kHalfTurn = 32768;
constexpr int32_t kReversalError = 18746;  // about 103 degrees
constexpr int32_t kSettledError = 4685;    // about 26 degrees
constexpr uint16_t kHoldBlocks = 500;

int32_t Square(int32_t v) { return QuarixEcMulWrap32(v, v); }

// 1. The energy gate with its hysteresis.  The power's share is formed in 64
// bits: at 32 bits it wraps for a sine above about -8 dBFS.
void Gate(QuarixEcToneDetectorState &s) {
    const uint32_t tone = static_cast<uint32_t>(Square(s.InPhase)) + static_cast<uint32_t>(Square(s.Quadrature));
    const uint64_t share = (uint64_t{static_cast<uint32_t>(s.Power)} * kGatePercent) >> kGateShift;
    if (tone > share) {
        if (s.GateCount < kGateFull) ++s.GateCount;
        if (s.GateCount == kGateFull) s.GateOn = 1;
    } else {
        if (s.GateCount > 0) --s.GateCount;
        if (s.GateCount == 0) s.GateOn = 0;
    }
}

bool Loud(const QuarixEcToneDetectorState &s) { return static_cast<uint32_t>(s.Power) > kLoudPower; }

// 2. The confirmation count; each change of ToneOn is an event.
void Confirm(QuarixEcToneDetectorState &s) {
    if (Loud(s) && s.GateOn == 1) {
        if (s.Duration <= kDurationConfirmed) s.Duration = static_cast<int16_t>(s.Duration + kDurationStep);
        if (s.Duration > kDurationConfirmed && s.ToneOn == 0) {
            s.ToneOn = 1;
            ++s.Events;
        }
        return;
    }
    s.Duration = 0;
    if (s.ToneOn == 1) {
        s.ToneOn = 0;
        ++s.Events;
    }
}

// 4 and 5. The unwrapped phase and its prediction; returns the prediction's
// error before the update.
int32_t TrackPhase(QuarixEcToneDetectorState &s, int16_t angle) {
    int32_t d = int32_t{angle} - s.PrevAngle;
    if (d > kHalfTurn) d -= kTurn;
    if (d < -kHalfTurn) d += kTurn;
    if (std::abs(d) <= kStepWindow) s.PhaseStep = QuarixEcWrap16(s.PhaseStep + ((d - s.PhaseStep) >> 2));
    s.PhaseSum += d;
    s.PrevAngle = angle;

    const int32_t err = s.PhaseSum - s.PhaseTrack;
    s.PhaseTrack += s.PhaseStep + (err >> 2);
    if (s.PhaseSum > kTurn - 1) {
        s.PhaseSum -= kTurn;
        s.PhaseTrack -= kTurn;
    } else if (s.PhaseSum <= -kTurn) {
        s.PhaseSum += kTurn;
        s.PhaseTrack += kTurn;
    }
    s.PhaseTrack = std::clamp(s.PhaseTrack, s.PhaseSum - kHalfTurn, s.PhaseSum + kHalfTurn);
    return err;
}

// 6. A jump of the phase error during a confirmed tone is a reversal; the
// next one counts once the error has settled.
void CountReversals(QuarixEcToneDetectorState &s, int32_t err) {
    if (s.ToneOn == 0) {
        s.Reversals = 0;
        return;
    }
    const int32_t size = std::abs(err);
    if (size > kReversalError && s.ReversalArmed == 0) {
        ++s.Reversals;
        s.ReversalArmed = 1;
    } else if (s.ReversalArmed == 1 && size <= kSettledError) {
        s.ReversalArmed = 0;
    }
}

}  // namespace

QuarixEcStatus QuarixEcToneDetectorReset(QuarixEcToneDetectorState &state) {
    (void)QuarixEcZeroBytes(&state, sizeof state);
    return QUARIX_EC_OK;
}

void QuarixEcSmooth32(int32_t x, int32_t &accumulator) {
    accumulator = QuarixEcAddWrap32(accumulator, QuarixEcSubWrap32(x, accumulator) >> kSmoothShift);
}

int32_t QuarixEcNorm32(int32_t v) {
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? ~v : v);
    if (magnitude == 0) return 0;
    return 30 - QuarixEcHighestBit(magnitude);
}

int16_t QuarixEcToneAngle(int32_t inPhase, int32_t quadrature) {
    int32_t i = inPhase == 0 ? 1 : inPhase;
    int32_t q = quadrature == 0 ? 1 : quadrature;
    // Both scaled so that the larger has its top bit at 27 or 28.
    const int32_t n = std::min(QuarixEcNorm32(q), QuarixEcNorm32(i));
    if (n > 2) {
        i = QuarixEcShl32(i, n - 3);
        q = QuarixEcShl32(q, n - 3);
    } else {
        i >>= 2 - n;
        q >>= 2 - n;
    }
    // Start a quarter turn away so that the rotations start within it.
    int32_t a = q;
    int32_t b = i;
    uint16_t z = 0;
    if (a >= 0) {
        b = -b;
        z = static_cast<uint16_t>(-kQuarterTurn);
    } else {
        a = -a;
        z = kQuarterTurn;
    }
    for (int k = 0; k < static_cast<int>(kAtan.size()); ++k) {
        const int32_t oldA = a;
        if (b >= 0) {
            a += b >> k;
            b -= oldA >> k;
            z = static_cast<uint16_t>(z - kAtan[k]);
        } else {
            a -= b >> k;
            b += oldA >> k;
            z = static_cast<uint16_t>(z + kAtan[k]);
        }
    }
    return QuarixEcWrap16(-int32_t{z});
}

QuarixEcStatus QuarixEcToneClassify(QuarixEcToneDetectorState &state) {
    if (state.ToneOn == 1) state.Status = state.Reversals > 1 ? 2 : 1;
    return QUARIX_EC_OK;
}

QuarixEcStatus QuarixEcToneHoldTimer(QuarixEcToneDetectorState &state) {
    if (state.Status == 0) {
        state.HoldCount = 0;
        return QUARIX_EC_OK;
    }
    if (Loud(state)) {
        state.HoldCount = 0;
        return QUARIX_EC_OK;
    }
    if (++state.HoldCount == kHoldBlocks) {
        state.Status = 0;
        state.HoldCount = 0;
    }
    return QUARIX_EC_OK;
}

QuarixEcStatus QuarixEcToneDetect(QuarixEcToneDetectorState &state, const int16_t *block) {
    QuarixEcToneDetectorState &s = state;
    // The block's recursion on local copies, which stay in registers.
    uint16_t phase = s.Phase;
    int32_t inPhase = s.InPhase, quadrature = s.Quadrature, power = s.Power;
    for (int n = 0; n < kBlock; ++n) {
        const int32_t x = block[n];
        const int32_t sine = kSin32[phase >> kTableShift];
        const int32_t cosine = kSin32[static_cast<uint16_t>(phase + kQuarterTurn) >> kTableShift];
        QuarixEcSmooth32((x * sine) >> 15, inPhase);
        QuarixEcSmooth32((x * cosine) >> 15, quadrature);
        QuarixEcSmooth32((x * x) >> 1, power);
        phase = static_cast<uint16_t>(phase + kPhaseStep);
    }
    s.Phase = phase;
    s.InPhase = inPhase;
    s.Quadrature = quadrature;
    s.Power = power;
    Gate(s);
    Confirm(s);
    const int32_t err = TrackPhase(s, QuarixEcToneAngle(s.InPhase, s.Quadrature));
    CountReversals(s, err);
    (void)QuarixEcToneClassify(s);
    (void)QuarixEcToneHoldTimer(s);
    return QUARIX_EC_OK;
}
