// The life cycle and executors of the float and double families, one
// template over the element type T; FamilyTraits<T> holds what differs (the
// record, the kinds, the radix limit, the byte rules of the tables, the
// factor's precision and the table builders).
//
// A created spec is a header block plus one block per table (swap table,
// twiddles, for the real kind the two real tables); an initialised spec lies
// in caller memory: the header at the memory rounded up to 16, the swap table
// right after the header, every later table at the 16-aligned end of the one
// before.  The sine table every table is computed from lives in a temporary
// block (Create) or in the caller's init buffer (Init).  A real spec of order
// k holds the tables of its complex transform of order k-1.
//
// Build-local: included inside the build region of a kernel file.
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif
#ifndef DSP_FFT_FLOAT_FAMILY_H
#define DSP_FFT_FLOAT_FAMILY_H

namespace fft {
namespace {  // one translation unit per build uses these: no symbol leaves it

template <class T>
struct FamilyTraits;

template <>
struct FamilyTraits<float> {
    using Spec = DspFftSpecF32;
    static constexpr int32_t kComplex = DspFftKindCplxF32, kSplit = DspFftKindSplitF32, kReal = DspFftKindRealF32;
    static constexpr int32_t kRadixMaxOrder = 10;
    // Twiddle block of an M-point table; one real table of N points.
    static constexpr int64_t TwiddleBytes(int64_t m) { return RoundDown16(8 * m + 23); }
    static constexpr int64_t RealTableBytes(int64_t n) { return RoundDown16((n / 4) * 8 + 15); }
    // Work area of an M-point transform in the x86-64 SIMD builds, and the
    // last complex order they size that way (the large-order paths' own
    // sizes start above it: SSE3 17, SSSE3 18).
    static constexpr int64_t SimdWorkBytes(int64_t m) { return RoundDown16(8 * m + 15); }
#if defined(__SSSE3__)
    static constexpr int32_t kSimdSizedMaxOrder = 17;
#else
    static constexpr int32_t kSimdSizedMaxOrder = 16;
#endif
    // 1.0f/N by float division; 1/sqrt(N) in double, rounded to float.
    static float Factor(ScaleFactorKind kind, int64_t n) {
        X87Precision<double> precision;
        if (kind == ScaleFactorKind::kInverseN) return 1.0f / static_cast<float>(n);
        if (kind == ScaleFactorKind::kInverseSqrtN) return static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
        return 0.0f;
    }
    static float* SinTable(int32_t a, float* out) { return DspSinTableF32(a, out); }
    static uint8_t* Twiddles(int32_t m, const float* sine, int32_t sineOrder, uint8_t* out) {
        return DspFftTwiddlesF32(m, sine, sineOrder, out);
    }
    static uint8_t* RealFwdTable(int32_t k, const float* sine, uint8_t* out) { return DspFftRealFwdTableF32(k, sine, out); }
    static uint8_t* RealInvTable(int32_t k, const float* sine, uint8_t* out) { return DspFftRealInvTableF32(k, sine, out); }
    // Bit reversal of complex values, and of one split array.
    static void RevComplexInPlace(float* d, int32_t n, const int32_t* t) { DspBitRevInPlace64(d, n, t); }
    static void RevComplexCopy(const float* s, float* d, int32_t n, const int32_t* t) { DspBitRevCopy64(s, d, n, t); }
    static void RevArrayInPlace(float* d, int32_t n, const int32_t* t) { DspBitRevInPlace32(d, n, t); }
    static void RevArrayCopy(const float* s, float* d, int32_t n, const int32_t* t) { DspBitRevCopy32(s, d, n, t); }
};

template <>
struct FamilyTraits<double> {
    using Spec = DspFftSpecF64;
    static constexpr int32_t kComplex = DspFftKindCplxF64, kSplit = DspFftKindSplitF64, kReal = DspFftKindRealF64;
    static constexpr int32_t kRadixMaxOrder = 9;
    static constexpr int64_t TwiddleBytes(int64_t m) { return (m + 1) * 16; }
    static constexpr int64_t RealTableBytes(int64_t n) { return (n / 4) * 16; }
    static constexpr int64_t SimdWorkBytes(int64_t m) { return 16 * m; }
    static constexpr int32_t kSimdSizedMaxOrder = 14;
    // 1.0/N and 1.0/sqrt(N) computed and kept in double.
    static double Factor(ScaleFactorKind kind, int64_t n) {
        X87Precision<double> precision;
        if (kind == ScaleFactorKind::kInverseN) return 1.0 / static_cast<double>(n);
        if (kind == ScaleFactorKind::kInverseSqrtN) return 1.0 / std::sqrt(static_cast<double>(n));
        return 0.0;
    }
    static double* SinTable(int32_t a, double* out) { return DspSinTableF64(a, out); }
    static uint8_t* Twiddles(int32_t m, const double* sine, int32_t sineOrder, uint8_t* out) {
        return DspFftTwiddlesF64(m, sine, sineOrder, out);
    }
    static uint8_t* RealFwdTable(int32_t k, const double* sine, uint8_t* out) { return DspFftRealFwdTableF64(k, sine, out); }
    static uint8_t* RealInvTable(int32_t k, const double* sine, uint8_t* out) { return DspFftRealInvTableF64(k, sine, out); }
    static void RevComplexInPlace(double* d, int32_t n, const int32_t* t) { DspBitRevInPlace128(d, n, t); }
    static void RevComplexCopy(const double* s, double* d, int32_t n, const int32_t* t) { DspBitRevCopy128(s, d, n, t); }
    static void RevArrayInPlace(double* d, int32_t n, const int32_t* t) { DspBitRevInPlace64(d, n, t); }
    static void RevArrayCopy(const double* s, double* d, int32_t n, const int32_t* t) { DspBitRevCopy64(s, d, n, t); }
};

template <class T>
struct Family {
    using Traits = FamilyTraits<T>;
    using Spec = typename Traits::Spec;
    static constexpr int32_t kRadixMax = Traits::kRadixMaxOrder;
    static constexpr int64_t kHeader = sizeof(Spec);
#if defined(DSP_FFT_SSE3_STAGES)
    // The x86-64 SIMD builds size every complex transform (the complex part
    // of a real one included) up to their own large-order start as one of
    // the radix range: a twiddle table's bytes for the tables, and a work
    // area; above the radix range they lay the large-order tables compactly
    // within that budget.  The generic builds need no work area in the radix
    // range and size the large orders by their paths.
    static constexpr bool kRadixWork = true;
    static constexpr int32_t kRadixSizedMax = Traits::kSimdSizedMaxOrder;
#else
    static constexpr bool kRadixWork = false;
    static constexpr int32_t kRadixSizedMax = kRadixMax;
#endif
    static int64_t RadixWorkBytes(int32_t m) { return kRadixWork ? Traits::SimdWorkBytes(Points(m)) : 0; }
    // Whether the tables of order m are the large-order paths' own, at their
    // own sizes (above kRadixSizedMax), or compact (see large_paths.h).
    static constexpr bool LargeSized(int32_t m) { return m > kRadixSizedMax; }
    // Slack for rounding caller memory up to 16, and for a table start after
    // a header that does not end on a multiple of 16.
    static constexpr int64_t kHeaderSlack = 16 + (16 - kHeader % 16) % 16;

    static int32_t Count(int64_t bytes) { return static_cast<int32_t>(bytes); }
    static int64_t SwapBytes(int64_t m) { return RoundDown16((m / 4) * 4 + 19); }
    static int64_t SineBytes(int32_t order) {
        return RoundDown16(static_cast<int64_t>(sizeof(T)) * (Points(order) / 4 + 1) + 15);
    }

    // Table bytes of a complex transform of order m: the radix twiddles or
    // the large-order area, then the swap table.
    static void CoreSizes(int32_t m, int64_t& spec, int64_t& init, int64_t& work) {
        if (LargeSized(m)) {
            Large<T>::Sizes(m, spec, init, work);
        } else {
            spec = Traits::TwiddleBytes(Points(m));
            init = 0;
            work = RadixWorkBytes(m);
        }
        spec += SwapBytes(Points(m));
    }

    // The three counts of Sizes in 64 bits (order 0..30).
    static void Counts(bool real, int32_t order, int64_t& s, int64_t& i, int64_t& w) {
        if (order <= 3) {
            s = kHeader + 16;
            i = 0;
            w = 0;
            return;
        }
        int64_t cs = 0, ci = 0, cw = 0;
        CoreSizes(real ? order - 1 : order, cs, ci, cw);
        s = cs + kHeader + kHeaderSlack + (real ? 2 * Traits::RealTableBytes(Points(order)) : 0);
        i = SineBytes(order) + ci + 16;
        w = cw > 0 ? cw + 16 : 0;
    }

    static DspStatus Sizes(bool real, int32_t order, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
        return SizesFrame(order, specBytes, initBytes, workBytes, [&](int64_t& s, int64_t& i, int64_t& w) {
            Counts(real, order, s, i, w);
            return DspStatusOk;
        });
    }

    // -9 when a count of Sizes passes the int32 range: such a spec cannot be
    // built, and Create and Init refuse it before anything is allocated.
    static DspStatus CheckCounts(bool real, int32_t order) {
        int64_t counts[3] = {};
        Counts(real, order, counts[0], counts[1], counts[2]);
        for (const int64_t bytes : counts)
            if (bytes > std::numeric_limits<int32_t>::max()) return DspStatusNoMemory;
        return DspStatusOk;
    }

    // Clears the kind; a created spec's blocks are freed, tables first.
    static void Release(Spec* spec) {
        const int32_t owns = spec->ownsMemory;
        spec->kind = DspFftKindReleased;
        if (owns != 1) return;
        for (void* block : {static_cast<void*>(spec->swapTable), static_cast<void*>(spec->twiddles),
                            static_cast<void*>(spec->realForwardTable), static_cast<void*>(spec->realInverseTable)})
            if (block != nullptr) DspAlignedFree(block);
        DspAlignedFree(static_cast<void*>(spec));
    }

    // Header fields shared by Create and Init; -16 for a bad flag.
    static DspStatus FillHeader(Spec* spec, int32_t kind, int32_t order, int32_t flag, int32_t hint, int32_t owns) {
        static_cast<void>(DspZeroU8(reinterpret_cast<uint8_t*>(spec), Count(kHeader)));
        spec->kind = kind;
        spec->order = order;
        spec->hint = hint;
        spec->ownsMemory = owns;
        ScaleChoice choice;
        if (const DspStatus st = DecodeFlag(flag, &choice); st != DspStatusOk) return st;
        spec->scaleForward = choice.forward;
        spec->scaleInverse = choice.inverse;
        spec->scaleFactor = Traits::Factor(choice.factor, Points(order));
        return DspStatusOk;
    }

    // Swap table and twiddles of a created spec, each in its own block.
    static DspStatus Tables(Spec* spec, int32_t m, const T* sine, int32_t sineOrder) {
        spec->swapTable = static_cast<int32_t*>(DspAlignedAlloc(Count(SwapBytes(Points(m)))));
        if (spec->swapTable == nullptr) return DspStatusNoMemory;
        static_cast<void>(DspBitRevTableInit(m, spec->swapTable));
        if (m > kRadixMax) return LargeTables(spec, m, sine, sineOrder);
        spec->twiddles = static_cast<T*>(DspAlignedAlloc(Count(Traits::TwiddleBytes(Points(m)))));
        if (spec->twiddles == nullptr) return DspStatusNoMemory;
        static_cast<void>(Traits::Twiddles(m, sine, sineOrder, reinterpret_cast<uint8_t*>(spec->twiddles)));
        spec->workBytes = Count(RadixWorkBytes(m));
        return DspStatusOk;
    }

    // The large-order area of a created spec in one block (`twiddles`), laid
    // with the help of a scratch block freed again (none for the compact
    // layout).
    static DspStatus LargeTables(Spec* spec, int32_t m, const T* sine, int32_t sineOrder) {
        int64_t tables = 0, init = 0, work = 0;
        CoreSizes(m, tables, init, work);
        tables -= SwapBytes(Points(m));
        uint8_t* area = static_cast<uint8_t*>(DspAlignedAlloc(Count(tables)));
        if (area == nullptr) return DspStatusNoMemory;
        spec->twiddles = reinterpret_cast<T*>(area);
        uint8_t* scratch = nullptr;
        if (init > 0) {
            scratch = static_cast<uint8_t*>(DspAlignedAlloc(Count(init)));
            if (scratch == nullptr) return DspStatusNoMemory;
        }
        static_cast<void>(Large<T>::Init(spec, m, sine, sineOrder, area, scratch));
        if (scratch != nullptr) DspAlignedFree(scratch);
        if (!LargeSized(m)) spec->workBytes = Count(RadixWorkBytes(m));
        return DspStatusOk;
    }

    // The same tables laid from `memory` on (the large-order scratch in
    // `scratch`); returns the end of what it laid.
    static uint8_t* LayTables(Spec* spec, int32_t m, const T* sine, int32_t sineOrder, uint8_t* memory,
                              uint8_t* scratch) {
        spec->swapTable = reinterpret_cast<int32_t*>(memory);
        uint8_t* end = reinterpret_cast<uint8_t*>(DspBitRevTableInit(m, spec->swapTable));
        if (m > kRadixMax) {
            uint8_t* tablesEnd = Large<T>::Init(spec, m, sine, sineOrder, end, LargeSized(m) ? scratch : nullptr);
            if (!LargeSized(m)) spec->workBytes = Count(RadixWorkBytes(m));
            return tablesEnd;
        }
        spec->twiddles = reinterpret_cast<T*>(end);
        spec->workBytes = Count(RadixWorkBytes(m));
        return Traits::Twiddles(m, sine, sineOrder, end);
    }

    // The real tables of a created spec (order >= 4).
    static DspStatus RealTables(Spec* spec, const T* sine) {
        const int32_t bytes = Count(Traits::RealTableBytes(Points(spec->order)));
        spec->realForwardTable = static_cast<T*>(DspAlignedAlloc(bytes));
        if (spec->realForwardTable == nullptr) return DspStatusNoMemory;
        static_cast<void>(Traits::RealFwdTable(spec->order, sine, reinterpret_cast<uint8_t*>(spec->realForwardTable)));
        spec->realInverseTable = static_cast<T*>(DspAlignedAlloc(bytes));
        if (spec->realInverseTable == nullptr) return DspStatusNoMemory;
        static_cast<void>(Traits::RealInvTable(spec->order, sine, reinterpret_cast<uint8_t*>(spec->realInverseTable)));
        return DspStatusOk;
    }

    static DspStatus Create(Spec** out, int32_t kind, int32_t order, int32_t flag, int32_t hint) {
        if (const DspStatus st = CheckCreate(out, order); st != DspStatusOk) return st;
        const bool real = kind == Traits::kReal;
        if (const DspStatus st = CheckCounts(real, order); st != DspStatusOk) return st;
        Spec* spec = static_cast<Spec*>(DspAlignedAlloc(Count(kHeader)));
        if (spec == nullptr) return DspStatusNoMemory;
        if (const DspStatus st = FillHeader(spec, kind, order, flag, hint, 1); st != DspStatusOk) {
            Release(spec);
            return st;
        }
        if (order > 3) {
            T* sine = static_cast<T*>(DspAlignedAlloc(Count(SineBytes(order))));
            if (sine == nullptr) {
                Release(spec);
                return DspStatusNoMemory;
            }
            static_cast<void>(Traits::SinTable(order, sine));
            DspStatus st = Tables(spec, real ? order - 1 : order, sine, order);
            if (st == DspStatusOk && real) st = RealTables(spec, sine);
            DspAlignedFree(sine);
            if (st != DspStatusOk) {
                Release(spec);
                return st;
            }
        }
        *out = spec;
        return DspStatusOk;
    }

    static DspStatus Init(Spec** out, int32_t kind, int32_t order, int32_t flag, int32_t hint, void* memory,
                          void* initBuffer) {
        if (const DspStatus st = CheckInit(out, order, memory); st != DspStatusOk) return st;
        const bool real = kind == Traits::kReal;
        if (const DspStatus st = CheckCounts(real, order); st != DspStatusOk) return st;
        Spec* spec = reinterpret_cast<Spec*>(RoundUp16(static_cast<uint8_t*>(memory)));
        if (const DspStatus st = FillHeader(spec, kind, order, flag, hint, 0); st != DspStatusOk) {
            Release(spec);
            return st;
        }
        if (order > 3) {
            if (initBuffer == nullptr) return DspStatusNullPointer;
            T* sine = reinterpret_cast<T*>(RoundUp16(static_cast<uint8_t*>(initBuffer)));
            uint8_t* scratch = reinterpret_cast<uint8_t*>(Traits::SinTable(order, sine));
            uint8_t* end = LayTables(spec, real ? order - 1 : order, sine, order, reinterpret_cast<uint8_t*>(spec) + kHeader,
                                     scratch);
            if (real) {
                spec->realForwardTable = reinterpret_cast<T*>(end);
                end = Traits::RealFwdTable(order, sine, end);
                spec->realInverseTable = reinterpret_cast<T*>(end);
                static_cast<void>(Traits::RealInvTable(order, sine, end));
            }
        }
        *out = spec;
        return DspStatusOk;
    }

    static bool Scaled(const Spec* spec, bool inverse) {
        return (inverse ? spec->scaleInverse : spec->scaleForward) == 1;
    }

    template <bool Inverse>
    static DspStatus Complex(const T* src, T* dst, const Spec* spec, void* work) {
        if (const DspStatus st = CheckExecutor(spec, Traits::kComplex, src, dst); st != DspStatusOk) return st;
        const int32_t order = spec->order;
        const bool scaled = Scaled(spec, Inverse);
        if (order <= 3) {
            kSmallKernels<T>[SmallKernelIndex(0, Inverse, scaled, order)](src, nullptr, dst, nullptr, spec->scaleFactor);
            return DspStatusOk;
        }
        return WithWorkArea(work, spec->workBytes,
                            [&](uint8_t* area) { InterleavedCore<Inverse>(src, dst, order, spec, area); });
    }

    template <bool Inverse>
    static DspStatus Split(const T* srcRe, const T* srcIm, T* dstRe, T* dstIm, const Spec* spec, void* work) {
        if (const DspStatus st = CheckExecutor(spec, Traits::kSplit, srcRe, srcIm, dstRe, dstIm); st != DspStatusOk)
            return st;
        const int32_t order = spec->order;
        const bool scaled = Scaled(spec, Inverse);
        if (order <= 3) {
            kSmallKernels<T>[SmallKernelIndex(1, Inverse, scaled, order)](srcRe, srcIm, dstRe, dstIm, spec->scaleFactor);
            return DspStatusOk;
        }
        return WithWorkArea(work, spec->workBytes, [&](uint8_t* area) {
            const int32_t n = static_cast<int32_t>(Points(order));
            for (auto [src, dst] : {std::pair{srcRe, dstRe}, std::pair{srcIm, dstIm}}) {
                if (src == dst) Traits::RevArrayInPlace(dst, n, spec->swapTable);
                else Traits::RevArrayCopy(src, dst, n, spec->swapTable);
            }
            if (order > kRadixMax) {
                Large<T>::template Run<Inverse>(spec, SplitRows<T>{{dstRe, dstIm}}, order, area);
                return;
            }
            RadixSplit<Inverse>(dstRe, dstIm, static_cast<size_t>(n), spec->twiddles);
            if (scaled) {
                Scale(dstRe, static_cast<size_t>(n), spec->scaleFactor);
                Scale(dstIm, static_cast<size_t>(n), spec->scaleFactor);
            }
        });
    }

    // The interleaved complex transform of order m (a complex spec's, or
    // the core of a real one) from src in natural order into dst (src may
    // be dst), with the direction's scaling (the large orders scale as they
    // go): the bit reversal, then the radix or large-order path.
    template <bool Inverse>
    static void InterleavedCore(const T* src, T* dst, int32_t m, const Spec* spec, uint8_t* area) {
        const size_t n = static_cast<size_t>(Points(m));
        if (m <= kRadixMax && RadixComplexReordering<Inverse>(src, dst, n, spec->twiddles, reinterpret_cast<T*>(area))) {
            if (Scaled(spec, Inverse)) Scale(dst, 2 * n, spec->scaleFactor);
            return;
        }
        if (src == dst) Traits::RevComplexInPlace(dst, static_cast<int32_t>(n), spec->swapTable);
        else Traits::RevComplexCopy(src, dst, static_cast<int32_t>(n), spec->swapTable);
        if (m > kRadixMax) {
            Large<T>::template Run<Inverse>(spec, InterleavedRows<T>{{dst}}, m, area);
            return;
        }
        RadixComplex<Inverse>(dst, n, spec->twiddles);
        if (Scaled(spec, Inverse)) Scale(dst, 2 * n, spec->scaleFactor);
    }

    // Forward real transform into the layout: Head computed, then moved.
    template <DspFftRealLayout Layout>
    static DspStatus RealForward(const T* src, T* dst, const Spec* spec, void* work) {
        if (const DspStatus st = CheckExecutor(spec, Traits::kReal, src, dst); st != DspStatusOk) return st;
        const int32_t order = spec->order;
        const size_t n = static_cast<size_t>(Points(order));
        if (order <= 3) {
            kSmallKernels<T>[SmallKernelIndex(2, false, Scaled(spec, false), order)](src, nullptr, dst, nullptr,
                                                                                      spec->scaleFactor);
        } else {
            const DspStatus st = WithWorkArea(work, spec->workBytes, [&](uint8_t* area) {
                InterleavedCore<false>(src, dst, order - 1, spec, area);
                const T z0re = dst[0], z0im = dst[1];
                dst[0] = z0re + z0im;  // DC
                dst[1] = z0re - z0im;  // Nyquist
                RealPost(dst, n / 2, spec->realForwardTable);
            });
            if (st != DspStatusOk) return st;
        }
        if constexpr (Layout == DspFftLayoutTail) {
            if (n > 2) {
                const T nyquist = dst[1];
                for (size_t j = 1; j + 1 < n; ++j) dst[j] = dst[j + 1];
                dst[n - 1] = nyquist;
            }
        } else if constexpr (Layout == DspFftLayoutBins) {
            if (n > 1) {
                dst[n] = dst[1];
                dst[n + 1] = T{0};
            }
            dst[1] = T{0};
        }
        return DspStatusOk;
    }

    // The Head order of a packed spectrum: src itself, or a copy in dst (Tail
    // moved from the end, so that src may be dst).
    template <DspFftRealLayout Layout>
    static const T* ToHead(const T* src, T* dst, size_t n) {
        if constexpr (Layout == DspFftLayoutHead) {
            return src;
        } else {
            dst[0] = src[0];
            if (n == 1) return dst;
            if constexpr (Layout == DspFftLayoutTail) {
                const T nyquist = src[n - 1];
                for (size_t j = n - 1; j >= 3; j -= 2) {
                    dst[j] = src[j - 1];
                    dst[j - 1] = src[j - 2];
                }
                dst[1] = nyquist;
            } else {
                dst[1] = src[n];
                for (size_t j = 2; j < n; ++j) dst[j] = src[j];
            }
            return dst;
        }
    }

    // Inverse real transform from the layout.  Bins feeds the pre-processing
    // from the places it shares with Head (1 and N+1 are never read there).
    template <DspFftRealLayout Layout>
    static DspStatus RealInverse(const T* src, T* dst, const Spec* spec, void* work) {
        if (const DspStatus st = CheckExecutor(spec, Traits::kReal, src, dst); st != DspStatusOk) return st;
        const int32_t order = spec->order;
        const size_t n = static_cast<size_t>(Points(order));
        if (order <= 3) {
            const T* head = ToHead<Layout>(src, dst, n);
            kSmallKernels<T>[SmallKernelIndex(2, true, Scaled(spec, true), order)](head, nullptr, dst, nullptr,
                                                                                    spec->scaleFactor);
            return DspStatusOk;
        }
        return WithWorkArea(work, spec->workBytes, [&](uint8_t* area) {
            const T dc = src[0];
            const T nyquist = src[Layout == DspFftLayoutHead ? 1 : Layout == DspFftLayoutTail ? n - 1 : n];
            const T* head = Layout == DspFftLayoutTail ? ToHead<Layout>(src, dst, n) : src;
            dst[0] = dc + nyquist;
            dst[1] = dc - nyquist;
            RealPre(head, dst, n / 2, spec->realInverseTable);
            InterleavedCore<true>(dst, dst, order - 1, spec, area);
        });
    }
};

}  // namespace
}  // namespace fft

#endif  // DSP_FFT_FLOAT_FAMILY_H
