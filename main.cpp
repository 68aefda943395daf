// Ombrix entry point. Until the main window exists this runs a short headless check of the
// signal-processing core and says what it found.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "ombrix/native/binding.h"

int main() {
    std::printf("Ombrix %s\n", OMBRIX_VERSION);
    // The FEC library sits in the "native" folder beside the executable and is loaded before any
    // other thread exists; without it the program does not start.
    try {
        ombrix::native::load(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "native");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("The main window is not built yet; run 'make test' to exercise the receiver core.\n");
    return 0;
}
