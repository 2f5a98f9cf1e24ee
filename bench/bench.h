// The rows of dsp_bench, registered by bench/main.cpp.
#pragma once

// The dot-product rows in every processor build (bench/dot_product_bench.cpp).
void RegisterDotProductBenchmarks();
// The engine's SIMD kernels against their scalar forms
// (bench/engine_kernels_bench.cpp).
void RegisterEngineKernelBenchmarks();
// The transforms against their peers (bench/fft_bench.cpp; built when the
// peers are installed).
void RegisterFftBenchmarks();
