/*
 * Turns a file's Summary into JSON with nlohmann's ordered_json, so keys come out in the order
 * they are set. The library finds the to_json overloads for Gap, SettingsSeen, EchoReduction and
 * Summary whenever a value is converted to Json, and Summary's overload calls the others. FileJson
 * wraps the result with the file's path and parsed name and dumps it. Figures go through Fixed,
 * which rounds them and turns non-finite values into null.
 */
#include "diag/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace diag {
namespace {

using Json = nlohmann::ordered_json;

// A figure to so many decimals: the number that text reads as, or null when
// it is not finite.
Json Fixed(double value, int decimals = 3) {
    // The value is printed, then read back: 1.23456 with 3 decimals becomes the text 1.235 and
    // then the double nearest it. JSON has no NaN or infinity, hence null.
    if (!std::isfinite(value)) return nullptr;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::strtod(text, nullptr);
}

// An absent figure is null; this overload has no default for decimals.
Json Fixed(const std::optional<double> &value, int decimals) {
    return value ? Fixed(*value, decimals) : Json(nullptr);
}


// An event of one of the lists; `codeName` names its code ("status", "code").
Json EventJson(const TimedEvent &t, const char *codeName) {
    // A partition or iteration count below zero, or an absent start, is left out rather than
    // written.
    Json o = {{"second", Fixed(t.second)}, {"counter", t.counter}};
    o[codeName] = t.code;
    if (t.partition >= 0) o["partition"] = t.partition;
    if (t.startSecond) o["startSecond"] = Fixed(*t.startSecond);
    if (t.iterations >= 0) o["iterations"] = t.iterations;
    o["text"] = t.text;
    return o;
}

// The event's code holds its Side; phaseReversals is true only for detector status 2.
Json ToneJson(const TimedEvent &t) {
    return {{"second", Fixed(t.second)},
            {"counter", t.counter},
            {"side", SideName(static_cast<Side>(t.code))},
            {"on", t.on},
            {"status", t.toneStatus},
            {"phaseReversals", t.toneStatus == 2},
            {"text", t.text}};
}

template <typename List, typename F>
Json ListJson(const List &list, F item) {
    // An empty list gives [], never null.
    Json a = Json::array();
    for (const auto &x : list) a.push_back(item(x));
    return a;
}

}  // namespace

void to_json(Json &o, const Gap &g) { o = {{"second", Fixed(g.second)}, {"from", g.from}, {"to", g.to}}; }

void to_json(Json &o, const SettingsSeen &x) {
    o = {{"second", Fixed(x.second)},
         {"tailPartitions", x.tailPartitions},
         {"tailMs", x.tailMs},
         {"delayPartitions", x.delayPartitions},
         {"delayMs", x.delayMs},
         {"defaultErlDb", x.defaultErl},
         {"spareDb", x.spareDb},
         {"flagWord", Hex(x.flagWord)},
         {"nlp", x.flags.nlp},
         {"rinNlp", x.flags.rinNlp},
         {"comfortNoise", x.flags.cn},
         {"rinDcRemoval", x.flags.rinDcRemoval},
         {"sinDcRemoval", x.flags.sinDcRemoval}};
    // A noise reducer's three fields: "soutAnr", "soutAnrRatio", "soutAnrSegregation".
    auto anr = [&o](const std::string &side, bool on, int ratio, int segregation) {
        o[side + "Anr"] = on;
        o[side + "AnrRatio"] = ratio;
        o[side + "AnrSegregation"] = segregation;
    };
    anr("sout", x.flags.soutAnr, x.suppression.soutAnrRatio, x.suppression.soutAnrSegregation);
    anr("rin", x.flags.rinAnr, x.suppression.rinAnrRatio, x.suppression.rinAnrSegregation);
    o["flagWordUndefinedBits"] = x.flags.otherBits;
    o["suppressionWord"] = Hex(x.suppressionWord);
    o["diagModeBits"] = x.suppression.diagMode;
    o["wideBand"] = x.suppression.wideBand;
    o["suppressionWordUndefinedBits"] = x.suppression.otherBits;
}

void to_json(Json &o, const EchoReduction &er) {
    Json perSecond = Json::array();
    // Each second is a number of dB to 2 decimals when measured, the text "Sout silent" when Sout
    // was silent, and null otherwise, so the array mixes three kinds.
    for (const EchoSecond &x : er.perSecond) {
        perSecond.push_back(x.state == EchoSecondState::kMeasured     ? Fixed(x.db, 2)
                            : x.state == EchoSecondState::kSoutSilent ? Json("Sout silent")
                                                                      : Json(nullptr));
    }
    o = {{"measurable", er.measurable},
         {"perSecondDb", std::move(perSecond)},
         {"medianDb", Fixed(er.median, 2)},
         {"worstDb", Fixed(er.worst, 2)},
         {"worstSecond", er.worstSecond ? Json(*er.worstSecond) : Json(nullptr)},
         {"secondsCounted", er.secondsCounted},
         {"secondsSoutSilent", er.secondsSoutSilent}};
}

void to_json(Json &o, const Summary &s) {
    // Makes item writers that share EventJson: divergences and filtersOff name their code "code",
    // the other event lists "status". codeName points at a string literal, so the inner lambda may
    // keep it.
    auto events = [](const char *codeName) {
        return [codeName](const TimedEvent &t) { return EventJson(t, codeName); };
    };
    o = {{"mode", ModeName(s.mode)},
         {"records", s.records},
         {"blocks", s.blocks},
         {"bytes", s.bytes},
         {"seconds", Fixed(s.seconds)},
         {"sampleRate", s.sampleRate},
         {"firstCounter", s.firstCounter},
         {"lastCounter", s.lastCounter},
         {"truncated", s.truncated},
         {"powerDownBlocks", s.powerDownBlocks}};
    // A capped list: its kept entries, and "<name>Omitted", the count of
    // those between its first and last kept, when there are any.
    auto list = [&o](const char *name, const auto &capped, auto item) {
        o[name] = ListJson(capped, item);
        if (capped.omitted() > 0) o[std::string(name) + "Omitted"] = capped.omitted();
    };
    list("gaps", s.gaps, [](const Gap &g) { return Json(g); });
    // The settings are written whole, with no Omitted count.
    o["settings"] = ListJson(s.settings, [](const SettingsSeen &x) { return Json(x); });
    list("passes", s.passes, events("status"));
    list("shadowTests", s.shadowTests, events("status"));
    list("filtersTaken", s.filtersTaken, events("status"));
    list("divergences", s.divergences, events("code"));
    list("filtersOff", s.filtersOff, events("code"));
    list("tones", s.tones, ToneJson);
    o["echoReduction"] = s.echoReduction;
}

std::string FileJson(const std::string &path, const std::optional<FileName> &name, const Summary *summary,
                     int indent) {
    // A null summary marks the file failed and leaves summary null.
    Json o = {{"file", path}, {"failed", summary == nullptr}};
    o["name"] = name ? Json{{"channel", name->channel}, {"start", name->start}, {"suffix", name->suffix}}
                     : Json(nullptr);
    o["summary"] = summary != nullptr ? Json(*summary) : Json(nullptr);
    // Indent of 2, non-ASCII kept as it is, and invalid UTF-8 replaced rather than thrown on.
    const std::string text = o.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    // Each newline is followed by `indent` spaces, which shifts every line but the first so the
    // object can sit at that depth in the caller's output. With indent 4, a key line that starts
    // with 2 spaces starts with 6.
    for (const char c : text) {
        out += c;
        if (c == '\n') out.append(static_cast<std::size_t>(indent), ' ');
    }
    return out;
}

}  // namespace diag
