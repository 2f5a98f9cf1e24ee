#include "diag/talk_judge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>

namespace diag {
namespace {

using Complex = std::complex<float>;

// The model's frame reaches this far beyond the tail and the bulk delay: the
// far end's way out through the engine and the card.
constexpr int kMarginSamples = 128;
constexpr int kLeastFrame = 256;
// The estimate forgets with this time constant, and is solved anew at least
// this often.
constexpr double kForgetSeconds = 3.0;
constexpr int kSolveEverySamples = 1024;
// Bins where Rin had next to nothing are held back by this share of the mean.
constexpr double kRegularise = 1e-3;
// Rin talks where it is this far above its floor (the least block level over
// the current and the previous window) and above an absolute level.
constexpr double kRinActiveOverFloorDb = 15.0;
constexpr double kRinActiveMinDbfs = -50.0;
constexpr int kFloorWindowBlocks = 250;
// The near end talks where what the model leaves of Sin is this far above
// its floor, and explains Sin this much less than it does typically (the
// typical figure: the upper fifth of its blocks with echo, tracked in steps
// of a fraction of a dB per block).
constexpr double kNearOverFloorDb = 10.0;
constexpr double kResidualFloorLeast = 32.0 * 4.0;  // a block of rms 2
constexpr double kNearBelowTypicalDb = 8.0;
constexpr double kTypicalUpDb = 0.04, kTypicalDownDb = 0.01;
// A frame that the model explains this much worse than typically weighs less
// in the estimate, by as much again.
constexpr double kWeightBelowTypicalDb = 6.0;
// The hold-over on either side of the near end's talk, in blocks.
constexpr int kHoldBeforeBlocks = 8;
constexpr int kHoldAfterBlocks = 2;

double Energy(const Samples &x) {
    double sum = 0;
    for (int16_t v : x) sum += static_cast<double>(v) * v;
    return sum;
}

double Ratio(double a, double b) { return 10.0 * std::log10((a + 1.0) / (b + 1.0)); }

}  // namespace

TalkJudge::TalkJudge()
    : floorNow_(std::numeric_limits<double>::infinity()),
      floorBefore_(std::numeric_limits<double>::infinity()),
      residualFloorNow_(std::numeric_limits<double>::infinity()),
      residualFloorBefore_(std::numeric_limits<double>::infinity()) {
    SetReach(1024);
}

void TalkJudge::SetReach(int samples) {
    if (samples == reach_) return;
    if (filled_ > 0) RunFrame();
    Resize(samples);
}

void TalkJudge::Resize(int reach) {
    reach_ = reach;
    int frame = kLeastFrame;
    while (frame < reach + kMarginSamples) frame *= 2;
    frame_ = frame;
    size_ = 2 * frame;
    const auto n = static_cast<std::size_t>(size_);
    twiddle_.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double a = -2.0 * 3.14159265358979323846 * static_cast<double>(k) / static_cast<double>(n);
        twiddle_[k] = Complex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
    int bits = 0;
    while ((1 << bits) < size_) ++bits;
    reversed_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b) r |= static_cast<uint32_t>((i >> b) & 1u) << (bits - 1 - b);
        reversed_[i] = r;
    }
    rin_.assign(n, 0.0f);
    sin_.assign(static_cast<std::size_t>(frame_), 0.0f);
    cross_.assign(n / 2 + 1, 0.0);
    power_.assign(n / 2 + 1, 0.0);
    model_.assign(n, Complex{});
    work_.assign(n, Complex{});
    filled_ = 0;
    framesSinceModel_ = 0;
    learnt_ = false;
    typicalDb_ = 0;
}

void TalkJudge::Gap() {
    if (filled_ > 0) RunFrame();
    std::fill(rin_.begin(), rin_.end(), 0.0f);
    sinceRinActive_ = 1 << 30;
}

// In place, forward; the inverse is the conjugate of the forward of the
// conjugate.
void TalkJudge::Fft(std::vector<Complex> &x) const {
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i)
        if (reversed_[i] > i) std::swap(x[i], x[reversed_[i]]);
    for (std::size_t half = 1, step = n / 2; half < n; half *= 2, step /= 2) {
        for (std::size_t start = 0; start < n; start += 2 * half) {
            Complex *a = &x[start];
            Complex *b = a + half;
            for (std::size_t k = 0; k < half; ++k) {
                const Complex w = twiddle_[k * step];
                const float tr = b[k].real() * w.real() - b[k].imag() * w.imag();
                const float ti = b[k].real() * w.imag() + b[k].imag() * w.real();
                b[k] = Complex(a[k].real() - tr, a[k].imag() - ti);
                a[k] = Complex(a[k].real() + tr, a[k].imag() + ti);
            }
        }
    }
}

void TalkJudge::Add(const Samples &rin, const Samples &sin) {
    Block b;
    b.rinDb = LevelDbfs(rin);
    if (levelBlocks_ % kFloorWindowBlocks == 0) {
        floorBefore_ = floorNow_;
        floorNow_ = std::numeric_limits<double>::infinity();
    }
    ++levelBlocks_;
    floorNow_ = std::min(floorNow_, b.rinDb);
    b.rinActive = b.rinDb > std::min(floorNow_, floorBefore_) + kRinActiveOverFloorDb && b.rinDb > kRinActiveMinDbfs;
    b.sin = Energy(sin);
    const auto at = static_cast<std::size_t>(frame_ + filled_);
    for (int n = 0; n < kBlockSamples; ++n) {
        rin_[at + static_cast<std::size_t>(n)] = rin[static_cast<std::size_t>(n)];
        sin_[static_cast<std::size_t>(filled_ + n)] = sin[static_cast<std::size_t>(n)];
    }
    filled_ += kBlockSamples;
    frameBlocks_.push_back(b);
    if (filled_ == frame_) RunFrame();
}

void TalkJudge::RunFrame() {
    const auto n = static_cast<std::size_t>(size_);
    const auto l = static_cast<std::size_t>(frame_);
    const auto filled = static_cast<std::size_t>(filled_);
    // Rin over two frames and the frame's Sin after zeros, in one transform.
    for (std::size_t i = 0; i < n; ++i) {
        const bool now = i >= l;
        const float r = now && i - l >= filled ? 0.0f : rin_[i];
        const float s = now && i - l < filled ? sin_[i - l] : 0.0f;
        work_[i] = Complex(r, s);
    }
    Fft(work_);
    // X and Y apart; the modelled echo's spectrum in place.
    std::vector<Complex> &z = work_;
    double frameSin = 0;
    for (const Block &b : frameBlocks_) frameSin += b.sin;
    bool active = false;
    for (const Block &b : frameBlocks_) active = active || b.rinActive;
    // Spectra X, Y at bins 0..N/2.
    const std::size_t bins = n / 2 + 1;
    std::vector<Complex> &x = xs_, &y = ys_;
    x.resize(bins);
    y.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const Complex a = z[k], b = std::conj(z[(n - k) % n]);
        x[k] = 0.5f * (a + b);
        y[k] = Complex(0.0f, -0.5f) * (a - b);
    }
    // The echo as modelled: the last L samples of the inverse of X M.
    for (std::size_t k = 0; k < bins; ++k) z[k] = std::conj(x[k] * model_[k]);
    for (std::size_t k = bins; k < n; ++k) z[k] = x[n - k] * model_[n - k];  // conj of the mirror
    Fft(z);
    const float scale = 1.0f / static_cast<float>(n);
    double frameResidual = 0;
    for (std::size_t j = 0; j < frameBlocks_.size(); ++j) {
        double e = 0;
        for (std::size_t i = 0; i < kBlockSamples; ++i) {
            const std::size_t t = j * kBlockSamples + i;
            const float v = sin_[t] - z[l + t].real() * scale;
            e += static_cast<double>(v) * v;
        }
        frameBlocks_[j].residual = e;
        frameResidual += e;
    }
    // The estimate: every frame with the far end in it, weighed down where
    // the model explains it much worse than typically (the near end talks).
    if (active) {
        double weight = 1.0;
        if (learnt_) {
            const double explained = Ratio(frameSin, frameResidual);
            const double below = typicalDb_ - kWeightBelowTypicalDb - explained;
            if (below > 0) weight = std::pow(10.0, -below / 10.0);
        }
        const double forget = std::exp(-static_cast<double>(l) / (kForgetSeconds * kSampleRate));
        for (std::size_t k = 0; k < bins; ++k) {
            const std::complex<double> xd(x[k].real(), x[k].imag()), yd(y[k].real(), y[k].imag());
            cross_[k] = forget * cross_[k] + weight * std::conj(xd) * yd;
            power_[k] = forget * power_[k] + weight * std::norm(xd);
        }
        framesSinceModel_ += 1;
        if (static_cast<std::size_t>(framesSinceModel_) * l >= kSolveEverySamples) Solve();
    }
    // Shift Rin by a frame.
    std::copy(rin_.begin() + static_cast<std::ptrdiff_t>(l), rin_.end(), rin_.begin());
    std::fill(rin_.begin() + static_cast<std::ptrdiff_t>(l), rin_.end(), 0.0f);
    filled_ = 0;
    for (Block &b : frameBlocks_) {
        Measure(b);
        judged_.push_back(b);
    }
    frameBlocks_.clear();
    Judge(false);
}

// The estimate solved for the model: sum conj(X) Y over sum |X|^2, as an
// impulse response of L taps.  Y holds the frame's Sin after L zeros, so the
// cross spectrum sums L products per lag where the power sums N: twice the
// taps.
void TalkJudge::Solve() {
    framesSinceModel_ = 0;
    const auto n = static_cast<std::size_t>(size_);
    const auto l = static_cast<std::size_t>(frame_);
    const std::size_t bins = n / 2 + 1;
    double mean = 0;
    for (double p : power_) mean += p;
    mean /= static_cast<double>(bins);
    if (!(mean > 0)) return;
    const double floor = kRegularise * mean;
    // Inverse by the forward of the conjugate.
    for (std::size_t k = 0; k < bins; ++k) {
        const std::complex<double> w = cross_[k] / (power_[k] + floor);
        work_[k] = Complex(static_cast<float>(w.real()), -static_cast<float>(w.imag()));
        if (k > 0 && k < n / 2)
            work_[n - k] = Complex(static_cast<float>(w.real()), static_cast<float>(w.imag()));
    }
    Fft(work_);
    const float scale = 2.0f / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) work_[i] = i < l ? Complex(work_[i].real() * scale, 0.0f) : Complex{};
    Fft(work_);
    for (std::size_t k = 0; k < n; ++k) model_[k] = work_[k];
    learnt_ = true;
}

void TalkJudge::Measure(Block &b) {
    sinceRinActive_ = b.rinActive ? 0 : std::min(sinceRinActive_ + 1, 1 << 30);
    const int reachBlocks = (reach_ + kMarginSamples) / kBlockSamples + 1;
    const bool echoPossible = sinceRinActive_ <= reachBlocks;
    if (!echoPossible) b.residual = b.sin;
    if (residualBlocks_ % kFloorWindowBlocks == 0) {
        residualFloorBefore_ = residualFloorNow_;
        residualFloorNow_ = std::numeric_limits<double>::infinity();
    }
    ++residualBlocks_;
    residualFloorNow_ = std::min(residualFloorNow_, std::max(b.residual, kResidualFloorLeast));
    const double floor = std::min(residualFloorNow_, residualFloorBefore_);
    const bool aboveFloor = b.residual > floor * std::pow(10.0, kNearOverFloorDb / 10);
    const double explained = Ratio(b.sin, b.residual);
    if (echoPossible && b.rinActive && aboveFloor)
        typicalDb_ += explained > typicalDb_ ? kTypicalUpDb : -kTypicalDownDb;
    b.nearRaw = aboveFloor && (!learnt_ || explained < typicalDb_ - kNearBelowTypicalDb);
    static const bool debug = std::getenv("QUARIX_TJ_DEBUG") != nullptr;
    if (debug)
        std::fprintf(stderr, "TJ %d %.1f %.1f %.1f %.1f %d %d\n", b.rinActive ? 1 : 0, b.rinDb, 10 * std::log10(b.sin + 1),
                     10 * std::log10(b.residual + 1), typicalDb_, aboveFloor ? 1 : 0, b.nearRaw ? 1 : 0);
}

void TalkJudge::Judge(bool all) {
    while (!judged_.empty() && (all || judged_.size() > static_cast<std::size_t>(kHoldBeforeBlocks))) {
        // Raw talk from kHoldAfterBlocks before the front to kHoldBeforeBlocks after it.
        bool near = sinceNear_ <= kHoldAfterBlocks;
        const std::size_t ahead = std::min(judged_.size(), static_cast<std::size_t>(kHoldBeforeBlocks) + 1);
        for (std::size_t k = 0; k < ahead && !near; ++k) near = judged_[k].nearRaw;
        const Block &b = judged_.front();
        sinceNear_ = b.nearRaw ? 1 : std::min(sinceNear_ + 1, 1 << 30);
        ready_.push_back(Talk{b.rinActive, near});
        judged_.pop_front();
    }
}

bool TalkJudge::Next(Talk &talk) {
    if (ready_.empty()) return false;
    talk = ready_.front();
    ready_.pop_front();
    return true;
}

void TalkJudge::Finish() {
    if (filled_ > 0) RunFrame();
    Judge(true);
}

}  // namespace diag
