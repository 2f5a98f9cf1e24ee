#include "diag/summary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>

namespace diag {
namespace {

constexpr uint32_t kBlockStep = kBlockSamples;
constexpr int kPartitionSamples = 128;
constexpr int kBlocksPerPartition = kPartitionSamples / kBlockSamples;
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
// Lists longer than this print their first and last few.
constexpr std::size_t kListed = 8;
constexpr std::size_t kEnds = 3;
// The status of a filter taken by a swap whose outcome was not recorded.
constexpr int kStatusUnknown = -1;

std::string Format(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Seconds(double s) { return Format("%.3f s", s); }
std::string Db(double db) { return Format("%.1f dB", db); }
std::string OnOff(bool on) { return on ? "on" : "off"; }

std::string Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
    return text;
}

SettingsSeen Seen(const Settings &st, double second) {
    SettingsSeen s{};
    s.second = second;
    s.flags = ReadFlagWord(st.flagWord);
    s.suppression = ReadSuppressionWord(st.suppressionWord);
    s.flagWord = st.flagWord;
    s.suppressionWord = st.suppressionWord;
    const int granuleMs = s.suppression.wideBand == 1 ? 8 : 16;
    s.tailPartitions = st.tail;
    s.delayPartitions = st.delay;
    s.tailMs = st.tail * granuleMs;
    s.delayMs = st.delay * granuleMs;
    s.defaultErl = st.erlQuotient * 3;
    s.spareDb = st.spareQuotient * 3;
    return s;
}

bool SameSettings(const SettingsSeen &a, const SettingsSeen &b) {
    return a.tailPartitions == b.tailPartitions && a.delayPartitions == b.delayPartitions &&
           a.defaultErl == b.defaultErl && a.spareDb == b.spareDb && a.flagWord == b.flagWord &&
           a.suppressionWord == b.suppressionWord;
}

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

TimedEvent Event(double at, int code, std::string text, uint32_t counter, int partition = -1) {
    TimedEvent t{};
    t.second = at;
    t.code = code;
    t.text = std::move(text);
    t.counter = counter;
    t.partition = partition;
    return t;
}

std::string PassText(const PassEvent &p) {
    std::string text = EstimationStatusText(p.status);
    text += " (partition " + std::to_string(p.candidatePartition);
    if (!CorrelationFailed(p.status)) text += ", " + std::to_string(p.iterations) + " iterations";
    text += ")";
    if (p.filterTaken) text += ": filter taken";
    if (p.shadowLoaded) text += ": shadow candidate";
    return text;
}

// A 64-point FFT in single precision (radix 2, in place, split real and
// imaginary parts), for the echo model's blocks.
class Fft64 {
public:
    static constexpr int kSize = 64;
    Fft64() {
        for (int k = 0; k < kSize / 2; ++k) {
            const double a = -2.0 * 3.14159265358979323846 * k / kSize;
            cos_[k] = static_cast<float>(std::cos(a));
            sin_[k] = static_cast<float>(std::sin(a));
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
        const float sign = inverse ? -1.0f : 1.0f;
        for (int half = 1, step = kSize / 2; half < kSize; half *= 2, step /= 2) {
            for (int start = 0; start < kSize; start += 2 * half) {
                for (int k = 0; k < half; ++k) {
                    const float c = cos_[k * step], s = sign * sin_[k * step];
                    const int a = start + k, b = a + half;
                    const float tr = re[b] * c - im[b] * s;
                    const float ti = re[b] * s + im[b] * c;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
    }

private:
    float cos_[kSize / 2], sin_[kSize / 2];
    uint8_t reversed_[kSize];
};

// A model of the echo from Rin to Sin: an adaptive filter over the tail, the
// bulk delay and a margin, in partitions of one block in the frequency
// domain (overlap-save, each bin's step normalised by Rin's power in it over
// the partitions, one partition's gradient constrained per block in turn).
// It only judges talk, so single precision does.
class EchoModel {
    static constexpr int kBins = Fft64::kSize / 2 + 1;
    struct Spectrum {
        float re[kBins], im[kBins];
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
        float yr[kBins] = {}, yi[kBins] = {};
        for (int k = 0; k < partitions_; ++k) {
            const Spectrum &x = x_[static_cast<std::size_t>((newest_ + k) % partitions_)];
            const Spectrum &w = w_[static_cast<std::size_t>(k)];
            for (int f = 0; f < kBins; ++f) {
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
        float gr[kBins], gi[kBins];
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
            for (int f = 0; f < kBins; ++f) {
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

// Echo reduction, per 8000 samples: the energies of Sin and Sout (and of
// another run's Sout) over the blocks of far-end single talk, and the blocks
// as judged.
struct EchoSums {
    double sin = 0, sout = 0, otherSout = 0;
    int blocks = 0, farSingle = 0, doubleTalk = 0, nearOnly = 0;
};

}  // namespace

struct SummaryBuilder::State {
    Summary s;
    EventTracker tracker;
    uint64_t offset = 0;  // samples since the first record, by the counter
    bool bypass = false;
    // Echo reduction, per 8000 samples: the energies of Sin and Sout over
    // the blocks of far-end single talk, and the blocks as judged.
    using Second = EchoSums;
    // By the second of the 8 kHz counter, only those with records: memory
    // goes with the records, not with the counter's span (a file whose
    // counter leaps cannot make it grow).
    std::map<uint64_t, Second> seconds;
    // Blocks judged but for the near end's talk, which the hold-over decides
    // kNearHoldBlocks later.
    struct Pending {
        uint64_t second;
        double sin, sout, otherSout;
        bool rinActive;
    };
    std::deque<Pending> pending;
    int64_t judged = 0;  // blocks judged so far
    int64_t lastNear = std::numeric_limits<int32_t>::min();
    std::vector<int> rinPeaks =
        std::vector<int>((kMostReachPartitions * kPartitionSamples + kModelMarginSamples) / kBlockSamples + 1, 0);
    std::size_t peakAt = 0;
    int reachPartitions = kDefaultReachPartitions;
    double floorNow = std::numeric_limits<double>::infinity();
    double floorBefore = std::numeric_limits<double>::infinity();
    double residualFloorNow = std::numeric_limits<double>::infinity();
    double residualFloorBefore = std::numeric_limits<double>::infinity();
    double typical = 0;     // dB, Sin over what the model leaves of it where it learns
    double errorScale = 0;  // the mean square of its error there
    uint64_t levelBlocks = 0;
    int sinceRinActive = std::numeric_limits<int>::max() / 2;  // blocks
    EchoModel model;
    const Samples *otherSout = nullptr;  // of the block being added
    struct EchoReduction other;

    void Decide(const Pending &p, bool nearTalk);
    void Events(const Record &r);
    void EchoReduction(const Record &r, bool afterGap);
};

void SummaryBuilder::State::Events(const Record &r) {
    const BlockEvents e = tracker.Next(r);
    const auto at = static_cast<double>(offset);
    if (e.shadow) {
        const bool lost = e.shadow->swapped && !ShadowSwapped(e.shadow->status);
        s.shadowTests.push_back(Event(at, e.shadow->status,
                                      lost ? "swapped (its outcome overwritten by a pass ending in the same block)"
                                           : ShadowStatusText(e.shadow->status),
                                      r.counter, e.shadow->swapped ? e.filterPartition : -1));
    }
    if (e.filterTaken) {
        if (e.pass && e.pass->filterTaken) {
            s.filtersTaken.push_back(Event(at, e.pass->status, "solved pass", r.counter, e.filterPartition));
        } else if (e.shadow && ShadowSwapped(e.shadow->status)) {
            s.filtersTaken.push_back(Event(at, e.shadow->status,
                                           std::string("shadow swap: ") + ShadowStatusText(e.shadow->status),
                                           r.counter, e.filterPartition));
        } else {
            // Found at this pass's end; it went in with an earlier shadow
            // outcome, which a succeeding correlation check overwrote.
            const uint32_t back = r.counter - e.filterTakenCounter;
            for (std::size_t k = s.shadowTests.kept(); k-- > 0;) {
                TimedEvent &t = s.shadowTests[k];
                if (t.counter != e.filterTakenCounter) continue;
                t.text = "swapped (its outcome overwritten by a correlation check in the same block)";
                t.partition = e.filterPartition;
                break;
            }
            s.filtersTaken.push_back(Event(at - back, kStatusUnknown,
                                           "shadow swap, its outcome overwritten (the active filter changed)",
                                           e.filterTakenCounter, e.filterPartition));
        }
        bypass = false;
    }
    if (e.divergence) {
        const DivergenceEvent &d = *e.divergence;
        if (d.diverged) {
            s.divergences.push_back(
                Event(at, 1, bypass ? "diverged again, bypass running" : "diverged, bypass started", r.counter));
        }
        if (d.filterOff) s.filtersOff.push_back(Event(at, 0, "bypass ran too long: filter switched off", r.counter));
        bypass = d.bypass;
    }
    if (e.pass) {
        const PassEvent &p = *e.pass;
        TimedEvent t = Event(at, p.status, PassText(p), r.counter, p.candidatePartition);
        t.startSecond = at - static_cast<double>(kBlockStep * PassBlocks(p.status, p.iterations));
        if (!CorrelationFailed(p.status)) t.iterations = p.iterations;
        s.passes.push_back(t);
        ++(p.status == kStatusSolved ? s.passesSolved : CorrelationFailed(p.status) ? s.passesFailed : s.passesRejected);
    }
    for (const auto &tone : e.tones) {
        if (!tone) continue;
        TimedEvent t = Event(at, static_cast<int>(tone->side), "", r.counter);
        t.on = tone->on;
        t.toneStatus = tone->status;
        t.text = std::string(SideName(tone->side)) + " 2100 Hz tone " + (tone->on ? "on" : "off");
        if (!tone->on) t.text += tone->status == 2 ? ", with phase reversals" : ", plain";
        s.tones.push_back(t);
    }
    if (e.settings) {
        const SettingsSeen seen = Seen(*e.settings, at);
        if (std::none_of(s.settings.begin(), s.settings.end(),
                         [&seen](const SettingsSeen &x) { return SameSettings(x, seen); }))
            s.settings.push_back(seen);
        reachPartitions = std::clamp(seen.tailPartitions + seen.delayPartitions, 1, kMostReachPartitions);
        if (seen.suppression.wideBand == 1) s.sampleRate = 2 * kSampleRate;
    }
}

// The block's talk as the streams tell it: Rin well above its floor is the
// far end talking; Sin that the echo model leaves well above its floor, and
// not explained by the far end to within kSingleTalkModelDb, is the near end
// talking, and so are the kNearHoldBlocks blocks on either side.  Only Rin and
// Sin judge: Sout, the engine's answer, is what is measured.
void SummaryBuilder::State::EchoReduction(const Record &r, bool afterGap) {
    if (!r.rin || !r.sin || !r.sout) return;
    const int taps = reachPartitions * kPartitionSamples + kModelMarginSamples;
    if (model.partitions() != (taps + kBlockSamples - 1) / kBlockSamples) model.Resize(taps);
    if (afterGap) {
        model.ClearHistory();
        sinceRinActive = std::numeric_limits<int>::max() / 2;
    }
    const double rinDb = LevelDbfs(*r.rin);
    if (levelBlocks % kFloorWindowBlocks == 0) {
        floorBefore = floorNow;
        floorNow = std::numeric_limits<double>::infinity();
        residualFloorBefore = residualFloorNow;
        residualFloorNow = std::numeric_limits<double>::infinity();
    }
    ++levelBlocks;
    floorNow = std::min(floorNow, rinDb);
    const bool rinActive =
        rinDb > std::min(floorNow, floorBefore) + kRinActiveOverFloorDb && rinDb > kRinActiveMinDbfs;
    sinceRinActive = rinActive ? 0 : std::min(sinceRinActive + 1, std::numeric_limits<int>::max() / 2);
    // Sin below half the Rin peak over the model's reach: no louder than echo.
    rinPeaks[peakAt] = Peak(*r.rin);
    peakAt = (peakAt + 1) % rinPeaks.size();
    const int reachBlocks = std::min(taps / kBlockSamples + 1, static_cast<int>(rinPeaks.size()));
    int reachPeak = 0;
    for (int k = 0; k < reachBlocks; ++k)
        reachPeak = std::max(reachPeak, rinPeaks[(peakAt + rinPeaks.size() - 1 - static_cast<std::size_t>(k)) %
                                                 rinPeaks.size()]);
    const bool belowEcho = 2 * Peak(*r.sin) <= reachPeak;
    const double sinEnergy = Energy(*r.sin);
    model.Far(*r.rin);
    // Where the far end said nothing over the model's reach, Sin holds no echo.
    const bool echoPossible = sinceRinActive <= reachBlocks;
    // How well the model explains Sin where it learns (its typical figure)
    // decides both how it learns and what counts as the near end's talk:
    // until it is good, it learns where Sin is no louder than echo, and then
    // only where it explains Sin about as well as it does typically, away
    // from the near end's talk.  Its errors are clipped to a few times their
    // usual size, so the talk it takes for echo moves it little.
    const bool converged = typical >= kConvergedDb;
    const double residual = echoPossible ? model.Residual(*r.sin) : sinEnergy;
    residualFloorNow = std::min(residualFloorNow, std::max(residual, kResidualFloorLeast));
    const double residualFloor = std::min(residualFloorNow, residualFloorBefore);
    const double explained = Ratio(sinEnergy, residual);
    const bool aboveFloor = residual > residualFloor * std::pow(10.0, kNearOverFloorDb / 10);
    const bool adapt = echoPossible && rinActive &&
                 (converged ? explained >= typical - kAdaptBelowTypicalDb && judged - lastNear > kNearBeforeBlocks
                            : belowEcho);
    if (adapt) {
        const double meanSquare = residual / kBlockSamples;
        if (!(errorScale > 0)) errorScale = meanSquare;
        model.Adapt(static_cast<float>(kErrorClip * std::sqrt(errorScale)));
        const double clipped = std::min(meanSquare, kErrorClip * kErrorClip * errorScale);
        errorScale += kErrorScaleStep * (clipped - errorScale);
        // Up quickly, down slowly: the figure of its better blocks.
        if (aboveFloor) typical += (explained > typical ? kTypicalStep : kTypicalStep / 10) * (explained - typical);
    } else if (rinActive && aboveFloor && explained < typical) {
        typical -= kTypicalDecayDb;  // a changed echo path is learnt anew
    }
    const bool nearTalk = aboveFloor && (explained < kSingleTalkModelDb || explained < typical - kNearBelowTypicalDb);
    if (nearTalk) lastNear = judged;
    ++judged;
    pending.push_back(
        Pending{offset / kSampleRate, sinEnergy, Energy(*r.sout), otherSout ? Energy(*otherSout) : 0.0, rinActive});
    if (pending.size() > static_cast<std::size_t>(kNearBeforeBlocks)) {
        // The block kNearBeforeBlocks back: near-end talk from kNearAfterBlocks
        // before it to this one holds it.
        Decide(pending.front(), lastNear >= judged - 1 - kNearBeforeBlocks - kNearAfterBlocks);
        pending.pop_front();
    }
}

void SummaryBuilder::State::Decide(const Pending &p, bool nearTalk) {
    Second &second = seconds[p.second];
    ++second.blocks;
    if (nearTalk) {
        ++(p.rinActive ? second.doubleTalk : second.nearOnly);
        return;
    }
    if (!p.rinActive) return;
    ++second.farSingle;
    second.sin += p.sin;
    second.sout += p.sout;
    second.otherSout += p.otherSout;
}

namespace {

// The figures of the per-second sums: the file's Sout, or the other's.
void FillEchoReduction(const std::map<uint64_t, EchoSums> &merged, uint64_t per, uint64_t listed,
                       bool other, EchoReduction &er) {
    er.perSecond.assign(static_cast<std::size_t>(listed), EchoSecond{});
    std::vector<double> settled;
    const auto count = [](int n) { return static_cast<uint16_t>(std::min(n, 65535)); };
    for (const auto &[k, sum] : merged) {
        const double sout = other ? sum.otherSout : sum.sout;
        EchoSecond e;
        e.blocks = count(sum.blocks);
        e.farSingleBlocks = count(sum.farSingle);
        e.doubleTalkBlocks = count(sum.doubleTalk);
        e.nearOnlyBlocks = count(sum.nearOnly);
        const bool settledSecond = static_cast<double>(k) >= kSettledSeconds;
        if (sum.farSingle >= kSingleTalkBlocksPerSecond * static_cast<int>(per) && sum.sin > 0) {
            if (sout <= 0) {
                e.state = EchoSecondState::kSoutSilent;
                if (settledSecond) ++er.secondsSoutSilent;
            } else {
                e.state = EchoSecondState::kMeasured;
                e.db = 10.0 * std::log10(sum.sin / sout);
                if (settledSecond) {
                    settled.push_back(e.db);
                    if (!er.worst || e.db < *er.worst) {
                        er.worst = e.db;
                        er.worstSecond = k;
                    }
                }
            }
        }
        if (k < listed) er.perSecond[static_cast<std::size_t>(k)] = e;
    }
    er.secondsCounted = static_cast<int>(settled.size());
    if (!settled.empty()) {
        std::sort(settled.begin(), settled.end());
        const std::size_t n = settled.size();
        er.median = n % 2 == 1 ? settled[n / 2] : (settled[n / 2 - 1] + settled[n / 2]) / 2;
    }
}

}  // namespace

SummaryBuilder::SummaryBuilder(std::size_t keptAtEachEnd) : state_(std::make_unique<State>()) {
    Summary &s = state_->s;
    s.gaps = CappedList<Gap>(keptAtEachEnd);
    for (auto *list : {&s.passes, &s.shadowTests, &s.filtersTaken, &s.divergences, &s.tones, &s.filtersOff})
        *list = CappedList<TimedEvent>(keptAtEachEnd);
}
SummaryBuilder::~SummaryBuilder() = default;

void SummaryBuilder::Add(const Record &r) {
    State &st = *state_;
    Summary &s = st.s;
    bool gap = false;
    if (s.records == 0) {
        s.mode = r.mode();
        s.firstCounter = r.counter;
    } else {
        const uint32_t step = r.counter - s.lastCounter;
        st.offset += step;
        if (step == 0) {
            ++s.powerDownBlocks;
        } else if (step != kBlockStep) {
            gap = true;
            s.gaps.push_back(Gap{static_cast<double>(st.offset), s.lastCounter, r.counter});
            s.blocks += step / kBlockStep - 1;
        }
    }
    s.lastCounter = r.counter;
    ++s.records;
    ++s.blocks;
    s.bytes += r.bytes;
    st.Events(r);
    if (!r.residualFill) st.EchoReduction(r, gap);  // a power-down block passes its streams unchanged
}

void SummaryBuilder::Add(const Record &r, const Samples &otherSout) {
    state_->otherSout = &otherSout;
    Add(r);
    state_->otherSout = nullptr;
}

EchoReduction SummaryBuilder::OtherEchoReduction() const { return state_->other; }

void SummaryBuilder::MarkTruncated() { state_->s.truncated = true; }

Summary SummaryBuilder::Finish() {
    State &st = *state_;
    Summary s = st.s;
    const double rate = s.sampleRate;
    if (s.records > 0) s.seconds = static_cast<double>(st.offset + kBlockStep) / rate;
    for (Gap &g : s.gaps) g.second /= rate;
    for (SettingsSeen &x : s.settings) x.second /= rate;
    for (auto *list : {&s.passes, &s.shadowTests, &s.filtersTaken, &s.divergences, &s.tones, &s.filtersOff}) {
        for (TimedEvent &t : *list) {
            t.second /= rate;
            if (t.startSecond) *t.startSecond /= rate;
        }
    }
    // The last blocks: no talk after them.
    for (std::size_t k = 0; k < st.pending.size(); ++k) {
        const int64_t at = st.judged - static_cast<int64_t>(st.pending.size() - k);
        st.Decide(st.pending[k], st.lastNear >= at - kNearAfterBlocks);
    }
    st.pending.clear();
    EchoReduction &er = s.echoReduction;
    er.measurable = s.mode == Mode::kTdmFull;
    if (!er.measurable) return s;
    // The energies were kept per 8000 samples: a second at 16 kHz is two.
    const uint64_t per = static_cast<uint64_t>(s.sampleRate / kSampleRate);
    std::map<uint64_t, EchoSums> merged;
    for (const auto &[k, v] : st.seconds) {
        EchoSums &m = merged[k / per];
        m.sin += v.sin;
        m.sout += v.sout;
        m.otherSout += v.otherSout;
        m.blocks += v.blocks;
        m.farSingle += v.farSingle;
        m.doubleTalk += v.doubleTalk;
        m.nearOnly += v.nearOnly;
    }
    const auto listed = static_cast<uint64_t>(std::min(std::ceil(s.seconds), static_cast<double>(kMostSecondsListed)));
    st.other = er;
    FillEchoReduction(merged, per, listed, false, er);
    FillEchoReduction(merged, per, listed, true, st.other);
    return s;
}

// ---- Text ----

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::string EventText(const TimedEvent &t) {
    std::string text = Format("%9.3f s  ", t.second) + t.text;
    if (t.partition >= 0 && t.text.find("partition ") == std::string::npos)
        text += ", partition " + std::to_string(t.partition);
    if (t.startSecond) text += Format(", began at %.3f s", *t.startSecond);
    return text;
}

// A list: its count, then every entry, or the first and last few of a long one.
template <typename T, typename F>
void List(Rows &rows, const std::string &name, const CappedList<T> &list, const std::string &counted, F text) {
    rows.emplace_back(name, list.empty() ? "none" : std::to_string(list.size()) + counted);
    const std::size_t kept = list.kept();
    for (std::size_t k = 0; k < kept; ++k) {
        if (list.size() > kListed && k == kEnds) {
            rows.emplace_back("", "... " + std::to_string(list.size() - 2 * kEnds) + " more" +
                                      (list.omitted() == 0 ? " (all in --json)"
                                                           : " (the first and last " + std::to_string(kept / 2) +
                                                                 " in --json)"));
        }
        if (list.size() > kListed && k >= kEnds && k < kept - kEnds) continue;
        rows.emplace_back("", text(list[k]));
    }
}

std::string GapText(const Gap &g) {
    return Format("%9.3f s  ", g.second) + "counter " + std::to_string(g.from) + " to " + std::to_string(g.to);
}

std::string PassCounts(const Summary &s) {
    return ": " + std::to_string(s.passesSolved) + " solved, " + std::to_string(s.passesRejected) + " rejected, " +
           std::to_string(s.passesFailed) + " failed the correlation check";
}

std::string Anr(bool on, int ratio, int segregation) {
    return OnOff(on) + " (ratio " + std::to_string(ratio) + " = " + std::to_string(6 * ratio) +
           " dB, segregation " + std::to_string(segregation) + ")";
}

std::string DiagModeText(int bits) {
    switch (bits) {
    case 1: return "1 (TDM SOUT)";
    case 2: return "2 (TDM FULL)";
    case 0: return "4 (TDM OFF)";
    default: return std::to_string(bits) + " (not a mode)";
    }
}

void SettingsRows(Rows &rows, const SettingsSeen &x) {
    rows.emplace_back("settings at", Seconds(x.second));
    rows.emplace_back("  tail", std::to_string(x.tailPartitions) + " partitions, " + std::to_string(x.tailMs) + " ms");
    rows.emplace_back("  bulk delay",
                      std::to_string(x.delayPartitions) + " partitions, " + std::to_string(x.delayMs) + " ms");
    rows.emplace_back("  default ERL", std::to_string(x.defaultErl) + " dB");
    rows.emplace_back("  spare", std::to_string(x.spareDb) + " dB");
    rows.emplace_back("  flag word", Hex(x.flagWord) + (x.flags.otherBits ? " (undefined bits set)" : ""));
    rows.emplace_back("  NLP", OnOff(x.flags.nlp));
    rows.emplace_back("  Rin NLP", OnOff(x.flags.rinNlp));
    rows.emplace_back("  comfort noise", OnOff(x.flags.cn != 0) + " (" + std::to_string(x.flags.cn) + ")");
    rows.emplace_back("  DC removal", "Rin " + OnOff(x.flags.rinDcRemoval) + ", Sin " + OnOff(x.flags.sinDcRemoval));
    rows.emplace_back("  Sout ANR", Anr(x.flags.soutAnr, x.suppression.soutAnrRatio, x.suppression.soutAnrSegregation));
    rows.emplace_back("  Rin ANR", Anr(x.flags.rinAnr, x.suppression.rinAnrRatio, x.suppression.rinAnrSegregation));
    rows.emplace_back("  suppression word",
                      Hex(x.suppressionWord) + (x.suppression.otherBits ? " (undefined bits set)" : ""));
    rows.emplace_back("  diagnostic mode", DiagModeText(x.suppression.diagMode));
    rows.emplace_back("  wide band", x.suppression.wideBand == 1 ? "yes (16 kHz)"
                                     : x.suppression.wideBand == 0 ? "no (8 kHz)"
                                                                   : std::to_string(x.suppression.wideBand));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SummaryRows(const Summary &s) {
    Rows rows;
    rows.emplace_back("mode", ModeName(s.mode));
    rows.emplace_back("records", std::to_string(s.records) + (s.truncated ? " (the file is cut short)" : ""));
    rows.emplace_back("blocks", std::to_string(s.blocks));
    rows.emplace_back("bytes", std::to_string(s.bytes));
    rows.emplace_back("seconds", Seconds(s.seconds) + (s.sampleRate != kSampleRate ? " at 16 kHz" : ""));
    rows.emplace_back("sample counter", std::to_string(s.firstCounter) + " to " + std::to_string(s.lastCounter));
    rows.emplace_back("power-down blocks", std::to_string(s.powerDownBlocks));
    List(rows, "gaps", s.gaps, "", GapText);
    if (s.settings.empty()) rows.emplace_back("settings", "none recorded");
    for (const SettingsSeen &x : s.settings) SettingsRows(rows, x);
    List(rows, "estimation passes", s.passes, PassCounts(s), EventText);
    List(rows, "shadow tests", s.shadowTests, "", EventText);
    List(rows, "filters taken", s.filtersTaken, "", EventText);
    List(rows, "divergences", s.divergences, "", EventText);
    List(rows, "filters switched off", s.filtersOff, "", EventText);
    List(rows, "2100 Hz tone events", s.tones, "", EventText);
    const EchoReduction &er = s.echoReduction;
    if (!er.measurable) {
        rows.emplace_back("echo reduction",
                          std::string("cannot be measured: a ") + ModeName(s.mode) + " file holds no Rin and Sin");
    } else if (er.secondsCounted == 0 && er.secondsSoutSilent == 0) {
        rows.emplace_back("echo reduction", "no second from 2 s on with enough far-end single talk");
    } else if (er.secondsCounted == 0) {
        rows.emplace_back("echo reduction", "Sout silent in every second from 2 s on with enough far-end single talk");
    } else {
        rows.emplace_back("echo reduction median", Db(*er.median));
        rows.emplace_back("echo reduction worst",
                          Db(*er.worst) + " (second " + std::to_string(*er.worstSecond) + ")");
        rows.emplace_back("echo reduction seconds", std::to_string(er.secondsCounted) +
                                                        " from 2 s on with far-end single talk, Sin to Sout");
    }
    if (er.measurable && er.secondsSoutSilent > 0)
        rows.emplace_back("echo reduction Sout silent",
                          std::to_string(er.secondsSoutSilent) +
                              " seconds from 2 s on with far-end single talk and Sout digital silence (no figure)");
    return rows;
}

}  // namespace diag
