#include "thelib/image/trace_buffers.h"

#include <algorithm>

namespace project::thelib::image {

namespace {

// A source image, the buffer it was read from and its shrunk copy.
constexpr std::size_t kKeptBuffers = 3;
// Larger buffers go back to the system.
constexpr std::size_t kMostKeptBytes = std::size_t(256) << 20;

std::mutex kept_mutex;
std::vector<std::vector<std::uint8_t>> kept;  // by rising capacity

}  // namespace

std::vector<std::uint8_t> take_bytes(std::size_t n) {
    const std::lock_guard lock(kept_mutex);
    const auto fit = std::find_if(kept.begin(), kept.end(), [n](const auto& b) { return b.capacity() >= n; });
    if (fit == kept.end()) return {};
    std::vector<std::uint8_t> bytes = std::move(*fit);
    kept.erase(fit);
    bytes.clear();
    return bytes;
}

void give_bytes(std::vector<std::uint8_t>&& bytes) {
    if (bytes.capacity() == 0 || bytes.capacity() > kMostKeptBytes) return;
    std::vector<std::uint8_t> dropped;  // freed outside the lock
    const std::lock_guard lock(kept_mutex);
    const auto at = std::find_if(kept.begin(), kept.end(),
                                 [&](const auto& b) { return b.capacity() > bytes.capacity(); });
    kept.insert(at, std::move(bytes));
    if (kept.size() > kKeptBuffers) {
        dropped = std::move(kept.front());
        kept.erase(kept.begin());
    }
}

}  // namespace project::thelib::image
