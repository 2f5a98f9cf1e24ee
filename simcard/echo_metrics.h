// Echo figures of a canceller's run, measured from its streams: the telephone
// band, echo return loss enhancement per window, combined loss, convergence
// and recovery times, the near end kept in double talk, and the canceller's
// latency.  Plain functions over whole signals; the caller aligns the output
// on the latency once (AlignOutput) and band-limits what it measures
// (TelephoneBand).  Levels in dBFS are rms re 32768.
#ifndef QUARIX_SIMCARD_ECHO_METRICS_H
#define QUARIX_SIMCARD_ECHO_METRICS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace simcard {

// An enhancement or loss with no residual at all reads as this many dB.
constexpr double kMaxEchoDb = 100.0;
// Windows whose echo is below this level are not measured.
constexpr double kEchoFloorDbfs = -50.0;

// The signal band-limited to 300-3400 Hz by a linear-phase filter whose delay
// is taken out: output sample t lines up with input sample t.  Same length.
std::vector<double> TelephoneBand(std::span<const double> x, int sampleRate = 8000);

// The power gain of that filter (the energy of its taps): white noise of
// variance v comes out with variance v times this.
double TelephoneBandPowerGain(int sampleRate = 8000);

std::vector<double> ToDouble(std::span<const int16_t> x);

// The canceller's output lined up with its input: out[t] = sout[t + latency],
// as long as `length` (zero past the end of sout).
std::vector<double> AlignOutput(std::span<const int16_t> sout, int latency, size_t length);

// residual[t] = out[t] - nearEnd[t] (out alone where nearEnd is empty).
std::vector<double> Residual(std::span<const double> out, std::span<const double> nearEnd);

// 10 log10(sum a^2 / sum b^2) over samples [from, to), limited to
// +-kMaxEchoDb (a silent b reads kMaxEchoDb; both silent, 0).
double LevelRatioDb(std::span<const double> a, std::span<const double> b, size_t from, size_t to);

// The rms level in dBFS over [from, to) (-200 for silence).
double LevelDbfs(std::span<const double> x, size_t from, size_t to);

// Echo return loss enhancement of each whole window of `window` samples:
// echo level over residual level.  A window whose echo is below floorDbfs is
// NaN.
std::vector<double> ErleWindows(std::span<const double> echo, std::span<const double> residual,
                                int window, double floorDbfs = kEchoFloorDbfs);

// ERLE over a span: the echo's energy over the residual's, in dB.
inline double SteadyErleDb(std::span<const double> echo, std::span<const double> residual,
                           size_t from, size_t to) {
    return LevelRatioDb(echo, residual, from, to);
}

// Combined loss for far-end single talk: the echo's level in Sin over the
// level of the aligned output.
inline double CombinedLossDb(std::span<const double> echo, std::span<const double> out,
                             size_t from, size_t to) {
    return LevelRatioDb(echo, out, from, to);
}

// How much the ERLE fell from one span to another (before minus after).
double ErleDropDb(std::span<const double> echo, std::span<const double> residual,
                  size_t beforeFrom, size_t beforeTo, size_t afterFrom, size_t afterTo);

// The first window from which the ERLE stays >= thresholdDb for holdSeconds:
// that window is measured and at or over the threshold, and so is every
// measured window whose start lies within holdSeconds of it (skipped windows
// neither break nor make the hold; the hold must fit in the run).  Its start
// in seconds from `fromSample`, searching windows that start at or after
// fromSample; NaN if the ERLE never settles there (or the window is not
// positive).
double TimeToErle(std::span<const double> windows, int window, double thresholdDb,
                  int sampleRate = 8000, double holdSeconds = 1.0, size_t fromSample = 0);

// Near-end signal-to-distortion ratio in double talk:
// 10 log10(sum near^2 / sum (out - near)^2) over [from, to), out aligned.
inline double NearEndSdrDb(std::span<const double> nearEnd, std::span<const double> out,
                           size_t from, size_t to) {
    const std::vector<double> error = Residual(out, nearEnd);
    return LevelRatioDb(nearEnd, error, from, to);
}

// The near end's gain through the canceller: output level over near-end level.
inline double NearEndGainDb(std::span<const double> nearEnd, std::span<const double> out,
                            size_t from, size_t to) {
    return LevelRatioDb(out, nearEnd, from, to);
}

// The near end's gain as least squares sees it: 20 log10 of the factor k
// that makes k * nearEnd the part of `out` along the near end over [from, to)
// (out aligned).  Unlike the level ratio it does not count what else `out`
// holds (echo, noise) as near end; a factor below 1e-6 (or negative) reads as
// -120 dB.
double NearEndProjectedGainDb(std::span<const double> nearEnd, std::span<const double> out, size_t from,
                              size_t to);

// The share (0 to 1) of the near end's frames of `frame` samples in [from, to)
// whose projected gain lies below `downDb`.  Frames in which the near end is
// more than 20 dB below its mean frame over the span (or silent) do not count;
// NaN when no frame counts.
double NearEndFramesDown(std::span<const double> nearEnd, std::span<const double> out, size_t from, size_t to,
                         size_t frame, double downDb);

// A canceller as a black box: n samples of Rin and Sin in, n of Sout out.
using ProcessFn = std::function<void(const int16_t *rin, const int16_t *sin, int16_t *sout, int n)>;

// The canceller's latency in samples: white noise on Sin with Rin silent, in
// frames of `frame` samples for `seconds`; the lag in [0, maxLatency] where
// Sout correlates best with Sin.  -1 when no lag correlates (the normalised
// correlation stays under 0.1, as when Sout is silent; also for a frame or a
// duration that is not positive).
int ProbeLatency(const ProcessFn &process, int frame, int maxLatency, double seconds = 1.0,
                 int sampleRate = 8000, uint32_t seed = 0x51A7u);

}  // namespace simcard

#endif
