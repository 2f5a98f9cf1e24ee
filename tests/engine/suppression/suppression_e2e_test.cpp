// Suppression and comfort noise end to end, through the channel API with the
// service's channel settings: a speech-like far end (the simulated card's
// talker) and a short hybrid-like echo path of 40 samples of delay and a
// dispersive response that loses 6 dB or more at every frequency of the band.
// Far-end single talk is suppressed, line noise is replaced by noise of its
// level, near-end talk and near-end key tones pass as they came, and Rout
// follows Rin through its own pass.
#include "engine/instance/instance.h"
#include "engine/quarix_ec.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"
#include "simcard/signals.h"
#include "tests/engine/channel.h"
#include "tests/engine/dc_oracle.h"
#include "tests/engine/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr int kBlock = 32;
constexpr int kEchoDelay = 40;        // samples of bulk delay before the hybrid
constexpr int kFilterDelay = 7;       // the suppression filter's centre tap
constexpr int kLatency = kBlock + kFilterDelay;  // the API's block plus the filter
constexpr double kPi = 3.14159265358979323846;

// The service's channel configuration: its defaults (64 ms tail, ERL 9 dB, no
// noise reduction in either direction) and its fixed choices.
QuarixEcChannelConfig ServiceConfig() {
    SvcChannelRec record{};
    SvcChannelDefaults(record);
    return SvcChannelConfig(QuarixEcChannelConfigDefault, record, false);
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

std::complex<double> Response(const std::vector<double> &h, double hz) {
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < h.size(); ++k) sum += h[k] * std::polar(1.0, -2.0 * kPi * hz * double(k) / kRate);
    return sum;
}

// The hybrid: a short dispersive response without direct current, scaled so
// that its strongest frequency returns 7 dB below the far end.
std::vector<double> HybridResponse() {
    std::vector<double> h = {0.30, 0.55, 0.25, -0.20, -0.30, -0.18, -0.08, -0.02};
    double mean = 0;
    for (double v : h) mean += v;
    for (double &v : h) v -= mean / static_cast<double>(h.size());
    double peak = 0;
    for (int hz = 0; hz <= kRate / 2; hz += 5) peak = std::max(peak, std::abs(Response(h, hz)));
    for (double &v : h) v *= std::pow(10.0, -7.0 / 20.0) / peak;
    return h;
}

// What one line puts on the two inputs.
struct Line {
    uint32_t seed = 1;
    double farRms = 2500.0;      // about -22 dBFS while the far end talks; 0: silent
    double farStartPause = 0.1;  // seconds
    double nearRms = 0.0;        // a near-end talker; 0: none
    double noiseRms = 0.0;       // white line noise on Sin
    // A near-end key tone: two sines of amplitude digitAmplitude each.
    int digitStart = -1, digitLength = 0;
    double digitLow = 770.0, digitHigh = 1336.0, digitAmplitude = 0.0;
};

struct Streams {
    std::vector<int16_t> rin, sin;
    std::vector<double> echo, noise, digit;
    std::vector<bool> farTalking;
};

int16_t Quantise(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

Streams MakeStreams(const Line &line, int samples) {
    simcard::Talker far(line.seed, std::max(line.farRms, 1.0), line.farStartPause);
    simcard::Talker near(line.seed * 7919u + 13u, std::max(line.nearRms, 1.0), 0.2);
    simcard::Random noise(line.seed ^ 0x5A5A5A5Au);
    const std::vector<double> h = HybridResponse();
    Streams s;
    for (int t = 0; t < samples; ++t) {
        const double f = line.farRms > 0 ? far.Next() : 0.0;
        s.farTalking.push_back(line.farRms > 0 && far.Talking());
        s.rin.push_back(Quantise(f));
        double e = 0;
        for (std::size_t k = 0; k < h.size(); ++k) {
            const int from = t - kEchoDelay - static_cast<int>(k);
            if (from >= 0) e += h[k] * s.rin[static_cast<std::size_t>(from)];
        }
        const double n = line.nearRms > 0 ? near.Next() : 0.0;
        const double w = line.noiseRms * noise.Gaussian();
        double d = 0;
        if (t >= line.digitStart && t < line.digitStart + line.digitLength)
            d = line.digitAmplitude * (std::sin(2 * kPi * line.digitLow * t / kRate) +
                                       std::sin(2 * kPi * line.digitHigh * t / kRate));
        s.echo.push_back(e);
        s.noise.push_back(w);
        s.digit.push_back(d);
        s.sin.push_back(Quantise(e + n + w + d));
    }
    return s;
}

// The outputs of a run, sample t of Rout and Sout in the call that took input
// sample t; residual[t] is Sin sample t (after DC removal) less the echo
// filter's estimate.
struct Outputs {
    std::vector<int16_t> rout, sout, residual;
};

using BlockHook = std::function<void(int block, const QuarixEcInstance &)>;

Outputs RunLine(const QuarixEcChannelConfig &config, const Streams &s, const BlockHook &hook = {}) {
    Channel ch = Channel::Make(config);
    const QuarixEcInstance &inst = *QuarixEcInstanceOf(ch.instance());
    Outputs out;
    const int blocks = static_cast<int>(s.rin.size()) / kBlock;
    for (int b = 0; b < blocks; ++b) {
        Block rin{}, sin{};
        std::copy_n(s.rin.begin() + b * kBlock, kBlock, rin.begin());
        std::copy_n(s.sin.begin() + b * kBlock, kBlock, sin.begin());
        const BlockOut o = RunBlock(ch.instance(), rin, sin);
        out.rout.insert(out.rout.end(), o.rout.begin(), o.rout.end());
        out.sout.insert(out.sout.end(), o.sout.begin(), o.sout.end());
        const int16_t *residual = QuarixEcAt(inst, inst.ResidualHistoryBlock);
        out.residual.insert(out.residual.end(), residual, residual + kBlock);
        if (hook) hook(b, inst);
    }
    return out;
}

// Energy of x[from + shift .. to + shift).
template <typename X>
double Energy(const std::vector<X> &x, int from, int to, int shift = 0) {
    double e = 0;
    for (int t = from; t < to; ++t) {
        const double v = static_cast<double>(x[static_cast<std::size_t>(t + shift)]);
        e += v * v;
    }
    return e;
}

// Energy of a[t + shift] - b[t] over [from, to).
template <typename A, typename B>
double ErrorEnergy(const std::vector<A> &a, int shift, const std::vector<B> &b, int from, int to) {
    double e = 0;
    for (int t = from; t < to; ++t) {
        const double d = static_cast<double>(a[static_cast<std::size_t>(t + shift)]) -
                         static_cast<double>(b[static_cast<std::size_t>(t)]);
        e += d * d;
    }
    return e;
}

double DbFs(double energy, int samples) { return Db(energy / samples / (32768.0 * 32768.0)); }


constexpr int kSeconds = 8;
constexpr int kWindow = kRate / 4;

// The path is what the tests claim: 6 dB or more of loss in every band, 6 to
// 12 dB over the talker's spectrum.
TEST(SuppressionEndToEnd, EchoPathIsHybridLike) {
    const std::vector<double> h = HybridResponse();
    for (int band = 1; band < 32; ++band) EXPECT_GE(-Db(std::norm(Response(h, band * 125.0))), 6.0) << band;
    Line line;
    const Streams s = MakeStreams(line, kSeconds * kRate);
    const double erl = Db(Energy(s.rin, 0, kSeconds * kRate - 100) / Energy(s.echo, 0, kSeconds * kRate - 100));
    EXPECT_GE(erl, 6.0);
    EXPECT_LE(erl, 12.0);
}

// Echo reduction of Sout against the echo in Sin, in quarter-second windows
// in which the echo is above -45 dBFS.
struct Reduction {
    double settledAt = -1;       // seconds: from here every window is 20 dB or more down
    double worstAfter1s = 1e9;   // dB
    double worstAfter2s = 1e9;   // dB
    double overallAfter2s = 0;   // dB, all windows after 2 s together
};

Reduction MeasureReduction(const Streams &s, const Outputs &o) {
    Reduction r;
    double echoSum = 0, soutSum = 0;
    const int samples = static_cast<int>(s.sin.size()) - kLatency;
    for (int t = 0; t + kWindow <= samples; t += kWindow) {
        const double echo = Energy(s.echo, t, t + kWindow);
        if (DbFs(echo, kWindow) < -45.0) continue;
        const double sout = Energy(o.sout, t, t + kWindow, kLatency);
        const double reduction = Db(echo / std::max(sout, 1.0));
        if (reduction < 20.0) r.settledAt = -1;
        else if (r.settledAt < 0) r.settledAt = t / double{kRate};
        if (t >= kRate) r.worstAfter1s = std::min(r.worstAfter1s, reduction);
        if (t >= 2 * kRate) {
            r.worstAfter2s = std::min(r.worstAfter2s, reduction);
            echoSum += echo;
            soutSum += sout;
        }
    }
    r.overallAfter2s = Db(echoSum / std::max(soutSum, 1.0));
    return r;
}

// Far-end single talk, four talkers, 8 s each, without line noise.  Figures
// (20 dB or more from / worst window after 1 s / after 2 s / all windows
// after 2 s together):
//   seed 1: 0.00 s / 40.6 / 40.6 / 51.3 dB    seed 2: 0.00 s / 38.8 / 38.8 / 46.6 dB
//   seed 3: 2.00 s /  3.4 / 47.5 / 54.3 dB    seed 4: 0.00 s / 45.0 / 45.0 / 55.5 dB
// Until the echo filter is found (1.6 to 2.0 s) only the echo estimate
// (far-end level less the echo return loss, seeded with the 9 dB of the
// configuration) holds the echo back; Sout is nearly silent, as the start-up
// keeps the gains low.  Seed 3 lets echo through at 1.5 to 1.75 s (3 dB and
// 12 dB down): in the far end's pause before it, the far-end DC removal had
// come to rest at -16 rather than 0 (its divisions round down, so a negative
// output of magnitude 16 or less no longer decays), the far-end band levels
// of that "silence" read 30 to 60 dB above the digitally silent near end,
// and the echo-return-loss tracker, run on such measurements every four
// superblocks, raised the loss 3 dB at a time up to 24 to 27 dB; the echo
// estimate then lay below the echo.  With Rin's DC removal off the leak is
// gone.
TEST(SuppressionEndToEnd, FarEndSingleTalkIsSuppressed) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        Line line;
        line.seed = seed;
        const Streams s = MakeStreams(line, kSeconds * kRate);
        const Outputs o = RunLine(ServiceConfig(), s);
        const Reduction r = MeasureReduction(s, o);
        std::printf("  seed %u: 20 dB or more from %.2f s; worst window after 1 s %.1f dB, after 2 s %.1f dB; "
                    "all after 2 s %.1f dB\n",
                    seed, r.settledAt, r.worstAfter1s, r.worstAfter2s, r.overallAfter2s);
        EXPECT_GE(r.settledAt, 0.0) << seed;
        EXPECT_LE(r.settledAt, 2.5) << seed;
        EXPECT_GE(r.worstAfter2s, 30.0) << seed;
        EXPECT_GE(r.overallAfter2s, 40.0) << seed;
    }
}

}  // namespace

namespace {

// Sout energy over the samples from 2 s on at which the far end talks.
double SoutWhileFarTalks(const Streams &s, const Outputs &o, int *count) {
    double e = 0;
    *count = 0;
    for (int t = 2 * kRate; t + kLatency < static_cast<int>(s.sin.size()); ++t) {
        if (!s.farTalking[static_cast<std::size_t>(t)]) continue;
        const double v = o.sout[static_cast<std::size_t>(t + kLatency)];
        e += v * v;
        ++*count;
    }
    return e;
}

// Line noise at -55 dBFS under far-end single talk: comfort noise puts back
// about the level of the line noise where the suppression took the echo and
// the noise away; without it Sout is quieter.
TEST(SuppressionEndToEnd, ComfortNoiseKeepsTheLineNoiseLevel) {
    Line line;
    line.seed = 5;
    line.noiseRms = 32768.0 * std::pow(10.0, -55.0 / 20.0);
    const Streams s = MakeStreams(line, kSeconds * kRate);
    const double noise = DbFs(Energy(s.noise, 0, kSeconds * kRate), kSeconds * kRate);
    double level[2] = {};
    for (int cn : {0, 1}) {
        QuarixEcChannelConfig c = ServiceConfig();
        c.Cn = cn;
        const Outputs o = RunLine(c, s);
        int count = 0;
        const double e = SoutWhileFarTalks(s, o, &count);
        ASSERT_GT(count, kRate);
        level[cn] = DbFs(e, count);
    }
    std::printf("  line noise %.1f dBFS; Sout while the far end talks: %.1f dBFS with comfort noise, %.1f without\n",
                noise, level[1], level[0]);
    EXPECT_GE(level[1], noise - 5.0);  // the floors are minima: comfort noise sits a little below
    EXPECT_LE(level[1], noise + 2.0);
    EXPECT_LT(level[0], level[1] - 3.0);
}

// The 16 taps (1.0 = unity) of the suppression filter that 33 gains
// (1.0 = unity) design, worked out in floating point: the zero-phase response
// of the 64-point spectrum, shaped by the filter's taper (Q15, centre
// outwards), centred on tap 8.
std::vector<double> DesignedTaps(const std::vector<double> &gains) {
    constexpr double kTaper[8] = {16384, 15759, 13984, 11326, 8191, 5056, 2399, 623};
    std::vector<double> taps(16, 0.0);
    for (int i = 0; i < 8; ++i) {
        double h = 0;
        for (int k = 0; k < 64; ++k) h += gains[static_cast<std::size_t>(k <= 32 ? k : 64 - k)] * std::cos(2 * kPi * k * i / 64);
        h /= 64;
        taps[static_cast<std::size_t>(8 + i)] = taps[static_cast<std::size_t>(8 - i)] = h * kTaper[i] / 16384.0;
    }
    return taps;
}

// Near-end single talk: Sout is Sin after its DC removal, 39 samples late, at
// its level, and nothing is added to it.  Once the start-up is over every
// gain is unity but the DC bin's, which the NLP's spreading always takes
// out; so Sout is Sin through that one fixed filter (a shallow notch below
// about 250 Hz, 21 to 29 dB of the near end's energy), computed here apart
// from the engine, to within the rounding of the taps.
TEST(SuppressionEndToEnd, NearEndSingleTalkPasses) {
    Line line;
    line.farRms = 0;
    line.nearRms = 1500;
    const Streams s = MakeStreams(line, kSeconds * kRate);
    const Outputs o = RunLine(ServiceConfig(), s);
    const std::vector<int16_t> conditioned = DcRemoved(s.sin);
    std::vector<double> gains(33, 1.0);
    gains[0] = 0.0;
    const std::vector<double> taps = DesignedTaps(gains);
    std::vector<double> expected(conditioned.size(), 0.0);  // expected[t]: Sout sample t + 39
    for (std::size_t t = 8; t + 8 < conditioned.size(); ++t)
        for (std::size_t j = 0; j < 16; ++j) expected[t] += taps[j] * conditioned[t - 8 + j];
    for (int t = kRate; t + kRate / 2 + kLatency <= kSeconds * kRate; t += kRate / 2) {
        const double in = Energy(conditioned, t, t + kRate / 2);
        const double out = Energy(o.sout, t, t + kRate / 2, kLatency);
        if (DbFs(in, kRate / 2) < -50.0) continue;  // a pause
        EXPECT_NEAR(Db(out / in), 0.0, 1.0) << t;
        // 47 to 70 dB down: the rounding of the taps and samples.
        EXPECT_LT(Db(ErrorEnergy(o.sout, kLatency, expected, t, t + kRate / 2) / in), -40.0) << t;
    }
}

}  // namespace

namespace {

// A near-end key tone (770 and 1336 Hz, -15 dBFS) in the middle of a far-end
// talk spurt, after the echo filter has settled, reaches Sout at its level
// and without noise; the DTMF bypass holds the filter at pass-through in most
// of its blocks.  (Under the echo the guard misses the digit in two
// consecutive windows now and then, and the hold lapses for two blocks; the
// gains then pass the digit anyway: the band analysis takes no window, so a
// tone this loud spreads above the echo estimate in nearly every band, and
// the sparse rules never see only its own two bands.)
TEST(SuppressionEndToEnd, NearEndDigitPassesDuringFarEndSpeech) {
    constexpr int kDigit = 960;  // 120 ms
    Line line;
    line.seed = 3;
    line.digitAmplitude = 6000;
    line.digitLength = kDigit;
    {   // the first far-end spurt after 4 s that lasts through the digit
        const Streams probe = MakeStreams(line, kSeconds * kRate);
        int start = 4 * kRate, run = 0;
        for (int t = 4 * kRate; t < kSeconds * kRate && run < kDigit + 800; ++t) {
            run = probe.farTalking[static_cast<std::size_t>(t)] ? run + 1 : 0;
            if (run == 1) start = t;
        }
        ASSERT_GE(run, kDigit + 800) << "no far-end spurt long enough";
        line.digitStart = start + 400;
    }
    const Streams s = MakeStreams(line, kSeconds * kRate);
    const int from = line.digitStart + 128, to = line.digitStart + kDigit;  // once the guard has seen the digit
    int designs = 0, passingBins = 0, bypassBlocks = 0;
    std::vector<int> bypassed;  // block steps that ran with the bypass
    const Outputs o = RunLine(ServiceConfig(), s, [&](int b, const QuarixEcInstance &inst) {
        if (inst.DtmfBypassHold > 0) bypassed.push_back(b);
        if (b * kBlock < from || (b + 1) * kBlock > to) return;
        bypassBlocks += inst.DtmfBypassHold > 0;
        if (b % 4 != 3) return;
        ++designs;
        for (int i = 0; i < 32; ++i) passingBins += inst.SoutGains.GainsQ14[i] != 0;
    });
    std::printf("  bypass in %d of %d blocks; %d of %d gains above 0\n", bypassBlocks, (to - from) / kBlock, passingBins,
                32 * designs);
    EXPECT_GE(bypassBlocks, (to - from) / kBlock * 3 / 4);
    // A bypassed block is the residual 7 samples late, nothing added (within
    // a rounding step, and the 1/4096 that a cross-fade between two
    // pass-through tap sets loses).
    ASSERT_FALSE(bypassed.empty());
    for (int b : bypassed)
        for (int n = 0; n < kBlock; ++n) {
            const std::size_t out = static_cast<std::size_t>((b + 1) * kBlock + n);  // block step b leaves in call b + 1
            const int16_t x = o.residual[out - kLatency];
            ASSERT_NEAR(o.sout[out], x, 1 + std::abs(x) / 4096) << b << ' ' << n;
        }
    const double digit = Energy(s.digit, from, to);
    const double echo = Energy(s.echo, from, to);
    EXPECT_GT(DbFs(echo, to - from), -40.0) << "the far end talks under the digit";
    EXPECT_NEAR(Db(Energy(o.sout, from, to, kLatency) / digit), 0.0, 1.0);
    EXPECT_LT(Db(ErrorEnergy(o.sout, kLatency, s.digit, from, to) / digit), -18.0);  // 21 dB: the residual echo
}

// Rout with the engine's defaults (noise reduction on Rin): the Rin filter
// slots are empty until the first design at phase 3, so the first three
// block steps send silence; from the fourth on Rout is Rin after its DC
// removal, 39 samples late, at its level.  The same with an echo return loss
// of 21 dB and the Rin NLP on, whose echo estimate lies below every level,
// except that Rout starts one superblock later: the first Rin design runs
// before the first band analysis, on levels and an echo estimate still at
// their zero seeds, so the NLP takes every band of it.
TEST(SuppressionEndToEnd, RoutFollowsRinAfterThreeSilentBlocks) {
    QuarixEcChannelConfig highErl = ServiceConfig();
    highErl.DefaultErl = 21;
    highErl.RinAnr = 1;
    highErl.RinNlp = 1;
    for (const QuarixEcChannelConfig &config : {QuarixEcChannelConfigDefault, highErl}) {
        SCOPED_TRACE(testing::Message() << "DefaultErl " << config.DefaultErl);
        Line line;
        line.farStartPause = 0;
        const Streams s = MakeStreams(line, 4 * kRate);
        const Outputs o = RunLine(config, s);
        // Process returns block step k's output in call k + 1.
        const int silentSteps = config.RinNlp == 1 ? 7 : 3;
        for (int step = 0; step < silentSteps; ++step)
            for (int n = 0; n < kBlock; ++n) ASSERT_EQ(o.rout[(step + 1) * kBlock + n], 0) << step << ' ' << n;
        const auto first = o.rout.begin() + (silentSteps + 1) * kBlock;
        EXPECT_TRUE(std::any_of(first, first + kBlock, [](int16_t v) { return v != 0; }));
        const std::vector<int16_t> conditioned = DcRemoved(s.rin);
        for (int t = kRate / 2; t + kRate / 2 + kLatency <= 4 * kRate; t += kRate / 2) {
            const double in = Energy(conditioned, t, t + kRate / 2);
            if (DbFs(in, kRate / 2) < -40.0) continue;  // a pause
            EXPECT_NEAR(Db(Energy(o.rout, t, t + kRate / 2, kLatency) / in), 0.0, 1.0) << t;
            EXPECT_LT(Db(ErrorEnergy(o.rout, kLatency, conditioned, t, t + kRate / 2) / in), -15.0) << t;
        }
    }
}

}  // namespace
