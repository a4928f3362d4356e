// The main of every test program: the engine's start-up call, as a real
// program makes it, then the tests.
#include <gtest/gtest.h>

#include "engine/startup/QnEngineStartup.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    InitializeEngineClasses();
    return RUN_ALL_TESTS();
}
