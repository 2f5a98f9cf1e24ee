// Minimum and maximum: edge cases in every build of the dispatched rows, a
// literal scan as oracle, and build equivalence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/guarded_buffer.h"
#include "tests/dsp/vector/equivalence.h"

namespace dsp::test {
namespace {

constexpr int16_t kMin16 = std::numeric_limits<int16_t>::min();
constexpr int16_t kMax16 = std::numeric_limits<int16_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// The scan the operations are defined by: a running value replaced (with its
// index) only by a strictly better element.  Absolute values compare at
// their true magnitude and are stored saturated.
struct Scan {
    // Held in int64 so the magnitude of the type's minimum (32768 or 2^31) fits before saturation.
    int64_t value;
    // Index of the first element that reached the current value.
    int32_t index;
};
// Needs a non-empty vector, because v[0] is read when absolute is set; every caller here passes at
// least one element.
template <class T>
Scan OracleScan(const std::vector<T>& v, bool maximum, bool absolute) {
    auto key = [&](T x) { return absolute ? std::llabs(int64_t{x}) : int64_t{x}; };
    // Without absolute, the scan starts from the worst value of the type at index 0, so a vector
    // made only of that value, such as allMin below, still reports index 0. With absolute, it
    // starts from the first element's magnitude.
    Scan s{absolute ? key(v[0]) : (maximum ? int64_t{std::numeric_limits<T>::min()} : int64_t{std::numeric_limits<T>::max()}), 0};
    for (size_t i = 0; i < v.size(); ++i) {
        const int64_t k = key(v[i]);
        // Equal keys never replace the running value, so ties keep the earliest index: {3, 7, 7,
        // 1} gives index 1.
        if (maximum ? k > s.value : k < s.value) s = {k, static_cast<int32_t>(i)};
    }
    // Saturation comes after the scan, so comparisons use the true magnitude. For {32767, -32768}
    // the maximum sits at index 1 (32768 beats 32767), yet it is reported as 32767.
    if (absolute) s.value = std::min<int64_t>(s.value, std::numeric_limits<T>::max());
    return s;
}

// Parameterized fixture: each TEST_P below runs once for every parameter that
// DSP_INSTANTIATE_BUILD_TEST supplies.
class ExtremaTest : public BuildTest {};

TEST_P(ExtremaTest, DispatchedMembersOnEdgeCases) {
    struct Case16 {
        std::vector<int16_t> v;
        int16_t max, min, maxAbs;
    };
    // Each row lists the expected maximum, minimum and maximum absolute value. Every row holding
    // -32768 expects a maximum absolute of 32767, because 32768 does not fit an int16.
    const Case16 cases16[] = {
        {{-32768}, kMin16, kMin16, kMax16},
        {{5, -32768}, 5, kMin16, kMax16},
        {{32767, -32768}, kMax16, kMin16, kMax16},
        {{-5, 3, -2}, 3, -5, 5},
        {{0, 0, 0, 0, 0}, 0, 0, 0},
        {{1, 2, 3, 4, 5, 6, 7, -8, 9}, 9, -8, 9},
    };
    for (const Case16& c : cases16) {
        const auto n = static_cast<int32_t>(c.v.size());
        int16_t out = 0;
        EXPECT_EQ(DspMaximumI16(c.v.data(), n, &out), DspStatusOk);
        EXPECT_EQ(out, c.max);
        EXPECT_EQ(DspMinimumI16(c.v.data(), n, &out), DspStatusOk);
        EXPECT_EQ(out, c.min);
        EXPECT_EQ(DspMaximumAbsoluteI16(c.v.data(), n, &out), DspStatusOk);
        EXPECT_EQ(out, c.maxAbs);
    }

    int32_t value = 0, index = -1;
    const int32_t v1[] = {3, 7, 7, 1};
    EXPECT_EQ(DspMaximumWithIndexI32(v1, 4, &value, &index), DspStatusOk);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(DspMaximumWithIndexI32(v1, 4, &value, nullptr), DspStatusOk);  // index optional
    const int32_t allMin[] = {kMin32, kMin32, kMin32};
    EXPECT_EQ(DspMaximumWithIndexI32(allMin, 3, &value, &index), DspStatusOk);
    EXPECT_EQ(value, kMin32);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(DspMaximumI32(v1, 4, &value), DspStatusOk);
    EXPECT_EQ(value, 7);

    // Each row holds two elements. kMin32 has magnitude 2^31, which saturates to kMax32 in the
    // first two rows, and {-3, 2} gives 3.
    const int32_t absCases[][2] = {{kMin32, 0}, {kMax32, kMin32}, {-3, 2}};
    const int32_t absExpected[] = {kMax32, kMax32, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(DspMaximumAbsoluteI32(absCases[i], 2, &value), DspStatusOk);
        EXPECT_EQ(value, absExpected[i]);
    }

    const int16_t a[] = {1, -32768, 32767, 5};
    int16_t b[] = {0, 0, 0, 9};
    // a is only read. b receives min(a[i], b[i]), so {1, -32768, 32767, 5} against {0, 0, 0, 9}
    // gives {0, -32768, 0, 5}.
    EXPECT_EQ(DspElementwiseMinimumI16InPlace(a, b, 4), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(b, b + 4), (std::vector<int16_t>{0, -32768, 0, 5}));
}

TEST_P(ExtremaTest, DispatchedMembersCheckPointersThenLength) {
    int16_t v16[2] = {1, 2}, out16 = 77;
    int32_t v32[2] = {1, 2}, out32 = 77, index = 77;
    // A null source with zero length must report NullPointer rather than BadLength, so the pointer
    // check comes before the length check.
    EXPECT_EQ(DspMaximumI16(nullptr, 0, &out16), DspStatusNullPointer);
    EXPECT_EQ(DspMinimumI16(v16, 2, nullptr), DspStatusNullPointer);
    EXPECT_EQ(DspMaximumAbsoluteI16(v16, 0, &out16), DspStatusBadLength);
    EXPECT_EQ(DspMaximumI32(v32, -1, &out32), DspStatusBadLength);
    EXPECT_EQ(DspMaximumAbsoluteI32(nullptr, 2, &out32), DspStatusNullPointer);
    EXPECT_EQ(DspMaximumWithIndexI32(v32, 0, &out32, &index), DspStatusBadLength);
    EXPECT_EQ(DspElementwiseMinimumI16InPlace(v16, nullptr, 2), DspStatusNullPointer);
    EXPECT_EQ(DspElementwiseMinimumI16InPlace(v16, v16, 0), DspStatusBadLength);
    // The sentinels show that no failing call wrote its outputs.
    EXPECT_EQ(out16, 77);
    EXPECT_EQ(out32, 77);
    EXPECT_EQ(index, 77);
}

TEST_P(ExtremaTest, DispatchedMembersMatchTheScan) {
    std::mt19937 rng(7);
    // The lengths lie on both sides of 4, 8, 16 and 32. Each fill takes its seed from rng, which
    // starts at 7, so every run sees the same data.
    for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 100, 1000}) {
        std::vector<int16_t> v16(n);
        std::vector<int32_t> v32(n);
        FillWithExtremes(v16.data(), n, rng());
        FillWithExtremes(v32.data(), n, rng());
        int16_t out16;
        int32_t out32, index;
        // ASSERT ends the test on a bad status, so the uninitialized out16 is never compared.
        ASSERT_EQ(DspMaximumI16(v16.data(), n, &out16), DspStatusOk);
        EXPECT_EQ(out16, OracleScan(v16, true, false).value);
        ASSERT_EQ(DspMinimumI16(v16.data(), n, &out16), DspStatusOk);
        EXPECT_EQ(out16, OracleScan(v16, false, false).value);
        ASSERT_EQ(DspMaximumAbsoluteI16(v16.data(), n, &out16), DspStatusOk);
        EXPECT_EQ(out16, OracleScan(v16, true, true).value);
        ASSERT_EQ(DspMaximumI32(v32.data(), n, &out32), DspStatusOk);
        EXPECT_EQ(out32, OracleScan(v32, true, false).value);
        ASSERT_EQ(DspMaximumAbsoluteI32(v32.data(), n, &out32), DspStatusOk);
        EXPECT_EQ(out32, OracleScan(v32, true, true).value);
        ASSERT_EQ(DspMaximumWithIndexI32(v32.data(), n, &out32, &index), DspStatusOk);
        const Scan s = OracleScan(v32, true, false);
        EXPECT_EQ(out32, s.value);
        EXPECT_EQ(index, s.index);
    }
}

DSP_INSTANTIATE_BUILD_TEST(ExtremaTest);

TEST(Extrema, WithIndexMembersKeepTheFirstOccurrence) {
    int32_t value = 0, index = -1;
    const int32_t maxima[] = {kMax32, kMax32};
    // Both elements equal kMax32, so the first occurrence, index 0, is expected. The next call
    // shows that a null index is accepted.
    EXPECT_EQ(DspMinimumWithIndexI32(maxima, 2, &value, &index), DspStatusOk);
    EXPECT_EQ(value, kMax32);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(DspMinimumWithIndexI32(maxima, 2, &value, nullptr), DspStatusOk);

    int16_t v16 = 0;
    const int16_t a[] = {32767, -32768};
    EXPECT_EQ(DspMaximumAbsoluteWithIndexI16(a, 2, &v16, &index), DspStatusOk);
    EXPECT_EQ(v16, 32767);
    EXPECT_EQ(index, 1);  // -32768 beats 32767
    const int16_t b[] = {-32768, 32767};
    EXPECT_EQ(DspMinimumAbsoluteWithIndexI16(b, 2, &v16, &index), DspStatusOk);
    EXPECT_EQ(v16, 32767);
    EXPECT_EQ(index, 1);  // and loses to it
    EXPECT_EQ(DspMinimumAbsoluteI16(b, 2, &v16), DspStatusOk);
    EXPECT_EQ(v16, 32767);

    // The magnitudes are 2^31-1, 2^31 and 2^31-1. The maximum is at index 1 and saturates to
    // kMax32; the minimum ties between indices 0 and 2 and keeps index 0.
    const int32_t c[] = {kMax32, kMin32, -kMax32};
    EXPECT_EQ(DspMaximumAbsoluteWithIndexI32(c, 3, &value, &index), DspStatusOk);
    EXPECT_EQ(value, kMax32);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(DspMinimumAbsoluteWithIndexI32(c, 3, &value, &index), DspStatusOk);
    EXPECT_EQ(value, kMax32);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(DspMinimumAbsoluteI32(c, 3, &value), DspStatusOk);
    EXPECT_EQ(value, kMax32);
}

TEST(Extrema, IndexedAndAbsoluteMembersMatchTheScan) {
    std::mt19937 rng(11);
    for (int32_t n : {1, 2, 3, 5, 16, 31, 200}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<int16_t> v16(n);
            std::vector<int32_t> v32(n);
            FillWithExtremes(v16.data(), n, rng());
            FillWithExtremes(v32.data(), n, rng());
            // Each element becomes kMin16, 32767 or -32767, chosen by its residue modulo 3 and its
            // low bit. Their magnitudes are 32768, 32767 and 32767, so the saturated maximum and
            // the minimum both report 32767, and only the index tells the two rules apart.
            if (round % 3 == 0)  // few distinct values: ties everywhere
                for (auto& x : v16) x = static_cast<int16_t>(int32_t(x) % 3 == 0 ? kMin16 : (x & 1) ? 32767 : -32767);
            int16_t o16;
            int32_t o32, index;
            // Both directions are checked against the same scan with its comparison flipped. The
            // ternaries choose between members that share one signature.
            for (const bool maximum : {true, false}) {
                const Scan s16 = OracleScan(v16, maximum, true);
                ASSERT_EQ((maximum ? DspMaximumAbsoluteWithIndexI16 : DspMinimumAbsoluteWithIndexI16)(v16.data(), n, &o16, &index), DspStatusOk);
                EXPECT_EQ(o16, s16.value);
                EXPECT_EQ(index, s16.index);
                const Scan s32 = OracleScan(v32, maximum, true);
                ASSERT_EQ((maximum ? DspMaximumAbsoluteWithIndexI32 : DspMinimumAbsoluteWithIndexI32)(v32.data(), n, &o32, &index), DspStatusOk);
                EXPECT_EQ(o32, s32.value);
                EXPECT_EQ(index, s32.index);
                const Scan v = OracleScan(v32, maximum, false);
                ASSERT_EQ((maximum ? DspMaximumWithIndexI32 : DspMinimumWithIndexI32)(v32.data(), n, &o32, &index), DspStatusOk);
                EXPECT_EQ(o32, v.value);
                EXPECT_EQ(index, v.index);
            }
            // DspMinimumI32 reports only the value, so only the value is compared.
            ASSERT_EQ(DspMinimumI32(v32.data(), n, &o32), DspStatusOk);
            EXPECT_EQ(o32, OracleScan(v32, false, false).value);
        }
    }
}

// These expectations fit a scan that keeps its running value only while it is strictly better than
// the element. In {1, NaN, 2} the NaN replaces 1 and is replaced by 2, while a trailing NaN
// survives. For d, the minimum ends at -5. The maximum keeps -1 over -3, takes NaN, then -2, and
// keeps -2 over -5.
TEST(Extrema, FloatRulesForNanAndSignedZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float out = 0;
    const float a[] = {1.0f, nan, 2.0f};
    EXPECT_EQ(DspMaximumF32(a, 3, &out), DspStatusOk);
    EXPECT_EQ(out, 2.0f);
    const float b[] = {1.0f, 2.0f, nan};
    EXPECT_EQ(DspMaximumF32(b, 3, &out), DspStatusOk);
    EXPECT_TRUE(std::isnan(out));
    EXPECT_EQ(DspMinimumF32(b, 3, &out), DspStatusOk);
    EXPECT_TRUE(std::isnan(out));
    const float zeros[] = {0.0f, -0.0f};  // of equal values the later one wins
    EXPECT_EQ(DspMaximumF32(zeros, 2, &out), DspStatusOk);
    EXPECT_TRUE(std::signbit(out));
    const double d[] = {-1.0, -3.0, std::numeric_limits<double>::quiet_NaN(), -2.0, -5.0};
    double outd = 0;
    EXPECT_EQ(DspMinimumF64(d, 5, &outd), DspStatusOk);
    EXPECT_EQ(outd, -5.0);
    EXPECT_EQ(DspMaximumF64(d, 5, &outd), DspStatusOk);
    EXPECT_EQ(outd, -2.0);

    // Element i of srcdst changes only when src[i] is strictly smaller, or strictly larger for the
    // maximum. A NaN in src therefore never replaces anything, and a NaN already in srcdst stays.
    float src[] = {nan, 1.0f, 3.0f, -0.0f};
    float srcdst[] = {1.0f, nan, 2.0f, 0.0f};
    EXPECT_EQ(DspElementwiseMinimumF32InPlace(src, srcdst, 4), DspStatusOk);
    EXPECT_EQ(srcdst[0], 1.0f);
    EXPECT_TRUE(std::isnan(srcdst[1]));
    EXPECT_EQ(srcdst[2], 2.0f);
    EXPECT_FALSE(std::signbit(srcdst[3]));  // -0 is not below +0
    float srcdst2[] = {1.0f, nan, 2.0f, 0.0f};
    EXPECT_EQ(DspElementwiseMaximumF32InPlace(src, srcdst2, 4), DspStatusOk);
    EXPECT_EQ(srcdst2[0], 1.0f);
    EXPECT_TRUE(std::isnan(srcdst2[1]));
    EXPECT_EQ(srcdst2[2], 3.0f);
}

// Each extreme meets the opposite extreme in the other vector, the widest difference the
// comparison can face.
TEST(Extrema, ElementwiseIntegerMembers) {
    const int16_t a[] = {kMin16, kMax16, 0, -1};
    int16_t b[] = {kMax16, kMin16, 0, 1};
    EXPECT_EQ(DspElementwiseMaximumI16InPlace(a, b, 4), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(b, b + 4), (std::vector<int16_t>{kMax16, kMax16, 0, 1}));
    const int32_t c[] = {kMin32, kMax32, 5};
    int32_t d[] = {kMax32, kMin32, 4};
    int32_t e[] = {kMax32, kMin32, 4};
    EXPECT_EQ(DspElementwiseMinimumI32InPlace(c, d, 3), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(d, d + 3), (std::vector<int32_t>{kMin32, kMin32, 4}));
    EXPECT_EQ(DspElementwiseMaximumI32InPlace(c, e, 3), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(e, e + 3), (std::vector<int32_t>{kMax32, kMax32, 5}));
    // The null check comes before the length check here too: zero length with a null source still
    // fails.
    EXPECT_EQ(DspElementwiseMaximumI32InPlace(nullptr, e, 0), DspStatusNullPointer);
    EXPECT_EQ(DspElementwiseMaximumF32InPlace(nullptr, nullptr, 3), DspStatusNullPointer);
    // c only supplies a non-null source; the null output pointer is what the call must reject.
    EXPECT_EQ(DspMaximumF32(reinterpret_cast<const float*>(c), 0, nullptr), DspStatusNullPointer);
}

// Every build of each dispatched row gives the generic build's results.
// Byte offsets are taken down to a whole element (a misaligned element is no
// valid argument).
constexpr size_t ElementOffset(size_t bytes, size_t width) { return bytes / width * width; }

// Runs one reduction on a fresh guarded vector filled from the case's seed, then packs the status,
// the value and the index into an Outcome, so builds are compared bit for bit on all three. value
// starts zeroed and index starts at -1, so members that ignore the index pointer give the same
// bytes in every build.
template <class T, class Call>
Outcome RunReduction(const EquivalenceCase& c, Call call) {
    // Byte offsets are rounded down to a whole element: offset 7 becomes 6 for int16 and 4 for
    // int32.
    GuardedBuffer src(static_cast<size_t>(c.len) * sizeof(T), ElementOffset(c.srcOffset, sizeof(T)));
    FillWithExtremes(src.as<T>(), static_cast<size_t>(c.len), c.seed);
    T value{};
    int32_t index = -1;
    Outcome out;
    out.status = call(src.as<T>(), c.len, &value, &index);
    out.bytes.resize(sizeof(T) + sizeof(int32_t));
    std::memcpy(out.bytes.data(), &value, sizeof(T));
    std::memcpy(out.bytes.data() + sizeof(T), &index, sizeof(int32_t));
    // Fails the case if the buffer reports that its guards changed during the call.
    EXPECT_TRUE(src.GuardsIntact());
    return out;
}

TEST(ExtremaEquivalence, EveryBuildMatchesGeneric) {
    // Returns seven Outcomes per case. Vector operator== requires every one of them to match the
    // generic build's result, over both the in-place and the out-of-place cases.
    CheckBuildsAgainstGeneric([](const EquivalenceCase& c) {
        std::vector<Outcome> all;
        all.push_back(RunReduction<int16_t>(c, [](auto* s, int32_t n, auto* v, int32_t*) { return DspMaximumI16(s, n, v); }));
        all.push_back(RunReduction<int16_t>(c, [](auto* s, int32_t n, auto* v, int32_t*) { return DspMinimumI16(s, n, v); }));
        all.push_back(RunReduction<int16_t>(c, [](auto* s, int32_t n, auto* v, int32_t*) { return DspMaximumAbsoluteI16(s, n, v); }));
        all.push_back(RunReduction<int32_t>(c, [](auto* s, int32_t n, auto* v, int32_t*) { return DspMaximumI32(s, n, v); }));
        all.push_back(RunReduction<int32_t>(c, [](auto* s, int32_t n, auto* v, int32_t*) { return DspMaximumAbsoluteI32(s, n, v); }));
        all.push_back(RunReduction<int32_t>(c, [](auto* s, int32_t n, auto* v, int32_t* i) { return DspMaximumWithIndexI32(s, n, v, i); }));
        // Element-wise minimum, in place (src == srcdst) or of two vectors.
        const size_t bytes = static_cast<size_t>(c.len) * sizeof(int16_t);
        // Both buffers exist in every case. In place, dst is filled but never passed, and srcdst
        // aliases src.
        GuardedBuffer src(bytes, ElementOffset(c.srcOffset, 2)), dst(bytes, ElementOffset(c.dstOffset, 2));
        FillWithExtremes(src.as<int16_t>(), static_cast<size_t>(c.len), c.seed);
        // dst gets a different seed from src, so the two vectors are filled independently.
        FillWithExtremes(dst.as<int16_t>(), static_cast<size_t>(c.len), c.seed + 1);
        int16_t* srcdst = c.inPlace ? src.as<int16_t>() : dst.as<int16_t>();
        Outcome e;
        e.status = DspElementwiseMinimumI16InPlace(src.as<int16_t>(), srcdst, c.len);
        // The compared bytes come from the buffer that was written: src in place, dst otherwise.
        e.bytes = c.inPlace ? src.Bytes() : dst.Bytes();
        EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact());
        all.push_back(e);
        return all;
    });
}

}  // namespace
}  // namespace dsp::test
