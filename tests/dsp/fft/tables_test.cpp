// Bit reversal, sine and twiddle tables, and the self-checks of the
// long-double reference DFT the transform tests lean on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/fft/fft.h"
#include "tests/dsp/fft/reference_dft.h"

namespace dsp::test {
namespace {

// ---- Bit reversal ----

std::vector<int32_t> Table(int32_t k) {
    // Orders below 2 get no slots; order k gets 2^(k-2)+1. Eight entries of -99 follow, so a write
    // past the table shows. The returned end must be the first 16-byte boundary at or after the
    // last slot.
    const size_t slots = k >= 2 ? (size_t{1} << (k - 2)) + 1 : 0;
    std::vector<int32_t> table(slots + 8, -99);
    int32_t* const end = DspBitRevTableInit(k, table.data());
    if (k < 2) {
        EXPECT_EQ(end, table.data());
    } else {
        const auto after = reinterpret_cast<uintptr_t>(table.data() + slots);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(end), (after + 15) & ~uintptr_t{15});
    }
    return table;
}

TEST(BitReversalTest, TablesOfSmallOrders) {
    const std::vector<std::vector<int32_t>> expected = {
        {}, {}, {0, 0}, {0, 4, 0}, {4, 8, 0, 12, 0}, {4, 16, 12, 24, 0, 28, 20, 8, 0}};
    for (int32_t k = 0; k <= 5; ++k) {
        const std::vector<int32_t> table = Table(k);
        // Each expected table has exactly the 2^(k-2)+1 slots allocated for orders 2 to 5, so this
        // prefix is the whole table.
        const std::vector<int32_t> used(table.begin(), table.begin() + static_cast<ptrdiff_t>(expected[k].size()));
        EXPECT_EQ(used, expected[k]) << "order " << k;
        // Nothing past the table is written (orders 0 and 1: nothing at all).
        EXPECT_TRUE(std::all_of(table.begin() + static_cast<ptrdiff_t>(expected[k].size()), table.end(),
                                [](int32_t v) { return v == -99; }))
            << "order " << k;
    }
}

// rev(i) of every k-bit index, from rev(i >> 1).
std::vector<uint32_t> Reversals(int32_t k) {
    std::vector<uint32_t> rev(size_t{1} << k, 0);
    // Each reversal shifts its parent's reversal down one bit and puts bit 0 of i on top; with k =
    // 3, rev[6] = rev[3] >> 1 = 6 >> 1 = 3, i.e. 110 to 011. For k = 0 the loop body never runs.
    for (size_t i = 1; i < rev.size(); ++i)
        rev[i] = (rev[i >> 1] >> 1) | (static_cast<uint32_t>(i & 1) << (k - 1));
    return rev;
}

// Elements of `Width` bytes carrying their index: 32 bits as a float NaN
// with the index as payload, 64 bits as a double NaN, 128 bits as the index
// and its complement.
template <size_t Width>
std::vector<uint8_t> Indexed(size_t n) {
    // Every element gets a distinct byte pattern, so a misplaced, duplicated or dropped element
    // shows in the byte comparison. Indices up to 2^20 - 1 fit below the NaN bits set in the
    // 32-bit pattern.
    std::vector<uint8_t> v(n * Width);
    for (size_t i = 0; i < n; ++i) {
        uint64_t words[2] = {0, 0};
        if (Width == 4) words[0] = 0x7fc00000u | i;
        if (Width == 8) words[0] = 0x7ff8000000000000u | i;
        if (Width == 16) words[0] = i, words[1] = ~uint64_t{i};
        std::memcpy(v.data() + i * Width, words, Width);
    }
    return v;
}

template <size_t Width>
void CheckMovers(void (*inPlace)(void*, int32_t, const int32_t*),
                 void (*copy)(const void*, void*, int32_t, const int32_t*)) {
    // Orders 0 through 20 run each mover on N = 2^k elements with that order's table.
    for (int32_t k = 0; k <= 20; ++k) {
        SCOPED_TRACE(::testing::Message() << "width " << Width * 8 << " order " << k);
        const size_t n = size_t{1} << k;
        const std::vector<int32_t> table = Table(k);
        const std::vector<uint8_t> src = Indexed<Width>(n);
        const std::vector<uint32_t> rev = Reversals(k);
        std::vector<uint8_t> expected(src.size());
        // The expected order is built naively: element i goes to place rev[i].
        for (size_t i = 0; i < n; ++i) std::memcpy(&expected[rev[i] * Width], &src[i * Width], Width);
        std::vector<uint8_t> data = src, copied(src.size());
        inPlace(data.data(), static_cast<int32_t>(n), table.data());
        EXPECT_TRUE(data == expected);
        // The copy reads the untouched source, so it is checked independently of the in-place
        // result.
        copy(src.data(), copied.data(), static_cast<int32_t>(n), table.data());
        EXPECT_TRUE(copied == expected);
        // Bit reversal is its own inverse, so a second in-place pass must restore the source
        // exactly.
        inPlace(data.data(), static_cast<int32_t>(n), table.data());
        EXPECT_TRUE(data == src);
    }
}

TEST(BitReversalTest, MoversEqualNaiveReversal) {
    CheckMovers<4>(&DspBitRevInPlace32, &DspBitRevCopy32);
    CheckMovers<8>(&DspBitRevInPlace64, &DspBitRevCopy64);
    CheckMovers<16>(&DspBitRevInPlace128, &DspBitRevCopy128);
}

// ---- Sine and twiddle tables ----

// sin(2 pi r/M) in long double, exact where the value is 0 or +-1.
long double TrueSin(int64_t r, int64_t m) {
    // Reduces r into [0, M) even when it is negative; multiples of M/4 are answered exactly, e.g.
    // M = 16: r = 4 gives 1, r = 12 gives -1, r = 8 gives 0.
    r = ((r % m) + m) % m;
    if (r == 0 || 2 * r == m) return 0.0L;
    if (4 * r == m) return 1.0L;
    if (4 * r == 3 * m) return -1.0L;
    const long double pi = 3.141592653589793238462643383279502884L;
    return std::sin(2 * pi * static_cast<long double>(r) / static_cast<long double>(m));
}

// Within one ulp of T of the true value, beyond the error that the table's
// definition itself carries: the angle i x is formed in double (x = 2 pi/N
// rounded), which may move a double entry by up to one more double ulp.
template <class T>
bool WithinOneUlp(T v, long double truth) {
    // ulp is the distance from |truth|, rounded to T, up to the next larger T; angleError bounds
    // what one double rounding of the angle can move the result, in proportion to |truth|.
    const T t = static_cast<T>(std::fabs(truth));
    const long double ulp = static_cast<long double>(std::nextafter(t, std::numeric_limits<T>::infinity()) - t);
    const long double angleError = std::fabs(truth) * std::numeric_limits<double>::epsilon();
    return std::fabs(static_cast<long double>(v) - truth) <= ulp + angleError;
}

TEST(SineTableTest, EntriesAreTheRoundedDoubleSineAndCosine) {
    for (int32_t a = 2; a <= 20; ++a) {
        SCOPED_TRACE(::testing::Message() << "order " << a);
        const size_t n = size_t{1} << a, quarter = n / 4;
        std::vector<float> f(quarter + 8, -5.0f);
        std::vector<double> d(quarter + 8, -5.0);
        // Each returns the first 16-byte boundary at or after its quarter+1 entries, the sine from
        // 0 through the quarter turn.
        const float* fend = DspSinTableF32(a, f.data());
        const double* dend = DspSinTableF64(a, d.data());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fend),
                  (reinterpret_cast<uintptr_t>(f.data() + quarter + 1) + 15) & ~uintptr_t{15});
        EXPECT_EQ(reinterpret_cast<uintptr_t>(dend),
                  (reinterpret_cast<uintptr_t>(d.data() + quarter + 1) + 15) & ~uintptr_t{15});
        EXPECT_TRUE(f[0] == 0.0f && !std::signbit(f[0]) && d[0] == 0.0 && !std::signbit(d[0]));
        EXPECT_TRUE(f[quarter] == 1.0f && d[quarter] == 1.0);
        // The sentinel right after entry N/4 must be untouched.
        EXPECT_TRUE(f[quarter + 1] == -5.0f && d[quarter + 1] == -5.0);
        const double x = 6.283185307179586 / static_cast<double>(n);
        size_t mismatches = 0;
        for (size_t i = 0; i <= quarter; ++i) {
            // Entries up to N/8 must equal std::sin of i x bit for bit, later ones std::cos of
            // (N/4 - i) x, so every angle used is at most an eighth turn; float entries must equal
            // that double rounded to float.
            const double v = i <= n / 8 ? std::sin(static_cast<double>(i) * x)
                                        : std::cos(static_cast<double>(quarter - i) * x);
            if (d[i] != v || f[i] != static_cast<float>(v)) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

template <class T>
void CheckTwiddles(int32_t maxOrder, uint8_t* (*twiddles)(int32_t, const T*, int32_t, uint8_t*),
                   T* (*sineTable)(int32_t, T*)) {
    for (int32_t m = 2; m <= maxOrder; ++m) {
        SCOPED_TRACE(::testing::Message() << "order " << m);
        const int64_t count = int64_t{1} << m, quarter = count / 4;
        // Built from its own order's sine table and from one two orders up
        // (stride 4): the same table.
        std::vector<T> sine(static_cast<size_t>(count) + 8), sineUp(static_cast<size_t>(count) + 8);
        sineTable(m, sine.data());
        sineTable(m + 2, sineUp.data());
        // For each j from 0 to M/4 the table stores W^j, W^(2j) and W^(3j) as re/im pairs: six
        // values per j.
        std::vector<T> table(6 * static_cast<size_t>(quarter + 1) + 8), tableUp(table.size());
        uint8_t* const end = twiddles(m, sine.data(), m, reinterpret_cast<uint8_t*>(table.data()));
        // The third argument is the order of the sine table passed; with order m+2 the twiddles
        // read every fourth entry and must still match the first table byte for byte.
        twiddles(m, sineUp.data(), m + 2, reinterpret_cast<uint8_t*>(tableUp.data()));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(end),
                  (reinterpret_cast<uintptr_t>(table.data() + 6 * (quarter + 1)) + 15) & ~uintptr_t{15});
        EXPECT_EQ(std::memcmp(table.data(), tableUp.data(), table.size() * sizeof(T)), 0);
        // W^(M/4) = (+0, -1) exactly.
        const T* last = table.data() + 6 * quarter;
        EXPECT_TRUE(last[0] == 0 && !std::signbit(last[0]) && last[1] == -1);
        // The magnitude of every twiddle component must be found exactly among these sorted
        // entries, so each one is a sine table entry up to sign.
        std::vector<T> entries(sine.begin(), sine.begin() + quarter + 1);
        std::sort(entries.begin(), entries.end());
        for (int64_t j = 0; j <= quarter; ++j) {
            for (int64_t p = 1; p <= 3; ++p) {
                const T re = table[static_cast<size_t>(6 * j + 2 * (p - 1))];
                const T im = table[static_cast<size_t>(6 * j + 2 * (p - 1) + 1)];
                // The M/4 offset turns the sine into the cosine; pj runs up to 3M/4, which TrueSin
                // reduces, e.g. p = 3, j = M/4 gives r = M, reduced to 0, the cosine of three
                // quarter turns.
                EXPECT_TRUE(WithinOneUlp(re, TrueSin(p * j + count / 4, count))) << j << " " << p;
                EXPECT_TRUE(WithinOneUlp(im, -TrueSin(p * j, count))) << j << " " << p;
                for (const T v : {re, im})
                    EXPECT_TRUE(std::binary_search(entries.begin(), entries.end(), std::fabs(v))) << j << " " << p;
            }
        }
    }
}

TEST(TwiddleTableTest, EveryValueIsASineEntryWithinOneUlp) {
    // Float tables go to order 10 and double to order 9; each order also builds a sine table two
    // orders up.
    CheckTwiddles<float>(10, &DspFftTwiddlesF32, &DspSinTableF32);
    CheckTwiddles<double>(9, &DspFftTwiddlesF64, &DspSinTableF64);
}

// ---- The oracle itself ----

TEST(ReferenceDftTest, ImpulseParsevalAndInverse) {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (const size_t n : {1u, 2u, 8u, 60u, 256u}) {
        std::vector<CxL> impulse(n);
        // For N > 1, a unit impulse at place 1 must give bin k = e^(-2 pi i k/N); for N = 1 the
        // impulse is the only sample and its spectrum is 1.
        impulse[n > 1 ? 1 : 0] = 1;
        const std::vector<CxL> spectrum = ReferenceDft(impulse, false);
        for (size_t k = 0; k < n; ++k) {
            const long double angle = n > 1 ? -2 * pi * static_cast<long double>(k) / static_cast<long double>(n) : 0;
            EXPECT_LE(std::abs(spectrum[k] - CxL(std::cos(angle), std::sin(angle))), 1e-17L) << n << " " << k;
        }
        TestSignal signal(3);
        std::vector<CxL> x(n);
        for (CxL& v : x) v = CxL(signal.Next(), signal.Next());
        // Both passes are unscaled, so the round trip returns N x, checked with a tolerance
        // growing with N.
        const std::vector<CxL> forward = ReferenceDft(x, false), back = ReferenceDft(forward, true);
        long double energy = 0, spectral = 0;
        for (size_t k = 0; k < n; ++k) {
            energy += std::norm(x[k]);
            spectral += std::norm(forward[k]);
            EXPECT_LE(std::abs(back[k] - static_cast<long double>(n) * x[k]), 1e-15L * static_cast<long double>(n));
        }
        // Parseval for the unscaled transform: sum |X|^2 = N sum |x|^2.
        EXPECT_NEAR(static_cast<double>(spectral / (static_cast<long double>(n) * energy)), 1.0, 1e-15);
    }
}

TEST(ReferenceDftTest, PackingsOfTheEightPointExample) {
    std::vector<CxL> x(8);
    for (size_t k = 0; k < 8; ++k) x[k] = static_cast<long double>(k + 1);
    const std::vector<CxL> spectrum = ReferenceDft(x, false);
    const std::vector<long double> tail = PackRealSpectrum(spectrum, DspFftLayoutTail);
    // The samples 1 to 8 give X0 = 36, X4 = -4 and X_k = -4 + 4i cot(pi k/8) for k from 1 to 3,
    // with imaginary parts 9.656854, 4 and 1.656854, in Tail order.
    const std::vector<double> expected{36, -4, 9.656854, -4, 4, -4, 1.656854, -4};
    ASSERT_EQ(tail.size(), 8u);
    for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(static_cast<double>(tail[k]), expected[k], 1e-6);
    for (const DspFftRealLayout layout : {DspFftLayoutHead, DspFftLayoutTail, DspFftLayoutBins}) {
        // Each layout must unpack to the reference spectrum, including the conjugate upper half.
        const std::vector<CxL> back = UnpackRealSpectrum(PackRealSpectrum(spectrum, layout), layout, 8);
        EXPECT_LE(RelativeRms(back, spectrum), 1e-18L);
    }
}

}  // namespace
}  // namespace dsp::test
