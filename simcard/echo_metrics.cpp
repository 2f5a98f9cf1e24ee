/*
 * Computes echo figures over whole signals held as doubles. Each call builds a windowed-sinc
 * band-pass filter afresh from the sample rate, and that filter drives both TelephoneBand and its
 * power gain. Energy sums over index ranges clipped to the signal feed the level ratios, the
 * per-window ERLE and the near-end gain figures. TimeToErle reads the windows that ErleWindows
 * produces, and ProbeLatency drives a caller's process function frame by frame. Empty or silent
 * spans give fixed values (0, ±kMaxEchoDb, -200 dBFS) or NaN rather than failing.
 */
#include "simcard/echo_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "simcard/signals.h"

namespace simcard {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBandLow = 300.0;
constexpr double kBandHigh = 3400.0;
// Half the band filter's length at 8000 samples per second: a Blackman
// window over 1025 taps leaves transitions about 45 Hz wide, narrow enough
// that a talker's pitch harmonics just under 300 Hz barely count.
constexpr int kBandHalfTaps8k = 512;

// 2 f sinc(2 f n): an ideal low-pass of cutoff f (cycles per sample) at n.
double LowPassTap(double f, int n) {
    // At n = 0 the sinc's limit is 1, so the tap is 2f.
    return n == 0 ? 2.0 * f : std::sin(2.0 * kPi * f * n) / (kPi * n);
}

std::vector<double> BandTaps(int sampleRate) {
    // Multiplying before dividing keeps integer division from truncating the rate ratio first, so
    // the filter spans the same time at any rate.
    const int half = kBandHalfTaps8k * sampleRate / kSampleRate;
    const int length = 2 * half + 1;
    std::vector<double> taps(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        const int n = i - half;
        const double x = 2.0 * kPi * i / (length - 1);
        // Blackman window: 0 at both ends (i = 0 and i = length - 1), 1 at the centre tap.
        const double window = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
        // A band-pass as the difference of two low-passes; the cutoffs are in cycles per sample,
        // e.g. 3400/8000 = 0.425 and 300/8000 = 0.0375.
        taps[static_cast<size_t>(i)] =
            window * (LowPassTap(kBandHigh / sampleRate, n) - LowPassTap(kBandLow / sampleRate, n));
    }
    return taps;
}

}  // namespace

std::vector<double> TelephoneBand(std::span<const double> x, int sampleRate) {
    // The taps are symmetric: y[t] = taps[half] x[t] + sum over k of
    // taps[half + k] (x[t - k] + x[t + k]), x zero outside.
    const std::vector<double> taps = BandTaps(sampleRate);
    const size_t half = taps.size() / 2;
    const size_t n = x.size();
    std::vector<double> y(n, 0.0);
    for (size_t t = 0; t < n; ++t) {
        double sum = taps[half] * x[t];
        // All neighbours lie inside x here, so the sum runs without bounds checks; near either
        // edge the other branch treats the missing samples as zero.
        if (t >= half && t + half < n) {
            for (size_t k = 1; k <= half; ++k) sum += taps[half + k] * (x[t - k] + x[t + k]);
        } else {
            for (size_t k = 1; k <= half; ++k) {
                const double before = k <= t ? x[t - k] : 0.0;
                const double after = t + k < n ? x[t + k] : 0.0;
                sum += taps[half + k] * (before + after);
            }
        }
        y[t] = sum;
    }
    return y;
}

double TelephoneBandPowerGain(int sampleRate) {
    double sum = 0.0;
    // The energy of the taps is the filter's gain for white noise, since the noise's variance
    // passes through each tap independently.
    for (double tap : BandTaps(sampleRate)) sum += tap * tap;
    return sum;
}

std::vector<double> ToDouble(std::span<const int16_t> x) { return {x.begin(), x.end()}; }

std::vector<double> AlignOutput(std::span<const int16_t> sout, int latency, size_t length) {
    std::vector<double> out(length, 0.0);
    for (size_t t = 0; t < length; ++t) {
        const size_t from = t + static_cast<size_t>(latency);
        // Stopping here leaves the rest of out at zero.
        if (from >= sout.size()) break;
        out[t] = sout[from];
    }
    return out;
}

std::vector<double> Residual(std::span<const double> out, std::span<const double> nearEnd) {
    std::vector<double> r(out.begin(), out.end());
    // Past nearEnd's end, out is copied unchanged.
    for (size_t t = 0; t < r.size() && t < nearEnd.size(); ++t) r[t] -= nearEnd[t];
    return r;
}

namespace {
double SumSquares(std::span<const double> x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t t = from; t < std::min(to, x.size()); ++t) sum += x[t] * x[t];
    return sum;
}
}  // namespace

double LevelRatioDb(std::span<const double> a, std::span<const double> b, size_t from, size_t to) {
    const double ea = SumSquares(a, from, to);
    const double eb = SumSquares(b, from, to);
    // Silence is tested before the log: a silent b gives +kMaxEchoDb, a silent a -kMaxEchoDb, both
    // 0. For example, ea = 100 and eb = 1 give 20 dB.
    if (eb == 0.0) return ea == 0.0 ? 0.0 : kMaxEchoDb;
    if (ea == 0.0) return -kMaxEchoDb;
    return std::clamp(10.0 * std::log10(ea / eb), -kMaxEchoDb, kMaxEchoDb);
}

double LevelDbfs(std::span<const double> x, size_t from, size_t to) {
    to = std::min(to, x.size());
    // An empty or inverted span reads as -200 rather than dividing by zero.
    if (to <= from) return -200.0;
    return RmsToDbfs(std::sqrt(SumSquares(x, from, to) / static_cast<double>(to - from)));
}

double NearEndProjectedGainDb(std::span<const double> nearEnd, std::span<const double> out, size_t from,
                              size_t to) {
    double nn = 0.0, no = 0.0;
    for (size_t t = from; t < std::min({to, nearEnd.size(), out.size()}); ++t) {
        nn += nearEnd[t] * nearEnd[t];
        no += nearEnd[t] * out[t];
    }
    constexpr double kFloor = 1e-6;
    // no/nn is the least-squares factor k; an output of exactly 0.5 times the near end gives k =
    // 0.5, about -6.02 dB, and the floor turns k <= 1e-6 into -120 dB.
    return 20.0 * std::log10(nn > 0.0 ? std::max(no / nn, kFloor) : kFloor);
}

double NearEndFramesDown(std::span<const double> nearEnd, std::span<const double> out, size_t from, size_t to,
                         size_t frame, double downDb) {
    to = std::min(to, nearEnd.size());
    if (frame == 0 || to <= from) return std::numeric_limits<double>::quiet_NaN();
    // Mean energy per sample times the frame length; one hundredth of it is the 20 dB cut-off
    // below.
    const double meanFrame = SumSquares(nearEnd, from, to) / static_cast<double>(to - from) * static_cast<double>(frame);
    int frames = 0, down = 0;
    // Only whole frames count: a trailing part shorter than frame is skipped.
    for (size_t a = from; a + frame <= to; a += frame) {
        const double energy = SumSquares(nearEnd, a, a + frame);
        if (energy <= 0.0 || energy < meanFrame / 100.0) continue;
        ++frames;
        if (NearEndProjectedGainDb(nearEnd, out, a, a + frame) < downDb) ++down;
    }
    return frames > 0 ? static_cast<double>(down) / frames : std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> ErleWindows(std::span<const double> echo, std::span<const double> residual,
                                int window, double floorDbfs) {
    const size_t w = static_cast<size_t>(window);
    // Whole windows over the shorter stream only; a zero or negative window yields an empty
    // result.
    const size_t count = window > 0 ? std::min(echo.size(), residual.size()) / w : 0;
    std::vector<double> erle(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * w, to = from + w;
        erle[i] = LevelDbfs(echo, from, to) < floorDbfs ? std::numeric_limits<double>::quiet_NaN()
                                                       : LevelRatioDb(echo, residual, from, to);
    }
    return erle;
}

double ErleDropDb(std::span<const double> echo, std::span<const double> residual,
                  size_t beforeFrom, size_t beforeTo, size_t afterFrom, size_t afterTo) {
    return SteadyErleDb(echo, residual, beforeFrom, beforeTo) -
           SteadyErleDb(echo, residual, afterFrom, afterTo);
}

double TimeToErle(std::span<const double> windows, int window, double thresholdDb, int sampleRate,
                  double holdSeconds, size_t fromSample) {
    if (window <= 0 || sampleRate <= 0) return std::numeric_limits<double>::quiet_NaN();
    const size_t w = static_cast<size_t>(window);
    const size_t hold = std::max<size_t>(
        1, static_cast<size_t>(std::ceil(holdSeconds * sampleRate / window - 1e-9)));
    // The first window starting at or after fromSample, i.e. ceil(fromSample / w): 8000 with w =
    // 160 gives window 50.
    for (size_t i = (fromSample + w - 1) / w; i + hold <= windows.size(); ++i) {
        // Written as a negation so that a NaN (unmeasured) window cannot start a hold.
        if (!(windows[i] >= thresholdDb)) continue;
        bool held = true;
        for (size_t j = i + 1; j < i + hold && held; ++j) held = std::isnan(windows[j]) || windows[j] >= thresholdDb;
        // i * w >= fromSample by the starting index, so the time is never negative.
        if (held) return static_cast<double>(i * w - fromSample) / sampleRate;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

int ProbeLatency(const ProcessFn &process, int frame, int maxLatency, double seconds, int sampleRate,
                 uint32_t seed) {
    if (frame <= 0 || !(seconds > 0.0) || sampleRate <= 0) return -1;
    // The run is rounded up to whole frames: 1 s at 8000 with frame 160 gives 50 frames.
    const size_t frames = static_cast<size_t>(std::ceil(seconds * sampleRate / frame));
    const size_t n = frames * static_cast<size_t>(frame);
    std::vector<int16_t> rin(n, 0), sin(n), sout(n, 0);
    WhiteNoise noise(seed, DbfsToRms(-20.0));
    // Rounded and clamped into the int16_t range.
    for (int16_t &v : sin) v = static_cast<int16_t>(std::clamp(std::lround(noise.Next()), -32768L, 32767L));
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * static_cast<size_t>(frame);
        process(rin.data() + at, sin.data() + at, sout.data() + at, frame);
    }
    int best = -1;
    // A lag must beat 0.1 to count; with the strict comparison the earliest of equally good lags
    // is kept.
    double bestCorrelation = 0.1;
    for (int lag = 0; lag <= maxLatency && static_cast<size_t>(lag) < n; ++lag) {
        double cross = 0.0, es = 0.0, eo = 0.0;
        for (size_t t = 0; t + static_cast<size_t>(lag) < n; ++t) {
            const double s = sin[t], o = sout[t + static_cast<size_t>(lag)];
            cross += s * o;
            es += s * s;
            eo += o * o;
        }
        // A lag whose output is silent has no defined correlation and is skipped.
        if (eo == 0.0) continue;
        const double c = cross / std::sqrt(es * eo);
        if (c > bestCorrelation) {
            bestCorrelation = c;
            best = lag;
        }
    }
    return best;
}

}  // namespace simcard
