/*
 * Turns a list of library names into one open handle, or an exception with the last failure's
 * text. The search folders are worked out once and shared by later calls; the loading loop walks
 * names and places until dlopen succeeds. The resulting Library owns its handle, so pointers taken
 * from it are good only while some handle to that library is open.
 */
#include "ombrix/codecs/loader.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace ombrix::codecs {
namespace {

std::filesystem::path executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, which program_search_dirs takes as having no
    // delivered folder.
    return ec ? std::filesystem::path{} : exe.parent_path();
}

std::optional<std::string> existing_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir.string();
}

SearchDirs program_search_dirs() {
    SearchDirs dirs;
    const auto here = executable_dir();
    if (!here.empty()) dirs.bin = existing_dir(here / "codecs" / "bin");
#ifndef NDEBUG
    if (const char* dev = std::getenv("MSYS2_UCRT_BIN")) {
        // An empty value stands for the bare name; a folder that does not exist drops out.
        dirs.dev_bin = *dev ? existing_dir(dev) : std::optional<std::string>{""};
    }
#endif
    return dirs;
}

}  // namespace

Library::~Library() {
    if (handle_) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed first, or it would leak; the self-check keeps a
        // self-move from closing the handle it is about to keep.
        if (handle_) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void* Library::symbol(const char* name) const {
    void* fn = handle_ ? dlsym(handle_, name) : nullptr;
    if (!fn) throw std::runtime_error(std::string("Function ") + name + " not found in " + path_);
    return fn;
}

const SearchDirs& default_search_dirs() {
    static const SearchDirs dirs = program_search_dirs();
    return dirs;
}

Library load_dll(std::span<const std::string_view> names, const SearchDirs& dirs) {
    if (names.empty()) throw std::invalid_argument("load_dll needs at least one library name");
    const std::array<const std::optional<std::string>*, 3> locations{&dirs.bin, &dirs.dev_bin, nullptr};
    std::string last_failure;
    for (const std::string_view name : names) {
        // With only bin set and names a, b the order is bin/a, a, bin/b, b, so a system copy of a
        // wins over a delivered copy of b.
        for (const auto* location : locations) {
            if (location && !location->has_value()) continue;
            const std::string where = location ? **location : std::string{};
            std::string candidate(name);
            if (!where.empty()) {
                const auto path = std::filesystem::path(where) / name;
                std::error_code ec;
                if (!std::filesystem::exists(path, ec)) continue;
                candidate = path.string();
            }
            // Clears any older error text, so that what is read after a failed dlopen belongs to
            // this attempt.
            dlerror();
            // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be
            // tried.
            if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
                return Library(handle, candidate);
            const char* why = dlerror();
            last_failure = why ? why : "unknown loader failure";
        }
    }
    throw LoadError("Could not load " + std::string(names.front()) + ": " + last_failure);
}

Library load_dll(std::initializer_list<std::string_view> names) {
    return load_dll(std::span<const std::string_view>(names.begin(), names.size()), default_search_dirs());
}

}  // namespace ombrix::codecs
