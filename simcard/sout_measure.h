// What the card measures in the Sout it gets back: how late Sout follows Sin
// (the latency, found by cross-correlation), and at that latency how much echo
// Sout kept over far-end single talk and how much of the near-end talker over
// near-end single talk.  Sout sample k is matched with Sin sample k - latency,
// both counted from the start of the run.
#ifndef QUARIX_SIMCARD_SOUT_MEASURE_H
#define QUARIX_SIMCARD_SOUT_MEASURE_H

#include "simcard/signals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simcard {

constexpr int kServiceLatency = 64;  // the figures' alignment when no latency is found
constexpr int kMaxLatency = 256;     // latencies searched: 0 to this many samples
// Each search correlates at most this many Sin samples.
constexpr int kSearchSamples = 2 * kSampleRate;
// The later echo reduction leaves out frames that begin before this sample.
constexpr int kSettledFrom = 2 * kSampleRate;
// Sout follows Sin when their normalised cross-correlation at the latency
// reaches this.
constexpr double kFollows = 0.5;

struct SoutMeasure {
    bool silent = true;         // every Sout sample was 0
    // Samples from Sin to Sout, the figures' alignment: measured when
    // latencyFound, else kServiceLatency.
    bool latencyFound = false;
    int latency = kServiceLatency;
    // Far-end single talk: Sin energy over Sout energy (the echo removed);
    // +infinity when Sout was 0 throughout.  Over the whole run, and over the
    // frames from kSettledFrom on.
    int farFrames = 0;
    double echoReductionDb = 0.0;
    int settledFarFrames = 0;
    double settledEchoReductionDb = 0.0;
    // Near-end single talk: Sout energy over the near-end talker's energy
    // (0 dB: the talker came through whole).
    int nearFrames = 0;
    double nearKeptDb = 0.0;
    bool nearSoutZero = false;  // Sout was 0 throughout those frames
};

// Frames of n Sin samples go in as they are played, Sout samples as they come
// back.  A frame's far-end and near-end energies are known once it is played;
// its Sout energy is taken at every latency from 0 to kMaxLatency at once, so
// that the latency can be chosen at the end.  The latency is the peak of the
// cross-correlation of Sin against Sout, over up to kSearchSamples Sin samples
// of near-end single talk (where Sout should be Sin, late) and over the first
// kSearchSamples Sin samples (where an echo canceller has not converged yet),
// whichever follows better.  Frames wait in a ring that spans the latencies
// and kSlack frames more, so that Sout lagging or leading Sin by up to kSlack
// frames is matched as if the whole run were held; a frame pushed out of the
// ring, or whose Sout is no longer held, is not counted.  The memory is fixed
// when the meter is made.
class SoutMeter {
public:
    explicit SoutMeter(int samplesPerFrame);
    void AddSin(int16_t sin, double echo, double nearEnd);
    void AddSout(int16_t sout);
    SoutMeasure Result() const;

private:
    static constexpr int kSlack = 64;
    static constexpr int kLags = kMaxLatency + 1;
    enum class Kind : uint8_t { kOther, kFar, kNear };
    struct Frame {
        double echo = 0.0, nearEnd = 0.0, in = 0.0;
        bool played = false;
        Kind kind = Kind::kOther;
    };
    // Energies over the frames of one kind: of Sin (far end) or of the
    // talker (near end), and of Sout at each latency.
    struct Sums {
        int frames = 0;
        double in = 0.0;
        std::array<double, kLags> out{};
    };
    // A cross-correlation at each latency, over the Sin samples taken.
    struct Search {
        int samples = 0;
        int64_t in = 0;                     // Sin energy
        std::array<int64_t, kLags> cross{};  // Sin sample t times Sout sample t + latency
        std::array<int64_t, kLags> out{};    // Sout energy
    };
    struct Peak {
        int latency = kServiceLatency;
        double follows = 0.0;  // normalised cross-correlation there
    };

    Frame &Slot(uint64_t frame) { return frames_[frame % frames_.size()]; }
    const Frame &Slot(uint64_t frame) const { return frames_[frame % frames_.size()]; }
    // Makes room for frame in the ring, dropping the oldest waiting frames.
    void Reach(uint64_t frame);
    // Takes Sin sample t into the searches, once Sout has come for it at
    // every latency.
    void Correlate(uint64_t t);
    static void Take(Search &search, int16_t sin, const int16_t *sout, std::size_t at, std::size_t size);
    static Peak Best(const Search &search);
    void CountReady();
    // Sout energy of the frame that begins at Sin sample start, latency late;
    // whether the Sout it needs is still held.
    bool Held(uint64_t start, int latency) const;
    double OutEnergy(uint64_t start, int latency) const;

    int n_;
    std::vector<Frame> frames_;         // frame f at f % size, from oldest_
    std::vector<int16_t> sin_;          // Sin sample t at t % size, for the frames in the ring
    std::vector<int16_t> sout_;         // Sout sample k at k % size
    std::vector<uint64_t> soutEnergy_;  // the sum of squares of Sout samples before k at k % size, wrapping
    uint64_t oldest_ = 0;               // the oldest frame not counted yet
    uint64_t sinCount_ = 0, soutCount_ = 0;
    bool silent_ = true;
    Sums far_, settledFar_, near_;
    Search nearSearch_, startSearch_;
};

}  // namespace simcard

#endif
