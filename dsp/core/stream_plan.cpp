/*
 * Decides, for each stream kernel and block size, whether to query the processor's cache size and
 * whether to write the block with non-temporal stores. PlanStream queries only when the count
 * exceeds StreamAskAbove for that kernel. It then compares the count with the size from
 * StreamCacheSize divided by the kernel's divisor from RuleOf. A process-wide atomic flag, set
 * through stream_hooks, can then force the non-temporal path.
 */
#include "dsp/core/stream_plan.h"

#include <atomic>

#include "dsp/core/cpu.h"

namespace dsp {
namespace {

struct KernelRule {
    bool perCore;       // the size is divided by the cores
    uint32_t divisor;   // non-temporal when count >= size / divisor (> when strict)
    bool strict;
};

constexpr KernelRule RuleOf(StreamKernel kernel) {
    switch (kernel) {
        case StreamKernel::kCopySse3: return {true, 2, false};
        case StreamKernel::kCopySsse3: return {false, 2, false};
        case StreamKernel::kZero: return {false, 1, false};
        case StreamKernel::kFill8: return {false, 1, false};
        case StreamKernel::kFill16: return {false, 2, true};
        case StreamKernel::kFill32: return {false, 4, true};
        case StreamKernel::kFill64: return {false, 8, true};
        case StreamKernel::kFill128: return {false, 16, true};
        case StreamKernel::kCopyI386Sse: return {false, 1, false};
        case StreamKernel::kCopyI386Sse2: return {false, 2, false};
        case StreamKernel::kCopyI386Sse3: return {false, 2, false};
        case StreamKernel::kZeroI386: return {true, 1, false};
        case StreamKernel::kFill16I386: return {true, 2, true};
    }
    return {false, 1, false};
}

std::atomic<bool> forceNonTemporal{false};

}  // namespace

uint32_t StreamCacheSize(const CpuAccess& cpu, bool perCore) {
    if (!cpu.IdFlagToggles()) return 0;
    const CpuidRegs leaf0 = cpu.Cpuid(0, 0);
    if (!IsGenuineIntel(leaf0)) return 0;
    uint32_t cores = 1;
    // Bits 31..26 of leaf 4 EAX plus one give the cores; without leaf 4 the whole cache size is
    // returned.
    if (perCore && leaf0.eax >= 4) cores = (cpu.Cpuid(4, 0).eax >> 26) + 1;
    uint8_t bytes[15];
    const int32_t count = CacheDescriptorBytes(cpu.Cpuid(2, 0), bytes);
    if (count <= 0) return 0;
    // The table runs largest first, so the first match gives the largest listed cache. For
    // example, size code 0x13 gives 1 << (3 + 18) = 2 MiB.
    for (const DspCacheDesc& entry : DspCacheDescTable) {
        for (int32_t i = count - 1; i >= 0; --i) {
            if (bytes[i] == entry.descriptor) {
                const uint32_t size = static_cast<uint32_t>(entry.sizeCode >> 4) << ((entry.sizeCode & 15) + 18);
                return size / cores;
            }
        }
    }
    return 0;
}

StreamPlan PlanStream(StreamKernel kernel, uint64_t count, const CpuAccess& cpu) {
    StreamPlan plan;
    if (kernel == StreamKernel::kCopyI386Sse) {
        plan.nonTemporal = count >= 64;  // always, without asking
        return plan;
    }
    const KernelRule rule = RuleOf(kernel);
    if (count > StreamAskAbove(kernel)) {
        plan.asked = true;
        plan.size = StreamCacheSize(cpu, rule.perCore);
        if (plan.size != 0) {
            const uint64_t share = plan.size / rule.divisor;
            // With a 1 MiB answer and kFill32 (divisor 4, strict), the share is 262144: a count of
            // 262145 goes non-temporal, but 262144 does not.
            plan.nonTemporal = rule.strict ? count > share : count >= share;
        }
    }
    // The force applies after the rules, so it also covers counts at or below the ask limit and a
    // zero cache size. The i386 SSE copy returns earlier and is never forced.
    if (stream_hooks::NonTemporalForced()) plan.nonTemporal = true;
    return plan;
}

namespace stream_hooks {
void ForceNonTemporal(bool on) { forceNonTemporal.store(on, std::memory_order_relaxed); }
bool NonTemporalForced() { return forceNonTemporal.load(std::memory_order_relaxed); }
}  // namespace stream_hooks

}  // namespace dsp
