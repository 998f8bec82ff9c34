#include "thelib/platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace project::thelib::platform::heap {

namespace {

// malloc_trim shrinks the main heap's top but leaves the top of every other
// thread heap alone, and glibc raises its thresholds as large blocks are
// freed, up to keeping 64 MiB on a top. So the threads share two heaps and
// the thresholds are fixed.
constexpr int kHeaps = 2;
constexpr int kOwnMapping = 32 << 20;
constexpr int kKeptTop = 4 << 20;

// A call that ran this long may have used a lot of memory.
constexpr std::chrono::milliseconds kLongCall{50};

// Blocks this long hold at least one whole large page wherever they start.
constexpr std::size_t kLargePage = 2 << 20;
constexpr std::size_t kLongBlock = 2 * kLargePage;

// A renderer draws one document at a time; its pixels stay on the heap.
constexpr int kRendererOwnMapping = 1 << 30;
constexpr int kRendererKeptTop = 64 << 20;

}  // namespace

void for_calls() {
    ::mallopt(M_MMAP_THRESHOLD, kOwnMapping);
    ::mallopt(M_TRIM_THRESHOLD, kKeptTop);
    ::mallopt(M_ARENA_MAX, kHeaps);
}

void after_call(std::chrono::steady_clock::duration took) {
    if (took >= kLongCall) ::malloc_trim(0);
}

void large_pages(void* data, std::size_t size) {
    if (size < kLongBlock) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (at + size) & ~(kLargePage - 1);
    // Only pages wholly inside the block: its neighbours on the heap keep theirs.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string long_room(std::size_t size) {
    std::string out;
    out.reserve(size);
    large_pages(out.data(), out.capacity());
    return out;
}

void append_growing(std::string& to, std::string_view more) {
    if (to.capacity() - to.size() < more.size()) {
        std::string bigger = long_room(std::max(to.size() * 2, to.size() + more.size()));
        bigger.append(to);
        to.swap(bigger);
    }
    to.append(more);
}

void for_renderer() {
    ::mallopt(M_MMAP_THRESHOLD, kRendererOwnMapping);
    ::mallopt(M_TRIM_THRESHOLD, kRendererKeptTop);
}

}  // namespace project::thelib::platform::heap
