// Who talks in a block of a diagnostic file, as Rin and Sin alone tell it:
// the far end where Rin is well above its floor, the near end where what a
// reference echo model of our own leaves of Sin says so, against Sin and
// against what the model would leave of echo alone (diag/summary.h gives the
// figures), with a hold-over around the near end's talk.  The model covers a
// short window of the echo's reach, placed where Rin and Sin correlate, and
// a background model that learns without pause replaces it where it explains
// Sin clearly better (a changed echo path); where it adds echo to Sin rather
// than taking it away (a changed path under the near end's talk), it learns
// anew.  The judgement of a block comes kRejudgeBlocks blocks after it:
// where the model has clearly improved, it judges again the blocks it took
// for the near end's talk, so that the echo of a path it has only now learnt
// counts as the echo it was.  Likewise, as the model first grows good, it
// looks again for the near end's talk in the blocks it judged while it was
// worse.  Only Rin and Sin judge: Sout and the engine's state are what
// is measured, so a filter that diverged or never converged still shows.
#ifndef QUARIX_DIAG_TALK_JUDGE_H
#define QUARIX_DIAG_TALK_JUDGE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "diag/record.h"

namespace diag {

struct Talk {
    bool far = false;   // Rin well above its floor
    bool near = false;  // the near end talks, or is held over
};

class TalkJudge {
public:
    TalkJudge();
    ~TalkJudge();
    TalkJudge(const TalkJudge &) = delete;
    TalkJudge &operator=(const TalkJudge &) = delete;
    // The echo's reach in partitions of 128 samples (the tail and the bulk
    // delay, from the settings); 8 until told.  A new reach starts the model
    // afresh.
    void SetReach(int partitions);
    // The next block; `afterGap` where the records jumped before it.
    void Add(const Samples &rin, const Samples &sin, bool afterGap);
    // The judgement of the oldest block not yet given; false while it waits
    // for the blocks after it.
    bool Next(Talk &talk);
    // No block follows: every block taken can be given.
    void Finish();

private:
    struct Model;
    // A block taken and not yet given.
    struct Pending {
        Samples sin;
        double residualFloor;  // of the model's error when it came
        bool far;
        bool near;       // the near end's talk in it, as judged so far
        bool kept;       // its echo possible and Rin's history for it kept: it can be judged again
        double typical;  // the model's figure when it came
    };
    void JudgeAgain(bool near);
    void Unjudgeable();
    void Release();

    std::unique_ptr<Model> model_;
    int reachPartitions_;
    double floorNow_, floorBefore_, residualFloorNow_, residualFloorBefore_;
    double typical_ = 0;     // dB, Sin over what the model leaves of it where it learns
    double errorScale_ = 0;  // the mean square of its error there
    double missedShare_ = 0;  // of the modelled echo's energy, what it misses there
    uint64_t levelBlocks_ = 0;
    // Of the blocks where the model puts a good share of Sin down to echo,
    // in this level window and the one before: how many, and in how many it
    // left more than Sin.
    int predictedNow_ = 0, predictedBefore_ = 0, wrongNow_ = 0, wrongBefore_ = 0;
    int sinceRinTalks_;  // blocks
    int64_t judged_ = 0;  // blocks taken so far
    int64_t lastNear_;
    int64_t lastReleasedNear_;
    int64_t lastReleasedFar_;
    // The model's typical figure when it last judged again; infinite but
    // while it learns anew a path it no longer fitted.
    double rejudgedAt_;
    // The same for the blocks it took for the far end's alone while it
    // learnt: zero until the model first judges so again.
    double foundNearAt_ = 0;
    std::vector<int> rinPeaks_;  // per block, over the longest reach
    std::size_t peakAt_ = 0;
    std::deque<Pending> pending_;
    std::deque<Talk> ready_;
};

}  // namespace diag

#endif  // QUARIX_DIAG_TALK_JUDGE_H
