// A private per-user data folder for one test: XDG_DATA_HOME points into a fresh temporary folder
// for the life of the object and is restored afterwards, so tests in one process never share
// settings, logs or locks.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace ombrix::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The local time zone for the life of the object (a POSIX TZ text such as "CET-1CEST,M3.5.0,M10.5.0/3",
// which needs no zone files), then the one before.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) : env_(std::in_place, "TZ", tz) { tzset(); }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

class TempDataHome {
public:
    TempDataHome() : root_(make_folder()), env_("XDG_DATA_HOME", root_.string()) {}
    ~TempDataHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

    // A fresh empty folder under the temporary folder; the caller removes it.
    static std::filesystem::path make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-data-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }

private:
    std::filesystem::path root_;
    ScopedEnv env_;
};

}  // namespace ombrix::test
