// Test entry point: loads the FEC library from the build tree once, before any test thread
// exists, exactly as the program does at start-up.
#include <gtest/gtest.h>

#include "ombrix/native/binding.h"
#include "support/paths.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ombrix::native::load(ombrix::test::native_dir());
    return RUN_ALL_TESTS();
}
