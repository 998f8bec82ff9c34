/*
 * Hands one kept string buffer between keep and take under a mutex, so at most one room, the
 * largest offered, is held at a time.
 */
#include "thelib/base/spare_room.h"

#include <atomic>
#include <mutex>

namespace project::thelib::spare_room {

namespace {
std::mutex mutex;
std::string kept;  // empty, with the room
std::atomic<bool> used{false};

}  // namespace

void use() { used.store(true, std::memory_order_relaxed); }

void keep(std::string&& s) {
    std::string old;
    {
        std::string room = std::move(s);
        if (!used.load(std::memory_order_relaxed) || room.capacity() < kMinRoom || room.capacity() > kMaxRoom) return;
        room.clear();
        std::lock_guard lock(mutex);
        if (room.capacity() <= kept.capacity()) return;  // freed on the way out, outside the lock
        // The replaced room moves to old, which is freed when keep returns, after the lock is
        // released.
        old.swap(kept);
        kept.swap(room);
    }
}

bool take(std::string& out, std::size_t n) {
    std::string room;
    {
        std::lock_guard lock(mutex);
        // A successful take hands the whole room over, leaving kept empty until the next keep.
        if (kept.capacity() < n || kept.capacity() < kMinRoom) return false;
        room.swap(kept);
    }
    out.swap(room);
    out.clear();
    return true;
}

}  // namespace project::thelib::spare_room
