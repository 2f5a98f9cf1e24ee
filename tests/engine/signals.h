// Test helper: random blocks and a channel driven one block per call.
#ifndef QUARIX_TESTS_ENGINE_SIGNALS_H
#define QUARIX_TESTS_ENGINE_SIGNALS_H

#include "engine/quarix_ec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

using Block = std::array<int16_t, 32>;

// Full-range samples, the extremes included.
class Signal {
public:
    explicit Signal(uint32_t seed) : rng_(seed) {}
    Block next() {
        Block b{};
        for (int16_t &x : b) {
            const uint32_t r = rng_();
            x = (r & 0xF) == 0 ? static_cast<int16_t>((r >> 4) & 1 ? INT16_MAX : INT16_MIN)
                               : static_cast<int16_t>(r >> 16);
        }
        return b;
    }

private:
    std::mt19937 rng_;
};

struct BlockOut {
    Block rout{};
    Block sout{};
    bool operator==(const BlockOut &) const = default;
};

// One Process call of 32 samples (the configuration must say 32 per call).
inline BlockOut RunBlock(void *instance, const Block &rin, const Block &sin, uint8_t *diag = nullptr) {
    BlockOut out;
    int32_t bytes = 0;
    const QuarixEcProcessBuffers io = {rin.data(), sin.data(), out.rout.data(), out.sout.data(), &bytes, diag};
    EXPECT_EQ(QuarixApiEcChannelProcess(instance, &io), 0u);
    return out;
}

// Outputs of blocks blocks of two independent random streams.
inline std::vector<BlockOut> RunRandom(void *instance, uint32_t seed, int blocks) {
    Signal rin(seed), sin(seed ^ 0x9E3779B9u);
    std::vector<BlockOut> outs;
    outs.reserve(static_cast<std::size_t>(blocks));
    for (int i = 0; i < blocks; ++i) outs.push_back(RunBlock(instance, rin.next(), sin.next()));
    return outs;
}

#endif  // QUARIX_TESTS_ENGINE_SIGNALS_H
