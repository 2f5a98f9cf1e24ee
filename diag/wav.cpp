/*
 * Writes and reads mono 16-bit WAV through libsndfile. WavWriter opens the descriptor itself and
 * hands it to sf_open_fd, so File owns both the descriptor and the handle, and its destructor
 * releases whatever Close left open. The call order is Open, then Write any number of times, then
 * Close, which finishes the header. ReadWav reads a whole mono file in a single call.
 */
#include "diag/wav.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace diag {

struct WavWriter::File {
    SNDFILE *handle = nullptr;
    int fd = -1;  // ours: libsndfile leaves it open
    ~File() {
        if (handle != nullptr) sf_close(handle);
        if (fd >= 0) close(fd);
    }
};

WavWriter::WavWriter() = default;

WavWriter::~WavWriter() = default;

bool WavWriter::Open(const std::string &path, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Each Open makes a fresh File, and replacing the old one closes any file opened before.
    file_ = std::make_unique<File>();
    frames_ = 0;
    // Opened here, so that a refusal is the system's own words for it.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = std::string("cannot create it: ") + std::strerror(errno);
        return false;
    }
    file_->fd = fd;
    // SF_FALSE keeps libsndfile from closing fd, so Close and ~File close it themselves.
    file_->handle = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file_->handle == nullptr) {
        // With no handle, sf_strerror(nullptr) gives the error from the failed open.
        error_ = std::string("cannot write WAV to it: ") + sf_strerror(nullptr);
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
    // Partial writes are counted too, so frames() matches what reached the file even after a
    // failure.
    if (written > 0) frames_ += static_cast<uint64_t>(written);
    if (written != static_cast<sf_count_t>(count)) {
        error_ = std::string("writing failed: ") + sf_strerror(file_->handle);
        return false;
    }
    return true;
}

bool WavWriter::Close() {
    if (!file_ || file_->handle == nullptr) return true;
    const int status = sf_close(file_->handle);
    // Both fields are cleared before the checks so ~File does not close them again, and errno is
    // saved straight after close, before anything else can change it.
    file_->handle = nullptr;
    const int closed = close(file_->fd);
    const int closeErrno = errno;
    file_->fd = -1;
    if (status != 0) {
        error_ = std::string("closing failed: ") + sf_error_number(status);
        return false;
    }
    if (closed != 0) {
        error_ = std::string("closing failed: ") + std::strerror(closeErrno);
        return false;
    }
    return true;
}

bool ReadWav(const std::string &path, std::vector<int16_t> &samples, int &sampleRate, std::string &error) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    bool ok = info.channels == 1;
    if (!ok) error = "not mono";
    if (ok) {
        samples.resize(static_cast<std::size_t>(info.frames));
        ok = sf_read_short(file, samples.data(), info.frames) == info.frames;
        if (!ok) error = sf_strerror(file);
    }
    // sampleRate is set even when the file is refused as not mono.
    sampleRate = info.samplerate;
    sf_close(file);
    return ok;
}

}  // namespace diag
