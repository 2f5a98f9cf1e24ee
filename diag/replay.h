// The engine run again on a diagnostic file's Rin and Sin, as the service runs
// a channel: the settings to replay with, the engine that writes the replay's
// records, and the comparison of each replayed record with the recorded one.
#ifndef QUARIX_DIAG_REPLAY_H
#define QUARIX_DIAG_REPLAY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diag/record.h"
#include "engine/quarix_ec.h"

struct SvcChannelRec;

namespace diag {

// What a file says of the settings it was made with.
struct FileSettings {
    // The first settings sub-record, as the reader decodes it: the words from
    // the flag word to D are the settings.
    bool known = false;
    Settings words{};
    uint64_t block = 0;  // the record that carried it
    // T alone, from the first estimator sub-record, for a file whose settings
    // sub-record never came.
    std::optional<unsigned> estimatorTail;
};

// Whether a settings sub-record's words (flag word to D) are those of `s`.
bool SameSettingsWords(const Bytes &settingsPayload, const FileSettings &s);

// Takes the settings of the file's first settings and estimator sub-records
// (the ones still missing); true once a settings sub-record was seen.
bool TakeFileSettings(const Record &r, uint64_t block, FileSettings &into);

// Where a setting of the replay came from, the stronger ones last.
enum class SettingSource {
    kService,     // the daemon's default: no configuration file, or one silent about the channel
    kFile,        // the file's settings records
    kConfigRule,  // the daemon's value for a channel line with no keyword before it (0)
    kConfigFile,  // the configuration file's keyword for the channel
    kOption,      // --tail
};
// Whether the configuration file decided the setting (its keyword or, without
// one, the daemon's rule for the channel line).
[[nodiscard]] constexpr bool FromConfigFile(SettingSource s) {
    return s == SettingSource::kConfigRule || s == SettingSource::kConfigFile;
}
// "the daemon's default", "the file's", "the daemon's rule for a
// configuration file without KEYWORD", "the configuration file's", "--tail's";
// `keyword` is the configuration file's word for the setting.
std::string SettingSourceText(SettingSource s, const char *keyword);

// The configuration the replay runs with, and what it says about it.
struct ReplayPlan {
    QuarixEcChannelConfig config{};
    SettingSource tailSource = SettingSource::kService, erlSource = SettingSource::kService;
    // Settings where the file and the replay part, each a sentence: the file's
    // value taken (a daemon with other defaults), or a stronger source kept.
    std::vector<std::string> notes;
    // The file's settings words are known and the replay runs with exactly
    // those: a replay from an initialisation must then match the recording.
    bool fileSettingsReplayed = false;
};

// The service's channel configuration (the channel record: the service's
// defaults, or the channel of a configuration file) in diagnostic mode TDM
// FULL, checked against and completed from the file's settings; --tail last.
// `tailFrom` and `erlFrom` tell where the record's tail and ERL came from
// (kService, kConfigRule or kConfigFile).
ReplayPlan PlanReplay(const SvcChannelRec &record, SettingSource tailFrom, SettingSource erlFrom,
                      const FileSettings &file, std::optional<int> tailOption);

// One engine instance fed a block at a time, writing one diagnostic record a
// block.  All its memory is taken by Start.
class ReplayEngine {
public:
    ReplayEngine() = default;
    ~ReplayEngine();
    ReplayEngine(const ReplayEngine &) = delete;
    ReplayEngine &operator=(const ReplayEngine &) = delete;

    // Sizes, allocates and initialises; the engine's status (0 for success).
    [[nodiscard]] QuarixEcStatus Start(const QuarixEcChannelConfig &config);
    // Runs the block step on one block of Rin and Sin; the block's record
    // is then in record()/recordBytes().
    [[nodiscard]] QuarixEcStatus Step(const Samples &rin, const Samples &sin);
    [[nodiscard]] const uint8_t *record() const { return diagBuffer_.data(); }
    [[nodiscard]] std::size_t recordBytes() const { return static_cast<std::size_t>(diagBytes_); }

private:
    void Release();

    void *instance_ = nullptr;
    std::vector<uint8_t> diagBuffer_;
    int32_t diagBytes_ = 0;
    Samples rout_{}, sout_{};  // the call's outputs, one block late: not used
};

// The first part in which a replayed record differs from the recorded one,
// the bytes the format leaves undefined aside (the suppression mark's payload,
// the estimator sub-record's last 4 bytes).  Sample counters are compared
// from each run's first record.  Nothing when they are equal.
// The first sample in which two blocks differ, as "Sout (sample 5 of the
// block: recorded 12, replayed 13)"; nothing when they are equal.
std::optional<std::string> SamplesDifference(const char *name, const Samples &recorded, const Samples &replayed);

std::optional<std::string> RecordDifference(const Record &recorded, uint32_t recordedFirstCounter,
                                            const Record &replayed);

}  // namespace diag

#endif  // QUARIX_DIAG_REPLAY_H
