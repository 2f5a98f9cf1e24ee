// What the card measures in the Sout it gets back: each Sout sample against
// the Sin sample 64 samples before it, as running sums over the frames of far-
// end single talk and of near-end single talk.
#ifndef QUARIX_SIMCARD_SOUT_MEASURE_H
#define QUARIX_SIMCARD_SOUT_MEASURE_H

#include <cstdint>
#include <vector>

namespace simcard {

constexpr int kServiceLatency = 64;  // samples from Sin in to Sout out

struct SoutMeasure {
    bool silent = true;         // every Sout sample was 0
    // Far-end single talk: Sin energy over Sout energy (the echo removed).
    int farFrames = 0;
    double echoReductionDb = 0.0;
    // Near-end single talk: Sout energy over the near-end talker's energy
    // (0 dB: the talker came through whole).
    int nearFrames = 0;
    double nearKeptDb = 0.0;
    bool nearSoutZero = false;  // Sout was 0 throughout those frames
};

// Frames of n Sin samples go in as they are played, Sout samples as they come
// back; a frame is classified once both it and its Sout window (the n Sout
// samples from 64 after its first) are complete.  Frames wait in a ring that
// spans the latency and kSlack frames more, so that Sout lagging or leading
// the service's timing by up to kSlack frames is matched as if the whole run
// were held; a frame pushed out of the ring is not counted.
class SoutMeter {
public:
    explicit SoutMeter(int samplesPerFrame);
    void AddSin(int16_t sin, double echo, double nearEnd);
    void AddSout(int16_t sout);
    SoutMeasure Result() const;

private:
    static constexpr int kSlack = 64;
    struct Frame {
        double echo = 0.0, nearEnd = 0.0, in = 0.0, out = 0.0;
        bool played = false, answered = false;
    };
    Frame &Slot(uint64_t frame) { return waiting_[frame % waiting_.size()]; }
    // Makes room for frame in the ring, dropping the oldest waiting frames.
    void Reach(uint64_t frame);
    void CountReady();

    int n_;
    std::vector<Frame> waiting_;
    uint64_t oldest_ = 0;       // the oldest frame not counted yet
    uint64_t playing_ = 0;      // the frame the next Sin sample belongs to
    int playFill_ = 0;
    uint64_t answering_ = 0;    // the window the next Sout sample belongs to
    int answerFill_ = -kServiceLatency;  // the first 64 Sout samples belong to no frame
    bool silent_ = true;
    int farFrames_ = 0, nearFrames_ = 0;
    double farSin_ = 0.0, farSout_ = 0.0, nearTalker_ = 0.0, nearSout_ = 0.0;
};

}  // namespace simcard

#endif
