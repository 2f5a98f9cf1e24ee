// 8 kHz 16-bit mono WAV files, through libsndfile.
#ifndef QUARIX_DIAG_WAV_H
#define QUARIX_DIAG_WAV_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace diag {

// A WAV file written block by block.
class WavWriter {
public:
    WavWriter();
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Creates (or empties) the file; false with error() set.
    [[nodiscard]] bool Open(const std::string &path, int sampleRate = 8000);
    // Appends samples; false with error() set when not all were written.
    [[nodiscard]] bool Write(const int16_t *samples, std::size_t count);
    // Finishes the header and closes; false with error() set.
    [[nodiscard]] bool Close();
    [[nodiscard]] const std::string &error() const { return error_; }
    [[nodiscard]] uint64_t frames() const { return frames_; }

private:
    struct File;
    std::unique_ptr<File> file_;
    std::string error_;
    uint64_t frames_ = 0;
};

// Reads a mono 16-bit file whole (tests and small files); false with error set.
[[nodiscard]] bool ReadWav(const std::string &path, std::vector<int16_t> &samples, int &sampleRate,
                           std::string &error);

}  // namespace diag

#endif  // QUARIX_DIAG_WAV_H
