#include "engine/instance.h"

void QuarixEcCarveAreas(QuarixEcInstance &inst, const QuarixEcCounts &n, uint32_t instanceBytes) {
    const QuarixEcAreaSizes a = QuarixEcAreaSizesOf(n);
    uint8_t *end = reinterpret_cast<uint8_t *>(&inst) + instanceBytes;
    auto carve = [&end](uint32_t bytes) {
        end -= bytes;
        return end;
    };
    // Areas without a reader yet are carved all the same, so that every area
    // keeps its place.
    carve(a.FarEndRing);
    carve(a.PartitionEnergy);
    carve(a.CrossSpectrumRows);
    carve(a.SpectrumRing);
    carve(a.FarSuperblocks);
    for (uint32_t i = 0; i < kQuarixEcLevelRings; ++i) carve(a.LevelRing);  // residual, near, far
    inst.FarExponentRingA = carve(a.ExponentRing);
    inst.FarExponentRingB = carve(a.ExponentRing);
    inst.NearExponentRing = carve(a.ExponentRing);
    carve(a.FarMidLevelRing);
    for (uint32_t i = 0; i < kQuarixEcBandTraces; ++i) carve(a.BandTrace);  // far, far-mid, near
    // The last area ends where the instance record ends.
    inst.TransformSet = reinterpret_cast<QuarixEcTransformSet *>(carve(QuarixEcA4(sizeof(QuarixEcTransformSet))));
}
