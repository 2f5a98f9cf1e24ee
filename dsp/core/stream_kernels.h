// The stream kernels of the SIMD builds: copy, zero and fill that move 16
// bytes per store and, for blocks larger than the processor's cache, write
// with non-temporal stores (dsp/core/stream_plan.h decides).  Their results
// are exactly those of the generic bodies; only speed and cache behaviour
// differ.
//
//   x86-64 SSE3 build:  DspStreamCopy, DspStreamZero, DspStreamFill8..128
//   x86-64 SSSE3 build: its own copy (DspStreamCopySsse3), the same zero and fills
//   i386 SSE build:     the copy, always non-temporal from 64 bytes (8-byte stores)
//   i386 SSE2, SSE3:    their copies, the zero and the 16-bit fill
//
// Memory is touched only through byte copies and unaligned loads, or aligned
// 16-byte stores and loads wholly inside the block.
//
// Build-local: included inside the build region of dsp/core/memory_kernels.cpp,
// after its generic bodies CopyBytes, ZeroBytes and FillElements.
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif

#if defined(__x86_64__) && defined(__SSE3__)
inline constexpr bool kStreamX64 = true;
#else
inline constexpr bool kStreamX64 = false;
#endif
#if defined(__i386__) && defined(__SSE2__)
inline constexpr bool kStreamI386Sse2 = true;  // the SSE2 and SSE3 builds
#else
inline constexpr bool kStreamI386Sse2 = false;
#endif
#if defined(__i386__) && defined(__SSE__) && !defined(__SSE2__)
inline constexpr bool kStreamI386Sse = true;
#else
inline constexpr bool kStreamI386Sse = false;
#endif

// Which operations of this build go through a kernel: every copy, zero and
// fill of the x86-64 SIMD builds; in the i386 builds the 2- and 4-byte copies
// (SSE and up), the 1-, 2- and 4-byte zeros and the 16-bit fill (SSE2 and up).
template <size_t Width>
inline constexpr bool kStreamCopies = kStreamX64 || ((kStreamI386Sse || kStreamI386Sse2) && (Width == 2 || Width == 4));
template <size_t Width>
inline constexpr bool kStreamZeros = kStreamX64 || (kStreamI386Sse2 && Width <= 4);
template <size_t Width>
inline constexpr bool kStreamFills = kStreamX64 || (kStreamI386Sse2 && Width == 2);

namespace stream {

inline constexpr size_t kChunk = 0x40000;  // 256 KiB non-temporal chunks

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

inline bool NonTemporal(const StreamPlan& plan) { return plan.nonTemporal || stream_hooks::NonTemporalForced(); }

// The plan, asked only of blocks that can reach the query (or with the test
// hook on): small blocks never leave the kernel.
inline bool NonTemporal(StreamKernel kernel, uint64_t count) {
    if (count <= StreamAskAbove(kernel) && kernel != StreamKernel::kCopyI386Sse && !stream_hooks::NonTemporalForced()) {
        return false;
    }
    return NonTemporal(PlanStream(kernel, count, Cpu()));
}

// Brings `n` source bytes into the cache, one byte per `line` bytes, from the
// front or from the end.
inline void Touch(const uint8_t* src, size_t n, size_t line, bool fromEnd) {
    const volatile uint8_t* p = src;
    uint8_t sink = 0;
    if (fromEnd) {
        for (size_t i = n; i >= line; i -= line) sink = static_cast<uint8_t>(sink ^ p[i - line]);
    } else {
        for (size_t i = 0; i < n; i += line) sink = static_cast<uint8_t>(sink ^ p[i]);
    }
    asm volatile("" : : "r"(sink));
}

}  // namespace stream

#if defined(__SSE2__)
namespace stream {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreUnaligned(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i_u*>(p), v); }
inline void Stream(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// Copies n bytes to a 16-byte-aligned dst with non-temporal stores: 256 KiB
// chunks, each read ahead one byte per line; the last part read from its
// end; one store fence before the tail below 16 bytes.
inline void CopyNonTemporal(const uint8_t* s, uint8_t* d, size_t n, size_t line) {
    while (n >= kChunk) {
        Touch(s, kChunk, line, false);
        for (size_t i = 0; i < kChunk; i += 16) Stream(d + i, Load(s + i));
        s += kChunk, d += kChunk, n -= kChunk;
    }
    const size_t body = n & ~size_t{15};
    if (body != 0) {
        Touch(s, body, line, true);
        for (size_t i = 0; i < body; i += 16) Stream(d + i, Load(s + i));
    }
    _mm_sfence();
    CopyBytes(s + body, d + body, n - body);
}

// 64 bytes per turn into an aligned dst, front to back, then up to three
// 16-byte moves; returns the bytes left (below 16).
inline size_t CopyForward(const uint8_t*& s, uint8_t*& d, size_t n) {
    for (; n >= 64; s += 64, d += 64, n -= 64) {
        const __m128i a = Load(s), b = Load(s + 16), c = Load(s + 32), e = Load(s + 48);
        Store(d, a), Store(d + 16, b), Store(d + 32, c), Store(d + 48, e);
    }
    for (; n >= 16; s += 16, d += 16, n -= 16) Store(d, Load(s));
    return n;
}

// The same from the end towards the start (both pointers aligned): the whole
// 16-byte blocks, then the front's remainder below 16 bytes.
inline void CopyBackward(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = n & ~size_t{15};
    for (; i >= 64; i -= 64) {
        const __m128i a = Load(s + i - 16), b = Load(s + i - 32), c = Load(s + i - 48), e = Load(s + i - 64);
        Store(d + i - 16, a), Store(d + i - 32, b), Store(d + i - 48, c), Store(d + i - 64, e);
    }
    for (; i >= 16; i -= 16) Store(d + i - 16, Load(s + i - 16));
    const size_t whole = n & ~size_t{15};
    CopyBytes(s + whole, d + whole, n - whole);
}

// The direction rule for 16-byte-aligned pointers: backwards, unless the
// source's offset within its 4 KiB page exceeds the destination's by 1 to
// 160 bytes or falls short of it by more than 3936.
inline bool CopiesBackward(const uint8_t* s, const uint8_t* d) {
    const int32_t so = static_cast<int32_t>(reinterpret_cast<uintptr_t>(s) & 4095);
    const int32_t dO = static_cast<int32_t>(reinterpret_cast<uintptr_t>(d) & 4095);
    const int32_t diff = so - dO;
    return !((diff >= 1 && diff <= 160) || diff < -3936);
}

// Moves dst to its next 16-byte boundary with one unaligned 16-byte move;
// n >= 64 on entry.
inline void AlignDestination(const uint8_t*& s, uint8_t*& d, size_t& n) {
    StoreUnaligned(d, Load(s));
    const size_t step = 16 - (reinterpret_cast<uintptr_t>(d) & 15);
    s += step, d += step, n -= step;
}

// The copy of the x86-64 SSE3 build and of the i386 SSE2 build (kernel names
// which plan; line is the read-ahead step).
inline void CopySse(const uint8_t* s, uint8_t* d, size_t n, StreamKernel kernel, size_t line) {
    if (n < 64) return CopyBytes(s, d, n);
    bool ask = true;
    if (!Aligned16(d)) {
        AlignDestination(s, d, n);
        if (n < 64) return CopyBytes(s, d, n);
        ask = !Aligned16(s);  // both aligned now: the cache is not asked
    }
    if (ask ? NonTemporal(kernel, n) : NonTemporal(StreamPlan{})) return CopyNonTemporal(s, d, n, line);
    n = CopyForward(s, d, n);
    CopyBytes(s, d, n);
}

#if defined(__SSSE3__)
// Recombines a source 4, 8 or 12 bytes past a 16-byte boundary from aligned
// loads, into an aligned dst; every load lies inside the source block.
template <int Offset>
size_t CopyRecombined(const uint8_t*& s, uint8_t*& d, size_t n) {
    // The first 16 bytes straddle the boundary before s: an unaligned load.
    Store(d, Load(s));
    const uint8_t* base = s - Offset + 16;  // aligned, inside the block
    s += 16, d += 16, n -= 16;
    __m128i previous = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
    // Output block k needs the aligned blocks at base + 16k and base + 16(k+1).
    while (n >= 32 - Offset) {
        const __m128i next = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 16));
        Store(d, _mm_alignr_epi8(next, previous, Offset));
        previous = next;
        base += 16, s += 16, d += 16, n -= 16;
    }
    return n;
}

// The copy of the x86-64 SSSE3 build.
inline void CopySsse3(const uint8_t* s, uint8_t* d, size_t n) {
    if (n < 64) return CopyBytes(s, d, n);
    bool ask = true;
    if (!Aligned16(d)) {
        AlignDestination(s, d, n);
        if (n < 64) return CopyBytes(s, d, n);
        ask = !Aligned16(s);  // both aligned now: the cache is not asked, as in the SSE3 copy
    }
    if (ask ? NonTemporal(StreamKernel::kCopySsse3, n) : NonTemporal(StreamPlan{})) {
        return CopyNonTemporal(s, d, n, 64);
    }
    if (Aligned16(s)) {
        if (CopiesBackward(s, d)) return CopyBackward(s, d, n);
        n = CopyForward(s, d, n);
    } else {
        switch (reinterpret_cast<uintptr_t>(s) & 15) {
            case 4: n = CopyRecombined<4>(s, d, n); break;
            case 8: n = CopyRecombined<8>(s, d, n); break;
            case 12: n = CopyRecombined<12>(s, d, n); break;
            default: n = CopyForward(s, d, n); break;
        }
        for (; n >= 16; s += 16, d += 16, n -= 16) Store(d, Load(s));
    }
    CopyBytes(s, d, n);
}
#endif

// The copy of the i386 SSE3 build: aligned pointers choose their direction
// from 512 bytes up (smaller ones go backwards), misaligned sources use
// unaligned loads.
inline void CopyI386Sse3(const uint8_t* s, uint8_t* d, size_t n) {
    if (n < 64) return CopyBytes(s, d, n);
    bool ask = true;
    if (!Aligned16(d)) {
        AlignDestination(s, d, n);
        if (n < 64) return CopyBytes(s, d, n);
        ask = !Aligned16(s);
    }
    if (ask ? NonTemporal(StreamKernel::kCopyI386Sse3, n) : NonTemporal(StreamPlan{})) {
        return CopyNonTemporal(s, d, n, 64);
    }
    if (Aligned16(s) && (n < 512 || CopiesBackward(s, d))) return CopyBackward(s, d, n);
    n = CopyForward(s, d, n);
    CopyBytes(s, d, n);
}

}  // namespace stream
#endif  // __SSE2__

#if defined(__i386__) && defined(__SSE__) && !defined(__SSE2__)
namespace stream {

// The copy of the i386 SSE build: from 64 bytes up, dst aligned to 16 bytes,
// then 64 bytes per turn with 8-byte non-temporal stores through the MMX
// registers; a store fence ends every call, and the MMX state is emptied so
// that the x87 unit works again.
inline void CopyI386Sse(const uint8_t* s, uint8_t* d, size_t n) {
    if (n < 64 || !NonTemporal(StreamKernel::kCopyI386Sse, n)) {
        CopyBytes(s, d, n);
        _mm_sfence();
        return;
    }
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    CopyBytes(s, d, head);
    s += head, d += head, n -= head;
    for (; n >= 64; s += 64, d += 64, n -= 64) {
        for (size_t i = 0; i < 64; i += 8) {
            __m64 word;
            std::memcpy(&word, s + i, 8);
            _mm_stream_pi(reinterpret_cast<__m64*>(d + i), word);
        }
    }
    _mm_sfence();
    _mm_empty();
    CopyBytes(s, d, n);
}

}  // namespace stream
#endif

#if defined(__SSE2__)
namespace stream {

// Writes `bytes` bytes of the element pattern `value` (Width bytes) from dst:
// the head up to the next 16-byte boundary and the tail byte by byte, the
// body with aligned 16-byte stores of the pattern rotated to the body's phase
// (for a destination aligned to half its element, the pattern's halves
// swapped).  `planCount` is what the plan compares: elements, or for the
// zero and 8-bit fill the bytes after the head.
template <size_t Width>
void FillPattern(const uint8_t (&value)[Width], uint8_t* d, size_t bytes, StreamKernel kernel, bool countsBytes) {
    const size_t head = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & size_t{15});
    for (size_t i = 0; i < head; ++i) d[i] = value[i % Width];
    const size_t blocks = (bytes - head) / 16;
    if (blocks != 0) {
        __m128i v;
        if constexpr (Width == 1) {
            v = _mm_set1_epi8(static_cast<char>(value[0]));
        } else {
            alignas(16) uint8_t pattern[16];
            for (size_t j = 0; j < 16; ++j) pattern[j] = value[(head + j) % Width];
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
        }
        uint8_t* body = d + head;
        const uint64_t planCount = countsBytes ? bytes - head : bytes / Width;
        if (NonTemporal(kernel, planCount)) {
            for (size_t k = 0; k < blocks; ++k) Stream(body + 16 * k, v);
            _mm_sfence();
        } else {
            size_t k = 0;
            for (; k + 4 <= blocks; k += 4) {
                Store(body + 16 * k, v), Store(body + 16 * k + 16, v), Store(body + 16 * k + 32, v),
                    Store(body + 16 * k + 48, v);
            }
            for (; k < blocks; ++k) Store(body + 16 * k, v);
        }
    }
    for (size_t i = head + 16 * blocks; i < bytes; ++i) d[i] = value[i % Width];
}

}  // namespace stream
#endif

// The kernels under their names, for the operations of this build that use them.
#if defined(__SSE2__) || (defined(__i386__) && defined(__SSE__))
inline void DspStreamCopy(const void* src, void* dst, size_t n) {
    if (src == dst) return;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
#if defined(__x86_64__) && defined(__SSSE3__)
    stream::CopySsse3(s, d, n);
#elif defined(__x86_64__)
    stream::CopySse(s, d, n, StreamKernel::kCopySse3, 128);
#elif defined(__SSE3__)
    stream::CopyI386Sse3(s, d, n);
#elif defined(__SSE2__)
    stream::CopySse(s, d, n, StreamKernel::kCopyI386Sse2, 32);
#else
    stream::CopyI386Sse(s, d, n);
#endif
}
#endif

#if defined(__SSE2__)
inline constexpr StreamKernel kStreamZeroKernel = kStreamX64 ? StreamKernel::kZero : StreamKernel::kZeroI386;

inline void DspStreamZero(void* dst, size_t n) {
    const uint8_t zero[1] = {0};
    stream::FillPattern(zero, static_cast<uint8_t*>(dst), n, kStreamZeroKernel, true);
}

template <class T>
void DspStreamFill(const T& value, void* dst, size_t count) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    constexpr StreamKernel kernel = !kStreamX64           ? StreamKernel::kFill16I386
                                    : sizeof(T) == 1      ? StreamKernel::kFill8
                                    : sizeof(T) == 2      ? StreamKernel::kFill16
                                    : sizeof(T) == 4      ? StreamKernel::kFill32
                                    : sizeof(T) == 8      ? StreamKernel::kFill64
                                                          : StreamKernel::kFill128;
    stream::FillPattern(bytes, static_cast<uint8_t*>(dst), count * sizeof(T), kernel, sizeof(T) == 1);
}
#endif

// Builds without kernels keep the generic bodies under the same names.
#if !(defined(__SSE2__) || (defined(__i386__) && defined(__SSE__)))
inline void DspStreamCopy(const void* src, void* dst, size_t n) { CopyBytes(src, dst, n); }
#endif
#if !defined(__SSE2__)
inline void DspStreamZero(void* dst, size_t n) { ZeroBytes(dst, n); }
template <class T>
void DspStreamFill(const T& value, void* dst, size_t count) {
    FillElements(value, dst, count);
}
#endif
