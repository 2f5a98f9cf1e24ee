// A vector in memory the process may not write: any store into it faults, so
// a call that returns normally has written nothing there.
//
//   ReadOnlyVector<int16_t> v({5, 7, -5});   // contents, then write-protected
//   EXPECT_EQ(DspMultiplyConstantI16InPlaceScaled(1, v.data(), 3, 0), DspStatusOk);
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace dsp::test {

template <class T>
class ReadOnlyVector {
public:
    explicit ReadOnlyVector(const std::vector<T>& values) : size_(values.size()) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bytes_ = (values.size() * sizeof(T) + page - 1) / page * page + page;
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(p);
        if (!values.empty()) std::memcpy(base_, values.data(), values.size() * sizeof(T));
        if (mprotect(base_, bytes_, PROT_READ) != 0) throw std::runtime_error("mprotect failed");
    }
    ReadOnlyVector(std::initializer_list<T> values) : ReadOnlyVector(std::vector<T>(values)) {}
    ~ReadOnlyVector() { munmap(base_, bytes_); }
    ReadOnlyVector(const ReadOnlyVector&) = delete;
    ReadOnlyVector& operator=(const ReadOnlyVector&) = delete;

    T* data() { return reinterpret_cast<T*>(base_); }
    std::vector<T> values() const {
        return std::vector<T>(reinterpret_cast<const T*>(base_), reinterpret_cast<const T*>(base_) + size_);
    }

private:
    unsigned char* base_ = nullptr;
    size_t bytes_ = 0;
    size_t size_;
};

}  // namespace dsp::test
