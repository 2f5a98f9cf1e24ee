#include "engine/conditioning/level_detector.h"

#include "engine/instance/config.h"
#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/primitives.h"

#include <algorithm>

namespace {

// With suppression or comfort noise on, blocks at or below this energy leave
// the minima alone.
constexpr int32_t kQuietEnergy = 625;
constexpr int32_t kActiveRatio = 80;  // active: energy above 80 x floor
constexpr uint16_t kWindowPosition = 0xFF;  // the block's place in its window
constexpr uint16_t kWindowBit = 0x100;      // clear: window A, set: window B
constexpr uint16_t kCountMask = 0x7FFF;

}  // namespace

void QuarixEcLevelDetectorSeed(QuarixEcLevelDetector &detector) {
    detector.MinimumA = kQuarixEcLevelMinimumSeed;
    detector.MinimumB = kQuarixEcLevelMinimumSeed;
}

void QuarixEcLevelDetect(QuarixEcInstance &inst, const int16_t *block, int32_t length, int32_t scale,
                         QuarixEcLevelDetector &detector) {
    int32_t energy = 0;
    (void)QuarixEcEnergy16(block, length, scale, &energy);
    detector.Energy = energy;

    const uint32_t flags = inst.Settings.FlagWord;
    const bool gated = (flags & kQuarixEcFlagNlp) != 0 || (flags & kQuarixEcFlagCnMask) != 0;
    const int32_t threshold = gated ? kQuietEnergy : 0;
    const auto count = static_cast<uint16_t>(detector.BlockCount);
    if (energy > threshold) {
        int32_t &minimum = (count & kWindowBit) == 0 ? detector.MinimumA : detector.MinimumB;
        minimum = (count & kWindowPosition) == 0 ? energy : std::min(minimum, energy);
    }
    detector.BlockCount = static_cast<int16_t>((count + 1u) & kCountMask);
    detector.Floor = std::min(detector.MinimumA, detector.MinimumB);
    detector.Active = energy > QuarixEcMulWrap32(kActiveRatio, detector.Floor) ? 1 : 0;
}
