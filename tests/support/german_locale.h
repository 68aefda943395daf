// A German LC_NUMERIC for the process, as a QApplication on a German desktop sets it: the decimal
// separator becomes ','. Built with localedef into the test's private home, so nothing on the
// system changes. Tests skip when localedef or the locale sources are missing.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ombrix::test {

// Sets LC_NUMERIC to de_DE for the lifetime of the object; `active()` says whether it worked.
class GermanNumbers {
public:
    GermanNumbers() {
        const char* home = std::getenv("HOME");
        if (!home) return;
        const std::filesystem::path dir = std::filesystem::path(home) / "locale";
        if (!std::filesystem::exists(dir / "de_DE.UTF-8")) {
            std::filesystem::create_directories(dir);
            const std::string cmd =
                "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) return;
        }
        setenv("LOCPATH", dir.c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~GermanNumbers() {
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
    }
    GermanNumbers(const GermanNumbers&) = delete;
    GermanNumbers& operator=(const GermanNumbers&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace ombrix::test
