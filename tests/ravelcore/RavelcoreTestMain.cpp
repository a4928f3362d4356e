// The tests of the RAID engine library need none of the disk engine's
// start-up: each test loads and unloads the library itself.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
