// The echo filter: where its taps reach in the far-end history, its
// arithmetic, the reference sum, the far-end ring in the modes that freeze
// parts of it, and the commit of a solved filter.
#include "engine/echo_path/echo_filter.h"
#include "engine/echo_path/filter_activation.h"
#include "engine/instance/instance.h"
#include "engine/math/primitives.h"
#include "tests/engine/channel.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Taps = std::array<int16_t, 128>;
constexpr int kBlockLen = 32;
constexpr int kSuper = 128;

QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

std::vector<int16_t> Uniform(std::mt19937 &rng, std::size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<int16_t> v(n);
    for (int16_t &x : v) x = static_cast<int16_t>(d(rng));
    return v;
}

// floor(a / 2^s), written with a division.
int64_t FloorDiv(int64_t a, int s) {
    const int64_t d = int64_t{1} << s;
    int64_t q = a / d;
    if (a % d != 0 && a < 0) --q;
    return q;
}

// A channel whose Rin reaches the far-end ring and whose Sin reaches the
// filter unchanged (no gains, DC removal or Rin suppression), with taps
// written into the instance.
class FilterChannel {
public:
    FilterChannel(int tail, int delay, int32_t mode = QUARIX_EC_MODE_FREEZE) {
        QuarixEcChannelConfig c = ConfigWith(16 * tail, 16 * delay);
        c.EcMode = mode;
        c.RinDcRemoval = 0;
        c.SinDcRemoval = 0;
        c.RinAnr = 0;
        ch_ = Channel::Make(c);
    }

    QuarixEcInstance &inst() const { return Inst(ch_); }

    void Install(int partition, int16_t exponent, const Taps &taps) const {
        std::copy(taps.begin(), taps.end(), inst().EchoTaps);
        inst().EchoTapExponent = exponent;
        inst().EchoPartition = static_cast<int16_t>(partition);
        inst().FilterActive = 1;
    }

    // Runs the block that starts at sample b of the streams; returns its residual.
    std::vector<int16_t> Step(const std::vector<int16_t> &rin, const std::vector<int16_t> &sin, std::size_t b) const {
        Block r{}, s{};
        std::copy_n(rin.begin() + static_cast<long>(b), kBlockLen, r.begin());
        std::copy_n(sin.begin() + static_cast<long>(b), kBlockLen, s.begin());
        const int phase = inst().Phase;
        (void)RunBlock(ch_.instance(), r, s);
        const int16_t *block = inst().ResidualHistory + 16 + kBlockLen * phase;
        return {block, block + kBlockLen};
    }

    // Runs whole blocks; returns the residual, and the reference sum of each
    // block when asked.
    std::vector<int16_t> Run(const std::vector<int16_t> &rin, const std::vector<int16_t> &sin,
                             std::vector<int32_t> *sums = nullptr) const {
        std::vector<int16_t> residual;
        for (std::size_t b = 0; b + kBlockLen <= rin.size(); b += kBlockLen) {
            const std::vector<int16_t> block = Step(rin, sin, b);
            residual.insert(residual.end(), block.begin(), block.end());
            if (sums != nullptr) sums->push_back(inst().ReferenceSumAbs);
        }
        return residual;
    }

private:
    Channel ch_;
};

// A far-end impulse A at t0 and a single tap of 16384 (E 0, half of A) at
// partition p, tap j: the estimate appears (D + p) 128 + 127 - j samples
// later and nowhere else.
TEST(EngineEchoFilter, ImpulseGeometry) {
    struct Case {
        int tail, delay, partition, tap, t0;
        int16_t amplitude;
    } cases[] = {
        {4, 0, 3, 0, 700, -12345},   // the oldest partition: fetched before the block enters the ring
        {4, 0, 0, 126, 300, 12345},  // one sample of delay
        {2, 0, 0, 0, 5, 20001},      // in the first superblock
        {2, 0, 1, 127, 77, -3},      // tap 127: (D + p) 128 exactly
        {4, 2, 1, 64, 40, 9999},     // bulk delay, first superblock
        {8, 7, 7, 0, 1000, -20000},  // 15 partitions of history, the oldest one
        {3, 1, 2, 5, 130, 7777},
    };
    std::mt19937 rng(11);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "T " << k.tail << " D " << k.delay << " p " << k.partition << " j "
                                        << k.tap);
        FilterChannel f(k.tail, k.delay);
        Taps taps{};
        taps[static_cast<std::size_t>(k.tap)] = 16384;
        f.Install(k.partition, 0, taps);
        const int at = k.t0 + (k.delay + k.partition) * kSuper + 127 - k.tap;
        const std::size_t length = static_cast<std::size_t>((at / kSuper + 2) * kSuper);
        std::vector<int16_t> rin(length, 0);
        rin[static_cast<std::size_t>(k.t0)] = k.amplitude;
        const std::vector<int16_t> sin = Uniform(rng, length, -8000, 8000);
        const std::vector<int16_t> residual = f.Run(rin, sin);
        const int16_t half = static_cast<int16_t>(FloorDiv(k.amplitude, 1));
        for (std::size_t t = 0; t < length; ++t) {
            const int want = sin[t] - (static_cast<int>(t) == at ? half : 0);
            ASSERT_EQ(residual[t], want) << "sample " << t << ", estimate expected at " << at;
        }
    }
}

// Sin made from the far end by the same integer filter, acc floored by
// 2^(15 - E), leaves a residual of exactly 0 from the first sample on.
TEST(EngineEchoFilter, ExactCancellation) {
    constexpr int kTail = 4, kDelay = 1, kPartition = 2;
    for (const int16_t e : {int16_t{-2}, int16_t{0}, int16_t{3}}) {
        SCOPED_TRACE(testing::Message() << "E " << e);
        std::mt19937 rng(static_cast<uint32_t>(100 + e));
        FilterChannel f(kTail, kDelay);
        Taps taps{};
        const std::vector<int16_t> t = Uniform(rng, 128, -1000, 1000);
        std::copy(t.begin(), t.end(), taps.begin());
        f.Install(kPartition, e, taps);
        const std::size_t length = 40 * kSuper;
        const std::vector<int16_t> rin = Uniform(rng, length, -1000, 1000);
        std::vector<int16_t> sin(length);
        const int lead = (kDelay + kPartition) * kSuper + 127;
        for (std::size_t n = 0; n < length; ++n) {
            int64_t acc = 0;
            for (int j = 0; j < 128; ++j) {
                const long idx = static_cast<long>(n) - lead + j;
                if (idx >= 0) acc += int64_t{rin[static_cast<std::size_t>(idx)]} * taps[static_cast<std::size_t>(j)];
            }
            const int64_t estimate = FloorDiv(acc, 15 - e);
            ASSERT_LE(std::llabs(estimate), 32767);
            sin[n] = static_cast<int16_t>(estimate);
        }
        const std::vector<int16_t> residual = f.Run(rin, sin);
        for (std::size_t n = 0; n < length; ++n) ASSERT_EQ(residual[n], 0) << "sample " << n;
    }
}

// One block of the filter with the reference window filled with w and the
// first count taps t: every output is near - estimate(count w t).
TEST(EngineEchoFilter, ArithmeticTable) {
    struct Case {
        int16_t w, t;
        int count;
        int32_t exponent;
        int16_t near, out;
    } cases[] = {
        // E -3: the sum shifted right by 18.
        {16000, 16384, 1, -3, 500, -500},
        {-32768, -32768, 128, -3, 0, -32767},   // 2^37 >> 18 = 2^19: clamped
        {-32768, 32767, 128, -3, -10, 32757},   // shifted by 3 beyond -(2^30 - 1): -32767
        {-32768, 2048, 128, -3, -1, 32766},     // -2^33 >> 3 = -2^30, beyond: -32767
        {-5958, 11627, 124, -3, -1, 32767},     // (-2^33 + 8) >> 3 = -(2^30 - 1), within: floors to -32768
        // E 0.
        {-20000, 16384, 1, 0, 30000, 32767},    // 30000 - (-10000) saturates
        {-3, 1, 1, 0, 0, 1},                    // floor(-3 / 2^15) = -1
        {-32768, -32768, 1, 0, 1000, -31767},   // 2^30: Sin - 32767
        {-32768, 32767, 2, 0, -32768, -1},      // -2^31 + 2^16, beyond -(2^30 - 1): -32767
        {-32768, -32768, 1, 0, -32768, -32768}, // -32768 - 32767 saturates
        // E 2: an estimate beyond 16 bits is clamped, not truncated.
        {1000, 8192, 1, 2, 0, -1000},
        {-32768, -32768, 1, 2, 100, 100 - 32767},
        {-32768, 32767, 1, 2, 0, 32767},
        // E 5.
        {1000, 1024, 1, 5, 2000, 1000},
        {1000, 32767, 2, 5, 0, -32767},
        {-1000, 32767, 2, 5, 5, 32767},         // floor(-63998.05) clamped; 5 + 32767 saturates
        // E 16: a left shift by one.
        {100, 100, 1, 16, 5, 5 - 20000},
        {100, 1000, 1, 16, 5, 5 - 32767},
        {-100, 1000, 1, 16, -5, 32763},
        // Exponents far out of the usual range saturate or floor, never wrap.
        {1, 1, 1, 40, 0, -32767},
        {-1, 1, 1, -40, 0, 1},
        {1, 1, 1, -40, 7, 7},
        // Zero taps leave Sin.
        {12345, 0, 128, 0, -4321, -4321},
        {12345, 0, 128, 16, 4321, 4321},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "w " << k.w << " t " << k.t << " x" << k.count << " E " << k.exponent);
        std::array<int16_t, 160> window{};
        window.fill(k.w);
        Taps taps{};
        std::fill_n(taps.begin(), k.count, k.t);
        Block near{}, out{};
        near.fill(k.near);
        QuarixEcEchoFilter(window.data(), near.data(), taps.data(), k.exponent, out.data());
        for (int n = 0; n < kBlockLen; ++n) ASSERT_EQ(out[static_cast<std::size_t>(n)], k.out) << "output " << n;
    }
}

// The echo filter's output k in long double: exact sum; for E <= 0, +-32767
// when floor(sum x 2^E) lies beyond +-(2^30 - 1), else floor(sum x 2^(E - 15));
// for E > 0 that floor clamped to -32768..32767; the residual saturated.
int16_t OracleOutput(const std::vector<int16_t> &window, const std::vector<int16_t> &taps, int16_t near, int k,
                     int e) {
    constexpr long double kShiftedLimit = 1073741823.0L;  // 2^30 - 1
    long double acc = 0;
    for (int j = 0; j < 128; ++j)
        acc += static_cast<long double>(window[static_cast<std::size_t>(k + j)]) * taps[static_cast<std::size_t>(j)];
    const long double shifted = std::floor(std::ldexp(acc, e));  // E <= 0: the sum shifted right by |E|
    long double estimate = std::clamp(std::floor(std::ldexp(acc, e - 15)), -32768.0L, 32767.0L);
    if (e <= 0 && std::fabs(shifted) > kShiftedLimit) estimate = shifted < 0 ? -32767.0L : 32767.0L;
    return static_cast<int16_t>(std::clamp(near - estimate, -32768.0L, 32767.0L));
}

void ExpectOracle(const std::vector<int16_t> &window, const std::vector<int16_t> &taps,
                  const std::vector<int16_t> &near, int e) {
    Block out{};
    QuarixEcEchoFilter(window.data(), near.data(), taps.data(), e, out.data());
    for (int k = 0; k < kBlockLen; ++k)
        ASSERT_EQ(out[static_cast<std::size_t>(k)], OracleOutput(window, taps, near[static_cast<std::size_t>(k)], k, e))
            << "output " << k << " E " << e;
}

// Random windows, taps and exponents against the oracle.
TEST(EngineEchoFilter, ArithmeticAgainstOracle) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> exponent(-20, 20), scale(0, 15);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const int bits = scale(rng);
        const int span = (1 << bits) - 1;
        const std::vector<int16_t> window = Uniform(rng, 160, -span - 1, span);
        const std::vector<int16_t> taps = Uniform(rng, 128, -32768, 32767);
        const std::vector<int16_t> near = Uniform(rng, 32, -32768, 32767);
        ExpectOracle(window, taps, near, exponent(rng));
    }
}

// Sums next to -2^(30 + |E|), where the shifted sum leaves the range or floors
// to -32768: the taps 0 .. 2^m - 1 at 32767 over a window of -32768 give
// -2^(30 + m) + 2^(15 + m), tap 64 of 2^m adds 2^m w with w = -32768,
// -32767, ... for the first outputs and random values for the rest (m = |E|
// for E <= 0, 0 above).  A negative near end keeps an estimate of -32768 apart
// from one of -32767 in the residual.
TEST(EngineEchoFilter, ArithmeticAgainstOracleAtTheLowEdge) {
    std::mt19937 rng(17);
    for (int e = -4; e <= 2; ++e) {
        const int m = std::max(-e, 0);
        std::vector<int16_t> taps(128, 0), window = Uniform(rng, 160, -32768, 32767);
        std::fill_n(taps.begin(), 1 << m, int16_t{32767});
        taps[64] = static_cast<int16_t>(1 << m);
        std::fill_n(window.begin(), 64, int16_t{-32768});
        for (int k = 0; k < 8; ++k) window[static_cast<std::size_t>(64 + k)] = static_cast<int16_t>(-32768 + k);
        ExpectOracle(window, taps, Uniform(rng, 32, -1000, -1), e);
    }
}

// The reference sum of each filtered block is the sum of |x| over the 160
// far-end samples of its window: those that lie (D + p) 128 + 127 samples back
// and on, the older ring contents where the block's own samples were not yet
// written, zeros before the first sample.
TEST(EngineEchoFilter, ReferenceSumOverTheFetchedWindow) {
    struct Case {
        int tail, delay, partition;
    } cases[] = {{4, 0, 0}, {4, 0, 3}, {3, 2, 1}};
    std::mt19937 rng(5);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "T " << k.tail << " D " << k.delay << " p " << k.partition);
        FilterChannel f(k.tail, k.delay);
        Taps taps{};
        taps[0] = 1;
        f.Install(k.partition, 0, taps);
        const std::size_t length = 24 * kSuper;
        std::vector<int16_t> rin = Uniform(rng, length, -32768, 32767);
        rin[300] = -32768;
        std::vector<int32_t> sums;
        (void)f.Run(rin, std::vector<int16_t>(length, 0), &sums);
        const long ring = static_cast<long>(k.tail + k.delay) * kSuper;
        const bool deferred = k.partition == k.tail - 1;
        for (std::size_t b = 0; b < sums.size(); ++b) {
            const long t = static_cast<long>(b) * kBlockLen;
            const long written = deferred ? t : t + kBlockLen;
            int64_t sum = 0;
            for (long i = 0; i < 160; ++i) {
                long idx = t + i - 127 - static_cast<long>(k.delay + k.partition) * kSuper;
                if (idx >= written) idx -= ring;
                if (idx >= 0) sum += std::abs(int32_t{rin[static_cast<std::size_t>(idx)]});
            }
            ASSERT_EQ(sums[b], sum) << "block " << b;
        }
    }
}

// A shadow candidate is judged on the far end of its own partition, the oldest
// one included, whatever partition the active filter sits at: block by block
// its residual is that of the same taps running as the active filter, and
// that of the filter computed from the far end directly.
TEST(EngineEchoFilter, ShadowCandidateReadsItsOwnPartition) {
    struct Case {
        int tail, delay, active, candidate;
    } cases[] = {{4, 0, 0, 3}, {4, 0, 3, 3}, {4, 0, 3, 1}, {3, 2, 1, 2}, {8, 7, 2, 7}, {2, 0, 1, 0}};
    std::mt19937 rng(21);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "T " << k.tail << " D " << k.delay << " active " << k.active
                                        << " candidate " << k.candidate);
        Taps candidate{}, other{};
        const std::vector<int16_t> c = Uniform(rng, 128, -1000, 1000), o = Uniform(rng, 128, -1000, 1000);
        std::copy(c.begin(), c.end(), candidate.begin());
        std::copy(o.begin(), o.end(), other.begin());
        const std::size_t length = static_cast<std::size_t>((k.tail + k.delay + 3) * kSuper);
        const std::vector<int16_t> rin = Uniform(rng, length, -4000, 4000);
        const std::vector<int16_t> sin = Uniform(rng, length, -8000, 8000);

        FilterChannel shadowed(k.tail, k.delay), alone(k.tail, k.delay);
        shadowed.Install(k.active, 0, other);
        alone.Install(k.candidate, 0, candidate);
        QuarixEcShadowState &sh = shadowed.inst().Shadow;
        std::copy(candidate.begin(), candidate.end(), sh.ShadowTaps);
        sh.ShadowExponent = 0;
        sh.ShadowPartition = static_cast<int16_t>(k.candidate);
        sh.ShadowActive = 1;
        sh.ShadowBlocks = 1;  // past the warm-up
        sh.ShadowWarmup = 0;
        const long lag = static_cast<long>(k.delay + k.candidate) * kSuper + 127;
        for (std::size_t b = 0; b + kBlockLen <= length; b += kBlockLen) {
            sh.ActiveHistory = 1;  // this block is measured
            (void)shadowed.Step(rin, sin, b);
            ASSERT_EQ(sh.ShadowActive, 1);
            const std::vector<int16_t> candidateResidual(sh.ShadowResidual, sh.ShadowResidual + kBlockLen);
            ASSERT_EQ(candidateResidual, alone.Step(rin, sin, b)) << "block " << b / kBlockLen;
            for (int n = 0; n < kBlockLen; ++n) {
                const long t = static_cast<long>(b) + n;
                int64_t acc = 0;
                for (long j = 0; j < 128; ++j) {
                    const long at = t - lag + j;
                    if (at < 0) continue;
                    acc += int64_t{candidate[static_cast<std::size_t>(j)]} * rin[static_cast<std::size_t>(at)];
                }
                const int64_t difference = sin[static_cast<std::size_t>(t)] - FloorDiv(acc, 15);
                const auto want = static_cast<int16_t>(static_cast<uint16_t>(difference));
                ASSERT_EQ(candidateResidual[static_cast<std::size_t>(n)], want) << "sample " << t;
            }
        }
    }
}

// FREEZE writes the ring and filters without estimating; RESET filters on a
// ring that it no longer writes, so with a silent Sin the residual repeats
// every superblock.
TEST(EngineEchoFilter, RingInFreezeAndReset) {
    constexpr int kTail = 2;
    FilterChannel f(kTail, 0);
    std::mt19937 rng(9);
    Taps taps{};
    const std::vector<int16_t> t = Uniform(rng, 128, -4000, 4000);
    std::copy(t.begin(), t.end(), taps.begin());
    f.Install(0, 0, taps);
    QuarixEcInstance &inst = f.inst();
    const std::vector<int16_t> rin = Uniform(rng, 5 * kSuper, -8000, 8000);
    (void)f.Run(rin, std::vector<int16_t>(rin.size(), 0));
    // Five superblocks: slots 1, 0, 1, 0, 1; the last two hold the last two superblocks.
    EXPECT_EQ(inst.FarEndRingSlot, 1);
    const int16_t *ring = QuarixEcAt(inst, inst.FarEndRing);
    for (int n = 0; n < 2 * kSuper; ++n) {
        const int slot = n / kSuper;
        const int superblock = slot == 1 ? 4 : 3;
        ASSERT_EQ(ring[n], rin[static_cast<std::size_t>(superblock * kSuper + n % kSuper)]) << n;
    }
    EXPECT_EQ(inst.WindowGrowth, 1);
    EXPECT_EQ(inst.SpectrumRingIndex, 0);
    EXPECT_EQ(inst.EstimationState, 0);
    EXPECT_EQ(inst.SearchCycle, 5 % (inst.WindowEnd + kTail + 2));

    inst.Settings.EcMode = QUARIX_EC_MODE_RESET;
    const std::vector<int16_t> before(ring, ring + 2 * kSuper);
    // A near end that repeats every superblock and stays well above the
    // estimate, so that the divergence check (which RESET runs) keeps the
    // filter in.
    const std::vector<int16_t> pattern = Uniform(rng, kSuper, -20000, 20000);
    std::vector<int16_t> sin(3 * kSuper);
    for (std::size_t n = 0; n < sin.size(); ++n) sin[n] = pattern[n % kSuper];
    const std::vector<int16_t> residual = f.Run(Uniform(rng, 3 * kSuper, -8000, 8000), sin);
    EXPECT_EQ(std::vector<int16_t>(ring, ring + 2 * kSuper), before);
    EXPECT_EQ(inst.FarEndRingSlot, 1);
    EXPECT_TRUE(std::any_of(residual.begin(), residual.end(), [](int16_t x) { return x != 0; }));
    for (std::size_t n = kSuper; n < 3 * kSuper; ++n) ASSERT_EQ(residual[n], residual[n % kSuper]) << n;
    EXPECT_EQ(inst.FilterActive, 1);
}

// The commit copies the best solution and its exponent, alone and at the end
// of a pass that solved; a failed pass commits nothing.
TEST(EngineEchoFilter, CommitOfTheBestSolution) {
    for (const int16_t status : {int16_t{0}, int16_t{2}}) {
        SCOPED_TRACE(testing::Message() << "status " << status);
        Channel ch = Channel::Make(ConfigWith(64));
        QuarixEcInstance &inst = Inst(ch);
        QuarixEcSolverState &solver = inst.Solver;
        for (int i = 0; i < 128; ++i) {
            solver.BestSolution[i] = (i - 64) * 100003;
            solver.Solution[i] = -1;
        }
        solver.BestExponent = -7;
        solver.SolutionExponent = 3;
        inst.EstimationState = 5;
        inst.EstimationStatus = status;
        const Block zero{};
        (void)RunBlock(ch.instance(), zero, zero);
        EXPECT_EQ(inst.EstimationState, 0);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(solver.Solution[i], status == 0 ? solver.BestSolution[i] : -1) << i;
        EXPECT_EQ(solver.SolutionExponent, status == 0 ? -7 : 3);
        solver.Solution[5] = 0;
        QuarixEcFilterCommit(inst);
        EXPECT_EQ(solver.Solution[5], solver.BestSolution[5]);
        EXPECT_EQ(solver.SolutionExponent, -7);
    }
}

}  // namespace
