// quarix-diag replay FILE [--tail MS] [--config FILE] [-o WAV]: the engine run
// again on the file's Rin and Sin with the channel's settings, its figures
// beside the recording's, and whether the replay reproduces the recording.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/file_name.h"
#include "diag/options.h"
#include "diag/replay.h"
#include "diag/summary.h"
#include "diag/tool.h"
#include "diag/wav.h"
#include "service/config_file.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"

namespace diag::tool {
namespace {

constexpr int kTailLowMs = 32, kTailHighMs = 128, kTailStepMs = 16;

struct Options {
    std::string file, config, wav;
    std::optional<int> tail;
};

enum ReplayOption { kTailOption, kConfigOption, kWavOption };

}  // namespace

const CommandSpec kReplaySpec = {
    "replay", "replay FILE [--tail MS] [--config FILE] [-o WAV]",
    "the engine run again on the file's Rin and Sin, its figures beside the recording's", 1,
    {{"tail", '\0', "MS", "replay with this tail length: 32 to 128 ms in steps of 16"},
     {"config", '\0', "FILE", "the daemon's configuration file: the channel's settings from it"},
     {nullptr, 'o', "WAV", "write the replayed Sout to this WAV file"}}};

namespace {

// kDone, or the status to exit with after a usage error or --help.
int ParseOptions(int argc, char **argv, Options &o) {
    CommandLine line;
    if (const std::optional<int> status = ReadCommandLine(kReplaySpec, argc, argv, line)) return *status;
    o.file = line.files.front();
    o.config = line.Value(kConfigOption).value_or("");
    o.wav = line.Value(kWavOption).value_or("");
    if (!o.wav.empty())
        if (auto wrong = SuffixFault(o.wav, {".wav"}, "the WAV file")) return UsageError(kReplaySpec, *wrong);
    if (const std::optional<std::string> text = line.Value(kTailOption)) {
        char *end = nullptr;
        errno = 0;
        const long ms = std::strtol(text->c_str(), &end, 10);
        if (end == text->c_str() || *end != '\0' || errno != 0 || ms < kTailLowMs || ms > kTailHighMs ||
            ms % kTailStepMs != 0)
            return UsageError(kReplaySpec, "--tail takes 32 to 128 ms in steps of 16, not '" + *text + "'");
        o.tail = static_cast<int>(ms);
    }
    return kDone;
}

// Records are held back until the file's settings are known, at most
// kHeldBeforeSettingsBytes; a file whose settings record comes later is
// replayed with its settings unknown.

// What the records before the replay starts tell: the file's mode, its first
// sample counter and its settings, which may come seconds into it.
struct FirstLook {
    Mode mode = Mode::kTdmOff;
    uint32_t firstCounter = 0;
    FileSettings settings;
    std::optional<uint64_t> lateSettingsBlock;  // a first settings record past the look-ahead
};

// Where the channel's tail and ERL came from.
struct RecordSources {
    SettingSource tail = SettingSource::kService, erl = SettingSource::kService;
};

// The channel's record as the daemon would have it after reading the
// configuration file, and whether the file spoke of the channel's tail and
// ERL.  kDone or kFailed (the reader's messages on standard error, naming the
// file).
int ReadConfigFile(const std::string &path, int channel, SvcChannelRec &record, RecordSources &sources) {
    // Values no line can give: a record that keeps kUnlisted was never in a
    // channel line; one that gets kNoKeyword was, before any keyword gave
    // the value, and the daemon (whose pending values start at 0) gives it 0.
    constexpr int32_t kUnlisted = INT32_MIN, kNoKeyword = INT32_MIN + 1;
    constexpr int32_t kDaemonPendingStart = 0;
    std::FILE *file = SvcConfigOpen(path.c_str());
    if (file == nullptr) {
        FileError(path, errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return kFailed;
    }
    char *messages = nullptr;
    std::size_t messageBytes = 0;
    std::FILE *errors = open_memstream(&messages, &messageBytes);
    SvcConfigReset(errors);
    svcPendingTailLength = svcPendingDefaultErl = kNoKeyword;
    auto context = std::make_unique<SvcContext>();
    for (SvcChannelRec &r : context->channelRecords) {
        SvcChannelDefaults(r);
        r.tailLength = r.defaultErl = kUnlisted;
    }
    context->configFile = file;
    const bool whole = SvcConfigParse(context.get());
    std::fclose(file);
    const int errorCount = svcConfigErrorCount;
    SvcConfigReset(nullptr);
    if (errors != nullptr) std::fclose(errors);
    if (messages != nullptr) {
        for (char *line = messages; *line != '\0';) {
            char *end = std::strchr(line, '\n');
            const std::string text = end == nullptr ? std::string(line) : std::string(line, end);
            if (!text.empty()) FileError(path, text);
            if (end == nullptr) break;
            line = end + 1;
        }
        std::free(messages);
    }
    if (!whole) {
        FileError(path, "could not be read to its end");
        return kFailed;
    }
    if (errorCount != 0) {
        FileError(path, std::to_string(errorCount) + " error(s): the daemon refuses this configuration file");
        return kFailed;
    }
    const SvcChannelRec &r = context->channelRecords[channel];
    auto take = [&](int32_t value, int32_t &into, SettingSource &source) {
        source = value == kUnlisted    ? SettingSource::kService
                 : value == kNoKeyword ? SettingSource::kConfigRule
                                       : SettingSource::kConfigFile;
        if (value == kNoKeyword) into = kDaemonPendingStart;
        if (source == SettingSource::kConfigFile) into = value;
    };
    take(r.tailLength, record.tailLength, sources.tail);
    take(r.defaultErl, record.defaultErl, sources.erl);
    record.rinAnr = r.rinAnr;
    record.soutAnr = r.soutAnr;
    return kDone;
}

// The rate the engine runs at with these settings.
int ReplayRate(const QuarixEcChannelConfig &c) { return c.WideBand == 1 ? 2 * kSampleRate : kSampleRate; }

// A block and its time at `rate`, the replay's (the file's, where its
// settings are known).
std::string BlockAt(uint64_t block, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(block * kBlockSamples) / rate);
    return "block " + std::to_string(block) + " (" + text + ")";
}

// What the second pass finds.
struct Replayed {
    uint64_t blocks = 0;
    bool truncated = false;
    uint64_t gaps = 0, stills = 0;  // counter steps above 32, counters standing still (power-down)
    std::string firstGap, firstStill;
    bool settingsChange = false;
    std::optional<uint64_t> soutBlock, recordBlock;  // the first block that differs
    std::string soutDifference, recordDifference;
};

// The two runs' figures in three columns: a row either run lacks shows a
// blank.  The events one by one (the rows without a name of their own) would
// make the columns too wide to read: those of the replay follow the table
// when they may differ from the recording's (which info lists).
void PrintSideBySide(const Summary &recorded, const Summary &replayed, bool listReplayed) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    struct Detail {
        std::string parent, text;
    };
    // The named rows, and the detail rows under the name they belong to.
    auto split = [](const Rows &all, Rows &named, std::vector<Detail> &details) {
        std::string parent;
        for (const auto &[name, value] : all) {
            if (name.empty()) {
                details.push_back({parent, value});
            } else {
                parent = name;
                named.emplace_back(name, value);
            }
        }
    };
    Rows a, b;
    std::vector<Detail> aDetails, bDetails;
    split(SummaryRows(recorded), a, aDetails);
    split(SummaryRows(replayed), b, bDetails);
    struct Row {
        std::string name, left, right;
    };
    std::vector<Row> rows;
    std::size_t j = 0;
    for (const auto &[name, value] : a) {
        std::size_t k = j;
        while (k < b.size() && b[k].first != name) ++k;
        if (k == b.size()) {
            rows.push_back({name, value, ""});
            continue;
        }
        for (; j < k; ++j) rows.push_back({b[j].first, "", b[j].second});
        rows.push_back({name, value, b[k].second});
        j = k + 1;
    }
    for (; j < b.size(); ++j) rows.push_back({b[j].first, "", b[j].second});
    std::size_t nameWidth = 0, leftWidth = std::strlen("recorded");
    for (const Row &r : rows) {
        nameWidth = std::max(nameWidth, r.name.size());
        leftWidth = std::max(leftWidth, r.left.size());
    }
    std::printf("  %-*s  %-*s  %s\n", static_cast<int>(nameWidth), "", static_cast<int>(leftWidth), "recorded",
                "replayed");
    for (const Row &r : rows)
        std::printf("  %-*s  %-*s  %s\n", static_cast<int>(nameWidth), r.name.c_str(), static_cast<int>(leftWidth),
                    r.left.c_str(), r.right.c_str());
    auto details = [nameWidth](const char *run, const std::vector<Detail> &list) {
        if (list.empty()) return;
        std::printf("\n  %s, one by one (the recording's: quarix-diag info FILE):\n", run);
        std::string last;
        for (const Detail &d : list) {
            std::printf("  %-*s  %s\n", static_cast<int>(nameWidth), d.parent == last ? "" : d.parent.c_str(),
                        d.text.c_str());
            last = d.parent;
        }
    };
    if (listReplayed) details("replayed", bDetails);
}

std::string StatusText(QuarixEcStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
    return text;
}

// The channel's record as the daemon had it: the service's defaults, or the
// configuration file's channel of the file's name.  kDone or kFailed.
int ChannelRecord(const std::string &path, const std::optional<FileName> &name, const std::string &config,
                  SvcChannelRec &record, RecordSources &sources) {
    SvcChannelDefaults(record);
    sources = {};
    if (config.empty()) return kDone;
    if (!name) {
        FileWarning(path, "not a name the daemon gives its files, so its channel is unknown: " + Printable(config) +
                              " is not used");
        return kDone;
    }
    if (name->channel >= kSvcMaxChannels) {
        FileWarning(path, "channel " + std::to_string(name->channel) + " is beyond the " +
                              std::to_string(kSvcMaxChannels) + " of a configuration file: " + Printable(config) +
                              " is not used");
        return kDone;
    }
    return ReadConfigFile(config, name->channel, record, sources);
}

// Every record replayed, compared and summed up; the replayed Sout into
// `wav` when there is one.
struct Replayer {
    const std::string &path;
    const FirstLook &look;
    ReplayEngine &engine;
    WavWriter *wav;
    const std::string &wavPath;
    SummaryBuilder &recordedFigures, &replayedFigures;
    Replayed &run;
    Record rep;
    std::string why;
    uint32_t previous = 0;
    int rate = kSampleRate;  // the replay's, once it starts

    [[nodiscard]] std::string BlockAt(uint64_t block) const { return tool::BlockAt(block, rate); }

    // kDone or kFailed.
    int Add(const Record &rec) {
        const uint64_t block = run.blocks++;
        if (block > 0 && rec.counter - previous != kBlockSamples) {
            if (rec.counter == previous) {
                if (run.stills++ == 0) run.firstStill = BlockAt(block) + ", at sample " + std::to_string(previous);
            } else if (run.gaps++ == 0) {
                run.firstGap = BlockAt(block) + ", from sample " + std::to_string(previous) + " to " +
                               std::to_string(rec.counter);
            }
        }
        previous = rec.counter;
        if (rec.settings && look.settings.known && !run.settingsChange)
            run.settingsChange = !SameSettingsWords(*rec.settings, look.settings);

        if (const QuarixEcStatus status = engine.Step(*rec.rin, *rec.sin); status != QUARIX_EC_OK) {
            FileError(path, "the engine failed at " + BlockAt(block) + " (" + StatusText(status) + ")");
            return kFailed;
        }
        if (!ParseRecord(engine.record(), engine.recordBytes(), rep, why)) {
            FileError(path, "the replay's record of " + BlockAt(block) + " does not read back: " + why);
            return kFailed;
        }
        if (rep.bytes != engine.recordBytes() || !rep.sout) {
            FileError(path, "the replay wrote " + std::to_string(engine.recordBytes()) + " bytes at " +
                                BlockAt(block) + ", not one TDM FULL record");
            return kFailed;
        }
        // The recording's streams judge the talk for both runs' echo
        // reduction, so that the two columns are over the same blocks.
        recordedFigures.Add(rec, *rep.sout);
        replayedFigures.Add(rep);
        if (wav != nullptr && !wav->Write(rep.sout->data(), rep.sout->size())) {
            FileError(wavPath, wav->error());
            return kFailed;
        }
        if (!run.soutBlock) {
            if (auto d = SamplesDifference("Sout", *rec.sout, *rep.sout)) {
                run.soutBlock = block;
                run.soutDifference = std::move(*d);
            }
        }
        if (!run.recordBlock) {
            if (auto d = RecordDifference(rec, look.firstCounter, rep)) {
                run.recordBlock = block;
                run.recordDifference = std::move(*d);
            }
        }
        return kDone;
    }
};

// Prints what the replay ran with, the two runs' figures and whether the
// replay reproduces the recording.  kDone, or kFailed when it should have
// and did not.
int Report(const std::string &path, const std::optional<FileName> &name, const ReplayPlan &plan,
           const FirstLook &look, const Replayed &run, const Summary &recorded, const Summary &replayed) {
    const int rate = ReplayRate(plan.config);
    const auto BlockAt = [rate](uint64_t block) { return tool::BlockAt(block, rate); };
    std::printf("%s\n", Printable(path).c_str());
    if (name)
        std::printf("  channel %d (%d in the daemon's configuration file), file begun %s\n", name->channel,
                    name->channel + 1, name->start.c_str());
    else
        std::printf("  channel unknown: not a name the daemon gives its files\n");
    const QuarixEcChannelConfig &c = plan.config;
    std::printf("  replayed with tail length %d ms (%s), default ERL %d dB (%s)\n", static_cast<int>(c.TailLength),
                SettingSourceText(plan.tailSource, "taillength").c_str(), static_cast<int>(c.DefaultErl),
                SettingSourceText(plan.erlSource, "defaulterl").c_str());
    if (look.settings.known)
        std::printf("  the file's settings record: %s\n", BlockAt(look.settings.block).c_str());

    // What keeps the replay from being exact, each with its reason.
    std::vector<std::string> inexact;
    if (!look.settings.known) {
        std::printf("  note: settings unknown: the file has no settings record%s; the rest are %s\n",
                    look.settings.estimatorTail ? " (its estimator records give the tail)" : "",
                    FromConfigFile(plan.tailSource) ? "as the configuration file and the daemon's defaults give them"
                                                    : "the daemon's defaults");
        inexact.push_back("settings unknown");
    }
    for (const std::string &note : plan.notes) std::printf("  note: %s\n", note.c_str());
    if (look.settings.known && !plan.fileSettingsReplayed) inexact.push_back("settings other than the file's");
    if (run.settingsChange) {
        std::printf("  note: the settings change later in the file: the replay keeps the first\n");
        inexact.push_back("settings changed during the file");
    }
    if (look.firstCounter != 0) {
        std::printf("  note: starts at sample %u, not at an initialisation: the replay starts from a fresh engine "
                    "and will not match\n",
                    look.firstCounter);
        inexact.push_back("not from an initialisation");
    }
    if (run.gaps != 0) {
        std::printf("  note: the sample counter jumps %llu time(s), first at %s: records are missing\n",
                    static_cast<unsigned long long>(run.gaps), run.firstGap.c_str());
        inexact.push_back("records missing");
    }
    if (run.stills != 0) {
        std::printf("  note: the sample counter stands still in %llu record(s), first at %s (power-down): the "
                    "replay runs every block active\n",
                    static_cast<unsigned long long>(run.stills), run.firstStill.c_str());
        inexact.push_back("power-down records");
    }
    if (look.lateSettingsBlock)
        std::printf("  note: the file's first settings record comes at %s, past what the replay holds back "
                    "before it starts\n",
                    BlockAt(*look.lateSettingsBlock).c_str());
    if (run.truncated) std::printf("  note: the file is cut short: replayed up to the cut\n");

    std::printf("\n");
    PrintSideBySide(recorded, replayed, run.soutBlock || run.recordBlock);
    if (recorded.echoReduction.measurable)
        std::printf("  echo reduction: both columns over the same seconds and blocks, those the recording's Rin and "
                    "Sin show as far-end single talk\n");
    std::printf("\n");

    if (run.soutBlock)
        std::printf("  replayed Sout differs from the recorded Sout from %s: %s\n", BlockAt(*run.soutBlock).c_str(),
                    run.soutDifference.c_str());
    else
        std::printf("  replayed Sout equals the recorded Sout: %llu blocks, bit for bit\n",
                    static_cast<unsigned long long>(run.blocks));
    if (run.recordBlock)
        std::printf("  replayed records differ from the recorded ones from %s: %s\n",
                    BlockAt(*run.recordBlock).c_str(), run.recordDifference.c_str());
    else
        std::printf("  replayed records equal the recorded ones byte for byte (but for the bytes the format leaves "
                    "undefined)\n");

    if (!inexact.empty()) {
        std::string reasons;
        for (const std::string &r : inexact) reasons += (reasons.empty() ? "" : ", ") + r;
        std::printf("  no exact replay is claimed: %s\n", reasons.c_str());
        return kDone;
    }
    std::fflush(stdout);
    if (run.soutBlock || run.recordBlock) {
        const uint64_t first = std::min(run.soutBlock.value_or(UINT64_MAX), run.recordBlock.value_or(UINT64_MAX));
        FileError(path, "the replay with the file's own settings does not reproduce the recording, from " +
                            BlockAt(first));
        return kFailed;
    }
    return kDone;
}

}  // namespace

int Replay(int argc, char **argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status != kDone || o.file.empty()) return status;
    const std::string &path = o.file;
    const std::optional<FileName> name = ParseFileName(path);

    // The file is read once (a pipe or a FIFO as well as a file): its first
    // records are held until its settings are known, then replayed.
    FirstLook look;
    std::deque<Record> held;
    std::size_t heldBytes = 0;
    uint64_t records = 0;
    ReplayPlan plan;
    ReplayEngine engine;
    WavWriter wav;
    // The replayed run's echo reduction is the recording's judgement applied
    // to its Sout (recordedFigures.OtherEchoReduction): it judges none itself.
    SummaryBuilder recordedFigures, replayedFigures{kKeptAtEachEnd, false};
    Replayed run;
    Replayer replayer{path, look, engine, o.wav.empty() ? nullptr : &wav, o.wav, recordedFigures, replayedFigures,
                      run, {}, {}};
    std::optional<int> failed;
    bool started = false;
    // The channel's settings, the engine and the WAV file; then the records held.
    auto start = [&]() -> int {
        started = true;
        SvcChannelRec record{};
        RecordSources sources;
        if (const int status = ChannelRecord(path, name, o.config, record, sources); status != kDone) return status;
        plan = PlanReplay(record, sources.tail, sources.erl, look.settings, o.tail);
        if (const QuarixEcStatus status = engine.Start(plan.config); status != QUARIX_EC_OK) {
            FileError(path, "the engine refuses the replay's settings (" + StatusText(status) + ")");
            return kFailed;
        }
        if (const auto fault = o.wav.empty() ? std::nullopt : OutputFault(o.wav)) {
            FileError(o.wav, *fault);
            return kFailed;
        }
        // The replayed Sout at the rate the engine runs at: the file's,
        // from its settings record.
        replayer.rate = ReplayRate(plan.config);
        if (!o.wav.empty() && !wav.Open(o.wav, replayer.rate)) {
            FileError(o.wav, wav.error());
            return kFailed;
        }
        for (; !held.empty(); held.pop_front())
            if (const int status = replayer.Add(held.front()); status != kDone) return status;
        return kDone;
    };
    auto each = [&](const Record &r) -> bool {
        const uint64_t block = records++;
        if (started) {
            if (!look.settings.known && !look.lateSettingsBlock && r.settings) look.lateSettingsBlock = block;
            const int status = replayer.Add(r);
            if (status != kDone) failed = status;
            return status == kDone;
        }
        if (block == 0) {
            look.mode = r.mode();
            look.firstCounter = r.counter;
            if (look.mode != Mode::kTdmFull) {
                FileError(path, std::string("a ") + ModeName(look.mode) +
                                    " file: its records hold no Rin and Sin, so there is nothing to replay");
                failed = kFailed;
                return false;
            }
        }
        TakeFileSettings(r, block, look.settings);
        held.push_back(r);
        heldBytes += r.bytes;
        if (!look.settings.known && heldBytes < kHeldBeforeSettingsBytes) return true;
        const int status = start();
        if (status != kDone) failed = status;
        return status == kDone;
    };
    ReadEnd end;
    const int read = ForEachRecord(path, each, end, true);
    if (failed) return *failed;
    if (read != kDone) return read;
    if (!started) {
        if (records == 0) return kFailed;  // the reader has said why
        if (const int status = start(); status != kDone) return status;
    }
    if (end.truncated) {
        FileWarning(path, "cut short inside its last record at " + end.cut + "; replayed up to it");
        recordedFigures.MarkTruncated();
        run.truncated = true;
    }
    if (!o.wav.empty() && !wav.Close()) {
        FileError(o.wav, wav.error());
        return kFailed;
    }
    const Summary recorded = recordedFigures.Finish();
    Summary replayed = replayedFigures.Finish();
    replayed.echoReduction = recordedFigures.OtherEchoReduction();
    return CheckedOutput("replay", Report(path, name, plan, look, run, recorded, replayed));
}

}  // namespace diag::tool
