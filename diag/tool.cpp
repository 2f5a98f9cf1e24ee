/*
 * Holds the helpers that quarix-diag's commands share. Messages go to standard error, with file
 * names first passed through Printable. OutputFault checks a path before anything is written to
 * it. ForEachRecord drives a FileReader until the file ends, is cut short, hits a bad record or
 * the callback stops it, and ReadEnd tells which of these happened. FileRate keeps the first rate
 * a settings record gives and notes where a later one differs. CheckedOutput turns a failed
 * standard output into kFailed.
 */
#include "diag/tool.h"

#include <cstdio>
#include <filesystem>

namespace diag::tool {

std::string Printable(const std::string &text) {
    std::string shown = text;
    // The cast keeps bytes above 0x7F, such as UTF-8, as they are, so only bytes below 0x20 and
    // DEL change: "a\x1b[2J" shows as "a?[2J".
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

void Error(const std::string &what) { std::fprintf(stderr, "quarix-diag: %s\n", what.c_str()); }

void FileError(const std::string &path, const std::string &what) {
    std::fprintf(stderr, "quarix-diag: %s: %s\n", Printable(path).c_str(), what.c_str());
}

void FileWarning(const std::string &path, const std::string &what) {
    std::fprintf(stderr, "quarix-diag: %s: warning: %s\n", Printable(path).c_str(), what.c_str());
}

std::string BadRecordText(const FileReader &reader) {
    const std::string text =
        "bad record " + std::to_string(reader.records()) + " at " + AtByte(reader.offset()) + ": " + reader.error();
    // The "not a diagnostic file" prefix goes only on a failure at the first record that is not a
    // failed read, so an I/O error is not blamed on the file's content.
    return reader.records() == 0 && !reader.readFailed() ? "not a diagnostic file: " + text : text;
}

std::optional<std::string> OutputFault(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target(path);
    if (fs::is_directory(target, error)) return "is a directory";
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::file_status status = fs::status(parent, error);
    // A missing parent sets `error` too, so not_found is tested before `!error`; any other failure
    // to stat falls through to nullopt, leaving the open itself to report it.
    if (status.type() == fs::file_type::not_found) return "no such directory: " + Printable(parent.string());
    if (!error && status.type() != fs::file_type::directory) return "not a directory: " + Printable(parent.string());
    return std::nullopt;
}

int ForEachRecord(const std::string &path, const std::function<bool(const Record &)> &each, ReadEnd &end,
                  bool quietCut) {
    // Cleared first so that a ReadEnd used before carries no stale flags.
    end = {};
    FileReader reader;
    if (!reader.Open(path)) {
        FileError(path, reader.error());
        return kFailed;
    }
    Record r;
    for (;;) {
        switch (reader.Next(r)) {
        case ReadStatus::kRecord:
            // This break leaves only the switch, so the loop reads the next record.
            if (each(r)) break;
            end.stopped = true;
            return kDone;
        case ReadStatus::kEnd: return kDone;
        // A cut counts as kDone, because every record before it has been handed to `each`.
        case ReadStatus::kTruncated:
            end.truncated = true;
            end.cut = AtByte(reader.offset()) + " (" + reader.error() + ")";
            if (!quietCut) FileWarning(path, "cut short inside its last record at " + end.cut + "; read up to it");
            return kDone;
        case ReadStatus::kBad: FileError(path, BadRecordText(reader)); return kFailed;
        }
    }
}

int ForEachRecord(const std::string &path, const std::function<void(const Record &)> &each, bool *truncated) {
    ReadEnd end;
    // The wrapper always returns true, so end.stopped stays false here.
    const int status = ForEachRecord(
        path,
        [&each](const Record &r) {
            each(r);
            return true;
        },
        end);
    if (truncated != nullptr) *truncated = end.truncated;
    return status;
}

FileRate::Seen FileRate::See(const Record &r, uint64_t block) {
    if (!r.settings) return Seen::kNothing;
    const int rate = SampleRateOf(ReadSettings(*r.settings));
    if (!rate_) {
        rate_ = rate;
        return Seen::kLearnt;
    }
    if (rate == *rate_) return Seen::kNothing;
    // rate_ keeps the first rate; a change is only noted, and a later different rate overwrites
    // the note.
    changeBlock_ = block;
    changeCounter_ = r.counter;
    changeRate_ = rate;
    return Seen::kChanged;
}

void FileRate::TakeDefault() {
    rate_ = kSampleRate;
    taken_ = true;
}

std::string FileRate::ChangeText() const {
    const auto band = [](int rate) { return std::string(rate == kSampleRate ? "8 kHz" : "16 kHz (wide band)"); };
    const std::string where =
        "block " + std::to_string(changeBlock_) + " (sample counter " + std::to_string(changeCounter_) + ")";
    // taken_ means the rate was the default, so the "change" is really the file's first settings
    // record.
    if (taken_)
        return "the first settings record, at " + where + ", says " + band(changeRate_) +
               ", but the records before it were more than are held back and were taken as " + band(*rate_);
    return "the settings change the band at " + where + ", from " + band(*rate_) + " to " + band(changeRate_);
}

int CheckedOutput(const char *command, int status) {
    // ferror also catches a write that failed before this point, which a successful fflush of what
    // remains would not show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Error(std::string(command) + ": could not write the standard output");
        return kFailed;
    }
    return status;
}

}  // namespace diag::tool
