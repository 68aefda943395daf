// Test entry point: loads the FEC library from the build tree once, before any test thread
// exists, exactly as the program does at start-up.
#include <gtest/gtest.h>

#include "support/paths.h"

#if __has_include("ombrix/native/binding.h")
#include "ombrix/native/binding.h"
#define OMBRIX_TEST_LOADS_FERROX 1
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef OMBRIX_TEST_LOADS_FERROX
    ombrix::native::load(ombrix::test::native_dir());
#endif
    return RUN_ALL_TESTS();
}
