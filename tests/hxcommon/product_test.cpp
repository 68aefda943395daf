// Product identity and the per-user data folder derived from it.
#include "hxcommon/product.h"

#include <gtest/gtest.h>

#include "hxcommon/qt/osdeps.h"
#include "support/scoped_env.h"

namespace {

// Configures three times in a row; the returned records are kept as copies, so later calls cannot
// change what is compared.
TEST(Product, ConfigureReplacesTheWholeRecord) {
    const hx::Product defaults = hx::product::configure({});
    EXPECT_EQ(defaults.name, "Halvex");
    EXPECT_EQ(defaults.dir_name, "Halvex");
    EXPECT_EQ(defaults.logger, "hx");
    EXPECT_EQ(defaults.app_id, "Halvex.App");
    EXPECT_EQ(defaults.version, "0.0.0");
    EXPECT_EQ(defaults.log_file(), "halvex.log");

    hx::product::configure({.name = "Ombrix", .dir_name = "OmBrix", .logger = "ombx", .version = "1.0.5"});
    // The file name is in lower case: "OmBrix" as folder name still gives ombrix.log.
    EXPECT_EQ(hx::product::get().log_file(), "ombrix.log");
    // Fields left out take their defaults, not the earlier values.
    const hx::Product renamed = hx::product::configure({.name = "Other"});
    EXPECT_EQ(renamed.name, "Other");
    EXPECT_EQ(renamed.dir_name, "Halvex");
    EXPECT_EQ(renamed.version, "0.0.0");
    EXPECT_EQ(hx::product::get().name, "Other");
}

TEST(AppDir, FollowsXdgRulesAndCreatesNothing) {
    hx::product::configure({.dir_name = "Ombrix"});
    // Read before the loop changes HOME. HOME must be set when the test starts, since a
    // std::string cannot be built from null.
    const std::string home = std::getenv("HOME");
    struct Case {
        const char* name;
        std::optional<std::string> xdg, home;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG set", "/srv/data", home, "/srv/data/Ombrix"},
        {"XDG empty", "", home, home + "/.local/share/Ombrix"},
        {"XDG relative", "rel/dir", home, home + "/.local/share/Ombrix"},
        {"XDG unset", std::nullopt, home, home + "/.local/share/Ombrix"},
        {"HOME relative", std::nullopt, "rel", ""},
        {"HOME unset", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ombrix::test::ScopedEnv home_env("HOME", c.home);
        const auto dir = hx::osdeps::app_dir();
        // An empty expectation marks the cases whose result depends on the account running the
        // test; for them only the checks below apply.
        if (!c.expected.empty()) {
            EXPECT_EQ(dir, c.expected);
        }
        // Without a usable HOME the account's home folder applies; the path is always absolute.
        EXPECT_TRUE(dir.is_absolute()) << dir;
        EXPECT_EQ(dir.filename(), "Ombrix");
        // A relative value such as "rel/dir" would show up as a folder "rel" in the working
        // directory if it were used and created.
        EXPECT_FALSE(std::filesystem::exists("rel"));
    }
    // The folder name is taken from the current record at each call, so a path worked out earlier
    // does not follow a new product.
    hx::product::configure({.dir_name = "Elsewhere"});
    EXPECT_EQ(hx::osdeps::app_dir().filename(), "Elsewhere");
    EXPECT_FALSE(std::filesystem::exists(hx::osdeps::app_dir()));
    // The record is shared by the whole process, so "Elsewhere" must not stay behind for later
    // tests.
    hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix"});
}

}  // namespace
