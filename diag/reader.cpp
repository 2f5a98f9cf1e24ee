#include "diag/reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diag {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
// A step of the counter this large or larger is taken for a step backwards.
constexpr uint32_t kBackwards = 1u << 31;

}  // namespace

std::string AtByte(uint64_t offset) { return "byte " + std::to_string(offset); }

FileReader::~FileReader() {
    if (fd_ >= 0) close(fd_);
}

bool FileReader::Open(const std::string &path) {
    if (fd_ >= 0) close(fd_);
    begin_ = end_ = 0;
    eof_ = readError_ = false;
    offset_ = consumed_ = records_ = 0;
    lastCounter_ = 0;
    mode_ = Mode::kTdmOff;
    error_.clear();
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno);
        close(fd_);
        fd_ = -1;
        return false;
    }
    buffer_.resize(kChunkBytes + kMaxRecordBytes);
    return true;
}

bool FileReader::Fill(std::size_t want) {
    while (end_ - begin_ < want) {
        if (eof_ || readError_ || fd_ < 0) return false;
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = std::string("read failed: ") + std::strerror(errno);
            readError_ = true;
            return false;
        }
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
    }
    return true;
}

ReadStatus FileReader::Fail(std::string what) {
    error_ = std::move(what);
    return ReadStatus::kBad;
}

ReadStatus FileReader::Next(Record &into) {
    offset_ = consumed_;
    if (fd_ < 0) return Fail(error_.empty() ? "not open" : error_);
    if (!Fill(kHeaderBytes)) {
        if (readError_) return Fail(error_);
        const std::size_t have = end_ - begin_;
        if (have == 0) return records_ == 0 ? Fail("empty file, no record in it") : ReadStatus::kEnd;
        // A cut header is a cut record only when what there is of it fits.
        if (auto fault = HeaderFault(buffer_.data() + begin_, have)) return Fail(*fault);
        error_ = "the file ends " + std::to_string(have) + " bytes into a record";
        return ReadStatus::kTruncated;
    }
    const uint8_t *header = buffer_.data() + begin_;
    if (auto fault = HeaderFault(header, kHeaderBytes)) return Fail(*fault);
    const std::size_t bytes = RecordBytes(header[8], header[9]);
    if (!Fill(bytes)) {
        if (readError_) return Fail(error_);
        error_ = "the file ends " + std::to_string(end_ - begin_) + " bytes into a record of " +
                 std::to_string(bytes);
        return ReadStatus::kTruncated;
    }
    std::string why;
    if (!ParseRecord(buffer_.data() + begin_, bytes, into, why)) return Fail(why);
    if (records_ == 0) {
        mode_ = into.mode();
    } else {
        if (into.mode() != mode_)
            return Fail(std::string("a record of mode ") + ModeName(into.mode()) + " in a file of mode " +
                        ModeName(mode_));
        if (into.counter - lastCounter_ >= kBackwards)
            return Fail("the sample counter runs backwards, from " + std::to_string(lastCounter_) + " to " +
                        std::to_string(into.counter));
    }
    lastCounter_ = into.counter;
    begin_ += bytes;
    consumed_ += bytes;
    ++records_;
    return ReadStatus::kRecord;
}

}  // namespace diag
