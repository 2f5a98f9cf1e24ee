#include "diag/summary.h"

namespace diag {

struct SummaryBuilder::State {
    Summary s;
};

SummaryBuilder::SummaryBuilder() : state_(std::make_unique<State>()) {}
SummaryBuilder::~SummaryBuilder() = default;

void SummaryBuilder::Add(const Record &r) {
    Summary &s = state_->s;
    if (s.records == 0) {
        s.mode = r.mode();
        s.firstCounter = r.counter;
    }
    ++s.records;
    s.bytes += r.bytes;
}

void SummaryBuilder::MarkTruncated() { state_->s.truncated = true; }

Summary SummaryBuilder::Finish() { return state_->s; }

std::vector<std::pair<std::string, std::string>> SummaryRows(const Summary &s) {
    return {{"records", std::to_string(s.records)}};
}

}  // namespace diag
