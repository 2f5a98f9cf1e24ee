#include "simcard/signals.h"

#include <algorithm>
#include <cmath>

namespace simcard {
namespace {

constexpr double kPi = 3.14159265358979323846;

int16_t Quantise(double value) {
    const double rounded = std::floor(value + 0.5);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

void Resonator(double frequency, double bandwidth, double *a1, double *a2) {
    const double r = std::exp(-kPi * bandwidth / kSampleRate);
    *a1 = 2.0 * r * std::cos(2.0 * kPi * frequency / kSampleRate);
    *a2 = -r * r;
}

}  // namespace

uint32_t Random::Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

double Random::Uniform() { return (Next() >> 8) * (1.0 / 16777216.0); }

double Random::Gaussian() {
    const double u = 1.0 - Uniform();
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

Talker::Talker(uint32_t seed, double rmsWhileTalking, double startPause) : random_(seed) {
    // Calibrate the level on a stretch of talk from an identical generator.
    Talker probe(*this);
    probe.inSpurt_ = true;
    probe.spurtLeft_ = 1 << 30;
    probe.NewSyllable();
    double energy = 0.0;
    constexpr int kProbe = 4 * kSampleRate;
    for (int i = 0; i < kProbe; ++i) {
        const double x = probe.Raw();
        energy += x * x;
    }
    scale_ = rmsWhileTalking / std::sqrt(energy / kProbe + 1e-30);
    inSpurt_ = false;
    spurtLeft_ = static_cast<int>(startPause * kSampleRate);
}

void Talker::NewSyllable() {
    syllableLength_ = static_cast<int>((0.12 + 0.18 * random_.Uniform()) * kSampleRate);
    syllableAt_ = 0;
    syllableGain_ = 0.5 + 0.5 * random_.Uniform();
    voiced_ = random_.Uniform() < 0.75;
    pitchPeriod_ = 50 + static_cast<int>(random_.Next() % 31);  // 160 to 260 Hz
    Resonator(300.0 + 500.0 * random_.Uniform(), 90.0, &f1a_, &f1b_);
    Resonator(900.0 + 1300.0 * random_.Uniform(), 140.0, &f2a_, &f2b_);
}

double Talker::Raw() {
    if (syllableAt_ >= syllableLength_) NewSyllable();
    const double envelope = std::pow(std::sin(kPi * syllableAt_ / syllableLength_), 2.0);
    ++syllableAt_;
    double excitation = 0.05 * random_.Gaussian();
    if (voiced_) {
        if (++pitchAt_ >= pitchPeriod_) pitchAt_ = 0;
        excitation += pitchAt_ == 0 ? 1.0 : 0.0;
    } else {
        excitation += 0.3 * random_.Gaussian();
    }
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
    if (--spurtLeft_ <= 0) {
        inSpurt_ = !inSpurt_;
        spurtLeft_ = static_cast<int>(
            (inSpurt_ ? 1.0 + random_.Uniform() : 0.3 + 0.6 * random_.Uniform()) * kSampleRate);
        if (inSpurt_) NewSyllable();
    }
    return inSpurt_ ? scale_ * Raw() : 0.0;
}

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
        tap -= mean / kTaps;
        energy += tap * tap;
    }
    const double gain = std::sqrt(std::pow(10.0, -path.erlDb / 10.0) / energy);
    for (double &tap : path.response) tap *= gain;
    return path;
}

namespace {
uint32_t Seed(int channel) { return static_cast<uint32_t>(channel); }
}  // namespace

ChannelSource::ChannelSource(int channel, bool nearEnd)
    : far_(0x1234567u + 7919u * Seed(channel), 2500.0, 0.1),
      near_(0x7654321u + 104729u * Seed(channel), 1500.0, 1.4),
      noise_(0xABCDEFu + 31u * Seed(channel)),
      path_(ChannelEchoPath(channel)),
      nearEnd_(nearEnd) {
    size_t history = 1;
    while (history < path_.bulkDelay + path_.response.size()) history *= 2;
    rin_.assign(history, 0);
    mask_ = static_cast<int64_t>(history) - 1;
}

ChannelSample ChannelSource::Next() {
    const int64_t t = at_++;
    ChannelSample s;
    s.rin = Quantise(far_.Next());
    rin_[t & mask_] = s.rin;
    const int taps = static_cast<int>(path_.response.size());
    for (int k = 0; k < taps; ++k) {
        const int64_t from = t - path_.bulkDelay - k;
        if (from < 0) break;
        s.echo += path_.response[k] * rin_[from & mask_];
    }
    if (nearEnd_) s.nearEnd = near_.Next();
    s.sin = Quantise(s.echo + s.nearEnd + path_.noiseRms * noise_.Gaussian());
    return s;
}

}  // namespace simcard
