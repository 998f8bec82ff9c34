#pragma once
// One large block of memory kept from a long text that is done with, for the
// next long text. Fresh memory is zeroed page by page at its first touch, and
// for a text of a hundred megabytes that costs more than reading it.
#include <cstddef>
#include <string>

namespace project::thelib::spare_room {

// Rooms smaller than this are left to the allocator, which keeps them itself.
inline constexpr std::size_t kMinRoom = std::size_t(16) << 20;
// Nor is a room larger than this kept.
inline constexpr std::size_t kMaxRoom = std::size_t(512) << 20;

// Rooms are kept only once a reader that takes them has said so: in a
// process without one, a kept room would only hold memory.
void use();

// Keeps s's room (its text is dropped) when rooms are used and it is
// between kMinRoom and kMaxRoom and larger than the room kept already, which
// is then freed; otherwise s is freed as usual. The kept pages are not
// marked free for the system to take back: on a virtual machine each such
// page costs a fault at its next write, as a fresh one does.
void keep(std::string&& s);

// Empties out and gives it the kept room when that holds at least n bytes;
// false, with out unchanged, otherwise.
bool take(std::string& out, std::size_t n);

}  // namespace project::thelib::spare_room
