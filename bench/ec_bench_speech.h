// ec_bench: recorded speech for the scenarios on real talkers.
//
// The recordings are 8 kHz WAV files of several talkers from Debian's
// codec2-examples, read with libsndfile; both are installed by
// scripts/setup.sh for the benchmark alone.  Each side of a call is made of
// the recordings of its own talkers, one after another with a short pause
// between, so that the far end and the near end never share a talker.
#ifndef QUARIX_BENCH_EC_BENCH_SPEECH_H
#define QUARIX_BENCH_EC_BENCH_SPEECH_H

#include <cstdint>
#include <string>
#include <vector>

namespace ecbench {

// Where codec2-examples puts its WAV recordings.
inline constexpr const char *kSpeechDir = "/usr/share/codec2/wav";

struct Speech {
    // Two sets of talkers, each its recordings in a row.
    std::vector<int16_t> first, second;
    std::string firstTalkers, secondTalkers;  // their file names
};

// Reads the recordings from `dir`.  False, with the reason in *why, when
// ec_bench was built without libsndfile or a recording is missing or is not
// 8 kHz mono.
[[nodiscard]] bool LoadSpeech(const char *dir, Speech *speech, std::string *why);

}  // namespace ecbench

#endif
