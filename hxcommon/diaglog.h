// Program-wide logging: named loggers ("ombx" for the program, "hx" for the shared package),
// printf-style messages, one process-wide sink. The rotating diagnostics file plugs in as the sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hx::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

std::string_view level_name(Level level);

// Receives every message at or above the current level, already formatted.
using Sink = std::function<void(std::string_view logger, Level level, std::string_view message)>;

// Replaces the sink (the default writes "LEVEL [logger] message" lines to stderr).
void set_sink(Sink sink);
void set_level(Level level);
Level level();

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void log(Level level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::string name_;
};

// The logger of that name; the same object for the life of the process.
const Logger& get(std::string_view name);

}  // namespace hx::log
