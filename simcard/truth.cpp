/*
 * Writes one channel's truth file as samples arrive, and reads it back. TruthWriter sums each run
 * of kTruthBlock samples into a block line. Restart and PathChange write event lines numbered by
 * the next sample. Close writes the block under way and reports whether every write succeeded.
 * ReadTruth parses the lines and refuses any other form.
 */
#include "simcard/truth.h"

#include <cinttypes>
#include <cstring>

namespace simcard {

// The result is dropped here; call Close to learn whether the file was written whole.
TruthWriter::~TruthWriter() { (void)Close(); }

bool TruthWriter::Open(const std::string &path, int channel, const EchoPath &echoPath) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) return false;
    std::fprintf(file_,
                 "# quarixd-sim truth, channel %d: echo path %d samples bulk delay, ERL %.1f dB\n"
                 "# block SAMPLE COUNT FAR NEAR RIN ECHO NEAREND SIN (energies: sums of squares over the block)\n"
                 "# restart SAMPLE (a new diagnostic file from there), path SAMPLE (the echo path changed)\n",
                 channel, echoPath.bulkDelay, echoPath.erlDb);
    block_ = TruthBlock{};
    at_ = 0;
    return true;
}

void TruthWriter::Add(const ChannelSample &s) {
    if (file_ == nullptr) return;
    if (block_.count == 0) block_ = TruthBlock{at_, 0};
    ++block_.count;
    ++at_;
    // FAR and NEAR are 1 when the talker talked at any sample of the block.
    block_.far = block_.far || s.farTalking;
    block_.near = block_.near || s.nearTalking;
    block_.rin += static_cast<double>(s.rin) * s.rin;
    block_.echo += s.echo * s.echo;
    block_.nearEnd += s.nearEnd * s.nearEnd;
    block_.sin += static_cast<double>(s.sin) * s.sin;
    if (block_.count == kTruthBlock) Flush();
}

void TruthWriter::Flush() {
    if (block_.count == 0) return;
    if (std::fprintf(file_, "block %" PRId64 " %d %d %d %.9g %.9g %.9g %.9g\n", block_.sample, block_.count,
                     block_.far ? 1 : 0, block_.near ? 1 : 0, block_.rin, block_.echo, block_.nearEnd,
                     block_.sin) < 0)
        failed_ = true;
    // A failed write only sets failed_, which Close reports.
    block_.count = 0;
}

void TruthWriter::Restart() {
    if (file_ == nullptr) return;
    // Flushing first ends the block at the restart, so the next block begins at the restart
    // sample.
    Flush();
    if (std::fprintf(file_, "restart %" PRId64 "\n", at_) < 0) failed_ = true;
}

void TruthWriter::PathChange() {
    if (file_ == nullptr) return;
    // There is no flush here, so the path line comes before the line of the block under way.
    if (std::fprintf(file_, "path %" PRId64 "\n", at_) < 0) failed_ = true;
}

bool TruthWriter::Close() {
    if (file_ == nullptr) return !failed_;
    Flush();
    // Both ferror and fclose are checked, because buffered data can fail to be written after
    // fprintf has returned.
    const bool ok = !failed_ && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}

bool ReadTruth(const std::string &path, Truth &truth, std::string &error) {
    // A failed read leaves only the lines before the bad one.
    truth = Truth{};
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = path + ": cannot be opened";
        return false;
    }
    char line[512];
    int number = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file) != nullptr) {
        ++number;
        if (line[0] == '#' || line[0] == '\n') continue;
        TruthBlock b;
        int far = 0, near = 0, used = 0;
        long long sample = 0;
        // The trailing space skips the newline, and %n marks where parsing stopped, so any
        // trailing text, such as "restart 64 x", is refused.
        if (std::sscanf(line, "block %lld %d %d %d %lf %lf %lf %lf %n", &sample, &b.count, &far, &near, &b.rin,
                        &b.echo, &b.nearEnd, &b.sin, &used) == 8 &&
            line[used] == '\0') {
            b.sample = sample;
            b.far = far != 0;
            b.near = near != 0;
            truth.blocks.push_back(b);
        } else if (std::sscanf(line, "restart %lld %n", &sample, &used) == 1 && line[used] == '\0') {
            truth.restarts.push_back(sample);
        } else if (std::sscanf(line, "path %lld %n", &sample, &used) == 1 && line[used] == '\0') {
            truth.pathChanges.push_back(sample);
        } else {
            error = path + ":" + std::to_string(number) + ": not a line of a truth file";
            ok = false;
        }
    }
    std::fclose(file);
    return ok;
}

}  // namespace simcard
