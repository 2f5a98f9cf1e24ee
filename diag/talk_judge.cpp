#include "diag/talk_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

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
// The reference echo model reaches this far beyond the tail and the bulk
// delay: the far end's way out through the engine and the card.
constexpr int kModelMarginSamples = 128;
static_assert(kPartitionSamples % 4 == 0 && kModelMarginSamples % 4 == 0, "the model goes four taps at a time");
constexpr double kModelStep = 0.8;
constexpr double kModelFloorPower = 100.0;  // per tap: a sample of rms 10 keeps the step finite
constexpr int kMostPeakBlocks = (kMostReachPartitions * kPartitionSamples + kModelMarginSamples) / kBlockSamples + 1;

double Energy(const Samples &x) {
    double sum = 0;
    for (int16_t v : x) sum += static_cast<double>(v) * v;
    return sum;
}

// dB of a over b.
double Ratio(double a, double b) { return 10.0 * std::log10((a + 1.0) / (b + 1.0)); }

int Peak(const Samples &x) {
    int peak = 0;
    for (int16_t v : x) peak = std::max(peak, std::abs(int{v}));
    return peak;
}

// A 64-point FFT in single precision (radix 2, in place, split real and
// imaginary parts), for the echo model's blocks.
class Fft64 {
public:
    static constexpr int kSize = 64;
    Fft64() {
        // Each stage's twiddles side by side, forward and inverse (negated
        // sines), so that a stage's butterflies go in whole vectors.
        for (int half = 1, step = kSize / 2; half < kSize; half *= 2, step /= 2) {
            for (int k = 0; k < half; ++k) {
                const double a = -2.0 * 3.14159265358979323846 * (k * step) / kSize;
                cos_[half + k] = static_cast<float>(std::cos(a));
                sin_[0][half + k] = static_cast<float>(std::sin(a));
                sin_[1][half + k] = -sin_[0][half + k];
            }
        }
        for (int i = 0; i < kSize; ++i) {
            int r = 0;
            for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
            reversed_[i] = static_cast<uint8_t>(r);
        }
    }
    // Forward (inverse: the conjugate twiddles, no scaling).
    void Run(float *re, float *im, bool inverse) const {
        for (int i = 0; i < kSize; ++i) {
            const int r = reversed_[i];
            if (r > i) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
        const float *sin = sin_[inverse ? 1 : 0];
        Stage<1>(re, im, sin);
        Stage<2>(re, im, sin);
        Stage<4>(re, im, sin);
        Stage<8>(re, im, sin);
        Stage<16>(re, im, sin);
        Stage<32>(re, im, sin);
    }

private:
    template <int kHalf>
    void Stage(float *re, float *im, const float *sin) const {
        const float *c = cos_ + kHalf;
        const float *s = sin + kHalf;
        for (int start = 0; start < kSize; start += 2 * kHalf) {
            float *ar = re + start, *ai = im + start, *br = ar + kHalf, *bi = ai + kHalf;
            for (int k = 0; k < kHalf; ++k) {
                const float tr = br[k] * c[k] - bi[k] * s[k];
                const float ti = br[k] * s[k] + bi[k] * c[k];
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }

    // At [half + k]: stage half's twiddle k (index 0 unused).
    float cos_[kSize] = {}, sin_[2][kSize] = {};
    uint8_t reversed_[kSize];
};

// A model of the echo from Rin to Sin: an adaptive filter over the tail, the
// bulk delay and a margin, in partitions of one block in the frequency
// domain (overlap-save, each bin's step normalised by Rin's power in it over
// the partitions, one partition's gradient constrained per block in turn).
// It only judges talk, so single precision does.
class EchoModel {
    static constexpr int kBins = Fft64::kSize / 2 + 1;
    // Stored and summed in whole vectors: the bins past kBins stay zero.
    static constexpr int kLanes = (kBins + 3) / 4 * 4;
    struct Spectrum {
        float re[kLanes], im[kLanes];
    };

public:
    void Resize(int taps) {
        partitions_ = (taps + kBlockSamples - 1) / kBlockSamples;
        x_.assign(static_cast<std::size_t>(partitions_), Spectrum{});
        w_.assign(static_cast<std::size_t>(partitions_), Spectrum{});
        std::fill(std::begin(power_), std::end(power_), 0.0f);
        std::fill(std::begin(last_), std::end(last_), 0.0f);
        newest_ = 0;
        constrain_ = 0;
    }
    [[nodiscard]] int partitions() const { return partitions_; }
    // Forgets the far end (after a gap in the records); keeps what it learnt.
    void ClearHistory() {
        std::fill(x_.begin(), x_.end(), Spectrum{});
        std::fill(std::begin(power_), std::end(power_), 0.0f);
        std::fill(std::begin(last_), std::end(last_), 0.0f);
    }
    // Takes the block's Rin.  Then, when asked, the energy of Sin less the
    // modelled echo, and adapts when asked.
    void Far(const Samples &rin) {
        float re[Fft64::kSize], im[Fft64::kSize] = {};
        for (int n = 0; n < kBlockSamples; ++n) {
            re[n] = last_[n];
            re[n + kBlockSamples] = rin[static_cast<std::size_t>(n)];
            last_[n] = re[n + kBlockSamples];
        }
        fft_.Run(re, im, false);
        newest_ = newest_ == 0 ? partitions_ - 1 : newest_ - 1;
        Spectrum &x = x_[static_cast<std::size_t>(newest_)];
        // The power over the partitions: the newest in, the oldest (whose
        // place it takes) out.
        for (int f = 0; f < kBins; ++f) {
            power_[f] += static_cast<double>(re[f]) * re[f] + static_cast<double>(im[f]) * im[f] -
                         (static_cast<double>(x.re[f]) * x.re[f] + static_cast<double>(x.im[f]) * x.im[f]);
            if (power_[f] < 0) power_[f] = 0;
            x.re[f] = re[f];
            x.im[f] = im[f];
        }
    }
    // Sin less the modelled echo: its energy; Adapt() learns from it.
    double Residual(const Samples &sin) {
        float yr[kLanes] = {}, yi[kLanes] = {};
        for (int k = 0; k < partitions_; ++k) {
            const Spectrum &x = x_[static_cast<std::size_t>((newest_ + k) % partitions_)];
            const Spectrum &w = w_[static_cast<std::size_t>(k)];
            for (int f = 0; f < kLanes; ++f) {
                yr[f] += x.re[f] * w.re[f] - x.im[f] * w.im[f];
                yi[f] += x.re[f] * w.im[f] + x.im[f] * w.re[f];
            }
        }
        float re[Fft64::kSize], im[Fft64::kSize];
        Full(yr, yi, re, im);
        fft_.Run(re, im, true);
        double error = 0;
        for (int n = 0; n < kBlockSamples; ++n) {
            const float v = sin[static_cast<std::size_t>(n)] - re[n + kBlockSamples] / Fft64::kSize;
            error_[n] = v;
            error += static_cast<double>(v) * v;
        }
        return error;
    }
    // One step towards the last Residual's Sin, each sample of the error
    // clipped to +-clip (a burst of the near end's talk moves it little).
    void Adapt(float clip) {
        float re[Fft64::kSize], im[Fft64::kSize];
        float e[Fft64::kSize] = {};
        for (int n = 0; n < kBlockSamples; ++n) e[n + kBlockSamples] = std::clamp(error_[n], -clip, clip);
        float ei[Fft64::kSize] = {};
        fft_.Run(e, ei, false);
        float gr[kLanes] = {}, gi[kLanes] = {};
        const double floor = kModelFloorPower * Fft64::kSize * partitions_;
        for (int f = 0; f < kBins; ++f) {
            const auto g = static_cast<float>(kModelStep / (power_[f] + floor));
            gr[f] = g * e[f];
            gi[f] = g * ei[f];
        }
        for (int k = 0; k < partitions_; ++k) {
            const Spectrum &x = x_[static_cast<std::size_t>((newest_ + k) % partitions_)];
            Spectrum &w = w_[static_cast<std::size_t>(k)];
            // W += conj(X) E
            for (int f = 0; f < kLanes; ++f) {
                w.re[f] += x.re[f] * gr[f] + x.im[f] * gi[f];
                w.im[f] += x.re[f] * gi[f] - x.im[f] * gr[f];
            }
        }
        // One partition a block back to a filter of one block's taps.
        Spectrum &w = w_[static_cast<std::size_t>(constrain_)];
        constrain_ = (constrain_ + 1) % partitions_;
        Full(w.re, w.im, re, im);
        fft_.Run(re, im, true);
        for (int n = 0; n < Fft64::kSize; ++n) {
            re[n] = n < kBlockSamples ? re[n] / Fft64::kSize : 0.0f;
            im[n] = 0.0f;
        }
        fft_.Run(re, im, false);
        for (int f = 0; f < kBins; ++f) {
            w.re[f] = re[f];
            w.im[f] = im[f];
        }
    }

private:
    // The whole spectrum of a real signal from its first half.
    static void Full(const float *hr, const float *hi, float *re, float *im) {
        for (int f = 0; f < kBins; ++f) {
            re[f] = hr[f];
            im[f] = hi[f];
        }
        for (int f = kBins; f < Fft64::kSize; ++f) {
            re[f] = hr[Fft64::kSize - f];
            im[f] = -hi[Fft64::kSize - f];
        }
    }

    Fft64 fft_;
    int partitions_ = 0;
    std::vector<Spectrum> x_;  // Rin's spectra, newest at newest_, older after it
    std::vector<Spectrum> w_;  // partition k applies to the spectrum k blocks old
    double power_[kBins] = {};
    float last_[kBlockSamples] = {};
    float error_[kBlockSamples] = {};
    int newest_ = 0;
    int constrain_ = 0;
};

}  // namespace

struct TalkJudge::Model : EchoModel {};

TalkJudge::TalkJudge()
    : model_(std::make_unique<Model>()),
      reachPartitions_(kDefaultReachPartitions),
      floorNow_(std::numeric_limits<double>::infinity()),
      floorBefore_(std::numeric_limits<double>::infinity()),
      residualFloorNow_(std::numeric_limits<double>::infinity()),
      residualFloorBefore_(std::numeric_limits<double>::infinity()),
      sinceRinActive_(std::numeric_limits<int>::max() / 2),
      lastNear_(std::numeric_limits<int32_t>::min()),
      rinPeaks_(static_cast<std::size_t>(kMostPeakBlocks), 0) {}

TalkJudge::~TalkJudge() = default;

void TalkJudge::SetReach(int partitions) { reachPartitions_ = std::clamp(partitions, 1, kMostReachPartitions); }

// Rin well above its floor is the far end talking; Sin that the echo model
// leaves well above its floor, and not explained by the far end to within
// kSingleTalkModelDb, is the near end talking, and so are the blocks from
// kNearAfterBlocks before it to kNearBeforeBlocks after.
void TalkJudge::Add(const Samples &rin, const Samples &sin, bool afterGap) {
    EchoModel &model = *model_;
    const int taps = reachPartitions_ * kPartitionSamples + kModelMarginSamples;
    if (model.partitions() != (taps + kBlockSamples - 1) / kBlockSamples) model.Resize(taps);
    if (afterGap) {
        model.ClearHistory();
        sinceRinActive_ = std::numeric_limits<int>::max() / 2;
    }
    const double rinDb = LevelDbfs(rin);
    if (levelBlocks_ % kFloorWindowBlocks == 0) {
        floorBefore_ = floorNow_;
        floorNow_ = std::numeric_limits<double>::infinity();
        residualFloorBefore_ = residualFloorNow_;
        residualFloorNow_ = std::numeric_limits<double>::infinity();
    }
    ++levelBlocks_;
    floorNow_ = std::min(floorNow_, rinDb);
    const bool rinActive =
        rinDb > std::min(floorNow_, floorBefore_) + kRinActiveOverFloorDb && rinDb > kRinActiveMinDbfs;
    sinceRinActive_ = rinActive ? 0 : std::min(sinceRinActive_ + 1, std::numeric_limits<int>::max() / 2);
    // Sin below half the Rin peak over the model's reach: no louder than echo.
    rinPeaks_[peakAt_] = Peak(rin);
    peakAt_ = (peakAt_ + 1) % rinPeaks_.size();
    const int reachBlocks = std::min(taps / kBlockSamples + 1, static_cast<int>(rinPeaks_.size()));
    int reachPeak = 0;
    for (int k = 0; k < reachBlocks; ++k)
        reachPeak = std::max(reachPeak, rinPeaks_[(peakAt_ + rinPeaks_.size() - 1 - static_cast<std::size_t>(k)) %
                                                  rinPeaks_.size()]);
    const bool belowEcho = 2 * Peak(sin) <= reachPeak;
    const double sinEnergy = Energy(sin);
    model.Far(rin);
    // Where the far end said nothing over the model's reach, Sin holds no echo.
    const bool echoPossible = sinceRinActive_ <= reachBlocks;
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
    const bool aboveFloor = residual > residualFloor * std::pow(10.0, kNearOverFloorDb / 10);
    const bool adapt =
        echoPossible && rinActive &&
        (converged ? explained >= typical_ - kAdaptBelowTypicalDb && judged_ - lastNear_ > kNearBeforeBlocks
                   : belowEcho);
    if (adapt) {
        const double meanSquare = residual / kBlockSamples;
        if (!(errorScale_ > 0)) errorScale_ = meanSquare;
        model.Adapt(static_cast<float>(kErrorClip * std::sqrt(errorScale_)));
        const double clipped = std::min(meanSquare, kErrorClip * kErrorClip * errorScale_);
        errorScale_ += kErrorScaleStep * (clipped - errorScale_);
        // Up quickly, down slowly: the figure of its better blocks.
        if (aboveFloor)
            typical_ += (explained > typical_ ? kTypicalStep : kTypicalStep / 10) * (explained - typical_);
    } else if (rinActive && aboveFloor && explained < typical_) {
        typical_ -= kTypicalDecayDb;  // a changed echo path is learnt anew
    }
    const bool nearTalk =
        aboveFloor && (explained < kSingleTalkModelDb || explained < typical_ - kNearBelowTypicalDb);
    if (nearTalk) lastNear_ = judged_;
    ++judged_;
    pending_.push_back(rinActive);
    if (pending_.size() > static_cast<std::size_t>(kNearBeforeBlocks)) {
        // The block kNearBeforeBlocks back: near-end talk from kNearAfterBlocks
        // before it to this one holds it.
        ready_.push_back(Talk{pending_.front(), lastNear_ >= judged_ - 1 - kNearBeforeBlocks - kNearAfterBlocks});
        pending_.pop_front();
    }
}

bool TalkJudge::Next(Talk &talk) {
    if (ready_.empty()) return false;
    talk = ready_.front();
    ready_.pop_front();
    return true;
}

// The last blocks: no talk after them.
void TalkJudge::Finish() {
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        const int64_t at = judged_ - static_cast<int64_t>(pending_.size() - k);
        ready_.push_back(Talk{pending_[k], lastNear_ >= at - kNearAfterBlocks});
    }
    pending_.clear();
}

}  // namespace diag
