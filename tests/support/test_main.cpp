// The test binaries' entry: GoogleTest, or an SVG renderer when a test that
// draws has started this binary again as one.
#include <gtest/gtest.h>

#include "thelib/image/svg.h"

int main(int argc, char** argv) {
    if (auto renderer = project::thelib::svg::serve_if_renderer(argc, argv)) return *renderer;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
