// The figures of one diagnostic file: what `quarix-diag info` prints, and what
// `replay` sets beside the figures of the replayed run.
#ifndef QUARIX_DIAG_SUMMARY_H
#define QUARIX_DIAG_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/events.h"
#include "diag/record.h"

namespace diag {

// A list that keeps, of however many entries it is given, the first and the
// last `keptAtEachEnd` and the count of all: memory stays flat on a file with
// a gap or an event at every record.  Iterates over the kept entries in order.
inline constexpr std::size_t kKeptAtEachEnd = 100;
inline constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

template <typename T>
class CappedList {
public:
    explicit CappedList(std::size_t keptAtEachEnd = kKeptAtEachEnd) : cap_(keptAtEachEnd) {}
    void push_back(const T &x) {
        ++count_;
        if (first_.size() < cap_) {
            first_.push_back(x);
            return;
        }
        last_.push_back(x);
        if (last_.size() > cap_) last_.pop_front();
    }
    [[nodiscard]] uint64_t size() const { return count_; }  // all that were given
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::size_t kept() const { return first_.size() + last_.size(); }
    [[nodiscard]] uint64_t omitted() const { return count_ - kept(); }  // between the first and the last kept
    // The k-th kept entry.
    T &operator[](std::size_t k) { return k < first_.size() ? first_[k] : last_[k - first_.size()]; }
    const T &operator[](std::size_t k) const { return k < first_.size() ? first_[k] : last_[k - first_.size()]; }

    template <typename List, typename Item>
    class Iterator {
    public:
        Iterator(List *list, std::size_t k) : list_(list), k_(k) {}
        Item &operator*() const { return (*list_)[k_]; }
        Iterator &operator++() {
            ++k_;
            return *this;
        }
        bool operator==(const Iterator &o) const { return k_ == o.k_; }

    private:
        List *list_;
        std::size_t k_;
    };
    auto begin() { return Iterator<CappedList, T>(this, 0); }
    auto end() { return Iterator<CappedList, T>(this, kept()); }
    auto begin() const { return Iterator<const CappedList, const T>(this, 0); }
    auto end() const { return Iterator<const CappedList, const T>(this, kept()); }

private:
    std::size_t cap_;
    uint64_t count_ = 0;
    std::vector<T> first_;
    std::deque<T> last_;
};

struct Gap {
    double second;      // where the counter jumped
    uint32_t from, to;  // sample counters of the two records
};

struct SettingsSeen {
    double second;  // first seen
    int tailPartitions, delayPartitions;
    int tailMs, delayMs;
    int defaultErl, spareDb;  // dB (from the quotients)
    FlagWord flags;
    SuppressionWord suppression;
    uint32_t flagWord = 0, suppressionWord = 0;  // as recorded
};

struct TimedEvent {
    double second;
    int code;          // the status, or the side for tones
    std::string text;  // what it came to
    uint32_t counter = 0;               // the record's sample counter
    int partition = -1;                 // the candidate's or the filter's, where one belongs
    std::optional<double> startSecond;  // passes: the block of the peak search
    int iterations = -1;                // passes past the correlation check
    bool on = false;                    // tones: started (or stopped)
    int toneStatus = 0;                 // tones: 1 tone, 2 with phase reversals
};

// How one second of a TDM FULL file stands for the echo reduction.
enum class EchoSecondState : uint8_t {
    kNotCounted,  // too little far-end single talk in it
    kMeasured,    // enough far-end single talk: db is Sin over Sout there
    kSoutSilent,  // enough far-end single talk, and Sout digital silence in all of it
};

struct EchoSecond {
    EchoSecondState state = EchoSecondState::kNotCounted;
    double db = 0.0;  // kMeasured only
    // The second's blocks as the streams judge them (the rest: neither end talks).
    uint16_t blocks = 0, farSingleBlocks = 0, doubleTalkBlocks = 0, nearOnlyBlocks = 0;
};

struct EchoReduction {
    std::vector<EchoSecond> perSecond;  // second k at index k (the first kMostSecondsListed seconds)
    std::optional<double> median, worst;  // over the measured seconds from 2 s on
    std::optional<uint64_t> worstSecond;
    int secondsCounted = 0;     // measured seconds from 2 s on
    int secondsSoutSilent = 0;  // Sout-silent seconds from 2 s on
    bool measurable = false;    // the file holds Rin, Sin and Sout (TDM FULL)
};

// Far-end single talk, as the streams alone tell it (the near talker is not
// known), block by block: Rin well above its noise (or a pause of up to
// kFarGapBlocks between such blocks), and no near-end talk from
// kNearBeforeBlocks blocks before it to kNearAfterBlocks after.  A reference
// echo model of our own (an adaptive filter from Rin to Sin over the window of
// the reach where the echo lies, diag/talk_judge.h) says how much of Sin is
// echo: the near end talks where what it leaves of Sin is kNearOverFloorDb
// above its floor and either more than kSingleTalkModelDb below Sin, or
// kNearBelowTypicalDb below Sin beyond the model's typical figure, or
// kNearOverExpectedDb above what the model is expected to leave (the noise,
// and the share of the modelled echo it typically misses where it learns).  A
// second counts with kSingleTalkBlocksPerSecond blocks of far-end single talk;
// its figure is the energy of Sin over that of Sout in them, each block's Sout
// taken at the latency from Sin to Sout (the peak of their cross-correlation
// over the file so far, 0 to kMostSoutLatency samples), or "Sout silent" where
// Sout is digital silence in all of them.
inline constexpr double kRinActiveOverFloorDb = 15.0;
inline constexpr double kRinTalksMinDbfs = -80.0;   // the far end talks
inline constexpr double kRinActiveMinDbfs = -50.0;  // and the model learns
inline constexpr double kSingleTalkModelDb = 12.0;
inline constexpr double kNearOverFloorDb = 10.0;
inline constexpr double kNearBelowTypicalDb = 10.0;
inline constexpr double kConvergedDb = 15.0;
inline constexpr double kAdaptBelowTypicalDb = 6.0;
inline constexpr double kTypicalStep = 0.05;
inline constexpr double kTypicalDecayDb = 0.01;
inline constexpr double kErrorClip = 1.5;
inline constexpr double kErrorScaleStep = 0.01;
inline constexpr double kResidualFloorLeast = 32.0 * 4.0;  // a block of rms 2
// What the model is expected to leave: the noise, taken as this many times the
// floor of what it leaves (the least of a second or two of blocks lies below
// their mean), and the share of the modelled echo it misses, followed at
// kMissedShareStep where it learns.  It learns nowhere kAdaptOverExpectedDb
// above that.
inline constexpr double kNoiseOverFloor = 2.0;
inline constexpr double kMissedShareStep = 0.02;
inline constexpr double kNearOverExpectedDb = 12.0;
inline constexpr double kAdaptOverExpectedDb = 10.0;
// A model that no longer fits: in at least kWrongShare of kWrongLeastBlocks
// or more blocks (over a second or two) where it puts kPredictedShare of Sin
// or more down to echo, it leaves kWrongModelDb more than Sin.
inline constexpr double kPredictedShare = 0.1;
inline constexpr double kWrongModelShare = 0.5;
inline constexpr double kWrongShare = 0.5;
inline constexpr int kWrongLeastBlocks = 50;
// How long a block's judgement waits (8 s); with a typical figure of
// kRejudgeLeastDb or more, the model judges the waiting blocks again where it
// took the background's filter, and while it learns anew a path it no longer
// fitted, each time its figure has grown kRejudgeGainDb.  As it first
// grows good, from kRejudgeLeastDb each kRejudgeGainDb, it looks again for the
// near end's talk in the waiting blocks it judged with a figure
// kFindNearBelowDb or more below.
inline constexpr int kRejudgeBlocks = 2000;
inline constexpr double kRejudgeLeastDb = 25.0;
inline constexpr double kRejudgeGainDb = 6.0;
inline constexpr double kFindNearBelowDb = 3.0;
inline constexpr int kNearBeforeBlocks = 8;  // the talk's start is soft
inline constexpr int kNearAfterBlocks = 0;
inline constexpr int kFarGapBlocks = 2;  // a pause inside a syllable
inline constexpr int kSingleTalkBlocksPerSecond = 25;
// The latencies from Sin to Sout searched, in samples: the engine's output
// filter delays Sout by about half its 17 taps.
inline constexpr int kMostSoutLatency = 16;
inline constexpr double kSettledSeconds = 2.0;
inline constexpr uint64_t kMostSecondsListed = 7 * 24 * 3600;

struct Summary {
    Mode mode = Mode::kTdmOff;
    // Blocks are the block steps the file covers: its records and the blocks
    // missing in its gaps.  A record of a power-down block keeps the counter
    // of the record before it.
    uint64_t records = 0, blocks = 0, bytes = 0;
    uint64_t powerDownBlocks = 0;
    double seconds = 0;  // covered by the sample counter
    int sampleRate = kSampleRate;  // 16000 once a settings sub-record says wide band
    uint32_t firstCounter = 0, lastCounter = 0;
    bool truncated = false;
    CappedList<Gap> gaps;
    std::vector<SettingsSeen> settings;  // each distinct one, in order
    CappedList<TimedEvent> passes, shadowTests, filtersTaken, divergences, tones;
    CappedList<TimedEvent> filtersOff;  // a bypass ran too long
    // All passes, as they ended (the list keeps only its ends).
    uint64_t passesSolved = 0, passesRejected = 0, passesFailed = 0;
    EchoReduction echoReduction;  // present in TDM FULL files
};

// Builds the summary record by record; memory does not grow with the file
// but by the per-second figures.  The gap and event lists keep
// `keptAtEachEnd` entries at each end (kKeepAll: every one).  Without
// `judgeEcho` it leaves the echo reduction unmeasured (for a run whose
// figures are taken over another's judgement: OtherEchoReduction).
class SummaryBuilder {
public:
    explicit SummaryBuilder(std::size_t keptAtEachEnd = kKeptAtEachEnd, bool judgeEcho = true);
    ~SummaryBuilder();
    void Add(const Record &r);
    // The same, and `otherSout` (another run's Sout of this block: the
    // replay's) summed over the blocks this file's streams judge far-end
    // single talk, for OtherEchoReduction.
    void Add(const Record &r, const Samples &otherSout);
    void MarkTruncated();
    // The figures, once: the builder gives its summary away.
    [[nodiscard]] Summary Finish();
    // After Finish: the echo reduction of the other Sout over the same
    // blocks and seconds as this file's.
    [[nodiscard]] EchoReduction OtherEchoReduction() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The figures as rows of text: a name and its value ("echo reduction median",
// "38.2 dB"), in the order `info` prints them.
std::vector<std::pair<std::string, std::string>> SummaryRows(const Summary &s);

// A settings word as the text and JSON show it ("0x001C0006").
std::string Hex(uint32_t word);

}  // namespace diag

#endif  // QUARIX_DIAG_SUMMARY_H
