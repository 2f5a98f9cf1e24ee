// Build equivalence and the scale-factor oracle, shared by the tests of every
// vector family.
//
// Build equivalence: a dispatched operation must give the same integer
// results in every processor build.  A test describes one call as a function
// of an EquivalenceCase (length, byte offsets of source and destination, in or
// out of place, seed) returning whatever it wants compared (usually an
// Outcome: the status and the bytes written); CheckBuildsAgainstGeneric runs
// it with each build forced and compares every build with the generic one:
//
//   CheckBuildsAgainstGeneric([](const EquivalenceCase& c) {
//       GuardedBuffer src(...c.srcOffset), dst(...c.dstOffset);
//       FillWithExtremes(src.as<int16_t>(), c.len, c.seed);
//       Outcome out;
//       out.status = DspMultiplyI16Scaled(..., c.len, scale);
//       out.bytes = dst.Bytes();
//       return out;
//   });                                  // bytes compared bit for bit
//
// A family's test program lists equivalence.cpp among its sources.
//
// The scale-factor oracle, OracleScale, computes the rule on a wide integer
// independently of the library (in long double, which holds every int64
// exactly and every power of two needed).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"

namespace dsp::test {

// Lengths every equivalence test sweeps: 1..300, 16, 32, 128, 256, 70000
// (the short ones again where lanes and tails meet, the long one past every
// 16-bit block limit).
const std::vector<int32_t>& EquivalenceLengths();

// One call of an equivalence sweep.  Offsets are in bytes (0..15) from a
// 64-byte boundary, so vectors start at every alignment a SIMD build meets.
struct EquivalenceCase {
    int32_t len;
    size_t srcOffset;
    size_t dstOffset;
    bool inPlace;
    uint32_t seed;
};
// Every length of EquivalenceLengths, each out of place and in place, with
// offsets chosen so that every pair (source, destination) of 0..15 occurs.
const std::vector<EquivalenceCase>& EquivalenceCases();
std::string Describe(const EquivalenceCase& c);

// The byte offset nearest below `offset` at which a T is aligned: vectors
// start at every offset their element type allows (the sanitizer build
// rejects misaligned elements).
template <class T>
constexpr size_t ElementOffset(size_t offset) {
    return offset - offset % alignof(T);
}

// Random values with the type's extremes (min, max, 0, +-1) mixed in, and a
// run of minimum values somewhere in every other vector (the pair the SIMD
// multiply-adds get wrong); deterministic for a seed.  Floating types get
// 0, -0, +-1 and random values of moderate size (no infinities: those are
// cases of the table tests, not of the sweeps).
template <class T>
void FillWithExtremes(T* dst, size_t n, uint32_t seed) {
    std::mt19937 rng(seed * 2654435761u + 12345u);
    auto bits64 = [&rng] { return (uint64_t{rng()} << 32) | rng(); };
    if constexpr (std::is_floating_point_v<T>) {
        const T special[] = {T(0), T(-0.0), T(1), T(-1)};
        for (size_t i = 0; i < n; ++i) {
            const uint32_t pick = rng() % 16;
            if (pick < 4) {
                dst[i] = special[pick];
            } else {
                const double unit = static_cast<double>(rng() >> 8) / 16777216.0;  // [0, 1)
                const double mag = std::ldexp(unit + 0.5, static_cast<int>(rng() % 40) - 20);
                dst[i] = static_cast<T>((rng() & 1) ? -mag : mag);
            }
        }
    } else {
        using L = std::numeric_limits<T>;
        const T special[] = {L::min(), L::max(), T(0), T(1), static_cast<T>(L::is_signed ? -1 : 2)};
        for (size_t i = 0; i < n; ++i) {
            const uint32_t pick = rng() % 16;
            if (pick < 5) {
                dst[i] = special[pick];
            } else {
                T v;
                const uint64_t r = bits64();
                std::memcpy(&v, &r, sizeof(T));
                dst[i] = v;
            }
        }
        if ((seed & 1) != 0 && n > 2) {
            const size_t start = rng() % n;
            const size_t run = 1 + rng() % 96;
            for (size_t i = start; i < n && i < start + run; ++i) dst[i] = L::min();
        }
    }
}

// Reference for the scale-factor rule on a wide integer (independent of the
// library): v * 2^-s rounded to nearest, ties to even, saturated to [lo, hi].
// Any s; lo <= hi within int64.
int64_t OracleScale(int64_t v, int s, int64_t lo, int64_t hi);

// Result of one call, for bit-for-bit comparison.
struct Outcome {
    int32_t status = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome&) const = default;
};

// Forces a build for the lifetime of the object and restores the previous
// index after it.
class ScopedBuild {
public:
    explicit ScopedBuild(const BuildInfo& build);
    ~ScopedBuild();
    ScopedBuild(const ScopedBuild&) = delete;
    ScopedBuild& operator=(const ScopedBuild&) = delete;

private:
    int32_t saved_;
};

// The builds other than the generic one that this processor runs.
std::vector<BuildInfo> OtherRunnableBuilds();

// Compares the floating-point values held in two byte vectors (same layout):
// each pair equal, both NaN, or within `ulps` units in the last place.
template <class F>
::testing::AssertionResult FloatBytesClose(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                           int64_t ulps) {
    static_assert(std::is_floating_point_v<F>);
    if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
    using Bits = std::conditional_t<sizeof(F) == 4, int32_t, int64_t>;
    for (size_t i = 0; i + sizeof(F) <= expected.size(); i += sizeof(F)) {
        F a, b;
        std::memcpy(&a, &expected[i], sizeof(F));
        std::memcpy(&b, &actual[i], sizeof(F));
        if (a == b || (std::isnan(a) && std::isnan(b))) continue;
        Bits ia, ib;
        std::memcpy(&ia, &a, sizeof(F));
        std::memcpy(&ib, &b, sizeof(F));
        if (std::signbit(a) == std::signbit(b) && std::isfinite(a) && std::isfinite(b)) {
            const int64_t diff = static_cast<int64_t>(ia) - static_cast<int64_t>(ib);
            if (diff <= ulps && diff >= -ulps) continue;
        }
        return ::testing::AssertionFailure() << "element " << i / sizeof(F) << ": " << a << " vs " << b;
    }
    return ::testing::AssertionSuccess();
}

// Runs `run(case)` for every case of EquivalenceCases() in the generic build
// and in every other build the processor has (each forced with
// DspDispatchForce, the previous index restored), and calls
// compare(generic, other, case, build) for each other build.  Without a
// compare, the results must be equal (operator==; bit for bit for Outcome).
// Stops at the first case with a failure.  `cases` may be narrowed (say, to
// the out-of-place ones) by the caller.
template <class Run, class Compare>
void CheckBuildsAgainstGeneric(Run run, Compare compare,
                               const std::vector<EquivalenceCase>& cases = EquivalenceCases()) {
    const std::vector<BuildInfo> others = OtherRunnableBuilds();
    if (others.empty()) GTEST_SKIP() << "this processor runs no build besides the generic one";
    const BuildInfo& generic = AllBuilds().front();
    for (const EquivalenceCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        const auto expected = [&] {
            ScopedBuild forced(generic);
            return run(c);
        }();
        for (const BuildInfo& build : others) {
            SCOPED_TRACE(build.label);
            const auto actual = [&] {
                ScopedBuild forced(build);
                return run(c);
            }();
            compare(expected, actual, c, build);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

template <class Run>
void CheckBuildsAgainstGeneric(Run run, const std::vector<EquivalenceCase>& cases = EquivalenceCases()) {
    CheckBuildsAgainstGeneric(
        run, [](const auto& expected, const auto& actual, const EquivalenceCase&, const BuildInfo&) {
            EXPECT_TRUE(expected == actual) << "result differs from the generic build";
        },
        cases);
}

// The out-of-place cases only (for operations without an in-place form).
std::vector<EquivalenceCase> OutOfPlaceCases();

}  // namespace dsp::test
