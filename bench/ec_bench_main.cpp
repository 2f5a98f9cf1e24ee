// ec_bench: the engine against open echo cancellers on telephone scenarios.
//
//   ec_bench [--scenario NAME] [--csv PATH] [--report PATH] [--speech DIR]
//            [--seconds S] [--instructions IMPL=MILLIONS ...] [--card-load PERCENT]
//   ec_bench --smoke [--speech DIR]
//   ec_bench --count IMPL [--seconds S]
//   ec_bench --list
//
// A full run puts every implementation through every scenario, prints the
// side-by-side table with the goals for each kind of talker, the table per
// scenario and the filter's life per scenario, and writes
// one CSV line per implementation and scenario (ec_bench.csv unless --csv
// says otherwise); --report writes the same report to a file as well.
// --instructions and --card-load add figures measured outside the run
// (scripts/ec-bench.sh gives them).  The scenarios on recorded speech read
// the recordings from DIR (codec2-examples' folder unless --speech says
// otherwise); without them the run says why and goes on with the synthetic
// scenarios.  --seconds shortens every scenario of a full run (a quick check
// of the whole; the path change and double talk fall out when they no longer
// fit).  --smoke runs every implementation through one short scenario of
// each kind of talker.  --count runs one implementation (or "pass",
// the pass-through) through the first S seconds (default 10) of the first
// scenario and nothing else, for callgrind; --list names the implementations.
// Exits 1 when an implementation fails, 2 on a wrong option.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ec_bench_impl.h"
#include "bench/ec_bench_report.h"
#include "bench/ec_bench_run.h"
#include "bench/ec_bench_speech.h"
#include "service/svc_context.h"
#include "simcard/signals.h"

namespace {

using namespace ecbench;

int Usage() {
    std::fprintf(stderr,
                 "usage: ec_bench [--scenario NAME] [--csv PATH] [--report PATH] [--speech DIR]\n"
                 "                [--seconds S] [--instructions IMPL=MILLIONS ...] [--card-load PERCENT]\n"
                 "       ec_bench --smoke [--speech DIR]\n"
                 "       ec_bench --count IMPL [--seconds S]\n"
                 "       ec_bench --list\n");
    return 2;
}

bool ParseNumber(const char *text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// The scenario cut to `seconds`: the double talk and the path change keep
// their times while they fit, and fall out when they do not.
void Shorten(Scenario *s, double seconds) {
    Timeline &t = s->timeline;
    t.seconds = seconds;
    s->spec.seconds = seconds;
    if (t.doubleTalkTo > seconds) {
        t.doubleTalkFrom = t.doubleTalkTo = seconds;
        s->spec.nearOn.clear();
    }
    if (t.changeAt >= seconds) {
        t.changeAt = seconds;
        s->spec.change = simcard::PathChange::None;
    }
}

int Count(const char *name, double seconds) {
    std::unique_ptr<EcImplementation> impl;
    if (std::strcmp(name, "pass") == 0) {
        impl = MakePassThrough();
    } else if (const ImplementationInfo *info = FindImplementation(name)) {
        impl = info->make();
    }
    if (!impl) {
        std::fprintf(stderr, "ec_bench: no implementation %s\n", name);
        return 1;
    }
    simcard::ScenarioSpec spec = Scenarios(nullptr)[0].spec;
    spec.seconds = seconds;
    const simcard::ScenarioStreams streams = simcard::MakeScenario(spec);
    const int n = static_cast<int>(streams.sin.size()) / impl->FrameSamples() * impl->FrameSamples();
    std::vector<int16_t> sout(static_cast<size_t>(n));
    const int status = EcBenchCountedRun(impl.get(), streams.rin.data(), streams.sin.data(), sout.data(), n);
    std::printf("%s: %d samples, status %d\n", name, n, status);
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    const char *only = nullptr;
    const char *csv = nullptr;
    const char *report = nullptr;
    const char *count = nullptr;
    double seconds = 0.0;
    const char *speechDir = kSpeechDir;
    Extras extras;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--list") {
            for (const ImplementationInfo &info : Implementations()) std::printf("%s\n", info.name);
            return 0;
        } else if (option == "--smoke") {
            smoke = true;
        } else if (option == "--scenario" && hasValue) {
            only = argv[++i];
        } else if (option == "--csv" && hasValue) {
            csv = argv[++i];
        } else if (option == "--report" && hasValue) {
            report = argv[++i];
        } else if (option == "--speech" && hasValue) {
            speechDir = argv[++i];
        } else if (option == "--count" && hasValue) {
            count = argv[++i];
        } else if (option == "--seconds" && hasValue) {
            if (!ParseNumber(argv[++i], &seconds) || seconds <= 0.0 || seconds > 600.0) return Usage();
        } else if (option == "--instructions" && hasValue) {
            const std::string value = argv[++i];
            const size_t cut = value.find('=');
            double millions = 0.0;
            if (cut == std::string::npos || !ParseNumber(value.c_str() + cut + 1, &millions)) return Usage();
            extras.megaInstructions[value.substr(0, cut)] = millions;
        } else if (option == "--card-load" && hasValue) {
            if (!ParseNumber(argv[++i], &extras.cardPercent16)) return Usage();
        } else {
            return Usage();
        }
    }
    if (count != nullptr) return Count(count, seconds > 0.0 ? seconds : 10.0);

    Speech speech;
    std::string noSpeech;
    const bool haveSpeech = LoadSpeech(speechDir, &speech, &noSpeech);
    if (!haveSpeech) {
        noSpeech = "No scenarios on recorded speech: " + noSpeech + ".";
        std::fprintf(stderr, "ec_bench: %s\n", noSpeech.c_str());
    }
    std::vector<Scenario> scenarios;
    if (smoke) {
        scenarios = SmokeScenarios(haveSpeech ? &speech : nullptr);
    } else {
        for (Scenario s : Scenarios(haveSpeech ? &speech : nullptr)) {
            if (only != nullptr && std::strcmp(only, s.name) != 0) continue;
            if (seconds > 0.0) Shorten(&s, seconds);
            scenarios.push_back(s);
        }
        if (scenarios.empty()) {
            std::fprintf(stderr, "ec_bench: no scenario %s\n", only);
            return 2;
        }
        if (csv == nullptr) csv = "ec_bench.csv";
    }

    std::vector<Figures> all;
    int failures = 0;
    for (const Scenario &s : scenarios) {
        for (const ImplementationInfo &info : Implementations()) {
            Figures figures;
            std::string error;
            if (!RunScenario(info, s, &figures, &error)) {
                std::fprintf(stderr, "ec_bench: %s on %s: %s\n", info.name, s.name, error.c_str());
                ++failures;
                continue;
            }
            all.push_back(figures);
        }
    }
    auto print = [&](std::FILE *out) {
        const Timeline &t = scenarios[0].timeline;
        std::fprintf(out, "Scenarios, %.0f s each: far end alone", t.seconds);
        if (t.doubleTalkTo > t.doubleTalkFrom) {
            std::fprintf(out, ", double talk from %.0f to %.0f s, far end alone", t.doubleTalkFrom, t.doubleTalkTo);
        }
        if (t.changeAt < t.seconds) std::fprintf(out, ", the path changes at %.0f s, far end alone", t.changeAt);
        std::fprintf(out, ".  ours-service runs the service's own %d ms tail: an echo later than that counts as beyond its tail.\n\n",
                     kSvcDefaultTailLength);
        for (const Scenario &s : scenarios) std::fprintf(out, "- `%s`: %s\n", s.name, s.what.c_str());
        if (!noSpeech.empty()) std::fprintf(out, "\n%s\n", noSpeech.c_str());
        std::fprintf(out, "\nLatency probed (samples):");
        for (const ImplementationInfo &info : Implementations()) {
            const auto f = std::find_if(all.begin(), all.end(), [&](const Figures &x) { return x.implementation == info.name; });
            if (f != all.end()) std::fprintf(out, " %s %d;", info.name, f->latencySamples);
        }
        std::fprintf(out, "\n\n");
        PrintReport(out, all, extras);
    };
    print(stdout);
    if (report != nullptr) {
        std::FILE *file = std::fopen(report, "w");
        if (file == nullptr) {
            std::fprintf(stderr, "ec_bench: cannot write %s\n", report);
            return 1;
        }
        print(file);
        if (std::fclose(file) != 0) return 1;
    }
    if (csv != nullptr && !WriteCsv(csv, all)) {
        std::fprintf(stderr, "ec_bench: cannot write %s\n", csv);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
