#include "bench/ec_bench_run.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "simcard/echo_metrics.h"

namespace ecbench {
namespace {

using simcard::PathChange;

constexpr int kRate = simcard::kSampleRate;
constexpr int kWindow = kRate / 10;        // 100 ms
constexpr int kMaxLatency = 1024;          // samples searched by the probe
constexpr double kThresholdDb = 20.0;      // convergence and recovery
constexpr double kDownDb = -6.0;           // a 100 ms frame this far down has lost the near end
constexpr double kHoldS = 1.0;
constexpr double kSteadyS = 4.0;           // the steady span before the double talk
constexpr double kAfterS = 3.0;            // the span after it
constexpr double kChangeSpanS = 0.5;       // each figure after the change, centred on its time
// Line noise of a noisy line, and the level of a low far end.
constexpr double kNoisyDbfs = -55.0;
constexpr double kQuietDbfs = -200.0;      // no line noise at all
constexpr double kNoiseMarginDb = 3.0;
constexpr double kNormalFarDbfs = -20.0;
constexpr double kLowFarDbfs = -30.0;

int Samples(double seconds) { return static_cast<int>(std::lround(seconds * kRate)); }

struct Line {
    int delayMs;
    double erlDb;
    bool noisy = false;
    bool muLaw = false;
    bool lowFar = false;
    PathChange change = PathChange::Shape;
    int changeDelayMs = 0;
    simcard::FarKind far = simcard::FarKind::Talker;  // of the synthetic scenario
};

// What a line is, in words: "40 ms, ERL 6 dB, mu-law, new hybrid".
std::string Describe(const Line &line, bool inReach) {
    char text[160];
    int at = std::snprintf(text, sizeof text, "%d ms%s, ERL %.0f dB", line.delayMs,
                           inReach ? "" : " (beyond the 128 ms tail)", line.erlDb);
    auto add = [&](const char *format, auto... values) {
        at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), format, values...);
    };
    if (line.noisy) add(", line noise %.0f dBFS", kNoisyDbfs);
    if (line.muLaw) add(", mu-law");
    if (line.lowFar) add(", far end %.0f dBFS", kLowFarDbfs);
    if (line.far == simcard::FarKind::Voiced) add(", voiced far end");
    if (line.far == simcard::FarKind::Composite) add(", composite source far end");
    switch (line.change) {
        case PathChange::Polarity: add(", polarity flip"); break;
        case PathChange::Shape: add(", new hybrid"); break;
        case PathChange::Delay: add(", delay to %d ms", line.changeDelayMs); break;
        case PathChange::None: break;
    }
    return text;
}

// A recording rotated to start some way in, so that the scenarios on one
// set of talkers do not all start on the same word.
std::vector<int16_t> Rotated(const std::vector<int16_t> &x, uint32_t seed) {
    std::vector<int16_t> y = x;
    if (!y.empty()) std::rotate(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(seed * 10357u % y.size()), y.end());
    return y;
}

// The talkers of a scenario: synthetic without `speech`; with it, the far
// end from one set of talkers and the near end from the other, the sets
// taking turns from one scenario to the next.
Scenario MakeScenario(const char *name, uint32_t seed, const Line &line, const Timeline &timeline, bool inReach,
                      const Speech *speech = nullptr) {
    simcard::ScenarioSpec spec;
    spec.seed = seed;
    spec.seconds = timeline.seconds;
    spec.far = line.far;
    spec.farDbfs = line.lowFar ? kLowFarDbfs : kNormalFarDbfs;
    spec.bulkDelay = Samples(line.delayMs / 1000.0);
    spec.shape = static_cast<int>(seed % simcard::kHybridShapes);
    spec.erlDb = line.erlDb;
    spec.lineNoiseDbfs = line.noisy ? kNoisyDbfs : kQuietDbfs;
    if (timeline.doubleTalkTo > timeline.doubleTalkFrom) spec.nearOn = {{timeline.doubleTalkFrom, timeline.doubleTalkTo}};
    spec.nearReEchoDb = 0.0;
    spec.change = timeline.changeAt < timeline.seconds ? line.change : PathChange::None;
    spec.changeAt_s = timeline.changeAt;
    spec.changeShape = (spec.shape + 3) % simcard::kHybridShapes;
    spec.changeDelay = Samples(line.changeDelayMs / 1000.0);
    spec.muLaw = line.muLaw;
    Line described = line;
    described.change = spec.change;
    std::string what = Describe(described, inReach);
    if (speech != nullptr) {
        const bool turn = seed % 2 == 0;
        spec.far = simcard::FarKind::Recorded;
        spec.farRecorded = Rotated(turn ? speech->second : speech->first, seed);
        spec.nearRecorded = turn ? speech->first : speech->second;
        what += std::string(", recorded speech: far end ") + (turn ? speech->secondTalkers : speech->firstTalkers) +
                ", near end " + (turn ? speech->firstTalkers : speech->secondTalkers);
    }
    const int echoMs = std::max(line.delayMs, spec.change == PathChange::Delay ? line.changeDelayMs : 0);
    return {name, what, spec, timeline, inReach, echoMs, line.noisy, speech != nullptr};
}

struct NamedLine {
    const char *name;
    const char *speechName;  // none: a far end that recorded speech would replace
    uint32_t seed;
    Line line;
    bool inReach;
};

// Delays avoid whole multiples of 128 samples.
const NamedLine kLines[] = {
    {"d5-erl6", "speech-d5-erl6", 1, {5, 6, false, false, false, PathChange::Polarity}, true},
    {"d40-erl6", "speech-d40-erl6", 2, {40, 6}, true},
    {"d40-erl12", "speech-d40-erl12", 3, {40, 12}, true},
    {"d100-erl6", "speech-d100-erl6", 4, {100, 6, false, false, false, PathChange::Delay, 75}, true},
    {"d40-erl6-noisy", "speech-d40-erl6-noisy", 5, {40, 6, true}, true},
    {"d40-erl6-mulaw", "speech-d40-erl6-mulaw", 6, {40, 6, false, true}, true},
    {"d40-erl6-low", "speech-d40-erl6-low", 7, {40, 6, false, false, true}, true},
    {"d100-erl12-mulaw-low", "speech-d100-erl12-mulaw-low", 8, {100, 12, false, true, true, PathChange::Polarity}, true},
    {"beyond-tail", "speech-beyond-tail", 9, {150, 6}, false},
    {"beyond-tail-voiced", nullptr, 10,
     {150, 6, false, false, false, PathChange::Shape, 0, simcard::FarKind::Voiced}, false},
    {"beyond-tail-css", nullptr, 11,
     {140, 6, false, false, false, PathChange::Shape, 0, simcard::FarKind::Composite}, false},
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

size_t At(double seconds) { return static_cast<size_t>(Samples(seconds)); }

// The telephone-band echo reduction over [from, to) (cut at the end of the
// aligned output), or NaN where the echo is below the floor of the windows.
double ErleOver(const std::vector<double> &echo, const std::vector<double> &residual, size_t from, size_t to) {
    to = std::min(to, echo.size());
    if (to < from + kWindow) return kNone;
    if (simcard::LevelDbfs(echo, from, to) < simcard::kEchoFloorDbfs) return kNone;
    return simcard::SteadyErleDb(echo, residual, from, to);
}

std::string Number0(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// A time to 20 dB held 1 s: NaN (never there) becomes kNever.
double Reached(double seconds) { return std::isnan(seconds) ? kNever : seconds; }

}  // namespace

std::vector<Scenario> Scenarios(const Speech *speech) {
    const Timeline t;
    std::vector<Scenario> scenarios;
    for (const NamedLine &l : kLines) scenarios.push_back(MakeScenario(l.name, l.seed, l.line, t, l.inReach));
    if (speech != nullptr) {
        for (const NamedLine &l : kLines) {
            if (l.speechName == nullptr) continue;
            scenarios.push_back(MakeScenario(l.speechName, l.seed, l.line, t, l.inReach, speech));
        }
    }
    return scenarios;
}

std::vector<Scenario> SmokeScenarios(const Speech *speech) {
    Timeline t;
    t.seconds = 6.0;
    t.doubleTalkFrom = 4.0;
    t.doubleTalkTo = 5.0;
    t.changeAt = t.seconds;
    std::vector<Scenario> scenarios = {MakeScenario("smoke", 2, {40, 6}, t, true)};
    if (speech != nullptr) scenarios.push_back(MakeScenario("smoke-speech", 2, {40, 6}, t, true, speech));
    return scenarios;
}

extern "C" int EcBenchCountedRun(EcImplementation *impl, const int16_t *rin, const int16_t *sin, int16_t *sout, int n) {
    return impl->Process(rin, sin, sout, n);
}

bool RunScenario(const ImplementationInfo &info, const Scenario &scenario, Figures *figures, std::string *error) {
    const Timeline &tl = scenario.timeline;
    const simcard::ScenarioStreams streams = simcard::MakeScenario(scenario.spec);
    Figures f;
    f.implementation = info.name;
    f.scenario = scenario.name;
    f.inReach = scenario.inReach && scenario.echoMs < info.tailMs;
    f.noisy = scenario.noisy;
    f.speech = scenario.speech;

    // Latency, on an instance of its own.
    std::unique_ptr<EcImplementation> probe = info.make();
    if (!probe) {
        *error = "could not be created";
        return false;
    }
    int status = 0;
    f.latencySamples = simcard::ProbeLatency(
        [&](const int16_t *rin, const int16_t *sin, int16_t *sout, int n) {
            if (status == 0) status = probe->Process(rin, sin, sout, n);
        },
        probe->FrameSamples(), kMaxLatency);
    if (status != 0 || f.latencySamples < 0) {
        *error = status != 0 ? "failed with status " + std::to_string(status) : "no latency found";
        return false;
    }

    // The run, timed.
    std::unique_ptr<EcImplementation> impl = info.make();
    if (!impl) {
        *error = "could not be created";
        return false;
    }
    const int frame = impl->FrameSamples();
    const int n = static_cast<int>(streams.sin.size()) / frame * frame;
    std::vector<int16_t> sout(static_cast<size_t>(n));
    const double before = ThreadCpuSeconds();
    status = EcBenchCountedRun(impl.get(), streams.rin.data(), streams.sin.data(), sout.data(), n);
    const double cpu = ThreadCpuSeconds() - before;
    if (status != 0) {
        *error = "failed with status " + std::to_string(status);
        return false;
    }
    f.cpuMsPerChannelS = 1000.0 * cpu / (static_cast<double>(n) / kRate);

    // Everything in the telephone band, Sout aligned; what lies past the end
    // of the aligned output is not measured.
    const size_t length = static_cast<size_t>(n - f.latencySamples);
    auto band = [length](std::vector<double> x) {
        x.resize(length);
        return simcard::TelephoneBand(x);
    };
    const std::vector<double> echo = band(streams.echo);
    const std::vector<double> nearEnd = band(streams.nearEnd);
    const std::vector<double> out = band(simcard::AlignOutput(sout, f.latencySamples, length));
    // What is left of the echo: of a linear filter, Sout less the near end
    // and the line noise, both of which it passes; of a canceller with
    // suppression, all of Sout but the near end.
    std::vector<double> kept = nearEnd;
    if (info.linear) {
        const std::vector<double> noise = band(streams.noise);
        for (size_t t = 0; t < length; ++t) kept[t] += noise[t];
    }
    const std::vector<double> residual = simcard::Residual(out, kept);
    // On a noisy line a window is measured only where its echo stands far
    // enough over the noise for a canceller that keeps the noise to show the
    // threshold.
    const double floorDbfs = std::max(simcard::kEchoFloorDbfs, scenario.spec.lineNoiseDbfs + kThresholdDb + kNoiseMarginDb);
    const std::vector<double> windows = simcard::ErleWindows(echo, residual, kWindow, floorDbfs);

    const bool doubleTalk = tl.doubleTalkTo > tl.doubleTalkFrom;
    const double farAloneUntil = doubleTalk ? tl.doubleTalkFrom : tl.seconds;
    const size_t usable = std::min(windows.size(), At(farAloneUntil) / kWindow);
    const std::string underFloor = "the echo stays under the measuring floor (" + Number0(floorDbfs) + " dBFS)";
    auto anyMeasured = [&](size_t from, size_t to) {
        for (size_t i = from; i < std::min(to, windows.size()); ++i) {
            if (!std::isnan(windows[i])) return true;
        }
        return false;
    };
    auto measuredOr = [&](size_t from, size_t to, double seconds) {
        return anyMeasured(from, to) ? Reached(seconds) : kNone;
    };

    const std::span<const double> first(windows.data(), usable);
    f.Set(&Figures::convergenceS, measuredOr(0, usable, simcard::TimeToErle(first, kWindow, kThresholdDb, kRate, kHoldS)),
          underFloor + " before the double talk");
    const double steadyFrom = std::max(0.0, farAloneUntil - kSteadyS);
    f.Set(&Figures::steadyDb, ErleOver(echo, residual, At(steadyFrom), At(farAloneUntil)), underFloor + " over the steady span");
    if (doubleTalk) {
        const size_t from = At(tl.doubleTalkFrom), to = At(tl.doubleTalkTo);
        f.Set(&Figures::dtSdrDb, simcard::NearEndSdrDb(nearEnd, out, from, to), "no near end");
        f.Set(&Figures::dtGainDb, simcard::NearEndGainDb(nearEnd, out, from, to), "no near end");
        const double down = simcard::NearEndFramesDown(nearEnd, out, from, to, static_cast<size_t>(kWindow), kDownDb);
        f.Set(&Figures::dtDownPct, 100.0 * down, "no near end");
        const double after = ErleOver(echo, residual, to, At(tl.doubleTalkTo + kAfterS));
        f.Set(&Figures::dtDropDb, f.steadyDb - after,
              std::isnan(f.steadyDb) ? "no steady figure before the double talk"
                                     : underFloor + " after the double talk");
    } else {
        for (double Figures::*field : {&Figures::dtSdrDb, &Figures::dtGainDb, &Figures::dtDownPct, &Figures::dtDropDb}) {
            f.Set(field, kNone, "no double talk in this scenario");
        }
    }
    if (streams.changeSample >= 0) {
        const double change = tl.changeAt;
        auto after = [&](double Figures::*field, double s) {
            f.Set(field, ErleOver(echo, residual, At(change + s - kChangeSpanS / 2), At(change + s + kChangeSpanS / 2)),
                  underFloor + " there");
        };
        after(&Figures::change05Db, 0.5);
        after(&Figures::change1Db, 1.0);
        after(&Figures::change2Db, 2.0);
        const size_t changeWindow = static_cast<size_t>(streams.changeSample) / kWindow;
        f.Set(&Figures::recoveryS,
              measuredOr(changeWindow, windows.size(),
                         simcard::TimeToErle(windows, kWindow, kThresholdDb, kRate, kHoldS,
                                             static_cast<size_t>(streams.changeSample))),
              underFloor + " after the path change");
    } else {
        for (double Figures::*field :
             {&Figures::change05Db, &Figures::change1Db, &Figures::change2Db, &Figures::recoveryS}) {
            f.Set(field, kNone, "no path change in this scenario");
        }
    }
    // The worst 100 ms window of the far end alone (in double talk the near
    // end's own distortion would count): where a canceller adds echo.
    double worst = kNone;
    for (size_t i = 0; i < windows.size(); ++i) {
        const double from = static_cast<double>(i * kWindow) / kRate, to = from + 0.1;
        if (doubleTalk && to > tl.doubleTalkFrom && from < tl.doubleTalkTo) continue;
        if (!std::isnan(windows[i]) && !(windows[i] >= worst)) worst = windows[i];
    }
    f.Set(&Figures::worstWindowDb, worst, underFloor + " in every window of the far end alone");

    // The filter's life, from a run of its own with the records on.
    if (info.makeRecorded != nullptr) {
        std::unique_ptr<EcImplementation> recorded = info.makeRecorded();
        if (!recorded || recorded->Life() == nullptr) {
            *error = "could not be created with its records on";
            return false;
        }
        status = recorded->Process(streams.rin.data(), streams.sin.data(), sout.data(), n);
        if (status != 0) {
            *error = "with its records on: failed with status " + std::to_string(status);
            return false;
        }
        const FilterLife &life = *recorded->Life();
        f.hasLife = true;
        f.filterInPlaceS = life.firstInPlace < 0 ? kNever : static_cast<double>(life.firstInPlace) / kRate;
        f.filterPasses = life.passes;
        f.filterPlaced = life.placed;
        f.filterSwaps = life.swaps;
        f.filterDivergences = life.divergences;
    }
    *figures = f;
    return true;
}

}  // namespace ecbench
