// The transforms against two peers (FFTW, whose goal of 1.5x is the
// project's, and KissFFT), each behind an adapter that gives the library's
// answer: the int16 engine road (int16 to float, real transform, the Head
// packing, 2^-scale, rounding half to even, saturation), the int32 inverse
// of the engine, the float and double cores, and the library's Q14 path
// against its float path.
//
// Plans and specs are made outside the timed loop; buffers are aligned; each
// iteration copies the same input (the "copy" rows time that alone).  Before
// timing, every row checks its output against the library's (floats within
// 1e-5 relative, doubles 1e-12, integers within 1); a row that differs
// reports an error, which fails the run.  Rows are named
// "fft <group>/<points>/<implementation>"; the summary prints ours/peer.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "dsp/core/dispatch.h"
#include "dsp/fft/fft.h"

// Each build's copy of the operations, for the conversion rows.
namespace dsp::gen {
#include "dsp/core/build_decls.inc"
}
#if defined(__x86_64__)
namespace dsp::sse3 {
#include "dsp/core/build_decls.inc"
}
namespace dsp::ssse3 {
#include "dsp/core/build_decls.inc"
}
#endif

namespace {

// ---- Buffers and checks ----

template <class T>
class Aligned {
public:
    // The memset zeroes the whole allocation. Anything read before it is written, such as the two
    // spare floats of a half-spectrum buffer, reads as 0.
    explicit Aligned(size_t count) : count_(count), data_(static_cast<T*>(std::aligned_alloc(64, Bytes(count)))) {
        std::memset(static_cast<void*>(data_), 0, Bytes(count));
    }
    // The block belongs to this object alone; copying is deleted, so it is freed exactly once.
    ~Aligned() { std::free(data_); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return count_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    // A snapshot of the count elements, compared against the reference.
    std::vector<T> Copy() const { return {data_, data_ + count_}; }

private:
    // aligned_alloc needs a size that is a multiple of the 64 alignment; one more 64-byte line
    // goes on top. For 256 int16 values, 512 bytes round to 512, then 576.
    static size_t Bytes(size_t count) { return (count * sizeof(T) + 63) / 64 * 64 + 64; }
    size_t count_;
    T* data_;
};

template <class T>
std::vector<T> RandomData(size_t count, double amplitude, uint32_t seed) {
    // With a fixed seed, every row of a group gets the same input.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<T> v(count);
    // For integer T the double draw is truncated toward zero by the cast; with amplitude 20000 an
    // int16 stays in range.
    for (T& x : v) x = static_cast<T>(d(rng));
    return v;
}

// Integers: within `slack`; floating point: within `relative` of the largest
// value of ours.
template <class T>
bool Close(const std::vector<T>& ours, const std::vector<T>& peer, double tolerance) {
    // Vectors of different lengths never match.
    if (ours.size() != peer.size()) return false;
    double largest = 0, worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(ours[i])));
        worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - static_cast<double>(peer[i])));
    }
    // Integers pass on an absolute difference: tolerance 1 allows 100 against 101. Floating point
    // is relative to the largest magnitude of the first argument: with a largest of 200 and 1e-5,
    // up to 0.002 passes. Taking max with 1.0 keeps the bound from shrinking below the tolerance
    // itself for tiny outputs.
    return std::is_integral_v<T> ? worst <= tolerance : worst <= tolerance * std::max(largest, 1.0);
}

// Runs `once` (copy in, transform) untimed and checks its output, then times
// it.  A failed check reports an error and times nothing.
template <class T>
void CheckedLoop(benchmark::State& state, const std::function<void()>& once, const std::function<std::vector<T>()>& output,
                 const std::vector<T>& reference, double tolerance) {
    // The untimed run fills the output for the check. An empty reference, as in the copy rows and
    // the float path, skips the check.
    once();
    if (!reference.empty() && !Close(reference, output(), tolerance)) {
        state.SkipWithError("output differs from the library's");
        return;
    }
    // Every timed iteration repeats the copy-in, so an in-place transform always starts from the
    // same input and the copy's cost is part of the row.
    for (auto _ : state) {
        once();
        // Forces pending writes to memory, so the transform's output counts as used on every
        // iteration.
        benchmark::ClobberMemory();
    }
}

void Register(const std::string& name, std::function<void(benchmark::State&)> fn) {
    // Every row name gets the "fft " prefix; fn is captured by value and lives as long as the
    // registered row.
    benchmark::RegisterBenchmark(("fft " + name).c_str(), [fn](benchmark::State& s) { fn(s); });
}

// ---- Processor builds ----

// The builds a row can force ("ours-<build>"); "ours" runs the build that
// DspDispatchInit chose.
struct ForcedBuild {
    // Suffix of the forced row's name, also matched against ConvertKernels::build.
    const char* name;
    DspCpuCode code;  // forces the build through DspDispatchForce
    // Checked when rows are registered: a build the processor cannot run gets no row.
    bool (*runs)();
};
#if defined(__x86_64__)
// The generic build runs everywhere; the others are registered only where the processor reports
// the feature through __builtin_cpu_supports.
const ForcedBuild kForcedBuilds[] = {
    {"gen", 0, [] { return true; }},
    {"sse3", 0x20, [] { return __builtin_cpu_supports("sse3") != 0; }},
    {"ssse3", 0x21, [] { return __builtin_cpu_supports("ssse3") != 0; }},
};
#else
// On other targets only the generic build can be forced.
const ForcedBuild kForcedBuilds[] = {{"gen", 0, [] { return true; }}};
#endif

// Registers `row` as "ours" and once per build the machine runs as
// "ours-<build>", with that build forced for the row's whole run (spec
// included) and the chosen one restored after it.
void RegisterOurs(const std::string& group, const std::function<void(benchmark::State&)>& row) {
    Register(group + "ours", row);
    for (const ForcedBuild& build : kForcedBuilds) {
        if (!build.runs()) continue;
        const DspCpuCode code = build.code;
        Register(group + "ours-" + build.name, [=](benchmark::State& state) {
            // The build chosen before the force is saved and stored back after the row, so later
            // rows run the build dispatch chose.
            const int32_t saved = DspCpuVariant.load();
            // A build the dispatcher refuses skips the row with an error instead of timing some
            // other build.
            if (DspDispatchForce(code) != DspStatusOk) {
                state.SkipWithError("build not accepted");
                return;
            }
            // row creates its spec after the force, so the spec, its work size and its executors
            // all come from the forced build.
            row(state);
            DspCpuVariant.store(saved);
        });
    }
}

// ---- Adapters: the library's integer answer from a float core ----

// factor = 2^-scale (exact).
template <class Out, class F>
Out RoundScaleSaturate(F v, F factor) {
    // Saturation is checked before the conversion. A value at or above the type's maximum, and
    // NaN, which fails both comparisons, give the maximum. A value at or below the minimum gives
    // the minimum. With factor 1/64, 2097152 scales to 32768 and saturates to 32767.
    const F scaled = v * factor;
    const F high = static_cast<F>(std::numeric_limits<Out>::max()), low = static_cast<F>(std::numeric_limits<Out>::min());
    if (!(scaled < high)) return std::numeric_limits<Out>::max();
    if (!(scaled > low)) return std::numeric_limits<Out>::min();
    // Under the default rounding mode 2.5 goes to 2 and 3.5 to 4.
    return static_cast<Out>(std::nearbyint(scaled));  // the default mode: ties to even
}

// Half spectrum X[0..N/2] (re, im pairs) to the Head packing and back.
template <class Out, class F>
void HalfToHead(const F* half, Out* head, size_t n, F factor) {
    // Head packing: slot 0 holds the real part of X[0] and slot 1 the real part of X[N/2], which
    // sits at half[n]. Both bins of a real input have zero imaginary parts, and those are dropped.
    head[0] = RoundScaleSaturate<Out>(half[0], factor);
    head[1] = RoundScaleSaturate<Out>(half[n], factor);
    // Bins 1 to N/2 - 1 keep their interleaved places, so n values carry n/2 + 1 bins. For n = 64,
    // slots 2 to 63 hold X[1] to X[31].
    for (size_t k = 1; k < n / 2; ++k) {
        head[2 * k] = RoundScaleSaturate<Out>(half[2 * k], factor);
        head[2 * k + 1] = RoundScaleSaturate<Out>(half[2 * k + 1], factor);
    }
}
template <class In, class F>
void HeadToHalf(const In* head, F* half, size_t n) {
    // Restores the zero imaginary parts of X[0] and X[N/2] that the Head packing drops, giving the
    // n + 2 values a complex-to-real transform reads.
    half[0] = static_cast<F>(head[0]);
    half[1] = 0;
    half[n] = static_cast<F>(head[1]);
    half[n + 1] = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        half[2 * k] = static_cast<F>(head[2 * k]);
        half[2 * k + 1] = static_cast<F>(head[2 * k + 1]);
    }
}

// ---- The int16 engine road ----

void RegisterInt16Road(int32_t order, bool forward) {
    // scale equals order, so the factor 2^-order divides by n. For order 6, n = 64 and the factor
    // is 1/64.
    const size_t n = size_t{1} << order;
    const int32_t scale = order;
    const float factor = std::ldexp(1.0f, -scale);
    const std::string group = std::string(forward ? "int16 road fwd/" : "int16 road inv/") + std::to_string(n) + "/";
    // The input sits behind a shared_ptr, so every lambda below captures the same vector by value.
    const auto input = std::make_shared<std::vector<int16_t>>(RandomData<int16_t>(n, 20000, 7));

    // The library's result, the reference of every row.
    const auto reference = std::make_shared<std::vector<int16_t>>(*input);
    {
        DspFftSpecI16* spec = nullptr;
        // If the library cannot make the spec or run the reference transform, the group registers
        // no rows at all.
        if (DspFftCreateRealI16(&spec, order, DspFftScaleNone, DspFftHintFloat) != DspStatusOk) return;
        const DspStatus st = forward ? DspFftFwdRealI16HeadInPlace(reference->data(), spec, scale, nullptr)
                                     : DspFftInvRealI16HeadInPlace(reference->data(), spec, scale, nullptr);
        static_cast<void>(DspFftDestroyRealI16(spec));
        if (st != DspStatusOk) return;
    }

    Register(group + "copy", [=](benchmark::State& state) {
        Aligned<int16_t> data(n);
        // The copy row times the copy-in alone, with no reference to check, as the baseline for
        // the other rows of the group.
        CheckedLoop<int16_t>(state, [&] { std::memcpy(data.data(), input->data(), n * 2); }, [&] { return data.Copy(); }, {}, 0);
    });
    RegisterOurs(group, [=](benchmark::State& state) {
        DspFftSpecI16* spec = nullptr;
        int32_t workBytes = 0;
        // A spec or work-size failure skips this row with an error instead of timing nothing.
        if (DspFftCreateRealI16(&spec, order, DspFftScaleNone, DspFftHintFloat) != DspStatusOk ||
            DspFftWorkSizeRealI16(spec, &workBytes) != DspStatusOk) {
            state.SkipWithError("no spec");
            return;
        }
        // The work buffer is sized by the library's own query for this spec.
        Aligned<uint8_t> work(static_cast<size_t>(workBytes));
        Aligned<int16_t> data(n);
        CheckedLoop<int16_t>(state, [&] {
            std::memcpy(data.data(), input->data(), n * 2);
            static_cast<void>(forward ? DspFftFwdRealI16HeadInPlace(data.data(), spec, scale, work.data())
                                      : DspFftInvRealI16HeadInPlace(data.data(), spec, scale, work.data()));
        }, [&] { return data.Copy(); }, *reference, 1);
        static_cast<void>(DspFftDestroyRealI16(spec));
    });
    // FFTW_MEASURE times candidate algorithms while planning and may overwrite the arrays then;
    // this is harmless because every iteration refills them. FFTW_ESTIMATE picks an algorithm by
    // heuristics. Both plans are made outside the timed loop.
    for (const unsigned flags : {FFTW_MEASURE, FFTW_ESTIMATE}) {
        Register(group + (flags == FFTW_MEASURE ? "fftw-measure" : "fftw-estimate"), [=](benchmark::State& state) {
            Aligned<float> real(n);
            // n + 2 floats hold the n/2 + 1 complex bins of a real transform.
            Aligned<float> half(n + 2);
            Aligned<int16_t> data(n);
            fftwf_plan plan = forward ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), real.data(), reinterpret_cast<fftwf_complex*>(half.data()), flags)
                                      : fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(half.data()), real.data(), flags);
            CheckedLoop<int16_t>(state, [&] {
                std::memcpy(data.data(), input->data(), n * 2);
                if (forward) {
                    // The widening from int16 to float, and the packing after the transform, are
                    // part of the timed work, as on the engine road.
                    for (size_t i = 0; i < n; ++i) real[i] = data[i];
                    fftwf_execute(plan);
                    HalfToHead(half.data(), data.data(), n, factor);
                } else {
                    HeadToHalf(data.data(), half.data(), n);
                    fftwf_execute(plan);
                    // FFTW's complex-to-real transform is unnormalized, so the factor 2^-order
                    // also divides its output by n before rounding and saturation.
                    for (size_t i = 0; i < n; ++i) data[i] = RoundScaleSaturate<int16_t>(real[i], factor);
                }
            }, [&] { return data.Copy(); }, *reference, 1);
            fftwf_destroy_plan(plan);
        });
    }
    Register(group + "kissfft", [=](benchmark::State& state) {
        Aligned<float> real(n);
        Aligned<float> half(n + 2);
        Aligned<int16_t> data(n);
        // The second argument of kiss_fftr_alloc selects the inverse, so each config serves one
        // direction only.
        kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(n), forward ? 0 : 1, nullptr, nullptr);
        // The half buffer viewed as kiss_fft_cpx pairs: the same interleaved layout that
        // HalfToHead and HeadToHalf use.
        auto* cpx = reinterpret_cast<kiss_fft_cpx*>(half.data());
        CheckedLoop<int16_t>(state, [&] {
            std::memcpy(data.data(), input->data(), n * 2);
            if (forward) {
                for (size_t i = 0; i < n; ++i) real[i] = data[i];
                kiss_fftr(cfg, real.data(), cpx);
                HalfToHead(half.data(), data.data(), n, factor);
            } else {
                HeadToHalf(data.data(), half.data(), n);
                kiss_fftri(cfg, cpx, real.data());
                for (size_t i = 0; i < n; ++i) data[i] = RoundScaleSaturate<int16_t>(real[i], factor);
            }
        }, [&] { return data.Copy(); }, *reference, 1);
        kiss_fftr_free(cfg);
    });
}

// ---- The int32 inverse of the engine ----

void RegisterInt32Inverse() {
    // Order 8 with scale 8: n = 256 and factor 1/256.
    constexpr int32_t kOrder = 8, kScale = 8;
    constexpr size_t n = size_t{1} << kOrder;
    const double factor = std::ldexp(1.0, -kScale);
    const std::string group = "int32 inverse/256/";
    // Values are drawn within plus or minus 2^24 as doubles and truncated to int32.
    const auto input = std::make_shared<std::vector<int32_t>>(RandomData<int32_t>(n, 1 << 24, 9));
    const auto reference = std::make_shared<std::vector<int32_t>>(*input);
    {
        DspFftSpecWide* spec = nullptr;
        if (DspFftCreateRealI32(&spec, kOrder, DspFftScaleNone, DspFftHintFloat) != DspStatusOk) return;
        const DspStatus st = DspFftInvRealI32HeadInPlace(reference->data(), spec, kScale, nullptr);
        static_cast<void>(DspFftDestroyRealI32(spec));
        if (st != DspStatusOk) return;
    }
    Register(group + "copy", [=](benchmark::State& state) {
        Aligned<int32_t> data(n);
        CheckedLoop<int32_t>(state, [&] { std::memcpy(data.data(), input->data(), n * 4); }, [&] { return data.Copy(); }, {}, 0);
    });
    RegisterOurs(group, [=](benchmark::State& state) {
        DspFftSpecWide* spec = nullptr;
        int32_t workBytes = 0;
        if (DspFftCreateRealI32(&spec, kOrder, DspFftScaleNone, DspFftHintFloat) != DspStatusOk ||
            DspFftWorkSizeRealI32(spec, &workBytes) != DspStatusOk) {
            state.SkipWithError("no spec");
            return;
        }
        Aligned<uint8_t> work(static_cast<size_t>(workBytes));
        Aligned<int32_t> data(n);
        CheckedLoop<int32_t>(state, [&] {
            std::memcpy(data.data(), input->data(), n * 4);
            static_cast<void>(DspFftInvRealI32HeadInPlace(data.data(), spec, kScale, work.data()));
        }, [&] { return data.Copy(); }, *reference, 1);
        static_cast<void>(DspFftDestroyRealI32(spec));
    });
    Register(group + "fftw-measure", [=](benchmark::State& state) {
        Aligned<double> real(n);
        Aligned<double> half(n + 2);
        Aligned<int32_t> data(n);
        // Only a double-precision FFTW_MEASURE plan is raced here. HeadToHalf widens the int32
        // values straight into the double half spectrum.
        fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(half.data()), real.data(), FFTW_MEASURE);
        CheckedLoop<int32_t>(state, [&] {
            std::memcpy(data.data(), input->data(), n * 4);
            HeadToHalf(data.data(), half.data(), n);
            fftw_execute(plan);
            for (size_t i = 0; i < n; ++i) data[i] = RoundScaleSaturate<int32_t>(real[i], factor);
        }, [&] { return data.Copy(); }, *reference, 1);
        fftw_destroy_plan(plan);
    });
}

// ---- Float and double cores ----

// The library's forward transform of one kind and element type, in place.
template <class T>
struct Core;
// The float and double specializations differ only in types, function names, tolerance and name.
template <>
struct Core<float> {
    using Spec = DspFftSpecF32;
    // Create, WorkSize and the forward executors of the build DspCpuVariant
    // selects (the float and double operations are not dispatched: each
    // build's own copy, with its own sizes).
    static DspStatus Create(Spec** s, int32_t order, bool real) {
        using Make = DspStatus (*)(Spec**, int32_t, int32_t, int32_t);
#if defined(__x86_64__)
        // DspCpuVariant indexes these tables directly; the entries are gen, sse3 and ssse3 in that
        // order.
        static constexpr Make kReal[] = {&dsp::gen::DspFftCreateRealF32, &dsp::sse3::DspFftCreateRealF32,
                                         &dsp::ssse3::DspFftCreateRealF32};
        static constexpr Make kComplex[] = {&dsp::gen::DspFftCreateCplxF32, &dsp::sse3::DspFftCreateCplxF32,
                                            &dsp::ssse3::DspFftCreateCplxF32};
        const auto build = static_cast<size_t>(DspCpuVariant.load());
        // A variant of 3 or more falls through to the unsuffixed declarations below.
        if (build < 3) return (real ? kReal : kComplex)[build](s, order, DspFftScaleNone, 0);
#endif
        // Off x86-64 there are no per-build tables, so the unsuffixed functions are always called.
        return real ? DspFftCreateRealF32(s, order, DspFftScaleNone, 0) : DspFftCreateCplxF32(s, order, DspFftScaleNone, 0);
    }
    static DspStatus WorkSize(const Spec* s, bool real, int32_t* bytes) {
        using Size = DspStatus (*)(const Spec*, int32_t*);
#if defined(__x86_64__)
        static constexpr Size kReal[] = {&dsp::gen::DspFftWorkSizeRealF32, &dsp::sse3::DspFftWorkSizeRealF32,
                                         &dsp::ssse3::DspFftWorkSizeRealF32};
        static constexpr Size kComplex[] = {&dsp::gen::DspFftWorkSizeCplxF32, &dsp::sse3::DspFftWorkSizeCplxF32,
                                            &dsp::ssse3::DspFftWorkSizeCplxF32};
        const auto build = static_cast<size_t>(DspCpuVariant.load());
        if (build < 3) return (real ? kReal : kComplex)[build](s, bytes);
#endif
        return real ? DspFftWorkSizeRealF32(s, bytes) : DspFftWorkSizeCplxF32(s, bytes);
    }
    static DspStatus Forward(float* data, const Spec* s, bool real, void* work) {
        using Run = DspStatus (*)(float*, const Spec*, void*);
#if defined(__x86_64__)
        static constexpr Run kReal[] = {&dsp::gen::DspFftFwdRealF32HeadInPlace, &dsp::sse3::DspFftFwdRealF32HeadInPlace,
                                        &dsp::ssse3::DspFftFwdRealF32HeadInPlace};
        static constexpr Run kComplex[] = {&dsp::gen::DspFftFwdCplxF32InPlace, &dsp::sse3::DspFftFwdCplxF32InPlace,
                                           &dsp::ssse3::DspFftFwdCplxF32InPlace};
        const auto build = static_cast<size_t>(DspCpuVariant.load());
        if (build < 3) return (real ? kReal : kComplex)[build](data, s, work);
#endif
        return real ? DspFftFwdRealF32HeadInPlace(data, s, work) : DspFftFwdCplxF32InPlace(data, s, work);
    }
    static DspStatus Destroy(Spec* s, bool real) { return real ? DspFftDestroyRealF32(s) : DspFftDestroyCplxF32(s); }
    // The relative tolerance Close gets: 1e-5 of the largest reference magnitude.
    static constexpr double kTolerance = 1e-5;
    static constexpr const char* kName = "float";
};
template <>
struct Core<double> {
    using Spec = DspFftSpecF64;
    // Create, WorkSize and the forward executors of the build DspCpuVariant
    // selects (the float and double operations are not dispatched: each
    // build's own copy, with its own sizes).
    static DspStatus Create(Spec** s, int32_t order, bool real) {
        using Make = DspStatus (*)(Spec**, int32_t, int32_t, int32_t);
#if defined(__x86_64__)
        static constexpr Make kReal[] = {&dsp::gen::DspFftCreateRealF64, &dsp::sse3::DspFftCreateRealF64,
                                         &dsp::ssse3::DspFftCreateRealF64};
        static constexpr Make kComplex[] = {&dsp::gen::DspFftCreateCplxF64, &dsp::sse3::DspFftCreateCplxF64,
                                            &dsp::ssse3::DspFftCreateCplxF64};
        const auto build = static_cast<size_t>(DspCpuVariant.load());
        if (build < 3) return (real ? kReal : kComplex)[build](s, order, DspFftScaleNone, 0);
#endif
        return real ? DspFftCreateRealF64(s, order, DspFftScaleNone, 0) : DspFftCreateCplxF64(s, order, DspFftScaleNone, 0);
    }
    static DspStatus WorkSize(const Spec* s, bool real, int32_t* bytes) {
        using Size = DspStatus (*)(const Spec*, int32_t*);
#if defined(__x86_64__)
        static constexpr Size kReal[] = {&dsp::gen::DspFftWorkSizeRealF64, &dsp::sse3::DspFftWorkSizeRealF64,
                                         &dsp::ssse3::DspFftWorkSizeRealF64};
        static constexpr Size kComplex[] = {&dsp::gen::DspFftWorkSizeCplxF64, &dsp::sse3::DspFftWorkSizeCplxF64,
                                            &dsp::ssse3::DspFftWorkSizeCplxF64};
        const auto build = static_cast<size_t>(DspCpuVariant.load());
        if (build < 3) return (real ? kReal : kComplex)[build](s, bytes);
#endif
        return real ? DspFftWorkSizeRealF64(s, bytes) : DspFftWorkSizeCplxF64(s, bytes);
    }
    static DspStatus Forward(double* data, const Spec* s, bool real, void* work) {
        using Run = DspStatus (*)(double*, const Spec*, void*);
#if defined(__x86_64__)
        static constexpr Run kReal[] = {&dsp::gen::DspFftFwdRealF64HeadInPlace, &dsp::sse3::DspFftFwdRealF64HeadInPlace,
                                        &dsp::ssse3::DspFftFwdRealF64HeadInPlace};
        static constexpr Run kComplex[] = {&dsp::gen::DspFftFwdCplxF64InPlace, &dsp::sse3::DspFftFwdCplxF64InPlace,
                                           &dsp::ssse3::DspFftFwdCplxF64InPlace};
        const auto build = static_cast<size_t>(DspCpuVariant.load());
        if (build < 3) return (real ? kReal : kComplex)[build](data, s, work);
#endif
        return real ? DspFftFwdRealF64HeadInPlace(data, s, work) : DspFftFwdCplxF64InPlace(data, s, work);
    }
    static DspStatus Destroy(Spec* s, bool real) { return real ? DspFftDestroyRealF64(s) : DspFftDestroyCplxF64(s); }
    // Doubles are held to a tighter bound of 1e-12 relative.
    static constexpr double kTolerance = 1e-12;
    static constexpr const char* kName = "double";
};

// FFTW's plans for the element type.
template <class T>
struct Fftw;
template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    static Plan Make(size_t n, bool real, float* in, float* out, unsigned flags) {
        // For a real input FFTW writes n/2 + 1 complex bins to out. For a complex input, in and
        // out both hold n interleaved pairs.
        return real ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, reinterpret_cast<fftwf_complex*>(out), flags)
                    : fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(out),
                                        FFTW_FORWARD, flags);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};
template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    static Plan Make(size_t n, bool real, double* in, double* out, unsigned flags) {
        return real ? fftw_plan_dft_r2c_1d(static_cast<int>(n), in, reinterpret_cast<fftw_complex*>(out), flags)
                    : fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in), reinterpret_cast<fftw_complex*>(out),
                                       FFTW_FORWARD, flags);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

// A peer's half spectrum (or complex output) in the library's layout.
template <class T>
std::vector<T> PeerLayout(const T* out, size_t n, bool real) {
    // A complex output is already the library's layout: 2n interleaved values.
    if (!real) return {out, out + 2 * n};
    std::vector<T> head(n);
    // out[n] is the real part of X[N/2] and moves into slot 1. Slots 2 to n - 1 copy across, and
    // the zero imaginary parts at out[1] and out[n + 1] are dropped. For n = 16 the result is
    // X0.re, X8.re, X1.re, X1.im, up to X7.im.
    head[0] = out[0];
    head[1] = out[n];
    for (size_t i = 2; i < n; ++i) head[i] = out[i];
    return head;
}

template <class T>
void RegisterCore(int32_t order, bool real) {
    using C = Core<T>;
    const size_t n = size_t{1} << order;
    // A real transform takes n values, a complex one n interleaved pairs.
    const size_t values = real ? n : 2 * n;
    // Rows exist only for orders the library builds.
    typename C::Spec* probe = nullptr;
    // The probe goes through Core, so it asks the build DspCpuVariant selects at registration
    // time.
    if (C::Create(&probe, order, real) != DspStatusOk) return;
    static_cast<void>(C::Destroy(probe, real));

    const std::string group = std::string(C::kName) + (real ? " real/" : " complex/") + std::to_string(n) + "/";
    const auto input = std::make_shared<std::vector<T>>(RandomData<T>(values, 1.0, 11));
    const auto reference = std::make_shared<std::vector<T>>(*input);
    {
        typename C::Spec* spec = nullptr;
        // The reference is the forward transform with a null work buffer, under the build selected
        // at registration.
        static_cast<void>(C::Create(&spec, order, real));
        static_cast<void>(C::Forward(reference->data(), spec, real, nullptr));
        static_cast<void>(C::Destroy(spec, real));
    }
    Register(group + "copy", [=](benchmark::State& state) {
        Aligned<T> data(values);
        CheckedLoop<T>(state, [&] { std::memcpy(data.data(), input->data(), values * sizeof(T)); }, [&] { return data.Copy(); }, {}, 0);
    });
    RegisterOurs(group, [=](benchmark::State& state) {
        typename C::Spec* spec = nullptr;
        int32_t workBytes = 0;
        // Statuses are ignored here because the same order already passed the registration probe.
        static_cast<void>(C::Create(&spec, order, real));
        static_cast<void>(C::WorkSize(spec, real, &workBytes));
        Aligned<uint8_t> work(static_cast<size_t>(workBytes) + 1);
        Aligned<T> data(values);
        CheckedLoop<T>(state, [&] {
            std::memcpy(data.data(), input->data(), values * sizeof(T));
            static_cast<void>(C::Forward(data.data(), spec, real, work.data()));
        }, [&] { return data.Copy(); }, *reference, C::kTolerance);
        static_cast<void>(C::Destroy(spec, real));
    });
    for (const unsigned flags : {FFTW_MEASURE, FFTW_ESTIMATE}) {
        Register(group + (flags == FFTW_MEASURE ? "fftw-measure" : "fftw-estimate"), [=](benchmark::State& state) {
            Aligned<T> in(values);
            // 2n + 2 values fit either output: n + 2 for the real half spectrum, 2n for the
            // complex one.
            Aligned<T> out(2 * n + 2);
            const auto plan = Fftw<T>::Make(n, real, in.data(), out.data(), flags);
            CheckedLoop<T>(state, [&] {
                std::memcpy(in.data(), input->data(), values * sizeof(T));
                Fftw<T>::Execute(plan);
            }, [&] { return PeerLayout(out.data(), n, real); }, *reference, C::kTolerance);
            Fftw<T>::Destroy(plan);
        });
    }
    if constexpr (std::is_same_v<T, float>) {
        Register(group + "kissfft", [=](benchmark::State& state) {
            Aligned<float> in(values);
            Aligned<float> out(2 * n + 2);
            // The real and complex kissfft configs have different types, so the config is held as
            // void* and cast back for each call.
            void* cfg = real ? static_cast<void*>(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr))
                             : static_cast<void*>(kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr));
            CheckedLoop<float>(state, [&] {
                std::memcpy(in.data(), input->data(), values * sizeof(float));
                if (real) {
                    kiss_fftr(static_cast<kiss_fftr_cfg>(cfg), in.data(), reinterpret_cast<kiss_fft_cpx*>(out.data()));
                } else {
                    kiss_fft(static_cast<kiss_fft_cfg>(cfg), reinterpret_cast<const kiss_fft_cpx*>(in.data()),
                             reinterpret_cast<kiss_fft_cpx*>(out.data()));
                }
            }, [&] { return PeerLayout(out.data(), n, real); }, *reference, C::kTolerance);
            // kissfft configs are single allocations, released with free.
            std::free(cfg);
        });
    }
}

// ---- The Q14 path against the float path ----

void RegisterQ14(int32_t order, bool real) {
    const size_t n = size_t{1} << order;
    const size_t values = real ? n : 2 * n;
    const std::string group = std::string(real ? "int16 real q14/" : "int16 complex q14/") + std::to_string(n) + "/";
    // A different seed from the road's input, amplitude 20000.
    const auto input = std::make_shared<std::vector<int16_t>>(RandomData<int16_t>(values, 20000, 13));
    // run registers one row with the given creation hint. A null reference registers it unchecked.
    const auto run = [=](int32_t hint, const std::string& name, std::shared_ptr<std::vector<int16_t>> reference) {
        Register(group + name, [=](benchmark::State& state) {
            DspFftSpecI16* spec = nullptr;
            int32_t workBytes = 0;
            const DspStatus created = real ? DspFftCreateRealI16(&spec, order, DspFftScaleNone, hint)
                                           : DspFftCreateCplxI16(&spec, order, DspFftScaleNone, hint);
            // A failed create or work-size query skips the row with an error.
            if (created != DspStatusOk || (real ? DspFftWorkSizeRealI16(spec, &workBytes) : DspFftWorkSizeCplxI16(spec, &workBytes)) != DspStatusOk) {
                state.SkipWithError("no spec");
                return;
            }
            Aligned<uint8_t> work(static_cast<size_t>(workBytes) + 1);
            Aligned<int16_t> data(values);
            CheckedLoop<int16_t>(state, [&] {
                std::memcpy(data.data(), input->data(), values * 2);
                // The scale argument is the order, as on the int16 road, so a value of n at every
                // point stays within int16.
                static_cast<void>(real ? DspFftFwdRealI16HeadInPlace(data.data(), spec, order, work.data())
                                       : DspFftFwdCplxI16InPlace(data.data(), spec, order, work.data()));
            }, [&] { return data.Copy(); }, reference ? *reference : std::vector<int16_t>{}, 2);
            static_cast<void>(real ? DspFftDestroyRealI16(spec) : DspFftDestroyCplxI16(spec));
        });
    };
    // The two paths round differently (half up, half even): within 2.
    auto reference = std::make_shared<std::vector<int16_t>>(*input);
    DspFftSpecI16* spec = nullptr;
    // The reference comes from the float-hinted spec. If that spec cannot be made, neither row is
    // registered.
    if ((real ? DspFftCreateRealI16(&spec, order, DspFftScaleNone, DspFftHintFloat)
              : DspFftCreateCplxI16(&spec, order, DspFftScaleNone, DspFftHintFloat)) != DspStatusOk) return;
    static_cast<void>(real ? DspFftFwdRealI16HeadInPlace(reference->data(), spec, order, nullptr)
                           : DspFftFwdCplxI16InPlace(reference->data(), spec, order, nullptr));
    static_cast<void>(real ? DspFftDestroyRealI16(spec) : DspFftDestroyCplxI16(spec));
    // The "ours" row, made with DspFftHintAny, is checked against the float path within 2.
    run(DspFftHintAny, "ours", reference);
    // The float path row is timed unchecked, since it produced the reference itself.
    run(DspFftHintFloat, "float path", nullptr);
}

// ---- The integer transforms' conversions ----

// Rows "fft convert <what>/<count>/<build>", with elements per second.
struct ConvertKernels {
    // Matched by name against kForcedBuilds to decide whether this machine runs the build.
    const char* build;
    DspStatus (*i16ToF32)(const int16_t*, float*, int32_t);
    DspStatus (*f32ToI16)(const float*, int16_t*, int32_t, DspScaleFactor);
    DspStatus (*i32ToF64)(const int32_t*, double*, int32_t);
    DspStatus (*f64ToI32)(const double*, int32_t*, int32_t, DspScaleFactor);
};
// #ns becomes the row's build name, and the same token selects that namespace's four conversions.
#define DSP_CONVERT_KERNELS(ns)                                                                                       \
    ConvertKernels{#ns, &dsp::ns::DspFftConvertI16ToF32, &dsp::ns::DspFftConvertF32ToI16, &dsp::ns::DspFftConvertI32ToF64, \
                   &dsp::ns::DspFftConvertF64ToI32}

void RegisterConversions(int32_t count) {
#if defined(__x86_64__)
    const ConvertKernels all[] = {DSP_CONVERT_KERNELS(gen), DSP_CONVERT_KERNELS(sse3), DSP_CONVERT_KERNELS(ssse3)};
#else
    const ConvertKernels all[] = {DSP_CONVERT_KERNELS(gen)};
#endif
    const auto n = static_cast<size_t>(count);
    const std::string points = "/" + std::to_string(count) + "/";
    for (const ConvertKernels& k : all) {
        // A build that no forced build names runs by default; one with a matching name runs only
        // where its check passes.
        bool runs = true;
        for (const ForcedBuild& build : kForcedBuilds) {
            if (std::strcmp(build.name, k.build) == 0) runs = build.runs();
        }
        if (!runs) continue;
        // The shared timing loop reports iterations times the element count as items, so each row
        // shows elements per second.
        const auto timed = [n](benchmark::State& state, auto body) {
            for (auto _ : state) {
                body();
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
        };
        Register("convert i16-f32" + points + k.build, [=](benchmark::State& state) {
            // Inputs are made inside the row but before the timed loop, so generating them costs
            // nothing in the timing.
            const std::vector<int16_t> in = RandomData<int16_t>(n, 20000, 3);
            Aligned<float> out(n);
            timed(state, [&] { static_cast<void>(k.i16ToF32(in.data(), out.data(), count)); });
        });
        Register("convert f32-i16" + points + k.build, [=](benchmark::State& state) {
            const std::vector<float> in = RandomData<float>(n, 40000.0 * 256, 4);  // a share saturates
            Aligned<int16_t> out(n);
            timed(state, [&] { static_cast<void>(k.f32ToI16(in.data(), out.data(), count, 8)); });
        });
        Register("convert i32-f64" + points + k.build, [=](benchmark::State& state) {
            const std::vector<int32_t> in = RandomData<int32_t>(n, 1 << 24, 5);
            Aligned<double> out(n);
            timed(state, [&] { static_cast<void>(k.i32ToF64(in.data(), out.data(), count)); });
        });
        Register("convert f64-i32" + points + k.build, [=](benchmark::State& state) {
            const std::vector<double> in = RandomData<double>(n, 3e9 * 256, 6);
            Aligned<int32_t> out(n);
            timed(state, [&] { static_cast<void>(k.f64ToI32(in.data(), out.data(), count, 8)); });
        });
    }
}

}  // namespace

void RegisterFftBenchmarks() {
    // The int16 road in both directions at 64 and 256 points.
    for (const int32_t order : {6, 8}) {
        RegisterInt16Road(order, true);
        RegisterInt16Road(order, false);
    }
    // Conversions run at 256 elements, one row per conversion and build.
    RegisterInt32Inverse();
    RegisterConversions(256);
    // Float and double cores, real and complex, from 16 to 65536 points; orders the library
    // refuses leave no rows.
    for (const int32_t order : {4, 6, 8, 10, 12, 16}) {
        RegisterCore<float>(order, true);
        RegisterCore<float>(order, false);
        RegisterCore<double>(order, true);
        RegisterCore<double>(order, false);
    }
    RegisterCore<float>(20, false);  // the large-order paths at 2^20
    RegisterCore<double>(20, false);
    // Q14 against the float path, real and complex, at 64 and 256 points.
    for (const int32_t order : {6, 8}) {
        RegisterQ14(order, true);
        RegisterQ14(order, false);
    }
}
