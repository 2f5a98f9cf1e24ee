// Echo figures on synthetic runs whose answers are known by construction: a
// perfect canceller, a pass-through, an exact attenuation, a known delay, a
// known added error.
#include "simcard/echo_metrics.h"
#include "simcard/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr int kShort = kRate / 10;  // 100 ms
constexpr double kPi = 3.14159265358979323846;

std::vector<double> Noise(uint32_t seed, double dbfs, size_t n) {
    simcard::WhiteNoise noise(seed, simcard::DbfsToRms(dbfs));
    std::vector<double> x(n);
    for (double &v : x) v = noise.Next();
    return x;
}

std::vector<double> Scaled(std::vector<double> x, double gain) {
    for (double &v : x) v *= gain;
    return x;
}

TEST(EchoMetricsTest, PerfectPassThroughAndKnownAttenuation) {
    const std::vector<double> echo = Noise(1, -30, 3 * kRate);
    struct Case {
        const char *name;
        double gain;      // residual = gain * echo
        double erleDb;
    };
    for (const Case c : {Case{"perfect", 0.0, simcard::kMaxEchoDb}, Case{"pass-through", 1.0, 0.0},
                         Case{"20 dB", 0.1, 20.0}, Case{"inverted 6 dB", -0.5, 20 * std::log10(2.0)}}) {
        SCOPED_TRACE(c.name);
        const std::vector<double> residual = Scaled(echo, c.gain);
        for (int window : {kShort, kRate}) {
            const std::vector<double> erle = simcard::ErleWindows(echo, residual, window);
            ASSERT_EQ(erle.size(), echo.size() / window);
            for (double e : erle) EXPECT_NEAR(e, c.erleDb, 1e-9);
        }
        EXPECT_NEAR(simcard::SteadyErleDb(echo, residual, 0, echo.size()), c.erleDb, 1e-9);
        EXPECT_NEAR(simcard::CombinedLossDb(echo, residual, kRate, 2 * kRate), c.erleDb, 1e-9);
    }
    // Nothing against nothing is no enhancement.
    const std::vector<double> silent(kRate, 0.0);
    EXPECT_EQ(simcard::LevelRatioDb(silent, silent, 0, kRate), 0.0);
    EXPECT_EQ(simcard::LevelRatioDb(silent, echo, 0, kRate), -simcard::kMaxEchoDb);
}

TEST(EchoMetricsTest, QuietWindowsAreSkipped) {
    // 100 ms windows at -40, -49.5, -50.5 dBFS and silence.
    std::vector<double> echo;
    for (double dbfs : {-40.0, -49.5, -50.5}) {
        const std::vector<double> part = Noise(2, dbfs, kShort);
        // Exact level: scale the window to its rms.
        double energy = 0;
        for (double v : part) energy += v * v;
        const double gain = simcard::DbfsToRms(dbfs) / std::sqrt(energy / kShort);
        for (double v : part) echo.push_back(v * gain);
    }
    echo.resize(4 * kShort, 0.0);
    const std::vector<double> erle = simcard::ErleWindows(echo, Scaled(echo, 0.1), kShort);
    ASSERT_EQ(erle.size(), 4u);
    EXPECT_NEAR(erle[0], 20.0, 1e-9);
    EXPECT_NEAR(erle[1], 20.0, 1e-9);
    EXPECT_TRUE(std::isnan(erle[2]));
    EXPECT_TRUE(std::isnan(erle[3]));
}

TEST(EchoMetricsTest, ConvergenceDropAndRecovery) {
    // The residual's attenuation per 100 ms window, then the times read back.
    // 0 dB for 1 s, 30 dB except one 15 dB window at 1.5 s, 30 dB from 1.6 s,
    // a silent stretch (skipped) at 3.0-3.3 s, a path change at 4.0 s back to
    // 0 dB, 25 dB again from 4.7 s.
    const size_t n = 6 * kRate;
    const std::vector<double> echo = [&] {
        std::vector<double> e = Noise(3, -25, n);
        for (size_t t = 3 * kRate; t < 33 * kShort; ++t) e[t] = 0.0;
        return e;
    }();
    auto attenuationDb = [](size_t window) {
        if (window < 10) return 0.0;
        if (window == 15) return 15.0;
        if (window < 40) return 30.0;
        if (window < 47) return 0.0;
        return 25.0;
    };
    std::vector<double> residual(n);
    for (size_t t = 0; t < n; ++t) residual[t] = echo[t] * std::pow(10.0, -attenuationDb(t / kShort) / 20.0);
    const std::vector<double> erle = simcard::ErleWindows(echo, residual, kShort);

    EXPECT_DOUBLE_EQ(simcard::TimeToErle(erle, kShort, 20.0, kRate), 1.6);
    EXPECT_DOUBLE_EQ(simcard::TimeToErle(erle, kShort, 10.0, kRate), 1.0);
    // 30 dB holds from 1.6 s to the change at 4.0 s: the skipped windows
    // neither break the hold nor count against it.
    EXPECT_DOUBLE_EQ(simcard::TimeToErle(erle, kShort, 29.9, kRate, 2.4), 1.6);
    EXPECT_TRUE(std::isnan(simcard::TimeToErle(erle, kShort, 29.9, kRate, 2.5)));
    EXPECT_DOUBLE_EQ(simcard::TimeToErle(erle, kShort, 20.0, kRate, 1.0, 4 * kRate), 0.7);
    EXPECT_TRUE(std::isnan(simcard::TimeToErle(erle, kShort, 26.0, kRate, 1.0, 4 * kRate)));
    // The hold must fit in the run: 25 dB from 4.7 s holds 1.3 s, not 1.5 s.
    EXPECT_TRUE(std::isnan(simcard::TimeToErle(erle, kShort, 20.0, kRate, 1.5, 4 * kRate)));

    EXPECT_TRUE(std::isnan(simcard::TimeToErle(erle, 0, 20.0, kRate)));

    EXPECT_NEAR(simcard::SteadyErleDb(echo, residual, 2 * kRate, 4 * kRate), 30.0, 1e-9);
    EXPECT_NEAR(simcard::ErleDropDb(echo, residual, 2 * kRate, 4 * kRate, 5 * kRate, 6 * kRate), 5.0, 1e-9);
}

TEST(EchoMetricsTest, NearEndDistortionAndGain) {
    const std::vector<double> nearEnd = Noise(4, -30, 2 * kRate);
    // An error uncorrelated with the near end, scaled to exactly 1/100 of its
    // energy: 20 dB.
    std::vector<double> error = Noise(5, -30, 2 * kRate);
    double en = 0, ee = 0;
    for (size_t t = 0; t < nearEnd.size(); ++t) {
        en += nearEnd[t] * nearEnd[t];
        ee += error[t] * error[t];
    }
    error = Scaled(error, std::sqrt(en / ee / 100.0));
    std::vector<double> out(nearEnd.size());
    for (size_t t = 0; t < out.size(); ++t) out[t] = nearEnd[t] + error[t];
    EXPECT_NEAR(simcard::NearEndSdrDb(nearEnd, out, 0, out.size()), 20.0, 1e-9);
    EXPECT_NEAR(simcard::NearEndGainDb(nearEnd, Scaled(nearEnd, 0.5), 0, out.size()), 20 * std::log10(0.5), 1e-9);
    // Halved, the near end's distortion is the other half: 6.02 dB.
    EXPECT_NEAR(simcard::NearEndSdrDb(nearEnd, Scaled(nearEnd, 0.5), 0, out.size()), 20 * std::log10(2.0), 1e-9);
}

// The projected gain sees the near end alone: a part of the output orthogonal
// to it does not count, a near end turned over reads as gone.  Per frame, a
// frame far under the near end's mean does not count.
TEST(EchoMetricsTest, NearEndProjectedGainAndFramesDown) {
    const std::vector<double> nearEnd = Noise(6, -30, kRate);
    std::vector<double> other = Noise(7, -30, kRate);
    double nn = 0, no = 0;
    for (size_t t = 0; t < nearEnd.size(); ++t) {
        nn += nearEnd[t] * nearEnd[t];
        no += nearEnd[t] * other[t];
    }
    std::vector<double> out(nearEnd.size());
    for (size_t t = 0; t < out.size(); ++t) out[t] = 0.5 * nearEnd[t] + (other[t] - no / nn * nearEnd[t]);
    EXPECT_NEAR(simcard::NearEndProjectedGainDb(nearEnd, out, 0, out.size()), 20 * std::log10(0.5), 1e-9);
    EXPECT_GT(simcard::NearEndGainDb(nearEnd, out, 0, out.size()), 0.0);
    EXPECT_NEAR(simcard::NearEndProjectedGainDb(nearEnd, Scaled(nearEnd, -1.0), 0, out.size()), -120.0, 1e-9);

    // Ten frames of 100 ms: four 12 dB down, one 4.4 dB down, the last one's
    // near end 40 dB under the others (and gone from the output: not counted).
    std::vector<double> quietLast = nearEnd;
    for (size_t t = 9 * kShort; t < quietLast.size(); ++t) quietLast[t] *= 0.01;
    const double gains[10] = {0.25, 1, 0.25, 1, 0.6, 0.25, 1, 1, 0.25, 0};
    std::vector<double> framed(quietLast.size());
    for (size_t t = 0; t < framed.size(); ++t) framed[t] = gains[t / kShort] * quietLast[t];
    EXPECT_DOUBLE_EQ(simcard::NearEndFramesDown(quietLast, framed, 0, framed.size(), kShort, -6.0), 4.0 / 9.0);
    EXPECT_DOUBLE_EQ(simcard::NearEndFramesDown(quietLast, framed, 0, framed.size(), kShort, -3.0), 5.0 / 9.0);
    EXPECT_DOUBLE_EQ(simcard::NearEndFramesDown(quietLast, quietLast, 0, framed.size(), kShort, -6.0), 0.0);
    EXPECT_TRUE(std::isnan(simcard::NearEndFramesDown(quietLast, framed, 0, kShort - 1, kShort, -6.0)));
    EXPECT_TRUE(std::isnan(simcard::NearEndFramesDown(std::vector<double>(kRate), framed, 0, kRate, kShort, -6.0)));
}

TEST(EchoMetricsTest, AlignedOutputAndResidual) {
    const std::vector<int16_t> sout = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(simcard::AlignOutput(sout, 2, 6), (std::vector<double>{3, 4, 5, 6, 0, 0}));
    EXPECT_EQ(simcard::Residual(std::vector<double>{3, 4, 5}, std::vector<double>{1, 1, 1}),
              (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(simcard::Residual(std::vector<double>{3, 4}, std::vector<double>{}), (std::vector<double>{3, 4}));
}

TEST(EchoMetricsTest, TelephoneBand) {
    // Tones in the band pass at unit gain in place; tones outside are gone.
    const size_t n = kRate;
    struct Case {
        double hz;
        double gainDb;
        double toleranceDb;
    };
    for (const Case c : {Case{150, -60, 1e9}, Case{500, 0, 0.01}, Case{1000, 0, 0.01}, Case{3000, 0, 0.01},
                         Case{3700, -60, 1e9}}) {
        SCOPED_TRACE(c.hz);
        std::vector<double> tone(n);
        for (size_t t = 0; t < n; ++t) tone[t] = 1000.0 * std::sin(2 * kPi * c.hz * t / kRate);
        const std::vector<double> y = simcard::TelephoneBand(tone);
        ASSERT_EQ(y.size(), n);
        // Away from the ends, where the filter sees the whole tone.
        const double gain = simcard::LevelRatioDb(y, tone, 1000, n - 1000);
        if (c.gainDb < 0) {
            EXPECT_LT(gain, c.gainDb);
        } else {
            EXPECT_NEAR(gain, 0.0, c.toleranceDb);
            for (size_t t = 1000; t < n - 1000; ++t) ASSERT_NEAR(y[t], tone[t], 2.0) << t;
        }
    }
    // White noise keeps the band's share of its power: 2 (3400 - 300) / 8000,
    // less a little in the transitions.
    EXPECT_NEAR(simcard::TelephoneBandPowerGain(), 0.775, 0.775 * 0.03);
    EXPECT_NEAR(simcard::TelephoneBandPowerGain(16000), 0.3875, 0.3875 * 0.03);
}

// A canceller that only delays Sin, its state across frames.
struct DelayLine {
    std::deque<int16_t> line;
    explicit DelayLine(int delay) : line(static_cast<size_t>(delay), 0) {}
    void operator()(const int16_t *, const int16_t *sin, int16_t *sout, int n) {
        for (int i = 0; i < n; ++i) {
            line.push_back(sin[i]);
            sout[i] = line.front();
            line.pop_front();
        }
    }
};

TEST(EchoMetricsTest, LatencyProbe) {
    for (int delay : {0, 7, 64, 71, 300}) {
        for (int frame : {32, 80, 160}) {
            DelayLine line(delay);
            EXPECT_EQ(simcard::ProbeLatency(std::ref(line), frame, 400, 0.5), delay)
                << "delay " << delay << " frame " << frame;
        }
    }
    // The echo of Rin is no latency: silent Rin, Sin passed at half level.
    DelayLine half(40);
    auto scaled = [&half](const int16_t *rin, const int16_t *sin, int16_t *sout, int n) {
        half(rin, sin, sout, n);
        for (int i = 0; i < n; ++i) sout[i] = static_cast<int16_t>(sout[i] / 2);
    };
    EXPECT_EQ(simcard::ProbeLatency(scaled, 80, 400, 0.5), 40);
    // A silent output, or one beyond the searched lags, has none.
    auto silent = [](const int16_t *, const int16_t *, int16_t *sout, int n) { std::fill(sout, sout + n, 0); };
    EXPECT_EQ(simcard::ProbeLatency(silent, 80, 400, 0.5), -1);
    DelayLine far(600);
    EXPECT_EQ(simcard::ProbeLatency(std::ref(far), 80, 400, 0.5), -1);
    EXPECT_EQ(simcard::ProbeLatency(silent, 0, 400, 0.5), -1);
}

}  // namespace
