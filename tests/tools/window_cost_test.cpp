// The window benchmark run briefly, for what it leaves behind rather than for its numbers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/paths.h"

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;

// The benchmark's folders in `dir`.
std::set<fs::path> window_cost_folders(const fs::path& dir) {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("window-cost-")) found.insert(entry.path());
    return found;
}

TEST(WindowCost, RemovesItsTemporaryFoldersAtTheEnd) {
    const fs::path program = binary_dir() / "bench" / "window_cost";
    if (!fs::exists(program)) GTEST_SKIP() << "built without the benchmarks";
    const fs::path tmp = fs::path(std::getenv("HOME")) / "window-cost-tmp";
    fs::create_directories(tmp);
    // Also where a run that ignored TMPDIR would leave its folder.
    const std::set<fs::path> before = window_cost_folders("/tmp");
    const std::string command = "TMPDIR=" + tmp.string() + " " + program.string() +
                                " --simulator --page 0 --seconds 0.2 --warmup 0 >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(window_cost_folders("/tmp"), before);
}

}  // namespace
}  // namespace ombrix::test
