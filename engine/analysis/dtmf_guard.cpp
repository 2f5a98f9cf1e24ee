// The DTMF guard.  Power spectra: 128 int32 values P[i] = re² + im² of a
// 256-point transform (bin i at 31.25 Hz·i at 8 kHz, 62.5 Hz·i at 16 kHz);
// sums over P[i] >> 7.
#include "engine/analysis/dtmf_guard.h"

#include "engine/instance/instance.h"
#include "engine/math/fixed_point.h"
#include "engine/math/kernels.h"
#include "engine/math/primitives.h"
#include "engine/math/transform_set.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr int kBins = 128;
constexpr int kWindow = 64;  // two blocks
constexpr int16_t kBypassBlocks = 2;

struct GroupBin {
    int bin;
    int tolerance;
};

// Detector parameters by sample rate.
struct DtmfBand {
    int inFirst, inLast;    // in-band region
    int lowFirst, lowLast;  // low-group search
    int highFirst, highLast;
    GroupBin low[4];
    GroupBin high[4];
    int halfWidth;  // of a peak region
};

constexpr DtmfBand kNarrow = {15, 60, 15, 34, 35, 64, {{22, 2}, {25, 1}, {27, 1}, {30, 2}},
                              {{39, 2}, {43, 2}, {47, 2}, {52, 2}}, 6};
// At 16 kHz the high-group search starts after the low-group search ends and
// covers the high group's 1094 to 2000 Hz.
constexpr DtmfBand kWide = {8, 29, 8, 16, 17, 32, {{11, 2}, {13, 1}, {14, 1}, {15, 2}},
                            {{18, 2}, {21, 2}, {23, 2}, {27, 2}}, 3};

// The 64-point Welch window of the near-end test, Q15.
constexpr std::array<int16_t, kWindow> kWelch64 = [] {
    std::array<int16_t, kWindow> w{};
    for (int k = 0; k < kWindow; ++k) w[k] = static_cast<int16_t>(32767 * (1024 - (k - 32) * (k - 32)) / 1024);
    return w;
}();

// Sum of P[i] >> 7 over bins first..last (clipped to 0..127).
int64_t SumOver(const int32_t *p, int first, int last) {
    const int from = std::max(first, 0);
    const int to = std::min(last, kBins - 1);
    if (to < from) return 0;
#if QUARIX_EC_SSE2_KERNELS
    return QuarixEcSumShr7Sse2(p + from, to - from + 1);
#else
    int64_t sum = 0;
    for (int i = from; i <= to; ++i) sum += p[i] >> 7;
    return sum;
#endif
}

// The first strict maximum of the raw powers over first..last; bin 0 and
// value 0 when none exceeds 0.
void Peak(const int32_t *p, int first, int last, int32_t &value, int &bin) {
    value = 0, bin = 0;
    for (int i = first; i <= last; ++i) {
        if (p[i] > value) value = p[i], bin = i;
    }
}

bool NearAny(int bin, const GroupBin (&group)[4]) {
    return std::any_of(std::begin(group), std::end(group), [bin](const GroupBin &g) { return std::abs(bin - g.bin) <= g.tolerance; });
}

}  // namespace

int32_t QuarixEcDtmfCheck(const QuarixEcInstance &inst, const int32_t *p, int32_t) {
    const DtmfBand &d = inst.Settings.WideBand == 0 ? kNarrow : kWide;
    // The out-of-band sum starts again after the in-band region's last bin
    // (61 in narrow band): "from its end" is read as past it, so that no bin
    // counts on both sides of the ratio.
    int64_t out = SumOver(p, 0, d.inFirst - 1) + SumOver(p, d.inLast + 1, kBins - 1);
    int64_t in = SumOver(p, d.inFirst, d.inLast);
    if (out == 0) out = 1;
    if (in == 0) in = 1;
    int32_t vl = 0, vh = 0;
    int w = 0, b = 0;
    Peak(p, d.lowFirst, d.lowLast, vl, w);
    Peak(p, d.highFirst, d.highLast, vh, b);
    const int64_t r = in / out;
    if (r > 900) {
        const int32_t smaller = std::min(vl, vh), larger = std::max(vl, vh);
        return smaller != 0 && larger / smaller <= 4 ? 1 : 0;
    }
    if (r <= 500) return 0;
    if (!NearAny(w, d.low) || !NearAny(b, d.high)) return 0;
    const int a = d.halfWidth;
    const int64_t c = SumOver(p, w - a, w + a);
    const int64_t dd = SumOver(p, b - a, b + a);
    const int64_t q = SumOver(p, 0, w - a - 1) + SumOver(p, w + a + 1, b - a - 1) + SumOver(p, b + a + 1, kBins - 1);
    return ((dd >> 1) + (c >> 1)) / std::max<int64_t>(q >> 1, 1) > 100 ? 1 : 0;
}

QuarixEcStatus QuarixEcDtmfGuard(QuarixEcInstance &inst) {
    int16_t *y = inst.Scratch;
    int32_t *power = inst.Scratch32 + kQuarixEcSpectrumValues / 2;
    (void)QuarixEcCopy16(inst.DtmfSinBlock, kQuarixEcBlockSamples, y);
    (void)QuarixEcCopy16(QuarixEcAt(inst, inst.SinHistoryBlock), kQuarixEcBlockSamples, y + kQuarixEcBlockSamples);
    int16_t e = 0;
    QuarixEcExponent16(y, kWindow, &e);
    (void)QuarixEcShiftLeft16InPlace(y, kWindow, 14 - e);
    (void)QuarixEcZero16(y + kWindow, kQuarixEcSpectrumValues - kWindow);
    (void)QuarixEcMultiply16(y, kWelch64.data(), kWindow, 15, y);
    (void)QuarixEcForwardFft256(*QuarixEcAt(inst, inst.TransformSet), y);
    QuarixEcPowerSpectrum(y, power);
    if (QuarixEcDtmfCheck(inst, power, 0) == 1) {
        inst.DtmfBypassHold = inst.FarDtmfHold == 0 ? kBypassBlocks : int16_t{0};
    } else {
        inst.DtmfBypassHold = static_cast<int16_t>(std::max(inst.DtmfBypassHold - 1, 0));
    }
    return QUARIX_EC_OK;
}
