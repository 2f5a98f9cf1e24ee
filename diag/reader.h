// A diagnostic file read as a stream, one record at a time: memory stays the
// same whatever the file's length.  Every length is checked against what the
// file holds before a byte of it is read.
#ifndef QUARIX_DIAG_READER_H
#define QUARIX_DIAG_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "diag/record.h"

namespace diag {

enum class ReadStatus {
    kRecord,     // a record was read
    kEnd,        // the file ended after a whole record
    kTruncated,  // the file ends inside its last record (a writer stopped mid-write): a warning, the reading is over
    kBad,        // no record at offset(): error() says why; the reading is over
};

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    // Opens a file (a regular file or a pipe).  False with error() set when it
    // cannot be read: missing, unreadable, a directory.
    [[nodiscard]] bool Open(const std::string &path);

    // The next record into `into` (whose buffers are reused).  Besides the
    // format of each record, the file as a whole must hold together: every
    // record has the sample sections of the first (one diagnostic mode per
    // file), and the sample counter never runs backwards (its wrap at 2^32
    // aside).  An empty file is bad, and so is one cut inside its first
    // record (nothing in it shows a diagnostic file).  `into` changes only
    // with kRecord.
    [[nodiscard]] ReadStatus Next(Record &into);

    // Byte offset of the record last read, or of the fault or the cut record.
    [[nodiscard]] uint64_t offset() const { return offset_; }
    [[nodiscard]] const std::string &error() const { return error_; }
    // The last kBad came from the system (a failed read), not from the bytes.
    [[nodiscard]] bool readFailed() const { return readError_; }
    [[nodiscard]] uint64_t records() const { return records_; }
    // Bytes of the file consumed by whole records.
    [[nodiscard]] uint64_t bytes() const { return consumed_; }
    // The file's diagnostic mode, from its first record.
    [[nodiscard]] Mode mode() const { return mode_; }

private:
    // Makes at least `want` bytes available from begin_, reading as needed;
    // false at the end of the file (or on a read error, with error_ set).
    bool Fill(std::size_t want);
    ReadStatus Fail(std::string what);

    int fd_ = -1;
    // Left uninitialised: only bytes that read(2) put there are looked at.
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    bool readError_ = false;
    uint64_t offset_ = 0, consumed_ = 0, records_ = 0;
    uint32_t lastCounter_ = 0;
    Mode mode_ = Mode::kTdmOff;
    std::string error_;
};

// The byte offset's text as a message gives it: "byte 1234".
std::string AtByte(uint64_t offset);

}  // namespace diag

#endif  // QUARIX_DIAG_READER_H
