// The test signals: noise levels and spectra, hybrid responses, echo return
// loss, scenarios and mu-law.  Spectra come from averaged periodograms
// through a radix-2 transform written here, apart from the library's band
// filter; echoes from a direct convolution written here.
#include "simcard/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using simcard::ScenarioSpec;
using simcard::ScenarioStreams;

constexpr double kPi = 3.14159265358979323846;

// In-place radix-2 transform of a power-of-two length.
void Fft(std::vector<std::complex<double>> &a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, -2.0 * kPi * k / len);
                const std::complex<double> u = a[i + k], v = w * a[i + k + len / 2];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Power per DFT bin of x, summed over half-overlapping blocks of `size`
// samples under a sine window, whose squares overlapped add to one: every
// sample weighs the same, however the signal changes in time.  Bin k is
// k * rate / size Hz.
std::vector<double> Periodogram(const std::vector<double> &x, int size) {
    std::vector<double> power(size / 2 + 1, 0.0);
    std::vector<std::complex<double>> block(size);
    for (size_t at = 0; at + size <= x.size(); at += size / 2) {
        for (int n = 0; n < size; ++n) block[n] = std::sin(kPi * (n + 0.5) / size) * x[at + n];
        Fft(block);
        for (int k = 0; k <= size / 2; ++k) power[k] += std::norm(block[k]);
    }
    return power;
}

// Energy of the bins in [lowHz, highHz).
double BandEnergy(const std::vector<double> &power, int size, int rate, double lowHz, double highHz) {
    double sum = 0;
    for (size_t k = 0; k < power.size(); ++k) {
        const double f = static_cast<double>(k) * rate / size;
        if (f >= lowHz && f < highHz) sum += power[k];
    }
    return sum;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

// |H(f)|^2 of an impulse response on a fine grid of `points` bins.
std::vector<double> ResponsePower(const std::vector<double> &h, int points) {
    std::vector<double> power(points / 2 + 1);
    for (int k = 0; k <= points / 2; ++k) {
        double re = 0, im = 0;
        for (size_t n = 0; n < h.size(); ++n) {
            re += h[n] * std::cos(2.0 * kPi * k * n / points);
            im -= h[n] * std::sin(2.0 * kPi * k * n / points);
        }
        power[k] = re * re + im * im;
    }
    return power;
}

template <class Noise>
std::vector<double> Samples(Noise noise, size_t n) {
    std::vector<double> x(n);
    for (double &v : x) v = noise.Next();
    return x;
}

double Rms(const std::vector<double> &x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / x.size());
}

TEST(NoiseTest, LevelAndSlope) {
    // White noise has equal power per hertz, +3 dB per octave band; pink
    // equal power per octave band.
    struct Case {
        const char *name;
        std::vector<double> x;
        double octaveStepDb;
    };
    const size_t n = 8 * simcard::kSampleRate;
    const Case cases[] = {
        {"white", Samples(simcard::WhiteNoise(7, 1000.0), n), 10.0 * std::log10(2.0)},
        {"pink", Samples(simcard::PinkNoise(7, 1000.0), n), 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Rms(c.x), 1000.0, 1000.0 * 0.05);
        const std::vector<double> power = Periodogram(c.x, 256);
        for (double low : {125.0, 250.0, 500.0, 1000.0}) {
            const double step = Db(BandEnergy(power, 256, simcard::kSampleRate, 2 * low, 4 * low) /
                                   BandEnergy(power, 256, simcard::kSampleRate, low, 2 * low));
            EXPECT_NEAR(step, c.octaveStepDb, 0.75) << "octave from " << low << " Hz";
        }
    }
}

TEST(NoiseTest, PinkLevelOverSeeds) {
    // The level holds over seeds, not just on average of one long run.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        EXPECT_NEAR(simcard::RmsToDbfs(Rms(Samples(simcard::PinkNoise(seed, simcard::DbfsToRms(-26)),
                                                   10 * simcard::kSampleRate))),
                    -26.0, 0.5)
            << "seed " << seed;
    }
}

// The best normalised autocorrelation of x over [from, from + window) at lags
// minLag to maxLag, and the shortest lag within 0.1 of it.
struct Periodicity {
    double best = -1.0;
    int lag = 0;
};

Periodicity PeriodicityOf(const std::vector<double> &x, size_t from, size_t window, int minLag, int maxLag) {
    std::vector<double> r(static_cast<size_t>(maxLag) + 1, -1.0);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t t = from; t < from + window; ++t) {
            xy += x[t] * x[t + lag];
            xx += x[t] * x[t];
            yy += x[t + lag] * x[t + lag];
        }
        r[static_cast<size_t>(lag)] = xy / std::sqrt(xx * yy);
    }
    Periodicity p;
    p.best = *std::max_element(r.begin(), r.end());
    p.lag = minLag;
    while (r[static_cast<size_t>(p.lag)] < p.best - 0.1) ++p.lag;
    return p;
}

// The voiced far end: in its voiced stretches a window of 64 ms repeats
// itself at its pitch period (100 to 200 Hz at a stretch's start, gliding by
// up to a tenth: 36 to 88 samples), the shortest lag whose normalised
// autocorrelation comes within 0.1 of the best one, above 0.8, over lags 30
// to 100 (nine in ten windows: a window may straddle the end of a stretch);
// its noise bursts do not repeat; its pauses are silent and it says so.
TEST(VoicedTalkerTest, PeriodicStretchesNoiseBurstsAndPauses) {
    constexpr int kWindow = 512, kMinLag = 30, kMaxLag = 100;
    for (uint32_t seed : {1u, 7u}) {
        SCOPED_TRACE(seed);
        simcard::VoicedTalker talker(seed);
        std::vector<double> x(20 * 8000);
        std::vector<uint8_t> talking(x.size());
        for (size_t t = 0; t < x.size(); ++t) {
            x[t] = talker.Next();
            talking[t] = talker.Talking();
            if (!talking[t]) {
                ASSERT_EQ(x[t], 0.0) << "sample " << t;
            }
        }
        int windows = 0, periodic = 0, inRange = 0, aperiodic = 0, silent = 0;
        for (size_t at = 0; at + kWindow + kMaxLag <= x.size(); at += kWindow) {
            int on = 0;
            for (size_t t = at; t < at + kWindow + kMaxLag; ++t) on += talking[t];
            ++windows;
            if (on == 0) ++silent;
            if (on < kWindow + kMaxLag) continue;
            const Periodicity p = PeriodicityOf(x, at, kWindow, kMinLag, kMaxLag);
            if (p.best > 0.8) {
                ++periodic;
                if (p.lag >= 36 && p.lag <= 88) ++inRange;
            }
            if (p.best < 0.5) ++aperiodic;
        }
        EXPECT_GT(periodic, windows / 3);
        EXPECT_GE(inRange, periodic - periodic / 10);
        EXPECT_GT(aperiodic, 0);
        EXPECT_GT(silent, windows / 20);
        EXPECT_LT(silent, windows / 2);
    }
}

template <class Source>
std::vector<double> Samples(Source &source, size_t n, std::vector<uint8_t> *talking) {
    std::vector<double> x(n);
    talking->resize(n);
    for (size_t t = 0; t < n; ++t) {
        x[t] = source.Next();
        (*talking)[t] = source.Talking();
    }
    return x;
}

// The composite source: periods of 350 ms, each the inverse of the one
// before; sound for the first 48.62 + 200 ms of each and nothing after; the
// first 48.62 ms voiced (a window within it repeats itself at a pitch of 100
// to 200 Hz), the 200 ms after it noise (no window there repeats itself as
// the voiced one does).
TEST(CompositeSourceTest, PeriodsSegmentsAndSign) {
    for (int rate : {8000, 16000}) {
        for (uint32_t seed : {1u, 7u, 12345u}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " seed " << seed);
            const size_t period = static_cast<size_t>(rate * 35 / 100);
            const size_t voiced = static_cast<size_t>(std::lround(0.04862 * rate));
            const size_t sound = voiced + static_cast<size_t>(rate / 5);
            simcard::CompositeSource source(seed, rate);
            std::vector<uint8_t> talking;
            const std::vector<double> x = Samples(source, 7 * period, &talking);
            for (size_t t = 0; t < x.size(); ++t) {
                const bool on = t % period < sound;
                ASSERT_EQ(talking[t] != 0, on) << "sample " << t;
                ASSERT_EQ(x[t] != 0.0, on) << "sample " << t;
                if (t >= period) {
                    ASSERT_EQ(x[t], -x[t - period]) << "sample " << t;
                }
            }
            // Windows of 20 ms, lags of 3.75 to 12.5 ms, clear of the ramps.
            const int scale = rate / 8000;
            const int minLag = 30 * scale, maxLag = 100 * scale;
            const size_t window = 160 * static_cast<size_t>(scale), ramp = static_cast<size_t>(rate / 100);
            const Periodicity v = PeriodicityOf(x, ramp, window, minLag, maxLag);
            ASSERT_LE(ramp + window + static_cast<size_t>(maxLag), voiced);
            EXPECT_GT(v.best, 0.9);
            EXPECT_GE(v.lag, rate / 200);
            EXPECT_LE(v.lag, rate / 100);
            double worstNoise = -1.0;
            for (size_t at = voiced; at + window + static_cast<size_t>(maxLag) <= sound - ramp; at += window / 2) {
                worstNoise = std::max(worstNoise, PeriodicityOf(x, at, window, minLag, maxLag).best);
            }
            EXPECT_LT(worstNoise, 0.7);
        }
    }
}

TEST(CompositeSourceTest, SameSeedSameSignal) {
    simcard::CompositeSource a(3), b(3), c(4);
    std::vector<uint8_t> talking;
    const std::vector<double> x = Samples(a, 8000, &talking);
    EXPECT_EQ(x, Samples(b, 8000, &talking));
    EXPECT_NE(x, Samples(c, 8000, &talking));
}

// Its spectrum lies in the speech band (200 to 3400 Hz), its noise's in the
// telephone band, and the noise is shaped by the vowel: its bands of 250 Hz
// from 250 to 3500 Hz differ by far more than a white noise's would.
TEST(CompositeSourceTest, SpeechBandAndShapedNoise) {
    for (uint32_t seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        const size_t n = 10 * 8000, period = 2800, voiced = 389;
        simcard::CompositeSource source(seed);
        std::vector<uint8_t> talking;
        const std::vector<double> x = Samples(source, n, &talking);
        std::vector<double> noise;
        for (size_t t = 0; t < n; ++t) {
            if (t % period >= voiced && talking[t] != 0) noise.push_back(x[t]);
        }
        const std::vector<double> power = Periodogram(x, 256);
        EXPECT_GT(BandEnergy(power, 256, 8000, 200, 3400) / BandEnergy(power, 256, 8000, 0, 4001), 0.9);
        const std::vector<double> noisePower = Periodogram(noise, 256);
        EXPECT_GT(BandEnergy(noisePower, 256, 8000, 300, 3400) / BandEnergy(noisePower, 256, 8000, 0, 4001), 0.9);
        double quietest = INFINITY, loudest = 0;
        for (double f = 250; f < 3500; f += 250) {
            quietest = std::min(quietest, BandEnergy(noisePower, 256, 8000, f, f + 250));
            loudest = std::max(loudest, BandEnergy(noisePower, 256, 8000, f, f + 250));
        }
        EXPECT_GT(Db(loudest / quietest), 12.0);
    }
}

// Levels of the 20 ms frames of 20 s of `source` that hold no silent sample,
// in dB re its level while talking, sorted.
template <class Source>
std::vector<double> FrameLevels(Source source) {
    std::vector<uint8_t> talking;
    const std::vector<double> x = Samples(source, 20 * 8000, &talking);
    std::vector<double> on;
    for (size_t t = 0; t < x.size(); ++t) {
        if (talking[t] != 0) on.push_back(x[t]);
    }
    const double level = Rms(on);
    std::vector<double> levels;
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
        const std::vector<double> frame(x.begin() + static_cast<std::ptrdiff_t>(at),
                                        x.begin() + static_cast<std::ptrdiff_t>(at + 160));
        if (std::find(frame.begin(), frame.end(), 0.0) == frame.end()) levels.push_back(2 * Db(Rms(frame) / level));
    }
    std::sort(levels.begin(), levels.end());
    return levels;
}

// At the same level while talking, every 20 ms frame of the composite source
// lies within the talkers' range: no quieter than the tenth of the speech-like
// and the voiced talkers' frames that are quietest, no louder than their
// loudest.
TEST(CompositeSourceTest, LevelWithinTheTalkers) {
    for (uint32_t seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        const std::vector<double> levels = FrameLevels(simcard::CompositeSource(seed));
        ASSERT_GT(levels.size(), 500u);
        const std::vector<double> ranges[] = {FrameLevels(simcard::Talker(seed, 1000.0, 0.05)),
                                              FrameLevels(simcard::VoicedTalker(seed))};
        for (const std::vector<double> &range : ranges) {
            EXPECT_GE(levels.front(), range[range.size() / 10]);
            EXPECT_LE(levels.back(), range.back());
        }
    }
}

TEST(HybridTest, BandPassDcFreeAndOfHybridLength) {
    for (int rate : {8000, 16000}) {
        for (int shape = 0; shape < simcard::kHybridShapes; ++shape) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " shape " << shape);
            const std::vector<double> h = simcard::HybridResponse(shape, rate);
            const double ms = 1000.0 * h.size() / rate;
            EXPECT_GE(ms, 2.0);
            EXPECT_LE(ms, 12.0);
            double sum = 0, energy = 0;
            for (double v : h) {
                sum += v;
                energy += v * v;
            }
            EXPECT_NEAR(energy, 1.0, 1e-9);
            EXPECT_NEAR(sum, 0.0, 1e-9);
            constexpr int kPoints = 2048;
            const std::vector<double> power = ResponsePower(h, kPoints);
            const double total = BandEnergy(power, kPoints, rate, 0, rate);
            EXPECT_LT(BandEnergy(power, kPoints, rate, 0, 200) / total, 0.01);
            EXPECT_LT(BandEnergy(power, kPoints, rate, 3600, rate) / total, 0.02);
            // Dispersive: the energy is not in one tap.
            double peak = 0;
            for (double v : h) peak = std::max(peak, v * v);
            EXPECT_LT(peak, 0.6);
        }
    }
}

TEST(HybridTest, ShapesAreDistinct) {
    for (int a = 0; a < simcard::kHybridShapes; ++a) {
        const std::vector<double> ha = simcard::HybridResponse(a);
        for (int b = a + 1; b < simcard::kHybridShapes; ++b) {
            const std::vector<double> hb = simcard::HybridResponse(b);
            double dot = 0;
            for (size_t k = 0; k < std::min(ha.size(), hb.size()); ++k) dot += ha[k] * hb[k];
            EXPECT_LT(std::abs(dot), 0.9) << "shapes " << a << " and " << b;
        }
    }
}

// The scenario's streams against a convolution and a spectrum computed here.
std::vector<double> Echo(const std::vector<int16_t> &rin, const simcard::EchoPath &path, size_t from, size_t to) {
    std::vector<double> echo(to - from, 0.0);
    for (size_t t = from; t < to; ++t) {
        for (size_t k = 0; k < path.response.size(); ++k) {
            const long long at = static_cast<long long>(t) - path.bulkDelay - static_cast<long long>(k);
            if (at >= 0) echo[t - from] += path.response[k] * rin[at];
        }
    }
    return echo;
}

TEST(ScenarioTest, EchoReturnLossInTheTelephoneBand) {
    struct Case {
        simcard::FarKind far;
        int shape;
        double erlDb;
        bool muLaw;
    };
    const Case cases[] = {
        {simcard::FarKind::WhiteNoise, 0, 6.0, false},
        {simcard::FarKind::PinkNoise, 2, 12.0, false},
        {simcard::FarKind::Talker, 3, 9.0, true},
        {simcard::FarKind::Talker, 7, 15.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "far " << static_cast<int>(c.far) << " shape " << c.shape);
        ScenarioSpec spec;
        spec.seconds = 6;
        spec.far = c.far;
        spec.shape = c.shape;
        spec.erlDb = c.erlDb;
        spec.muLaw = c.muLaw;
        const ScenarioStreams s = simcard::MakeScenario(spec);
        const std::vector<double> echo = Echo(s.rin, s.path, 0, s.rin.size());
        for (size_t t = 0; t < echo.size(); ++t) ASSERT_NEAR(s.echo[t], echo[t], 1e-6) << "sample " << t;
        const std::vector<double> rin(s.rin.begin(), s.rin.end());
        const double erl = Db(BandEnergy(Periodogram(rin, 2048), 2048, 8000, 300, 3400) /
                              BandEnergy(Periodogram(echo, 2048), 2048, 8000, 300, 3400));
        EXPECT_NEAR(erl, c.erlDb, 0.1);
        EXPECT_NEAR(simcard::TelephoneBandErlDb(s.path.response, rin), c.erlDb, 1e-9);
    }
}

// The rms of the samples that are not zero: a talker's level while talking.
double RmsWhileOn(const std::vector<double> &x, double *share = nullptr) {
    std::vector<double> on;
    for (double v : x) {
        if (v != 0.0) on.push_back(v);
    }
    if (share != nullptr) *share = static_cast<double>(on.size()) / x.size();
    return Rms(on);
}

TEST(ScenarioTest, LevelsOfFarEndNearEndAndLineNoise) {
    struct Case {
        simcard::FarKind far;
        std::vector<simcard::Segment> farOn;
        double farDbfs, farToleranceDb, nearReEchoDb, lineNoiseDbfs;
    };
    const Case cases[] = {
        {simcard::FarKind::PinkNoise, {}, -24, 0.05, -10, -60},
        {simcard::FarKind::Talker, {{0, 2}, {4, 6}}, -20, 0.3, 0, -55},
        {simcard::FarKind::Voiced, {}, -20, 0.3, 0, -60},
        {simcard::FarKind::Composite, {}, -20, 0.3, 0, -60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.far));
        ScenarioSpec spec;
        spec.seconds = 6;
        spec.far = c.far;
        spec.farOn = c.farOn;
        spec.farDbfs = c.farDbfs;
        spec.erlDb = 10;
        spec.nearOn = {{0.0, 6.0}};
        spec.nearReEchoDb = c.nearReEchoDb;
        spec.lineNoiseDbfs = c.lineNoiseDbfs;
        const ScenarioStreams s = simcard::MakeScenario(spec);
        const std::vector<double> rin(s.rin.begin(), s.rin.end());
        double farShare = 0, nearShare = 0;
        const double farRms = RmsWhileOn(rin, &farShare);
        EXPECT_NEAR(simcard::RmsToDbfs(farRms), c.farDbfs, c.farToleranceDb);
        EXPECT_NEAR(simcard::RmsToDbfs(Rms(s.noise)), c.lineNoiseDbfs, 0.5);
        // The near-end talker pauses: its level while talking is set against
        // the echo's while the far end talks.
        const double echoWhileFarTalks = Rms(s.echo) / std::sqrt(farShare);
        const double nearRms = RmsWhileOn(s.nearEnd, &nearShare);
        ASSERT_GT(nearShare, 1.0 / 3);
        EXPECT_NEAR(simcard::RmsToDbfs(nearRms), simcard::RmsToDbfs(echoWhileFarTalks) + c.nearReEchoDb, 0.3);
        // Line noise is band-limited.
        const std::vector<double> power = Periodogram(s.noise, 256);
        EXPECT_LT(BandEnergy(power, 256, 8000, 0, 200) / BandEnergy(power, 256, 8000, 0, 4001), 0.01);
        // Sin is the sum of its parts.
        for (size_t t = 0; t < s.sin.size(); ++t) {
            ASSERT_LE(std::abs(s.sin[t] - (s.echo[t] + s.nearEnd[t] + s.noise[t])), 0.5) << "sample " << t;
        }
    }
}

TEST(ScenarioTest, TalkersFollowTheirSegments) {
    ScenarioSpec spec;
    spec.seconds = 4;
    spec.far = simcard::FarKind::WhiteNoise;
    spec.farOn = {{0.5, 1.5}, {3.0, 3.25}};
    spec.nearOn = {{1.0, 2.0}};
    const ScenarioStreams s = simcard::MakeScenario(spec);
    for (size_t t = 0; t < s.rin.size(); ++t) {
        const double at = static_cast<double>(t) / 8000;
        const bool farOn = (at >= 0.5 && at < 1.5) || (at >= 3.0 && at < 3.25);
        if (!farOn) {
            ASSERT_EQ(s.rin[t], 0) << "sample " << t;
        }
        if (at < 1.0 || at >= 2.0) {
            ASSERT_EQ(s.nearEnd[t], 0.0) << "sample " << t;
        }
    }
    size_t farNonZero = 0, nearNonZero = 0;
    for (size_t t = 0; t < s.rin.size(); ++t) {
        farNonZero += s.rin[t] != 0;
        nearNonZero += s.nearEnd[t] != 0.0;
    }
    EXPECT_GT(farNonZero, 8000u * 1.2 * 0.9);
    EXPECT_GT(nearNonZero, 8000u / 4);
}

// Recorded talkers: a far end of 0.5 s bursts of a 500 Hz tone with 0.5 s
// of silence between, and a near end of a falling ramp.  The far end plays
// from the start and repeats, scaled to its level while talking; the near end
// plays from its first sample on once it is on.
TEST(ScenarioTest, RecordedTalkersPlayAsRecorded) {
    std::vector<int16_t> far(8000, 0);
    for (size_t t = 0; t < 4000; ++t) far[t] = static_cast<int16_t>(std::lround(1000.0 * std::sin(2 * std::numbers::pi * 500.0 * static_cast<double>(t) / 8000)));
    std::vector<int16_t> near(3000);
    for (size_t t = 0; t < near.size(); ++t) near[t] = static_cast<int16_t>(3000 - static_cast<int>(t));
    ScenarioSpec spec;
    spec.seconds = 2.5;
    spec.far = simcard::FarKind::Recorded;
    spec.farDbfs = -20;
    spec.farRecorded = far;
    spec.nearRecorded = near;
    spec.nearOn = {{1.0, 2.0}};
    const ScenarioStreams s = simcard::MakeScenario(spec);
    // Talking only during the bursts, so the bursts have the far end's level.
    const double gain = simcard::DbfsToRms(-20) / (1000.0 / std::sqrt(2.0));
    for (size_t t = 0; t < s.rin.size(); ++t) {
        ASSERT_NEAR(s.rin[t], gain * far[t % far.size()], 0.5 + 1e-3 * gain * 1000.0) << "sample " << t;
    }
    // The near end: silent before 1 s, the ramp from its first sample, again
    // after 3000 samples; its level is set against the echo, its shape kept.
    const size_t on = 8000;
    ASSERT_EQ(s.nearEnd[on - 1], 0.0);
    const double scale = s.nearEnd[on] / near[0];
    ASSERT_GT(scale, 0.0);
    for (size_t t = on; t < 2 * on; ++t) {
        ASSERT_NEAR(s.nearEnd[t], scale * near[(t - on) % near.size()], 1e-9 * std::abs(scale) * 3000) << "sample " << t;
    }
    EXPECT_EQ(s.nearEnd[2 * on], 0.0);
}

TEST(ScenarioTest, PathChangesAtItsSample) {
    struct Case {
        simcard::PathChange change;
        const char *name;
    };
    for (const Case c : {Case{simcard::PathChange::Polarity, "polarity"}, Case{simcard::PathChange::Shape, "shape"},
                         Case{simcard::PathChange::Delay, "delay"}}) {
        SCOPED_TRACE(c.name);
        ScenarioSpec spec;
        spec.seconds = 3;
        spec.far = simcard::FarKind::WhiteNoise;
        spec.bulkDelay = 40;
        spec.shape = 1;
        spec.change = c.change;
        spec.changeAt_s = 1.25;
        spec.changeShape = 5;
        spec.changeDelay = 90;
        const ScenarioStreams s = simcard::MakeScenario(spec);
        ASSERT_EQ(s.changeSample, 10000);
        // The new path, built here from the old one.
        simcard::EchoPath expected = s.path;
        if (c.change == simcard::PathChange::Polarity) {
            for (double &tap : expected.response) tap = -tap;
        } else if (c.change == simcard::PathChange::Delay) {
            expected.bulkDelay = 90;
        } else {
            expected.response = simcard::HybridResponse(5);
            // Same loss on the same far end: the unit-energy responses scale
            // by the ratio of their band gains, checked through the echo.
        }
        const std::vector<double> before = Echo(s.rin, s.path, 0, 10000);
        for (size_t t = 0; t < before.size(); ++t) ASSERT_NEAR(s.echo[t], before[t], 1e-6) << t;
        if (c.change != simcard::PathChange::Shape) {
            const std::vector<double> after = Echo(s.rin, expected, 10000, s.rin.size());
            for (size_t t = 0; t < after.size(); ++t) ASSERT_NEAR(s.echo[10000 + t], after[t], 1e-6) << t;
        } else {
            const double gain = s.changedPath.response[0] / expected.response[0];
            for (size_t k = 0; k < expected.response.size(); ++k) expected.response[k] *= gain;
            ASSERT_EQ(s.changedPath.response.size(), expected.response.size());
            for (size_t k = 0; k < expected.response.size(); ++k) {
                EXPECT_NEAR(s.changedPath.response[k], expected.response[k], 1e-9) << k;
            }
            const std::vector<double> after = Echo(s.rin, expected, 10000, s.rin.size());
            for (size_t t = 0; t < after.size(); ++t) ASSERT_NEAR(s.echo[10000 + t], after[t], 1e-6) << t;
            const std::vector<double> rin(s.rin.begin(), s.rin.end());
            const std::vector<double> whole = Echo(s.rin, expected, 0, s.rin.size());
            EXPECT_NEAR(Db(BandEnergy(Periodogram(rin, 2048), 2048, 8000, 300, 3400) /
                           BandEnergy(Periodogram(whole, 2048), 2048, 8000, 300, 3400)),
                        9.0, 0.1);
        }
    }
}

TEST(ScenarioTest, SameSpecSameStreams) {
    ScenarioSpec spec;
    spec.seconds = 2;
    spec.nearOn = {{0.5, 1.5}};
    spec.lineNoiseDbfs = -65;
    spec.change = simcard::PathChange::Shape;
    spec.changeAt_s = 1;
    spec.muLaw = true;
    const ScenarioStreams a = simcard::MakeScenario(spec);
    const ScenarioStreams b = simcard::MakeScenario(spec);
    EXPECT_EQ(a.rin, b.rin);
    EXPECT_EQ(a.sin, b.sin);
    EXPECT_EQ(a.echo, b.echo);
    EXPECT_EQ(a.nearEnd, b.nearEnd);
    EXPECT_EQ(a.noise, b.noise);
    spec.seed = 2;
    const ScenarioStreams c = simcard::MakeScenario(spec);
    EXPECT_NE(a.rin, c.rin);
    EXPECT_NE(a.nearEnd, c.nearEnd);
    EXPECT_NE(a.noise, c.noise);
}

TEST(ScenarioTest, WideBandRate) {
    // At 16000 samples per second the talker keeps its formants in hertz:
    // most of its energy stays under 4 kHz.
    ScenarioSpec spec;
    spec.seconds = 3;
    spec.sampleRate = 16000;
    const ScenarioStreams s = simcard::MakeScenario(spec);
    ASSERT_EQ(s.rin.size(), 48000u);
    const std::vector<double> rin(s.rin.begin(), s.rin.end());
    const std::vector<double> power = Periodogram(rin, 4096);
    EXPECT_GT(BandEnergy(power, 4096, 16000, 100, 4000) / BandEnergy(power, 4096, 16000, 0, 8001), 0.9);
    const std::vector<double> echo = Echo(s.rin, s.path, 0, s.rin.size());
    EXPECT_NEAR(Db(BandEnergy(power, 4096, 16000, 300, 3400) /
                   BandEnergy(Periodogram(echo, 4096), 4096, 16000, 300, 3400)),
                9.0, 0.1);
}

TEST(ScenarioTest, EmptyAndSilentRuns) {
    ScenarioSpec spec;
    spec.seconds = 0;
    const ScenarioStreams empty = simcard::MakeScenario(spec);
    EXPECT_TRUE(empty.rin.empty());
    EXPECT_TRUE(empty.sin.empty());
    // A far end that never talks: no echo, a path still finite, and the near
    // end at the level set against the echo the far end would have made.
    spec.seconds = 3;
    spec.farOn = {{4.0, 5.0}};
    spec.nearOn = {{0.0, 3.0}};
    spec.nearReEchoDb = 5;
    const ScenarioStreams silent = simcard::MakeScenario(spec);
    for (size_t t = 0; t < silent.rin.size(); ++t) {
        ASSERT_EQ(silent.rin[t], 0);
        ASSERT_EQ(silent.echo[t], 0.0);
    }
    for (double tap : silent.path.response) ASSERT_TRUE(std::isfinite(tap));
    EXPECT_NEAR(simcard::RmsToDbfs(RmsWhileOn(silent.nearEnd)), -20.0 - 9.0 + 5.0, 0.3);
}

// Mu-law: the known code points, the decision levels of each segment and
// the round trip of every code.
TEST(MuLawTest, CodePoints) {
    EXPECT_EQ(simcard::MuLawEncode(0), 0xFF);
    EXPECT_EQ(simcard::MuLawEncode(-1), 0x7F);
    EXPECT_EQ(simcard::MuLawEncode(32767), 0x80);
    EXPECT_EQ(simcard::MuLawEncode(-32768), 0x00);
    EXPECT_EQ(simcard::MuLawDecode(0xFF), 0);
    EXPECT_EQ(simcard::MuLawDecode(0x7F), 0);
    EXPECT_EQ(simcard::MuLawDecode(0x80), 32124);
    EXPECT_EQ(simcard::MuLawDecode(0x00), -32124);
    // Segment ends: on the 14-bit scale the segments start at 0, 33, 99,
    // 231, 495, 1023, 2079 and 4191 less the bias of 33, with steps of 2, 4,
    // ... 256 (times 4 on the 16-bit scale).
    const int firstValue[8] = {0, 33, 99, 231, 495, 1023, 2079, 4191};
    for (int segment = 0; segment < 8; ++segment) {
        for (int step = 0; step < 16; ++step) {
            const int code = 0xFF - (segment << 4) - step;
            const int expected = 4 * (firstValue[segment] + (2 << segment) * step);
            EXPECT_EQ(simcard::MuLawDecode(static_cast<uint8_t>(code)), expected) << "code " << code;
            EXPECT_EQ(simcard::MuLawDecode(static_cast<uint8_t>(code & 0x7F)), -expected) << "code " << (code & 0x7F);
        }
    }
}

TEST(MuLawTest, EveryCodeAndSample) {
    for (int code = 0; code < 256; ++code) {
        if (code == 0x7F) continue;  // negative zero reads back as positive zero
        EXPECT_EQ(simcard::MuLawEncode(simcard::MuLawDecode(static_cast<uint8_t>(code))), code);
    }
    // Monotonic, and within half a step of the input below the clip level.
    int previous = -32768;
    for (int x = -32768; x <= 32767; ++x) {
        const int16_t sample = static_cast<int16_t>(x);
        const int y = simcard::MuLaw(sample);
        ASSERT_GE(y, previous) << x;
        previous = y;
        const int segment = (~simcard::MuLawEncode(sample) >> 4) & 7;
        if (std::abs(x) <= 32635) {
            ASSERT_LE(std::abs(y - x), 4 << segment) << x;
        }
    }
}

}  // namespace
