// The dot-product rows the engine spends its time in (the echo filter, its
// energies and short filters), in every processor build the machine runs,
// against a plain C++ loop of the same arithmetic.
//
//   build/release/bench/dsp_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "dsp/core/dispatch.h"

namespace {

// One processor build the dispatcher can be pinned to; runs tells whether this machine can execute
// it, and it is checked before any row for the build is registered.
struct Build {
    const char* name;
    DspCpuCode code;  // forces the build through DspDispatchForce
    bool (*runs)();
};

// The generic build has code 0 and runs everywhere; the other two run only where the CPU reports
// the matching feature.
const Build kBuilds[] = {
    {"gen", 0, [] { return true; }},
    {"sse3", 0x20, [] { return __builtin_cpu_supports("sse3") != 0; }},
    {"ssse3", 0x21, [] { return __builtin_cpu_supports("ssse3") != 0; }},
};

// Each length, in samples, gets one row per kernel per usable build plus one plain-loop row.
constexpr int32_t kLengths[] = {16, 32, 128, 256};

// The fixed seed gives every row the same operands over the whole int16 range.
struct Data {
    std::vector<int16_t> a, b;
    explicit Data(int32_t len) : a(static_cast<size_t>(len)), b(static_cast<size_t>(len)) {
        std::mt19937 rng(12345);
        for (auto& v : a) v = static_cast<int16_t>(rng());
        for (auto& v : b) v = static_cast<int16_t>(rng());
    }
};

// The floor: the same exact int64 total as a plain loop.
int64_t PlainDot(const int16_t* a, const int16_t* b, int32_t len) {
    int64_t total = 0;
    // Each product fits in int32 (at most 2^30) and is widened before it is added, so the total
    // stays exact even at 256 samples.
    for (int32_t i = 0; i < len; ++i) total += int32_t{a[i]} * b[i];
    return total;
}

template <class Call>
void Run(benchmark::State& state, const Build* build, int32_t len, Call call) {
    // The current variant is saved and restored at the end, so the next row, including the plain
    // loop that forces nothing, does not inherit this row's build.
    const int32_t saved = DspCpuVariant.load();
    if (build != nullptr && DspDispatchForce(build->code) != DspStatusOk) state.SkipWithError("build not accepted");
    const Data data(len);
    for (auto _ : state) {
        // DoNotOptimize on the result and ClobberMemory stop the compiler hoisting the call out of
        // the loop.
        benchmark::DoNotOptimize(call(data.a.data(), data.b.data(), len));
        benchmark::ClobberMemory();
    }
    // Items are samples, so the rate reads as samples per second whatever the length.
    state.SetItemsProcessed(state.iterations() * len);
    DspCpuVariant.store(saved);
}

}  // namespace

void RegisterDotProductBenchmarks() {
    for (int32_t len : kLengths) {
        const std::string suffix = "/" + std::to_string(len);
        for (const Build& build : kBuilds) {
            if (!build.runs()) continue;
            // A pointer into the static kBuilds table stays valid after this loop, so the lambdas
            // can capture it and len by copy.
            const Build* b = &build;
            const std::string at = std::string("/") + build.name + suffix;
            // Each kernel hands its result back through the out pointer; the status is dropped and
            // the result is returned, so DoNotOptimize has a value to hold.
            benchmark::RegisterBenchmark(("row49 DspDotProductI16ToI64" + at).c_str(), [=](benchmark::State& s) {
                Run(s, b, len, [](const int16_t* x, const int16_t* y, int32_t n) {
                    int64_t r;
                    (void)DspDotProductI16ToI64(x, y, n, &r);
                    return r;
                });
            });
            benchmark::RegisterBenchmark(("row44 DspDotProductI16ToI32Scaled" + at).c_str(), [=](benchmark::State& s) {
                Run(s, b, len, [](const int16_t* x, const int16_t* y, int32_t n) {
                    int32_t r;
                    (void)DspDotProductI16ToI32Scaled(x, y, n, &r, 8);
                    return r;
                });
            });
            benchmark::RegisterBenchmark(("row24 DspDotProductI16Scaled" + at).c_str(), [=](benchmark::State& s) {
                Run(s, b, len, [](const int16_t* x, const int16_t* y, int32_t n) {
                    int16_t r;
                    (void)DspDotProductI16Scaled(x, y, n, &r, 15);
                    return r;
                });
            });
            benchmark::RegisterBenchmark(("row18 DspSumOfSquaresI16ToI64Scaled" + at).c_str(),
                                         [=](benchmark::State& s) {
                // The sum of squares reads only the first operand; the second buffer is ignored.
                Run(s, b, len, [](const int16_t* x, const int16_t*, int32_t n) {
                    int64_t r;
                    (void)DspSumOfSquaresI16ToI64Scaled(x, n, &r, 0);
                    return r;
                });
            });
        }
        // One plain row per length with a null build, so the dispatcher is never forced for it.
        benchmark::RegisterBenchmark(("plain C++ loop" + suffix).c_str(), [=](benchmark::State& s) {
            Run(s, nullptr, len, PlainDot);
        });
    }
}

