// Exact powers of two in a floating-point type, for the conversions of the
// kernel files.  Build-local: include it inside the build region (after
// dsp/core/build_begin.h), so that every processor build has a copy of its own.
#ifndef DSP_IN_BUILD_REGION
#error "include inside the build region (after dsp/core/build_begin.h)"
#endif
#ifndef DSP_CORE_POWER_OF_TWO_H
#define DSP_CORE_POWER_OF_TWO_H

namespace {

// 2^e in F, as repeated doubling or halving of 1.0 in F would leave it: +Inf
// above the largest power, exact down to the smallest subnormal, 0 below.
template <class F>
F PowerOfTwo(int64_t e) {
    using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
    constexpr int kFractionBits = std::numeric_limits<F>::digits - 1;
    constexpr int64_t kMaxExponent = std::numeric_limits<F>::max_exponent - 1;
    constexpr int64_t kMinNormal = std::numeric_limits<F>::min_exponent - 1;
    constexpr int64_t kMinSubnormal = kMinNormal - kFractionBits;
    if (e > kMaxExponent) return std::numeric_limits<F>::infinity();
    if (e >= kMinNormal) return std::bit_cast<F>(static_cast<Bits>(e + kMaxExponent) << kFractionBits);
    if (e >= kMinSubnormal) return std::bit_cast<F>(Bits{1} << (e - kMinSubnormal));
    return F{0};
}

}  // namespace

#endif  // DSP_CORE_POWER_OF_TWO_H
