// Add family: the dispatched rows' tables in every build, oracle sweeps of
// every scaled integer member around its scale limits, the shortcuts, the
// test order and the floating-point members.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/guarded_buffer.h"
#include "tests/dsp/vector/equivalence.h"

namespace dsp::test {
namespace {

constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

// Runs each TEST_P once per build through the instantiation below.
class AddRowsTest : public BuildTest {};

// Row 32: saturating int16 sums.
TEST_P(AddRowsTest, AddI16InPlaceSaturates) {
    // 30000 + 30000 saturates to 32767, -32768 + -1 stays at -32768, and 32767 + -32768 = -1.
    const std::vector<int16_t> src = {30000, -30000, 32767, -32768, 5, -1, 0, 32767};
    const std::vector<int16_t> add = {30000, -30000, 1, -1, -7, 1, 0, -32768};
    const std::vector<int16_t> want = {32767, -32768, 32767, -32768, -2, 0, 0, -1};
    // The destination sits in a guarded buffer, and GuardsIntact checks that nothing was written
    // outside the eight values.
    GuardedBuffer buf(add.size() * 2, 2);
    std::memcpy(buf.data(), add.data(), add.size() * 2);
    ASSERT_EQ(DspAddI16InPlace(src.data(), buf.as<int16_t>(), static_cast<int32_t>(src.size())), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(buf.as<int16_t>(), buf.as<int16_t>() + want.size()), want);
    EXPECT_TRUE(buf.GuardsIntact());

    int16_t v[1] = {1};
    EXPECT_EQ(DspAddI16InPlace(nullptr, v, 1), DspStatusNullPointer);
    EXPECT_EQ(DspAddI16InPlace(v, nullptr, 1), DspStatusNullPointer);
    // Two nulls with length 0 give NullPointer, so this row tests the pointers before the length.
    EXPECT_EQ(DspAddI16InPlace(nullptr, nullptr, 0), DspStatusNullPointer);
    EXPECT_EQ(DspAddI16InPlace(v, v, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddI16InPlace(v, v, -1), DspStatusBadLength);
    // None of the refused calls wrote the destination.
    EXPECT_EQ(v[0], 1);
}

// Row 1 at the scales of every branch: 1, 32, 33, -1, -31 and 0.
TEST_P(AddRowsTest, AddI32InPlaceScaledTable) {
    // The sums are formed without overflow, then shifted with ties to even and saturated. For
    // example, at scale 1, 3 + 2 = 5 gives 2.5, which becomes 2; at scale 32, kMin + -1 =
    // -(2^31+1), which is just past -0.5 times 2^32, gives -1.
    struct Case { int32_t scale; int32_t a, b, want; };
    const Case cases[] = {
        {1, 3, 2, 2}, {1, 3, 4, 4}, {1, -3, 0, -2}, {1, -5, 0, -2}, {1, kI32Max, kI32Max, kI32Max},
        {1, kI32Min, kI32Min, kI32Min}, {1, kI32Max, kI32Min, 0},
        {32, kI32Max, kI32Max, 1}, {32, kI32Min, kI32Min, -1}, {32, kI32Min, 0, 0}, {32, kI32Min, -1, -1},
        {33, kI32Max, kI32Max, 0}, {33, kI32Min, kI32Min, 0}, {33, 1, 1, 0},
        {-1, 1 << 30, 0, kI32Max}, {-1, -(1 << 30), 0, kI32Min}, {-1, -(1 << 30), -1, kI32Min},
        {-1, (1 << 30) - 1, 0, kI32Max - 1}, {-1, -3, 1, -4},
        {-31, 1, 0, kI32Max}, {-31, -1, 0, kI32Min}, {-31, 0, 0, 0}, {-31, kI32Max, kI32Min, kI32Min},
        {-31, 5, -5, 0},
        {0, kI32Max, 1, kI32Max}, {0, kI32Min, -1, kI32Min}, {0, 5, -7, -2}, {0, kI32Max, kI32Min, -1},
    };
    for (const Case& c : cases) {
        GuardedBuffer buf(4, 4);
        std::memcpy(buf.data(), &c.b, 4);
        ASSERT_EQ(DspAddI32InPlaceScaled(&c.a, buf.as<int32_t>(), 1, c.scale), DspStatusOk);
        EXPECT_EQ(*buf.as<int32_t>(), c.want) << c.a << " + " << c.b << " at scale " << c.scale;
        EXPECT_TRUE(buf.GuardsIntact());
    }
    // Refused calls must leave v at 7; the length check comes only after both pointers are known
    // to be non-null.
    int32_t v[1] = {7};
    EXPECT_EQ(DspAddI32InPlaceScaled(nullptr, v, 1, 40), DspStatusNullPointer);
    EXPECT_EQ(DspAddI32InPlaceScaled(v, nullptr, 1, 40), DspStatusNullPointer);
    EXPECT_EQ(DspAddI32InPlaceScaled(v, v, 0, 40), DspStatusBadLength);
    EXPECT_EQ(DspAddI32InPlaceScaled(nullptr, nullptr, 0, 0), DspStatusNullPointer);
    EXPECT_EQ(v[0], 7);
}

TEST_P(AddRowsTest, DispatchedRowsMatchOracle) {
    std::vector<int32_t> a(1000), b(1000), out(1000);
    FillWithExtremes(a.data(), a.size(), 11);
    FillWithExtremes(b.data(), b.size(), 12);
    // Includes scales on both sides of each shift limit and the ends of the int32 range.
    for (int32_t s : {0, 1, 2, 31, 32, 33, 34, -1, -30, -31, -32, INT_MIN, INT_MAX}) {
        out = b;
        ASSERT_EQ(DspAddI32InPlaceScaled(a.data(), out.data(), 1000, s), DspStatusOk);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(out[i], OracleScale(int64_t{a[i]} + b[i], s, kI32Min, kI32Max)) << "scale " << s << " at " << i;
    }
    std::vector<int16_t> x(1000), y(1000);
    FillWithExtremes(x.data(), x.size(), 13);
    FillWithExtremes(y.data(), y.size(), 14);
    std::vector<int16_t> sum = y;
    ASSERT_EQ(DspAddI16InPlace(x.data(), sum.data(), 1000), DspStatusOk);
    // The int16 operands are promoted to int, so the reference sum cannot overflow.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(sum[i], OracleScale(x[i] + y[i], 0, -32768, 32767)) << i;
}

DSP_INSTANTIATE_BUILD_TEST(AddRowsTest);

// Every build gives the generic build's bytes, over every length, offset and
// in-place aliasing of the harness.
template <class T, class Call>
void CheckRowEquivalence(Call call) {
    // For each length, offset, seed and aliasing case of the harness, runs the row and returns its
    // status and destination bytes. The harness compares these with the generic build.
    CheckBuildsAgainstGeneric([&](const EquivalenceCase& c) {
        const size_t bytes = static_cast<size_t>(c.len) * sizeof(T);
        GuardedBuffer src(bytes, ElementOffset<T>(c.srcOffset)), dst(bytes, ElementOffset<T>(c.dstOffset));
        // The destination is seeded differently from the source, so an in-place aliasing bug
        // changes the bytes.
        FillWithExtremes(src.as<T>(), c.len, c.seed);
        FillWithExtremes(dst.as<T>(), c.len, c.seed + 7);
        Outcome out;
        // In-place cases pass the destination as both operands.
        T* a = c.inPlace ? dst.as<T>() : src.as<T>();
        out.status = call(a, dst.as<T>(), c.len);
        out.bytes = dst.Bytes();
        EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact());
        return out;
    });
}

TEST(AddEquivalence, AddI16InPlace) {
    CheckRowEquivalence<int16_t>([](const int16_t* a, int16_t* b, int32_t n) { return DspAddI16InPlace(a, b, n); });
}

TEST(AddEquivalence, AddI32InPlaceScaled) {
    // Scales on each side of the zero and sign limits.
    for (int32_t s : {0, 1, 7, 32, 33, -1, -17, -31, -40}) {
        SCOPED_TRACE(s);
        CheckRowEquivalence<int32_t>(
            [s](const int32_t* a, int32_t* b, int32_t n) { return DspAddI32InPlaceScaled(a, b, n, s); });
        // Stops at the first failing scale, so one fault does not repeat across every later scale.
        if (HasFailure()) return;
    }
}

// ---- Oracle sweeps of every scaled integer member ----

template <class T>
struct Limits;
// kZeroFrom is the first scale that sends every sum to 0. kSignUpTo is the largest scale at which
// every nonzero sum saturates by sign. For uint8, the largest sum is 510: at scale 10, 510/1024
// rounds to 0, and at scale 9 it gives 1. At scale -8, 1·256 exceeds 255, while at -7 it gives
// 128.
template <>
struct Limits<uint8_t> { static constexpr int32_t kZeroFrom = 10, kSignUpTo = -8; };
template <>
struct Limits<int16_t> { static constexpr int32_t kZeroFrom = 17, kSignUpTo = -16; };
template <>
struct Limits<int32_t> { static constexpr int32_t kZeroFrom = 33, kSignUpTo = -31; };

// A member seen uniformly: values a and b (b[0], b[1] for a constant: the
// real constant, or the parts of a complex one), `count` values written to
// out.  Unscaled members ignore the scale and are swept at scale 0 only.
template <class T>
struct Member {
    const char* name;
    bool constant;
    bool complex;
    bool scaled;
    std::function<DspStatus(const T* a, const T* b, T* out, int32_t count, int32_t scale)> call;
};

// Views an array of interleaved values as complex elements.
template <class C, class T>
C* AsCplx(T* p) { return reinterpret_cast<C*>(p); }

std::vector<Member<uint8_t>> U8Members() {
    using T = uint8_t;
    // In-place members first copy one operand into out, so out ends as a + b the same way the
    // out-of-place members produce it.
    auto copy = [](const T* from, T* to, int32_t n) { std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T)); };
    return {
        {"DspAddConstantU8InPlaceScaled", true, false, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) { copy(a, out, n); return DspAddConstantU8InPlaceScaled(b[0], out, n, s); }},
        {"DspAddConstantU8Scaled", true, false, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) { return DspAddConstantU8Scaled(a, b[0], out, n, s); }},
        {"DspAddU8InPlaceScaled", false, false, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) { copy(b, out, n); return DspAddU8InPlaceScaled(a, out, n, s); }},
        {"DspAddU8Scaled", false, false, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) { return DspAddU8Scaled(a, b, out, n, s); }},
    };
}

std::vector<Member<int16_t>> I16Members() {
    using T = int16_t;
    using C = DspCplxI16;
    auto copy = [](const T* from, T* to, int32_t n) { std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T)); };
    return {
        {"DspAddConstantI16InPlace", true, false, false,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t) { copy(a, out, n); return DspAddConstantI16InPlace(b[0], out, n); }},
        {"DspAddConstantI16InPlaceScaled", true, false, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) { copy(a, out, n); return DspAddConstantI16InPlaceScaled(b[0], out, n, s); }},
        {"DspAddConstantI16Scaled", true, false, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) { return DspAddConstantI16Scaled(a, b[0], out, n, s); }},
        {"DspAddConstantCplxI16InPlaceScaled", true, true, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             copy(a, out, n);
             return DspAddConstantCplxI16InPlaceScaled(C{b[0], b[1]}, AsCplx<C>(out), n / 2, s);
         }},
        {"DspAddConstantCplxI16Scaled", true, true, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             return DspAddConstantCplxI16Scaled(AsCplx<const C>(a), C{b[0], b[1]}, AsCplx<C>(out), n / 2, s);
         }},
        {"DspAddI16InPlace", false, false, false,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t) { copy(b, out, n); return DspAddI16InPlace(a, out, n); }},
        {"DspAddI16InPlaceScaled", false, false, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) { copy(b, out, n); return DspAddI16InPlaceScaled(a, out, n, s); }},
        {"DspAddI16", false, false, false,
         [](const T* a, const T* b, T* out, int32_t n, int32_t) { return DspAddI16(a, b, out, n); }},
        {"DspAddI16Scaled", false, false, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) { return DspAddI16Scaled(a, b, out, n, s); }},
        {"DspAddCplxI16InPlaceScaled", false, true, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             copy(b, out, n);
             return DspAddCplxI16InPlaceScaled(AsCplx<const C>(a), AsCplx<C>(out), n / 2, s);
         }},
        {"DspAddCplxI16Scaled", false, true, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             return DspAddCplxI16Scaled(AsCplx<const C>(a), AsCplx<const C>(b), AsCplx<C>(out), n / 2, s);
         }},
    };
}

std::vector<Member<int32_t>> I32Members() {
    using T = int32_t;
    using C = DspCplxI32;
    auto copy = [](const T* from, T* to, int32_t n) { std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T)); };
    return {
        {"DspAddConstantI32InPlaceScaled", true, false, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) { copy(a, out, n); return DspAddConstantI32InPlaceScaled(b[0], out, n, s); }},
        {"DspAddConstantI32Scaled", true, false, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) { return DspAddConstantI32Scaled(a, b[0], out, n, s); }},
        {"DspAddConstantCplxI32InPlaceScaled", true, true, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             copy(a, out, n);
             return DspAddConstantCplxI32InPlaceScaled(C{b[0], b[1]}, AsCplx<C>(out), n / 2, s);
         }},
        {"DspAddConstantCplxI32Scaled", true, true, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             return DspAddConstantCplxI32Scaled(AsCplx<const C>(a), C{b[0], b[1]}, AsCplx<C>(out), n / 2, s);
         }},
        {"DspAddI32InPlaceScaled", false, false, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) { copy(b, out, n); return DspAddI32InPlaceScaled(a, out, n, s); }},
        {"DspAddI32Scaled", false, false, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) { return DspAddI32Scaled(a, b, out, n, s); }},
        {"DspAddCplxI32InPlaceScaled", false, true, true,
         [=](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             copy(b, out, n);
             return DspAddCplxI32InPlaceScaled(AsCplx<const C>(a), AsCplx<C>(out), n / 2, s);
         }},
        {"DspAddCplxI32Scaled", false, true, true,
         [](const T* a, const T* b, T* out, int32_t n, int32_t s) {
             return DspAddCplxI32Scaled(AsCplx<const C>(a), AsCplx<const C>(b), AsCplx<C>(out), n / 2, s);
         }},
    };
}

// Scales around the member's zero and sign limits, the small ones and the
// ends of the int32 range.
template <class T>
std::vector<int32_t> SweepScales() {
    // For int32 this yields 0, 1, 2, -1, 32, 33, 34, -32, -31, -30, INT_MIN and INT_MAX.
    const int32_t z = Limits<T>::kZeroFrom, g = Limits<T>::kSignUpTo;
    return {0, 1, 2, -1, z - 1, z, z + 1, g - 1, g, g + 1, INT_MIN, INT_MAX};
}

template <class T>
void SweepAgainstOracle(const std::vector<Member<T>>& members) {
    using L = std::numeric_limits<T>;
    // Even, so the complex members get whole elements.
    constexpr int32_t kCount = 998;  // values (complex members: 499 elements)
    std::vector<T> a(kCount), b(kCount);
    FillWithExtremes(a.data(), a.size(), 21);
    FillWithExtremes(b.data(), b.size(), 22);
    // Constants: zero (the shortcuts), one, the extremes and a middle value,
    // in pairs for the complex members.
    const T constants[][2] = {{0, 0}, {1, 0}, {L::max(), L::min()}, {L::min(), 1}, {static_cast<T>(L::max() / 3), 0}};
    for (const Member<T>& m : members) {
        for (int32_t s : m.scaled ? SweepScales<T>() : std::vector<int32_t>{0}) {
            for (size_t k = 0; k < (m.constant ? std::size(constants) : 1); ++k) {
                const T* second = m.constant ? constants[k] : b.data();
                // Prefilled with a pattern, so an unwritten value fails the comparison.
                std::vector<T> out(kCount, T{0x5a});
                ASSERT_EQ(m.call(a.data(), second, out.data(), kCount, s), DspStatusOk) << m.name;
                for (int32_t i = 0; i < kCount; ++i) {
                    // A complex constant adds its real part at even places and its imaginary part
                    // at odd ones; a real constant uses only second[0].
                    const int64_t addend = !m.constant ? int64_t{b[i]} : int64_t{second[m.complex ? (i & 1) : 0]};
                    // The same oracle as the rows, on the exact 64-bit sum, with the type's own
                    // limits.
                    const int64_t want = OracleScale(int64_t{a[i]} + addend, s, L::min(), L::max());
                    ASSERT_EQ(int64_t{out[i]}, want) << m.name << " at scale " << s << ", constant set " << k
                                                     << ", value " << i << ": " << int64_t{a[i]} << " + " << addend;
                }
            }
        }
    }
}

TEST(AddOracle, U8Members) { SweepAgainstOracle(U8Members()); }
TEST(AddOracle, I16Members) { SweepAgainstOracle(I16Members()); }
TEST(AddOracle, I32Members) { SweepAgainstOracle(I32Members()); }

// ---- Shortcuts and test order ----

TEST(AddShortcuts, U8SignSaturation) {
    std::vector<uint8_t> v = {0, 1, 200, 0, 7};
    // At scale -8 any nonzero sum saturates to 255, while zero stays 0.
    ASSERT_EQ(DspAddConstantU8InPlaceScaled(0, v.data(), 5, -8), DspStatusOk);
    EXPECT_EQ(v, (std::vector<uint8_t>{0, 255, 255, 0, 255}));
    v = {0, 1, 200, 0, 7};
    // Constant 1 makes every sum nonzero.
    ASSERT_EQ(DspAddConstantU8InPlaceScaled(1, v.data(), 5, -8), DspStatusOk);
    EXPECT_EQ(v, std::vector<uint8_t>(5, 255));
    std::vector<uint8_t> dst(5, 3);
    // At INT_MIN every sum of at least 9 saturates to 255, and the destination's 3s are
    // overwritten.
    ASSERT_EQ(DspAddConstantU8Scaled(v.data(), 9, dst.data(), 5, INT_MIN), DspStatusOk);
    EXPECT_EQ(dst, std::vector<uint8_t>(5, 255));
}

TEST(AddShortcuts, ZeroConstantCopiesOrKeeps) {
    const std::vector<int16_t> src = {1, 2, 3, -3, 5, 7};
    std::vector<int16_t> dst(6, 99);
    // A zero constant at scale 0 copies the source unchanged.
    ASSERT_EQ(DspAddConstantI16Scaled(src.data(), 0, dst.data(), 6, 0), DspStatusOk);
    EXPECT_EQ(dst, src);
    ASSERT_EQ(DspAddConstantI16Scaled(src.data(), 0, dst.data(), 6, 1), DspStatusOk);
    // At scale 1 the values are halved with ties to even: 1 gives 0, 3 gives 2, -3 gives -2, 5
    // gives 2 and 7 gives 4.
    EXPECT_EQ(dst, (std::vector<int16_t>{0, 1, 2, -2, 2, 4}));
    // The copy's own test order: a null source is -8.
    EXPECT_EQ(DspAddConstantI16Scaled(nullptr, 0, dst.data(), 6, 0), DspStatusNullPointer);
}

// Floats: a zero or NaN constant leaves every bit of the vector alone (a
// signalling NaN element would come out quiet from an addition).
TEST(AddShortcuts, FloatZeroAndNanConstantsKeepEveryBit) {
    // The vectors are held as integers, because a NaN never compares equal under float ==.
    // Comparing bits also catches any change to the other values.
    const uint32_t kSignallingNan = 0x7f800001u;
    for (float c : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<uint32_t> v = {kSignallingNan, 0x80000000u, 0x3f800000u};
        ASSERT_EQ(DspAddConstantF32InPlace(c, reinterpret_cast<float*>(v.data()), 3), DspStatusOk);
        EXPECT_EQ(v, (std::vector<uint32_t>{kSignallingNan, 0x80000000u, 0x3f800000u}));
        std::vector<uint32_t> out(3, 0);
        // The out-of-place form must copy the exact bits into out.
        ASSERT_EQ(DspAddConstantF32(reinterpret_cast<const float*>(v.data()), c, reinterpret_cast<float*>(out.data()), 3),
                  DspStatusOk);
        EXPECT_EQ(out, v);
    }
    // The same check at double width.
    const uint64_t kSignallingNan64 = 0x7ff0000000000001ull;
    for (double c : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<uint64_t> v = {kSignallingNan64, 0x8000000000000000ull};
        ASSERT_EQ(DspAddConstantF64InPlace(c, reinterpret_cast<double*>(v.data()), 2), DspStatusOk);
        EXPECT_EQ(v, (std::vector<uint64_t>{kSignallingNan64, 0x8000000000000000ull}));
        std::vector<uint64_t> out(2, 0);
        ASSERT_EQ(DspAddConstantF64(reinterpret_cast<const double*>(v.data()), c, reinterpret_cast<double*>(out.data()), 2),
                  DspStatusOk);
        EXPECT_EQ(out, v);
    }
}

// The complex vector-vector members test the length before the pointers;
// every other member tests the pointers first.
TEST(AddTestOrder, ComplexVectorMembersTestTheLengthFirst) {
    DspCplxI16 c16[1] = {};
    DspCplxI32 c32[1] = {};
    DspCplxF32 cf[1] = {};
    DspCplxF64 cd[1] = {};
    // Length 0 with a null source gives BadLength, so the length is tested first.
    EXPECT_EQ(DspAddCplxI16InPlaceScaled(nullptr, c16, 0, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxI16InPlaceScaled(nullptr, c16, 1, 0), DspStatusNullPointer);
    EXPECT_EQ(DspAddCplxI16Scaled(c16, c16, nullptr, 0, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxI16Scaled(c16, c16, nullptr, 1, 0), DspStatusNullPointer);
    // A negative length is refused before the null destination is seen.
    EXPECT_EQ(DspAddCplxI32InPlaceScaled(c32, nullptr, -1, 40), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxI32InPlaceScaled(c32, nullptr, 1, 40), DspStatusNullPointer);
    EXPECT_EQ(DspAddCplxI32Scaled(nullptr, c32, c32, 0, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxF32InPlace(nullptr, cf, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxF32(cf, nullptr, cf, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxF32(cf, nullptr, cf, 1), DspStatusNullPointer);
    EXPECT_EQ(DspAddCplxF64InPlace(cd, nullptr, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxF64(nullptr, cd, cd, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddCplxF64(nullptr, cd, cd, 2), DspStatusNullPointer);

    // Everything else: the pointers first, also before the scale shortcuts.
    int16_t i16[1] = {};
    int32_t i32[1] = {};
    uint8_t u8[1] = {};
    float f[1] = {};
    EXPECT_EQ(DspAddConstantCplxI16Scaled(nullptr, DspCplxI16{}, c16, 0, 40), DspStatusNullPointer);
    EXPECT_EQ(DspAddConstantCplxI32InPlaceScaled(DspCplxI32{}, nullptr, 0, 0), DspStatusNullPointer);
    EXPECT_EQ(DspAddI16Scaled(i16, nullptr, i16, 0, 40), DspStatusNullPointer);
    EXPECT_EQ(DspAddConstantI32Scaled(i32, 0, nullptr, 0, 0), DspStatusNullPointer);
    // A scale of -9 would allow a shortcut, but the null pointer is still reported first.
    EXPECT_EQ(DspAddConstantU8InPlaceScaled(5, nullptr, 0, -9), DspStatusNullPointer);
    // With valid pointers, the zero length is still refused despite the shortcut scale.
    EXPECT_EQ(DspAddConstantU8InPlaceScaled(5, u8, 0, -9), DspStatusBadLength);
    EXPECT_EQ(DspAddConstantI32InPlaceScaled(0, i32, 0, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddConstantF32InPlace(0.0f, nullptr, 0), DspStatusNullPointer);
    EXPECT_EQ(DspAddConstantF32(f, 0.0f, f, 0), DspStatusBadLength);
    EXPECT_EQ(DspAddConstantCplxF64(nullptr, DspCplxF64{}, cd, 1), DspStatusNullPointer);
    EXPECT_EQ(DspAddU8ToI16(u8, u8, nullptr, 1), DspStatusNullPointer);
    EXPECT_EQ(DspAddI16ToF32(i16, i16, f, 0), DspStatusBadLength);
}

// ---- Mixed and floating-point members ----

TEST(AddMixed, WidensAndSaturates) {
    const uint32_t u32a[] = {4000000000u, 1u, 4294967295u, 0u};
    const uint32_t u32b[] = {4000000000u, 2u, 0u, 0u};
    uint32_t u32[4];
    // 4000000000 + 4000000000 saturates to the uint32 maximum.
    ASSERT_EQ(DspAddU32(u32a, u32b, u32, 4), DspStatusOk);
    EXPECT_EQ(std::vector<uint32_t>(u32, u32 + 4), (std::vector<uint32_t>{4294967295u, 3u, 4294967295u, 0u}));

    const uint16_t u16a[] = {65535, 40000, 1};
    const uint16_t u16b[] = {1, 30000, 2};
    uint16_t u16[3];
    // 40000 + 30000 = 70000 saturates to 65535.
    ASSERT_EQ(DspAddU16(u16a, u16b, u16, 3), DspStatusOk);
    EXPECT_EQ(std::vector<uint16_t>(u16, u16 + 3), (std::vector<uint16_t>{65535, 65535, 3}));

    const uint8_t u8a[] = {255, 0, 7};
    const uint8_t u8b[] = {255, 0, 9};
    int16_t i16[3];
    // The sum is widened, so 255 + 255 = 510 needs no saturation.
    ASSERT_EQ(DspAddU8ToI16(u8a, u8b, i16, 3), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(i16, i16 + 3), (std::vector<int16_t>{510, 0, 16}));

    const int16_t small[] = {-32768, 32767, 5, -1};
    int32_t wide[] = {kI32Min, kI32Max, -5, 0};
    // kMin + -32768 saturates at kMin, and -5 + 5 = 0.
    ASSERT_EQ(DspAddI16I32InPlace(small, wide, 4), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(wide, wide + 4), (std::vector<int32_t>{kI32Min, kI32Max, 0, -1}));

    const int16_t x[] = {-32768, 32767, 3};
    const int16_t y[] = {-32768, 32767, -4};
    float f[3];
    // -32768 + -32768 = -65536 is exact in float.
    ASSERT_EQ(DspAddI16ToF32(x, y, f, 3), DspStatusOk);
    EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{-65536.0f, 65534.0f, -1.0f}));
}

// Float and double sums of values whose sums are exact, so the expected
// values need no rounding; plus the rounding of one float tie.
TEST(AddFloat, F32AndF64Members) {
    // Runs one set of checks per floating type; the tag only picks F.
    auto run = [](auto tag) {
        using F = decltype(tag);
        using C = std::conditional_t<sizeof(F) == 4, DspCplxF32, DspCplxF64>;
        constexpr bool kIsFloat = sizeof(F) == 4;
        std::mt19937 rng(5);
        constexpr int32_t kLen = 257;
        std::vector<F> a(2 * kLen), b(2 * kLen), out(2 * kLen);
        for (size_t i = 0; i < a.size(); ++i) {
            // Values are int16 times 2^-4 (a) and 2^-3 (b). Their sums are multiples of 1/16 below
            // 6144 in magnitude, which needs at most 17 significant bits. So float sums are exact,
            // and so are the constants.
            a[i] = std::ldexp(static_cast<F>(static_cast<int16_t>(rng())), -4);
            b[i] = std::ldexp(static_cast<F>(static_cast<int16_t>(rng())), -3);
        }
        const F k = F(2.75);
        const C kc{F(-1.5), F(0.125)};
        // The complex views cover kLen elements over the same 2·kLen values.
        auto* ca = reinterpret_cast<const C*>(a.data());
        auto* cb = reinterpret_cast<const C*>(b.data());
        auto* co = reinterpret_cast<C*>(out.data());
        // Complex addition is per part, so every check compares value by value.
        auto check = [&](const char* what, auto want) {
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], want(i)) << what << " at " << i;
        };
        if constexpr (kIsFloat) {
            ASSERT_EQ(DspAddF32(a.data(), b.data(), out.data(), 2 * kLen), DspStatusOk);
            check("add", [&](size_t i) { return a[i] + b[i]; });
            // The in-place forms add into out, so out is reset to b first.
            out = b;
            ASSERT_EQ(DspAddF32InPlace(a.data(), out.data(), 2 * kLen), DspStatusOk);
            check("add in place", [&](size_t i) { return a[i] + b[i]; });
            ASSERT_EQ(DspAddCplxF32(ca, cb, co, kLen), DspStatusOk);
            check("complex add", [&](size_t i) { return a[i] + b[i]; });
            out = b;
            ASSERT_EQ(DspAddCplxF32InPlace(ca, co, kLen), DspStatusOk);
            check("complex add in place", [&](size_t i) { return a[i] + b[i]; });
            ASSERT_EQ(DspAddConstantF32(a.data(), k, out.data(), 2 * kLen), DspStatusOk);
            check("constant", [&](size_t i) { return a[i] + k; });
            out = a;
            ASSERT_EQ(DspAddConstantF32InPlace(k, out.data(), 2 * kLen), DspStatusOk);
            check("constant in place", [&](size_t i) { return a[i] + k; });
            ASSERT_EQ(DspAddConstantCplxF32(ca, kc, co, kLen), DspStatusOk);
            // Even places get the real part and odd places the imaginary part.
            check("complex constant", [&](size_t i) { return a[i] + (i & 1 ? kc.im : kc.re); });
            out = a;
            ASSERT_EQ(DspAddConstantCplxF32InPlace(kc, co, kLen), DspStatusOk);
            check("complex constant in place", [&](size_t i) { return a[i] + (i & 1 ? kc.im : kc.re); });
            // One rounding in float: 1 + 2^-24 is a tie that goes to 1.
            float one = 1.0f;
            // 1 + 2^-24 lies exactly halfway between 1 and 1 + 2^-23, and the tie goes to the even
            // 1.
            ASSERT_EQ(DspAddConstantF32InPlace(std::ldexp(1.0f, -24), &one, 1), DspStatusOk);
            EXPECT_EQ(one, 1.0f);
            // Just above a tie rounds up.
            float above = 1.0f;
            // 2^-24 + 2^-47 is just past the halfway point, so the sum rounds up to 1 + 2^-23.
            const float justAboveHalf = std::ldexp(1.0f + std::ldexp(1.0f, -23), -24);
            const float next = 1.0f + std::ldexp(1.0f, -23);
            ASSERT_EQ(DspAddConstantF32InPlace(justAboveHalf, &above, 1), DspStatusOk);
            EXPECT_EQ(above, next);
        } else {
            ASSERT_EQ(DspAddF64(a.data(), b.data(), out.data(), 2 * kLen), DspStatusOk);
            check("add", [&](size_t i) { return a[i] + b[i]; });
            out = b;
            ASSERT_EQ(DspAddF64InPlace(a.data(), out.data(), 2 * kLen), DspStatusOk);
            check("add in place", [&](size_t i) { return a[i] + b[i]; });
            ASSERT_EQ(DspAddCplxF64(ca, cb, co, kLen), DspStatusOk);
            check("complex add", [&](size_t i) { return a[i] + b[i]; });
            out = b;
            ASSERT_EQ(DspAddCplxF64InPlace(ca, co, kLen), DspStatusOk);
            check("complex add in place", [&](size_t i) { return a[i] + b[i]; });
            ASSERT_EQ(DspAddConstantF64(a.data(), k, out.data(), 2 * kLen), DspStatusOk);
            check("constant", [&](size_t i) { return a[i] + k; });
            out = a;
            ASSERT_EQ(DspAddConstantF64InPlace(k, out.data(), 2 * kLen), DspStatusOk);
            check("constant in place", [&](size_t i) { return a[i] + k; });
            ASSERT_EQ(DspAddConstantCplxF64(ca, kc, co, kLen), DspStatusOk);
            check("complex constant", [&](size_t i) { return a[i] + (i & 1 ? kc.im : kc.re); });
            out = a;
            ASSERT_EQ(DspAddConstantCplxF64InPlace(kc, co, kLen), DspStatusOk);
            check("complex constant in place", [&](size_t i) { return a[i] + (i & 1 ? kc.im : kc.re); });
            // Just above a tie: 1 + 2^-53 + 2^-78 rounds up; rounded first to
            // 64 bits (the x87 registers) it would become the tie and go to 1.
            const double x[] = {1.0, -1.0};
            // The added amount is 2^-53 + 2^-78, just past half an ulp of 1, so a single rounding
            // to double goes up by 2^-52.
            const double y[] = {std::ldexp(1.0, -53) + std::ldexp(1.0, -78), -(std::ldexp(1.0, -53) + std::ldexp(1.0, -78))};
            double z[2];
            ASSERT_EQ(DspAddF64(x, y, z, 2), DspStatusOk);
            EXPECT_EQ(z[0], 1.0 + std::ldexp(1.0, -52));
            EXPECT_EQ(z[1], -1.0 - std::ldexp(1.0, -52));
            const DspCplxF64 cx[] = {{1.0, -1.0}};
            DspCplxF64 cz[1];
            // The complex constant form must round the same way in both parts.
            ASSERT_EQ(DspAddConstantCplxF64(cx, DspCplxF64{y[0], y[1]}, cz, 1), DspStatusOk);
            EXPECT_EQ(cz[0].re, 1.0 + std::ldexp(1.0, -52));
            EXPECT_EQ(cz[0].im, -1.0 - std::ldexp(1.0, -52));
        }
    };
    // Float first, then double; each run stops at its own first failure.
    run(float{});
    run(double{});
}

}  // namespace
}  // namespace dsp::test
