// Transforms above the radix range: float complex orders 11 to 30, double 10
// to 30 (a real spec reaches them through its complex transform of half the
// length).  The family executor has bit-reversed the data already; one of two
// paths, chosen per order by the split table, finishes the transform in place:
//
//   decomposition  N = A x B: A = 2^s rows of B points, each transformed on
//                  its own (by the radix kernel, by a nested decomposition, or
//                  by the blocked path), then every column of A values is
//                  multiplied by its factors and transformed by the A-point
//                  radix kernel, four columns at a time in the work area;
//   blocked        blocks of the radix kernel's largest size, joined by
//                  radix-2 merge passes walked in strips.
//
// The row kernels and blocks apply the direction's scaling, so no pass runs
// at the end.  Every twiddle, merge and column factor is laid once at create
// or init from the record's sine table (copies and 0 - v negations only), into
// one area: the innermost leaf's tables first, then from the deepest level up
// each level's A-point twiddles and column factors, each table at the
// 16-aligned end of the one before.
//
// The compact layout.  The x86-64 SIMD builds keep the tables of an order
// below their own large-order start within the budget of a radix twiddle
// table of that order (8N+23 rounded down to 16 bytes, double 16(N+1)), which
// the column factors alone (N complex values) would fill: they lay the same
// leaf, blocked and level tables but no column factors (`levelFactors` null);
// after the top level's twiddles comes the quarter sine table of the
// transform's order (`crossMergeTable`), and the column passes read each
// factor off it, the same value the factor table would hold.  Every build's
// executor follows the record, so a spec of either layout runs anywhere.
//
// Build-local: included inside the build region of a kernel file, before
// dsp/fft/float_family.h (whose traits it reads).
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif
#ifndef DSP_FFT_LARGE_PATHS_H
#define DSP_FFT_LARGE_PATHS_H

namespace fft {
namespace {  // one translation unit per build uses these: no symbol leaves it

template <class T>
struct FamilyTraits;
template <class T>
struct LargeTraits;

template <>
struct LargeTraits<float> {
    static constexpr int32_t kLeafOrder = 10;    // rows up to 1024 points run the radix kernel
    static constexpr int32_t kMaxLevels = 2;
    static constexpr size_t kStrip = 128;        // complex values per half-block strip of a merge pass
    // log2 of the row count per order (11 and up); 0 selects the blocked path.
    static constexpr int32_t kSplit[31] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // 0..10: radix range
                                           0, 0, 5, 6, 7, 8, 8, 8, 10, 10,         // 11..20
                                           10, 10, 8, 8, 10, 10, 10, 10, 10, 10};  // 21..30
};

template <>
struct LargeTraits<double> {
    static constexpr int32_t kLeafOrder = 9;
    static constexpr int32_t kMaxLevels = 3;
    static constexpr size_t kStrip = 64;
    static constexpr int32_t kSplit[31] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // 0..9: radix range
                                           0, 0, 4, 5, 6, 7, 7, 8, 9, 9,       // 10..19
                                           9, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};   // 20..30
};

// Complex data as the paths see it: interleaved in one array, or split in
// two.  At(k) is the view from value k on; Radix runs the radix kernel of the
// layout on n values there, ScaleBy scales them.
template <class T>
struct InterleavedRows : Interleaved<T> {
    InterleavedRows At(size_t k) const { return {{this->data + 2 * k}}; }
    template <bool Inverse>
    void Radix(size_t n, const T* table) const { RadixComplex<Inverse>(this->data, n, table); }
    void ScaleBy(size_t n, T factor) const { Scale(this->data, 2 * n, factor); }
};
template <class T>
struct SplitRows : SplitArrays<T> {
    SplitRows At(size_t k) const { return {{this->re + k, this->im + k}}; }
    template <bool Inverse>
    void Radix(size_t n, const T* table) const { RadixSplit<Inverse>(this->re, this->im, n, table); }
    void ScaleBy(size_t n, T factor) const {
        Scale(this->re, n, factor);
        Scale(this->im, n, factor);
    }
};

template <class T>
struct Large {
    using Traits = LargeTraits<T>;
    using Elem = FamilyTraits<T>;
    using Spec = typename Elem::Spec;
    static constexpr int32_t kLeaf = Traits::kLeafOrder;

    static constexpr int32_t SplitOf(int32_t k) { return Traits::kSplit[k]; }
    // Bytes of the merge table of an n-point blocked transform (n/4 complex
    // values), and of the block kernel's twiddles.
    static constexpr int64_t MergeBytes(int64_t n) { return Elem::RealTableBytes(n); }
    static constexpr int64_t BlockTwiddleBytes() { return Elem::TwiddleBytes(Points(kLeaf)); }
    static constexpr int64_t kComplexBytes = 2 * static_cast<int64_t>(sizeof(T));

    // ---- Shape ----

    // The decomposition levels of order k from the top: their splits, the
    // count as result, and the order of the rows at the deepest level (or of
    // the whole transform when it is blocked).  A leaf above kLeaf is blocked.
    static int32_t Shape(int32_t k, int32_t* splits, int32_t* leafOrder) {
        int32_t levels = 0;
        while (k > kLeaf && SplitOf(k) != 0) {
            splits[levels++] = SplitOf(k);
            k -= SplitOf(k);
        }
        *leafOrder = k;
        return levels;
    }

    // ---- Sizes ----

    // Table area, init scratch and work bytes of order k (above the radix range).
    static void Sizes(int32_t k, int64_t& tables, int64_t& init, int64_t& work) {
        if (SplitOf(k) == 0) {
            tables = MergeBytes(Points(k)) + BlockTwiddleBytes();
            init = 0;
            work = 0;
            return;
        }
        SizesStep(k, 0, tables, init, work);
    }

    static void SizesStep(int32_t k, int32_t depth, int64_t& tables, int64_t& init, int64_t& work) {
        const int32_t s = SplitOf(k), d = k - s;
        const int64_t rows = Points(s);
        if (d <= kLeaf) {
            tables = Elem::TwiddleBytes(Points(d));
            init = 0;
            work = 0;
        } else if (SplitOf(d) != 0) {
            SizesStep(d, depth + 1, tables, init, work);
        } else {
            tables = MergeBytes(Points(d)) + BlockTwiddleBytes();
            init = 0;
            work = 0;
        }
        // The A-point twiddles and the column factors; in the scratch a swap
        // table of order s and four columns of A values.
        tables += Elem::TwiddleBytes(rows) + kComplexBytes * Points(k);
        init += RoundDown16((rows / 4) * 4 + 19) + 4 * kComplexBytes * rows;
        work = std::max(work, 4 * kComplexBytes * rows);
    }

    // ---- Tables ----

    // W^p = e^(-2 pi i p/N), 0 <= p < N = 2^K, from the sine table of order a.
    static Cx<T> Circle(const T* sine, int32_t a, int32_t kOrder, int64_t p) {
        const int64_t n = Points(kOrder), q = n / 4, e = Points(a - kOrder);
        const auto s = [&](int64_t i) { return sine[i * e]; };
        if (p <= q) return {s(q - p), T{0} - s(p)};
        if (p <= 2 * q) return {T{0} - s(p - q), T{0} - s(2 * q - p)};
        if (p <= 3 * q) return {T{0} - s(3 * q - p), s(p - 2 * q)};
        return {s(p - 3 * q), s(n - p)};
    }

    // Merge table of order m: entries i < 2^m/4 of W^i.
    static uint8_t* MergeTable(int32_t m, const T* sine, int32_t a, uint8_t* out) {
        const int64_t quarter = Points(m) / 4, c = Points(a - m);
        T* table = reinterpret_cast<T*>(out);
        for (int64_t i = 0; i < quarter; ++i) {
            table[2 * i] = sine[(quarter - i) * c];
            table[2 * i + 1] = T{0} - sine[i * c];
        }
        return RoundUp16(reinterpret_cast<uint8_t*>(table + 2 * quarter));
    }

    // The blocked path's tables: the block kernel's twiddles, then the merge
    // table of order m.
    static uint8_t* BlockTables(Spec* spec, int32_t m, const T* sine, int32_t a, uint8_t* area) {
        spec->twiddles = reinterpret_cast<T*>(area);
        uint8_t* end = Elem::Twiddles(kLeaf, sine, a, area);
        spec->blockMergeTable = reinterpret_cast<T*>(end);
        spec->workBytes = 0;
        return MergeTable(m, sine, a, end);
    }

    // Lays every table of order k into area; returns the 16-aligned end.
    // Without `scratch` the layout is the compact one (no column factors).
    static uint8_t* Init(Spec* spec, int32_t k, const T* sine, int32_t a, uint8_t* area, uint8_t* scratch) {
        if (SplitOf(k) == 0) return BlockTables(spec, k, sine, a, area);
        uint8_t* end = InitStep(spec, k, sine, a, 0, area, scratch);
        if (scratch != nullptr) return end;
        // The compact layout's quarter sine table of order k.
        const int64_t quarter = Points(k) / 4, stride = Points(a - k);
        T* table = reinterpret_cast<T*>(end);
        spec->crossMergeTable = table;
        for (int64_t i = 0; i <= quarter; ++i) table[i] = sine[i * stride];
        return RoundUp16(reinterpret_cast<uint8_t*>(table + quarter + 1));
    }

    static uint8_t* InitStep(Spec* spec, int32_t k, const T* sine, int32_t a, int32_t depth, uint8_t* area,
                             uint8_t* scratch) {
        const int32_t s = SplitOf(k), d = k - s;
        const int64_t rows = Points(s), cols = Points(d);
        uint8_t* e0 = nullptr;
        if (d <= kLeaf) {
            spec->twiddles = reinterpret_cast<T*>(area);
            spec->workBytes = 0;
            e0 = Elem::Twiddles(d, sine, a, area);
        } else if (SplitOf(d) != 0) {
            e0 = InitStep(spec, d, sine, a, depth + 1, area, scratch);
        } else {
            e0 = BlockTables(spec, d, sine, a, area);
        }
        spec->levelTwiddles[depth] = reinterpret_cast<T*>(e0);
        uint8_t* e1 = Elem::Twiddles(s, sine, a, e0);
        if (scratch == nullptr) {  // compact: no column factors
            spec->levelFactors[depth] = nullptr;
            return e1;
        }
        spec->levelFactors[depth] = reinterpret_cast<T*>(e1);

        // Four columns of A values, then the swap table of order s.
        T* columns = reinterpret_cast<T*>(scratch);
        int32_t* swap = reinterpret_cast<int32_t*>(scratch + 4 * kComplexBytes * rows);
        static_cast<void>(DspBitRevTableInit(s, swap));
        T* out = reinterpret_cast<T*>(e1);
        const int32_t r32 = static_cast<int32_t>(rows);
        for (int64_t g = 0; g < cols / 4; ++g) {
            for (int64_t t = 0; t < 4; ++t) {
                T* column = columns + 2 * t * rows;
                for (int64_t j = 0; j < rows; ++j) {
                    const Cx<T> w = Circle(sine, a, k, (4 * g + t) * j);
                    column[2 * j] = w.re;
                    column[2 * j + 1] = w.im;
                }
                Elem::RevComplexInPlace(column, r32, swap);
            }
            for (int64_t r = 0; r < rows; ++r) {
                for (int64_t t = 0; t < 4; ++t) {
                    *out++ = columns[2 * (t * rows + r)];
                    *out++ = columns[2 * (t * rows + r) + 1];
                }
            }
        }
        spec->workBytes = std::max(spec->workBytes, static_cast<int32_t>(4 * kComplexBytes * rows));
        return e1 + kComplexBytes * Points(k);
    }

    // ---- Transforms (data bit-reversed on entry, natural order on exit) ----

    template <bool Inverse, class Rows>
    static void Run(const Spec* spec, const Rows& data, int32_t k, uint8_t* work) {
        if (SplitOf(k) != 0) Level<Inverse>(spec, data, k, k, 0, reinterpret_cast<T*>(work));
        else Blocked<Inverse>(spec, data, static_cast<size_t>(Points(k)));
    }

    // r with its low s bits reversed.
    static size_t Reversed(size_t r, int32_t s) {
        size_t out = 0;
        for (int32_t b = 0; b < s; ++b, r >>= 1) out = (out << 1) | (r & 1);
        return out;
    }

    // A level of order k within a transform of order top.
    template <bool Inverse, class Rows>
    static void Level(const Spec* spec, const Rows& data, int32_t top, int32_t k, int32_t depth, T* work) {
        const int32_t s = SplitOf(k), d = k - s;
        const size_t rows = static_cast<size_t>(Points(s)), cols = static_cast<size_t>(Points(d));
        const bool scaled = (Inverse ? spec->scaleInverse : spec->scaleForward) == 1;
        for (size_t r = 0; r < rows; ++r) {
            const Rows row = data.At(r * cols);
            if (d <= kLeaf) {
                row.template Radix<Inverse>(cols, spec->twiddles);
                if (scaled) row.ScaleBy(cols, spec->scaleFactor);
            } else if (SplitOf(d) != 0) {
                Level<Inverse>(spec, row, top, d, depth + 1, work);
            } else {
                Blocked<Inverse>(spec, row, cols);
            }
        }
        // Columns, four at a time: twiddled into the work area, transformed
        // there (bit-reversed in, natural out), written back.  The factor of
        // column c in row r is W^(c rev(r)) of the level's order, read from
        // the factor table in turn or, in the compact layout, off the sine
        // table.
        const T* factors = spec->levelFactors[depth];
        const T* twiddles = spec->levelTwiddles[depth];
        const Interleaved<T> area{work};
        for (size_t c0 = 0; c0 < cols; c0 += 4) {
            for (size_t r = 0; r < rows; ++r) {
                const int64_t rr = factors != nullptr ? 0 : static_cast<int64_t>(Reversed(r, s));
                for (size_t t = 0; t < 4; ++t) {
                    Cx<T> w;
                    if (factors != nullptr) {
                        w = Cx<T>{factors[0], factors[1]};
                        factors += 2;
                    } else {
                        w = Circle(spec->crossMergeTable, top, k, static_cast<int64_t>(c0 + t) * rr);
                    }
                    area.Store(t * rows + r, Twiddle<Inverse>(data.Load(r * cols + c0 + t), w));
                }
            }
            for (size_t t = 0; t < 4; ++t) RadixComplex<Inverse>(work + 2 * t * rows, rows, twiddles);
            for (size_t r = 0; r < rows; ++r) {
                for (size_t t = 0; t < 4; ++t) data.Store(r * cols + c0 + t, area.Load(t * rows + r));
            }
        }
    }

    template <bool Inverse, class Rows>
    static void Blocked(const Spec* spec, const Rows& data, size_t n) {
        const size_t block = static_cast<size_t>(Points(kLeaf));
        const bool scaled = (Inverse ? spec->scaleInverse : spec->scaleForward) == 1;
        for (size_t b = 0; b < n; b += block) {
            const Rows rows = data.At(b);
            rows.template Radix<Inverse>(block, spec->twiddles);
            if (scaled) rows.ScaleBy(block, spec->scaleFactor);
        }
        Merge<Inverse>(data, n, block, spec->blockMergeTable);
    }

    // Radix-2 passes from blocks of `length` up to n.  The twiddle of column
    // j of a pass of length L is W_2L^j, from the table of order log2 n as
    // T[j n/2L] below L/2 and -i T[(j - L/2) n/2L] above (inverse: conjugates,
    // +i).  Each pass walks strips: kStrip values of every first half with the
    // matching values of its second half, for every block pair in turn.
    template <bool Inverse, class Rows>
    static void Merge(const Rows& data, size_t n, size_t length, const T* table) {
        for (; length < n; length *= 2) {
            const size_t stride = n / (2 * length), half = length / 2;
            for (size_t j0 = 0; j0 < length; j0 += Traits::kStrip) {
                for (size_t base = 0; base < n; base += 2 * length) {
                    for (size_t j = j0; j < j0 + Traits::kStrip; ++j) {
                        const Cx<T> w = j < half ? Cx<T>{table[2 * j * stride], table[2 * j * stride + 1]}
                                                 : MinusI(Cx<T>{table[2 * (j - half) * stride],
                                                                table[2 * (j - half) * stride + 1]});
                        const auto t = Twiddle<Inverse>(data.Load(base + length + j), w);
                        const auto e = data.Load(base + j);
                        data.Store(base + j, e + t);
                        data.Store(base + length + j, e - t);
                    }
                }
            }
        }
    }
};

}  // namespace
}  // namespace fft

#endif  // DSP_FFT_LARGE_PATHS_H
