// quarix-diag wav FILE [-o DIR]: one 16-bit mono WAV file per stream the file
// holds, named after it: X.sec gives X_rin.wav, X_sin.wav, X_residual.wav,
// X_rout.wav and X_sout.wav, at the file's rate as info counts it (16 kHz
// where its settings say wide band, 8 kHz otherwise).  The samples before the
// first settings record are held until it tells the rate (a WAV file's rate
// is written when it is opened), then the records are streamed straight into
// the files.  A file whose settings change the band is refused: a WAV file
// has one rate.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diag/options.h"
#include "diag/tool.h"
#include "diag/wav.h"

namespace diag::tool {
namespace {

enum WavOption { kDirectoryOption };
// Samples gathered per stream before they go to libsndfile, which writes
// each call straight to the file.
constexpr std::size_t kBufferSamples = 8192;

enum StreamIndex { kRinIdx, kSinIdx, kResidualIdx, kRoutIdx, kSoutIdx, kStreamCount };
constexpr const char *kStreamNames[kStreamCount] = {"rin", "sin", "residual", "rout", "sout"};

const std::optional<Samples> &StreamOf(const Record &r, int s) {
    switch (s) {
    case kRinIdx: return r.rin;
    case kSinIdx: return r.sin;
    case kResidualIdx: return r.residual;
    case kRoutIdx: return r.rout;
    default: return r.sout;
    }
}

// The file's name without its directory and without ".sec".
std::string BaseName(const std::string &path) {
    std::string name = std::filesystem::path(path).filename().string();
    const std::string suffix = ".sec";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

class WavSplitter {
public:
    WavSplitter(std::string path, const std::string &directory)
        : path_(std::move(path)), stem_((std::filesystem::path(directory) / BaseName(path_)).string()) {}

    // Writes a record's streams; false after a failure or a change of
    // band, which ends the run.
    [[nodiscard]] bool Add(const Record &r) {
        if (failed_) return false;
        switch (rate_.See(r, blocks_)) {
        case FileRate::Seen::kChanged:
            FileError(path_, rate_.ChangeText() + ": a WAV file has one rate, none is written");
            failed_ = true;
            return false;
        case FileRate::Seen::kLearnt:
            if (!WriteHeld()) return false;
            break;
        case FileRate::Seen::kNothing: break;
        }
        if (blocks_ == 0) Start(r.mode());
        ++blocks_;
        for (int s = 0; s < kStreamCount; ++s) {
            if (!present_[s]) continue;
            const std::optional<Samples> &samples = StreamOf(r, s);
            if (!samples) continue;  // the reader keeps one mode per file
            if (s == kResidualIdx && r.residualFill) {
                ++fillerBlocks_;
                continue;
            }
            buffers_[s].insert(buffers_[s].end(), samples->begin(), samples->end());
            if (!rate_.rate()) {
                heldBytes_ += sizeof(int16_t) * samples->size();
                continue;
            }
            if (!opened_[s] && !Open(s)) return false;
            if (buffers_[s].size() >= kBufferSamples && !Drain(s)) return false;
        }
        // Held as long as memory allows; then the rate info gives a file
        // without a settings record.
        if (!rate_.rate() && heldBytes_ >= kHeldBeforeSettingsBytes) {
            rate_.TakeDefault();
            return WriteHeld();
        }
        return true;
    }

    // Closes the files and reports them; kDone or kFailed.
    int Finish(int readStatus) {
        if (!failed_ && !rate_.rate()) {
            rate_.TakeDefault();  // no settings record: 8 kHz, as info counts the file
            (void)WriteHeld();
        }
        for (int s = 0; s < kStreamCount; ++s) {
            if (!opened_[s] || failed_) continue;
            if (Drain(s) && !writers_[s].Close()) Fail(s, writers_[s].error());
        }
        if (failed_ || readStatus != kDone) {
            RemoveAll();
            return kFailed;
        }
        if (blocks_ > 0 && mode_ == Mode::kTdmOff) {
            FileError(path_, "no stream in the file (mode TDM OFF): no WAV file to write");
            return kFailed;
        }
        if (blocks_ == 0) {
            FileError(path_, "no whole record in the file: no WAV file to write");
            return kFailed;
        }
        if (fillerBlocks_ > 0) {
            if (fillerBlocks_ == blocks_)
                Note("the residual is power-down filler in every one of its " + std::to_string(blocks_) +
                     " blocks: no residual WAV file");
            else
                Note("the residual is power-down filler in " + std::to_string(fillerBlocks_) + " of " +
                     std::to_string(blocks_) + " blocks, left out of " + Printable(FileName(kResidualIdx)) +
                     " (shorter than the other streams)");
        }
        for (int s = 0; s < kStreamCount; ++s) {
            if (!opened_[s]) continue;
            const uint64_t frames = writers_[s].frames();
            std::printf("%s: %llu samples, %.3f s\n", Printable(FileName(s)).c_str(),
                        static_cast<unsigned long long>(frames),
                        static_cast<double>(frames) / *rate_.rate());
        }
        return CheckedOutput("wav", kDone);
    }

private:
    void Start(Mode mode) {
        mode_ = mode;
        for (int s = 0; s < kStreamCount; ++s) present_[s] = mode == Mode::kTdmFull;
        if (mode == Mode::kTdmSout) present_[kSoutIdx] = true;
    }

    void Note(const std::string &what) const {
        std::fprintf(stderr, "quarix-diag: %s: note: %s\n", Printable(path_).c_str(), what.c_str());
    }

    [[nodiscard]] std::string FileName(int s) const { return stem_ + "_" + kStreamNames[s] + ".wav"; }

    // The samples held before the rate was known, into their files.
    bool WriteHeld() {
        heldBytes_ = 0;
        for (int s = 0; s < kStreamCount; ++s) {
            if (buffers_[s].empty()) continue;
            if (!opened_[s] && !Open(s)) return false;
            if (!Drain(s)) return false;
            buffers_[s].shrink_to_fit();  // the room the held samples took, back
            buffers_[s].reserve(kBufferSamples + kBlockSamples);
        }
        return true;
    }

    bool Open(int s) {
        if (!writers_[s].Open(FileName(s), *rate_.rate())) {
            Fail(s, writers_[s].error());
            return false;
        }
        opened_[s] = true;
        buffers_[s].reserve(kBufferSamples + kBlockSamples);
        return true;
    }

    bool Drain(int s) {
        const bool ok = buffers_[s].empty() || writers_[s].Write(buffers_[s].data(), buffers_[s].size());
        buffers_[s].clear();
        if (!ok) Fail(s, writers_[s].error());
        return ok;
    }

    void Fail(int s, const std::string &why) {
        FileError(FileName(s), why);
        failed_ = true;
    }

    // A failed run leaves no file that could pass for a whole stream.
    void RemoveAll() {
        for (int s = 0; s < kStreamCount; ++s) {
            if (!opened_[s]) continue;
            (void)writers_[s].Close();
            std::error_code ignored;
            std::filesystem::remove(FileName(s), ignored);
            opened_[s] = false;
        }
    }

    std::string path_, stem_;
    Mode mode_ = Mode::kTdmOff;
    bool present_[kStreamCount] = {};
    bool opened_[kStreamCount] = {};
    WavWriter writers_[kStreamCount];
    std::vector<int16_t> buffers_[kStreamCount];
    uint64_t blocks_ = 0, fillerBlocks_ = 0;
    FileRate rate_;
    std::size_t heldBytes_ = 0;  // samples in the buffers before the rate is known
    bool failed_ = false;
};

}  // namespace

const CommandSpec kWavSpec = {
    "wav", "wav FILE [-o DIR]",
    "one 16-bit WAV file per stream at FILE's rate (8 or 16 kHz): FILE's name with _rin.wav, _sin.wav, ...", 1,
    {{nullptr, 'o', "DIR", "the directory to write them in (the current one by default)"}}};

int Wav(int argc, char **argv) {
    CommandLine line;
    if (const std::optional<int> status = ReadCommandLine(kWavSpec, argc, argv, line)) return *status;
    const std::string &path = line.files.front();
    const std::string directory = line.Value(kDirectoryOption).value_or(".");
    // A name of a WAV file where a directory belongs: refused as plot and
    // replay refuse a wrong suffix.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_type type = fs::status(directory, error).type();
    const bool wavName = !SuffixFault(directory, {".wav"}, "-o").has_value();
    if (type == fs::file_type::not_found && wavName)
        return UsageError(kWavSpec, "-o takes the directory to write in (the WAV files are named after FILE), not " +
                                        Printable(directory));
    if (type != fs::file_type::directory) {
        FileError(directory, type == fs::file_type::not_found ? "no such directory"
                             : error                          ? error.message()
                                                              : "not a directory");
        return kFailed;
    }
    WavSplitter splitter(path, directory);
    ReadEnd end;
    const int status = ForEachRecord(path, [&](const Record &r) { return splitter.Add(r); }, end);
    return splitter.Finish(status);
}

}  // namespace diag::tool
