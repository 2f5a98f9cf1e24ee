/*
 * Produces deterministic test signals for an echo canceller, all driven by a xorshift Random:
 * talker models (Talker, VoicedTalker built on Voice, CompositeSource), pink noise, echo-path
 * impulse responses and whole streams. ChannelSource makes one sample at a time and convolves its
 * path with a power-of-two ring of past Rin. MakeScenario builds full arrays in order: the far end
 * at its level, its echo through the path and any changed path, near-end talk levelled against
 * that echo, and band-limited line noise, all summed and quantised into Sin. Generators calibrate
 * their levels on copies of themselves, which leaves the original's random state untouched.
 */
#include "simcard/signals.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "simcard/echo_metrics.h"

namespace simcard {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds half up and saturates to 16 bits: 2.5 gives 3, -2.5 gives -2, and 40000.0 gives 32767.
int16_t Quantise(double value) {
    const double rounded = std::floor(value + 0.5);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

// Gives a two-pole resonator y = x + a1 y1 + a2 y2. The bandwidth sets the pole radius r and the
// frequency sets the pole angle; at 8000 per second a 90 Hz bandwidth gives r of about 0.965.
void Resonator(double frequency, double bandwidth, int sampleRate, double *a1, double *a2) {
    const double r = std::exp(-kPi * bandwidth / sampleRate);
    *a1 = 2.0 * r * std::cos(2.0 * kPi * frequency / sampleRate);
    *a2 = -r * r;
}

// 10 ms ramps at both ends of a stretch of `length` samples: the gain of its
// sample `at`.
double Edge(int at, int length, int rate) {
    // At 8000 per second the ramp is 80 samples: sample 0 gets 1/80, sample 79 gets 1, and the
    // stretch's last sample gets 1/80 again. A stretch shorter than two ramps never reaches 1.
    const int ramp = rate / 100;
    return std::min(1.0, std::min(at + 1, length - at) / static_cast<double>(ramp));
}

}  // namespace

// Xorshift with shifts 13, 17 and 5; a state of zero stays zero forever.
uint32_t Random::Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

// Takes the top 24 bits, so results lie in [0, 1) in steps of 2^-24.
double Random::Uniform() { return (Next() >> 8) * (1.0 / 16777216.0); }

// Box-Muller transform. u is 1 - Uniform and so lies in (0, 1], which keeps the logarithm finite.
double Random::Gaussian() {
    const double u = 1.0 - Uniform();
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

Talker::Talker(uint32_t seed, double rmsWhileTalking, double startPause, int sampleRate)
    : random_(seed), rate_(sampleRate) {
    // Calibrate the level on a stretch of talk from an identical generator.
    Talker probe(*this);
    probe.inSpurt_ = true;
    probe.spurtLeft_ = 1 << 30;
    probe.NewSyllable();
    double energy = 0.0;
    const int probeLength = 4 * rate_;
    for (int i = 0; i < probeLength; ++i) {
        const double x = probe.Raw();
        energy += x * x;
    }
    // The 1e-30 keeps the square root and division defined if the probe produced no energy.
    scale_ = rmsWhileTalking / std::sqrt(energy / probeLength + 1e-30);
    inSpurt_ = false;
    // With startPause 0.05 at 8000 per second, spurtLeft is 400, and Next returns 399 silent
    // samples before the first spurt begins.
    spurtLeft_ = static_cast<int>(startPause * rate_);
}

void Talker::NewSyllable() {
    // 0.12 to 0.30 s per syllable, gain 0.5 to 1, voiced three times in four.
    syllableLength_ = static_cast<int>((0.12 + 0.18 * random_.Uniform()) * rate_);
    syllableAt_ = 0;
    syllableGain_ = 0.5 + 0.5 * random_.Uniform();
    voiced_ = random_.Uniform() < 0.75;
    // 160 to 260 Hz
    pitchPeriod_ = (50 + static_cast<int>(random_.Next() % 31)) * rate_ / kSampleRate;
    Resonator(300.0 + 500.0 * random_.Uniform(), 90.0, rate_, &f1a_, &f1b_);
    Resonator(900.0 + 1300.0 * random_.Uniform(), 140.0, rate_, &f2a_, &f2b_);
}

double Talker::Raw() {
    if (syllableAt_ >= syllableLength_) NewSyllable();
    // sin² rises from 0 to 1 at mid-syllable and falls back to 0, so syllables start and end
    // without a step.
    const double envelope = std::pow(std::sin(kPi * syllableAt_ / syllableLength_), 2.0);
    ++syllableAt_;
    double excitation = 0.05 * random_.Gaussian();
    if (voiced_) {
        // pitchAt_ wraps at pitchPeriod_, adding one unit impulse per period on top of the breath
        // noise.
        if (++pitchAt_ >= pitchPeriod_) pitchAt_ = 0;
        excitation += pitchAt_ == 0 ? 1.0 : 0.0;
    } else {
        excitation += 0.3 * random_.Gaussian();
    }
    // Both formant resonators take the same excitation in parallel and are mixed in the shaping
    // below.
    const double f1 = excitation + f1a_ * y1_[0] + f1b_ * y1_[1];
    y1_[1] = y1_[0];
    y1_[0] = f1;
    const double f2 = excitation + f2a_ * y2_[0] + f2b_ * y2_[1];
    y2_[1] = y2_[0];
    y2_[0] = f2;
    // A gentle tilt: speech loses level above the first formant.
    const double shaped = 0.85 * (f1 + 0.5 * f2) + 0.15 * last_;
    last_ = shaped;
    return envelope * syllableGain_ * shaped;
}

double Talker::Next() {
    // Counts down the current stretch, then alternates talk spurts of 1 to 2 s with pauses of 0.3
    // to 0.9 s; each spurt opens with a new syllable.
    if (--spurtLeft_ <= 0) {
        inSpurt_ = !inSpurt_;
        spurtLeft_ = static_cast<int>(
            (inSpurt_ ? 1.0 + random_.Uniform() : 0.3 + 0.6 * random_.Uniform()) * rate_);
        if (inSpurt_) NewSyllable();
    }
    return inSpurt_ ? scale_ * Raw() : 0.0;
}

// Three formants with widening bandwidths, drawn from the caller's generator, which advances by
// three draws.
void Voice::NewVowel(Random &random) {
    const double f1 = 300.0 + 500.0 * random.Uniform();
    const double f2 = 900.0 + 1200.0 * random.Uniform();
    const double f3 = 2300.0 + 700.0 * random.Uniform();
    SetResonance(0, f1, 70.0);
    SetResonance(1, f2, 100.0);
    SetResonance(2, f3, 150.0);
}

void Voice::SetResonance(int k, double frequency, double bandwidth) {
    Resonator(frequency, bandwidth, rate_, &a1_[k], &a2_[k]);
}

// phase_ keeps the fraction left after each pulse, so a period of 52.5 alternates gaps of 53 and
// 52 samples. The feedback of 1.6 and -0.64 puts a double pole at 0.8, since (1 - 0.8 z^-1)^2 = 1
// - 1.6 z^-1 + 0.64 z^-2.
double Voice::Pulses(double period) {
    double pulse = 0.0;
    if (++phase_ >= period) {
        phase_ -= period;
        pulse = 1.0;
    }
    // The glottal low-pass smooths each pulse into a puff of flow.
    return Radiate(pulse + 1.6 * glottis_[0] - 0.64 * glottis_[1]);
}

double Voice::Whisper(double noise) { return Radiate(noise); }

// glottis_ holds the last two flow values for both Pulses and Whisper. After the shift,
// glottis_[1] is the previous flow that the difference subtracts, and the three resonators then
// run in series.
double Voice::Radiate(double flow) {
    glottis_[1] = glottis_[0];
    glottis_[0] = flow;
    double x = flow - glottis_[1];  // the flow's derivative, as the lips radiate it
    for (int k = 0; k < 3; ++k) x = Resonate(k, x);
    return x;
}

// One section of the cascade; y_[k] holds its last two outputs.
double Voice::Resonate(int k, double x) {
    const double y = x + a1_[k] * y_[k][0] + a2_[k] * y_[k][1];
    y_[k][1] = y_[k][0];
    y_[k][0] = y;
    return y;
}

VoicedTalker::VoicedTalker(uint32_t seed, int sampleRate) : random_(seed), rate_(sampleRate), voice_(sampleRate) {
    // Voiced stretches and noise bursts each at rms 1, the bursts then 6 dB
    // down, calibrated on long stretches of identical generators.
    for (Stage stage : {Stage::Voiced, Stage::Noise}) {
        // A copy with random_ not yet advanced, so the calibration costs the real output no draws.
        VoicedTalker probe(*this);
        // Scales of 1 let the probe measure the raw rms, from which the scale for rms 1 follows.
        probe.voicedScale_ = probe.noiseScale_ = 1.0;
        probe.Enter(stage);
        probe.length_ = 1 << 30;
        double energy = 0.0;
        const int probeLength = 2 * rate_;
        for (int i = 0; i < probeLength; ++i) {
            const double x = stage == Stage::Voiced ? probe.Voiced() : probe.Noise();
            energy += x * x;
        }
        const double scale = 1.0 / std::sqrt(energy / probeLength + 1e-30);
        (stage == Stage::Voiced ? voicedScale_ : noiseScale_) = scale;
    }
    noiseScale_ *= 0.5;
    Enter(Stage::Pause);
    // Replaces the pause length that Enter drew with 50 ms, though that draw has already advanced
    // random_.
    length_ = rate_ / 20;
}

void VoicedTalker::Enter(Stage stage) {
    stage_ = stage;
    at_ = 0;
    switch (stage) {
        case Stage::Voiced:
            length_ = static_cast<int>((0.5 + random_.Uniform()) * rate_);
            pitch_ = rate_ / (100.0 + 100.0 * random_.Uniform());
            glide_ = 0.2 * random_.Uniform() - 0.1;
            voice_.StartPulses(pitch_);
            voice_.NewVowel(random_);
            break;
        case Stage::Noise:
            length_ = static_cast<int>((0.1 + 0.2 * random_.Uniform()) * rate_);
            voice_.SetResonance(2, 2500.0 + 800.0 * random_.Uniform(), 900.0);
            break;
        case Stage::Pause: length_ = static_cast<int>((0.15 + 0.35 * random_.Uniform()) * rate_); break;
    }
}

// Pulses at the stretch's pitch, gliding.
double VoicedTalker::Voiced() { return voice_.Pulses(pitch_ * (1.0 + glide_ * at_ / length_)); }

// A hiss: noise through the third resonance, set to a high band.
double VoicedTalker::Noise() { return voice_.Resonate(2, random_.Gaussian()); }

double VoicedTalker::Next() {
    // Stages cycle voiced, noise, pause, voiced; the next stage starts when at_ reaches the
    // stretch's length.
    if (at_ >= length_) Enter(stage_ == Stage::Voiced ? Stage::Noise : stage_ == Stage::Noise ? Stage::Pause : Stage::Voiced);
    // Taken before at_ advances, so the first sample of a stretch is at 0; each stretch fades in
    // and out over 10 ms.
    const double edge = Edge(at_, length_, rate_);
    ++at_;
    switch (stage_) {
        case Stage::Voiced: return edge * voicedScale_ * Voiced();
        case Stage::Noise: return edge * noiseScale_ * Noise();
        case Stage::Pause: return 0.0;
    }
    return 0.0;
}

// At 8000 per second this gives 389 voiced samples, 1600 noise samples and a period of 2800, so
// each 350 ms holds about 249 ms of sound and then silence.
CompositeSource::CompositeSource(uint32_t seed, int sampleRate) {
    constexpr double kVoicedS = 0.04862, kNoiseS = 0.2, kPeriodS = 0.35;
    const auto samples = [sampleRate](double seconds) { return static_cast<size_t>(std::lround(seconds * sampleRate)); };
    const size_t voiced = samples(kVoicedS), noise = samples(kNoiseS);
    period_ = samples(kPeriodS);
    Random random(seed);
    const double pitch = sampleRate / (100.0 + 100.0 * random.Uniform());
    Voice voice(sampleRate);
    voice.NewVowel(random);
    voice.StartPulses(pitch);
    sound_.resize(voiced + noise);
    for (size_t t = 0; t < sound_.size(); ++t) {
        const double x = t < voiced ? voice.Pulses(pitch) : voice.Whisper(random.Gaussian());
        sound_[t] = Edge(static_cast<int>(t), static_cast<int>(sound_.size()), sampleRate) * x;
    }
    // Each segment at its level.
    const auto level = [this](size_t from, size_t to, double rms) {
        double energy = 0.0;
        for (size_t t = from; t < to; ++t) energy += sound_[t] * sound_[t];
        const double gain = rms / std::sqrt(energy / static_cast<double>(to - from) + 1e-30);
        for (size_t t = from; t < to; ++t) sound_[t] *= gain;
    };
    // Voiced part at rms 1, noise at 0.5, 6 dB lower; the 1e-30 guards a silent segment.
    level(0, voiced, 1.0);
    level(voiced, sound_.size(), 0.5);
}

double CompositeSource::Next() {
    // Every period the burst restarts with its sign flipped, so successive bursts alternate in
    // polarity.
    if (at_ == period_) {
        at_ = 0;
        sign_ = -sign_;
    }
    const size_t t = at_++;
    // Talking only while the burst plays; the rest of the period is silence.
    talking_ = t < sound_.size();
    return talking_ ? sign_ * sound_[t] : 0.0;
}

// Settings repeat with periods 5, 4 and 3: channel 3 gets a bulk delay of 112 samples, ERL 15 dB,
// ring 500 Hz and a decay constant of 9 taps.
EchoPath ChannelEchoPath(int channel) {
    EchoPath path;
    path.bulkDelay = 40 + 24 * (channel % 5);  // 5 to 17 ms
    path.erlDb = 6.0 + 3.0 * (channel % 4);    // 6 to 15 dB
    path.noiseRms = 4.0;                        // about -78 dBFS
    constexpr int kTaps = 64;
    const double ring = 500.0 + 150.0 * (channel % 3);
    double mean = 0.0;
    path.response.resize(kTaps);
    for (int k = 0; k < kTaps; ++k) {
        path.response[k] = std::exp(-k / (6.0 + channel % 4)) *
                           std::cos(2.0 * kPi * ring * k / kSampleRate + 0.3 * channel);
        mean += path.response[k];
    }
    // A hybrid passes no direct current; scale to the echo return loss.
    double energy = 0.0;
    for (double &tap : path.response) {
        // After the mean is removed, the taps sum to 0.
        tap -= mean / kTaps;
        energy += tap * tap;
    }
    // Sets the tap energy to 10^(-ERL/10), the echo-to-Rin power ratio for white Rin: 0.251 at 6
    // dB and 0.0316 at 15 dB.
    const double gain = std::sqrt(std::pow(10.0, -path.erlDb / 10.0) / energy);
    for (double &tap : path.response) tap *= gain;
    return path;
}

namespace {
uint32_t Seed(int channel) { return static_cast<uint32_t>(channel); }
}  // namespace

// Uses the path of channel + 7, so every setting moves: channel 0 goes from delay 40, ERL 6 dB and
// ring 500 Hz to delay 88, ERL 15 dB and ring 650 Hz.
EchoPath ChannelPathAfterChange(int channel) { return ChannelEchoPath(channel + 7); }

ChannelSource::ChannelSource(int channel, bool nearEnd, int64_t pathChangeAt)
    : far_(0x1234567u + 7919u * Seed(channel), 2500.0, 0.1),
      near_(0x7654321u + 104729u * Seed(channel), 1500.0, 1.4),
      noise_(0xABCDEFu + 31u * Seed(channel)),
      path_(ChannelEchoPath(channel)),
      changed_(pathChangeAt > 0 ? ChannelPathAfterChange(channel) : EchoPath{}),
      changeAt_(std::max<int64_t>(pathChangeAt, 0)),
      nearEnd_(nearEnd) {
    // history becomes the smallest power of two covering delay plus taps of both paths, so & mask_
    // indexes a ring. A delay of 136 with 64 taps needs 256, with mask 255.
    size_t history = 1;
    while (history < path_.bulkDelay + path_.response.size() ||
           history < changed_.bulkDelay + changed_.response.size())
        history *= 2;
    rin_.assign(history, 0);
    mask_ = static_cast<int64_t>(history) - 1;
}

ChannelSample ChannelSource::Next() {
    const int64_t t = at_++;
    ChannelSample s;
    s.rin = Quantise(far_.Next());
    s.farTalking = far_.Talking();
    rin_[t & mask_] = s.rin;
    // Samples from changeAt_ on use the changed path; a changeAt_ of 0 means the path never
    // changes.
    const EchoPath &path = changeAt_ > 0 && t >= changeAt_ ? changed_ : path_;
    const int taps = static_cast<int>(path.response.size());
    for (int k = 0; k < taps; ++k) {
        const int64_t from = t - path.bulkDelay - k;
        // Later taps reach further back, so the first tap before sample 0 ends the sum.
        if (from < 0) break;
        s.echo += path.response[k] * rin_[from & mask_];
    }
    // Without nearEnd, the sample's nearEnd keeps its default and near_ is never advanced.
    if (nearEnd_) {
        s.nearEnd = near_.Next();
        s.nearTalking = near_.Talking();
    }
    // Sin is the echo plus near talk plus Gaussian noise at the path's noise rms, rounded and
    // saturated.
    s.sin = Quantise(s.echo + s.nearEnd + path.noiseRms * noise_.Gaussian());
    return s;
}

// White noise through six first-order sections and a direct path, their poles
// spread so that the sum falls 3 dB per octave from about a two-thousandth of
// the sample rate to near half of it.
namespace {

constexpr std::array<double, 6> kPinkPoles = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
constexpr std::array<double, 6> kPinkInputs = {0.0555179, 0.0750759, 0.1538520,
                                               0.3104856, 0.5329522, -0.0168980};
constexpr double kPinkDirect = 0.5362;
constexpr double kPinkDelayed = 0.115926;

// One step of the filter; state[6] holds the delayed direct term.
double PinkStep(double white, double *state) {
    double sum = 0.0;
    for (size_t i = 0; i < kPinkPoles.size(); ++i) {
        state[i] = kPinkPoles[i] * state[i] + kPinkInputs[i] * white;
        sum += state[i];
    }
    sum += state[6] + kPinkDirect * white;
    // The delayed direct term enters the output one step later.
    state[6] = kPinkDelayed * white;
    return sum;
}

}  // namespace

// For unit-variance white input, the output power equals the energy of the impulse response, so
// this scale sets the output rms.
PinkNoise::PinkNoise(uint32_t seed, double rms) : random_(seed) {
    // The filter's power gain is the energy of its impulse response; the
    // slowest pole has decayed by e^-45 in energy after 20000 samples.
    double state[7] = {0, 0, 0, 0, 0, 0, 0};
    double energy = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const double h = PinkStep(i == 0 ? 1.0 : 0.0, state);
        energy += h * h;
    }
    scale_ = rms / std::sqrt(energy);
}

double PinkNoise::Next() { return scale_ * PinkStep(random_.Gaussian(), state_); }

// An rms of 32768 is 0 dBFS and -20 dBFS gives 3276.8; RmsToDbfs maps 0 or less to -200.
double DbfsToRms(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

double RmsToDbfs(double rms) { return rms > 0.0 ? 20.0 * std::log10(rms / 32768.0) : -200.0; }

namespace {

// A hybrid: the sum of a few band-pass resonances, each starting a little
// later, over a tapered support.
struct Resonance {
    double frequency;  // Hz
    double q;
    double gain;
    int delay;         // samples at 8000 per second
};

struct HybridShape {
    double lengthMs;
    std::array<Resonance, 3> parts;
};

constexpr std::array<HybridShape, kHybridShapes> kHybridShapeTable = {{
    {8.0, {{{600, 1.2, 1.0, 0}, {1400, 1.5, -0.7, 2}, {2600, 2.0, 0.4, 5}}}},
    {4.0, {{{900, 0.9, 1.0, 0}, {2200, 1.2, 0.6, 1}, {3000, 2.5, -0.3, 3}}}},
    {12.0, {{{450, 3.0, 0.8, 0}, {1100, 2.5, -0.6, 4}, {2000, 3.0, 0.4, 10}}}},
    {2.5, {{{1200, 0.8, 1.0, 0}, {2600, 1.0, -0.5, 1}, {1800, 1.5, 0.3, 2}}}},
    {6.0, {{{700, 1.5, -1.0, 0}, {1700, 2.0, 0.8, 3}, {3100, 3.0, 0.3, 6}}}},
    {10.0, {{{500, 2.5, 1.0, 0}, {1300, 1.8, 0.5, 6}, {2400, 2.2, -0.5, 12}}}},
    {5.0, {{{1000, 1.2, 1.0, 1}, {1900, 1.6, -0.9, 2}, {2900, 2.0, 0.5, 4}}}},
    {9.0, {{{420, 2.0, 0.7, 0}, {800, 2.0, -0.8, 3}, {1600, 2.5, 0.6, 8}}}},
}};
static_assert(kHybridShapeTable.size() == kHybridShapes);

// Adds gain times the impulse response of a constant-peak band-pass biquad,
// starting at `delay`, to h.
void AddResonance(const Resonance &part, int sampleRate, std::vector<double> &h) {
    const double w0 = 2.0 * kPi * part.frequency / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * part.q);
    const double a0 = 1.0 + alpha;
    // Band-pass with b1 = 0 and unit gain at its centre frequency.
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    // Delays are given at kSampleRate and scaled with integer division; taps before the delay are
    // left as they are.
    const size_t delay = static_cast<size_t>(part.delay) * sampleRate / kSampleRate;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t k = delay; k < h.size(); ++k) {
        const double x = k == delay ? 1.0 : 0.0;
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        h[k] += part.gain * y;
    }
}

// Above 8000 samples per second the line's codec band-limits the hybrid: an
// eighth-order Butterworth low-pass at 3400 Hz, as four biquads.
void LowPassAbove8k(int sampleRate, std::vector<double> &h) {
    // Nothing is filtered at or below kSampleRate. Above it, each of the four Butterworth sections
    // runs in place over h from zero state.
    if (sampleRate <= kSampleRate) return;
    constexpr std::array<double, 4> kQ = {0.50979558, 0.60134489, 0.89997622, 2.56291545};
    const double w0 = 2.0 * kPi * 3400.0 / sampleRate;
    for (double q : kQ) {
        const double alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 - std::cos(w0)) / 2.0 / a0, b1 = 2.0 * b0;
        const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : h) {
            const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
}

// Causal and cut to x's length: samples before x count as 0, and the tail past the last input is
// dropped.
std::vector<double> Convolve(std::span<const double> x, std::span<const double> h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t) {
        double sum = 0.0;
        const size_t taps = std::min(h.size(), t + 1);
        for (size_t k = 0; k < taps; ++k) sum += h[k] * x[t - k];
        y[t] = sum;
    }
    return y;
}

double Energy(std::span<const double> x) {
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return sum;
}

}  // namespace

std::vector<double> HybridResponse(int shape, int sampleRate) {
    // Any shape index wraps into the table, so -1 selects the last shape.
    const HybridShape &s = kHybridShapeTable[static_cast<size_t>(
        ((shape % kHybridShapes) + kHybridShapes) % kHybridShapes)];
    // 8 ms at 8000 per second gives 64 taps.
    const size_t length = static_cast<size_t>(std::lround(s.lengthMs * sampleRate / 1000.0));
    std::vector<double> h(length, 0.0);
    for (const Resonance &part : s.parts) AddResonance(part, sampleRate, h);
    LowPassAbove8k(sampleRate, h);
    // Fade the last third out, so that the cut adds no click.
    const size_t fade = length / 3;
    for (size_t i = 0; i < fade; ++i) {
        // cos² runs from near 1 down to near 0 and does not reach 0 at the last tap.
        const double c = std::cos(0.5 * kPi * (i + 1) / (fade + 1));
        h[length - fade + i] *= c * c;
    }
    // Take out what the cut left at 0 Hz and at half the sample rate with two
    // smooth (Hann) components, which move little energy elsewhere.
    double s0 = 0, s1 = 0, w0 = 0, w1 = 0;
    std::vector<double> w(length);
    for (size_t k = 0; k < length; ++k) {
        const double v = std::sin(kPi * (k + 0.5) / length);
        w[k] = v * v;
        const double sign = (k & 1) != 0 ? -1.0 : 1.0;
        s0 += h[k];
        s1 += sign * h[k];
        w0 += w[k];
        w1 += sign * w[k];
    }
    // a w0 + b w1 = s0, a w1 + b w0 = s1
    const double det = w0 * w0 - w1 * w1;
    // Solving the pair makes both the plain and the alternating sums of h zero, leaving no gain at
    // 0 Hz or at half the sample rate.
    const double a = (s0 * w0 - s1 * w1) / det;
    const double b = (s1 * w0 - s0 * w1) / det;
    for (size_t k = 0; k < length; ++k) {
        const double sign = (k & 1) != 0 ? -1.0 : 1.0;
        h[k] -= (a + b * sign) * w[k];
    }
    // Brings h to unit energy; ScaleOnBand sets the final level.
    const double norm = 1.0 / std::sqrt(Energy(h));
    for (double &tap : h) tap *= norm;
    return h;
}

namespace {

// The loss of `response` on a far end already band-limited: the band filter
// and the response commute, so the echo's band is the response over the far
// end's band.
double ErlOnBandDb(std::span<const double> response, std::span<const double> farBand) {
    const std::vector<double> echoBand = Convolve(farBand, response);
    return LevelRatioDb(farBand, echoBand, 0, farBand.size());
}

void ScaleOnBand(EchoPath &path, double erlDb, std::span<const double> farBand) {
    // Gain is 10^((measured - target)/20): a measured 10 dB against a target of 15 dB gives
    // 10^(-0.25), about 0.56.
    const double gain = std::pow(10.0, (ErlOnBandDb(path.response, farBand) - erlDb) / 20.0);
    for (double &tap : path.response) tap *= gain;
    path.erlDb = erlDb;
}

EchoPath HybridOnBand(int shape, int bulkDelay, double erlDb, std::span<const double> farBand,
                      int sampleRate) {
    EchoPath path;
    path.bulkDelay = bulkDelay;
    path.response = HybridResponse(shape, sampleRate);
    ScaleOnBand(path, erlDb, farBand);
    return path;
}

}  // namespace

// These public forms band-limit the far end first, then measure or scale on that band.
double TelephoneBandErlDb(std::span<const double> response, std::span<const double> far,
                          int sampleRate) {
    return ErlOnBandDb(response, TelephoneBand(far, sampleRate));
}

void ScaleToErl(EchoPath &path, double erlDb, std::span<const double> far, int sampleRate) {
    ScaleOnBand(path, erlDb, TelephoneBand(far, sampleRate));
}

EchoPath HybridEchoPath(int shape, int bulkDelay, double erlDb, std::span<const double> far,
                        int sampleRate) {
    return HybridOnBand(shape, bulkDelay, erlDb, TelephoneBand(far, sampleRate), sampleRate);
}

// G.711 mu-law. The magnitude is clipped to 32635 and biased by 0x84. The segment is the highest
// set bit among bits 8 to 14 minus 7, or 0, and the mantissa is the next four bits; the byte is
// then inverted. 1000 becomes 1132, segment 3, mantissa 1, byte 0xCE.
uint8_t MuLawEncode(int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int magnitude = sample;
    int sign = 0;
    if (magnitude < 0) {
        magnitude = -magnitude;
        sign = 0x80;
    }
    magnitude = std::min(magnitude, kClip) + kBias;
    int segment = 7;
    for (int mask = 0x4000; segment > 0 && (magnitude & mask) == 0; mask >>= 1) --segment;
    const int mantissa = (magnitude >> (segment + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

// Undoes the encoding: 0xCE decodes to (((1 << 3) + 0x84) << 3) - 0x84 = 988.
int16_t MuLawDecode(uint8_t code) {
    const int c = static_cast<uint8_t>(~code);
    const int segment = (c >> 4) & 0x07;
    const int magnitude = (((c & 0x0F) << 3) + 0x84) << segment;
    return static_cast<int16_t>((c & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

namespace {

// An empty list means always on; each segment is half-open, including from_s and excluding to_s.
bool On(const std::vector<Segment> &segments, double t) {
    if (segments.empty()) return true;
    for (const Segment &s : segments) {
        if (t >= s.from_s && t < s.to_s) return true;
    }
    return false;
}

// Scales x so that its rms over the samples marked talking is `rms`.
void SetLevelWhileTalking(std::vector<double> &x, const std::vector<uint8_t> &talking, double rms) {
    // The gain comes from the talking samples only but applies to every sample; with no talking
    // energy, x is left unchanged.
    double energy = 0.0;
    size_t count = 0;
    for (size_t t = 0; t < x.size(); ++t) {
        if (talking[t] != 0) {
            energy += x[t] * x[t];
            ++count;
        }
    }
    if (energy == 0.0) return;
    const double gain = rms / std::sqrt(energy / static_cast<double>(count));
    for (double &v : x) v *= gain;
}

// Where a recording talks: each 20 ms frame whose level stands within
// kRecordedTalkingDb of the loudest frame's.
std::vector<uint8_t> RecordingTalks(std::span<const int16_t> x, int rate) {
    // Frames are rate / 50 samples, 160 at 8000, and the last partial frame is averaged over its
    // own length. An empty or silent recording talks nowhere.
    const size_t frame = static_cast<size_t>(rate / 50);
    std::vector<double> energy;
    for (size_t at = 0; at < x.size(); at += frame) {
        double sum = 0.0;
        for (size_t t = at; t < std::min(x.size(), at + frame); ++t) sum += static_cast<double>(x[t]) * x[t];
        energy.push_back(sum / static_cast<double>(std::min(frame, x.size() - at)));
    }
    const double loudest = energy.empty() ? 0.0 : *std::max_element(energy.begin(), energy.end());
    const double threshold = loudest * std::pow(10.0, -kRecordedTalkingDb / 10.0);
    std::vector<uint8_t> talks(x.size(), 0);
    for (size_t t = 0; t < x.size(); ++t) talks[t] = loudest > 0.0 && energy[t / frame] >= threshold ? 1 : 0;
    return talks;
}

// Seeds of a scenario's independent sources.
constexpr uint32_t kNearSeed = 0x9E3779B1u;
constexpr uint32_t kNoiseSeed = 0x85EBCA77u;

}  // namespace

ScenarioStreams MakeScenario(const ScenarioSpec &spec) {
    const int rate = spec.sampleRate;
    const size_t n = static_cast<size_t>(std::llround(spec.seconds * rate));
    ScenarioStreams out;

    // The far end, as the canceller receives it, at its level while talking.
    std::vector<uint8_t> farTalking(n, 0);
    {
        // All five generators are built and seeded from spec.seed, but only the one spec.far
        // selects is advanced.
        Talker talker(spec.seed, 1000.0, 0.05, rate);
        WhiteNoise white(spec.seed, 1000.0);
        PinkNoise pink(spec.seed, 1000.0);
        VoicedTalker voiced(spec.seed, rate);
        CompositeSource composite(spec.seed, rate);
        const std::vector<uint8_t> recordedTalks = RecordingTalks(spec.farRecorded, rate);
        std::vector<double> far(n, 0.0);
        for (size_t t = 0; t < n; ++t) {
            double x = 0.0;
            bool talking = true;
            switch (spec.far) {
                case FarKind::Talker:
                    x = talker.Next();
                    talking = talker.Talking();
                    break;
                case FarKind::WhiteNoise: x = white.Next(); break;
                case FarKind::PinkNoise: x = pink.Next(); break;
                case FarKind::Voiced:
                    x = voiced.Next();
                    talking = voiced.Talking();
                    break;
                case FarKind::Composite:
                    x = composite.Next();
                    talking = composite.Talking();
                    break;
                case FarKind::Recorded:
                    if (!spec.farRecorded.empty()) {
                        // A recording shorter than the scenario loops.
                        x = spec.farRecorded[t % spec.farRecorded.size()];
                        talking = recordedTalks[t % spec.farRecorded.size()] != 0;
                    }
                    break;
            }
            // Outside farOn the sample stays 0 and not talking, so it does not enter the level
            // measurement.
            if (On(spec.farOn, static_cast<double>(t) / rate)) {
                far[t] = x;
                farTalking[t] = talking;
            }
        }
        SetLevelWhileTalking(far, farTalking, DbfsToRms(spec.farDbfs));
        out.rin.resize(n);
        for (size_t t = 0; t < n; ++t) {
            const int16_t v = Quantise(far[t]);
            out.rin[t] = spec.muLaw ? MuLaw(v) : v;
        }
    }
    // The echo is computed from Rin after quantising and the optional MuLaw step, the signal the
    // canceller receives.
    const std::vector<double> rin = ToDouble(out.rin);
    const std::vector<double> rinBand = TelephoneBand(rin, rate);

    // Its echo, through the path and after the change through the new one.
    out.path = HybridOnBand(spec.shape, spec.bulkDelay, spec.erlDb, rinBand, rate);
    out.changedPath = out.path;
    size_t changeAt = n;
    if (spec.change != PathChange::None) {
        // The change time is clamped to 0..n samples. Without a change, changeAt stays n, the
        // original path covers every sample and changeSample is not set.
        changeAt = std::min(n, static_cast<size_t>(std::llround(std::max(0.0, spec.changeAt_s) * rate)));
        out.changeSample = static_cast<int64_t>(changeAt);
        switch (spec.change) {
            case PathChange::Polarity:
                for (double &tap : out.changedPath.response) tap = -tap;
                break;
            case PathChange::Shape:
                out.changedPath = HybridOnBand(spec.changeShape, spec.bulkDelay, spec.erlDb, rinBand, rate);
                break;
            case PathChange::Delay: out.changedPath.bulkDelay = spec.changeDelay; break;
            case PathChange::None: break;
        }
    }
    out.echo.assign(n, 0.0);
    for (size_t t = 0; t < n; ++t) {
        // back grows with k, so the first tap before sample 0 ends the sum.
        const EchoPath &p = t < changeAt ? out.path : out.changedPath;
        double sum = 0.0;
        for (size_t k = 0; k < p.response.size(); ++k) {
            const size_t back = static_cast<size_t>(p.bulkDelay) + k;
            if (back > t) break;
            sum += p.response[k] * rin[t - back];
        }
        out.echo[t] = sum;
    }

    // The near-end talker, its level while talking set against the echo's
    // while the far end talks.
    out.nearEnd.assign(n, 0.0);
    // Unlike On, an empty nearOn here means no near end at all.
    if (!spec.nearOn.empty()) {
        // Echo rms is measured over the far-talking samples. With no echo energy, the expected
        // echo level, far level minus ERL, is used: -20 dBFS with 6 dB gives -26 dBFS.
        double echoEnergy = 0.0;
        size_t talking = 0;
        for (size_t t = 0; t < n; ++t) {
            echoEnergy += out.echo[t] * out.echo[t];
            talking += farTalking[t];
        }
        // Without a far end, against the echo it would have.
        const double echoRms = echoEnergy > 0.0 ? std::sqrt(echoEnergy / static_cast<double>(talking))
                                                : DbfsToRms(spec.farDbfs - spec.erlDb);
        Talker near(spec.seed ^ kNearSeed, 1000.0, 0.0, rate);
        const std::vector<int16_t> &recorded = spec.nearRecorded;
        const std::vector<uint8_t> recordedTalks = RecordingTalks(recorded, rate);
        size_t played = 0;
        std::vector<uint8_t> nearTalking(n, 0);
        for (size_t t = 0; t < n; ++t) {
            // The synthetic talker advances every sample even outside nearOn, while a recording
            // advances only while on.
            const double x = recorded.empty() ? near.Next() : 0.0;
            if (On(spec.nearOn, static_cast<double>(t) / rate)) {
                if (recorded.empty()) {
                    out.nearEnd[t] = x;
                    nearTalking[t] = near.Talking();
                } else {
                    out.nearEnd[t] = recorded[played % recorded.size()];
                    nearTalking[t] = recordedTalks[played % recorded.size()];
                    ++played;
                }
            }
        }
        // Near level is the echo rms times 10^(nearReEchoDb/20), so +6 dB nearly doubles it.
        SetLevelWhileTalking(out.nearEnd, nearTalking, echoRms * std::pow(10.0, spec.nearReEchoDb / 20.0));
    }

    // Line noise: white noise band-limited to the telephone band, its level
    // set from the band filter's power gain.
    out.noise.assign(n, 0.0);
    // A level below -150 dBFS leaves the noise at zero.
    if (spec.lineNoiseDbfs >= -150.0) {
        WhiteNoise white(spec.seed ^ kNoiseSeed, 1.0);
        for (double &v : out.noise) v = white.Next();
        out.noise = TelephoneBand(out.noise, rate);
        // Dividing by the square root of the band's power gain brings unit white noise, once
        // filtered, to the target rms.
        const double gain = DbfsToRms(spec.lineNoiseDbfs) / std::sqrt(TelephoneBandPowerGain(rate));
        for (double &v : out.noise) v *= gain;
    }

    out.sin.resize(n);
    for (size_t t = 0; t < n; ++t) {
        // Sin is echo, near talk and noise summed, then rounded and saturated.
        const int16_t v = Quantise(out.echo[t] + out.nearEnd[t] + out.noise[t]);
        out.sin[t] = spec.muLaw ? MuLaw(v) : v;
    }
    return out;
}

}  // namespace simcard
