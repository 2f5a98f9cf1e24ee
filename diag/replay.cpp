/*
 * Replays a channel's diagnostic file through a fresh engine and compares what it writes with what
 * was recorded. A caller first feeds the file's records in order to TakeFileSettings, then
 * PlanReplay builds the replay configuration from the service's channel configuration and
 * reconciles it, field by field through the kFields table, with the file's settings words, noting
 * each difference. ReplayEngine owns one engine instance: Start allocates and initialises it, and
 * each Step runs one 32-sample block, which yields one record in its diagnostic buffer.
 * RecordDifference checks a recorded record against a replayed one in a fixed order and reports
 * only the first mismatch.
 */
#include "diag/replay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "service/svc_channel.h"
#include "service/svc_context.h"

namespace diag {
namespace {

// Byte offsets in the payloads of the sub-records.
constexpr std::size_t kEstimatorTailAt = 58;
// The estimator record is 1006 bytes, and its length word counts itself, so the payload is 1004
// bytes; comparing only the first 1000 leaves out the last 4.
constexpr std::size_t kEstimatorDefinedBytes = 1000;  // its last 4 bytes are left undefined

// The settings that the file's settings words carry, with how the engine
// keeps each (its "kept" form is what the settings sub-record holds).
enum class Kept { kFlagWord, kSuppressionWord, kErlQuotient, kSpareQuotient, kPartitions };

// One row per configuration setting that the settings sub-record carries. It says which member of
// the configuration holds the setting, how the sub-record keeps it, and how to print it.
struct SettingField {
    const char *name;
    int32_t QuarixEcChannelConfig::*member;
    Kept kept;
    // Used only for word-kept fields. For kPartitions the mask just trims the partition count to
    // its low byte, and the quotient kinds ignore both values.
    unsigned shift, mask;  // in the word (kFlagWord, kSuppressionWord)
    bool onOff;            // a switch: 0 off, 1 on
    const char *unit;      // after the value
};

// WideBand comes before the tail and the delay: it decides their granule.
constexpr SettingField kFields[] = {
    {"wide band", &QuarixEcChannelConfig::WideBand, Kept::kSuppressionWord, 16, 0x3, true, ""},
    {"tail length", &QuarixEcChannelConfig::TailLength, Kept::kPartitions, 0, 0xFF, false, " ms"},
    {"bulk delay", &QuarixEcChannelConfig::BulkDelay, Kept::kPartitions, 0, 0xFF, false, " ms"},
    {"default ERL", &QuarixEcChannelConfig::DefaultErl, Kept::kErlQuotient, 0, 0, false, " dB"},
    {"spare dB", &QuarixEcChannelConfig::SpareDb, Kept::kSpareQuotient, 0, 0, false, " dB"},
    {"NLP", &QuarixEcChannelConfig::Nlp, Kept::kFlagWord, 1, 0x1, true, ""},
    {"Rin NLP", &QuarixEcChannelConfig::RinNlp, Kept::kFlagWord, 0, 0x1, true, ""},
    {"comfort noise", &QuarixEcChannelConfig::Cn, Kept::kFlagWord, 2, 0x3, true, ""},
    {"Rin DC removal", &QuarixEcChannelConfig::RinDcRemoval, Kept::kFlagWord, 19, 0x1, true, ""},
    {"Sin DC removal", &QuarixEcChannelConfig::SinDcRemoval, Kept::kFlagWord, 20, 0x1, true, ""},
    {"Rin ANR", &QuarixEcChannelConfig::RinAnr, Kept::kFlagWord, 30, 0x1, true, ""},
    {"Sout ANR", &QuarixEcChannelConfig::SoutAnr, Kept::kFlagWord, 31, 0x1, true, ""},
    {"Sout ANR segregation", &QuarixEcChannelConfig::SoutAnrSegregation, Kept::kSuppressionWord, 0, 0x3F, false, ""},
    {"Sout ANR ratio", &QuarixEcChannelConfig::SoutAnrRatio, Kept::kSuppressionWord, 6, 0x7, false, " x 6 dB"},
    {"Rin ANR segregation", &QuarixEcChannelConfig::RinAnrSegregation, Kept::kSuppressionWord, 18, 0x3F, false, ""},
    {"Rin ANR ratio", &QuarixEcChannelConfig::RinAnrRatio, Kept::kSuppressionWord, 24, 0x7, false, " x 6 dB"},
};

// Refers to the table's second row by position, so reordering kFields changes what this names.
const SettingField &kTailField = kFields[1];

// Bits of the two words that no field of the table above holds.
constexpr uint32_t kEcModeBit = 1u << 18;
// The diagnostic mode occupies suppression-word bits 14..15. The two "known" masks gather every
// bit that a table row or one of these constants accounts for; PlanReplay notes any other set bit.
constexpr unsigned kDiagModeShift = 14;
constexpr uint32_t kDiagModeMask = 0x3;
constexpr uint32_t kFlagWordKnown = 0x3u | 0xCu | kEcModeBit | 1u << 19 | 1u << 20 | 1u << 30 | 1u << 31;
constexpr uint32_t kSuppressionWordKnown =
    0x3Fu | 0x7u << 6 | kDiagModeMask << kDiagModeShift | 0x3u << 16 | 0x3Fu << 18 | 0x7u << 24;

// A partition is 8 ms when the wide-band value is 1 and 16 ms otherwise. For example, a 64 ms tail
// is kept as 4 partitions in narrow band and 8 in wide band.
int32_t GranuleMs(int32_t wideBand) { return (wideBand & 0x3) == 1 ? 8 : 16; }

// These match rows by member pointer, so their tests do not depend on where a row sits in the
// table.
bool IsTail(const SettingField &f) { return f.member == &QuarixEcChannelConfig::TailLength; }
bool IsErl(const SettingField &f) { return f.member == &QuarixEcChannelConfig::DefaultErl; }

// The field's value as the settings sub-record holds it, from a configuration.
uint32_t KeptOf(const SettingField &f, const QuarixEcChannelConfig &c) {
    const int32_t v = c.*f.member;
    switch (f.kept) {
    case Kept::kFlagWord:
    case Kept::kSuppressionWord: return static_cast<uint32_t>(v) & f.mask;
    // The division truncates toward zero and the result is stored as a signed byte image. For
    // example, ERL -7 gives -2, which is kept as 0xFE.
    case Kept::kErlQuotient: return static_cast<uint8_t>(static_cast<int8_t>(v / 3));
    case Kept::kSpareQuotient: return static_cast<uint32_t>(v) / 3u & 0xFFu;
    // The granule comes from c.WideBand, so the wide-band value must already be final when this
    // runs; this is why WideBand is the first row of kFields.
    case Kept::kPartitions: return static_cast<uint32_t>(v / GranuleMs(c.WideBand)) & f.mask;
    }
    // Reached only for a value outside the Kept enumerators.
    return 0;
}

// The same from the file's settings.
uint32_t KeptOf(const SettingField &f, const FileSettings &s) {
    switch (f.kept) {
    // The field is shifted down to bit 0 first, so the result is comparable with the masked
    // configuration value from the overload above.
    case Kept::kFlagWord: return s.words.flagWord >> f.shift & f.mask;
    case Kept::kSuppressionWord: return s.words.suppressionWord >> f.shift & f.mask;
    case Kept::kErlQuotient: return static_cast<uint8_t>(s.words.erlQuotient);
    case Kept::kSpareQuotient: return s.words.spareQuotient;
    case Kept::kPartitions: return f.member == &QuarixEcChannelConfig::TailLength ? s.words.tail : s.words.delay;
    }
    return 0;
}

// The configuration value whose kept form is `kept`.
int32_t ValueOf(const SettingField &f, uint32_t kept, const QuarixEcChannelConfig &c) {
    // Inverts KeptOf, but the division by 3 loses precision. ERL -7 is kept as -2 and comes back
    // as -6, which is why PlanReplay compares kept forms rather than values.
    switch (f.kept) {
    case Kept::kFlagWord:
    case Kept::kSuppressionWord: return static_cast<int32_t>(kept);
    // Reinterprets the low byte as signed first: 0xFE becomes -2, which gives -6.
    case Kept::kErlQuotient: return 3 * static_cast<int8_t>(static_cast<uint8_t>(kept));
    case Kept::kSpareQuotient: return static_cast<int32_t>(3 * kept);
    case Kept::kPartitions: return static_cast<int32_t>(kept) * GranuleMs(c.WideBand);
    }
    return 0;
}

// A switch field prints "off" or "on" only for 0 and 1. Comfort noise has a 2-bit range, so its
// values 2 and 3 print as numbers.
std::string ValueText(const SettingField &f, int32_t value) {
    if (f.onOff && (value == 0 || value == 1)) return value == 0 ? "off" : "on";
    return std::to_string(value) + f.unit;
}

}  // namespace

// The keyword appears in the text only for kConfigRule.
std::string SettingSourceText(SettingSource s, const char *keyword) {
    switch (s) {
    case SettingSource::kService: return "the daemon's default";
    case SettingSource::kFile: return "the file's";
    case SettingSource::kConfigRule:
        return std::string("the daemon's rule for a configuration file without ") + keyword;
    case SettingSource::kConfigFile: return "the configuration file's";
    case SettingSource::kOption: return "--tail's";
    }
    return "?";
}

namespace {

// "0x" plus eight hex digits plus the terminator is 11 bytes, which fits the 16-byte buffer.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Lists the parts in kNames order, not flag-bit order, so shadow comes before divergence. The
// returned pointer stays valid only while `into` is unchanged.
const char *PartsOf(uint8_t tone, uint8_t section, std::string &into) {
    static constexpr struct {
        bool toneByte;
        uint8_t flag;
        const char *name;
    } kNames[] = {{false, kSout, "Sout"},           {false, kStreams, "streams"},
                  {false, kMark, "mark"},           {false, kEstimator, "estimator"},
                  {false, kShadow, "shadow test"},  {false, kDivergence, "divergence"},
                  {false, kSettings, "settings"},   {true, kTone, "tone"}};
    into.clear();
    for (const auto &n : kNames) {
        if (((n.toneByte ? tone : section) & n.flag) == 0) continue;
        if (!into.empty()) into += ", ";
        into += n.name;
    }
    if (into.empty()) into = "none";
    return into.c_str();
}

// A difference in presence is reported before any sample content; `a` is the recorded side.
std::optional<std::string> PresentSamplesDifference(const char *name, const std::optional<Samples> &a,
                                                    const std::optional<Samples> &b) {
    if (a.has_value() != b.has_value())
        return std::string(name) + (a ? " recorded, not replayed" : " replayed, not recorded");
    if (!a) return std::nullopt;
    return diag::SamplesDifference(name, *a, *b);
}

// Payloads are compared up to the shorter of the two sizes and `defined`, so a size difference
// alone produces no report. Differing bytes are printed in decimal.
std::optional<std::string> BytesDifference(const char *name, const std::optional<Bytes> &a,
                                           const std::optional<Bytes> &b, std::size_t defined) {
    if (!a || !b) return std::nullopt;  // the flags were compared before
    const std::size_t n = std::min({a->size(), b->size(), defined});
    for (std::size_t i = 0; i < n; ++i) {
        if ((*a)[i] != (*b)[i])
            return std::string(name) + " (payload byte " + std::to_string(i) + ": recorded " +
                   std::to_string((*a)[i]) + ", replayed " + std::to_string((*b)[i]) + ")";
    }
    return std::nullopt;
}

}  // namespace

// Reports the first sample index at which the two blocks differ.
std::optional<std::string> SamplesDifference(const char *name, const Samples &a, const Samples &b) {
    for (int n = 0; n < kBlockSamples; ++n) {
        if (a[n] != b[n])
            return std::string(name) + " (sample " + std::to_string(n) + " of the block: recorded " +
                   std::to_string(a[n]) + ", replayed " + std::to_string(b[n]) + ")";
    }
    return std::nullopt;
}

// Compares only the settings words; the statistics image, the stop fields, searchCycle and
// windowGrowth are left out.
bool SameSettingsWords(const Bytes &payload, const FileSettings &s) {
    const Settings a = ReadSettings(payload), &b = s.words;
    return a.flagWord == b.flagWord && a.zero1 == b.zero1 && a.zero2 == b.zero2 &&
           a.suppressionWord == b.suppressionWord && a.erlQuotient == b.erlQuotient &&
           a.spareQuotient == b.spareQuotient && a.tail == b.tail && a.delay == b.delay;
}

// Meant to be called for each record in file order. It keeps the tail of the first estimator
// record (big-endian at payload byte 58) and the first settings sub-record with its block index.
// It returns true once settings are known, and after that it ignores later settings.
bool TakeFileSettings(const Record &r, uint64_t block, FileSettings &into) {
    if (!into.estimatorTail && r.estimator) into.estimatorTail = U16(r.estimator->data() + kEstimatorTailAt);
    if (!into.known && r.settings) {
        into.known = true;
        into.words = ReadSettings(*r.settings);
        into.block = block;
    }
    return into.known;
}

ReplayPlan PlanReplay(const SvcChannelRec &record, SettingSource tailFrom, SettingSource erlFrom,
                      const FileSettings &file, std::optional<int> tailOption) {
    ReplayPlan plan;
    QuarixEcChannelConfig &c = plan.config;
    // TDM FULL is forced so that every replayed record carries all four streams, which
    // RecordDifference compares sample by sample.
    c = SvcChannelConfig(QuarixEcChannelConfigDefault, record, true);
    c.DiagMode = QUARIX_EC_DIAG_TDM_FULL;
    plan.tailSource = tailFrom;
    plan.erlSource = erlFrom;
    // "the configuration file gives tail length 64 ms", or what the daemon's
    // rule gives in its place.
    auto gives = [&](const SettingField &f) {
        // Produces phrases such as "the configuration file gives tail length 64 ms". For any other
        // source it names the daemon's default, the daemon's rule or the option instead.
        const SettingSource from = IsTail(f) ? tailFrom : erlFrom;
        const std::string what = std::string(f.name) + " " + ValueText(f, c.*f.member);
        if (from == SettingSource::kConfigFile) return "the configuration file gives " + what;
        return SettingSourceText(from, IsTail(f) ? "taillength" : "defaulterl") + " gives " + what;
    };
    // Yields only the closing phrase of a note, picking the configuration file or the daemon by
    // the field's source.
    auto with = [&](const SettingField &f) {
        const SettingSource from = IsTail(f) ? tailFrom : erlFrom;
        return std::string(from == SettingSource::kConfigFile ? ": replaying with the configuration file's"
                                                               : ": replaying with the daemon's");
    };
    // Where the replay runs with settings other than the file's.
    bool tailParted = false, otherParted = false;

    if (file.known) {
        for (const SettingField &f : kFields) {
            const uint32_t theirs = KeptOf(f, file);
            // The configuration file's tail and ERL win over the file's.
            const bool ours = (IsTail(f) && FromConfigFile(tailFrom)) || (IsErl(f) && FromConfigFile(erlFrom));
            // The source becomes the file whenever the configuration file does not claim the
            // field, even when the two values agree.
            if (!ours && IsTail(f)) plan.tailSource = SettingSource::kFile;
            if (!ours && IsErl(f)) plan.erlSource = SettingSource::kFile;
            // Kept forms are compared, so configuration values that round to the file's quotient
            // count as equal and produce no note.
            if (KeptOf(f, c) == theirs) continue;
            const int32_t fileValue = ValueOf(f, theirs, c);
            // The configuration file's value stays in place. A tail difference marks tailParted,
            // and an ERL difference marks otherParted.
            if (ours) {
                plan.notes.push_back(gives(f) + ", the file's settings " + ValueText(f, fileValue) + with(f));
                (IsTail(f) ? tailParted : otherParted) = true;
                continue;
            }
            // The tail and the ERL are the channel's own; any other setting
            // that differs came from a daemon with other fixed choices.
            if (!IsTail(f) && !IsErl(f))
                plan.notes.push_back("the file's " + std::string(f.name) + " is " + ValueText(f, fileValue) +
                                     ", the service's " + ValueText(f, c.*f.member) + ": replaying with the file's");
            // Because WideBand is the first row, this assignment makes every later partition
            // conversion use the file's wide-band value.
            c.*f.member = fileValue;
        }
        // Bit 18 of the flag word is compared with the low bit of EcMode. A mismatch adds a note
        // and counts as parted; c.EcMode itself is not changed here.
        if ((file.words.flagWord & kEcModeBit) != (static_cast<uint32_t>(c.EcMode & 1) << 18)) {
            plan.notes.push_back("the file's flag word says the engine was initialised in a mode other than "
                                 "ACTIVE: replaying ACTIVE");
            otherParted = true;
        }
        const uint32_t diagMode = file.words.suppressionWord >> kDiagModeShift & kDiagModeMask;
        if (diagMode != QUARIX_EC_DIAG_TDM_FULL) {
            plan.notes.push_back("the file's settings say diagnostic mode " + std::to_string(diagMode) +
                                 ", its records are TDM FULL (2)");
            otherParted = true;
        }
        if ((file.words.flagWord & ~kFlagWordKnown) != 0 ||
            (file.words.suppressionWord & ~kSuppressionWordKnown) != 0) {
            plan.notes.push_back("the file's settings words hold bits of no setting (flag word " +
                                 Hex(file.words.flagWord) + ", suppression word " +
                                 Hex(file.words.suppressionWord) + ")");
            otherParted = true;
        }
    } else if (file.estimatorTail) {
        // With no settings sub-record, the tail is the estimator's partition count times the
        // service's granule. For example, 8 partitions times 16 ms gives 128 ms.
        const int32_t tail = static_cast<int32_t>(*file.estimatorTail) * GranuleMs(c.WideBand);
        // When the configuration file gives the tail, it wins and the estimator's tail only
        // produces a note. Here file.known is false, so fileSettingsReplayed ends up false either
        // way.
        if (!FromConfigFile(tailFrom)) {
            c.TailLength = tail;
            plan.tailSource = SettingSource::kFile;
        } else if (tail != c.TailLength) {
            plan.notes.push_back(gives(kTailField) + ", the file's estimator records " + std::to_string(tail) + " ms" +
                                 with(kTailField));
        }
    }

    // --tail overrides every other source. tailParted is recomputed against the file's tail, so a
    // --tail equal to the file's tail clears an earlier configuration-file tail difference. For
    // example, a file tail of 4 partitions in narrow band is 64 ms, and --tail 64 leaves
    // tailParted false.
    if (tailOption) {
        std::optional<int32_t> fileTail;
        if (file.known) fileTail = static_cast<int32_t>(file.words.tail) * GranuleMs(c.WideBand);
        else if (file.estimatorTail) fileTail = static_cast<int32_t>(*file.estimatorTail) * GranuleMs(c.WideBand);
        tailParted = fileTail && *fileTail != *tailOption;
        if (*tailOption != c.TailLength || tailParted) {
            std::string note = "tail length " + std::to_string(*tailOption) + " ms from --tail";
            // The note compares with the file's tail when the file gives one, and otherwise with
            // the current tail, labelled by that tail's source.
            const int32_t other = fileTail ? *fileTail : c.TailLength;
            note += ", " + SettingSourceText(fileTail ? SettingSource::kFile : plan.tailSource, "taillength") + " " +
                    std::to_string(other) + " ms";
            plan.notes.push_back(note);
        }
        c.TailLength = *tailOption;
        plan.tailSource = SettingSource::kOption;
    }
    // True only when the file's settings are known and the replay runs with all of them.
    plan.fileSettingsReplayed = file.known && !tailParted && !otherParted;
    return plan;
}

ReplayEngine::~ReplayEngine() { Release(); }

// Repeated calls are harmless because the pointer is cleared after the block is freed.
void ReplayEngine::Release() {
    if (instance_ != nullptr) {
        (void)QuarixApiEcChannelRelease(instance_);
        std::free(instance_);
        instance_ = nullptr;
    }
}

// Calling Release first means a second Start does not leak the previous instance.
QuarixEcStatus ReplayEngine::Start(const QuarixEcChannelConfig &config) {
    Release();
    QuarixEcChannelConfig c = config;
    c.SamplesPerCall = kBlockSamples;  // one block step, and so one record, per call
    // The instance and diagnostic buffer sizes are read from c after this call.
    QuarixEcStatus status = QuarixApiEcChannelGetInstanceSize(&c);
    if (status != QUARIX_EC_OK) return status;
    // Zeroed, so that releasing an instance whose initialisation failed is safe.
    instance_ = std::calloc(1, static_cast<std::size_t>(c.InstanceBytes));
    if (instance_ == nullptr) return QUARIX_EC_ERR_NO_INSTANCE;
    diagBuffer_.assign(static_cast<std::size_t>(c.DiagBufferBytes), 0);
    diagBytes_ = 0;
    // If initialisation fails, instance_ stays allocated until the next Start or the destructor
    // releases it.
    return QuarixApiEcChannelInitialize(instance_, &c);
}

// diagBytes_ is zeroed before each call and its address is handed over with the buffer, so
// whatever count it holds afterwards belongs to this block alone.
QuarixEcStatus ReplayEngine::Step(const Samples &rin, const Samples &sin) {
    const QuarixEcProcessBuffers io = {rin.data(), sin.data(), rout_.data(), sout_.data(), &diagBytes_,
                                       diagBuffer_.data()};
    diagBytes_ = 0;
    return QuarixApiEcChannelProcess(instance_, &io);
}

// The replay's counter is taken to start at zero, so the recorded counter is made relative to its
// first record. The unsigned subtraction still gives the right offset when the recorded counter
// wraps.
std::optional<std::string> RecordDifference(const Record &recorded, uint32_t recordedFirstCounter,
                                            const Record &replayed) {
    if (recorded.counter - recordedFirstCounter != replayed.counter)
        return "the sample counter (recorded " + std::to_string(recorded.counter) + ", replayed " +
               std::to_string(replayed.counter) + ")";
    // Flags are checked before any content, so BytesDifference may skip a payload that one side
    // lacks. The mark payload is never compared; only its flag is.
    if (recorded.toneFlags != replayed.toneFlags || recorded.sectionFlags != replayed.sectionFlags) {
        std::string a, b;
        PartsOf(recorded.toneFlags, recorded.sectionFlags, a);
        PartsOf(replayed.toneFlags, replayed.sectionFlags, b);
        return "the parts present (recorded: " + a + "; replayed: " + b + ")";
    }
    if (auto d = PresentSamplesDifference("Sout", recorded.sout, replayed.sout)) return d;
    if (auto d = PresentSamplesDifference("Rin", recorded.rin, replayed.rin)) return d;
    if (auto d = PresentSamplesDifference("Sin", recorded.sin, replayed.sin)) return d;
    // Filler on one side is reported before the residual's samples are compared.
    if (recorded.residualFill != replayed.residualFill)
        return std::string("the residual (") + (recorded.residualFill ? "recorded" : "replayed") +
               " as the power-down filler)";
    if (auto d = PresentSamplesDifference("the residual", recorded.residual, replayed.residual)) return d;
    if (auto d = PresentSamplesDifference("Rout", recorded.rout, replayed.rout)) return d;
    if (auto d = BytesDifference("the estimator sub-record", recorded.estimator, replayed.estimator,
                                 kEstimatorDefinedBytes))
        return d;
    // SIZE_MAX makes the comparison cover the whole payload.
    if (auto d = BytesDifference("the shadow-test sub-record", recorded.shadow, replayed.shadow, SIZE_MAX)) return d;
    if (auto d = BytesDifference("the divergence sub-record", recorded.divergence, replayed.divergence, SIZE_MAX))
        return d;
    if (auto d = BytesDifference("the settings sub-record", recorded.settings, replayed.settings, SIZE_MAX)) return d;
    if (auto d = BytesDifference("the tone sub-record", recorded.tone, replayed.tone, SIZE_MAX)) return d;
    return std::nullopt;
}

}  // namespace diag
