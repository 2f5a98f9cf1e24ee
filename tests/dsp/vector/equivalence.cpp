#include "tests/dsp/vector/equivalence.h"

#include <cmath>
#include <sstream>

namespace dsp::test {

const std::vector<int32_t>& EquivalenceLengths() {
    static const std::vector<int32_t> lengths = [] {
        std::vector<int32_t> v;
        for (int32_t n = 1; n <= 300; ++n) v.push_back(n);
        for (int32_t n : {16, 32, 128, 256, 70000}) v.push_back(n);
        return v;
    }();
    return lengths;
}

const std::vector<EquivalenceCase>& EquivalenceCases() {
    static const std::vector<EquivalenceCase> cases = [] {
        std::vector<EquivalenceCase> v;
        uint32_t j = 0;
        for (int32_t len : EquivalenceLengths()) {
            // j walks 0..255 over the first 256 lengths: every (source,
            // destination) offset pair occurs out of place, every offset in place.
            v.push_back({len, j % 16, (j / 16) % 16, false, 1000u + 2 * j});
            v.push_back({len, (j + 5) % 16, (j + 5) % 16, true, 1001u + 2 * j});
            ++j;
        }
        return v;
    }();
    return cases;
}

std::vector<EquivalenceCase> OutOfPlaceCases() {
    std::vector<EquivalenceCase> v;
    for (const EquivalenceCase& c : EquivalenceCases())
        if (!c.inPlace) v.push_back(c);
    return v;
}

std::string Describe(const EquivalenceCase& c) {
    std::ostringstream s;
    s << "len " << c.len << ", source offset " << c.srcOffset << ", destination offset " << c.dstOffset
      << (c.inPlace ? ", in place" : ", out of place") << ", seed " << c.seed;
    return s.str();
}

int64_t OracleScale(int64_t v, int s, int64_t lo, int64_t hi) {
    // long double holds every int64 exactly (64-bit significand) and its
    // exponent range covers every scale, so x is exact.
    // Beyond +-200 every result is 0 or saturated already; the clamp keeps -s defined.
    s = s < -200 ? -200 : (s > 200 ? 200 : s);
    const long double x = std::ldexp(static_cast<long double>(v), -s);
    long double r = std::floor(x);
    const long double frac = x - r;  // exact
    if (frac > 0.5L || (frac == 0.5L && std::fmod(r, 2.0L) != 0.0L)) r += 1.0L;
    if (r > static_cast<long double>(hi)) return hi;
    if (r < static_cast<long double>(lo)) return lo;
    return static_cast<int64_t>(r);
}

ScopedBuild::ScopedBuild(const BuildInfo& build) : saved_(DspCpuVariant.load(std::memory_order_relaxed)) {
    EXPECT_EQ(DspDispatchForce(build.forceCode), DspStatusOk);
}

ScopedBuild::~ScopedBuild() { DspCpuVariant.store(saved_, std::memory_order_relaxed); }

std::vector<BuildInfo> OtherRunnableBuilds() {
    std::vector<BuildInfo> v;
    for (const BuildInfo& b : AllBuilds())
        if (b.variant != 0 && ProcessorRuns(b)) v.push_back(b);
    return v;
}

}  // namespace dsp::test
