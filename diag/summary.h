// The figures of one diagnostic file: what `quarix-diag info` prints, and what
// `replay` sets beside the figures of the replayed run.
#ifndef QUARIX_DIAG_SUMMARY_H
#define QUARIX_DIAG_SUMMARY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/events.h"
#include "diag/record.h"

namespace diag {

struct Gap {
    double second;      // where the counter jumped
    uint32_t from, to;  // sample counters of the two records
};

struct SettingsSeen {
    double second;  // first seen
    int tailPartitions, delayPartitions;
    int tailMs, delayMs;
    int defaultErl, spareDb;  // dB (from the quotients)
    FlagWord flags;
    SuppressionWord suppression;
};

struct TimedEvent {
    double second;
    int code;          // the status, or the side for tones
    std::string text;  // what it came to
};

struct EchoReduction {
    std::vector<std::optional<double>> perSecond;  // dB, Sin to Sout over far-end single talk; none where no such talk
    std::optional<double> median, worst;           // over the seconds from 2 s on
    int secondsCounted = 0;
};

struct Summary {
    Mode mode = Mode::kTdmOff;
    uint64_t records = 0, blocks = 0, bytes = 0;
    double seconds = 0;  // covered by the sample counter
    uint32_t firstCounter = 0;
    bool truncated = false;
    std::vector<Gap> gaps;
    std::vector<SettingsSeen> settings;  // each distinct one, in order
    std::vector<TimedEvent> passes, shadowTests, filtersTaken, divergences, tones;
    EchoReduction echoReduction;  // present in TDM FULL files
};

// Builds the summary record by record; memory does not grow with the file
// but by the per-second figures and the event lists.
class SummaryBuilder {
public:
    SummaryBuilder();
    ~SummaryBuilder();
    void Add(const Record &r);
    void MarkTruncated();
    [[nodiscard]] Summary Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The figures as rows of text: a name and its value ("echo reduction median",
// "38.2 dB"), in the order `info` prints them.
std::vector<std::pair<std::string, std::string>> SummaryRows(const Summary &s);

}  // namespace diag

#endif  // QUARIX_DIAG_SUMMARY_H
