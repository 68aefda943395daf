// Where the program looks for its helpers first: the source tree's build folders only for a
// program that runs from a build of that tree, its own folder for every other copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ombrix/app/app.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
namespace app = ombrix::app;

// A checkout with a build inside it and one beside it, a copy installed from it under a prefix of
// its own (bin/ombrix a link into lib/ombrix/), and a second checkout whose name begins with the
// first one's.
class HelperDirs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(ombrix::test::TempDataHome::make_folder());
        for (const char* exe : {"work/main/build/release/ombrix", "work/main/build/release/tests/test_ombrix",
                                "builds/main-release/ombrix", "builds/main-release2/ombrix",
                                "work/main2/build/release/ombrix", "usr/local/lib/ombrix/ombrix"}) {
            fs::create_directories((root_ / exe).parent_path());
            std::ofstream(root_ / exe) << "program";
        }
        fs::create_directories(root_ / "work/main/ombrix");
        fs::create_directories(root_ / "usr/local/bin");
        fs::create_symlink("../lib/ombrix/ombrix", root_ / "usr/local/bin/ombrix");
        fs::create_directories(root_ / "home/user/bin");
        fs::create_symlink(root_ / "work/main/build/release/ombrix", root_ / "home/user/bin/ombrix");
        fs::create_directory_symlink(root_ / "work/main", root_ / "checkout");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(HelperDirs, SourceTreeOnlyForAProgramOfItsBuild) {
    struct Case {
        const char* what;
        const char* exe;
        const char* tree;
        const char* build;
        const char* program_dir;  // the folder the helpers are looked for beside
        const char* tree_root;    // the folder whose build/ is searched next
    } const cases[] = {
        {"the installed copy, run through its link, the checkout still there", "usr/local/bin/ombrix",
         "work/main", "work/main/build/release", "usr/local/lib/ombrix", "usr/local/lib/ombrix"},
        {"the installed copy run from its own folder", "usr/local/lib/ombrix/ombrix", "work/main",
         "work/main/build/release", "usr/local/lib/ombrix", "usr/local/lib/ombrix"},
        {"a build inside the tree", "work/main/build/release/ombrix", "work/main", "work/main/build/release",
         "work/main/build/release", "work/main"},
        {"a test binary of that build", "work/main/build/release/tests/test_ombrix", "work/main",
         "work/main/build/release", "work/main/build/release/tests", "work/main"},
        {"a link to the build", "home/user/bin/ombrix", "work/main", "work/main/build/release",
         "work/main/build/release", "work/main"},
        {"a build folder outside the tree", "builds/main-release/ombrix", "work/main", "builds/main-release",
         "builds/main-release", "work/main"},
        {"a tree configured through a link to it", "work/main/build/release/ombrix", "checkout",
         "checkout/build/release", "work/main/build/release", "work/main"},
        {"another checkout named like the tree", "work/main2/build/release/ombrix", "work/main",
         "work/main/build/release", "work/main2/build/release", "work/main2/build/release"},
        {"another build folder named like the build", "builds/main-release2/ombrix", "work/main",
         "builds/main-release", "builds/main-release2", "builds/main-release2"},
        {"the tree and build folder given with a closing slash", "usr/local/lib/ombrix/ombrix", "work/main/",
         "work/main/build/release/", "usr/local/lib/ombrix", "usr/local/lib/ombrix"},
        {"a build of a tree that is gone", "builds/main-release/ombrix", "work/gone", "builds/main-release",
         "builds/main-release", "work/gone"},
    };
    for (const Case& c : cases) {
        const app::HelperDirs dirs = app::helper_dirs(root_ / c.exe, root_ / c.tree, root_ / c.build);
        const fs::path program = root_ / c.program_dir, tree = root_ / c.tree_root;
        EXPECT_EQ(dirs.rtl_tcp, (std::vector<fs::path>{program / "rtltcp", tree / "build" / "rtltcp"}))
            << c.what;
        EXPECT_EQ(dirs.driver, (std::vector<fs::path>{program / "drivers", tree / "build" / "driver"}))
            << c.what;
    }
}

}  // namespace
