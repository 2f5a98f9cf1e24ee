// ec_bench: the scenarios and one implementation's run through one of them.
//
// Every scenario follows one timeline: far end alone, double talk, far end
// alone, a change of the echo path, far end alone.  They differ in the echo's
// delay (within the 128 ms tail, or beyond it), its return loss, line noise,
// mu-law on both streams and the far end's level; each line comes with
// synthetic talkers and, when the recordings are there, with recorded speech
// (the far end and the near end from different talkers), but the lines of a
// strongly voiced synthetic far end and of a composite source, which a
// recording would replace.
#ifndef QUARIX_BENCH_EC_BENCH_RUN_H
#define QUARIX_BENCH_EC_BENCH_RUN_H

#include <span>
#include <string>

#include "bench/ec_bench_impl.h"
#include "bench/ec_bench_report.h"
#include "bench/ec_bench_speech.h"
#include "simcard/signals.h"

namespace ecbench {

// The timeline, in seconds.
struct Timeline {
    double seconds = 30.0;
    double doubleTalkFrom = 10.0, doubleTalkTo = 14.0;  // none when equal
    double changeAt = 20.0;                             // none when past the end
};

struct Scenario {
    const char *name;
    std::string what;
    simcard::ScenarioSpec spec;  // its seconds, near end and change follow the timeline
    Timeline timeline;
    bool inReach;  // the echo lies within a 128 ms tail
    int echoMs;    // the latest bulk delay of its echo, before or after the path change
    bool noisy;    // line noise caps what a combined figure can show
    bool speech;   // recorded talkers
};

// The named scenarios of a full run, and the short ones of --smoke: those of
// synthetic talkers, then, with `speech`, those of recorded speech.
std::vector<Scenario> Scenarios(const Speech *speech);
std::vector<Scenario> SmokeScenarios(const Speech *speech);

// Runs a fresh instance through the scenario and measures it; a new instance
// has its latency probed first, and ours runs once more with its records on
// for the filter's life.  Every figure is formed on every scenario, or left
// at kNone with the reason.  On failure, returns false with the reason in
// *error.
[[nodiscard]] bool RunScenario(const ImplementationInfo &info, const Scenario &scenario, Figures *figures,
                               std::string *error);

// The whole of one process over a run's streams, for callgrind's count
// (scripts/ec-bench.sh counts the instructions of this function alone).
extern "C" int EcBenchCountedRun(EcImplementation *impl, const int16_t *rin, const int16_t *sin, int16_t *sout,
                                 int n);

}  // namespace ecbench

#endif
