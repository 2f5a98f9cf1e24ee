// Deterministic telephone signals for the simulated card, the tests and the
// benchmarks: a talker with a speech-like spectrum and pauses, a strongly
// voiced one, a composite source of voice, noise and silence, white and pink
// noise, the echo paths of hybrids (bulk delay, a band-pass dispersive
// response, an echo return loss), line noise, mu-law companding, a channel's
// streams made sample by sample, and whole scenarios (talk spurts, double
// talk, a path change) made at once.  Levels in dBFS are rms re 32768.
#ifndef QUARIX_SIMCARD_SIGNALS_H
#define QUARIX_SIMCARD_SIGNALS_H

#include <cstdint>
#include <span>
#include <vector>

namespace simcard {

constexpr int kSampleRate = 8000;

// A small deterministic random source (xorshift).
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed != 0 ? seed : 0x9E3779B9u) {}
    uint32_t Next();
    double Uniform();   // [0, 1)
    double Gaussian();  // mean 0, deviation 1

private:
    uint32_t state_;
};

// Voiced and unvoiced syllables shaped by two formant resonators, in talk
// spurts of 1 to 2 s separated by pauses of 0.3 to 0.9 s.
class Talker {
public:
    Talker(uint32_t seed, double rmsWhileTalking, double startPause,
           int sampleRate = kSampleRate);
    double Next();
    bool Talking() const { return inSpurt_; }

private:
    double Raw();
    void NewSyllable();

    Random random_;
    int rate_ = kSampleRate;
    double scale_ = 1.0;
    bool inSpurt_ = false;
    int spurtLeft_ = 0;
    int syllableLength_ = 1;
    int syllableAt_ = 0;
    double syllableGain_ = 0.0;
    bool voiced_ = true;
    int pitchPeriod_ = 64;
    int pitchAt_ = 0;
    double f1a_ = 0, f1b_ = 0, f2a_ = 0, f2b_ = 0;  // resonator coefficients
    double y1_[2] = {0, 0};
    double y2_[2] = {0, 0};
    double last_ = 0.0;
};

// The voice of the synthetic far ends: glottal-like pulses at a pitch,
// smoothed by a two-pole glottal low-pass into puffs of flow, or the breath's
// noise as the flow of a whisper; the flow radiated by the lips (its
// derivative) and shaped by three formant resonances in series.  Unscaled;
// the filters keep their state from one sample to the next.
class Voice {
public:
    explicit Voice(int sampleRate = kSampleRate) : rate_(sampleRate) {}
    // A vowel drawn from `random`: the first formant 300 to 800 Hz, the second
    // 900 to 2100 Hz, the third 2300 to 3000 Hz (an open and a close vowel and
    // one between).
    void NewVowel(Random &random);
    // Resonance k (0 to 2) at `frequency` Hz with `bandwidth` Hz.
    void SetResonance(int k, double frequency, double bandwidth);
    // The next Pulses() carries a pulse.
    void StartPulses(double period) { phase_ = period; }
    // The next sample voiced by pulses every `period` samples.
    double Pulses(double period);
    // The next sample whispered, `noise` the flow.
    double Whisper(double noise);
    // The next sample of `x` through resonance k alone.
    double Resonate(int k, double x);

private:
    double Radiate(double flow);

    int rate_;
    double phase_ = 0.0;  // samples since the last pulse
    double glottis_[2] = {0, 0};  // the last two samples of the flow
    double a1_[3] = {0, 0, 0}, a2_[3] = {0, 0, 0};  // formant resonators
    double y_[3][2] = {{0, 0}, {0, 0}, {0, 0}};
};

// A strongly voiced far end: stretches of glottal-like pulses at a steady
// pitch of 100 to 200 Hz (gliding a little) through three formant
// resonances, alternating with bursts of noise and with pauses.  Unlike the
// Talker's short syllables, a voiced stretch holds one pitch and one vowel
// for 0.5 to 1.5 s, so its spectrum is a comb of harmonics for that long.
// Talking() is true in the voiced stretches and the noise bursts.
class VoicedTalker {
public:
    explicit VoicedTalker(uint32_t seed, int sampleRate = kSampleRate);
    double Next();
    bool Talking() const { return stage_ != Stage::Pause; }

private:
    enum class Stage { Voiced, Noise, Pause };
    void Enter(Stage stage);
    double Voiced();
    double Noise();

    Random random_;
    int rate_ = kSampleRate;
    double voicedScale_ = 1.0;
    double noiseScale_ = 1.0;
    Stage stage_ = Stage::Pause;
    int length_ = 1;
    int at_ = 0;
    double pitch_ = 0.0;        // samples per period at the stretch's start
    double glide_ = 0.0;        // relative change of the period over the stretch
    Voice voice_;
};

// A composite source far end, in the style of the network's echo-canceller
// tests: a period of 350 ms, repeated, of a voiced segment of 48.62 ms (the
// Voice's pulses at one pitch of 100 to 200 Hz through one vowel), 200 ms of
// noise shaped by the same voice (the vowel whispered), and 101.38 ms of
// silence; every other period with its sign inverted.  The voiced segment at
// rms 1, the noise 6 dB down, as the VoicedTalker's; 10 ms ramps where the
// sound starts and ends.  The seed draws the pitch, the vowel and the noise;
// every period is the same but for its sign.  Talking() is true in the voiced
// and noise segments.
class CompositeSource {
public:
    explicit CompositeSource(uint32_t seed, int sampleRate = kSampleRate);
    double Next();
    bool Talking() const { return talking_; }

private:
    std::vector<double> sound_;  // the voiced and noise segments of a period
    size_t period_ = 1;
    size_t at_ = 0;              // place in the period of the next sample
    double sign_ = 1.0;          // of the period under way
    bool talking_ = false;       // of the last sample
};

// Gaussian white noise of a given rms.
class WhiteNoise {
public:
    WhiteNoise(uint32_t seed, double rms) : random_(seed), rms_(rms) {}
    double Next() { return rms_ * random_.Gaussian(); }

private:
    Random random_;
    double rms_;
};

// Pink noise (-3 dB per octave) of a given rms: white noise through a sum of
// first-order sections whose poles are spread over the octaves.
class PinkNoise {
public:
    PinkNoise(uint32_t seed, double rms);
    double Next();

private:
    Random random_;
    double scale_ = 1.0;
    double state_[7] = {0, 0, 0, 0, 0, 0, 0};
};

// Sample value of a level in dBFS (rms re 32768) and back.
double DbfsToRms(double dbfs);
double RmsToDbfs(double rms);

struct EchoPath {
    int bulkDelay = 0;              // samples
    std::vector<double> response;   // hybrid impulse response after the delay
    double erlDb = 0.0;             // echo return loss of the response
    double noiseRms = 0.0;          // line noise
};

// A different, fixed echo path per channel.
EchoPath ChannelEchoPath(int channel);
// The path a channel changes to mid-call: another bulk delay, response and
// echo return loss than its own.
EchoPath ChannelPathAfterChange(int channel);

// Hybrid responses in the style of the network's echo-canceller test models:
// band-pass (300 to 3400 Hz), no direct current, dispersive, 2 to 12 ms long.
// A shape index selects one of kHybridShapes distinct responses (taken modulo
// the count).  The response has unit energy.
constexpr int kHybridShapes = 8;
std::vector<double> HybridResponse(int shape, int sampleRate = kSampleRate);

// The echo path of hybrid `shape` behind `bulkDelay` samples, scaled so that
// its echo return loss on `far` measured in the telephone band is `erlDb`.
EchoPath HybridEchoPath(int shape, int bulkDelay, double erlDb, std::span<const double> far,
                        int sampleRate = kSampleRate);

// The echo return loss in dB of `response` on the signal `far`, both measured
// in the telephone band: far-end level over echo level.  The bulk delay does
// not change it.
double TelephoneBandErlDb(std::span<const double> response, std::span<const double> far,
                          int sampleRate = kSampleRate);

// Scales `path.response` so that TelephoneBandErlDb on `far` is `erlDb`, and
// records it in path.erlDb.
void ScaleToErl(EchoPath &path, double erlDb, std::span<const double> far,
                int sampleRate = kSampleRate);

// Mu-law companding of the network (8-bit codes, bias 0x84, eight segments):
// a linear sample to its code, a code to its linear value, and both at once.
uint8_t MuLawEncode(int16_t sample);
int16_t MuLawDecode(uint8_t code);
inline int16_t MuLaw(int16_t sample) { return MuLawDecode(MuLawEncode(sample)); }

// One sample of each of a channel's streams.
struct ChannelSample {
    int16_t rin = 0;
    int16_t sin = 0;
    double echo = 0.0;     // the echo of Rin in Sin
    double nearEnd = 0.0;  // the near-end talker in Sin (0 without one)
    bool farTalking = false;   // the far-end talker is in a talk spurt
    bool nearTalking = false;  // the near-end talker is (never without one)
};

// The streams of one channel, produced sample by sample from seeded state: the
// far-end talker, its echo through the channel's path, line noise and, when
// asked, a near-end talker.  The same channel always gives the same samples,
// however long it runs; the state does not grow with the run.
// With pathChangeAt > 0 the echo path changes at that sample to another
// channel's (ChannelPathAfterChange): the hybrid was switched mid-call.
class ChannelSource {
public:
    ChannelSource(int channel, bool nearEnd, int64_t pathChangeAt = 0);
    ChannelSample Next();
    // The path of the sample Next() gives next.
    const EchoPath &Path() const { return changeAt_ > 0 && at_ >= changeAt_ ? changed_ : path_; }

private:
    Talker far_;
    Talker near_;
    Random noise_;
    EchoPath path_;
    EchoPath changed_;
    int64_t changeAt_ = 0;
    bool nearEnd_;
    int64_t at_ = 0;            // index of the next sample
    std::vector<int16_t> rin_;  // Rin sample t at t & mask_, as far back as the echo reaches
    int64_t mask_ = 0;
};

// Whole streams of one call, made at once for the end-to-end tests and the
// echo benchmark.
enum class FarKind { Talker, WhiteNoise, PinkNoise, Voiced, Composite, Recorded };
enum class PathChange { None, Polarity, Shape, Delay };

struct Segment {
    double from_s = 0, to_s = 0;  // on during [from, to)
};

struct ScenarioSpec {
    uint32_t seed = 1;
    double seconds = 10;
    int sampleRate = kSampleRate;        // 8000 or 16000
    FarKind far = FarKind::Talker;
    double farDbfs = -20;                // rms while talking
    std::vector<Segment> farOn;          // empty: on the whole time
    int bulkDelay = 40;                  // samples
    int shape = 0;                       // hybrid shape
    double erlDb = 9;                    // in the telephone band, on this far end
    double lineNoiseDbfs = -200;         // below -150: none
    std::vector<Segment> nearOn;         // empty: no near-end talker
    double nearReEchoDb = 0;             // near-end talk level re the echo's while the far end
                                         // talks (without one, re farDbfs - erlDb)
    PathChange change = PathChange::None;
    double changeAt_s = 0;
    int changeShape = 1;                 // the new shape after PathChange::Shape
    int changeDelay = 80;                // the new bulk delay after PathChange::Delay
    bool muLaw = false;                  // Rin and Sin through mu-law
    // Recorded talkers in place of the synthetic ones: the far end's with
    // FarKind::Recorded, played from the start; the near end's, when not
    // empty, played on while the near end is on.  Each repeats when the run
    // is longer; it talks where its 20 ms frame stands within
    // kRecordedTalkingDb of its loudest.
    std::vector<int16_t> farRecorded, nearRecorded;
};

constexpr double kRecordedTalkingDb = 35.0;

struct ScenarioStreams {
    std::vector<int16_t> rin, sin;             // what the canceller gets
    std::vector<double> echo, nearEnd, noise;  // the parts of Sin (before mu-law)
    int64_t changeSample = -1;                 // first sample of the changed path
    EchoPath path;                             // the path before the change
    EchoPath changedPath;                      // after it (equal to path without one)
};

// Makes the streams of `spec`.  The echo comes from Rin as the canceller sees
// it (after mu-law when on).  The same spec always gives the same streams.
ScenarioStreams MakeScenario(const ScenarioSpec &spec);

}  // namespace simcard

#endif
