// The engine's SIMD kernels (x86-64) against their scalar forms: one solver
// matrix product (128 row steps), one block of the echo filter (32 outputs of
// 128 taps, against one library dot product per output as the i386 build
// runs it), the products with the conjugate and the bin powers of a spectrum.
// Rows "<group>/ours" (the kernel) and "<group>/scalar" get a ratio.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "bench/bench.h"
#include "dsp/core/dispatch.h"
#include "engine/math/kernels.h"

#if QUARIX_EC_SSE2_KERNELS

namespace {

constexpr int kTaps = 128;
// A 128-tap matrix has 255 diagonals, indexed from -127 to +127 around the centre.
constexpr int kDiagonals = 2 * kTaps - 1;
constexpr int kBlock = 32;

template <std::size_t N>
std::array<int16_t, N> Random16(uint32_t seed) {
    std::mt19937 rng(seed);
    std::array<int16_t, N> v{};
    // Casting a 32-bit mt19937 draw to int16 keeps its low 16 bits, which covers the whole int16
    // range. The fixed seeds give the ours and scalar rows the same data.
    for (auto &x : v) x = static_cast<int16_t>(rng());
    return v;
}

// One matrix product: the diagonals rebuilt, then a row step per row.
template <class Step>
void MatrixProduct(benchmark::State &state, Step step) {
    const auto f = Random16<kTaps>(1), l = Random16<kTaps>(2), p = Random16<kTaps>(3);
    std::array<int32_t, kDiagonals> diagonals{};
    std::array<int32_t, kTaps> product{};
    for (auto _ : state) {
        // centre points at diagonal 0, entry 127 of the 255. Both centre[k] and centre[-k] stay in
        // bounds for k up to 127.
        int32_t *centre = diagonals.data() + kTaps - 1;
        // The diagonals are refilled every iteration, so each timed product starts from the same
        // values whatever the steps wrote into them.
        for (int k = 0; k < kTaps; ++k) centre[k] = centre[-k] = 1000 * k;
        // Row b gets centre - b, a view shifted one entry per row; at b = 127 it starts at
        // diagonals[0].
        for (int b = 0; b < kTaps; ++b) step(centre - b, static_cast<int16_t>(b), f.data(), l.data(), p.data(), &product[b]);
        benchmark::DoNotOptimize(product.data());
        // Keeps the products and the writes to the diagonals from being optimized away as unused.
        benchmark::ClobberMemory();
    }
}

}  // namespace

void RegisterEngineKernelBenchmarks() {
    benchmark::RegisterBenchmark("engine solver matrix product/ours", [](benchmark::State &s) {
        MatrixProduct(s, [](int32_t *v, int16_t b, const int16_t *f, const int16_t *l, const int16_t *p, int32_t *out) {
            // The SSE2 kernel does the recursion step and the row product in one call. The scalar
            // row makes the same two steps as two calls, with the same arguments.
            QuarixEcRowStepSse2(v, b, f, l, 3, p, out);
        });
    });
    benchmark::RegisterBenchmark("engine solver matrix product/scalar", [](benchmark::State &s) {
        MatrixProduct(s, [](int32_t *v, int16_t b, const int16_t *f, const int16_t *l, const int16_t *p, int32_t *out) {
            QuarixEcRecursionStepScalar(v, b, f, l);
            QuarixEcRowProductScalar(v, 3, p, out);
        });
    });
    // kBlock + kTaps = 160 samples. The last output's 128-tap window starts at 31 and ends at 158,
    // inside the reference.
    const auto reference = Random16<kBlock + kTaps>(4);
    const auto taps = Random16<kTaps>(5);
    benchmark::RegisterBenchmark("engine echo filter block/ours", [=](benchmark::State &s) {
        std::array<int64_t, kBlock> sums{};
        for (auto _ : s) {
            QuarixEcSlidingDotSse2(reference.data(), taps.data(), kTaps, kBlock, sums.data());
            benchmark::DoNotOptimize(sums.data());
        }
    });
    benchmark::RegisterBenchmark("engine echo filter block/scalar", [=](benchmark::State &s) {
        std::array<int64_t, kBlock> sums{};
        for (auto _ : s) {
            // One library dot product per output, each window starting one sample later than the
            // one before.
            for (int k = 0; k < kBlock; ++k) (void)DspDotProductI16ToI64(reference.data() + k, taps.data(), kTaps, &sums[k]);
            benchmark::DoNotOptimize(sums.data());
        }
    });
    const auto a = Random16<2 * kTaps>(6), b = Random16<2 * kTaps>(7);
    benchmark::RegisterBenchmark("engine conjugate products 127 pairs/ours", [=](benchmark::State &s) {
        std::array<int32_t, 2 * kTaps> out{};
        for (auto _ : s) {
            // kTaps - 1 = 127 pairs taken from the 256 values of a and b; the scalar row gets
            // identical arguments.
            QuarixEcConjugateProducts16Sse2(a.data(), b.data(), kTaps - 1, 1, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    });
    benchmark::RegisterBenchmark("engine conjugate products 127 pairs/scalar", [=](benchmark::State &s) {
        std::array<int32_t, 2 * kTaps> out{};
        for (auto _ : s) {
            QuarixEcConjugateProducts16Scalar(a.data(), b.data(), kTaps - 1, 1, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    });
    benchmark::RegisterBenchmark("engine bin powers 127 bins/ours", [=](benchmark::State &s) {
        std::array<uint32_t, kTaps> out{};
        for (auto _ : s) {
            // The same 127 pairs of a feed both the SSE2 row and the scalar row.
            QuarixEcPairPowers16Sse2(a.data(), kTaps - 1, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    });
    benchmark::RegisterBenchmark("engine bin powers 127 bins/scalar", [=](benchmark::State &s) {
        std::array<uint32_t, kTaps> out{};
        for (auto _ : s) {
            QuarixEcPairPowers16Scalar(a.data(), kTaps - 1, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    });
}

#else

// Without the SSE2 kernels no rows are registered, so callers can make this call on any build.
void RegisterEngineKernelBenchmarks() {}

#endif
