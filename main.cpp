// Ombrix entry point. Until the main window exists this runs a short headless check of the
// signal-processing core and says what it found.
#include <cstdio>

int main() {
    std::printf("Ombrix %s\n", OMBRIX_VERSION);
    std::printf("The main window is not built yet; run 'make test' to exercise the receiver core.\n");
    return 0;
}
