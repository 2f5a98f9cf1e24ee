// Files of several GiB on 32-bit builds too: 64-bit offsets for open(2),
// read(2) and fstat(2) in this file.
#define _FILE_OFFSET_BITS 64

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
    // A file smaller than a read needs no more than itself (it may grow while
    // it is read: any size of at least a record's works).
    const bool small = S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < kChunkBytes;
    const std::size_t capacity = (small ? static_cast<std::size_t>(st.st_size) : kChunkBytes) + kMaxRecordBytes;
    if (capacity_ < capacity) {
        buffer_.reset(new uint8_t[capacity]);
        capacity_ = capacity;
    }
    return true;
}

bool FileReader::Fill(std::size_t want) {
    while (end_ - begin_ < want) {
        if (eof_ || readError_ || fd_ < 0) return false;
        if (begin_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const ssize_t got = read(fd_, buffer_.get() + end_, capacity_ - end_);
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
    // Less than asked for means the end of the file (or a read error).
    static_cast<void>(Fill(kHeaderBytes));
    if (readError_) return Fail(error_);
    std::size_t have = end_ - begin_;
    if (have == 0) return records_ == 0 ? Fail("empty file, no record in it") : ReadStatus::kEnd;
    if (have >= kHeaderBytes && have < kMaxRecordBytes) {
        static_cast<void>(Fill(RecordBytes(buffer_[begin_ + 8], buffer_[begin_ + 9])));
        if (readError_) return Fail(error_);
        have = end_ - begin_;
    }
    const uint8_t *record = buffer_.get() + begin_;
    std::string why;
    if (have >= kHeaderBytes && !HeaderFault(record, kHeaderBytes)) {
        // The file as a whole, from the header; then the record itself.
        const uint32_t counter = U32(record);
        const Mode mode = ModeOfFlags(record[9]);
        if (records_ > 0 && mode != mode_)
            return Fail(std::string("a record of mode ") + ModeName(mode) + " in a file of mode " + ModeName(mode_));
        if (records_ > 0 && counter - lastCounter_ >= kBackwards)
            return Fail("the sample counter runs backwards, from " + std::to_string(lastCounter_) + " to " +
                        std::to_string(counter));
        if (ParseRecord(record, have, into, why)) {
            if (records_ == 0) mode_ = mode;
            lastCounter_ = counter;
            begin_ += into.bytes;
            consumed_ += into.bytes;
            ++records_;
            return ReadStatus::kRecord;
        }
    }
    // No record here: a fault, or the end of the file inside one.
    std::size_t bytes = 0;
    if (CheckRecord(record, have, bytes, why) != RecordCheck::kCut) return Fail(why);
    // What a writer stopped mid-write leaves; but a file without one whole
    // record in it shows nothing of being a diagnostic file.
    if (records_ == 0)
        return Fail("the file ends " + std::to_string(have) + " bytes into its first record (" + why +
                    "): no whole record in it");
    error_ = "the file ends " + std::to_string(have) + " bytes into a record (" + why + ")";
    return ReadStatus::kTruncated;
}

}  // namespace diag
