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
    // The room is reserved at once, so that a long run allocates nothing more.
    explicit Tail(size_t capacity) : capacity_(capacity) { items_.reserve(capacity); }

    void Push(const T &item) {
        ++total_;
        if (capacity_ == 0) return;
        if (items_.size() < capacity_) {
            items_.push_back(item);
            return;
        }
        items_[oldest_] = item;
        oldest_ = (oldest_ + 1) % capacity_;
    }

    // Oldest first.
    std::vector<T> Items() const {
        std::vector<T> out(items_.begin() + static_cast<std::ptrdiff_t>(oldest_), items_.end());
        out.insert(out.end(), items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(oldest_));
        return out;
    }

    uint64_t Total() const { return total_; }

private:
    size_t capacity_;
    std::vector<T> items_;
    size_t oldest_ = 0;  // where the oldest item is once the room is full
    uint64_t total_ = 0;
};

}  // namespace simcard

#endif
