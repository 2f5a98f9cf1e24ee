// The echo-path search: the spectrum store and the cross-spectrum rows over
// the tagged spectrum ring, the peak search with its hysteresis, the
// correlation check, the reset, the search stop check and the start-up state.
#include "engine/echo_path/delay_search.h"
#include "engine/instance/instance.h"
#include "engine/math/transform_set.h"
#include "tests/engine/channel.h"
#include "tests/engine/echo_path/search_fixture.h"
#include "tests/engine/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// sum += conj(x) y over a packed spectrum (DC and Nyquist real in words 0 and 1).
void ConjugateProductInto(const int16_t *x, const int16_t *y, std::vector<int64_t> &sum) {
    sum[0] += int64_t{x[0]} * y[0];
    sum[1] += int64_t{x[1]} * y[1];
    for (int k = 1; k < 128; ++k) {
        const int64_t xr = x[2 * k], xi = x[2 * k + 1], yr = y[2 * k], yi = y[2 * k + 1];
        sum[static_cast<std::size_t>(2 * k)] += xr * yr + xi * yi;
        sum[static_cast<std::size_t>(2 * k + 1)] += xr * yi - xi * yr;
    }
}

// Each slot of the spectrum ring carries its number + 1 at DC and the near
// spectrum is 1 at DC: row i then holds the tag of the slot it read.  Row i
// reads when D + i < c - 1 <= e + i, the window stored D + i superblocks
// before the ring index.
TEST(EngineDelaySearch, TaggedRingRows) {
    struct Case {
        int tail, delay, c, e, index;
    } cases[] = {
        {4, 0, 0, 5, 0},  {4, 0, 1, 5, 2},   {4, 0, 2, 0, 1},   {4, 0, 3, 5, 2},  {4, 2, 6, 3, 5},
        {2, 0, 5, 10, 0}, {8, 7, 20, 12, 14}, {3, 1, 4, 2, 3},  {4, 0, 6, 1, 3},  {2, 3, 7, 9, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "T " << k.tail << " D " << k.delay << " c " << k.c << " e " << k.e);
        Channel ch = SearchChannel(k.tail, k.delay);
        QuarixEcInstance &inst = Inst(ch);
        const int slots = k.tail + k.delay;
        for (int s = 0; s < slots; ++s) Slot(inst, s)[0] = static_cast<int16_t>(s + 1);
        inst.Spectral.NearSpectrum[0] = 1;
        inst.SearchCycle = static_cast<int16_t>(k.c);
        inst.WindowEnd = static_cast<int16_t>(k.e);
        inst.SpectrumRingIndex = static_cast<int16_t>(k.index);
        QuarixEcCrossSpectrumAccumulate(inst);
        for (int i = 0; i < k.tail; ++i) {
            const bool reads = k.delay + i < k.c - 1 && k.c - 1 <= k.e + i;
            const int slot = ((k.index - k.delay - i) % slots + slots) % slots;
            EXPECT_EQ(Row(inst, i)[0], reads ? slot + 1 : 0) << "row " << i;
            for (int w = 1; w < kWords; ++w) ASSERT_EQ(Row(inst, i)[w], 0) << "row " << i << " word " << w;
        }
    }
}

// The row adds conj(near) x far modulo 2^32, bin by bin.
TEST(EngineDelaySearch, CrossSpectrumWrapsModulo32) {
    Channel ch = SearchChannel(2, 0);
    QuarixEcInstance &inst = Inst(ch);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-32768, 32767);
    int16_t *x = inst.Spectral.NearSpectrum;
    int16_t *y = Slot(inst, 1);
    for (int w = 0; w < kWords; ++w) {
        x[w] = static_cast<int16_t>(d(rng));
        y[w] = static_cast<int16_t>(d(rng));
    }
    x[4] = x[5] = y[4] = y[5] = -32768;  // bin 2: 2^31 wraps to -2^31
    std::vector<int64_t> want(kWords);
    for (int w = 0; w < kWords; ++w) {
        Row(inst, 0)[w] = w % 2 == 0 ? INT32_MAX : INT32_MIN + 7;
        want[static_cast<std::size_t>(w)] = Row(inst, 0)[w];
    }
    ConjugateProductInto(x, y, want);
    inst.SearchCycle = 2;  // row 0 reads slot (T + 1 - 0) mod 2 = 1
    inst.WindowEnd = 3;
    inst.SpectrumRingIndex = 1;
    QuarixEcCrossSpectrumAccumulate(inst);
    for (int w = 0; w < kWords; ++w) ASSERT_EQ(Row(inst, 0)[w], Wrap32(want[static_cast<std::size_t>(w)])) << w;
    EXPECT_EQ(Row(inst, 0)[4], Wrap32(int64_t{INT32_MAX} + (int64_t{1} << 31)));
}

// The store keeps the first and last far-end superblocks of the window and,
// for 0 < c < WindowLimit, the window spectrum (even bins add, odd bins
// subtract) and its product with the conjugate of the previous spectrum.
TEST(EngineDelaySearch, SpectrumStore) {
    struct Case {
        int c, growth, limit;
        bool first, last, stores;
    } cases[] = {
        {0, 1, 256, true, true, false},
        {0, 5, 256, true, false, false},
        {3, 4, 256, false, true, true},
        {3, 10, 256, false, false, true},
        {1, 10, 256, false, false, true},
        {5, 6, 5, false, true, false},
        {256, 257, 256, false, true, false},
    };
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "c " << k.c << " growth " << k.growth << " limit " << k.limit);
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        std::array<int16_t, kWords> a{}, b{};
        for (int w = 0; w < kWords; ++w) {
            a[static_cast<std::size_t>(w)] = static_cast<int16_t>(d(rng));
            b[static_cast<std::size_t>(w)] = static_cast<int16_t>(d(rng));
        }
        for (int n = 0; n < 128; ++n) inst.RinSuppressedHistory[n] = static_cast<int16_t>(d(rng));
        std::vector<int64_t> autoWant(kWords);
        for (int w = 0; w < kWords; ++w) autoWant[static_cast<std::size_t>(w)] = FarAuto(inst)[w] = d(rng) * 1000;
        inst.SearchCycle = static_cast<int16_t>(k.c);
        inst.WindowGrowth = static_cast<int16_t>(k.growth);
        inst.WindowLimit = static_cast<int16_t>(k.limit);
        inst.SpectrumRingIndex = 2;
        QuarixEcSpectrumStore(inst, a.data(), b.data());

        const int16_t *first = QuarixEcAt(inst, inst.Search.FirstFarSuperblock);
        const int16_t *last = QuarixEcAt(inst, inst.Search.LastFarSuperblock);
        for (int n = 0; n < 128; ++n) {
            ASSERT_EQ(first[n], k.first ? inst.RinSuppressedHistory[n] : 0) << n;
            ASSERT_EQ(last[n], k.last ? inst.RinSuppressedHistory[n] : 0) << n;
        }
        std::array<int16_t, kWords> s{};
        for (int w = 0; w < kWords; ++w) {
            const auto i = static_cast<std::size_t>(w);
            s[i] = Wrap16((w & 2) == 0 ? a[i] + b[i] : a[i] - b[i]);
        }
        if (k.stores) ConjugateProductInto(a.data(), s.data(), autoWant);
        for (int slot = 0; slot < 4; ++slot) {
            for (int w = 0; w < kWords; ++w)
                ASSERT_EQ(Slot(inst, slot)[w], k.stores && slot == 2 ? s[static_cast<std::size_t>(w)] : 0)
                    << "slot " << slot << " word " << w;
        }
        for (int w = 0; w < kWords; ++w)
            ASSERT_EQ(FarAuto(inst)[w], Wrap32(autoWant[static_cast<std::size_t>(w)])) << w;
    }
}

// Rows whose energies (scale 8) are the given values: each row holds 16 a
// for the terms a^2 of a greedy sum of squares.
void SetRows(QuarixEcInstance &inst, const std::vector<int> &energies) {
    for (std::size_t i = 0; i < energies.size(); ++i) {
        int32_t *row = Row(inst, static_cast<int>(i));
        std::fill_n(row, kWords, 0);
        int rest = energies[i];
        for (int w = 3; rest > 0; w += 5) {
            int a = 1;
            while ((a + 1) * (a + 1) <= rest) ++a;
            row[w] = 16 * a * (w % 2 == 0 ? 1 : -1);
            rest -= a * a;
        }
    }
}

// Successive peak searches: the first largest energy wins, a peak that
// straddles the echo with one neighbour (energy below 1.5 times the
// neighbour's) counts up to 4, and a new peak waits until the count is 0.
TEST(EngineDelaySearch, PeakAndHysteresis) {
    struct Step {
        std::vector<int> a;
        int16_t candidate, hold, pair;
    };
    struct Sequence {
        const char *name;
        std::vector<Step> steps;
    } sequences[] = {
        {"T 2: a straddling peak counts to 4, a new one waits",
         {{{100, 81}, 0, 1, 1},
          {{100, 81}, 0, 2, 1},
          {{100, 81}, 0, 3, 1},
          {{100, 81}, 0, 4, 1},
          {{100, 81}, 0, 4, 1},
          {{0, 100}, 0, 3, 1},
          {{0, 100}, 0, 2, 1},
          {{0, 100}, 0, 1, 1},
          {{0, 100}, 0, 0, 1},
          {{0, 100}, 1, 0, 1},
          {{81, 100}, 1, 1, 0}}},
        {"T 4: a tie keeps the lower index; the left test undoes the right one",
         {{{0, 100, 100, 0}, 1, 0, 2},
          {{81, 100, 81, 0}, 1, 0, 2}}},
        {"T 4: the last partition has only its left neighbour",
         {{{0, 0, 81, 100}, 3, 1, 2},
          {{0, 0, 81, 100}, 3, 2, 2},
          {{100, 0, 0, 0}, 3, 1, 2},
          {{100, 0, 0, 0}, 3, 0, 2},
          {{100, 0, 0, 0}, 0, 0, 2}}},
        {"T 4: 1.5 times the neighbour is not below it",
         {{{0, 0, 4, 6}, 3, 0, 0},
          {{0, 0, 4, 5}, 3, 1, 2},
          {{0, 0, 40000, 59999}, 3, 2, 2},
          {{0, 0, 40000, 60000}, 3, 1, 2}}},
    };
    for (const Sequence &seq : sequences) {
        SCOPED_TRACE(seq.name);
        Channel ch = SearchChannel(static_cast<int>(seq.steps[0].a.size()), 0);
        QuarixEcInstance &inst = Inst(ch);
        int n = 0;
        for (const Step &step : seq.steps) {
            SCOPED_TRACE(testing::Message() << "search " << n++);
            SetRows(inst, step.a);
            inst.SearchStop = 1;
            QuarixEcDelaySearchPeak(inst);
            for (std::size_t i = 0; i < step.a.size(); ++i)
                EXPECT_EQ(QuarixEcAt(inst, inst.Search.PartitionEnergy)[i], step.a[i]) << i;
            EXPECT_EQ(inst.CandidatePartition, step.candidate);
            EXPECT_EQ(inst.Search.PeakHysteresis, step.hold);
            EXPECT_EQ(inst.Search.PeakPair, step.pair);
            EXPECT_EQ(inst.Search.RowShift, 0);
            EXPECT_EQ(inst.SearchStop, 0);
        }
    }
}

// Rows beyond 16 bits are shifted so that the largest magnitude has its
// leading bit at bit 14 before their energies; up to 32767 they are not.
TEST(EngineDelaySearch, PeakSearchNarrowsWideRows) {
    Channel ch = SearchChannel(4, 0);
    QuarixEcInstance &inst = Inst(ch);
    Row(inst, 0)[5] = (1 << 20) + 3;  // >> 6: 16384
    Row(inst, 1)[0] = -(1 << 20);     // -16384
    Row(inst, 2)[9] = 1008 * 64 + 63; // 1008
    Row(inst, 3)[1] = -1;             // -1: below one unit of energy
    QuarixEcDelaySearchPeak(inst);
    const int32_t *energy = QuarixEcAt(inst, inst.Search.PartitionEnergy);
    EXPECT_EQ(inst.Search.RowShift, 6);
    EXPECT_EQ(std::vector<int32_t>(energy, energy + 4), (std::vector<int32_t>{1 << 20, 1 << 20, 1008 * 1008 / 256, 0}));
    EXPECT_EQ(inst.CandidatePartition, 0);

    Row(inst, 0)[5] = 32767;
    Row(inst, 1)[0] = 0;
    Row(inst, 2)[9] = 0;
    Row(inst, 3)[1] = 0;
    Row(inst, 3)[200] = -32767;
    QuarixEcDelaySearchPeak(inst);
    EXPECT_EQ(inst.Search.RowShift, 0);
    EXPECT_EQ(energy[0], 4194048);  // 32767^2 / 256
    EXPECT_EQ(energy[3], 4194048);
    EXPECT_EQ(inst.CandidatePartition, 0);
}

// The reset clears every row, the far-end auto-spectrum and the window.
TEST(EngineDelaySearch, ResetClearsTheSearch) {
    Channel ch = SearchChannel(3, 2);
    QuarixEcInstance &inst = Inst(ch);
    std::fill_n(Row(inst, 0), 3 * kWords, 77);
    std::fill_n(FarAuto(inst), kWords, -5);
    inst.SearchCycle = 9;
    inst.SpectrumRingIndex = 4;
    inst.WindowGrowth = 30;
    inst.WindowLimit = 30;
    inst.SearchStop = 1;
    Slot(inst, 0)[0] = 3;
    QuarixEcDelaySearchReset(inst);
    EXPECT_TRUE(std::all_of(Row(inst, 0), Row(inst, 3), [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(FarAuto(inst), FarAuto(inst) + kWords, [](int32_t v) { return v == 0; }));
    EXPECT_EQ(inst.SearchCycle, 0);
    EXPECT_EQ(inst.SpectrumRingIndex, 0);
    EXPECT_EQ(inst.WindowGrowth, 1);
    EXPECT_EQ(inst.WindowLimit, 256);
    EXPECT_EQ(inst.SearchStop, 0);
    EXPECT_EQ(Slot(inst, 0)[0], 3) << "the spectrum ring stays";
}

// ---- Correlation check ----

// Outcomes that no transform changes: a row of zeros is too weak; with
// spectra above 4194302 the cross test reads the partition energy, and a
// silent far end (lag 0 of 0) fails, while a DC-only one passes.
TEST(EngineDelaySearch, CorrelationOutcomesOfAnyTransform) {
    struct Case {
        const char *name;
        int32_t crossDc, farDc, partitionEnergy;
        int16_t scaled, status;
    } cases[] = {
        {"zero row", 0, 0, 5000, 0, 2},
        {"scaled, partition energy 999", 1 << 23, 1 << 23, 999, 1, 2},
        {"scaled, silent far end", 1 << 23, 0, 1000, 1, 3},
        {"scaled, success", 1 << 23, 1 << 23, 1000, 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        inst.CandidatePartition = 3;
        Row(inst, 3)[0] = k.crossDc;
        FarAuto(inst)[0] = k.farDc;
        QuarixEcAt(inst, inst.Search.PartitionEnergy)[3] = k.partitionEnergy;
        inst.Shadow.ShadowActive = 1;
        inst.SearchCycle = 12;
        ScopedTrace trace;
        EXPECT_EQ(QuarixEcDelayCorrelate(inst), 0);
        EXPECT_EQ(inst.EstimationStatus, k.status);
        EXPECT_EQ(inst.Search.CorrelationScaled, k.scaled);
        EXPECT_EQ(inst.EstimationPasses, k.status == 0 ? 0 : 1);
        EXPECT_EQ(inst.SuccessCycle, k.status == 0 ? 12 : 0);
        EXPECT_EQ(inst.Shadow.ShadowActive, 0);
        EXPECT_EQ(trace.calls(), std::vector<std::string>{"QuarixEcCorrelationPrepare"});
    }
}

// Statuses 2, 3, 7 and 8 and success from crafted rows, spectra and saved
// superblocks; a failure counts the pass and leaves the solver's inputs; no
// outcome changes the accumulated far-end spectrum.
TEST(EngineDelaySearch, CorrelationStatuses) {
    struct Case {
        const char *name;
        int32_t cross;       // flat cross-spectrum of the candidate
        bool crossDcOnly;    // only DC: a constant correlation over all lags
        int32_t far;         // flat far-end spectrum
        int16_t firstLevel;  // constant of the first saved far-end superblock
        int16_t lastLevel;
        int16_t status;
    } cases[] = {
        {"largest cross value 4 or less", 4, false, 10, 0, 0, 2},
        {"constant cross-correlation 5: energy 25", 5, true, 10, 0, 0, 2},
        {"far end at lag 0: 768", 10, false, 3, 0, 0, 3},
        {"first superblock energy 10^6 >> 9 above 2560 >> 1", 10, false, 10, 1000, 0, 7},
        {"last superblock energy 10^6 >> 9 above (2560 - 1953) >> 1", 10, false, 10, 0, 1000, 8},
        {"success", 10, false, 10, 30, 30, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        ASSERT_TRUE(TransformSetRuns(inst)) << "the transform set does not run";
        inst.CandidatePartition = 2;
        if (k.crossDcOnly) {
            Row(inst, 2)[0] = k.cross;
        } else {
            FlatSpectrum(Row(inst, 2), k.cross);
        }
        FlatSpectrum(FarAuto(inst), k.far);
        std::fill_n(QuarixEcAt(inst, inst.Search.FirstFarSuperblock), 128, k.firstLevel);
        std::fill_n(QuarixEcAt(inst, inst.Search.LastFarSuperblock), 128, k.lastLevel);
        inst.SearchCycle = 37;
        inst.Shadow.ShadowActive = 1;
        inst.StartupOver = 0;
        ScopedTrace trace;
        EXPECT_EQ(QuarixEcDelayCorrelate(inst), 0);
        EXPECT_EQ(inst.EstimationStatus, k.status);
        EXPECT_EQ(inst.EstimationPasses, k.status == 0 ? 0 : 1);
        EXPECT_EQ(trace.count("QuarixEcCorrelationPrepare"), 1u);
        EXPECT_EQ(inst.Shadow.ShadowActive, 0);
        EXPECT_EQ(inst.Search.CorrelationScaled, 0);
        EXPECT_EQ(inst.StartupOver, 0) << "a flat far end is broadband";
        // The check transforms a copy: the accumulation stays the spectrum,
        // and the autocorrelation reaches the solver.
        std::array<int32_t, kWords> flat{};
        FlatSpectrum(flat.data(), k.far);
        EXPECT_TRUE(std::equal(flat.begin(), flat.end(), FarAuto(inst)));
        EXPECT_EQ(inst.SolverAutocorr[0], 256 * k.far);
        EXPECT_EQ(inst.SolverAutocorr[1], 0);
        EXPECT_EQ(inst.SuccessCycle, k.status == 0 ? 37 : 0);
        if (k.status == 0) {
            EXPECT_EQ(inst.Solver.CorrShift, 0);
            EXPECT_EQ(inst.Solver.Residual[0], 2560 * 65536);
            EXPECT_EQ(inst.Solver.Direction[0], 2560);
            EXPECT_EQ(inst.Solver.Residual[1], 0);
            EXPECT_EQ(inst.Solver.Direction[127], 0);
        }
    }
}

// Spectra above 4194302 are transformed with scale 8 and the cross test reads
// the partition energy; a narrowband far end (a strong later lag) ends the
// start-up; a correlation beyond 16 bits sets CorrShift.
TEST(EngineDelaySearch, CorrelationScaledAndNarrowband) {
    Channel ch = SearchChannel(4, 0);
    QuarixEcInstance &inst = Inst(ch);
    ASSERT_TRUE(TransformSetRuns(inst)) << "the transform set does not run";
    for (const int32_t energy : {999, 1000}) {
        SCOPED_TRACE(testing::Message() << "partition energy " << energy);
        std::fill_n(Row(inst, 1), kWords, 0);
        FlatSpectrum(Row(inst, 1), 1 << 23);
        FlatSpectrum(FarAuto(inst), 1 << 22);
        inst.CandidatePartition = 1;
        QuarixEcAt(inst, inst.Search.PartitionEnergy)[1] = energy;
        (void)QuarixEcDelayCorrelate(inst);
        EXPECT_EQ(inst.Search.CorrelationScaled, 1);
        EXPECT_EQ(FarAuto(inst)[2], 1 << 22) << "the spectrum stays";
        EXPECT_EQ(inst.SolverAutocorr[0], 1 << 22);
        EXPECT_EQ(inst.EstimationStatus, energy > 999 ? 0 : 2);
        if (energy > 999) {
            // Largest lag 2^23: its leading bit at 23, s = 9.
            EXPECT_EQ(inst.Solver.CorrShift, 9);
            EXPECT_EQ(inst.Solver.Residual[0], (1 << 23) << 7);
            EXPECT_EQ(inst.Solver.Direction[0], 1 << 14);
        }
    }
    // DC only: the same autocorrelation at every lag.
    std::fill_n(Row(inst, 1), kWords, 0);
    std::fill_n(FarAuto(inst), kWords, 0);
    FarAuto(inst)[0] = 2000;
    inst.StartupOver = 0;
    (void)QuarixEcDelayCorrelate(inst);
    EXPECT_EQ(inst.StartupOver, 1);
}

// ---- Search stop check ----

// Readings through successive checks, then what the last one found.
TEST(EngineDelaySearch, SearchStopCheckTable) {
    struct Case {
        const char *name;
        std::vector<int32_t> readings;
        int16_t cycle;
        int16_t filterActive;
        int16_t divergence;
        int16_t readingsSeen, low, mid, high, score, stop;
    } cases[] = {
        {"no readings at c < 16", {40000, 40000}, 15, 0, 0, 0, 0, 0, 0, 0, 0},
        {"two high readings, maximum at most 45056: two suffice", {40000, 40000}, 32, 0, 0, 2, 0, 0, 0, 80, 1},
        {"maximum above 45056 needs four", {50000, 50000}, 32, 0, 0, 2, 0, 0, 2, 80, 0},
        {"an active filter needs four", {40000, 40000}, 32, 1, 0, 2, 0, 0, 2, 80, 0},
        {"four readings with an active filter", {40000, 40000, 40000, 40000}, 64, 1, 0, 4, 0, 0, 0, 80, 1},
        {"a divergence counter brings it back to two", {50000, 50000}, 32, 1, 1, 2, 0, 0, 0, 80, 1},
        {"the three classes", {40000, 25000, 15000}, 48, 1, 0, 3, 1, 1, 1, 46, 0},
        {"readings of 12287 or less do not count", {40000, 12287, 12287}, 32, 0, 0, 2, 0, 0, 0, 0, 0},
        {"only the newest n readings", {40000, 40000, 40000, 15000}, 16, 0, 0, 1, 1, 0, 0, 15, 0},
        {"a score below 20", {40000, 13000, 13000, 13000, 13000, 13000, 13000}, 96, 0, 0, 6, 6, 0, 0, 15, 0},
        {"at most eight readings", std::vector<int32_t>(10, 30000), 400, 0, 0, 8, 0, 0, 0, 80, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        inst.FilterActive = k.filterActive;
        inst.Divergence.DivergeCount3 = k.divergence;
        inst.Divergence.ActivationScore = 77;
        inst.SearchCycle = k.cycle;
        for (const int32_t v : k.readings) {
            inst.SearchStop = 0;
            inst.Stats.LatestCorrelation = v;
            QuarixEcSearchStopCheck(inst);
        }
        const QuarixEcSearchStopState &s = inst.SearchStopState;
        EXPECT_EQ(s.StopReadings, k.readingsSeen);
        EXPECT_EQ(s.StopScore, k.score);
        EXPECT_EQ(inst.SearchStop, k.stop);
        EXPECT_EQ(s.StopCountLow, k.low);
        EXPECT_EQ(s.StopCountMid, k.mid);
        EXPECT_EQ(s.StopCountHigh, k.high);
        EXPECT_EQ(inst.Divergence.ActivationScore, k.divergence > 0 ? 0 : 77);
        const int calls = static_cast<int>(k.readings.size());
        EXPECT_EQ(s.StopUpdates, calls);
        EXPECT_EQ(s.StopRingIndex, calls % 8);
        EXPECT_EQ(s.StopRing[(calls - 1) % 8], k.readings.back());
    }
}

// The maxima restart at every 32nd call, B when bit 5 of the count is set;
// the counters wrap; the evidence counters of the statistics end the start-up.
TEST(EngineDelaySearch, SearchStopMaximaWindows) {
    struct Case {
        int16_t updates;
        int32_t reading, maxA, maxB;
    } cases[] = {
        {31, 500, 1000, 99999},   // window A goes on: max(1000, 500)
        {32, 500, 1000, 500},     // window B restarts
        {33, 700, 1000, 700},
        {63, 600, 1000, 700},
        {64, 10, 10, 700},        // A restarts
        {95, 5, 10, 700},
    };
    Channel ch = SearchChannel(4, 0);
    QuarixEcInstance &inst = Inst(ch);
    QuarixEcSearchStopState &s = inst.SearchStopState;
    s.StopMaxA = 1000;
    s.StopMaxB = 99999;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "call " << k.updates);
        s.StopUpdates = k.updates;
        inst.Stats.LatestCorrelation = k.reading;
        QuarixEcSearchStopCheck(inst);
        EXPECT_EQ(s.StopMaxA, k.maxA);
        EXPECT_EQ(s.StopMaxB, k.maxB);
    }
    s.StopUpdates = 32767;
    s.StopRingIndex = 7;
    QuarixEcSearchStopCheck(inst);
    EXPECT_EQ(s.StopUpdates, 0);
    EXPECT_EQ(s.StopRingIndex, 0);
    EXPECT_EQ(inst.StartupOver, 0);
    for (const bool far : {true, false}) {
        inst.StartupOver = 0;
        inst.Stats.FarColourCount = far ? 2 : 1;
        inst.Stats.NearPeriodicCount = far ? 1 : 2;
        QuarixEcSearchStopCheck(inst);
        EXPECT_EQ(inst.StartupOver, 1) << (far ? "far colour count" : "near periodic count");
    }
}

// ---- Start-up state ----

void Startup(QuarixEcInstance &inst, int32_t energy, int count) {
    inst.ResidualDetector.Energy = energy;
    for (int i = 0; i < count; ++i) QuarixEcStartupState(inst);
}

TEST(EngineDelaySearch, StartupSequences) {
    {
        SCOPED_TRACE("51 active blocks, then 11 quiet ones");
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        std::fill_n(inst.EchoEstimate, 32, int16_t{1000});  // the residual stays far below the estimate
        Startup(inst, 5000, 50);
        EXPECT_EQ(inst.StartupState, 0);
        EXPECT_EQ(inst.StartupActive, 50);
        EXPECT_EQ(inst.StartupCompare, 49);
        Startup(inst, 5000, 1);
        EXPECT_EQ(inst.StartupState, 1);
        EXPECT_EQ(inst.StartupActive, 52);  // state 1 ran in the same call
        EXPECT_EQ(inst.StartupQuiet, 0);
        Startup(inst, 999, 10);
        EXPECT_EQ(inst.StartupState, 1);
        EXPECT_EQ(inst.StartupQuiet, 10);
        Startup(inst, 1000, 1);
        EXPECT_EQ(inst.StartupQuiet, 0) << "a loud block starts the quiet count again";
        Startup(inst, 999, 10);
        EXPECT_EQ(inst.SearchStop, 0);
        Startup(inst, 0, 1);
        EXPECT_EQ(inst.StartupState, 2);
        EXPECT_EQ(inst.SearchStop, 1);
        EXPECT_EQ(inst.StartupActive, 52 + 22);
        Startup(inst, 0, 5);
        EXPECT_EQ(inst.StartupActive, 52 + 22) << "state 2 is final";
        QuarixEcStartupReset(inst);
        EXPECT_EQ(inst.StartupState, 0);
        EXPECT_EQ(inst.StartupActive, 0);
        EXPECT_EQ(inst.StartupQuiet, 0);
        EXPECT_EQ(inst.StartupCompare, 50) << "the reset keeps the comparison count";
    }
    {
        SCOPED_TRACE("the residual within 128 of the estimate");
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        inst.EchoEstimate[0] = 1000;
        inst.ResidualLevels[31] = 873;  // 873 + 128 > 1000
        Startup(inst, 101, 1);
        EXPECT_EQ(inst.StartupState, 0) << "one active block is not enough";
        Startup(inst, 101, 1);
        EXPECT_EQ(inst.StartupState, 3);
        EXPECT_EQ(inst.StartupCompare, 0);
    }
    {
        SCOPED_TRACE("exactly 128 below the estimate, for more than 1000 blocks");
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        inst.EchoEstimate[0] = 1000;
        inst.ResidualLevels[0] = 872;
        inst.StartupActive = 5;
        inst.StartupCompare = 999;
        Startup(inst, 50, 1);  // quiet, but E > 0: compared
        EXPECT_EQ(inst.StartupState, 0);
        EXPECT_EQ(inst.StartupActive, 5);
        EXPECT_EQ(inst.StartupCompare, 1000);
        Startup(inst, 50, 1);
        EXPECT_EQ(inst.StartupState, 3);
        EXPECT_EQ(inst.StartupCompare, 1001);
    }
    {
        SCOPED_TRACE("3 becomes 1 in the call in which the activity passes 50");
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        inst.StartupActive = 50;
        Startup(inst, 2000, 1);  // all levels 0: 0 + 128 > 0
        EXPECT_EQ(inst.StartupState, 1);
        EXPECT_EQ(inst.StartupActive, 52);
    }
    {
        SCOPED_TRACE("silence neither counts nor compares; counters wrap at 32767");
        Channel ch = SearchChannel(4, 0);
        QuarixEcInstance &inst = Inst(ch);
        inst.StartupActive = 7;
        Startup(inst, 0, 3);
        EXPECT_EQ(inst.StartupActive, 7);
        EXPECT_EQ(inst.StartupState, 0);
        inst.StartupState = 1;
        inst.StartupActive = 32766;
        Startup(inst, 5000, 1);
        EXPECT_EQ(inst.StartupActive, 0);
    }
}

}  // namespace
