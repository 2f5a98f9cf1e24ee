// Fixed gains: dB settings to Q8 factors (256 is unity).
#ifndef QUARIX_ENGINE_GAIN_H
#define QUARIX_ENGINE_GAIN_H

#include <array>
#include <cstdint>

inline constexpr int32_t kQuarixEcUnityQ8 = 256;

// 256 x 2^(dB/6), truncated, for -24..24 dB in steps of 3; any other value is
// unity.
[[nodiscard]] constexpr int16_t QuarixEcGainFromDb(int32_t db) {
    constexpr int32_t kMinDb = -24;
    constexpr int32_t kStepDb = 3;
    constexpr std::array<int16_t, 17> kQ8 = {16,  22,  32,  45,  64,   90,   128,  181, 256,
                                             362, 512, 724, 1024, 1448, 2048, 2896, 4096};
    if (db < kMinDb || db > -kMinDb || (db - kMinDb) % kStepDb != 0) return kQuarixEcUnityQ8;
    return kQ8[static_cast<std::size_t>((db - kMinDb) / kStepDb)];
}

static_assert(QuarixEcGainFromDb(0) == kQuarixEcUnityQ8);
static_assert(QuarixEcGainFromDb(-24) == 16 && QuarixEcGainFromDb(24) == 4096);
static_assert(QuarixEcGainFromDb(1) == 256 && QuarixEcGainFromDb(25) == 256 && QuarixEcGainFromDb(-27) == 256);

#endif  // QUARIX_ENGINE_GAIN_H
