// Bit-reversal permutations of N = 2^k elements: element i moves to rev(i),
// the reversal of the k bits of i.
//
// The table of order k >= 2 (Q = N/4 int32 slots plus one) lists the middle
// k-2 bits j of an index i = (u, j, v) as element offsets 4j: first the pairs
// (4j, 4 rev2(j)) with j < rev2(j) in increasing j, then a zero; then, from
// slot Q-1 downward in increasing j, the self-reversed j; slot Q holds 0.  As
// rev(u, j, v) = (v, rev2(j), u), one entry moves four pairs of elements.
// The movers copy raw bits (a float NaN keeps its payload).
#include "dsp/fft/fft.h"

#include "dsp/core/build_begin.h"

namespace {

template <size_t Width>
struct Element {
    unsigned char bytes[Width];
};

template <size_t Width>
void InPlace(void* data, int32_t n, const int32_t* table) {
    if (n < 4) return;
    using E = Element<Width>;
    E* d = static_cast<E*>(data);
    const size_t h = static_cast<size_t>(n) / 2;
    const auto swap = [d](size_t x, size_t y) {
        const E t = d[x];
        d[x] = d[y];
        d[y] = t;
    };
    const int32_t* entry = table;
    for (; *entry != 0; entry += 2) {
        const size_t a = static_cast<size_t>(entry[0]) >> 1, b = static_cast<size_t>(entry[1]) >> 1;
        swap(a, b);
        swap(a + 1, h + b);
        swap(h + a, b + 1);
        swap(h + a + 1, h + b + 1);
    }
    // j = 0 (never listed) first, then the self-reversed j after the zero.
    size_t a = 0;
    for (;;) {
        swap(a + 1, h + a);
        ++entry;
        if (*entry == 0) break;
        a = static_cast<size_t>(*entry) >> 1;
    }
}

template <size_t Width>
void Copy(const void* src, void* dst, int32_t n, const int32_t* table) {
    using E = Element<Width>;
    const E* s = static_cast<const E*>(src);
    E* d = static_cast<E*>(dst);
    const size_t last = static_cast<size_t>(n) - 1;
    if (n < 8) {
        d[0] = s[0];
        d[last] = s[last];
        if (n > 2) {
            d[1] = s[2];
            d[2] = s[1];
        }
        return;
    }
    const size_t h = static_cast<size_t>(n) / 2;
    const int32_t* entry = table;
    for (; *entry != 0; entry += 2) {
        const size_t a = static_cast<size_t>(entry[0]) >> 1, b = static_cast<size_t>(entry[1]) >> 1;
        d[b] = s[a];
        d[b + 1] = s[h + a];
        d[a] = s[b];
        d[a + 1] = s[h + b];
        d[h + b] = s[a + 1];
        d[h + b + 1] = s[h + a + 1];
        d[h + a] = s[b + 1];
        d[h + a + 1] = s[h + b + 1];
    }
    size_t a = 0;
    for (;;) {
        d[a] = s[a];
        d[a + 1] = s[h + a];
        d[h + a] = s[a + 1];
        d[h + a + 1] = s[h + a + 1];
        ++entry;
        if (*entry == 0) break;
        a = static_cast<size_t>(*entry) >> 1;
    }
}

}  // namespace

int32_t* DspBitRevTableInit(int32_t k, int32_t* table) {
    if (k < 2) return table;
    const int32_t q = int32_t{1} << (k - 2);
    int32_t front = 0, back = q - 1, h = 0;
    for (int32_t j = 1; j < q; ++j) {
        // h steps to rev2(j) by the reversed increment.
        int32_t l = q / 2;
        while (l <= h) {
            h -= l;
            l /= 2;
        }
        h += l;
        if (j < h) {
            table[front] = 4 * j;
            table[front + 1] = 4 * h;
            front += 2;
        } else if (j == h) {
            table[back--] = 4 * j;
        }
    }
    table[front] = 0;
    table[q] = 0;
    const uintptr_t end = reinterpret_cast<uintptr_t>(table + q + 1);
    return reinterpret_cast<int32_t*>((end + 15) & ~uintptr_t{15});
}

void DspBitRevInPlace32(void* data, int32_t n, const int32_t* table) { InPlace<4>(data, n, table); }
void DspBitRevInPlace64(void* data, int32_t n, const int32_t* table) { InPlace<8>(data, n, table); }
void DspBitRevInPlace128(void* data, int32_t n, const int32_t* table) { InPlace<16>(data, n, table); }
void DspBitRevCopy32(const void* src, void* dst, int32_t n, const int32_t* table) { Copy<4>(src, dst, n, table); }
void DspBitRevCopy64(const void* src, void* dst, int32_t n, const int32_t* table) { Copy<8>(src, dst, n, table); }
void DspBitRevCopy128(const void* src, void* dst, int32_t n, const int32_t* table) { Copy<16>(src, dst, n, table); }

#include "dsp/core/build_end.h"
