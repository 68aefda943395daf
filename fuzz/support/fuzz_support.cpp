// Linked into every fuzz target: the process starts as the program's does, with the FEC library
// loaded (superframe correction and the check words go through it) and Qt offscreen. What the
// parsers log about bad input is dropped: millions of runs would only fill the terminal.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "hxcommon/diaglog.h"
#include "ombrix/native/binding.h"

namespace {

[[maybe_unused]] const bool started = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    hx::log::set_sink([](std::string_view, hx::log::Level, std::string_view) {});
    try {
        ombrix::native::load(OMBRIX_NATIVE_DIR);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz target: %s\n", e.what());
        std::abort();
    }
    return true;
}();

}  // namespace

// Qt's offscreen platform and fontconfig keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6DBus.so\n";
}
