// Helpers shared by the kernels of every family: argument tests, byte counts,
// saturation and the scale-factor rule.  Included by build_begin.h inside the
// build's namespace, so each build has its own copy (nothing leaks between
// builds).  All arithmetic is free of undefined behaviour: wrapping goes
// through unsigned types, right shifts of signed values are arithmetic.
#ifndef DSP_IN_BUILD_REGION
#error "include dsp/core/build_begin.h instead"
#endif

// Byte count of len elements of `width` bytes, computed in 64 bits so that a
// large valid length is never truncated.  len must be positive (tested).
constexpr size_t ByteCount(int32_t len, size_t width) {
    return static_cast<size_t>(static_cast<uint64_t>(static_cast<uint32_t>(len)) * width);
}

// The usual argument tests, in their fixed order: pointers first (-8), then
// the length (-6).  Returns DspStatusOk when the call may proceed.
template <class... P>
constexpr DspStatus CheckArgs(int32_t len, const P*... pointers) {
    if (((pointers == nullptr) || ...)) return DspStatusNullPointer;
    if (len <= 0) return DspStatusBadLength;
    return DspStatusOk;
}

// Wide type in which the exact result of an operation on T is computed:
// 32 bits for 8- and 16-bit operands, 64 bits for 32-bit operands.
template <class T>
using WideOf = std::conditional_t<(sizeof(T) <= 2), int32_t, int64_t>;

// v brought into the range of Out by saturation.
template <class Out, class Wide>
constexpr Out Saturate(Wide v) {
    if (v > static_cast<Wide>(std::numeric_limits<Out>::max())) return std::numeric_limits<Out>::max();
    if (v < static_cast<Wide>(std::numeric_limits<Out>::min())) return std::numeric_limits<Out>::min();
    return static_cast<Out>(v);
}

// The scale-factor rule, step 2: v x 2^-s.  s > 0 rounds to the nearest
// integer with ties to the even neighbour, as
// (v + 2^(s-1) - 1 + ((v >> s) AND 1)) >> s; s < 0 multiplies by 2^-s without
// rounding.  Preconditions (each operation bounds s): -width < s < width of
// Wide, and the result fits in Wide.
template <class Wide>
constexpr Wide ScaleRoundEven(Wide v, int32_t s) {
    static_assert(std::is_signed_v<Wide>);
    using U = std::make_unsigned_t<Wide>;
    if (s == 0) return v;
    if (s > 0) {
        const U bias = (U{1} << (s - 1)) - 1 + (static_cast<U>(v >> s) & 1);
        return static_cast<Wide>(static_cast<U>(v) + bias) >> s;
    }
    return static_cast<Wide>(static_cast<U>(v) << -s);
}

// The whole rule: scale the exact result v by 2^-s and saturate to Out.
template <class Out, class Wide>
constexpr Out ScaleToOutput(Wide v, int32_t s) {
    return Saturate<Out>(ScaleRoundEven(v, s));
}

// DspRoundMode: 1 rounds to nearest (ties to even), anything else truncates.
constexpr bool RoundsToNearest(DspRoundMode mode) { return mode == DspRoundNearest; }

// Left shift with wrap-around (no undefined behaviour for negative values);
// 0 <= s < width of T.
template <class T>
constexpr T ShiftLeftWrap(T v, int32_t s) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(v) << s));
}

// The truncating scale of the sums of squares and the norms: a non-negative
// total v times 2^-s, truncated to the right (0 from s = 64 on) and saturated
// to the int64 maximum to the left.
constexpr int64_t ScaleTruncate64(uint64_t v, int32_t s) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t r = v;
    if (s > 0) {
        r = s >= 64 ? 0 : v >> s;
    } else if (s < 0) {
        const int32_t n = s < -63 ? 63 : -s;
        r = std::bit_width(v) + n < 64 ? v << n : kMax;
    }
    return static_cast<int64_t>(r > kMax ? kMax : r);
}
