#pragma once
// How the C library's heap keeps and gives back memory, in one place: the
// programs, the worker pool and the SVG renderers each call their entry.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace project::thelib::platform::heap {

// At the start of a program that serves calls (the application, the console):
// the threads share two heaps, blocks above 32 MiB are mapped on their own and
// unmapped when freed, and at most 4 MiB stays on a heap's top.
void for_calls();

// After a call, on the thread that ran it: when it took long enough to have
// used a lot of memory, what it freed goes back to the system. Shorter calls
// leave the allocator as it is.
void after_call(std::chrono::steady_clock::duration took);

// A long block, before it is first written: its whole 2 MiB pages are asked
// for as such, so filling it faults once per 2 MiB instead of once per 4 KiB.
// Shorter blocks, and systems without such pages, are left as they are.
void large_pages(void* data, std::size_t size);
// An empty text with room for size bytes, long room on large pages.
std::string long_room(std::size_t size);
// Appends to a text that grows long: its room doubles, on large pages.
void append_growing(std::string& to, std::string_view more);

// In an SVG renderer: image-sized blocks come from the heap, and some freed
// room stays for the next document instead of being mapped afresh.
void for_renderer();

}  // namespace project::thelib::platform::heap
