#pragma once
// Giving the memory a long piece of work freed back to the system.
#include <malloc.h>

#include <cstdlib>

namespace project::thelib::heap {

// Work that took at least this long gives its freed memory back when done.
inline constexpr int kLongWorkMs = 50;

// glibc trims the top of a thread's own heap only when a large block is freed
// there; freeing one makes the calling thread's heap shrink to its top's bound.
inline void trim_own_heap() {
    void* block = std::malloc(std::size_t(256) << 10);
    asm volatile("" : : "r"(block) : "memory");  // the pair must not be optimised away
    std::free(block);
}

// Every heap's free room back to the system, then the calling thread's top.
inline void give_back() {
    ::malloc_trim(0);
    trim_own_heap();
}

}  // namespace project::thelib::heap
