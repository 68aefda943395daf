/*
 * Looks for the vendor's API library among candidate paths and tries to load it; open_device ends
 * in a different exception for nothing found, found but not loadable, and loaded.
 */
#include "ombrix/sources/sdrplay_device.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <stdexcept>

#include "ombrix/codecs/loader.h"

namespace ombrix::sdrplay {

const std::vector<std::string> API_CANDIDATES = {
    "/usr/local/lib/libsdrplay_api.so.3",
    "/usr/lib/libsdrplay_api.so.3",
    "/usr/lib/x86_64-linux-gnu/libsdrplay_api.so.3",
};

std::optional<std::string> find_api(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        struct stat st;
        // An empty or relative candidate is skipped before stat, which shows only that something
        // exists at the path, not that it loads.
        if (!c.empty() && c.front() == '/' && ::stat(c.c_str(), &st) == 0) return c;
    }
    return std::nullopt;
}

std::unique_ptr<SdrplayDevice> open_device(double, double, const std::vector<std::string>& candidates) {
    const std::optional<std::string> path = find_api(candidates);
    if (!path)
        throw std::runtime_error(
            "SDRplay API 3 is not installed. Download and install it from https://www.sdrplay.com/api/ and "
            "restart "
            "the analyzer.");
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror clears its message, so it is called once and kept; it may return null,
        // hence the fallback text.
        const char* why = ::dlerror();
        throw codecs::LoadError(why ? why : ("Could not load " + *path));
    }
    const codecs::Library loaded(handle, *path);
    throw std::runtime_error("SDRplay support is not available in this version yet.");
}

}  // namespace ombrix::sdrplay
