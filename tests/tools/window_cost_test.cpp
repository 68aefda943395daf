// The window benchmark run briefly, for what it leaves behind rather than for its numbers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/paths.h"

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;

// The exit status of a short run of the benchmark with `tmpdir` as its TMPDIR.
int run_with_tmpdir(const fs::path& program, const fs::path& tmpdir) {
    const std::string command = "TMPDIR=" + tmpdir.string() + " " + program.string() +
                                " --simulator --page 0 --seconds 0.2 --warmup 0 >/dev/null 2>&1";
    return std::system(command.c_str());
}

// Only the test's own TMPDIR is looked at: other runs of the benchmark may come and go in /tmp
// meanwhile.
TEST(WindowCost, RemovesItsTemporaryFoldersAtTheEnd) {
    const fs::path program = binary_dir() / "bench" / "window_cost";
    if (!fs::exists(program)) GTEST_SKIP() << "built without the benchmarks";
    std::string pattern = (fs::temp_directory_path() / "tmpdir-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path tmp = pattern;
    const int status = run_with_tmpdir(program, tmp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(tmp));
    // Its folder is made under TMPDIR, not elsewhere: with a file there, the run cannot start.
    const fs::path not_a_folder = tmp / "file";
    std::ofstream(not_a_folder) << "x";
    const int refused = run_with_tmpdir(program, not_a_folder);
    EXPECT_FALSE(WIFEXITED(refused) && WEXITSTATUS(refused) == 0) << refused;
    fs::remove_all(tmp);
}

}  // namespace
}  // namespace ombrix::test
