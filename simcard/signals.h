// Deterministic telephone signals for the simulated card: a talker with a
// speech-like spectrum and pauses, and the echo path of a line (bulk delay, the
// dispersive response of a hybrid, an echo return loss, line noise), and a
// channel's streams made of them sample by sample.  The card, the tests and the
// benchmarks share them.
#ifndef QUARIX_SIMCARD_SIGNALS_H
#define QUARIX_SIMCARD_SIGNALS_H

#include <cstdint>
#include <vector>

namespace simcard {

constexpr int kSampleRate = 8000;

// A small deterministic random source (xorshift).
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed != 0 ? seed : 0x9E3779B9u) {}
    uint32_t Next();
    double Uniform();   // [0, 1)
    double Gaussian();  // mean 0, deviation 1

private:
    uint32_t state_;
};

// Voiced and unvoiced syllables shaped by two formant resonators, in talk
// spurts of 1 to 2 s separated by pauses of 0.3 to 0.9 s.
class Talker {
public:
    Talker(uint32_t seed, double rmsWhileTalking, double startPause);
    double Next();
    bool Talking() const { return inSpurt_; }

private:
    double Raw();
    void NewSyllable();

    Random random_;
    double scale_ = 1.0;
    bool inSpurt_ = false;
    int spurtLeft_ = 0;
    int syllableLength_ = 1;
    int syllableAt_ = 0;
    double syllableGain_ = 0.0;
    bool voiced_ = true;
    int pitchPeriod_ = 64;
    int pitchAt_ = 0;
    double f1a_ = 0, f1b_ = 0, f2a_ = 0, f2b_ = 0;  // resonator coefficients
    double y1_[2] = {0, 0};
    double y2_[2] = {0, 0};
    double last_ = 0.0;
};

struct EchoPath {
    int bulkDelay = 0;              // samples
    std::vector<double> response;   // hybrid impulse response after the delay
    double erlDb = 0.0;             // echo return loss of the response
    double noiseRms = 0.0;          // line noise
};

// A different, fixed echo path per channel.
EchoPath ChannelEchoPath(int channel);

// One sample of each of a channel's streams.
struct ChannelSample {
    int16_t rin = 0;
    int16_t sin = 0;
    double echo = 0.0;     // the echo of Rin in Sin
    double nearEnd = 0.0;  // the near-end talker in Sin (0 without one)
};

// The streams of one channel, produced sample by sample from seeded state: the
// far-end talker, its echo through the channel's path, line noise and, when
// asked, a near-end talker.  The same channel always gives the same samples,
// however long it runs; the state does not grow with the run.
class ChannelSource {
public:
    ChannelSource(int channel, bool nearEnd);
    ChannelSample Next();
    const EchoPath &Path() const { return path_; }

private:
    Talker far_;
    Talker near_;
    Random noise_;
    EchoPath path_;
    bool nearEnd_;
    int64_t at_ = 0;            // index of the next sample
    std::vector<int16_t> rin_;  // Rin sample t at t & mask_, as far back as the echo reaches
    int64_t mask_ = 0;
};

}  // namespace simcard

#endif
