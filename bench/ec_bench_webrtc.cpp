// ec_bench: WebRTC audio processing's echo cancellers on 10 ms frames (80
// samples at 8 kHz).
//
// The full canceller runs with its extended filter and delay-agnostic (it
// finds the delay itself), at its default moderate suppression; the mobile one
// at its defaults (speakerphone routing, comfort noise on).  Both are told a
// stream delay of 0 ms, which the interface asks for on every frame; noise
// suppression, gain control and the high-pass filter stay off.
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <memory>

#include "bench/ec_bench_impl.h"

namespace ecbench {
namespace {

constexpr int kSampleRate = 8000;
constexpr int kFrame = kSampleRate / 100;

class Webrtc : public EcImplementation {
public:
    static std::unique_ptr<EcImplementation> Make(bool mobile) {
        webrtc::Config config;
        if (!mobile) {
            config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
            config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        }
        auto impl = std::unique_ptr<Webrtc>(new Webrtc(webrtc::AudioProcessing::Create(config)));
        webrtc::AudioProcessing *apm = impl->apm_.get();
        if (apm == nullptr) return nullptr;
        // The 16-bit interface needs the same rate on both streams from the start.
        const auto mono = webrtc::AudioProcessing::kMono;
        if (apm->Initialize(kSampleRate, kSampleRate, kSampleRate, mono, mono, mono) != webrtc::AudioProcessing::kNoError) {
            return nullptr;
        }
        const int status = mobile ? apm->echo_control_mobile()->Enable(true)
                                  : apm->echo_cancellation()->Enable(true);
        if (status != webrtc::AudioProcessing::kNoError) return nullptr;
        for (webrtc::AudioFrame *frame : {&impl->far_, &impl->near_}) {
            frame->sample_rate_hz_ = kSampleRate;
            frame->samples_per_channel_ = kFrame;
            frame->num_channels_ = 1;
        }
        return impl;
    }

    int FrameSamples() const override { return kFrame; }

    int Process(const int16_t *rin, const int16_t *sin, int16_t *sout, int n) override {
        for (int at = 0; at < n; at += kFrame) {
            std::copy_n(rin + at, kFrame, far_.data_);
            std::copy_n(sin + at, kFrame, near_.data_);
            int status = apm_->ProcessReverseStream(&far_);
            if (status == webrtc::AudioProcessing::kNoError) status = apm_->set_stream_delay_ms(0);
            if (status == webrtc::AudioProcessing::kNoError) status = apm_->ProcessStream(&near_);
            if (status != webrtc::AudioProcessing::kNoError) return status;
            std::copy_n(near_.data_, kFrame, sout + at);
        }
        return 0;
    }

private:
    explicit Webrtc(webrtc::AudioProcessing *apm) : apm_(apm) {}
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame far_;
    webrtc::AudioFrame near_;
};

}  // namespace

std::unique_ptr<EcImplementation> MakeWebrtc(bool mobile) { return Webrtc::Make(mobile); }

}  // namespace ecbench
