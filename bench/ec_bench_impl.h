// ec_bench: the echo cancellers it compares, each behind one adapter.
//
// An adapter takes Rin (the far end that goes to the line) and Sin (the near
// end with the line's echo in it) and gives Sout, in the implementation's own
// frame: ours 32 samples per call, speexdsp 160, WebRTC 10 ms (80).  No
// implementation is told where the echo lies; the bench learns each one's
// latency from its output (bench/ec_bench_run.h) and aligns Sout on it.
//
// Each peer lives in its own translation unit and is linked into ec_bench
// only, never into quarixd or quarixd-sim.
#ifndef QUARIX_BENCH_EC_BENCH_IMPL_H
#define QUARIX_BENCH_EC_BENCH_IMPL_H

#include <cstdint>
#include <memory>
#include <span>

namespace ecbench {

// The linear filter's life as the engine's diagnostic records tell it.
struct FilterLife {
    int64_t firstInPlace = -1;  // sample at which an estimation pass first put a filter in place
    int passes = 0;             // estimation passes
    int placed = 0;             // passes that put a filter in place while none ran
    int swaps = 0;              // shadow filters taken over
    int divergences = 0;        // blocks flagged as diverged
};

class EcImplementation {
public:
    virtual ~EcImplementation() = default;
    // Samples of each stream per call of the implementation itself.
    virtual int FrameSamples() const = 0;
    // n samples of each stream (a multiple of FrameSamples()); 0, or the
    // implementation's own error code.
    [[nodiscard]] virtual int Process(const int16_t *rin, const int16_t *sin, int16_t *sout, int n) = 0;
    // What the records told so far, of an instance that keeps them.
    virtual const FilterLife *Life() const { return nullptr; }
};

// ours: the engine with the settings the service gives every channel, with a
// tail of tailLengthMs (0: the service's own tail); linear: the same with
// non-linear processing and comfort noise off; recorded: with its diagnostic
// records on, read block by block into Life().
std::unique_ptr<EcImplementation> MakeOurs(bool linear, int tailLengthMs, bool recorded = false);
// speexdsp's echo canceller alone with a tail of 1024 samples (128 ms);
// residual: followed by its preprocessor's residual-echo suppression.
std::unique_ptr<EcImplementation> MakeSpeexdsp(bool residual);
// WebRTC audio processing: the full canceller (extended filter, delay-agnostic)
// or, mobile, the light one.
std::unique_ptr<EcImplementation> MakeWebrtc(bool mobile);
// Sin straight to Sout: the floor the instruction counts are taken above.
std::unique_ptr<EcImplementation> MakePassThrough();

struct ImplementationInfo {
    const char *name;
    // What its steady echo reduction measures: the linear filter alone or the
    // filter with what follows it.
    bool linear;
    // The tail it covers: an echo later than this lies beyond it.
    int tailMs;
    std::unique_ptr<EcImplementation> (*make)();
    // The same keeping its records (ours alone), or null.
    std::unique_ptr<EcImplementation> (*makeRecorded)() = nullptr;
};

// ours first; the pass-through is not among them.
std::span<const ImplementationInfo> Implementations();
const ImplementationInfo *FindImplementation(const char *name);

}  // namespace ecbench

#endif
