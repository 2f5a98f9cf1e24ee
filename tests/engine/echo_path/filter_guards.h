// Test helper: channels, blocks of exact energy and the far-end history probe
// of the echo filter's guard tests.
#ifndef QUARIX_TESTS_ENGINE_FILTER_GUARDS_H
#define QUARIX_TESTS_ENGINE_FILTER_GUARDS_H

#include "engine/echo_path/echo_filter.h"
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline constexpr int kTaps = 128;

inline QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

inline Channel MakeChannel(int32_t mode = QUARIX_EC_MODE_ACTIVE, int32_t wideBand = 0) {
    QuarixEcChannelConfig c = ConfigWith(64);  // T 4
    c.EcMode = mode;
    c.WideBand = wideBand;
    return Channel::Make(c);
}

// A block whose QuarixEcEnergy16 at scale 5 is exactly energy: its squares
// sum to 32 x energy (largest squares first), all samples of one sign.
inline Block BlockOfEnergy(int64_t energy, int sign = 1) {
    Block b{};
    int64_t rest = 32 * energy;
    for (int16_t &x : b) {
        auto v = static_cast<int64_t>(std::sqrt(static_cast<double>(rest)));
        while (v * v > rest) --v;
        while ((v + 1) * (v + 1) <= rest) ++v;
        v = std::min<int64_t>(v, 32767);
        x = static_cast<int16_t>(sign * v);
        rest -= v * v;
    }
    EXPECT_EQ(rest, 0) << "energy " << energy << " needs more than 32 squares";
    return b;
}

inline Block Constant(int16_t v) {
    Block b;
    b.fill(v);
    return b;
}

inline int16_t *ResidualBlock(QuarixEcInstance &inst) { return QuarixEcAt(inst, inst.ResidualHistoryBlock); }

// True when QuarixEcReferenceFetch reads the far-end ring.
inline bool FetchReadsTheRing(QuarixEcInstance &inst) {
    int16_t *ring = QuarixEcAt(inst, inst.FarEndRing);
    const int n = inst.RingSuperblocks * 128;
    const std::vector<int16_t> saved(ring, ring + n);
    std::fill_n(ring, n, int16_t{1234});
    std::vector<int16_t> window(160, 0);
    QuarixEcReferenceFetch(inst, 0, window.data());
    std::copy(saved.begin(), saved.end(), ring);
    return window[0] == 1234;
}

#define REQUIRE_FAR_END_HISTORY(inst) ASSERT_TRUE(FetchReadsTheRing(inst)) << "the reference fetch does not read the ring"

inline QuarixEcChannelConfig PlainPaths(int32_t mode) {
    QuarixEcChannelConfig c = ConfigWith(64);  // T 4, D 0
    c.EcMode = mode;
    c.RinAlcLevel = 12;
    c.RinDcRemoval = 0;
    c.SinDcRemoval = 0;
    c.RinAnr = 0;
    return c;  // Rout-out = Rin and Sout-out = Sin at step 11
}

#endif  // QUARIX_TESTS_ENGINE_FILTER_GUARDS_H
