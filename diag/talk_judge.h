// Who talks in a block of a diagnostic file, judged from Rin and Sin alone.
//
// The echo path from Rin to Sin is estimated from the cross spectrum of the
// two streams over frames that reach past the tail, the bulk delay and a
// margin: sum conj(Rin) Sin over sum |Rin|^2, with a forgetting of a few
// seconds so that a changed path is learnt anew.  The near end's talk is
// uncorrelated with Rin, so it leaves the estimate unbiased: the model
// converges during double talk as during the far end's single talk, and
// frames whose Sin the model explains badly weigh less.  What the model
// leaves of Sin then tells the near end's talk from echo, block by block,
// with a hold-over on either side of it (the judgement lags the blocks by a
// frame and the hold-over; memory does not grow with the file).
//
// Only Rin and Sin judge: the engine's Sout and state are what is measured,
// so a filter that diverged or never converged still shows.
#ifndef QUARIX_DIAG_TALK_JUDGE_H
#define QUARIX_DIAG_TALK_JUDGE_H

#include <complex>
#include <cstdint>
#include <deque>
#include <vector>

#include "diag/record.h"

namespace diag {

struct Talk {
    bool far = false;   // Rin well above its floor
    bool near = false;  // the near end talks (or is held over)
};

class TalkJudge {
public:
    TalkJudge();
    // The echo's reach in samples (the tail and the bulk delay): a change
    // starts the model anew.
    void SetReach(int samples);
    // The records jumped: the far end before the gap is forgotten.
    void Gap();
    // Takes the next block.
    void Add(const Samples &rin, const Samples &sin);
    // The next judged block, oldest first; false while none is ready.
    bool Next(Talk &talk);
    // No block follows: every block taken becomes ready.
    void Finish();

private:
    struct Block {
        double rinDb = 0;
        double sin = 0, residual = 0;
        bool rinActive = false;
        bool nearRaw = false;
    };
    void Resize(int reach);
    void Fft(std::vector<std::complex<float>> &x) const;
    void RunFrame();  // the blocks of the frame under way
    void Solve();
    void Measure(Block &b);
    void Judge(bool all);

    // The model.
    int frame_ = 0;  // L: the new samples per frame (a power of 2 >= the reach)
    int size_ = 0;   // N = 2 L: the FFT
    int reach_ = 0;
    std::vector<std::complex<float>> twiddle_;
    std::vector<uint32_t> reversed_;
    std::vector<float> rin_;          // the last N samples of Rin
    std::vector<float> sin_;          // the frame's Sin so far
    std::vector<std::complex<double>> cross_;  // sum conj(X) Y
    std::vector<double> power_;                // sum |X|^2
    std::vector<std::complex<float>> model_;   // the echo path's spectrum (constrained to L taps)
    std::vector<std::complex<float>> work_, xs_, ys_;
    int filled_ = 0;  // samples of the frame under way
    int framesSinceModel_ = 0;
    bool learnt_ = false;
    double typicalDb_ = 0;  // how well the model explains Sin over active frames

    // The levels.
    double floorNow_, floorBefore_;
    double residualFloorNow_, residualFloorBefore_;
    uint64_t levelBlocks_ = 0, residualBlocks_ = 0;
    int sinceRinActive_ = 1 << 30;

    std::vector<Block> frameBlocks_;  // the frame under way
    std::deque<Block> judged_;        // measured, waiting for the hold-over
    std::deque<Talk> ready_;
    int sinceNear_ = 1 << 30;  // blocks since the last raw near-end talk before judged_.front()
};

}  // namespace diag

#endif  // QUARIX_DIAG_TALK_JUDGE_H
