#pragma once
// The optimiser's worker threads, shared by every image, and the compressors
// each thread keeps for its levels.
#include <cstddef>
#include <functional>

struct libdeflate_compressor;

namespace project::thelib::png_opt {

// Runs fn(0) … fn(n - 1) on the workers and the calling thread, and returns
// when all are done. A task may itself call run_all.
void run_all(std::size_t n, const std::function<void(std::size_t)>& fn);

// The calling thread's compressor for `level` (1–12), made once; null when out of memory.
libdeflate_compressor* thread_compressor(int level);

// How many tasks can run at once.
std::size_t worker_count();

}  // namespace project::thelib::png_opt
