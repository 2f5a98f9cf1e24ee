// ec_bench: the engine behind the adapter, configured as the service
// configures a channel, and the pass-through floor.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ec_bench_impl.h"
#include "engine/quarix_ec.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"
#include "diag/events.h"
#include "diag/record.h"

namespace ecbench {
namespace {

// Samples per engine call; Process steps through n in these blocks, so n must be a multiple of 32.
constexpr int kBlock = 32;

// Releases the channel before freeing its memory, so every exit from Make that drops the pointer
// cleans up both.
struct InstanceDeleter {
    void operator()(void *p) const {
        (void)QuarixApiEcChannelRelease(p);
        std::free(p);
    }
};

class Ours : public EcImplementation {
public:
    // Starts from the service's defaults for a channel. A tail is overridden only when positive,
    // so 0 keeps the service's own tail.
    static std::unique_ptr<EcImplementation> Make(bool linear, int tailLengthMs, bool recorded) {
        SvcChannelRec record{};
        SvcChannelDefaults(record);
        if (tailLengthMs > 0) record.tailLength = tailLengthMs;
        QuarixEcChannelConfig config = SvcChannelConfig(QuarixEcChannelConfigDefault, record, false);
        // Pinned to kBlock so the engine's call size matches FrameSamples.
        config.SamplesPerCall = kBlock;
        if (recorded) config.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
        if (linear) {
            config.Nlp = 0;
            config.Cn = 0;
        }
        auto ours = std::unique_ptr<Ours>(new Ours);
        // InstanceBytes is read for the allocation only after this size query.
        if (QuarixApiEcChannelGetInstanceSize(&config) != QUARIX_EC_OK) return nullptr;
        // Zeroed, so that a failed initialisation still releases cleanly.
        ours->instance_.reset(std::calloc(1, static_cast<size_t>(config.InstanceBytes)));
        // On failure the half-built object is dropped, and the deleter releases and frees any
        // instance already allocated.
        if (!ours->instance_ || QuarixApiEcChannelInitialize(ours->instance_.get(), &config) != QUARIX_EC_OK) {
            return nullptr;
        }
        // Left empty when not recorded; Process and Life both test for emptiness to tell the two
        // modes apart.
        if (recorded) ours->records_.resize(static_cast<size_t>(config.DiagBufferBytes));
        return ours;
    }

    int FrameSamples() const override { return kBlock; }

    // rout_ is scratch that each block overwrites and nothing reads. The first non-OK engine
    // status is returned as an int, and -1 means a record could not be read.
    int Process(const int16_t *rin, const int16_t *sin, int16_t *sout, int n) override {
        for (int at = 0; at < n; at += kBlock) {
            int32_t bytes = 0;
            uint8_t *records = records_.empty() ? nullptr : records_.data();
            // The engine sets bytes to the length of the records it wrote for this block.
            const QuarixEcProcessBuffers buffers{rin + at, sin + at, rout_, sout + at, &bytes, records};
            const QuarixEcStatus status = QuarixApiEcChannelProcess(instance_.get(), &buffers);
            if (status != QUARIX_EC_OK) return static_cast<int>(status);
            if (records != nullptr && !Read(bytes)) return kBadRecord;
        }
        return 0;
    }

    const FilterLife *Life() const override { return records_.empty() ? nullptr : &life_; }

private:
    // Not one of the engine's statuses.
    static constexpr int kBadRecord = -1;

    Ours() = default;

    // Follows the filter through the block's record as quarix-diag reads it
    // (diag::EventTracker): a pass that succeeds puts a filter in place when
    // none runs; any other filter taken is a shadow candidate swapped in,
    // also one whose test outcome a pass's status overwrote.
    bool Read(int32_t bytes) {
        std::string error;
        // A record length of zero, a negative one or one past the buffer is rejected before
        // parsing.
        if (bytes <= 0 || static_cast<size_t>(bytes) > records_.size()) return false;
        const auto records = diag::ParseRecords(records_.data(), static_cast<size_t>(bytes), error);
        if (!records) return false;
        for (const diag::Record &r : *records) {
            const diag::BlockEvents e = tracker_.Next(r);
            if (e.pass) ++life_.passes;
            const bool placed = e.pass && e.pass->filterTaken;
            if (placed) {
                ++life_.placed;
                // The counter of the first record whose pass placed a filter is kept; it stays -1
                // until that happens.
                if (life_.firstInPlace < 0) life_.firstInPlace = r.counter;
            }
            // A filter taken without a placing pass counts as a swap, so one event is never
            // counted both ways.
            if (e.filterTaken && !placed) ++life_.swaps;
            if (e.divergence && e.divergence->diverged) ++life_.divergences;
        }
        return true;
    }

    std::unique_ptr<void, InstanceDeleter> instance_;
    int16_t rout_[kBlock] = {};
    std::vector<uint8_t> records_;
    FilterLife life_;
    diag::EventTracker tracker_;
};

// Copies Sin to Sout and ignores Rin, keeping the same 32-sample frame as ours.
class PassThrough : public EcImplementation {
public:
    int FrameSamples() const override { return kBlock; }
    int Process(const int16_t *, const int16_t *sin, int16_t *sout, int n) override {
        std::memcpy(sout, sin, sizeof(int16_t) * static_cast<size_t>(n));
        return 0;
    }
};

}  // namespace

std::unique_ptr<EcImplementation> MakeOurs(bool linear, int tailLengthMs, bool recorded) {
    return Ours::Make(linear, tailLengthMs, recorded);
}
std::unique_ptr<EcImplementation> MakePassThrough() { return std::make_unique<PassThrough>(); }

}  // namespace ecbench
