// Test helper: the direct-current removal high-pass written out from its
// formula, apart from the engine: y[n] = floor((16384 (x[n] - x[n-1]) +
// floor(30801 y[n-1] / 2)) / 16384), saturated to 16 bits, from rest.
#ifndef QUARIX_TESTS_ENGINE_DC_ORACLE_H
#define QUARIX_TESTS_ENGINE_DC_ORACLE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

// One sample at a time, in floating point (every value is an exact integer).
class DcOracle {
public:
    int16_t Next(int16_t x) {
        const double v = std::floor((16384.0 * (x - x1_) + std::floor(30801.0 * y1_ / 2.0)) / 16384.0);
        y1_ = std::clamp(v, -32768.0, 32767.0);
        x1_ = x;
        return static_cast<int16_t>(y1_);
    }

private:
    double x1_ = 0, y1_ = 0;
};

// A whole stream, from rest.
inline std::vector<int16_t> DcRemoved(std::span<const int16_t> x) {
    DcOracle oracle;
    std::vector<int16_t> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) y[n] = oracle.Next(x[n]);
    return y;
}

#endif  // QUARIX_TESTS_ENGINE_DC_ORACLE_H
