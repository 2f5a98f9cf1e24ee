// ec_bench: speexdsp's echo canceller, alone or with its preprocessor's
// residual-echo suppression.
//
// The canceller runs with a 1024-sample (128 ms) filter on frames of 160
// samples (20 ms; its documentation asks for 10 to 20 ms).  The
// preprocessor suppresses residual echo only through its noise-suppression
// gain, so that stays on, with the noise floor at 0 dB: it then attenuates
// the echo the canceller reports (its default -40 dB, -15 dB while the near
// end talks) and leaves line noise alone.  Gain control and
// dereverberation are off (voice detection is off by default).
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <memory>

#include "bench/ec_bench_impl.h"

namespace ecbench {
namespace {

constexpr int kFrame = 160;
constexpr int kFilterLength = 1024;
constexpr int kSampleRate = 8000;

struct EchoDeleter {
    void operator()(SpeexEchoState *state) const { speex_echo_state_destroy(state); }
};
struct PreprocessDeleter {
    void operator()(SpeexPreprocessState *state) const { speex_preprocess_state_destroy(state); }
};

class Speexdsp : public EcImplementation {
public:
    explicit Speexdsp(bool residual) : echo_(speex_echo_state_init(kFrame, kFilterLength)) {
        spx_int32_t rate = kSampleRate;
        speex_echo_ctl(echo_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        if (!residual) return;
        preprocess_.reset(speex_preprocess_state_init(kFrame, kSampleRate));
        spx_int32_t on = 1, off = 0, noiseFloorDb = 0;
        speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseFloorDb);
        speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
        speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo_.get());
    }

    int FrameSamples() const override { return kFrame; }

    int Process(const int16_t *rin, const int16_t *sin, int16_t *sout, int n) override {
        for (int at = 0; at < n; at += kFrame) {
            speex_echo_cancellation(echo_.get(), sin + at, rin + at, sout + at);
            if (preprocess_) speex_preprocess_run(preprocess_.get(), sout + at);
        }
        return 0;
    }

private:
    std::unique_ptr<SpeexEchoState, EchoDeleter> echo_;
    std::unique_ptr<SpeexPreprocessState, PreprocessDeleter> preprocess_;
};

}  // namespace

std::unique_ptr<EcImplementation> MakeSpeexdsp(bool residual) { return std::make_unique<Speexdsp>(residual); }

}  // namespace ecbench
