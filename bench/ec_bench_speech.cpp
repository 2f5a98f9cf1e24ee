/*
 * Builds the two talker streams for the speech scenarios. LoadSpeech reads each set of recordings
 * through Talkers, which calls Append once per file, so every recording lands end to end in one
 * int16 vector, each followed by a pause, and its file name joins a comma-separated list. The
 * first failure stops the load. Everything is read into a local Speech that is moved out only when
 * both sets succeed. A build without libsndfile compiles only the failing branch.
 */
#include "bench/ec_bench_speech.h"

#if QUARIX_BENCH_SPEECH
#include <sndfile.h>
#endif

#include <cstdio>

namespace ecbench {
namespace {

constexpr int kRate = 8000;
// 0.3 s of silence: 8000 * 3 / 10 = 2400 samples after every recording.
constexpr int kPauseSamples = kRate * 3 / 10;  // between two recordings

// Two sets of clean studio recordings, no talker in both.
constexpr const char *kFirstTalkers[] = {"hts1a.wav", "morig.wav", "big_dog.wav"};
constexpr const char *kSecondTalkers[] = {"hts2a.wav", "forig.wav"};

#if QUARIX_BENCH_SPEECH
// Appends the recording at `path`, then a pause.
bool Append(const std::string &path, std::vector<int16_t> *into, std::string *why) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::string error = sf_strerror(nullptr);
        while (!error.empty() && error.back() == '.') error.pop_back();
        *why = path + ": " + error;
        return false;
    }
    // 60 * 8000 = 480000, so only 8 kHz mono files of 1 to 479999 frames pass; the frame count
    // read from the header then sizes the resize below.
    bool ok = info.samplerate == kRate && info.channels == 1 && info.frames > 0 && info.frames < 60 * kRate;
    if (!ok) {
        *why = path + ": not 8 kHz mono speech of under a minute";
    } else {
        // The vector grows first so that libsndfile reads straight into its tail, starting at the
        // old end.
        const size_t at = into->size();
        into->resize(at + static_cast<size_t>(info.frames));
        // sf_readf_short returns the frames it read; fewer than the header's count is a short
        // read.
        ok = sf_readf_short(file, into->data() + at, info.frames) == info.frames;
        if (!ok) *why = path + ": short read";
        into->insert(into->end(), kPauseSamples, 0);
    }
    sf_close(file);
    return ok;
}

template <size_t N>
bool Talkers(const char *dir, const char *const (&names)[N], std::vector<int16_t> *into, std::string *list,
             std::string *why) {
    // The stream and its list of names follow the order of the names array; one file that fails to
    // load ends the set.
    for (const char *name : names) {
        if (!Append(std::string(dir) + "/" + name, into, why)) return false;
        if (!list->empty()) *list += ", ";
        *list += name;
    }
    return true;
}
#endif

}  // namespace

bool LoadSpeech(const char *dir, Speech *speech, std::string *why) {
#if QUARIX_BENCH_SPEECH
    // Loading into a local means a failure in either set leaves the caller's *speech as it was.
    Speech loaded;
    if (!Talkers(dir, kFirstTalkers, &loaded.first, &loaded.firstTalkers, why) ||
        !Talkers(dir, kSecondTalkers, &loaded.second, &loaded.secondTalkers, why)) {
        *why += " (scripts/setup.sh installs codec2-examples)";
        return false;
    }
    *speech = std::move(loaded);
    return true;
#else
    (void)dir;
    (void)speech;
    *why = "ec_bench was built without libsndfile (scripts/setup.sh installs libsndfile1-dev)";
    return false;
#endif
}

}  // namespace ecbench
