#include "diag/talk_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "diag/model_fft.h"
#include "diag/summary.h"

namespace diag {
namespace {

constexpr int kPartitionSamples = 128;
// The echo's reach before the first settings sub-record: the engine's default
// tail of 128 ms and no bulk delay.
constexpr int kDefaultReachPartitions = 8;
constexpr int kMostReachPartitions = 64;
// The Rin floor: the lowest block level over the current and the previous
// window of this many blocks.
constexpr int kFloorWindowBlocks = 250;
// The echo's reach goes this far beyond the tail and the bulk delay: the far
// end's way out through the engine and the card.
constexpr int kModelMarginSamples = 128;
static_assert(kPartitionSamples % kBlockSamples == 0 && kModelMarginSamples % kBlockSamples == 0,
              "the reach is whole blocks");
constexpr int kMostReachBlocks = (kMostReachPartitions * kPartitionSamples + kModelMarginSamples) / kBlockSamples;
constexpr int kMostPeakBlocks = kMostReachBlocks + 1;
// The reference echo model covers a window of the reach where the echo lies
// (a line's echo path disperses over a few milliseconds after its bulk
// delay): fewer taps learn faster and closer, with a near-end talker too.
constexpr int kModelWindowSamples = 256;
constexpr double kModelStep = 0.8;
constexpr double kModelFloorPower = 100.0;  // per tap: a sample of rms 10 keeps the step finite
// The locator: Rin against Sin over the reach, remembered over this long,
// one segment in kLocatorTakeEvery taken in (a segment being the transform's
// size less the reach, at least as long as the reach); the window looked for
// again at each segment taken, moved only where the window it has holds less than kLocatorKeepShare of the
// correlation's energy that the new one would, and placed this far before
// the strongest lag.
constexpr double kLocatorMemorySeconds = 10.0;
constexpr int kLocatorTakeEvery = 4;
constexpr double kLocatorKeepShare = 0.8;
constexpr int kLocatorLeadSamples = 64;
// The background model's filter replaces the model's where it leaves this
// much less of Sin over this many blocks of the far end's talk.  Its errors
// are clipped less than the model's (against the same typical size), so
// that it follows a changed path quickly; not at all, and the near end's
// talk would carry it.
constexpr int kCompareBlocks = 50;
constexpr double kBackgroundBetterDb = 3.0;
constexpr double kBackgroundErrorClip = 4.0;
// Rin's power under which a bin is not whitened further, as a share of the mean.
constexpr double kLocatorWhitenFloor = 1e-3;
// The least share of the modelled echo taken as missed when it is first measured.
constexpr double kLeastMissedShare = 1e-6;

// dB of a over b.
double Ratio(double a, double b) { return 10.0 * std::log10((a + 1.0) / (b + 1.0)); }

// What the model leaves of Sin stands well above that floor.
bool AboveFloor(double residual, double residualFloor) {
    static const double kOverFloor = std::pow(10.0, kNearOverFloorDb / 10);
    return residual > residualFloor * kOverFloor;
}

// What the model leaves of Sin says the near end talks: it stands above its
// floor, and little of Sin is explained, or much less than typically, or
// (where the model knows what it misses) it is well over what the model
// would leave of echo alone.
bool NearByModel(bool aboveFloor, double explained, double typical, bool expectedKnown, double overExpected) {
    return aboveFloor && (explained < kSingleTalkModelDb || explained < typical - kNearBelowTypicalDb ||
                          (expectedKnown && overExpected > kNearOverExpectedDb));
}

int Peak(const Samples &x) {
    // The largest and the smallest sample in 16 bits (whole vectors), then
    // the larger magnitude.
    int16_t most = 0, least = 0;
    for (int16_t v : x) {
        most = std::max(most, v);
        least = std::min(least, v);
    }
    return std::max(int{most}, -int{least});
}

// A model of the echo from Rin to Sin: an adaptive filter over a window of
// the echo's reach, in partitions of one block in the frequency
// domain (overlap-save, each bin's step normalised by Rin's power in it over
// the partitions, one partition's gradient constrained per block in turn).
// It only judges talk, so single precision does.
class EchoModel {
    static constexpr int kBins = kModelFft / 2 + 1;
    // Stored and summed in whole vectors, kFftLanes bins at a time (loaded,
    // computed and stored a group at once, so that each group makes a vector
    // whatever the compiler can tell of where the arrays lie): the bins past
    // kBins stay zero.
    static constexpr int kLanes = (kBins + kFftLanes - 1) / kFftLanes * kFftLanes;
    struct Spectrum {
        float re[kLanes], im[kLanes];
    };

public:
    // A filter of `taps`, keeping Rin's spectra of `history` blocks more than
    // it needs (for ResidualAt).
    void Resize(int taps, int history = 0) {
        partitions_ = (taps + kBlockSamples - 1) / kBlockSamples;
        x_.assign(static_cast<std::size_t>(partitions_ + history), Spectrum{});
        w_.assign(static_cast<std::size_t>(partitions_), Spectrum{});
        std::fill(std::begin(power_), std::end(power_), 0.0f);
        std::fill(std::begin(last_), std::end(last_), 0.0f);
        newest_ = 0;
        constrain_ = 0;
    }
    [[nodiscard]] int partitions() const { return partitions_; }
    // Takes the filter of a model of as many partitions that has seen the same Rin.
    void TakeFilter(const EchoModel &other) { w_ = other.w_; }
    // Forgets the far end (after a gap in the records); keeps what it learnt.
    void ClearHistory() {
        std::fill(x_.begin(), x_.end(), Spectrum{});
        std::fill(std::begin(power_), std::end(power_), 0.0f);
        std::fill(std::begin(last_), std::end(last_), 0.0f);
    }
    // Takes the block's Rin.  Then, when asked, the energy of Sin less the
    // modelled echo, and adapts when asked.
    void Far(const Samples &rin) {
        float x[kModelFft], re[kLanes] = {}, im[kLanes] = {};
        for (int n = 0; n < kBlockSamples; ++n) x[n] = last_[n];
        for (int n = 0; n < kBlockSamples; ++n) x[n + kBlockSamples] = rin[static_cast<std::size_t>(n)];
        for (int n = 0; n < kBlockSamples; ++n) last_[n] = x[n + kBlockSamples];
        fft_.Forward(x, re, im);
        Take(re, im);
    }
    // The same block's Rin as a model of as many partitions just took.
    // Its power over the partitions is the other's: the same spectra went
    // into both since both were sized or cleared.
    void FarAs(const EchoModel &other) {
        newest_ = newest_ == 0 ? static_cast<int>(x_.size()) - 1 : newest_ - 1;
        x_[static_cast<std::size_t>(newest_)] = other.x_[static_cast<std::size_t>(other.newest_)];
        std::copy(std::begin(other.power_), std::end(other.power_), std::begin(power_));
    }
    // Sin less the modelled echo: its energy; Adapt() learns from it.
    double Residual(const Samples &sin) { return ResidualAt(0, sin); }
    // The same for the block `age` blocks back (its Sin given), by the filter
    // as it is now; Adapt() must not follow unless `age` is 0.
    double ResidualAt(int age, const Samples &sin) {
        float yr[kLanes], yi[kLanes];
        echo_ = 0;
        const std::size_t ring = x_.size(), first = static_cast<std::size_t>(newest_ + age) % ring;
        // Each group of bins summed over the partitions in their order.
        for (int f = 0; f < kLanes; f += kFftLanes) {
            float ar[kFftLanes] = {}, ai[kFftLanes] = {};
            std::size_t at = first;
            for (int k = 0; k < partitions_; ++k) {
                const Spectrum &x = x_[at];
                const Spectrum &w = w_[static_cast<std::size_t>(k)];
                for (int l = 0; l < kFftLanes; ++l) {
                    ar[l] += x.re[f + l] * w.re[f + l] - x.im[f + l] * w.im[f + l];
                    ai[l] += x.re[f + l] * w.im[f + l] + x.im[f + l] * w.re[f + l];
                }
                if (++at == ring) at = 0;
            }
            for (int l = 0; l < kFftLanes; ++l) yr[f + l] = ar[l];
            for (int l = 0; l < kFftLanes; ++l) yi[f + l] = ai[l];
        }
        float y[kModelFft];
        fft_.Inverse(yr, yi, y);
        double error = 0;
        for (int n = 0; n < kBlockSamples; ++n) {
            const float v = sin[static_cast<std::size_t>(n)] - y[n + kBlockSamples] / kModelFft;
            error_[n] = v;
            error += static_cast<double>(v) * v;
            const float echo = y[n + kBlockSamples] / kModelFft;
            echo_ += static_cast<double>(echo) * echo;
        }
        return error;
    }
    // The energy of the modelled echo in the last Residual's block.
    [[nodiscard]] double Echo() const { return echo_; }
    // One step towards the last Residual's Sin, each sample of the error
    // clipped to +-clip (a burst of the near end's talk moves it little).
    void Adapt(float clip) {
        float e[kModelFft] = {}, er[kLanes] = {}, ei[kLanes] = {};
        for (int n = 0; n < kBlockSamples; ++n) e[n + kBlockSamples] = std::clamp(error_[n], -clip, clip);
        fft_.Forward(e, er, ei);
        // The bins past kBins: a step of nothing.
        float gr[kLanes], gi[kLanes];
        const double floor = kModelFloorPower * kModelFft * partitions_;
        for (int f = 0; f < kLanes; f += kFftLanes) {
            float g[kFftLanes];
            for (int l = 0; l < kFftLanes; ++l) g[l] = static_cast<float>(kModelStep / (power_[f + l] + floor));
            for (int l = 0; l < kFftLanes; ++l) gr[f + l] = g[l] * er[f + l];
            for (int l = 0; l < kFftLanes; ++l) gi[f + l] = g[l] * ei[f + l];
        }
        for (int k = 0; k < partitions_; ++k) {
            const Spectrum &x = x_[static_cast<std::size_t>(newest_ + k) % x_.size()];
            Spectrum &w = w_[static_cast<std::size_t>(k)];
            // W += conj(X) E
            for (int f = 0; f < kLanes; f += kFftLanes) {
                float ar[kFftLanes], ai[kFftLanes];
                for (int l = 0; l < kFftLanes; ++l) {
                    ar[l] = w.re[f + l] + (x.re[f + l] * gr[f + l] + x.im[f + l] * gi[f + l]);
                    ai[l] = w.im[f + l] + (x.re[f + l] * gi[f + l] - x.im[f + l] * gr[f + l]);
                }
                for (int l = 0; l < kFftLanes; ++l) w.re[f + l] = ar[l];
                for (int l = 0; l < kFftLanes; ++l) w.im[f + l] = ai[l];
            }
        }
        // One partition a block back to a filter of one block's taps.
        Spectrum &w = w_[static_cast<std::size_t>(constrain_)];
        constrain_ = (constrain_ + 1) % partitions_;
        float taps[kModelFft];
        fft_.Inverse(w.re, w.im, taps);
        for (int n = 0; n < kBlockSamples; ++n) taps[n] /= kModelFft;
        std::fill(taps + kBlockSamples, taps + kModelFft, 0.0f);
        fft_.Forward(taps, w.re, w.im);
    }

private:
    // Rin's newest spectrum.
    void Take(const float *re, const float *im) {
        const int ring = static_cast<int>(x_.size());
        newest_ = newest_ == 0 ? ring - 1 : newest_ - 1;
        Spectrum &x = x_[static_cast<std::size_t>(newest_)];
        // The power over the partitions: the newest in, the one that leaves
        // them out (the oldest, whose place it takes, without a history).
        const Spectrum &out = x_[static_cast<std::size_t>((newest_ + partitions_) % ring)];
        for (int f = 0; f < kLanes; f += kFftLanes) {
            double p[kFftLanes];
            for (int l = 0; l < kFftLanes; ++l) {
                const auto n = static_cast<std::size_t>(f + l);
                p[l] = power_[n] + (static_cast<double>(re[n]) * re[n] + static_cast<double>(im[n]) * im[n] -
                                    (static_cast<double>(out.re[n]) * out.re[n] +
                                     static_cast<double>(out.im[n]) * out.im[n]));
                p[l] = p[l] < 0 ? 0.0 : p[l];
            }
            for (int l = 0; l < kFftLanes; ++l) power_[f + l] = p[l];
            for (int l = 0; l < kFftLanes; ++l) x.re[f + l] = re[f + l];
            for (int l = 0; l < kFftLanes; ++l) x.im[f + l] = im[f + l];
        }
    }

    RealFft fft_;
    int partitions_ = 0;
    std::vector<Spectrum> x_;  // Rin's spectra, newest at newest_, older after it (a ring)
    std::vector<Spectrum> w_;  // partition k applies to the spectrum k blocks old
    double power_[kLanes] = {};
    float last_[kBlockSamples] = {};
    float error_[kBlockSamples] = {};
    double echo_ = 0;
    int newest_ = 0;
    int constrain_ = 0;
};

// Where in the reach the echo lies: Rin against Sin correlated over every lag
// of the reach, segment by segment in one transform of twice the reach,
// whitened by Rin's spectrum and forgotten over kLocatorMemorySeconds.  The
// near end's talk, uncorrelated with Rin, averages out of it.
class EchoLocator {
public:
    explicit EchoLocator(int reach) : reach_(reach), fft_(TransformSize(reach)) {
        const auto size = static_cast<std::size_t>(fft_.size());
        segment_ = fft_.size() - reach_;
        x_.assign(size, 0.0f);
        y_.assign(static_cast<std::size_t>(segment_), 0.0f);
        const std::size_t bins = size / 2 + 1;
        xyRe_.assign(bins, 0.0);
        xyIm_.assign(bins, 0.0);
        xx_.assign(bins, 0.0);
        re_.assign(size, 0.0f);
        im_.assign(size, 0.0f);
        energy_.assign(static_cast<std::size_t>(reach_) + 1, 0.0);
        forget_ = std::exp(-kLocatorTakeEvery * segment_ / (kSampleRate * kLocatorMemorySeconds));
    }
    [[nodiscard]] int reach() const { return reach_; }
    // After a gap: the history is gone, what was learnt stays.
    void ClearHistory() {
        std::fill(x_.begin(), x_.end(), 0.0f);
        filled_ = 0;
    }
    // Takes a block; true when it completed a segment that it took in.
    bool Add(const Samples &rin, const Samples &sin) {
        float *x = x_.data() + reach_ + filled_, *y = y_.data() + filled_;
        for (int n = 0; n < kBlockSamples; ++n) x[n] = rin[static_cast<std::size_t>(n)];
        for (int n = 0; n < kBlockSamples; ++n) y[n] = sin[static_cast<std::size_t>(n)];
        filled_ += kBlockSamples;
        if (filled_ < segment_) return false;
        filled_ = 0;
        if (++seen_ % kLocatorTakeEvery != 0) {
            std::copy(x_.end() - reach_, x_.end(), x_.begin());
            return false;
        }
        // Both real signals in one transform: Rin over the reach before the
        // segment and the segment as the real part, the segment's Sin, after
        // the reach, as the imaginary part.
        const int size = fft_.size();
        std::vector<float> &re = re_, &im = im_;
        std::copy(x_.begin(), x_.end(), re.begin());
        std::fill(im.begin(), im.begin() + reach_, 0.0f);
        std::copy(y_.begin(), y_.end(), im.begin() + reach_);
        fft_.Run(re.data(), im.data(), false);
        for (int f = 0; f <= size / 2; ++f) {
            const int g = (size - f) % size;
            // X = (Z[f] + conj Z[-f]) / 2, Y = (Z[f] - conj Z[-f]) / 2i
            const double xr = 0.5 * (re[f] + re[g]), xi = 0.5 * (im[f] - im[g]);
            const double yr = 0.5 * (im[f] + im[g]), yi = -0.5 * (re[f] - re[g]);
            const auto k = static_cast<std::size_t>(f);
            // conj(X) Y: lag l is Sin against Rin l samples earlier.
            xyRe_[k] = forget_ * xyRe_[k] + (xr * yr + xi * yi);
            xyIm_[k] = forget_ * xyIm_[k] + (xr * yi - xi * yr);
            xx_[k] = forget_ * xx_[k] + (xr * xr + xi * xi);
        }
        std::copy(x_.end() - reach_, x_.end(), x_.begin());
        return true;
    }
    // The first block of a window of `taps` samples over the echo: a little
    // before the strongest lag of the whitened correlation, or `current`
    // while that still holds most of what the new one would.
    [[nodiscard]] int Window(int taps, int current) {
        const int size = fft_.size();
        const std::size_t bins = xx_.size();
        double mean = 0;
        for (double v : xx_) mean += v;
        mean /= static_cast<double>(bins);
        std::vector<float> &re = re_, &im = im_;
        for (std::size_t f = 0; f < bins; ++f) {
            const double d = xx_[f] + kLocatorWhitenFloor * mean + 1e-30;
            re[f] = static_cast<float>(xyRe_[f] / d);
            im[f] = static_cast<float>(xyIm_[f] / d);
        }
        FullSpectrum(size, re.data(), im.data(), re.data(), im.data());
        fft_.Run(re.data(), im.data(), true);
        std::vector<double> &sum = energy_;  // energy of lags below l
        int peak = 0;
        for (int l = 0; l < reach_; ++l) {
            const double e = static_cast<double>(re[static_cast<std::size_t>(l)]) * re[static_cast<std::size_t>(l)];
            sum[static_cast<std::size_t>(l) + 1] = sum[static_cast<std::size_t>(l)] + e;
            if (e > static_cast<double>(re[static_cast<std::size_t>(peak)]) * re[static_cast<std::size_t>(peak)]) peak = l;
        }
        const int last = std::max(0, (reach_ - taps) / kBlockSamples);
        const int wanted = std::clamp((peak - kLocatorLeadSamples) / kBlockSamples, 0, last);
        const auto held = [&](int block) {
            const int from = std::min(reach_, block * kBlockSamples), to = std::min(reach_, from + taps);
            return sum[static_cast<std::size_t>(to)] - sum[static_cast<std::size_t>(from)];
        };
        return held(current) >= kLocatorKeepShare * held(wanted) ? current : wanted;
    }

private:
    static int TransformSize(int reach) {
        int size = kModelFft;
        while (size < 2 * reach) size *= 2;
        return size;
    }

    int reach_;
    Fft fft_;
    int segment_ = 0, filled_ = 0;
    std::vector<float> x_;  // Rin: the reach before the segment, then the segment
    std::vector<float> y_;  // Sin of the segment
    std::vector<double> xyRe_, xyIm_, xx_;  // by bin, up to half the transform's size
    std::vector<float> re_, im_;           // the transform's work
    std::vector<double> energy_;           // Window's: the correlation's energy below each lag
    double forget_ = 1.0;
    int64_t seen_ = 0;  // segments passed
};

}  // namespace

// The model over its window, the locator that places it, and Rin's blocks
// over the reach (the newest at rinAt) that feed it from the window's start.
struct TalkJudge::Model {
    EchoModel echo;
    // Learns wherever the far end talks, the near end's talk and all, so
    // that a changed echo path is learnt at once; its filter replaces the
    // model's where it explains Sin clearly better (over kCompareBlocks
    // blocks of the far end's talk), which the near end's talk never makes
    // it do.
    EchoModel background;
    double backgroundScale = 0;  // the mean square of its error
    double sinSum = 0, echoSum = 0, backgroundSum = 0;
    int compared = 0;
    std::unique_ptr<EchoLocator> locator;
    int windowBlock = 0;
    std::vector<Samples> rin = std::vector<Samples>(static_cast<std::size_t>(kMostPeakBlocks), Samples{});
    std::size_t rinAt = 0;
};

TalkJudge::TalkJudge()
    : model_(std::make_unique<Model>()),
      reachPartitions_(kDefaultReachPartitions),
      floorNow_(std::numeric_limits<double>::infinity()),
      floorBefore_(std::numeric_limits<double>::infinity()),
      residualFloorNow_(std::numeric_limits<double>::infinity()),
      residualFloorBefore_(std::numeric_limits<double>::infinity()),
      sinceRinTalks_(std::numeric_limits<int>::max() / 2),
      lastNear_(std::numeric_limits<int32_t>::min()),
      lastReleasedNear_(std::numeric_limits<int32_t>::min()),
      lastReleasedFar_(std::numeric_limits<int32_t>::min()),
      rejudgedAt_(std::numeric_limits<double>::infinity()),
      rinPeaks_(static_cast<std::size_t>(kMostPeakBlocks), 0) {}

TalkJudge::~TalkJudge() = default;

void TalkJudge::SetReach(int partitions) { reachPartitions_ = std::clamp(partitions, 1, kMostReachPartitions); }

// Rin well above its floor is the far end talking; Sin that the echo model
// leaves well above its floor, and not explained by the far end to within
// kSingleTalkModelDb, is the near end talking, and so are the blocks from
// kNearAfterBlocks before it to kNearBeforeBlocks after.
void TalkJudge::Add(const Samples &rin, const Samples &sin, bool afterGap) {
    Model &m = *model_;
    EchoModel &model = m.echo;
    const int reach = reachPartitions_ * kPartitionSamples + kModelMarginSamples;
    const int taps = std::min(kModelWindowSamples, reach);
    if (!m.locator || m.locator->reach() != reach) {
        m.locator = std::make_unique<EchoLocator>(reach);
        m.windowBlock = 0;
        model.Resize(taps, kRejudgeBlocks);
        m.background.Resize(taps);
        Unjudgeable();
    }
    if (afterGap) {
        model.ClearHistory();
        m.background.ClearHistory();
        m.locator->ClearHistory();
        std::fill(m.rin.begin(), m.rin.end(), Samples{});
        sinceRinTalks_ = std::numeric_limits<int>::max() / 2;
        Unjudgeable();
    }
    // The window over the echo, looked for again now and then; where it
    // moves, the model learns anew.
    if (m.locator->Add(rin, sin)) {
        const int window = m.locator->Window(taps, m.windowBlock);
        if (window != m.windowBlock) {
            m.windowBlock = window;
            model.Resize(taps, kRejudgeBlocks);
            m.background.Resize(taps);
            Unjudgeable();
            typical_ = 0;
            foundNearAt_ = 0;
            errorScale_ = 0;
            missedShare_ = 0;
            m.backgroundScale = 0;
            m.sinSum = m.echoSum = m.backgroundSum = 0;
            m.compared = 0;
        }
    }
    m.rinAt = (m.rinAt + 1) % m.rin.size();
    m.rin[m.rinAt] = rin;
    const double rinDb = LevelDbfs(rin);
    if (levelBlocks_ % kFloorWindowBlocks == 0) {
        floorBefore_ = floorNow_;
        floorNow_ = std::numeric_limits<double>::infinity();
        residualFloorBefore_ = residualFloorNow_;
        residualFloorNow_ = std::numeric_limits<double>::infinity();
        wrongBefore_ = wrongNow_;
        predictedBefore_ = predictedNow_;
        wrongNow_ = predictedNow_ = 0;
    }
    ++levelBlocks_;
    floorNow_ = std::min(floorNow_, rinDb);
    // The far end talks where Rin stands well above its floor, and its echo
    // may be in Sin for the reach after; the model learns only from the
    // louder of those blocks.
    const double rinFloor = std::min(floorNow_, floorBefore_);
    const bool rinTalks = rinDb > rinFloor + kRinActiveOverFloorDb && rinDb > kRinTalksMinDbfs;
    const bool rinActive = rinTalks && rinDb > kRinActiveMinDbfs;
    sinceRinTalks_ = rinTalks ? 0 : std::min(sinceRinTalks_ + 1, std::numeric_limits<int>::max() / 2);
    // Sin below half the Rin peak up to the window's end: no louder than echo.
    rinPeaks_[peakAt_] = Peak(rin);
    peakAt_ = (peakAt_ + 1) % rinPeaks_.size();
    const int reachBlocks =
        std::min(m.windowBlock + taps / kBlockSamples + 1, static_cast<int>(rinPeaks_.size()));
    int reachPeak = 0;
    for (int k = 0; k < reachBlocks; ++k)
        reachPeak = std::max(reachPeak, rinPeaks_[(peakAt_ + rinPeaks_.size() - 1 - static_cast<std::size_t>(k)) %
                                                  rinPeaks_.size()]);
    const bool belowEcho = 2 * Peak(sin) <= reachPeak;
    const double sinEnergy = Energy(sin);
    const Samples &windowRin = m.rin[(m.rinAt + m.rin.size() - static_cast<std::size_t>(m.windowBlock)) % m.rin.size()];
    model.Far(windowRin);
    m.background.FarAs(model);
    // Where the far end said nothing up to the window's end, Sin holds no echo.
    const bool echoPossible = sinceRinTalks_ <= reachBlocks;
    // How well the model explains Sin where it learns (its typical figure)
    // decides both how it learns and what counts as the near end's talk:
    // until it is good, it learns where Sin is no louder than echo, and then
    // only where it explains Sin about as well as it does typically, away
    // from the near end's talk.  Its errors are clipped to a few times their
    // usual size, so the talk it takes for echo moves it little.
    const bool converged = typical_ >= kConvergedDb;
    const double residual = echoPossible ? model.Residual(sin) : sinEnergy;
    residualFloorNow_ = std::min(residualFloorNow_, std::max(residual, kResidualFloorLeast));
    const double residualFloor = std::min(residualFloorNow_, residualFloorBefore_);
    const double explained = Ratio(sinEnergy, residual);
    const bool aboveFloor = AboveFloor(residual, residualFloor);
    // What the model would leave of echo alone: the noise and the share of
    // the modelled echo it typically misses.  A talker far below the echo
    // shows against it where the figure above, dominated by the echo's level
    // against the noise, varies too much from block to block to show it.
    const double echoModelled = echoPossible ? model.Echo() : 0.0;
    const double noise = kNoiseOverFloor * residualFloor;
    const double overExpected = Ratio(residual, noise + missedShare_ * echoModelled);
    const bool missedKnown = missedShare_ > 0;
    const bool adapt =
        echoPossible && rinActive &&
        (converged ? explained >= typical_ - kAdaptBelowTypicalDb && judged_ - lastNear_ > kNearBeforeBlocks &&
                         !(missedKnown && overExpected > kAdaptOverExpectedDb)
                   : belowEcho);
    if (adapt) {
        const double meanSquare = residual / kBlockSamples;
        if (!(errorScale_ > 0)) errorScale_ = meanSquare;
        model.Adapt(static_cast<float>(kErrorClip * std::sqrt(errorScale_)));
        // Until the model is good, the error's size is what it is (the first
        // blocks may be quiet); after, a burst of talk moves it little.
        const double clipped =
            converged ? std::min(meanSquare, kErrorClip * kErrorClip * errorScale_) : meanSquare;
        errorScale_ += kErrorScaleStep * (clipped - errorScale_);
        // Up quickly, down slowly: the figure of its better blocks.
        if (aboveFloor)
            typical_ += (explained > typical_ ? kTypicalStep : kTypicalStep / 10) * (explained - typical_);
        // The share it misses, each block's taken up to four times the share
        // so far: the near end's talk it still learns from moves it little.
        if (echoModelled > 0) {
            const double most = missedKnown ? 4 * missedShare_ : 1.0;
            const double missed = std::clamp((residual - noise) / echoModelled, 0.0, most);
            missedShare_ = missedKnown ? missedShare_ + kMissedShareStep * (missed - missedShare_)
                                       : std::max(missed, kLeastMissedShare);
        }
    } else if (rinActive && aboveFloor && explained < typical_) {
        typical_ -= kTypicalDecayDb;  // a changed echo path is learnt anew
    }
    // A model that adds echo rather than taking it away: where it puts a good
    // share of Sin down to echo, the near end's talk leaves less of Sin than
    // Sin, an echo path that changed more.  Where that holds in most such
    // blocks of the last second or two, the model learns anew.
    if (echoPossible && rinActive && aboveFloor && echoModelled >= kPredictedShare * sinEnergy) {
        ++predictedNow_;
        if (residual - sinEnergy >= kWrongModelShare * echoModelled) ++wrongNow_;
    }
    const int predicted = predictedNow_ + predictedBefore_, wrong = wrongNow_ + wrongBefore_;
    if (converged && predicted >= kWrongLeastBlocks && wrong >= kWrongShare * predicted) {
        typical_ = 0;
        rejudgedAt_ = 0;
        wrongNow_ = wrongBefore_ = predictedNow_ = predictedBefore_ = 0;
    }
    const bool nearTalk =
        NearByModel(aboveFloor, explained, typical_, converged && missedKnown, overExpected);
    if (nearTalk) lastNear_ = judged_;
    bool rejudge = false;
    if (echoPossible && rinActive) {
        const double backgroundResidual = m.background.Residual(sin);
        const double meanSquare = backgroundResidual / kBlockSamples;
        if (!(m.backgroundScale > 0)) m.backgroundScale = meanSquare;
        m.background.Adapt(static_cast<float>(kBackgroundErrorClip * std::sqrt(m.backgroundScale)));
        m.backgroundScale +=
            kErrorScaleStep * (std::min(meanSquare, kErrorClip * kErrorClip * m.backgroundScale) - m.backgroundScale);
        if (aboveFloor) {
            m.sinSum += sinEnergy;
            m.echoSum += residual;
            m.backgroundSum += backgroundResidual;
            if (++m.compared == kCompareBlocks) {
                const double better = Ratio(m.sinSum, m.backgroundSum);
                if (Ratio(m.echoSum, m.backgroundSum) >= kBackgroundBetterDb && better >= kSingleTalkModelDb) {
                    model.TakeFilter(m.background);
                    typical_ = better;
                    errorScale_ = m.backgroundScale;
                    rejudge = true;
                }
                m.sinSum = m.echoSum = m.backgroundSum = 0;
                m.compared = 0;
            }
        }
    }
    ++judged_;
    pending_.push_back(Pending{sin, residualFloor, rinTalks, nearTalk, echoPossible, typical_});
    // Where the model has clearly improved after a change of the echo path
    // (it has taken the background's filter, or learnt anew a path it no
    // longer fitted), it judges again the blocks it took for the near end's
    // talk: the new path's echo, learnt only now, was never the near end.
    if (typical_ >= kRejudgeLeastDb && (rejudge || typical_ >= rejudgedAt_ + kRejudgeGainDb)) {
        JudgeAgain(true);
        rejudgedAt_ = typical_;
    }
    // As the model first grows good, the blocks it judged while it was worse
    // hold the near end's talk that it could not yet tell from echo.
    if (converged && missedKnown && typical_ >= kRejudgeLeastDb && typical_ >= foundNearAt_ + kRejudgeGainDb) {
        JudgeAgain(false);
        foundNearAt_ = typical_;
    }
    if (pending_.size() > static_cast<std::size_t>(kRejudgeBlocks)) Release();
}

// The pending blocks judged again by the model's filter and figures as they
// are now: those it took for the near end's talk (`near`), or those it took
// for none while its figure was kFindNearBelowDb or more below today's.
void TalkJudge::JudgeAgain(bool near) {
    EchoModel &model = model_->echo;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        Pending &p = pending_[k];
        if (!p.kept || p.near != near || (!near && p.typical > typical_ - kFindNearBelowDb)) continue;
        const double residual = model.ResidualAt(static_cast<int>(pending_.size() - 1 - k), p.sin);
        const double overExpected = Ratio(residual, kNoiseOverFloor * p.residualFloor + missedShare_ * model.Echo());
        p.near = NearByModel(AboveFloor(residual, p.residualFloor), Ratio(Energy(p.sin), residual), typical_,
                             missedShare_ > 0, overExpected);
    }
}

// The blocks taken so far can no longer be judged again (the model's Rin
// history is gone).
void TalkJudge::Unjudgeable() {
    for (Pending &p : pending_) p.kept = false;
}

// The oldest pending block: near-end talk from kNearAfterBlocks before it to
// kNearBeforeBlocks after holds it; the far end's talk within kFarGapBlocks
// on both sides of it does.
void TalkJudge::Release() {
    const Pending &p = pending_.front();
    const int64_t at = judged_ - static_cast<int64_t>(pending_.size());
    bool near = lastReleasedNear_ >= at - kNearAfterBlocks;
    for (std::size_t k = 0; k < pending_.size() && k <= static_cast<std::size_t>(kNearBeforeBlocks); ++k)
        near = near || pending_[k].near;
    // A pause of the far end's of at most kFarGapBlocks is its talk.
    bool far = p.far;
    for (int64_t k = 1; !far && at - lastReleasedFar_ + k <= kFarGapBlocks + 1 &&
                        k < static_cast<int64_t>(pending_.size());
         ++k)
        far = pending_[static_cast<std::size_t>(k)].far;
    ready_.push_back(Talk{far, near});
    if (p.near) lastReleasedNear_ = at;
    if (p.far) lastReleasedFar_ = at;
    pending_.pop_front();
}

bool TalkJudge::Next(Talk &talk) {
    if (ready_.empty()) return false;
    talk = ready_.front();
    ready_.pop_front();
    return true;
}

// The last blocks: no talk after them.
void TalkJudge::Finish() {
    while (!pending_.empty()) Release();
}

}  // namespace diag
