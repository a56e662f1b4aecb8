#pragma once
// A fixed number of elements that read as zero until written, taken from calloc: the kernel gives a
// large block's pages zeroed at their first touch, so only the pages in use cost memory and time.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace kestrin {

template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "all-zero bytes must be a valid element");

public:
    // Holds `count` zeroed elements in place of those held before.
    void Reset(size_t count) {
        data_.reset(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
        if (!data_) throw std::bad_alloc();
        size_ = count;
    }
    size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
    size_t size_ = 0;
};

}  // namespace kestrin
