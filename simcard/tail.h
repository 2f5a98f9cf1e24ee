// The last items of an endless stream, and how many there were in all: what
// the card keeps of a channel's samples and events, whatever the run's length.
#ifndef QUARIX_SIMCARD_TAIL_H
#define QUARIX_SIMCARD_TAIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simcard {

template <typename T>
class Tail {
public:
    // The room is taken at once, so that the memory of a long run is that of
    // its start.
    explicit Tail(size_t capacity) : items_(capacity) {}

    void Push(const T &item) {
        ++total_;
        if (items_.empty()) return;
        items_[next_] = item;
        if (++next_ == items_.size()) next_ = 0;
    }

    // Oldest first.
    std::vector<T> Items() const {
        const auto next = items_.begin() + static_cast<std::ptrdiff_t>(next_);
        std::vector<T> out;
        if (total_ >= items_.size()) out.assign(next, items_.end());
        out.insert(out.end(), items_.begin(), next);
        return out;
    }

    uint64_t Total() const { return total_; }

private:
    std::vector<T> items_;
    size_t next_ = 0;  // where the next item goes
    uint64_t total_ = 0;
};

}  // namespace simcard

#endif
