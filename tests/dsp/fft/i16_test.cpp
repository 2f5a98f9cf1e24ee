// 16-bit transforms: both paths against the exact transform, the layouts,
// the life cycle and its sizes, and the rounding, saturation and scale
// rules at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"
#include "dsp/core/memory.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/fft/int_reference.h"

namespace dsp::test {
namespace {

using Shape = DataShape;
// Under the generic thresholds, HintsOtherThanZeroAndOneTakeTheFloatPath shows hint 0 staying on
// the fixed path at order 8 and moving to the float path at order 9, so every fixed-path loop here
// stops at order 8.
constexpr int32_t kFixed = DspFftHintAny;   // fixed path up to the threshold
// Specs created with this hint report floatPath 1 at every order used below, from order 1 up.
constexpr int32_t kFloat = DspFftHintFloat;

// Used only in failure messages; any shape other than complex or split prints as "real".
const char* ShapeName(Shape s) { return s == Shape::kComplex ? "complex" : s == Shape::kSplit ? "split" : "real"; }

// A created 16-bit spec, destroyed through the entry of its kind.
struct Spec16 {
    // Stays null when creation fails, so the destructor skips it and Transform reports the status
    // instead of calling into the library with a null spec.
    DspFftSpecI16* spec = nullptr;
    Shape shape = Shape::kComplex;
    // Status of the create call; tests assert on it before reading through spec.
    DspStatus status = DspStatusOk;

    // The switch covers all three Shape values, so the create entry always matches the destroy and
    // work-size entries chosen later from the same shape.
    Spec16(Shape s, int32_t order, int32_t flag, int32_t hint) : shape(s) {
        switch (s) {
        case Shape::kComplex: status = DspFftCreateCplxI16(&spec, order, flag, hint); break;
        case Shape::kSplit: status = DspFftCreateSplitI16(&spec, order, flag, hint); break;
        case Shape::kReal: status = DspFftCreateRealI16(&spec, order, flag, hint); break;
        }
    }
    // Each kind must be destroyed through its own entry; StatusesInTheirOrder shows the real entry
    // answering WrongSpec for a complex spec. EXPECT_EQ records a failure without throwing out of
    // the destructor.
    ~Spec16() {
        if (spec == nullptr) return;
        switch (shape) {
        case Shape::kComplex: EXPECT_EQ(DspFftDestroyCplxI16(spec), DspStatusOk); break;
        case Shape::kSplit: EXPECT_EQ(DspFftDestroySplitI16(spec), DspStatusOk); break;
        case Shape::kReal: EXPECT_EQ(DspFftDestroyRealI16(spec), DspStatusOk); break;
        }
    }
    // Copies are deleted so each spec is destroyed exactly once; InitNeedsItsBufferFromOrderOne
    // shows a second destroy answers WrongSpec.
    Spec16(const Spec16&) = delete;
    Spec16& operator=(const Spec16&) = delete;

    int32_t WorkSize() const {
        // Starts at -1 so a call that fails without writing yields an impossible size rather than
        // a plausible one.
        int32_t bytes = -1;
        const DspStatus st = shape == Shape::kComplex ? DspFftWorkSizeCplxI16(spec, &bytes)
                             : shape == Shape::kSplit ? DspFftWorkSizeSplitI16(spec, &bytes)
                                                      : DspFftWorkSizeRealI16(spec, &bytes);
        EXPECT_EQ(st, DspStatusOk);
        return bytes;
    }
};

// Complex and split results are n interleaved pairs, 2n values. For real data only a forward Bins
// call returns more than n: n = 8 gives 10 values.
size_t OutputCount(Shape shape, const Call& c, size_t n) {
    if (shape != Shape::kReal) return 2 * n;
    // Bins of one point is [X0, 0].
    return c.forward && c.layout == DspFftLayoutBins ? (n == 1 ? 2 : n + 2) : n;
}

// Runs one transform; complex data are interleaved pairs both ways (the split
// transform gets and returns them as two arrays).
std::vector<int16_t> Transform(const Spec16& s, const Call& c, const std::vector<int16_t>& in, DspStatus* status = nullptr) {
    // A failed create leaves spec null; recording the failure and returning an empty vector makes
    // the caller's comparison fail instead of crashing.
    if (s.spec == nullptr) {
        ADD_FAILURE() << "no spec (status " << s.status << ")";
        return {};
    }
    // n comes from the spec's order, so `in` must already hold InputCount values; the split branch
    // reads in[2i] and in[2i+1] for every i below n.
    const size_t n = size_t{1} << s.spec->order;
    // One byte more than WorkSize, so that after the one-byte offset WorkSize bytes still remain.
    // Without callerWork the vector is empty and a null pointer is passed.
    std::vector<uint8_t> work(c.callerWork ? static_cast<size_t>(s.WorkSize()) + 1 : 0);
    uint8_t* w = c.callerWork ? work.data() + 1 : nullptr;  // an address the executor rounds up
    const size_t outCount = OutputCount(s.shape, c, n);
    // Sized to the larger of input and output because in-place calls first copy the whole input
    // here; an inverse Bins call reads n + 2 values but writes n. The fill keeps unwritten slots
    // non-zero, and the resize at the end drops everything past outCount.
    std::vector<int16_t> out(std::max(outCount, in.size()) + 2, 0x5a5a);
    DspStatus st = DspStatusOk;
    if (s.shape == Shape::kSplit) {
        // The split entries take separate real and imaginary arrays, so the interleaved input is
        // split into re and im and the results go to dre and dim.
        std::vector<int16_t> re(n), im(n), dre(n, 0x5a5a), dim(n, 0x5a5a);
        for (size_t i = 0; i < n; ++i) re[i] = in[2 * i], im[i] = in[2 * i + 1];
        if (c.inPlace) {
            st = c.forward ? DspFftFwdSplitI16InPlace(re.data(), im.data(), s.spec, c.scale, w)
                           : DspFftInvSplitI16InPlace(re.data(), im.data(), s.spec, c.scale, w);
            // In place the results are left in re and im; copying them to dre and dim lets one
            // loop reinterleave both cases.
            dre = re, dim = im;
        } else {
            st = c.forward ? DspFftFwdSplitI16(re.data(), im.data(), dre.data(), dim.data(), s.spec, c.scale, w)
                           : DspFftInvSplitI16(re.data(), im.data(), dre.data(), dim.data(), s.spec, c.scale, w);
        }
        for (size_t i = 0; i < n; ++i) out[2 * i] = dre[i], out[2 * i + 1] = dim[i];
    } else {
        using Fn = DspStatus (*)(const int16_t*, int16_t*, const DspFftSpecI16*, DspScaleFactor, void*);
        using FnInPlace = DspStatus (*)(int16_t*, const DspFftSpecI16*, DspScaleFactor, void*);
        // Both pointers are chosen, but only one is called, depending on c.inPlace.
        Fn fn = nullptr;
        FnInPlace inPlace = nullptr;
        if (s.shape == Shape::kComplex) {
            fn = c.forward ? DspFftFwdCplxI16 : DspFftInvCplxI16;
            inPlace = c.forward ? DspFftFwdCplxI16InPlace : DspFftInvCplxI16InPlace;
        } else {
            // Indexed by c.layout, so the order Head, Tail, Bins in these tables must match the
            // numeric layout values.
            static constexpr Fn kFwd[] = {DspFftFwdRealI16Head, DspFftFwdRealI16Tail, DspFftFwdRealI16Bins};
            static constexpr Fn kInv[] = {DspFftInvRealI16Head, DspFftInvRealI16Tail, DspFftInvRealI16Bins};
            static constexpr FnInPlace kFwdIn[] = {DspFftFwdRealI16HeadInPlace, DspFftFwdRealI16TailInPlace,
                                                   DspFftFwdRealI16BinsInPlace};
            static constexpr FnInPlace kInvIn[] = {DspFftInvRealI16HeadInPlace, DspFftInvRealI16TailInPlace,
                                                   DspFftInvRealI16BinsInPlace};
            fn = (c.forward ? kFwd : kInv)[c.layout];
            inPlace = (c.forward ? kFwdIn : kInvIn)[c.layout];
        }
        if (c.inPlace) {
            // The in-place entries work on out, which is at least in.size() long, so the whole
            // input fits before the call.
            std::copy(in.begin(), in.end(), out.begin());
            st = inPlace(out.data(), s.spec, c.scale, w);
        } else {
            st = fn(in.data(), out.data(), s.spec, c.scale, w);
        }
    }
    // A caller that passes status checks it itself; otherwise any status other than Ok is a
    // failure.
    if (status != nullptr) *status = st;
    else EXPECT_EQ(st, DspStatusOk);
    // Keeps only the values the call produces, so comparisons see no padding and no fill.
    out.resize(outCount);
    return out;
}

// Values are drawn from [-amplitude - 1, amplitude], e.g. [-128, 127] for amplitude 127 and the
// full int16 range for 32767. The clamp only matters when amplitude exceeds 32767, and a given
// seed gives the same block on every run of the same build.
std::vector<int16_t> RandomInts(size_t count, int32_t amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-amplitude - 1, amplitude);
    std::vector<int16_t> v(count);
    for (int16_t& x : v) x = static_cast<int16_t>(std::clamp(d(rng), -32768, 32767));
    return v;
}

// Mirrors OutputCount from the reading side. Only an inverse Bins call reads more than n values,
// and there is no one-point case, so order 0 reads 3 values.
size_t InputCount(Shape shape, const Call& c, size_t n) {
    if (shape != Shape::kReal) return 2 * n;
    return !c.forward && c.layout == DspFftLayoutBins ? n + 2 : n;
}

// ---- The fixed path ----

// Factor that the flag and the scale apply on the fixed path: right shifts,
// and 23170/32768 for the extra 1/sqrt2 step.
Exact FixedFactor(int32_t flag, int32_t order, bool forward, int32_t scale) {
    // The call's own scale is always a right shift; the flag adds to it.
    int32_t shift = scale;
    Exact factor = 1;
    // The whole-order shift applies only in the direction the flag names, matching the
    // forwardShift and inverseShift fields that FlagsBecomeShiftFields checks for flags 1 and 2.
    if ((flag == DspFftScaleForward && forward) || (flag == DspFftScaleInverse && !forward)) shift += order;
    // Both directions share the order: each shifts by order >> 1, and an odd order adds the
    // 1/sqrt2 step. Order 3, scale 0: shift 1 and factor 23170/32768, about 0.354 overall.
    if (flag == DspFftScaleBothSqrt) {
        shift += order >> 1;
        if ((order & 1) != 0) factor = 23170.0L / 32768.0L;
    }
    return std::ldexp(factor, -shift);
}

// The layout only matters for real data, because Transform reads c.layout only in the real branch.
struct Layouted {
    Shape shape;
    DspFftRealLayout layout;
};

// Complex and split carry Head only to fill the field; their results do not depend on it.
const Layouted kAllShapes[] = {{Shape::kComplex, DspFftLayoutHead}, {Shape::kSplit, DspFftLayoutHead},
                               {Shape::kReal, DspFftLayoutHead},    {Shape::kReal, DspFftLayoutTail},
                               {Shape::kReal, DspFftLayoutBins}};

// Within 1 of the exact result rounded half up, for every kind, order 1..8,
// flag, scale 0 and k, and direction; in place equals out of place and split
// equals complex, bit for bit.
TEST(I16FixedPathTest, WithinOneOfTheExactResult) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);  // generic thresholds
    // Incremented before every draw, so each case gets its own block, and a failure reproduces
    // with the same seed.
    uint32_t seed = 100;
    for (int32_t order = 1; order <= 8; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : {1, 2, 4, 8}) {
            for (const Layouted& kind : kAllShapes) {
                Spec16 s(kind.shape, order, flag, kFixed);
                ASSERT_EQ(s.status, DspStatusOk);
                // Orders up to 8 stay on the fixed path under the generic thresholds, so this loop
                // only ever exercises the fixed path.
                ASSERT_EQ(s.spec->floatPath, 0);
                for (const bool forward : {true, false}) {
                    // Scale 0 leaves only the flag's shifts; a scale equal to the order adds a
                    // full 1/N.
                    for (const int32_t scale : {0, order}) {
                        Call c{forward, kind.layout, scale};
                        const Exact factor = FixedFactor(flag, order, forward, scale);
                        // Full scale where the result is scaled down by N, else
                        // small enough that most results stay inside int16.
                        const int32_t amplitude = factor * static_cast<Exact>(n) > 1.01L ? 32767 >> order : 32767;
                        const std::vector<int16_t> in = RandomInts(InputCount(kind.shape, c, n), amplitude, ++seed);
                        const std::vector<int16_t> out = Transform(s, c, in);
                        // The reference is unscaled; each value is multiplied by the fixed path's
                        // factor before it is rounded half up and saturated for comparison.
                        const std::vector<Exact> exact = ExactTransform(kind.shape, forward, kind.layout, in, n);
                        for (size_t i = 0; i < out.size(); ++i) {
                            ASSERT_LE(std::fabs(out[i] - RoundHalfUpSaturated<int16_t>(exact[i] * factor)), 1)
                                << ShapeName(kind.shape) << " layout " << kind.layout << " order " << order << " flag " << flag
                                << (forward ? " forward" : " inverse") << " scale " << scale << " at " << i;
                        }
                        c.inPlace = true;
                        // Same spec, same input, in-place entry: the output must match bit for
                        // bit, not just within the tolerance.
                        EXPECT_EQ(Transform(s, c, in), out) << "in place, order " << order;
                        if (kind.shape == Shape::kSplit) {
                            // A complex spec with the same flag and hint, fed the same interleaved
                            // input, must give exactly what the split transform gave after
                            // Transform reinterleaved it.
                            Spec16 complex(Shape::kComplex, order, flag, kFixed);
                            c.inPlace = false;
                            EXPECT_EQ(Transform(complex, c, in), out) << "split against complex, order " << order;
                        }
                    }
                }
            }
        }
    }
}


// ---- The float path ----

// The engine's road: hint 2, flag 8, in place with WorkSize buffers; random
// blocks with runs of -32768.  Each result within 0.5 (rounding) + 0.01
// (the float core) of the exact transform times 2^-scale, saturated.
TEST(I16FloatPathTest, EngineRoad) {
    // In each case the scale equals the order, so the whole 1/N comes from the scale argument and
    // the flag adds nothing.
    struct Case { int32_t order; bool forward; int32_t scale; };
    for (const Case c : {Case{8, true, 8}, Case{8, false, 8}, Case{6, false, 6}}) {
        const size_t n = size_t{1} << c.order;
        Spec16 s(Shape::kReal, c.order, DspFftScaleNone, kFloat);
        ASSERT_EQ(s.status, DspStatusOk);
        ASSERT_EQ(s.spec->floatPath, 1);
        // Exactly WorkSize bytes at the vector's own address, unlike Transform's offset buffer.
        std::vector<uint8_t> work(static_cast<size_t>(s.WorkSize()));
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            std::vector<int16_t> block = RandomInts(n, 32767, seed);
            // A run of -32768 starts at seed × 7 mod n and is 4 × seed long, cut at n. With n = 64
            // and seed 3, indices 21 through 32 are overwritten.
            for (size_t i = seed * 7 % n; i < n && i < seed * 7 % n + 4 * seed; ++i) block[i] = -32768;
            std::vector<int16_t> data = block;
            const DspStatus st = c.forward ? DspFftFwdRealI16HeadInPlace(data.data(), s.spec, c.scale, work.data())
                                           : DspFftInvRealI16HeadInPlace(data.data(), s.spec, c.scale, work.data());
            ASSERT_EQ(st, DspStatusOk);
            // The reference uses the untouched block because data has been overwritten in place.
            const std::vector<Exact> exact = ExactTransform(Shape::kReal, c.forward, DspFftLayoutHead, block, n);
            for (size_t i = 0; i < n; ++i) {
                // The reference is saturated but not rounded, so 0.5 covers any rounding and the
                // extra 0.01 covers the float core.
                ASSERT_LE(std::fabs(data[i] - SaturateExact<int16_t>(std::ldexp(exact[i], -c.scale))), 0.51L)
                    << "order " << c.order << (c.forward ? " forward" : " inverse") << " seed " << seed << " at " << i;
            }
            std::vector<int16_t> again = block;
            // The same call with a null work buffer must give identical output, bit for bit.
            ASSERT_EQ(c.forward ? DspFftFwdRealI16HeadInPlace(again.data(), s.spec, c.scale, nullptr)
                                : DspFftInvRealI16HeadInPlace(again.data(), s.spec, c.scale, nullptr),
                      DspStatusOk);
            EXPECT_EQ(again, data) << "null work buffer, order " << c.order;
        }
    }
}

// Every kind and layout, orders 1 to 10, every flag: within 0.5 + the float
// core's error of the exact result times the flag's factor and 2^-scale,
// rounded half to even and saturated; in place equals out of place.
TEST(I16FloatPathTest, MatchesTheExactTransform) {
    uint32_t seed = 900;
    for (int32_t order = 1; order <= 10; ++order) {
        const size_t n = size_t{1} << order;
        for (const int32_t flag : {1, 2, 4, 8}) {
            for (const Layouted& kind : kAllShapes) {
                Spec16 s(kind.shape, order, flag, kFloat);
                ASSERT_EQ(s.status, DspStatusOk);
                for (const bool forward : {true, false}) {
                    // Forward calls shift by 1 and inverse calls by the whole order, so both
                    // directions are tested with a scale besides the flag's own.
                    Call c{forward, kind.layout, forward ? 1 : order};
                    // Combines the flag's factor for this direction with 2^-scale into one
                    // multiplier for the reference.
                    const Exact factor = std::ldexp(FlagFactor(flag, !forward, n), -c.scale);
                    const int32_t amplitude = factor * static_cast<Exact>(n) > 1.01L ? 32767 >> std::min(order, 14) : 32767;
                    const std::vector<int16_t> in = RandomInts(InputCount(kind.shape, c, n), amplitude, ++seed);
                    const std::vector<int16_t> out = Transform(s, c, in);
                    const std::vector<Exact> exact = ExactTransform(kind.shape, forward, kind.layout, in, n);
                    // Half a unit for rounding plus a float error bound that grows with the
                    // largest possible result and with the order. Order 10, flag 8, forward:
                    // factor 0.5, amplitude 31, slack = 0.5 + 2e-7 × 31 × 1024 × 0.5 × 10 ≈ 0.532.
                    const Exact slack = 0.5L + 2e-7L * amplitude * static_cast<Exact>(n) * factor * order;
                    for (size_t i = 0; i < out.size(); ++i) {
                        // Compared against the saturated but unrounded reference; the slack
                        // absorbs the half-even rounding.
                        ASSERT_LE(std::fabs(out[i] - SaturateExact<int16_t>(exact[i] * factor)), slack)
                            << ShapeName(kind.shape) << " layout " << kind.layout << " order " << order << " flag " << flag
                            << (forward ? " forward" : " inverse") << " at " << i;
                    }
                    c.inPlace = true;
                    EXPECT_EQ(Transform(s, c, in), out) << "in place, order " << order;
                }
            }
        }
    }
}

// ---- Edge cases of both paths ----

std::vector<int16_t> Impulse(size_t n, int16_t h) {
    // Height h at index 0 and zero everywhere else.
    std::vector<int16_t> v(n, 0);
    v[0] = h;
    return v;
}

// An impulse of height h gives the flat spectrum [h, h, h, 0, h, 0, ...] and
// comes back exactly from it.
TEST(I16TransformTest, ImpulsesOnBothPaths) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    for (const int32_t hint : {kFixed, kFloat}) {
        for (int32_t order = 1; order <= 8; ++order) {
            const size_t n = size_t{1} << order;
            Spec16 s(Shape::kReal, order, DspFftScaleNone, hint);
            ASSERT_EQ(s.status, DspStatusOk);
            for (const int16_t h : {int16_t{1}, int16_t{-1}, int16_t{32767}, int16_t{-32768}}) {
                std::vector<int16_t> flat(n, 0);
                // Even indices and indices 1 and 2 get h; odd indices from 3 up are 0. n = 4 gives
                // [h, h, h, 0] and n = 2 gives [h, h].
                for (size_t i = 0; i < n; ++i) flat[i] = i < 3 || i % 2 == 0 ? h : 0;
                // Scale 0 with flag None leaves each value at exactly h, so both paths must match
                // exactly with no tolerance.
                EXPECT_EQ(Transform(s, {true, DspFftLayoutHead, 0}, Impulse(n, h)), flat) << "hint " << hint << " order " << order << " h " << h;
                // The inverse sums n terms of h, and scale = order divides by n, giving back
                // exactly h at index 0.
                EXPECT_EQ(Transform(s, {false, DspFftLayoutHead, order}, flat), Impulse(n, h)) << "hint " << hint << " order " << order << " h " << h;
            }
        }
    }
}

TEST(I16TransformTest, ConstantInputGivesOnlyTheDcValue) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    for (const int32_t hint : {kFixed, kFloat}) {
        for (const int32_t order : {1, 4, 8}) {
            const size_t n = size_t{1} << order;
            for (const int16_t c : {int16_t{-32768}, int16_t{-7}, int16_t{12345}}) {
                // A new spec is created for each value; the spec itself does not depend on c.
                Spec16 complex(Shape::kComplex, order, DspFftScaleNone, hint);
                std::vector<int16_t> pairs(2 * n, 0), dc(2 * n, 0);
                // Real parts are c and imaginary parts stay 0.
                for (size_t i = 0; i < n; ++i) pairs[2 * i] = c;
                dc[0] = c;
                // Scale = order gives DC = n × c × 2^-order = c exactly: n = 16, c = -7 sums to
                // -112, and a shift of 4 gives -7. Every other bin is exactly zero.
                EXPECT_EQ(Transform(complex, {true, DspFftLayoutHead, order}, pairs), dc) << "hint " << hint << " order " << order;
                Spec16 real(Shape::kReal, order, DspFftScaleNone, hint);
                std::vector<int16_t> head(n, 0);
                head[0] = c;
                // In the Head layout only index 0 is non-zero; index 1 is zero as well.
                EXPECT_EQ(Transform(real, {true, DspFftLayoutHead, order}, std::vector<int16_t>(n, c)), head)
                    << "hint " << hint << " order " << order;
            }
        }
    }
}

// 256 values of 32767: the DC saturates at scale 0; at scales 9 and 10 the
// fixed path's rounding sum goes beyond 32 bits and still rounds right.
TEST(I16TransformTest, FullScaleDcSaturatesAndRoundsWithoutWrapping) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    // The DC is 256 × 32767 = 8388352.
    const std::vector<int16_t> full(256, 32767);
    for (const int32_t hint : {kFixed, kFloat}) {
        Spec16 s(Shape::kReal, 8, DspFftScaleNone, hint);
        // Scale 0 saturates 8388352 to 32767; scale 8 divides it exactly to 32767; scale 10 gives
        // 8191.75, which rounds to 8192 either way.
        for (const auto& [scale, dc] : {std::pair{0, 32767}, std::pair{8, 32767}, std::pair{9, 16384}, std::pair{10, 8192}}) {
            // 256 x 32767 x 2^-9 = 16383.5 (half up 16384, half even 16384).
            std::vector<int16_t> expected(256, 0);
            expected[0] = static_cast<int16_t>(dc);
            EXPECT_EQ(Transform(s, {true, DspFftLayoutHead, scale}, full), expected) << "hint " << hint << " scale " << scale;
        }
    }
}

// An inverse whose result leaves the int16 range saturates with its sign.
TEST(I16TransformTest, FixedInverseBeyondInt16SaturatesWithItsSign) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    for (const int32_t order : {2, 5, 8}) {
        const size_t n = size_t{1} << order;
        Spec16 s(Shape::kReal, order, DspFftScaleNone, kFixed);
        for (const int16_t v : {int16_t{32767}, int16_t{-32768}}) {
            std::vector<int16_t> spectrum(n, 0);
            // With index 1 also set to v, every real value in the Head layout is at full scale,
            // which drives some inverse results beyond int16.
            for (size_t i = 0; i < n; i += 2) spectrum[i] = v;  // DC and every bin's real part
            spectrum[1] = v;
            for (const int32_t scale : {0, 3}) {
                // Scale 0 keeps the overflow large, and scale 3 brings some results back inside
                // int16, so both saturated and rounded outputs are checked.
                const std::vector<int16_t> out = Transform(s, {false, DspFftLayoutHead, scale}, spectrum);
                const std::vector<Exact> exact = ExactTransform(Shape::kReal, false, DspFftLayoutHead, spectrum, n);
                for (size_t i = 0; i < n; ++i) {
                    // Allowed to differ by at most 1 from the reference rounded half up and
                    // saturated, as on the fixed path elsewhere.
                    EXPECT_LE(std::fabs(out[i] - RoundHalfUpSaturated<int16_t>(std::ldexp(exact[i], -scale))), 1)
                        << "order " << order << " value " << v << " scale " << scale << " at " << i;
                }
            }
        }
    }
}

// Any scale is valid: beyond the data's width every result is 0, below it
// every non-zero result saturates by its sign.
TEST(I16TransformTest, ExtremeScalesOnBothPaths) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    // Eight values cover the largest InputCount used here: 2n = 8 complex values at order 2.
    // Shorter inputs take a prefix.
    const std::vector<int16_t> in = {3, -5, 0, 7, -32768, 32767, 1, 0};
    for (const int32_t hint : {kFixed, kFloat}) {
        for (const Layouted& kind : kAllShapes) {
            // Order 0 checks the one-value path; order 2 checks a real transform.
            for (const int32_t order : {0, 2}) {
                const size_t n = size_t{1} << order;
                Spec16 s(kind.shape, order, DspFftScaleNone, hint);
                for (const bool forward : {true, false}) {
                    Call c{forward, kind.layout};
                    const std::vector<int16_t> data(in.begin(), in.begin() + static_cast<long>(InputCount(kind.shape, c, n)));
                    const std::vector<Exact> exact = ExactTransform(kind.shape, forward, kind.layout, data, n);
                    for (const int32_t scale : {40, 200, kMax, -40, -200, kMin}) {
                        c.scale = scale;
                        const std::vector<int16_t> out = Transform(s, c, data);
                        for (size_t i = 0; i < out.size(); ++i) {
                            // A reference value below 0.25 in magnitude counts as zero, so
                            // round-off in the reference cannot give a zero result a sign.
                            const Exact e = std::fabs(exact[i]) < 0.25L ? 0 : exact[i];  // exact zeros of the transform
                            // Shifting right by 40 or more brings every result here below one
                            // half, so it rounds to 0. Negative scales multiply by at least 2^40,
                            // so any non-zero result saturates by its sign.
                            const int16_t expected = scale > 0 ? 0 : e > 0 ? 32767 : e < 0 ? -32768 : 0;
                            EXPECT_EQ(out[i], expected) << ShapeName(kind.shape) << " hint " << hint << " order " << order
                                                        << " scale " << scale << " at " << i;
                        }
                    }
                }
            }
        }
    }
}

// Order 0 narrows its one value with shift = scale, rounding half up on
// either path; a forward Bins transform adds the zero.
TEST(I16TransformTest, OrderZeroRoundsHalfUpOnEitherPath) {
    for (const int32_t hint : {kFixed, kFloat}) {
        // At order 0, BothSqrt shifts by 0 >> 1 = 0 and, with an even order, has no 1/sqrt2 step,
        // so only the scale acts.
        Spec16 real(Shape::kReal, 0, DspFftScaleBothSqrt, hint);
        ASSERT_EQ(real.status, DspStatusOk);
        // Order 0 has neither a stored nor a reported work requirement.
        EXPECT_EQ(real.spec->workBytes, 0);
        EXPECT_EQ(real.WorkSize(), 0);
        // 5 × 2^-1 = 2.5 rounds up to 3, and Bins appends the 0.
        EXPECT_EQ(Transform(real, {true, DspFftLayoutBins, 1}, {5}), (std::vector<int16_t>{3, 0}));
        // -2.5 rounds up, toward positive infinity, to -2.
        EXPECT_EQ(Transform(real, {true, DspFftLayoutHead, 1}, {-5}), (std::vector<int16_t>{-2}));
        // Scale -1 doubles 20000 to 40000, which saturates to 32767. The input has three values
        // because an inverse Bins call reads n + 2.
        EXPECT_EQ(Transform(real, {false, DspFftLayoutBins, -1}, {20000, 99, 99}), (std::vector<int16_t>{32767}));
        Spec16 complex(Shape::kComplex, 0, DspFftScaleNone, hint);
        // 6/4 = 1.5 rounds to 2, and -6/4 = -1.5 rounds up to -1.
        EXPECT_EQ(Transform(complex, {false, DspFftLayoutHead, 2}, {6, -6}), (std::vector<int16_t>{2, -1}));
    }
}

// Complex, order 1, flag 8, scale 1, input (1, 0), (0, 0): the half rounds
// up on the fixed path and to even on the float path.
TEST(I16TransformTest, RoundingDiffersByPath) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    // With no flag scaling, both outputs of the two-point transform are 1 + 0i; scale 1 makes each
    // real part exactly 0.5.
    const std::vector<int16_t> in = {1, 0, 0, 0};
    Spec16 fixed(Shape::kComplex, 1, DspFftScaleNone, kFixed);
    Spec16 floating(Shape::kComplex, 1, DspFftScaleNone, kFloat);
    // Half up turns 0.5 into 1.
    EXPECT_EQ(Transform(fixed, {true, DspFftLayoutHead, 1}, in), (std::vector<int16_t>{1, 0, 1, 0}));
    // Half to even turns 0.5 into 0.
    EXPECT_EQ(Transform(floating, {true, DspFftLayoutHead, 1}, in), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST(I16TransformTest, FlagsBecomeShiftFields) {
    struct Case { int32_t flag, order, forwardShift, inverseShift, invSqrt2Step; };
    // Flag 4 at order 3 gives 3 >> 1 = 1 each way, and the odd order sets the 1/sqrt2 step; at
    // order 8 it gives 4 each way and no step. Flag 8 sets no fields.
    for (const Case c : {Case{1, 5, 5, 0, 0}, Case{2, 5, 0, 5, 0}, Case{4, 3, 1, 1, 1}, Case{4, 8, 4, 4, 0}, Case{8, 7, 0, 0, 0}}) {
        Spec16 s(Shape::kComplex, c.order, c.flag, kFixed);
        ASSERT_EQ(s.status, DspStatusOk);
        EXPECT_EQ(s.spec->forwardShift, c.forwardShift) << c.flag << " " << c.order;
        EXPECT_EQ(s.spec->inverseShift, c.inverseShift) << c.flag << " " << c.order;
        EXPECT_EQ(s.spec->invSqrt2Step, c.invSqrt2Step) << c.flag << " " << c.order;
    }
}

// ---- Path choice and sizes ----

struct SizeCase {
    Shape shape;
    int32_t order, hint;
    int32_t spec, init, work;  // Sizes, x86-64 generic build
    // Compared with the created spec's workBytes field; in every row it is 16 less than the
    // reported work size.
    int32_t workBytes;
};

// The headers make the difference between the deliverables: the 16-bit one
// (and its rounding) is 16 bytes smaller in the i386 build, the inner float
// spec's 48 bytes.
constexpr int32_t kHeaderSlack = sizeof(void*) == 8 ? 0 : 16;
constexpr int32_t kFloatHeaderSlack = sizeof(void*) == 8 ? 0 : 48;

TEST(I16SizesTest, SizesAgreeWithTheCreatedSpec) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    const SizeCase cases[] = {
        {Shape::kReal, 8, DspFftHintFixed, 3312, 160, 1048, 1032},
        {Shape::kReal, 8, DspFftHintAny, 3312, 160, 1048, 1032},
        {Shape::kComplex, 8, kFixed, 2048 + 272 + 96, 160, 2064, 2048},  // r16(2063) + r16(275)
        {Shape::kSplit, 3, kFixed, 64 + 16 + 96, 16 + 16, 96 + 16, 96},
        {Shape::kReal, 1, kFixed, 16 + 16 + 16 + 96, 16 + 16, 16 + 16, 16},
        // The engine's specs (flag 8, hint 2): the float path.
        {Shape::kReal, 6, kFloat, 800 + 16, 96 + 16, 280, 264},
        {Shape::kReal, 8, kFloat, 2432 + 16, 288 + 16, 1048, 1032},
        {Shape::kSplit, 6, kFloat, 832 + 16, -1, 528, 512},
        {Shape::kSplit, 8, kFloat, 2560 + 16, -1, 2064, 2048},
    };
    for (const SizeCase& c : cases) {
        int32_t spec = 0, init = 0, work = 0;
        // Flag 8 is passed here and to the create call below, so both describe the same spec.
        const DspStatus st = c.shape == Shape::kComplex ? DspFftSizesCplxI16(c.order, 8, c.hint, &spec, &init, &work)
                             : c.shape == Shape::kSplit ? DspFftSizesSplitI16(c.order, 8, c.hint, &spec, &init, &work)
                                                        : DspFftSizesRealI16(c.order, 8, c.hint, &spec, &init, &work);
        ASSERT_EQ(st, DspStatusOk);
        // On 64-bit builds both slacks are 0. On 32-bit builds fixed-path rows subtract 16 and
        // float-path rows subtract 64.
        const int32_t slack = kHeaderSlack + (c.hint == kFloat ? kFloatHeaderSlack : 0);
        EXPECT_EQ(spec, c.spec - slack) << ShapeName(c.shape) << " order " << c.order << " hint " << c.hint;
        // A row with init -1 leaves the init size unchecked.
        if (c.init >= 0) {
            EXPECT_EQ(init, c.init) << ShapeName(c.shape) << " order " << c.order;
        }
        EXPECT_EQ(work, c.work) << ShapeName(c.shape) << " order " << c.order;
        Spec16 s(c.shape, c.order, 8, c.hint);
        ASSERT_EQ(s.status, DspStatusOk);
        EXPECT_EQ(s.spec->floatPath, c.hint == kFloat ? 1 : 0);
        EXPECT_EQ(s.spec->workBytes, c.workBytes);
        EXPECT_EQ(s.WorkSize(), c.work);
    }
    int32_t spec = 0, init = -1, work = -1;
    // Sizes accepts flag 3 at order 0, although Create refuses flag 3 at order 4 in
    // StatusesInTheirOrder.
    ASSERT_EQ(DspFftSizesRealI16(0, 3, 0, &spec, &init, &work), DspStatusOk);
    EXPECT_EQ(spec, static_cast<int32_t>(sizeof(DspFftSpecI16)) + 16);  // 88 on x86-64
    EXPECT_EQ(init, 0);
    EXPECT_EQ(work, 0);
}

TEST(I16SizesTest, HintsOtherThanZeroAndOneTakeTheFloatPath) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    struct Case { int32_t order, hint, floatPath; };
    // Hints 0 and 1 stay fixed at order 8, and hint 0 moves to float at order 9. Hints 2, -1 and
    // 1000 take the float path even at orders 1 and 4.
    for (const Case c : {Case{8, 0, 0}, Case{8, 1, 0}, Case{9, 0, 1}, Case{1, 2, 1}, Case{4, -1, 1}, Case{4, 1000, 1}}) {
        Spec16 s(Shape::kReal, c.order, DspFftScaleNone, c.hint);
        ASSERT_EQ(s.status, DspStatusOk) << c.order << " " << c.hint;
        EXPECT_EQ(s.spec->floatPath, c.floatPath) << c.order << " " << c.hint;
        // The spec keeps the hint exactly as it was passed.
        EXPECT_EQ(s.spec->hint, c.hint);
    }
}

// The Q14 tables of a fixed-path spec: entry j of the table of order m is
// (cos, sin, -sin, cos) of 2 pi j / 2^m in Q14, rounded to nearest; tables of
// orders 0 and 1 are zero.  The swap table follows the header, each further
// table starts at a multiple of 16.
TEST(I16SizesTest, TablesOfTheFixedPath) {
    ASSERT_EQ(DspDispatchForce(0), DspStatusOk);
    constexpr long double kPi = 3.141592653589793238462643383279502884L;
    const auto expectTable = [&](const int16_t* t, int32_t m, const char* what) {
        const int32_t points = 1 << m;
        for (int32_t j = 0; j < points; ++j) {
            const long double angle = 2 * kPi * j / points;
            // Orders 0 and 1 expect zero entries; for larger orders each value is 16384 × cos or
            // sin, rounded to nearest.
            const int16_t c = m <= 1 ? 0 : static_cast<int16_t>(std::lround(static_cast<double>(16384 * std::cos(angle))));
            const int16_t sn = m <= 1 ? 0 : static_cast<int16_t>(std::lround(static_cast<double>(16384 * std::sin(angle))));
            const int16_t expected[4] = {c, sn, static_cast<int16_t>(-sn), c};
            for (int e = 0; e < 4; ++e) ASSERT_EQ(t[4 * j + e], expected[e]) << what << " order " << m << " entry " << j << "." << e;
        }
    };
    const auto aligned = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; };
    for (const int32_t order : {1, 2, 3, 8}) {
        Spec16 complex(Shape::kComplex, order, DspFftScaleNone, kFixed);
        ASSERT_EQ(complex.spec->floatPath, 0);
        // The swap table starts right after the header, with no padding.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(complex.spec->swapTable), reinterpret_cast<const uint8_t*>(complex.spec) + sizeof(DspFftSpecI16));
        EXPECT_TRUE(aligned(complex.spec->twiddles));
        expectTable(complex.spec->twiddles, order, "complex");
        EXPECT_EQ(complex.spec->realTwiddles, nullptr);
        EXPECT_EQ(complex.spec->floatSpec, nullptr);
        Spec16 real(Shape::kReal, order, DspFftScaleNone, kFixed);
        EXPECT_TRUE(aligned(real.spec->twiddles) && aligned(real.spec->realTwiddles));
        // A real spec of order m holds a complex table one order lower plus a recombination table
        // of order m; at order 1 the first of these is the zero table of order 0.
        expectTable(real.spec->twiddles, order - 1, "real");
        expectTable(real.spec->realTwiddles, order, "real recombination");
    }
    Spec16 floating(Shape::kReal, 8, DspFftScaleNone, kFloat);
    EXPECT_EQ(floating.spec->twiddles, nullptr);
    // On the float path the inner spec starts 80 bytes after the header on 64-bit builds and 64
    // bytes after it on 32-bit builds.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(floating.spec->floatSpec), reinterpret_cast<const uint8_t*>(floating.spec) + 80 - (sizeof(void*) == 8 ? 0 : 16));
}

// An inner spec, or a work buffer, beyond the int32 range of bytes: -9 from
// Sizes, Create and Init, before anything is allocated or written.
TEST(I16SizesTest, OversizedSpecsAreRefused) {
    // memory is filled with a pattern so any write by Init shows up in the final comparison.
    std::vector<uint8_t> memory(256, 0x77), init(64);
    for (const Shape shape : {Shape::kComplex, Shape::kSplit, Shape::kReal}) {
        for (const int32_t order : {28, 30}) {
            int32_t a = 0, b = 0, c = 0;
            DspFftSpecI16* out = nullptr;
            // The allocation count before the calls must be unchanged afterwards, showing that the
            // refusals allocate nothing.
            const int64_t before = alloc_hooks::AllocationCount();
            DspStatus sizes, create, init16;
            switch (shape) {
            case Shape::kComplex:
                sizes = DspFftSizesCplxI16(order, 8, kFloat, &a, &b, &c);
                create = DspFftCreateCplxI16(&out, order, 8, kFloat);
                init16 = DspFftInitCplxI16(&out, order, 8, kFloat, memory.data(), init.data());
                break;
            case Shape::kSplit:
                sizes = DspFftSizesSplitI16(order, 8, kFloat, &a, &b, &c);
                create = DspFftCreateSplitI16(&out, order, 8, kFloat);
                init16 = DspFftInitSplitI16(&out, order, 8, kFloat, memory.data(), init.data());
                break;
            default:
                sizes = DspFftSizesRealI16(order, 8, kFloat, &a, &b, &c);
                create = DspFftCreateRealI16(&out, order, 8, kFloat);
                init16 = DspFftInitRealI16(&out, order, 8, kFloat, memory.data(), init.data());
                break;
            }
            EXPECT_EQ(sizes, DspStatusNoMemory) << ShapeName(shape) << " order " << order;
            EXPECT_EQ(create, DspStatusNoMemory) << ShapeName(shape) << " order " << order;
            EXPECT_EQ(init16, DspStatusNoMemory) << ShapeName(shape) << " order " << order;
            EXPECT_EQ(alloc_hooks::AllocationCount(), before);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(memory, std::vector<uint8_t>(256, 0x77));
        }
    }
}

// ---- Statuses ----

TEST(I16LifeCycleTest, StatusesInTheirOrder) {
    int32_t a = 0, b = 0, c = 0;
    // An order of 31 is reported as BadFftOrder even though every output pointer is null, so the
    // order is checked first.
    EXPECT_EQ(DspFftSizesRealI16(31, 8, 0, nullptr, nullptr, nullptr), DspStatusBadFftOrder);
    EXPECT_EQ(DspFftSizesCplxI16(-1, 8, 0, &a, &b, &c), DspStatusBadFftOrder);
    // With a valid order, one null output pointer gives NullPointer.
    EXPECT_EQ(DspFftSizesSplitI16(3, 8, 0, &a, nullptr, &c), DspStatusNullPointer);

    // keep starts as a non-null pointer to a; each failing create must leave it unchanged, which
    // is checked after the flag and memory failures.
    DspFftSpecI16* keep = reinterpret_cast<DspFftSpecI16*>(&a);
    // With a null output pointer, NullPointer is reported ahead of the bad order.
    EXPECT_EQ(DspFftCreateRealI16(nullptr, 31, 8, 0), DspStatusNullPointer);
    EXPECT_EQ(DspFftCreateRealI16(&keep, 31, 8, 0), DspStatusBadFftOrder);
    const int64_t before = alloc_hooks::AllocationCount();
    // Flags 0, 3, 5 and 16 are refused for both hints, 8 calls in all.
    for (const int32_t flag : {0, 3, 5, 16}) {
        for (const int32_t hint : {kFixed, kFloat}) {
            EXPECT_EQ(DspFftCreateSplitI16(&keep, 4, flag, hint), DspStatusBadFftFlag) << flag;
        }
    }
    EXPECT_EQ(keep, reinterpret_cast<DspFftSpecI16*>(&a));
    EXPECT_EQ(alloc_hooks::AllocationCount() - before, 8);  // the header only, released again
    // Makes the first allocation fail, which is the header.
    alloc_hooks::FailAllocationAfter(0);
    EXPECT_EQ(DspFftCreateCplxI16(&keep, 4, 8, kFixed), DspStatusNoMemory);
    // Lets the header allocation succeed and fails the next one.
    alloc_hooks::FailAllocationAfter(1);
    EXPECT_EQ(DspFftCreateCplxI16(&keep, 4, 8, kFixed), DspStatusNoMemory);  // the init scratch
    EXPECT_EQ(keep, reinterpret_cast<DspFftSpecI16*>(&a));

    Spec16 complex(Shape::kComplex, 3, 8, kFixed);
    int16_t data[16] = {};
    // The wrong-kind destroy leaves the spec alive; the Spec16 destructor later releases it
    // through the complex entry.
    EXPECT_EQ(DspFftDestroyRealI16(complex.spec), DspStatusWrongSpec);
    EXPECT_EQ(DspFftDestroyRealI16(nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspFftWorkSizeCplxI16(complex.spec, nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspFftWorkSizeSplitI16(complex.spec, &a), DspStatusWrongSpec);
    EXPECT_EQ(DspFftFwdCplxI16(nullptr, nullptr, nullptr, 0, nullptr), DspStatusNullPointer);
    // A wrong-kind spec is reported ahead of the null data pointers, while the all-null call above
    // reports NullPointer.
    EXPECT_EQ(DspFftFwdRealI16Head(nullptr, nullptr, complex.spec, 0, nullptr), DspStatusWrongSpec);
    // With the right kind and valid input, the null output gives NullPointer.
    EXPECT_EQ(DspFftInvCplxI16(data, nullptr, complex.spec, 0, nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspFftFwdSplitI16(data, data, data, nullptr, complex.spec, 0, nullptr), DspStatusWrongSpec);
}

TEST(I16LifeCycleTest, InitNeedsItsBufferFromOrderOne) {
    alignas(16) uint8_t memory[512];
    alignas(16) uint8_t init[64];
    DspFftSpecI16* spec = nullptr;
    // Order 0 needs no init buffer, so a null one succeeds.
    EXPECT_EQ(DspFftInitRealI16(&spec, 0, 8, 2, memory + 3, nullptr), DspStatusOk);
    // memory is 16-aligned, so memory + 3 rounds up to the next multiple of 16, memory + 16.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(spec), memory + 16);
    // The spec lives in caller memory and is not owned by the library.
    EXPECT_EQ(spec->ownsMemory, 0);
    EXPECT_EQ(DspFftDestroyRealI16(spec), DspStatusOk);
    EXPECT_EQ(DspFftDestroyRealI16(spec), DspStatusWrongSpec);
    DspFftSpecI16* untouched = nullptr;
    for (const int32_t hint : {kFixed, kFloat}) {
        // From order 1 a null init buffer is refused, and the output pointer stays null.
        EXPECT_EQ(DspFftInitRealI16(&untouched, 1, 8, hint, memory, nullptr), DspStatusNullPointer);
        EXPECT_EQ(untouched, nullptr);
        const auto* header = reinterpret_cast<const DspFftSpecI16*>(memory);
        // The header's kind and order are already written to memory before the missing buffer is
        // reported.
        EXPECT_EQ(header->kind, DspFftKindRealI16);
        EXPECT_EQ(header->order, 1);
    }
    // Flag 6 is refused, and the header's kind field is left at 0.
    EXPECT_EQ(DspFftInitCplxI16(&untouched, 2, 6, 0, memory, init), DspStatusBadFftFlag);
    EXPECT_EQ(reinterpret_cast<const DspFftSpecI16*>(memory)->kind, 0);
    EXPECT_EQ(DspFftInitCplxI16(&untouched, 2, 8, 0, nullptr, init), DspStatusNullPointer);
    // An order of 31 is refused even with both buffers given, and no spec pointer is returned.
    EXPECT_EQ(DspFftInitCplxI16(&untouched, 31, 8, 0, memory, init), DspStatusBadFftOrder);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
}  // namespace dsp::test
