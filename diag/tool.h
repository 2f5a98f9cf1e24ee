// quarix-diag's commands and what they share: reading a file with its
// warnings and errors on standard error, naming the file.
#ifndef QUARIX_DIAG_TOOL_H
#define QUARIX_DIAG_TOOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diag/reader.h"

namespace diag::tool {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;  // bad input or a failed step
inline constexpr int kUsage = 2;

// A file name or other outside text as a terminal may show it: control
// characters (escape sequences among them) as '?'.  Every message and every
// text output shows names through it.
std::string Printable(const std::string &text);

// "quarix-diag: <what>" on standard error.
void Error(const std::string &what);
// "quarix-diag: <path>: <what>" on standard error.
void FileError(const std::string &path, const std::string &what);
void FileWarning(const std::string &path, const std::string &what);

// Why the reader stopped at a bad record: "bad record N at byte B: why",
// after "not a diagnostic file: " when it is the file's first.
std::string BadRecordText(const FileReader &reader);

// What keeps a file from being written at `path`, in the user's words ("no
// such directory", "is a directory"), or nothing.
std::optional<std::string> OutputFault(const std::string &path);

// How a reading by ForEachRecord ended.
struct ReadEnd {
    bool stopped = false;    // `each` asked to stop
    bool truncated = false;  // the file ends inside its last record
    std::string cut;         // then where and why: "at byte 1234 (the file ends ...)"
};

// Reads the records of a file in order and hands each to `each`, until it
// returns false.  A file that ends inside its last record is read up to it
// with a warning (left to the caller when `quietCut`); a bad record is an
// error naming its byte offset.  kDone or kFailed.
int ForEachRecord(const std::string &path, const std::function<bool(const Record &)> &each, ReadEnd &end,
                  bool quietCut = false);
// The same for every record; *truncated tells whether the file was cut short.
int ForEachRecord(const std::string &path, const std::function<void(const Record &)> &each,
                  bool *truncated = nullptr);

// What a command holds back before a file's first settings record, at most,
// waiting for it to say the file's rate (about 45 s of TDM FULL records).
inline constexpr std::size_t kHeldBeforeSettingsBytes = std::size_t{16} << 20;

// The file's sample rate as info counts it (16 kHz where its settings say wide
// band, 8 kHz otherwise), learnt record by record for a command that writes
// as it reads: the first settings record gives it, or, where none comes
// within what the command holds back, the rate is taken as 8 kHz.  A file has
// one rate: a later settings record that says the other one is a change,
// which a command writing one time line or one WAV file refuses.
class FileRate {
public:
    enum class Seen { kNothing, kLearnt, kChanged };
    // The record's settings, if it has any, against the rate so far; `block`
    // counts the file's records from 0.
    Seen See(const Record &r, uint64_t block);
    // No settings record within what was held: kSampleRate from now on.
    void TakeDefault();
    [[nodiscard]] std::optional<int> rate() const { return rate_; }
    // After kChanged: where and how the rate changed, in the user's words.
    [[nodiscard]] std::string ChangeText() const;

private:
    std::optional<int> rate_;
    bool taken_ = false;  // by TakeDefault
    uint64_t changeBlock_ = 0;
    uint32_t changeCounter_ = 0;
    int changeRate_ = 0;
};

// The command's status, or kFailed when its standard output could not be
// written (a full disk), said on standard error.
int CheckedOutput(const char *command, int status);

// The commands: argv[0] is the command's name.
int Info(int argc, char **argv);
int Wav(int argc, char **argv);
int Csv(int argc, char **argv);
int Plot(int argc, char **argv);
int Replay(int argc, char **argv);

}  // namespace diag::tool

#endif  // QUARIX_DIAG_TOOL_H
