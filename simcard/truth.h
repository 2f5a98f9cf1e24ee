// What the simulated card knows of a channel's streams, block by block: the
// far-end and the near-end talkers' talk spurts and the energies of Rin, of
// the echo and the near-end talker in Sin, and of Sin as played.  quarixd-sim
// --truth DIR writes it as the text file DIR/chanJ.truth per channel, so that
// a figure taken from the service's diagnostic files can be checked against
// the talk states as they were, not as the streams suggest.
//
// The file: lines starting with '#' are comments; then, in the card's order,
//   block SAMPLE COUNT FAR NEAR RIN ECHO NEAREND SIN
//     COUNT samples from card sample SAMPLE (32 but for the last before a
//     restart or the end); FAR, NEAR 1 where that talker was in a talk spurt
//     at any of them; RIN, ECHO, NEAREND, SIN the sums of squares of Rin, the
//     echo in Sin, the near-end talker in Sin and Sin over them
//   restart SAMPLE
//     a priority event before the frame that begins at card sample SAMPLE:
//     the service re-initialises the channel, and its next diagnostic file
//     begins there, its sample counter at 0; the blocks start anew from it,
//     so that each diagnostic record has its block line
//   path SAMPLE
//     the echo path changed at card sample SAMPLE
#ifndef QUARIX_SIMCARD_TRUTH_H
#define QUARIX_SIMCARD_TRUTH_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simcard/signals.h"

namespace simcard {

constexpr int kTruthBlock = 32;

struct TruthBlock {
    int64_t sample = 0;
    int count = 0;
    bool far = false, near = false;
    double rin = 0, echo = 0, nearEnd = 0, sin = 0;
};

// Writes one channel's truth as its samples come.
class TruthWriter {
public:
    TruthWriter() = default;
    ~TruthWriter();
    TruthWriter(const TruthWriter &) = delete;
    TruthWriter &operator=(const TruthWriter &) = delete;
    // False when the file cannot be made.
    bool Open(const std::string &path, int channel, const EchoPath &path0);
    [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
    void Add(const ChannelSample &s);
    // A priority event before the next sample.
    void Restart();
    // The echo path changes at the next sample.
    void PathChange();
    // Writes the block under way; false when the file could not be written whole.
    bool Close();

private:
    void Flush();
    std::FILE *file_ = nullptr;
    TruthBlock block_;
    int64_t at_ = 0;  // the next sample
    bool failed_ = false;
};

// One channel's truth file read back.
struct Truth {
    std::vector<TruthBlock> blocks;
    std::vector<int64_t> restarts, pathChanges;  // card samples
};
// False with `error` set when the file cannot be read or a line is not one of the above.
bool ReadTruth(const std::string &path, Truth &truth, std::string &error);

}  // namespace simcard

#endif
