// Spectral analysis, once per superblock at phase 3 outside POWERDOWN.
//
// Formats: samples int16; spectra in the packed layout of the 256-point real
// transform (DC, Nyquist, then re/im of bins 1..127) at the input's scale;
// band powers int32; level codes int8 in quarter steps of 3 dB
// (4·(e − 2s) + f); echo estimates and noise windows int16 in level-code
// units, wrapping modulo 2^16 like every loop of the engine's own.
#include "engine/analysis/spectral_analysis.h"

#include "engine/analysis/dtmf_guard.h"
#include "engine/echo_path/delay_search.h"
#include "engine/instance/instance.h"
#include "engine/math/fixed_math.h"
#include "engine/math/fixed_point.h"
#include "engine/math/primitives.h"
#include "engine/math/transform_set.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kBands = kQuarixEcLevelBands;
constexpr int kFloorBands = kQuarixEcFloorBands;
constexpr int kSuperblock = kQuarixEcSuperblockSamples;
constexpr int kHalf = kSuperblock / 2;
constexpr int kSpectrum = kQuarixEcSpectrumValues;
constexpr int kTraceBands[3] = {3, 7, 10};  // 375, 875 and 1250 Hz at 8 kHz
constexpr int16_t kEstimateFloor = -32767;  // a level far below any signal
constexpr int16_t kNoMaximum = -1000;
constexpr int kBandValues = 14;  // bins 4i - 3 .. 4i + 3 of band i, re and im
constexpr uint32_t kStartupSamples = 759999;
constexpr int32_t kBroadbandMinimum = 1000;

static_assert(kSpectrum == 2 * kSuperblock, "a superblock is zero-padded to the transform's length");

// Scratch areas of one analysis: a spectrum of 256 values, the power spectrum
// of the far-end DTMF test behind it, and the band powers behind that.
constexpr int kScratchSpectrum = 0;
constexpr int kScratch32Power = kSpectrum / 2;         // 128 int32 after the spectrum
constexpr int kScratch32Bands = kScratch32Power + 128;  // 33 int32
static_assert((kScratch32Bands + kBands) * 2 <= kQuarixEcScratchValues);

// The 128-point Welch window of the far-end DTMF test, Q15.
constexpr std::array<int16_t, kSuperblock> kWelch128 = [] {
    std::array<int16_t, kSuperblock> w{};
    for (int k = 0; k < kSuperblock; ++k) w[k] = static_cast<int16_t>(32767 * (4096 - (k - 64) * (k - 64)) / 4096);
    return w;
}();

const QuarixEcTransformSet &SetOf(QuarixEcInstance &inst) { return *QuarixEcAt(inst, inst.TransformSet); }

int8_t *Row(QuarixEcInstance &inst, QuarixEcRef<int8_t> ring, int row) { return QuarixEcAt(inst, ring) + row * kBands; }

// Band powers of a spectrum: DC and Nyquist squared, band i the energy of its
// seven bins 4i - 3 .. 4i + 3, clamped to int32.  The bands overlap, so each
// bin's power is formed once, and the bins are summed by fours: band i is the
// four bins from 4i - 3 plus the four from 4i + 1, less bin 4i + 4.
void BandPowers(const int16_t *spectrum, int32_t *powers) {
    constexpr int kBandStep = 4;
    constexpr int kBins = kBandStep * (kBands - 1);  // bins 1..128 (bin 128 counted as 0)
    static_assert(2 * (2 * kBandStep - 1) == kBandValues, "seven bins of two values a band");
    uint32_t bins[kBins];  // bin k at bins[k - 1]
    QuarixEcPairPowers16(spectrum + 2, kBins - 1, bins);
    bins[kBins - 1] = 0;
    uint64_t fours[kBands - 1];  // fours[m]: bins 4m + 1 .. 4m + 4
    for (int m = 0; m < kBands - 1; ++m) {
        const uint32_t *b = bins + kBandStep * m;
        fours[m] = uint64_t{b[0]} + b[1] + b[2] + b[3];
    }
    powers[0] = QuarixEcMul16x16(spectrum[0], spectrum[0]);
    powers[kBands - 1] = QuarixEcMul16x16(spectrum[1], spectrum[1]);
    for (int i = 1; i < kBands - 1; ++i) {
        const uint64_t sum = fours[i - 1] + fours[i] - bins[kBandStep * i + kBandStep - 1];
        powers[i] = static_cast<int32_t>(std::min<uint64_t>(sum, INT32_MAX));
    }
}

// The codes of the three traced bands go to column BandTraceIndex of trace's rows.
void TraceBands(QuarixEcInstance &inst, QuarixEcRef<int8_t> trace, const int8_t *codes) {
    int8_t *t = QuarixEcAt(inst, trace);
    for (int k = 0; k < 3; ++k) t[k * inst.BandTraceStride + inst.BandTraceIndex] = codes[kTraceBands[k]];
}

// The far-end DTMF test on the normalised superblock in work.
void FarEndDtmfTest(QuarixEcInstance &inst, const int16_t *work) {
    int16_t *y = inst.Scratch + kScratchSpectrum;
    int32_t *power = inst.Scratch32 + kScratch32Power;
    (void)QuarixEcCopy16(work, kSpectrum, y);
    (void)QuarixEcMultiply16(y, kWelch128.data(), kSuperblock, 15, y);
    (void)QuarixEcForwardFft256(SetOf(inst), y);
    QuarixEcPowerSpectrum(y, power);
    if (QuarixEcDtmfCheck(inst, power, 1) == 1) {
        inst.FarDtmfHold = static_cast<int16_t>(inst.Settings.TailPartitions);
    } else {
        inst.FarDtmfHold = static_cast<int16_t>(std::max(inst.FarDtmfHold - 1, 0));
    }
}

// Element-wise maximum of dst and the codes of a ring row.
void MaximumOfRow(const int8_t *codes, int16_t *dst) {
    for (int b = 0; b < kBands; ++b) dst[b] = std::max<int16_t>(dst[b], codes[b]);
}

// Far-end maxima over the expected echo region, from the far and mid rings.
void EchoRegionMaxima(QuarixEcInstance &inst) {
    int16_t *estimate = inst.EchoEstimate;
    std::fill_n(estimate, kBands, kEstimateFloor);
    const int tail = inst.Settings.TailPartitions;
    const int delay = inst.Settings.DelayPartitions;
    const int rows = inst.LevelRows;
    const int first = inst.Tracker.EchoWindowFirst;
    const int last = inst.Tracker.EchoWindowLast;
    const int bound = (last == tail - 1 && first != 0) ? tail : last;
    for (QuarixEcRef<int8_t> ring : {inst.FarLevelRing, inst.FarMidLevelRing}) {
        for (int k = first; k <= bound; ++k) {
            const int row = QuarixEcFloorMod(rows + inst.LevelRow - delay - k, rows);
            MaximumOfRow(Row(inst, ring, row), estimate);
        }
    }
}

// The 128 samples straddling the last two far-end superblocks, at the smaller
// of their two shifts.
void MidAnalysis(QuarixEcInstance &inst, const int16_t *far) {
    QuarixEcSpectralState &sp = inst.Spectral;
    const int16_t shift = std::min(sp.NormShift, sp.PrevFarNormShift);
    int16_t *work = inst.Scratch + kScratchSpectrum;
    int32_t *powers = inst.Scratch32 + kScratch32Bands;
    (void)QuarixEcShiftLeft16(sp.FarSecondHalf, kHalf, shift, work);
    (void)QuarixEcShiftLeft16(far, kHalf, shift, work + kHalf);
    (void)QuarixEcZero16(work + kSuperblock, kSpectrum - kSuperblock);
    (void)QuarixEcForwardFft256(SetOf(inst), work);
    BandPowers(work, powers);
    int8_t *codes = Row(inst, inst.FarMidLevelRing, inst.LevelRow);
    QuarixEcPowerToLogCode(powers, kBands, shift, reinterpret_cast<uint8_t *>(codes));
    TraceBands(inst, inst.FarMidBandTrace, codes);
    sp.PrevFarNormShift = sp.NormShift;
    (void)QuarixEcCopy16(far + kHalf, kHalf, sp.FarSecondHalf);
}

// A cross-spectrum of the previous and current spectrum when the end is
// active; the count advances in every call.
void CrossSpectrumIfActive(QuarixEcInstance &inst, bool active, const int16_t *current, int32_t *out, uint8_t &count) {
    if (active) QuarixEcCrossSpectrum(inst, inst.Spectral.PrevSpectrum, current, out);
    count = static_cast<uint8_t>(count + 1);
}

// Adds v to every value of a band array, modulo 2^16.
void AddToBands(int16_t *bands, int first, int last, int32_t v) {
    for (int i = first; i <= last; ++i) bands[i] = QuarixEcWrap16(int32_t{bands[i]} + v);
}

// The transient rule: a residual whose ends differ much more than its
// inside raises the echo estimate before rounding it up to a multiple of 4.
void StepTest(const int16_t *x, int16_t *estimate) {
    const int16_t d = QuarixEcWrap16((x[kSuperblock - 1] >> 1) - (x[0] >> 1));
    int16_t e1 = 0, e0 = 0;
    QuarixEcExponent16(x + 1, kSuperblock - 2, &e1);
    QuarixEcExponent16(&d, 1, &e0);
    const int b = e1 - e0 - 1;
    if (b <= 0) {
        AddToBands(estimate, 0, kFloorBands - 1, 7);
    } else if (b <= 2) {
        AddToBands(estimate, 0, kFloorBands - 1, 3 - b);
    }
    for (int i = 0; i < kFloorBands; ++i) estimate[i] = QuarixEcWrap16((int32_t{estimate[i]} + 4) & ~int32_t{3});
}

void MinimumInto(const int16_t *levels, int16_t *window) { (void)QuarixEcMinimum16InPlace(levels, kFloorBands, window); }
void CopyInto(const int16_t *levels, int16_t *window) { (void)QuarixEcCopy16(levels, kFloorBands, window); }

// The window of a pair that the pair's last restart went to: restart k goes
// to the second window when k is even, to the first when it is odd, so with
// `restarts` made the last went to the first window when `restarts` is even
// (and before any restart the first window is the one still on its seed).
int16_t *LatestWindow(int16_t restarts, int16_t *first, int16_t *second) {
    return (restarts & 1) != 0 ? second : first;
}

// The Sout noise floor: two pairs of running minima of the residual levels,
// each restarted in turn at the counter's restart points.  Between restarts
// the minima go into the window restarted last, so that each window holds
// the minimum since its own restart and the floor of a pair spans one to two
// restart periods.  (Taken into the other window, restarted a period
// earlier and not updated since, the minima forgot everything before the
// last restart point but two single superblocks: right after each restart
// the floor was the lower of those two, loud ones while echo or talk went
// on, and the comfort noise made from it rose as far.)
void SoutNoiseFloor(QuarixEcInstance &inst) {
    const uint16_t *m = inst.Settings.NoiseWindowLengths;
    const int32_t c = inst.SoutNoiseCounter;
    const int16_t *levels = inst.ResidualLevels;
    QuarixEcSpectralState &sp = inst.Spectral;
    if ((c & m[0]) != 0) {
        MinimumInto(levels, LatestWindow(inst.SoutRestartCountAB, inst.SoutNoiseWindowA, inst.SoutNoiseWindowB));
    } else {
        sp.NoiseRestartInhibit = 0;
        QuarixEcPeakLevelTest(inst);
        const int32_t *autoSpectrum = QuarixEcAt(inst, inst.Search.FarAutoSpectrum);
        if (inst.SampleCounter > kStartupSamples) {
            inst.StartupOver = 1;
        } else if (inst.StartupOver == 0 && autoSpectrum[0] > kBroadbandMinimum) {
            if (QuarixEcBroadbandCheck(inst, autoSpectrum) == 1) {
                sp.NoiseRestartInhibit = 1;
            } else {
                inst.StartupOver = 1;
            }
        }
        if (sp.NoiseRestartInhibit == 0) {
            CopyInto(levels, (inst.SoutRestartCountAB & 1) != 0 ? inst.SoutNoiseWindowA : inst.SoutNoiseWindowB);
            inst.SoutRestartCountAB = QuarixEcWrap16(int32_t{inst.SoutRestartCountAB} + 1);
        }
    }
    if ((c & m[2]) != 0) {
        MinimumInto(levels, LatestWindow(inst.SoutRestartCountCD, inst.SoutNoiseWindowC, inst.SoutNoiseWindowD));
    } else if (sp.NoiseRestartInhibit == 0) {
        CopyInto(levels, (inst.SoutRestartCountCD & 1) != 0 ? inst.SoutNoiseWindowC : inst.SoutNoiseWindowD);
        inst.SoutRestartCountCD = QuarixEcWrap16(int32_t{inst.SoutRestartCountCD} + 1);
    }
    (void)QuarixEcCopyMinimum16(inst.SoutNoiseWindowA, inst.SoutNoiseWindowB, kFloorBands, inst.SoutNoiseFloor1);
    (void)QuarixEcCopyMinimum16(inst.SoutNoiseWindowC, inst.SoutNoiseWindowD, kFloorBands, sp.SoutNoiseFloor2);
    inst.SoutNoiseCounter = QuarixEcAddWrap32(inst.SoutNoiseCounter, 1);
}

// The Rin noise floor, updated only with Rin noise reduction on; the floors
// are formed in every case.
void RinNoiseFloor(QuarixEcInstance &inst) {
    const uint16_t *m = inst.Settings.NoiseWindowLengths;
    const int32_t c = inst.RinNoiseCounter;
    const int16_t *levels = inst.RinLevels;
    if ((inst.Settings.FlagWord & kQuarixEcFlagRinAnr) != 0) {
        if ((c & m[0]) != 0) {
            MinimumInto(levels, (c & m[3]) != 0 ? inst.RinNoiseWindowF : inst.RinNoiseWindowE);
        } else {
            CopyInto(levels, (c & m[1]) != 0 ? inst.RinNoiseWindowF : inst.RinNoiseWindowE);
        }
        if ((c & m[2]) != 0) {
            MinimumInto(levels, (c & m[3]) != 0 ? inst.RinNoiseWindowH : inst.RinNoiseWindowG);
        } else {
            CopyInto(levels, (c & m[3]) != 0 ? inst.RinNoiseWindowH : inst.RinNoiseWindowG);
        }
    }
    (void)QuarixEcCopyMinimum16(inst.RinNoiseWindowE, inst.RinNoiseWindowF, kFloorBands, inst.RinNoiseFloor1);
    (void)QuarixEcCopyMinimum16(inst.RinNoiseWindowG, inst.RinNoiseWindowH, kFloorBands, inst.Spectral.RinNoiseFloor2);
    inst.RinNoiseCounter = QuarixEcAddWrap32(inst.RinNoiseCounter, 1);
}

// The first index of the strict maximum of v[0..n-1] above kNoMaximum.
void FirstMaximum(const int16_t *v, int n, int16_t &value, int &index) {
    for (int i = 0; i < n; ++i) {
        if (v[i] > value) value = v[i], index = i;
    }
}

// A narrow residual peak in the same band as the echo estimate's peak.
void TonalBand(QuarixEcInstance &inst) {
    int16_t g = kNoMaximum, f = kNoMaximum;
    int h = 1, i = 0;
    FirstMaximum(inst.ResidualLevels, kFloorBands, g, h);
    FirstMaximum(inst.EchoEstimate, kFloorBands, f, i);
    inst.Spectral.TonalBand = kQuarixEcNoIndex;
    if (h != i || f <= 20 || (g >> 2) < (f >> 2) + 2) return;
    int16_t j = 100;
    for (int b = 1; b < kFloorBands; ++b) j = std::min(j, inst.ResidualLevels[b]);
    if ((j >> 2) < (g >> 2) - 8) inst.Spectral.TonalBand = static_cast<uint8_t>(i);
}

// Raises the upper bands for a residual that steps much more than it swings.
// K is the magnitude of x[127] - x[0] formed in 32 bits: "16-bit" is read as
// the width of the samples it comes from, not a wrap of the difference, which
// would make a full-scale step (-32768 to 32767) a K of 1 and hide it.
void HighBandStep(const int16_t *x, int16_t *estimate) {
    const uint32_t k = QuarixEcMagnitude32(int32_t{x[kSuperblock - 1]} - int32_t{x[0]});
    if (k <= 16) return;
    int16_t largest = x[0];
    for (int n = 1; n < kSuperblock; ++n) largest = std::max(largest, x[n]);
    const int32_t top = QuarixEcHighestBit(k);
    const int32_t eK = top + static_cast<int32_t>((k >> (top - 1)) & 1u);
    const int32_t eM = largest == 0 ? -1 : QuarixEcHighestBit(static_cast<uint16_t>(largest) & 0x7fffu) + 1;
    if (eM - eK <= 3) AddToBands(estimate, kFloorBands / 2, kFloorBands - 1, 4);
}

// The echo-return-loss offset of each band.
void ErlOffset(QuarixEcInstance &inst, int16_t *estimate) {
    const int8_t *erl = inst.Erl.BandErl;
    const auto offset = [](int32_t loss) { return 4 - 4 * loss; };
    constexpr int kLow = kFloorBands / 2;
    if (inst.Settings.WideBand == 0) {
        for (int i = 0; i < kFloorBands; ++i) AddToBands(estimate, i, i, offset(erl[i]));
        return;
    }
    int16_t s1 = 0, s2 = 0;
    for (int i = 0; i < kLow; ++i) s1 = QuarixEcWrap16(int32_t{s1} + (estimate[i] >> 2));
    for (int i = kLow; i < kFloorBands; ++i) s2 = QuarixEcWrap16(int32_t{s2} + (estimate[i] >> 2));
    const bool upperLouder = s1 + 16 < s2;
    for (int i = 0; i < kLow; ++i) AddToBands(estimate, i, i, offset(upperLouder ? erl[i] - 2 : erl[i]));
    for (int i = kLow; i < kFloorBands; ++i) {
        const bool limited = inst.Erl.BandLevelLimit[i] > (estimate[i] >> 2);
        AddToBands(estimate, i, i, offset(limited ? inst.Erl.TrackedErl[i] - 2 : erl[i]));
    }
}

}  // namespace

void QuarixEcBandAnalyse(QuarixEcInstance &inst, const int16_t *samples, int16_t *work, int8_t *codes) {
    int16_t e = 0;
    QuarixEcExponent16(samples, kSuperblock, &e);
    const int16_t shift = static_cast<int16_t>(14 - e);
    inst.Spectral.NormShift = shift;
    (void)QuarixEcShiftLeft16(samples, kSuperblock, shift, work);
    (void)QuarixEcZero16(work + kSuperblock, kSpectrum - kSuperblock);
    if (inst.DtmfCheckRequest == 1) {
        FarEndDtmfTest(inst, work);
        inst.DtmfCheckRequest = 0;
    }
    (void)QuarixEcForwardFft256(SetOf(inst), work);
    int32_t *powers = inst.Scratch32 + kScratch32Bands;
    BandPowers(work, powers);
    QuarixEcPowerToLogCode(powers, kBands, shift, reinterpret_cast<uint8_t *>(codes));
    (void)QuarixEcShiftRight16InPlace(work, kSpectrum, shift);
}

void QuarixEcReferenceAnalyse(QuarixEcInstance &inst) {
    QuarixEcSpectralState &sp = inst.Spectral;
    QuarixEcEchoStats &st = inst.Stats;
    const int16_t *far = QuarixEcAt(inst, inst.RinSuppressedHistoryBase);
    const int16_t *rin = QuarixEcAt(inst, inst.RinHistoryBase);
    const int16_t *sin = QuarixEcAt(inst, inst.SinHistoryBase);

    QuarixEcBlockLevels(inst);                                                                // 1
    inst.DtmfCheckRequest = 1;                                                                // 2
    (void)QuarixEcCopy16(sp.FarSpectrum, kSpectrum, sp.PrevSpectrum);                         // 3
    int8_t *farCodes = Row(inst, inst.FarLevelRing, inst.LevelRow);
    QuarixEcBandAnalyse(inst, far, sp.FarSpectrum, farCodes);
    if (inst.Settings.EcMode == QUARIX_EC_MODE_ACTIVE) {                                      // 4
        QuarixEcSpectrumStore(inst, sp.PrevSpectrum, sp.FarSpectrum);
    }
    if (st.FarActive == 1) st.FarCrossRuns = static_cast<uint8_t>(st.FarCrossRuns + 1);      // 5
    CrossSpectrumIfActive(inst, st.FarActive == 1, sp.FarSpectrum, st.FarCrossSpectrum, st.FarCrossCount);
    TraceBands(inst, inst.FarBandTrace, farCodes);                                           // 6
    MidAnalysis(inst, far);                                                                   // 7
    EchoRegionMaxima(inst);                                                                   // 8
    QuarixEcBandAnalyse(inst, rin, sp.RinSpectrum, sp.RinBandLevels);                         // 9
    for (int b = 0; b < kFloorBands; ++b) inst.RinLevels[b] = sp.RinBandLevels[b];
    (void)QuarixEcCopy16(sp.NearSpectrum, kSpectrum, sp.PrevSpectrum);                        // 10
    int8_t *nearCodes = Row(inst, inst.NearLevelRing, inst.LevelRow);
    QuarixEcBandAnalyse(inst, sin, sp.NearSpectrum, nearCodes);
    if (st.StatsCount > st.NearAnalysisDelay) {                                               // 11
        CrossSpectrumIfActive(inst, st.NearActive == 1, sp.NearSpectrum, st.NearCrossSpectrum, st.NearCrossCount);
    }
    if (st.StatsCount > st.ResidualAnalysisDelay && st.EchoPathKnown == 0) {                 // 12
        CrossSpectrumIfActive(inst, st.NearActive == 1, sp.NearSpectrum, st.ResidualCrossSpectrum,
                              st.ResidualCrossCount);
    }
    TraceBands(inst, inst.NearBandTrace, nearCodes);                                         // 13
    std::fill_n(inst.RinEchoEstimate, kBands, kEstimateFloor);                                // 14
}

void QuarixEcResidualAnalyse(QuarixEcInstance &inst) {
    QuarixEcSpectralState &sp = inst.Spectral;
    QuarixEcEchoStats &st = inst.Stats;
    const int16_t *x = QuarixEcAt(inst, inst.ResidualHistoryBase);
    int16_t *estimate = inst.EchoEstimate;

    (void)QuarixEcCopy16(sp.ResidualSpectrum, kSpectrum, sp.PrevSpectrum);                    // 1
    const int8_t *codes = Row(inst, inst.ResidualLevelRing, inst.LevelRow);
    QuarixEcBandAnalyse(inst, x, sp.ResidualSpectrum, Row(inst, inst.ResidualLevelRing, inst.LevelRow));
    if (st.StatsCount > st.ResidualAnalysisDelay && st.EchoPathKnown == 1) {                 // 2
        CrossSpectrumIfActive(inst, st.NearActive == 1, sp.ResidualSpectrum, st.ResidualCrossSpectrum,
                              st.ResidualCrossCount);
    }
    StepTest(x, estimate);                                                                    // 3
    for (int b = 0; b < kFloorBands; ++b) inst.ResidualLevels[b] = codes[b];                 // 4
    inst.LevelRow = static_cast<int16_t>((inst.LevelRow + 1) % inst.LevelRows);              // 5
    SoutNoiseFloor(inst);                                                                     // 6
    RinNoiseFloor(inst);                                                                      // 7
    // 8. The Rin pass's estimate, far below any signal; kept in 32 bits and
    //    floored, so that a large default loss cannot wrap it to the top.
    const int32_t rinOffset = 4 - 4 * int32_t{inst.Settings.ErlQuotient};
    for (int16_t &v : inst.RinEchoEstimate) v = static_cast<int16_t>(std::max<int32_t>(int32_t{v} + rinOffset, -32768));
    (void)QuarixEcCopy16(QuarixEcAt(inst, inst.SinHistoryBase), kSuperblock, inst.PrevSinSuperblock);  // 9
    TonalBand(inst);                                                                          // 10
    HighBandStep(x, estimate);                                                                // 11
    ErlOffset(inst, estimate);                                                                // 12
    estimate[kBands - 1] = estimate[kBands - 2];                                              // 13
}

void QuarixEcPeakLevelTest(QuarixEcInstance &inst) {
    int16_t *y = inst.Scratch + kScratchSpectrum;
    (void)QuarixEcCopy16(inst.PrevSinSuperblock, kSuperblock, y);
    (void)QuarixEcCopy16(QuarixEcAt(inst, inst.SinHistoryBase), kSuperblock, y + kSuperblock);
    int32_t a = 0;
    for (int k = kHalf; k < kSuperblock; ++k) {
        int32_t p = 0;
        (void)QuarixEcDotProduct16(y, y + k, kSuperblock, 7, &p);
        a = std::max(a, p);
    }
    int32_t e = 0;
    (void)QuarixEcEnergy16(y, kSuperblock, 7, &e);
    const int32_t b = inst.ResidualDetector.Energy;
    int32_t threshold;
    if (b > 100000) {
        threshold = e - (e >> 1) - (e >> 3);
    } else if (b > 40000) {
        threshold = e - (e >> 2) - (e >> 3);
    } else if (b > 20000) {
        threshold = e - (e >> 2);
    } else {
        threshold = e + (e >> 3) - (e >> 2);
    }
    if (a > threshold) inst.Spectral.NoiseRestartInhibit = 1;
}

int32_t QuarixEcRampPatternFill(uint8_t *buffer) {
    for (int i = 0; i < kQuarixEcRampPatternBytes; ++i) buffer[i] = static_cast<uint8_t>(i & 0xff);
    return 0;
}

void QuarixEcBlockLevels(QuarixEcInstance &inst) {
    QuarixEcEchoStats &st = inst.Stats;
    const int16_t *x = QuarixEcAt(inst, inst.RinSuppressedHistoryBase);
    const int16_t *y = QuarixEcAt(inst, inst.SinHistoryBase);
    // Level of a half superblock: 4e + f from its energy at scale 6.
    const auto half = [](const int16_t *samples, int16_t &exponent) {
        int32_t energy = 0;
        (void)QuarixEcEnergy16(samples, kHalf, 6, &energy);
        QuarixEcExponent32(&energy, 1, &exponent);
        const int32_t f = exponent < 2 ? 0 : (energy >> (exponent - 2)) & 3;
        return static_cast<uint8_t>(4 * exponent + f);
    };
    int16_t e[4] = {};
    const uint8_t t = half(x, e[0]), u = half(x + kHalf, e[1]);
    const uint8_t p = half(y, e[2]), q = half(y + kHalf, e[3]);
    const int row = QuarixEcFloorMod(inst.LevelRow + inst.LevelRows - 1, inst.LevelRows);
    QuarixEcAt(inst, inst.FarExponentRingA)[row] = static_cast<int8_t>(e[0]);
    QuarixEcAt(inst, inst.FarExponentRingB)[row] = static_cast<int8_t>(e[1]);
    QuarixEcAt(inst, inst.NearExponentRing)[row] = static_cast<int8_t>(e[2]);

    // Floors and activity of one end from its two new half levels.
    const int32_t v = st.LevelCount;
    const auto activity = [v](uint8_t first, uint8_t second, uint8_t &floorA, uint8_t &floorB, uint8_t (&halves)[2]) {
        const uint8_t m = std::min(first, second);
        uint8_t &window = (v & 64) != 0 ? floorB : floorA;
        if ((v & 63) != 0) {
            if (m > 12 && m < window) window = m;
        } else if (m > 12) {
            window = m;
        }
        const int f = std::min(floorA, floorB);
        int w = 0;
        for (const uint8_t level : {halves[0], halves[1], first, second}) w += level > f + 16 ? 1 : 0;
        halves[0] = first, halves[1] = second;
        if (w > 3) return uint8_t{1};
        return static_cast<uint8_t>(w > 0 && second > f + 24 ? 1 : 0);
    };
    st.FarActive = activity(t, u, st.FarFloorA, st.FarFloorB, st.FarHalfLevels);
    st.NearActive = activity(p, q, st.NearFloorA, st.NearFloorB, st.NearHalfLevels);
    st.LevelCount = QuarixEcAddWrap32(st.LevelCount, 1);
}

void QuarixEcCrossSpectrum(QuarixEcInstance &inst, const int16_t *previous, const int16_t *current, int32_t *out) {
    const int length = inst.Stats.RegionLength;
    const int s = length <= 6 ? 1 : length <= 12 ? 2 : 3;
    const int16_t *p = previous;
    const int16_t *c = current;
    // Per group of four values, the two halves summed for the first pair and
    // differenced for the second; each pair then times the conjugate of the
    // previous spectrum's pair.
    int16_t x[kSpectrum];
    for (int n = 0; n < kSpectrum; n += 4) {
        x[n] = QuarixEcWrap16((p[n] >> 1) + (c[n] >> 1));
        x[n + 1] = QuarixEcWrap16((p[n + 1] >> 1) + (c[n + 1] >> 1));
        x[n + 2] = QuarixEcWrap16((p[n + 2] >> 1) - (c[n + 2] >> 1));
        x[n + 3] = QuarixEcWrap16((p[n + 3] >> 1) - (c[n + 3] >> 1));
    }
    QuarixEcConjugateProducts16(x, p, kSpectrum / 2, static_cast<int16_t>(s), out);
    // DC and Nyquist.
    out[0] = QuarixEcMul16x16(x[0], p[0]) >> s;
    out[1] = QuarixEcWrap32(-int64_t{QuarixEcMul16x16(x[1], p[1])}) >> s;
}

int32_t QuarixEcBroadbandCheck(QuarixEcInstance &inst, const int32_t *spectrum) {
    uint32_t largest = 0;
    for (int i = 0; i < kSpectrum; ++i) largest = std::max(largest, QuarixEcMagnitude32(spectrum[i]));
    const int32_t m = static_cast<int32_t>(std::min<uint32_t>(largest, INT32_MAX));
    int16_t x = 0;
    QuarixEcExponent32(&m, 1, &x);
    int16_t *work = inst.Scratch + kScratchSpectrum;
    for (int i = 0; i < kSpectrum; ++i) {
        work[i] = QuarixEcWrap16(x > 14 ? (spectrum[i] >> (x - 14)) : spectrum[i]);
    }
    (void)QuarixEcInverseFft256(SetOf(inst), work);
    uint32_t rest = 0;
    for (int j = 1; j < kSpectrum; ++j) rest = std::max(rest, QuarixEcMagnitude32(work[j]));
    return (work[0] >> 3) > static_cast<int32_t>(rest) ? 1 : 0;
}
