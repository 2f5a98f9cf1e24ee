// Comfort noise of the Sout pass: two 64-sample frames a call, from the noise
// magnitudes (linear) and random phases, Hann-windowed and overlap-added with
// a hop of 32 into the ring that the Sout filter reads.  Windows Q15.
#include "engine/suppression/comfort_noise.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"
#include "engine/math/transform_set.h"

#include <algorithm>

namespace {

constexpr int kFrame = 64;
constexpr int kHop = 32;
constexpr int kBins = kQuarixEcLevelBands;  // DC, 31 bins, Nyquist

constexpr int16_t kHann[kFrame] = {
    0,     78,    314,   705,   1247,  1934,  2761,  3719,  4798,  5990,  7281,  8660,  10114, 11628, 13187, 14778,
    16384, 17989, 19580, 21140, 22653, 24107, 25486, 26777, 27969, 29049, 30006, 30833, 31520, 32062, 32453, 32689,
    32767, 32689, 32453, 32062, 31520, 30833, 30006, 29048, 27969, 26777, 25486, 24107, 22653, 21139, 19580, 17989,
    16383, 14777, 13187, 11627, 10113, 8660,  7281,  5989,  4798,  3718,  2761,  1934,  1247,  705,   314,   78,
};

// One frame: count new phases, the spectrum of the magnitudes at those
// phases, its inverse transform, the window and the noise shift.
void SynthesiseFrame(QuarixEcInstance &inst, const int16_t *magnitudes, int16_t shift, uint16_t count, int16_t *frame) {
    QuarixEcComfortNoiseState &cn = inst.SoutNoise;
    QuarixEcNoiseLfsr(count, &inst.NoiseLfsrState, cn.NoisePhases);
    frame[0] = magnitudes[0];
    frame[1] = magnitudes[kBins - 1];
    QuarixEcPolarToRect(magnitudes + 1, kBins - 2, cn.NoisePhases + 1, frame + 2);
    (void)QuarixEcInverseFft64(*QuarixEcAt(inst, inst.TransformSet), frame);
    (void)QuarixEcMultiply16(frame, kHann, kFrame, 15, frame);
    if (shift != 0) (void)QuarixEcShiftRight16InPlace(frame, kFrame, shift);
}

}  // namespace

QuarixEcStatus QuarixEcComfortNoise(QuarixEcInstance &inst, const int16_t *noiseMagnitudes, int16_t noiseShift) {
    QuarixEcComfortNoiseState &cn = inst.SoutNoise;
    SynthesiseFrame(inst, noiseMagnitudes, noiseShift, 32, cn.NoiseRing);
    SynthesiseFrame(inst, noiseMagnitudes, noiseShift, 64, cn.NoiseFrame);
    (void)QuarixEcAdd16InPlace(cn.NoiseFrame, kHop, cn.NoiseRing + kHop);
    (void)QuarixEcAdd16InPlace(cn.NoiseTail, kHop, cn.NoiseRing);
    (void)QuarixEcCopy16(cn.NoiseFrame + kHop, kHop, cn.NoiseTail);
    if ((inst.Settings.FlagWord & kQuarixEcFlagSoutAnr) != 0) {
        const int32_t ratio = kQuarixEcSoutAnrRatioBits.Get(inst.Settings.SuppressionWord);
        (void)QuarixEcShiftRight16InPlace(cn.NoiseRing, kQuarixEcNoiseRingSamples, ratio);
    }
    return QUARIX_EC_OK;
}
