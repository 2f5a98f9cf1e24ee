// Wide-integer transforms: int32 data over the double core and the int16
// signal with an int32 spectrum over the float core, against the exact
// transform; sizes, statuses and the edges of the rounding and scale rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"
#include "dsp/core/memory.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/fft/int_reference.h"

namespace dsp::test {
namespace {

// The four wide spec kinds that CreateWide, DestroyWide, WorkSizeWide and Transform switch on;
// kRealI16 is the one each of those switches reaches through its default branch.
enum class Wide { kComplex, kSplit, kReal, kRealI16 };

// Gives a readable kind name for failure messages only.
const char* WideName(Wide w) {
    switch (w) {
    case Wide::kComplex: return "complex";
    case Wide::kSplit: return "split";
    case Wide::kReal: return "real";
    default: return "real int16";
    }
}

// Forwards order and flag and passes a hint of 2 for every kind; EngineSizes reads that hint back
// from the created spec.
DspStatus CreateWide(Wide w, DspFftSpecWide** out, int32_t order, int32_t flag) {
    switch (w) {
    case Wide::kComplex: return DspFftCreateCplxI32(out, order, flag, 2);
    case Wide::kSplit: return DspFftCreateSplitI32(out, order, flag, 2);
    case Wide::kReal: return DspFftCreateRealI32(out, order, flag, 2);
    default: return DspFftCreateRealI16I32(out, order, flag, 2);
    }
}

// Passing a spec of another kind is answered with DspStatusWrongSpec, which
// ExecutorsRefuseOtherKinds relies on.
DspStatus DestroyWide(Wide w, DspFftSpecWide* spec) {
    switch (w) {
    case Wide::kComplex: return DspFftDestroyCplxI32(spec);
    case Wide::kSplit: return DspFftDestroySplitI32(spec);
    case Wide::kReal: return DspFftDestroyRealI32(spec);
    default: return DspFftDestroyRealI16I32(spec);
    }
}

DspStatus WorkSizeWide(Wide w, const DspFftSpecWide* spec, int32_t* bytes) {
    switch (w) {
    case Wide::kComplex: return DspFftWorkSizeCplxI32(spec, bytes);
    case Wide::kSplit: return DspFftWorkSizeSplitI32(spec, bytes);
    case Wide::kReal: return DspFftWorkSizeRealI32(spec, bytes);
    default: return DspFftWorkSizeRealI16I32(spec, bytes);
    }
}

// Owns one created spec for the length of a test. The creation status is kept rather than
// asserted, so tests can check for failure themselves. The destructor destroys only a non-null
// spec and expects Ok. Copies are deleted so one spec is never destroyed twice.
struct SpecWide {
    DspFftSpecWide* spec = nullptr;
    Wide kind;
    DspStatus status;
    // Members initialize in declaration order, so spec is already nullptr when CreateWide writes
    // through &spec. If status were declared above spec, the nullptr default would then overwrite
    // the created pointer.
    SpecWide(Wide w, int32_t order, int32_t flag) : kind(w), status(CreateWide(w, &spec, order, flag)) {}
    ~SpecWide() {
        if (spec != nullptr) {
            EXPECT_EQ(DestroyWide(kind, spec), DspStatusOk);
        }
    }
    SpecWide(const SpecWide&) = delete;
    SpecWide& operator=(const SpecWide&) = delete;
    int32_t WorkSize() const {
        // Starts at -1, so a size that was never written shows up as a negative result.
        int32_t bytes = -1;
        EXPECT_EQ(WorkSizeWide(kind, spec, &bytes), DspStatusOk);
        return bytes;
    }
};

// Counts input values, where complex and split data are interleaved pairs (2n). A real inverse
// from Bins reads n + 2 values, and kRealI16 always uses Bins. For example, order 4 inverse Bins
// reads 18, the count IgnoredPlacesOfBinsInput uses.
size_t InputCount(Wide w, const Call& c, size_t n) {
    if (w == Wide::kComplex || w == Wide::kSplit) return 2 * n;
    const bool bins = w == Wide::kRealI16 || c.layout == DspFftLayoutBins;
    return !c.forward && bins ? n + 2 : n;
}

// A forward Bins transform writes n + 2 values, except at n = 1, where it writes 2 rather than 3.
// Order 0 turns {5} into {2, 0} in RoundingAndSaturationExamples.
size_t OutputCount(Wide w, const Call& c, size_t n) {
    if (w == Wide::kComplex || w == Wide::kSplit) return 2 * n;
    const bool bins = w == Wide::kRealI16 || c.layout == DspFftLayoutBins;
    return c.forward && bins ? (n == 1 ? 2 : n + 2) : n;
}

// Runs one transform on int32 values (the int16 side of the int16/int32 kind
// is carried in them); complex data are interleaved pairs both ways.
std::vector<int32_t> Transform(const SpecWide& s, const Call& c, const std::vector<int32_t>& in, DspStatus* status = nullptr) {
    if (s.spec == nullptr) {
        ADD_FAILURE() << "no spec (status " << s.status << ")";
        return {};
    }
    // The transform size comes from the spec itself, so the caller's data must match the spec's
    // order.
    const size_t n = size_t{1} << s.spec->order;
    // The caller buffer is over-allocated by 7 bytes and the pointer moved 7 bytes in, so the
    // transforms are run with a work pointer off by 7 from the vector's allocation. Without
    // callerWork, nullptr is passed instead.
    std::vector<uint8_t> work(c.callerWork ? static_cast<size_t>(s.WorkSize()) + 7 : 0);
    uint8_t* w = c.callerWork ? work.data() + 7 : nullptr;
    const size_t outCount = OutputCount(s.kind, c, n);
    // Holds both the output count and a copy of the input, which in-place runs need. The fill
    // pattern makes unwritten places recognisable before the final resize.
    std::vector<int32_t> out(std::max(outCount, in.size()) + 2, 0x5a5a5a5a);
    DspStatus st = DspStatusOk;
    const DspFftSpecWide* spec = s.spec;
    switch (s.kind) {
    case Wide::kComplex:
        // In-place runs copy the input into out first, so that one buffer is both source and
        // destination.
        if (c.inPlace) {
            std::copy(in.begin(), in.end(), out.begin());
            st = c.forward ? DspFftFwdCplxI32InPlace(out.data(), spec, c.scale, w) : DspFftInvCplxI32InPlace(out.data(), spec, c.scale, w);
        } else {
            st = c.forward ? DspFftFwdCplxI32(in.data(), out.data(), spec, c.scale, w) : DspFftInvCplxI32(in.data(), out.data(), spec, c.scale, w);
        }
        break;
    case Wide::kSplit: {
        // The split kind is fed by de-interleaving the pairs. Out-of-place destinations start
        // filled with the pattern, so missed writes differ from a real result.
        std::vector<int32_t> re(n), im(n), dre(n, 0x5a5a5a5a), dim(n, 0x5a5a5a5a);
        for (size_t i = 0; i < n; ++i) re[i] = in[2 * i], im[i] = in[2 * i + 1];
        if (c.inPlace) {
            st = c.forward ? DspFftFwdSplitI32InPlace(re.data(), im.data(), spec, c.scale, w)
                           : DspFftInvSplitI32InPlace(re.data(), im.data(), spec, c.scale, w);
            // In-place results land in re and im. Copying them into dre and dim lets the
            // re-interleaving below serve both paths.
            dre = re, dim = im;
        } else {
            st = c.forward ? DspFftFwdSplitI32(re.data(), im.data(), dre.data(), dim.data(), spec, c.scale, w)
                           : DspFftInvSplitI32(re.data(), im.data(), dre.data(), dim.data(), spec, c.scale, w);
        }
        for (size_t i = 0; i < n; ++i) out[2 * i] = dre[i], out[2 * i + 1] = dim[i];
        break;
    }
    case Wide::kReal: {
        using Fn = DspStatus (*)(const int32_t*, int32_t*, const DspFftSpecWide*, DspScaleFactor, void*);
        using FnInPlace = DspStatus (*)(int32_t*, const DspFftSpecWide*, DspScaleFactor, void*);
        // These tables are indexed by c.layout, so they rely on Head, Tail and Bins having the
        // values 0, 1 and 2 in that order.
        static constexpr Fn kFwd[] = {DspFftFwdRealI32Head, DspFftFwdRealI32Tail, DspFftFwdRealI32Bins};
        static constexpr Fn kInv[] = {DspFftInvRealI32Head, DspFftInvRealI32Tail, DspFftInvRealI32Bins};
        static constexpr FnInPlace kFwdIn[] = {DspFftFwdRealI32HeadInPlace, DspFftFwdRealI32TailInPlace, DspFftFwdRealI32BinsInPlace};
        static constexpr FnInPlace kInvIn[] = {DspFftInvRealI32HeadInPlace, DspFftInvRealI32TailInPlace, DspFftInvRealI32BinsInPlace};
        if (c.inPlace) {
            std::copy(in.begin(), in.end(), out.begin());
            st = (c.forward ? kFwdIn : kInvIn)[c.layout](out.data(), spec, c.scale, w);
        } else {
            st = (c.forward ? kFwd : kInv)[c.layout](in.data(), out.data(), spec, c.scale, w);
        }
        break;
    }
    case Wide::kRealI16: {
        if (c.forward) {
            // The forward input is narrowed to int16. Callers keep it within int16 range; the main
            // test limits the amplitude to 32767 for this case.
            std::vector<int16_t> samples(in.begin(), in.end());
            st = DspFftFwdRealI16I32(samples.data(), out.data(), spec, c.scale, w);
        } else {
            // The inverse writes int16 samples. They are widened back into out, and the resize
            // below keeps only n of them.
            std::vector<int16_t> samples(n + 2, 0x5a5a);
            st = DspFftInvRealI16I32(in.data(), samples.data(), spec, c.scale, w);
            std::copy(samples.begin(), samples.end(), out.begin());
        }
        break;
    }
    }
    // With a status pointer, the caller judges the status itself; otherwise any status other than
    // Ok fails the test.
    if (status != nullptr) *status = st;
    else EXPECT_EQ(st, DspStatusOk);
    // Drops the spare tail, so comparisons see only the places the transform is meant to write.
    out.resize(outCount);
    return out;
}

// Draws uniformly from [-amplitude-1, amplitude] and clamps to int32. With amplitude 2^31-1 the
// range is exactly INT32_MIN..INT32_MAX; with amplitude 1 it is {-2, -1, 0, 1}.
std::vector<int32_t> RandomValues(size_t count, int64_t amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> d(-amplitude - 1, amplitude);
    std::vector<int32_t> v(count);
    for (int32_t& x : v) x = static_cast<int32_t>(std::clamp<int64_t>(d(rng), INT32_MIN, INT32_MAX));
    return v;
}

// The int16/int32 kind is real data to the exact reference.
DataShape ShapeOf(Wide w) {
    return w == Wide::kComplex ? DataShape::kComplex : w == Wide::kSplit ? DataShape::kSplit : DataShape::kReal;
}

struct Layouted {
    Wide kind;
    DspFftRealLayout layout;
};
// Complex and split ignore the layout and appear once. The int32 real kind is run in all three
// layouts, and kRealI16 only in Bins.
const Layouted kAllKinds[] = {{Wide::kComplex, DspFftLayoutHead}, {Wide::kSplit, DspFftLayoutHead}, {Wide::kReal, DspFftLayoutHead},
                              {Wide::kReal, DspFftLayoutTail},    {Wide::kReal, DspFftLayoutBins}, {Wide::kRealI16, DspFftLayoutBins}};

// Every kind, direction and flag, orders 0 to 8: within half a unit (and the
// core's rounding) of the exact result times 2^-scale, saturated; in place
// equals out of place and a null work pointer a caller's buffer, bit for bit.
TEST(WideTransformTest, MatchesTheExactTransform) {
    // The seed is pre-incremented on each draw, so every kind, order, flag and direction gets
    // different data.
    uint32_t seed = 500;
    for (const Layouted& k : kAllKinds) {
        const bool floatCore = k.kind == Wide::kRealI16;
        for (int32_t order = 0; order <= 8; ++order) {
            const size_t n = size_t{1} << order;
            for (const int32_t flag : {1, 2, 4, 8}) {
                SpecWide s(k.kind, order, flag);
                ASSERT_EQ(s.status, DspStatusOk) << WideName(k.kind) << " order " << order;
                for (const bool forward : {true, false}) {
                    // A positive scale divides by 2^scale, and -1 doubles. At order 8 the forward
                    // scale is 4, so factor is the flag's factor times 2^-4.
                    const int32_t scale = forward ? order / 2 : -1;
                    Call c{forward, k.layout, scale};
                    const bool toInt16 = floatCore && !forward;
                    // FlagFactor supplies the flag's normalization for this direction and size;
                    // the exact result is multiplied by factor before the comparison.
                    const Exact factor = std::ldexp(FlagFactor(flag, !forward, n), -scale);
                    // As large as the input type allows while most results stay in range.
                    const Exact inLimit = floatCore && forward ? 32767 : 2147483647;
                    const Exact outLimit = toInt16 ? 32767 : 2147483647;
                    // Picks the largest input amplitude for which amplitude·n·factor stays at the
                    // output limit, clamped to [1, inLimit]. For instance, if factor·n were 512
                    // with an int32 output, the amplitude would be 2147483647/512, about 4194303.
                    const auto amplitude = static_cast<int64_t>(std::clamp<Exact>(outLimit / (factor * static_cast<Exact>(n)), 1, inLimit));
                    const std::vector<int32_t> in = RandomValues(InputCount(k.kind, c, n), amplitude, ++seed);
                    const std::vector<int32_t> out = Transform(s, c, in);
                    const std::vector<Exact> exact = ExactTransform(ShapeOf(k.kind), forward, k.layout, in, n);
                    // Rounding of the float or double core, relative to the largest sum.
                    const Exact largest = static_cast<Exact>(amplitude) * static_cast<Exact>(n) * factor;
                    // The slack is half a unit for the final rounding, plus a relative error per
                    // stage. For the float core with largest = 1e6 at order 8, that is 0.5 +
                    // 2e-7·1e6·9 = 2.3.
                    const Exact slack = 0.5L + (floatCore ? 2e-7L : 1e-15L) * largest * (order + 1);
                    for (size_t i = 0; i < out.size(); ++i) {
                        // The expected value is the exact result times factor, saturated to the
                        // output type, which is int16 for the kRealI16 inverse.
                        const Exact e = toInt16 ? SaturateExact<int16_t>(exact[i] * factor) : SaturateExact<int32_t>(exact[i] * factor);
                        ASSERT_LE(std::fabs(out[i] - e), slack) << WideName(k.kind) << " layout " << k.layout << " order " << order
                                                                << " flag " << flag << (forward ? " forward" : " inverse") << " at " << i;
                    }
                    // The same spec is reused for the in-place run, and it must match the
                    // out-of-place result bit for bit.
                    c.inPlace = true;
                    EXPECT_EQ(Transform(s, c, in), out) << WideName(k.kind) << " in place, order " << order;
                    c.inPlace = false;
                    // With callerWork off, Transform passes a null work pointer. The result must
                    // still equal the caller-buffer result.
                    c.callerWork = false;
                    EXPECT_EQ(Transform(s, c, in), out) << WideName(k.kind) << " null work, order " << order;
                }
            }
        }
    }
}

// The engine's road: the unscaled inverse real Head transform of order 8, in
// place with a WorkSize buffer, on spectra of the whole int32 range.
TEST(WideTransformTest, EngineInverseAtOrderEight) {
    // The spec is made with DspFftScaleNone, and the work buffer here has exactly WorkSize bytes
    // with no offset.
    SpecWide s(Wide::kReal, 8, DspFftScaleNone);
    ASSERT_EQ(s.status, DspStatusOk);
    std::vector<uint8_t> work(static_cast<size_t>(s.WorkSize()));
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // Scale 8 divides by 256 = n. Scale 0 leaves full-range spectra unscaled, so many results
        // saturate, and SaturateExact models that.
        for (const int32_t scale : {8, 0}) {
            // The seed depends only on the outer loop, so both scales are checked on the same
            // spectrum.
            const std::vector<int32_t> spectrum = RandomValues(256, (int64_t{1} << 31) - 1, seed);
            std::vector<int32_t> data = spectrum;
            ASSERT_EQ(DspFftInvRealI32HeadInPlace(data.data(), s.spec, scale, work.data()), DspStatusOk);
            const std::vector<Exact> exact = ExactTransform(DataShape::kReal, false, DspFftLayoutHead, spectrum, 256);
            for (size_t i = 0; i < 256; ++i) {
                ASSERT_LE(std::fabs(data[i] - SaturateExact<int32_t>(std::ldexp(exact[i], -scale))), 0.5L + 1e-5L) << "scale " << scale << " at " << i;
            }
            // Rerunning with a null work pointer must reproduce the caller-buffer result exactly.
            std::vector<int32_t> again = spectrum;
            ASSERT_EQ(DspFftInvRealI32HeadInPlace(again.data(), s.spec, scale, nullptr), DspStatusOk);
            EXPECT_EQ(again, data);
        }
    }
}

TEST(WideTransformTest, RoundingAndSaturationExamples) {
    SpecWide order1(Wide::kReal, 1, DspFftScaleNone);
    // The Head input {3, 0} at order 1 inverts to {3, 3}. Scale 1 gives 1.5 each, which rounds to
    // the even 2.
    EXPECT_EQ(Transform(order1, {false, DspFftLayoutHead, 1}, {3, 0}), (std::vector<int32_t>{2, 2}));  // 1.5 to even
    // {1, 0} gives 0.5 per sample, and the tie goes to the even 0.
    EXPECT_EQ(Transform(order1, {false, DspFftLayoutHead, 1}, {1, 0}), (std::vector<int32_t>{0, 0}));
    // At order 1 the forward Bins output is the sum and the difference: 5 + (-9) = -4 and 5 - (-9)
    // = 14, each followed by a zero imaginary place.
    EXPECT_EQ(Transform(order1, {true, DspFftLayoutBins, 0}, {5, -9}), (std::vector<int32_t>{-4, 0, 14, 0}));
    SpecWide order0(Wide::kReal, 0, DspFftScaleNone);
    // 5/2 = 2.5 rounds to the even 2, where rounding away from zero would give 3.
    EXPECT_EQ(Transform(order0, {true, DspFftLayoutBins, 1}, {5}), (std::vector<int32_t>{2, 0}));
    // 7/2 = 3.5 rounds to the even 4.
    EXPECT_EQ(Transform(order0, {true, DspFftLayoutBins, 1}, {7}), (std::vector<int32_t>{4, 0}));
    SpecWide i16Order0(Wide::kRealI16, 0, DspFftScaleNone);
    // -6/4 = -1.5 rounds to -2.
    EXPECT_EQ(Transform(i16Order0, {true, DspFftLayoutBins, 2}, {-6}), (std::vector<int32_t>{-2, 0}));
    SpecWide order8(Wide::kReal, 8, DspFftScaleNone);
    std::vector<int32_t> dc(256, 0);
    dc[0] = std::numeric_limits<int32_t>::max();
    // The DC sum is 256·2^30 = 2^38, which saturates to INT32_MAX. Every other bin of a constant
    // signal is exactly 0.
    EXPECT_EQ(Transform(order8, {true, DspFftLayoutHead, 0}, std::vector<int32_t>(256, 1 << 30)), dc);
}

// Inverse transforms from Bins read places 0 and 2..N only.
TEST(WideTransformTest, IgnoredPlacesOfBinsInput) {
    // At order 4 the Bins input has 18 places: place 1 is overwritten for both kinds, and place 17
    // only for kRealI16. The result must not move.
    for (const Wide w : {Wide::kReal, Wide::kRealI16}) {
        SpecWide s(w, 4, DspFftScaleInverse);
        std::vector<int32_t> in = RandomValues(18, 1 << 20, 7);
        const std::vector<int32_t> reference = Transform(s, {false, DspFftLayoutBins, 0}, in);
        in[1] = 123456789;
        if (w == Wide::kRealI16) in[17] = -987654321;
        EXPECT_EQ(Transform(s, {false, DspFftLayoutBins, 0}, in), reference) << WideName(w);
    }
}

// Any scale is valid: every result 0 to the right, saturated by its sign to
// the left.
TEST(WideTransformTest, ExtremeScales) {
    // Small inputs: a right shift of 40 or more sends each of them to 0, and a left shift of 40 or
    // more pushes each nonzero value past the limit.
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    const std::vector<int32_t> values = {3, -5, 0, 7, 1000, -1, 1, 0, 9, -9};
    for (const Layouted& k : kAllKinds) {
        for (const int32_t order : {0, 2}) {
            const size_t n = size_t{1} << order;
            SpecWide s(k.kind, order, DspFftScaleNone);
            for (const bool forward : {true, false}) {
                Call c{forward, k.layout};
                // Takes as many leading values as the kind and direction read; the largest need at
                // order 2 is 8 of the 10.
                const std::vector<int32_t> in(values.begin(), values.begin() + static_cast<long>(InputCount(k.kind, c, n)));
                const std::vector<Exact> exact = ExactTransform(ShapeOf(k.kind), forward, k.layout, in, n);
                const bool toInt16 = k.kind == Wide::kRealI16 && !forward;
                for (const int32_t scale : {40, 200, kMax, -40, -200, kMin}) {
                    c.scale = scale;
                    const std::vector<int32_t> out = Transform(s, c, in);
                    for (size_t i = 0; i < out.size(); ++i) {
                        // Exact results within 0.25 of zero are taken as zero, so a tiny residue
                        // of the reference does not pick a sign to saturate to.
                        const Exact e = std::fabs(exact[i]) < 0.25L ? 0 : exact[i];
                        const int32_t high = toInt16 ? 32767 : kMax, low = toInt16 ? -32768 : kMin;
                        // For exact value 3 at scale -40, 3·2^40 exceeds the limit and saturates
                        // to high; at scale 40 it becomes 0.
                        const int32_t expected = scale > 0 ? 0 : e > 0 ? high : e < 0 ? low : 0;
                        EXPECT_EQ(out[i], expected) << WideName(k.kind) << " order " << order << " scale " << scale << " at " << i;
                    }
                }
            }
        }
    }
}

// ---- Life cycle ----

TEST(WideLifeCycleTest, EngineSizes) {
    // Byte counts at order 8, flag 8, hint 2. The work size is the created spec's workBytes plus
    // 16: 2064 + 16 = 2080 for real, and 4096 + 16 = 4112 for split.
    struct Case { Wide kind; int32_t sizesSpec, workBytes, workSize; };
    for (const Case c : {Case{Wide::kReal, 4464, 2064, 2080}, Case{Wide::kSplit, 4592, 4096, 4112}}) {
        int32_t spec = 0, init = 0, work = 0;
        const DspStatus st = c.kind == Wide::kReal ? DspFftSizesRealI32(8, 8, 2, &spec, &init, &work)
                                                   : DspFftSizesSplitI32(8, 8, 2, &spec, &init, &work);
        ASSERT_EQ(st, DspStatusOk);
        // (The created block is 16 bytes less; i386 headers are smaller.)
        if (sizeof(void*) == 8) {
            EXPECT_EQ(spec, c.sizesSpec) << WideName(c.kind);
        }
        EXPECT_EQ(work, c.workSize);
        SpecWide s(c.kind, 8, DspFftScaleNone);
        ASSERT_EQ(s.status, DspStatusOk);
        EXPECT_EQ(s.spec->workBytes, c.workBytes);
        EXPECT_EQ(s.WorkSize(), c.workSize);
        EXPECT_EQ(s.spec->hint, 2);
    }
}

// The init size follows the inner spec's (0 stays 0); a spec or work buffer
// beyond the int32 range is refused with -9 before anything is allocated.
TEST(WideLifeCycleTest, InitSizesAndOversizedSpecs) {
    // init starts at -1, so the expected 0 at order 3 must actually be written.
    int32_t spec = 0, init = -1, work = 0;
    ASSERT_EQ(DspFftSizesRealI32(3, 8, 0, &spec, &init, &work), DspStatusOk);
    EXPECT_EQ(init, 0);
    int32_t innerSpec = 0, innerInit = 0, innerWork = 0;
    ASSERT_EQ(DspFftSizesRealF64(8, 8, 0, &innerSpec, &innerInit, &innerWork), DspStatusOk);
    ASSERT_EQ(DspFftSizesRealI32(8, 8, 0, &spec, &init, &work), DspStatusOk);
    EXPECT_GT(innerInit, 0);
    // At order 8 the wide init size is the inner double real transform's init size plus 16.
    EXPECT_EQ(init, innerInit + 16);
    std::vector<uint8_t> memory(256, 0x77), buffer(64);
    // Order 30 is refused with NoMemory. The allocation counter must not move, and out stays null.
    for (const Wide w : {Wide::kComplex, Wide::kSplit, Wide::kReal, Wide::kRealI16}) {
        const int64_t before = alloc_hooks::AllocationCount();
        DspFftSpecWide* out = nullptr;
        EXPECT_EQ(CreateWide(w, &out, 30, 8), DspStatusNoMemory) << WideName(w);
        EXPECT_EQ(alloc_hooks::AllocationCount(), before);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(DspFftSizesCplxI32(30, 8, 0, &spec, &init, &work), DspStatusNoMemory);
    DspFftSpecWide* out = nullptr;
    // Init at order 29 is refused as well, and the 0x77 pattern proves the caller's memory was not
    // touched.
    EXPECT_EQ(DspFftInitSplitI32(&out, 29, 8, 0, memory.data(), buffer.data()), DspStatusNoMemory);
    EXPECT_EQ(memory, std::vector<uint8_t>(256, 0x77));
}

TEST(WideLifeCycleTest, StatusesInTheirOrder) {
    int32_t a = 0, b = 0, c = 0;
    // With order 31 and every pointer null, the order error is reported, so the order is tested
    // first.
    EXPECT_EQ(DspFftSizesRealI16I32(31, 8, 0, nullptr, nullptr, nullptr), DspStatusBadFftOrder);
    EXPECT_EQ(DspFftSizesCplxI32(2, 8, 0, nullptr, &b, &c), DspStatusNullPointer);
    // A bad flag is found by the inner init, after allocation; all is released.
    DspFftSpecWide* keep = reinterpret_cast<DspFftSpecWide*>(&a);
    for (const Wide w : {Wide::kComplex, Wide::kSplit, Wide::kReal, Wide::kRealI16}) {
        EXPECT_EQ(CreateWide(w, &keep, 5, 5), DspStatusBadFftFlag) << WideName(w);
        EXPECT_EQ(CreateWide(w, nullptr, 5, 8), DspStatusNullPointer);
        EXPECT_EQ(CreateWide(w, &keep, -1, 8), DspStatusBadFftOrder);
        // Injects an allocation failure through the hook, so an otherwise valid creation reports
        // NoMemory.
        alloc_hooks::FailAllocationAfter(0);
        EXPECT_EQ(CreateWide(w, &keep, 5, 8), DspStatusNoMemory);
    }
    EXPECT_EQ(keep, reinterpret_cast<DspFftSpecWide*>(&a));
    int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    ASSERT_EQ(DspFftSizesRealI32(2, 3, 0, &specBytes, &initBytes, &workBytes), DspStatusOk);
    std::vector<uint8_t> memory(static_cast<size_t>(specBytes));
    // Spec memory is placed at the caller's pointer rounded up to 16. The vector starts zeroed, so
    // kind 0 shows that the refused init left no spec kind in the header.
    uint8_t* header = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 15) & ~uintptr_t{15});
    EXPECT_EQ(DspFftInitRealI32(&keep, 2, 3, 0, memory.data(), nullptr), DspStatusBadFftFlag);
    EXPECT_EQ(reinterpret_cast<const DspFftSpecWide*>(header)->kind, 0);
    EXPECT_EQ(DspFftInitRealI32(&keep, 2, 8, 0, nullptr, nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspFftInitRealI32(&keep, 31, 8, 0, memory.data(), nullptr), DspStatusBadFftOrder);
    EXPECT_EQ(keep, reinterpret_cast<DspFftSpecWide*>(&a));
}

// Every executor refuses a spec of another kind, a released one and a
// 16-bit one with -17.
TEST(WideLifeCycleTest, ExecutorsRefuseOtherKinds) {
    int32_t data[8] = {};
    int16_t samples[8] = {};
    // Runs one executor of each entry point on the same spec. The zeroed arrays of 8 are large
    // enough for the order-1 specs used here.
    const auto statuses = [&](const DspFftSpecWide* spec) {
        return std::vector<DspStatus>{
            DspFftFwdCplxI32(data, data, spec, 0, nullptr),        DspFftInvCplxI32InPlace(data, spec, 0, nullptr),
            DspFftFwdSplitI32(data, data, data, data, spec, 0, nullptr), DspFftInvSplitI32InPlace(data, data, spec, 0, nullptr),
            DspFftFwdRealI32Head(data, data, spec, 0, nullptr),    DspFftInvRealI32HeadInPlace(data, spec, 0, nullptr),
            DspFftFwdRealI32BinsInPlace(data, spec, 0, nullptr),   DspFftInvRealI32Tail(data, data, spec, 0, nullptr),
            DspFftFwdRealI16I32(samples, data, spec, 0, nullptr),  DspFftInvRealI16I32(data, samples, spec, 0, nullptr)};
    };
    // Which entries serve each kind (by position above).
    const std::vector<std::pair<Wide, std::vector<size_t>>> serving = {
        {Wide::kComplex, {0, 1}}, {Wide::kSplit, {2, 3}}, {Wide::kReal, {4, 5, 6, 7}}, {Wide::kRealI16, {8, 9}}};
    // Each kind at order 1: its own entries succeed, and every other entry returns WrongSpec.
    for (const auto& [kind, own] : serving) {
        SpecWide s(kind, 1, DspFftScaleNone);
        const std::vector<DspStatus> got = statuses(s.spec);
        for (size_t i = 0; i < got.size(); ++i) {
            const bool mine = std::find(own.begin(), own.end(), i) != own.end();
            EXPECT_EQ(got[i], mine ? DspStatusOk : DspStatusWrongSpec) << WideName(kind) << " entry " << i;
        }
        // Work-size and destroy calls of the wrong kind are refused, leaving the spec alive for
        // SpecWide's destructor.
        for (const auto& [other, unused] : serving) {
            if (other == kind) continue;
            int32_t bytes = 0;
            EXPECT_EQ(WorkSizeWide(other, s.spec, &bytes), DspStatusWrongSpec);
            EXPECT_EQ(DestroyWide(other, s.spec), DspStatusWrongSpec);
        }
    }
    EXPECT_EQ(DspFftFwdCplxI32(data, data, nullptr, 0, nullptr), DspStatusNullPointer);
    SpecWide real(Wide::kReal, 1, DspFftScaleNone);
    EXPECT_EQ(DspFftFwdRealI32Head(nullptr, data, real.spec, 0, nullptr), DspStatusNullPointer);
    DspFftSpecI16* i16 = nullptr;
    ASSERT_EQ(DspFftCreateRealI16(&i16, 1, 8, 2), DspStatusOk);
    // An int16 spec passed as a wide spec is refused by every entry.
    for (const DspStatus st : statuses(reinterpret_cast<const DspFftSpecWide*>(i16))) EXPECT_EQ(st, DspStatusWrongSpec);
    EXPECT_EQ(DspFftDestroyRealI16(i16), DspStatusOk);
    alignas(16) uint8_t memory[512];
    alignas(16) uint8_t init[64];
    int32_t spec = 0, initBytes = 0, work = 0;
    ASSERT_EQ(DspFftSizesCplxI32(1, 8, 0, &spec, &initBytes, &work), DspStatusOk);
    ASSERT_LE(spec, 512);
    DspFftSpecWide* laid = nullptr;
    // Lays the spec out in caller memory. After destroy that memory still exists, so the refused
    // call reads a destroyed header rather than freed storage.
    ASSERT_EQ(DspFftInitCplxI32(&laid, 1, 8, 0, memory, init), DspStatusOk);
    ASSERT_EQ(DspFftDestroyCplxI32(laid), DspStatusOk);
    EXPECT_EQ(statuses(laid)[0], DspStatusWrongSpec);
}

}  // namespace
}  // namespace dsp::test
