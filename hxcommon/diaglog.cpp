#include "hxcommon/diaglog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace hx::log {
namespace {

struct State {
    std::mutex mutex;
    Sink sink;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

State& state() {
    static State s;
    return s;
}

std::atomic<Level> current_level{Level::Info};

void emit(const std::string& logger, Level level, const char* fmt, va_list args) {
    if (level < current_level.load(std::memory_order_relaxed)) return;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, args);

    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(logger, level, message);
    } else {
        std::fprintf(stderr, "%-7s [%s] %s\n", std::string(level_name(level)).c_str(), logger.c_str(),
                     message.c_str());
    }
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    }
    return "INFO";
}

void set_sink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void set_level(Level level) { current_level.store(level); }
Level level() { return current_level.load(); }

const Logger& get(std::string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(name);
    if (it == s.loggers.end())
        it = s.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    return *it->second;
}

#define HX_LOG_FORWARD(LEVEL)                                                                      \
    va_list args;                                                                                  \
    va_start(args, fmt);                                                                           \
    emit(name_, LEVEL, fmt, args);                                                                 \
    va_end(args)

void Logger::log(Level level, const char* fmt, ...) const { HX_LOG_FORWARD(level); }
void Logger::debug(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Debug); }
void Logger::info(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Info); }
void Logger::warning(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Warning); }
void Logger::error(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Error); }

#undef HX_LOG_FORWARD

}  // namespace hx::log
