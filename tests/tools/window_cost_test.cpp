// The window benchmark run briefly, for what it leaves behind rather than for its numbers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/paths.h"

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;

TEST(WindowCost, RemovesItsTemporaryFoldersAtTheEnd) {
    const fs::path program = binary_dir() / "bench" / "window_cost";
    if (!fs::exists(program)) GTEST_SKIP() << "built without the benchmarks";
    const fs::path tmp = fs::path(std::getenv("HOME")) / "window-cost-tmp";
    fs::create_directories(tmp);
    const std::string command = "TMPDIR=" + tmp.string() + " " + program.string() +
                                " --simulator --page 0 --seconds 0.2 --warmup 0 >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

}  // namespace
}  // namespace ombrix::test
