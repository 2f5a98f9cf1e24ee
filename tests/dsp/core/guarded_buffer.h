// Heap buffers with guard bytes on both sides, for catching stray writes.
//
//   GuardedBuffer buf(bytes, misalignment);   // data() % 64 == misalignment
//   kernel(buf.data(), ...);
//   EXPECT_TRUE(buf.GuardsIntact());
//
// The payload starts `misalignment` bytes after a 64-byte boundary and is
// surrounded by kGuardBytes guard bytes holding kGuardPattern.  Payload bytes
// start as `fill` (kGuardPattern unless given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dsp::test {

class GuardedBuffer {
public:
    static constexpr size_t kGuardBytes = 64;
    static constexpr uint8_t kGuardPattern = 0xa5;

    GuardedBuffer(size_t bytes, size_t misalignment, uint8_t fill = kGuardPattern)
        : storage_(bytes + misalignment + 3 * kGuardBytes + 64, kGuardPattern), size_(bytes) {
        const auto base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuardBytes;
        const uintptr_t aligned = (base + 63) & ~uintptr_t{63};
        offset_ = aligned - reinterpret_cast<uintptr_t>(storage_.data()) + misalignment;
        std::memset(data(), fill, size_);
    }

    uint8_t* data() { return storage_.data() + offset_; }
    const uint8_t* data() const { return storage_.data() + offset_; }
    template <class T>
    T* as() { return reinterpret_cast<T*>(data()); }
    size_t size() const { return size_; }

    // True when no byte outside the payload has changed.
    bool GuardsIntact() const {
        for (size_t i = 0; i < offset_; ++i)
            if (storage_[i] != kGuardPattern) return false;
        for (size_t i = offset_ + size_; i < storage_.size(); ++i)
            if (storage_[i] != kGuardPattern) return false;
        return true;
    }

    // The payload as bytes, for comparisons.
    std::vector<uint8_t> Bytes() const { return {data(), data() + size_}; }

private:
    std::vector<uint8_t> storage_;
    size_t offset_ = 0;
    size_t size_;
};

}  // namespace dsp::test
