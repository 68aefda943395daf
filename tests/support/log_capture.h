// The lines the program log writes while a test looks: a sink of its own for the life of the
// object, then none.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hxcommon/diaglog.h"

namespace ombrix::test {

class LogCapture {
public:
    // The lines of level `only` (all without), each its message, after its logger's name and a
    // blank when `with_logger`.
    explicit LogCapture(std::optional<hx::log::Level> only = std::nullopt, bool with_logger = false) {
        hx::log::set_sink([this, only, with_logger](std::string_view logger, hx::log::Level level,
                                                    std::string_view message) {
            if (only && level != *only) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(with_logger ? std::string(logger) + " " + std::string(message)
                                         : std::string(message));
        });
    }
    ~LogCapture() { hx::log::set_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace ombrix::test
