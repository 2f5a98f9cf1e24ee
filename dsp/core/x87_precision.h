// Floating-point evaluation of one element type on the x87 unit.
//
// The i386 builds without SSE arithmetic for a type (the generic build for
// float and double, the SSE build for double) evaluate it on the x87 unit,
// whose registers carry a 64-bit significand: a sum or product kept there is
// rounded differently from the same operation in float or double.  An
// X87Precision<T> object sets the x87 precision field to T's significand for
// its lifetime (every operation is then rounded to T as in the SSE builds)
// and restores the caller's control word after it.  Elsewhere it does
// nothing.  Values computed before the object exists are passed through
// Settle() so that their arithmetic happens under the new precision.
//
// Build-local: included inside the build region of a kernel file.  (Marked
// unused: where it does nothing the compiler would warn about the object.)
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif

#if defined(__i386__) && !defined(__SSE_MATH__)
inline constexpr bool kX87Float = true;
#else
inline constexpr bool kX87Float = false;
#endif
#if defined(__i386__) && !defined(__SSE2_MATH__)
inline constexpr bool kX87Double = true;
#else
inline constexpr bool kX87Double = false;
#endif
template <class T>
inline constexpr bool kX87Evaluates = (std::is_same_v<T, float> && kX87Float) || (std::is_same_v<T, double> && kX87Double);

template <class T>
class [[gnu::unused]] X87Precision {
public:
#if defined(__i386__)
    X87Precision() {
        if constexpr (kX87Evaluates<T>) {
            asm volatile("fnstcw %0" : "=m"(saved_) : : "memory");
            // Precision control, bits 9..8: 00 single (24 bits), 10 double (53 bits).
            const uint16_t precision = std::is_same_v<T, float> ? 0x000 : 0x200;
            const uint16_t word = static_cast<uint16_t>((saved_ & ~0x300u) | precision);
            asm volatile("fldcw %0" : : "m"(word) : "memory");
        }
    }
    ~X87Precision() {
        if constexpr (kX87Evaluates<T>) asm volatile("fldcw %0" : : "m"(saved_) : "memory");
    }
    // Orders the computation of v after the precision change.
    template <class V>
    static void Settle(V& v) {
        if constexpr (kX87Evaluates<T>) asm volatile("" : "+m"(v));
    }
#else
    X87Precision() = default;
    template <class V>
    static void Settle(V&) {}
#endif
    X87Precision(const X87Precision&) = delete;
    X87Precision& operator=(const X87Precision&) = delete;

private:
#if defined(__i386__)
    uint16_t saved_ = 0;
#endif
};
