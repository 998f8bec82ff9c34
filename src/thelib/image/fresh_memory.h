#pragma once
// Image-sized buffers on large pages.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace project::thelib::image {

// Sizes an empty vector to n elements of `value`, asking for large pages
// first: a first touch of fresh memory costs a fault per page, and with
// 4 KiB pages the faults of an image-sized buffer can take longer than the
// work done in it. Small vectors are sized as usual.
template <class T>
void resize_fresh(std::vector<T>& v, std::size_t n, const T& value = T()) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    v.reserve(n);
    const auto base = reinterpret_cast<std::uintptr_t>(v.data());
    const auto begin = (base + kHuge - 1) & ~(kHuge - 1);
    const auto end = (base + n * sizeof(T)) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    v.resize(n, value);
}

}  // namespace project::thelib::image
