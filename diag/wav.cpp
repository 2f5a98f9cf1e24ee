#include "diag/wav.h"

#include <sndfile.h>

namespace diag {

struct WavWriter::File {
    SNDFILE *handle = nullptr;
};

WavWriter::WavWriter() = default;

WavWriter::~WavWriter() {
    if (file_ && file_->handle != nullptr) sf_close(file_->handle);
}

bool WavWriter::Open(const std::string &path, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = std::make_unique<File>();
    file_->handle = sf_open(path.c_str(), SFM_WRITE, &info);
    frames_ = 0;
    if (file_->handle == nullptr) {
        error_ = sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool WavWriter::Write(const int16_t *samples, std::size_t count) {
    if (!file_ || file_->handle == nullptr) {
        error_ = "not open";
        return false;
    }
    const sf_count_t written = sf_write_short(file_->handle, samples, static_cast<sf_count_t>(count));
    if (written > 0) frames_ += static_cast<uint64_t>(written);
    if (written != static_cast<sf_count_t>(count)) {
        error_ = sf_strerror(file_->handle);
        return false;
    }
    return true;
}

bool WavWriter::Close() {
    if (!file_ || file_->handle == nullptr) return true;
    const int status = sf_close(file_->handle);
    file_->handle = nullptr;
    if (status != 0) {
        error_ = sf_error_number(status);
        return false;
    }
    return true;
}

bool ReadWav(const std::string &path, std::vector<int16_t> &samples, int &sampleRate, std::string &error) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    bool ok = info.channels == 1;
    if (!ok) error = "not mono";
    if (ok) {
        samples.resize(static_cast<std::size_t>(info.frames));
        ok = sf_read_short(file, samples.data(), info.frames) == info.frames;
        if (!ok) error = sf_strerror(file);
    }
    sampleRate = info.samplerate;
    sf_close(file);
    return ok;
}

}  // namespace diag
