#pragma once
// Image-sized buffers on large pages.
#include <cstddef>
#include <vector>

#include "thelib/base/large_pages.h"

namespace project::thelib::image {

// Sizes an empty vector to n elements of `value`, asking for large pages
// first. Small vectors are sized as usual.
template <class T>
void resize_fresh(std::vector<T>& v, std::size_t n, const T& value = T()) {
    v.reserve(n);
    large_pages::advise(v.data(), n * sizeof(T));
    v.resize(n, value);
}

}  // namespace project::thelib::image
