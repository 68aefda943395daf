// Finds and loads the outside shared libraries that the program binds by name at run time (the
// AAC and MPEG Layer II codecs, the Airspy library). Candidates are tried name by name, each in
// the delivered folder, then the development folder, then through the system loader's own search.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ombrix::codecs {

// No candidate loaded: "Could not load <first name>: <the last loader failure's text>".
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One loaded shared library; closes its handle when destroyed (the library itself stays in the
// process while other handles to it exist).
class Library {
public:
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    // The exported symbol of that name; throws std::runtime_error naming it when it is missing.
    void* symbol(const char* name) const;
    template <class Fn>
    Fn* function(const char* name) const {
        return reinterpret_cast<Fn*>(symbol(name));
    }
    // The candidate that loaded: a full path, or a bare name found by the system loader.
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

// Where candidates are looked for before the bare name. An absent folder drops out; an empty
// text stands for the bare name itself.
struct SearchDirs {
    std::optional<std::string> bin;
    std::optional<std::string> dev_bin;
};

// The program's folders: "codecs/bin" beside the executable, and in development builds only the
// folder named by MSYS2_UCRT_BIN (read once). Release builds never take a library folder from the
// environment, so the loaded code is always the delivered one or the system's.
const SearchDirs& default_search_dirs();

// The first of `names` (most preferred first, at least one) that loads, trying for each name the
// delivered folder, the development folder and the bare name, in that order. A candidate path
// that does not exist is skipped without an attempt. Throws LoadError when none loads.
Library load_dll(std::span<const std::string_view> names, const SearchDirs& dirs);
Library load_dll(std::initializer_list<std::string_view> names);

}  // namespace ombrix::codecs
