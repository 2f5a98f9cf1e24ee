#include "engine/conditioning/level_control.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/primitives.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kBlock = 32;
constexpr int32_t kEnergyScale = 5;  // the mean power per sample
constexpr int32_t kGainScale = 8;    // the control applies its gain as a Q8 factor
constexpr int kQ14ToQ8Shift = 6;

// Thresholds of a level: the peak p and the energy q = p^2.
struct Thresholds {
    int16_t level;
    int32_t peak;
    int32_t energy;
};
constexpr std::array<Thresholds, 6> kThresholds = {{
    {-18, 4113, 16916769},
    {-15, 5799, 33628401},
    {-12, 8226, 67667076},
    {-9, 11598, 134513604},
    {-6, 16452, 270668304},
    {-3, 23239, 540051121},
}};
static_assert(std::all_of(kThresholds.begin(), kThresholds.end(),
                          [](const Thresholds &t) { return t.energy == t.peak * t.peak; }));

// Any other level gives thresholds of 0.
Thresholds ThresholdsOf(int16_t level) {
    for (const Thresholds &t : kThresholds)
        if (t.level == level) return t;
    return {level, 0, 0};
}

// Recovery: after this many quiet blocks a hold starts, the longer the deeper
// the reduction went.  Any depth at or below the last rule's gets the longest
// hold as well: a control that could not start a hold would keep its gain (down
// to 0, muting the stream) for the rest of the call.
constexpr int16_t kQuietBlocks = 2500;
struct HoldRule {
    int16_t depthAbove;
    int16_t hold;
};
constexpr std::array<HoldRule, 2> kHoldRules = {{{16381, 1500}, {8189, 3000}}};
constexpr int16_t kLongestHold = 6000;

int16_t HoldFor(int16_t depth) {
    for (const HoldRule &rule : kHoldRules)
        if (depth > rule.depthAbove) return rule.hold;
    return kLongestHold;
}
constexpr int16_t kGainPeriod = 50;      // blocks between gain changes
constexpr int32_t kRecoveryQ14 = 16765;  // about +0.2 dB
constexpr int32_t kReductionQ15 = 28538; // about -1.2 dB
constexpr int16_t kDepthAfterHold = 32767;

// A reduction step: its countdown and the depth factor (x factor >> shift).
struct Step {
    int16_t countdown;
    int32_t factor;
    int shift;
};
constexpr int32_t kInvSqrt2Q15 = 23169;

// The steps by peak, tested in order: peak >> halving below limit (e or p).
struct PeakStep {
    int halving;
    bool againstE;  // compare with e = p / sqrt 2, else with p
    Step step;
};
constexpr std::array<PeakStep, 5> kPeakSteps = {{
    {1, true, {125, kInvSqrt2Q15, 15}},
    {1, false, {250, 16383, 15}},
    {2, true, {500, kInvSqrt2Q15, 16}},
    {2, false, {1000, 8191, 15}},
    {3, true, {2000, kInvSqrt2Q15, 17}},
}};

// The steps by energy: E below multiple x q (the product in signed 32-bit
// arithmetic); E of 32 q or more ends the block's update.
struct EnergyStep {
    int32_t multiple;
    Step step;
};
constexpr std::array<EnergyStep, 5> kEnergySteps = {{
    {2, {250, 16383, 15}},
    {4, {500, 8191, 15}},
    {8, {1000, 4095, 15}},
    {16, {2000, 2047, 15}},
    {32, {4000, 1023, 15}},
}};

int16_t Product16(int32_t value, int32_t factor, int shift) {
    return QuarixEcWrap16(QuarixEcMulWrap32(value, factor) >> shift);
}

void StartStep(QuarixEcAlcState &s, const Step &step) {
    s.Countdown = step.countdown;
    s.DepthQ14 = Product16(s.DepthQ14, step.factor, step.shift);
}

// The larger of the maximum and the magnitude of the minimum, as 16-bit
// values: a minimum of -32768 stays -32768 and never wins.
int16_t PeakOf(const int16_t *block) {
    int16_t largest = 0;
    int16_t smallest = 0;
    (void)QuarixEcMax16(block, kBlock, &largest);
    (void)QuarixEcMin16(block, kBlock, &smallest);
    return std::max(largest, QuarixEcWrap16(-int32_t{smallest}));
}

// While active with no reduction step running: a hold after a long quiet
// spell, the gain creeping back to unity within it, and the end of the hold.
void Recover(QuarixEcAlcState &s) {
    if (s.Quiet > kQuietBlocks) {
        s.Hold = HoldFor(s.DepthQ14);
        s.Quiet = 0;
    }
    if (s.Hold > 1) {
        if (s.Hold % kGainPeriod == 0) {
            if (s.GainQ14 <= kQuarixEcUnityQ14) {
                s.GainQ14 = Product16(s.GainQ14, kRecoveryQ14, 14);
            } else {
                s.GainQ14 = kQuarixEcUnityQ14;
                s.Active = 0;
            }
        }
        --s.Hold;
    }
    if (s.Hold == 1) {
        s.DepthQ14 = kDepthAfterHold;
        s.Active = 0;
        s.Hold = 0;
    }
}

// Loud: the control holds, and without a running step may start one.
void Overload(QuarixEcAlcState &s) {
    s.Active = 1;
    s.Quiet = 0;
    s.Hold = 0;
}

}  // namespace

QuarixEcStatus QuarixEcAlcReset(QuarixEcAlcState &state) {
    state.GainQ14 = kQuarixEcUnityQ14;
    state.DepthQ14 = kQuarixEcUnityQ14;
    return QUARIX_EC_OK;
}

QuarixEcStatus QuarixEcAlc(QuarixEcInstance &inst, int direction, const int16_t *block) {
    QuarixEcAlcState &s = direction == kQuarixEcAlcRin ? inst.RinAlc : inst.SoutAlc;
    const int16_t level = direction == kQuarixEcAlcRin ? inst.Settings.RinAlcLevel : inst.Settings.SoutAlcLevel;
    const Thresholds t = ThresholdsOf(level);

    // 1 to 3. The block as the control sees it: at the current gain while active.
    int16_t measured[kBlock];
    if (s.Active == 0) {
        (void)QuarixEcCopy16(block, kBlock, measured);
        s.GainQ14 = kQuarixEcUnityQ14;
    } else {
        if (s.Countdown == 0) Recover(s);
        (void)QuarixEcApplyGain16(s.GainQ14 >> kQ14ToQ8Shift, block, kBlock, kGainScale, measured);
    }

    // 4. Its energy.
    int32_t energy = 0;
    (void)QuarixEcDotProduct16(measured, measured, kBlock, kEnergyScale, &energy);

    // 5. A peak above the threshold starts a step by how far above it lies.
    const int16_t peak = PeakOf(measured);
    if (peak > t.peak) {
        Overload(s);
        if (s.Countdown == 0) {
            const int32_t e = QuarixEcMulWrap32(t.peak, kInvSqrt2Q15) >> 15;
            for (const PeakStep &p : kPeakSteps) {
                if ((peak >> p.halving) < (p.againstE ? e : t.peak)) {
                    StartStep(s, p.step);
                    break;
                }
            }
        }
    }

    // 6. A loud raw input keeps the control from recovering.
    if (PeakOf(block) > t.peak) {
        s.Quiet = 0;
        s.Hold = 0;
    }

    // 7. An energy above the threshold starts a step by how far above it lies.
    if (energy > t.energy) {
        Overload(s);
        if (s.Countdown == 0) {
            const auto step = std::find_if(kEnergySteps.begin(), kEnergySteps.end(), [&](const EnergyStep &k) {
                return energy < QuarixEcMulWrap32(k.multiple, t.energy);
            });
            if (step == kEnergySteps.end()) return QUARIX_EC_OK;  // no step, no countdown
            StartStep(s, step->step);
        }
    } else if (s.Active == 1) {
        s.Quiet = QuarixEcWrap16(s.Quiet + 1);
    } else {
        s.Quiet = 0;
        s.Hold = 0;
        s.GainQ14 = kQuarixEcUnityQ14;
    }

    // 9. A running step lowers the gain every 50 blocks.
    if (s.Countdown > 0) {
        if (s.Countdown % kGainPeriod == 0) s.GainQ14 = Product16(s.GainQ14, kReductionQ15, 15);
        --s.Countdown;
    }
    return QUARIX_EC_OK;
}
