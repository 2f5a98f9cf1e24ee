#include "engine/echo_path/echo_filter.h"

#include "engine/instance/instance.h"
#include "engine/math/primitives.h"

#include <algorithm>

namespace {

constexpr int32_t kBlock = kQuarixEcBlockSamples;
constexpr int32_t kSuperblock = static_cast<int32_t>(kQuarixEcSuperblockSamples);
// Window sample 127 + k lines up with sample k of the block.
constexpr int32_t kLeadSamples = kQuarixEcEchoTaps - 1;

}  // namespace

void QuarixEcReferenceFetch(QuarixEcInstance &inst, int32_t partition, int16_t *window) {
    const int32_t slots = inst.RingSuperblocks;
    const int32_t ringSamples = kSuperblock * slots;
    const int32_t back = inst.Settings.DelayPartitions + partition;  // superblocks behind the current one
    const int32_t blocks = inst.Phase + kQuarixEcPhases * (slots + inst.FarEndRingSlot - back);
    // Partitions 0..T-1 keep the operand positive; the remainder is taken
    // non-negative all the same, so that no partition reads outside the ring.
    const int32_t start = ((blocks * kBlock - kLeadSamples) % ringSamples + ringSamples) % ringSamples;
    const int16_t *ring = QuarixEcAt(inst, inst.FarEndRing);
    const int32_t head = std::min(kQuarixEcReferenceSamples, ringSamples - start);
    (void)QuarixEcCopy16(ring + start, head, window);
    if (head < kQuarixEcReferenceSamples) (void)QuarixEcCopy16(ring, kQuarixEcReferenceSamples - head, window + head);
}

void QuarixEcFilterCommit(QuarixEcInstance &inst) {
    QuarixEcSolverState &solver = inst.Solver;
    (void)QuarixEcCopy32(solver.BestSolution, kQuarixEcEchoTaps, solver.Solution);
    solver.SolutionExponent = solver.BestExponent;
}
