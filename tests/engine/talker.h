// Test helper: a far end that talks in bursts, and an echo path that returns
// it delayed and filtered.
#ifndef QUARIX_TESTS_ENGINE_TALKER_H
#define QUARIX_TESTS_ENGINE_TALKER_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Noise low-passed to a speech-like spectrum, gated in bursts of 300 to 700 ms
// with pauses of 100 to 300 ms; with the default gain its rms is about
// -20 dBFS while it talks (each doubling of the gain adds 6 dB, and the peaks
// clip at full scale).
class GatedTalker {
public:
    explicit GatedTalker(uint32_t seed, double gain = 9000.0) : rng_(seed), gain_(gain) {}
    int16_t Next() {
        if (left_ == 0) {
            talking_ = !talking_;
            left_ = talking_ ? Between(2400, 5600) : Between(800, 2400);
        }
        --left_;
        low_ = 0.75 * low_ + 0.25 * noise_(rng_);
        return talking_ ? static_cast<int16_t>(std::lround(std::clamp(low_ * gain_, -32768.0, 32767.0))) : 0;
    }

private:
    int Between(int a, int b) { return a + static_cast<int>(rng_() % static_cast<uint32_t>(b - a)); }
    std::mt19937 rng_;
    double gain_;
    std::normal_distribution<double> noise_{0.0, 1.0};
    bool talking_ = false;
    int left_ = 0;
    double low_ = 0;
};

// A short dispersive response whose energy gain is 10 dB below unity.
inline std::vector<double> DispersiveResponse() {
    std::vector<double> h = {0.0, 0.5, -0.35, 0.22, -0.12, 0.06, -0.03};
    double energy = 0;
    for (double v : h) energy += v * v;
    for (double &v : h) v *= std::sqrt(0.1 / energy);
    return h;
}

// The echo of every far-end sample fed so far: `delay` samples late, through
// the response h (not rounded).
class EchoPath {
public:
    EchoPath(int delay, std::vector<double> h)
        : h_(std::move(h)), history_(static_cast<std::size_t>(delay) + h_.size(), 0.0) {}
    double Next(int16_t far) {
        history_[next_] = far;
        double e = 0;
        const std::size_t n = history_.size();
        const std::size_t delay = n - h_.size();
        for (std::size_t k = 0; k < h_.size(); ++k) e += h_[k] * history_[(next_ + 2 * n - delay - k) % n];
        next_ = (next_ + 1) % n;
        return e;
    }

private:
    std::vector<double> h_;
    std::vector<double> history_;  // circular, the newest sample at next_ - 1
    std::size_t next_ = 0;
};

#endif  // QUARIX_TESTS_ENGINE_TALKER_H
