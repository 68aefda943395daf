#include "hxcommon/qt/osdeps.h"

#include <pwd.h>
#include <unistd.h>

#include <QFont>
#include <cstdlib>
#include <string>
#include <vector>

#include "hxcommon/product.h"

namespace hx::osdeps {
namespace {

// Unset, empty and relative values all come back as an empty path, which the callers test with
// empty().
std::filesystem::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    std::filesystem::path p = value;
    return p.is_absolute() ? p : std::filesystem::path{};
}

std::filesystem::path home_dir() {
    if (auto home = absolute_env("HOME"); !home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit; 16384 bytes then serve as the buffer.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path app_dir() {
    std::filesystem::path base = absolute_env("XDG_DATA_HOME");
    if (base.empty()) base = home_dir() / ".local" / "share";
    return base / product::get().dir_name;
}

void setup_fonts() {
    QFont::insertSubstitution("Consolas", "DejaVu Sans Mono");
    QFont::insertSubstitution("Segoe UI", "DejaVu Sans");
}

}  // namespace hx::osdeps
