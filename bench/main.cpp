// dsp_bench: the library's hot rows against their floors and peers.
//
//   build/release/bench/dsp_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
//
// Every row runs five times unless told otherwise and reports its median.
// Rows named "<group>/ours" next to "<group>/<peer>" get a summary of the
// ratios ours/peer.  A row that reports an error (the transforms check their
// output before timing) makes the run fail.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "dsp/core/dispatch.h"

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                ++errors_;
                continue;
            }
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && times_.count(name) == 0)) times_[name] = run.GetAdjustedRealTime();
        }
    }

    // ours/peer for every group that has both, with the copy-only floor.
    void PrintRatios() const {
        std::map<std::string, std::map<std::string, double>> groups;
        for (const auto& [name, time] : times_) {
            const size_t cut = name.rfind('/');
            if (cut != std::string::npos) groups[name.substr(0, cut)][name.substr(cut + 1)] = time;
        }
        bool header = false;
        for (const auto& [group, rows] : groups) {
            const auto ours = rows.find("ours");
            if (ours == rows.end() || rows.size() < 2) continue;
            if (!header) {
                std::printf("\n%-40s %-14s %12s %12s %8s\n", "group", "peer", "ours ns", "peer ns", "ratio");
                header = true;
            }
            for (const auto& [peer, time] : rows) {
                if (peer == "ours" || peer == "copy") continue;
                std::printf("%-40s %-14s %12.1f %12.1f %8.2f\n", group.c_str(), peer.c_str(), ours->second, time, ours->second / time);
            }
            if (const auto copy = rows.find("copy"); copy != rows.end()) {
                std::printf("%-40s %-14s %12.1f\n", group.c_str(), "(copy only)", copy->second);
            }
        }
    }

    int errors() const { return errors_; }

private:
    std::map<std::string, double> times_;
    int errors_ = 0;
};

bool Given(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Rows without a forced build run the build chosen for this processor.
    static_cast<void>(DspDispatchInit());
    RegisterDotProductBenchmarks();
    RegisterEngineKernelBenchmarks();
#if defined(QUARIX_BENCH_FFT)
    RegisterFftBenchmarks();
#endif
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    if (!Given(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions);
        args.push_back(aggregatesOnly);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    if (reporter.errors() > 0) {
        std::fprintf(stderr, "%d rows reported an error\n", reporter.errors());
        return 1;
    }
    return 0;
}
