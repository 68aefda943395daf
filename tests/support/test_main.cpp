// Test entry point: loads the FEC library from the build tree once, before any test thread
// exists, exactly as the program does at start-up. Every test process gets its own data, config,
// cache and runtime folders and an offscreen Qt platform, so no test touches the user's data
// folder, a display or a message bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ombrix/native/binding.h"
#include "support/paths.h"

namespace {

std::filesystem::path make_private_home() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrix-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::filesystem::path home = pattern;
    const std::pair<const char*, const char*> folders[] = {{"XDG_DATA_HOME", "data"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_STATE_HOME", "state"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [variable, name] : folders) {
        std::filesystem::create_directories(home / name);
        setenv(variable, (home / name).c_str(), 1);
    }
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    return home;
}

}  // namespace

// This toolchain's sanitizer runtime takes a dynamic TLS block that happens to start 16 bytes into
// a page for the header of a glibc older than 2.25, reads a garbage range from before it and
// crashes the leak check at exit, after every test passed; which binary hits it depends on its
// layout. Without tracking dynamic TLS the static TLS blocks are still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// Qt's offscreen platform and fontconfig keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6DBus.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test reaches the system or session bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-test-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-test-bus", 1);
    const std::filesystem::path home = make_private_home();
    ombrix::native::load(ombrix::test::native_dir());
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
