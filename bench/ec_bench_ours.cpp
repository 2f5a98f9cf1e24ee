// ec_bench: the engine behind the adapter, configured as the service
// configures a channel, and the pass-through floor.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/ec_bench_impl.h"
#include "engine/quarix_ec.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"

namespace ecbench {
namespace {

constexpr int kBlock = 32;

struct InstanceDeleter {
    void operator()(void *p) const {
        (void)QuarixApiEcChannelRelease(p);
        std::free(p);
    }
};

class Ours : public EcImplementation {
public:
    static std::unique_ptr<EcImplementation> Make(bool linear, int tailLengthMs) {
        SvcChannelRec record{};
        SvcChannelDefaults(record);
        if (tailLengthMs > 0) record.tailLength = tailLengthMs;
        QuarixEcChannelConfig config = SvcChannelConfig(QuarixEcChannelConfigDefault, record, false);
        config.SamplesPerCall = kBlock;
        if (linear) {
            config.Nlp = 0;
            config.Cn = 0;
        }
        auto ours = std::unique_ptr<Ours>(new Ours);
        if (QuarixApiEcChannelGetInstanceSize(&config) != QUARIX_EC_OK) return nullptr;
        // Zeroed, so that a failed initialisation still releases cleanly.
        ours->instance_.reset(std::calloc(1, static_cast<size_t>(config.InstanceBytes)));
        if (!ours->instance_ || QuarixApiEcChannelInitialize(ours->instance_.get(), &config) != QUARIX_EC_OK) {
            return nullptr;
        }
        return ours;
    }

    int FrameSamples() const override { return kBlock; }

    int Process(const int16_t *rin, const int16_t *sin, int16_t *sout, int n) override {
        for (int at = 0; at < n; at += kBlock) {
            const QuarixEcProcessBuffers buffers{rin + at, sin + at, rout_, sout + at, nullptr, nullptr};
            const QuarixEcStatus status = QuarixApiEcChannelProcess(instance_.get(), &buffers);
            if (status != QUARIX_EC_OK) return static_cast<int>(status);
        }
        return 0;
    }

private:
    Ours() = default;
    std::unique_ptr<void, InstanceDeleter> instance_;
    int16_t rout_[kBlock] = {};
};

class PassThrough : public EcImplementation {
public:
    int FrameSamples() const override { return kBlock; }
    int Process(const int16_t *, const int16_t *sin, int16_t *sout, int n) override {
        std::memcpy(sout, sin, sizeof(int16_t) * static_cast<size_t>(n));
        return 0;
    }
};

}  // namespace

std::unique_ptr<EcImplementation> MakeOurs(bool linear, int tailLengthMs) {
    return Ours::Make(linear, tailLengthMs);
}
std::unique_ptr<EcImplementation> MakePassThrough() { return std::make_unique<PassThrough>(); }

}  // namespace ecbench
