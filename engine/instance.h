// The channel instance: one block of caller memory holding the instance record
// followed by the variable areas, whose sizes follow from the tail length and
// bulk delay.  Everything here is plain data; the engine never allocates it.
#ifndef QUARIX_ENGINE_INSTANCE_H
#define QUARIX_ENGINE_INSTANCE_H

#include "engine/config.h"
#include "engine/transform_set.h"

#include <cstdint>
#include <type_traits>

struct QuarixEcInstance {
    // Histories of the current superblock, block [phase] written every block.
    int16_t RinSuppressedHistory[kQuarixEcSuperblockSamples];  // Rout after the Rin suppression filter
    int16_t SinHistory[kQuarixEcSuperblockSamples];            // Sin after gain and DC removal

    // Level rows: R.
    int16_t LevelRows;

    // Engine blocks: filled and emptied by Process, processed by the block step.
    int16_t RinIn[kQuarixEcBlockSamples];
    int16_t SinIn[kQuarixEcBlockSamples];
    int16_t RoutOut[kQuarixEcBlockSamples];
    int16_t SoutOut[kQuarixEcBlockSamples];

    // Block state.
    int16_t BlockFill;        // samples in the engine's input blocks, 0..31
    uint32_t BlockStepCount;  // block steps completed since initialisation (wraps)

    // Exponent rings of R entries, in the variable areas.
    uint8_t *FarExponentRingA;
    uint8_t *FarExponentRingB;
    uint8_t *NearExponentRing;

    // The transform set, in the lowest variable area.
    QuarixEcTransformSet *TransformSet;

    QuarixEcPackedSettings Settings;
};

static_assert(std::is_trivially_copyable_v<QuarixEcInstance> && std::is_standard_layout_v<QuarixEcInstance>);

// The fixed part F of InstanceBytes.  The transform-set record sits directly
// above the instance record, so the record's size keeps it aligned.
inline constexpr uint32_t kQuarixEcFixedBytes =
    sizeof(QuarixEcInstance) + QuarixEcA4(sizeof(QuarixEcTransformSet));
static_assert(sizeof(QuarixEcInstance) % alignof(QuarixEcTransformSet) == 0);
static_assert(sizeof(QuarixEcInstance) % 4 == 0, "the variable areas keep 4-byte alignment");

[[nodiscard]] constexpr uint32_t QuarixEcInstanceBytes(const QuarixEcCounts &n) {
    return kQuarixEcFixedBytes + QuarixEcVariableBytes(n);
}

[[nodiscard]] inline QuarixEcInstance *QuarixEcInstanceOf(void *memory) {
    return static_cast<QuarixEcInstance *>(memory);
}
[[nodiscard]] inline const QuarixEcInstance *QuarixEcInstanceOf(const void *memory) {
    return static_cast<const QuarixEcInstance *>(memory);
}

// Sets the pointers of the variable areas, carved downward from the end of an
// instance of instanceBytes bytes.
void QuarixEcCarveAreas(QuarixEcInstance &inst, const QuarixEcCounts &n, uint32_t instanceBytes);

#endif  // QUARIX_ENGINE_INSTANCE_H
