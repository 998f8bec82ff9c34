#pragma once
// Large buffers kept from one call to the next. A first touch of fresh memory
// costs a page fault per page, and on a large image the faults can take longer
// than the work done in the buffer; a buffer used before is already mapped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace project::thelib::image {

// An empty byte buffer holding at least n bytes without growing when one was
// handed back, else an empty one.
std::vector<std::uint8_t> take_bytes(std::size_t n);
// Hands a buffer back for a later take_bytes; a few are kept, the largest ones.
void give_bytes(std::vector<std::uint8_t>&& bytes);

// One kept object of buffers: a call borrows it whole, a call running beside
// it makes its own, and the one returned last is kept.
template <class T>
class Kept {
public:
    class Lease {
    public:
        explicit Lease(Kept& kept) : kept_(kept) {
            {
                const std::lock_guard lock(kept_.mutex_);
                value_ = std::move(kept_.spare_);
            }
            if (!value_) value_ = std::make_unique<T>();
        }
        ~Lease() {
            const std::lock_guard lock(kept_.mutex_);
            kept_.spare_ = std::move(value_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        T& operator*() { return *value_; }
        T* operator->() { return value_.get(); }

    private:
        Kept& kept_;
        std::unique_ptr<T> value_;
    };

private:
    std::mutex mutex_;
    std::unique_ptr<T> spare_;
};

}  // namespace project::thelib::image
