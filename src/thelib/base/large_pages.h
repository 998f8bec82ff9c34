#pragma once
// Asking for 2 MiB pages under a large buffer.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace project::thelib::large_pages {

// Asks for large pages under the whole 2 MiB pages of [p, p + n): a first
// touch of fresh memory costs a fault per page, and with 4 KiB pages the
// faults of a buffer of many megabytes can take longer than the work done
// in it. Call it before the buffer is first written.
inline void advise(void* p, std::size_t n) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = (base + kHuge - 1) & ~(kHuge - 1);
    const auto end = (base + n) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace project::thelib::large_pages
