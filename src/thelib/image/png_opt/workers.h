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

// A compressor for `level` (1–12) lent from those the process keeps, so that
// their large tables are made once; get() is null when out of memory.
class Compressor {
public:
    explicit Compressor(int level);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    libdeflate_compressor* get() const { return c_; }

private:
    int level_;
    libdeflate_compressor* c_;
};

// How many tasks can run at once.
std::size_t worker_count();

}  // namespace project::thelib::png_opt
