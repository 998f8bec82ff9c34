#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "thelib/platform/heap.h"

namespace {

constexpr std::uintptr_t kMiB = 1 << 20;

// The parts of [from, to) that the kernel marks for large pages ("hg").
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> marked(std::uintptr_t from, std::uintptr_t to) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
    std::ifstream in("/proc/self/smaps");
    std::uintptr_t start = 0, end = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmFlags:")) {
            std::istringstream flags(line.substr(8));
            for (std::string f; flags >> f;)
                if (f == "hg" && start < to && end > from) out.emplace_back(std::max(start, from), std::min(end, to));
            continue;
        }
        const auto dash = line.find('-');
        const auto blank = line.find(' ');
        if (dash == std::string::npos || blank == std::string::npos || dash > blank) continue;
        try {
            start = std::stoull(line.substr(0, dash), nullptr, 16);
            end = std::stoull(line.substr(dash + 1, blank - dash - 1), nullptr, 16);
        } catch (const std::exception&) {
        }
    }
    return out;
}

TEST(Heap, LargePagesAreAskedOnlyForWholePagesInsideALongBlock) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the kernel has no large pages for anonymous memory";
    const struct {
        std::uintptr_t offset, size;  // of the block, from a 2 MiB boundary
        std::uintptr_t first, last;   // what is marked; nothing when equal
    } cases[] = {
        {1 * kMiB, 9 * kMiB, 2 * kMiB, 10 * kMiB},  // both ends inside a page
        {0, 8 * kMiB, 0, 8 * kMiB},                 // on boundaries
        {1 * kMiB, 3 * kMiB, 0, 0},                 // too short to ask
        {3 * kMiB, 4 * kMiB, 4 * kMiB, 6 * kMiB},   // the shortest that is asked
    };
    for (const auto& c : cases) {
        // A fresh mapping, long enough for the block from its first 2 MiB boundary.
        const std::size_t length = 16 * kMiB;
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        const auto at = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t base = (at + 2 * kMiB - 1) & ~(2 * kMiB - 1);
        project::thelib::platform::heap::large_pages(reinterpret_cast<void*>(base + c.offset), c.size);
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> expected;
        if (c.last > c.first) expected.emplace_back(base + c.first, base + c.last);
        EXPECT_EQ(marked(at, at + length), expected) << "block at +" << c.offset << ", " << c.size << " bytes";
        ::munmap(mapped, length);
    }
}

}  // namespace
