/*
 * Measures how late the returned Sout follows the played Sin, and at that latency how much echo
 * and near-end speech Sout kept. AddSin adds energies to the current frame in a ring of frames and
 * classifies the frame once it is full. AddSout stores Sout and a wrapping running sum of its
 * squares in rings. Once Sout has come at every lag, it also feeds a Sin sample to the two
 * correlation searches. After either call, CountReady folds completed frames into per-kind sums at
 * every lag. Result picks the lag from the searches and adds the frames still waiting in the ring.
 */
#include "simcard/sout_measure.h"

#include <cmath>
#include <limits>

namespace simcard {

// Example with 80 samples per frame: ceil(256 / 80) = 4, plus 1 and kSlack 64, gives 69 frames, so
// sin_ holds 69 * 80 = 5520 samples; sout_ and soutEnergy_ hold kLags more, 5777.
SoutMeter::SoutMeter(int samplesPerFrame)
    : n_(samplesPerFrame),
      frames_((kMaxLatency + samplesPerFrame - 1) / samplesPerFrame + 1 + kSlack),
      sin_(frames_.size() * static_cast<size_t>(samplesPerFrame)),
      sout_(sin_.size() + kLags),
      soutEnergy_(sout_.size()) {}

void SoutMeter::Reach(uint64_t frame) {
    // Frames pushed out here are cleared uncounted, so Sin running more than the ring ahead of
    // Sout loses them.
    while (frame >= oldest_ + frames_.size()) {
        Slot(oldest_) = Frame{};
        ++oldest_;
    }
}

void SoutMeter::AddSin(int16_t sin, double echo, double nearEnd) {
    const uint64_t frame = sinCount_ / static_cast<uint64_t>(n_);
    Reach(frame);
    Frame &f = Slot(frame);
    f.echo += echo * echo;
    f.nearEnd += nearEnd * nearEnd;
    f.in += double(sin) * sin;
    sin_[sinCount_ % sin_.size()] = sin;
    if (++sinCount_ % static_cast<uint64_t>(n_) != 0) return;
    // Speech well above the line noise in a frame.
    const double speech = n_ * 30.0 * 30.0;
    if (f.echo >= speech && f.nearEnd == 0.0) {
        f.kind = Kind::kFar;
    } else if (f.nearEnd >= speech && f.echo < speech / 100.0) {
        f.kind = Kind::kNear;
    }
    f.played = true;
    CountReady();
}

void SoutMeter::AddSout(int16_t sout) {
    if (sout != 0) silent_ = false;
    const size_t size = sout_.size();
    sout_[soutCount_ % size] = sout;
    // A square is at most 32768 * 32768 = 2^30, so the int32 product fits.
    const auto square = static_cast<uint64_t>(int32_t{sout} * sout);
    // Entry (k + 1) % size holds the sum of squares of samples 0 to k, modulo 2^64, built from the
    // entry before it.
    soutEnergy_[(soutCount_ + 1) % size] = soutEnergy_[soutCount_ % size] + square;
    ++soutCount_;
    // From soutCount_ = kLags on, Sout samples t to t + kMaxLatency have all come for t =
    // soutCount_ - kLags.
    if (soutCount_ > kMaxLatency) Correlate(soutCount_ - kLags);
    CountReady();
}

void SoutMeter::Correlate(uint64_t t) {
    const bool start = startSearch_.samples < kSearchSamples;
    const bool near = nearSearch_.samples < kSearchSamples;
    if (!start && !near) return;
    // Sin sample t, when it is played and its frame still waits in the ring.
    const uint64_t frame = t / static_cast<uint64_t>(n_);
    // A sample whose frame is not yet played, or has left the ring, is skipped and never taken
    // later.
    if (frame < oldest_ || frame >= oldest_ + frames_.size() || !Slot(frame).played) return;
    const int16_t sin = sin_[t % sin_.size()];
    const size_t at = t % sout_.size();
    // The start search takes every played sample until it is full; the near search takes only
    // samples of kNear frames.
    if (start) Take(startSearch_, sin, sout_.data(), at, sout_.size());
    if (near && Slot(frame).kind == Kind::kNear) Take(nearSearch_, sin, sout_.data(), at, sout_.size());
}

void SoutMeter::Take(Search &search, int16_t sin, const int16_t *sout, size_t at, size_t size) {
    ++search.samples;
    search.in += int32_t{sin} * sin;
    for (int lag = 0; lag < kLags; ++lag) {
        const size_t k = at + static_cast<size_t>(lag);
        // at < size and lag <= kMaxLatency < size, so one subtraction wraps k.
        const int32_t out = sout[k < size ? k : k - size];
        search.cross[lag] += int32_t{sin} * out;
        search.out[lag] += out * out;
    }
}

// Normalised cross-correlation per lag, e.g. cross 50, in 100, out 100 gives 0.5. Only a positive
// value beats the default, ties keep the smallest lag, and an empty search yields kServiceLatency
// with 0.
SoutMeter::Peak SoutMeter::Best(const Search &search) {
    Peak best;
    if (search.in == 0) return best;
    for (int lag = 0; lag < kLags; ++lag) {
        if (search.out[lag] == 0) continue;
        const double follows =
            static_cast<double>(search.cross[lag]) /
            std::sqrt(static_cast<double>(search.in) * static_cast<double>(search.out[lag]));
        if (follows > best.follows) best = {lag, follows};
    }
    return best;
}

bool SoutMeter::Held(uint64_t start, int latency) const {
    const uint64_t first = start + static_cast<uint64_t>(latency);
    // All n Sout samples of the frame must have come, and the prefix entry at first must not be
    // overwritten yet. The first test also keeps the subtraction from wrapping.
    return first + static_cast<uint64_t>(n_) <= soutCount_ && soutCount_ - first < soutEnergy_.size();
}

double SoutMeter::OutEnergy(uint64_t start, int latency) const {
    const uint64_t first = start + static_cast<uint64_t>(latency);
    const size_t size = soutEnergy_.size();
    // Exact: the difference of two wrapping sums is the frame's sum.
    return static_cast<double>(soutEnergy_[(first + static_cast<uint64_t>(n_)) % size] -
                               soutEnergy_[first % size]);
}

void SoutMeter::CountReady() {
    for (Frame *f = &Slot(oldest_); f->played; f = &Slot(oldest_)) {
        const uint64_t start = oldest_ * static_cast<uint64_t>(n_);
        // A frame waits until Sout has come at the largest lag, so all lags are summed at once.
        // The first frame not ready stops the walk.
        if (soutCount_ < start + static_cast<uint64_t>(n_ + kMaxLatency)) return;
        // Lag 0 needs the earliest Sout; larger lags need later samples, already here.
        if (f->kind != Kind::kOther && Held(start, 0)) {
            const bool far = f->kind == Kind::kFar;
            const bool settled = far && start >= kSettledFrom;
            Sums &sums = far ? far_ : near_;
            ++sums.frames;
            sums.in += far ? f->in : f->nearEnd;
            if (settled) {
                ++settledFar_.frames;
                settledFar_.in += f->in;
            }
            for (int lag = 0; lag < kLags; ++lag) {
                const double out = OutEnergy(start, lag);
                sums.out[lag] += out;
                if (settled) settledFar_.out[lag] += out;
            }
        }
        *f = Frame{};
        ++oldest_;
    }
}

SoutMeasure SoutMeter::Result() const {
    SoutMeasure result;
    result.silent = silent_;
    const Peak nearPeak = Best(nearSearch_);
    const Peak startPeak = Best(startSearch_);
    // Ties go to the near-end search.
    const Peak &peak = nearPeak.follows >= startPeak.follows ? nearPeak : startPeak;
    if (peak.follows >= kFollows) {
        result.latencyFound = true;
        result.latency = peak.latency;
    }
    // Without a peak reaching kFollows, this stays kServiceLatency.
    const int lag = result.latency;

    // The frames counted so far, then those still waiting whose Sout has come
    // at this latency.
    struct Total {
        int frames;
        double in, out;
    };
    Total far{far_.frames, far_.in, far_.out[lag]};
    Total settledFar{settledFar_.frames, settledFar_.in, settledFar_.out[lag]};
    Total near{near_.frames, near_.in, near_.out[lag]};
    // Waiting frames count only at the chosen lag, and only while their Sout there is held.
    for (uint64_t frame = oldest_; frame < oldest_ + frames_.size() && Slot(frame).played; ++frame) {
        const Frame &f = Slot(frame);
        const uint64_t start = frame * static_cast<uint64_t>(n_);
        if (f.kind == Kind::kOther || !Held(start, lag)) continue;
        const double out = OutEnergy(start, lag);
        Total &total = f.kind == Kind::kFar ? far : near;
        ++total.frames;
        total.in += f.kind == Kind::kFar ? f.in : f.nearEnd;
        total.out += out;
        if (f.kind == Kind::kFar && start >= kSettledFrom) {
            ++settledFar.frames;
            settledFar.in += f.in;
            settledFar.out += out;
        }
    }

    const auto reduction = [](const Total &t) {
        // Example: in 1e6 over out 1e4 gives 20 dB.
        return t.out > 0.0 ? 10.0 * std::log10(t.in / t.out) : std::numeric_limits<double>::infinity();
    };
    result.farFrames = far.frames;
    if (far.frames > 0) result.echoReductionDb = reduction(far);
    result.settledFarFrames = settledFar.frames;
    if (settledFar.frames > 0) result.settledEchoReductionDb = reduction(settledFar);
    result.nearFrames = near.frames;
    if (near.frames > 0) {
        result.nearSoutZero = near.out == 0.0;
        if (near.out > 0.0) result.nearKeptDb = 10.0 * std::log10(near.out / near.in);
    }
    return result;
}

}  // namespace simcard
