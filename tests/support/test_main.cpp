// The test binaries' entry: GoogleTest. (A test that draws starts this binary
// again as an SVG renderer, which serves before main.)
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
