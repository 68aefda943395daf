/*
 * Checks the order in which load_dll tries library names and places, and what it reports when
 * nothing loads. The fixture copies a real shared object into temporary bin and dev folders under
 * invented names, so the path of the returned Library shows which candidate won. The tests outside
 * the fixture cover symbol lookup and an empty list of names.
 */
#include "ombrix/codecs/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ombrix::codecs {
namespace {

namespace fs = std::filesystem;

// A system library to copy around: any real shared object the machine has.
const char* const REAL_LIBRARY = "libmpg123.so.0";

// Finds the file behind a soname by asking dladdr which object holds mpg123_init. The result is
// empty if the library or the symbol can't be found.
std::string system_path(const char* soname) {
    void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!h) return {};
    Dl_info info{};
    std::string path;
    if (void* sym = dlsym(h, "mpg123_init"); sym && dladdr(sym, &info)) path = info.dli_fname;
    // dli_fname points into data of the loaded object, so path must hold its own copy before the
    // handle is closed.
    dlclose(h);
    return path;
}

class LoaderFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ombrix_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "dev");
        real_ = system_path(REAL_LIBRARY);
        // Without a source file, place would have nothing to copy, so the test stops here.
        ASSERT_FALSE(real_.empty());
    }
    void TearDown() override { fs::remove_all(root_); }

    void place(const char* folder, const char* name) {
        fs::copy_file(real_, root_ / folder / name, fs::copy_options::overwrite_existing);
    }
    // The file exists but dlopen can't load it: a candidate that fails, as opposed to one that is
    // absent.
    void place_garbage(const char* folder, const char* name) {
        std::ofstream(root_ / folder / name) << "not a shared object";
    }
    SearchDirs dirs() const { return {(root_ / "bin").string(), (root_ / "dev").string()}; }
    std::string in(const char* folder, const char* name) const { return (root_ / folder / name).string(); }

    fs::path root_;
    std::string real_;
};

TEST_F(LoaderFolders, DeliveredFolderWinsOverTheDevelopmentFolder) {
    place("bin", "libcodec.so.1");
    place("dev", "libcodec.so.1");
    const std::vector<std::string_view> names{"libcodec.so.1"};
    EXPECT_EQ(load_dll(names, dirs()).path(), in("bin", "libcodec.so.1"));
}

TEST_F(LoaderFolders, NamesAreTriedInOrderEachInEveryLocation) {
    place("dev", "libsecond.so");
    place("bin", "libthird.so");
    const std::vector<std::string_view> names{"libfirst.so", "libsecond.so", "libthird.so"};
    // libfirst.so is nowhere, and libsecond.so in dev is reached before libthird.so in bin, so
    // name order outranks folder order.
    EXPECT_EQ(load_dll(names, dirs()).path(), in("dev", "libsecond.so"));
}

TEST_F(LoaderFolders, BareNameFoundBySystemWinsOverALaterNameInBin) {
    place("bin", "libother.so");
    const std::vector<std::string_view> names{REAL_LIBRARY, "libother.so"};
    // Neither folder holds REAL_LIBRARY, so the system's own search finds it and the path stays
    // the bare name.
    EXPECT_EQ(load_dll(names, dirs()).path(), REAL_LIBRARY);
}

TEST_F(LoaderFolders, MissingFolderDropsOutAndEmptyTextStandsForTheBareName) {
    const std::vector<std::string_view> names{REAL_LIBRARY};
    EXPECT_EQ(load_dll(names, SearchDirs{(root_ / "nowhere").string(), std::nullopt}).path(), REAL_LIBRARY);
    EXPECT_EQ(load_dll(names, SearchDirs{std::nullopt, ""}).path(), REAL_LIBRARY);
}

TEST_F(LoaderFolders, AllMissingNamesTheFirstAndTheLastBareFailure) {
    place_garbage("bin", "libbroken.so");
    const std::vector<std::string_view> names{"libbroken.so", "libabsent-ombrix.so"};
    try {
        load_dll(names, dirs());
        FAIL() << "loaded";
    } catch (const LoadError& e) {
        const std::string text = e.what();
        // rfind with position 0 can match only at the very start, so this is a prefix check.
        EXPECT_EQ(text.rfind("Could not load libbroken.so: ", 0), 0u) << text;
        EXPECT_NE(text.find("libabsent-ombrix.so"), std::string::npos) << text;
    }
}

TEST(Loader, LoadedLibraryBindsFunctionsByName) {
    const Library lib = load_dll({"libmpg123-0.dll", "libmpg123.so.0", "libmpg123.0.dylib"});
    EXPECT_EQ(lib.path(), "libmpg123.so.0");
    EXPECT_NE(lib.symbol("mpg123_new"), nullptr);
    EXPECT_THROW(lib.symbol("ombrix_no_such_function"), std::runtime_error);
}

TEST(Loader, NeedsAName) { EXPECT_THROW(load_dll({}, SearchDirs{}), std::invalid_argument); }

}  // namespace
}  // namespace ombrix::codecs
