// Shift family: the order of the argument tests in its four patterns, the
// value table, an arithmetic oracle over every count, and build equivalence
// of the dispatched rows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "dsp/core/dispatch.h"
#include "tests/dsp/core/build_test.h"
#include "tests/dsp/core/guarded_buffer.h"
#include "tests/dsp/vector/equivalence.h"

namespace dsp::test {
namespace {

// Chooses which OrderCases table a member is checked against and, through its two in-place values,
// whether the member reads its input from the destination instead of src.
enum class Pattern {
    kInPlaceZeroing,   // in-place left and logical right shifts
    kZeroing,          // out-of-place left and logical right shifts
    kInPlaceSigned,    // in-place arithmetic right shifts
    kSigned,           // out-of-place arithmetic right shifts
};
// Chooses the Oracle branch; kArithmeticRight is also the only kind whose elements Element reads
// sign-extended.
enum class Kind { kLeft, kLogicalRight, kArithmeticRight };

// A member seen uniformly over raw buffers: in-place members ignore src and
// shift `dst`.
struct ShiftMember {
    const char* name;
    Pattern pattern;
    Kind kind;
    // Element size in bits (8, 16 or 32); bytes per element are width / 8, and the kW rows of the
    // tables are replaced by this value.
    int32_t width;
    // One signature for all fourteen members; the in-place lambdas drop their first argument, so a
    // null or aliased src never reaches them.
    std::function<DspStatus(const void* src, int32_t shift, void* dst, int32_t len)> call;
};

// Casts a raw test buffer to a member's element type; the const overload is picked for src
// arguments.
template <class T>
T* As(void* p) { return static_cast<T*>(p); }
template <class T>
const T* As(const void* p) { return static_cast<const T*>(p); }

// The table is a function-local static, built on the first call and shared by every test here, so
// pointers into it stay valid for the whole run.
const std::vector<ShiftMember>& Members() {
    using P = Pattern;
    using K = Kind;
    static const std::vector<ShiftMember> members = {
        {"DspShiftLeftU8InPlace", P::kInPlaceZeroing, K::kLeft, 8,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftLeftU8InPlace(s, As<uint8_t>(d), n); }},
        {"DspShiftLeftU8", P::kZeroing, K::kLeft, 8,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftLeftU8(As<uint8_t>(x), s, As<uint8_t>(d), n); }},
        {"DspShiftLeftI16InPlace", P::kInPlaceZeroing, K::kLeft, 16,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftLeftI16InPlace(s, As<int16_t>(d), n); }},
        {"DspShiftLeftU16", P::kZeroing, K::kLeft, 16,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftLeftU16(As<uint16_t>(x), s, As<uint16_t>(d), n); }},
        {"DspShiftLeftI32InPlace", P::kInPlaceZeroing, K::kLeft, 32,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftLeftI32InPlace(s, As<int32_t>(d), n); }},
        {"DspShiftLeftI32", P::kZeroing, K::kLeft, 32,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftLeftI32(As<int32_t>(x), s, As<int32_t>(d), n); }},
        {"DspShiftRightU8InPlace", P::kInPlaceZeroing, K::kLogicalRight, 8,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftRightU8InPlace(s, As<uint8_t>(d), n); }},
        {"DspShiftRightU8", P::kZeroing, K::kLogicalRight, 8,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftRightU8(As<uint8_t>(x), s, As<uint8_t>(d), n); }},
        {"DspShiftRightU16InPlace", P::kInPlaceZeroing, K::kLogicalRight, 16,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftRightU16InPlace(s, As<uint16_t>(d), n); }},
        {"DspShiftRightU16", P::kZeroing, K::kLogicalRight, 16,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftRightU16(As<uint16_t>(x), s, As<uint16_t>(d), n); }},
        {"DspShiftRightI16InPlace", P::kInPlaceSigned, K::kArithmeticRight, 16,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftRightI16InPlace(s, As<int16_t>(d), n); }},
        {"DspShiftRightI16", P::kSigned, K::kArithmeticRight, 16,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftRightI16(As<int16_t>(x), s, As<int16_t>(d), n); }},
        {"DspShiftRightI32InPlace", P::kInPlaceSigned, K::kArithmeticRight, 32,
         [](const void*, int32_t s, void* d, int32_t n) { return DspShiftRightI32InPlace(s, As<int32_t>(d), n); }},
        {"DspShiftRightI32", P::kSigned, K::kArithmeticRight, 32,
         [](const void* x, int32_t s, void* d, int32_t n) { return DspShiftRightI32(As<int32_t>(x), s, As<int32_t>(d), n); }},
    };
    return members;
}

// Value of element i of a raw vector of `width` bits, sign-extended when
// `isSigned`.
int64_t Element(const uint8_t* p, int32_t width, size_t i, bool isSigned) {
    // Starting from zero means that for 8- and 16-bit elements the bytes of u that memcpy does not
    // reach stay zero.
    uint32_t u = 0;
    std::memcpy(&u, p + i * static_cast<size_t>(width / 8), static_cast<size_t>(width / 8));
    if (!isSigned) return u;
    const int64_t v = u;
    // Sign extension by subtracting 2^width: for width 16 and raw 0xfff0 (65520), 65520 >= 32768
    // gives 65520 - 65536 = -16.
    return v >= (int64_t{1} << (width - 1)) ? v - (int64_t{1} << width) : v;
}

// The arithmetic meaning of a shift, independent of the library: left is a
// multiplication modulo 2^width, logical right a division of the unsigned
// value, arithmetic right a floor division (0 or -1 past the width).
int64_t Oracle(Kind kind, int32_t width, int64_t v, int32_t s) {
    // Width is at most 32, so 2^width and every product below fit in int64.
    const int64_t modulus = int64_t{1} << width;
    switch (kind) {
        case Kind::kLeft: {
            // Brings v into [0, modulus): for width 16 and v = -1, (-1 % 65536 + 65536) % 65536 =
            // 65535.
            const int64_t u = ((v % modulus) + modulus) % modulus;
            // Counts of the width or more shift every bit out; below that u * 2^s stays under
            // 2^63. Example: width 8, u = 0x81, s = 1 gives 258 % 256 = 2.
            return s >= width ? 0 : (u * (int64_t{1} << s)) % modulus;
        }
        // Logical right elements are read unsigned, so truncating division equals the floor here.
        case Kind::kLogicalRight: return s >= width ? 0 : v / (int64_t{1} << s);
        case Kind::kArithmeticRight: {
            // Past the width only the sign survives, as -1 or 0.
            if (s >= width) return v < 0 ? -1 : 0;
            const int64_t d = int64_t{1} << s;
            // Rounds toward minus infinity for negatives: v = -5, s = 1 gives -((5 + 1) / 2) = -3,
            // which is floor(-2.5).
            return v >= 0 ? v / d : -((-v + d - 1) / d);
        }
    }
    // Reached only by a Kind value outside the enumerators.
    return 0;
}

// What a call does to the destination.
enum class Effect { kNothing, kZeroed, kCopied, kShifted };

// One call of a member: its arguments, the status it must return and what it must leave in the
// destination.
struct OrderCase {
    int32_t shift;      // kW stands for the width, kW + 1 beyond it
    bool srcNull;       // out-of-place members only
    bool dstNull;
    // Elements passed; zero and negative values are cases of their own, and only the first
    // max(len, 0) elements may change.
    int32_t len;
    DspStatus want;
    // Applied to each element below len; elements at or past len must keep their old bytes
    // whatever the effect.
    Effect effect;
};
// Far above every real width, so kW and kW + 1 can never equal a literal count in the tables.
constexpr int32_t kW = 1000;  // placeholder: the member's width

// Rows pin which check wins when several arguments are bad at once, e.g. a null vector with a zero
// length must report DspStatusNullPointer, not DspStatusBadLength.
std::vector<OrderCase> OrderCases(Pattern p) {
    using E = Effect;
    switch (p) {
        // In-place zeroing: null vector before length before negative count; counts of the width
        // or more zero the vector, and count 0 returns Ok without changing it.
        case Pattern::kInPlaceZeroing:
            return {
                {kW, false, true, 4, DspStatusNullPointer, E::kNothing},   // the zero-fill tests the vector
                {kW, false, false, 0, DspStatusBadLength, E::kNothing},
                {kW, false, true, 0, DspStatusNullPointer, E::kNothing},
                {kW + 1, false, false, 4, DspStatusOk, E::kZeroed},
                {INT_MAX, false, false, 4, DspStatusOk, E::kZeroed},
                {-1, false, true, 4, DspStatusNullPointer, E::kNothing},
                {-1, false, false, 0, DspStatusBadLength, E::kNothing},
                {-1, false, false, 4, DspStatusNegativeShift, E::kNothing},
                {INT_MIN, false, false, 4, DspStatusNegativeShift, E::kNothing},
                {0, false, true, 0, DspStatusNullPointer, E::kNothing},
                {0, false, false, -3, DspStatusBadLength, E::kNothing},
                {0, false, false, 4, DspStatusOk, E::kNothing},
                {1, false, false, 4, DspStatusOk, E::kShifted},
            };
        // Out-of-place zeroing: either null pointer before length before negative count; count 0
        // copies src into dst, counts of the width or more zero dst.
        case Pattern::kZeroing:
            return {
                {0, true, false, 4, DspStatusNullPointer, E::kNothing},    // the copy tests both pointers
                {0, false, true, 4, DspStatusNullPointer, E::kNothing},
                {0, false, false, 0, DspStatusBadLength, E::kNothing},
                {0, false, false, 4, DspStatusOk, E::kCopied},
                {kW, true, false, 4, DspStatusNullPointer, E::kNothing},  // dst left alone
                {kW, true, false, 0, DspStatusNullPointer, E::kNothing},
                {kW, false, true, 4, DspStatusNullPointer, E::kNothing},
                {kW, false, false, 0, DspStatusBadLength, E::kNothing},
                {kW, false, false, 4, DspStatusOk, E::kZeroed},
                {INT_MAX, false, false, 4, DspStatusOk, E::kZeroed},
                {-1, true, false, 4, DspStatusNullPointer, E::kNothing},
                {-1, false, true, 0, DspStatusNullPointer, E::kNothing},
                {-1, false, false, 0, DspStatusBadLength, E::kNothing},
                {-1, false, false, 4, DspStatusNegativeShift, E::kNothing},
                {3, false, false, 4, DspStatusOk, E::kShifted},
            };
        // In-place arithmetic: same order of checks, but counts of the width or more go through
        // Oracle and so give -1 or 0 by sign instead of zeroing.
        case Pattern::kInPlaceSigned:
            return {
                {-3, false, true, 4, DspStatusNullPointer, E::kNothing},
                {kW, false, true, 4, DspStatusNullPointer, E::kNothing},
                {-1, false, false, 0, DspStatusBadLength, E::kNothing},
                {kW, false, false, 0, DspStatusBadLength, E::kNothing},
                {-1, false, false, 4, DspStatusNegativeShift, E::kNothing},
                {INT_MIN, false, false, 4, DspStatusNegativeShift, E::kNothing},
                {0, false, false, 4, DspStatusOk, E::kNothing},
                {kW, false, false, 4, DspStatusOk, E::kShifted},
                {INT_MAX, false, false, 4, DspStatusOk, E::kShifted},
            };
        // Out-of-place arithmetic: count 0 copies; a negative length is a bad length too, even at
        // a count that would otherwise be valid.
        case Pattern::kSigned:
            return {
                {0, false, true, 4, DspStatusNullPointer, E::kNothing},  // from the copy
                {0, true, true, 0, DspStatusNullPointer, E::kNothing},
                {0, false, false, 0, DspStatusBadLength, E::kNothing},
                {0, false, false, 4, DspStatusOk, E::kCopied},
                {kW + 1, true, false, 4, DspStatusNullPointer, E::kNothing},
                {-1, false, true, 4, DspStatusNullPointer, E::kNothing},
                {-1, false, false, 0, DspStatusBadLength, E::kNothing},
                {kW, false, false, -1, DspStatusBadLength, E::kNothing},
                {-1, false, false, 4, DspStatusNegativeShift, E::kNothing},
                {kW, false, false, 4, DspStatusOk, E::kShifted},
                {INT_MAX, false, false, 4, DspStatusOk, E::kShifted},
            };
    }
    // Reached only by a Pattern value outside the enumerators.
    return {};
}

class ShiftTest : public BuildTest {};

// The four patterns: statuses in the order of each member's contract, and
// what each call leaves in the destination.
TEST_P(ShiftTest, StatusOrderOfTheFourPatterns) {
    // dstBytes differs from srcBytes at every byte, so a copy, a zeroing and an untouched
    // destination can each be told apart.
    const uint8_t srcBytes[16] = {0x81, 0xf0, 0x01, 0x7f, 0xff, 0x80, 0x33, 0xc4,
                                  0x10, 0x02, 0xee, 0x9d, 0x00, 0x40, 0x55, 0xaa};
    const uint8_t dstBytes[16] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x2d, 0x78, 0x87,
                                  0x4b, 0xb4, 0x1e, 0xd2, 0x69, 0xa5, 0xc3, 0x3f};
    for (const ShiftMember& m : Members()) {
        const bool inPlace = m.pattern == Pattern::kInPlaceZeroing || m.pattern == Pattern::kInPlaceSigned;
        // Only arithmetic right shifts see negative values; every other kind reads and compares
        // elements unsigned.
        const bool isSigned = m.kind == Kind::kArithmeticRight;
        for (const OrderCase& c : OrderCases(m.pattern)) {
            // Maps the table's markers to this member: for a 16-bit member kW becomes 16 and kW +
            // 1 becomes 17; every other count passes through.
            const int32_t shift = c.shift == kW ? m.width : (c.shift == kW + 1 ? m.width + 1 : c.shift);
            // Fresh copies for every case, so an earlier call's writes cannot carry into the next
            // check.
            uint8_t src[16], dst[16];
            std::memcpy(src, srcBytes, 16);
            std::memcpy(dst, dstBytes, 16);
            const DspStatus got = m.call(c.srcNull ? nullptr : src, shift, c.dstNull ? nullptr : dst, c.len);
            SCOPED_TRACE(::testing::Message() << m.name << " shift " << shift << (c.srcNull ? " null src" : "")
                                              << (c.dstNull ? " null dst" : "") << " len " << c.len);
            EXPECT_EQ(got, c.want);
            // In-place members take their input from the destination's old contents, out-of-place
            // ones from src.
            const uint8_t* before = inPlace ? dstBytes : srcBytes;
            // Zero or negative lengths expect every element to keep its old value.
            const size_t elements = static_cast<size_t>(c.len > 0 ? c.len : 0);
            // Checks all 16 bytes, not just len elements, so a write past the length (elements
            // 4..15 of an 8-bit member) is caught.
            for (size_t i = 0; i < 16 / static_cast<size_t>(m.width / 8); ++i) {
                const int64_t was = Element(dstBytes, m.width, i, isSigned);
                const int64_t now = Element(dst, m.width, i, isSigned);
                int64_t want = was;
                if (i < elements) {
                    const int64_t in = Element(before, m.width, i, isSigned);
                    switch (c.effect) {
                        case Effect::kNothing: break;
                        case Effect::kZeroed: want = 0; break;
                        case Effect::kCopied: want = in; break;
                        case Effect::kShifted: want = Oracle(m.kind, m.width, in, shift); break;
                    }
                }
                EXPECT_EQ(now, want) << "element " << i;
            }
            // src must stay unchanged for every member, including in-place ones that are never
            // handed it.
            EXPECT_EQ(std::memcmp(src, srcBytes, 16), 0) << "source changed";
        }
    }
}

// The value table: bits shifted out are lost, nothing rounds or saturates.
TEST_P(ShiftTest, ValueTable) {
    // Bits shifted out of 16 are dropped: 0x8001 becomes 0x0002, 0x4001 becomes 0x8002 and -1
    // becomes -2.
    int16_t a[] = {static_cast<int16_t>(0x8001), 0x4001, -1};
    ASSERT_EQ(DspShiftLeftI16InPlace(1, a, 3), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(a, a + 3), (std::vector<int16_t>{0x0002, static_cast<int16_t>(0x8002), -2}));

    const uint16_t b[] = {0xf001, 0xffff, 1};
    uint16_t bo[3];
    // 0xf001 << 3 is 0x78008, kept to its low 16 bits 0x8008; 0xffff gives 0xfff8.
    ASSERT_EQ(DspShiftLeftU16(b, 3, bo, 3), DspStatusOk);
    EXPECT_EQ(std::vector<uint16_t>(bo, bo + 3), (std::vector<uint16_t>{0x8008, 0xfff8, 8}));
    // A count of 15 keeps only the lowest bit, now at the top; all three inputs are odd, so each
    // becomes 0x8000.
    ASSERT_EQ(DspShiftLeftU16(b, 15, bo, 3), DspStatusOk);
    EXPECT_EQ(std::vector<uint16_t>(bo, bo + 3), (std::vector<uint16_t>{0x8000, 0x8000, 0x8000}));

    int16_t c[] = {-32768, 32767, -5, 5, -1};
    // Floor division by 16: -32768 gives -2048, -5 gives -1 (floor of -0.3125), 5 gives 0.
    ASSERT_EQ(DspShiftRightI16InPlace(4, c, 5), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(c, c + 5), (std::vector<int16_t>{-2048, 2047, -1, 0, -1}));
    int16_t d[] = {-5, 5, -32768, 32767};
    // Twenty is past the width of 16, so only the sign remains.
    ASSERT_EQ(DspShiftRightI16InPlace(20, d, 4), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(d, d + 4), (std::vector<int16_t>{-1, 0, -1, 0}));
    int16_t e[] = {-5, 5};
    // A negative count fails and leaves the data as it was.
    EXPECT_EQ(DspShiftRightI16InPlace(-1, e, 2), DspStatusNegativeShift);
    EXPECT_EQ(std::vector<int16_t>(e, e + 2), (std::vector<int16_t>{-5, 5}));

    const int16_t f[] = {-32768, 32767, -2};
    int16_t fo[3];
    // Count 15 is width - 1: -2 / 32768 floors to -1, while 32767 falls to 0.
    ASSERT_EQ(DspShiftRightI16(f, 15, fo, 3), DspStatusOk);
    EXPECT_EQ(std::vector<int16_t>(fo, fo + 3), (std::vector<int16_t>{-1, 0, -1}));

    const int32_t g[] = {-7, 7, INT32_MIN, INT32_MAX};
    int32_t go[4];
    // A count of 40, past 32, gives -1 for negatives and 0 otherwise.
    ASSERT_EQ(DspShiftRightI32(g, 40, go, 4), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(go, go + 4), (std::vector<int32_t>{-1, 0, -1, 0}));
    // -7 >> 1 is floor(-3.5) = -4; 7 >> 1 is 3; the int32 ends halve exactly.
    ASSERT_EQ(DspShiftRightI32(g, 1, go, 4), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(go, go + 4), (std::vector<int32_t>{-4, 3, -1073741824, 1073741823}));
    // A null destination is reported even when the count would only copy.
    EXPECT_EQ(DspShiftRightI32(g, 0, nullptr, 4), DspStatusNullPointer);

    int32_t h[] = {1, 3, -1, INT32_MIN, 0x12345678};
    // At 31 only bit 0 survives, moved to the sign bit: odd inputs (1, 3, -1) give INT32_MIN, even
    // ones give 0.
    ASSERT_EQ(DspShiftLeftI32InPlace(31, h, 5), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(h, h + 5), (std::vector<int32_t>{INT32_MIN, INT32_MIN, INT32_MIN, 0, 0}));
    int32_t k[] = {INT32_MIN, -2, 64};
    // INT32_MIN and -2 both floor to -1; 64 falls to 0.
    ASSERT_EQ(DspShiftRightI32InPlace(31, k, 3), DspStatusOk);
    EXPECT_EQ(std::vector<int32_t>(k, k + 3), (std::vector<int32_t>{-1, -1, 0}));
    // The null vector is reported ahead of the negative count.
    EXPECT_EQ(DspShiftRightI32InPlace(-3, nullptr, 3), DspStatusNullPointer);

    uint16_t u[] = {0x8000, 0xffff};
    // Logical shifts fill with zeros: 0x8000 >> 4 is 0x0800, not a sign-filled value.
    ASSERT_EQ(DspShiftRightU16InPlace(4, u, 2), DspStatusOk);
    EXPECT_EQ(std::vector<uint16_t>(u, u + 2), (std::vector<uint16_t>{0x0800, 0x0fff}));

    uint8_t v[] = {0xff, 0x81};
    uint8_t vo[2] = {9, 9};
    // A null source fails before anything reaches the destination, which keeps its 9s.
    EXPECT_EQ(DspShiftLeftU8(nullptr, 8, vo, 2), DspStatusNullPointer);
    EXPECT_EQ(std::vector<uint8_t>(vo, vo + 2), (std::vector<uint8_t>{9, 9}));
    ASSERT_EQ(DspShiftLeftU8(v, 0, vo, 2), DspStatusOk);
    EXPECT_EQ(std::vector<uint8_t>(vo, vo + 2), (std::vector<uint8_t>{0xff, 0x81}));
    // 0xff << 7 is 0x7f80 and 0x81 << 7 is 0x4080; both keep the low byte 0x80.
    ASSERT_EQ(DspShiftLeftU8(v, 7, vo, 2), DspStatusOk);
    EXPECT_EQ(std::vector<uint8_t>(vo, vo + 2), (std::vector<uint8_t>{0x80, 0x80}));
    ASSERT_EQ(DspShiftRightU8(v, 7, vo, 2), DspStatusOk);
    EXPECT_EQ(std::vector<uint8_t>(vo, vo + 2), (std::vector<uint8_t>{1, 1}));
    // In place: 0xff >> 3 is 0x1f and 0x81 >> 3 is 0x10, then one left shift gives 0x3e and 0x20.
    ASSERT_EQ(DspShiftRightU8InPlace(3, v, 2), DspStatusOk);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 2), (std::vector<uint8_t>{0x1f, 0x10}));
    ASSERT_EQ(DspShiftLeftU8InPlace(1, v, 2), DspStatusOk);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 2), (std::vector<uint8_t>{0x3e, 0x20}));
}

// Every member at every count from -2 to width + 2 (and the int32 ends)
// against the arithmetic oracle, over values with the extremes mixed in.
TEST_P(ShiftTest, EveryCountMatchesOracle) {
    // 517 is odd, so it is not a whole multiple of any block of two or more elements.
    constexpr int32_t kLen = 517;
    // Four bytes per element covers the widest member; narrower members use only the front of the
    // buffer.
    std::vector<uint8_t> values(kLen * 4);
    FillWithExtremes(values.data(), values.size(), 31);
    for (const ShiftMember& m : Members()) {
        const bool inPlace = m.pattern == Pattern::kInPlaceZeroing || m.pattern == Pattern::kInPlaceSigned;
        const bool isSigned = m.kind == Kind::kArithmeticRight;
        // Both int32 ends plus every count from -2 to width + 2.
        std::vector<int32_t> shifts = {INT_MIN, INT_MAX};
        for (int32_t s = -2; s <= m.width + 2; ++s) shifts.push_back(s);
        for (int32_t s : shifts) {
            // For out-of-place members the destination starts as 0x77 bytes, which a failed call
            // must leave intact.
            std::vector<uint8_t> dst(values.size(), 0x77);
            // In-place members shift the destination, so it starts as a copy of the values.
            if (inPlace) dst = values;
            const std::vector<uint8_t> before = dst;
            // values is passed as src and never changed, so it still holds each element's input
            // for the oracle.
            const DspStatus st = m.call(values.data(), s, dst.data(), kLen);
            // Pointers are valid and the length positive, so the sign of the count alone decides
            // the status.
            ASSERT_EQ(st, s < 0 ? DspStatusNegativeShift : DspStatusOk) << m.name << " shift " << s;
            for (size_t i = 0; i < kLen; ++i) {
                const int64_t in = Element(values.data(), m.width, i, isSigned);
                const int64_t want = s < 0 ? Element(before.data(), m.width, i, isSigned)  // nothing written
                                           : Oracle(m.kind, m.width, in, s);
                ASSERT_EQ(Element(dst.data(), m.width, i, isSigned), want) << m.name << " shift " << s << " at " << i;
            }
        }
    }
}

DSP_INSTANTIATE_BUILD_TEST(ShiftTest);

// The dispatched rows give the generic build's bytes in every build.
TEST(ShiftEquivalence, DispatchedRows) {
    // Each name must match an entry of Members(); a missing one stops the test through ASSERT_NE.
    const char* rows[] = {"DspShiftRightI32", "DspShiftRightI16InPlace", "DspShiftRightI16", "DspShiftLeftI16InPlace",
                          "DspShiftRightI32InPlace", "DspShiftLeftU16", "DspShiftLeftI32InPlace"};
    for (const char* row : rows) {
        const ShiftMember* m = nullptr;
        for (const ShiftMember& candidate : Members())
            if (std::strcmp(candidate.name, row) == 0) m = &candidate;
        ASSERT_NE(m, nullptr) << row;
        const bool inPlaceMember = m->pattern == Pattern::kInPlaceZeroing || m->pattern == Pattern::kInPlaceSigned;
        // Bytes per element; every row here is 16- or 32-bit, which the two-way fill below relies
        // on.
        const size_t width = static_cast<size_t>(m->width / 8);
        // Counts inside the width, one short of it, exactly at it, and 77, past every width.
        for (int32_t s : {1, 5, m->width - 1, m->width, 77}) {
            SCOPED_TRACE(::testing::Message() << row << " shift " << s);
            CheckBuildsAgainstGeneric([&](const EquivalenceCase& c) {
                const size_t bytes = static_cast<size_t>(c.len) * width;
                // Offsets rounded down to the element's alignment.
                GuardedBuffer src(bytes, c.srcOffset - c.srcOffset % width), dst(bytes, c.dstOffset - c.dstOffset % width);
                auto fill = [&](GuardedBuffer& b, uint32_t seed) {
                    if (width == 2)
                        FillWithExtremes(b.as<int16_t>(), static_cast<size_t>(c.len), seed);
                    else
                        FillWithExtremes(b.as<int32_t>(), static_cast<size_t>(c.len), seed);
                };
                fill(src, c.seed);
                // A different seed keeps the destination's initial contents distinct from the
                // source.
                fill(dst, c.seed + 3);
                Outcome out;
                // Out-of-place members run "in place" with src == dst.
                const void* from = inPlaceMember || !c.inPlace ? src.data() : dst.data();
                out.status = m->call(from, s, dst.data(), c.len);
                out.bytes = dst.Bytes();
                EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact());
                return out;
            });
            // Stops at the first count with a failure rather than reporting the same fault for
            // every later count.
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace dsp::test
