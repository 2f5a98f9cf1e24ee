// Copy, zero and 16-bit fill of every processor build the machine runs (the
// SIMD builds through their stream kernels) against the C library's memcpy
// and memset, from 64 bytes to 64 MiB; and the non-temporal path forced at
// 64 MiB.  Destination and source are 32-byte aligned library blocks.
//
//   build/release/bench/dsp_bench --benchmark_filter=Stream
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dsp/core/dispatch.h"
#include "dsp/core/memory.h"
#include "dsp/core/stream_plan.h"

namespace {

// A processor build the dispatcher can be forced to, with a check of whether this machine's
// processor can run it.
struct Build {
    const char* name;
    DspCpuCode code;
    bool (*runs)();
};

// Register skips the non-temporal variant only for the entry whose code is 0.
const Build kBuilds[] = {
    {"gen", 0, [] { return true; }},
    {"sse3", 0x20, [] { return __builtin_cpu_supports("sse3") != 0; }},
    {"ssse3", 0x21, [] { return __builtin_cpu_supports("ssse3") != 0; }},
};

enum class Op { kCopy, kZero, kFill };

// A pair of aligned blocks of `bytes` each.
struct Blocks {
    // The size is narrowed to int32_t for the allocator; the largest registered size, 64 << 20 =
    // 67108864 bytes, fits.
    explicit Blocks(int64_t bytes)
        : n(bytes), src(static_cast<uint8_t*>(DspAlignedAlloc(static_cast<int32_t>(bytes)))),
          dst(static_cast<uint8_t*>(DspAlignedAlloc(static_cast<int32_t>(bytes)))) {
        // Both blocks are written once here, so their pages are touched before any timed
        // iteration.
        std::memset(src, 0x3c, static_cast<size_t>(n));
        std::memset(dst, 0, static_cast<size_t>(n));
    }
    ~Blocks() {
        DspAlignedFree(src);
        DspAlignedFree(dst);
    }
    int64_t n;
    uint8_t* src;
    uint8_t* dst;
};

void RunOp(benchmark::State& state, Op op, const Build* build, bool forceNonTemporal) {
    // The processor check comes before forcing, so a build the machine cannot run is never
    // selected.
    if (build != nullptr && !build->runs()) {
        state.SkipWithError("this processor cannot run the build");
        return;
    }
    if (build != nullptr && DspDispatchForce(build->code) != DspStatusOk) {
        state.SkipWithError("cannot force the build");
        return;
    }
    // The non-temporal hook applies to the whole process, so it is set back to false once the loop
    // ends.
    dsp::stream_hooks::ForceNonTemporal(forceNonTemporal);
    Blocks blocks(state.range(0));
    // The 16-bit kernels count elements, not bytes: 64 bytes give 32 elements, so every op covers
    // all n bytes.
    const auto count16 = static_cast<int32_t>(blocks.n / 2);
    for (auto _ : state) {
        if (build == nullptr) {  // the C library
            if (op == Op::kCopy) std::memcpy(blocks.dst, blocks.src, static_cast<size_t>(blocks.n));
            else std::memset(blocks.dst, op == Op::kZero ? 0 : 0xfe, static_cast<size_t>(blocks.n));
        } else if (op == Op::kCopy) {
            benchmark::DoNotOptimize(DspCopyI16(reinterpret_cast<const int16_t*>(blocks.src),
                                                reinterpret_cast<int16_t*>(blocks.dst), count16));
        } else if (op == Op::kZero) {
            benchmark::DoNotOptimize(DspZeroU8(blocks.dst, static_cast<int32_t>(blocks.n)));
        } else {
            benchmark::DoNotOptimize(DspFillI16(-2, reinterpret_cast<int16_t*>(blocks.dst), count16));
        }
        // Keeps the compiler from treating the writes to dst as dead and dropping the work.
        benchmark::ClobberMemory();
    }
    dsp::stream_hooks::ForceNonTemporal(false);
    // Each iteration counts n bytes, so a copy reports the bytes written, not read plus written.
    state.SetBytesProcessed(state.iterations() * blocks.n);
}

const char* OpName(Op op) { return op == Op::kCopy ? "Copy" : op == Op::kZero ? "Zero" : "Fill16"; }

int Register() {
    for (Op op : {Op::kCopy, Op::kZero, Op::kFill}) {
        const std::string base = std::string("Stream") + OpName(op) + "/";
        // Sizes grow by a factor of 8 from 64 bytes, and the 64 MiB end is added: 64, 512, 4 Ki,
        // 32 Ki, 256 Ki, 2 Mi, 16 Mi, 64 Mi.
        auto sizes = [](benchmark::internal::Benchmark* b) { b->RangeMultiplier(8)->Range(64, 64 << 20); };
        benchmark::RegisterBenchmark((base + "libc").c_str(), RunOp, op, nullptr, false)->Apply(sizes);
        for (const Build& build : kBuilds) {
            // The pointer refers to the static kBuilds table, so it stays valid while the
            // benchmarks run.
            benchmark::RegisterBenchmark((base + build.name).c_str(), RunOp, op, &build, false)->Apply(sizes);
            if (build.code != 0) {  // the generic build has no stream kernels
                benchmark::RegisterBenchmark((base + build.name + "/nontemporal").c_str(), RunOp, op, &build, true)
                    ->Arg(64 << 20);
            }
        }
    }
    return 0;
}

// Registration happens during static initialization, before the benchmark runner starts.
const int registered = Register();

}  // namespace
