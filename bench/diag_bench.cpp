// diag_bench: how fast the diagnostic record reader goes through a channel's
// TDM FULL file, against a plain read(2) of the same bytes from the page
// cache (what `cat FILE >/dev/null` does: the floor).
//
//   build/release/bench/diag_bench [--benchmark_filter=...]
//
// The file is made here, laid out as the engine lays out its records: every
// block's header, Sout and streams sections, the suppression mark every
// fourth block, the settings every second, an estimation pass with its
// shadow test every two seconds and a tone event now and then.  The rows
// report MB/s of file bytes:
//   DiagFile/read         read(2) in 1 MiB pieces, nothing looked at
//   DiagFile/FileReader   FileReader::Next over the file, one Record reused
//   DiagRecords/Parse     ParseRecord over the bytes in memory, one Record reused
//   DiagRecords/Check     CheckRecord alone (the layout, nothing copied out)
// and, per call (ns), the talk judge's transforms and a block of its work:
//   DiagModelFft/Forward  the echo model's real transform of two blocks
//   DiagModelFft/Inverse  and back
//   DiagLocatorFft/4096   the locator's complex transform of a segment and its reach (a tail of 128 ms)
//   DiagTalkJudge/Add     TalkJudge::Add on a far end with an echo and a quiet near end
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diag/model_fft.h"
#include "diag/reader.h"
#include "diag/record.h"
#include "diag/talk_judge.h"

namespace {

constexpr uint32_t kBlocks = 120000;  // 8 minutes of a channel, about 40 MB
constexpr int kMarkEvery = 4;
constexpr int kSettingsEvery = 250;
constexpr int kEstimatorEvery = 500;
constexpr int kToneEvery = 2600;
constexpr std::size_t kPieceBytes = 1 << 20;

void Put16(std::vector<uint8_t> &out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A sub-record: its length word, then a payload of `payload` bytes.
void PutPart(std::vector<uint8_t> &out, unsigned payload, std::mt19937 &rng) {
    Put16(out, payload + 2);
    for (unsigned i = 0; i < payload; ++i) out.push_back(static_cast<uint8_t>(rng()));
}

std::vector<uint8_t> MakeRecords() {
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    out.reserve(std::size_t{kBlocks} * 400);
    for (uint32_t block = 0; block < kBlocks; ++block) {
        const bool mark = block % kMarkEvery == kMarkEvery - 1;
        const bool settings = block % kSettingsEvery == kSettingsEvery - 1;
        const bool estimator = block % kEstimatorEvery == kEstimatorEvery - 7;
        const bool tone = block % kToneEvery == 11;
        const uint8_t sections = static_cast<uint8_t>(0x03 | (mark ? 0x04 : 0) | (estimator ? 0x88 : 0) |
                                                      (settings ? 0x20 : 0));
        Put16(out, (32 * block) >> 16);
        Put16(out, (32 * block) & 0xFFFFu);
        for (uint8_t b : {0, 2, 0, 2}) out.push_back(b);
        out.push_back(tone ? 1 : 0);
        out.push_back(sections);
        out.push_back(0);
        out.push_back(5);
        PutPart(out, 64, rng);   // Sout
        PutPart(out, 256, rng);  // Rin, Sin, residual, Rout
        if (mark) PutPart(out, 4, rng);
        if (estimator) PutPart(out, 1004, rng);
        if (estimator) PutPart(out, 16, rng);  // the shadow test
        if (settings) PutPart(out, 253, rng);
        if (tone) PutPart(out, 74, rng);
    }
    return out;
}

// The records in memory and in a temporary file, made once.
struct Data {
    std::vector<uint8_t> bytes = MakeRecords();
    std::string path;

    Data() {
        char name[] = "/tmp/quarix-diag-bench.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        close(fd);
        if (at == bytes.size()) path = name;
        else unlink(name);
    }
    ~Data() {
        if (!path.empty()) unlink(path.c_str());
    }
};

const Data &TheData() {
    static const Data data;
    return data;
}

void DiagFileRead(benchmark::State &state) {
    const Data &data = TheData();
    if (data.path.empty()) return state.SkipWithError("cannot write the temporary file");
    std::vector<uint8_t> piece(kPieceBytes);
    for (auto _ : state) {
        const int fd = open(data.path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        for (ssize_t got; (got = read(fd, piece.data(), piece.size())) > 0;) total += static_cast<std::size_t>(got);
        close(fd);
        benchmark::DoNotOptimize(total);
        if (total != data.bytes.size()) return state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.bytes.size()));
}

void DiagFileReader(benchmark::State &state) {
    const Data &data = TheData();
    if (data.path.empty()) return state.SkipWithError("cannot write the temporary file");
    diag::Record record;
    for (auto _ : state) {
        diag::FileReader reader;
        if (!reader.Open(data.path)) return state.SkipWithError(reader.error().c_str());
        int64_t sum = 0;
        diag::ReadStatus status;
        while ((status = reader.Next(record)) == diag::ReadStatus::kRecord) sum += (*record.sin)[5];
        benchmark::DoNotOptimize(sum);
        if (status != diag::ReadStatus::kEnd || reader.records() != kBlocks)
            return state.SkipWithError(("not every record read: " + reader.error()).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.bytes.size()));
}

void DiagRecordsParse(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = TheData().bytes;
    diag::Record record;
    std::string error;
    for (auto _ : state) {
        std::size_t at = 0;
        int64_t sum = 0;
        while (at < bytes.size()) {
            if (!diag::ParseRecord(bytes.data() + at, bytes.size() - at, record, error))
                return state.SkipWithError(error.c_str());
            sum += (*record.sin)[5];
            at += record.bytes;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void DiagRecordsCheck(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = TheData().bytes;
    std::string error;
    for (auto _ : state) {
        std::size_t at = 0, length = 0;
        while (at < bytes.size()) {
            if (diag::CheckRecord(bytes.data() + at, bytes.size() - at, length, error) != diag::RecordCheck::kWhole)
                return state.SkipWithError(error.c_str());
            at += length;
        }
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void DiagModelFftForward(benchmark::State &state) {
    const diag::RealFft fft;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
    float x[diag::kModelFft], re[diag::RealFft::kBins], im[diag::RealFft::kBins];
    for (float &v : x) v = noise(rng);
    for (auto _ : state) {
        fft.Forward(x, re, im);
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
        benchmark::ClobberMemory();
    }
}

void DiagModelFftInverse(benchmark::State &state) {
    const diag::RealFft fft;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
    float x[diag::kModelFft], re[diag::RealFft::kBins], im[diag::RealFft::kBins];
    for (float &v : re) v = noise(rng);
    for (float &v : im) v = noise(rng);
    for (auto _ : state) {
        fft.Inverse(re, im, x);
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
}

void DiagLocatorFft(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const diag::Fft fft(static_cast<int>(size));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
    std::vector<float> re0(size), im0(size), re(size), im(size);
    for (float &v : re0) v = noise(rng);
    for (float &v : im0) v = noise(rng);
    for (auto _ : state) {
        state.PauseTiming();
        re = re0;
        im = im0;
        state.ResumeTiming();
        fft.Run(re.data(), im.data(), false);
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
}

// A far end of noise at about -20 dBFS, its echo 10 ms late and 12 dB down,
// the near end's line noise under it: the judge's model learns and adapts.
void DiagTalkJudgeAdd(benchmark::State &state) {
    constexpr int kBlocks = 8000;  // 32 s, cycled
    constexpr int kEchoDelay = 80;
    std::mt19937 rng(5);
    std::normal_distribution<double> voice(0.0, 3000.0), line(0.0, 10.0);
    std::vector<int16_t> far(kBlocks * diag::kBlockSamples + kEchoDelay);
    for (int16_t &v : far) v = static_cast<int16_t>(std::clamp(std::lround(voice(rng)), -32768L, 32767L));
    std::vector<diag::Samples> rin(kBlocks), sin(kBlocks);
    for (std::size_t b = 0; b < rin.size(); ++b) {
        for (std::size_t n = 0; n < diag::Samples{}.size(); ++n) {
            const std::size_t at = b * diag::Samples{}.size() + n + kEchoDelay;
            rin[b][n] = far[at];
            sin[b][n] = static_cast<int16_t>(std::lround(0.25 * far[at - kEchoDelay] + line(rng)));
        }
    }
    diag::TalkJudge judge;
    std::size_t b = 0;
    diag::Talk talk{};
    for (auto _ : state) {
        judge.Add(rin[b], sin[b], false);
        while (judge.Next(talk)) benchmark::DoNotOptimize(talk);
        b = (b + 1) % rin.size();
    }
}

BENCHMARK(DiagFileRead)->Name("DiagFile/read")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DiagFileReader)->Name("DiagFile/FileReader")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DiagRecordsParse)->Name("DiagRecords/Parse")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DiagRecordsCheck)->Name("DiagRecords/Check")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DiagModelFftForward)->Name("DiagModelFft/Forward");
BENCHMARK(DiagModelFftInverse)->Name("DiagModelFft/Inverse");
BENCHMARK(DiagLocatorFft)->Name("DiagLocatorFft")->Arg(4096);
BENCHMARK(DiagTalkJudgeAdd)->Name("DiagTalkJudge/Add");

}  // namespace

BENCHMARK_MAIN();
