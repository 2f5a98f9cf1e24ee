#include "diag/summary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>

#include "diag/talk_judge.h"

namespace diag {
namespace {

constexpr uint32_t kBlockStep = kBlockSamples;
// Lists longer than this print their first and last few.
constexpr std::size_t kListed = 8;
constexpr std::size_t kEnds = 3;
// The latency from Sin to Sout is found over one block in this many: enough
// to find it within a second, at a quarter of the cost.
constexpr int kLatencyEvery = 4;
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

int32_t Square(int16_t v) { return int32_t{v} * v; }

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

// Echo reduction, per 8000 samples: the energies of Sin and Sout (and of
// another run's Sout) over the blocks of far-end single talk, and the blocks
// as judged.
struct EchoSums {
    double sin = 0, sout = 0, otherSout = 0;
    int blocks = 0, farSingle = 0, doubleTalk = 0, nearOnly = 0;

    EchoSums &operator+=(const EchoSums &o) {
        sin += o.sin;
        sout += o.sout;
        otherSout += o.otherSout;
        blocks += o.blocks;
        farSingle += o.farSingle;
        doubleTalk += o.doubleTalk;
        nearOnly += o.nearOnly;
        return *this;
    }
};

}  // namespace

struct SummaryBuilder::State {
    Summary s;
    EventTracker tracker;
    uint64_t offset = 0;  // samples since the first record, by the counter
    bool bypass = false;
    // Echo reduction, per 8000 samples: the energies of Sin and Sout over
    // the blocks of far-end single talk, and the blocks as judged.
    // By the second of the 8 kHz counter, only those with records: memory
    // goes with the records, not with the counter's span (a file whose
    // counter leaps cannot make it grow).
    std::map<uint64_t, EchoSums> seconds;
    // Blocks taken, waiting for the judgement of their talk (which comes
    // some blocks later).
    struct Pending {
        uint64_t second;
        double sin, sout, otherSout;
    };
    std::deque<Pending> pending;
    // The engine's Sout follows its Sin by a few samples (its output
    // filter): a block's Sin is set against the Sout that came of it, at
    // the latency.  The latency is the peak of the cross-correlation of Sin
    // and Sout over the file so far (near-end talk and line noise pass
    // through, late); each block waits for the next one's first samples.
    struct Held {
        uint64_t second = 0;
        double sin = 0;
        Samples sinSamples{}, sout{}, other{};
        bool haveOther = false;
    };
    std::optional<Held> held;
    double correlation[kMostSoutLatency + 1] = {};
    int latency = 0;
    int sinceCorrelated = kLatencyEvery;  // blocks since the last taken into it (the first is)
    TalkJudge judge;
    bool judgeEcho = true;
    bool haveOther = false;              // some block came with another run's Sout
    const Samples *otherSout = nullptr;  // of the block being added
    struct EchoReduction other;

    void Decide(const Pending &p, const Talk &talk);
    void Release(const Samples *next);
    void Drain();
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
        judge.SetReach(seen.tailPartitions + seen.delayPartitions);
        if (SampleRateOf(*e.settings) != kSampleRate) s.sampleRate = SampleRateOf(*e.settings);
    }
}

// The block's talk as Rin and Sin tell it (TalkJudge); Sout, the engine's
// answer, is what is measured.
void SummaryBuilder::State::EchoReduction(const Record &r, bool afterGap) {
    if (!r.rin || !r.sin || !r.sout) return;
    judge.Add(*r.rin, *r.sin, afterGap);
    Release(afterGap ? nullptr : &*r.sout);
    Held &h = held.emplace();
    h.second = offset / kSampleRate;
    h.sin = Energy(*r.sin);
    h.sinSamples = *r.sin;
    h.sout = *r.sout;
    h.haveOther = otherSout != nullptr;
    if (h.haveOther) h.other = *otherSout;
    Drain();
}

// The held block's Sout energy at the latency, from its own Sout and the
// first samples of the next block's (`next`; none after a gap or at the end:
// its own last samples stand in for them).  The replay's Sout is taken at
// the same latency: it comes of the same engine.
void SummaryBuilder::State::Release(const Samples *next) {
    if (!held) return;
    const Held &h = *held;
    // Sin against Sout at each latency, over every kLatencyEvery-th block
    // (the next block's Sout completes it).
    if (next != nullptr && ++sinceCorrelated >= kLatencyEvery) {
        sinceCorrelated = 0;
        // In 16 bits, so that the products go in whole vectors.
        int16_t in[kBlockSamples], out[kBlockSamples + kMostSoutLatency];
        for (int n = 0; n < kBlockSamples; ++n) {
            in[n] = h.sinSamples[static_cast<std::size_t>(n)];
            out[n] = h.sout[static_cast<std::size_t>(n)];
        }
        for (int n = 0; n < kMostSoutLatency; ++n) out[kBlockSamples + n] = (*next)[static_cast<std::size_t>(n)];
        for (int lag = 0; lag <= kMostSoutLatency; ++lag) {
            // Each product is below 2^30, a block's 32 of them below 2^35.
            int64_t sum = 0;
            for (int n = 0; n < kBlockSamples; ++n) sum += int32_t{in[n]} * out[n + lag];
            correlation[lag] += static_cast<double>(sum);
        }
        latency = static_cast<int>(std::max_element(std::begin(correlation), std::end(correlation)) -
                                   std::begin(correlation));
    }
    // In integers: every partial sum is a whole number of at most 2^35, as
    // exact as in a double and quicker to add.
    const auto late = [this](const Samples &own, const Samples *following) {
        int64_t sum = 0;
        for (int n = latency; n < kBlockSamples; ++n) sum += Square(own[static_cast<std::size_t>(n)]);
        for (int n = 0; n < latency; ++n)
            sum += Square(following != nullptr ? (*following)[static_cast<std::size_t>(n)]
                                               : own[static_cast<std::size_t>(kBlockSamples - latency + n)]);
        return static_cast<double>(sum);
    };
    const Samples *nextOther = next != nullptr ? otherSout : nullptr;
    pending.push_back(Pending{h.second, h.sin, late(h.sout, next), h.haveOther ? late(h.other, nextOther) : 0.0});
    held.reset();
}

void SummaryBuilder::State::Drain() {
    for (Talk talk; !pending.empty() && judge.Next(talk); pending.pop_front()) Decide(pending.front(), talk);
}

void SummaryBuilder::State::Decide(const Pending &p, const Talk &talk) {
    EchoSums &second = seconds[p.second];
    ++second.blocks;
    if (talk.near) {
        ++(talk.far ? second.doubleTalk : second.nearOnly);
        return;
    }
    if (!talk.far) return;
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

SummaryBuilder::SummaryBuilder(std::size_t keptAtEachEnd, bool judgeEcho) : state_(std::make_unique<State>()) {
    state_->judgeEcho = judgeEcho;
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
    if (st.judgeEcho && !r.residualFill) st.EchoReduction(r, gap);  // a power-down block passes its streams unchanged
}

void SummaryBuilder::Add(const Record &r, const Samples &otherSout) {
    state_->otherSout = &otherSout;
    state_->haveOther = true;
    Add(r);
    state_->otherSout = nullptr;
}

EchoReduction SummaryBuilder::OtherEchoReduction() const { return state_->other; }

void SummaryBuilder::MarkTruncated() { state_->s.truncated = true; }

Summary SummaryBuilder::Finish() {
    State &st = *state_;
    Summary s = std::move(st.s);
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
    st.Release(nullptr);
    st.judge.Finish();
    st.Drain();
    st.pending.clear();
    EchoReduction &er = s.echoReduction;
    er.measurable = s.mode == Mode::kTdmFull;
    if (!er.measurable) return s;
    // The energies were kept per 8000 samples: a second at 16 kHz is two.
    const uint64_t per = static_cast<uint64_t>(s.sampleRate / kSampleRate);
    std::map<uint64_t, EchoSums> merged;
    for (const auto &[k, v] : st.seconds) merged[k / per] += v;
    const auto listed = static_cast<uint64_t>(std::min(std::ceil(s.seconds), static_cast<double>(kMostSecondsListed)));
    st.other = er;
    FillEchoReduction(merged, per, listed, false, er);
    if (st.haveOther) FillEchoReduction(merged, per, listed, true, st.other);
    return s;
}

std::string Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
    return text;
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
