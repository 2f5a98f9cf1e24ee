#include "diag/summary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <map>

#include "diag/talk_judge.h"

namespace diag {
namespace {

constexpr uint32_t kBlockStep = kBlockSamples;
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
    // Blocks taken, waiting for the judgement of their talk (which comes
    // some blocks later).
    struct Pending {
        uint64_t second;
        double sin, sout, otherSout;
    };
    std::deque<Pending> pending;
    TalkJudge judge;
    const Samples *otherSout = nullptr;  // of the block being added
    struct EchoReduction other;

    void Decide(const Pending &p, const Talk &talk);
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
            for (auto t = s.shadowTests.rbegin(); t != s.shadowTests.rend(); ++t) {
                if (t->counter != e.filterTakenCounter) continue;
                t->text = "swapped (its outcome overwritten by a correlation check in the same block)";
                t->partition = e.filterPartition;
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
        if (seen.suppression.wideBand == 1) s.sampleRate = 2 * kSampleRate;
    }
}

// The block's talk as Rin and Sin tell it (TalkJudge); Sout, the engine's
// answer, is what is measured.
void SummaryBuilder::State::EchoReduction(const Record &r, bool afterGap) {
    if (!r.rin || !r.sin || !r.sout) return;
    judge.Add(*r.rin, *r.sin, afterGap);
    pending.push_back(
        Pending{offset / kSampleRate, Energy(*r.sin), Energy(*r.sout), otherSout ? Energy(*otherSout) : 0.0});
    Drain();
}

void SummaryBuilder::State::Drain() {
    for (Talk talk; !pending.empty() && judge.Next(talk); pending.pop_front()) Decide(pending.front(), talk);
}

void SummaryBuilder::State::Decide(const Pending &p, const Talk &talk) {
    Second &second = seconds[p.second];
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

SummaryBuilder::SummaryBuilder() : state_(std::make_unique<State>()) {}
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
    st.judge.Finish();
    st.Drain();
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
void List(Rows &rows, const std::string &name, const std::vector<TimedEvent> &list, const std::string &counted) {
    rows.emplace_back(name, list.empty() ? "none" : std::to_string(list.size()) + counted);
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list.size() > kListed && k == kEnds)
            rows.emplace_back("", "... " + std::to_string(list.size() - 2 * kEnds) + " more (all in --json)");
        if (list.size() > kListed && k >= kEnds && k < list.size() - kEnds) continue;
        rows.emplace_back("", EventText(list[k]));
    }
}

std::string PassCounts(const std::vector<TimedEvent> &passes) {
    int solved = 0, failed = 0, rejected = 0;
    for (const TimedEvent &t : passes) {
        if (t.code == kStatusSolved) {
            ++solved;
        } else if (CorrelationFailed(t.code)) {
            ++failed;
        } else {
            ++rejected;
        }
    }
    return ": " + std::to_string(solved) + " solved, " + std::to_string(rejected) + " rejected, " +
           std::to_string(failed) + " failed the correlation check";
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
    rows.emplace_back("gaps", s.gaps.empty() ? "none" : std::to_string(s.gaps.size()));
    for (std::size_t k = 0; k < s.gaps.size(); ++k) {
        if (s.gaps.size() > kListed && k == kEnds)
            rows.emplace_back("", "... " + std::to_string(s.gaps.size() - 2 * kEnds) + " more (all in --json)");
        if (s.gaps.size() > kListed && k >= kEnds && k < s.gaps.size() - kEnds) continue;
        const Gap &g = s.gaps[k];
        rows.emplace_back("", Format("%9.3f s  ", g.second) + "counter " + std::to_string(g.from) + " to " +
                                  std::to_string(g.to));
    }
    if (s.settings.empty()) rows.emplace_back("settings", "none recorded");
    for (const SettingsSeen &x : s.settings) SettingsRows(rows, x);
    List(rows, "estimation passes", s.passes, PassCounts(s.passes));
    List(rows, "shadow tests", s.shadowTests, "");
    List(rows, "filters taken", s.filtersTaken, "");
    List(rows, "divergences", s.divergences, "");
    List(rows, "filters switched off", s.filtersOff, "");
    List(rows, "2100 Hz tone events", s.tones, "");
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

// ---- JSON ----

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole UTF-8 sequence passes; anything else is one U+FFFD per byte.
            std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool valid = len > 0 && i + len <= n;
            for (std::size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
            if (valid && len == 3) {
                const unsigned char d = p[i + 1];
                valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogates
            }
            if (valid && len == 4) {
                const unsigned char d = p[i + 1];
                valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
            }
            if (valid) {
                out.append(text, i, len);
                i += len;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + "\"";
}

namespace {

// An object written field by field, one per line.
class JsonObject {
public:
    explicit JsonObject(int indent) : indent_(indent) {}
    JsonObject &Raw(const std::string &name, const std::string &value) {
        text_ += (text_.empty() ? "{\n" : ",\n") + std::string(static_cast<std::size_t>(indent_ + 2), ' ') +
                 JsonString(name) + ": " + value;
        return *this;
    }
    JsonObject &Str(const std::string &name, const std::string &value) { return Raw(name, JsonString(value)); }
    JsonObject &Int(const std::string &name, int64_t value) { return Raw(name, std::to_string(value)); }
    JsonObject &UInt(const std::string &name, uint64_t value) { return Raw(name, std::to_string(value)); }
    JsonObject &Bool(const std::string &name, bool value) { return Raw(name, value ? "true" : "false"); }
    JsonObject &Num(const std::string &name, double value, const char *format = "%.3f") {
        return Raw(name, Number(value, format));
    }
    JsonObject &Num(const std::string &name, const std::optional<double> &value, const char *format = "%.3f") {
        return Raw(name, value ? Number(*value, format) : "null");
    }
    std::string Done() const {
        return (text_.empty() ? "{" : text_ + "\n" + std::string(static_cast<std::size_t>(indent_), ' ')) + "}";
    }
    static std::string Number(double value, const char *format) {
        return std::isfinite(value) ? Format(format, value) : "null";
    }

private:
    int indent_;
    std::string text_;
};

std::string Array(const std::vector<std::string> &items, int indent) {
    if (items.empty()) return "[]";
    std::string text = "[";
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    for (std::size_t k = 0; k < items.size(); ++k) text += (k == 0 ? "\n" : ",\n") + pad + items[k];
    return text + "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "]";
}

std::string EventsJson(const std::vector<TimedEvent> &list, int indent, const char *codeName, bool tones) {
    std::vector<std::string> items;
    for (const TimedEvent &t : list) {
        JsonObject o(indent + 2);
        o.Num("second", t.second).UInt("counter", t.counter);
        if (tones) {
            o.Str("side", SideName(static_cast<Side>(t.code))).Bool("on", t.on).Int("status", t.toneStatus);
            o.Bool("phaseReversals", t.toneStatus == 2);
        } else {
            o.Int(codeName, t.code);
            if (t.partition >= 0) o.Int("partition", t.partition);
            if (t.startSecond) o.Num("startSecond", *t.startSecond);
            if (t.iterations >= 0) o.Int("iterations", t.iterations);
        }
        o.Str("text", t.text);
        items.push_back(o.Done());
    }
    return Array(items, indent);
}

std::string SettingsJson(const SettingsSeen &x, int indent) {
    JsonObject o(indent);
    o.Num("second", x.second)
        .Int("tailPartitions", x.tailPartitions)
        .Int("tailMs", x.tailMs)
        .Int("delayPartitions", x.delayPartitions)
        .Int("delayMs", x.delayMs)
        .Int("defaultErlDb", x.defaultErl)
        .Int("spareDb", x.spareDb)
        .Str("flagWord", Hex(x.flagWord))
        .Bool("nlp", x.flags.nlp)
        .Bool("rinNlp", x.flags.rinNlp)
        .Int("comfortNoise", x.flags.cn)
        .Bool("rinDcRemoval", x.flags.rinDcRemoval)
        .Bool("sinDcRemoval", x.flags.sinDcRemoval)
        .Bool("soutAnr", x.flags.soutAnr)
        .Int("soutAnrRatio", x.suppression.soutAnrRatio)
        .Int("soutAnrSegregation", x.suppression.soutAnrSegregation)
        .Bool("rinAnr", x.flags.rinAnr)
        .Int("rinAnrRatio", x.suppression.rinAnrRatio)
        .Int("rinAnrSegregation", x.suppression.rinAnrSegregation)
        .Bool("flagWordUndefinedBits", x.flags.otherBits)
        .Str("suppressionWord", Hex(x.suppressionWord))
        .Int("diagModeBits", x.suppression.diagMode)
        .Int("wideBand", x.suppression.wideBand)
        .Bool("suppressionWordUndefinedBits", x.suppression.otherBits);
    return o.Done();
}

}  // namespace

std::string SummaryJson(const Summary &s, int indent) {
    const int in = indent + 2;
    JsonObject o(indent);
    o.Str("mode", ModeName(s.mode))
        .UInt("records", s.records)
        .UInt("blocks", s.blocks)
        .UInt("bytes", s.bytes)
        .Num("seconds", s.seconds)
        .Int("sampleRate", s.sampleRate)
        .UInt("firstCounter", s.firstCounter)
        .UInt("lastCounter", s.lastCounter)
        .Bool("truncated", s.truncated)
        .UInt("powerDownBlocks", s.powerDownBlocks);
    std::vector<std::string> items;
    for (const Gap &g : s.gaps) {
        JsonObject x(in + 2);
        items.push_back(x.Num("second", g.second).UInt("from", g.from).UInt("to", g.to).Done());
    }
    o.Raw("gaps", Array(items, in));
    items.clear();
    for (const SettingsSeen &x : s.settings) items.push_back(SettingsJson(x, in + 2));
    o.Raw("settings", Array(items, in));
    o.Raw("passes", EventsJson(s.passes, in, "status", false));
    o.Raw("shadowTests", EventsJson(s.shadowTests, in, "status", false));
    o.Raw("filtersTaken", EventsJson(s.filtersTaken, in, "status", false));
    o.Raw("divergences", EventsJson(s.divergences, in, "code", false));
    o.Raw("filtersOff", EventsJson(s.filtersOff, in, "code", false));
    o.Raw("tones", EventsJson(s.tones, in, "side", true));
    const EchoReduction &er = s.echoReduction;
    JsonObject e(in);
    e.Bool("measurable", er.measurable);
    std::string perSecond = "[";
    for (std::size_t k = 0; k < er.perSecond.size(); ++k) {
        const EchoSecond &x = er.perSecond[k];
        perSecond += (k == 0 ? "" : ", ") + (x.state == EchoSecondState::kMeasured     ? JsonObject::Number(x.db, "%.2f")
                                             : x.state == EchoSecondState::kSoutSilent ? JsonString("Sout silent")
                                                                                        : std::string("null"));
    }
    e.Raw("perSecondDb", perSecond + "]")
        .Num("medianDb", er.median, "%.2f")
        .Num("worstDb", er.worst, "%.2f")
        .Raw("worstSecond", er.worstSecond ? std::to_string(*er.worstSecond) : "null")
        .Int("secondsCounted", er.secondsCounted)
        .Int("secondsSoutSilent", er.secondsSoutSilent);
    o.Raw("echoReduction", e.Done());
    return o.Done();
}

}  // namespace diag
